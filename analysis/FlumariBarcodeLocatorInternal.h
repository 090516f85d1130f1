// Internals of the barcode locator shared by its source files: the block analysis of one
// pyramid level, the group records, and the refinement entry points the driver calls.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/FlumariBarcodeLocator.h"
#include "analysis/FlumariLumaImage.h"
#include "analysis/FlumariRounding.h"

namespace flumari {

// Whether the image's fields describe pixels that are all there: not empty, rows at least
// Width bytes apart, and the store long enough for the last row. Images that fail are located
// as if empty, so that nothing reads outside them.
bool IsReadableImage(const TGstLumaImage& image);

// ---- Block analysis and grouping (FlumariBarcodeLocatorBlocks.cpp) ----

enum TBlockKind : uint8_t { bkNone, bkLinear, bkMatrix };

// One group of touching blocks of one class.
struct TCandidate {
  TBlockKind Kind = bkNone;
  int32_t MinCol = 0;
  int32_t MinRow = 0;
  int32_t MaxCol = 0;
  int32_t MaxRow = 0;
  int32_t Count = 0;  // member blocks; 0 once merged into another group
  double EnergySum = 0;
  double SeedAngle = 0;  // angle of the group's first block
  double Brightness = 0;
  int32_t Index = 0;  // group number at creation; key of the parent array
  double White = 0;   // mean local white level of the group's box
  double Light = 1;   // light factor of that white (1: at least kFullWhite)
};
using TCandidateArray = std::vector<TCandidate>;

// Energy per block of the group's box, weighted by (Brightness / 255)^2 when it is above 0,
// and taken back to full light (energy and brightness grow as Light^2 each).
double GroupScore(const TCandidate& group);

// The white level at and above which the block thresholds hold as they are set: paper in the
// light they were made for. Where the picture's local white is lower (a dim room, a gradient,
// a vignette), the thresholds follow it: times the light factor white / kFullWhite (squared
// for the energy), never below kLeastLight, so that noise in a nearly black picture is not
// taken for codes.
constexpr double kFullWhite = 230.0;
constexpr double kLeastLight = 0.25;
inline double LightOfWhite(double white) {
  return std::clamp(white / kFullWhite, kLeastLight, 1.0);
}
// The least spread of a refinement grid for a candidate: the setting's, times the light factor
// of the candidate's white when it was measured.
int32_t CandidateSpread(const TGstBarcodeCandidateItem& candidate, int32_t minSpread);
// Size test on a candidate still in level pixels.
bool IsPlausibleCandidate(const TGstBarcodeCandidateItem& candidate, int32_t blockSize);

// The working state of one level: sized once per level, shared by the analysis steps.
class TLocatorLevel {
 public:
  TLocatorLevel(const TGstBarcodeLocator& settings, const TGstLumaImage& image, int32_t scale,
                TGstBarcodeCandidateList& list);

  // Appends at most MaxCandidates plausible candidates of this level, in level-0 pixels.
  void Run();

  // Steps, exposed for tests.
  bool SetUpGrid();       // block grid and region of interest; False when under 3 x 3 blocks
  void AnalyzeRegion();   // every block of the region, rows outer
  void GroupRegion();     // flood fill of unlabelled blocks, then MergeGroups
  void EmitCandidates();  // filter, order and hand over the groups
  void AnalyzeBlock(int32_t col, int32_t row);  // MeasureBlock, then ClassifyBlock
  void MeasureBlock(int32_t col, int32_t row);   // gradient sums and extremes
  void MeasureLight();                           // the light factor of every block of the region
  void ClassifyBlock(int32_t col, int32_t row);
  int32_t CountTransitions(int32_t n, int32_t threshold, double cx, double cy, double cosA,
                           double sinA) const;
  void GroupBlocks(int32_t seed);
  int32_t FindGroupRoot(int32_t index) const;
  void MergeGroups();
  double GroupBrightness(const TCandidate& group) const;
  double GroupWhite(const TCandidate& group) const;  // mean local white of the group's box
  void CandidateGeometry(const TCandidate& group, TGstBarcodeCandidateItem& candidate) const;
  void AddCandidate(std::unique_ptr<TGstBarcodeCandidateItem> candidate);

  const TGstBarcodeLocator& Settings;
  const TGstLumaImage& Image;
  int32_t Scale;
  TGstBarcodeCandidateList& List;
  int32_t Added = 0;  // candidates this level has appended

  int32_t bs = 0;
  int32_t bw = 0;
  int32_t bh = 0;
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // region of interest in blocks, inclusive
  std::vector<TBlockKind> Kinds;
  std::vector<double> Angles;
  std::vector<double> Energies;
  std::vector<double> Sharpness;
  // First pass of each block: gradient sums, brightest and darkest pixel (-1: no pixels).
  std::vector<int64_t> SumXX, SumYY, SumXY;
  std::vector<int16_t> Brightest, Darkest;
  // Local white level of each block, and its light factor 0..1 against kFullWhite.
  std::vector<double> Whites;
  std::vector<double> Lights;
  std::vector<uint8_t> Gated;  // 1: the block was stopped by a threshold (energy, contrast, edges)
  std::vector<int32_t> Labels;  // group number + 1; 0 while no group took the block
  std::vector<int32_t> Stack;
  TCandidateArray Groups;
  std::vector<int32_t> Parent;
};

// Analyses one level (the image at factor `scale` of the located image) into `list`.
void AnalyzeLevel(const TGstBarcodeLocator& settings, const TGstLumaImage& image, int32_t scale,
                  TGstBarcodeCandidateList& list);

// ---- Driver ----

// Suppression over candidates sorted largest first: each one either loses to a kept
// candidate of its kind that covers it or joins the kept list, displacing those it beats.
std::vector<TGstBarcodeCandidateItem*> SuppressCovered(
    const std::vector<TGstBarcodeCandidateItem*>& sorted, int32_t minScore);

// Observes the work of one Locate call (the benchmark's timings); calls run on its thread.
struct TLocatorTrace {
  // One analysed pyramid level: its number from 1, factor, size and time taken.
  std::function<void(int32_t level, int32_t scale, int32_t width, int32_t height, uint64_t ns)>
      Level;
  // One refinement of a candidate.
  std::function<void(TGstBarcodeCandidateKind kind, uint64_t ns)> Refine;
};

// Locate, reporting to `trace` when it is not null.
void LocateTraced(const TGstBarcodeLocator& settings, const TGstLumaImage* image,
                  TGstBarcodeCandidateList& candidates, const TLocatorTrace* trace);

// ---- Refinement (FlumariBarcodeLocatorLinear.cpp, FlumariBarcodeLocatorMatrix.cpp) ----

// A straight sampling grid over an image: columns along the grid angle, rows across it.
struct TGstBarsGrid {
  std::vector<uint8_t> Pixels;  // Cols * Rows cells, row by row
  std::vector<uint8_t> Dark;    // 1 for a dark cell, set by BinarizeGrid (bytes: read per cell)
  int32_t Cols = 0;
  int32_t Rows = 0;
  int32_t CenterRow = 0;
  double Step = 0;
  double OriginX = 0;  // image position of cell (0, CenterRow)
  double OriginY = 0;
  double AlongX = 0;   // cos of the grid angle
  double AlongY = 0;   // sin
  double AcrossX = 0;  // -sin
  double AcrossY = 0;  // cos
};

// One code in a grid, columns and rows inclusive.
struct TGstBarsCode {
  int32_t StartCol = 0;
  int32_t EndCol = 0;
  int32_t StartRow = 0;
  int32_t EndRow = 0;
};
using TGstBarsCodeArray = std::vector<TGstBarsCode>;
using TGstCountArray = std::vector<int32_t>;

// Refines a bars candidate on the full-size image; answers the number of codes found in it.
// Always turns the candidate to its refined angle; one code gives it Corners, two or more are
// appended to `pieces` as new cornered bars candidates and leave it without corners.
int32_t RefineLinear(const TGstLumaImage& image, TGstBarcodeCandidateItem& candidate,
                     int32_t blockSize, int32_t minSpread, TGstBarcodeCandidateList& pieces);
// Refines a matrix candidate on the full-size image. True: replace it by `pieces` (possibly
// none). False: keep it; it may have received Corners.
bool RefineMatrix(const TGstLumaImage& image, TGstBarcodeCandidateItem& candidate,
                  int32_t blockSize, int32_t minSpread, TGstBarcodeCandidateList& pieces);

double LinearAngle(const TGstLumaImage& image, const TGstBarcodeCandidateItem& candidate);
void SetCandidateAngle(TGstBarcodeCandidateItem& candidate, double angle);
void BuildBarsGrid(const TGstLumaImage& image, TGstBarsGrid& grid, double cx, double cy,
                   double angle, double width, double height, double marginAlong,
                   double marginAcross, double step);
void SampleBarsGrid(const TGstLumaImage& image, int32_t cols, int32_t halfRowsBefore,
                    int32_t halfRowsAfter, TGstBarsGrid& grid, double originX, double originY,
                    double cosA, double sinA, double step);
TGstPoint GridToImage(const TGstBarsGrid& grid, double col, double row);
bool GridDark(const TGstBarsGrid& grid, int32_t row, int32_t col);
bool BinarizeGrid(TGstBarsGrid& grid, int32_t minSpread);
TGstQuad GridQuad(const TGstBarsGrid& grid, const TGstBarsCode& code);
int32_t FindBarCodes(TGstBarsGrid& grid, int32_t minSpread, TGstBarsCodeArray& codes);

// ---- Refinement steps and helpers (FlumariBarcodeLocatorLinear.cpp, ...Matrix.cpp) ----

constexpr double kLocatorPi = 3.14159265358979323846;

// Sorts the first n counts ascending (insertion sort).
void SortCounts(TGstCountArray& counts, int32_t n);

// Orientation of a module grid within +-pi/4 from 4-fold gradient sums; strength 0..1.
double MatrixAngle(const TGstLumaImage& image, const TGstBoundsRect& rect, double& strength);
// Angle refined within about +-2 degrees by the sharpness of ink profiles along and across.
double FineMatrixAngle(const TGstLumaImage& image, const TGstBoundsRect& rect, double angle);
// How strongly the dark counts of neighbouring rows and columns differ.
double GridScore(const TGstBarsGrid& grid);
// Code regions of a binarised grid; `seen` counts regions of plausible size and ink that
// failed the module test.
int32_t FindMatrixCodes(const TGstBarsGrid& grid, int32_t minSide, TGstBarsCodeArray& regions,
                        int32_t& seen);

// Turns light every dark cell joined to the grid's border through dark cells (4-connected).
void ClearBorderInk(TGstBarsGrid& grid);

struct TGstQuadCentre {
  double X = 0;
  double Y = 0;
};
// Mean of the four corners.
TGstQuadCentre QuadCentre(const TGstQuad& quad);
// Least and greatest projections of the corners along (cosA, sinA) and across it, around
// (cx, cy).
void QuadExtent(const TGstQuad& quad, double cx, double cy, double cosA, double sinA, double& minU,
                double& maxU, double& minV, double& maxV);
// Corner box, Right and Bottom one past the greatest corner.
TGstBoundsRect QuadBounds(const TGstQuad& quad);
// Score, Brightness, Sharpness, Coherence, BlockCount and Scale of a piece's parent.
void CopyCandidateMeasures(const TGstBarcodeCandidateItem& from, TGstBarcodeCandidateItem& to);

}  // namespace flumari
