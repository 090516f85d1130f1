// The reader and the locator on pictures made by other programs: codes from qrencode and zint,
// laid out, dimmed and lit unevenly by ImageMagick. The scanner's read (candidates only)
// under dim and uneven light, the decoder's format filter on related formats, and located
// candidates that cover the whole of each code.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReaderScenes.h"
#include "analysis/FlumariPictureFile.h"

namespace flumari::test {
namespace {

namespace fs = std::filesystem;

// ImageMagick itself, not a wrapper that may stand in front of it on the path.
std::string Magick(const std::string& program) {
  return fs::exists("/usr/bin/" + program) ? "/usr/bin/" + program : program;
}

// Runs a shell command; its failure names it.
void RunTool(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed: " << command;
}

// A folder of pictures made once for the whole test program, removed at its end.
class PictureFolder {
 public:
  PictureFolder()
      : Path(fs::temp_directory_path() / ("flumari-outside-pictures-" + std::to_string(getpid()))) {
    fs::create_directories(Path);
  }
  ~PictureFolder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  std::string File(const std::string& name) const { return (Path / name).string(); }
  const fs::path Path;
};

PictureFolder& Folder() {
  static PictureFolder folder;
  return folder;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A case's name as a test name: letters and digits, every other run one '_'.
std::string TestName(const char* text) {
  std::string name;
  for (const char* c = text; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)))
      name += *c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  return name;
}

// ---- Dim and uneven light ----

struct LightCode {
  const char* Format;
  const char* Text;
};
const LightCode kLightCodes[] = {
    {"QR Code", "https://flumari.example/dim-light"},
    {"EAN-13", "5901234123457"},
    {"Code 128", "FLUMARI-LIGHT"},
    {"Data Matrix", "Flumari in dim light"},
};

// Four codes with their quiet zones on a mid-grey table, 1280 x 720.
const std::string& LightScene() {
  static const std::string scene = [] {
    const PictureFolder& f = Folder();
    RunTool("qrencode -s 4 -m 4 -o " + Quoted(f.File("qr.png")) + " " + Quoted(kLightCodes[0].Text));
    RunTool("zint -b 13 --scale 2 --quietzones --notext -d 590123412345 -o " + Quoted(f.File("ean.png")));
    RunTool("zint -b 20 --scale 2 --quietzones --notext -d " + Quoted(kLightCodes[2].Text) + " -o " +
        Quoted(f.File("c128.png")));
    RunTool("zint -b 71 --square --quietzones --scale 5 -d " + Quoted(kLightCodes[3].Text) + " -o " +
        Quoted(f.File("dm.png")));
    const std::string path = f.File("light-scene.png");
    RunTool(Magick("convert") + " -size 1280x720 xc:'gray(62%)' " + Quoted(f.File("qr.png")) +
        " -geometry +120+140 -composite " + Quoted(f.File("ean.png")) +
        " -geometry +600+120 -composite " + Quoted(f.File("c128.png")) +
        " -geometry +250+480 -composite " + Quoted(f.File("dm.png")) +
        " -geometry +900+420 -composite -colorspace Gray " + Quoted(path));
    return path;
  }();
  return scene;
}

struct Light {
  const char* Name;
  const char* Magick;  // ImageMagick operations on the scene; empty: as made
};
const Light kLights[] = {
    {"as made", ""},
    {"dimmed x 0.55", "-evaluate multiply 0.55"},
    {"dimmed x 0.35", "-evaluate multiply 0.35"},
    {"gradient x 0.30 .. x 1.0 left to right",
     "\\( -size 720x1280 gradient:white-'gray(30%)' -rotate 90 \\) -compose multiply -composite"},
    {"gradient x 1.0 .. x 0.30 top to bottom",
     "\\( -size 1280x720 gradient:white-'gray(30%)' \\) -compose multiply -composite"},
    {"vignette x 1.0 .. x 0.30",
     "\\( -size 1280x720 radial-gradient:white-'gray(30%)' \\) -compose multiply -composite"},
};
void PrintTo(const Light& light, std::ostream* out) { *out << light.Name; }

class LightTest : public ::testing::TestWithParam<Light> {};

TEST_P(LightTest, TheScannersReadFindsEveryCode) {
  const Light& light = GetParam();
  std::string path = LightScene();
  if (*light.Magick != '\0') {
    const std::string lit = Folder().File("lit-" + std::to_string(&light - kLights) + ".png");
    RunTool(Magick("convert") + " " + Quoted(path) + " " + light.Magick + " -colorspace Gray " +
        Quoted(lit));
    path = lit;
  }
  const auto image = LoadLumaImageFile(path);

  // What the scanner does with each frame: candidates only, never the whole picture.
  TGstZXingDecoder decoder;
  decoder.SetLibraryPath(ZXingLibraryPath);
  TGstBarcodeReader reader;
  reader.Locator()->SetEnabled(true);
  reader.SetDecoder(&decoder);
  reader.SetCrossCheck(true);
  reader.SetWholeImage(gwiNever);
  const auto scan = reader.ReadImage(image.get());

  std::set<std::string> read;
  for (const auto& code : scan->Codes) read.insert(code->Format + " " + code->Text);
  for (const LightCode& code : kLightCodes)
    EXPECT_TRUE(read.count(std::string(code.Format) + " " + code.Text))
        << light.Name << ": " << code.Format << " " << code.Text << " was not read";
  EXPECT_EQ(read.size(), std::size(kLightCodes)) << light.Name;
}

INSTANTIATE_TEST_SUITE_P(Lights, LightTest, ::testing::ValuesIn(kLights),
                         [](const auto& info) { return TestName(info.param.Name); });

// ---- The format filter on related formats ----

struct FilterCode {
  const char* Name;
  const char* Zint;    // symbology and data
  const char* Format;  // as read with every format asked for
  const char* Text;
};
const FilterCode kFilterCodes[] = {
    {"ean13", "-b 13 -d 590123412345", "EAN-13", "5901234123457"},
    {"ean13zero", "-b 13 -d 003600029145", "UPC-A", "036000291452"},
    {"upca", "-b 34 -d 03600029145", "UPC-A", "036000291452"},
    {"ean8", "-b 10 -d 9638507", "EAN-8", "96385074"},
    {"upce", "-b 37 -d 0123456", "UPC-E", "01234565"},
    {"databar", "-b 29 -d 0123456789012", "DataBar", "01234567890128"},
    {"databarexpanded", "-b 31 -d '[01]98898765432106[3202]012345'", "DataBar Expanded",
     "(01)98898765432106(3202)012345"},
};

// What a filter reports of a code: its own read when the filter asks for its format, the
// other form of a UPC-A (an EAN-13 that starts with 0) when only that is asked for, else
// nothing.
std::string Expected(const std::set<std::string>& asked, const FilterCode& code) {
  const std::string format = code.Format;
  if (asked.empty() || asked.count(format)) return format + " " + code.Text;
  if (format == "UPC-A" && asked.count("EAN-13")) return std::string("EAN-13 0") + code.Text;
  return "";
}

struct Filter {
  const char* Formats;
  std::set<std::string> Asked;
};
const std::vector<Filter>& Filters() {
  static const std::vector<Filter> filters = {
      {"", {}},
      {"UPC-A,QR Code", {"UPC-A", "QR Code"}},
      {"UPC-A", {"UPC-A"}},
      {"EAN-13", {"EAN-13"}},
      {"EAN-8", {"EAN-8"}},
      {"UPC-E", {"UPC-E"}},
      {"UPC-A,UPC-E", {"UPC-A", "UPC-E"}},
      {"QR Code", {"QR Code"}},
      {"DataBar", {"DataBar"}},
      {"DataBar Expanded", {"DataBar Expanded"}},
  };
  return filters;
}

const std::string& FilterPicture(const FilterCode& code) {
  static std::map<std::string, std::string> made;
  std::string& path = made[code.Name];
  if (path.empty()) {
    const std::string file = Folder().File(std::string(code.Name) + ".png");
    RunTool(std::string("zint --scale 2 --quietzones --notext ") + code.Zint + " -o " + Quoted(file));
    path = file;
  }
  return path;
}

// Every filter with every code, read whole by zxing-cpp and through the locator's candidates.
TEST(FormatFilter, ACodeIsReportedOnlyInAFormatAskedFor) {
  TGstZXingDecoder decoder;
  decoder.SetLibraryPath(ZXingLibraryPath);
  TGstBarcodeReader reader;
  reader.SetDecoder(&decoder);
  for (const Filter& filter : Filters()) {
    decoder.SetFormats(filter.Formats);
    for (const FilterCode& code : kFilterCodes) {
      const std::string path = FilterPicture(code);
      if (::testing::Test::HasFatalFailure()) return;
      const auto image = LoadLumaImageFile(path);
      const std::string expected = Expected(filter.Asked, code);
      for (ReadingMode mode : {ReadingMode::ZXing, ReadingMode::LocatorZXing}) {
        SetReadingMode(reader, decoder, mode);
        const auto scan = reader.ReadImage(image.get());
        std::set<std::string> read;
        for (const auto& c : scan->Codes) read.insert(c->Format + " " + c->Text);
        const std::set<std::string> wanted =
            expected.empty() ? std::set<std::string>{} : std::set<std::string>{expected};
        std::string listing;
        for (const std::string& r : read) listing += " [" + r + "]";
        EXPECT_EQ(read, wanted) << code.Name << " with \"" << filter.Formats << "\" ("
                                << ModeName(mode) << ") read" << listing;
      }
    }
  }
}

// ---- Candidates that cover their codes ----

struct Layout {
  const char* Name;
  int Module;                      // qrencode's pixels per module
  std::vector<const char*> Texts;  // one code each, left to right
};
// qrencode's texts, from the smallest symbol up.
constexpr const char* kTiny = "x";
constexpr const char* kLink = "https://flumari.example/first-code";
constexpr const char* kLine = "SECOND CODE OF THE PICTURE 0123456789";
constexpr const char* kLong =
    "A much longer third text for a larger version of the symbol 0123456789 abcdefghij";
const Layout kLayouts[] = {
    {"small then large", 9, {kTiny, kLine}},
    {"short text then long", 9, {kLink, kLong}},
    {"long text then short", 10, {kLong, kLink}},
    {"three in a row", 8, {kTiny, kLink, kLine}},
    {"two at module 12", 12, {kLink, kLine}},
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.Name; }

class CoverTest : public ::testing::TestWithParam<Layout> {};

// qrencode's codes side by side (ImageMagick appends them, tops aligned): every code, from
// the outer edge of its finder patterns to the last module, lies inside the corners of one
// located candidate, and each code has a candidate.
TEST_P(CoverTest, EveryCodeLiesInsideItsCandidate) {
  const Layout& layout = GetParam();
  const int margin = 4;
  std::string files;
  std::vector<TGstBoundsRect> codes;
  int x = 0;
  for (size_t i = 0; i < layout.Texts.size(); ++i) {
    const std::string file = Folder().File("cover-" + std::to_string(&layout - kLayouts) + "-" +
                                           std::to_string(i) + ".png");
    RunTool("qrencode -s " + std::to_string(layout.Module) + " -m " + std::to_string(margin) + " -o " +
        Quoted(file) + " " + Quoted(layout.Texts[i]));
    const auto part = LoadLumaImageFile(file);
    const int quiet = margin * layout.Module;
    codes.push_back({x + quiet, quiet, x + part->Width - quiet, part->Height - quiet});
    x += part->Width;
    files += " " + Quoted(file);
  }
  const std::string path = Folder().File("cover-" + std::to_string(&layout - kLayouts) + ".png");
  RunTool(Magick("convert") + files + " -background white -gravity north +append " + Quoted(path));
  const auto image = LoadLumaImageFile(path);

  TGstBarcodeLocator locator;
  TGstBarcodeCandidateList candidates;
  locator.Locate(image.get(), candidates);
  for (const TGstBoundsRect& code : codes) {
    const double cx = (code.Left + code.Right) / 2.0, cy = (code.Top + code.Bottom) / 2.0;
    const TGstBarcodeCandidateItem* found = nullptr;
    for (const auto& c : candidates)
      if (QuadContains(CandidateCorners(*c), cx, cy)) found = c.get();
    ASSERT_NE(found, nullptr) << layout.Name << ": no candidate on the code at x " << code.Left;
    const TGstQuad q = CandidateCorners(*found);
    std::string corners;
    for (const TGstPoint& p : q)
      corners += " (" + std::to_string(p.X) + "," + std::to_string(p.Y) + ")";
    // Two pixels of slack for the corners' rounding.
    const std::pair<int, int> inner[] = {{code.Left + 2, code.Top + 2},
                                          {code.Right - 2, code.Top + 2},
                                          {code.Right - 2, code.Bottom - 2},
                                          {code.Left + 2, code.Bottom - 2}};
    for (const auto& [px, py] : inner)
      EXPECT_TRUE(QuadContains(q, px, py))
          << layout.Name << ": the code " << code.Left << ".." << code.Right << " x " << code.Top
          << ".." << code.Bottom << " reaches past its candidate" << corners;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CoverTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return TestName(info.param.Name); });

}  // namespace
}  // namespace flumari::test
