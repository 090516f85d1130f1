// Pad classification and the outputs that new source pads are linked to (streaming threads).
//
// The outputs here are the minimal ones: per kind a tee, a queue and a synchronised fakesink,
// with the data probe of the stall watchdog on the tee. The video chain, the encoded outputs
// of copy mode and the track list replace this file's BuildVideoOutput, LinkDefaultTracks
// and ClearTracks when the output code comes.
#include "engine/FlumariEngine.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

void AddToPipeline(GstElement* pipeline, GstElement* element) {
  if (!api::gst_bin_add(GST_BIN_CAST(pipeline), element)) {
    api::gst_object_unref(api::gst_object_ref_sink(element));
    throw EGstEngineError("The output elements could not be linked");
  }
}

const char* KindName(TGstMediaKind kind) { return kind == gmkVideo ? "video" : "audio"; }

}  // namespace

bool TGstEngine::PadMediaKind(GstPad* pad, TGstMediaKind& kind, std::string& capsText, bool& encoded) {
  kind = gmkVideo;
  capsText.clear();
  encoded = false;
  GstCapsRef caps(api::gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(api::gst_pad_query_caps(pad, nullptr));
  if (!caps) return false;
  std::string name;
  if (!api::gst_caps_is_any(caps.get()) && api::gst_caps_get_size(caps.get()) > 0) {
    name = FromUtf8(api::gst_structure_get_name(api::gst_caps_get_structure(caps.get(), 0)));
    if (!name.empty()) {
      GCharRef text(api::gst_caps_to_string(caps.get()));
      capsText = FromUtf8(text.get());
    }
  }
  encoded = name != "video/x-raw" && name != "audio/x-raw";
  if (name.rfind("video/", 0) == 0 || name == "image/jpeg") {
    kind = gmkVideo;
    return true;
  }
  if (name.rfind("audio/", 0) == 0) {
    kind = gmkAudio;
    return true;
  }
  return false;
}

void TGstEngine::RoutePad(GstPad* pad, bool fromSource) {
  TGstMediaKind kind;
  std::string capsText;
  bool encoded;
  if (!PadMediaKind(pad, kind, capsText, encoded)) return;
  if (fromSource) {
    // Every pad is kept as a track of its kind; the selected one is linked.
    size_t index;
    int32_t selected;
    {
      base::RecursiveGuard lock(StateLock);
      auto& list = Tracks[static_cast<int>(kind)];
      index = list.size();
      list.push_back(RefGstObject(pad));
      selected = SelectedTracks[static_cast<int>(kind)];
    }
    if (static_cast<int32_t>(index) != selected) return;
  }
  LinkPadToOutput(pad, kind, capsText, encoded);
}

bool TGstEngine::LinkPadToOutput(GstPad* pad, TGstMediaKind kind, const std::string& capsText, bool encoded) {
  const int k = static_cast<int>(kind);
  {
    base::RecursiveGuard structure(StructureLock);
    {
      base::RecursiveGuard lock(StateLock);
      // Encoded outputs come with copy-mode recording; an encoded pad is decoded by the
      // uri source before it reaches here, so only raw pads arrive.
      if (RawOutputs[k].Tee != nullptr || Pipeline == nullptr) return false;
    }
    TGstMediaOutput output = BuildMediaOutput(kind);
    output.Input = output.Tee;
    {
      base::RecursiveGuard lock(StateLock);
      RawOutputs[k] = output;
    }
    GstPadRef teeSink(api::gst_element_get_static_pad(output.Input, "sink"));
    api::gst_pad_add_probe(teeSink.get(),
                           static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                           &TGstEngine::SourceDataProbe, this, nullptr);
    if (api::gst_pad_link(pad, teeSink.get()) != GST_PAD_LINK_OK)
      throw EGstEngineError("The source could not be linked to its output");
  }
  PostCommand(kind == gmkAudio ? gecApplyAudio : gecApplyAnalysis);
  return true;
}

TGstMediaOutput TGstEngine::BuildMediaOutput(TGstMediaKind kind) {
  GstElement* pipeline = Pipeline.get();
  TGstMediaOutput output;
  const std::string kindName = KindName(kind);
  output.Tee = MakeElement("tee", "flumari_" + kindName + "_tee");
  AddToPipeline(pipeline, output.Tee);
  output.Queue = MakeElement("queue", "flumari_" + kindName + "_queue");
  AddToPipeline(pipeline, output.Queue);
  SetBooleanProperty(output.Tee, "allow-not-linked", true);
  SetQueueLimits(output.Queue);
  bool audioClock;
  {
    base::RecursiveGuard lock(StateLock);
    audioClock = AudioClock;
  }
  if (kind == gmkAudio && audioClock) SetObjectProperty(output.Queue, "leaky", "downstream");
  if (!api::gst_element_link(output.Tee, output.Queue)) throw EGstEngineError("The output elements could not be linked");
  if (kind == gmkVideo) {
    BuildVideoOutput(output.Queue);
  } else {
    GstElement* sink = MakeElement("fakesink", "flumari_audio_sink");
    AddToPipeline(pipeline, sink);
    SetBooleanProperty(sink, "sync", true);
    if (!api::gst_element_link(output.Queue, sink)) throw EGstEngineError("The output elements could not be linked");
    SyncElementState(sink);
  }
  SyncElementState(output.Queue);
  SyncElementState(output.Tee);
  return output;
}

// The video chain reduced to its "none" form: a synchronised fakesink. The video output code
// (overlay, frames, sink choice and fall-backs) replaces it.
void TGstEngine::BuildVideoOutput(GstElement* queue) {
  GstElement* sink = MakeElement("fakesink", "flumari_video_sink");
  AddToPipeline(Pipeline.get(), sink);
  bool live;
  {
    base::RecursiveGuard lock(StateLock);
    live = Live;
  }
  SetBooleanProperty(sink, "sync", !live);
  if (!api::gst_element_link(queue, sink)) throw EGstEngineError("The output elements could not be linked");
  SyncElementState(sink);
  base::RecursiveGuard lock(StateLock);
  VideoSinkElement = sink;
  FVideoSinkName = "fakesink";
}

// The selected track of each kind is the first (index 0) until track selection comes, and
// the first pad of a kind is linked as it appears, so nothing is left to link here.
void TGstEngine::LinkDefaultTracks() {}

void TGstEngine::ClearTracks() {
  std::array<std::vector<GstPadRef>, kMediaKindCount> released;
  {
    base::RecursiveGuard lock(StateLock);
    released.swap(Tracks);
  }
}

}  // namespace flumari
