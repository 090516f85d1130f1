// Grey (luma) images, pixel formats, corner geometry, and PNG writing of frames and images.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/FlumariError.h"
#include "base/Picture.h"
#include "engine/FlumariVideoFrame.h"

namespace flumari {

FLUMARI_DECLARE_ERROR(EGstImageError, EGstError);

// Texts of the image errors for a missing argument.
inline constexpr const char kNoFrameGiven[] = "No frame was given (nil)";
inline constexpr const char kNoPictureGiven[] = "No picture was given (nil)";

// Layouts of caller pixel memory; the order is fixed, it indexes the layout tables.
enum TGstPixelFormat : uint8_t {
  gpfGray8,
  gpfRGB24,
  gpfBGR24,
  gpfRGBX32,
  gpfBGRX32,
  gpfXRGB32,
  gpfXBGR32,
};

struct TGstPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TGstPoint&, const TGstPoint&) = default;
};

// The corners of a located or read code, in the order in which its outline joins them.
using TGstQuad = std::array<TGstPoint, 4>;

// Largest accepted image: Width * Height pixels.
inline constexpr int32_t MaxLumaPixels = 536870911;

// An 8-bit grey image (0 black, 255 white) with the transform back to the picture it was
// cut from. Belongs to one owner and is used by one thread at a time.
class TGstLumaImage {
 public:
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;  // every operation that sets the size sets it to Width
  std::vector<uint8_t> Pixels;  // Height * Stride bytes, row 0 first
  // Transform back to the source picture; the identity is exactly 0, 0, 0, 1.
  double CenterX = 0;
  double CenterY = 0;
  double Angle = 0;  // radians, from this image's axes to the source's
  double Scale = 1;  // pixels of this image per pixel of the source

  // Checks the size, then Width x Height bytes (callers write every pixel); transform untouched.
  void SetSize(int32_t width, int32_t height);
  // Row r is read at data + r * rowDistance; a negative distance reads memory bottom-up.
  void AssignGray(const void* data, int32_t width, int32_t height, int32_t rowDistance);
  void AssignPixels(const void* data, int32_t width, int32_t height, int32_t rowDistance,
                    TGstPixelFormat format);
  // The frame's pixels as grey; the transform becomes the identity.
  void AssignFrame(const TGstVideoFrame* frame);
  // The picture composed over white, as grey; the transform becomes the identity.
  void AssignPicture(const base::Picture* picture);
  // Pixels and transform of another image.
  void Assign(const TGstLumaImage& source);
  // Assign, then ExpandRange, in one pass over the pixels.
  void AssignExpanded(const TGstLumaImage& source);

  // The row's first byte; a row outside 0 .. Height - 1 raises std::out_of_range.
  uint8_t* ScanLine(int32_t row);
  const uint8_t* ScanLine(int32_t row) const;
  bool IsEmpty() const;

  // Maps limited-range luma (16 .. 235) onto the full range in place.
  void ExpandRange();
  // True when at most 0.2 % of one sample in sixteen lies outside 16 .. 235.
  bool LooksLimitedRange() const;

  void SetTransform(double centerX, double centerY, double angle, double scale);
  bool IsIdentityTransform() const;
  // A point of this image to the nearest pixel of the source picture (halves to even).
  TGstPoint ToSource(double x, double y) const;
  // A grey BGRx frame (fourth byte 255, timestamp -1); an empty image gives an empty frame.
  std::unique_ptr<TGstVideoFrame> ToVideoFrame() const;
};

// Y = (77 R + 150 G + 29 B + 128) >> 8: the one colour-to-grey formula of the package.
inline uint8_t LumaValue(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t((77 * r + 150 * g + 29 * b + 128) >> 8);
}

struct TGstRgb8 {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  friend bool operator==(const TGstRgb8&, const TGstRgb8&) = default;
};

// 8-bit channels of a 16-bit colour composed over white; alpha 0 gives white.
TGstRgb8 BlendOverWhite(const base::Colour16& colour);

int PixelFormatBytes(TGstPixelFormat format);
// Raises EGstImageError on a negative or too large size.
void CheckImageSize(int32_t width, int32_t height);
// The size check, then the memory description (data present, rows far enough apart).
void CheckPixels(const void* data, int32_t width, int32_t height, int32_t rowDistance,
                 TGstPixelFormat format);
// Fills a caller's frame (BGRx, fourth byte 255, timestamp -1); a zero side clears it.
void FrameFromPixels(TGstVideoFrame* frame, const void* data, int32_t width, int32_t height,
                     int32_t rowDistance, TGstPixelFormat format);
// Fills a caller's frame from a picture composed over white; a zero side clears it.
void FrameFromPicture(TGstVideoFrame* frame, const base::Picture* picture);

// An image whose fields were set by hand must still hold the bytes its size claims; raises
// EGstImageError when it does not.
void CheckImagePixels(const TGstLumaImage& image);

// 8-bit RGB PNG; an empty (or null) frame raises EGstError "The frame is empty".
void SaveFrameToPng(const TGstVideoFrame* frame, const std::string& fileName);
// 8-bit greyscale PNG; an empty (or null) image raises EGstError "The image is empty".
void SaveLumaToPng(const TGstLumaImage* image, const std::string& fileName);

}  // namespace flumari
