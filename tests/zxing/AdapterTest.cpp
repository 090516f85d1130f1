// The adapter's C interface as the decoder binds it: format names and lists, errors, the
// formats zxing-cpp 1.4 cannot read, and what the library exports.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CodePictures.h"
#include "TestSupport.h"
#include "analysis/FlumariZXingLibrary.h"

namespace flumari::test {
namespace {

using namespace zxingc;

// Loads the adapter once for the whole suite and wraps its C calls, so that a test handles C++
// values and the helpers release what the library allocated. Parse and Name are each other's
// inverse for a single format, which several tests rely on. A helper that fails leaves its message
// for ZXing_LastErrorMsg, so a test that expects a refusal can fetch it afterwards.
class AdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadZXing(AdapterFile); }

  template <class F>
  static F Symbol(const char* name) {
    // For exports outside the set the decoder binds, such as the format list. A missing symbol
    // comes back as null, which the caller has to check.
    return reinterpret_cast<F>(dlsym(ZXingLibrary()->Handle, name));
  }

  static std::string Name(ZXing_BarcodeFormat format) {
    char* text = ZXing_BarcodeFormatToString(format);
    // A std::string must not be built from null, so a missing name becomes a text that fails the
    // comparison instead of crashing the test.
    std::string name = text != nullptr ? text : "(null)";
    ZXing_free(text);
    return name;
  }

  // The parsed values, or nothing when the text was refused.
  static std::unique_ptr<std::vector<ZXing_BarcodeFormat>> Parse(const std::string& text) {
    int count = -1;
    ZXing_BarcodeFormat* formats = ZXing_BarcodeFormatsFromString(text.c_str(), &count);
    if (formats == nullptr) return nullptr;
    // Copied before the array is freed, since the result outlives it.
    auto values = std::make_unique<std::vector<ZXing_BarcodeFormat>>(formats, formats + count);
    ZXing_free(formats);
    return values;
  }

  // Reads the picture with just these formats and returns the name of each code found. `values`,
  // when given, receives the numeric formats in the same order, appended to what it already holds.
  static std::vector<std::string> Read(const TGstLumaImage& picture,
                                       const std::vector<ZXing_BarcodeFormat>& formats,
                                       std::vector<int>* values = nullptr) {
    ZXing_ImageView* view = ZXing_ImageView_new(picture.Pixels.data(), picture.Width, picture.Height,
                                                ZXing_ImageFormat_Lum, picture.Stride, 1);
    ZXing_ReaderOptions* options = ZXing_ReaderOptions_new();
    ZXing_ReaderOptions_setFormats(options, formats.data(), int(formats.size()));
    ZXing_Barcodes* barcodes = ZXing_ReadBarcodes(view, options);
    std::vector<std::string> names;
    // An ASSERT cannot be used in a function that returns a value, so the loop below checks for
    // null itself. An empty result therefore passes only when the read gave a list.
    EXPECT_NE(barcodes, nullptr);
    for (int i = 0; barcodes != nullptr && i < ZXing_Barcodes_size(barcodes); ++i) {
      const ZXing_BarcodeFormat format = ZXing_Barcode_format(ZXing_Barcodes_at(barcodes, i));
      names.push_back(Name(format));
      if (values != nullptr) values->push_back(int(format));
    }
    ZXing_Barcodes_delete(barcodes);
    ZXing_ReaderOptions_delete(options);
    ZXing_ImageView_delete(view);
    return names;
  }
};

TEST_F(AdapterTest, EveryFormatHasItsZXing3NameAndParsesBack) {
  const std::vector<std::string> expected = {
      "Aztec",   "Codabar",   "Code 39",   "Code 93",       "Code 128",  "DataBar",   "DataBar Expanded",
      "DataBar Limited",      "Data Matrix", "DX Film Edge", "EAN-8",    "EAN-13",    "ITF",
      "MaxiCode", "PDF417",   "QR Code",   "Micro QR Code", "rMQR Code", "UPC-A",     "UPC-E"};
  auto list = Symbol<ZXing_BarcodeFormat* (*)(ZXing_BarcodeFormat, int*)>("ZXing_BarcodeFormatsList");
  ASSERT_NE(list, nullptr);
  int count = 0;
  // With None as the filter the whole list is expected, in the order of `expected`: the comparison
  // at the end covers order as well as names.
  ZXing_BarcodeFormat* formats = list(ZXing_BarcodeFormat_None, &count);
  ASSERT_NE(formats, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(Name(formats[i]));
    // Each name, also one with blanks such as "DataBar Expanded", has to parse to exactly one
    // value, the one it came from.
    const auto parsed = Parse(names.back());
    ASSERT_TRUE(parsed) << names.back();
    EXPECT_EQ(*parsed, std::vector<ZXing_BarcodeFormat>{formats[i]}) << names.back();
  }
  ZXing_free(formats);
  EXPECT_EQ(names, expected);
}

TEST_F(AdapterTest, FormatValuesAreZXing3s) {
  // zxing-cpp 3 numbers a format as its symbology character | its variant character << 8: a
  // program built against its header passes and receives these very numbers.
  struct Case {
    const char* Name;
    int Value;
  };
  // The low byte is the symbology and the high byte the variant, both ASCII: 'Q' is 0x51 and a
  // blank 0x20, giving 0x2051 for "QR Code", while 'm' (0x6d) in front gives 0x6d51 for "Micro QR
  // Code". '*' is 0x2a, so "All" is 0x2a2a.
  const Case cases[] = {{"QR Code", 0x2051},     {"Micro QR Code", 0x6d51}, {"Data Matrix", 0x2064},
                        {"EAN-13", 0x3145},      {"UPC-A", 0x6145},         {"Code 128", 0x2043},
                        {"DataBar Expanded", 0x6565}, {"PDF417", 0x204c},   {"All", 0x2a2a},
                        {"All Linear", 0x6c2a}};
  for (const Case& c : cases) {
    const auto parsed = Parse(c.Name);
    ASSERT_TRUE(parsed) << c.Name;
    EXPECT_EQ(*parsed, std::vector<ZXing_BarcodeFormat>{ZXing_BarcodeFormat(c.Value)}) << c.Name;
    EXPECT_EQ(Name(ZXing_BarcodeFormat(c.Value)), c.Name);
  }
  // A read reports the value too, and a filter given as the bare number works.
  TGstLumaImage picture = BlankPicture(300, 300);
  DrawCode(picture, CodeKind::QRCode, "flumari", 40, 40, 6);
  std::vector<int> values;
  EXPECT_EQ(Read(picture, {ZXing_BarcodeFormat(0x2051)}, &values), std::vector<std::string>{"QR Code"});
  EXPECT_EQ(values, std::vector<int>{0x2051});
  // The same picture with the number of EAN-13 yields nothing, which shows that the bare number
  // really filters.
  EXPECT_TRUE(Read(picture, {ZXing_BarcodeFormat(0x3145)}).empty());
}

TEST_F(AdapterTest, FormatListsSplitAtCommasBarsAndBlanks) {
  struct Case {
    const char* Text;
    std::vector<ZXing_BarcodeFormat> Expected;
  };
  // A blank both separates names and occurs inside them, so the longest name has to win: "DataBar
  // Expanded DataBar" is two formats, and "Micro QR Code" is not a stray word before "QR Code".
  // Case, underscores and left-out blanks do not matter, and blanks around a separator add no
  // entry.
  const Case cases[] = {
      {"QR Code", {ZXing_BarcodeFormat_QRCode}},
      {"QR Code, Data Matrix|EAN-13", {ZXing_BarcodeFormat_QRCode, ZXing_BarcodeFormat_DataMatrix, ZXing_BarcodeFormat_EAN13}},
      {"qrcode code128 ean8", {ZXing_BarcodeFormat_QRCode, ZXing_BarcodeFormat_Code128, ZXing_BarcodeFormat_EAN8}},
      {"  Code 39 | code_93 ,ITF ", {ZXing_BarcodeFormat_Code39, ZXing_BarcodeFormat_Code93, ZXing_BarcodeFormat_ITF}},
      {"DataBar Expanded DataBar", {ZXing_BarcodeFormat_DataBarExpanded, ZXing_BarcodeFormat_DataBar}},
      {"Micro QR Code UPC-A", {ZXing_BarcodeFormat_MicroQRCode, ZXing_BarcodeFormat_UPCA}},
  };
  for (const Case& c : cases) {
    const auto parsed = Parse(c.Text);
    ASSERT_TRUE(parsed) << c.Text;
    EXPECT_EQ(*parsed, c.Expected) << c.Text;
  }
  // One unknown name refuses the whole list, even after a good one, and a name must match in full:
  // neither "QR Codes" nor the bare "Code" passes.
  for (const char* unknown : {"QR Code, Bogus", "QR Codes", "Code"}) {
    EXPECT_FALSE(Parse(unknown)) << unknown;
    // Taking the message also clears it, so the next case cannot pass on this one's.
    char* message = ZXing_LastErrorMsg();
    ASSERT_NE(message, nullptr) << unknown;
    ZXing_free(message);
  }
}

TEST_F(AdapterTest, LastErrorBelongsToItsThreadAndIsTakenOnce) {
  EXPECT_FALSE(Parse("Bogus"));
  // Differs from both possible outcomes, so a thread body that never ran would show up.
  std::string otherThread = "not run";
  std::thread([&otherThread] {
    char* message = ZXing_LastErrorMsg();
    otherThread = message != nullptr ? message : "(none)";
    ZXing_free(message);
  }).join();
  // The join above makes this read safe from a race. The other thread must see no error although
  // this one has a message pending.
  EXPECT_EQ(otherThread, "(none)");
  char* message = ZXing_LastErrorMsg();
  ASSERT_NE(message, nullptr);
  EXPECT_NE(std::string(message).find("Bogus"), std::string::npos) << message;
  ZXing_free(message);
  // The call before handed the message out, so nothing is left for a second one.
  EXPECT_EQ(ZXing_LastErrorMsg(), nullptr);
}

TEST_F(AdapterTest, BadPicturesAreRefusedWithAReason) {
  const uint8_t pixels[4] = {};
  struct Case {
    const uint8_t* Data;
    int Width, Height;
    ZXing_ImageFormat Format;
  };
  // Each case has one fault: no data, zero width, negative height, no format. The four bytes would
  // do for a 2 x 2 picture.
  const Case cases[] = {{nullptr, 2, 2, ZXing_ImageFormat_Lum},
                        {pixels, 0, 2, ZXing_ImageFormat_Lum},
                        {pixels, 2, -1, ZXing_ImageFormat_Lum},
                        {pixels, 2, 2, ZXing_ImageFormat_None}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZXing_ImageView_new(c.Data, c.Width, c.Height, c.Format, 0, 0), nullptr);
    char* message = ZXing_LastErrorMsg();
    ASSERT_NE(message, nullptr);
    EXPECT_GT(std::strlen(message), 0u);
    ZXing_free(message);
  }
  EXPECT_EQ(ZXing_ReadBarcodes(nullptr, nullptr), nullptr);
}

TEST_F(AdapterTest, FormatsTheOldLibraryCannotReadAreAcceptedAndNeverReported) {
  TGstLumaImage picture = BlankPicture(300, 300);
  DrawCode(picture, CodeKind::QRCode, "flumari", 40, 40, 6);
  const std::vector<ZXing_BarcodeFormat> unreadable = {
      ZXing_BarcodeFormat_RMQRCode, ZXing_BarcodeFormat_DXFilmEdge, ZXing_BarcodeFormat_DataBarLimited};
  // A filter of nothing but unreadable formats must find nothing; were those formats simply
  // dropped, the empty filter left over could be taken for "any format" and report the QR code.
  EXPECT_TRUE(Read(picture, unreadable).empty());
  auto withQr = unreadable;
  withQr.push_back(ZXing_BarcodeFormat_QRCode);
  EXPECT_EQ(Read(picture, withQr), std::vector<std::string>{"QR Code"});
  // A group works as a filter, but the code is reported under its own format, not the group's.
  EXPECT_EQ(Read(picture, {ZXing_BarcodeFormat_AllMatrix}), std::vector<std::string>{"QR Code"});
  EXPECT_TRUE(Read(picture, {ZXing_BarcodeFormat_AllLinear}).empty());
}

TEST_F(AdapterTest, OnlyTheCInterfaceIsExported) {
  // The shell starts even when nm is missing, so popen succeeding proves little; the exit status
  // from pclose below tells whether nm worked.
  FILE* nm = popen(("nm -D --defined-only '" + AdapterFile + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[512];
  int exported = 0;
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string name = line;
    // nm prints address, type and name, so the name follows the last blank: "0000 T ZXing_free"
    // gives "ZXing_free". Without a blank, npos + 1 is 0 and the whole line is kept.
    name = name.substr(name.find_last_of(' ') + 1);
    name.erase(name.find_last_not_of("\n") + 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind("ZXing_", 0), 0u) << name;
    ++exported;
  }
  EXPECT_EQ(pclose(nm), 0);
  EXPECT_EQ(exported, 22);  // the 20 the decoder binds, the format list and the version
}

}  // namespace
}  // namespace flumari::test
