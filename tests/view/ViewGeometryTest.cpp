// The video view without a display: the letterbox rectangle, the stored properties with
// the legacy "VideoMode", and the designing state.
#include <gtest/gtest.h>

#include "base/ThreadQueue.h"
#include "view/FlumariVideoView.h"

namespace flumari {
namespace {

struct LetterboxCase {
  const char* Name;
  int FrameWidth, FrameHeight, ClientWidth, ClientHeight;
  bool Keep;
  ui::Rect Expected;
};

const LetterboxCase LetterboxCases[] = {
    // Bars of 87 rows on top and 88 below.
    {"wide frame in a square", 1920, 1080, 400, 400, true, {0, 87, 400, 312}},
    // 4 x 3 first comes out 1000 x 750, too high: 400 x 300 with bars left and right.
    {"narrow frame in a wide area", 4, 3, 1000, 300, true, {300, 0, 700, 300}},
    {"exact fit", 400, 225, 400, 225, true, {0, 0, 400, 225}},
    {"aspect off stretches", 1920, 1080, 400, 400, false, {0, 0, 400, 400}},
    {"no frame", 0, 0, 400, 400, true, {0, 0, 400, 400}},
    {"empty client", 1920, 1080, 0, 300, true, {0, 0, 0, 300}},
    // Products beyond 32 bits.
    {"huge frame", 2000000, 1000000, 60000, 60000, true, {0, 15000, 60000, 45000}},
};

TEST(VideoViewLetterbox, RectanglesOfTheEdgeCases) {
  for (const LetterboxCase& c : LetterboxCases)
    EXPECT_EQ(TGstVideoView::FrameDrawRect(c.FrameWidth, c.FrameHeight, c.ClientWidth, c.ClientHeight, c.Keep),
              c.Expected)
        << c.Name;
}

TEST(VideoViewProperties, DefaultsAreNotStoredAndVideoModeIsOnlyRead) {
  TGstVideoView view;
  const auto& table = TGstVideoView::Properties();
  EXPECT_TRUE(table.WriteStored(view).empty());
  EXPECT_EQ(view.ClientWidth(), 320);
  EXPECT_EQ(view.ClientHeight(), 180);
  EXPECT_EQ(view.Color(), ui::colors::Black);

  table.Read(view, "VideoMode", "gvmOverlay");
  EXPECT_EQ(view.VideoRenderer(), gvrAuto);
  table.Read(view, "VideoMode", "gvmCanvas");
  EXPECT_EQ(view.VideoRenderer(), gvrCanvas);
  table.Read(view, "AudioSinkDescription", "fakesink");
  table.Read(view, "Volume", "0.5");

  const auto stored = table.WriteStored(view);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"VideoRenderer", "gvrCanvas"}, {"AudioSinkDescription", "fakesink"}, {"Volume", "0.5"}};
  EXPECT_EQ(stored, expected);  // never "VideoMode"
  EXPECT_THROW(table.Read(view, "VideoRenderer", "gvrPaint"), EGstError);
}

// The engine reports "starting" on its own threads some time after Play: the view is watched
// long enough for that report, and the same view started outside design time shows that
// the report does come.
TEST(VideoViewDesigning, PlayDoesNothing) {
  TGstVideoView view;
  view.Source().SetKind(gskTest);
  view.SetVideoRenderer(gvrCanvas);
  std::vector<TGstEngineState> states;
  std::vector<std::string> errors;
  view.OnStateChanged = [&](void*, TGstEngineState, TGstEngineState state) { states.push_back(state); };
  view.OnError = [&](void*, const TGstEngineMessage& m) { errors.push_back(m.Text); };
  base::ThreadQueue& queue = base::ThreadQueue::Instance();

  view.SetDesigning(true);
  view.Play();
  view.Pause();
  queue.PumpFor(1500);
  EXPECT_TRUE(states.empty()) << "the engine was started at design time";
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(view.State(), gesStopped);
  EXPECT_EQ(view.LastError(), "");
  EXPECT_FALSE(view.OverlayActive());
  EXPECT_EQ(view.GetEngine(), dynamic_cast<IGstAnalysisSource&>(view).GetEngine());
  EXPECT_NE(view.GetEngine(), nullptr);

  view.SetDesigning(false);
  view.Play();
  EXPECT_TRUE(queue.PumpUntil([&] { return !states.empty(); }, 10000)) << "no start reported at run time";
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), gesStarting);
  view.Stop();
  queue.PumpUntil([&] { return view.State() == gesStopped; }, 10000);
}

}  // namespace
}  // namespace flumari
