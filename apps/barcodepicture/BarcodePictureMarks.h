// The marks of the barcode-picture program: one outlined quadrilateral and one label per
// located candidate or read code, and where each label goes. Pure geometry: the texts are
// measured through TLabelMetrics, so the placement runs (and is tested) without a canvas.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/FlumariBarcodeLocator.h"
#include "base/Lists.h"

namespace flumari {

class TGstBarcodeImageScan;

struct TPictureMarkPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPictureMarkPoint&, const TPictureMarkPoint&) = default;
};

// One mark: the outline in picture pixels and the label's texts.
struct TPictureMarkItem {
  std::array<TPictureMarkPoint, 4> Corners{};
  std::string Title;        // bold
  std::string Detail;       // italic
  std::string OtherTitle;   // a contradicting control read; empty for none
  std::string OtherDetail;  // its format
};

using TPictureMarkList = base::OwningList<TPictureMarkItem>;

// Left and top inside, right and bottom outside.
struct TPictureMarkRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TPictureMarkRect&, const TPictureMarkRect&) = default;
};

inline constexpr int DetailFontPercent = 60;

// Line width, spacing and font heights, all from the picture's size.
struct TPictureMarkSizes {
  int LineWidth = 0;
  int Pad = 0;
  int TitleHeight = 0;
  int DetailHeight = 0;
};
TPictureMarkSizes MarkSizes(int width, int height);

// "barcode" or "2D code".
std::string CandidateKindName(TGstBarcodeCandidateKind kind);

// One mark per spot of the scan (the locator alone), or one per code, in the scan's order.
void AddSpotMarks(const TGstBarcodeImageScan& scan, TPictureMarkList& marks);
void AddCodeMarks(const TGstBarcodeImageScan& scan, TPictureMarkList& marks);

// True when `rect` overlaps none of the first `count` reserved rectangles; touching is no
// overlap.
bool LabelPlaceFree(const TPictureMarkRect& rect, const std::vector<TPictureMarkRect>& reserved,
                    size_t count);

// A label's top-left corner and the rectangle it keeps free around itself.
struct TPictureLabelPlace {
  int X = 0;
  int Y = 0;
  TPictureMarkRect Rect;
  friend bool operator==(const TPictureLabelPlace&, const TPictureLabelPlace&) = default;
};

// The candidate corner kept `pad` pixels inside a picture of width x height; a label too
// large for it starts at pad.
TPictureLabelPlace ClampLabelPlace(int width, int height, TPictureMarkPoint candidate,
                                   int labelWidth, int labelHeight, int pad);

// The free place nearest the centre (cx, cy) in the columns of the first three candidates
// (right, left, below), or the clamped first candidate when nothing is free.
TPictureLabelPlace FindFreeLabelPlace(int width, int height,
                                      const std::vector<TPictureMarkRect>& reserved, size_t count,
                                      const std::array<TPictureMarkPoint, 4>& candidates, int cx,
                                      int cy, int labelWidth, int labelHeight, int pad);

// The text measures the placement needs, in the label fonts of one drawing.
class TPictureLabelMetrics {
 public:
  virtual ~TPictureLabelMetrics() = default;
  // Height of one label line: the title font's height of title + "Ag".
  virtual int LineHeight(const std::string& title) = 0;
  // Title width + pad + detail width.
  virtual int LabelLineWidth(const std::string& title, const std::string& detail) = 0;
};

struct TPictureMarkLabel {
  TPictureLabelPlace Place;  // Place.Rect is filled with the mark colour
  int LineHeight = 0;
  int Lines = 1;  // 2 with a contradicting read
};

// Every outline's reserved box, then every label in mark order.
struct TPictureMarkPlan {
  TPictureMarkSizes Sizes;
  std::vector<TPictureMarkRect> Reserved;
  std::vector<TPictureMarkLabel> Labels;
};
TPictureMarkPlan PlanMarks(int width, int height, const TPictureMarkList& marks,
                           TPictureLabelMetrics& metrics);

}  // namespace flumari
