// A bitmap in memory: 32 bits per pixel, blue in the lowest byte, then green, red and an
// unused byte, rows top to bottom without padding. `PixelFormat` tells how raw rows are
// read and how the picture is saved (24 or 32 bits); the memory layout is always the same,
// which cairo (RGB24) and Qt (RGB32) draw from without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/FlumariError.h"
#include "base/Picture.h"
#include "ui/Canvas.h"

namespace flumari::ui {

FLUMARI_DECLARE_ERROR(EUiError, EGstError);

enum class PixelFormat { Bits24, Bits32 };

class Bitmap {
 public:
  static constexpr int BytesPerPixel = 4;

  Bitmap() = default;
  Bitmap(int width, int height, PixelFormat format = PixelFormat::Bits32);
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);
  ~Bitmap();

  // New size, every pixel black. A negative side raises EUiError.
  void SetSize(int width, int height);
  int Width() const { return W; }
  int Height() const { return H; }
  bool Empty() const { return W <= 0 || H <= 0; }
  ui::PixelFormat Format() const { return Fmt; }
  void SetPixelFormat(ui::PixelFormat format) { Fmt = format; }

  int Stride() const { return W * BytesPerPixel; }
  uint8_t* ScanLine(int y);  // a row outside raises EUiError
  const uint8_t* ScanLine(int y) const;
  uint8_t* Data() { return Pixels.data(); }
  const uint8_t* Data() const { return Pixels.data(); }
  PixelRows Rows() const { return {Pixels.data(), W, H, Stride()}; }

  // Raw rows: 3 bytes (Bits24) or 4 bytes (Bits32) per pixel, blue first; `stride` bytes
  // from one row start to the next.
  void LoadFromRows(int width, int height, ui::PixelFormat format, const uint8_t* rows,
                    ptrdiff_t stride);
  // Takes `pixels` (width x height pixels of 4 bytes, rows without a gap) as its own and hands
  // its old pixels back in `pixels`: a video frame changes hands without a copy. A size that
  // does not match raises EUiError.
  void SwapPixels(int width, int height, ui::PixelFormat format, std::vector<uint8_t>& pixels);

  Color Pixel(int x, int y) const;  // a point outside raises EUiError
  void SetPixel(int x, int y, Color colour);

  // A canvas over the pixels, made by the application's backend; valid while the bitmap
  // keeps its size. Raises EUiError without a backend.
  ui::Canvas& Canvas();

  // PNG by our own writer; other extensions through the backend's picture saver.
  void SaveToFile(const std::string& fileName) const;
  void SaveToPng(const std::string& fileName) const;
  // Any picture the backend reads (PNG, JPEG, BMP, GIF, TIFF, PNM...); raises EUiError.
  void LoadFromFile(const std::string& fileName);
  // A picture decoded elsewhere, its transparent parts on white as the backends show them;
  // 32 bits when it has any, else 24.
  void AssignPicture(const base::Picture& picture);

 private:
  void DropCanvas();
  [[noreturn]] void ThrowOutside(int x, int y) const;

  int W = 0;
  int H = 0;
  ui::PixelFormat Fmt = PixelFormat::Bits32;
  std::vector<uint8_t> Pixels;
  std::unique_ptr<NativeCanvas> NativeSurface;
  std::unique_ptr<ui::Canvas> CanvasObject;
};

}  // namespace flumari::ui
