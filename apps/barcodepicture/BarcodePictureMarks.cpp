/*
 * Turns a scan into labelled marks and works out where each label goes; nothing is drawn here.
 * AddSpotMarks or AddCodeMarks append marks to a list, and PlanMarks then reserves a box round
 * each outline and places the labels one by one in list order. The growing Reserved vector links
 * the steps: each label is tested against it and then added, so later labels keep off earlier
 * ones. When none of the four spots beside an outline is free, FindFreeLabelPlace searches further
 * away.
 */
#include "apps/barcodepicture/BarcodePictureMarks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/FlumariBarcodeReader.h"

namespace flumari {

TPictureMarkSizes MarkSizes(int width, int height) {
  TPictureMarkSizes s;
  s.LineWidth = std::max(std::min(width, height) / 300, 2);
  s.Pad = 2 * s.LineWidth;
  s.TitleHeight = std::max(height / 30, 14);
  s.DetailHeight = std::max(s.TitleHeight * DetailFontPercent / 100, 10);
  return s;
}

std::string CandidateKindName(TGstBarcodeCandidateKind kind) {
  return kind == gbcLinear ? "barcode" : "2D code";
}

namespace {

void CopyCorners(const TGstQuad& quad, TPictureMarkItem& mark) {
  for (size_t i = 0; i < quad.size(); ++i) mark.Corners[i] = {quad[i].X, quad[i].Y};
}

}  // namespace

void AddSpotMarks(const TGstBarcodeImageScan& scan, TPictureMarkList& marks) {
  for (const auto& spot : scan.Spots) {
    auto mark = std::make_unique<TPictureMarkItem>();
    CopyCorners(spot->Corners, *mark);
    mark->Title = CandidateKindName(spot->Kind);
    char detail[64];
    std::snprintf(detail, sizeof detail, "score %.0f", spot->Score);
    mark->Detail = detail;
    marks.push_back(std::move(mark));
  }
}

void AddCodeMarks(const TGstBarcodeImageScan& scan, TPictureMarkList& marks) {
  for (const auto& code : scan.Codes) {
    auto mark = std::make_unique<TPictureMarkItem>();
    CopyCorners(code->Corners, *mark);
    mark->Title = code->Text;
    mark->Detail = code->Format;
    if (code->Check == gcsUnconfirmed) {
      mark->Detail += ", unconfirmed";
    } else if (code->Check == gcsContradicted) {
      mark->Detail += ", contradicted by";
      // PlanMarks gives the label a second line when OtherTitle is filled, so it is set in this
      // case only.
      mark->OtherTitle = code->OtherText;
      mark->OtherDetail = code->OtherFormat;
    }
    marks.push_back(std::move(mark));
  }
}

bool LabelPlaceFree(const TPictureMarkRect& rect, const std::vector<TPictureMarkRect>& reserved,
                    size_t count) {
  count = std::min(count, reserved.size());
  for (size_t i = 0; i < count; ++i) {
    const TPictureMarkRect& s = reserved[i];
    // Strict comparisons let neighbours share an edge: spans 0 to 10 and 10 to 20 do not overlap,
    // since 10 < 10 is false.
    if (rect.Left < s.Right && s.Left < rect.Right && rect.Top < s.Bottom && s.Top < rect.Bottom)
      return false;
  }
  return true;
}

namespace {

TPictureMarkRect LabelRect(int x, int y, int w, int h, int pad) {
  return {x - pad, y - pad, x + w + pad, y + h + pad};
}

// The outer max must come last. With width 100, w 120 and pad 4 the upper limit is -24, and max
// then brings the label back to 4.
int ClampX(int width, int x, int w, int pad) { return std::max(std::min(x, width - w - pad), pad); }

}  // namespace

TPictureLabelPlace ClampLabelPlace(int width, int height, TPictureMarkPoint candidate,
                                   int labelWidth, int labelHeight, int pad) {
  const int x = ClampX(width, candidate.X, labelWidth, pad);
  const int y = std::max(std::min(candidate.Y, height - labelHeight - pad), pad);
  return {x, y, LabelRect(x, y, labelWidth, labelHeight, pad)};
}

TPictureLabelPlace FindFreeLabelPlace(int width, int height,
                                      const std::vector<TPictureMarkRect>& reserved, size_t count,
                                      const std::array<TPictureMarkPoint, 4>& candidates, int cx,
                                      int cy, int labelWidth, int labelHeight, int pad) {
  TPictureLabelPlace best = ClampLabelPlace(width, height, candidates[0], labelWidth, labelHeight, pad);
  if (pad <= 0) return best;  // no step to search with
  bool found = false;
  double bestDistance = 0;
  // The fourth candidate (above) has the same X as the third (below), so its column would only be
  // searched twice.
  for (size_t c = 0; c < 3; ++c) {
    const int x = ClampX(width, candidates[c].X, labelWidth, pad);
    // A label too tall for the picture never enters this loop, which leaves the clamped first
    // candidate as the result.
    for (int y = pad; y + labelHeight + pad <= height; y += pad) {
      const TPictureMarkRect rect = LabelRect(x, y, labelWidth, labelHeight, pad);
      if (!LabelPlaceFree(rect, reserved, count)) continue;
      const double d = std::hypot(x + labelWidth / 2.0 - cx, y + labelHeight / 2.0 - cy);
      // On equal distance the earlier find stays: right before left before below, and the upper
      // place within a column.
      if (!found || d < bestDistance) {
        found = true;
        bestDistance = d;
        best = {x, y, rect};
      }
    }
  }
  return best;
}

TPictureMarkPlan PlanMarks(int width, int height, const TPictureMarkList& marks,
                           TPictureLabelMetrics& metrics) {
  TPictureMarkPlan plan;
  plan.Sizes = MarkSizes(width, height);
  const int lw = plan.Sizes.LineWidth;
  const int pad = plan.Sizes.Pad;
  // Room for one box and one label per mark, so adding a label never reallocates the vector that
  // `grown` refers into.
  plan.Reserved.reserve(2 * marks.size());
  // All outlines are reserved before the first label is placed, so a label also avoids the
  // outlines of marks that come later.
  for (const auto& mark : marks) {
    TPictureMarkRect box{mark->Corners[0].X, mark->Corners[0].Y, mark->Corners[0].X,
                         mark->Corners[0].Y};
    for (const TPictureMarkPoint& p : mark->Corners) {
      box.Left = std::min(box.Left, p.X);
      box.Top = std::min(box.Top, p.Y);
      box.Right = std::max(box.Right, p.X);
      box.Bottom = std::max(box.Bottom, p.Y);
    }
    plan.Reserved.push_back({box.Left - lw, box.Top - lw, box.Right + lw, box.Bottom + lw});
  }

  for (size_t i = 0; i < marks.size(); ++i) {
    const TPictureMarkItem& mark = *marks[i];
    const TPictureMarkRect& grown = plan.Reserved[i];
    const int minX = grown.Left + lw, minY = grown.Top + lw;
    const int maxX = grown.Right - lw, maxY = grown.Bottom - lw;

    TPictureMarkLabel label;
    label.LineHeight = metrics.LineHeight(mark.Title);
    int w = metrics.LabelLineWidth(mark.Title, mark.Detail);
    if (!mark.OtherTitle.empty()) {
      label.Lines = 2;
      w = std::max(w, metrics.LabelLineWidth(mark.OtherTitle, mark.OtherDetail));
    }
    const int h = label.Lines * label.LineHeight + (label.Lines - 1) * pad;

    const std::array<TPictureMarkPoint, 4> candidates{{
        {maxX + 2 * pad, (minY + maxY - h) / 2},  // right
        {minX - 2 * pad - w, (minY + maxY - h) / 2},  // left
        {minX, maxY + 2 * pad},  // below
        {minX, minY - 2 * pad - h},  // above
    }};
    bool placed = false;
    for (const TPictureMarkPoint& candidate : candidates) {
      const TPictureLabelPlace place = ClampLabelPlace(width, height, candidate, w, h, pad);
      // The clamped place is tested, so a label pushed back over its own outline at the picture's
      // edge is turned down and the next side is tried.
      if (LabelPlaceFree(place.Rect, plan.Reserved, plan.Reserved.size())) {
        label.Place = place;
        placed = true;
        break;
      }
    }
    if (!placed)
      label.Place = FindFreeLabelPlace(width, height, plan.Reserved, plan.Reserved.size(),
                                       candidates, (minX + maxX) / 2, (minY + maxY) / 2, w, h, pad);
    plan.Reserved.push_back(label.Place.Rect);
    plan.Labels.push_back(label);
  }
  return plan;
}

}  // namespace flumari
