// JPEG pictures through libjpeg-turbo. Its errors arrive by longjmp, so the functions that
// call it hold only plain data; the picture is sized between the two phases.
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "analysis/FlumariLumaImage.h"
#include "analysis/FlumariPictureFileFormats.h"

namespace flumari::picture_formats {

namespace {

// A progressive file of many tiny scans costs a full pass each: refuse it long before
// it could keep us busy for minutes.
constexpr int kMaxScans = 1000;
constexpr long kMaxDecoderMemory = 512L << 20;

struct JpegReader {
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Errors{};
  jpeg_progress_mgr Progress{};
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX] = "";
  bool Created = false;

  ~JpegReader() {
    if (Created) jpeg_destroy_decompress(&Info);
  }
};

JpegReader* ReaderOf(j_common_ptr info) { return static_cast<JpegReader*>(info->client_data); }

void OnError(j_common_ptr info) {
  JpegReader* reader = ReaderOf(info);
  info->err->format_message(info, reader->Message);
  std::longjmp(reader->Jump, 1);
}

// A file that ends before its last scan is damaged: treat that warning as an error.
void OnMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) OnError(info);
}

void OnProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) {
    JpegReader* reader = ReaderOf(info);
    std::snprintf(reader->Message, sizeof reader->Message,
                  "the JPEG file has more than %d scans", kMaxScans);
    std::longjmp(reader->Jump, 1);
  }
}

bool ReadHeader(JpegReader& reader, const uint8_t* data, size_t size) {
  if (setjmp(reader.Jump)) return false;
  jpeg_create_decompress(&reader.Info);
  reader.Created = true;
  reader.Info.mem->max_memory_to_use = kMaxDecoderMemory;
  reader.Progress.progress_monitor = OnProgress;
  reader.Info.progress = &reader.Progress;
  jpeg_mem_src(&reader.Info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&reader.Info, TRUE);
  const J_COLOR_SPACE space = reader.Info.jpeg_color_space;
  reader.Info.out_color_space = space == JCS_CMYK || space == JCS_YCCK ? JCS_CMYK : JCS_EXT_RGBA;
  return true;
}

// CMYK rows go through `cmykRow` and are turned into RGBA here.
bool ReadRows(JpegReader& reader, base::Picture& picture, uint8_t* cmykRow) {
  if (setjmp(reader.Jump)) return false;
  jpeg_start_decompress(&reader.Info);
  const bool cmyk = reader.Info.out_color_space == JCS_CMYK;
  // Adobe writes CMYK inverted (0 is full ink); others do not.
  const bool inverted = reader.Info.saw_Adobe_marker;
  const int32_t width = picture.Width();
  while (reader.Info.output_scanline < reader.Info.output_height) {
    uint8_t* row = picture.Row(int32_t(reader.Info.output_scanline));
    JSAMPROW target = cmyk ? cmykRow : row;
    if (jpeg_read_scanlines(&reader.Info, &target, 1) != 1) {
      std::snprintf(reader.Message, sizeof reader.Message, "the JPEG data ends too early");
      return false;
    }
    if (!cmyk) continue;
    for (int32_t x = 0; x < width; ++x) {
      unsigned c = cmykRow[x * 4], m = cmykRow[x * 4 + 1], y = cmykRow[x * 4 + 2],
               k = cmykRow[x * 4 + 3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      row[x * 4] = uint8_t((c * k + 127) / 255);
      row[x * 4 + 1] = uint8_t((m * k + 127) / 255);
      row[x * 4 + 2] = uint8_t((y * k + 127) / 255);
      row[x * 4 + 3] = 255;
    }
  }
  jpeg_finish_decompress(&reader.Info);
  return true;
}

}  // namespace

void DecodeJpeg(const uint8_t* data, size_t size, base::Picture& picture) {
  JpegReader reader;
  reader.Info.err = jpeg_std_error(&reader.Errors);
  reader.Info.client_data = &reader;
  reader.Errors.error_exit = OnError;
  reader.Errors.emit_message = OnMessage;
  if (!ReadHeader(reader, data, size)) throw EGstImageError(reader.Message);
  CheckPictureSize(reader.Info.image_width, reader.Info.image_height);
  // Huffman coding spends at least a bit on every 8 x 8 block (512 pixels a byte).
  // Arithmetic coding can spend far less on a blank block, but a progressive file's
  // coefficients cost the decoder more than the picture itself: only a sequential one may
  // pack more.
  const bool packed = reader.Info.arith_code && !reader.Info.progressive_mode;
  CheckPictureData(reader.Info.image_width, reader.Info.image_height, size, packed ? 4096 : 1024);
  picture.SetSize(int32_t(reader.Info.image_width), int32_t(reader.Info.image_height));
  std::vector<uint8_t> cmykRow;
  if (reader.Info.out_color_space == JCS_CMYK) cmykRow.resize(size_t(picture.Width()) * 4);
  if (!ReadRows(reader, picture, cmykRow.data())) throw EGstImageError(reader.Message);
}

}  // namespace flumari::picture_formats
