// GIF pictures through giflib: the first image of the file, on its logical screen. The
// image is read line by line, so only the checked picture is ever allocated.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/FlumariLumaImage.h"
#include "analysis/FlumariPictureFileFormats.h"

namespace flumari::picture_formats {

namespace {

struct MemoryInput {
  const uint8_t* Data;
  size_t Size;
  size_t Position;
};

int OnRead(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<MemoryInput*>(gif->UserData);
  const size_t count = std::min(size_t(std::max(length, 0)), input->Size - input->Position);
  std::memcpy(out, input->Data + input->Position, count);
  input->Position += count;
  return int(count);
}

class GifFile {
 public:
  explicit GifFile(MemoryInput& input) {
    int error = 0;
    gif_ = DGifOpen(&input, OnRead, &error);
    if (gif_ == nullptr) Fail(error);
  }
  ~GifFile() {
    int error = 0;
    DGifCloseFile(gif_, &error);
  }
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;

  GifFileType* operator->() const { return gif_; }
  GifFileType* Get() const { return gif_; }
  [[noreturn]] void Fail() const { Fail(gif_->Error); }
  [[noreturn]] static void Fail(int error) {
    const char* text = GifErrorString(error);
    throw EGstImageError(Format("the GIF file cannot be decoded: %s",
                                text != nullptr ? text : "unknown error"));
  }

 private:
  GifFileType* gif_ = nullptr;
};

}  // namespace

void DecodeGif(const uint8_t* data, size_t size, base::Picture& picture) {
  MemoryInput input{data, size, 0};
  GifFile gif(input);
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.Get(), &record) == GIF_ERROR) gif.Fail();
    if (record == TERMINATE_RECORD_TYPE) throw EGstImageError("the GIF file holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.Get(), &code, &block) == GIF_ERROR) gif.Fail();
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
          transparent = control.TransparentColor;
      }
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.Get(), &block) == GIF_ERROR) gif.Fail();
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.Get()) == GIF_ERROR) gif.Fail();
    const GifImageDesc& desc = gif->Image;
    const int64_t left = desc.Left, top = desc.Top, width = desc.Width, height = desc.Height;
    // The screen grows to hold an image that reaches past it.
    const int64_t screenWidth = std::max<int64_t>(gif->SWidth, left + width);
    const int64_t screenHeight = std::max<int64_t>(gif->SHeight, top + height);
    // An empty image on a screen is a transparent picture; the screen holds the image.
    CheckPictureSize(screenWidth, screenHeight);
    // An LZW code of at least 9 bits stands for at most 4096 pixels; the screen around the
    // image holds no data at all, so it is held to the same bound.
    CheckPictureData(width, height, size, 4096);
    CheckPictureData(screenWidth, screenHeight, size, 4096);
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) throw EGstImageError("the GIF file has no colour table");
    picture.SetSize(int32_t(screenWidth), int32_t(screenHeight));  // transparent outside the image
    if (width == 0 || height == 0) return;

    std::vector<GifPixelType> line(static_cast<size_t>(width));
    auto putLine = [&](int64_t y) {
      uint8_t* row = picture.Row(int32_t(top + y)) + left * 4;
      for (int64_t x = 0; x < width; ++x, row += 4) {
        const int index = line[size_t(x)];
        if (index == transparent) continue;
        if (index >= map->ColorCount) {  // outside the table: black, as most viewers show it
          row[0] = row[1] = row[2] = 0;
        } else {
          row[0] = map->Colors[index].Red;
          row[1] = map->Colors[index].Green;
          row[2] = map->Colors[index].Blue;
        }
        row[3] = 255;
      }
    };
    if (desc.Interlace) {
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int64_t y = start[pass]; y < height; y += step[pass]) {
          if (DGifGetLine(gif.Get(), line.data(), int(width)) == GIF_ERROR) gif.Fail();
          putLine(y);
        }
    } else {
      for (int64_t y = 0; y < height; ++y) {
        if (DGifGetLine(gif.Get(), line.data(), int(width)) == GIF_ERROR) gif.Fail();
        putLine(y);
      }
    }
    return;
  }
}

}  // namespace flumari::picture_formats
