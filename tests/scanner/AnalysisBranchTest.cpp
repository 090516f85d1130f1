// The engine's analysis branch on a real pipeline: a generated QR picture played as live
// video reaches the barcode scanner, the branch opens and closes with the consumers' wish
// while the display keeps its frames, and engine and scanner part in either order; a video of
// outside-made codes, as made and dimmed, is read through the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AnalysisTestSupport.h"
#include "ReaderScenes.h"
#include "analysis/FlumariAnalysis.h"
#include "analysis/FlumariAnalysisSource.h"
#include "analysis/FlumariBarcode.h"
#include "analysis/FlumariZXing.h"
#include "base/Tick.h"
#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari::test {
namespace {

constexpr const char* kQrText = "flumari analysis branch";

// The QR picture, made once per process with qrencode.
const std::string& QrPicture() {
  static TempDir dir("flumari-analysis-branch");
  static const std::string path = [] {
    std::string file = dir.File("qr.png");
    ChildProcess qrencode({"qrencode", "-s", "6", "-m", "4", "-o", file, kQrText});
    auto status = qrencode.Wait(10000);
    if (!status || !status->Success()) throw FixtureError("qrencode failed to write " + file);
    return file;
  }();
  return path;
}

std::string QrSource() {
  return "filesrc location=" + QrPicture() +
         " ! pngdec ! imagefreeze is-live=true ! capsfilter caps=\"video/x-raw,framerate=25/1\"";
}

// A component that offers its engine to analysers, as the video view does, with every
// engine event written down.
class HarnessSource : public base::Component, public IGstAnalysisSource {
 public:
  ~HarnessSource() override { SendFreeNotifications(); }
  TGstEngine* GetEngine() override { return H.Engine.get(); }
  bool Play(const std::string& description) {
    H.E().SetVideoOutput(gvoFrames);
    H.E().Source().SetKind(gskDescription);
    H.E().Source().SetDescription(description);
    H.E().Play();
    return H.WaitForState(gesPlaying);
  }
  // Pumps while the engine's threads work; `ms` is an upper bound, not a measurement.
  void PumpFor(uint32_t ms) { H.PumpUntil([] { return false; }, ms); }
  EngineHarness H;
};

// A consumer the test steers; it records what it was handed.
struct RecordingConsumer : TGstFrameConsumer {
  std::atomic<bool> Active{true};
  std::atomic<bool> Ready{true};
  std::atomic<bool> Color{false};
  std::atomic<bool> Removed{false};
  std::atomic<int> Pushes{0};
  std::atomic<int> PushesAfterRemoval{0};
  std::atomic<int> Detached{0};
  struct Seen {
    const TGstAnalysisFrame* Frame;
    int64_t Number, RecordingTime;
    bool RecordingFileEmpty, LimitedRange, HasSample;
    int32_t Width;
  };
  std::mutex Lock;
  std::vector<Seen> Frames;
  base::Component Owner;
  TGstEngine* Registered = nullptr;

  // Registered with one engine at a time; a consumer that goes unregisters itself, so an
  // assertion that ends a test early leaves no dangling entry.
  ~RecordingConsumer() override { Detach(); }
  void Attach(TGstEngine& engine) {
    Registered = &engine;
    engine.AddFrameConsumer(this);
  }
  void Detach() {
    if (Registered != nullptr) Registered->RemoveFrameConsumer(this);
    Registered = nullptr;
  }

  bool IsActive() override { return Active; }
  bool IsReady() override { return Ready; }
  bool WantsColor() override { return Color; }
  void PushFrame(TGstAnalysisFrame* frame) override {
    if (Removed) ++PushesAfterRemoval;
    std::lock_guard<std::mutex> guard(Lock);
    Frames.push_back({frame, frame->FrameNumber, frame->RecordingTime, frame->RecordingFile.empty(),
                      frame->LimitedRange, frame->HasSample(), frame->Luma->Width});
    ++Pushes;
  }
  void EngineDetached() override { ++Detached; }
  base::Component* OwnerComponent() override { return &Owner; }
  std::vector<Seen> Snapshot() {
    std::lock_guard<std::mutex> guard(Lock);
    return Frames;
  }
};

// Counts the frames its worker analyses: their numbers and when each analysis began.
class CountingScanner : public TGstBarcodeScanner {
 public:
  ~CountingScanner() override { StopAnalyzer(); }
  // How many frames were analysed up to and including the one numbered `number`; 0 when
  // it was not analysed.
  int AnalysedUpTo(int64_t number) {
    std::lock_guard<std::mutex> guard(Lock);
    for (size_t i = 0; i < Numbers.size(); ++i)
      if (Numbers[i] == number) return int(i) + 1;
    return 0;
  }
  std::atomic<int> Analysed{0};
  std::mutex Lock;
  std::vector<uint64_t> Ticks;
  std::vector<int64_t> Numbers;

 protected:
  void Analyze(TGstAnalysisFrame* frame) override {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Ticks.push_back(base::TickMs());
      Numbers.push_back(frame->FrameNumber);
    }
    TGstBarcodeScanner::Analyze(frame);
    ++Analysed;
  }
};

// A scanner reading the QR video through the locator and zxing-cpp.
struct ScannerRig {
  explicit ScannerRig(int32_t confirmCount = 2) {
    Decoder.SetLibraryPath(ZXingLibraryPath);
    Scanner.Locator()->SetEnabled(true);
    Scanner.SetDecoder(&Decoder);
    Scanner.SetConfirmCount(confirmCount);
    Scanner.SetConfirmTime(600000);  // confirmation by count alone, however slow the machine
    Scanner.SetMaxRate(0);
    Scanner.OnWarning = [](TGstFrameAnalyzer*, const std::string& text) { ADD_FAILURE() << text; };
    Scanner.OnBarcode = [this](TGstBarcodeScanner*, TGstBarcodeScan* scan) {
      for (const auto& code : scan->Codes) {
        if (Codes.empty()) AnalysedAtFirstCode = scan->Frame ? Scanner.AnalysedUpTo(scan->Frame->FrameNumber) : -1;
        Codes.push_back(code->Text);
      }
    };
  }
  TGstZXingDecoder Decoder;
  CountingScanner Scanner;
  std::vector<std::string> Codes;
  int AnalysedAtFirstCode = 0;
};

TEST(AnalysisBranch, CodesAreReportedOnceConfirmedByEnoughFrames) {
  HarnessSource source;
  ASSERT_TRUE(source.Play(QrSource())) << source.H.Describe();
  for (int confirm : {1, 3}) {
    SCOPED_TRACE(confirm);
    ScannerRig rig(confirm);
    rig.Scanner.SetVideoSource(&source);
    ASSERT_TRUE(source.H.PumpUntil([&] { return !rig.Codes.empty(); }, 20000)) << source.H.Describe();
    EXPECT_EQ(rig.Codes.front(), kQrText);
    // Every analysed frame shows the code, so the confirming frame is the confirm-th one.
    EXPECT_EQ(rig.AnalysedAtFirstCode, confirm);
  }
  EXPECT_EQ(source.H.Count(geeWarning), 0u) << source.H.Describe();
  EXPECT_EQ(source.H.Count(geeError), 0u) << source.H.Describe();
}

TEST(AnalysisBranch, MaxRateSpacesTheFramesThatReachTheScanner) {
  HarnessSource source;
  ScannerRig rig;
  rig.Scanner.SetMaxRate(5.0);  // 200 ms apart
  rig.Scanner.SetVideoSource(&source);
  ASSERT_TRUE(source.Play(QrSource())) << source.H.Describe();
  ASSERT_TRUE(source.H.PumpUntil([&] { return rig.Scanner.Analysed >= 4; }, 20000)) << source.H.Describe();
  std::lock_guard<std::mutex> guard(rig.Scanner.Lock);
  // Acceptance is paced; the worker may wake late for one frame and not the next, so the
  // bound only tells paced frames from the 40 ms of the unpaced video.
  for (size_t i = 1; i < rig.Scanner.Ticks.size(); ++i)
    EXPECT_GE(rig.Scanner.Ticks[i] - rig.Scanner.Ticks[i - 1], 100u) << i;
  // Frames that were not taken were dropped before conversion and never numbered.
  for (size_t i = 1; i < rig.Scanner.Numbers.size(); ++i)
    EXPECT_LE(rig.Scanner.Numbers[i] - rig.Scanner.Numbers[i - 1], 2) << i;
}

// A consumer steered by hand, on the live QR video with the display's frames counted.
class BranchLifeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Source.Play(QrSource())) << Source.H.Describe(); }
  TGstEngine& E() { return Source.H.E(); }
  // Frames reach the display, and the consumer's count grows or stands still as told.
  void ExpectFlow(RecordingConsumer& consumer, bool delivering) {
    const int64_t shown = E().FrameBuffer().FrameCount();
    const int pushes = consumer.Pushes;
    if (delivering) {
      EXPECT_TRUE(Source.H.PumpUntil([&] { return consumer.Pushes >= pushes + 3; }, 10000));
    } else {
      Source.PumpFor(400);  // a few frame periods, so an open branch would have delivered
      EXPECT_EQ(consumer.Pushes.load(), pushes);
    }
    EXPECT_TRUE(Source.H.PumpUntil([&] { return E().FrameBuffer().FrameCount() >= shown + 3; }, 10000));
  }
  HarnessSource Source;
};

TEST_F(BranchLifeTest, TheBranchFollowsTheConsumersWishWhileTheDisplayGoesOn) {
  RecordingConsumer consumer;
  consumer.Active = false;  // ready for frames, but not wanting a branch
  consumer.Attach(E());
  ExpectFlow(consumer, false);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    consumer.Active = true;
    E().RequestAnalysisUpdate();
    ExpectFlow(consumer, true);
    consumer.Active = false;
    E().RequestAnalysisUpdate();
    ExpectFlow(consumer, false);
  }
  // Paused, an active consumer waits for PLAYING; a consumer that is not ready gets nothing.
  E().Pause();
  ASSERT_TRUE(Source.H.WaitForState(gesPaused)) << Source.H.Describe();
  consumer.Active = true;
  E().RequestAnalysisUpdate();
  Source.PumpFor(400);
  const int paused = consumer.Pushes;
  E().Play();
  ASSERT_TRUE(Source.H.WaitForState(gesPlaying)) << Source.H.Describe();
  ExpectFlow(consumer, true);
  EXPECT_GT(consumer.Pushes.load(), paused);
  consumer.Ready = false;
  Source.PumpFor(200);
  ExpectFlow(consumer, false);
  consumer.Detach();
  EXPECT_EQ(Source.H.Count(geeWarning), 0u) << Source.H.Describe();
  EXPECT_EQ(Source.H.Count(geeError), 0u) << Source.H.Describe();
}

TEST_F(BranchLifeTest, FramesAreSharedNumberedAndCarryNoRecording) {
  RecordingConsumer first, second;
  first.Color = true;
  first.Attach(E());
  second.Attach(E());
  ASSERT_TRUE(Source.H.PumpUntil([&] { return second.Pushes >= 5; }, 10000));
  first.Detach();
  second.Detach();
  auto a = first.Snapshot(), b = second.Snapshot();
  ASSERT_GE(b.size(), 5u);
  int64_t previous = 0;
  for (const auto& seen : a) {
    EXPECT_GT(seen.Number, previous);
    previous = seen.Number;
    EXPECT_EQ(seen.RecordingTime, -1);
    EXPECT_TRUE(seen.RecordingFileEmpty);
    EXPECT_TRUE(seen.HasSample);  // one consumer asked for colour
    EXPECT_GT(seen.Width, 0);
  }
  EXPECT_EQ(a.front().Number, 1);
  // Both were always ready: each frame went to both, as the same object (the one removed
  // last may have had one more).
  ASSERT_LE(a.size(), b.size());
  ASSERT_LE(b.size() - a.size(), 1u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].Frame, b[i].Frame) << i;
    EXPECT_EQ(a[i].Number, b[i].Number) << i;
  }
}

TEST_F(BranchLifeTest, AConsumerRemovedWhileFramesFlowGetsNoneAfterwards) {
  for (int round = 0; round < 5; ++round) {
    auto consumer = std::make_unique<RecordingConsumer>();
    consumer->Attach(E());
    ASSERT_TRUE(Source.H.PumpUntil([&] { return consumer->Pushes >= 1 + round % 2; }, 10000));
    consumer->Detach();
    consumer->Removed = true;
    Source.PumpFor(50);
    const int late = consumer->PushesAfterRemoval;
    consumer.reset();  // a call after this point would reach freed memory
    EXPECT_EQ(late, 0);
  }
  // Nothing is registered any more: the branch goes and the display stays.
  RecordingConsumer watcher;
  watcher.Active = false;
  watcher.Attach(E());
  ExpectFlow(watcher, false);
  watcher.Detach();
}

// The range the caps announce, as the branch's converter passes them on.
struct RangeCase {
  const char* Name;
  const char* Caps;
  bool Limited;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.Name; }

class AnalysisRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AnalysisRangeTest, TheFrameTellsTheRangeOfItsCaps) {
  HarnessSource source;
  RecordingConsumer consumer;
  consumer.Attach(source.H.E());
  ASSERT_TRUE(source.Play(std::string("videotestsrc is-live=true ! capsfilter caps=\"") + GetParam().Caps + "\""))
      << source.H.Describe();
  ASSERT_TRUE(source.H.PumpUntil([&] { return consumer.Pushes >= 2; }, 10000)) << source.H.Describe();
  consumer.Detach();
  for (const auto& seen : consumer.Snapshot()) {
    EXPECT_EQ(seen.LimitedRange, GetParam().Limited);
    EXPECT_EQ(seen.Width, 64);
    EXPECT_FALSE(seen.HasSample);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, AnalysisRangeTest,
    testing::Values(RangeCase{"Gray", "video/x-raw,format=GRAY8,width=64,height=48,framerate=25/1", false},
                    RangeCase{"Bt709", "video/x-raw,format=I420,width=64,height=48,framerate=25/1,colorimetry=bt709",
                              true},
                    RangeCase{"FullRangeCode",
                              "video/x-raw,format=I420,width=64,height=48,framerate=25/1,colorimetry=1:4:0:0", false},
                    RangeCase{"Srgb", "video/x-raw,format=Y444,width=64,height=48,framerate=25/1,colorimetry=sRGB",
                              false}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.Name); });

// Where the engine is when it goes before its scanner.
enum class EngineStage { NeverStarted, Playing, Paused, Stopped, Analysing };

class EngineFirstTest : public testing::TestWithParam<EngineStage> {
 protected:
  HarnessSource Source;
  ScannerRig Rig;
  CountingScanner& Scanner = Rig.Scanner;
};

TEST_P(EngineFirstTest, DestroyingTheEngineLeavesTheScannerDetached) {
  Scanner.SetVideoSource(&Source);
  ASSERT_EQ(Scanner.Engine(), Source.GetEngine());
  const EngineStage stage = GetParam();
  if (stage != EngineStage::NeverStarted) {
    ASSERT_TRUE(Source.Play(QrSource())) << Source.H.Describe();
    ASSERT_TRUE(Source.H.PumpUntil([&] { return Scanner.Analysed >= 1; }, 20000));
  }
  if (stage == EngineStage::Paused) {
    Source.H.E().Pause();
    ASSERT_TRUE(Source.H.WaitForState(gesPaused)) << Source.H.Describe();
  } else if (stage == EngineStage::Stopped) {
    Source.H.E().Stop();
    ASSERT_TRUE(Source.H.WaitForState(gesStopped)) << Source.H.Describe();
  }
  if (stage == EngineStage::Analysing) {
    const int analysed = Scanner.Analysed;
    ASSERT_TRUE(WaitUntil([&] { return !Scanner.Consumer()->IsReady() || Scanner.Analysed > analysed; }));
  }
  Source.H.Engine.reset();
  EXPECT_EQ(Scanner.Engine(), nullptr);
  // The scanner goes on without an engine: nothing reaches the one that is gone.
  Scanner.SetActive(false);
  Scanner.SetActive(true);
  PumpUntil([] { return false; }, 100);
}

std::string StageName(const testing::TestParamInfo<EngineStage>& info) {
  static const char* const kNames[] = {"NeverStarted", "Playing", "Paused", "Stopped", "Analysing"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Stages, EngineFirstTest,
                         testing::Values(EngineStage::NeverStarted, EngineStage::Playing, EngineStage::Paused,
                                         EngineStage::Stopped, EngineStage::Analysing),
                         StageName);

// ---- A video of outside-made codes in dim light ----

constexpr const char* kVideoQrText = "https://flumari.example/dim-video";
constexpr const char* kVideoEanText = "5901234123457";

void RunTool(const std::vector<std::string>& args) {
  ChildProcess tool(args);
  const auto status = tool.Wait(60000);
  if (!status || !status->Success()) throw FixtureError("failed: " + args.front() + " " + args.back());
}

struct VideoLight {
  const char* Name;
  std::vector<std::string> Magick;  // ImageMagick's operations on the picture; empty: as made
};
void PrintTo(const VideoLight& light, std::ostream* out) { *out << light.Name; }

// A QR code of qrencode's and an EAN-13 of zint's on a grey table (ImageMagick), in the light,
// made by ffmpeg into eight seconds of H.264 at 25 frames a second.
std::string LightVideo(const VideoLight& light, const std::string& name) {
  static TempDir dir("flumari-light-video");
  const std::string qr = dir.File("qr.png"), ean = dir.File("ean.png");
  const std::string picture = dir.File(name + ".png"), video = dir.File(name + ".mp4");
  RunTool({"qrencode", "-s", "4", "-m", "4", "-o", qr, kVideoQrText});
  RunTool({"zint", "-b", "13", "--scale", "2", "--quietzones", "--notext", "-d", "590123412345",
           "-o", ean});
  // ImageMagick itself, not a wrapper that may stand in front of it on the path.
  const std::string convert = std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  std::vector<std::string> magick = {convert,     "-size",      "1280x720", "xc:gray(62%)", qr,
                                     "-geometry", "+200+260",   "-composite", ean,          "-geometry",
                                     "+640+240",  "-composite"};
  magick.insert(magick.end(), light.Magick.begin(), light.Magick.end());
  magick.insert(magick.end(), {"-colorspace", "Gray", picture});
  RunTool(magick);
  RunTool({"ffmpeg", "-y", "-loglevel", "error", "-loop", "1", "-framerate", "25", "-i", picture,
           "-t", "8", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", video});
  return video;
}

class LightVideoTest : public testing::TestWithParam<VideoLight> {};

TEST_P(LightVideoTest, TheScannerReadsEveryCodeThroughTheEngine) {
  const VideoLight& light = GetParam();
  const std::string video = LightVideo(light, light.Magick.empty() ? "made" : "lit");
  HarnessSource source;
  ASSERT_TRUE(source.Play("filesrc location=" + video + " ! qtdemux ! h264parse ! avdec_h264"))
      << source.H.Describe();
  ScannerRig rig;
  rig.Scanner.SetVideoSource(&source);
  const std::set<std::string> drawn = {kVideoQrText, kVideoEanText};
  source.H.PumpUntil([&] { return std::set<std::string>(rig.Codes.begin(), rig.Codes.end()) == drawn; },
                     30000);
  EXPECT_EQ(std::set<std::string>(rig.Codes.begin(), rig.Codes.end()), drawn)
      << light.Name << "\n" << source.H.Describe();
  EXPECT_EQ(source.H.Count(geeError), 0u) << source.H.Describe();
}

INSTANTIATE_TEST_SUITE_P(Lights, LightVideoTest,
                         testing::Values(VideoLight{"as made", {}},
                                         VideoLight{"dimmed x 0.55", {"-evaluate", "multiply", "0.55"}}),
                         [](const auto& info) { return info.param.Magick.empty() ? "AsMade" : "Dimmed"; });

}  // namespace
}  // namespace flumari::test
