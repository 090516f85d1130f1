// The barcode locator's settings, its geometric helpers and the driver Locate: pyramid,
// suppression of covered candidates, refinement and selection of the best.
#include "analysis/FlumariBarcodeLocator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/FlumariBarcodeLocatorInternal.h"
#include "base/Tick.h"

namespace flumari {

namespace {

double Area(const TGstBarcodeCandidateItem& c) { return c.Width * c.Height; }

// Finer candidates tried in place of a matrix candidate that refined to nothing.
constexpr size_t kFinerTries = 2;

}  // namespace

// ---- Settings ----

void TGstBarcodeLocator::Assign(const base::Persistent& source) {
  const auto* other = dynamic_cast<const TGstBarcodeLocator*>(&source);
  if (other == nullptr) {
    base::Persistent::Assign(source);
    return;
  }
  FEnabled = other->FEnabled;
  FBlockSize = other->FBlockSize;
  FMinEnergy = other->FMinEnergy;
  FMinCoherence = other->FMinCoherence;
  FMaxMatrixCoherence = other->FMaxMatrixCoherence;
  FEdgeLevel = other->FEdgeLevel;
  FMinEdgeFraction = other->FMinEdgeFraction;
  FMaxBalance = other->FMaxBalance;
  FMinBrightest = other->FMinBrightest;
  FMinRange = other->FMinRange;
  FMinScore = other->FMinScore;
  FMaxCandidates = other->FMaxCandidates;
  FMaxScale = other->FMaxScale;
  FRegionLeft = other->FRegionLeft;
  FRegionTop = other->FRegionTop;
  FRegionWidth = other->FRegionWidth;
  FRegionHeight = other->FRegionHeight;
  Changed();
}

void TGstBarcodeLocator::Changed() {
  if (OnChange) OnChange(this);
}

void TGstBarcodeLocator::SetSetting(int32_t& field, int32_t value) {
  if (field == value) return;
  field = value;
  Changed();
}

void TGstBarcodeLocator::SetEnabled(bool value) {
  if (FEnabled == value) return;
  FEnabled = value;
  Changed();
}

void TGstBarcodeLocator::SetBlockSize(int32_t v) { SetSetting(FBlockSize, std::clamp(v, 4, 64)); }
void TGstBarcodeLocator::SetMinEnergy(int32_t v) { SetSetting(FMinEnergy, std::max(v, 0)); }
void TGstBarcodeLocator::SetMinCoherence(int32_t v) {
  SetSetting(FMinCoherence, std::clamp(v, 0, 100));
}
void TGstBarcodeLocator::SetMaxMatrixCoherence(int32_t v) {
  SetSetting(FMaxMatrixCoherence, std::clamp(v, 0, 100));
}
void TGstBarcodeLocator::SetEdgeLevel(int32_t v) { SetSetting(FEdgeLevel, std::clamp(v, 1, 255)); }
void TGstBarcodeLocator::SetMinEdgeFraction(int32_t v) {
  SetSetting(FMinEdgeFraction, std::clamp(v, 0, 100));
}
void TGstBarcodeLocator::SetMaxBalance(int32_t v) {
  SetSetting(FMaxBalance, std::clamp(v, 0, 100));
}
void TGstBarcodeLocator::SetMinBrightest(int32_t v) {
  SetSetting(FMinBrightest, std::clamp(v, 0, 255));
}
void TGstBarcodeLocator::SetMinRange(int32_t v) { SetSetting(FMinRange, std::clamp(v, 0, 255)); }
void TGstBarcodeLocator::SetMinScore(int32_t v) { SetSetting(FMinScore, std::max(v, 0)); }
void TGstBarcodeLocator::SetMaxCandidates(int32_t v) { SetSetting(FMaxCandidates, std::max(v, 1)); }
void TGstBarcodeLocator::SetMaxScale(int32_t v) { SetSetting(FMaxScale, std::clamp(v, 1, 4)); }
void TGstBarcodeLocator::SetRegionLeft(int32_t v) { SetSetting(FRegionLeft, std::clamp(v, 0, 99)); }
void TGstBarcodeLocator::SetRegionTop(int32_t v) { SetSetting(FRegionTop, std::clamp(v, 0, 99)); }
void TGstBarcodeLocator::SetRegionWidth(int32_t v) {
  SetSetting(FRegionWidth, std::clamp(v, 1, 100));
}
void TGstBarcodeLocator::SetRegionHeight(int32_t v) {
  SetSetting(FRegionHeight, std::clamp(v, 1, 100));
}

const base::PropertyTable<TGstBarcodeLocator>& TGstBarcodeLocator::Properties() {
  using L = TGstBarcodeLocator;
  using D = TGstBarcodeLocator::Default;
  static const base::PropertyTable<L> table = [] {
    base::PropertyTable<L> t;
    t.Add<bool>("Enabled", &L::Enabled, &L::SetEnabled, D::Enabled)
        .Add<int32_t>("BlockSize", &L::BlockSize, &L::SetBlockSize, D::BlockSize)
        .Add<int32_t>("MinEnergy", &L::MinEnergy, &L::SetMinEnergy, D::MinEnergy)
        .Add<int32_t>("MinCoherence", &L::MinCoherence, &L::SetMinCoherence, D::MinCoherence)
        .Add<int32_t>("MaxMatrixCoherence", &L::MaxMatrixCoherence, &L::SetMaxMatrixCoherence,
                      D::MaxMatrixCoherence)
        .Add<int32_t>("EdgeLevel", &L::EdgeLevel, &L::SetEdgeLevel, D::EdgeLevel)
        .Add<int32_t>("MinEdgeFraction", &L::MinEdgeFraction, &L::SetMinEdgeFraction,
                      D::MinEdgeFraction)
        .Add<int32_t>("MaxBalance", &L::MaxBalance, &L::SetMaxBalance, D::MaxBalance)
        .Add<int32_t>("MinBrightest", &L::MinBrightest, &L::SetMinBrightest, D::MinBrightest)
        .Add<int32_t>("MinRange", &L::MinRange, &L::SetMinRange, D::MinRange)
        .Add<int32_t>("MinScore", &L::MinScore, &L::SetMinScore, D::MinScore)
        .Add<int32_t>("MaxCandidates", &L::MaxCandidates, &L::SetMaxCandidates, D::MaxCandidates)
        .Add<int32_t>("MaxScale", &L::MaxScale, &L::SetMaxScale, D::MaxScale)
        .Add<int32_t>("RegionLeft", &L::RegionLeft, &L::SetRegionLeft, D::RegionLeft)
        .Add<int32_t>("RegionTop", &L::RegionTop, &L::SetRegionTop, D::RegionTop)
        .Add<int32_t>("RegionWidth", &L::RegionWidth, &L::SetRegionWidth, D::RegionWidth)
        .Add<int32_t>("RegionHeight", &L::RegionHeight, &L::SetRegionHeight, D::RegionHeight);
    return t;
  }();
  return table;
}

// ---- Geometry ----

TGstQuad CandidateCorners(const TGstBarcodeCandidateItem& c) {
  if (c.HasCorners) return c.Corners;
  static constexpr int kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const double cosA = std::cos(c.Angle);
  const double sinA = std::sin(c.Angle);
  TGstQuad quad{};
  for (int i = 0; i < 4; ++i) {
    const double u = kSigns[i][0] * c.Width / 2;
    const double v = kSigns[i][1] * c.Height / 2;
    quad[i].X = RoundToInt(c.CenterX + u * cosA - v * sinA);
    quad[i].Y = RoundToInt(c.CenterY + u * sinA + v * cosA);
  }
  return quad;
}

bool CandidateContains(const TGstBarcodeCandidateItem& c, double x, double y) {
  const double cosA = std::cos(c.Angle);
  const double sinA = std::sin(c.Angle);
  const double dx = x - c.CenterX;
  const double dy = y - c.CenterY;
  return std::fabs(dx * cosA + dy * sinA) <= c.Width / 2 &&
         std::fabs(dy * cosA - dx * sinA) <= c.Height / 2;
}

bool QuadContains(const TGstQuad& quad, double x, double y) {
  bool positive = false;
  bool negative = false;
  for (int i = 0; i < 4; ++i) {
    const TGstPoint& a = quad[i];
    const TGstPoint& b = quad[(i + 1) % 4];
    const double cross = (y - a.Y) * (double(b.X) - a.X) - (x - a.X) * (double(b.Y) - a.Y);
    if (cross > 0) positive = true;
    if (cross < 0) negative = true;
  }
  return !(positive && negative);
}

double AngleDifference(double a, double b) {
  const double d = std::fabs(a - b);
  return d > std::numbers::pi / 2 ? std::numbers::pi - d : d;
}

int CompareByAreaScore(const TGstBarcodeCandidateItem& a, const TGstBarcodeCandidateItem& b) {
  const double areaA = Area(a);
  const double areaB = Area(b);
  if (areaA > areaB) return -1;
  if (areaA < areaB) return 1;
  return CompareByScore(a, b);
}

int CompareByScore(const TGstBarcodeCandidateItem& a, const TGstBarcodeCandidateItem& b) {
  if (a.Score > b.Score) return -1;
  if (a.Score < b.Score) return 1;
  return 0;
}

std::unique_ptr<TGstLumaImage> HalveImage(const TGstLumaImage& image) {
  auto half = std::make_unique<TGstLumaImage>();
  if (!IsReadableImage(image)) return half;
  const int32_t w = image.Width / 2;
  const int32_t h = image.Height / 2;
  if (w == 0 || h == 0) return half;
  half->SetSize(w, h);
  const size_t stride = static_cast<size_t>(image.Stride);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = image.Pixels.data() + static_cast<size_t>(2 * y) * stride;
    const uint8_t* b = a + stride;
    uint8_t* out = half->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x)
      out[x] = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
  return half;
}

int32_t CountLinearInside(const TGstBarcodeCandidateItem& candidate,
                          const std::vector<TGstBarcodeCandidateItem*>& list) {
  int32_t count = 0;
  for (const TGstBarcodeCandidateItem* item : list)
    if (item->Kind == gbcLinear && item->HasCorners &&
        CandidateContains(candidate, item->CenterX, item->CenterY))
      ++count;
  return count;
}

double LinearCoverage(const TGstBarcodeCandidateItem& candidate,
                      const std::vector<TGstBarcodeCandidateItem*>& list) {
  if (list.empty()) return 0;
  const double cosA = std::cos(candidate.Angle);
  const double sinA = std::sin(candidate.Angle);
  int covered = 0;
  for (int i = 0; i < 10; ++i) {
    const double v = ((i + 0.5) / 10 - 0.5) * candidate.Height;
    for (int j = 0; j < 10; ++j) {
      const double u = ((j + 0.5) / 10 - 0.5) * candidate.Width;
      const double x = candidate.CenterX + u * cosA - v * sinA;
      const double y = candidate.CenterY + u * sinA + v * cosA;
      for (const TGstBarcodeCandidateItem* item : list)
        if (item->Kind == gbcLinear && item->HasCorners && QuadContains(item->Corners, x, y)) {
          ++covered;
          break;
        }
    }
  }
  return covered / 100.0;
}

double GroupScore(const TCandidate& group) {
  const double blocks = double(group.MaxCol - group.MinCol + 1) * (group.MaxRow - group.MinRow + 1);
  double score = group.EnergySum / blocks;
  if (group.Brightness > 0) {
    const double b = group.Brightness / 255;
    score *= b * b;
  }
  if (group.Light < 1.0) score /= (group.Light * group.Light) * (group.Light * group.Light);
  return score;
}

int32_t CandidateSpread(const TGstBarcodeCandidateItem& candidate, int32_t minSpread) {
  if (candidate.White <= 0 || candidate.White >= kFullWhite) return minSpread;
  return RoundToInt(minSpread * LightOfWhite(candidate.White));
}

bool IsPlausibleCandidate(const TGstBarcodeCandidateItem& c, int32_t blockSize) {
  if (c.Kind == gbcLinear) return c.Width >= 3.0 * blockSize;
  const double shorter = std::min(c.Width, c.Height);
  const double longer = std::max(c.Width, c.Height);
  return shorter >= 2.0 * blockSize && longer <= 5.0 * shorter;
}

// ---- Driver ----

bool IsReadableImage(const TGstLumaImage& image) {
  if (image.IsEmpty() || image.Stride < image.Width) return false;
  const uint64_t needed =
      uint64_t(image.Height - 1) * uint64_t(image.Stride) + uint64_t(image.Width);
  return needed <= image.Pixels.size();
}

std::vector<TGstBarcodeCandidateItem*> SuppressCovered(
    const std::vector<TGstBarcodeCandidateItem*>& sorted, int32_t minScoreSetting) {
  const double minScore = minScoreSetting;
  std::vector<TGstBarcodeCandidateItem*> kept;
  for (TGstBarcodeCandidateItem* c : sorted) {
    bool lost = false;
    size_t k = 0;
    while (k < kept.size()) {
      const TGstBarcodeCandidateItem* q = kept[k];
      if (c->Kind != q->Kind || !CandidateContains(*q, c->CenterX, c->CenterY)) {
        ++k;
        continue;
      }
      bool loses;
      if (Area(*c) < 0.5 * Area(*q)) {
        loses = true;
      } else if (!CandidateContains(*c, q->CenterX, q->CenterY)) {
        ++k;
        continue;
      } else if (c->Scale < q->Scale) {
        loses = c->Score < minScore && q->Score > c->Score;  // the finer one keeps its place
      } else if (c->Scale > q->Scale) {
        loses = !(q->Score < minScore && c->Score > q->Score);
      } else {
        loses = c->Score <= q->Score;
      }
      if (loses) {
        lost = true;
        break;
      }
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k));  // q loses; same place next
    }
    if (!lost) kept.push_back(c);
  }
  return kept;
}

void TGstBarcodeLocator::Locate(const TGstLumaImage* image,
                                TGstBarcodeCandidateList& candidates) const {
  LocateTraced(*this, image, candidates, nullptr);
}

namespace {

// One call of the locator: the pyramid's candidates, their selection, the bars pass, the
// matrix pass and the hand-over to the caller, as steps that share the call's lists.
class TLocateRun {
 public:
  TLocateRun(const TGstBarcodeLocator& settings, const TGstLumaImage& image, const TLocatorTrace* trace)
      : Settings(settings),
        Image(image),
        Trace(trace),
        MinScore(settings.MinScore()),
        MaxCandidates(static_cast<size_t>(std::max(settings.MaxCandidates(), 1))),
        BlockSize(settings.BlockSize()),
        MinSpread(settings.MinRange() / 2) {}

  void Run(TGstBarcodeCandidateList& candidates) {
    AnalyzePyramid();
    Select();
    BarsPass();
    MatrixPass();
    HandOver(candidates);
  }

 private:
  static bool ByAreaScore(const TGstBarcodeCandidateItem* a, const TGstBarcodeCandidateItem* b) {
    return CompareByAreaScore(*a, *b) < 0;
  }
  static bool ByScore(const TGstBarcodeCandidateItem* a, const TGstBarcodeCandidateItem* b) {
    return CompareByScore(*a, *b) < 0;
  }
  uint64_t Now() const { return Trace != nullptr ? base::MonotonicNs() : 0; }

  // Every level of the pyramid, from the picture itself down by halves.
  void AnalyzePyramid() {
    const TGstLumaImage* level = &Image;
    std::unique_ptr<TGstLumaImage> halved;
    int32_t scale = 1;
    for (int32_t n = 1;; ++n) {
      const uint64_t start = Now();
      AnalyzeLevel(Settings, *level, scale, Pool);
      if (Trace != nullptr && Trace->Level)
        Trace->Level(n, scale, level->Width, level->Height, base::MonotonicNs() - start);
      if (n >= 12) break;
      if (n >= 3 && std::min(level->Width, level->Height) / 2 < Settings.BlockSize() * 16) break;
      halved = HalveImage(*level);
      if (halved->IsEmpty()) break;
      level = halved.get();
      scale *= 2;
    }
  }

  // The candidates that no other covers, best first, at most MaxCandidates.
  void Select() {
    All.reserve(Pool.size());
    for (const auto& item : Pool) All.push_back(item.get());
    // Stable, so that equal candidates keep the order in which the levels found them.
    std::stable_sort(All.begin(), All.end(), ByAreaScore);
    Kept = SuppressCovered(All, MinScore);
    std::stable_sort(Kept.begin(), Kept.end(), ByScore);
    if (Kept.size() > MaxCandidates) Kept.resize(MaxCandidates);
  }

  // A coarse group that took in texture around a code can refine to nothing, or score too
  // low to be refined, while a finer candidate it suppressed lies on the code alone. These
  // are the finer candidates of c's kind that may stand in for it: inside c, at least
  // MinScore, not kept and not yet used; largest first, at most kFinerTries.
  std::vector<TGstBarcodeCandidateItem*> FinerStandIns(const TGstBarcodeCandidateItem& c) const {
    std::vector<TGstBarcodeCandidateItem*> found;
    for (TGstBarcodeCandidateItem* f : All) {
      if (found.size() == kFinerTries) break;
      if (f->Kind != c.Kind || f->Scale >= c.Scale || f->Score < MinScore ||
          !CandidateContains(c, f->CenterX, f->CenterY) ||
          std::find(Kept.begin(), Kept.end(), f) != Kept.end() ||
          std::find(Final.begin(), Final.end(), f) != Final.end())
        continue;
      found.push_back(f);
    }
    return found;
  }

  // The codes the refinement found in c; their pieces wait in Pieces.
  int32_t RefineBars(TGstBarcodeCandidateItem& c) {
    Pieces.clear();
    const uint64_t start = Now();
    const int32_t codes = RefineLinear(Image, c, BlockSize, CandidateSpread(c, MinSpread), Pieces);
    if (Trace != nullptr && Trace->Refine) Trace->Refine(gbcLinear, base::MonotonicNs() - start);
    return codes;
  }

  // True when the refinement replaced c by what is in Pieces (possibly nothing).
  bool RefineSquare(TGstBarcodeCandidateItem& c) {
    Pieces.clear();
    const uint64_t start = Now();
    const bool replaced = RefineMatrix(Image, c, BlockSize, CandidateSpread(c, MinSpread), Pieces);
    if (Trace != nullptr && Trace->Refine) Trace->Refine(gbcMatrix, base::MonotonicNs() - start);
    return replaced;
  }

  // The pieces of the last refinement go to the final list; the pool owns them.
  void TakePieces() {
    for (auto& piece : Pieces) {
      Final.push_back(piece.get());
      Pool.push_back(std::move(piece));
    }
    Pieces.clear();
  }

  // Callers budget a call's time by MaxCandidates, so each kind's refinements, those of
  // stand-ins included, stay within it. The kept candidates' own refinements are reserved
  // first; a stand-in only takes what they leave.
  void StartPass(TGstBarcodeCandidateKind kind) {
    RefinementsLeft = MaxCandidates;
    Reserved = size_t(std::count_if(Kept.begin(), Kept.end(), [&](const TGstBarcodeCandidateItem* c) {
      return c->Kind == kind && c->Score >= MinScore;
    }));
  }
  void TakeOwnRefinement() {
    --Reserved;
    --RefinementsLeft;
  }
  bool TakeStandInRefinement() {
    if (RefinementsLeft <= Reserved) return false;
    --RefinementsLeft;
    return true;
  }

  void BarsPass() {
    StartPass(gbcLinear);
    for (TGstBarcodeCandidateItem* c : Kept) {
      if (c->Kind != gbcLinear) continue;
      // Below MinScore a candidate is not refined, but it may stand over a finer one that is.
      const bool refined = c->Score >= MinScore;
      if (refined) TakeOwnRefinement();
      int32_t codes = refined ? RefineBars(*c) : 0;
      TGstBarcodeCandidateItem* result = c;
      if (codes == 0) {
        for (TGstBarcodeCandidateItem* f : FinerStandIns(*c)) {
          if (!TakeStandInRefinement()) break;
          codes = RefineBars(*f);
          if (codes > 0) {
            result = f;
            break;
          }
        }
      }
      if (codes < 2) {
        Final.push_back(result);
        Pieces.clear();
      } else {
        TakePieces();
      }
    }
  }

  // It sees every bars result and the matrix results before it.
  void MatrixPass() {
    StartPass(gbcMatrix);
    for (TGstBarcodeCandidateItem* c : Kept) {
      if (c->Kind != gbcMatrix) continue;
      // Below MinScore a candidate is not refined, but it may stand over a finer one that is.
      const bool refined = c->Score >= MinScore;
      if (CountLinearInside(*c, Final) >= 2) {
        if (refined) --Reserved;  // never refined: its place goes to the stand-ins
        continue;
      }
      if (refined) TakeOwnRefinement();
      if (refined && RefineSquare(*c)) {
        TakePieces();
        continue;
      }
      Pieces.clear();
      if (!c->HasCorners && TakeMatrixStandIn(*c)) continue;
      if (c->HasCorners || c->Score < MinScore || LinearCoverage(*c, Final) < 0.1) Final.push_back(c);
    }
  }

  // A finer matrix candidate in place of c, refined or with corners of its own; true when
  // one was taken.
  bool TakeMatrixStandIn(TGstBarcodeCandidateItem& c) {
    bool taken = false;
    for (TGstBarcodeCandidateItem* f : FinerStandIns(c)) {
      if (!TakeStandInRefinement()) break;
      if (RefineSquare(*f)) {
        if (Pieces.empty()) continue;  // a finer look that sees no code settles nothing
        TakePieces();
        taken = true;
        break;
      }
      if (f->HasCorners) {
        Final.push_back(f);
        taken = true;
        break;
      }
    }
    Pieces.clear();
    return taken;
  }

  // The best MaxCandidates of the final list go to the caller, out of the pool.
  void HandOver(TGstBarcodeCandidateList& candidates) {
    std::stable_sort(Final.begin(), Final.end(), ByScore);
    for (TGstBarcodeCandidateItem* c : Final) {
      if (candidates.size() >= MaxCandidates) break;
      for (auto& owned : Pool)
        if (owned.get() == c) {
          std::unique_ptr<TGstBarcodeCandidateItem> handed = std::move(owned);
          candidates.push_back(std::move(handed));
          break;
        }
    }
  }

  const TGstBarcodeLocator& Settings;
  const TGstLumaImage& Image;
  const TLocatorTrace* const Trace;
  const double MinScore;
  const size_t MaxCandidates;
  const int32_t BlockSize;
  const int32_t MinSpread;
  // Every candidate of this call is owned here until it is handed to the caller; the lists
  // below only refer to them, so nothing leaks when a lower step throws.
  TGstBarcodeCandidateList Pool;
  std::vector<TGstBarcodeCandidateItem*> All;    // every candidate, by area and score
  std::vector<TGstBarcodeCandidateItem*> Kept;   // those no other covers, best first
  std::vector<TGstBarcodeCandidateItem*> Final;  // the refined results, in the order found
  TGstBarcodeCandidateList Pieces;               // the last refinement's results, until taken
  size_t RefinementsLeft = 0;
  size_t Reserved = 0;
};

}  // namespace

void LocateTraced(const TGstBarcodeLocator& settings, const TGstLumaImage* image,
                  TGstBarcodeCandidateList& candidates, const TLocatorTrace* trace) {
  if (image == nullptr || !IsReadableImage(*image)) return;
  TLocateRun(settings, *image, trace).Run(candidates);
}

}  // namespace flumari
