// The barcode-picture window's command line, without a display: the options set the
// controls, the reader and the decoder, and --save closes the window also when there is
// nothing to save.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/barcodepicture/BarcodePictureForm.h"
#include "base/ThreadQueue.h"

namespace flumari {
namespace {

// Creates the form from a list of command-line words and compares what its controls, reader,
// decoder and log hold afterwards. MakeForm hands the form to a FormPtr, whose deleter calls
// DoDestroy before delete, so the form leaves through the same two steps however a test ends. Most
// checks can follow construction directly, since the options are applied by then. The close asked
// for by --save is different: it waits in the queue shared by the process until ProcessMessages
// runs it, or until the form is destroyed.
struct FormDeleter {
  void operator()(TBarcodePictureForm* form) const {
    form->DoDestroy();
    delete form;
  }
};
using FormPtr = std::unique_ptr<TBarcodePictureForm, FormDeleter>;

// The words begin with the first option, with no program name in front. The caller owns the form
// through the returned pointer.
FormPtr MakeForm(std::vector<std::string> arguments) {
  return FormPtr(ui::Application::Instance().CreateForm<TBarcodePictureForm>(std::move(arguments)));
}

// Names come back in the order of the list, not of the command line, so "DATA MATRIX ,micro qr
// code" is expected as Micro QR Code, then Data Matrix.
std::vector<std::string> CheckedItems(const TBarcodePictureForm& form) {
  std::vector<std::string> checked;
  for (int i = 0; i < form.FormatsList->Count(); ++i)
    if (form.FormatsList->Checked(i)) checked.push_back(form.FormatsList->ItemText(i));
  return checked;
}

// Log lines without their time stamp.
std::vector<std::string> LogMessages(const TBarcodePictureForm& form) {
  std::vector<std::string> messages;
  // The stamp takes the first ten characters; substr throws std::out_of_range for a line shorter
  // than that.
  for (const std::string& line : form.LogMemo->Lines()) messages.push_back(line.substr(10));
  return messages;
}

TEST(BarcodePictureCommandLine, StartsWithTheWindowsDefaults) {
  FormPtr form = MakeForm({});
  EXPECT_EQ(form->ReadingRadio->ItemIndex(), 2);
  EXPECT_EQ(form->MaxCandidatesEdit->Value(), 32);
  EXPECT_EQ(form->Reader()->Locator()->MaxCandidates(), 32);
  EXPECT_EQ(form->CrossCheckRadio->ItemIndex(), CrossCheckOnIndex);
  EXPECT_TRUE(form->Reader()->CrossCheck());
  EXPECT_FALSE(form->Reader()->LabelImages());
  EXPECT_FALSE(form->Reader()->KeepImage());
  // Fatal on a mismatch, so that item 19 is not asked of a shorter list.
  ASSERT_EQ(form->FormatsList->Count(), 20);
  EXPECT_EQ(form->FormatsList->ItemText(0), "EAN-13");
  EXPECT_EQ(form->FormatsList->ItemText(19), "MaxiCode");
  EXPECT_EQ(CheckedItems(*form).size(), 20u);
  EXPECT_EQ(form->Caption(), "flumari barcodes of a picture");
  EXPECT_TRUE(form->FileName().empty());
  EXPECT_TRUE(form->LogMemo->Lines().empty());
  EXPECT_TRUE(form->FormatsList->Enabled());
}

// An unknown value such as "zxing-cpp" leaves the default, index 2, and is not taken for a picture
// name.
TEST(BarcodePictureCommandLine, ReadingMode) {
  struct Case {
    std::vector<std::string> Args;
    int Index;
    bool PictureTried;
  } cases[] = {
      {{"--reading", "locator"}, ReadingLocatorIndex, false},
      {{"--reading", "LOCATOR"}, ReadingLocatorIndex, false},
      {{"--reading", "ZXING"}, ReadingZXingIndex, false},
      {{"--reading", "both"}, 2, false},
      {{"--reading", "zxing-cpp"}, 2, false},
      {{"--reading", "zxing", "--reading"}, ReadingZXingIndex, false},  // the last, without value, is ignored
      {{"--Reading", "zxing"}, 2, true},  // names are case-sensitive: "zxing" is a picture name
  };
  for (const Case& c : cases) {
    FormPtr form = MakeForm(c.Args);
    EXPECT_EQ(form->ReadingRadio->ItemIndex(), c.Index) << testing::PrintToString(c.Args);
    // Opening a picture fails without a display and leaves a log line, so a log with any line
    // means that some word was taken as a picture name.
    EXPECT_EQ(!form->LogMemo->Lines().empty(), c.PictureTried) << testing::PrintToString(c.Args);
  }
}

TEST(BarcodePictureCommandLine, LocatorAloneDisablesTheZXingOptions) {
  FormPtr form = MakeForm({"--reading", "locator"});
  EXPECT_FALSE(form->CrossCheckRadio->Enabled());
  EXPECT_FALSE(form->FormatsLabel->Enabled());
  EXPECT_FALSE(form->FormatsList->Enabled());
  form->ReadingRadio->SetItemIndex(ReadingZXingIndex);  // raises the click like the user
  EXPECT_TRUE(form->CrossCheckRadio->Enabled());
  EXPECT_TRUE(form->FormatsList->Enabled());
}

// Numbers are clamped to 1 to 500: "-4" gives 1 and "9999" gives 500. Text that is not wholly a
// number, or has too many digits to be held, is ignored rather than clamped, and the value before
// it stays: 32 at the start, or 5 after an earlier "5".
TEST(BarcodePictureCommandLine, MaxCandidates) {
  struct Case {
    std::vector<std::string> Args;
    int Value;
  } cases[] = {
      {{"--max-candidates", "7"}, 7},
      {{"--max-candidates", "0"}, 1},
      {{"--max-candidates", "-4"}, 1},
      {{"--max-candidates", "9999"}, 500},
      {{"--max-candidates", "twelve"}, 32},
      {{"--max-candidates", "12px"}, 32},
      {{"--max-candidates", ""}, 32},
      {{"--max-candidates", "99999999999999999999"}, 32},
      {{"--max-candidates", "5", "--max-candidates", "x"}, 5},
  };
  for (const Case& c : cases) {
    FormPtr form = MakeForm(c.Args);
    EXPECT_EQ(form->MaxCandidatesEdit->Value(), c.Value) << testing::PrintToString(c.Args);
    // The edit and the locator are compared separately, because a value could reach the control
    // without being passed on to the reader.
    EXPECT_EQ(form->Reader()->Locator()->MaxCandidates(), c.Value) << testing::PrintToString(c.Args);
  }
}

// Just "off", in either case, clears the check; "no" leaves it on. With the option given twice,
// the later "on" wins.
TEST(BarcodePictureCommandLine, CrossCheck) {
  struct Case {
    std::vector<std::string> Args;
    bool On;
  } cases[] = {
      {{"--cross-check", "off"}, false},
      {{"--cross-check", "OFF"}, false},
      {{"--cross-check", "on"}, true},
      {{"--cross-check", "no"}, true},
      {{"--cross-check", "off", "--cross-check", "on"}, true},
  };
  for (const Case& c : cases) {
    FormPtr form = MakeForm(c.Args);
    EXPECT_EQ(form->CrossCheckRadio->ItemIndex(), c.On ? CrossCheckOnIndex : 1) << testing::PrintToString(c.Args);
    EXPECT_EQ(form->Reader()->CrossCheck(), c.On) << testing::PrintToString(c.Args);
  }
}

TEST(BarcodePictureCommandLine, Formats) {
  // Taken in the order of FormatNames, which must also be the order of the list for the last case
  // to match.
  const std::vector<std::string> all(std::begin(FormatNames), std::end(FormatNames));
  std::string everyName;
  for (const std::string& name : all) everyName += (everyName.empty() ? "" : ",") + name;
  // Names are matched whole after normalizing, so "qr" does not tick QR Code. An empty value
  // unticks everything, whereas leaving the option out keeps all 20 ticked.
  struct Case {
    std::string Value;
    std::vector<std::string> Checked;
    std::string Names;  // what the decoder is given
  } cases[] = {
      {"EAN-13,QR Code", {"EAN-13", "QR Code"}, "EAN-13,QR Code"},
      {"ean13, qr-code", {"EAN-13", "QR Code"}, "EAN-13,QR Code"},
      {"  DATA MATRIX ,micro qr code", {"Micro QR Code", "Data Matrix"}, "Micro QR Code,Data Matrix"},
      {"qr", {}, ""},
      {"", {}, ""},
      {everyName, all, ""},  // every format: the decoder reads all
  };
  for (const Case& c : cases) {
    FormPtr form = MakeForm({"--formats", c.Value});
    EXPECT_EQ(CheckedItems(*form), c.Checked) << c.Value;
    std::string names;
    // Starts at a value no list can give, so a count left unset would show. The count also tells
    // the two empty name strings apart: 0 means nothing is ticked, 20 means everything is.
    int count = -1;
    form->GetCheckedFormats(names, count);
    EXPECT_EQ(names, c.Names) << c.Value;
    EXPECT_EQ(count, int(c.Checked.size())) << c.Value;
  }
}

TEST(BarcodePictureCommandLine, NormalizeFormatName) {
  // Spaces and hyphens are dropped and A to Z lowered, while the two UTF-8 bytes of the umlaut
  // pass unchanged. The expected literal is split before "b" because b is a hexadecimal digit and
  // would otherwise be read as part of the \x84 escape.
  const std::pair<const char*, const char*> cases[] = {
      {"EAN-13", "ean13"}, {"QR Code", "qrcode"}, {" Data - Matrix ", "datamatrix"}, {"", ""},
      {"Ä-b", "\xc3\x84""b"},  // ASCII letters only
  };
  for (const auto& [name, normalized] : cases) EXPECT_EQ(NormalizeFormatName(name), normalized) << name;
}

TEST(BarcodePictureCommandLine, ZXingLibraryPath) {
  FormPtr form = MakeForm({"--zxing", "/opt/zxing/libZXing.so.3"});
  EXPECT_EQ(form->Decoder()->LibraryPath(), "/opt/zxing/libZXing.so.3");
}

TEST(BarcodePictureCommandLine, LastPictureNameWins) {
  // Without a display nothing can be opened: the log tells which name was tried.
  FormPtr form = MakeForm({"first.png", "-x", "", "second.png", "--unknown"});
  const std::vector<std::string> log = LogMessages(*form);
  // One line means that first.png was never tried, and that "-x", the empty word and "--unknown"
  // were not taken as pictures.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Cannot open second.png: ", 0), 0u) << log[0];
  EXPECT_TRUE(form->FileName().empty());
  EXPECT_EQ(form->Caption(), "flumari barcodes of a picture");
}

TEST(BarcodePictureCommandLine, SaveWithoutAPictureClosesTheWindowAndFails) {
  const std::filesystem::path target =
      std::filesystem::temp_directory_path() / ("flumari_barcodepicture_cl_" + std::to_string(::getpid()) + ".png");
  // Two ways to have nothing to save: no picture named, and a picture that cannot be opened.
  for (const std::vector<std::string>& pictures :
       {std::vector<std::string>{}, std::vector<std::string>{"/nonexistent/picture.png"}}) {
    std::vector<std::string> args = {"--save", target.string()};
    args.insert(args.end(), pictures.begin(), pictures.end());
    FormPtr form = MakeForm(args);
    EXPECT_EQ(form->SaveName(), target.string());
    EXPECT_FALSE(form->Closed()) << "closes through the queue, not at once";
    // Ten passes at most, so a close that never arrives fails the check below instead of hanging
    // the test.
    for (int i = 0; i < 10 && !form->Closed(); ++i) ui::Application::Instance().ProcessMessages();
    EXPECT_TRUE(form->Closed()) << testing::PrintToString(args);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(form->SaveFailed()) << "nothing was saved: the program must not exit as if it had";
    const std::string last = form->LogMemo->Lines().back();
    // Searched for anywhere in the line, because the raw line still has its time stamp in front.
    EXPECT_NE(last.find("Cannot save " + target.string() + ": "), std::string::npos) << last;
  }
}

TEST(BarcodePictureCommandLine, DestroyedWindowDropsItsQueuedClose) {
  FormPtr form = MakeForm({"--save", "/nonexistent/result.png"});
  // Kept as a bare address to look up in the queue; it is not dereferenced after the form is gone.
  const void* const queuedFor = form.get();
  const base::ThreadQueue& queue = base::ThreadQueue::Instance();
  // Without this the check after reset would also pass if no close had ever been queued.
  ASSERT_TRUE(queue.HasPending(queuedFor)) << "the close waits in the queue";
  form.reset();
  EXPECT_FALSE(queue.HasPending(queuedFor)) << "a freed form's close must not stay queued";
  ui::Application::Instance().ProcessMessages();  // would close a freed form
}

}  // namespace
}  // namespace flumari
