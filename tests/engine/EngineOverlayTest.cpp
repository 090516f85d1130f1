// The overlay output under X: every renderer with its fall-backs into a window the test
// creates, and a snapshot of what the window shows. Skipped without a display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include "runtime/FlumariLibrary.h"
#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace flumari {
namespace {

using test::EngineHarness;

constexpr const char* kRedSource =
    "videotestsrc pattern=red ! capsfilter caps=\"video/x-raw,width=176,height=144,framerate=25/1\"";

class XWindow {
 public:
  XWindow() {
    Display = XOpenDisplay(nullptr);
    if (Display == nullptr) return;
    Window = XCreateSimpleWindow(Display, DefaultRootWindow(Display), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(Display, Window);
    XSync(Display, False);
  }
  ~XWindow() {
    if (Display == nullptr) return;
    XDestroyWindow(Display, Window);
    XCloseDisplay(Display);
  }
  bool CentreIsRed() const {
    XImage* image = XGetImage(Display, Window, 160, 120, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return ((pixel >> 16) & 0xFF) >= 240 && ((pixel >> 8) & 0xFF) <= 16 && (pixel & 0xFF) <= 16;
  }
  ::Display* Display = nullptr;
  ::Window Window = 0;
};

std::vector<std::string> Warnings(const EngineHarness& h) {
  std::vector<std::string> texts;
  for (const test::SeenEvent& e : h.OfKind(geeWarning)) texts.push_back(e.Message.Text);
  return texts;
}

// Plays the red picture into the window; false when the engine did not reach PLAYING.
// The engine's video sink, found through the pipeline that a branch's pad on the video tee
// belongs to; the branch is taken off again at once. Empty when there is none.
GstElementRef VideoSinkOf(EngineHarness& h) {
  TGstMediaKinds video;
  video.Include(gmkVideo);
  TGstBranchItem* branch =
      h.E().OpenBranch("queue name=flumari_branch_video_queue ! fakesink sync=false", video, 0, true, "", nullptr)
          .release();
  GstObjectRef<GstObject> pipeline;
  if (branch->Pads.size() == 1) {
    GstElementRef tee(api::gst_pad_get_parent_element(branch->Pads[0]->TeePad.get()));
    pipeline.reset(api::gst_object_get_parent(GST_OBJECT_CAST(tee.get())));
  }
  h.E().DetachBranch(branch);
  h.E().RemoveBranch(branch);
  if (!pipeline) return {};
  return GstElementRef(api::gst_bin_get_by_name(GST_BIN_CAST(pipeline.get()), "flumari_video_sink"));
}

bool PlayInto(EngineHarness& h, const XWindow& window, TGstVideoRenderer renderer, const std::string& sink = "") {
  h.E().Source().SetKind(gskDescription);
  h.E().Source().SetDescription(kRedSource);
  h.E().SetVideoOutput(gvoOverlay);
  h.E().SetVideoRenderer(renderer);
  h.E().SetVideoSink(sink);
  h.E().SetWindowHandle(window.Window);
  h.E().SetVideoSize(320, 240);
  h.E().Play();
  return h.WaitForState(gesPlaying);
}

struct RendererCase {
  const char* Name;
  TGstVideoRenderer Renderer;
  const char* Sink;
  const char* SinkInUse;
  std::vector<std::string> Warnings;  // a text ending in "*" is a prefix
};

class EngineOverlay : public testing::TestWithParam<RendererCase> {};

TEST_P(EngineOverlay, OpensTheRendererOrFallsBack) {
  XWindow window;
  if (window.Display == nullptr) GTEST_SKIP() << "no X display";
  const RendererCase& c = GetParam();
  EngineHarness h;
  ASSERT_TRUE(PlayInto(h, window, c.Renderer, c.Sink)) << h.Describe();
  h.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(h.E().VideoSinkName(), c.SinkInUse);
  const std::vector<std::string> seen = Warnings(h);
  ASSERT_EQ(seen.size(), c.Warnings.size()) << h.Describe();
  for (size_t i = 0; i < seen.size(); ++i) {
    const std::string& wanted = c.Warnings[i];
    if (!wanted.empty() && wanted.back() == '*')
      EXPECT_EQ(seen[i].rfind(wanted.substr(0, wanted.size() - 1), 0), 0u) << seen[i];
    else
      EXPECT_EQ(seen[i], wanted);
  }
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

const char* const kAuto = "the automatic choice is used";

INSTANTIATE_TEST_SUITE_P(
    Renderers, EngineOverlay,
    testing::Values(
        RendererCase{"X11", gvrX11, "", "ximagesink", {}},
        RendererCase{"Automatic", gvrAuto, "", "ximagesink", {}},
        RendererCase{"OpenGL", gvrOpenGL, "", "glimagesink", {}},
        RendererCase{"XVideoFallsBack",
                     gvrXVideo,
                     "",
                     "ximagesink",
                     {"The video sink could not be opened: xvimagesink",
                      std::string("The video sink xvimagesink cannot be used; ") + kAuto}},
        RendererCase{"Direct3D11",
                     gvrDirect3D11,
                     "",
                     "ximagesink",
                     {std::string("The video renderer Direct3D 11 does not exist on this platform; ") + kAuto}},
        RendererCase{"CustomFactory", gvrCustom, " ximagesink ", "ximagesink", {}},
        RendererCase{"CustomDescription", gvrCustom, "videoconvert ! ximagesink", "videoconvert ! ximagesink", {}},
        RendererCase{"CustomEmpty",
                     gvrCustom,
                     "  ",
                     "ximagesink",
                     {std::string("VideoRenderer is custom, but VideoSink is empty; ") + kAuto}},
        RendererCase{"CustomUnparsable",
                     gvrCustom,
                     "videoconvert ! nosuchsink_flumari",
                     "ximagesink",
                     {"Invalid video sink description: *",
                      std::string("The video sink videoconvert ! nosuchsink_flumari cannot be used; ") + kAuto}},
        RendererCase{"CustomMissing",
                     gvrCustom,
                     "nosuchsink_flumari",
                     "ximagesink",
                     {"GStreamer element is not available: nosuchsink_flumari",
                      std::string("The video sink nosuchsink_flumari cannot be used; ") + kAuto}},
        RendererCase{"Canvas", gvrCanvas, "", "appsink", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The sink that worked last is the fall-back of the next start.
TEST(EngineOverlayFallBack, GoesBackToThePreviousSink) {
  XWindow window;
  if (window.Display == nullptr) GTEST_SKIP() << "no X display";
  struct Run {
    TGstVideoRenderer First;
    const char* Sink;
    const char* SinkInUse;
    std::vector<std::string> Warnings;
  } runs[] = {
      {gvrX11, "nosuchsink_flumari", "ximagesink",
       {"GStreamer element is not available: nosuchsink_flumari",
        "The video sink nosuchsink_flumari cannot be used; going back to ximagesink"}},
      {gvrCanvas, "nosuchsink_flumari", "appsink",
       {"GStreamer element is not available: nosuchsink_flumari",
        "The video sink nosuchsink_flumari cannot be used; going back to the canvas"}},
  };
  for (const Run& run : runs) {
    EngineHarness h;
    ASSERT_TRUE(PlayInto(h, window, run.First)) << h.Describe();
    h.E().Stop();
    ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
    h.Clear();
    ASSERT_TRUE(PlayInto(h, window, gvrCustom, run.Sink)) << h.Describe();
    h.PumpUntil([] { return false; }, 200);
    EXPECT_EQ(h.E().VideoSinkName(), run.SinkInUse);
    EXPECT_EQ(Warnings(h), run.Warnings) << h.Describe();
  }
}

TEST(EngineOverlaySnapshot, HasTheSourceSizeAndColours) {
  XWindow window;
  if (window.Display == nullptr) GTEST_SKIP() << "no X display";
  EngineHarness h;
  TGstVideoFrame shot;
  int answers = 0;
  h.E().OnSnapshot = [&](void*, const TGstVideoFrame* frame) {
    ++answers;
    if (frame != nullptr) shot.Assign(*frame);
  };
  int exposes = 0;
  h.E().OnExposeRequest = [&](void*) { ++exposes; };
  ASSERT_TRUE(PlayInto(h, window, gvrX11)) << h.Describe();
  // The sink draws into the test's own window.
  EXPECT_TRUE(h.PumpUntil([&] { return window.CentreIsRed(); }, 3000));
  h.E().TakeSnapshot();
  ASSERT_TRUE(h.PumpUntil([&] { return answers > 0; })) << h.Describe();
  ASSERT_FALSE(shot.IsEmpty()) << h.Describe();
  EXPECT_EQ(shot.Width, 176);
  EXPECT_EQ(shot.Height, 144);
  const uint8_t* p = shot.ScanLine(72) + 88 * 4;
  EXPECT_LE(p[0], 8);
  EXPECT_LE(p[1], 8);
  EXPECT_GE(p[2], 247);
  // The scaler in front of ximagesink follows the window's size and asks for a repaint.
  h.E().SetVideoSize(200, 100);
  EXPECT_TRUE(h.PumpUntil([&] { return exposes > 0; })) << h.Describe();
}

// A raw source that ximagesink takes as it is: while the video output is the tee's only one,
// the source fills the sink's own shared-memory images, so the sink draws each frame without
// copying it first. A branch opened and closed again changes nothing of that.
TEST(EngineOverlayAllocation, FramesComeFromTheSinksOwnImages) {
  XWindow window;
  if (window.Display == nullptr) GTEST_SKIP() << "no X display";
  EngineHarness h;
  h.E().Source().SetKind(gskDescription);
  h.E().Source().SetDescription(
      "videotestsrc is-live=true ! capsfilter caps=\"video/x-raw,format=BGRx,width=320,height=240,framerate=25/1\"");
  h.E().SetVideoOutput(gvoOverlay);
  h.E().SetVideoRenderer(gvrX11);
  h.E().SetWindowHandle(window.Window);
  h.E().SetVideoSize(320, 240);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_EQ(h.E().VideoSinkName(), "ximagesink");

  GstElementRef sink = VideoSinkOf(h);
  ASSERT_TRUE(sink);
  GstPadRef pad(api::gst_element_get_static_pad(sink.get(), "sink"));

  struct Pools {
    std::atomic<int> Own{0}, Other{0};
  } pools;
  const gulong probe = api::gst_pad_add_probe(
      pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstBuffer* buffer = api::gst_pad_probe_info_get_buffer(info);
        const bool own = buffer != nullptr && buffer->pool != nullptr &&
                         std::string(GST_OBJECT_NAME(buffer->pool)).rfind("ximage", 0) == 0;
        ++(own ? static_cast<Pools*>(data)->Own : static_cast<Pools*>(data)->Other);
        return GST_PAD_PROBE_OK;
      },
      &pools, nullptr);
  EXPECT_TRUE(h.PumpUntil([&] { return pools.Own + pools.Other >= 10; }, 5000)) << h.Describe();
  api::gst_pad_remove_probe(pad.get(), probe);
  EXPECT_EQ(pools.Other, 0) << pools.Own << " frames from the sink's images";
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

// A race: going into and out of full screen, a form shows or hides its panels one by one, so
// the view's size changes about eight times within milliseconds. Each change renegotiates the
// scaler in front of ximagesink while frames are in flight; none may stop the stream, so a
// file keeps playing where it was, without an error, a warning or a reconnection.
// Plays `file` with `renderer` and resizes it in bursts.
void ResizeInBursts(const std::string& file, const XWindow& window, TGstVideoRenderer renderer,
                    const char* sinkName) {
  EngineHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(file);
  h.E().SetVideoOutput(gvoOverlay);
  h.E().SetVideoRenderer(renderer);
  h.E().SetWindowHandle(window.Window);
  h.E().SetVideoSize(640, 304);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_EQ(h.E().VideoSinkName(), sinkName);
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() > 0; })) << h.Describe();
  // Start-up may warn about the sound output; only what the resizing causes counts.
  h.Clear();

  static constexpr int32_t kSizes[][2] = {{640, 304}, {640, 340}, {640, 376}, {640, 381},
                                          {640, 501}, {640, 533}, {900, 760}, {1920, 1080}};
  int64_t last = h.E().Position();
  for (int run = 0; run < 20; ++run) {
    const bool up = run % 2 == 0;
    for (int i = 0; i < 8; ++i) {
      const auto& size = kSizes[up ? i : 7 - i];
      h.E().SetVideoSize(size[0], size[1]);
      h.PumpUntil([] { return false; }, 2);
    }
    h.PumpUntil([] { return false; }, 10);
    const int64_t now = h.E().Position();
    EXPECT_GE(now, last) << "run " << run << ": the position went back\n" << h.Describe();
    last = now;
    if (h.Count(geeError) + h.Count(geeWarning) + h.Count(geeReconnecting) > 0) break;
  }
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
  EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
  ASSERT_EQ(h.E().State(), gesPlaying) << h.Describe();

  // The picture ends at the last size asked for, not at one the burst passed through.
  TGstVideoRect rect;
  bool videoKnown = false;
  ASSERT_TRUE(h.E().ComputeVideoRect(rect, videoKnown));
  ASSERT_TRUE(videoKnown);
  GstElementRef sink = VideoSinkOf(h);
  ASSERT_TRUE(sink);
  GstPadRef pad(api::gst_element_get_static_pad(sink.get(), "sink"));
  gint width = 0, height = 0;
  EXPECT_TRUE(h.PumpUntil(
      [&] {
        GstCapsRef caps(api::gst_pad_get_current_caps(pad.get()));
        if (!caps || api::gst_caps_get_size(caps.get()) == 0) return false;
        const GstStructure* s = api::gst_caps_get_structure(caps.get(), 0);
        api::gst_structure_get_int(s, "width", &width);
        api::gst_structure_get_int(s, "height", &height);
        return width == rect.Width && height == rect.Height;
      },
      3000))
      << width << "x" << height << " at the sink, " << rect.Width << "x" << rect.Height << " wanted";
}

TEST(EngineOverlayResize, BurstsOfSizeChangesKeepAFilePlaying) {
  XWindow window;
  if (window.Display == nullptr) GTEST_SKIP() << "no X display";
  // Frames often, so that many renegotiations meet a resize.
  test::TempDir dir;
  const std::string file = dir.File("fast.mp4");
  test::ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=320x240:rate=120", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast",
                             "-pix_fmt", "yuv420p", file},
                            {dir.File("ffmpeg.log"), {}, {}});
  const auto status = ffmpeg.Wait(30000);
  // Xlib defines Success as a macro.
  ASSERT_TRUE(status && status->code == 0) << "ffmpeg failed: " << ffmpeg.LogTail();
  {
    SCOPED_TRACE("overlay");
    ResizeInBursts(file, window, gvrX11, "ximagesink");
  }
  {
    SCOPED_TRACE("frames");
    ResizeInBursts(file, window, gvrCanvas, "appsink");
  }
}

// Runs in a fresh process, where no thread has asked for the overlay interface yet: 16
// overlay engines start at once from 16 threads, then one more must draw into its window.
[[noreturn]] void StartManyThenDrawAndExit() {
  constexpr int kEngines = 16;
  XWindow shared, window;
  std::vector<std::unique_ptr<EngineHarness>> engines;
  for (int i = 0; i < kEngines; ++i) {
    engines.push_back(std::make_unique<EngineHarness>());
    TGstEngine& e = engines.back()->E();
    e.Source().SetKind(gskDescription);
    e.Source().SetDescription(kRedSource);
    e.SetVideoOutput(gvoOverlay);
    // A sink without a window of its own: the engine itself is the first to ask whether it
    // draws into one, on 16 streaming threads at once.
    e.SetVideoRenderer(gvrCustom);
    e.SetVideoSink("fakesink");
    e.SetWindowHandle(shared.Window);
    e.SetVideoSize(320, 240);
  }
  std::latch ready(kEngines);
  std::vector<std::thread> threads;
  for (auto& engine : engines)
    threads.emplace_back([&ready, &engine] {
      ready.arrive_and_wait();
      engine->E().Play();
    });
  for (std::thread& thread : threads) thread.join();
  bool allPlaying = true;
  for (auto& engine : engines) allPlaying = engine->WaitForState(gesPlaying, 20000) && allPlaying;
  std::fprintf(stderr, "all playing: %d\n", allPlaying ? 1 : 0);
  engines.clear();

  EngineHarness h;
  const bool playing = PlayInto(h, window, gvrX11);
  const bool drawn = playing && h.PumpUntil([&] { return window.CentreIsRed(); }, 3000);
  std::fprintf(stderr, "overlay type known: %d\ndrawn into the window: %d\n",
               api::gst_video_overlay_get_type() != 0 ? 1 : 0, drawn ? 1 : 0);
  h.E().Stop();
  h.WaitForState(gesStopped);
  std::exit(0);
}

// A race: 20 fresh processes in a row.
TEST(EngineOverlayStart, ManyEnginesAtOnceLeaveTheOverlayWorking) {
  if (XWindow().Display == nullptr) GTEST_SKIP() << "no X display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 20; ++run)
    EXPECT_EXIT(StartManyThenDrawAndExit(), testing::ExitedWithCode(0),
                "all playing: 1\n(.|\n)*overlay type known: 1\ndrawn into the window: 1")
        << "run " << run;
}

}  // namespace
}  // namespace flumari
