/*
 * Draws filled rectangles, polygons, text and bitmap rows through a cairo context that the canvas
 * holds a reference to. Each drawing call sets its own colour or source and leaves no path behind,
 * so calls do not depend on one another. Text and its measurement share one pango layout, which
 * LayoutFor sets up anew each time. Bitmap rows first go to the upload surface, if there is one,
 * and are otherwise read in place. For a bitmap target, the derived canvas also owns the surface
 * and flushes it at the end.
 */
#include "ui/gtk/GtkCanvas.h"

#include <cmath>
#include <cstring>

#include "ui/Bitmap.h"

namespace flumari::ui::gtk {

namespace {

void SetColour(cairo_t* cr, Color c) {
  cairo_set_source_rgb(cr, c.Red / 255.0, c.Green / 255.0, c.Blue / 255.0);
}

}  // namespace

UploadSurface::~UploadSurface() { Release(); }

// Clears both pointers, as Load may fail right after this and the destructor then runs it again.
void UploadSurface::Release() {
  if (Surface != nullptr) cairo_surface_destroy(Surface);
  if (Device != nullptr) cairo_device_destroy(Device);
  Surface = nullptr;
  Device = nullptr;
}

// The returned surface still belongs to this object and is overwritten by the next Load, so a
// caller that passes it on takes its own reference, as DrawRows does.
cairo_surface_t* UploadSurface::Load(cairo_surface_t* target, const PixelRows& rows) {
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB) return nullptr;
  cairo_device_t* device = cairo_surface_get_device(target);
  // The surface is reused only for the same size and the same X connection; any change makes a new
  // one.
  if (Surface == nullptr || Device != device || cairo_image_surface_get_width(Surface) != rows.Width ||
      cairo_image_surface_get_height(Surface) != rows.Height) {
    Release();
    cairo_surface_t* surface =
        cairo_surface_create_similar_image(target, CAIRO_FORMAT_RGB24, rows.Width, rows.Height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return nullptr;
    }
    Surface = surface;
    // Holding a reference keeps the device's address from being reused, so comparing pointers
    // above is reliable.
    Device = device != nullptr ? cairo_device_reference(device) : nullptr;
  }
  // Cairo has to finish its pending work on the surface before the pixels are written directly;
  // the mark_dirty after the copy tells it that they changed.
  cairo_surface_flush(Surface);
  uint8_t* pixels = cairo_image_surface_get_data(Surface);
  if (pixels == nullptr) return nullptr;
  const int stride = cairo_image_surface_get_stride(Surface);
  const size_t rowBytes = size_t(rows.Width) * Bitmap::BytesPerPixel;
  if (stride == rows.Stride) {
    std::memcpy(pixels, rows.Data, rowBytes * size_t(rows.Height));
  } else {
    for (int y = 0; y < rows.Height; ++y)
      std::memcpy(pixels + size_t(y) * size_t(stride), rows.Data + size_t(y) * size_t(rows.Stride), rowBytes);
  }
  cairo_surface_mark_dirty(Surface);
  return Surface;
}

CairoCanvas::CairoCanvas(cairo_t* cr, UploadSurface* uploads)
    : Cr(cairo_reference(cr)), Uploads(uploads) {}

CairoCanvas::~CairoCanvas() {
  if (Layout != nullptr) g_object_unref(Layout);
  cairo_destroy(Cr);
}

void CairoCanvas::FillRect(const Rect& rect, Color colour) {
  SetColour(Cr, colour);
  cairo_rectangle(Cr, rect.Left, rect.Top, rect.Width(), rect.Height());
  cairo_fill(Cr);
}

void CairoCanvas::Polygon(const std::vector<Point>& points, bool closed, const Pen* pen,
                          const Brush* fill) {
  if (points.empty()) return;
  // Odd line widths stay sharp on pixel centres.
  const double offset = pen != nullptr && (std::max(pen->Width, 1) % 2) == 1 ? 0.5 : 0.0;
  cairo_new_path(Cr);
  for (const Point& p : points) cairo_line_to(Cr, p.X + offset, p.Y + offset);
  if (closed) cairo_close_path(Cr);
  // An open line is not filled, even when a brush is given.
  if (closed && fill != nullptr) {
    SetColour(Cr, fill->Colour);
    if (pen != nullptr)
      cairo_fill_preserve(Cr);
    else
      cairo_fill(Cr);
  }
  if (pen != nullptr) {
    SetColour(Cr, pen->Colour);
    cairo_set_line_width(Cr, std::max(pen->Width, 1));
    cairo_set_line_join(Cr, CAIRO_LINE_JOIN_MITER);
    // Square caps reach half a width past the ends, so a width 1 line from x = 2 to 5 runs from
    // 2.0 to 6.0 and includes the pixel of its last point.
    cairo_set_line_cap(Cr, CAIRO_LINE_CAP_SQUARE);
    cairo_stroke(Cr);
  }
  // Needed when neither fill nor stroke has used up the path, as for an open line without a pen.
  cairo_new_path(Cr);
}

// Font and text are both set on every call, so nothing is left from the previous one. The layout
// stays owned by the canvas and holds this text only until the next call.
PangoLayout* CairoCanvas::LayoutFor(const std::string& utf8, const Font& font) {
  if (Layout == nullptr) Layout = pango_cairo_create_layout(Cr);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.Name.empty() ? "Sans" : font.Name.c_str());
  // An absolute size is in pixels and not points, in units of 1/1024: a height of 12 gives 12288.
  pango_font_description_set_absolute_size(desc, double(std::max(font.Height, 1)) * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(Layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(Layout, utf8.c_str(), int(utf8.size()));
  return Layout;
}

void CairoCanvas::Text(int x, int y, const std::string& utf8, const Font& font) {
  PangoLayout* layout = LayoutFor(utf8, font);
  SetColour(Cr, font.Colour);
  // The position is the top left corner of the layout, not the baseline.
  cairo_move_to(Cr, x, y);
  pango_cairo_show_layout(Cr, layout);
  cairo_new_path(Cr);
}

Size CairoCanvas::TextExtent(const std::string& utf8, const Font& font) {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(LayoutFor(utf8, font), &w, &h);
  return {w, h};
}

void CairoCanvas::DrawRows(const PixelRows& rows, const Rect& dest, bool smooth) {
  if (rows.Empty() || dest.IsEmpty()) return;
  cairo_surface_t* source = Uploads != nullptr ? Uploads->Load(cairo_get_target(Cr), rows) : nullptr;
  if (source != nullptr) {
    // Balances the destroy at the end, which would otherwise release the upload surface's own
    // reference.
    cairo_surface_reference(source);
  } else {
    // The rows are exactly CAIRO_FORMAT_RGB24 (cairo only reads a source): no copy.
    source = cairo_image_surface_create_for_data(const_cast<uint8_t*>(rows.Data), CAIRO_FORMAT_RGB24,
                                                 rows.Width, rows.Height, rows.Stride);
  }
  cairo_save(Cr);
  // The clip is set in the caller's coordinates, so it has to come before the translation and
  // scaling.
  cairo_rectangle(Cr, dest.Left, dest.Top, dest.Width(), dest.Height());
  cairo_clip(Cr);
  cairo_translate(Cr, dest.Left, dest.Top);
  const bool scaled = dest.Width() != rows.Width || dest.Height() != rows.Height;
  // Rows of 320x240 drawn into 640x480 get a factor of 2 both ways.
  if (scaled) cairo_scale(Cr, double(dest.Width()) / rows.Width, double(dest.Height()) / rows.Height);
  cairo_set_source_surface(Cr, source, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(Cr);
  cairo_pattern_set_filter(pattern, scaled && smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_FAST);
  // Smooth scaling samples beyond the picture's border; padding repeats the edge pixels there
  // instead of mixing in transparency.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // Replaces what is below instead of blending; the clip confines it to dest, and the restore
  // brings the old operator back.
  cairo_set_operator(Cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(Cr);
  cairo_restore(Cr);
  cairo_surface_destroy(source);
}

// GTK 3 gives a scaled window's surface its factor as cairo's device scale; GTK 2 none.
double CairoCanvas::DeviceScale() {
  double x = 1, y = 1;
  cairo_surface_get_device_scale(cairo_get_target(Cr), &x, &y);
  return x > 0 ? x : 1.0;
}

void CairoCanvas::DrawRowsInDevicePixels(const PixelRows& rows, const Rect& dest, bool smooth) {
  double x = 1, y = 1;
  cairo_surface_get_device_scale(cairo_get_target(Cr), &x, &y);
  if (x == 1 && y == 1) return DrawRows(rows, dest, smooth);
  cairo_save(Cr);
  // Cancels the device scale, so that dest counts device pixels: at scale 2, a dest 800 wide
  // covers 400 units of the caller.
  cairo_scale(Cr, 1 / x, 1 / y);
  DrawRows(rows, dest, smooth);
  cairo_restore(Cr);
}

BitmapCanvas::BitmapCanvas(cairo_surface_t* surface, cairo_t* cr) : CairoCanvas(cr), Surface(surface) {
  cairo_destroy(cr);  // the base holds its own reference
}

BitmapCanvas::~BitmapCanvas() {
  // Completes all drawing into the bitmap's memory. The context keeps its own reference to the
  // surface until the base destructor runs.
  cairo_surface_flush(Surface);
  cairo_surface_destroy(Surface);
}

}  // namespace flumari::ui::gtk
