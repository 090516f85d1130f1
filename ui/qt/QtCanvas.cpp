/*
 * Draws rectangles, polygons, text and pixel rows through QPainter. PainterCanvas works on a
 * painter it is handed, while BitmapCanvas wraps a bitmap's own rows in a QImage, starts its
 * painter on that and forwards to an inner PainterCanvas. The text and polygon calls leave their
 * pen or font set on the shared painter, so each sets what it needs; the row calls save and
 * restore its state.
 */
#include "ui/qt/QtCanvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QPolygon>

#include <algorithm>

#include "ui/Bitmap.h"

namespace flumari::ui::qt {

namespace {

QFont ToQFont(const Font& font) {
  QFont f;
  if (!font.Name.empty()) f.setFamily(QString::fromStdString(font.Name));
  // Qt refuses pixel sizes of zero or less, so a Height of 0 becomes 1.
  f.setPixelSize(std::max(font.Height, 1));
  f.setBold(font.Bold);
  f.setItalic(font.Italic);
  return f;
}

}  // namespace

QColor ToQColor(Color colour) { return QColor(colour.Red, colour.Green, colour.Blue); }

QImage WrapBitmap(const Bitmap& bitmap) {
  // Blue in the lowest byte of a little-endian word is exactly Format_RGB32.
  return QImage(bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                QImage::Format_RGB32);
}

QImage WrapBitmap(Bitmap& bitmap) {
  return QImage(bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                QImage::Format_RGB32);
}

void PainterCanvas::FillRect(const Rect& rect, Color colour) {
  Painter.fillRect(QRect(rect.Left, rect.Top, rect.Width(), rect.Height()), ToQColor(colour));
}

void PainterCanvas::Polygon(const std::vector<Point>& points, bool closed, const Pen* pen,
                            const Brush* fill) {
  if (points.empty()) return;
  QPolygon polygon(int(points.size()));
  for (size_t i = 0; i < points.size(); ++i) polygon.setPoint(int(i), points[i].X, points[i].Y);
  if (pen != nullptr) {
    // Qt takes width 0 as a cosmetic pen that ignores the painter's scale; at least 1 keeps lines
    // scaling with the rest.
    QPen qpen(ToQColor(pen->Colour), std::max(pen->Width, 1));
    qpen.setJoinStyle(Qt::MiterJoin);
    qpen.setCapStyle(Qt::SquareCap);
    Painter.setPen(qpen);
  } else {
    Painter.setPen(Qt::NoPen);
  }
  // Only closed shapes use the fill; a null fill leaves just the outline.
  if (closed) {
    Painter.setBrush(fill != nullptr ? QBrush(ToQColor(fill->Colour)) : QBrush(Qt::NoBrush));
    Painter.drawPolygon(polygon);
  } else {
    Painter.drawPolyline(polygon);
  }
  Painter.setBrush(Qt::NoBrush);
}

void PainterCanvas::Text(int x, int y, const std::string& utf8, const Font& font) {
  const QFont qfont = ToQFont(font);
  Painter.setFont(qfont);
  Painter.setPen(ToQColor(font.Colour));
  const QFontMetrics metrics(qfont, Painter.device());
  // drawText wants the baseline while y is the top of the line: with y 10 and an ascent of 12 the
  // baseline is at 22.
  Painter.drawText(QPoint(x, y + metrics.ascent()), QString::fromStdString(utf8));
}

Size PainterCanvas::TextExtent(const std::string& utf8, const Font& font) {
  const QFontMetrics metrics(ToQFont(font), Painter.device());
  // The height comes from the font alone, so an empty string is 0 wide but still a full line high.
  return {metrics.horizontalAdvance(QString::fromStdString(utf8)), metrics.height()};
}

void PainterCanvas::DrawRows(const PixelRows& rows, const Rect& dest, bool smooth) {
  if (rows.Empty() || dest.IsEmpty()) return;
  // Read-only: Qt never writes into the rows, it only draws from them.
  const QImage image(rows.Data, rows.Width, rows.Height, rows.Stride, QImage::Format_RGB32);
  const QRect target(dest.Left, dest.Top, dest.Width(), dest.Height());
  const bool scaled = dest.Width() != rows.Width || dest.Height() != rows.Height;
  Painter.save();
  // The picture replaces what is below it: the raster engine then scales straight from the
  // source rows (a fast nearest-pixel path for video frames).
  Painter.setCompositionMode(QPainter::CompositionMode_Source);
  Painter.setRenderHint(QPainter::SmoothPixmapTransform, scaled && smooth);
  if (scaled)
    Painter.drawImage(target, image);
  else
    Painter.drawImage(target.topLeft(), image);
  Painter.restore();
}

// QT_SCALE_FACTOR and scaled screens: the painter maps every coordinate by this ratio.
double PainterCanvas::DeviceScale() {
  const double ratio = Painter.device() != nullptr ? Painter.device()->devicePixelRatioF() : 1.0;
  return ratio > 0 ? ratio : 1.0;
}

void PainterCanvas::DrawRowsInDevicePixels(const PixelRows& rows, const Rect& dest, bool smooth) {
  const double ratio = DeviceScale();
  if (ratio == 1.0) return DrawRows(rows, dest, smooth);
  Painter.save();
  // Here dest counts device pixels: at ratio 2 the painter is halved, so a dest 200 wide covers
  // 100 logical units, which are 200 device pixels again. DrawRows still compares the unscaled
  // sizes, so equal ones are copied without smoothing.
  Painter.scale(1 / ratio, 1 / ratio);
  DrawRows(rows, dest, smooth);
  Painter.restore();
}

BitmapCanvas::BitmapCanvas(Bitmap& bitmap)
    : Image(WrapBitmap(bitmap)),
      Canvas(Painter) {
  // An empty bitmap has nothing to draw on; its canvas stays inactive.
  if (!bitmap.Empty() && !Painter.begin(&Image))
    throw EUiError(Format("Cannot draw into a bitmap of %dx%d", bitmap.Width(), bitmap.Height()));
}

BitmapCanvas::~BitmapCanvas() {
  // Qt warns when end() is called on an inactive painter, as an empty bitmap leaves it.
  if (Painter.isActive()) Painter.end();
}

}  // namespace flumari::ui::qt
