// The live barcode scanner at its defaults (locator on, zxing-cpp with its default settings,
// cross-check on, MaxRate 4) on a 1920 x 1080 H.264 video with three codes in view, made by
// qrencode, zint, ImageMagick and ffmpeg. Runs with the scanner alternate with runs of the same
// playback without it, so that the scanner's cost is the difference of the two; CPU counts
// this process and every zxing worker process it started (per process from /proc).
//
//   flumari-bench-scanner [pairs] [seconds]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ReaderScenes.h"
#include "analysis/FlumariBarcode.h"
#include "analysis/FlumariZXing.h"
#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"
#include "bench/ProcessCpu.h"
#include "engine/FlumariEngine.h"
#include "tests/scanner/AnalysisTestSupport.h"

// posix_spawnp is handed this environment, so the tools started here see the same variables as the
// benchmark.
extern char** environ;

using namespace flumari;
using flumari::bench::Series;
using flumari::bench::ChildrenCpuMs;
using flumari::bench::ChildrenCpuSince;
using flumari::bench::SelfCpuMs;
using flumari::bench::ThreadCpuMs;

namespace {

// Playback time before the measured window opens, so that starting the engine and the first
// analyses stay out of the figures. MakeVideo's length must cover it as well.
constexpr double kWarmUpSeconds = 3;

// Runs args[0], found through PATH, with the remaining strings as its arguments, and waits for it
// to end. No shell is involved, so the parentheses and spaces that MakeVideo passes need no
// quoting. args must not be empty. True means a normal exit with status 0.
bool RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv borrows the strings' own buffers, so args must stay unchanged until the spawn has
  // returned. The cast only satisfies the char* signature.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; the tool's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would be judged before the child
  // had ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a tool
  // killed by a signal counts as failed.
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    std::fprintf(stderr, "flumari-bench-scanner: %s failed\n", args[0].c_str());
    return false;
  }
  return true;
}

// Three codes on a textured grey ground, slightly turned, as a camera would see a shelf.
bool MakeVideo(const std::string& dir, double seconds, std::string& video) {
  const std::string qr = dir + "/qr.png", code128 = dir + "/code128.png", ean = dir + "/ean13.png";
  const std::string scene = dir + "/scene.png";
  video = dir + "/three-codes.mp4";
  char length[32];
  std::snprintf(length, sizeof length, "%.1f", seconds);
  // The order matters: convert reads the three code pictures and ffmpeg reads the scene that
  // convert wrote. The chain stops at the first tool that fails.
  return RunTool({"qrencode", "-s", "7", "-m", "4", "-o", qr, "flumari scanner benchmark"}) &&
         RunTool({"zint", "-b", "20", "--scale=3", "--height=40", "-d", "FLUMARI-2024", "-o", code128}) &&
         RunTool({"zint", "-b", "13", "--scale=4", "-d", "501234567890", "-o", ean}) &&
         RunTool({"/usr/bin/convert", "-seed", "7", "-size", "1920x1080", "plasma:grey55-grey85",
                  "-blur", "0x3", "-colorspace", "Gray", "(", qr, "-background", "white", "-rotate",
                  "9", ")", "-geometry", "+260+330", "-composite", "(", code128, "-background",
                  "white", "-rotate", "-7", ")", "-geometry", "+900+180", "-composite", "(", ean,
                  "-background", "white", "-rotate", "4", ")", "-geometry", "+1050+620",
                  "-composite", "-type", "TrueColor", scene}) &&
         RunTool({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "30", "-i", scene, "-t",
                  length, "-vf", "noise=alls=5:allf=t,format=yuv420p", "-c:v", "libx264", "-preset",
                  "veryfast", "-crf", "20", "-g", "30", video});
}

// The scanner with every analysis timed on its worker thread.
class TimedScanner : public TGstBarcodeScanner {
 public:
  // The members below are destroyed before the base class's destructor runs, so the analyser has
  // to be stopped here, while Analyze can still use Lock and the vectors.
  ~TimedScanner() override { StopAnalyzer(); }
  // Set by PlayOnce and read on the analyser's thread, hence atomic.
  std::atomic<bool> Counting{false};
  std::mutex Lock;
  // Guarded by Lock. Both grow together, so equal indexes belong to the same analysis.
  std::vector<double> WallMs, CpuMs;
  std::set<std::string> Reported;

 protected:
  void Analyze(TGstAnalysisFrame* frame) override {
    // The CPU clock is that of the calling thread, so both readings have to be taken inside this
    // call.
    const double cpu = ThreadCpuMs();
    const uint64_t start = base::MonotonicNs();
    TGstBarcodeScanner::Analyze(frame);
    // Tested after the analysis: one begun during warm-up that ends inside the window counts in
    // full, and one that ends after the window is dropped.
    if (!Counting) return;
    std::lock_guard<std::mutex> guard(Lock);
    WallMs.push_back(double(base::MonotonicNs() - start) / 1e6);
    CpuMs.push_back(ThreadCpuMs() - cpu);
  }
};

// The figures of one playback. Cores are CPU seconds per second of the window: 2500 ms of CPU in
// 10 s gives 0.25. AnalyserCores is a part of ProcessCores and must not be added to it.
struct Run {
  bool Ok = false;
  double Seconds = 0;
  double ProcessCores = 0;  // CPU of this process per second of the window
  double WorkerCores = 0;   // CPU of the zxing workers per second
  double AnalyserCores = 0; // CPU of the analyser's thread per second
  int Analysed = 0;
  Series FrameMs, FrameCpuMs;
  std::set<std::string> Codes;
};

// Plays the video once, with or without the scanner, and measures a window after the warm-up. Both
// kinds of run fetch frames alike, so their difference is left to the scanner.
Run PlayOnce(const std::string& video, double seconds, bool scan) {
  test::EngineSource source;
  TGstEngine& engine = *source.GetEngine();
  engine.Source().SetKind(gskFile);
  engine.Source().SetLocation(video);
  engine.SetVideoOutput(gvoFrames);
  engine.SetVideoSize(1920, 1080);
  TGstVideoFrame frame;
  bool failed = false;
  engine.OnFrameReady = [&](void*) { engine.FrameBuffer().Fetch(frame); };
  engine.OnError = [&](void*, const TGstEngineMessage& m) {
    std::fprintf(stderr, "engine error: %s\n", m.Text.c_str());
    failed = true;
  };

  // Declared before the scanner and so destroyed after it, since the scanner holds a pointer to
  // it.
  TGstZXingDecoder decoder;
  decoder.SetLibraryPath(test::ZXingLibraryPath);
  TimedScanner scanner;
  Run run;
  if (scan) {
    scanner.Locator()->SetEnabled(true);  // as the player's "Read barcodes" does
    scanner.SetDecoder(&decoder);
    scanner.OnBarcode = [&](TGstBarcodeScanner*, TGstBarcodeScan* s) {
      // Not tied to Counting, so codes seen during warm-up or the last pump are included; the set
      // keeps a repeated code once.
      for (const auto& code : s->Codes) run.Codes.insert(code->Format + " " + code->Text);
    };
    scanner.SetVideoSource(&source);
  }
  auto& queue = base::ThreadQueue::Instance();
  engine.Play();
  // Ends early only on an engine error; otherwise the timeout ends it.
  queue.PumpUntil([&] { return failed; }, uint32_t(kWarmUpSeconds * 1000));

  const auto childrenBefore = ChildrenCpuMs();
  const double selfBefore = SelfCpuMs();
  const uint64_t start = base::MonotonicNs();
  scanner.Counting = true;
  queue.PumpUntil([&] { return failed; }, uint32_t(seconds * 1000));
  scanner.Counting = false;
  // The rates divide by the time that really passed, as the pump may not stop exactly at the
  // requested length.
  run.Seconds = double(base::MonotonicNs() - start) / 1e9;
  run.ProcessCores = (SelfCpuMs() - selfBefore) / 1000.0 / run.Seconds;
  run.WorkerCores = ChildrenCpuSince(childrenBefore) / 1000.0 / run.Seconds;
  {
    // An analysis that saw Counting still true may be adding its times at this moment.
    std::lock_guard<std::mutex> guard(scanner.Lock);
    run.Analysed = int(scanner.WallMs.size());
    run.FrameMs.Ms = scanner.WallMs;
    run.FrameCpuMs.Ms = scanner.CpuMs;
    double analyser = 0;
    for (double ms : scanner.CpuMs) analyser += ms;
    run.AnalyserCores = analyser / 1000.0 / run.Seconds;
  }
  engine.Stop();
  // Detached first, then pumped for the full 200 ms, because the callback writes into run, which
  // has to be complete before it is returned.
  scanner.SetVideoSource(nullptr);
  queue.PumpUntil([] { return false; }, 200);  // scans still queued for delivery
  run.Ok = !failed;
  return run;
}

// The median and the range from the quantile `low` to `high`.
std::string Spread(Series& s, const char* format, double low = 0, double high = 1) {
  // The format needs three floating-point conversions, filled in the order median, low, high.
  char text[96];
  std::snprintf(text, sizeof text, format, s.Quantile(0.5), s.Quantile(low), s.Quantile(high));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Fewer than five pairs, or an argument that is no number, becomes five.
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
  const double seconds = argc > 2 ? std::max(4.0, std::atof(argv[2])) : 10.0;

  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dirTemplate[] = "/tmp/flumari-bench-scanner-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  std::string video;
  std::printf("Making a 1920 x 1080 H.264 video with three codes...\n");
  // By default 3 + 10 + 3 = 16 s of video, leaving 3 s to spare so that the window does not run
  // into the end.
  if (!MakeVideo(dir, kWarmUpSeconds + seconds + 3, video)) return 1;

  Series fps, cost, inProcess, workers, analyser, process, plain;
  Series frameMs, frameCpuMs;
  std::set<std::string> codes;
  bool ok = true;
  for (int p = 0; p < pairs && ok; ++p) {
    Run without, with;
    // Alternate which of the two comes first, so that a trend in the machine's load falls on both.
    for (int k = 0; k < 2; ++k) {
      // Pair 0 plays with the scanner first, pair 1 without it first.
      const bool scan = (k + p) % 2 == 0;
      Run r = PlayOnce(video, seconds, scan);
      ok = ok && r.Ok;
      (scan ? with : without) = std::move(r);
    }
    if (!ok) break;
    fps.Add(with.Analysed / with.Seconds);
    // Subtracted within the pair, whose runs are neighbours in time. With 0.60 + 0.20 cores
    // against 0.50 + 0, the cost is 0.30.
    cost.Add(with.ProcessCores + with.WorkerCores - without.ProcessCores - without.WorkerCores);
    inProcess.Add(with.ProcessCores - without.ProcessCores);
    workers.Add(with.WorkerCores);
    analyser.Add(with.AnalyserCores);
    process.Add(with.ProcessCores + with.WorkerCores);
    plain.Add(without.ProcessCores + without.WorkerCores);
    // Single analyses are pooled over the pairs, unlike the series above, which get one value per
    // pair.
    frameMs.Ms.insert(frameMs.Ms.end(), with.FrameMs.Ms.begin(), with.FrameMs.Ms.end());
    frameCpuMs.Ms.insert(frameCpuMs.Ms.end(), with.FrameCpuMs.Ms.begin(), with.FrameCpuMs.Ms.end());
    codes.insert(with.Codes.begin(), with.Codes.end());
    std::printf("  pair %d: %.2f frames/s analysed, scanner %.3f cores (analyser thread %.3f,"
                " workers %.3f), playback alone %.3f cores\n",
                p + 1, with.Analysed / with.Seconds,
                with.ProcessCores + with.WorkerCores - without.ProcessCores - without.WorkerCores,
                with.AnalyserCores, with.WorkerCores, without.ProcessCores + without.WorkerCores);
  }
  // Done before ok is tested, so the directory also goes when playback failed.
  std::string remove = "rm -rf '" + dir + "'";
  if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  if (!ok) {
    std::fprintf(stderr, "flumari-bench-scanner: playback failed\n");
    return 1;
  }

  std::printf("\n%d pairs of %.0f s windows, scanner at its defaults (MaxRate 4, cross-check on)\n\n",
              pairs, seconds);
  std::printf("| %-52s | %-26s |\n", "figure", "median (min .. max)");
  std::printf("|%s|%s|\n", std::string(54, '-').c_str(), std::string(28, '-').c_str());
  std::printf("| %-52s | %-26s |\n", "frames analysed a second", Spread(fps, "%.2f (%.2f .. %.2f)").c_str());
  std::printf("| %-52s | %-26s |\n", "scanner's cost, cores (with - without, all processes)",
              Spread(cost, "%.3f (%.3f .. %.3f)").c_str());
  // The parts are medians of their own series, so they need not add up exactly to the median cost.
  std::printf("| %-52s | %-26s |\n", "  of which zxing worker processes", Spread(workers, "%.3f (%.3f .. %.3f)").c_str());
  std::printf("| %-52s | %-26s |\n", "  of which this process (with - without)",
              Spread(inProcess, "%.3f (%.3f .. %.3f)").c_str());
  std::printf("| %-52s | %-26s |\n", "    the analyser thread alone", Spread(analyser, "%.3f (%.3f .. %.3f)").c_str());
  std::printf("| %-52s | %-26s |\n", "with scanner, all processes, cores", Spread(process, "%.3f (%.3f .. %.3f)").c_str());
  std::printf("| %-52s | %-26s |\n", "playback alone, all processes, cores", Spread(plain, "%.3f (%.3f .. %.3f)").c_str());
  // The third figure is the 0.95 quantile, so a few slow outliers do not set it.
  std::printf("| %-52s | %-26s |\n", "analysis of one frame, wall ms (p95 as max)",
              Spread(frameMs, "%.1f (%.1f .. %.1f)", 0, 0.95).c_str());
  std::printf("| %-52s | %-26s |\n", "analysis of one frame, thread CPU ms (p95 as max)",
              Spread(frameCpuMs, "%.1f (%.1f .. %.1f)", 0, 0.95).c_str());
  std::printf("\ncodes reported:");
  for (const std::string& c : codes) std::printf(" [%s]", c.c_str());
  std::printf("\n");
  return 0;
}
