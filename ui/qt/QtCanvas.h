// The QPainter canvas of the Qt backend.
#pragma once

#include <QImage>
#include <QPainter>

#include <string>

#include "ui/Canvas.h"

namespace flumari::ui::qt {

class PainterCanvas : public NativeCanvas {
 public:
  // Draws with `painter`, which must outlive the canvas.
  explicit PainterCanvas(QPainter& painter) : Painter(painter) {}
  PainterCanvas(const PainterCanvas&) = delete;
  PainterCanvas& operator=(const PainterCanvas&) = delete;

  void FillRect(const Rect& rect, Color colour) override;
  void Polygon(const std::vector<Point>& points, bool closed, const Pen* pen,
               const Brush* fill) override;
  void Text(int x, int y, const std::string& utf8, const Font& font) override;
  Size TextExtent(const std::string& utf8, const Font& font) override;
  void DrawRows(const PixelRows& rows, const Rect& dest, bool smooth) override;
  double DeviceScale() override;
  void DrawRowsInDevicePixels(const PixelRows& rows, const Rect& dest, bool smooth) override;

 private:
  QPainter& Painter;
};

// A canvas over a bitmap's own pixels: the QImage wraps them, nothing is copied.
class BitmapCanvas : public NativeCanvas {
 public:
  explicit BitmapCanvas(Bitmap& bitmap);
  ~BitmapCanvas() override;

  void FillRect(const Rect& rect, Color colour) override {
    if (Painter.isActive()) Canvas.FillRect(rect, colour);
  }
  void Polygon(const std::vector<Point>& points, bool closed, const Pen* pen,
               const Brush* fill) override {
    if (Painter.isActive()) Canvas.Polygon(points, closed, pen, fill);
  }
  void Text(int x, int y, const std::string& utf8, const Font& font) override {
    if (Painter.isActive()) Canvas.Text(x, y, utf8, font);
  }
  Size TextExtent(const std::string& utf8, const Font& font) override {
    return Canvas.TextExtent(utf8, font);
  }
  void DrawRows(const PixelRows& rows, const Rect& dest, bool smooth) override {
    if (Painter.isActive()) Canvas.DrawRows(rows, dest, smooth);
  }

 private:
  QImage Image;
  QPainter Painter;
  PainterCanvas Canvas;
};

// The bitmap's rows as a QImage without a copy; valid while the bitmap keeps its size. The
// const form is read-only: Qt would copy the rows before writing to them.
QImage WrapBitmap(const Bitmap& bitmap);
QImage WrapBitmap(Bitmap& bitmap);
QColor ToQColor(Color colour);

}  // namespace flumari::ui::qt
