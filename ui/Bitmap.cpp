/*
 * Keeps a picture as a byte vector of four bytes per pixel and lends it a drawing surface on
 * demand. Pixel access, raw row copies and PNG writing work straight on that vector; drawing goes
 * through a canvas that the backend makes over it at the first request. Since the surface may
 * point into the vector, a change of size or of buffer drops the canvas. Loading a file and taking
 * over a decoded picture fill a second bitmap and assign it at the end, so a failure on the way
 * leaves the target as it was.
 */
#include "ui/Bitmap.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ui/Application.h"

namespace flumari::ui {

Bitmap::Bitmap(int width, int height, ui::PixelFormat format) : Fmt(format) {
  SetSize(width, height);
}

// The canvas pointers start out null: a surface is tied to one bitmap's pixels, so the copy gets
// its own when Canvas() is first called on it.
Bitmap::Bitmap(const Bitmap& other) : W(other.W), H(other.H), Fmt(other.Fmt), Pixels(other.Pixels) {}

// An equal size keeps the canvas with its pen, brush and font; this relies on the vector reusing
// its storage when the byte count stays the same.
Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this == &other) return *this;
  if (other.W != W || other.H != H) DropCanvas();
  W = other.W;
  H = other.H;
  Fmt = other.Fmt;
  Pixels = other.Pixels;
  return *this;
}

Bitmap::~Bitmap() { DropCanvas(); }

namespace {

void CheckBitmapSize(int width, int height) {
  if (width < 0 || height < 0) throw EUiError(flumari::Format("Invalid bitmap size %dx%d", width, height));
}

}  // namespace

void Bitmap::DropCanvas() {
  // The canvas holds a plain pointer to the native surface, so it has to go first.
  CanvasObject.reset();
  NativeSurface.reset();
}

void Bitmap::SetSize(int width, int height) {
  // Checked before any field changes: a negative side leaves the old picture intact, and the casts
  // to size_t below cannot wrap.
  CheckBitmapSize(width, height);
  if (width != W || height != H) DropCanvas();
  W = width;
  H = height;
  // Clears the pixels even when the size is unchanged; 3x2 gives 24 zero bytes.
  Pixels.assign(size_t(W) * size_t(H) * BytesPerPixel, 0);
}

void Bitmap::ThrowOutside(int x, int y) const {
  throw EUiError(flumari::Format("Point %d,%d outside the bitmap of %dx%d", x, y, W, H));
}

uint8_t* Bitmap::ScanLine(int y) {
  if (y < 0 || y >= H) throw EUiError(flumari::Format("Row %d outside the picture of %d rows", y, H));
  // With a width of 5 the stride is 20, so row 2 starts at byte 40. The product is taken in size_t
  // to keep large pictures from overflowing int.
  return Pixels.data() + size_t(y) * size_t(Stride());
}

const uint8_t* Bitmap::ScanLine(int y) const { return const_cast<Bitmap*>(this)->ScanLine(y); }

void Bitmap::SwapPixels(int width, int height, ui::PixelFormat format, std::vector<uint8_t>& pixels) {
  // The vector must match exactly: 4x2 needs 32 bytes, whatever the format. On a mismatch neither
  // side has been touched yet.
  if (width < 0 || height < 0 || pixels.size() != size_t(width) * size_t(height) * BytesPerPixel)
    throw EUiError(flumari::Format("%zu bytes are no pixels of %dx%d", pixels.size(), width, height));
  DropCanvas();  // a canvas may point at the old pixels
  W = width;
  H = height;
  Fmt = format;
  // The caller's vector now holds the previous pixels, whose count follows the old size, not the
  // one passed in.
  Pixels.swap(pixels);
}

void Bitmap::LoadFromRows(int width, int height, ui::PixelFormat format, const uint8_t* rows,
                          ptrdiff_t stride) {
  CheckBitmapSize(width, height);
  const int source = format == PixelFormat::Bits24 ? 3 : 4;
  // A width of 10 in Bits24 needs 30 bytes, so a stride of 28 is refused. A negative stride passes
  // and walks backwards through memory for bottom-up sources; `rows` must then point at the top
  // row.
  if (width > 0 && height > 0 && (rows == nullptr || (stride >= 0 && stride < ptrdiff_t(width) * source)))
    throw EUiError(flumari::Format("Rows of %d bytes cannot hold %d pixels", int(stride), width));
  // Clearing is skipped for an equal size, because the loop overwrites every row anyway; an
  // existing canvas then survives too.
  if (width != W || height != H) SetSize(width, height);
  Fmt = format;
  for (int y = 0; y < H; ++y) {
    const uint8_t* src = rows + ptrdiff_t(y) * stride;
    uint8_t* dst = ScanLine(y);
    if (source == 4) {
      std::memcpy(dst, src, size_t(W) * 4);
    } else {
      for (int x = 0; x < W; ++x, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0;
      }
    }
  }
}

Color Bitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= W || y >= H) ThrowOutside(x, y);
  // Point (1, 2) at width 5 is pixel 11, byte 44. Blue is stored first, hence the reversed order
  // in the call below.
  const uint8_t* p = Pixels.data() + (size_t(y) * W + x) * 4;
  return Color::Rgb(p[2], p[1], p[0]);
}

void Bitmap::SetPixel(int x, int y, Color colour) {
  if (x < 0 || y < 0 || x >= W || y >= H) ThrowOutside(x, y);
  uint8_t* p = Pixels.data() + (size_t(y) * W + x) * 4;
  p[0] = colour.Blue;
  p[1] = colour.Green;
  p[2] = colour.Red;
  p[3] = 0;
}

ui::Canvas& Bitmap::Canvas() {
  // Later calls return the same canvas with its drawing state, until DropCanvas; callers should
  // not hold the reference across a resize or SwapPixels.
  if (!CanvasObject) {
    NativeSurface = Application::Instance().Backend().CreateBitmapCanvas(*this);
    CanvasObject = std::make_unique<ui::Canvas>(NativeSurface.get());
  }
  return *CanvasObject;
}

namespace {

bool HasPngExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  // The cast matters for UTF-8 names: std::tolower is undefined for negative char values.
  for (char& c : ext) c = char(std::tolower((unsigned char)c));
  return ext == ".png";
}

}  // namespace

void Bitmap::SaveToFile(const std::string& fileName) const {
  if (HasPngExtension(fileName)) {
    SaveToPng(fileName);
    return;
  }
  Application::Instance().Backend().SavePicture(*this, fileName);
}

void Bitmap::SaveToPng(const std::string& fileName) const {
  // Tested before fopen, which would already have truncated an existing file.
  if (Empty()) throw EUiError("The image is empty");
  FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr)
    throw EUiError(flumari::Format("Cannot write %s: %s", fileName.c_str(), std::strerror(errno)));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Built before setjmp, so that a jump out of libpng does not pass over its construction.
  std::vector<uint8_t> row(size_t(W) * 3);
  bool ok = png != nullptr && info != nullptr;
  // Without an error handler of ours, libpng reports failure by jumping back here with a nonzero
  // result, which leads to the else branch.
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(W), png_uint_32(H), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < H; ++y) {
      const uint8_t* src = ScanLine(y);
      for (int x = 0; x < W; ++x) {
        row[size_t(x) * 3] = src[x * 4 + 2];
        row[size_t(x) * 3 + 1] = src[x * 4 + 1];
        row[size_t(x) * 3 + 2] = src[x * 4];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Closing flushes buffered bytes, so a full disk may show up only now; the incomplete file is
  // then removed.
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) {
    std::remove(fileName.c_str());
    throw EUiError(flumari::Format("Cannot write the PNG picture %s", fileName.c_str()));
  }
}

void Bitmap::LoadFromFile(const std::string& fileName) {
  Bitmap loaded;
  Application::Instance().Backend().LoadPicture(fileName, loaded);
  *this = loaded;
}

void Bitmap::AssignPicture(const base::Picture& picture) {
  Bitmap assigned(picture.Width(), picture.Height(), PixelFormat::Bits24);
  bool transparent = false;
  for (int y = 0; y < assigned.H; ++y) {
    const uint8_t* src = picture.Row(y);
    uint8_t* dst = assigned.ScanLine(y);
    for (int x = 0; x < assigned.W; ++x, src += base::Picture::BytesPerPixel, dst += BytesPerPixel) {
      const int a = src[3];
      transparent = transparent || a != 255;
      // Blends over white, with 127 added for rounding: black at alpha 128 gives (0 + 32385 + 127)
      // / 255 = 127. Alpha 255 returns the source value and alpha 0 gives 255.
      dst[0] = uint8_t((src[2] * a + 255 * (255 - a) + 127) / 255);
      dst[1] = uint8_t((src[1] * a + 255 * (255 - a) + 127) / 255);
      dst[2] = uint8_t((src[0] * a + 255 * (255 - a) + 127) / 255);
      dst[3] = 0;
    }
  }
  // Known only after all pixels were seen; a single alpha below 255 is enough for Bits32.
  assigned.Fmt = transparent ? PixelFormat::Bits32 : PixelFormat::Bits24;
  *this = assigned;
}

}  // namespace flumari::ui
