/*
 * Builds the player window and carries it from start to close. The constructor makes the
 * components and connects the form's events; FormCreate then applies the command line and queues
 * the opening of a location given there. The controls' handlers are lambdas that capture the form
 * and read its component pointers when they run, so a panel can refer to the video view before
 * that exists. Closing during a recording takes two rounds: FormCloseQuery refuses the first and
 * stops the recording, and the report of the recording's end queues CloseForm for the second.
 */
#include "apps/player/PlayerForm.h"

namespace flumari {

namespace {

// The form is passed as the owner and nothing here deletes the control. The parent, which decides
// where the control appears, is often a panel instead. As setting the parent fixes the place among
// aligned controls, the order of the calls to Make matters.
template <class T>
T* Make(ui::Form* form, ui::Control* parent, const char* name) {
  T* control = new T(form);
  control->SetName(name);
  control->SetParent(parent);
  return control;
}

ui::Button* MakeButton(ui::Form* form, ui::Control* parent, const char* name, int left, int top,
                       int width, int height, const char* caption) {
  auto* button = Make<ui::Button>(form, parent, name);
  button->SetBounds(left, top, width, height);
  button->SetCaption(caption);
  return button;
}

void SetHintText(ui::Control& control, const char* hint) {
  control.SetHint(hint);
  control.SetShowHint(true);
}

// `size` is the width of a panel at the left or right and the height of another: 260 makes the
// barcode panel 260 wide, 40 makes the tool panel 40 high.
ui::Panel* MakePanel(ui::Form* form, const char* name, ui::Align align, int size) {
  auto* panel = Make<ui::Panel>(form, form, name);
  panel->SetBevelOuter(ui::BevelKind::NoBevel);
  panel->SetAlign(align);
  if (align == ui::Align::Left || align == ui::Align::Right)
    panel->SetWidth(size);
  else
    panel->SetHeight(size);
  return panel;
}

ui::Label* MakeLabel(ui::Form* form, ui::Control* parent, const char* name, int left, int top,
                     int width, int height, const char* caption) {
  auto* label = Make<ui::Label>(form, parent, name);
  // Without automatic sizing the label keeps the bounds given, which the vertical centring below
  // relies on.
  label->SetAutoSize(false);
  label->SetBounds(left, top, width, height);
  label->SetCaption(caption);
  label->SetLayout(ui::TextLayout::Center);  // level with the text of the control beside it
  return label;
}

constexpr const char* TrackHint = "Another track restarts playback at the same position";

}  // namespace

TPlayerForm::TPlayerForm(base::Component* owner, std::vector<std::string> arguments)
    : ui::Form(owner), Arguments(std::move(arguments)) {
  SetName("PlayerForm1");
  // The components come before the form's handlers, since FormCreate already uses the video view,
  // the dialog and the check boxes.
  CreateComponents();
  OnCreate = [this](base::Component& sender) { FormCreate(sender); };
  OnDestroy = [this](base::Component& sender) { FormDestroy(sender); };
  OnCloseQuery = [this](base::Component& sender, bool& canClose) { FormCloseQuery(sender, canClose); };
  OnDropFiles = [this](base::Component& sender, const std::vector<std::string>& names) {
    FormDropFiles(sender, names);
  };
}

TPlayerForm::~TPlayerForm() {
  // Queued calls to OpenInitialLocation or CloseForm hold a pointer to this form; any still
  // waiting must not run once it is gone.
  ui::Application::Instance().RemoveAsyncCalls(this);
}

void TPlayerForm::CreateComponents() {
  SetBounds(300, 150, 900, 656);
  SetPosition(ui::FormPosition::ScreenCenter);
  SetCaption("flumari player");
  SetAllowDropFiles(true);

  // Aligned controls of one side are placed in the order they get their parent, the first
  // bottom one lowest: the bottom group is made from the status bar upwards.
  CreateToolPanel();
  StatusBar = Make<ui::StatusBar>(this, this, "StatusBar");
  StatusBar->SetAlign(ui::Align::Bottom);
  LogMemo = Make<ui::Memo>(this, this, "LogMemo");
  LogMemo->SetAlign(ui::Align::Bottom);
  LogMemo->SetHeight(120);
  LogMemo->SetReadOnly(true);
  LogMemo->SetScrollBars(ui::ScrollBars::AutoVertical);
  // Made after the memo and before the track panel, so it lies between the two.
  LogSplitter = Make<ui::Splitter>(this, this, "LogSplitter");
  LogSplitter->SetAlign(ui::Align::Bottom);
  LogSplitter->SetHeight(5);
  CreateTrackPanel();
  CreateControlPanel();
  CreatePositionPanel();
  CreateBarcodePanel();

  // Takes the space the aligned panels leave. The panels above are made first, so none of their
  // set-up code may use VideoView; only their handlers do.
  VideoView = Make<TGstVideoView>(this, this, "VideoView");
  VideoView->SetAlign(ui::Align::Client);
  VideoView->SetAudioPlayback(true);
  // Attempts to reconnect show up in the log through OnReconnecting.
  VideoView->Source().SetAutoReconnect(true);
  VideoView->OnDblClick = [this](base::Component& sender) { VideoViewDblClick(sender); };
  ConnectViewEvents();

  // The dialog, the timer and the barcode components have an owner but no parent, as they take no
  // place in the window. The type needs its ui:: here because the member of the same name hides
  // it.
  OpenDialog = new ui::OpenDialog(this);
  OpenDialog->SetName("OpenDialog");
  OpenDialog->SetTitle("Open a media file");
  OpenDialog->SetFileMustExist(true);

  PositionTimer = new ui::Timer(this);
  PositionTimer->SetName("PositionTimer");
  PositionTimer->SetInterval(PositionTimerInterval);
  PositionTimer->OnTimer = [this](base::Component& sender) { PositionTimerTimer(sender); };

  ZXingDecoder = new TGstZXingDecoder(this);
  ZXingDecoder->SetName("ZXingDecoder");
  BarcodeScanner = new TGstBarcodeScanner(this);
  BarcodeScanner->SetName("BarcodeScanner");
  BarcodeScanner->SetVideoSource(VideoView);
  BarcodeScanner->OnBarcode = [this](TGstBarcodeScanner* sender, TGstBarcodeScan* scan) {
    BarcodeScannerBarcode(sender, scan);
  };
  BarcodeScanner->OnWarning = [this](TGstFrameAnalyzer*, const std::string& text) { Log("Barcode warning: " + text); };
}

void TPlayerForm::CreateToolPanel() {
  ToolPanel = MakePanel(this, "ToolPanel", ui::Align::Top, 40);
  OpenFileButton = MakeButton(this, ToolPanel, "OpenFileButton", 6, 6, 100, 28, "Open file...");
  OpenFileButton->OnClick = [this](base::Component& sender) { OpenFileButtonClick(sender); };
  LocationEdit = Make<ui::Edit>(this, ToolPanel, "LocationEdit");
  // The bounds are meant for the form's width of 900: the edit ends at 812, the button starts at
  // 818 and ends at 894, which leaves a margin of 6. When the window widens, the edit grows and
  // the button moves with the right edge.
  LocationEdit->SetBounds(112, 6, 700, 28);
  LocationEdit->SetAnchors(ui::AnchorLeft | ui::AnchorTop | ui::AnchorRight);
  LocationEdit->SetTextHint("File, URI (rtsp://, http://, srt://, udp://...) or \"test\"");
  OpenLocationButton = MakeButton(this, ToolPanel, "OpenLocationButton", 818, 6, 76, 28, "Open");
  OpenLocationButton->SetAnchors(ui::AnchorTop | ui::AnchorRight);
  OpenLocationButton->SetDefault(true);
  OpenLocationButton->OnClick = [this](base::Component& sender) { OpenLocationButtonClick(sender); };
}

void TPlayerForm::CreateBarcodePanel() {
  BarcodePanel = MakePanel(this, "BarcodePanel", ui::Align::Right, 260);
  BarcodeCheck = Make<ui::CheckBox>(this, BarcodePanel, "BarcodeCheck");
  BarcodeCheck->SetBounds(6, 4, 248, 24);
  BarcodeCheck->SetCaption("Read barcodes");
  SetHintText(*BarcodeCheck,
              "Find codes in the picture (TGstBarcodeScanner) and read them with zxing-cpp (TGstZXingDecoder)");
  BarcodeCheck->OnChange = [this](base::Component& sender) { BarcodeCheckChange(sender); };
  BarcodeList = Make<ui::ListBox>(this, BarcodePanel, "BarcodeList");
  // The list is anchored on all sides and takes up changes in height; the image below keeps its
  // 124 and stays at the bottom. The list ends at 226, 4 above the image.
  BarcodeList->SetBounds(6, 32, 248, 194);
  BarcodeList->SetAnchors(ui::AllAnchors);
  SetHintText(*BarcodeList, "Double click: go to the place of the code");
  BarcodeList->OnDblClick = [this](base::Component& sender) { BarcodeListDblClick(sender); };
  BarcodeImage = Make<ui::Image>(this, BarcodePanel, "BarcodeImage");
  BarcodeImage->SetBounds(6, 230, 248, 124);
  BarcodeImage->SetAnchors(ui::AnchorLeft | ui::AnchorBottom | ui::AnchorRight);
  // Together these three fit the code's picture into the area, keep its proportions and centre it.
  BarcodeImage->SetCenter(true);
  BarcodeImage->SetProportional(true);
  BarcodeImage->SetStretch(true);
}

void TPlayerForm::CreatePositionPanel() {
  PositionPanel = MakePanel(this, "PositionPanel", ui::Align::Bottom, 32);
  TimeLabel = Make<ui::Label>(this, PositionPanel, "TimeLabel");
  TimeLabel->SetAutoSize(false);
  TimeLabel->SetAlign(ui::Align::Right);
  TimeLabel->SetWidth(114);
  TimeLabel->SetBorderSpacing({.Left = 6, .Right = 6});
  TimeLabel->SetAlignment(ui::TextAlignment::Center);
  TimeLabel->SetLayout(ui::TextLayout::Center);
  // The text FormatTime gives for two unknown times, so the first tick without a stream changes
  // nothing.
  TimeLabel->SetCaption("--:-- / --:--");
  PositionBar = Make<ui::TrackBar>(this, PositionPanel, "PositionBar");
  PositionBar->SetAlign(ui::Align::Client);
  PositionBar->SetBorderSpacing({.Left = 6});
  // The range is empty until PositionTimerTimer knows a duration. The handler is connected last,
  // so setting up the bar does not call it.
  PositionBar->SetRange(0, 0);
  PositionBar->SetShowTicks(false);
  PositionBar->OnChange = [this](base::Component& sender) { PositionBarChange(sender); };
}

void TPlayerForm::CreateControlPanel() {
  ControlPanel = MakePanel(this, "ControlPanel", ui::Align::Bottom, 40);
  PlayButton = MakeButton(this, ControlPanel, "PlayButton", 6, 6, 60, 28, "Play");
  PlayButton->OnClick = [this](base::Component& sender) { PlayButtonClick(sender); };
  PauseButton = MakeButton(this, ControlPanel, "PauseButton", 70, 6, 60, 28, "Pause");
  PauseButton->OnClick = [this](base::Component&) { VideoView->Pause(); };
  StopButton = MakeButton(this, ControlPanel, "StopButton", 134, 6, 60, 28, "Stop");
  StopButton->OnClick = [this](base::Component&) { VideoView->Stop(); };
  SlowerButton = MakeButton(this, ControlPanel, "SlowerButton", 206, 6, 36, 28, "<<");
  SetHintText(*SlowerButton, "Slower");
  SlowerButton->OnClick = [this](base::Component&) { SetRateIndex(FRateIndex - 1); };
  // The caption has to agree with DefaultRateIndex: entry 3 of PlaybackRates is 1.0.
  RateLabel = MakeLabel(this, ControlPanel, "RateLabel", 246, 6, 44, 28, "1x");
  RateLabel->SetAlignment(ui::TextAlignment::Center);
  FasterButton = MakeButton(this, ControlPanel, "FasterButton", 294, 6, 36, 28, ">>");
  SetHintText(*FasterButton, "Faster");
  FasterButton->OnClick = [this](base::Component&) { SetRateIndex(FRateIndex + 1); };
  SnapshotButton = MakeButton(this, ControlPanel, "SnapshotButton", 342, 6, 90, 28, "Save frame");
  SetHintText(*SnapshotButton, "Saves the current frame as a PNG picture");
  SnapshotButton->OnClick = [this](base::Component&) { VideoView->TakeSnapshot(); };
  RecordButton = MakeButton(this, ControlPanel, "RecordButton", 436, 6, 90, 28, "Record");
  RecordButton->OnClick = [this](base::Component& sender) { RecordButtonClick(sender); };
  MuteCheck = Make<ui::CheckBox>(this, ControlPanel, "MuteCheck");
  MuteCheck->SetBounds(540, 8, 60, 24);
  MuteCheck->SetCaption("Mute");
  MuteCheck->OnChange = [this](base::Component&) { VideoView->SetMuted(MuteCheck->Checked()); };
  VolumeBar = Make<ui::TrackBar>(this, ControlPanel, "VolumeBar");
  VolumeBar->SetBounds(606, 4, 150, 32);
  VolumeBar->SetRange(0, 100);
  // Set before OnChange is connected: the handler uses VideoView, which is still null while this
  // panel is made. The same goes for the check mark of KeepPitchCheck below.
  VolumeBar->SetPosition(100);
  VolumeBar->SetShowTicks(false);
  VolumeBar->OnChange = [this](base::Component&) {
    // Scales the position to 0..1, so 40 of 100 gives 0.4. The cast keeps the fraction, which an
    // integer division would drop, and the test avoids dividing by zero.
    if (VolumeBar->Max() > 0) VideoView->SetVolume(double(VolumeBar->Position()) / VolumeBar->Max());
  };
  KeepPitchCheck = Make<ui::CheckBox>(this, ControlPanel, "KeepPitchCheck");
  KeepPitchCheck->SetBounds(766, 8, 100, 24);
  KeepPitchCheck->SetCaption("Keep pitch");
  KeepPitchCheck->SetChecked(true);
  SetHintText(*KeepPitchCheck, "Keeps the pitch of the sound when playing slower or faster");
  KeepPitchCheck->OnChange = [this](base::Component&) {
    VideoView->SetAudioPitchCorrection(KeepPitchCheck->Checked());
  };
}

void TPlayerForm::CreateTrackPanel() {
  TrackPanel = MakePanel(this, "TrackPanel", ui::Align::Bottom, 36);
  VideoTrackLabel = MakeLabel(this, TrackPanel, "VideoTrackLabel", 6, 4, 80, 28, "Video track:");
  VideoTrackCombo = Make<ui::ComboBox>(this, TrackPanel, "VideoTrackCombo");
  VideoTrackCombo->SetBounds(90, 4, 250, 28);
  SetHintText(*VideoTrackCombo, TrackHint);
  // Also called when FillTrackCombo changes the selection; SwitchTrack ignores those calls.
  VideoTrackCombo->OnChange = [this](base::Component&) { SwitchTrack(gmkVideo, *VideoTrackCombo); };
  AudioTrackLabel = MakeLabel(this, TrackPanel, "AudioTrackLabel", 350, 4, 80, 28, "Audio track:");
  AudioTrackCombo = Make<ui::ComboBox>(this, TrackPanel, "AudioTrackCombo");
  AudioTrackCombo->SetBounds(434, 4, 250, 28);
  SetHintText(*AudioTrackCombo, TrackHint);
  AudioTrackCombo->OnChange = [this](base::Component&) { SwitchTrack(gmkAudio, *AudioTrackCombo); };
  RendererLabel = MakeLabel(this, TrackPanel, "RendererLabel", 694, 4, 64, 28, "Renderer:");
  RendererLabel->SetAnchors(ui::AnchorTop | ui::AnchorRight);
  RendererCombo = Make<ui::ComboBox>(this, TrackPanel, "RendererCombo");
  // Ends at 894 like the Open button and, with its label, follows the right edge of the window.
  RendererCombo->SetBounds(762, 4, 132, 28);
  SetHintText(*RendererCombo, "What draws the picture; another one restarts playback at the same position");
  RendererCombo->SetAnchors(ui::AnchorTop | ui::AnchorRight);
  RendererCombo->OnChange = [this](base::Component& sender) { RendererComboChange(sender); };
}

void TPlayerForm::FormCreate(base::Component&) {
  FBarcodePositions.clear();
  FPendingSeek = -1;
  FRateIndex = DefaultRateIndex;
  OpenDialog->SetFilter(
      "Video files|*.mp4;*.m4v;*.mkv;*.webm;*.mov;*.avi;*.ts;*.m2ts;*.mts;*.mpg;*.flv;*.ogv|"
      "Audio files|*.mp3;*.m4a;*.aac;*.ogg;*.opus;*.flac;*.wav|All files|*");
  // Has to come before the Log call below, which needs the log file's name for writing and the
  // output directory for its text.
  ParseCommandLine(Arguments);
  FillRendererCombo();
  Log("Recordings and snapshots go to " + FOutputDir);
  UpdateButtons();
  // The opening is queued, so it runs from the event loop after this handler has returned.
  if (!FLocation.empty())
    ui::Application::Instance().QueueAsyncCall(this, [this] { OpenInitialLocation(); });
}

void TPlayerForm::FormDestroy(base::Component&) {
  FBarcodePositions.clear();
  FBarcodePositions.shrink_to_fit();
}

// Options are applied to the view and kept in the fields; the location is only stored, for
// FormCreate to queue. The decoder's library path is set before the barcode box is checked, so
// that BarcodeCheckChange finds it in place.
void TPlayerForm::ParseCommandLine(const std::vector<std::string>& arguments) {
  const TPlayerOptions options = ParsePlayerArguments(arguments, DefaultOutputDir());
  if (options.Mute) VideoView->SetMuted(true);
  FOutputDir = options.OutputDir;
  FLogFile = options.LogFile;
  FVideoTrack = options.VideoTrack;
  FAudioTrack = options.AudioTrack;
  FLocation = options.Location;
  if (options.ZXingPathGiven) ZXingDecoder->SetLibraryPath(options.ZXingPath);
  if (options.Barcodes) BarcodeCheck->SetChecked(true);
  // Reads the view and not the option, so the box shows the state that really holds.
  if (VideoView->Muted()) MuteCheck->SetChecked(true);
}

// The track numbers of the command line go with this first location only; dropped files start with
// track 0 of each kind.
void TPlayerForm::OpenInitialLocation() {
  ShowLocation(FLocation);
  OpenLocation(FLocation, FVideoTrack, FAudioTrack);
}

// The first request during a recording is refused, and VideoViewRecordFile closes the form once
// the recording has ended. FClosing stays set, so the next request passes, whether it comes from
// there or from the user. Without a recording, canClose is left as it came.
void TPlayerForm::FormCloseQuery(base::Component&, bool& canClose) {
  if (VideoView->Recording() && !FClosing) {
    // Set before StopRecording, so that an end reported from within that call is also seen as part
    // of closing.
    FClosing = true;
    canClose = false;
    Log("Finishing the recording before closing...");
    VideoView->StopRecording();
  }
}

// Close asks FormCloseQuery again, which now lets it through because FClosing is set.
void TPlayerForm::CloseForm() { Close(); }

void TPlayerForm::FormDropFiles(base::Component&, const std::vector<std::string>& fileNames) {
  // An empty drop does nothing; of several files only the first is opened.
  if (fileNames.empty()) return;
  LocationEdit->SetText(fileNames.front());
  OpenLocation(fileNames.front(), 0, 0);
}

}  // namespace flumari
