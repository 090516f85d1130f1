// Pad classification and the outputs that new source pads are linked to (streaming threads).
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "recording/FlumariRecordBacklog.h"
#include "recording/FlumariRecorderCodecs.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

const char* KindName(TGstMediaKind kind) { return kind == gmkVideo ? "video" : "audio"; }

// A tee answers an allocation query with the sizes its outputs ask for but never with their
// buffer pool, so a source whose frames need no conversion fills buffers of its own and the
// video sink copies every frame into its own (ximagesink's shared-memory images). While the
// video output (the tee's first pad, "src_0") is the tee's only one, the query goes on to it as
// if the tee were not there; with a branch on the tee, the tee answers.
GstPadProbeReturn AllocationToOnlyOutput(GstPad* teeSink, GstPadProbeInfo* info) {
  GstQuery* query = api::gst_pad_probe_info_get_query(info);
  if (query == nullptr || GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
  GstObjectRef<GstObject> tee(api::gst_object_get_parent(GST_OBJECT_CAST(teeSink)));
  if (!tee) return GST_PAD_PROBE_OK;
  GValueHolder count(G_TYPE_INT);
  api::g_object_get_property(reinterpret_cast<GObject*>(tee.get()), "num-src-pads", count.get());
  if (api::g_value_get_int(count.get()) != 1) return GST_PAD_PROBE_OK;
  GstPadRef output(api::gst_element_get_static_pad(GST_ELEMENT_CAST(tee.get()), "src_0"));
  return output && api::gst_pad_peer_query(output.get(), query) ? GST_PAD_PROBE_HANDLED : GST_PAD_PROBE_OK;
}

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

void TGstEngine::DecoderPadAddedCallback(GstElement*, GstPad* pad) { RoutePad(pad, false); }

void TGstEngine::RoutePad(GstPad* pad, bool fromSource) {
  TGstMediaKind kind;
  std::string capsText;
  bool encoded;
  if (!PadMediaKind(pad, kind, capsText, encoded)) return;
  if (fromSource && AddTrack(pad, kind, capsText, encoded) != SelectedTrackIndex(kind)) return;
  if (LinkPadToOutput(pad, kind, capsText, encoded) && fromSource) MarkTrackLinked(pad);
}

gulong TGstEngine::AddEngineProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback) {
  const gulong id = api::gst_pad_add_probe(pad, mask, callback, this, nullptr);
  if (id != 0) {
    base::RecursiveGuard lock(StateLock);
    EngineProbes.push_back({RefGstObject(pad), id});
  }
  return id;
}

// Teardown, after the pipeline reached NULL: no streaming thread runs a probe any more, and
// a pad that someone still holds must not call into an engine that may be gone.
void TGstEngine::RemoveEngineProbes() {
  std::vector<TGstEngineProbe> probes;
  {
    base::RecursiveGuard lock(StateLock);
    probes.swap(EngineProbes);
  }
  for (TGstEngineProbe& probe : probes) api::gst_pad_remove_probe(probe.Pad.get(), probe.Id);
}

bool TGstEngine::LinkPadToOutput(GstPad* pad, TGstMediaKind kind, const std::string& capsText, bool encoded) {
  const int k = static_cast<int>(kind);
  bool lastAwaited = false;
  bool newRaw = false;
  {
    base::RecursiveGuard structure(StructureLock);
    {
      base::RecursiveGuard lock(StateLock);
      if (Pipeline == nullptr) return false;
      if (encoded ? EncodedOutputs[k].Tee != nullptr : RawOutputs[k].Tee != nullptr) return false;
    }
    TGstMediaOutput output;
    bool startupAudio = false;
    bool hold;
    {
      // While the record gate waits, new outputs are held back at their tee.
      base::RecursiveGuard lock(StateLock);
      hold = Gate.GateWaiting() && (encoded || EncodedOutputs[k].Tee == nullptr || Gate.GateDecodeKinds.Has(kind));
    }
    if (encoded) {
      output = BuildEncodedOutput(kind, capsText);
      base::RecursiveGuard lock(StateLock);
      EncodedOutputs[k] = output;
    } else {
      output = BuildMediaOutput(kind);
      output.Input = output.Tee;
      newRaw = true;
      base::RecursiveGuard lock(StateLock);
      RawOutputs[k] = output;
      startupAudio = kind == gmkAudio && FAudioPlayback && FState == gesStarting;
      if (Gate.GateWaiting() && Gate.GateDecodeKinds.Has(kind)) {
        Gate.GateDecodeKinds.Exclude(kind);
        lastAwaited = Gate.GateDecodeKinds.Empty();
      }
    }
    // The sound hangs on the new audio tee before the first buffer reaches it.
    if (startupAudio) OpenStartupAudioBranch();
    GstPadRef teeSink(api::gst_element_get_static_pad(output.Tee, "sink"));
    if (hold) AddGateProbe(teeSink.get(), kind, encoded);
    if (!encoded)
      AddEngineProbe(teeSink.get(),
                     static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                     GstCallback<&TGstEngine::SourceDataProbe, GST_PAD_PROBE_OK>);
    GstPadRef inputSink(api::gst_element_get_static_pad(output.Input, "sink"));
    if (!inputSink || api::gst_pad_link(pad, inputSink.get()) != GST_PAD_LINK_OK)
      throw EGstEngineError("The source could not be linked to its output");
  }
  if (lastAwaited) OpenRecordGate();
  if (newRaw) PostCommand(kind == gmkAudio ? gecApplyAudio : gecApplyAnalysis);
  return true;
}

TGstMediaOutput TGstEngine::BuildMediaOutput(TGstMediaKind kind) {
  static constexpr const char* kLinkFailure = "The output elements could not be linked";
  GstElement* pipeline = Pipeline.get();
  TGstMediaOutput output;
  const std::string kindName = KindName(kind);
  output.Tee = AddNewElement(pipeline, "tee", "flumari_" + kindName + "_tee", kLinkFailure);
  output.Queue = AddNewElement(pipeline, "queue", "flumari_" + kindName + "_queue", kLinkFailure);
  SetBooleanProperty(output.Tee, "allow-not-linked", true);
  SetQueueLimits(output.Queue);
  bool audioClock, playback;
  std::shared_ptr<TGstRecordBacklog> encodedBacklog;
  {
    base::RecursiveGuard lock(StateLock);
    audioClock = Audio.AudioClock;
    playback = FAudioPlayback;
    encodedBacklog = EncodedOutputs[static_cast<int>(kind)].Backlog;
  }
  output.Backlog = AttachRecordBacklog(output.Tee);
  // What this output plays has also played from the encoded stream it was decoded from.
  std::vector<std::shared_ptr<TGstRecordBacklog>> played{output.Backlog};
  if (encodedBacklog != nullptr) played.push_back(encodedBacklog);
  ReportPlayedBuffers(output.Queue, std::move(played));
  if (kind == gmkAudio && audioClock) SetObjectProperty(output.Queue, "leaky", "downstream");
  if (!api::gst_element_link(output.Tee, output.Queue)) throw EGstEngineError(kLinkFailure);
  if (kind == gmkVideo) {
    GstPadRef teeSink(api::gst_element_get_static_pad(output.Tee, "sink"));
    AddEngineProbe(teeSink.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
                   GstCallback<&AllocationToOnlyOutput, GST_PAD_PROBE_OK>);
    BuildVideoOutput(output.Queue);
  } else {
    // Sound is played by the audio branch on the tee; the output itself only keeps time.
    GstElement* sink = AddNewElement(pipeline, "fakesink", "flumari_audio_sink", kLinkFailure);
    SetBooleanProperty(sink, "sync", true);
    // Beside a sound branch it takes no part in prerolling: on PAUSED the tee can stand in its
    // push to a full sound branch, whose sink has its buffer, with this sink's queue empty, and
    // the pipeline would never reach PAUSED. Without one it prerolls as any sink, or the end
    // of a short file with no other playback sink could go unreported.
    if (playback) SetBooleanProperty(sink, "async", false);
    if (!api::gst_element_link(output.Queue, sink)) throw EGstEngineError(kLinkFailure);
    SyncElementState(sink);
  }
  SyncElementState(output.Queue);
  SyncElementState(output.Tee);
  return output;
}

TGstMediaOutput TGstEngine::BuildEncodedOutput(TGstMediaKind kind, const std::string& capsText) {
  static constexpr const char* kDecoderFailure = "The decoder of an encoded stream could not be linked";
  GstElement* pipeline = Pipeline.get();
  const std::string kindName = KindName(kind);
  TGstMediaOutput output;
  output.Encoded = true;
  output.Caps = capsText;
  // A parser keeps the stream's headers in band, so that a recording that starts later still
  // gets them; without one the tee takes the stream as it comes.
  GstElement* parser = nullptr;
  const std::string parserFactory = ChooseParser(capsText);
  if (!parserFactory.empty()) {
    parser = AddNewElement(pipeline, parserFactory, "flumari_encoded_" + kindName + "_parser", kParserLinkFailure);
    SetObjectProperty(parser, "config-interval", "-1");
  }
  output.Tee = AddNewElement(pipeline, "tee", "flumari_encoded_" + kindName + "_tee", kDecoderFailure);
  SetBooleanProperty(output.Tee, "allow-not-linked", true);
  output.Queue = AddNewElement(pipeline, "queue", "flumari_encoded_" + kindName + "_decode_queue", kDecoderFailure);
  SetQueueLimits(output.Queue);
  output.Backlog = AttachRecordBacklog(output.Tee);
  GstElement* decoder = AddNewElement(pipeline, "decodebin", "flumari_encoded_" + kindName + "_decoder", kDecoderFailure);
  ConnectGstSignal<&TGstEngine::DecoderPadAddedCallback, kReportFailure>(decoder, "pad-added", this);
  if (!api::gst_element_link(output.Tee, output.Queue) || !api::gst_element_link(output.Queue, decoder))
    throw EGstEngineError(kDecoderFailure);
  if (parser != nullptr && !api::gst_element_link(parser, output.Tee))
    throw EGstEngineError(kParserLinkFailure);
  SyncElementState(decoder);
  SyncElementState(output.Queue);
  SyncElementState(output.Tee);
  output.Input = output.Tee;
  if (parser != nullptr) {
    SyncElementState(parser);
    output.Input = parser;
  }
  return output;
}

}  // namespace flumari
