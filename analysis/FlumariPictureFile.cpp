/*
 * Turns a picture file on disk into a decoded picture, a luma image or a video frame.
 * LoadPictureFile reads the file into memory, picks a decoder by the first bytes and falls back on
 * the one the extension names. The other two loaders call it and convert what it returns. Its
 * failures, from opening to decoding, leave as one EGstImageError with the file name and the
 * reason. No state is kept between calls.
 */
#include "analysis/FlumariPictureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "base/FileDescriptor.h"

namespace flumari {

namespace {

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
  base::FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) throw EGstImageError(std::strerror(errno));
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) throw EGstImageError(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw EGstImageError(std::strerror(EISDIR));
  // The size from fstat means something only for a regular file; a pipe or device skips this test
  // and is bounded by the one in the read loop.
  if (S_ISREG(info.st_mode) && info.st_size > MaxPictureFileBytes)
    throw EGstImageError(Format("the file is larger than %lld bytes",
                                (long long)MaxPictureFileBytes));
  std::vector<uint8_t> data;
  data.reserve(S_ISREG(info.st_mode) ? size_t(info.st_size) : 0);
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
    if (got < 0) {
      // A signal came before any byte was read, so nothing is lost by asking again.
      if (errno == EINTR) continue;
      throw EGstImageError(std::strerror(errno));
    }
    if (got == 0) break;
    // Tested again before each append, because a regular file can grow after fstat and other kinds
    // gave no size at all.
    if (int64_t(data.size()) + got > MaxPictureFileBytes)
      throw EGstImageError(Format("the file is larger than %lld bytes",
                                  (long long)MaxPictureFileBytes));
    data.insert(data.end(), chunk, chunk + got);
  }
  return data;
}

std::string LowerExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "/a.b/scan" the dot is at 2 and the
  // slash at 4, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = fileName.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

}  // namespace

TGstPictureFormat PictureFormatOfExtension(const std::string& fileName) {
  const std::string ext = LowerExtension(fileName);
  if (ext == "png") return TGstPictureFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return TGstPictureFormat::Jpeg;
  if (ext == "gif") return TGstPictureFormat::Gif;
  if (ext == "tif" || ext == "tiff") return TGstPictureFormat::Tiff;
  if (ext == "bmp" || ext == "dib") return TGstPictureFormat::Bmp;
  if (ext == "pnm" || ext == "pbm" || ext == "pgm" || ext == "ppm") return TGstPictureFormat::Pnm;
  return TGstPictureFormat::Unknown;
}

std::unique_ptr<base::Picture> LoadPictureFile(const std::string& fileName) {
  try {
    const std::vector<uint8_t> data = ReadWholeFile(fileName);
    const TGstPictureFormat byContent = PictureFormatOfContent(data.data(), data.size());
    const TGstPictureFormat byName = PictureFormatOfExtension(fileName);
    std::unique_ptr<base::Picture> picture;
    try {
      picture = DecodePicture(byContent, data.data(), data.size());
    } catch (const EGstImageError&) {
      // The extension is tried only when it names another reader: the same reader would
      // fail again, and no reader at all would hide why the content could not be read.
      if (byName == byContent || byName == TGstPictureFormat::Unknown) throw;
      picture = DecodePicture(byName, data.data(), data.size());
    }
    if (picture->Width() <= 0 || picture->Height() <= 0)
      throw EGstImageError("the picture is empty");
    return picture;
  } catch (const std::exception& error) {
    // Catching std::exception also turns a std::bad_alloc from a large buffer into an
    // EGstImageError, so callers need to handle only one type for a file that fails to load.
    throw EGstImageError(
        Format("The picture \"%s\" cannot be read: %s", fileName.c_str(), error.what()));
  }
}

std::unique_ptr<TGstLumaImage> LoadLumaImageFile(const std::string& fileName) {
  const std::unique_ptr<base::Picture> picture = LoadPictureFile(fileName);
  auto image = std::make_unique<TGstLumaImage>();
  // The decoded picture is only lent for the conversion and is freed on return.
  image->AssignPicture(picture.get());
  return image;
}

std::unique_ptr<TGstVideoFrame> LoadVideoFrameFile(const std::string& fileName) {
  const std::unique_ptr<base::Picture> picture = LoadPictureFile(fileName);
  auto frame = std::make_unique<TGstVideoFrame>();
  FrameFromPicture(frame.get(), picture.get());
  return frame;
}

}  // namespace flumari
