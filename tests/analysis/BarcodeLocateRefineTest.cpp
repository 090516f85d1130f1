// The locator with its refinements on real symbols: turned bars codes come back straightened
// to their angle with exact corners, and codes lying side by side come back apart.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "analysis/FlumariBarcodeLocator.h"
#include "tests/analysis/BarcodeScenes.h"
#include "tests/analysis/RefineTestImages.h"

using namespace flumari;
using namespace flumari::test;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

double PeriodicDifference(double a, double b, double period) {
  const double d = std::fmod(std::fabs(a - b), period);
  return std::min(d, period - d);
}

// The cornered candidate whose corners are centred on the symbol, if any.
const TGstBarcodeCandidateItem* CorneredAt(const TGstBarcodeCandidateList& candidates,
                                           const PlacedSymbol& symbol) {
  for (const auto& c : candidates) {
    if (!c->HasCorners) continue;
    double x = 0, y = 0;
    for (const TGstPoint& p : c->Corners) x += p.X / 4.0, y += p.Y / 4.0;
    if (std::hypot(x - symbol.CenterX, y - symbol.CenterY) < 0.15 * symbol.Width) return c.get();
  }
  return nullptr;
}

// The found corners lie on the drawn symbol (grown by `margin` pixels) and span at least the
// given shares of its length and height. Bars sampled at a fractional module can split into
// parts by height, so a bars code's corners may cover only part of its bars' length.
bool CornersOnSymbol(const TGstQuad& found, const PlacedSymbol& s, double margin,
                     double alongShare, double acrossShare) {
  const double c = std::cos(s.Angle), n = std::sin(s.Angle);
  double minU = 1e9, maxU = -1e9, minV = 1e9, maxV = -1e9;
  for (const TGstPoint& p : found) {
    const double u = (p.X - s.CenterX) * c + (p.Y - s.CenterY) * n;
    const double v = (p.Y - s.CenterY) * c - (p.X - s.CenterX) * n;
    if (std::fabs(u) > s.Width / 2 + margin || std::fabs(v) > s.Height / 2 + margin) return false;
    minU = std::min(minU, u), maxU = std::max(maxU, u), minV = std::min(minV, v), maxV = std::max(maxV, v);
  }
  return maxU - minU >= alongShare * s.Width && maxV - minV >= acrossShare * s.Height;
}

std::string Describe(const PlacedSymbol& s) {
  return std::string(FormatName(s.Format)) + " at " + std::to_string(s.Angle) + " rad";
}

// What was found, for the failure messages.
std::string Listing(const TGstBarcodeCandidateList& candidates, const PlacedSymbol& s) {
  std::string text = "\n  drawn:";
  for (const TGstPoint& p : s.Corners) text += " (" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
  for (const auto& c : candidates) {
    text += "\n  candidate kind " + std::to_string(c->Kind) + " score " + std::to_string(int(c->Score)) +
            " centre " + std::to_string(int(c->CenterX)) + "," + std::to_string(int(c->CenterY)) +
            " angle " + std::to_string(c->Angle) + " size " + std::to_string(int(c->Width)) + "x" +
            std::to_string(int(c->Height)) + " scale " + std::to_string(c->Scale);
    if (c->HasCorners)
      for (const TGstPoint& p : c->Corners) text += " (" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
  }
  return text;
}

}  // namespace

TEST(LocateRefined, TurnedBarsCodesAreStraightenedToTheirAngle) {
  const SymbolFormat formats[] = {SymbolFormat::EAN13,   SymbolFormat::EAN8,
                                  SymbolFormat::UPCA,    SymbolFormat::Code128,
                                  SymbolFormat::Code39,  SymbolFormat::ITF,
                                  SymbolFormat::Codabar};
  TGstBarcodeLocator locator;
  int turn = 0;
  for (SymbolFormat format : formats) {
    const Symbol symbol = MakeSymbol(format);
    // Six directions around the full circle, offset differently for every format.
    for (int k = 0; k < 6; ++k, ++turn) {
      const double angle = k * std::numbers::pi / 3 + 0.37 * turn / 6.0;
      // A clean scene: the code on plain paper.
      TGstLumaImage image = BlankImage(900, 900, 225);
      SymbolPlacement where;
      where.CenterX = 450 + 17 * std::sin(turn);
      where.CenterY = 450 - 13 * std::cos(turn);
      where.Angle = angle;
      where.Module = 2.5 + 0.25 * (turn % 4);
      const PlacedSymbol placed = DrawSymbol(image, symbol, format, where);
      TGstBarcodeCandidateList candidates;
      locator.Locate(&image, candidates);
      const TGstBarcodeCandidateItem* found = CorneredAt(candidates, placed);
      ASSERT_NE(found, nullptr) << Describe(placed) << Listing(candidates, placed);
      EXPECT_EQ(found->Kind, gbcLinear) << Describe(placed);
      EXPECT_LT(PeriodicDifference(found->Angle, angle, std::numbers::pi), kDegree)
          << Describe(placed) << ": found " << found->Angle;
      EXPECT_TRUE(CornersOnSymbol(found->Corners, placed, 2.5 * where.Module, 0.75, 0.3))
          << Describe(placed) << Listing(candidates, placed);
    }
  }
}

TEST(LocateRefined, CodesSideBySideBecomeTwoCandidates) {
  struct Case {
    SymbolFormat Format;
    double Angle;
    double GapModules;  // light modules between the two symbols
  };
  const Case cases[] = {
      {SymbolFormat::EAN13, 0.0, 14},    {SymbolFormat::EAN13, 0.6, 14},
      {SymbolFormat::Code128, -1.2, 16}, {SymbolFormat::ITF, 2.0, 14},
      {SymbolFormat::QRCode, 0.3, 8},    {SymbolFormat::DataMatrix, 0.0, 8},
  };
  TGstBarcodeLocator locator;
  for (const Case& c : cases) {
    const Symbol symbol = MakeSymbol(c.Format);
    TGstLumaImage image = BlankImage(1600, 1200, 225);
    SymbolPlacement where;
    where.Angle = c.Angle;
    where.Module = 3;
    double width = 0, height = 0;
    SymbolSize(symbol, c.Format, where, width, height);
    const double half = (width + c.GapModules * where.Module) / 2;
    PlacedSymbol placed[2];
    for (int i = 0; i < 2; ++i) {
      const double u = i == 0 ? -half : half;
      where.CenterX = 800 + u * std::cos(c.Angle);
      where.CenterY = 600 + u * std::sin(c.Angle);
      placed[i] = DrawSymbol(image, symbol, c.Format, where);
    }
    TGstBarcodeCandidateList candidates;
    locator.Locate(&image, candidates);
    const double period = IsMatrixFormat(c.Format) ? std::numbers::pi / 2 : std::numbers::pi;
    const TGstBarcodeCandidateItem* found[2] = {CorneredAt(candidates, placed[0]),
                                                CorneredAt(candidates, placed[1])};
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(found[i], nullptr) << Describe(placed[i]) << ", symbol " << i
                                   << Listing(candidates, placed[i]);
      EXPECT_LT(PeriodicDifference(found[i]->Angle, c.Angle, period), kDegree)
          << Describe(placed[i]) << ", symbol " << i;
      EXPECT_TRUE(CornersOnSymbol(found[i]->Corners, placed[i], 2.5 * where.Module, 0.9, 0.3))
          << Describe(placed[i]) << ", symbol " << i << Listing(candidates, placed[i]);
    }
    EXPECT_NE(found[0], found[1]);
  }
}
