/*
 * Draws outlines and labels for a list of marks straight onto a bitmap. DrawMarks hands PlanMarks
 * a MarkPainter, which measures text on the same canvas that later draws it, and then follows the
 * returned plan. Measuring and drawing share one canvas font, so each text method first selects
 * the font it needs.
 */
#include "apps/barcodepicture/BarcodePictureDrawing.h"

#include <vector>

namespace flumari {

namespace {

// The fonts and text measures of one DrawMarks call.
class MarkPainter : public TPictureLabelMetrics {
 public:
  MarkPainter(ui::Canvas& canvas, const TPictureMarkSizes& sizes) : Canvas(canvas), Sizes(sizes) {}

  void SetTitleFont() {
    ui::Font& font = Canvas.Font();
    font.Height = Sizes.TitleHeight;
    font.Bold = true;
    font.Italic = false;
  }
  void SetDetailFont() {
    ui::Font& font = Canvas.Font();
    font.Height = Sizes.DetailHeight;
    font.Bold = false;
    font.Italic = true;
  }

  // The added "Ag" gives a capital and a descender to measure even when the title is empty.
  int LineHeight(const std::string& title) override {
    SetTitleFont();
    return Canvas.TextHeight(title + "Ag");
  }

  int LabelLineWidth(const std::string& title, const std::string& detail) override {
    SetDetailFont();
    const int detailWidth = Canvas.TextWidth(detail);
    SetTitleFont();
    // Must add up as DrawLabelLine draws: a title 40 wide, a pad of 4 and a detail 60 wide make
    // 104.
    return Canvas.TextWidth(title) + Sizes.Pad + detailWidth;
  }

  // Title and detail share the line's bottom.
  void DrawLabelLine(int x, int y, int lineHeight, const std::string& title,
                     const std::string& detail) {
    SetTitleFont();
    const int titleWidth = Canvas.TextWidth(title);
    Canvas.TextOut(x, y, title);
    SetDetailFont();
    // With a line height of 20 and a detail 14 high, the detail starts 6 below y and ends at y +
    // 20.
    Canvas.TextOut(x + titleWidth + Sizes.Pad, y + lineHeight - Canvas.TextHeight(detail), detail);
  }

 private:
  ui::Canvas& Canvas;
  TPictureMarkSizes Sizes;
};

}  // namespace

void DrawMarks(ui::Bitmap& bitmap, const TPictureMarkList& marks, ui::Color colour) {
  if (marks.empty() || bitmap.Empty()) return;
  ui::Canvas& canvas = bitmap.Canvas();
  canvas.Font().Name.clear();
  canvas.Font().Colour = LabelTextColor;
  MarkPainter painter(canvas, MarkSizes(bitmap.Width(), bitmap.Height()));
  const TPictureMarkPlan plan = PlanMarks(bitmap.Width(), bitmap.Height(), marks, painter);

  canvas.Pen() = {colour, plan.Sizes.LineWidth, ui::PenStyle::Solid};
  // Without a fill, the polygons leave the picture visible inside them.
  canvas.Brush().Style = ui::BrushStyle::Clear;
  for (const auto& mark : marks) {
    std::vector<ui::Point> outline;
    for (const TPictureMarkPoint& p : mark->Corners) outline.push_back({p.X, p.Y});
    canvas.Polygon(outline);
  }

  // A second pass, so that no outline crosses a label drawn earlier. The plan's labels are matched
  // to the marks by index.
  for (size_t i = 0; i < marks.size(); ++i) {
    const TPictureMarkItem& mark = *marks[i];
    const TPictureMarkLabel& label = plan.Labels[i];
    const TPictureMarkRect& r = label.Place.Rect;
    canvas.Brush() = {colour, ui::BrushStyle::Solid};
    canvas.FillRect({r.Left, r.Top, r.Right, r.Bottom});
    canvas.Brush().Style = ui::BrushStyle::Clear;  // the text goes on without a background
    painter.DrawLabelLine(label.Place.X, label.Place.Y, label.LineHeight, mark.Title, mark.Detail);
    if (label.Lines > 1)
      painter.DrawLabelLine(label.Place.X, label.Place.Y + label.LineHeight + plan.Sizes.Pad,
                            label.LineHeight, mark.OtherTitle, mark.OtherDetail);
  }
}

}  // namespace flumari
