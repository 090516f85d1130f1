/*
 * Passes drawing calls on to the native canvas, adding the pen, brush and font kept here. Without
 * a native canvas nothing is drawn. Rectangle and Line are built on Polygon and Polyline, and
 * bitmaps are drawn as PixelRows, so the checks sit in those shared methods.
 */
#include "ui/Canvas.h"

#include "ui/Bitmap.h"

namespace flumari::ui {

void Canvas::FillRect(const Rect& rect) {
  if (Native && !rect.IsEmpty()) Native->FillRect(rect, BrushState.Colour);
}

void Canvas::Rectangle(const Rect& rect) {
  // Right and Bottom lie just outside the rectangle: for 0, 0, 10, 5 the far corner is (9, 4).
  Polygon({{rect.Left, rect.Top}, {rect.Right - 1, rect.Top}, {rect.Right - 1, rect.Bottom - 1},
           {rect.Left, rect.Bottom - 1}});
}

void Canvas::Polygon(const std::vector<Point>& points) {
  if (!Native || points.empty()) return;
  // The backend reads a null pen or brush as "do not stroke" or "do not fill", which is how the
  // Clear styles are expressed.
  const ui::Pen* pen = PenState.Style == PenStyle::Clear ? nullptr : &PenState;
  const ui::Brush* fill = BrushState.Style == BrushStyle::Clear ? nullptr : &BrushState;
  if (pen || fill) Native->Polygon(points, true, pen, fill);
}

void Canvas::Polyline(const std::vector<Point>& points) {
  if (!Native || points.size() < 2 || PenState.Style == PenStyle::Clear) return;
  Native->Polygon(points, false, &PenState, nullptr);
}

void Canvas::Line(Point from, Point to) { Polyline({from, to}); }

void Canvas::TextOut(int x, int y, const std::string& utf8) {
  if (!Native || utf8.empty()) return;
  if (BrushState.Style == BrushStyle::Solid) {
    // Measured with the font used for the text, and filled first so the background does not cover
    // it.
    const Size s = Native->TextExtent(utf8, FontState);
    Native->FillRect(Rect::FromBounds(x, y, s.Width, s.Height), BrushState.Colour);
  }
  Native->Text(x, y, utf8, FontState);
}

Size Canvas::TextExtent(const std::string& utf8) {
  if (!Native) return {};
  return Native->TextExtent(utf8, FontState);
}

void Canvas::Draw(int x, int y, const Bitmap& bitmap) {
  StretchDraw(Rect::FromBounds(x, y, bitmap.Width(), bitmap.Height()), bitmap.Rows(), false);
}

void Canvas::StretchDraw(const Rect& dest, const Bitmap& bitmap, bool smooth) {
  StretchDraw(dest, bitmap.Rows(), smooth);
}

void Canvas::StretchDraw(const Rect& dest, const PixelRows& rows, bool smooth) {
  if (Native && !rows.Empty() && !dest.IsEmpty()) Native->DrawRows(rows, dest, smooth);
}

void Canvas::StretchDrawInDevicePixels(const Rect& dest, const PixelRows& rows, bool smooth) {
  if (Native && !rows.Empty() && !dest.IsEmpty()) Native->DrawRowsInDevicePixels(rows, dest, smooth);
}

}  // namespace flumari::ui
