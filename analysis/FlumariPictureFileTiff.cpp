// TIFF pictures through libtiff's RGBA interface: the first directory of the file.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/FlumariLumaImage.h"
#include "analysis/FlumariPictureFileFormats.h"

namespace flumari::picture_formats {

namespace {

constexpr tmsize_t kMaxSingleAllocation = tmsize_t(256) << 20;
constexpr uint64_t kFreeChunkBytes = uint64_t(1) << 20;

struct MemoryFile {
  const uint8_t* Data;
  toff_t Size;
  toff_t Position;
  char Message[256];
};

tmsize_t OnRead(thandle_t handle, void* out, tmsize_t length) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (length <= 0 || file->Position >= file->Size) return 0;
  const toff_t count = std::min<toff_t>(toff_t(length), file->Size - file->Position);
  std::memcpy(out, file->Data + file->Position, size_t(count));
  file->Position += count;
  return tmsize_t(count);
}

tmsize_t OnWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t OnSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = file->Position;
  if (whence == SEEK_END) base = file->Size;
  // libtiff passes negative offsets as wrapped unsigned values.
  const toff_t target = base + offset;
  file->Position = target;
  return target;
}

int OnClose(thandle_t) { return 0; }
toff_t OnSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->Size; }

int OnError(TIFF*, void* handle, const char* module, const char* format, va_list args) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (file->Message[0] == 0) std::vsnprintf(file->Message, sizeof file->Message, format, args);
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffFile {
 public:
  explicit TiffFile(MemoryFile& file) : file_(file) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw EGstImageError("libtiff cannot start a read");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    tiff_ = TIFFClientOpenExt("picture", "rm", &file, OnRead, OnWrite, OnSeek, OnClose, OnSize,
                              nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (tiff_ == nullptr) Fail("the TIFF file cannot be opened");
  }
  ~TiffFile() {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  TIFF* Get() const { return tiff_; }

  [[noreturn]] void Fail(const char* what) const {
    if (file_.Message[0] != 0) throw EGstImageError(Format("%s: %s", what, file_.Message));
    throw EGstImageError(what);
  }

 private:
  MemoryFile& file_;
  TIFF* tiff_ = nullptr;
};

}  // namespace

void DecodeTiff(const uint8_t* data, size_t size, base::Picture& picture) {
  MemoryFile file{data, toff_t(size), 0, ""};
  TiffFile tiff(file);
  uint32_t width = 0, height = 0;
  if (TIFFGetField(tiff.Get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.Get(), TIFFTAG_IMAGELENGTH, &height) != 1)
    tiff.Fail("the TIFF file gives no picture size");
  CheckPictureSize(width, height);
  // Uncompressed data holds at most 8 pixels a byte; fax coding spends at least a bit on a
  // row; the other codings make at most some thousand bytes of one.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff.Get(), TIFFTAG_COMPRESSION, &compression);
  const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                   compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
  CheckPictureData(width, height, size,
                   compression == COMPRESSION_NONE ? 8 : fax ? 16 * int64_t(std::max(width, 1u)) : int64_t(1) << 15);
  char why[1024] = "";
  if (TIFFRGBAImageOK(tiff.Get(), why) != 1)
    throw EGstImageError(Format("the TIFF picture is not supported: %s", why));
  // libtiff decodes a whole strip or tile into a buffer of its own before the picture sees
  // it: a strip of a whole page of 16-bit samples is eight times the picture's bytes, so
  // it too is held to what the file could fill (deflate makes at most 1032 bytes of one).
  const bool tiled = TIFFIsTiled(tiff.Get()) != 0;
  const uint64_t chunk = tiled ? TIFFTileSize64(tiff.Get()) : TIFFStripSize64(tiff.Get());
  if (chunk > kFreeChunkBytes && chunk / 1024 > size)
    throw EGstImageError(Format("a TIFF %s of %llu bytes is more than the file's %zu bytes can hold",
                                tiled ? "tile" : "strip", (unsigned long long)chunk, size));
  picture.SetSize(int32_t(width), int32_t(height));
  // Each pixel is A B G R from high to low bits: in memory R, G, B, A on this machine.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  if (TIFFReadRGBAImageOriented(tiff.Get(), width, height,
                                reinterpret_cast<uint32_t*>(picture.Data()), ORIENTATION_TOPLEFT,
                                1) != 1)
    tiff.Fail("the TIFF picture cannot be decoded");
  // The RGBA interface hands out colour multiplied by alpha; pictures keep it unmultiplied.
  uint8_t* p = picture.Data();
  for (size_t i = 0, n = size_t(width) * height; i < n; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) p[c] = a == 0 ? 0 : uint8_t(std::min(255u, (p[c] * 255 + a / 2) / a));
  }
}

}  // namespace flumari::picture_formats
