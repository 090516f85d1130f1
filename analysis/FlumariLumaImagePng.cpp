// PNG writing of frames and grey images through libpng; rows are handed over in place.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/FlumariLumaImage.h"

namespace flumari {

namespace {

// Lives in WritePngFile's frame, above the one that the longjmp lands in, so the text is still
// there after WritePngRows has returned false.
struct PngWriteError {
  std::jmp_buf Jump;
  char Message[256] = "";
};

// libpng requires that an error handler does not return, hence the jump. The text is copied first,
// cut to 255 characters if longer.
void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngWriteError*>(png_get_error_ptr(png));
  std::snprintf(error->Message, sizeof error->Message, "%s", message);
  std::longjmp(error->Jump, 1);
}

// A warning neither fails the write nor reaches stderr, where libpng's default handler would print
// it.
void OnPngWarning(png_structp, png_const_charp) {}

// Only plain data lives in this frame: libpng leaves it by longjmp on an error.
bool WritePngRows(std::FILE* file, int32_t width, int32_t height, bool bgrx,
                  const uint8_t* pixels, int32_t stride, PngWriteError& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(error.Message, sizeof error.Message, "libpng cannot start a write");
    return false;
  }
  // Both pointers are set before setjmp and not changed until cleanup, so their values are still
  // defined after a longjmp. A null info is reported only below, through png_error, to share that
  // cleanup.
  png_infop info = png_create_info_struct(png);
  if (setjmp(error.Jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (info == nullptr) png_error(png, "libpng cannot start a write");
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
               bgrx ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (bgrx) {
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // on write: drops the fourth byte
  }
  // The offset is widened before multiplying: row 39999 at a stride of 60000 starts at byte
  // 2399940000, past the int32_t range.
  for (int32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + ptrdiff_t(y) * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Failures become exceptions only here, once libpng's structures are released and the file is
// closed, so no exception has to pass through libpng's C code.
void WritePngFile(const std::string& fileName, int32_t width, int32_t height, bool bgrx,
                  const uint8_t* pixels, int32_t stride) {
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr)
    throw EGstError(Format("Cannot create the file \"%s\": %s", fileName.c_str(),
                           std::strerror(errno)));
  struct stat info {};
  // Only a regular file may be removed after a failure, not a device or pipe named as the target.
  // If fstat fails, nothing is removed.
  const bool regular = ::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  PngWriteError error;
  bool written = WritePngRows(file, width, height, bgrx, pixels, stride, error);
  // Buffered bytes may fail only now, for example on a full disk. Testing written last keeps an
  // earlier libpng message from being replaced.
  if (std::fflush(file) != 0 && written) {
    written = false;
    std::snprintf(error.Message, sizeof error.Message, "%s", std::strerror(errno));
  }
  if (std::fclose(file) != 0 && written) {
    written = false;
    std::snprintf(error.Message, sizeof error.Message, "%s", std::strerror(errno));
  }
  if (!written) {
    if (regular) std::remove(fileName.c_str());  // no half-written picture is left behind
    throw EGstError(Format("Cannot write the file \"%s\": %s", fileName.c_str(), error.Message));
  }
}

}  // namespace

void SaveFrameToPng(const TGstVideoFrame* frame, const std::string& fileName) {
  if (frame == nullptr || frame->IsEmpty()) throw EGstError("The frame is empty");
  // The last row needs no padding: 3 x 2 pixels at stride 16 need 16 + 12 = 28 bytes, not 32.
  if (frame->Stride < int64_t(frame->Width) * 4 ||
      int64_t(frame->Pixels.size()) < int64_t(frame->Height - 1) * frame->Stride + frame->Width * 4)
    throw EGstImageError(Format("A frame of %d x %d pixels holds only %zu bytes", frame->Width,
                                frame->Height, frame->Pixels.size()));
  WritePngFile(fileName, frame->Width, frame->Height, true, frame->Pixels.data(), frame->Stride);
}

void SaveLumaToPng(const TGstLumaImage* image, const std::string& fileName) {
  if (image == nullptr || image->IsEmpty()) throw EGstError("The image is empty");
  CheckImagePixels(*image);
  WritePngFile(fileName, image->Width, image->Height, false, image->Pixels.data(), image->Stride);
}

}  // namespace flumari
