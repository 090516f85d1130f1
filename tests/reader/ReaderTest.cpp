// The barcode reader end to end on generated scenes, through our zxing-cpp decoder: the three
// reading modes of the barcode-picture program, corners mapped back, the control read,
// duplicates, options, a decoder that goes away, kept images and the label images.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ReaderScenes.h"

namespace flumari::test {
namespace {

namespace fs = std::filesystem;

std::string Listing(const ReadTally& tally) {
  std::string text;
  for (const std::string& m : tally.Missed) text += "\n  missed " + m;
  for (const std::string& u : tally.Unexpected) text += "\n  unexpected " + u;
  return text;
}

std::string Corners(const TGstQuad& q) {
  std::string text;
  for (const TGstPoint& p : q) text += " (" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
  return text;
}

// Clean scenes: every code lies turned in a cell of its own, with a quiet zone.
const Scene& LinearScene() {
  static const Scene scene = [] {
    SceneOptions o;
    o.Formats = {SymbolFormat::EAN13, SymbolFormat::EAN8,   SymbolFormat::UPCA,
                 SymbolFormat::Code128, SymbolFormat::Code39, SymbolFormat::ITF};
    o.ModuleMin = 2.5;
    o.ModuleMax = 4;
    o.Seed = 7;
    return MakeScene(o);
  }();
  return scene;
}

const Scene& MixedScene() {
  static const Scene scene = [] {
    SceneOptions o;
    o.Formats = {SymbolFormat::EAN13, SymbolFormat::QRCode, SymbolFormat::Code128,
                 SymbolFormat::DataMatrix};
    o.Seed = 1000;
    o.Noise = 4;
    return MakeScene(o);
  }();
  return scene;
}

// One upright code in the middle of a quiet picture.
Scene SingleCodeScene(SymbolFormat format, double angle = 0) {
  Scene scene;
  scene.Image = Background(960, 540, 3);
  SymbolPlacement where;
  where.CenterX = 480;
  where.CenterY = 270;
  where.Angle = angle;
  where.Module = 3;
  scene.Symbols.push_back(DrawSymbol(scene.Image, MakeSymbol(format), format, where));
  return scene;
}

struct NamedScene {
  const char* Name;
  const Scene& (*Get)();
};
const NamedScene kScenes[] = {{"linear", LinearScene}, {"mixed", MixedScene}};

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    Decoder.SetLibraryPath(ZXingLibraryPath);
    Reader.SetLabelImages(false);
    Reader.SetKeepImage(false);
  }

  std::unique_ptr<TGstBarcodeImageScan> Read(const Scene& scene, ReadingMode mode) {
    SetReadingMode(Reader, Decoder, mode);
    return Reader.ReadImage(&scene.Image);
  }

  TGstZXingDecoder Decoder;
  TGstBarcodeReader Reader;
};

TEST_F(ReaderTest, LocatorAloneGivesASpotOnEveryCodeAndDecodesNothing) {
  for (const NamedScene& named : kScenes) {
    SCOPED_TRACE(named.Name);
    const Scene& scene = named.Get();
    auto scan = Read(scene, ReadingMode::Locator);
    EXPECT_TRUE(scan->Codes.empty());
    EXPECT_EQ(scan->DecodeCalls, 0);
    EXPECT_GT(scan->LocateMs, 0);
    for (const PlacedSymbol& symbol : scene.Symbols) {
      bool found = false;
      for (const auto& spot : scan->Spots)
        found = found || PointInQuad(symbol.Corners, QuadCenter(spot->Corners));
      EXPECT_TRUE(found) << FormatName(symbol.Format) << " has no spot";
    }
    for (const auto& spot : scan->Spots)
      EXPECT_GE(spot->Score, Reader.Locator()->MinScore());
  }
}

TEST_F(ReaderTest, ZXingAloneReadsTheWholeImageOnceAndNothingWrong) {
  Reader.SetCrossCheck(false);
  for (const NamedScene& named : kScenes) {
    SCOPED_TRACE(named.Name);
    const Scene& scene = named.Get();
    auto scan = Read(scene, ReadingMode::ZXing);
    const ReadTally tally = TallyCodes(scene, *scan);
    EXPECT_EQ(tally.Wrong, 0) << Listing(tally);
    EXPECT_EQ(scan->DecodeCalls, 1);
    EXPECT_TRUE(scan->Spots.empty());
    EXPECT_LT(scan->LocateMs, 1);  // only the clock read around a skipped locate
    for (const auto& code : scan->Codes) {
      SCOPED_TRACE(code->Format + " " + code->Text);
      EXPECT_EQ(code->Scale, 0);
      EXPECT_EQ(code->Angle, 0);
      const PlacedSymbol* symbol = SymbolUnder(scene, code->Corners);
      ASSERT_NE(symbol, nullptr);
      // A matrix code keeps the decoder's corners (a linear one's are fitted to its bars).
      if (flumari::IsMatrixFormat(code->Format)) {
        EXPECT_LE(CornerError(*symbol, code->Corners), 2) << Corners(symbol->Corners) << " read" << Corners(code->Corners);
      }
    }
  }
}

TEST_F(ReaderTest, LocatorWithZXingReadsEveryCodeWithCornersOnTheSymbol) {
  Reader.SetReportAttempts(true);
  for (const NamedScene& named : kScenes) {
    SCOPED_TRACE(named.Name);
    const Scene& scene = named.Get();
    RelayDecoder relay(Decoder);
    SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing);
    Reader.SetDecoder(&relay);
    auto scan = Reader.ReadImage(&scene.Image);
    const ReadTally tally = TallyCodes(scene, *scan);
    EXPECT_EQ(tally.Correct, tally.Drawn) << Listing(tally);
    EXPECT_EQ(tally.Wrong, 0) << Listing(tally);
    // Whatever a cut-out gave maps back onto its symbol: a matrix code corner by corner.
    for (const RelayDecoder::Call& call : relay.Calls)
      for (size_t i = 0; i < call.Reads.size(); ++i) {
        SCOPED_TRACE(call.Reads[i] + " read from a cut-out as" + Corners(call.Mapped[i]));
        const PlacedSymbol* symbol = SymbolUnder(scene, call.Mapped[i]);
        ASSERT_NE(symbol, nullptr);
        if (IsMatrixFormat(symbol->Format)) {
          EXPECT_LE(CornerError(*symbol, call.Mapped[i]), 2);
        }
        for (const TGstPoint& p : call.Mapped[i]) EXPECT_TRUE(OnSymbol(*symbol, p, 2));
      }
    for (const auto& code : scan->Codes) {
      SCOPED_TRACE(code->Format + " " + code->Text + Corners(code->Corners));
      EXPECT_GT(code->Scale, 0);  // every code came from a candidate's cut-out
      const PlacedSymbol* symbol = SymbolUnder(scene, code->Corners);
      ASSERT_NE(symbol, nullptr);
      // The corners are the decoder's, fitted to the bars, or the candidate's outline, which
      // may take in the quiet zone.
      for (const TGstPoint& p : code->Corners)
        EXPECT_TRUE(OnSymbol(*symbol, p, 0.25 * std::max(symbol->Width, symbol->Height)));
    }
    // Each decoded candidate is reported with the calls it took, control reads included.
    int32_t calls = 0, successes = 0;
    for (const auto& attempt : scan->Attempts) {
      calls += attempt->DecodeCalls;
      successes += attempt->Success;
    }
    EXPECT_EQ(calls, scan->DecodeCalls);  // something was read: no whole-image read
    EXPECT_GE(successes, tally.Drawn);
  }
}

TEST_F(ReaderTest, ControlReadConfirmsCleanCodesAndNeverContradictsThem) {
  for (ReadingMode mode : {ReadingMode::ZXing, ReadingMode::LocatorZXing}) {
    for (const NamedScene& named : kScenes) {
      SCOPED_TRACE(std::string(ModeName(mode)) + ", " + named.Name);
      const Scene& scene = named.Get();
      RelayDecoder relay(Decoder);
      Reader.Locator()->SetEnabled(mode == ReadingMode::LocatorZXing);
      Reader.Locator()->SetMaxCandidates(32);
      Reader.SetDecoder(&relay);
      auto scan = Reader.ReadImage(&scene.Image);
      ASSERT_FALSE(scan->Codes.empty());
      int linear = 0;
      for (const auto& code : scan->Codes) {
        SCOPED_TRACE(code->Format + " " + code->Text);
        EXPECT_EQ(code->Check, gcsConfirmed) << CheckToText(*code);
        linear += !flumari::IsMatrixFormat(code->Format);
      }
      // Matrix codes are confirmed without a call; a linear one needs one to three.
      const int32_t reads = mode == ReadingMode::ZXing ? 1 : int32_t(scan->Codes.size());
      EXPECT_GE(scan->DecodeCalls, reads + linear);
      EXPECT_LE(scan->DecodeCalls - reads, 3 * linear + (mode == ReadingMode::ZXing ? 0 : 32));
      EXPECT_EQ(int32_t(relay.Calls.size()), scan->DecodeCalls);
    }
  }
}

// The control reads go smallest first: a confirming read ends the check wherever it comes,
// so the cheapest cut-out that confirms spares the larger ones.
TEST_F(ReaderTest, ControlReadsBeginWithTheSmallestCutOut) {
  const Scene scene = SingleCodeScene(SymbolFormat::Code128, 0.3);
  RelayDecoder relay(Decoder);
  SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing, 8);
  Reader.SetDecoder(&relay);
  auto scan = Reader.ReadImage(&scene.Image);
  ASSERT_EQ(scan->Codes.size(), 1u);
  EXPECT_EQ(scan->Codes[0]->Check, gcsConfirmed);
  size_t read = 0;
  while (read < relay.Calls.size() && relay.Calls[read].Reads.empty()) ++read;
  ASSERT_LT(read + 1, relay.Calls.size());
  const RelayDecoder::Call& first = relay.Calls[read];
  const RelayDecoder::Call& control = relay.Calls[read + 1];
  EXPECT_TRUE(control.Cutout);
  EXPECT_TRUE(control.LinearOnly);  // a linear code confirms it
  EXPECT_LT(control.Width, first.Width);
  EXPECT_LT(control.Height, first.Height);
  EXPECT_EQ(control.Reads, first.Reads);  // it confirmed: no other control read
  EXPECT_EQ(relay.Calls.size(), read + 2);
}

// A control read whose linear codes cannot confirm is made again for every format, since any
// code near enough may contradict: each cut-out is asked twice, linear codes first.
TEST_F(ReaderTest, AControlReadThatDoesNotConfirmAsksForEveryFormat) {
  const Scene scene = SingleCodeScene(SymbolFormat::Code128, 0.3);
  RelayDecoder relay(Decoder);
  // Once the code was read, the decoder reads matrix codes only: nothing can confirm it.
  relay.BeforeDecode = [&](int, const TGstLumaImage&) {
    const bool read = std::any_of(relay.Calls.begin(), relay.Calls.end(),
                                  [](const RelayDecoder::Call& c) { return !c.Reads.empty(); });
    Decoder.SetFormats(read ? "QR Code" : "");
  };
  SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing, 8);
  Reader.SetDecoder(&relay);
  Reader.SetWholeImage(gwiNever);
  auto scan = Reader.ReadImage(&scene.Image);
  ASSERT_EQ(scan->Codes.size(), 1u);
  EXPECT_EQ(scan->Codes[0]->Check, gcsUnconfirmed);
  size_t read = 0;
  while (read < relay.Calls.size() && relay.Calls[read].Reads.empty()) ++read;
  const size_t controls = relay.Calls.size() - read - 1;
  EXPECT_GE(controls, 4u);  // two or three control cut-outs, each asked twice
  EXPECT_EQ(controls % 2, 0u);
  for (size_t i = read + 1; i + 1 < relay.Calls.size(); i += 2) {
    const RelayDecoder::Call& linear = relay.Calls[i];
    const RelayDecoder::Call& every = relay.Calls[i + 1];
    EXPECT_TRUE(linear.Cutout && every.Cutout);
    EXPECT_TRUE(linear.LinearOnly) << "call " << i;
    EXPECT_FALSE(every.LinearOnly) << "call " << i + 1;
    EXPECT_EQ(linear.Width, every.Width);
    EXPECT_EQ(linear.Height, every.Height);
  }
  EXPECT_EQ(int32_t(relay.Calls.size()), scan->DecodeCalls);
}

// A large tilted code is cut at scale 1 twice over by its steps; the second would decode the
// very pixels the first could not read, so it is not made.
TEST_F(ReaderTest, AStepLikeTheOneBeforeIsNotDecodedAgain) {
  Scene scene;
  scene.Image = Background(1920, 1080, 3);
  SymbolPlacement where;
  where.CenterX = 960;
  where.CenterY = 540;
  where.Angle = 0.2;
  where.Module = 6;
  scene.Symbols.push_back(DrawSymbol(scene.Image, MakeSymbol(SymbolFormat::Code128), SymbolFormat::Code128, where));
  RelayDecoder relay(Decoder);
  // Cut-outs are read for a format that is not there, so every step of the candidate fails.
  relay.BeforeDecode = [&](int, const TGstLumaImage& image) {
    Decoder.SetFormats(image.IsIdentityTransform() ? "" : "Aztec");
  };
  SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing, 8);
  Reader.SetDecoder(&relay);
  Reader.SetWholeImage(gwiNever);
  auto scan = Reader.ReadImage(&scene.Image);
  EXPECT_TRUE(scan->Codes.empty());
  ASSERT_FALSE(relay.Calls.empty());
  bool large = false;
  for (size_t i = 0; i < relay.Calls.size(); ++i) {
    const RelayDecoder::Call& call = relay.Calls[i];
    large = large || std::max(call.Width, call.Height) >= 1300;
    if (i == 0) continue;
    const RelayDecoder::Call& before = relay.Calls[i - 1];
    EXPECT_FALSE(call.Width == before.Width && call.Height == before.Height && call.Cutout == before.Cutout)
        << "call " << i << ": " << call.Width << " x " << call.Height << " again";
  }
  EXPECT_TRUE(large);  // the candidate's steps were (1, straightened) twice
}

// Two tilted codes close enough that the cut-outs of one hold the other too: the candidate that
// reads both gives both their control reads from one cut-out, which is decoded once.
TEST_F(ReaderTest, TwoCodesOfOneCutOutShareItsControlRead) {
  Scene scene;
  scene.Image = Background(1280, 720, 3);
  for (const auto& [format, y] : {std::pair{SymbolFormat::Code128, 300.0}, std::pair{SymbolFormat::EAN13, 430.0}}) {
    SymbolPlacement where;
    where.CenterX = 640;
    where.CenterY = y;
    where.Angle = 0.1;
    where.Module = 3;
    where.BarRows = 60;
    scene.Symbols.push_back(DrawSymbol(scene.Image, MakeSymbol(format), format, where));
  }
  RelayDecoder relay(Decoder);
  SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing, 8);
  Reader.SetDecoder(&relay);
  Reader.SetWholeImage(gwiNever);
  auto scan = Reader.ReadImage(&scene.Image);
  const ReadTally tally = TallyCodes(scene, *scan);
  ASSERT_EQ(tally.Correct, 2) << Listing(tally);
  for (const auto& code : scan->Codes) EXPECT_EQ(code->Check, gcsConfirmed) << code->Format;
  // The first read held both codes; the control cut-out after it is the only one made for them.
  ASSERT_GE(relay.Calls.size(), 2u);
  EXPECT_EQ(relay.Calls[0].Reads.size(), 2u);
  std::map<std::tuple<int32_t, int32_t, std::vector<std::string>>, int> seen;
  for (const RelayDecoder::Call& call : relay.Calls)
    if (call.Cutout && call.Reads.size() == 2) ++seen[{call.Width, call.Height, call.Reads}];
  for (const auto& [call, times] : seen)
    EXPECT_EQ(times, 1) << std::get<0>(call) << " x " << std::get<1>(call) << " decoded " << times << " times";
  EXPECT_EQ(int32_t(relay.Calls.size()), scan->DecodeCalls);
}

// A decoder that reads the cut-outs as UPC-A and the whole image as EAN-13 (0 + the digits).
TEST_F(ReaderTest, UpcAAndItsEan13FormAreOneCode) {
  const Scene scene = SingleCodeScene(SymbolFormat::UPCA);
  RelayDecoder relay(Decoder);
  relay.BeforeDecode = [&](int, const TGstLumaImage& image) {
    Decoder.SetFormats(image.IsIdentityTransform() ? "EAN-13" : "UPC-A");
  };
  SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing);
  Reader.SetDecoder(&relay);
  Reader.SetWholeImage(gwiAlways);
  Reader.SetCrossCheck(false);
  auto scan = Reader.ReadImage(&scene.Image);
  std::set<std::string> reads;
  for (const RelayDecoder::Call& call : relay.Calls) reads.insert(call.Reads.begin(), call.Reads.end());
  EXPECT_EQ(reads, (std::set<std::string>{"UPC-A 036000291452", "EAN-13 0036000291452"}));
  ASSERT_EQ(scan->Codes.size(), 1u);
  EXPECT_EQ(scan->Codes[0]->Format, "UPC-A");  // the first read is kept
}

// Which decoder calls a read makes, by the options and settings of the read.
TEST_F(ReaderTest, OptionsDecideWhatIsDecoded) {
  const Scene code = SingleCodeScene(SymbolFormat::QRCode, 0.3);
  Scene empty;
  empty.Image = Background(960, 540, 5);
  struct Case {
    const char* Name;
    const Scene* Picture;
    bool Locate;
    TGstBarcodeWholeImage Whole;
    bool Veto;
    int32_t MinScore;
    size_t Codes;
    bool WholeImageRead;
  };
  const Case cases[] = {
      {"locator off: one whole-image call", &code, false, gwiNever, false, 1000, 1, true},
      {"nothing located, never", &empty, true, gwiNever, false, 1000, 0, false},
      {"nothing located, if nothing read", &empty, true, gwiIfNothingRead, false, 1000, 0, true},
      {"read from a candidate, if nothing read", &code, true, gwiIfNothingRead, false, 1000, 1, false},
      {"read from a candidate, always: the same code once", &code, true, gwiAlways, false, 1000, 1, true},
      {"vetoed read still counts as read", &code, true, gwiIfNothingRead, true, 1000, 0, false},
      {"every candidate below the minimum score", &code, true, gwiNever, false, 1 << 30, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RelayDecoder relay(Decoder);
    Reader.SetDecoder(&relay);
    Reader.Locator()->SetEnabled(c.Locate);
    Reader.Locator()->SetMinScore(c.MinScore);
    TGstBarcodeReadOptions options = Reader.GetReadOptions();
    options.WholeImage = c.Whole;
    std::vector<std::string> offered;
    if (c.Veto)
      options.OnAccept = [&](const std::string& format, const std::string& text) {
        offered.push_back(format + " " + text);
        return false;
      };
    TGstBarcodeImageScan scan;
    Reader.ScanImage(&c.Picture->Image, &scan, options);
    EXPECT_EQ(scan.Codes.size(), c.Codes);
    bool wholeImageRead = false;
    for (const RelayDecoder::Call& call : relay.Calls)
      wholeImageRead = wholeImageRead || (call.Width == c.Picture->Image.Width &&
                                          call.Height == c.Picture->Image.Height);
    EXPECT_EQ(wholeImageRead, c.WholeImageRead);
    EXPECT_EQ(scan.DecodeCalls, int32_t(relay.Calls.size()));  // QR: no control reads
    if (c.Veto) {
      EXPECT_EQ(offered, std::vector<std::string>{"QR Code " + ExpectedText(SymbolFormat::QRCode)});
    }
    if (c.MinScore > 1000) {  // nor reported as spots by the locator alone
      Reader.SetDecoder(nullptr);
      TGstBarcodeImageScan located;
      Reader.ScanImage(&c.Picture->Image, &located, options);
      EXPECT_TRUE(located.Spots.empty());
      Reader.Locator()->SetMinScore(1000);
      Reader.ScanImage(&c.Picture->Image, &located, options);
      EXPECT_FALSE(located.Spots.empty());
    }
  }
}

TEST_F(ReaderTest, MissingOrEmptyInputs) {
  TGstBarcodeImageScan scan;
  const TGstLumaImage image;
  const auto message = [](auto call) {
    try {
      call();
    } catch (const EGstImageError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const TGstBarcodeReadOptions options = Reader.GetReadOptions();
  EXPECT_EQ(message([&] { Reader.ScanImage(nullptr, &scan, options); }), "No image or no scan was given (nil)");
  EXPECT_EQ(message([&] { Reader.ScanImage(&image, nullptr, options); }), "No image or no scan was given (nil)");
  EXPECT_EQ(message([&] { Reader.ReadImage(nullptr); }), "No image was given (nil)");
  EXPECT_EQ(message([&] { Reader.ReadFrame(nullptr); }), "No frame was given (nil)");
  EXPECT_EQ(message([&] { Reader.ReadPicture(nullptr); }), "No picture was given (nil)");

  // An empty image and a reader with neither locator nor decoder leave the scan untouched.
  Reader.SetDecoder(&Decoder);
  Reader.ScanImage(&image, &scan, options);
  Reader.SetDecoder(nullptr);
  Reader.ScanImage(&MixedScene().Image, &scan, options);
  EXPECT_TRUE(scan.Codes.empty() && scan.Spots.empty() && scan.Attempts.empty());
  EXPECT_EQ(scan.LocateMs + scan.DecodeMs, 0);
  EXPECT_EQ(scan.DecodeCalls, 0);
}

TEST_F(ReaderTest, ADecoderThatGoesAwayEndsTheReadWithWhatItHas) {
  // Cleared during the first call, as another thread would: no later call reaches it.
  RelayDecoder relay(Decoder);
  relay.BeforeDecode = [&](int, const TGstLumaImage&) { Reader.SetDecoder(nullptr); };
  SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing);
  Reader.SetDecoder(&relay);
  auto scan = Reader.ReadImage(&LinearScene().Image);
  EXPECT_EQ(relay.Calls.size(), 1u);
  EXPECT_LE(scan->Codes.size(), 1u);
  EXPECT_GE(scan->DecodeCalls, 1);

  // Freed: the reader forgets it.
  auto owned = std::make_unique<RelayDecoder>(Decoder);
  Reader.SetDecoder(owned.get());
  owned.reset();
  EXPECT_EQ(Reader.Decoder(), nullptr);
  EXPECT_NO_THROW(Reader.ReadImage(&MixedScene().Image));
}

TEST_F(ReaderTest, KeptImageAndColourCopyFollowTheKindOfRead) {
  const Scene scene = SingleCodeScene(SymbolFormat::QRCode);
  const TGstLumaImage& grey = scene.Image;
  std::vector<uint8_t> rgb(size_t(grey.Width) * grey.Height * 3);
  for (size_t i = 0; i < grey.Pixels.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey.Pixels[i];
  base::Picture picture(grey.Width, grey.Height);
  for (int32_t y = 0; y < grey.Height; ++y)
    for (int32_t x = 0; x < grey.Width; ++x) {
      const uint8_t v = grey.Pixels[size_t(y) * grey.Stride + x];
      picture.SetPixel(x, y, v, v, v);
    }
  const std::unique_ptr<TGstVideoFrame> frame = grey.ToVideoFrame();
  SetReadingMode(Reader, Decoder, ReadingMode::ZXing);

  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TGstBarcodeImageScan>()> Read;
    bool Colour;
  };
  const Case cases[] = {
      {"grey image", [&] { return Reader.ReadImage(&grey); }, false},
      {"frame", [&] { return Reader.ReadFrame(frame.get()); }, true},
      {"picture", [&] { return Reader.ReadPicture(&picture); }, true},
      {"grey buffer", [&] { return Reader.ReadBuffer(grey.Pixels.data(), grey.Width, grey.Height, grey.Stride, gpfGray8); }, false},
      {"RGB buffer", [&] { return Reader.ReadBuffer(rgb.data(), grey.Width, grey.Height, grey.Width * 3, gpfRGB24); }, true},
  };
  for (bool keep : {true, false}) {
    Reader.SetKeepImage(keep);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (keep ? ", kept" : ", not kept"));
      auto scan = c.Read();
      ASSERT_EQ(scan->Codes.size(), 1u);
      EXPECT_EQ(scan->Codes[0]->Text, ExpectedText(SymbolFormat::QRCode));
      EXPECT_NE(scan->Time, std::chrono::system_clock::time_point{});
      EXPECT_EQ(scan->GetImage() != nullptr, keep);
      if (keep) {
        EXPECT_EQ(scan->GetImage()->Pixels, grey.Pixels);
      }
      EXPECT_EQ(scan->Frame != nullptr, keep && c.Colour);
    }
  }
}

// A read keeps its state to itself: two threads reading through one reader both get every code.
TEST_F(ReaderTest, ReadsOnTwoThreadsDoNotMix) {
  const Scene& scene = MixedScene();
  SetReadingMode(Reader, Decoder, ReadingMode::LocatorZXing);
  std::vector<std::string> texts[2];
  auto read = [&](std::vector<std::string>& into) {
    for (int i = 0; i < 3; ++i) {
      auto scan = Reader.ReadImage(&scene.Image);
      for (const auto& code : scan->Codes) into.push_back(code->Format + " " + code->Text);
    }
  };
  std::thread other(read, std::ref(texts[1]));
  read(texts[0]);
  other.join();
  EXPECT_EQ(texts[0].size(), 3 * scene.Symbols.size());
  EXPECT_EQ(texts[0], texts[1]);
}

class LabelImagesTest : public ReaderTest {
 protected:
  LabelImagesTest() {
    Root = fs::temp_directory_path() / ("flumari-reader-" + std::to_string(getpid()));
    fs::create_directories(Root / "out");
    Reader.SetLabelImages(true);
    Reader.SetKeepImage(true);
  }
  ~LabelImagesTest() override { fs::remove_all(Root); }

  static std::set<std::string> Files(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path Root;
};

TEST_F(LabelImagesTest, CodesAndSpotsAreSavedUnderTheirNumbers) {
  const Scene& scene = MixedScene();
  auto codes = Read(scene, ReadingMode::LocatorZXing);
  ASSERT_EQ(codes->Codes.size(), 4u);
  codes->Codes[1]->Image.reset();  // skipped, and the others keep their numbers
  Reader.SaveLabelImages(codes.get(), (Root / "out").string(), "scan");
  EXPECT_EQ(Files(Root / "out"), (std::set<std::string>{"scan_frame.png", "scan_code1.png",
                                                        "scan_code3.png", "scan_code4.png"}));

  // An empty directory is the current one.
  auto spots = Read(scene, ReadingMode::Locator);
  ASSERT_GE(spots->Spots.size(), 2u);
  const fs::path before = fs::current_path();
  fs::current_path(Root);
  Reader.SaveLabelImages(spots.get(), "", "located");
  fs::current_path(before);
  std::set<std::string> expected{"out", "located_frame.png"};
  for (size_t i = 1; i <= spots->Spots.size(); ++i) expected.insert("located_spot" + std::to_string(i) + ".png");
  std::set<std::string> found = Files(Root);
  found.insert("out");
  EXPECT_EQ(found, expected);
}

TEST_F(LabelImagesTest, LabelFrameOutlinesSpotsAndCodesInTheirColours) {
  const Scene scene = SingleCodeScene(SymbolFormat::QRCode, 0.5);
  for (ReadingMode mode : {ReadingMode::Locator, ReadingMode::LocatorZXing}) {
    SCOPED_TRACE(ModeName(mode));
    auto scan = Read(scene, mode);
    auto frame = Reader.MakeLabelFrame(scan.get());
    ASSERT_NE(frame, nullptr);
    const TGstQuad& corners = mode == ReadingMode::Locator ? scan->Spots.at(0)->Corners
                                                           : scan->Codes.at(0)->Corners;
    const uint8_t* pixel = frame->ScanLine(corners[0].Y) + 4 * corners[0].X;
    const TGstRgb8 expected = mode == ReadingMode::Locator ? TGstRgb8{255, 200, 0} : TGstRgb8{0, 220, 0};
    EXPECT_EQ((TGstRgb8{pixel[2], pixel[1], pixel[0]}), expected);
  }
  TGstBarcodeImageScan nothing;
  EXPECT_EQ(Reader.MakeLabelFrame(&nothing), nullptr);
}

TEST(ReaderGeometry, KeysCornersAndCandidatesFromQuads) {
  EXPECT_TRUE(SameCode("UPC-A", "036000291452", "EAN-13", "0036000291452"));
  EXPECT_FALSE(SameCode("UPC-A", "036000291452", "EAN-13", "036000291452"));
  EXPECT_TRUE(SameCode("Code 128", "X", "code128", "X"));
  EXPECT_FALSE(SameCode("Code 128", "x", "Code 128", "X"));  // the text counts exactly
  EXPECT_TRUE(flumari::IsMatrixFormat("Micro QR Code") && flumari::IsMatrixFormat("data-matrix"));
  EXPECT_FALSE(flumari::IsMatrixFormat("DataBar Expanded"));

  const TGstQuad square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  EXPECT_EQ(QuadArea(square), 100);
  EXPECT_TRUE(PointInQuad(square, {10, 5}));  // an edge is inside
  EXPECT_FALSE(PointInQuad(square, {11, 5}));
  const TGstQuad reversed{{square[3], square[2], square[1], square[0]}};
  EXPECT_TRUE(PointInQuad(reversed, {3, 3}));

  const TGstQuad line{{{100, 50}, {200, 50}, {200, 50}, {100, 50}}};  // a one-line read
  auto c = CandidateFromQuad(line);
  EXPECT_EQ(c->Kind, gbcLinear);
  EXPECT_DOUBLE_EQ(c->Width, 100);
  EXPECT_DOUBLE_EQ(c->Height, 25);
  EXPECT_EQ(c->Bounds, (TGstBoundsRect{100, 50, 201, 51}));
  EXPECT_FALSE(c->HasCorners);
}

// A new reader decodes the whole image only, and stores nothing while its settings are default.
TEST(ReaderSettings, DefaultsAreNotStoredAndTheWholeImageSettingIsStoredByName) {
  TGstBarcodeReader reader;
  EXPECT_FALSE(reader.Locator()->Enabled());
  EXPECT_EQ(reader.Decoder(), nullptr);
  EXPECT_TRUE(reader.Properties().WriteStored(reader).empty());
  reader.SetWholeImage(gwiAlways);
  reader.SetKeepImage(false);
  using Stored = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(reader.Properties().WriteStored(reader),
            (Stored{{"WholeImage", "gwiAlways"}, {"KeepImage", "False"}}));

  TGstBarcodeLocator other;
  other.SetEnabled(true);
  other.SetMaxCandidates(17);
  reader.SetLocator(&other);
  EXPECT_TRUE(reader.Locator()->Enabled());
  EXPECT_EQ(reader.Locator()->MaxCandidates(), 17);
}

}  // namespace
}  // namespace flumari::test
