// The recording probes on copied video whose pictures arrive in decode order, not in the order
// they show: the cut ends a file where nothing kept refers to a dropped picture, and the gate
// begins it without the leading pictures of its key frame. The probes run on a real pad with
// real buffers, one at a time, as the branch queue would push them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariApi.h"
#include "tests/recording/RecordingTestSupport.h"

namespace flumari::test {
namespace {

constexpr uint64_t kFrame = 40'000'000;  // 25 fps

struct Picture {
  int Shown;  // presentation time in frames
  bool Key;
};

// A B-pyramid as x264 sends it: I0 P4 B2 b1 b3, then P8 B6 b5 b7, P12 B10 b9 b11.
const std::vector<Picture> kPyramid = {{0, true},   {4, false},  {2, false}, {1, false}, {3, false},
                                       {8, false},  {6, false},  {5, false}, {7, false}, {12, false},
                                       {10, false}, {9, false},  {11, false}};

// An open group of pictures joined in its middle: pictures before the key frame, the key frame
// (a CRA) at 8, its leading pictures 5 6 7 (RASL, referring to pictures before it), then the
// trailing pictures.
const std::vector<Picture> kOpenGop = {{3, false},  {1, false},  {8, true},   {5, false},  {6, false},
                                       {7, false},  {12, false}, {10, false}, {9, false},  {11, false},
                                       {16, false}, {14, false}, {13, false}, {15, false}};

struct ProbeBench {
  ProbeBench() : element(MakeTestElement("identity")) {
    pad.reset(api::gst_element_get_static_pad(element.get(), "src"));
    auto owned = std::make_unique<TGstRecordStart>();
    start = owned.get();
    start->ExpectsVideo = true;
    branch.Data = std::move(owned);
    auto video = std::make_unique<TGstBranchPadItem>();
    video->Branch = &branch;
    video->Kind = gmkVideo;
    video->NeedsKeyFrame = true;
    item = video.get();
    branch.Pads.push_back(std::move(video));
  }
  // Runs `probe` on each picture in turn, as long as it stays installed; the frames it lets
  // through, in the order they came.
  template <typename Probe>
  std::vector<int> Passed(const std::vector<Picture>& pictures, Probe probe) {
    std::vector<int> passed;
    bool installed = true;
    for (const Picture& p : pictures) {
      GstBufferRef buffer(api::gst_buffer_new());
      GST_BUFFER_PTS(buffer.get()) = p.Shown * kFrame;
      if (!p.Key) GST_BUFFER_FLAG_SET(buffer.get(), GST_BUFFER_FLAG_DELTA_UNIT);
      GstPadProbeInfo info{};
      info.type = GST_PAD_PROBE_TYPE_BUFFER;
      info.data = buffer.get();
      const GstPadProbeReturn result = installed ? probe(info) : GST_PAD_PROBE_OK;
      if (result == GST_PAD_PROBE_REMOVE) installed = false;
      if (result != GST_PAD_PROBE_DROP) passed.push_back(p.Shown);
    }
    return passed;
  }

  GstElementRef element;
  GstPadRef pad;
  TGstBranchItem branch;
  TGstRecordStart* start;  // owned by the branch
  TGstBranchPadItem* item;  // owned by the branch
};

class RecordDecodeOrder : public GstRegistryTest {};

TEST_F(RecordDecodeOrder, CutEndsTheFileWhereDecodeOrderAllows) {
  struct Case {
    double CutFrames;
    std::vector<int> Kept;
  };
  // A picture shown before the cut but decoded after one at or after it refers to that one.
  const Case cases[] = {
      {5.5, {0, 4, 2, 1, 3}},
      {4, {0}},
      {8, {0, 4, 2, 1, 3}},
      {9, {0, 4, 2, 1, 3, 8, 6, 5, 7}},
      {20, {0, 4, 2, 1, 3, 8, 6, 5, 7, 12, 10, 9, 11}},
  };
  for (const Case& c : cases) {
    ProbeBench bench;
    bench.start->Started = true;
    bench.start->StartTime = 0;
    bench.start->CutTime = static_cast<uint64_t>(c.CutFrames * kFrame);
    const std::vector<int> kept = bench.Passed(
        kPyramid, [&](GstPadProbeInfo& info) { return RecordCutProbe(*bench.item, bench.pad.get(), &info); });
    EXPECT_EQ(kept, c.Kept) << "cut at frame " << c.CutFrames;
  }
}

TEST_F(RecordDecodeOrder, GateBeginsTheFileWithoutLeadingPictures) {
  ProbeBench bench;
  const std::vector<int> passed = bench.Passed(
      kOpenGop, [&](GstPadProbeInfo& info) { return RecordGateProbe(*bench.item, bench.pad.get(), &info); });
  EXPECT_EQ(passed, (std::vector<int>{8, 12, 10, 9, 11, 16, 14, 13, 15}));
  EXPECT_TRUE(bench.start->Started);
  EXPECT_EQ(bench.start->StartTime, 8 * kFrame);
}

}  // namespace
}  // namespace flumari::test
