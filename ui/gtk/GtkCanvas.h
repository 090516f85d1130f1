// The cairo and pango canvas of the GTK backend.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "ui/Canvas.h"

namespace flumari::ui::gtk {

class CairoCanvas : public NativeCanvas {
 public:
  // Draws on `cr`, which it references for its lifetime.
  explicit CairoCanvas(cairo_t* cr);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  void FillRect(const Rect& rect, Color colour) override;
  void Polygon(const std::vector<Point>& points, bool closed, const Pen* pen,
               const Brush* fill) override;
  void Text(int x, int y, const std::string& utf8, const Font& font) override;
  Size TextExtent(const std::string& utf8, const Font& font) override;
  void DrawBitmap(const Bitmap& bitmap, const Rect& dest, bool smooth) override;

 private:
  PangoLayout* LayoutFor(const std::string& utf8, const Font& font);

  cairo_t* Cr;
  PangoLayout* Layout = nullptr;
};

// A canvas over a bitmap's own pixels.
class BitmapCanvas : public CairoCanvas {
 public:
  BitmapCanvas(cairo_surface_t* surface, cairo_t* cr);
  ~BitmapCanvas() override;

 private:
  cairo_surface_t* Surface;
};

}  // namespace flumari::ui::gtk
