// PNG pictures through libpng. libpng reports errors by longjmp, so the functions that call
// it hold only plain data; the picture is sized between the two phases, outside them.
#include <png.h>

#include <algorithm>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "analysis/FlumariLumaImage.h"
#include "analysis/FlumariPictureFileFormats.h"

namespace flumari::picture_formats {

namespace {

struct PngReader {
  std::jmp_buf Jump;
  char Message[200] = "";
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Position = 0;
  png_structp Png = nullptr;
  png_infop Info = nullptr;

  ~PngReader() {
    if (Png != nullptr) png_destroy_read_struct(&Png, Info != nullptr ? &Info : nullptr, nullptr);
  }
};

void OnError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->Message, sizeof reader->Message, "%s", message);
  std::longjmp(reader->Jump, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > reader->Size - reader->Position) png_error(png, "the file ends too early");
  std::copy(reader->Data + reader->Position, reader->Data + reader->Position + length, out);
  reader->Position += length;
}

// Phase one: the header, and the transforms that give 8-bit red, green, blue and alpha.
bool ReadHeader(PngReader& reader, png_uint_32& width, png_uint_32& height, int& bitsPerPixel) {
  if (setjmp(reader.Jump)) return false;
  png_set_read_fn(reader.Png, &reader, OnRead);
  png_read_info(reader.Png, reader.Info);
  width = png_get_image_width(reader.Png, reader.Info);
  height = png_get_image_height(reader.Png, reader.Info);
  bitsPerPixel = png_get_channels(reader.Png, reader.Info) * png_get_bit_depth(reader.Png, reader.Info);
  const int colourType = png_get_color_type(reader.Png, reader.Info);
  png_set_expand(reader.Png);
  png_set_scale_16(reader.Png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(reader.Png);
  png_set_add_alpha(reader.Png, 0xff, PNG_FILLER_AFTER);  // only where no alpha exists
  png_set_interlace_handling(reader.Png);
  png_read_update_info(reader.Png, reader.Info);
  if (png_get_rowbytes(reader.Png, reader.Info) != size_t(width) * 4)
    png_error(reader.Png, "the PNG pixel layout is not supported");
  return true;
}

// Phase two: every row into the picture.
bool ReadRows(PngReader& reader, png_bytepp rows) {
  if (setjmp(reader.Jump)) return false;
  png_read_image(reader.Png, rows);
  png_read_end(reader.Png, nullptr);
  return true;
}

}  // namespace

void DecodePng(const uint8_t* data, size_t size, base::Picture& picture) {
  PngReader reader;
  reader.Data = data;
  reader.Size = size;
  reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
  if (reader.Png != nullptr) reader.Info = png_create_info_struct(reader.Png);
  if (reader.Png == nullptr || reader.Info == nullptr)
    throw EGstImageError("libpng cannot start a read");
  // libpng allocates what a text or profile chunk's length claims before it reads it (a
  // 64-byte file can claim 700 MB). No side chunk changes the pixels as they are read here:
  // all are skipped unread, unknown ones too.
  static constexpr png_byte kSideChunks[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
      "tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(reader.Png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(reader.Png, PNG_HANDLE_CHUNK_NEVER, kSideChunks, int(sizeof kSideChunks / 5));
  png_uint_32 width = 0, height = 0;
  int bitsPerPixel = 8;
  if (!ReadHeader(reader, width, height, bitsPerPixel)) throw EGstImageError(reader.Message);
  CheckPictureSize(width, height);
  // Deflate makes at most 1032 bytes of one.
  CheckPictureData(width, height, size, 1032 * 8 / std::max(bitsPerPixel, 1));
  picture.SetSize(int32_t(width), int32_t(height));
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = picture.Row(int32_t(y));
  if (!ReadRows(reader, rows.data())) throw EGstImageError(reader.Message);
}

}  // namespace flumari::picture_formats
