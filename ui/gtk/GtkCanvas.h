// The cairo and pango canvas of the GTK backend.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#include "ui/Canvas.h"

namespace flumari::ui::gtk {

// A copy of the bitmaps drawn on an X surface, kept from paint to paint in memory that the X
// server shares. GTK 2 paints into a fresh pixmap every time; once it goes, cairo can let go
// of its shared memory with the X server and make it anew (32 MB, faulted in page by page)
// for the next frame, which costs far more than this one copy of the bitmap.
class UploadSurface {
 public:
  UploadSurface() = default;
  ~UploadSurface();
  UploadSurface(const UploadSurface&) = delete;
  UploadSurface& operator=(const UploadSurface&) = delete;

  // A surface with the rows' pixels for drawing on `target`; null when `target` is no X
  // surface or the server shares no memory (cairo's own upload is as good then).
  cairo_surface_t* Load(cairo_surface_t* target, const PixelRows& rows);

 private:
  void Release();

  cairo_surface_t* Surface = nullptr;
  cairo_device_t* Device = nullptr;  // of the X connection the surface was made for
};

class CairoCanvas : public NativeCanvas {
 public:
  // Draws on `cr`, which it references for its lifetime; bitmaps go through `uploads` when
  // given (owned by the caller, outliving the canvas).
  explicit CairoCanvas(cairo_t* cr, UploadSurface* uploads = nullptr);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  void FillRect(const Rect& rect, Color colour) override;
  void Polygon(const std::vector<Point>& points, bool closed, const Pen* pen,
               const Brush* fill) override;
  void Text(int x, int y, const std::string& utf8, const Font& font) override;
  Size TextExtent(const std::string& utf8, const Font& font) override;
  void DrawRows(const PixelRows& rows, const Rect& dest, bool smooth) override;
  double DeviceScale() override;
  void DrawRowsInDevicePixels(const PixelRows& rows, const Rect& dest, bool smooth) override;

 private:
  PangoLayout* LayoutFor(const std::string& utf8, const Font& font);

  cairo_t* Cr;
  UploadSurface* Uploads;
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
