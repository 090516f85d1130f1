// The barcode scanner end to end without the engine's branch: luma frames of generated
// scenes go through its consumer, zxing-cpp reads them, and scans reach OnBarcode through
// the headless pump once a code is confirmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AnalysisTestSupport.h"
#include "ReaderScenes.h"
#include "analysis/FlumariBarcode.h"
#include "analysis/FlumariZXing.h"
#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

namespace flumari::test {
namespace {

// Reaches the worker's confirmation steps with chosen ticks.
class SightingProbe : public TGstBarcodeScanner {
 public:
  using TGstBarcodeScanner::AcceptBarcode;
  using TGstBarcodeScanner::PruneSightings;
  using TGstBarcodeScanner::RegisterSighting;
  using TGstBarcodeScanner::ScanTick;
};

// Accepted holds the answer expected for the read at the same index. With count 2 and time 2000,
// reads at 0, 2500 and 2700 give no, no, yes: the second comes 2500 ms after the first and has to
// start over, the third comes 200 ms after the second and confirms the code.
TEST(BarcodeSightings, ACodeIsConfirmedByEnoughReadsInsideTheConfirmTime) {
  struct Case {
    const char* Name;
    int32_t Count, Time;
    std::vector<uint64_t> Reads;  // ms after 1000
    std::vector<bool> Accepted;
  };
  const Case cases[] = {
      {"second read inside the time", 2, 2000, {0, 1500}, {false, true}},
      {"second read too late, third in time", 2, 2000, {0, 2500, 2700}, {false, false, true}},
      {"exactly the confirm time apart", 2, 2000, {0, 2000}, {false, true}},
      {"kept while read often enough", 2, 2000, {0, 1500, 3000, 4500}, {false, true, true, true}},
      {"count 0 acts as 1", 0, 2000, {0}, {true}},
      {"count -3 acts as 1", -3, 2000, {0}, {true}},
      {"time -5 acts as 0: same millisecond", 2, -5, {0, 0}, {false, true}},
      {"time -5 acts as 0: a millisecond later", 2, -5, {0, 1}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs a new scanner, because the cases share one format and text and earlier
    // sightings would count in the next case.
    SightingProbe scanner;
    scanner.SetConfirmCount(c.Count);
    scanner.SetConfirmTime(c.Time);
    for (size_t i = 0; i < c.Reads.size(); ++i) {
      // The tick stands in for the clock, so it is set before the read and no real time has to
      // pass.
      scanner.ScanTick = 1000 + c.Reads[i];
      EXPECT_EQ(scanner.AcceptBarcode("QR Code", "text"), c.Accepted[i]) << "read " << i;
      // Pruning at the tick of the read must keep the sighting just made, otherwise the next read
      // would count as a first one.
      scanner.PruneSightings(scanner.ScanTick);
    }
  }
}

TEST(BarcodeSightings, FormatsKeepTheirOwnSightingsAndAGapForgetsACode) {
  SightingProbe scanner;
  scanner.ScanTick = 1000;
  EXPECT_FALSE(scanner.AcceptBarcode("Code 128", "42"));
  // The same text in another format is still a first read. If the text alone were the key, this
  // would be the second read and would be accepted.
  EXPECT_FALSE(scanner.AcceptBarcode("Code 39", "42"));
  scanner.ScanTick = 1100;
  EXPECT_TRUE(scanner.AcceptBarcode("Code 128", "42"));
  // A frame more than the confirm time later prunes the code: it needs two reads again.
  scanner.PruneSightings(3200);
  scanner.ScanTick = 3200;
  // The last read was at 1100, so 2100 ms have passed and the two earlier reads no longer count.
  EXPECT_FALSE(scanner.AcceptBarcode("Code 128", "42"));
}

TEST(BarcodeScannerProperties, DefaultsAreNotStored) {
  TGstBarcodeScanner scanner;
  // The scanner's own properties and those of its base class are kept in separate lists, so both
  // are asked. Below, MaxRate is looked up in the base's list and ConfirmCount in the scanner's.
  EXPECT_TRUE(TGstBarcodeScanner::Properties().WriteStored(scanner).empty());
  EXPECT_TRUE(TGstFrameAnalyzer::Properties().WriteStored(scanner).empty());
  scanner.SetMaxRate(5);
  scanner.SetConfirmCount(3);
  EXPECT_TRUE(TGstFrameAnalyzer::Properties().IsStored(scanner, "MaxRate"));
  EXPECT_TRUE(TGstBarcodeScanner::Properties().IsStored(scanner, "ConfirmCount"));
}

// A QR code and a Code 128 side by side on a quiet background.
const TGstLumaImage& TwoCodes() {
  // Drawn on the first call and shared from then on, so a test that needs a changed scene has to
  // work on a copy.
  static const TGstLumaImage image = [] {
    TGstLumaImage scene = Background(1000, 400, 3);
    SymbolPlacement qr;
    qr.CenterX = 200;
    qr.CenterY = 200;
    qr.Module = 4;
    DrawSymbol(scene, MakeSymbol(SymbolFormat::QRCode), SymbolFormat::QRCode, qr);
    SymbolPlacement bars;
    bars.CenterX = 640;
    bars.CenterY = 200;
    bars.Module = 3;
    DrawSymbol(scene, MakeSymbol(SymbolFormat::Code128), SymbolFormat::Code128, bars);
    return scene;
  }();
  return image;
}

// What a handler keeps of a scan, which is freed after the call.
struct SeenScan {
  std::vector<std::string> Codes;  // texts, sorted
  bool CodeImages = false;         // every code has its label image
  bool ImagesDropped = false;
  // Kept to compare addresses and not to be followed: the scan's reference is gone after the
  // handler returns, and a frame made for the scan goes with it.
  const TGstAnalysisFrame* Frame = nullptr;
  bool FrameHasSample = false;
  bool ImageIsFramesLuma = false;
  int32_t ColourWidth = 0;  // of the colour picture; 0 without one
  int64_t StreamTime = -1;
};

class ScannerTest : public ::testing::Test {
 protected:
  ScannerTest() {
    Decoder.SetLibraryPath(ZXingLibraryPath);
    Scanner.Locator()->SetEnabled(true);
    Scanner.SetDecoder(&Decoder);
    // Without this a pause would follow each accepted frame, and Feed, which waits for readiness
    // after pushing, would have to sit it out.
    Scanner.SetMaxRate(0);
    Scanner.SetConfirmTime(600000);  // confirmation by count alone, however slow the machine
    Scanner.SetVideoSource(&Source);
    // An exception raised during analysis arrives as a warning, so it fails the test with its text
    // instead of showing up merely as missing codes.
    Scanner.OnWarning = [](TGstFrameAnalyzer*, const std::string& text) { ADD_FAILURE() << text; };
    Scanner.OnBarcode = [this](TGstBarcodeScanner* sender, TGstBarcodeScan* scan) {
      EXPECT_EQ(sender, &Scanner);
      SeenScan seen;
      // Starts as false for a scan without codes, so true means at least one code and an image for
      // every one.
      seen.CodeImages = !scan->Codes.empty();
      for (const auto& code : scan->Codes) {
        seen.Codes.push_back(code->Text);
        seen.CodeImages = seen.CodeImages && code->Image != nullptr;
      }
      std::sort(seen.Codes.begin(), seen.Codes.end());
      seen.ImagesDropped = scan->ImagesDropped;
      seen.Frame = scan->Frame;
      seen.FrameHasSample = scan->Frame != nullptr && scan->Frame->HasSample();
      // Compares addresses: the scan must hand out the frame's own luma and not a second copy of
      // it.
      seen.ImageIsFramesLuma = scan->Frame != nullptr && scan->GetImage() == scan->Frame->Luma.get();
      seen.ColourWidth = scan->ColorPicture() != nullptr ? scan->ColorPicture()->Width : 0;
      seen.StreamTime = scan->StreamTime;
      Seen.push_back(seen);
    };
  }

  TGstFrameConsumer& Consumer() { return *Scanner.Consumer(); }
  // Hands a frame over as the engine does and waits until the worker is done with it.
  void Feed(TGstAnalysisFrame* frame) {
    // A frame pushed while the worker is busy is ignored, so readiness has to come first.
    ASSERT_TRUE(WaitUntil([&] { return Consumer().IsReady(); }));
    Consumer().PushFrame(frame);
    // Ready again means the worker has finished the frame. The wait does not pump, so results stay
    // queued until Deliver; the test of MaxPendingImages depends on that. The longer limit leaves
    // time for decoding on a slow machine.
    ASSERT_TRUE(WaitUntil([&] { return Consumer().IsReady(); }, 60000));
  }
  void Deliver() {
    // Call it after Feed, when the worker has nothing left to post; an empty queue would otherwise
    // not mean that every result has arrived.
    ASSERT_TRUE(PumpUntil([&] { return Scanner.PendingMessageCount() == 0; }));
  }
  std::vector<std::string> BothTexts() const {
    std::vector<std::string> texts = {ExpectedText(SymbolFormat::QRCode), ExpectedText(SymbolFormat::Code128)};
    // Sorted like SeenScan's Codes, so the order in which the decoder finds the two symbols does
    // not matter.
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // Members are destroyed from the last to the first, so the scanner goes before the decoder and
  // the source it refers to.
  EngineSource Source;
  TGstZXingDecoder Decoder;
  TGstBarcodeScanner Scanner;
  std::vector<SeenScan> Seen;
};

TEST_F(ScannerTest, CodesAreReportedFromTheSecondFrameThatReadsThem) {
  auto first = FrameOf(TwoCodes(), 1);
  Feed(first.get());
  Deliver();
  // With the locator enabled the first frame may already bring a scan, but its codes are
  // unconfirmed and must not be listed. The loop therefore accepts no scan as well as a scan
  // without codes.
  for (const SeenScan& seen : Seen) EXPECT_TRUE(seen.Codes.empty());
  Seen.clear();

  auto second = FrameOf(TwoCodes(), 2);
  Feed(second.get());
  Deliver();
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Codes, BothTexts());
  EXPECT_TRUE(Seen[0].CodeImages);
  EXPECT_FALSE(Seen[0].ImagesDropped);
  // A frame without a sample is the scan's frame itself, with a reference of its own.
  EXPECT_EQ(Seen[0].Frame, second.get());
  EXPECT_TRUE(Seen[0].ImageIsFramesLuma);
  EXPECT_EQ(Seen[0].StreamTime, second->StreamTime);
  EXPECT_EQ(second->RefCount.load(), 1);  // the delivered scan was freed
}

TEST_F(ScannerTest, ResultsWaitingBeyondMaxPendingImagesDropTheImages) {
  Scanner.SetConfirmCount(1);
  Scanner.SetMaxPendingImages(1);
  auto first = FrameOf(TwoCodes(), 1);
  auto second = FrameOf(TwoCodes(), 2);
  Feed(first.get());
  // The first result is left in the queue on purpose: it fills the limit of 1, so the second
  // result must come without frame and label images but still with its codes.
  ASSERT_EQ(Scanner.PendingMessageCount(), 1);
  Feed(second.get());  // one result is still waiting
  Deliver();
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_FALSE(Seen[0].ImagesDropped);
  EXPECT_EQ(Seen[0].Frame, first.get());
  EXPECT_TRUE(Seen[0].CodeImages);
  EXPECT_TRUE(Seen[1].ImagesDropped);
  EXPECT_EQ(Seen[1].Frame, nullptr);
  EXPECT_EQ(Seen[1].Codes, BothTexts());
  EXPECT_FALSE(Seen[1].CodeImages);
}

TEST_F(ScannerTest, ActiveOnlyWithTheLocatorEnabledOrADecoder) {
  struct Case {
    bool Locator, Decoder, Active;
  };
  for (Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
    Scanner.Locator()->SetEnabled(c.Locator);
    Scanner.SetDecoder(c.Decoder ? &Decoder : nullptr);
    EXPECT_EQ(Consumer().IsActive(), c.Active) << c.Locator << c.Decoder;
    // Readiness equals activity here because no frame is being analysed and no rate limit causes a
    // pause.
    EXPECT_EQ(Consumer().IsReady(), c.Active) << c.Locator << c.Decoder;
  }
  // Freeing the decoder component makes the scanner inactive unless the locator is enabled.
  for (bool locator : {true, false}) {
    auto decoder = std::make_unique<TGstZXingDecoder>();
    Scanner.Locator()->SetEnabled(locator);
    Scanner.SetDecoder(decoder.get());
    // The scanner still refers to the decoder at this point and must forget it. With the locator
    // disabled the decoder was the only reason to be active, so the second round ends inactive.
    decoder.reset();
    EXPECT_EQ(Scanner.Decoder(), nullptr);
    EXPECT_EQ(Consumer().IsActive(), locator);
  }
}

TEST_F(ScannerTest, AColourFrameComesFromTheSampleAndTheScanKeepsAGreyCopy) {
  GstLibrary()->Load("");
  // One read confirms a code, so the single frame of each round is enough to report both.
  Scanner.SetConfirmCount(1);
  Scanner.SetColorFrame(true);
  EXPECT_TRUE(Consumer().WantsColor());
  const TGstLumaImage& image = TwoCodes();
  // GStreamer pads GRAY8 rows to a multiple of 4 bytes. The scene's width of 1000 is one already,
  // so its pixels can be copied into the buffer as they are.
  GstCapsRef caps(api::gst_caps_from_string(
      ("video/x-raw,format=GRAY8,framerate=0/1,width=" + std::to_string(image.Width) +
       ",height=" + std::to_string(image.Height)).c_str()));
  GstBufferRef buffer(api::gst_buffer_new_allocate(nullptr, image.Pixels.size(), nullptr));
  api::gst_buffer_fill(buffer.get(), 0, image.Pixels.data(), image.Pixels.size());
  GstSampleRef sample(api::gst_sample_new(buffer.get(), caps.get(), nullptr, nullptr));

  for (bool withSample : {true, false}) {
    SCOPED_TRACE(withSample);
    Seen.clear();
    TGstAnalysisFrameRef frame(new TGstAnalysisFrame(withSample ? sample.get() : nullptr));
    // The luma is filled by hand in both rounds, so the codes are read alike and the sample
    // matters just for the colour picture: 1000 wide with it, 0 without.
    frame->Luma->Assign(image);
    Feed(frame.get());
    Deliver();
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Codes, BothTexts());
    EXPECT_EQ(Seen[0].ColourWidth, withSample ? image.Width : 0);
    ASSERT_NE(Seen[0].Frame, nullptr);
    EXPECT_FALSE(Seen[0].FrameHasSample);
    // The test still holds its frame here, so a detached frame cannot have been given the same
    // address by chance.
    EXPECT_EQ(Seen[0].Frame == frame.get(), !withSample);  // a sample's frame is detached
    EXPECT_TRUE(Seen[0].ImageIsFramesLuma);
  }
}

}  // namespace
}  // namespace flumari::test
