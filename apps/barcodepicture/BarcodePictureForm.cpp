/*
 * Shows a picture beside a copy with its barcodes marked, and reads it again when an option that
 * matters to the chosen reading changes. The controls' events and the command line both lead to
 * ReadCurrentPicture, which takes mode and formats from the controls, sets up reader and decoder,
 * reads the file in FFileName and refreshes result picture, status line and log. FormCreate makes
 * the reader and decoder, so it has to come before any read. Failures to open or read are kept in
 * FLastFailure, from which a run with --save takes its error message.
 */
#include "apps/barcodepicture/BarcodePictureForm.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "analysis/FlumariPictureFile.h"
#include "apps/barcodepicture/BarcodePictureDrawing.h"
#include "base/FlumariError.h"

namespace flumari {

namespace {

constexpr const char* PictureFilter =
    "Pictures|*.png;*.jpg;*.jpeg;*.bmp;*.gif;*.tif;*.tiff;*.pnm;*.pgm;*.ppm|All files|*.*";
constexpr const char* FormCaption = "flumari barcodes of a picture";

// Changes A to Z only, whatever the locale, so the bytes of other UTF-8 characters pass through
// untouched.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

bool SameTextAscii(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// The whole text as a decimal integer, or `fallback`.
int IntegerOr(const std::string& text, int fallback) {
  int value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes a leading minus but no plus, so a plus is skipped here.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // The number must use up the text: "12x" stops at the x and gives the fallback, as do an empty
  // text, a lone "+" and a number too large for int.
  return error == std::errc() && end == last && first != last ? value : fallback;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result has at least one entry.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// "/a/b.png" gives "/a", "/b.png" gives "/", and a name without a slash gives an empty text.
std::string DirectoryOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return {};
  return fileName.substr(0, slash == 0 ? 1 : slash);  // the root keeps its separator
}

std::string NameWithoutDirectory(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string Ms(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, MsFormat, ms);
  return text;
}

// The hourglass for as long as a read runs, whatever way it ends.
class HourglassCursor {
 public:
  HourglassCursor() { ui::Application::Instance().SetScreenCursor(ui::Cursor::Hourglass); }
  ~HourglassCursor() { ui::Application::Instance().SetScreenCursor(ui::Cursor::Default); }
  // The end of a copy would bring back the default cursor while the read still runs.
  HourglassCursor(const HourglassCursor&) = delete;
  HourglassCursor& operator=(const HourglassCursor&) = delete;
};

}  // namespace

// Lets spellings of a format compare equal: "EAN-13", "ean 13" and "EAN13" all become "ean13".
// Commas stay, so ParseCommandLine can normalise a whole list before splitting it.
std::string NormalizeFormatName(const std::string& name) {
  std::string result;
  for (char c : name)
    if (c != ' ' && c != '-') result += c;
  return LowerAscii(result);
}

TBarcodePictureForm::TBarcodePictureForm(base::Component* owner, std::vector<std::string> arguments)
    : ui::Form(owner), Arguments(std::move(arguments)) {
  CreateComponents();
  OnCreate = [this](base::Component& sender) { FormCreate(sender); };
  OnDestroy = [this](base::Component& sender) { FormDestroy(sender); };
}

TBarcodePictureForm::~TBarcodePictureForm() {
  // A queued call holds a pointer to this form and must not run once the form is gone. FormDestroy
  // takes the same two steps; after it, the reset below finds a null pointer.
  ui::Application::Instance().RemoveAsyncCalls(this);
  FReader.reset();  // before the decoder it refers to
}

// Builds the controls with their defaults only. The reader and decoder do not exist yet;
// FormCreate makes them and then brings the controls into line with them.
void TBarcodePictureForm::CreateComponents() {
  SetName("BarcodePictureForm1");
  SetBounds(200, 100, 1280, 760);
  SetCaption(FormCaption);
  SetPosition(ui::FormPosition::ScreenCenter);

  ToolPanel = new ui::Panel(this);
  ToolPanel->SetName("ToolPanel");
  ToolPanel->SetParent(this);
  ToolPanel->SetAlign(ui::Align::Top);
  ToolPanel->SetHeight(52);
  ToolPanel->SetBevelOuter(ui::BevelKind::NoBevel);
  ToolPanel->SetCaption("");

  OpenButton = new ui::Button(this);
  OpenButton->SetName("OpenButton");
  OpenButton->SetParent(ToolPanel);
  OpenButton->SetBounds(8, 14, 120, 30);
  OpenButton->SetCaption("Open picture...");
  OpenButton->OnClick = [this](base::Component& s) { OpenButtonClick(s); };

  ReadingRadio = new ui::RadioGroup(this);
  ReadingRadio->SetName("ReadingRadio");
  ReadingRadio->SetParent(ToolPanel);
  ReadingRadio->SetBounds(140, 2, 480, 46);
  ReadingRadio->SetCaption("Reading");
  ReadingRadio->SetColumns(3);
  ReadingRadio->SetItems({"Locator", "zxing-cpp", "Locator + zxing-cpp"});
  ReadingRadio->SetItemIndex(2);
  // Attached after the default index is set, so that setting it cannot run the handler while the
  // form is still being built. The other option controls keep the same order.
  ReadingRadio->OnClick = [this](base::Component& s) { ReadingRadioClick(s); };

  // Made before its label, which needs the pointer for SetFocusControl; the formats list further
  // down is made early for the same reason.
  MaxCandidatesEdit = new ui::SpinEdit(this);
  MaxCandidatesLabel = new ui::Label(this);
  MaxCandidatesLabel->SetName("MaxCandidatesLabel");
  MaxCandidatesLabel->SetParent(ToolPanel);
  MaxCandidatesLabel->SetLeft(636);
  MaxCandidatesLabel->SetTop(22);
  MaxCandidatesLabel->SetCaption("Max candidates:");
  MaxCandidatesLabel->SetFocusControl(MaxCandidatesEdit);

  MaxCandidatesEdit->SetName("MaxCandidatesEdit");
  MaxCandidatesEdit->SetParent(ToolPanel);
  MaxCandidatesEdit->SetBounds(736, 18, 60, 23);
  MaxCandidatesEdit->SetRange(1, 500);
  MaxCandidatesEdit->SetValue(32);
  MaxCandidatesEdit->OnChange = [this](base::Component& s) { MaxCandidatesEditChange(s); };

  OptionsPanel = new ui::Panel(this);
  OptionsPanel->SetName("OptionsPanel");
  OptionsPanel->SetParent(this);
  OptionsPanel->SetAlign(ui::Align::Right);
  OptionsPanel->SetWidth(200);
  OptionsPanel->SetBevelOuter(ui::BevelKind::NoBevel);
  OptionsPanel->SetCaption("");

  CrossCheckRadio = new ui::RadioGroup(this);
  CrossCheckRadio->SetName("CrossCheckRadio");
  CrossCheckRadio->SetParent(OptionsPanel);
  CrossCheckRadio->SetBounds(6, 2, 188, 64);
  CrossCheckRadio->SetAnchors(ui::AnchorLeft | ui::AnchorTop | ui::AnchorRight);
  CrossCheckRadio->SetCaption("Control read (zxing-cpp)");
  CrossCheckRadio->SetItems({"On", "Off"});
  CrossCheckRadio->SetItemIndex(0);
  CrossCheckRadio->OnClick = [this](base::Component& s) { CrossCheckRadioClick(s); };

  FormatsList = new ui::CheckListBox(this);
  FormatsLabel = new ui::Label(this);
  FormatsLabel->SetName("FormatsLabel");
  FormatsLabel->SetParent(OptionsPanel);
  FormatsLabel->SetLeft(8);
  FormatsLabel->SetTop(74);
  FormatsLabel->SetCaption("Formats (zxing-cpp):");
  FormatsLabel->SetFocusControl(FormatsList);

  FormatsList->SetName("FormatsList");
  FormatsList->SetParent(OptionsPanel);
  FormatsList->SetBounds(6, 92, 188, 466);
  FormatsList->SetAnchors(ui::AllAnchors);
  FormatsList->OnClickCheck = [this](base::Component& s, int index) { FormatsListClickCheck(s, index); };

  // The bottom stack, from the bottom up.
  StatusBar = new ui::StatusBar(this);
  StatusBar->SetName("StatusBar");
  StatusBar->SetParent(this);
  StatusBar->SetAlign(ui::Align::Bottom);
  StatusBar->SetHeight(23);
  StatusBar->SetSimpleText("");

  LogMemo = new ui::Memo(this);
  LogMemo->SetName("LogMemo");
  LogMemo->SetParent(this);
  LogMemo->SetAlign(ui::Align::Bottom);
  LogMemo->SetHeight(119);
  LogMemo->SetReadOnly(true);
  LogMemo->SetScrollBars(ui::ScrollBars::AutoBoth);

  LogSplitter = new ui::Splitter(this);
  LogSplitter->SetName("LogSplitter");
  LogSplitter->SetParent(this);
  LogSplitter->SetAlign(ui::Align::Bottom);
  LogSplitter->SetHeight(6);
  LogSplitter->SetCursor(ui::Cursor::SizeNS);

  ImagePanel = new ui::Panel(this);
  ImagePanel->SetName("ImagePanel");
  ImagePanel->SetParent(this);
  ImagePanel->SetAlign(ui::Align::Client);
  ImagePanel->SetBevelOuter(ui::BevelKind::NoBevel);
  ImagePanel->SetCaption("");

  SourcePanel = new ui::Panel(this);
  SourcePanel->SetName("SourcePanel");
  SourcePanel->SetParent(ImagePanel);
  SourcePanel->SetAlign(ui::Align::Left);
  SourcePanel->SetWidth(636);
  SourcePanel->SetBevelOuter(ui::BevelKind::Lowered);
  SourcePanel->SetCaption("");

  SourceImage = new ui::Image(this);
  SourceImage->SetName("SourceImage");
  SourceImage->SetParent(SourcePanel);
  SourceImage->SetAlign(ui::Align::Client);
  SourceImage->SetCenter(true);
  SourceImage->SetProportional(true);
  SourceImage->SetStretch(true);

  PictureSplitter = new ui::Splitter(this);
  PictureSplitter->SetName("PictureSplitter");
  PictureSplitter->SetParent(ImagePanel);
  PictureSplitter->SetAlign(ui::Align::Left);
  PictureSplitter->SetWidth(6);

  ResultPanel = new ui::Panel(this);
  ResultPanel->SetName("ResultPanel");
  ResultPanel->SetParent(ImagePanel);
  ResultPanel->SetAlign(ui::Align::Client);
  ResultPanel->SetBevelOuter(ui::BevelKind::Lowered);
  ResultPanel->SetCaption("");

  ResultImage = new ui::Image(this);
  ResultImage->SetName("ResultImage");
  ResultImage->SetParent(ResultPanel);
  ResultImage->SetAlign(ui::Align::Client);
  ResultImage->SetCenter(true);
  ResultImage->SetProportional(true);
  ResultImage->SetStretch(true);

  OpenDialog = new ui::OpenDialog(this);
  OpenDialog->SetName("OpenDialog");
  OpenDialog->SetTitle("Open a picture");
  OpenDialog->SetFileMustExist(true);
}

void TBarcodePictureForm::FormCreate(base::Component&) {
  FDecoder = new TGstZXingDecoder(this);
  FDecoder->SetName("ZXingDecoder");
  FReader = std::make_unique<TGstBarcodeReader>();
  FReader->SetLabelImages(false);
  FReader->SetKeepImage(false);
  // The reader's own default replaces the index set in CreateComponents, so that control and
  // reader start out agreeing. Index 1 is "Off".
  CrossCheckRadio->SetItemIndex(FReader->CrossCheck() ? CrossCheckOnIndex : 1);
  FormatsList->BeginUpdate();
  for (const char* name : FormatNames) FormatsList->AddItem(name);
  FormatsList->EndUpdate();
  // With every item checked, GetCheckedFormats returns an empty list of names, which stands for
  // the decoder's default.
  for (int i = 0; i < FormatsList->Count(); ++i) FormatsList->SetChecked(i, true);
  FReader->Locator()->SetMaxCandidates(MaxCandidatesEdit->Value());
  OpenDialog->SetFilter(PictureFilter);
  // Comes last because the arguments change the decoder, the reader and the controls set up above,
  // and may read a picture at once.
  ParseCommandLine(Arguments);
}

void TBarcodePictureForm::FormDestroy(base::Component&) {
  ui::Application::Instance().RemoveAsyncCalls(this);
  FReader.reset();
}

void TBarcodePictureForm::OpenButtonClick(base::Component&) {
  // The dialog starts in the directory of the open picture, also when that picture came from the
  // command line.
  if (PictureOpen()) OpenDialog->SetInitialDir(DirectoryOf(FFileName));
  if (OpenDialog->Execute()) OpenPicture(OpenDialog->FileName());
}

void TBarcodePictureForm::ReadingRadioClick(base::Component&) {
  UpdateOptionControls();
  if (PictureOpen()) ReadCurrentPicture();
}

// The control read and the format list concern zxing-cpp alone, so both are disabled while the
// locator works by itself.
void TBarcodePictureForm::UpdateOptionControls() {
  const bool zxing = ReadingMode() != ReadingLocatorIndex;
  CrossCheckRadio->SetEnabled(zxing);
  FormatsLabel->SetEnabled(zxing);
  FormatsList->SetEnabled(zxing);
}

void TBarcodePictureForm::CrossCheckRadioClick(base::Component&) {
  // There is no reader before FormCreate or after FormDestroy, and a change of the control may
  // arrive at such a time.
  if (!FReader) return;
  FReader->SetCrossCheck(CrossCheckRadio->ItemIndex() == CrossCheckOnIndex);
  // The reader has the new setting in any mode, but only a reading that uses zxing-cpp is worth
  // repeating for it.
  if (PictureOpen() && ReadingMode() != ReadingLocatorIndex) ReadCurrentPicture();
}

// Nothing is stored here: ReadCurrentPicture collects the checked formats itself.
void TBarcodePictureForm::FormatsListClickCheck(base::Component&, int) {
  if (PictureOpen() && ReadingMode() != ReadingLocatorIndex) ReadCurrentPicture();
}

void TBarcodePictureForm::MaxCandidatesEditChange(base::Component&) {
  if (!FReader) return;
  FReader->Locator()->SetMaxCandidates(MaxCandidatesEdit->Value());
  // With zxing-cpp alone the locator is disabled, so its limit cannot change the result.
  if (PictureOpen() && ReadingMode() != ReadingZXingIndex) ReadCurrentPicture();
}

// `names` is empty both when no format and when every format is checked, and `count` tells the two
// apart. In a list of A, B and C, checking A and C gives "A,C" and 2, checking all gives "" and 3,
// and checking none gives "" and 0.
void TBarcodePictureForm::GetCheckedFormats(std::string& names, int& count) const {
  names.clear();
  count = 0;
  for (int i = 0; i < FormatsList->Count(); ++i) {
    if (!FormatsList->Checked(i)) continue;
    if (count > 0) names += ",";
    names += FormatsList->ItemText(i);
    ++count;
  }
  if (count == FormatsList->Count()) names.clear();  // every format: the decoder's default
}

void TBarcodePictureForm::Log(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  LogMemo->Append(std::string(stamp) + "  " + message);
}

// Queued instead of closing directly, because ParseCommandLine asks for it from within FormCreate,
// while the form is still coming up.
void TBarcodePictureForm::CloseForm() {
  ui::Application::Instance().QueueAsyncCall(this, [this] { Close(); });
}

// A known option takes the next argument as its value, even one that begins with '-'. A known
// option in last place has no value and is skipped. Of an unknown option only the option itself is
// skipped, so a plain word after it counts as the picture. The last plain word wins: "a.png --save
// out.png b.png" opens b.png.
void TBarcodePictureForm::ParseCommandLine(const std::vector<std::string>& arguments) {
  std::string pictureName;
  const size_t n = arguments.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& arg = arguments[i];
    const bool hasValue = i + 1 < n;
    if (hasValue && arg == "--zxing") {
      FDecoder->SetLibraryPath(arguments[++i]);
    } else if (hasValue && arg == "--reading") {
      const std::string& value = arguments[++i];
      // Any value other than "locator" or "zxing", in upper or lower case, selects the combined
      // reading, index 2.
      ReadingRadio->SetItemIndex(SameTextAscii(value, "locator") ? ReadingLocatorIndex
                                 : SameTextAscii(value, "zxing") ? ReadingZXingIndex
                                                                 : 2);
    } else if (hasValue && arg == "--max-candidates") {
      // A text that is no integer keeps the present value. The locator is then given what the
      // control holds, not the raw argument, so the two agree.
      MaxCandidatesEdit->SetValue(IntegerOr(arguments[++i], MaxCandidatesEdit->Value()));
      FReader->Locator()->SetMaxCandidates(MaxCandidatesEdit->Value());
    } else if (hasValue && arg == "--cross-check") {
      // Only "off" switches the control read off; any other value leaves it on.
      CrossCheckRadio->SetItemIndex(SameTextAscii(arguments[++i], "off") ? 1 : CrossCheckOnIndex);
      FReader->SetCrossCheck(CrossCheckRadio->ItemIndex() == CrossCheckOnIndex);
    } else if (hasValue && arg == "--formats") {
      const std::vector<std::string> parts = SplitAtCommas(NormalizeFormatName(arguments[++i]));
      for (int item = 0; item < FormatsList->Count(); ++item) {
        const std::string name = NormalizeFormatName(FormatsList->ItemText(item));
        bool named = false;
        for (const std::string& part : parts) named = named || SameTextAscii(part, name);
        // Every item is set one way or the other, so formats that are not named become unchecked.
        // Names that match no item are ignored; if none matches, a reading with zxing-cpp ends
        // with "no format checked".
        FormatsList->SetChecked(item, named);
      }
    } else if (hasValue && arg == "--save") {
      FSaveName = arguments[++i];
    } else if (!arg.empty() && arg[0] != '-') {
      pictureName = arg;
    }
  }

  UpdateOptionControls();
  // What escapes here goes to the application's handling like that of any event, so that
  // the window still comes up, and with --save still closes by itself.
  ui::Guarded([&] {
    // Opened only after all arguments are taken, so "a.png --reading locator" is already read by
    // the locator alone.
    if (!pictureName.empty()) OpenPicture(pictureName);
    if (!FSaveName.empty()) SaveResultPicture();
  });
  // Stands outside the guarded part, so a failure in there does not keep the window open.
  if (!FSaveName.empty()) CloseForm();
}

void TBarcodePictureForm::SaveResultPicture() {
  // ShowReadFailure clears the result picture, and a failed first open never fills it, so both end
  // up here with their text in FLastFailure.
  if (ResultImage->Picture().Empty()) {
    // Nothing was read: a caller that asked for the result must not take that for success.
    ReportSaveFailure(FLastFailure.empty() ? "no picture was named" : FLastFailure);
    return;
  }
  try {
    ResultImage->Picture().SaveToFile(FSaveName);
  } catch (const std::exception& e) {
    ReportSaveFailure(e.what());
  }
}

void TBarcodePictureForm::ReportSaveFailure(const std::string& reason) {
  // Nobody sees the log of a window that closes at once: standard error hears it too.
  FSaveFailed = true;
  const std::string text = "Cannot save " + FSaveName + ": " + reason;
  Log(text);
  std::fprintf(stderr, "%s\n", text.c_str());
}

// FFileName and the caption change only after the picture has loaded. A failed open therefore
// leaves the previous picture and its result in place, and later option changes go on reading that
// one.
void TBarcodePictureForm::OpenPicture(const std::string& fileName) {
  try {
    // Through the package's own readers, which refuse a picture too large for memory from
    // its header; a toolkit's loader decodes it whole first (gigabytes for a small PNG).
    // They are the ones that read the codes too, so every widget set shows the same.
    ui::Bitmap loaded;
    loaded.AssignPicture(*LoadPictureFile(fileName));
    SourceImage->SetPicture(loaded);
  } catch (const std::exception& e) {
    FLastFailure = "Cannot open " + fileName + ": " + e.what();
    Log(FLastFailure);
    return;
  }
  FFileName = fileName;
  SetCaption(std::string(FormCaption) + " - " + NameWithoutDirectory(fileName));
  const ui::Bitmap& picture = SourceImage->Picture();
  Log(Format("%s: %dx%d", fileName.c_str(), picture.Width(), picture.Height()));
  ReadCurrentPicture();
}

// Clearing the result picture keeps the marks of an earlier reading from passing for this one's,
// and makes SaveResultPicture report the failure instead of saving.
void TBarcodePictureForm::ShowReadFailure(const std::string& text) {
  FLastFailure = text;
  ResultImage->Clear();
  StatusBar->SetSimpleText(text);
  Log(text);
}

// Reads the file named in FFileName afresh each time; SourceImage only supplies the picture that
// the marks are drawn on.
void TBarcodePictureForm::ReadCurrentPicture() {
  const int mode = ReadingMode();
  const std::string modeName = ReadingRadio->ItemText(mode);
  std::string names;
  int count = 0;
  GetCheckedFormats(names, count);
  // Must stop here: the empty list of names would mean every format to the decoder. The locator
  // alone needs no formats, so for it an empty selection is fine.
  if (mode != ReadingLocatorIndex && count == 0) {
    ShowReadFailure(modeName + ": no format checked");
    return;
  }

  FDecoder->SetFormats(names);
  // Both halves are set for every read, so nothing of the previous mode lingers: the locator alone
  // runs with a null decoder, zxing-cpp alone with the locator disabled, and the combined reading
  // with both.
  FReader->Locator()->SetEnabled(mode != ReadingZXingIndex);
  FReader->SetDecoder(mode == ReadingLocatorIndex ? nullptr : FDecoder);
  const ui::Color markColor = mode == ReadingLocatorIndex ? LocatorMarkColor
                              : mode == ReadingZXingIndex ? ZXingMarkColor
                                                          : BothMarkColor;

  // Lives until the method returns, so the hourglass covers the drawing too and goes away on the
  // failure path as well.
  HourglassCursor hourglass;
  std::unique_ptr<TGstBarcodeImageScan> scan;
  try {
    scan = ReadBarcodesFromFile(FReader.get(), FFileName);
  } catch (const std::exception& e) {
    ShowReadFailure(modeName + ": " + e.what());
    return;
  }

  TPictureMarkList marks;
  // Without a decoder there are only spots to mark; the other two modes mark the decoded codes.
  if (mode == ReadingLocatorIndex)
    AddSpotMarks(*scan, marks);
  else
    AddCodeMarks(*scan, marks);

  const ui::Bitmap& picture = SourceImage->Picture();
  // The marks go onto a fresh copy, so SourceImage stays unmarked for the next reading.
  ui::Bitmap result(picture.Width(), picture.Height(), ui::PixelFormat::Bits24);
  result.Canvas().Draw(0, 0, picture);
  DrawMarks(result, marks, markColor);
  ResultImage->SetPicture(result);

  std::string status;
  if (mode == ReadingLocatorIndex) {
    // %d takes an int while size() returns size_t, hence the casts here and below.
    status = Format("%s: %d candidates; locate ", modeName.c_str(), int(scan->Spots.size())) +
             Ms(scan->LocateMs);
  } else {
    const std::string crossCheck = LowerAscii(CrossCheckRadio->ItemText(CrossCheckRadio->ItemIndex()));
    // With 2 of 20 formats checked and 3 codes found, this begins "zxing-cpp, control read on, 2
    // of 20 formats: 3 codes; locate ", followed by the times.
    status = Format("%s, control read %s, %d of %d formats: %d codes; locate ", modeName.c_str(),
                    crossCheck.c_str(), count, FormatsList->Count(), int(scan->Codes.size())) +
             Ms(scan->LocateMs) + ", read " + Ms(scan->DecodeMs) +
             Format(" (%d cut-outs)", int(scan->DecodeCalls));
  }
  StatusBar->SetSimpleText(status);
  Log(status);

  for (const auto& mark : marks) {
    std::string line = "  " + mark->Title + "  " + mark->Detail;
    // The other reading is added with its detail before its title, so title T, detail D, other
    // title U and other detail E make "  T  D E U".
    if (!mark->OtherTitle.empty()) line += " " + mark->OtherDetail + " " + mark->OtherTitle;
    Log(line);
  }
}

}  // namespace flumari
