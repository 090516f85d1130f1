// Times Locate on generated 1920 x 1080 scenes: whole call, each pyramid level and each
// refinement, median and 95th percentile, and how many drawn codes a candidate covered (and
// how many it found with corners at their angle).
//
//   flumari-bench-locator [repetitions] [scenes]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BarcodeScenes.h"
#include "analysis/FlumariBarcodeLocator.h"
#include "analysis/FlumariBarcodeLocatorInternal.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"

using namespace flumari;
using namespace flumari::test;
using flumari::bench::Series;

namespace {

void Print(const char* name, Series& s) {
  // Quantile sorts the series in place, hence the non-const reference. Of 10 samples the median is
  // the 5th smallest and p95 the 10th.
  std::printf("  %-26s n=%5zu  median %8.3f ms  p95 %8.3f ms\n", name, s.Ms.size(), s.Quantile(0.5),
              s.Quantile(0.95));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number; the lower bound of 1 then still leaves a call to
  // time.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int sceneCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;

  std::printf("Generating %d scenes of 1920 x 1080...\n", sceneCount);
  std::vector<Scene> scenes;
  for (const SceneOptions& o : BenchmarkScenes(sceneCount)) scenes.push_back(MakeScene(o));

  TGstBarcodeLocator locator;
  Series whole;
  // The ordered map makes the report list levels by rising number, in whatever order the trace
  // delivers them.
  std::map<int, Series> levels;
  std::map<int, std::string> levelNames;
  Series linear, matrix;
  int drawn = 0, covered = 0, exact = 0, candidatesTotal = 0, calls = 0;

  TLocatorTrace trace;
  trace.Level = [&](int32_t level, int32_t scale, int32_t width, int32_t height, uint64_t ns) {
    levels[level].Add(ns / 1e6);
    char name[64];
    std::snprintf(name, sizeof name, "level %d (x%d, %dx%d)", level, scale, width, height);
    // Each call overwrites the label, so a row shows the scale and size last reported for its
    // level.
    levelNames[level] = name;
  };
  trace.Refine = [&](TGstBarcodeCandidateKind kind, uint64_t ns) {
    (kind == gbcLinear ? linear : matrix).Add(ns / 1e6);
  };

  for (int r = 0; r < repetitions; ++r)
    for (const Scene& scene : scenes) {
      TGstBarcodeCandidateList candidates;
      // Only the locate call lies between the two clock readings; the scoring below stays out of
      // the time.
      const uint64_t start = base::MonotonicNs();
      LocateTraced(locator, &scene.Image, candidates, &trace);
      whole.Add((base::MonotonicNs() - start) / 1e6);
      ++calls;
      candidatesTotal += int(candidates.size());
      // Scored in the first repetition only, so that each symbol counts once: 12 scenes of 3
      // symbols give 36 drawn, not 360 after ten repetitions.
      if (r == 0)
        for (const PlacedSymbol& s : scene.Symbols) {
          ++drawn;
          bool onCentre = false, atAngle = false;
          // The angle counts modulo a quarter turn for matrix codes, a half turn otherwise.
          const double period = IsMatrixFormat(s.Format) ? std::acos(-1.0) / 2 : std::acos(-1.0);
          for (const auto& c : candidates) {
            if (!CandidateContains(*c, s.CenterX, s.CenterY)) continue;
            onCentre = true;
            // remainder brings the difference to within half a period of zero. A matrix candidate
            // at 89.5 degrees for a symbol drawn at 0 is off by 0.5 and passes the one-degree
            // limit; for a linear symbol the error stays 89.5.
            const double error = std::fabs(std::remainder(c->Angle - s.Angle, period));
            atAngle |= c->HasCorners && error <= std::acos(-1.0) / 180;
          }
          // Each flag adds 0 or 1, so several candidates on one symbol count once. The angle is
          // tested only after the centre matched, so exact never exceeds covered.
          covered += onCentre;
          exact += atAngle;
        }
    }

  std::printf("Locate on %zu scenes x %d repetitions (one thread):\n", scenes.size(), repetitions);
  Print("whole call", whole);
  for (auto& [level, series] : levels) Print(levelNames[level].c_str(), series);
  Print("linear refinement", linear);
  Print("matrix refinement", matrix);
  std::printf("  candidates per call %.2f; drawn codes with a candidate on their centre %d of %d,\n"
              "  with corners and the angle within a degree %d\n",
              double(candidatesTotal) / std::max(calls, 1), covered, drawn, exact);
  return 0;
}
