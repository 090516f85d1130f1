// The marks of the barcode-picture program: sizes, the texts made from a scan, and where the
// labels go, measured with fixed-width fonts so that every place can be computed by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/FlumariBarcodeReader.h"
#include "apps/barcodepicture/BarcodePictureMarks.h"

namespace flumari {
namespace {

// Title characters 10 pixels wide, detail characters 6, lines 20 pixels high.
class FixedMetrics : public TPictureLabelMetrics {
 public:
  explicit FixedMetrics(int pad) : Pad(pad) {}
  int LineHeight(const std::string&) override { return 20; }
  int LabelLineWidth(const std::string& title, const std::string& detail) override {
    return int(title.size()) * 10 + Pad + int(detail.size()) * 6;
  }
  int Pad;
};

std::unique_ptr<TPictureMarkItem> BoxMark(int left, int top, int right, int bottom,
                                          std::string title = "T", std::string detail = "d") {
  auto mark = std::make_unique<TPictureMarkItem>();
  mark->Corners = {{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
  mark->Title = std::move(title);
  mark->Detail = std::move(detail);
  return mark;
}

TPictureMarkPlan Plan(int width, int height, const TPictureMarkList& marks) {
  FixedMetrics metrics(MarkSizes(width, height).Pad);
  return PlanMarks(width, height, marks, metrics);
}

bool Overlap(const TPictureMarkRect& a, const TPictureMarkRect& b) {
  return !LabelPlaceFree(a, {b}, 1);
}

TEST(PictureMarks, SizesFollowThePicture) {
  struct Case {
    int W, H, LineWidth, Pad, Title, Detail;
  } cases[] = {
      {600, 400, 2, 4, 14, 10},       // detail 8 raised to the minimum
      {3000, 2000, 6, 12, 66, 39},
      {1, 1, 2, 4, 14, 10},
      {900, 3000, 3, 6, 100, 60},     // the smaller side sets the line, the height the fonts
  };
  for (const Case& c : cases) {
    const TPictureMarkSizes s = MarkSizes(c.W, c.H);
    EXPECT_EQ(s.LineWidth, c.LineWidth) << c.W << "x" << c.H;
    EXPECT_EQ(s.Pad, c.Pad) << c.W << "x" << c.H;
    EXPECT_EQ(s.TitleHeight, c.Title) << c.W << "x" << c.H;
    EXPECT_EQ(s.DetailHeight, c.Detail) << c.W << "x" << c.H;
  }
}

TEST(PictureMarks, PlaceIsFreeUnlessRectanglesOverlap) {
  const std::vector<TPictureMarkRect> reserved = {{10, 10, 20, 20}, {100, 100, 200, 200}};
  struct Case {
    TPictureMarkRect Rect;
    size_t Count;
    bool Free;
  } cases[] = {
      {{15, 15, 30, 30}, 2, false},   // corner inside
      {{0, 0, 300, 300}, 2, false},   // around both
      {{20, 10, 30, 20}, 2, true},    // touches the right side
      {{10, 20, 20, 30}, 2, true},    // touches the bottom
      {{0, 0, 10, 10}, 2, true},      // touches a corner
      {{150, 150, 160, 160}, 1, true},   // overlaps only one beyond the count
      {{150, 150, 160, 160}, 2, false},
      {{15, 15, 16, 16}, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LabelPlaceFree(c.Rect, reserved, c.Count), c.Free)
        << c.Rect.Left << "," << c.Rect.Top << " " << c.Rect.Right << "," << c.Rect.Bottom
        << " count " << c.Count;
}

TEST(PictureMarks, ClampedPlaceStaysPadInsideThePicture) {
  struct Case {
    TPictureMarkPoint Candidate;
    int W, H;
    TPictureLabelPlace Expected;
  } cases[] = {
      {{50, 60}, 40, 20, {50, 60, {46, 56, 94, 84}}},
      {{590, 390}, 40, 20, {556, 376, {552, 372, 600, 400}}},  // pushed back from the far edges
      {{-30, -5}, 40, 20, {4, 4, {0, 0, 48, 28}}},
      {{100, 100}, 700, 500, {4, 4, {0, 0, 708, 508}}},  // too large: starts at pad
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClampLabelPlace(600, 400, c.Candidate, c.W, c.H, 4), c.Expected)
        << c.Candidate.X << "," << c.Candidate.Y;
}

TEST(PictureMarks, LabelGoesRightOfTheMarkCentredOnIt) {
  TPictureMarkList marks;
  marks.push_back(BoxMark(100, 100, 200, 160, "AB", "xyz"));  // w = 20 + 4 + 18 = 42, h = 20
  const TPictureMarkPlan plan = Plan(600, 400, marks);
  ASSERT_EQ(plan.Labels.size(), 1u);
  EXPECT_EQ(plan.Reserved[0], (TPictureMarkRect{98, 98, 202, 162}));
  EXPECT_EQ(plan.Labels[0].Place, (TPictureLabelPlace{208, 120, {204, 116, 254, 144}}));
  EXPECT_EQ(plan.Labels[0].Lines, 1);
  EXPECT_EQ(plan.Reserved.back(), plan.Labels[0].Place.Rect);
}

TEST(PictureMarks, BlockedPlacesAreTriedInOrder) {
  // Each mark is put where the places before the expected one are taken by the mark itself
  // or by the picture's edge.
  struct Case {
    const char* Name;
    TPictureMarkRect Box;
    TPictureLabelPlace Expected;
  } cases[] = {
      {"right edge: left", {500, 100, 596, 160}, {450, 120, {446, 116, 496, 144}}},
      {"both sides: below", {4, 100, 596, 160}, {4, 168, {0, 164, 50, 192}}},
      {"sides and bottom: above", {4, 100, 596, 396}, {4, 72, {0, 68, 50, 96}}},
  };
  for (const Case& c : cases) {
    TPictureMarkList marks;
    marks.push_back(BoxMark(c.Box.Left, c.Box.Top, c.Box.Right, c.Box.Bottom, "AB", "xyz"));
    const TPictureMarkPlan plan = Plan(600, 400, marks);
    EXPECT_EQ(plan.Labels[0].Place, c.Expected) << c.Name;
    EXPECT_FALSE(Overlap(plan.Labels[0].Place.Rect, plan.Reserved[0])) << c.Name;
  }
}

TEST(PictureMarks, LabelsAvoidEveryMarkAndEarlierLabel) {
  // A row of marks close together: each label needs the room another would take.
  TPictureMarkList marks;
  for (int i = 0; i < 6; ++i) marks.push_back(BoxMark(40 + i * 90, 150, 110 + i * 90, 230, "CODE", "fmt"));
  const TPictureMarkPlan plan = Plan(600, 400, marks);
  ASSERT_EQ(plan.Labels.size(), marks.size());
  for (size_t i = 0; i < plan.Labels.size(); ++i) {
    const TPictureMarkRect& label = plan.Labels[i].Place.Rect;
    for (size_t m = 0; m < marks.size(); ++m)
      EXPECT_FALSE(Overlap(label, plan.Reserved[m])) << "label " << i << " covers mark " << m;
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(Overlap(label, plan.Labels[j].Place.Rect)) << "label " << i << " covers label " << j;
  }
}

TEST(PictureMarks, FreePlaceNearestTheCentreWhenTheFourPlacesAreTaken) {
  // A mark across the middle of the picture from edge to edge, and one that blocks the
  // places above and below it: the search finds the free place nearest the first mark.
  TPictureMarkList marks;
  marks.push_back(BoxMark(4, 180, 596, 220, "AB", "xyz"));
  marks.push_back(BoxMark(4, 120, 596, 179, "Q", ""));
  marks.push_back(BoxMark(4, 221, 596, 280, "Q", ""));
  const TPictureMarkPlan plan = Plan(600, 400, marks);
  const TPictureLabelPlace& place = plan.Labels[0].Place;
  // Free rows end above the second mark's box (top 118) and start below the third's (bottom
  // 282): y = 92 above and 288 below, both 98 from the centre row 200 and 275 across from
  // the centre column 300 in the right (x 554) and the left (x 4) column alike. The first
  // found, in the right column above, stays: later ones are not strictly nearer.
  EXPECT_EQ(place.X, 554);
  EXPECT_EQ(place.Y, 92);
  for (size_t m = 0; m < marks.size(); ++m) EXPECT_FALSE(Overlap(place.Rect, plan.Reserved[m]));
}

TEST(PictureMarks, CrowdedPictureFallsBackToTheClampedRightPlace) {
  TPictureMarkList marks;
  marks.push_back(BoxMark(0, 0, 599, 399, "AB", "xyz"));
  const TPictureMarkPlan plan = Plan(600, 400, marks);
  // Right of the mark, clamped: x = 600 - 42 - 4, y = (0 + 399 - 20) / 2.
  EXPECT_EQ(plan.Labels[0].Place, (TPictureLabelPlace{554, 189, {550, 185, 600, 213}}));
}

TEST(PictureMarks, ContradictedCodeHasTwoLines) {
  TPictureMarkList marks;
  auto mark = BoxMark(100, 100, 200, 160, "AB", "xyz");
  mark->OtherTitle = "LONGER";   // 60 + 4 + 6 * 8 = 112: wider than the first line
  mark->OtherDetail = "EAN-13 x";
  marks.push_back(std::move(mark));
  const TPictureMarkPlan plan = Plan(600, 400, marks);
  const TPictureMarkLabel& label = plan.Labels[0];
  EXPECT_EQ(label.Lines, 2);
  EXPECT_EQ(label.Place.Rect.Right - label.Place.Rect.Left, 112 + 8);
  EXPECT_EQ(label.Place.Rect.Bottom - label.Place.Rect.Top, 2 * 20 + 4 + 8);
}

TEST(PictureMarks, NoMarksPlanNothing) {
  const TPictureMarkPlan plan = Plan(600, 400, {});
  EXPECT_TRUE(plan.Reserved.empty());
  EXPECT_TRUE(plan.Labels.empty());
}

TEST(PictureMarks, MarksOfAScan) {
  TGstBarcodeImageScan scan;
  const TGstQuad quad{{{1, 2}, {30, 4}, {28, 40}, {3, 38}}};
  struct CodeCase {
    TGstBarcodeCheck Check;
    const char* Detail;
    const char* OtherTitle;
    const char* OtherDetail;
  } codeCases[] = {
      {gcsNotChecked, "EAN-13", "", ""},
      {gcsConfirmed, "EAN-13", "", ""},
      {gcsUnconfirmed, "EAN-13, unconfirmed", "", ""},
      {gcsContradicted, "EAN-13, contradicted by", "4000000000006", "UPC-A"},
  };
  for (const CodeCase& c : codeCases) {
    auto code = std::make_unique<TGstBarcodeCodeItem>();
    code->Format = "EAN-13";
    code->Text = "4012345678901";
    code->Check = c.Check;
    code->OtherText = "4000000000006";
    code->OtherFormat = "UPC-A";
    code->Corners = quad;
    scan.Codes.push_back(std::move(code));
  }
  for (TGstBarcodeCandidateKind kind : {gbcLinear, gbcMatrix}) {
    auto spot = std::make_unique<TGstBarcodeSpotItem>();
    spot->Kind = kind;
    spot->Score = 1234.5;
    spot->Corners = quad;
    scan.Spots.push_back(std::move(spot));
  }

  TPictureMarkList codes;
  AddCodeMarks(scan, codes);
  ASSERT_EQ(codes.size(), std::size(codeCases));
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i]->Title, "4012345678901");
    EXPECT_EQ(codes[i]->Detail, codeCases[i].Detail);
    EXPECT_EQ(codes[i]->OtherTitle, codeCases[i].OtherTitle);
    EXPECT_EQ(codes[i]->OtherDetail, codeCases[i].OtherDetail);
  }
  EXPECT_EQ(codes[0]->Corners[2], (TPictureMarkPoint{28, 40}));

  TPictureMarkList spots;
  AddSpotMarks(scan, spots);
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_EQ(spots[0]->Title, "barcode");
  EXPECT_EQ(spots[1]->Title, "2D code");
  EXPECT_EQ(spots[0]->Detail, "score 1234");  // %.0f rounds half to even
  EXPECT_EQ(spots[1]->Corners[3], (TPictureMarkPoint{3, 38}));
}

}  // namespace
}  // namespace flumari
