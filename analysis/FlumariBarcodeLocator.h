// The barcode locator: finds where codes may lie in a grey image, without decoding them.
//
// The image and a pyramid of halved copies are analysed in square blocks; bars-like and
// matrix-like blocks are grouped into candidates, covered candidates are suppressed, the
// strongest are refined (exact angle, corners, codes lying side by side split apart) and at
// most MaxCandidates are returned, best first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/FlumariLumaImage.h"
#include "base/Lists.h"
#include "base/Persistent.h"
#include "base/Properties.h"

namespace flumari {

enum TGstBarcodeCandidateKind : uint8_t {
  gbcLinear,  // a bars code (1D)
  gbcMatrix,  // a matrix code (2D)
};

// An integer rectangle; Right and Bottom lie one past it.
struct TGstBoundsRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TGstBoundsRect&, const TGstBoundsRect&) = default;
};

// One place where a code may lie. Every coordinate is in pixels of the image given to
// Locate, whatever pyramid level found it. A point u along Angle and v across it lies at
// (CenterX + u cos Angle - v sin Angle, CenterY + u sin Angle + v cos Angle).
struct TGstBarcodeCandidateItem {
  TGstBarcodeCandidateKind Kind = gbcLinear;
  TGstBoundsRect Bounds;  // the group's block box (pieces of a split code: corner box)
  double Angle = 0;       // bars: across the bars, mod a half turn; matrix: mod a quarter turn
  double CenterX = 0;
  double CenterY = 0;
  double Width = 0;       // along Angle
  double Height = 0;      // across Angle
  double Score = 0;       // higher is better
  double Brightness = 0;  // mean luma around the group at its level
  double Sharpness = 0;   // energy-weighted mean of the blocks' sharpness
  double Coherence = 0;   // 0..1
  int32_t BlockCount = 0;
  int32_t Scale = 0;   // factor of the level that found it: 1, 2, 4, ...
  TGstQuad Corners{};  // valid only when HasCorners
  bool HasCorners = false;
};

using TGstBarcodeCandidateList = base::OwningList<TGstBarcodeCandidateItem>;

class TGstBarcodeLocator : public base::Persistent {
 public:
  TGstBarcodeLocator() = default;
  TGstBarcodeLocator(const TGstBarcodeLocator&) = delete;
  TGstBarcodeLocator& operator=(const TGstBarcodeLocator&) = delete;

  // Copies Enabled and every integer setting as they are (no clamping), then Changed, also
  // when nothing differed. Any other source is refused.
  void Assign(const base::Persistent& source) override;
  const char* ClassName() const override { return "TGstBarcodeLocator"; }

  // Appends the candidates found in `image` to `candidates`, best first, until the list holds
  // MaxCandidates items. A missing or empty image adds nothing. Settings are only read.
  void Locate(const TGstLumaImage* image, TGstBarcodeCandidateList& candidates) const;

  // Published settings with their defaults; a property is stored only when not default.
  static const base::PropertyTable<TGstBarcodeLocator>& Properties();

  bool Enabled() const { return FEnabled; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t MinEnergy() const { return FMinEnergy; }
  int32_t MinCoherence() const { return FMinCoherence; }
  int32_t MaxMatrixCoherence() const { return FMaxMatrixCoherence; }
  int32_t EdgeLevel() const { return FEdgeLevel; }
  int32_t MinEdgeFraction() const { return FMinEdgeFraction; }
  int32_t MaxBalance() const { return FMaxBalance; }
  int32_t MinBrightest() const { return FMinBrightest; }
  int32_t MinRange() const { return FMinRange; }
  int32_t MinScore() const { return FMinScore; }
  int32_t MaxCandidates() const { return FMaxCandidates; }
  int32_t MaxScale() const { return FMaxScale; }
  int32_t RegionLeft() const { return FRegionLeft; }
  int32_t RegionTop() const { return FRegionTop; }
  int32_t RegionWidth() const { return FRegionWidth; }
  int32_t RegionHeight() const { return FRegionHeight; }

  // Writers clamp into the setting's range and notify only when the stored value changes.
  void SetEnabled(bool value);
  void SetBlockSize(int32_t value);           // 4..64, default 16
  void SetMinEnergy(int32_t value);           // >= 0, default 1200
  void SetMinCoherence(int32_t value);        // 0..100, default 75
  void SetMaxMatrixCoherence(int32_t value);  // 0..100, default 45
  void SetEdgeLevel(int32_t value);           // 1..255, default 24
  void SetMinEdgeFraction(int32_t value);     // 0..100, default 25
  void SetMaxBalance(int32_t value);          // 0..100, default 35
  void SetMinBrightest(int32_t value);        // 0..255, default 150
  void SetMinRange(int32_t value);            // 0..255, default 90
  void SetMinScore(int32_t value);            // >= 0, default 1000
  void SetMaxCandidates(int32_t value);       // >= 1, default 8
  void SetMaxScale(int32_t value);            // 1..4, default 3
  void SetRegionLeft(int32_t value);          // 0..99, default 0
  void SetRegionTop(int32_t value);           // 0..99, default 0
  void SetRegionWidth(int32_t value);         // 1..100, default 100
  void SetRegionHeight(int32_t value);        // 1..100, default 100

  // Fired on the thread that changed a setting; not a published property.
  std::function<void(TGstBarcodeLocator* sender)> OnChange;
  // Calls OnChange when it is set.
  void Changed();

 private:
  void SetSetting(int32_t& field, int32_t value);

  bool FEnabled = false;
  int32_t FBlockSize = 16;
  int32_t FMinEnergy = 1200;
  int32_t FMinCoherence = 75;
  int32_t FMaxMatrixCoherence = 45;
  int32_t FEdgeLevel = 24;
  int32_t FMinEdgeFraction = 25;
  int32_t FMaxBalance = 35;
  int32_t FMinBrightest = 150;
  int32_t FMinRange = 90;
  int32_t FMinScore = 1000;
  int32_t FMaxCandidates = 8;
  int32_t FMaxScale = 3;
  int32_t FRegionLeft = 0;
  int32_t FRegionTop = 0;
  int32_t FRegionWidth = 100;
  int32_t FRegionHeight = 100;
};

// The stored corners when the candidate has them, else its rotated rectangle's corners
// (-,-), (+,-), (+,+), (-,+) along and across Angle, rounded to whole pixels.
TGstQuad CandidateCorners(const TGstBarcodeCandidateItem& candidate);
// Whether the point lies in the candidate's rotated rectangle (edges inside).
bool CandidateContains(const TGstBarcodeCandidateItem& candidate, double x, double y);
// Whether the point lies in the quadrilateral (edges inside, either winding).
bool QuadContains(const TGstQuad& quad, double x, double y);
// Difference of two directions taken modulo a half turn: 0..pi/2 for inputs at most a half
// turn apart (angles of -pi/2..pi/2, as the block analysis makes them).
double AngleDifference(double a, double b);
// Larger area first, then higher score; 0 when both are equal. Negative: a before b.
int CompareByAreaScore(const TGstBarcodeCandidateItem& a, const TGstBarcodeCandidateItem& b);
// Higher score first; 0 when equal. Negative: a before b.
int CompareByScore(const TGstBarcodeCandidateItem& a, const TGstBarcodeCandidateItem& b);
// Half-size copy by a 2 x 2 box filter ((a + b + c + d + 2) >> 2), identity transform; an
// image with a zero half side comes back empty.
std::unique_ptr<TGstLumaImage> HalveImage(const TGstLumaImage& image);
// Bars candidates of `list` with corners whose centre lies in `candidate`.
int32_t CountLinearInside(const TGstBarcodeCandidateItem& candidate,
                          const std::vector<TGstBarcodeCandidateItem*>& list);
// Share (0..1) of a 10 x 10 sample of the candidate's rectangle that lies in the corners of
// cornered bars candidates of `list`.
double LinearCoverage(const TGstBarcodeCandidateItem& candidate,
                      const std::vector<TGstBarcodeCandidateItem*>& list);

}  // namespace flumari
