// Time from Play to the first video frame in this process, for the built-in test source and a
// local file: a fresh engine in frames mode against the same source parsed by
// gst_parse_launch into the same conversion and an appsink, both after GStreamer was loaded
// and both ending when the first frame reaches this thread. Pairs are interleaved (the order
// alternates); the median and spread of the per-pair ratios are printed. Then the CPU an idle
// engine uses once it has settled, stopped and paused on the file, the paused one against the
// plain pipeline paused on the same file.
//
//   flumari-bench-engine [pairs (10)] [idle seconds (10)]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"
#include "bench/ProcessCpu.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariSource.h"
#include "runtime/FlumariLibrary.h"
#include "tests/fixtures/MediaFiles.h"

namespace {

using namespace flumari;
using bench::Series;
using bench::MedianSpread;

double NowMs() { return static_cast<double>(base::MonotonicNs()) / 1e6; }

// Milliseconds from Play to the first frame delivered to this thread, with a fresh engine.
double EngineToFirstFrame(const std::function<void(TGstSourceSettings&)>& setup) {
  TGstEngine engine;
  setup(engine.Source());
  engine.SetVideoOutput(gvoFrames);
  bool framed = false, failed = false;
  TGstVideoFrame frame;
  engine.OnFrameReady = [&](void*) { framed = framed || (engine.FrameBuffer().Fetch(frame) && !frame.IsEmpty()); };
  engine.OnError = [&](void*, const TGstEngineMessage& m) {
    std::fprintf(stderr, "engine error: %s\n", m.Text.c_str());
    failed = true;
  };
  const double start = NowMs();
  engine.Play();
  base::ThreadQueue::Instance().PumpUntil([&] { return framed || failed; }, 20000);
  const double elapsed = NowMs() - start;
  return framed ? elapsed : -1;
}

// The same source into the conversion the engine's frames mode uses, parsed and set PLAYING
// here; the parse counts, as the engine builds its pipeline after Play too.
double PlainToFirstFrame(const std::string& description) {
  const double start = NowMs();
  GError* error = nullptr;
  GstElement* pipeline = api::gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) api::g_error_free(error);
  if (pipeline == nullptr) return -1;
  api::gst_object_ref_sink(pipeline);
  GstElement* sink = api::gst_bin_get_by_name(GST_BIN_CAST(pipeline), "frames");
  api::gst_element_set_state(pipeline, GST_STATE_PLAYING);
  double elapsed = -1;
  if (GstSample* sample = api::gst_app_sink_try_pull_sample(reinterpret_cast<GstAppSink*>(sink), 20 * GST_SECOND)) {
    elapsed = NowMs() - start;
    api::gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample));
  }
  api::gst_element_set_state(pipeline, GST_STATE_NULL);
  api::gst_object_unref(sink);
  api::gst_object_unref(pipeline);
  return elapsed;
}

constexpr const char* FramesChain =
    "queue ! videoconvert ! videoscale add-borders=false ! video/x-raw,format=BGRx,pixel-aspect-ratio=1/1"
    " ! appsink name=frames sync=true";

std::string PlainFilePipeline(const std::string& file) {
  return "uridecodebin uri=file://" + file + " name=d d. ! video/x-raw ! " + FramesChain +
         " d. ! audio/x-raw ! queue ! fakesink sync=true";
}

void CompareStart(const char* name, int pairs, const std::function<void(TGstSourceSettings&)>& setup,
                  const std::string& plain) {
  Series engine, reference, ratio;
  for (int pair = 0; pair < pairs; ++pair) {
    double e = -1, r = -1;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (pair % 2 == 0))
        e = EngineToFirstFrame(setup);
      else
        r = PlainToFirstFrame(plain);
    }
    if (e < 0 || r <= 0) continue;
    engine.Add(e);
    reference.Add(r);
    ratio.Add(e / r);
  }
  std::printf("%-12s engine %-24s plain pipeline %-24s ratio %s\n", name, MedianSpread(engine, "%.1f").c_str(),
              MedianSpread(reference, "%.1f").c_str(), MedianSpread(ratio, "%.2f").c_str());
}

// CPU ms per second this process uses over `seconds`, after `settle` seconds of rest.
double IdleCpuPerSecond(double settle, double seconds) {
  base::ThreadQueue::Instance().PumpUntil([] { return false; }, uint32_t(settle * 1000));
  const double before = bench::SelfCpuMs(), start = NowMs();
  usleep(useconds_t(seconds * 1e6));
  return (bench::SelfCpuMs() - before) * 1000.0 / (NowMs() - start);
}

constexpr double Settle = 2.0;

double IdlePausedEngine(const std::string& file, double seconds) {
  TGstEngine engine;
  engine.Source().SetKind(gskFile);
  engine.Source().SetLocation(file);
  TGstEngineState state = gesStopped;
  engine.OnStateChanged = [&](void*, TGstEngineState, TGstEngineState s) { state = s; };
  engine.Pause();
  base::ThreadQueue::Instance().PumpUntil([&] { return state == gesPaused; }, 20000);
  return state == gesPaused ? IdleCpuPerSecond(Settle, seconds) : -1;
}

double IdlePausedPlain(const std::string& file, double seconds) {
  const std::string description = PlainFilePipeline(file);
  GError* error = nullptr;
  GstElement* pipeline = api::gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) api::g_error_free(error);
  if (pipeline == nullptr) return -1;
  api::gst_object_ref_sink(pipeline);
  api::gst_element_set_state(pipeline, GST_STATE_PAUSED);
  GstState state = GST_STATE_NULL;
  api::gst_element_get_state(pipeline, &state, nullptr, 20 * GST_SECOND);
  const double cpu = state == GST_STATE_PAUSED ? IdleCpuPerSecond(Settle, seconds) : -1;
  api::gst_element_set_state(pipeline, GST_STATE_NULL);
  api::gst_object_unref(pipeline);
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 10;
  const double idleSeconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
  const std::string file = test::MediaFile(test::MediaKind::Mp4H264Aac, 5.0);
  auto testSource = [](TGstSourceSettings& s) { s.SetKind(gskTest); };
  auto localFile = [&](TGstSourceSettings& s) {
    s.SetKind(gskFile);
    s.SetLocation(file);
  };
  // The test source description has the video first; its audio goes to a sink that keeps time.
  std::string testPlain = TestSourceDescription;
  testPlain.insert(testPlain.find(" audiotestsrc"), std::string(" ! ") + FramesChain);
  testPlain += " ! queue ! fakesink sync=true";
  const std::string filePlain = PlainFilePipeline(file);

  // Loads GStreamer (the engine does on its first start) and warms both paths once.
  const double cold = EngineToFirstFrame(testSource);
  PlainToFirstFrame(testPlain);
  std::printf("Play to the first frame in this process, ms; median (min .. max) of %d interleaved pairs\n"
              "(the first start, loading GStreamer, took %.1f ms and is not counted)\n",
              pairs, cold);
  CompareStart("test source", pairs, testSource, testPlain);
  CompareStart("local file", pairs, localFile, filePlain);

  std::printf("idle CPU, ms per second over %.0f s after %.0f s of rest\n", idleSeconds, Settle);
  {
    TGstEngine engine;
    engine.Source().SetKind(gskTest);
    TGstEngineState state = gesStopped;
    engine.OnStateChanged = [&](void*, TGstEngineState, TGstEngineState s) { state = s; };
    engine.Play();
    base::ThreadQueue::Instance().PumpUntil([&] { return state == gesPlaying; }, 20000);
    engine.Stop();
    base::ThreadQueue::Instance().PumpUntil([&] { return state == gesStopped; }, 20000);
    std::printf("  stopped engine (nothing to compare; ideally 0): %.3f\n", IdleCpuPerSecond(Settle, idleSeconds));
  }
  Series engine, plain, ratio;
  for (int pair = 0; pair < 5; ++pair) {
    double e = -1, p = -1;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (pair % 2 == 0))
        e = IdlePausedEngine(file, idleSeconds);
      else
        p = IdlePausedPlain(file, idleSeconds);
    }
    if (e < 0 || p < 0) continue;
    engine.Add(e);
    plain.Add(p);
    if (p > 0) ratio.Add(e / p);
  }
  std::printf("  paused on the file, 5 pairs: engine %s, plain pipeline %s, ratio %s\n", MedianSpread(engine, "%.3f").c_str(),
              MedianSpread(plain, "%.3f").c_str(), MedianSpread(ratio, "%.2f").c_str());
  return 0;
}
