// Drawing surfaces: a canvas keeps pen, brush and font and draws through the backend's
// native canvas, onto a control while it paints or into a bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/UiTypes.h"

namespace flumari::ui {

class Bitmap;

enum class PenStyle { Solid, Clear };
enum class BrushStyle { Solid, Clear };

struct Pen {
  Color Colour = colors::Black;
  int Width = 1;
  PenStyle Style = PenStyle::Solid;
};

struct Brush {
  Color Colour = colors::White;
  BrushStyle Style = BrushStyle::Solid;
};

struct Font {
  std::string Name;   // empty: the toolkit's default family
  int Height = 13;    // character height in pixels
  bool Bold = false;
  bool Italic = false;
  Color Colour = colors::Black;
};

// Rows of pixels in a bitmap's layout (32 bits, blue in the lowest byte, an unused top byte)
// that live in someone else's memory, such as a video frame: drawn without a copy.
struct PixelRows {
  const uint8_t* Data = nullptr;
  int Width = 0;
  int Height = 0;
  int Stride = 0;  // bytes from one row start to the next
  bool Empty() const { return Data == nullptr || Width <= 0 || Height <= 0; }
};

// What a backend draws with. Coordinates are pixels of the surface, y downwards.
class NativeCanvas {
 public:
  virtual ~NativeCanvas() = default;
  virtual void FillRect(const Rect& rect, Color colour) = 0;
  // Fills the polygon with `fill` when it is not null, then strokes it with `pen` when it is
  // not null; `closed` false draws an open polyline (never filled).
  virtual void Polygon(const std::vector<Point>& points, bool closed, const Pen* pen,
                       const Brush* fill) = 0;
  // Text with its top-left corner at (x, y).
  virtual void Text(int x, int y, const std::string& utf8, const Font& font) = 0;
  virtual Size TextExtent(const std::string& utf8, const Font& font) = 0;
  // Draws all the rows (a bitmap's or other memory's) into `dest`, scaled when the sizes
  // differ; `smooth` false asks for the fastest filter.
  virtual void DrawRows(const PixelRows& rows, const Rect& dest, bool smooth) = 0;
  // Device pixels of the surface per coordinate unit: the toolkit's scale factor, 1 where
  // coordinates are device pixels.
  virtual double DeviceScale() { return 1.0; }
  // DrawRows with `dest` in device pixels from the canvas's origin, so that a picture of the
  // device size is drawn pixel for pixel on a scaled surface.
  virtual void DrawRowsInDevicePixels(const PixelRows& rows, const Rect& dest, bool smooth) {
    DrawRows(rows, dest, smooth);
  }
};

class Canvas {
 public:
  explicit Canvas(NativeCanvas* native = nullptr) : Native(native) {}
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  ui::Pen& Pen() { return PenState; }
  ui::Brush& Brush() { return BrushState; }
  ui::Font& Font() { return FontState; }

  bool CanDraw() const { return Native != nullptr; }

  void FillRect(const Rect& rect);  // with the brush colour, whatever its style
  void Rectangle(const Rect& rect); // filled with the brush, outlined with the pen
  void Polygon(const std::vector<Point>& points);
  void Polyline(const std::vector<Point>& points);
  void Line(Point from, Point to);
  // Text with the font; a solid brush fills the text's extent first.
  void TextOut(int x, int y, const std::string& utf8);
  Size TextExtent(const std::string& utf8);
  int TextWidth(const std::string& utf8) { return TextExtent(utf8).Width; }
  int TextHeight(const std::string& utf8) { return TextExtent(utf8).Height; }
  // Unscaled at (x, y).
  void Draw(int x, int y, const Bitmap& bitmap);
  void StretchDraw(const Rect& dest, const Bitmap& bitmap, bool smooth = false);
  void StretchDraw(const Rect& dest, const PixelRows& rows, bool smooth = false);
  // The same with `dest` in device pixels (see NativeCanvas::DeviceScale).
  void StretchDrawInDevicePixels(const Rect& dest, const PixelRows& rows, bool smooth = false);
  double DeviceScale() const { return Native != nullptr ? Native->DeviceScale() : 1.0; }

  // The surface to draw on; set by the owner of the canvas.
  void SetNative(NativeCanvas* native) { Native = native; }
  NativeCanvas* NativeSurface() const { return Native; }

 private:
  NativeCanvas* Native;
  ui::Pen PenState;
  ui::Brush BrushState;
  ui::Font FontState;
};

}  // namespace flumari::ui
