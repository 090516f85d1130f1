// The decoder over the adapter: real codes read with their texts, zxing-cpp 3's format names
// and positions; try-invert, cut-out hints and format choice; the floating-point state; the
// library object's references; and busy pictures that made zxing-cpp 1.4 abort.
#include <sys/wait.h>
#include <unistd.h>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "CodePictures.h"
#include "TestSupport.h"
#include "analysis/FlumariZXing.h"
#include "base/FpuState.h"

namespace flumari::test {
namespace {

class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() { Decoder.SetLibraryPath(AdapterFile); }

  TGstBarcodeResultList Decode(const TGstLumaImage& picture, TGstBarcodeDecodeHints hints = {}) {
    TGstBarcodeResultList results;
    Decoder.Decode(&picture, results, hints);
    return results;
  }

  static std::vector<std::string> Texts(const TGstBarcodeResultList& results) {
    std::vector<std::string> texts;
    for (const auto& r : results) texts.push_back(r->Format + ": " + r->Text);
    return texts;
  }

  TGstZXingDecoder Decoder;
};

double Distance(TGstPoint a, TGstPoint b) { return std::hypot(double(a.X - b.X), double(a.Y - b.Y)); }

TEST_F(DecoderTest, RealCodesAreReadWithTextFormatAndPosition) {
  struct Case {
    CodeKind Kind;
    const char* Written;
    const char* Format;
    const char* Text;
  };
  const Case cases[] = {
      {CodeKind::QRCode, "Flumari QR \xc3\xa4\xc3\xb6", "QR Code", "Flumari QR \xc3\xa4\xc3\xb6"},
      {CodeKind::DataMatrix, "Flumari DM 42", "Data Matrix", "Flumari DM 42"},
      {CodeKind::Aztec, "Flumari Aztec", "Aztec", "Flumari Aztec"},
      {CodeKind::PDF417, "Flumari PDF417", "PDF417", "Flumari PDF417"},
      {CodeKind::EAN13, "4006381333931", "EAN-13", "4006381333931"},
      {CodeKind::EAN8, "96385074", "EAN-8", "96385074"},
      {CodeKind::UPCA, "036000291452", "UPC-A", "036000291452"},
      {CodeKind::Code128, "Flumari-128", "Code 128", "Flumari-128"},
      {CodeKind::Code39, "FLUMARI-39", "Code 39", "FLUMARI-39"},
      {CodeKind::ITF, "0123456789", "ITF", "0123456789"},
      {CodeKind::Codabar, "A31117013206375B", "Codabar", "31117013206375"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    const int module = 4;
    TGstLumaImage picture = BlankPicture(900, 400);
    const PlacedCode placed = DrawCentredCode(picture, c.Kind, c.Written, module, 120);
    const TGstBarcodeResultList results = Decode(picture);
    ASSERT_EQ(results.size(), 1u) << ::testing::PrintToString(Texts(results));
    EXPECT_EQ(results[0]->Format, c.Format);
    EXPECT_EQ(results[0]->Text, c.Text);
    const TZXingPosition& p = results[0]->Position;
    if (c.Kind < CodeKind::EAN13) {
      // Matrix codes: the symbol's corners, top-left first.
      for (int i = 0; i < 4; ++i)
        EXPECT_LE(Distance(p[size_t(i)], placed.Corners[size_t(i)]), 2.0 * module) << "corner " << i;
    } else {
      // Linear codes: the rows that were read, from the first bar to the last.
      for (int i = 0; i < 4; ++i) {
        const int left = placed.Corners[0].X, right = placed.Corners[1].X;
        const int nearEnd = (i == 0 || i == 3) ? left : right;
        EXPECT_LE(std::abs(p[size_t(i)].X - nearEnd), 2 * module) << "corner " << i;
        EXPECT_GE(p[size_t(i)].Y, placed.Corners[0].Y) << "corner " << i;
        EXPECT_LE(p[size_t(i)].Y, placed.Corners[2].Y) << "corner " << i;
      }
    }
  }
}

TEST_F(DecoderTest, InvertedCodesAreFoundOnlyWithTryInvert) {
  for (CodeKind kind : {CodeKind::QRCode, CodeKind::EAN13}) {
    TGstLumaImage picture = BlankPicture(500, 300);
    DrawCode(picture, kind, kind == CodeKind::QRCode ? "inverted" : "4006381333931", 40, 40, 4, 120);
    Invert(picture);
    Decoder.SetTryInvert(false);
    EXPECT_TRUE(Decode(picture).empty());
    Decoder.SetTryInvert(true);
    const TGstBarcodeResultList results = Decode(picture);
    ASSERT_EQ(results.size(), 1u) << ::testing::PrintToString(Texts(results));
    EXPECT_EQ(results[0]->Text, kind == CodeKind::QRCode ? "inverted" : "4006381333931");
  }
}

TEST_F(DecoderTest, CutOutsAreNeverTurned) {
  TGstLumaImage picture = BlankPicture(300, 600);
  DrawRotatedCode(picture, CodeKind::Code128, "turned", 150, 300, M_PI / 2, 3, 120);
  EXPECT_EQ(Texts(Decode(picture)), std::vector<std::string>{"Code 128: turned"});
  EXPECT_TRUE(Decode(picture, {gdhCutout}).empty());
  Decoder.SetTryRotate(false);
  EXPECT_TRUE(Decode(picture).empty());
}

TEST_F(DecoderTest, FormatsChooseWhatIsRead) {
  TGstLumaImage picture = BlankPicture(900, 300);
  DrawCode(picture, CodeKind::QRCode, "matrix", 40, 40, 5);
  DrawCode(picture, CodeKind::EAN13, "4006381333931", 400, 60, 3, 120);
  struct Case {
    const char* Formats;
    std::set<std::string> Expected;
    std::set<std::string> Linear;  // with the hint that only linear codes are wanted
  };
  const Case cases[] = {
      {"", {"QR Code: matrix", "EAN-13: 4006381333931"}, {"EAN-13: 4006381333931"}},
      {"EAN-13", {"EAN-13: 4006381333931"}, {"EAN-13: 4006381333931"}},
      {" QR Code | Code 128 ", {"QR Code: matrix"}, {}},
      {"QR Code", {"QR Code: matrix"}, {}},
      {"All", {"QR Code: matrix", "EAN-13: 4006381333931"}, {"EAN-13: 4006381333931"}},
      {"Linear Codes", {"EAN-13: 4006381333931"}, {"EAN-13: 4006381333931"}},
      {"Matrix Codes", {"QR Code: matrix"}, {}},
      {"rMQR Code", {}, {}},
  };
  for (const Case& c : cases) {
    Decoder.SetFormats(c.Formats);
    const auto texts = Texts(Decode(picture));
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), c.Expected) << c.Formats;
    const auto linear = Texts(Decode(picture, {gdhLinearCodes}));
    EXPECT_EQ(std::set<std::string>(linear.begin(), linear.end()), c.Linear) << c.Formats << ", linear codes";
  }
}

TEST_F(DecoderTest, CallersFloatingPointStateIsRestored) {
  TGstLumaImage picture = BlankPicture(300, 300);
  DrawCode(picture, CodeKind::QRCode, "fpu", 40, 40, 6);
  Decode(picture);  // loaded before the state is changed
  const base::FpuState original = base::SaveFpuState();
  base::FpuState unmasked = original;
  unmasked.Mxcsr = (original.Mxcsr & ~0x3Fu) & ~((1u << 7) | (1u << 9));  // invalid, zero divide
  unmasked.X87Control = uint16_t(original.X87Control & ~0x05u);
  TGstBarcodeResultList results;
  base::RestoreFpuState(unmasked);
  Decoder.Decode(&picture, results, {});
  const base::FpuState after = base::SaveFpuState();
  base::RestoreFpuState(original);
  EXPECT_EQ(after.Mxcsr, unmasked.Mxcsr);  // the same mask, no pending flags
  EXPECT_EQ(after.X87Control, unmasked.X87Control);
  EXPECT_EQ(results.size(), 1u);
}

TEST(ZXingLibraryTest, EveryDecoderHoldsAReference) {
  const int before = ZXingLibrary()->RefCount();
  {
    TGstZXingDecoder first;
    auto second = std::make_unique<TGstZXingDecoder>(&first);  // owned, freed with it
    second.release();
    EXPECT_EQ(ZXingLibrary()->RefCount(), before + 2);
  }
  EXPECT_EQ(ZXingLibrary()->RefCount(), before);
}

TEST_F(DecoderTest, NothingHappensForAnEmptyImage) {
  TGstBarcodeResultList results;
  Decoder.Decode(nullptr, results, {});
  const TGstLumaImage empty;
  Decoder.Decode(&empty, results, {});
  EXPECT_TRUE(results.empty());
}

// zxing-cpp 1.4 aborts the process on some of these pictures when it is called plainly.
bool PlainOldReadAborts(const TGstLumaImage& picture) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stderr);  // the assertion's message is expected
    ZXing::ReadBarcodes(ZXing::ImageView(picture.Pixels.data(), picture.Width, picture.Height,
                                         ZXing::ImageFormat::Lum),
                        ZXing::DecodeHints());
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

TEST_F(DecoderTest, BusyLinearScenesNeverAbort) {
  constexpr unsigned SceneCount = 60;
  std::vector<Scene> scenes;
  for (unsigned seed = 0; seed < SceneCount; ++seed) scenes.push_back(LinearScene(seed));

  // The pictures show the fault: a plain read of one of the first few aborts.
  bool aborted = false;
  for (unsigned i = 0; i < 10 && !aborted; ++i) aborted = PlainOldReadAborts(scenes[i].Picture);
  EXPECT_TRUE(aborted) << "no scene makes zxing-cpp 1.4 abort: the scenes no longer show the fault";

  // Every scene through the decoder with its defaults (try harder, rotate, downscale); on a
  // few of them even the adapter's careful multi-code read aborts, in a worker process.
  std::atomic<unsigned> next{0};
  std::atomic<int> read{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&] {
      for (unsigned i; (i = next++) < SceneCount;) {
        TGstBarcodeResultList results;
        Decoder.Decode(&scenes[i].Picture, results, {});
        // 1.4 misreads parts of some turned ITF codes; only the right reads count.
        for (const auto& r : results) {
          const auto& texts = scenes[i].Texts;
          const std::string text = r->Format == "UPC-A" ? "0" + r->Text : r->Text;  // EAN-13 with a leading 0
          if (std::find(texts.begin(), texts.end(), text) != texts.end()) ++read;
        }
      }
    });
  for (std::thread& t : workers) t.join();
  EXPECT_GT(read.load(), int(SceneCount * 4 / 3)) << "fewer than a third of the codes were read";
}

}  // namespace
}  // namespace flumari::test
