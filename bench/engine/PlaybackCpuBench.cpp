// CPU time per second of 1080p30 H.264 playback: the engine in frames mode (view 1920 x 1080
// and 640 x 360, every frame fetched as the view does) and with no video output, against
// gst-launch-1.0 running the same decode, convert and scale chain into a fake sink.
//
//   flumari-bench-playback [seconds]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "tests/fixtures/MediaFiles.h"

extern char** environ;

namespace {

using namespace flumari;

double CpuMs(const rusage& usage) {
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

double SelfCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuMs(usage);
}

struct Run {
  double CpuPerSecond = -1;  // CPU ms per second of media
  int64_t Frames = 0;
};

Run EngineRun(const std::string& file, double seconds, TGstVideoOutput output, int32_t width, int32_t height) {
  TGstEngine engine;
  engine.Source().SetKind(gskFile);
  engine.Source().SetLocation(file);
  engine.SetVideoOutput(output);
  engine.SetVideoSize(width, height);
  TGstVideoFrame frame;
  int64_t fetched = 0;
  bool ended = false, failed = false;
  engine.OnFrameReady = [&](void*) { fetched += engine.FrameBuffer().Fetch(frame); };
  engine.OnEos = [&](void*) { ended = true; };
  engine.OnError = [&](void*, const TGstEngineMessage& m) {
    std::fprintf(stderr, "engine error: %s\n", m.Text.c_str());
    failed = true;
  };
  const double before = SelfCpuMs();
  engine.Play();
  base::ThreadQueue::Instance().PumpUntil([&] { return ended || failed; }, uint32_t(seconds * 3000 + 20000));
  Run run;
  if (!failed) run.CpuPerSecond = (SelfCpuMs() - before) / seconds;
  run.Frames = output == gvoFrames ? fetched : engine.FrameBuffer().FrameCount();
  return run;
}

Run LaunchRun(const std::string& file, double seconds, const std::string& videoTail) {
  const std::string command = "exec gst-launch-1.0 -q uridecodebin uri=file://" + file +
                              " name=d d. ! queue ! " + videoTail + " d. ! queue ! fakesink sync=true";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.CpuPerSecond = CpuMs(usage) / seconds;
  return run;
}

std::string ScaledTail(int32_t width, int32_t height) {
  return "videoconvert ! videoscale add-borders=false ! video/x-raw,format=BGRx,pixel-aspect-ratio=1/1,width=" +
         std::to_string(width) + ",height=" + std::to_string(height) + " ! fakesink sync=true";
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string file = test::MediaFile(test::MediaKind::Mp4H264Aac1080p, seconds);
  std::printf("1080p30 H.264 playback of %.0f s, CPU ms per second of media\n", seconds);
  struct Case {
    const char* Name;
    TGstVideoOutput Output;
    int32_t Width, Height;
    std::string Tail;
  } cases[] = {
      {"frames 1920x1080", gvoFrames, 1920, 1080, ScaledTail(1920, 1080)},
      {"frames 640x360", gvoFrames, 640, 360, ScaledTail(640, 360)},
      {"no video output", gvoNone, 0, 0, "fakesink sync=true"},
  };
  for (const Case& c : cases) {
    // Each side twice, interleaved, keeping the better run: other load on the machine
    // should not decide the ratio.
    Run engine, launch;
    for (int i = 0; i < 2; ++i) {
      const Run e = EngineRun(file, seconds, c.Output, c.Width, c.Height);
      const Run l = LaunchRun(file, seconds, c.Tail);
      if (engine.CpuPerSecond < 0 || (e.CpuPerSecond >= 0 && e.CpuPerSecond < engine.CpuPerSecond)) engine = e;
      if (launch.CpuPerSecond < 0 || (l.CpuPerSecond >= 0 && l.CpuPerSecond < launch.CpuPerSecond)) launch = l;
    }
    std::printf("  %-18s engine %7.1f  gst-launch %7.1f  ratio %.3f  (%lld frames)\n", c.Name, engine.CpuPerSecond,
                launch.CpuPerSecond, launch.CpuPerSecond > 0 ? engine.CpuPerSecond / launch.CpuPerSecond : 0,
                static_cast<long long>(engine.Frames));
  }
  return 0;
}
