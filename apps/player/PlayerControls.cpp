// Opening a location and the handlers of the player's controls.
#include <exception>

#include "apps/player/PlayerForm.h"

namespace flumari {

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

void TPlayerForm::OpenLocation(const std::string& location, int32_t videoTrack, int32_t audioTrack) {
  if (location.empty()) return;
  TGstSourceSettings& source = VideoView->Source();
  if (location.find("://") != std::string::npos) {
    source.SetKind(gskUri);
    source.SetLocation(location);
  } else if (location == "test") {
    // Only the exact word selects the test source; a file of that name can be opened as "./test".
    source.SetKind(gskTest);  // the location of a file or URI stays for later
  } else {
    source.SetKind(gskFile);
    source.SetLocation(location);
  }
  // Credentials in a URI go to the source only: never to the screen or a log file.
  const std::string shown = HideUriUserInfo(location);
  Log("Opening " + shown);
  SetCaption("flumari player - " + FileNamePart(shown));
  if (shown != location) ShowLocation(location);
  // A seek still waiting from the position bar belongs to the previous location and must not reach
  // the new one.
  FPendingSeek = -1;
  SetRateIndex(DefaultRateIndex);
  VideoView->Stop();
  VideoView->SetVideoTrack(videoTrack);
  VideoView->SetAudioTrack(audioTrack);
  FLastTracks.clear();
  // The flag is up just while the lists are emptied, marking these changes as the program's own
  // and not the user's choice.
  FUpdatingTracks = true;
  VideoTrackCombo->ClearItems();
  AudioTrackCombo->ClearItems();
  FUpdatingTracks = false;
  VideoTrackCombo->SetEnabled(false);
  AudioTrackCombo->SetEnabled(false);
  VideoView->Play();
}

void TPlayerForm::ShowLocation(const std::string& location) {
  FShownLocation = HideUriUserInfo(location);
  FFullLocation = location;
  LocationEdit->SetText(FShownLocation);
}

std::string TPlayerForm::EditedLocation() const {
  const std::string text = Trimmed(LocationEdit->Text());
  // While the box still holds the shortened text, the full location is returned, so reopening
  // keeps the hidden user info. Once edited, the text is taken as typed.
  return !FShownLocation.empty() && text == FShownLocation ? FFullLocation : text;
}

void TPlayerForm::OpenFileButtonClick(base::Component&) {
  if (!OpenDialog->Execute()) return;
  LocationEdit->SetText(OpenDialog->FileName());
  OpenLocation(OpenDialog->FileName(), 0, 0);
}

void TPlayerForm::OpenLocationButtonClick(base::Component&) {
  OpenLocation(EditedLocation(), 0, 0);
}

void TPlayerForm::PlayButtonClick(base::Component&) {
  const TGstSourceSettings& source = VideoView->Source();
  // The edit box is read only when the view is stopped and no source is set; the test source
  // counts as set without a location.
  if (VideoView->State() != gesStopped || !source.Location().empty() || source.Kind() == gskTest)
    VideoView->Play();
  else
    OpenLocation(EditedLocation(), 0, 0);
}

void TPlayerForm::RecordButtonClick(base::Component&) {
  if (VideoView->Recording()) {
    VideoView->StopRecording();
  } else {
    VideoView->Recorder().SetFileName(OutputFileName("recording", ".mkv"));
    try {
      VideoView->StartRecording();
    } catch (const std::exception& e) {
      Log(std::string("Cannot record: ") + e.what());
    }
  }
  // Runs after a failed start too, so the buttons match the real recording state.
  UpdateButtons();
}

void TPlayerForm::PositionBarChange(base::Component&) {
  // Only notes the target; changes made while FUpdatingPosition is set are not the user's and are
  // skipped. The cast comes before the multiplication so that it is done in 64 bits.
  if (!FUpdatingPosition) FPendingSeek = int64_t(PositionBar->Position()) * PositionStep;
}

void TPlayerForm::SetRateIndex(int index) {
  // Out-of-range steps stop at the slowest or fastest entry's end of the table, so FRateIndex is
  // always a valid index into PlaybackRates.
  if (index < 0) index = 0;
  if (index > PlaybackRateCount - 1) index = PlaybackRateCount - 1;
  FRateIndex = index;
  VideoView->SetPlaybackRate(PlaybackRates[index]);
  RateLabel->SetCaption(FormatRate(PlaybackRates[index]));
}

void TPlayerForm::RendererComboChange(base::Component&) {
  const int index = RendererCombo->ItemIndex();
  if (FUpdatingRenderer || index < 0) return;
  VideoView->SetVideoRenderer(TGstVideoRenderer(RendererCombo->ItemObject(index)));
  Log("Renderer: " + RendererCombo->ItemText(index));
  const TGstEngineState state = VideoView->State();
  // In the other states there is nothing to restart, and the new choice is simply kept.
  if (state != gesStarting && state != gesPaused && state != gesPlaying) return;
  // The renderer is chosen when the pipeline starts: restart in the same state and place.
  const int64_t position = VideoView->Position();
  // Position, paused and live are all read before Stop, since they describe the pipeline that it
  // ends.
  const bool paused = state == gesPaused;
  const bool live = VideoView->IsLive();
  VideoView->Stop();
  if (paused)
    VideoView->Pause();
  else
    VideoView->Play();
  // Position 0 is where a restart begins anyway, and a live source has no earlier place to return
  // to.
  if (position > 0 && !live) VideoView->Seek(position, true);
}

std::string TPlayerForm::OutputFileName(const std::string& prefix, const std::string& extension) const {
  // The qualifier is needed: inside the class the plain name finds this member, not the free
  // function.
  return flumari::OutputFileName(FOutputDir, prefix, extension, std::time(nullptr));
}

void TPlayerForm::FillRendererCombo() {
  RendererCombo->ClearItems();
  for (int r = int(gvrAuto); r <= int(gvrCanvas); ++r) {
    const auto renderer = TGstVideoRenderer(r);
    // Renderers that are not allowed are left out, so a row number need not equal the enum value.
    // Each row therefore carries its value as the item object, which RendererComboChange reads
    // back.
    if (RendererAllowed(renderer)) RendererCombo->AddItem(VideoRendererName(renderer), intptr_t(renderer));
  }
  RendererCombo->SetItemIndex(RendererCombo->IndexOfObject(intptr_t(VideoView->VideoRenderer())));
}

}  // namespace flumari
