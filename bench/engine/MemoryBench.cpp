// Resident memory over a long run: a 1080p H.264 file made by ffmpeg played, stopped and
// played again, with a barcode scanner on the frames and a recording of every run, as a
// player restarts its file. After every teardown the resident size should come back near
// where the first runs left it, not grow with each run.
//
//   flumari-bench-memory [cycles] [seconds-per-cycle]     (defaults: 12 cycles of 5 s)
//
// A long run: flumari-bench-memory 23 60 (the 25 minutes a player was seen to grow in).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/FlumariAnalysisSource.h"
#include "analysis/FlumariBarcode.h"
#include "base/Component.h"
#include "base/ThreadQueue.h"
#include "bench/BenchStats.h"
#include "engine/FlumariEngine.h"
#include "tests/fixtures/MediaFiles.h"
#include "tests/fixtures/TempDir.h"

namespace {

using namespace flumari;

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class EngineSource : public base::Component, public IGstAnalysisSource {
 public:
  ~EngineSource() override { SendFreeNotifications(); }
  TGstEngine* GetEngine() override { return &Engine; }
  TGstEngine Engine;
};

bool PumpUntil(const std::function<bool()>& done, uint32_t ms) {
  return base::ThreadQueue::Instance().PumpUntil(done, ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
  const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 5.0;
  const std::string file = test::MediaFile(test::MediaKind::Mp4H264Aac1080p, seconds + 5);
  test::TempDir dir("flumari-bench-memory");

  // The early cycles are the first fifth of the run (at least two), as the first five of
  // the 25 minutes in which a player was seen to grow.
  const int early = std::max(2, cycles / 5);
  std::printf("1080p H.264 file, %d cycles of %.0f s (play with scanner and recording, stop)\n", cycles, seconds);
  std::printf("resident MB after each stop; ratio to the largest of the first %d cycles\n", early);
  std::vector<double> afterStop;
  double peakPlaying = 0;
  int failures = 0;
  {
    auto source = std::make_unique<EngineSource>();
    TGstEngine& engine = source->Engine;
    TGstBarcodeScanner scanner;
    scanner.SetVideoSource(source.get());
    engine.Source().SetKind(gskFile);
    engine.Source().SetLocation(file);
    engine.SetVideoOutput(gvoFrames);
    engine.SetVideoSize(960, 540);
    TGstVideoFrame frame;
    engine.OnFrameReady = [&](void*) { engine.FrameBuffer().Fetch(frame); };
    bool failed = false;
    engine.OnError = [&](void*, const TGstEngineMessage& m) {
      std::fprintf(stderr, "engine error: %s\n", m.Text.c_str());
      failed = true;
    };
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      failed = false;
      engine.Recorder().SetFileName(dir.File("run-" + std::to_string(cycle) + ".mp4"));
      engine.Play();
      if (!PumpUntil([&] { return engine.State() == gesPlaying || failed; }, 20000) || failed) ++failures;
      try {
        engine.StartRecording();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "recording: %s\n", e.what());
      }
      PumpUntil([] { return false; }, uint32_t(seconds * 1000));
      peakPlaying = std::max(peakPlaying, ResidentMb());
      engine.StopRecording();
      engine.Stop();
      PumpUntil([&] { return engine.State() == gesStopped; }, 20000);
      PumpUntil([] { return false; }, 300);
      afterStop.push_back(ResidentMb());
      unlink(dir.File("run-" + std::to_string(cycle) + ".mp4").c_str());
      std::printf("  cycle %2d  %7.1f MB\n", cycle, afterStop.back());
      std::fflush(stdout);
    }
  }
  PumpUntil([] { return false; }, 300);
  const double destroyed = ResidentMb();

  // What the early cycles reached: the largest of them.
  const double base = *std::max_element(afterStop.begin(), afterStop.begin() + early);
  bench::Series ratios;
  for (size_t i = early; i < afterStop.size(); ++i) ratios.Add(afterStop[i] / base);
  std::printf("early %.1f MB; largest while playing %.1f MB; after the engine is gone %.1f MB\n", base,
              peakPlaying, destroyed);
  std::printf("later cycles / early: %s, last %.3f%s\n", bench::MedianSpread(ratios, "%.3f").c_str(),
              afterStop.back() / base, failures ? " (some starts failed)" : "");
  return failures == 0 ? 0 : 1;
}
