// The video paths against the real GStreamer, headless: frames for the view, view-size
// changes, coalesced notifications, accurate seeks, snapshots and the output fall-backs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/Tick.h"
#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;
using test::MediaFile;
using test::MediaKind;

// A still, single-colour picture: every pixel of a snapshot is known.
constexpr int64_t kSecond = 1000000000LL;

constexpr const char* kRedSource =
    "videotestsrc pattern=red ! capsfilter caps=\"video/x-raw,width=176,height=144,framerate=25/1\"";

void UseFile(TGstEngine& engine, const std::string& path) {
  engine.Source().SetKind(gskFile);
  engine.Source().SetLocation(path);
}

void UseDescription(TGstEngine& engine, const std::string& description) {
  engine.Source().SetKind(gskDescription);
  engine.Source().SetDescription(description);
}

// The view's side of the frames output: every notification fetches the newest frame.
struct FrameView {
  explicit FrameView(EngineHarness& h) : H(h) {
    h.E().SetVideoOutput(gvoFrames);
    h.E().OnFrameReady = [this](void* sender) {
      ++Notices;
      if (sender != &H) ++WrongSender;
      if (H.E().FrameBuffer().Fetch(Frame)) ++Fetched;
    };
  }
  bool WaitForSize(int32_t width, int32_t height) {
    return H.PumpUntil([&] { return Frame.Width == width && Frame.Height == height; });
  }
  EngineHarness& H;
  TGstVideoFrame Frame;
  int Notices = 0;
  int Fetched = 0;
  int WrongSender = 0;
};

bool HasWarning(const EngineHarness& h, const std::string& text) {
  for (const test::SeenEvent& e : h.OfKind(geeWarning))
    if (e.Message.Text == text) return true;
  return false;
}

TEST(EngineFrames, FollowTheViewSizeWithoutRestarting) {
  EngineHarness h;
  FrameView view(h);
  UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 4.0));
  h.E().SetVideoSize(640, 480);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_EQ(h.E().VideoSinkName(), "appsink");
  ASSERT_TRUE(view.WaitForSize(640, 480)) << view.Frame.Width << "x" << view.Frame.Height;
  // A square area letterboxes the 4:3 picture; a wide one pillarboxes it.
  h.E().SetVideoSize(400, 400);
  EXPECT_TRUE(view.WaitForSize(400, 300)) << view.Frame.Width << "x" << view.Frame.Height;
  h.E().SetVideoSize(1000, 300);
  EXPECT_TRUE(view.WaitForSize(400, 300)) << view.Frame.Width << "x" << view.Frame.Height;
  h.E().SetKeepAspectRatio(false);
  EXPECT_TRUE(view.WaitForSize(1000, 300)) << view.Frame.Width << "x" << view.Frame.Height;
  EXPECT_EQ(h.States, (std::vector<TGstEngineState>{gesStarting, gesPlaying})) << h.Describe();
  EXPECT_EQ(view.WrongSender, 0);
  TGstVideoRect rect;
  bool known = false;
  EXPECT_TRUE(h.E().ComputeVideoRect(rect, known));
  EXPECT_TRUE(known);
}

TEST(EngineFrames, BlockedInterfaceGetsOneNoticeAndTheNewestFrame) {
  EngineHarness h;
  FrameView view(h);
  UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 4.0));
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return view.Fetched > 0; }));
  const int64_t storedBefore = h.E().FrameBuffer().FrameCount();
  // The user-interface thread is busy: frames keep arriving, notices do not pile up.
  usleep(500 * 1000);
  const int64_t storedDuring = h.E().FrameBuffer().FrameCount() - storedBefore;
  EXPECT_GE(storedDuring, 5);
  const int noticesBefore = view.Notices;
  base::ThreadQueue::Instance().ProcessQueue();
  EXPECT_EQ(view.Notices - noticesBefore, 1);
  EXPECT_GE(view.Frame.Timestamp, 400 * 1000 * 1000LL) << "the newest frame, not the first after the block";
}

struct SeekCase {
  const char* Name;
  TGstEngineState State;
  int64_t Target;
};

class EngineAccurateSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(EngineAccurateSeek, LandsWithinOneFrame) {
  const SeekCase& c = GetParam();
  EngineHarness h;
  FrameView view(h);
  UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 4.0));
  if (c.State == gesPaused)
    h.E().Pause();
  else
    h.E().Play();
  ASSERT_TRUE(h.WaitForState(c.State)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return view.Fetched > 0; })) << h.Describe();
  // The file's first frame may not start at 0 (the decoder's reordering delay).
  const int64_t offset = view.Frame.Timestamp;
  h.E().Seek(c.Target, true);
  constexpr int64_t kFrame = 1000000000LL / 30;
  auto landed = [&] { return view.Frame.Timestamp - offset; };
  ASSERT_TRUE(h.PumpUntil([&] { return landed() >= c.Target - kFrame && landed() < c.Target + 2 * kFrame; }))
      << landed();
  if (c.State == gesPaused) {
    // Paused, the one frame shown after the seek is the one at the target.
    EXPECT_NEAR(double(landed()), double(c.Target), double(kFrame));
    h.PumpUntil([] { return false; }, 300);
    EXPECT_NEAR(double(landed()), double(c.Target), double(kFrame));
    EXPECT_NEAR(double(h.E().Position()), double(c.Target), double(kFrame)) << "the position follows the seek";
  } else {
    // The position is held at the target only until the seek completes, then runs on.
    EXPECT_TRUE(h.PumpUntil([&] { return h.E().Position() > c.Target + kSecond / 3; }, 1500))
        << h.E().Position();
  }
  EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(Targets, EngineAccurateSeek,
                         testing::Values(SeekCase{"PausedMidFrame", gesPaused, 1510000000LL},
                                         SeekCase{"PausedBetweenKeyFrames", gesPaused, 2345000000LL},
                                         SeekCase{"Playing", gesPlaying, 2500000000LL}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(EngineSeek, UnseekableSourceWarnsAndFollowsThePipeline) {
  EngineHarness h;
  h.E().Source().SetKind(gskTest);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().Seek(5000000000LL, true);
  ASSERT_TRUE(h.WaitForKind(geeWarning)) << h.Describe();
  EXPECT_TRUE(HasWarning(h, "This source cannot seek")) << h.Describe();
  h.PumpUntil([] { return false; }, 500);
  EXPECT_LT(h.E().Position(), 4000000000LL);
  h.E().SetPlaybackRate(2.0);
  EXPECT_TRUE(h.PumpUntil([&] { return HasWarning(h, "The playback rate of this source cannot be changed"); }))
      << h.Describe();
}

// Memory of the painter's kind for the frames output: plain blocks, written down while live.
class RecordedFrameMemory : public TGstFrameMemory {
 public:
  void* Allocate(size_t bytes) override {
    void* block = std::malloc(bytes);
    std::lock_guard<std::mutex> guard(Lock);
    Live[reinterpret_cast<uintptr_t>(block)] = bytes;
    ++Allocated;
    return block;
  }
  void Release(void* block) override {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Live.erase(reinterpret_cast<uintptr_t>(block));
    }
    std::free(block);
  }
  // Whether [data, data + bytes) lies in one live block.
  bool Holds(const void* data, size_t bytes) const {
    std::lock_guard<std::mutex> guard(Lock);
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    for (const auto& [first, length] : Live)
      if (start >= first && start + bytes <= first + length) return true;
    return false;
  }
  size_t LiveBlocks() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Live.size();
  }
  int AllocatedBlocks() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Allocated;
  }

 private:
  mutable std::mutex Lock;
  std::map<uintptr_t, size_t> Live;
  int Allocated = 0;
};

struct FrameMemoryCase {
  const char* Name;
  bool File;  // a decoded file scaled to the view, else a pattern at the view's size
  int32_t Width, Height;
};

class EngineFrameMemory : public testing::TestWithParam<FrameMemoryCase> {};

// The converter (or scaler) writes into the given memory; FetchShared hands that very frame
// over, Fetch copies it out, snapshots still come, and every block goes back with the engine.
TEST_P(EngineFrameMemory, HoldsTheFramesAndKeepsTheBufferPromises) {
  const FrameMemoryCase& c = GetParam();
  auto memory = std::make_shared<RecordedFrameMemory>();
  {
    EngineHarness h;
    h.E().SetVideoOutput(gvoFrames);
    h.E().SetFrameMemory(memory);
    h.E().SetVideoSize(c.Width, c.Height);
    if (c.File)
      UseFile(h.E(), MediaFile(MediaKind::Mp4H264Aac, 4.0));
    else
      UseDescription(h.E(), kRedSource);
    std::shared_ptr<const TGstSharedFrame> shared;
    TGstVideoFrame copied;
    int sharedInMemory = 0, sharedOutside = 0, copies = 0, notices = 0;
    h.E().OnFrameReady = [&](void*) {
      TGstVideoFrameBuffer& frames = h.E().FrameBuffer();
      // Every other notice takes the frame as a copy.
      if (++notices % 2 == 0) {
        if (frames.Fetch(copied)) ++copies;
        return;
      }
      if (!frames.FetchShared(shared)) return;
      const size_t bytes = size_t(shared->Stride) * size_t(shared->Height);
      if (memory->Holds(shared->Pixels, bytes) && shared->Width == c.Width && shared->Height == c.Height)
        ++sharedInMemory;
      else
        ++sharedOutside;
    };
    TGstVideoFrame shot;
    h.E().OnSnapshot = [&](void*, const TGstVideoFrame* frame) {
      if (frame != nullptr) shot.Assign(*frame);
    };
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    ASSERT_TRUE(h.PumpUntil([&] { return sharedInMemory >= 5 && copies >= 5; }))
        << sharedInMemory << " shared in the memory, " << sharedOutside << " outside, " << copies << " copies";
    EXPECT_EQ(sharedOutside, 0);
    EXPECT_GT(memory->AllocatedBlocks(), 0);
    // A copy lives in the caller's array, not in a buffer's block.
    EXPECT_EQ(copied.Width, c.Width);
    EXPECT_EQ(copied.Height, c.Height);
    EXPECT_FALSE(memory->Holds(copied.Pixels.data(), copied.Pixels.size()));
    if (!c.File) {
      const uint8_t* p = copied.ScanLine(c.Height / 2) + (c.Width / 2) * 4;
      EXPECT_GE(p[2], 247) << "red";
      EXPECT_LE(p[0], 8) << "blue";
    }
    h.E().TakeSnapshot();
    EXPECT_TRUE(h.PumpUntil([&] { return !shot.IsEmpty(); })) << h.Describe();
    h.E().Stop();
    EXPECT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
    shared.reset();
  }
  EXPECT_EQ(memory->LiveBlocks(), 0u) << "blocks kept after the engine went";
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineFrameMemory,
                         testing::Values(FrameMemoryCase{"PatternAtItsSize", false, 176, 144},
                                         FrameMemoryCase{"FileScaled", true, 640, 480}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct SnapshotCase {
  const char* Name;
  TGstVideoOutput Output;
};

class EngineSnapshot : public testing::TestWithParam<SnapshotCase> {};

TEST_P(EngineSnapshot, HasTheSourceSizeAndColours) {
  EngineHarness h;
  h.E().SetVideoOutput(GetParam().Output);
  h.E().SetVideoSize(640, 480);
  UseDescription(h.E(), kRedSource);
  TGstVideoFrame shot;
  int answers = 0;
  h.E().OnSnapshot = [&](void*, const TGstVideoFrame* frame) {
    ++answers;
    if (frame != nullptr) shot.Assign(*frame);
  };
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().TakeSnapshot();
  ASSERT_TRUE(h.PumpUntil([&] { return answers > 0; })) << h.Describe();
  ASSERT_FALSE(shot.IsEmpty()) << h.Describe();
  EXPECT_EQ(shot.Width, 176);
  EXPECT_EQ(shot.Height, 144);
  for (int32_t row : {0, 72, 143}) {
    const uint8_t* p = shot.ScanLine(row) + 88 * 4;
    EXPECT_LE(p[0], 8) << "blue";
    EXPECT_LE(p[1], 8) << "green";
    EXPECT_GE(p[2], 247) << "red";
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, EngineSnapshot,
                         testing::Values(SnapshotCase{"Frames", gvoFrames}, SnapshotCase{"None", gvoNone}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(EngineVideoOutput, OverlayWithoutWindowDeliversFrames) {
  EngineHarness h;
  FrameView view(h);
  h.E().SetVideoOutput(gvoOverlay);
  UseDescription(h.E(), kRedSource);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_TRUE(HasWarning(h, "No window for the video; the video is delivered as frames")) << h.Describe();
  EXPECT_EQ(h.E().VideoSinkName(), "appsink");
  EXPECT_TRUE(view.WaitForSize(176, 144));
}

// A stream without a frame rate in its caps gets one measured from its timestamps.
TEST(EngineTracks, FrameRateIsMeasuredWhenTheCapsGiveNone) {
  EngineHarness h;
  UseDescription(h.E(),
                 "videotestsrc ! capsfilter caps=\"video/x-raw,width=64,height=48,framerate=25/1\" ! "
                 "videorate drop-only=true ! capsfilter caps=\"video/x-raw,framerate=0/1\"");
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().TrackInfo(gmkVideo, 0).FrameRateMeasured; }, 5000)) << h.Describe();
  const TGstTrackInfo info = h.E().TrackInfo(gmkVideo, 0);
  EXPECT_NEAR(info.FrameRate, 25.0, 1.5);
  EXPECT_EQ(info.Width, 64);
  EXPECT_TRUE(info.Linked);
}

}  // namespace
}  // namespace flumari
