// The branch protocol on a running pipeline: bad descriptions leave nothing behind, a branch
// linked after the end still ends, and detaching between buffers keeps the stream flowing.
#include <gtest/gtest.h>

#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;

// Opens branches on a pipeline that is already playing or has already ended, then checks both the
// branch and the stream it hangs on. Each test drives an EngineHarness: it sets the source, plays,
// waits by pumping, and passes a description to OpenBranch. A good branch is held as a raw pointer
// that goes to DetachBranch first and RemoveBranch last; a bad one has to throw EGstEngineError.
constexpr const char* kVideoBranch = "queue name=flumari_branch_video_queue ! fakesink name=branch_sink sync=false";

TGstMediaKinds Kinds(std::initializer_list<TGstMediaKind> kinds) {
  TGstMediaKinds set;
  for (TGstMediaKind kind : kinds) set.Include(kind);
  return set;
}

bool PlayDescription(EngineHarness& h, const std::string& description) {
  h.E().Source().SetKind(gskDescription);
  h.E().Source().SetDescription(description);
  h.E().Play();
  return h.WaitForState(gesPlaying);
}

struct BadBranch {
  const char* Name;
  const char* Source;
  const char* Description;
  TGstMediaKind Kind;
  const char* Error;  // a prefix of the message
};

class EngineBadBranch : public testing::TestWithParam<BadBranch> {};

TEST_P(EngineBadBranch, RaisesAndLeavesThePipelineAsItWas) {
  const BadBranch& c = GetParam();
  EngineHarness h;
  ASSERT_TRUE(PlayDescription(h, c.Source)) << h.Describe();
  try {
    // A bad description throws inside OpenBranch, so release and RemoveBranch do not run. They
    // matter only if it opens after all: the branch is then taken away again before the failure is
    // recorded.
    h.E().RemoveBranch(h.E().OpenBranch(c.Description, Kinds({c.Kind}), 0, true, "", nullptr).release());
    ADD_FAILURE() << "opened";
  } catch (const EGstEngineError& e) {
    // Searching backwards from index 0 can match only at the start, so this tests for a prefix;
    // more text may follow, as after "Invalid branch description: ".
    EXPECT_EQ(std::string(e.what()).rfind(c.Error, 0), 0u) << e.what();
  }
  // The condition never holds, so this pumps for the full 300 ms and gives a late state, error or
  // warning time to arrive before the checks.
  h.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(h.States.back(), gesPlaying);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
}

constexpr const char* kVideoAndAudio =
    "videotestsrc is-live=true ! capsfilter caps=\"video/x-raw,width=64,height=48\" "
    "audiotestsrc is-live=true ! capsfilter caps=\"audio/x-raw,rate=48000\"";
constexpr const char* kAudioOnly = "audiotestsrc is-live=true ! capsfilter caps=\"audio/x-raw,rate=48000\"";

// Each row breaks one thing: a queue without the expected name, a video branch on a source with
// audio alone, and a doubled "!" that does not parse.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, EngineBadBranch,
    testing::Values(
        BadBranch{"NoQueue", kVideoAndAudio, "queue ! fakesink", gmkAudio,
                  "The branch has no queue named flumari_branch_audio_queue"},
        BadBranch{"NoStream", kAudioOnly, kVideoBranch, gmkVideo, "The branch has no stream to link to"},
        BadBranch{"Unparsable", kVideoAndAudio, "queue name=flumari_branch_video_queue ! ! fakesink", gmkVideo,
                  "Invalid branch description: "}),
    [](const auto& info) { return std::string(info.param.Name); });

// The stream ended before the branch was linked: its sticky events are replayed with an
// end of stream, so the branch can finish.
TEST(EngineBranch, LinkedAfterTheEndStillEnds) {
  EngineHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(test::MediaFile(test::MediaKind::Mp4H264Aac, 1.0));
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos)) << h.Describe();
  TGstBranchItem* branch = h.E().OpenBranch(kVideoBranch, Kinds({gmkVideo}), 0, true, "", nullptr).release();
  GstElementRef sink(api::gst_bin_get_by_name(GST_BIN_CAST(branch->Bin.get()), "branch_sink"));
  GstPadRef pad(api::gst_element_get_static_pad(sink.get(), "sink"));
  // The branch queue passes the events on from its own thread.
  EXPECT_TRUE(h.PumpUntil([&] { return GstEventRef(api::gst_pad_get_sticky_event(pad.get(), GST_EVENT_EOS, 0)) != nullptr; }, 3000));
  // End of stream comes last in stream order, so once the wait above has seen it, the other three
  // must already be stored on the pad.
  for (GstEventType type : {GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_SEGMENT, GST_EVENT_EOS}) {
    GstEventRef event(api::gst_pad_get_sticky_event(pad.get(), type, 0));
    EXPECT_TRUE(event) << api::gst_event_type_get_name(type);
  }
  h.E().DetachBranch(branch);
  h.E().RemoveBranch(branch);
}

TEST(EngineBranch, DetachedBetweenBuffersWhilePlaying) {
  EngineHarness h;
  h.E().SetVideoOutput(gvoFrames);
  TGstVideoFrame frame;
  h.E().OnFrameReady = [&](void*) { h.E().FrameBuffer().Fetch(frame); };
  ASSERT_TRUE(PlayDescription(h, kVideoAndAudio)) << h.Describe();
  for (int round = 0; round < 5; ++round) {
    TGstBranchItem* branch = h.E().OpenBranch(kVideoBranch, Kinds({gmkVideo}), 0, true, "", nullptr).release();
    // One requested kind gives one pad; stopping here otherwise also guards the Pads[0] below.
    ASSERT_EQ(branch->Pads.size(), 1u);
    h.PumpUntil([] { return false; }, 100);
    h.E().DetachBranch(branch);
    EXPECT_FALSE(api::gst_pad_is_linked(branch->Pads[0]->TeePad.get()));
    h.E().RemoveBranch(branch);
  }
  // Counted after the last branch is gone, so earlier frames cannot satisfy the wait: with 40
  // stored, it needs at least 44.
  const int64_t stored = h.E().FrameBuffer().FrameCount();
  EXPECT_TRUE(h.PumpUntil([&] { return h.E().FrameBuffer().FrameCount() > stored + 3; })) << "frames still flow";
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

}  // namespace
}  // namespace flumari
