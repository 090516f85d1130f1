// The zxing-cpp decoder alone on whole 1920 x 1080 pictures against the reader with its
// locator, at the defaults users get (the scanner's: eight candidates, cross-check on), on the
// same generated scenes in one run, the configurations interleaved. Time counts the zxing worker processes:
// CPU is this thread's plus the workers'. Each repetition gives one median per configuration
// and so one ratio to the decoder alone; the ratios' median and spread are printed.
//
// "The decoder alone" is the package's zxing-cpp decoder at its defaults on the whole picture.
// Over a zxing-cpp 3 that is zxing-cpp itself; over Debian's 1.4 it is the adapter's read in
// its worker (matrix codes with every option, linear codes at full size only), not a plain
// call of 1.4, which aborts the process on some of these scenes.
//
//   flumari-bench-reader [repetitions] [scenes] [--mix] [--codes FILE] [-v]
//
// The scenes hold four codes each, turned and scaled at random, with blur, noise and JPEG;
// --mix reads the locator benchmark's mix instead (two to six codes, one scene in four
// without any). --codes writes the codes each configuration read in each scene with their
// cross-check, to compare two builds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ReaderScenes.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"
#include "bench/ProcessCpu.h"

using namespace flumari;
using namespace flumari::test;
using flumari::bench::Series;

namespace {

struct Config {
  const char* Name = "";
  bool Locate = false;
  bool CrossCheck = false;
  TGstBarcodeWholeImage Whole = gwiNever;
  Series Times, Cpu, LocateTimes, InZXing, CutOuts;
  Series RepetitionMedian, RepetitionCpuMedian;  // this repetition's medians, one per repetition
  Series Ratios, CpuRatios;                      // to the decoder alone, one per repetition
  int Correct = 0, Drawn = 0, Wrong = 0;
  long Calls = 0;
  int Pictures = 0;
  std::map<size_t, std::set<std::string>> CodesByScene;  // first repetition
};

// Four codes a scene: two bars codes and two matrix or stacked codes in each set.
std::vector<SceneOptions> FourCodeScenes(int count) {
  const std::vector<std::vector<SymbolFormat>> sets = {
      {SymbolFormat::EAN13, SymbolFormat::QRCode, SymbolFormat::Code128, SymbolFormat::DataMatrix},
      {SymbolFormat::EAN8, SymbolFormat::Aztec, SymbolFormat::ITF, SymbolFormat::PDF417},
      {SymbolFormat::Code39, SymbolFormat::QRCode, SymbolFormat::UPCA, SymbolFormat::Aztec},
      {SymbolFormat::Codabar, SymbolFormat::DataMatrix, SymbolFormat::Code128, SymbolFormat::QRCode},
  };
  return SceneSeries(sets, count, 2000, 5);
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false, mix = false;
  std::string codesFile;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0)
      verbose = true;
    else if (std::strcmp(argv[i], "--mix") == 0)
      mix = true;
    else if (std::strcmp(argv[i], "--codes") == 0 && i + 1 < argc)
      codesFile = argv[++i];
    else
      numbers.push_back(std::atoi(argv[i]));
  }
  const int repetitions = numbers.size() > 0 ? std::max(5, numbers[0]) : 5;
  const int sceneCount = numbers.size() > 1 ? std::max(1, numbers[1]) : 12;

  std::printf("Generating %d scenes of 1920 x 1080 (%s)...\n", sceneCount,
              mix ? "the locator benchmark's mix" : "four codes each");
  std::vector<Scene> scenes;
  for (const SceneOptions& o : mix ? BenchmarkScenes(sceneCount) : FourCodeScenes(sceneCount))
    scenes.push_back(MakeScene(o));

  TGstZXingDecoder decoder;  // zxing-cpp's default settings
  decoder.SetLibraryPath(ZXingLibraryPath);
  RelayDecoder traced(decoder);
  TGstBarcodeReader reader;  // the locator at its defaults: eight candidates
  reader.SetLabelImages(false);
  reader.SetKeepImage(false);
  reader.SetDecoder(&traced);  // measures the time spent inside zxing-cpp

  std::vector<Config> configs(3);
  configs[0].Name = "decoder alone, whole image, default settings";
  configs[1].Name = "both: locator, whole image if none, cross-check";
  configs[1].Locate = true;
  configs[1].CrossCheck = true;
  configs[1].Whole = gwiIfNothingRead;
  configs[2].Name = "scanner's read: locator, cross-check";
  configs[2].Locate = true;
  configs[2].CrossCheck = true;

  auto run = [&](Config& c, size_t sceneIndex, bool record, bool first) {
    const Scene& scene = scenes[sceneIndex];
    reader.Locator()->SetEnabled(c.Locate);
    reader.SetWholeImage(c.Whole);
    reader.SetCrossCheck(c.CrossCheck);
    traced.Calls.clear();
    const auto workersBefore = bench::ChildrenCpuMs();
    const double cpuBefore = bench::ThreadCpuMs();
    const uint64_t start = base::MonotonicNs();
    auto scan = reader.ReadImage(&scene.Image);
    const double ms = double(base::MonotonicNs() - start) / 1e6;
    const double cpu = bench::ThreadCpuMs() - cpuBefore + bench::ChildrenCpuSince(workersBefore);
    if (!record) return;
    const ReadTally tally = TallyCodes(scene, *scan);
    double zxingMs = 0;
    for (const RelayDecoder::Call& call : traced.Calls) zxingMs += call.Ms;
    c.Times.Add(ms);
    c.Cpu.Add(cpu);
    c.LocateTimes.Add(scan->LocateMs);
    c.InZXing.Add(zxingMs);
    c.CutOuts.Add(scan->DecodeMs - zxingMs);
    c.Correct += tally.Correct;
    c.Drawn += tally.Drawn;
    c.Wrong += tally.Wrong;
    c.Calls += scan->DecodeCalls;
    ++c.Pictures;
    if (first)
      for (const auto& code : scan->Codes)
        c.CodesByScene[sceneIndex].insert(code->Format + " " + code->Text + " (" + CheckToText(*code) + ")");
    if (verbose) {
      std::printf("  %-48s %7.1f ms, cpu %7.1f ms (locate %.1f, decode %.1f)  %d/%d read, %d calls",
                  c.Name, ms, cpu, scan->LocateMs, scan->DecodeMs, tally.Correct, tally.Drawn,
                  scan->DecodeCalls);
      for (const std::string& m : tally.Missed) std::printf("; missed %s", m.c_str());
      for (const std::string& u : tally.Unexpected) std::printf("; WRONG %s", u.c_str());
      std::printf("\n");
      for (const RelayDecoder::Call& call : traced.Calls) {
        std::printf("      %5d x %-5d %s %6.1f ms", call.Width, call.Height, call.Cutout ? "cut" : "   ", call.Ms);
        for (const std::string& read : call.Reads) std::printf("  [%s]", read.c_str());
        std::printf("\n");
      }
    }
  };

  try {
    for (Config& c : configs) run(c, 0, false, false);  // loads zxing-cpp, starts a worker
    for (int r = 0; r < repetitions; ++r) {
      std::vector<Series> wall(configs.size()), cpu(configs.size());
      for (size_t s = 0; s < scenes.size(); ++s) {
        if (verbose) std::printf("repetition %d, scene %zu\n", r + 1, s);
        for (size_t k = 0; k < configs.size(); ++k) {
          const size_t which = (k + r + s) % configs.size();
          Config& c = configs[which];
          run(c, s, true, r == 0);
          wall[which].Add(c.Times.Ms.back());
          cpu[which].Add(c.Cpu.Ms.back());
        }
      }
      for (size_t k = 0; k < configs.size(); ++k) {
        configs[k].RepetitionMedian.Add(wall[k].Quantile(0.5));
        configs[k].RepetitionCpuMedian.Add(cpu[k].Quantile(0.5));
        configs[k].Ratios.Add(wall[k].Quantile(0.5) / std::max(wall[0].Quantile(0.5), 1e-9));
        configs[k].CpuRatios.Add(cpu[k].Quantile(0.5) / std::max(cpu[0].Quantile(0.5), 1e-9));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flumari-bench-reader: %s\n", e.what());
    return 1;
  }

  std::printf("\n%d scenes x %d repetitions, the reader's locator at its defaults (%d candidates);"
              " cpu = this thread + zxing workers\n\n",
              sceneCount, repetitions, TGstBarcodeLocator().MaxCandidates());
  std::printf("| %-48s | %9s | %9s | %9s | %12s | %5s | %11s | %9s | %9s | %9s |\n", "configuration",
              "median ms", "p95 ms", "cpu ms", "codes read", "wrong", "calls/pict.", "locate",
              "in zxing", "cut-outs");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(50, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(14, '-').c_str(), std::string(7, '-').c_str(), std::string(13, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str());
  for (Config& c : configs) {
    char read[32];
    std::snprintf(read, sizeof read, "%d/%d", c.Correct, c.Drawn);
    std::printf("| %-48s | %9.1f | %9.1f | %9.1f | %12s | %5d | %11.1f | %9.1f | %9.1f | %9.1f |\n", c.Name,
                c.Times.Quantile(0.5), c.Times.Quantile(0.95), c.Cpu.Quantile(0.5), read, c.Wrong,
                double(c.Calls) / std::max(c.Pictures, 1), c.LocateTimes.Quantile(0.5),
                c.InZXing.Quantile(0.5), c.CutOuts.Quantile(0.5));
  }
  std::printf("(medians over all reads; locate, in zxing and cut-outs in ms; cut-outs = the rest of"
              " the decoding time: cutting out, mapping back, fitting corners)\n\n");
  std::printf("Per repetition: median over the scenes, and its ratio to the decoder alone"
              " (median, min .. max over %d repetitions)\n", repetitions);
  std::printf("| %-48s | %-22s | %-22s | %-18s | %-18s |\n", "configuration", "wall ms", "cpu ms",
              "wall ratio", "cpu ratio");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(50, '-').c_str(), std::string(24, '-').c_str(),
              std::string(24, '-').c_str(), std::string(20, '-').c_str(), std::string(20, '-').c_str());
  for (Config& c : configs) {
    char wall[64], cpu[64], wallRatio[64], cpuRatio[64];
    std::snprintf(wall, sizeof wall, "%.1f (%.1f .. %.1f)", c.RepetitionMedian.Quantile(0.5),
                  c.RepetitionMedian.Quantile(0), c.RepetitionMedian.Quantile(1));
    std::snprintf(cpu, sizeof cpu, "%.1f (%.1f .. %.1f)", c.RepetitionCpuMedian.Quantile(0.5),
                  c.RepetitionCpuMedian.Quantile(0), c.RepetitionCpuMedian.Quantile(1));
    std::snprintf(wallRatio, sizeof wallRatio, "%.2f (%.2f .. %.2f)", c.Ratios.Quantile(0.5),
                  c.Ratios.Quantile(0), c.Ratios.Quantile(1));
    std::snprintf(cpuRatio, sizeof cpuRatio, "%.2f (%.2f .. %.2f)", c.CpuRatios.Quantile(0.5),
                  c.CpuRatios.Quantile(0), c.CpuRatios.Quantile(1));
    std::printf("| %-48s | %-22s | %-22s | %-18s | %-18s |\n", c.Name, wall, cpu, wallRatio, cpuRatio);
  }
  for (size_t k = 1; k < configs.size(); ++k)
    std::printf("%s: %d codes against %d of the decoder alone (%.2f x)\n", configs[k].Name,
                configs[k].Correct, configs[0].Correct,
                double(configs[k].Correct) / std::max(configs[0].Correct, 1));

  if (!codesFile.empty()) {
    FILE* out = std::fopen(codesFile.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "flumari-bench-reader: cannot write %s\n", codesFile.c_str());
      return 1;
    }
    for (const Config& c : configs)
      for (size_t s = 0; s < scenes.size(); ++s) {
        std::fprintf(out, "%s | scene %zu |", c.Name, s);
        const auto found = c.CodesByScene.find(s);
        if (found != c.CodesByScene.end())
          for (const std::string& code : found->second) std::fprintf(out, " [%s]", code.c_str());
        std::fprintf(out, "\n");
      }
    std::fclose(out);
  }
  return 0;
}
