// The player window on a real widget set under X with the real GStreamer: the command line
// on the controls, the log and its file, the rates, the barcode list, playing the test
// source with a snapshot, the renderer check, and the program itself from start to close.
// Built once per widget set; FLUMARI_WIDGET_SET names it.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/player/PlayerForm.h"
#include "base/Tick.h"
#include "tests/fixtures/FixtureSupport.h"
#include "tests/fixtures/MediaFiles.h"
#include "tests/player/XClose.h"
#include "ui/Application.h"
#include "view/FlumariNativeWindow.h"

extern char** environ;

namespace flumari {
namespace {

using flumari::test::ReadFile;
using flumari::test::ShellOutput;

namespace fs = std::filesystem;

const std::string WidgetSet = FLUMARI_WIDGET_SET;
const std::string ProgramPath = PLAYER_PROGRAM;

class PlayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The X server may still be resetting after the previous test program's last client.
    for (int i = 0; i < 250 && !test::DisplayReachable(); ++i) usleep(20000);
    static char name[] = "flumari_tests_player";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    ui::Application::Instance().Initialize(argc, argv);
  }
  void TearDown() override { CloseNativeDisplay(); }
};

const auto* const Environment = ::testing::AddGlobalTestEnvironment(new PlayerEnvironment);

bool PumpUntil(const std::function<bool()>& done, int limitMs = 15000) {
  const uint64_t end = base::TickMs() + uint64_t(limitMs);
  while (!done()) {
    if (base::TickMs() > end) return false;
    ui::Application::Instance().ProcessMessages();
    usleep(2000);
  }
  return true;
}

struct FormDeleter {
  void operator()(TPlayerForm* form) const {
    form->DoDestroy();
    delete form;
  }
};
using FormPtr = std::unique_ptr<TPlayerForm, FormDeleter>;

class PlayerWindow : public testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("flumari_player_" + WidgetSet + "_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  FormPtr OpenForm(std::vector<std::string> args) {
    args.insert(args.begin(), {"--out", Dir.string()});
    return FormPtr(ui::Application::Instance().CreateForm<TPlayerForm>(std::move(args)));
  }

  // Log entries without their time stamp.
  static std::vector<std::string> Messages(const TPlayerForm& form) {
    std::vector<std::string> messages;
    for (const std::string& line : form.LogMemo->Lines()) messages.push_back(line.substr(10));
    return messages;
  }
  static int CountStarting(const TPlayerForm& form, const std::string& start) {
    int n = 0;
    for (const std::string& m : Messages(form)) n += m.rfind(start, 0) == 0;
    return n;
  }
  static std::string Find(const TPlayerForm& form, const std::string& start) {
    for (const std::string& m : Messages(form))
      if (m.rfind(start, 0) == 0) return m;
    return {};
  }

  fs::path Dir;
};

TEST_F(PlayerWindow, CommandLineSetsTheControls) {
  const std::string log = (Dir / "player.log").string();
  FormPtr form = OpenForm({"--mute", "--barcodes", "--log", log, "--video-track", "x", "--audio-track", "2",
                           "--zxing", "/opt/none/libZXing.so.3", "--out", (Dir / "").string()});
  EXPECT_EQ(form->Caption(), "flumari player");
  EXPECT_EQ(form->OutputDir(), Dir.string());
  EXPECT_TRUE(form->VideoView->Muted());
  EXPECT_TRUE(form->MuteCheck->Checked());
  EXPECT_TRUE(form->BarcodeCheck->Checked());
  EXPECT_TRUE(form->BarcodeScanner->Locator()->Enabled());
  EXPECT_EQ(form->BarcodeScanner->Decoder(), form->ZXingDecoder);
  EXPECT_EQ(form->ZXingDecoder->LibraryPath(), "/opt/none/libZXing.so.3");
  EXPECT_EQ(form->CommandLineVideoTrack(), 0);
  EXPECT_EQ(form->CommandLineAudioTrack(), 2);
  EXPECT_TRUE(form->Location().empty());
  const std::vector<std::string> expected = {"Barcode reading yes", "Recordings and snapshots go to " + Dir.string()};
  EXPECT_EQ(Messages(*form), expected);
  EXPECT_EQ(ReadFile(log), form->LogMemo->Lines()[0] + "\n" + form->LogMemo->Lines()[1] + "\n");

  std::vector<std::string> renderers;
  for (const ui::ListItem& item : form->RendererCombo->Items()) renderers.push_back(item.Text);
  EXPECT_EQ(renderers, (std::vector<std::string>{"automatic", "OpenGL", "X11", "XVideo", "canvas"}));
  EXPECT_EQ(form->RendererCombo->ItemIndex(), 0);
  EXPECT_EQ(form->RateLabel->Caption(), "1x");
  EXPECT_FALSE(form->SnapshotButton->Enabled());
  EXPECT_FALSE(form->StopButton->Enabled());

  const int lines = form->LogMemo->LineCount();
  form->NativeFilesDropped({});  // an empty drop opens nothing
  EXPECT_EQ(form->LogMemo->LineCount(), lines);

  // A double click on the video toggles full screen; the barcode panel stays.
  ui::Control* const chrome[] = {form->ToolPanel, form->PositionPanel, form->ControlPanel, form->TrackPanel,
                                 form->LogSplitter, form->LogMemo, form->StatusBar};
  for (bool fullScreen : {true, false}) {
    form->VideoView->NativeDoubleClicked();
    EXPECT_EQ(form->WindowState() == ui::WindowState::FullScreen, fullScreen);
    for (ui::Control* control : chrome) EXPECT_EQ(control->Visible(), !fullScreen) << control->Name();
    EXPECT_TRUE(form->BarcodePanel->Visible());
  }

  form->BarcodeCheck->SetChecked(false);
  EXPECT_FALSE(form->BarcodeScanner->Locator()->Enabled());
  EXPECT_EQ(form->BarcodeScanner->Decoder(), nullptr);
  EXPECT_EQ(Messages(*form).back(), "Barcode reading no");
}

TEST_F(PlayerWindow, LogKeepsTheNewestLinesAndDropsAFileItCannotWrite) {
  FormPtr form = OpenForm({"--log", (Dir / "missing" / "player.log").string()});
  EXPECT_TRUE(form->LogFile().empty()) << "the first line gave the file up";
  EXPECT_FALSE(fs::exists(Dir / "missing"));
  for (int i = 1; i <= MaxLogLines; ++i) form->Log("line " + std::to_string(i));
  ASSERT_EQ(form->LogMemo->LineCount(), MaxLogLines);
  EXPECT_EQ(Messages(*form).front(), "line 1") << "the 2001st line pushed the first one out";
  EXPECT_EQ(Messages(*form).back(), "line 2000");
  EXPECT_TRUE(std::regex_match(form->LogMemo->Lines().back(), std::regex(R"(\d\d:\d\d:\d\d  line 2000)")));

  TGstEngineMessage error;
  error.Text = "Could not open";
  form->VideoViewError(nullptr, error);
  EXPECT_EQ(Messages(*form).back(), "Error: Could not open");
  error.Detail = "no such file";
  form->VideoViewError(nullptr, error);
  EXPECT_EQ(Messages(*form)[MaxLogLines - 2], "Error: Could not open");
  EXPECT_EQ(Messages(*form)[MaxLogLines - 1], "  no such file");
  EXPECT_EQ(form->LogMemo->LineCount(), MaxLogLines);
}

TEST_F(PlayerWindow, RateButtonsStopAtTheEnds) {
  FormPtr form = OpenForm({});
  struct Step {
    ui::Button* TPlayerForm::*Button;
    int Clicks;
    const char* Label;
    double Rate;
  } steps[] = {
      {&TPlayerForm::SlowerButton, 1, "0.75x", 0.75}, {&TPlayerForm::SlowerButton, 2, "0.25x", 0.25},
      {&TPlayerForm::SlowerButton, 1, "0.25x", 0.25}, {&TPlayerForm::FasterButton, 4, "1.25x", 1.25},
      {&TPlayerForm::FasterButton, 4, "4x", 4.0},     {&TPlayerForm::FasterButton, 1, "4x", 4.0},
  };
  for (const Step& step : steps) {
    for (int i = 0; i < step.Clicks; ++i) ((*form).*step.Button)->PerformClick();
    EXPECT_EQ(form->RateLabel->Caption(), step.Label);
    EXPECT_DOUBLE_EQ(form->VideoView->PlaybackRate(), step.Rate);
  }
  EXPECT_EQ(form->RateIndex(), PlaybackRateCount - 1);
}

TEST_F(PlayerWindow, BarcodeListRowsAndTheirPlaces) {
  FormPtr form = OpenForm({});
  TGstBarcodeScan scan;
  scan.StreamTime = -1;
  auto code = std::make_unique<TGstBarcodeCodeItem>();
  code->Format = "QR Code";
  code->Text = "HELLO";
  code->Image = std::make_unique<TGstLumaImage>();
  code->Image->SetSize(3, 2);
  code->Image->Pixels = {0, 100, 200, 255, 50, 10};
  scan.Codes.push_back(std::move(code));
  code = std::make_unique<TGstBarcodeCodeItem>();
  code->Format = "EAN-13";
  code->Text = "4012345678901";
  code->Check = gcsUnconfirmed;
  scan.Codes.push_back(std::move(code));
  form->BarcodeScannerBarcode(form->BarcodeScanner, &scan);
  scan.StreamTime = 75 * NanosecondsPerSecond;
  scan.Codes.resize(1);
  form->BarcodeScannerBarcode(form->BarcodeScanner, &scan);

  ASSERT_EQ(form->BarcodeList->Count(), 3);
  EXPECT_EQ(form->BarcodeList->ItemText(0), "--:--  QR Code  HELLO");
  EXPECT_EQ(form->BarcodeList->ItemText(1).rfind("--:--  EAN-13  4012345678901  (", 0), 0u)
      << form->BarcodeList->ItemText(1);
  EXPECT_EQ(form->BarcodeList->ItemText(2), "01:15  QR Code  HELLO");
  EXPECT_EQ(form->BarcodeList->ItemIndex(), 2);
  EXPECT_EQ(form->BarcodePositions(), (std::vector<int64_t>{-1, -1, 75 * NanosecondsPerSecond}));
  EXPECT_EQ(Messages(*form).back(), "Barcode: 01:15  QR Code  HELLO");
  const ui::Bitmap& picture = form->BarcodeImage->Picture();
  ASSERT_EQ(picture.Width(), 3);
  ASSERT_EQ(picture.Height(), 2);
  EXPECT_EQ(picture.Pixel(1, 0), ui::Color::Rgb(100, 100, 100));
  EXPECT_EQ(picture.Pixel(0, 1), ui::Color::Rgb(255, 255, 255));

  const int before = form->LogMemo->LineCount();
  form->BarcodeList->SetItemIndex(0);  // no stream time: nothing to go to
  form->BarcodeListDblClick(*form->BarcodeList);
  EXPECT_EQ(form->LogMemo->LineCount(), before);
  form->BarcodeList->SetItemIndex(2);  // stopped: nothing to seek in
  form->BarcodeListDblClick(*form->BarcodeList);
  EXPECT_EQ(Messages(*form).back(), "This source cannot go back to the code");
}

TEST_F(PlayerWindow, PlaysTheTestSourceAndSavesSnapshots) {
  const std::string log = (Dir / "player.log").string();
  FormPtr form = OpenForm({"--log", log, "test"});
  form->ShowForm();
  ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Playing: ") > 0; })) << testing::PrintToString(Messages(*form));
  EXPECT_EQ(form->Caption(), "flumari player - test");
  EXPECT_EQ(form->LocationEdit->Text(), "test");
  EXPECT_EQ(Find(*form, "Opening "), "Opening test");
  EXPECT_EQ(Find(*form, "Playing: ").rfind("Playing: video yes, ", 0), 0u) << Find(*form, "Playing: ");
  EXPECT_EQ(CountStarting(*form, "State: playing"), 1);
  EXPECT_LE(CountStarting(*form, "Tracks:"), 1) << "the same tracks are logged once";
  EXPECT_FALSE(form->PlayButton->Enabled());
  EXPECT_TRUE(form->SnapshotButton->Enabled());
  form->PositionTimerTimer(*form->PositionTimer);
  EXPECT_EQ(form->StatusBar->SimpleText().rfind("playing, sink " + form->VideoView->VideoSinkName(), 0), 0u)
      << form->StatusBar->SimpleText();

  // Two snapshots within the same second land in two files.
  form->SnapshotButton->PerformClick();
  form->SnapshotButton->PerformClick();
  ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Snapshot ") == 2; })) << testing::PrintToString(Messages(*form));
  std::vector<std::string> saved;
  const std::regex pattern(R"(Snapshot (\d+)x(\d+) saved to (.*/snapshot_\d{8}_\d{6}(_2)?\.png))");
  for (const std::string& m : Messages(*form)) {
    std::smatch match;
    if (m.rfind("Snapshot ", 0) != 0) continue;
    ASSERT_TRUE(std::regex_match(m, match, pattern)) << m;
    EXPECT_EQ(fs::path(match[3].str()).parent_path(), Dir);
    ui::Bitmap picture;
    picture.LoadFromFile(match[3].str());
    EXPECT_EQ(picture.Width(), std::stoi(match[1].str()));
    EXPECT_EQ(picture.Height(), std::stoi(match[2].str()));
    EXPECT_GT(picture.Width(), 0);
    saved.push_back(match[3].str());
  }
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_NE(saved[0], saved[1]);

  form->Close();
  EXPECT_TRUE(form->Closed());
  // The file holds what the memo holds.
  std::string memo;
  for (const std::string& line : form->LogMemo->Lines()) memo += line + "\n";
  EXPECT_EQ(ReadFile(log), memo);
}

TEST_F(PlayerWindow, ARendererThatCannotDrawGoesBackInTheList) {
  FormPtr form = OpenForm({});
  form->ShowForm();
  const int xvideo = form->RendererCombo->IndexOfObject(intptr_t(gvrXVideo));
  ASSERT_GE(xvideo, 0);
  form->RendererCombo->NativeItemIndexChanged(xvideo);  // the user's choice, while stopped
  EXPECT_EQ(Messages(*form).back(), "Renderer: XVideo");
  EXPECT_EQ(form->VideoView->VideoRenderer(), gvrXVideo);
  form->VideoView->Source().SetLocation("/films/earlier.mkv");
  form->LocationEdit->SetText("  test ");
  form->OpenLocationButton->PerformClick();
  EXPECT_EQ(form->VideoView->Source().Kind(), gskTest);
  EXPECT_EQ(form->VideoView->Source().Location(), "/films/earlier.mkv") << "kept for a later file or URI";
  ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Playing: ") > 0; })) << testing::PrintToString(Messages(*form));
  const std::string sink = form->VideoView->VideoSinkName();
  if (sink == "xvimagesink") GTEST_SKIP() << "this X server has XVideo";
  const std::string message = Find(*form, "XVideo cannot draw here; the list goes back to ");
  ASSERT_FALSE(message.empty()) << sink << ": " << testing::PrintToString(Messages(*form));
  const TGstVideoRenderer actual = form->VideoView->VideoRenderer();
  EXPECT_NE(actual, gvrXVideo);
  EXPECT_EQ(message, "XVideo cannot draw here; the list goes back to " + VideoRendererName(actual));
  EXPECT_EQ(form->RendererCombo->ItemIndex(), form->RendererCombo->IndexOfObject(intptr_t(actual)));
  EXPECT_EQ(CountStarting(*form, "State: playing"), 1) << "no restart";
  form->Close();
}

TEST_F(PlayerWindow, TrackListsFollowTheFile) {
  struct Case {
    const char* Name;
    std::function<std::string()> File;
    int VideoItems;
    int AudioItems;
  } cases[] = {
      {"two audio tracks", [] { return test::MediaFile(test::MediaKind::MkvTwoAudioTracks); }, 1, 2},
      {"audio only",
       [] {
         return test::CachedMediaFile("player-tone.ogg",
                                      "audiotestsrc num-buffers=50 ! audioconvert ! vorbisenc ! oggmux ! "
                                      "filesink location={output}");
       },
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = c.File();
    FormPtr form = OpenForm({"--mute"});
    form->ShowForm();
    form->NativeFilesDropped({file, "/the/second/is/ignored.mkv"});
    EXPECT_EQ(form->LocationEdit->Text(), file);
    EXPECT_EQ(form->Caption(), "flumari player - " + fs::path(file).filename().string());
    ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Playing: ") > 0 && form->AudioTrackCombo->Count() > 0; }))
        << testing::PrintToString(Messages(*form));
    // A kind without tracks keeps the list as opening left it: cleared and disabled.
    EXPECT_EQ(form->VideoTrackCombo->Count(), c.VideoItems);
    EXPECT_FALSE(form->VideoTrackCombo->Enabled());
    ASSERT_EQ(form->AudioTrackCombo->Count(), c.AudioItems);
    EXPECT_EQ(form->AudioTrackCombo->Enabled(), c.AudioItems > 1);
    for (int i = 0; i < c.AudioItems; ++i)
      EXPECT_EQ(form->AudioTrackCombo->ItemText(i).rfind(std::to_string(i + 1) + ": ", 0), 0u);
    EXPECT_EQ(form->AudioTrackCombo->ItemIndex(), 0);
    EXPECT_EQ(CountStarting(*form, "Tracks:"), 1) << testing::PrintToString(Messages(*form));
    if (c.AudioItems > 1) {
      form->AudioTrackCombo->NativeItemIndexChanged(1);  // the user's choice
      EXPECT_EQ(Messages(*form).back(), "Switching to audio track 1");
      EXPECT_EQ(form->VideoView->AudioTrack(), 1);
      EXPECT_TRUE(PumpUntil([&] { return form->VideoView->TrackInfo(gmkAudio, 1).Linked; }));
      EXPECT_TRUE(PumpUntil([&] { return form->AudioTrackCombo->ItemIndex() == 1; }));
    }
    form->Close();
  }
}

TEST_F(PlayerWindow, ANewRendererRestartsPausedAtTheSamePlace) {
  const std::string file = test::MediaFile(test::MediaKind::MkvH264Aac, 12.0);
  FormPtr form = OpenForm({"--mute", file});
  form->ShowForm();
  ASSERT_TRUE(PumpUntil([&] { return form->VideoView->State() == gesPlaying; })) << testing::PrintToString(Messages(*form));
  form->PauseButton->PerformClick();
  ASSERT_TRUE(PumpUntil([&] { return form->VideoView->State() == gesPaused; }));
  const int64_t tenSeconds = 10 * NanosecondsPerSecond;
  form->VideoView->Seek(tenSeconds, true);
  ASSERT_TRUE(PumpUntil([&] { return std::llabs(form->VideoView->Position() - tenSeconds) < NanosecondsPerSecond / 4; }));
  const int stopsBefore = CountStarting(*form, "State: stopped");
  form->RendererCombo->NativeItemIndexChanged(form->RendererCombo->IndexOfObject(intptr_t(gvrCanvas)));
  EXPECT_EQ(Messages(*form).back(), "Renderer: canvas");
  ASSERT_TRUE(PumpUntil([&] {
    return CountStarting(*form, "State: stopped") > stopsBefore && form->VideoView->State() == gesPaused &&
           std::llabs(form->VideoView->Position() - tenSeconds) < NanosecondsPerSecond / 4;
  })) << form->VideoView->Position() << " " << testing::PrintToString(Messages(*form));
  EXPECT_EQ(form->VideoView->VideoSinkName(), "appsink");
  form->Close();
}

// What cannot be written is said in the window, and the buttons return to what is true.
TEST_F(PlayerWindow, FailedRecordingsAndSnapshotsAreReportedAndUndone) {
  const std::string missingDir = (Dir / "missing" / "dir").string();
  FormPtr form = OpenForm({"--mute", "--out", missingDir, "test"});
  form->ShowForm();
  ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Playing: ") > 0; })) << testing::PrintToString(Messages(*form));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(form->RecordButton->Caption(), "Record");
    form->RecordButton->PerformClick();
    ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Error: Recording failed") == attempt; }))
        << testing::PrintToString(Messages(*form));
    EXPECT_FALSE(form->VideoView->Recording());
    EXPECT_EQ(form->RecordButton->Caption(), "Record") << "a click now must start, not stop";
    EXPECT_TRUE(form->RendererCombo->Enabled());
  }
  EXPECT_FALSE(fs::exists(Dir / "missing"));

  form->PositionTimer->SetEnabled(false);  // its tick would write the status over the failure
  form->SnapshotButton->PerformClick();
  ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Snapshot not saved: ") == 1; }))
      << testing::PrintToString(Messages(*form));
  EXPECT_NE(Find(*form, "Snapshot not saved: ").find(missingDir + "/snapshot_"), std::string::npos)
      << "the file is named";
  EXPECT_EQ(form->StatusBar->SimpleText(), Find(*form, "Snapshot not saved: "));
  EXPECT_EQ(CountStarting(*form, "Snapshot "), 1) << "the failure alone";
  EXPECT_EQ(form->VideoView->State(), gesPlaying) << "playback goes on";
  form->Close();
}

TEST_F(PlayerWindow, AMissingFileIsNamedInTheLog) {
  const std::string missing = (Dir / "gone.mkv").string();
  FormPtr form = OpenForm({"--mute", missing});
  form->ShowForm();
  const std::string named = "No such file \"" + missing + "\"";
  ASSERT_TRUE(PumpUntil([&] {
    for (const std::string& m : Messages(*form))
      if (m.find(named) != std::string::npos) return true;
    return false;
  })) << testing::PrintToString(Messages(*form));
  form->Close();
}

// A URI's user name and password reach the source only: the log, its file, the caption and
// the location edit show the location without them, and opening the edit's text again opens
// the whole location. A log file made by the player is its user's alone.
TEST_F(PlayerWindow, LocationsAreShownAndLoggedWithoutTheirCredentials) {
  struct Case {
    std::string Location, Shown, Caption;
  };
  const Case cases[] = {
      {"rtsp://alice:Pa55w0rd@127.0.0.1:9/cam", "rtsp://127.0.0.1:9/cam", "flumari player - cam"},
      {"http://alice:Pa55w0rd@127.0.0.1:9", "http://127.0.0.1:9", "flumari player - 127.0.0.1:9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Location);
    const std::string log = (Dir / "secret.log").string();
    fs::remove(log);
    FormPtr form = OpenForm({"--mute", "--log", log, c.Location});
    form->ShowForm();
    ASSERT_TRUE(PumpUntil([&] { return !Find(*form, "Opening ").empty(); })) << ReadFile(log);
    form->OpenLocationButton->PerformClick();  // the edit's text, opened again
    ASSERT_TRUE(PumpUntil([&] { return CountStarting(*form, "Opening ") == 2; }));
    PumpUntil([&] { return !Find(*form, "Error: ").empty(); }, 5000);  // the refused connection, named
    EXPECT_EQ(Find(*form, "Opening "), "Opening " + c.Shown);
    EXPECT_EQ(form->Caption(), c.Caption);
    EXPECT_EQ(form->LocationEdit->Text(), c.Shown);
    EXPECT_EQ(form->VideoView->Source().Location(), c.Location) << "the source lost the credentials";
    std::string memo;
    for (const std::string& line : form->LogMemo->Lines()) memo += line + "\n";
    EXPECT_EQ(memo.find("Pa55w0rd"), std::string::npos) << memo;
    EXPECT_EQ(memo.find("alice"), std::string::npos) << memo;
    EXPECT_EQ(ReadFile(log).find("Pa55w0rd"), std::string::npos) << ReadFile(log);
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    form->Close();
  }
}

// The program as a user starts it: plays the test source, logs to its file, and ends when
// its window is closed.
TEST_F(PlayerWindow, ProgramPlaysAndClosesWithItsWindow) {
  const std::string log = (Dir / "program.log").string();
  const std::string out = Dir.string();
  std::vector<std::string> args = {ProgramPath, "--log", log, "--out", out, "test"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ProgramPath.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const bool playing = PumpUntil([&] { return ReadFile(log).find("  Playing: video yes") != std::string::npos; }, 30000);
  const bool asked = playing && PumpUntil([&] { return test::CloseTopLevel("flumari player - test"); }, 10000);
  int status = 0;
  const bool ended = asked && PumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(playing) << ReadFile(log);
  ASSERT_TRUE(asked) << "no window to close";
  ASSERT_TRUE(ended) << "still running after its window was closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("  Recordings and snapshots go to " + out + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Opening test\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("  Error: "), std::string::npos) << text;
}

// Tab, pressed on the X server, goes through the controls as they lie on the screen: row by
// row from the top, left to right in a row, past the disabled ones, and round; Shift+Tab goes
// back. The first of them starts with the focus.
TEST_F(PlayerWindow, TabFollowsTheScreen) {
  FormPtr form = OpenForm({});
  form->ShowForm();
  std::vector<std::pair<const char*, ui::Control*>> stops = {
      {"OpenFileButton", form->OpenFileButton}, {"LocationEdit", form->LocationEdit},
      {"OpenLocationButton", form->OpenLocationButton}, {"BarcodeCheck", form->BarcodeCheck},
      {"BarcodeList", form->BarcodeList},       {"PositionBar", form->PositionBar},
      {"PlayButton", form->PlayButton},         {"PauseButton", form->PauseButton},
      {"SlowerButton", form->SlowerButton},     {"FasterButton", form->FasterButton},
      {"RecordButton", form->RecordButton},     {"MuteCheck", form->MuteCheck},
      {"VolumeBar", form->VolumeBar},           {"KeepPitchCheck", form->KeepPitchCheck},
  };
  // GTK's drop-down lists take no focus while they are empty (nothing is open yet).
  if (WidgetSet.rfind("qt", 0) == 0)
    stops.insert(stops.end(), {{"VideoTrackCombo", form->VideoTrackCombo}, {"AudioTrackCombo", form->AudioTrackCombo}});
  stops.insert(stops.end(), {{"RendererCombo", form->RendererCombo}, {"LogMemo", form->LogMemo}});
  std::string window;
  ASSERT_TRUE(PumpUntil([&] {
    window = ShellOutput("xdotool search --onlyvisible --name '^flumari player$' | tail -n 1");
    return !window.empty();
  }));
  ShellOutput("xdotool windowfocus --sync " + window);
  // The order follows the places the controls take once the form has its size: on a loaded
  // machine the toolkit reports that size late, and until then anchored controls lie elsewhere.
  const std::string size = std::to_string(form->Width()) + "x" + std::to_string(form->Height());
  EXPECT_TRUE(PumpUntil([&] { return ShellOutput("xdotool getwindowgeometry " + window).find(size) != std::string::npos; }))
      << "the window never took its size " << size;
  PumpUntil([] { return false; }, 500);
  // Tab passes the disabled controls: the position bar, for one, until something plays.
  std::erase_if(stops, [](const auto& stop) { return !stop.second->Enabled(); });
  auto focusedName = [&] {
    for (const auto& [name, control] : stops)
      if (control->Focused()) return std::string(name);
    return std::string("none of them");
  };
  const int count = int(stops.size());
  auto expectFocus = [&](int index, const std::string& after) {
    EXPECT_TRUE(PumpUntil([&] { return stops[size_t(index)].second->Focused(); }, 3000))
        << after << ": " << focusedName() << " has the focus, not " << stops[size_t(index)].first;
  };
  expectFocus(0, "shown");
  for (int i = 1; i <= count; ++i) {
    ShellOutput("xdotool key Tab");
    expectFocus(i % count, std::string("Tab from ") + stops[size_t(i - 1)].first);
  }
  ShellOutput("xdotool key shift+Tab");
  expectFocus(count - 1, "Shift+Tab from OpenFileButton");
}

}  // namespace
}  // namespace flumari
