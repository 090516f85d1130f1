// Tracks: the source's media pads, their descriptions from caps and tags, and selection.
#include "engine/FlumariTracks.h"

#include <cstdio>

#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordPlan.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

void AppendDescriptionPart(std::string& text, const std::string& part) {
  if (part.empty()) return;
  if (!text.empty()) text += ", ";
  text += part;
}

// Succeeds only for a non-empty string tag that differs from the target, then stores it.
bool ReadTagString(const GstTagList* tags, const char* tagName, std::string& target) {
  gchar* raw = nullptr;
  if (!api::gst_tag_list_get_string(tags, tagName, &raw)) return false;
  GCharRef value(raw);
  if (!value) return false;
  std::string text = FromUtf8(value.get());
  if (text.empty() || text == target) return false;
  target = std::move(text);
  return true;
}

std::string KiloHertz(int32_t rate) {
  // "0.#": one decimal, dropped when it is zero.
  char text[32];
  const double khz = rate / 1000.0;
  std::snprintf(text, sizeof text, "%.1f", khz);
  std::string result = text;
  if (result.size() > 2 && result.compare(result.size() - 2, 2, ".0") == 0) result.resize(result.size() - 2);
  return result + " kHz";
}

}  // namespace

std::string TrackDescription(const TGstTrackInfo& info) {
  std::string text;
  AppendDescriptionPart(text, info.Title);
  AppendDescriptionPart(text, info.Language);
  AppendDescriptionPart(text, info.Codec);
  if (info.Width > 0 && info.Height > 0)
    AppendDescriptionPart(text, std::to_string(info.Width) + "x" + std::to_string(info.Height));
  if (info.Channels > 0) AppendDescriptionPart(text, std::to_string(info.Channels) + " ch");
  if (info.Rate > 0) AppendDescriptionPart(text, KiloHertz(info.Rate));
  if (text.empty()) text = "Track " + std::to_string(info.Index + 1);
  return text;
}

// --- Properties (user-interface thread) ---

int32_t TGstEngine::SelectedTrack(TGstMediaKind kind) const {
  base::RecursiveGuard lock(StateLock);
  return SelectedTracks[static_cast<int>(kind)];
}

void TGstEngine::SetSelectedTrack(TGstMediaKind kind, int32_t index) {
  {
    base::RecursiveGuard lock(StateLock);
    SelectedTracks[static_cast<int>(kind)] = index < 0 ? 0 : index;
  }
  PostCommandIfRunning(gecApplyTracks);
}

int32_t TGstEngine::TrackCount(TGstMediaKind kind) const {
  base::RecursiveGuard lock(StateLock);
  return static_cast<int32_t>(Tracks[static_cast<int>(kind)].size());
}

TGstTrackInfo TGstEngine::TrackInfo(TGstMediaKind kind, int32_t index) const {
  base::RecursiveGuard lock(StateLock);
  const auto& list = Tracks[static_cast<int>(kind)];
  if (index < 0 || index >= static_cast<int32_t>(list.size())) {
    TGstTrackInfo missing;
    missing.Kind = kind;
    missing.Index = -1;
    return missing;
  }
  return list[index]->Info;
}

// --- Streaming threads ---

int32_t TGstEngine::SelectedTrackIndex(TGstMediaKind kind) {
  base::RecursiveGuard lock(StateLock);
  return SelectedTracks[static_cast<int>(kind)];
}

bool TGstEngine::ApplyTrackTags(TGstTrackInfo& info, const GstTagList* tags) {
  bool changed = false;
  if (ReadTagString(tags, "language-code", info.Language))
    changed = true;
  else if (info.Language.empty() && ReadTagString(tags, "language-name", info.Language))
    changed = true;
  if (api::gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_STREAM && ReadTagString(tags, "title", info.Title))
    changed = true;
  if (ReadTagString(tags, "container-format", info.ContainerFormat)) changed = true;
  if (info.Codec.empty()) {
    const char* codecTag = info.Kind == gmkVideo ? "video-codec" : "audio-codec";
    if (ReadTagString(tags, codecTag, info.Codec) || ReadTagString(tags, "codec", info.Codec)) changed = true;
  }
  return changed;
}

int32_t TGstEngine::AddTrack(GstPad* pad, TGstMediaKind kind, const std::string& capsText, bool encoded) {
  auto item = std::make_unique<TGstTrackItem>();
  item->Info.Kind = kind;
  item->CapsText = capsText;
  item->Encoded = encoded;
  GstCapsRef caps(api::gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(api::gst_pad_query_caps(pad, nullptr));
  if (caps && !api::gst_caps_is_any(caps.get()) && api::gst_caps_get_size(caps.get()) > 0) {
    const GstStructure* s = api::gst_caps_get_structure(caps.get(), 0);
    gint value = 0;
    if (kind == gmkAudio) {
      if (api::gst_structure_get_int(s, "channels", &value)) item->Info.Channels = value;
      if (api::gst_structure_get_int(s, "rate", &value)) item->Info.Rate = value;
    } else {
      if (api::gst_structure_get_int(s, "width", &value)) item->Info.Width = value;
      if (api::gst_structure_get_int(s, "height", &value)) item->Info.Height = value;
      gint num = 0, den = 0;
      if (api::gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0)
        item->Info.FrameRate = static_cast<double>(num) / den;
    }
    if (encoded && api::gst_caps_is_fixed(caps.get())) {
      GCharRef codec(api::gst_pb_utils_get_codec_description(caps.get()));
      if (codec) item->Info.Codec = FromUtf8(codec.get());
    }
  }
  caps.reset();
  for (guint index = 0;; ++index) {
    GstEventRef event(api::gst_pad_get_sticky_event(pad, GST_EVENT_TAG, index));
    if (!event) break;
    GstTagList* tags = nullptr;
    api::gst_event_parse_tag(event.get(), &tags);
    if (tags != nullptr) ApplyTrackTags(item->Info, tags);
  }
  item->Pad = RefGstObject(pad);
  // Tags that cannot be read leave the description as it was.
  AddEngineProbe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, GstCallback<&TGstEngine::TrackTagProbe, GST_PAD_PROBE_OK>);
  int32_t index;
  {
    base::RecursiveGuard lock(StateLock);
    auto& list = Tracks[static_cast<int>(kind)];
    index = static_cast<int32_t>(list.size());
    item->Info.Index = index;
    list.push_back(std::move(item));
  }
  PostTracksChanged();
  return index;
}

GstPadProbeReturn TGstEngine::TrackTagProbe(GstPad* pad, GstPadProbeInfo* info) {
  GstEvent* event = api::gst_pad_probe_info_get_event(info);
  if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_TAG) HandleTrackTags(pad, event);
  return GST_PAD_PROBE_OK;
}

void TGstEngine::HandleTrackTags(GstPad* pad, GstEvent* event) {
  GstTagList* tags = nullptr;
  api::gst_event_parse_tag(event, &tags);
  if (tags == nullptr) return;
  bool changed = false;
  {
    base::RecursiveGuard lock(StateLock);
    for (auto& list : Tracks)
      for (auto& track : list)
        if (track->Pad.get() == pad && ApplyTrackTags(track->Info, tags)) changed = true;
  }
  if (changed) PostTracksChanged();
  TellDecodedStreamRecorded(pad);
}

void TGstEngine::TellDecodedStreamRecorded(GstPad* pad) {
  std::string warning;
  {
    base::RecursiveGuard lock(StateLock);
    for (auto& list : Tracks)
      for (auto& track : list) {
        const int k = static_cast<int>(track->Info.Kind);
        const bool recorded = track->Info.Linked || track->Info.Index == SelectedTracks[k];
        if ((pad != nullptr && track->Pad.get() != pad) || track->Encoded || !recorded || track->Info.Codec.empty() ||
            !RecordFile.RecordDecodedUnnamed[k])
          continue;
        RecordFile.RecordDecodedUnnamed[k] = false;
        warning = DecodedStreamWarning(track->Info.Kind, track->Info.Codec);
      }
  }
  if (!warning.empty()) ReportWarning("Recording: " + warning);
}

void TGstEngine::MarkTrackLinked(GstPad* pad) {
  {
    base::RecursiveGuard lock(StateLock);
    for (auto& list : Tracks)
      for (auto& track : list)
        if (track->Pad.get() == pad) track->Info.Linked = true;
  }
  PostTracksChanged();
}

void TGstEngine::LinkDefaultTracks() {
  for (TGstMediaKind kind : {gmkVideo, gmkAudio}) {
    GstPadRef pad;
    std::string capsText;
    bool encoded = false;
    {
      base::RecursiveGuard lock(StateLock);
      const auto& list = Tracks[static_cast<int>(kind)];
      bool linked = false;
      for (const auto& track : list) linked = linked || track->Info.Linked;
      if (linked || list.empty() || SelectedTracks[static_cast<int>(kind)] < static_cast<int32_t>(list.size()))
        continue;
      pad = RefGstObject(list.front()->Pad.get());
      capsText = list.front()->CapsText;
      encoded = list.front()->Encoded;
    }
    if (LinkPadToOutput(pad.get(), kind, capsText, encoded)) MarkTrackLinked(pad.get());
  }
}

void TGstEngine::ClearTracks() {
  std::array<std::vector<std::unique_ptr<TGstTrackItem>>, kMediaKindCount> released;
  bool hadTracks = false;
  {
    base::RecursiveGuard lock(StateLock);
    for (int k = 0; k < kMediaKindCount; ++k) {
      hadTracks = hadTracks || !Tracks[k].empty();
      released[k].swap(Tracks[k]);
    }
  }
  released = {};
  if (hadTracks) PostTracksChanged();
}

void TGstEngine::PostTracksChanged() {
  {
    base::RecursiveGuard lock(StateLock);
    if (Destroying || TracksEventPending) return;
    TracksEventPending = true;
  }
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = geeTracks;
  PostEvent(std::move(item));
}

// --- Command thread ---

void TGstEngine::HandleApplyTracks() {
  FLUMARI_ON_COMMAND_THREAD();
  if (!HasPipeline()) return;
  TGstEngineState state;
  bool recording, keepPosition, change = false;
  {
    base::RecursiveGuard lock(StateLock);
    state = FState;
    recording = RecordingBranchExists();
    keepPosition = SourceSeekable && !Live;
    for (int k = 0; k < kMediaKindCount; ++k) {
      const auto& list = Tracks[k];
      if (list.empty()) continue;
      const int32_t count = static_cast<int32_t>(list.size());
      const int32_t wanted = SelectedTracks[k] < count ? SelectedTracks[k] : 0;
      int32_t linkedIndex = -1;
      for (int32_t i = 0; i < count; ++i)
        if (list[i]->Info.Linked) linkedIndex = i;
      if (linkedIndex >= 0 && linkedIndex != wanted) change = true;
    }
  }
  if (!change || (state != gesPaused && state != gesPlaying)) return;
  if (recording) {
    ReportWarning("The track cannot be changed while recording; the choice applies when the recording ends");
    return;
  }
  RestartAtPosition(keepPosition);
}

void TGstEngine::RestartAtPosition(bool keepPosition) {
  int64_t position = -1;
  if (keepPosition) {
    GstElement* pipeline;
    {
      base::RecursiveGuard lock(StateLock);
      pipeline = Pipeline.get();
      position = FPosition;
    }
    int64_t queried = 0;
    if (pipeline != nullptr && QueryPlayedPosition(queried)) position = queried;
  }
  RememberResumePoint();
  GstState restore;
  {
    base::RecursiveGuard lock(StateLock);
    if (keepPosition && position >= 0) Reconnect.ResumePosition = position;
    Reconnect.ResumeAccurate = Reconnect.ResumePosition >= 0;
    restore = Reconnect.RestoreState;
  }
  TeardownPipeline();
  StartPipeline(restore);
}

}  // namespace flumari
