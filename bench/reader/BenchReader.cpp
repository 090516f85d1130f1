// zxing-cpp alone on whole 1920 x 1080 pictures against the locator with zxing-cpp on its
// cut-outs, on the same generated scenes in one run, the configurations interleaved: time per
// picture (median, 95th percentile), codes read, wrong reads and decoder calls.
//
//   flumari-bench-reader [repetitions] [scenes] [max candidates] [-v]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ReaderScenes.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"

using namespace flumari;
using namespace flumari::test;
using flumari::bench::Series;

namespace {

struct Config {
  const char* Name = "";
  bool Locate = false;
  TGstBarcodeWholeImage Whole = gwiNever;
  bool FastDecoder = false;
  Series Times, LocateTimes, InZXing, CutOuts;
  int Correct = 0, Drawn = 0, Wrong = 0;
  long Calls = 0;
  int Pictures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0)
      verbose = true;
    else
      numbers.push_back(std::atoi(argv[i]));
  }
  const int repetitions = numbers.size() > 0 ? std::max(1, numbers[0]) : 5;
  const int sceneCount = numbers.size() > 1 ? std::max(1, numbers[1]) : 12;
  const int maxCandidates = numbers.size() > 2 ? std::max(1, numbers[2]) : 32;

  std::printf("Generating %d scenes of 1920 x 1080...\n", sceneCount);
  std::vector<Scene> scenes;
  for (const SceneOptions& o : BenchmarkScenes(sceneCount)) scenes.push_back(MakeScene(o));

  TGstZXingDecoder defaults, fast;
  defaults.SetLibraryPath(ZXingLibraryPath);
  fast.SetLibraryPath(ZXingLibraryPath);
  fast.SetTryHarder(false);
  fast.SetTryRotate(false);
  fast.SetTryDownscale(false);

  RelayDecoder tracedDefaults(defaults), tracedFast(fast);
  TGstBarcodeReader reader;
  reader.SetCrossCheck(false);
  reader.SetLabelImages(false);
  reader.SetKeepImage(false);
  reader.Locator()->SetMaxCandidates(maxCandidates);

  std::vector<Config> configs(4);
  configs[0].Name = "zxing-cpp alone, default settings";
  configs[1].Name = "zxing-cpp alone, harder/rotate/downscale off";
  configs[1].FastDecoder = true;
  configs[2].Name = "locator + zxing-cpp on cut-outs";
  configs[2].Locate = true;
  configs[3].Name = "locator + zxing-cpp, whole image if none";
  configs[3].Locate = true;
  configs[3].Whole = gwiIfNothingRead;
  auto run = [&](Config& c, const Scene& scene, bool record) {
    reader.Locator()->SetEnabled(c.Locate);
    reader.SetWholeImage(c.Whole);
    RelayDecoder& relay = c.FastDecoder ? tracedFast : tracedDefaults;
    relay.Calls.clear();
    reader.SetDecoder(&relay);  // measures the time spent inside zxing-cpp
    const uint64_t start = base::MonotonicNs();
    auto scan = reader.ReadImage(&scene.Image);
    const double ms = double(base::MonotonicNs() - start) / 1e6;
    if (!record) return;
    const ReadTally tally = TallyCodes(scene, *scan);
    double zxingMs = 0;
    for (const RelayDecoder::Call& call : relay.Calls) zxingMs += call.Ms;
    c.Times.Ms.push_back(ms);
    c.LocateTimes.Ms.push_back(scan->LocateMs);
    c.InZXing.Ms.push_back(zxingMs);
    c.CutOuts.Ms.push_back(scan->DecodeMs - zxingMs);
    c.Correct += tally.Correct;
    c.Drawn += tally.Drawn;
    c.Wrong += tally.Wrong;
    c.Calls += scan->DecodeCalls;
    ++c.Pictures;
    if (verbose) {
      std::printf("  %-46s %7.1f ms (locate %.1f, decode %.1f)  %d/%d read, %d calls", c.Name, ms,
                  scan->LocateMs, scan->DecodeMs, tally.Correct, tally.Drawn, scan->DecodeCalls);
      for (const std::string& m : tally.Missed) std::printf("; missed %s", m.c_str());
      for (const std::string& u : tally.Unexpected) std::printf("; WRONG %s", u.c_str());
      std::printf("\n");
      for (const RelayDecoder::Call& call : relay.Calls) {
        std::printf("      %5d x %-5d %s %6.1f ms", call.Width, call.Height, call.Cutout ? "cut" : "   ", call.Ms);
        for (const std::string& read : call.Reads) std::printf("  [%s]", read.c_str());
        std::printf("\n");
      }
    }
  };

  try {
    for (Config& c : configs) run(c, scenes[0], false);  // loads zxing-cpp, warms caches
    for (int r = 0; r < repetitions; ++r)
      for (size_t s = 0; s < scenes.size(); ++s) {
        if (verbose) std::printf("repetition %d, scene %zu\n", r + 1, s);
        for (size_t k = 0; k < configs.size(); ++k)
          run(configs[(k + r + s) % configs.size()], scenes[s], true);
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flumari-bench-reader: %s\n", e.what());
    return 1;
  }

  std::printf("\n%d scenes x %d repetitions, max candidates %d, control read off\n\n", sceneCount,
              repetitions, maxCandidates);
  std::printf("| %-46s | %9s | %9s | %12s | %5s | %11s | %9s | %9s | %9s |\n", "configuration",
              "median ms", "p95 ms", "codes read", "wrong", "calls/pict.", "locate", "in zxing",
              "cut-outs");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(14, '-').c_str(), std::string(7, '-').c_str(),
              std::string(13, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str());
  for (Config& c : configs) {
    char read[32];
    std::snprintf(read, sizeof read, "%d/%d", c.Correct, c.Drawn);
    std::printf("| %-46s | %9.1f | %9.1f | %12s | %5d | %11.1f | %9.1f | %9.1f | %9.1f |\n", c.Name,
                c.Times.Quantile(0.5), c.Times.Quantile(0.95), read, c.Wrong,
                double(c.Calls) / std::max(c.Pictures, 1), c.LocateTimes.Quantile(0.5),
                c.InZXing.Quantile(0.5), c.CutOuts.Quantile(0.5));
  }
  std::printf("(locate, in zxing and cut-outs: medians in ms; cut-outs = the rest of the decoding"
              " time: cutting out, mapping back, fitting corners)\n");
  const double zxing = configs[0].Times.Quantile(0.5);
  for (size_t k = 2; k < configs.size(); ++k)
    std::printf("\n%s: %.2f x the median time of zxing-cpp alone (default settings), %+d codes",
                configs[k].Name, configs[k].Times.Quantile(0.5) / std::max(zxing, 1e-9),
                configs[k].Correct - configs[0].Correct);
  std::printf("\n");
  return 0;
}
