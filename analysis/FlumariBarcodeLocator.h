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
  double White = 0;    // local white level around it, 0..255; 0: not measured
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

  // Each setting's default, written here alone: the member initialisers below and the
  // property table read it.
  struct Default {
    static constexpr bool Enabled = false;
    static constexpr int32_t BlockSize = 16;
    static constexpr int32_t MinEnergy = 1200;
    static constexpr int32_t MinCoherence = 75;
    static constexpr int32_t MaxMatrixCoherence = 45;
    static constexpr int32_t EdgeLevel = 24;
    static constexpr int32_t MinEdgeFraction = 25;
    static constexpr int32_t MaxBalance = 35;
    static constexpr int32_t MinBrightest = 150;
    static constexpr int32_t MinRange = 90;
    static constexpr int32_t MinScore = 1000;
    static constexpr int32_t MaxCandidates = 8;
    static constexpr int32_t MaxScale = 3;
    static constexpr int32_t RegionLeft = 0;
    static constexpr int32_t RegionTop = 0;
    static constexpr int32_t RegionWidth = 100;
    static constexpr int32_t RegionHeight = 100;
  };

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
  void SetBlockSize(int32_t value);           // 4..64
  void SetMinEnergy(int32_t value);           // >= 0
  void SetMinCoherence(int32_t value);        // 0..100
  void SetMaxMatrixCoherence(int32_t value);  // 0..100
  void SetEdgeLevel(int32_t value);           // 1..255
  void SetMinEdgeFraction(int32_t value);     // 0..100
  void SetMaxBalance(int32_t value);          // 0..100
  void SetMinBrightest(int32_t value);        // 0..255
  void SetMinRange(int32_t value);            // 0..255
  void SetMinScore(int32_t value);            // >= 0
  void SetMaxCandidates(int32_t value);       // >= 1
  void SetMaxScale(int32_t value);            // 1..4
  void SetRegionLeft(int32_t value);          // 0..99
  void SetRegionTop(int32_t value);           // 0..99
  void SetRegionWidth(int32_t value);         // 1..100
  void SetRegionHeight(int32_t value);        // 1..100

  // Fired on the thread that changed a setting; not a published property.
  std::function<void(TGstBarcodeLocator* sender)> OnChange;
  // Calls OnChange when it is set.
  void Changed();

 private:
  void SetSetting(int32_t& field, int32_t value);

  bool FEnabled = Default::Enabled;
  int32_t FBlockSize = Default::BlockSize;
  int32_t FMinEnergy = Default::MinEnergy;
  int32_t FMinCoherence = Default::MinCoherence;
  int32_t FMaxMatrixCoherence = Default::MaxMatrixCoherence;
  int32_t FEdgeLevel = Default::EdgeLevel;
  int32_t FMinEdgeFraction = Default::MinEdgeFraction;
  int32_t FMaxBalance = Default::MaxBalance;
  int32_t FMinBrightest = Default::MinBrightest;
  int32_t FMinRange = Default::MinRange;
  int32_t FMinScore = Default::MinScore;
  int32_t FMaxCandidates = Default::MaxCandidates;
  int32_t FMaxScale = Default::MaxScale;
  int32_t FRegionLeft = Default::RegionLeft;
  int32_t FRegionTop = Default::RegionTop;
  int32_t FRegionWidth = Default::RegionWidth;
  int32_t FRegionHeight = Default::RegionHeight;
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
