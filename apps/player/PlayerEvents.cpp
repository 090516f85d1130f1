// The log, the position and status display, the buttons and the video view's events.
#include <cstdio>
#include <exception>

#include "apps/player/PlayerForm.h"

namespace flumari {

namespace {

// The text is cut at 1023 characters. The values go through C variable arguments, so a std::string
// has to be passed as its c_str().
std::string Printf(const char* pattern, auto... values) {
  char text[1024];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

const char* YesNo(bool value) { return YesNoTexts[value ? 1 : 0]; }

}  // namespace

// The lambdas capture the form and look up its members when an event arrives. The shorter
// reactions are written out here, the longer ones go to the public VideoView... handlers.
void TPlayerForm::ConnectViewEvents() {
  TGstVideoView& view = *VideoView;
  view.OnStateChanged = [this](void* sender, TGstEngineState oldState, TGstEngineState newState) {
    VideoViewStateChanged(sender, oldState, newState);
  };
  view.OnError = [this](void* sender, const TGstEngineMessage& message) { VideoViewError(sender, message); };
  view.OnWarning = [this](void* sender, const TGstEngineMessage& message) { VideoViewWarning(sender, message); };
  view.OnEos = [this](void*) {
    Log("End of stream");
    VideoView->Stop();
  };
  view.OnBuffering = [this](void*, int32_t percent) { StatusBar->SetSimpleText(Printf("Buffering %d%%", percent)); };
  view.OnReconnecting = [this](void*, int32_t attempt, int32_t delay) {
    Log(Printf("Connection lost; attempt %d in %d ms", attempt, delay));
  };
  view.OnRecordFile = [this](void* sender, const std::string& fileName, TGstRecordFileStatus status) {
    VideoViewRecordFile(sender, fileName, status);
  };
  view.OnSnapshot = [this](void* sender, ui::Bitmap* bitmap) { VideoViewSnapshot(sender, bitmap); };
  // The lists are refilled at each change, but the log waits until the view is paused or playing.
  // VideoViewStateChanged logs the tracks too; LogTracks drops a text equal to the last one, so
  // the two do not double it.
  view.OnTracksChanged = [this](void*) {
    FillTrackCombo(gmkVideo, *VideoTrackCombo);
    FillTrackCombo(gmkAudio, *AudioTrackCombo);
    const TGstEngineState state = VideoView->State();
    if (state == gesPaused || state == gesPlaying) LogTracks();
  };
}

void TPlayerForm::Log(const std::string& message) {
  const std::string line = LogLine(std::time(nullptr), message);
  // Old lines go first: a memo holding 2000 lines loses one and is back at 2000 after the append.
  // The loop also copes with messages of several lines, such as those of LogTracks.
  LogMemo->BeginUpdate();
  while (LogMemo->LineCount() >= MaxLogLines) LogMemo->DeleteLine(0);
  LogMemo->Append(line);
  LogMemo->CaretToEnd();
  LogMemo->EndUpdate();
  // A file that cannot be written is given up quietly; the memo keeps the log.
  if (!FLogFile.empty() && !AppendLogFile(FLogFile, line)) FLogFile.clear();
}

void TPlayerForm::PositionTimerTimer(base::Component&) {
  // At most one seek is made per tick, to the latest position asked for. -1 means none is waiting,
  // as 0 is a valid target: the start.
  if (FPendingSeek >= 0) {
    VideoView->Seek(FPendingSeek, true);
    FPendingSeek = -1;
  }
  const int64_t pos = VideoView->Position();
  const int64_t dur = VideoView->Duration();
  TimeLabel->SetCaption(FormatTime(pos) + " / " + FormatTime(dur));
  // Marks the moves of the bar made below as the program's, so that they can be told from the
  // user's.
  FUpdatingPosition = true;
  if (dur < 1) {
    PositionBar->SetPosition(0);
  } else {
    // One unit is 100 ms, which keeps long durations within an int: 90 s give a maximum of 900,
    // and a position of 45.37 s gives 453. The maximum is set first so that the new position fits
    // the range. A negative position leaves the bar where it is.
    PositionBar->SetMax(int(dur / PositionStep));
    if (pos >= 0) PositionBar->SetPosition(int(pos / PositionStep));
  }
  FUpdatingPosition = false;
  PositionBar->SetEnabled(VideoView->Seekable() && dur > 0);
  UpdateStatus();
}

// Runs at each timer tick and so replaces other texts shown in the status bar, such as the
// buffering percentage.
void TPlayerForm::UpdateStatus() {
  const TGstEngineState state = VideoView->State();
  std::string text = EngineStateName(state);
  if (state == gesPaused || state == gesPlaying) {
    text += ", sink " + VideoView->VideoSinkName();
    // Nanoseconds to whole milliseconds: 200000000 gives 200.
    if (VideoView->IsLive()) text += ", live, latency " + std::to_string(VideoView->Latency() / 1000000) + " ms";
  }
  if (VideoView->Recording()) text += ", recording " + FileNamePart(VideoView->RecordingFileName());
  StatusBar->SetSimpleText(text);
}

void TPlayerForm::UpdateButtons() {
  const TGstEngineState state = VideoView->State();
  const bool recording = VideoView->Recording();
  PlayButton->SetEnabled(state != gesPlaying);
  PauseButton->SetEnabled(state != gesPaused);
  StopButton->SetEnabled(state != gesStopped);
  RecordButton->SetCaption(recording ? "Stop rec." : "Record");
  SnapshotButton->SetEnabled(state == gesPaused || state == gesPlaying);
  // Another renderer restarts playback, so the choice is locked while a recording runs.
  RendererCombo->SetEnabled(!recording);
}

void TPlayerForm::VideoViewStateChanged(void*, TGstEngineState, TGstEngineState newState) {
  Log("State: " + EngineStateName(newState));
  if (newState == gesPlaying) {
    const TGstMediaKinds kinds = VideoView->MediaKinds();
    Log(Printf("Playing: video %s, audio %s, live %s, seekable %s, sink %s", YesNo(kinds.Has(gmkVideo)),
               YesNo(kinds.Has(gmkAudio)), YesNo(VideoView->IsLive()), YesNo(VideoView->Seekable()),
               VideoView->VideoSinkName().c_str()));
  }
  if (newState == gesPaused || newState == gesPlaying) {
    LogTracks();
    CheckRenderer();
  }
  UpdateButtons();
}

void TPlayerForm::VideoViewError(void*, const TGstEngineMessage& message) {
  Log("Error: " + message.Text);
  if (!message.Detail.empty()) Log("  " + message.Detail);
  UpdateButtons();  // a recording that failed has ended: the buttons say so
}

// The detail names what failed (a missing file, a refused address), which the text of a
// reconnection warning alone does not.
void TPlayerForm::VideoViewWarning(void*, const TGstEngineMessage& message) {
  Log("Warning: " + message.Text);
  if (!message.Detail.empty()) Log("  " + message.Detail);
}

// The same event reports a file being started and a file being closed; the status tells which.
void TPlayerForm::VideoViewRecordFile(void*, const std::string& fileName, TGstRecordFileStatus status) {
  if (IsFileClosedStatus(status))
    Log("Recording: " + RecordFileStatusText(status) + ": " + fileName);
  else
    Log("Recording to " + fileName + " (" + VideoView->RecordingDescription() + ")");
  UpdateButtons();
  // Second half of the close that FormCloseQuery put off. The call is queued so that the view's
  // event handler returns before the form closes.
  if (IsRecordingEndedStatus(status) && FClosing)
    ui::Application::Instance().QueueAsyncCall(this, [this] { CloseForm(); });
}

void TPlayerForm::VideoViewSnapshot(void*, ui::Bitmap* bitmap) {
  // A null bitmap means there was no frame to save.
  if (!bitmap) {
    Log("No frame to take a snapshot of");
    return;
  }
  const std::string name = OutputFileName("snapshot", ".png");
  try {
    bitmap->SaveToPng(name);
  } catch (const std::exception& e) {
    const std::string text = std::string("Snapshot not saved: ") + e.what();  // names the file
    Log(text);
    StatusBar->SetSimpleText(text);
    return;
  }
  Log(Printf("Snapshot %dx%d saved to %s", bitmap->Width(), bitmap->Height(), name.c_str()));
}

void TPlayerForm::VideoViewDblClick(base::Component&) {
  ui::Control* const chrome[] = {ToolPanel, PositionPanel, ControlPanel, TrackPanel, LogSplitter, LogMemo, StatusBar};
  // The direction comes from the window's present state, so no separate flag has to be kept in
  // step with it.
  const bool leaving = WindowState() == ui::WindowState::FullScreen;
  if (leaving) {
    for (ui::Control* control : chrome) control->Show();
    SetWindowState(ui::WindowState::Normal);
  } else {
    for (ui::Control* control : chrome) control->Hide();
    SetWindowState(ui::WindowState::FullScreen);
  }
}

}  // namespace flumari
