// CPU time per second of 1080p30 H.264 playback: the engine in frames mode (view 1920 x 1080
// and 640 x 360, every frame taken as the view takes it: the sink's own buffer, without a copy;
// and once copied out with Fetch, as a caller that wants frames as arrays does) and with no
// video output, against the
// same decode, convert and scale chain into a fake sink parsed with gst_parse_launch. Both
// sides run in this process, one after the other, to the end of the file; pairs are
// interleaved (the order alternates) and the median and spread of the ratios are printed.
//
//   flumari-bench-playback [seconds of media (6)] [pairs (5)]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"
#include "engine/FlumariEngine.h"
#include "runtime/FlumariLibrary.h"
#include "tests/fixtures/MediaFiles.h"

namespace {

using namespace flumari;
using bench::Series;
using bench::MedianSpread;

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

// How the frames-mode runs take each frame.
enum class Take { Shared, Copied };

Run EngineRun(const std::string& file, double seconds, TGstVideoOutput output, int32_t width, int32_t height,
              Take take = Take::Shared) {
  TGstEngine engine;
  engine.Source().SetKind(gskFile);
  engine.Source().SetLocation(file);
  engine.SetVideoOutput(output);
  engine.SetVideoSize(width, height);
  TGstVideoFrame frame;
  std::shared_ptr<const TGstSharedFrame> shared;
  int64_t fetched = 0;
  bool ended = false, failed = false;
  engine.OnFrameReady = [&](void*) {
    TGstVideoFrameBuffer& frames = engine.FrameBuffer();
    // As the view does: the shared buffer when there is one, a copy only of a stored frame.
    if (take == Take::Shared && frames.FetchShared(shared))
      ++fetched;
    else
      fetched += frames.Fetch(frame);
  };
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

// The same decode, convert and scale chain parsed into this process, played to its end.
Run PlainRun(const std::string& file, double seconds, const std::string& videoTail) {
  const std::string description =
      "uridecodebin uri=file://" + file + " name=d d. ! video/x-raw ! queue ! " + videoTail +
      " d. ! audio/x-raw ! queue ! fakesink sync=true";
  GError* error = nullptr;
  const double before = SelfCpuMs();
  GstElement* pipeline = api::gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) api::g_error_free(error);
  if (pipeline == nullptr) return {};
  api::gst_object_ref_sink(pipeline);
  GstBus* bus = api::gst_element_get_bus(pipeline);
  api::gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* message = api::gst_bus_timed_pop_filtered(
      bus, GstClockTime((seconds * 3 + 20) * GST_SECOND), static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ended = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message != nullptr) api::gst_mini_object_unref(GST_MINI_OBJECT_CAST(message));
  api::gst_element_set_state(pipeline, GST_STATE_NULL);
  api::gst_object_unref(bus);
  api::gst_object_unref(pipeline);
  Run run;
  if (ended) run.CpuPerSecond = (SelfCpuMs() - before) / seconds;
  return run;
}

std::string ScaledTail(int32_t width, int32_t height) {
  return "videoconvert ! videoscale add-borders=false ! video/x-raw,format=BGRx,pixel-aspect-ratio=1/1,width=" +
         std::to_string(width) + ",height=" + std::to_string(height) + " ! fakesink sync=true";
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
  const int pairs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
  const std::string file = test::MediaFile(test::MediaKind::Mp4H264Aac1080p, seconds);
  std::printf("1080p30 H.264 playback of %.0f s in this process, CPU ms per second of media;\n"
              "median (min .. max) of %d interleaved pairs\n", seconds, pairs);
  struct Case {
    const char* Name;
    TGstVideoOutput Output;
    int32_t Width, Height;
    std::string Tail;
    Take Taken = Take::Shared;
  } cases[] = {
      {"frames 1920x1080", gvoFrames, 1920, 1080, ScaledTail(1920, 1080)},
      {"frames 640x360", gvoFrames, 640, 360, ScaledTail(640, 360)},
      {"1920x1080 copied", gvoFrames, 1920, 1080, ScaledTail(1920, 1080), Take::Copied},
      {"no video output", gvoNone, 0, 0, "fakesink sync=true"},
  };
  // One run of each first, which loads GStreamer and the decoder into this process.
  EngineRun(file, seconds, gvoNone, 0, 0);
  PlainRun(file, seconds, "fakesink sync=true");
  for (const Case& c : cases) {
    Series engine, plain, ratio;
    int64_t frames = 0;
    for (int pair = 0; pair < pairs; ++pair) {
      Run e, p;
      for (int side = 0; side < 2; ++side) {
        if ((side == 0) == (pair % 2 == 0))
          e = EngineRun(file, seconds, c.Output, c.Width, c.Height, c.Taken);
        else
          p = PlainRun(file, seconds, c.Tail);
      }
      if (e.CpuPerSecond < 0 || p.CpuPerSecond <= 0) continue;
      engine.Add(e.CpuPerSecond);
      plain.Add(p.CpuPerSecond);
      ratio.Add(e.CpuPerSecond / p.CpuPerSecond);
      frames = e.Frames;
    }
    std::printf("  %-18s engine %-22s plain pipeline %-22s ratio %s  (%lld frames)\n", c.Name,
                MedianSpread(engine, "%.1f").c_str(), MedianSpread(plain, "%.1f").c_str(), MedianSpread(ratio, "%.3f").c_str(),
                static_cast<long long>(frames));
    std::fflush(stdout);
  }
  return 0;
}
