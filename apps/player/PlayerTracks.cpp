// The track lists, track switching and logging, and the check that the chosen renderer
// really draws.
#include <cstdio>

#include "apps/player/PlayerForm.h"

namespace flumari {

namespace {

const char* KindName(TGstMediaKind kind) { return TrackKindNames[int(kind)]; }

}  // namespace

void TPlayerForm::FillTrackCombo(TGstMediaKind kind, ui::ComboBox& list) {
  const int32_t count = VideoView->TrackCount(kind);
  // With no tracks reported the old list stays as it is.
  if (count == 0) return;
  int linked = -1;
  // SetItemIndex below may call the list's OnChange; the flag makes SwitchTrack ignore it, which
  // would otherwise restart playback.
  FUpdatingTracks = true;
  list.BeginUpdate();
  list.ClearItems();
  for (int32_t i = 0; i < count; ++i) {
    const TGstTrackInfo info = VideoView->TrackInfo(kind, i);
    list.AddItem(std::to_string(i + 1) + ": " + TrackDescription(info));
    if (info.Linked) linked = i;
  }
  int selected = linked;
  // No track is linked yet, so the one set in the view is shown, or the first if that number is
  // too high: track 3 of 2 selects item 0.
  if (selected < 0) {
    selected = kind == gmkVideo ? VideoView->VideoTrack() : VideoView->AudioTrack();
    if (selected >= count) selected = 0;
  }
  list.SetItemIndex(selected);
  list.EndUpdate();
  FUpdatingTracks = false;
  list.SetEnabled(count > 1);
}

void TPlayerForm::SwitchTrack(TGstMediaKind kind, ui::ComboBox& list) {
  const int index = list.ItemIndex();
  if (FUpdatingTracks || index < 0) return;
  // The index counts from 0, as in LogTracks and the view, while the list shows it plus 1: "2:
  // ..." is track 1.
  Log(std::string("Switching to ") + KindName(kind) + " track " + std::to_string(index));
  if (kind == gmkVideo)
    VideoView->SetVideoTrack(index);
  else
    VideoView->SetAudioTrack(index);
}

void TPlayerForm::LogTracks() {
  std::string text;
  for (TGstMediaKind kind : {gmkVideo, gmkAudio}) {
    const int32_t count = VideoView->TrackCount(kind);
    for (int32_t j = 0; j < count; ++j) {
      const TGstTrackInfo info = VideoView->TrackInfo(kind, j);
      text += std::string(KindName(kind)) + " track " + std::to_string(j) + ": " + TrackDescription(info);
      if (info.Linked) text += " (playing)";
      text += "\n";
    }
  }
  // Pausing and resuming come here again; an unchanged list is not logged twice.
  if (text.empty() || text == FLastTracks) return;
  FLastTracks = text;
  const size_t end = text.find_last_not_of(" \t\r\n");
  Log("Tracks:\n" + text.substr(0, end == std::string::npos ? 0 : end + 1));
}

// Compares the sink in use with the one the chosen renderer stands for and, if they differ, sets
// the view and the list to what really draws. The automatic and custom choices promise no
// particular sink and are left alone.
void TPlayerForm::CheckRenderer() {
  const TGstVideoRenderer chosen = VideoView->VideoRenderer();
  const std::string sink = VideoView->VideoSinkName();
  if (sink.empty() || chosen == gvrAuto || chosen == gvrCustom) return;
  // The canvas renderer draws through an appsink, so that pair is a match as well.
  if (VideoRendererSink(chosen) == sink || (chosen == gvrCanvas && sink == "appsink")) return;
  TGstVideoRenderer actual = gvrAuto;
  if (sink == "appsink") {
    actual = gvrCanvas;
  } else {
    // Looks for the renderer whose sink this is; if there is none, `actual` stays automatic.
    for (int r = int(gvrAuto); r <= int(gvrCustom); ++r)
      if (VideoRendererSink(TGstVideoRenderer(r)) == sink) actual = TGstVideoRenderer(r);
  }
  Log(VideoRendererName(chosen) + " cannot draw here; the list goes back to " + VideoRendererName(actual));
  VideoView->SetVideoRenderer(actual);
  // Marks the change of the list as the program's own, since the view already has the renderer.
  FUpdatingRenderer = true;
  RendererCombo->SetItemIndex(RendererCombo->IndexOfObject(intptr_t(actual)));
  FUpdatingRenderer = false;
}

}  // namespace flumari
