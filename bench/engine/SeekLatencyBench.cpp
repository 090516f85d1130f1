// Time from a seek to the first new frame, and from a track switch to the first new frame,
// in frames mode; against a plain GStreamer pipeline (decode, convert, appsink) in the same
// process that seeks, or is rebuilt at the position, the way the engine does it.
//
// Pairs of blocks are interleaved and the median and spread of their ratios printed.
//
//   flumari-bench-seek [runs a block (5)] [pairs (5)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"
#include "engine/FlumariEngine.h"
#include "runtime/FlumariLibrary.h"
#include "tests/fixtures/MediaFiles.h"

namespace {

using namespace flumari;

constexpr int64_t kSecond = 1000000000LL;

double NowMs() { return static_cast<double>(base::MonotonicNs()) / 1e6; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

struct FramesEngine {
  explicit FramesEngine(const std::string& file) {
    Engine.Source().SetKind(gskFile);
    Engine.Source().SetLocation(file);
    Engine.SetVideoOutput(gvoFrames);
    Engine.SetVideoSize(640, 360);
    Engine.OnFrameReady = [this](void*) {
      if (Engine.FrameBuffer().Fetch(Frame)) {
        if (Offset < 0) Offset = Frame.Timestamp;
        ++Fetched;
      }
    };
    Engine.OnStateChanged = [this](void*, TGstEngineState, TGstEngineState state) { Playing = state == gesPlaying; };
  }
  bool Pump(const std::function<bool()>& done) { return base::ThreadQueue::Instance().PumpUntil(done, 15000); }
  int64_t StreamTime() const { return Frame.Timestamp - Offset; }
  TGstEngine Engine;
  TGstVideoFrame Frame;
  int64_t Offset = -1;
  int64_t Fetched = 0;
  bool Playing = false;
};

// Seeks back and forth while playing; milliseconds to the first frame at the target.
std::vector<double> EngineSeeks(const std::string& file, int runs) {
  FramesEngine e(file);
  e.Engine.Play();
  e.Pump([&] { return e.Playing && e.Fetched > 0; });
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const int64_t target = (i % 2 == 0 ? 6 : 2) * kSecond + (i % 5) * kSecond / 10;
    const double start = NowMs();
    e.Engine.Seek(target, true);
    if (e.Pump([&] { return std::llabs(e.StreamTime() - target) < kSecond / 15; })) times.push_back(NowMs() - start);
  }
  return times;
}

std::vector<double> EngineTrackSwitches(const std::string& file, int runs) {
  FramesEngine e(file);
  e.Engine.Play();
  e.Pump([&] { return e.Playing && e.Fetched > 0; });
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    e.Pump([&] { return e.StreamTime() >= kSecond; });
    e.Playing = false;
    const int64_t fetched = e.Fetched;
    const double start = NowMs();
    e.Engine.SetSelectedTrack(gmkAudio, (i + 1) % 2);
    if (e.Pump([&] { return e.Playing && e.Fetched > fetched + 1; })) times.push_back(NowMs() - start);
    e.Engine.Seek(0, true);
  }
  return times;
}

// The same decode, convert and scale chain into an appsink, driven by hand.
class PlainPipeline {
 public:
  explicit PlainPipeline(const std::string& file) : File(file) { Build(); }
  ~PlainPipeline() { Drop(); }

  void Build() {
    const std::string description = "uridecodebin uri=file://" + File +
                                    " name=d d. ! queue ! videoconvert ! videoscale ! "
                                    "video/x-raw,format=BGRx,width=640,height=360 ! appsink name=sink sync=true "
                                    "d. ! queue ! fakesink sync=true";
    GError* error = nullptr;
    Pipeline = api::gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) api::g_error_free(error);
    if (Pipeline != nullptr) api::gst_object_ref_sink(Pipeline);
    Sink = api::gst_bin_get_by_name(GST_BIN_CAST(Pipeline), "sink");
  }
  void Drop() {
    if (Sink != nullptr) api::gst_object_unref(Sink);
    if (Pipeline != nullptr) {
      api::gst_element_set_state(Pipeline, GST_STATE_NULL);
      api::gst_object_unref(Pipeline);
    }
    Sink = nullptr;
    Pipeline = nullptr;
  }
  void Play() {
    api::gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    api::gst_element_get_state(Pipeline, nullptr, nullptr, 10 * GST_SECOND);
  }
  bool Seek(int64_t target) {
    return api::gst_element_seek_simple(Pipeline, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target);
  }
  // Pulls samples until one of stream time near `target`; its running time is not used.
  bool WaitForFrameAt(int64_t target) {
    for (;;) {
      GstSample* sample = api::gst_app_sink_try_pull_sample(reinterpret_cast<GstAppSink*>(Sink), 5 * GST_SECOND);
      if (sample == nullptr) return false;
      GstBuffer* buffer = api::gst_sample_get_buffer(sample);
      const int64_t pts = buffer != nullptr ? static_cast<int64_t>(GST_BUFFER_PTS(buffer)) : -1;
      api::gst_mini_object_unref(reinterpret_cast<GstMiniObject*>(sample));
      if (Offset < 0) Offset = pts;
      if (std::llabs(pts - Offset - target) < kSecond / 15) return true;
    }
  }
  GstElement* Pipeline = nullptr;
  GstElement* Sink = nullptr;
  std::string File;
  int64_t Offset = -1;
};

std::vector<double> PlainSeeks(const std::string& file, int runs) {
  PlainPipeline p(file);
  p.Play();
  p.WaitForFrameAt(0);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const int64_t target = (i % 2 == 0 ? 6 : 2) * kSecond + (i % 5) * kSecond / 10;
    const double start = NowMs();
    if (p.Seek(target) && p.WaitForFrameAt(target)) times.push_back(NowMs() - start);
  }
  return times;
}

// A rebuild at the position: tear down, build, preroll, seek, play, first frame.
std::vector<double> PlainRestarts(const std::string& file, int runs) {
  PlainPipeline p(file);
  p.Play();
  p.WaitForFrameAt(0);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const int64_t target = kSecond;
    const double start = NowMs();
    const int64_t offset = p.Offset;
    p.Drop();
    p.Build();
    p.Offset = offset;
    api::gst_element_set_state(p.Pipeline, GST_STATE_PAUSED);
    api::gst_element_get_state(p.Pipeline, nullptr, nullptr, 10 * GST_SECOND);
    p.Seek(target);
    p.Play();
    if (p.WaitForFrameAt(target)) times.push_back(NowMs() - start);
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int pairs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
  const std::string file = test::MediaFile(test::MediaKind::Mp4H264Aac1080p, 10.0);
  const std::string tracks = test::MediaFile(test::MediaKind::MkvTwoAudioTracks, 10.0);
  // Each pair: one block of runs on a fresh engine and one on a fresh plain pipeline, the
  // order alternating; the block's median gives the pair's ratio.
  bench::Series engineSeek, plainSeek, seekRatio, engineSwitch, plainRestart, switchRatio;
  for (int pair = 0; pair < pairs; ++pair) {
    double es = -1, ps = -1, et = -1, pr = -1;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (pair % 2 == 0)) {
        es = Median(EngineSeeks(file, runs));
        et = Median(EngineTrackSwitches(tracks, runs));
      } else {
        ps = Median(PlainSeeks(file, runs));
        pr = Median(PlainRestarts(tracks, runs));
      }
    }
    if (es > 0 && ps > 0) {
      engineSeek.Add(es);
      plainSeek.Add(ps);
      seekRatio.Add(es / ps);
    }
    if (et > 0 && pr > 0) {
      engineSwitch.Add(et);
      plainRestart.Add(pr);
      switchRatio.Add(et / pr);
    }
  }
  std::printf("first new frame in this process, ms (frames mode, view 640x360); median (min .. max) of %d\n"
              "interleaved pairs, each the median of %d runs\n",
              pairs, runs);
  std::printf("  accurate seek, 1080p H.264   engine %-22s plain pipeline %-22s ratio %s\n",
              bench::MedianSpread(engineSeek, "%.1f").c_str(), bench::MedianSpread(plainSeek, "%.1f").c_str(),
              bench::MedianSpread(seekRatio, "%.2f").c_str());
  std::printf("  audio track switch, 320x240  engine %-22s plain rebuild  %-22s ratio %s\n",
              bench::MedianSpread(engineSwitch, "%.1f").c_str(), bench::MedianSpread(plainRestart, "%.1f").c_str(),
              bench::MedianSpread(switchRatio, "%.2f").c_str());
  return 0;
}
