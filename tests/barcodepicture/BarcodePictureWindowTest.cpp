// The barcode-picture window on a real widget set: a picture of a QR code and an EAN-13
// made by qrencode and zint, read in each mode in this process (status, log, result) and by
// the program itself with --save (it closes by itself; the saved picture carries the marks).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/barcodepicture/BarcodePictureForm.h"
#include "tests/fixtures/FixtureSupport.h"
#include "tests/player/XClose.h"

// Draws one scene with two codes whose places are known, then has it read by the form in this
// process and by the program as a child process. SetUpTestSuite initializes the toolkit, makes a
// folder and draws the scene once; the tests share its path and the code boxes, and add files of
// their own to the folder. Results are judged by the mark colour found around each box, by the
// status and log texts, and for the program by its exit code and saved file. The environment
// declared here is handed to posix_spawn, so that the child finds the same display.
extern char** environ;

namespace flumari {
namespace {

using flumari::test::ShellOutput;

namespace fs = std::filesystem;

const std::string ProgramPath = BARCODEPICTURE_PROGRAM;
const std::string ZXingLibrary = BARCODEPICTURE_ZXING_LIBRARY;  // empty: the system's
const std::string QrText = "HELLO QR";
// The last digit is the EAN-13 check digit: 4+1+3+5+7+9 = 29, plus 3 times 0+2+4+6+8+0 = 60, makes
// 89, and 1 more reaches 90.
const std::string EanText = "4012345678901";

// Gives the exit code, or -1 when the shell could not be started or was ended by a signal. The
// commands use timeout, which exits with 124 when the time runs out, so a program that hangs is
// told apart from one that exits with 0 or 1.
int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Right and Bottom lie one past the last dark pixel: a single dark pixel at 3,5 gives {3, 5, 4,
// 6}. The start value is inside out so that the first dark pixel sets all four sides; a picture
// without one returns it as it is.
ui::Rect DarkBounds(const ui::Bitmap& bitmap) {
  ui::Rect r{bitmap.Width(), bitmap.Height(), 0, 0};
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      if (bitmap.Pixel(x, y).Green < 128)
        r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
  return r;
}

bool NearColour(ui::Color a, ui::Color b) {
  return std::abs(a.Red - b.Red) <= 40 && std::abs(a.Green - b.Green) <= 40 && std::abs(a.Blue - b.Blue) <= 40;
}

// Whether each side of `box` has a pixel of the colour near it, somewhere along its middle:
// the outline of a mark around the code. The tolerance covers the guard bars of the EAN-13,
// which reach below the located bars.
bool OutlinedIn(const ui::Bitmap& picture, const ui::Rect& box, ui::Color colour) {
  const int tolerance = 24;
  // For a vertical side `at` is a column and `along` runs over rows; for a horizontal one they
  // change places. The first pixel of the colour within 24 pixels of the side is enough.
  auto found = [&](bool vertical, int at, int from, int to) {
    for (int along = from; along <= to; ++along)
      for (int d = -tolerance; d <= tolerance; ++d) {
        const int x = vertical ? at + d : along, y = vertical ? along : at + d;
        // The band around a side may reach beyond the picture, so the place is tested before the
        // pixel is read.
        if (x >= 0 && y >= 0 && x < picture.Width() && y < picture.Height() &&
            NearColour(picture.Pixel(x, y), colour))
          return true;
      }
    return false;
  };
  const int midX = (box.Left + box.Right) / 2, midY = (box.Top + box.Bottom) / 2;
  // A sixth to both sides of the middle searches the middle third: in a box 60 high from row 0,
  // rows 20 to 40. The lines of the adjoining sides run outside that stretch and cannot pass for
  // the side being looked for.
  const int spanX = box.Width() / 6, spanY = box.Height() / 6;
  // Right and Bottom are one past the box, hence the - 1 for its last column and row.
  return found(true, box.Left, midY - spanY, midY + spanY) &&
         found(true, box.Right - 1, midY - spanY, midY + spanY) &&
         found(false, box.Top, midX - spanX, midX + spanX) &&
         found(false, box.Bottom - 1, midX - spanX, midX + spanX);
}

// DoDestroy runs while the form is still whole, before its destructor. unique_ptr does not call
// the deleter for a null pointer, so none is tested for here.
struct FormDeleter {
  void operator()(TBarcodePictureForm* form) const {
    form->DoDestroy();
    delete form;
  }
};
using FormPtr = std::unique_ptr<TBarcodePictureForm, FormDeleter>;

// One reading mode: the value given to --reading, the name that begins its status text, and the
// colour its marks must have.
struct Mode {
  const char* Option;
  const char* Name;
  ui::Color Colour;
};
const Mode Modes[] = {
    {"locator", "Locator", LocatorMarkColor},
    {"zxing", "zxing-cpp", ZXingMarkColor},
    {"both", "Locator + zxing-cpp", BothMarkColor},
};

// The state is static because the scene is made once for the whole suite. Tests that write to the
// folder use file names of their own, so they do not depend on the order they run in.
class BarcodePictureWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::Application& app = ui::Application::Instance();
    // Static, so that the arguments outlive this call should the toolkit keep pointers to them;
    // the list ends with a null pointer as main's does.
    static int argc = 1;
    static char name[] = "flumari_tests_barcodepicture";
    static char* args[] = {name, nullptr};
    char** argv = args;
    app.Initialize(argc, argv);
    // The process id keeps runs at the same time out of each other's folder.
    Dir = new fs::path(fs::temp_directory_path() / ("flumari_barcodepicture_" + std::to_string(::getpid())));
    fs::create_directories(*Dir);
    MakeScene();
  }
  static void TearDownTestSuite() {
    fs::remove_all(*Dir);
    delete Dir;
    Dir = nullptr;
  }

  // A white picture with the QR code left and the EAN-13 right of it.
  static void MakeScene() {
    const std::string qr = (*Dir / "qr.png").string(), ean = (*Dir / "ean.png").string();
    // Five pixels a module and a margin of four modules. The text fits the smallest QR code, 21
    // modules wide, so the picture is 29 * 5 = 145 pixels wide with its dark part starting at 20.
    ASSERT_EQ(RunCommand("qrencode -s 5 -m 4 -o '" + qr + "' '" + QrText + "'"), 0);
    // Twelve digits are passed and zint adds the thirteenth. --notext leaves out the printed
    // digits, which would otherwise count as dark pixels and enlarge the box.
    ASSERT_EQ(RunCommand("zint -b 13 --notext --scale 2 -d '" + EanText.substr(0, 12) + "' -o '" + ean + "' >/dev/null"), 0);
    ui::Bitmap qrPicture, eanPicture;
    qrPicture.LoadFromFile(qr);
    eanPicture.LoadFromFile(ean);
    ui::Bitmap scene(900, 420, ui::PixelFormat::Bits24);
    scene.Canvas().Brush() = {ui::colors::White, ui::BrushStyle::Solid};
    scene.Canvas().FillRect({0, 0, 900, 420});
    const ui::Point qrAt{40, 110}, eanAt{330, 60};
    scene.Canvas().Draw(qrAt.X, qrAt.Y, qrPicture);
    scene.Canvas().Draw(eanAt.X, eanAt.Y, eanPicture);
    auto shifted = [](ui::Rect r, ui::Point by) { return ui::Rect{r.Left + by.X, r.Top + by.Y, r.Right + by.X, r.Bottom + by.Y}; };
    // Measured on the single pictures, then moved to where they were drawn: the QR code's dark
    // part, from 20 to 125 both ways, becomes 60, 130 to 165, 235. The order, QR code first, is
    // relied on by index.
    CodeBoxes = {shifted(DarkBounds(qrPicture), qrAt), shifted(DarkBounds(eanPicture), eanAt)};
    ScenePath = (*Dir / "scene.png").string();
    scene.SaveToPng(ScenePath);
  }

  // The form as the program makes it, with these options, the scene and the test's zxing-cpp.
  static FormPtr OpenForm(std::vector<std::string> args, const std::string& picture = ScenePath) {
    // The library option goes in front and the picture last. An empty picture name opens the form
    // without one. The default argument is evaluated at each call, so it sees the path that
    // MakeScene has set by then.
    if (!ZXingLibrary.empty()) args.insert(args.begin(), {"--zxing", ZXingLibrary});
    if (!picture.empty()) args.push_back(picture);
    return FormPtr(ui::Application::Instance().CreateForm<TBarcodePictureForm>(std::move(args)));
  }

  static std::vector<std::string> Messages(const TBarcodePictureForm& form) {
    std::vector<std::string> messages;
    for (const std::string& line : form.LogMemo->Lines()) messages.push_back(line.substr(10));
    return messages;
  }

  // Compares beginnings, since scores and other measured values follow the fixed part of a line.
  // rfind from position 0 can match nowhere but at the start.
  static bool HasMessageStarting(const TBarcodePictureForm& form, const std::string& start) {
    for (const std::string& m : Messages(form))
      if (m.rfind(start, 0) == 0) return true;
    return false;
  }

  static inline fs::path* Dir = nullptr;
  static inline std::string ScenePath;
  static inline std::vector<ui::Rect> CodeBoxes;  // QR, EAN-13
};

TEST_F(BarcodePictureWindow, EachModeMarksBothCodes) {
  for (const Mode& mode : Modes) {
    SCOPED_TRACE(mode.Name);
    FormPtr form = OpenForm({"--reading", mode.Option});
    EXPECT_EQ(form->Caption(), "flumari barcodes of a picture - scene.png");
    EXPECT_EQ(form->FileName(), ScenePath);
    const std::vector<std::string> log = Messages(*form);
    // Fatal, because the first two lines are indexed next: the picture's size, then the same text
    // as the status bar.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], ScenePath + ": 900x420");
    const std::string status = form->StatusBar->SimpleText();
    EXPECT_EQ(log[1], status);
    // The locator alone finds places without reading them, so its lines have a kind and a score;
    // the other modes list text and format.
    if (mode.Colour == LocatorMarkColor) {
      EXPECT_EQ(status.rfind("Locator: 2 candidates; locate ", 0), 0u) << status;
      EXPECT_TRUE(HasMessageStarting(*form, "  barcode  score "));
      EXPECT_TRUE(HasMessageStarting(*form, "  2D code  score "));
    } else {
      EXPECT_EQ(status.rfind(std::string(mode.Name) + ", control read on, 20 of 20 formats: 2 codes; locate ", 0), 0u)
          << status;
      // Times and cut-out counts differ from run to run, so the words around them are looked for
      // instead.
      EXPECT_NE(status.find(" ms, read "), std::string::npos) << status;
      EXPECT_NE(status.find(" cut-outs)"), std::string::npos) << status;
      EXPECT_TRUE(HasMessageStarting(*form, "  " + QrText + "  QR Code")) << testing::PrintToString(log);
      EXPECT_TRUE(HasMessageStarting(*form, "  " + EanText + "  EAN-13")) << testing::PrintToString(log);
    }
    const ui::Bitmap& result = form->ResultImage->Picture();
    ASSERT_EQ(result.Width(), 900);
    ASSERT_EQ(result.Height(), 420);
    for (const ui::Rect& box : CodeBoxes) EXPECT_TRUE(OutlinedIn(result, box, mode.Colour));
    EXPECT_FALSE(OutlinedIn(form->SourceImage->Picture(), CodeBoxes[0], mode.Colour)) << "the source stays unmarked";
  }
}

// The options panel is laid out with the bottom stack that shares the form's height, so
// the format list keeps its designed size down to the panel's foot.
TEST_F(BarcodePictureWindow, FormatListReachesTheFootOfItsPanel) {
  FormPtr form = OpenForm({}, "");
  // The window is designed 760 high and grows with the screen's density: at a height of 1520 the
  // scale is 2 and the list is expected 932 high. The tolerance of 2 pixels takes up rounding.
  const double scale = double(form->ClientHeight()) / 760.0;
  EXPECT_EQ(form->OptionsPanel->Height(), form->ClientHeight() - form->ToolPanel->Height() -
                                              form->StatusBar->Height() - form->LogMemo->Height() -
                                              form->LogSplitter->Height());
  EXPECT_NEAR(form->FormatsList->Height(), 466 * scale, 2);
  EXPECT_NEAR(form->OptionsPanel->Height() - form->FormatsList->BoundsRect().Bottom, 2 * scale, 2);
}

TEST_F(BarcodePictureWindow, PictureWithoutCodesStaysUnchanged) {
  ui::Bitmap blank(320, 200, ui::PixelFormat::Bits24);
  // A tint rather than white, so that a result replaced by an empty white picture would not pass
  // for an unchanged one.
  blank.Canvas().Brush() = {ui::Color::Rgb(200, 210, 220), ui::BrushStyle::Solid};
  blank.Canvas().FillRect({0, 0, 320, 200});
  const std::string path = (*Dir / "blank.png").string();
  blank.SaveToPng(path);
  FormPtr form = OpenForm({"--reading", "both"}, path);
  EXPECT_EQ(form->StatusBar->SimpleText().rfind("Locator + zxing-cpp, control read on, 20 of 20 formats: 0 codes; ", 0), 0u)
      << form->StatusBar->SimpleText();
  const ui::Bitmap& result = form->ResultImage->Picture();
  ASSERT_EQ(result.Width(), 320);
  ASSERT_EQ(result.Height(), 200);
  // Samples every seventh pixel across and down, 46 by 29 of them, and wants exact equality: PNG
  // keeps colours without loss.
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 320; x += 7) ASSERT_EQ(result.Pixel(x, y), blank.Pixel(x, y)) << x << "," << y;
}

TEST_F(BarcodePictureWindow, ProgramSavesTheResultAndCloses) {
  for (const Mode& mode : Modes) {
    SCOPED_TRACE(mode.Name);
    const std::string saved = (*Dir / (std::string("saved-") + mode.Option + ".png")).string();
    // The time limit turns a window that fails to close by itself into a failed exit code.
    std::string command = "timeout 120 '" + ProgramPath + "' --reading " + mode.Option + " --save '" + saved + "' '" + ScenePath + "'";
    // Added after the picture name, which also shows that options may follow it.
    if (!ZXingLibrary.empty()) command += " --zxing '" + ZXingLibrary + "'";
    ASSERT_EQ(RunCommand(command + " 2>/dev/null"), 0) << command;
    ASSERT_TRUE(fs::exists(saved));
    ui::Bitmap result;
    result.LoadFromFile(saved);
    ASSERT_EQ(result.Width(), 900);
    for (const ui::Rect& box : CodeBoxes) EXPECT_TRUE(OutlinedIn(result, box, mode.Colour));
  }
}

TEST_F(BarcodePictureWindow, ProgramFailsWhenThereIsNothingToSave) {
  // zxing-cpp is loaded once per process: a missing library shows only in a fresh one.
  const std::string missingLibrary = " --zxing /nonexistent/libZXing.so.3 '" + ScenePath + "'";
  const std::string missingPicture = (*Dir / "missing.png").string();
  const std::string saved = (*Dir / "never.png").string();
  // Options is a piece of shell text with its own quotes, put into the command as it stands.
  struct Case {
    std::string Options;
    std::string Reason;  // what the program says after "Cannot save <file>: "
  } cases[] = {
      {"'" + missingPicture + "'", "Cannot open " + missingPicture + ": "},
      {"", "no picture was named"},
      {"--reading both" + missingLibrary, "Locator + zxing-cpp: "},  // the read fails: the result is cleared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    const std::string output = (*Dir / "stderr.txt").string();
    // Exactly 1 is wanted: a time-out or a crash would also be a failure, but not the reported
    // one. The error output is written afresh for each case, so a message from the case before
    // cannot satisfy the search.
    EXPECT_EQ(RunCommand("timeout 120 '" + ProgramPath + "' --save '" + saved + "' " + c.Options + " 2>'" + output + "'"), 1);
    EXPECT_FALSE(fs::exists(saved));
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("Cannot save " + saved + ": " + c.Reason), std::string::npos) << said;
  }
  // The locator alone needs no zxing-cpp.
  const std::string located = (*Dir / "located.png").string();
  // The same missing library as in the last case above, now with exit code 0, because this mode
  // has no use for it.
  EXPECT_EQ(RunCommand("timeout 120 '" + ProgramPath + "' --reading locator --save '" + located + "'" + missingLibrary + " 2>/dev/null"), 0);
  EXPECT_TRUE(fs::exists(located));
}

// The title a user and a window manager see is the window's caption, nothing added.
TEST_F(BarcodePictureWindow, ProgramWindowCarriesExactlyItsCaption) {
  std::vector<std::string> args = {ProgramPath, "--reading", "locator", ScenePath};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Started without a shell, so that pid is the program itself, which waitpid and kill below need.
  // posix_spawn returns the error number, 0 for success.
  ASSERT_EQ(posix_spawn(&pid, ProgramPath.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  bool asked = false;
  // Tries for about 15 seconds, 300 times 50 ms, since the window takes a while to appear.
  for (int i = 0; i < 300 && !asked; ++i) {
    asked = test::CloseTopLevel("flumari barcodes of a picture - scene.png");
    if (!asked) usleep(50000);
  }
  int status = 0;
  bool ended = false;
  // Waits up to about 20 seconds, and not at all if no window was asked to close. With WNOHANG
  // waitpid returns 0 while the child runs and its pid once it has ended and been collected.
  for (int i = 0; i < 400 && asked && !ended; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(50000);
  }
  // Comes before the fatal checks, which leave the test at once and would leave the child running
  // or uncollected.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(asked) << "no window titled exactly \"flumari barcodes of a picture - scene.png\"";
  ASSERT_TRUE(ended) << "still running after its window was closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(BarcodePictureWindow, ProgramReportsAFailedSave) {
  const std::string saved = (*Dir / "no-such-folder" / "result.png").string();
  // The folder is missing and is not created by the program, so the read succeeds but the save
  // fails, and the exit code has to say so.
  EXPECT_EQ(RunCommand("timeout 120 '" + ProgramPath + "' --reading locator --save '" + saved + "' '" + ScenePath + "' 2>/dev/null"), 1);
}

TEST_F(BarcodePictureWindow, ReadsAgainOnlyWhenTheModeUsesTheChangedControl) {
  struct Case {
    const char* Reading;
    const char* Change;
    bool ReadsAgain;
  } cases[] = {
      {"locator", "formats", false},
      {"locator", "cross-check", false},
      {"locator", "max-candidates", true},
      {"zxing", "max-candidates", false},
      {"zxing", "formats", true},
      {"zxing", "cross-check", true},
      {"both", "max-candidates", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Reading) + " " + c.Change);
    FormPtr form = OpenForm({"--reading", c.Reading});
    // Taken after the form has opened and read the scene, so that only lines added by the change
    // count.
    const int before = form->LogMemo->LineCount();
    const std::string change = c.Change;
    // The Native calls stand for the widget set reporting what a user did, so the form reacts as
    // it would to a click or a key.
    if (change == "formats")
      form->FormatsList->NativeItemChecked(13, false);  // the user unticks QR Code
    else if (change == "cross-check")
      form->CrossCheckRadio->NativeItemIndexChanged(1);
    else
      form->MaxCandidatesEdit->NativePositionChanged(4);
    EXPECT_EQ(form->LogMemo->LineCount() > before, c.ReadsAgain);
    if (change == "formats" && c.ReadsAgain) {
      // With QR Code unticked 19 formats remain, and of the two codes just the EAN-13 is read.
      EXPECT_EQ(form->StatusBar->SimpleText().rfind("zxing-cpp, control read on, 19 of 20 formats: 1 codes", 0), 0u)
          << form->StatusBar->SimpleText();
    }
    if (change == "cross-check" && c.ReadsAgain) {
      EXPECT_EQ(form->StatusBar->SimpleText().rfind("zxing-cpp, control read off, ", 0), 0u)
          << form->StatusBar->SimpleText();
    }
  }
}

TEST_F(BarcodePictureWindow, FailuresGoToTheStatusAndTheLog) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the form opens it.
  std::ofstream(*Dir / "broken.png") << "not a picture";
  const std::string broken = (*Dir / "broken.png").string();
  // "none" is no format name and so leaves nothing ticked. That stops zxing-cpp but not the
  // locator, whose last line is then an ordinary result line, indented by two spaces. A failed
  // save keeps the result on show; a failed read or open clears it.
  struct Case {
    std::vector<std::string> Args;
    std::string Picture;
    std::string Message;  // the start of the last log line
    bool ResultCleared;
  } cases[] = {
      {{"--reading", "zxing", "--formats", "none"}, ScenePath, "zxing-cpp: no format checked", true},
      {{"--reading", "locator", "--formats", "none"}, ScenePath, "  ", false},  // the locator needs none
      {{}, broken, "Cannot open " + broken + ": ", true},
      {{"--reading", "locator", "--save", (*Dir / "no-such-folder" / "r.png").string()}, ScenePath,
       "Cannot save " + (*Dir / "no-such-folder" / "r.png").string() + ": ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args) + " " + c.Picture);
    FormPtr form = OpenForm(c.Args, c.Picture);
    const std::vector<std::string> log = Messages(*form);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind(c.Message, 0), 0u) << log.back();
    EXPECT_EQ(form->ResultImage->Picture().Empty(), c.ResultCleared);
    if (c.ResultCleared && c.Picture == ScenePath) {
      EXPECT_EQ(form->StatusBar->SimpleText(), log.back());
    }
  }
}

// A white picture of 20000 x 15000 pixels in about 40 KB: one bit a pixel, rows that deflate
// to almost nothing.
void WriteHugeWhitePng(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int width = 20000, height = 15000;
  // 20000 pixels at one bit are 2500 bytes, and a set bit is white in this grey format. The vector
  // is made before setjmp, so that a jump back on an error does not skip its destructor.
  std::vector<uint8_t> row(width / 8, 0xFF);
  // libpng reports an error by jumping back here with a value other than 0, which skips the
  // writing and goes on to the clean-up below.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The highest resident size so far, in kilobytes on Linux. It never falls, so the difference of
// two calls is the growth beyond the earlier peak.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Pictures the window cannot show say why in one text on every widget set, from the
// package's own readers, before any toolkit decodes a pixel of them: nothing near the 1.2 GB
// that a toolkit takes for the huge white picture is ever allocated.
TEST_F(BarcodePictureWindow, HugeAndEmptyPicturesAreRefusedInOneText) {
  const std::string huge = (*Dir / "huge.png").string(), empty = (*Dir / "empty.png").string();
  WriteHugeWhitePng(huge);
  // The braces make a temporary that creates the file and closes it at once; with parentheses the
  // statement would declare a variable named empty.
  std::ofstream{empty};
  // 20000 x 15000 is 300000000 pixels, more than twice the limit in the text.
  const struct {
    std::string Picture, Reason;  // empty: whatever the readers say of it
  } cases[] = {
      {huge, "the picture of 20000 x 15000 pixels is too large (at most 134217728 pixels)"},
      {empty, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Picture);
    const long peakBefore = PeakKilobytes();
    FormPtr form = OpenForm({}, c.Picture);
    const std::vector<std::string> log = Messages(*form);
    ASSERT_FALSE(log.empty());
    const std::string said = "Cannot open " + c.Picture + ": The picture \"" + c.Picture + "\" cannot be read: ";
    EXPECT_EQ(log.back().substr(0, said.size()), said);
    // Some reason must follow the fixed beginning, also where the case does not say which.
    EXPECT_GT(log.back().size(), said.size());
    if (!c.Reason.empty()) {
      EXPECT_EQ(log.back().substr(said.size()), c.Reason);
    }
    EXPECT_TRUE(form->SourceImage->Picture().Empty());
    // The bound is 200 MB, well below the 1.2 GB of the decoded picture but with room for the form
    // itself.
    EXPECT_LT(PeakKilobytes() - peakBefore, 200 * 1024) << "kilobytes more at the peak";
  }
}

// Tab, pressed on the X server, goes through the controls as they lie on the screen: the
// tool bar left to right (its reading group between the button and the spin edit), then the
// options on the right from the top, then the log; Shift+Tab goes back.
TEST_F(BarcodePictureWindow, KeyboardTabFollowsTheScreen) {
  FormPtr form = OpenForm({}, "");
  form->ShowForm();
  // The order of this table is the expected Tab order. The reading group and the cross-check group
  // count as one stop each, however many buttons they hold.
  const std::vector<std::pair<const char*, ui::Control*>> stops = {
      {"OpenButton", form->OpenButton},           {"ReadingRadio", form->ReadingRadio},
      {"MaxCandidatesEdit", form->MaxCandidatesEdit}, {"CrossCheckRadio", form->CrossCheckRadio},
      {"FormatsList", form->FormatsList},         {"LogMemo", form->LogMemo},
  };
  std::string window;
  auto& app = ui::Application::Instance();
  // The window belongs to this process, so messages must be processed between the searches for it
  // to appear. The pattern is anchored at both ends and matches the bare caption.
  for (int i = 0; i < 500 && window.empty(); ++i) {
    app.ProcessMessages();
    window = ShellOutput("xdotool search --onlyvisible --name '^flumari barcodes of a picture$' | tail -n 1");
  }
  ASSERT_FALSE(window.empty());
  ShellOutput("xdotool windowfocus --sync " + window);
  auto focusedName = [&] {
    for (const auto& [name, control] : stops)
      if (control->Focused()) return std::string(name);
    return std::string("none of them");
  };
  // A key arrives through the X server and is handled while messages are processed, so the focus
  // is polled, for at least 3 seconds (1500 times 2 ms), before the check fails and names the
  // control that has it.
  auto expectFocus = [&](size_t index, const std::string& after) {
    bool focused = false;
    for (int i = 0; i < 1500 && !focused; ++i) {
      app.ProcessMessages();
      focused = stops[index].second->Focused();
      if (!focused) usleep(2000);
    }
    EXPECT_TRUE(focused) << after << ": " << focusedName() << " has the focus, not " << stops[index].first;
  };
  expectFocus(0, "shown");
  // Runs one step past the last stop: at i = 6 the remainder is 0, so Tab from the log must come
  // round to OpenButton.
  for (size_t i = 1; i <= stops.size(); ++i) {
    ShellOutput("xdotool key Tab");
    expectFocus(i % stops.size(), std::string("Tab from ") + stops[i - 1].first);
  }
  ShellOutput("xdotool key shift+Tab");
  // From OpenButton, where the loop ended, one step back wraps the other way, to the log at index
  // 5.
  expectFocus(stops.size() - 1, "Shift+Tab from OpenButton");
}

}  // namespace
}  // namespace flumari
