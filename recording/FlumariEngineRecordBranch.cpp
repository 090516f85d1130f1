// Opening, finishing and removing one recording branch: the plan of the next file hung on
// the output tees with the recording probes on every stream, and at its end the cut, the
// detach, the end of stream into the file and the wait for the file sink.
#include <algorithm>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "recording/FlumariMutedSound.h"
#include "recording/FlumariRecordFiles.h"
#include "recording/FlumariRecordPlan.h"
#include "recording/FlumariRecordRoles.h"
#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariApi.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

constexpr uint32_t kFinishStepMs = 100;
// How long a finished segmented file waits for an earlier fragment still being written.
constexpr uint64_t kLateFragmentMs = 5000;
constexpr int32_t kDestroyFinishLimitMs = 15000;
constexpr uint64_t kCutWaitMs = 120000;
constexpr uint64_t kCutStallMs = 10000;
constexpr uint64_t kCutDestroyMs = 2000;
// The wait for a cut wakes on the probes' signal; this often it also looks at the engine.
constexpr uint64_t kCutRecheckMs = 100;

TGstRecordStart* StartOf(TGstBranchItem* branch) {
  return branch != nullptr ? dynamic_cast<TGstRecordStart*>(branch->Data.get()) : nullptr;
}

// How long a file whose finish timed out may take to write what was encoded, once the
// pictures still waiting for the encoder are dropped.
constexpr uint64_t kDrainAfterTimeoutMs = 10000;

GstPadProbeReturn DropQueuedData(GstPad*, GstPadProbeInfo*) { return GST_PAD_PROBE_DROP; }

// A recording probe that the branch pad keeps and RemoveBranch takes off. One that raises
// answers OK: the data passes, a hold keeps its pad blocked.
template <auto Probe>
GstPadProbe AddOwnedProbe(GstPad* pad, int mask, TGstBranchPadItem* item) {
  return GstPadProbe(pad, AddGstProbe<Probe, GST_PAD_PROBE_OK>(pad, static_cast<GstPadProbeType>(mask), item));
}

// Muted copied sound is stood in for where it enters the muxer (MutedSoundProbe).
void StandInForMutedSound(TGstEngine* engine, TGstBranchItem* branch, const TGstRecordPlan& plan) {
  // At the muxer's input: behind the gate, which must see the real times, and behind the
  // parser, which may swallow empty buffers. Added after the gate probe, so it runs after it.
  GstPadRef feeder;
  if (GstElementRef parser{api::gst_bin_get_by_name(GST_BIN_CAST(branch->Bin.get()), kRecordAudioParser)})
    feeder.reset(api::gst_element_get_static_pad(parser.get(), "src"));
  else
    for (auto& holder : branch->Pads)
      if (holder->Kind == gmkAudio && holder->QueueSrcPad)
        feeder.reset(GST_PAD_CAST(api::gst_object_ref(holder->QueueSrcPad.get())));
  if (!feeder) throw EGstEngineError("The recorded sound could not be reached for muting");
  const bool silence = plan.Container == gctMp4 || plan.Container == gctQuickTime;
  // A probe that fails drops the buffer: the mute holds.
  AddGstProbe<&MutedSoundProbe, GST_PAD_PROBE_DROP>(
      feeder.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      new TGstMutedSound{engine, silence}, &DeleteCallbackData<TGstMutedSound>);
}

// splitmuxsink's "format-location": the next fragment's file, made by the recording before
// its sink opens it and handed over as the recording's descriptor of it. A name that is taken is
// handed over with a "/" after it, which no sink can open as a file: the sink fails without
// touching what is there, and its error is told as the taken name.
gchar* RecordFragmentLocation(TGstRecordStart& start, GstElement*, guint fragmentId) {
  const std::string name = FragmentFileName(start.LocationPattern, fragmentId);
  TMadeRecordFile made;
  const std::string error = ClaimRecordFile(name, made);
  const std::string location = made.SinkLocation();
  start.Files.Keep(std::move(made));
  {
    std::lock_guard<std::mutex> lock(start.NamesLock);
    if (error.empty()) start.MadeFiles.push_back(name);
    if (IsTakenNameError(error)) {
      start.TakenFileName = name;
      start.TakenError = error;
    }
  }
  if (!IsTakenNameError(error)) return api::g_strdup(ToUtf8(location).c_str());
  return api::g_strdup(ToUtf8(name + "/").c_str());
}

}  // namespace

struct TGstCopiedCodecWatch {
  TGstEngine* Engine;
  TGstMediaKind Kind;
};

// A pad without a known cut has not reached it. A stream that has not delivered anything
// while the file started without it (the hold gave up on it) has nothing to wait for.
bool AllPadsReachedCut(TGstBranchItem* branch, TGstRecordStart* start, uint64_t cut) {
  for (auto& item : branch->Pads) {
    const uint64_t padCut = cut != kNoTime ? cut : PadCutTime(item.get());
    base::RecursiveGuard lock(start->Lock);
    if (item->EosSeen || (start->Started && item->LastRunningTime < 0)) continue;
    if (item->LastRunningTime < 0 || padCut == kNoTime || static_cast<uint64_t>(item->LastRunningTime) < padCut)
      return false;
  }
  return true;
}

uint64_t BranchProgress(TGstBranchItem* branch, TGstRecordStart* start, uint64_t cut) {
  uint64_t sum = 0;
  for (auto& item : branch->Pads) {
    const uint64_t padCut = cut != kNoTime ? cut : PadCutTime(item.get());
    base::RecursiveGuard lock(start->Lock);
    if (item->EosSeen || item->LastRunningTime < 0) continue;
    if (padCut == kNoTime || static_cast<uint64_t>(item->LastRunningTime) < padCut)
      sum += static_cast<uint64_t>(item->LastRunningTime);
  }
  return sum;
}

bool WaitForCutProgress(TGstBranchItem* branch, TGstRecordStart* start, uint64_t cut, uint64_t deadline,
                        uint64_t stallMs, const std::function<bool(uint64_t& deadline)>& keepWaiting) {
  uint64_t progress = BranchProgress(branch, start, cut);
  uint64_t progressTick = base::TickMs();
  for (;;) {
    const bool running = keepWaiting(deadline);
    if (AllPadsReachedCut(branch, start, cut)) return true;
    if (!running) return false;
    uint64_t now = base::TickMs();
    const uint64_t end = std::min(deadline, progressTick + stallMs);
    if (now < end) start->Progress.WaitFor(static_cast<uint32_t>(std::min<uint64_t>(end - now, kCutRecheckMs)));
    now = base::TickMs();
    const uint64_t current = BranchProgress(branch, start, cut);
    if (current != progress) {
      progress = current;
      progressTick = now;
    }
    if (now >= deadline || now - progressTick >= stallMs) return false;
  }
}

void TGstEngine::StartRecordBranch(bool asyncHandling) {
  base::RecursiveGuard structure(StructureLock);
  auto settings = std::make_unique<TGstRecorderSettings>();
  int32_t number;
  bool copyModeSource;
  {
    base::RecursiveGuard lock(StateLock);
    settings->Assign(*AppliedRecorder);
    number = ++RecordFile.RecordFileCounter;
    copyModeSource = Record.CopyModeSource;
  }
  const std::string fileName = RecordLocation(*settings, number);
  TGstRecordInput video, audio;
  GetRecordInputs(video, audio);
  std::unique_ptr<TGstRecordPlan> plan = BuildRecordPlan(*settings, fileName, video, audio, copyModeSource);
  // One file is made here, before its sink opens it; segments make each fragment's file.
  TMadeRecordFile made;
  if (!plan->Segmented) {
    const std::string claimError = ClaimRecordFile(fileName, made);
    if (!claimError.empty()) throw EGstRecorderError(claimError);
  }
  for (const std::string& warning : plan->Warnings) ReportWarning("Recording: " + warning);
  TGstMediaKinds kinds;
  if (plan->HasVideo) kinds.Include(gmkVideo);
  if (plan->HasAudio) kinds.Include(gmkAudio);
  RecordFile.SinkEosEvent.ResetEvent();
  {
    base::RecursiveGuard lock(StateLock);
    RecordFile.SetupPlan = plan.get();
    RecordFile.SetupFileName = fileName;
    RecordFile.SetupFile = &made;
    RecordFile.SetupSettings = settings.get();
  }
  const auto clearSetup = [this] {
    base::RecursiveGuard lock(StateLock);
    RecordFile.SetupPlan = nullptr;
    RecordFile.SetupFile = nullptr;
    RecordFile.SetupSettings = nullptr;
  };
  // A segment writer prerolls only once its first fragment's sink has data, which a source
  // blocked behind the prerolled playback queues never brings: at pipeline start it would keep
  // the pipeline from ever prerolling. It prerolls on its own.
  const bool ownPreroll = asyncHandling || plan->Segmented;
  TGstBranchItem* branch;
  try {
    branch =
        OpenBranch(plan->Description, kinds, 0, ownPreroll, RecordOpenFailureText(fileName),
                   [this](TGstBranchItem* b) { ConfigureRecordBranch(b); })
            .release();
  } catch (...) {
    {
      base::RecursiveGuard lock(StateLock);
      RecordFile.CurrentBin = nullptr;
      RecordFile.CurrentSink = nullptr;
      RecordFile.CurrentRecordStart = nullptr;
    }
    clearSetup();
    if (!plan->Segmented) ReleaseRecordFile(fileName);
    throw;
  }
  RecordFile.CurrentBranch = branch;
  if (TGstRecordStart* start = StartOf(branch)) start->SharesPreroll = !asyncHandling;
  {
    base::RecursiveGuard lock(StateLock);
    RecordFile.CurrentRecordStart = StartOf(branch);
    RecordFile.FragmentStartTime = 0;
    RecordFile.FRecordingDescription = plan->Summary;
    RecordFile.RecordEncodesVideo = plan->HasVideo && !plan->VideoCopy;
    RecordFile.RecordCopiedCodec[static_cast<int>(gmkVideo)] = plan->VideoCopy ? CodecOfCaps(video.CapsText).Name : std::string();
    RecordFile.RecordCopiedCodec[static_cast<int>(gmkAudio)] = plan->AudioCopy ? CodecOfCaps(audio.CapsText).Name : std::string();
    RecordFile.RecordDecodedUnnamed = {};
    if (copyModeSource) {
      RecordFile.RecordDecodedUnnamed[static_cast<int>(gmkVideo)] = plan->HasVideo && !video.Encoded &&
                                                         settings->Video().Mode() == grmCopy && video.SourceCodec.empty();
      RecordFile.RecordDecodedUnnamed[static_cast<int>(gmkAudio)] = plan->HasAudio && !audio.Encoded &&
                                                         settings->Audio().Mode() == grmCopy && audio.SourceCodec.empty();
    }
    RecordFile.CurrentLocation = fileName;
    if (!plan->Segmented) {
      RecordFile.FRecordingFileName = fileName;
      RecordFileOpened(RecordFile.CurrentRecordStart, fileName);
    }
  }
  // The codec may have been named since the plan was made.
  TellDecodedStreamRecorded(nullptr);
  clearSetup();
}

// The first caps of a copied stream, to name it in the summary; removed after them.
// The probe that fails after the caps is removed too: the summary keeps the planned name.
GstPadProbeReturn TGstEngine::CopiedCodecCapsProbe(TGstCopiedCodecWatch& watch, GstPad*, GstPadProbeInfo* info) {
  GstEvent* event = api::gst_pad_probe_info_get_event(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  api::gst_event_parse_caps(event, &caps);
  if (caps != nullptr) {
    GCharRef text(api::gst_caps_to_string(caps));
    watch.Engine->NameCopiedCodec(watch.Kind, FromUtf8(text.get()));
  }
  return GST_PAD_PROBE_REMOVE;
}

void TGstEngine::NameCopiedCodec(TGstMediaKind kind, const std::string& capsText) {
  const std::string name = CodecOfCaps(capsText).Name;
  const std::string noun = kind == gmkVideo ? ", video " : ", audio ";
  base::RecursiveGuard lock(StateLock);
  std::string& planned = RecordFile.RecordCopiedCodec[static_cast<int>(kind)];
  if (planned.empty() || name.empty() || name == planned) return;
  const std::string old = noun + planned + " copied";
  const size_t at = RecordFile.FRecordingDescription.find(old);
  if (at != std::string::npos) RecordFile.FRecordingDescription.replace(at, old.size(), noun + name + " copied");
  planned = name;
}

void TGstEngine::ConfigureRecordBranch(TGstBranchItem* branch) {
  const TGstRecordPlan& plan = *RecordFile.SetupPlan;
  const TGstRecorderSettings& settings = *RecordFile.SetupSettings;
  GstElement* bin = branch->Bin.get();
  GstBin* asBin = GST_BIN_CAST(bin);
  SetBooleanProperty(bin, "message-forward", true);
  GstElement* sink;
  {
    GstElementRef found(api::gst_bin_get_by_name(asBin, ToUtf8(plan.SinkName).c_str()));
    if (!found) throw EGstEngineError("The recording branch has no element named " + plan.SinkName);
    sink = found.get();  // the bin keeps it
  }
  SetStringProperty(
      sink, "location",
      plan.Segmented ? RecordFile.SetupFileName : RecordFile.SetupFile->SinkLocation());
  // Fragments and segments exist to survive a killed process: nothing of them may wait in the
  // file sink's own buffer (64 KiB, seconds at low bit rates) instead of the file.
  if (plan.Segmented)
    SetObjectProperty(sink, "sink-properties", "properties,buffer-mode=(int)2");
  else if (plan.FragmentDuration > 0)
    SetObjectProperty(sink, "buffer-mode", "unbuffered");
  int32_t fragments;
  {
    base::RecursiveGuard lock(StateLock);
    RecordFile.CurrentBin = bin;
    RecordFile.CurrentSink = sink;
    RecordFile.CurrentSegmented = plan.Segmented;
    fragments = RecordFile.FragmentCounter;
  }
  if (plan.Segmented && fragments > 0) SetObjectProperty(sink, "start-index", std::to_string(fragments));
  if (GstElementRef encoder{api::gst_bin_get_by_name(asBin, kRecordVideoEncoder)}) {
    ApplyEncoderBitrate(encoder.get(), plan.VideoEncoder, plan.VideoEncoderProperties, gekVideo,
                        settings.Video().Bitrate());
    ApplyEncoderDefaults(encoder.get(), plan.VideoEncoder, plan.VideoEncoderProperties);
    if (GstElementRef parser{api::gst_bin_get_by_name(asBin, kRecordVideoParser)}) {
      GstPadRef src(api::gst_element_get_static_pad(parser.get(), "src"));
      if (src) AddGstProbe<&RepairTimestampProbe, GST_PAD_PROBE_OK>(src.get(), GST_PAD_PROBE_TYPE_BUFFER, nullptr);
    }
  }
  // Only encoded video has the format filter; copied video keeps the source's times.
  if (GstElementRef format{api::gst_bin_get_by_name(asBin, kRecordVideoFormat)}) {
    GstPadRef src(api::gst_element_get_static_pad(format.get(), "src"));
    if (src)
      AddGstProbe<&FrameSlotProbe, GST_PAD_PROBE_OK>(
          src.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
          new TGstFrameSlots(), &DeleteCallbackData<TGstFrameSlots>);
  }
  if (GstElementRef encoder{api::gst_bin_get_by_name(asBin, kRecordAudioEncoder)})
    ApplyEncoderBitrate(encoder.get(), plan.AudioEncoder, plan.AudioEncoderProperties, gekAudio,
                        settings.Audio().Bitrate());
  PinFormatOf(branch, kRecordVideoFormat);
  PinFormatOf(branch, kRecordAudioFormat);
  auto owned = std::make_unique<TGstRecordStart>();
  TGstRecordStart* start = owned.get();
  branch->Data = std::move(owned);
  // Held until the branch is gone: the sink opens it when the branch starts.
  if (!plan.Segmented) start->Files.Keep(std::move(*RecordFile.SetupFile));
  start->ExpectsVideo = plan.HasVideo;
  start->ExpectsAudio = plan.HasAudio;
  start->Engine = this;
  start->Branch = branch;
  start->DropWhenBehind = plan.Overflow == groDrop;
  start->Previous = PreviousFile.PreviousStartForNext;
  start->Segmented = plan.Segmented;
  start->AudioCopied = plan.HasAudio && plan.AudioCopy;
  if (plan.Segmented) {
    start->LocationPattern = RecordFile.SetupFileName;
    ConnectGstSignal<&RecordFragmentLocation, nullptr>(sink, "format-location", start);
  }
  ApplyRecordMute(bin);
  start->Readable = plan.Container == gctMatroska || plan.Container == gctWebM || plan.Container == gctMpegTs ||
                    plan.FragmentDuration > 0;
  {
    base::RecursiveGuard lock(StateLock);
    start->RecordingNumber = RecordResults.CurrentRecordingNumber;
    RecordFile.CurrentRecordStart = start;
  }
  for (auto& holder : branch->Pads) {
    TGstBranchPadItem* item = holder.get();
    const bool video = item->Kind == gmkVideo;
    GstElement* encodedTee;
    std::shared_ptr<TGstRecordBacklog> encodedBacklog;
    {
      base::RecursiveGuard lock(StateLock);
      encodedTee = EncodedOutputs[static_cast<int>(item->Kind)].Tee;
      encodedBacklog = EncodedOutputs[static_cast<int>(item->Kind)].Backlog;
      item->Backlog = RawOutputs[static_cast<int>(item->Kind)].Backlog;
    }
    if (encodedTee != nullptr && (video ? plan.VideoFromEncoded : plan.AudioFromEncoded)) {
      item->Tee = encodedTee;
      item->Backlog = encodedBacklog;
      item->NeedsKeyFrame = video;
    }
    item->QueueSrcPad.reset(api::gst_element_get_static_pad(item->Queue, "src"));
    item->FedFromEncoded = encodedTee != nullptr && encodedTee == item->Tee;
    if (!item->QueueSrcPad) throw EGstEngineError(kBranchLinkFailure);
    const bool hold = start->ExpectsVideo && start->ExpectsAudio && (!video || !item->NeedsKeyFrame);
    if (hold) {
      if (video) start->HoldForBoth = true;
      SetObjectProperty(item->Queue, "leaky", "downstream");
      item->HoldProbe = AddOwnedProbe<&RecordHoldProbe>(
          item->QueueSrcPad.get(), GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST,
          item);
    } else if (start->DropWhenBehind) {
      SetObjectProperty(item->Queue, "leaky", "downstream");
    }
    // A warning that cannot be given is not given again.
    ConnectGstSignal<&RecordQueueOverrun, kIgnoreFailure>(item->Queue, "overrun", item);
    item->GateProbe = AddOwnedProbe<&RecordGateProbe>(
        item->QueueSrcPad.get(),
        GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, item);
    // After the gate, which drops what the file does not take before it could wait.
    item->PaceProbe = AddOwnedProbe<&RecordPaceProbe>(
        item->QueueSrcPad.get(), GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST, item);
    item->QueueSinkPad.reset(api::gst_element_get_static_pad(item->Queue, "sink"));
    if (!item->QueueSinkPad) throw EGstEngineError(kBranchLinkFailure);
    if (video ? plan.VideoCopy : plan.AudioCopy)
      AddGstProbe<&CopiedCodecCapsProbe, GST_PAD_PROBE_REMOVE>(
          item->QueueSinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, new TGstCopiedCodecWatch{this, item->Kind},
          &DeleteCallbackData<TGstCopiedCodecWatch>);
    item->BufferProbe = AddOwnedProbe<&RecordBufferProbe>(
        item->QueueSinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST, item);
    item->EventProbe = AddOwnedProbe<&RecordEventProbe>(item->QueueSinkPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, item);
    item->QueryProbe = AddOwnedProbe<&RecordQueryProbe>(
        item->QueueSinkPad.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, item);
  }
  if (start->AudioCopied) StandInForMutedSound(this, branch, plan);
}

void TGstEngine::PinFormatOf(TGstBranchItem* branch, const char* elementName) {
  GstElementRef filter(api::gst_bin_get_by_name(GST_BIN_CAST(branch->Bin.get()), elementName));
  if (!filter) return;
  GstPadRef src(api::gst_element_get_static_pad(filter.get(), "src"));
  // The bin keeps the filter alive as long as the probe can run.
  if (src) AddGstProbe<&PinFormatProbe, GST_PAD_PROBE_OK>(src.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, filter.get());
}

void TGstEngine::StopRecordBranch(TGstRecordStop stop) {
  base::RecursiveGuard structure(StructureLock);
  if (PreviousFile.PreviousBranch != nullptr)
    FinishPreviousRecordFile({.Force = true, .SendEos = stop.SendEos, .Running = stop.Running});
  TGstBranchItem* branch = RecordFile.CurrentBranch;
  if (branch == nullptr) return;
  RecordFile.CurrentBranch = nullptr;
  TGstRecordStart* start = StartOf(branch);
  if (stop.Continues && start != nullptr) {
    base::RecursiveGuard lock(start->Lock);
    start->Continues = true;
  }
  std::string name;
  bool segmented;
  {
    base::RecursiveGuard lock(StateLock);
    name = RecordFile.FRecordingFileName;
    segmented = RecordFile.CurrentSegmented;
  }
  try {
    FinishRecordBranch(branch, RecordFile.SinkEosEvent, name, {.SendEos = stop.SendEos, .Running = stop.Running});
  } catch (const std::exception& e) {
    ReportWarning(kRecordFinishFailure + std::string(e.what()));
  }
  {
    base::RecursiveGuard lock(StateLock);
    RecordFile.CurrentBin = nullptr;
    RecordFile.CurrentSink = nullptr;
    RecordFile.CurrentRecordStart = nullptr;
    RecordFile.RecordEncodesVideo = false;
    RecordFile.RecordDecodedUnnamed = {};
  }
  CloseRecordBranch(branch, name, segmented);
}

void TGstEngine::CloseRecordBranch(TGstBranchItem* branch, const std::string& fileName, bool segmented) {
  // A branch opened while the pipeline started that fails before the pipeline prerolled (its
  // first segment could not be opened) would keep the pipeline starting for good: GStreamer 1.22's
  // bin neither counts it out when it is removed nor forgets its failed state change. The
  // branch ends its part of the preroll (its own state locked, so that it is not restarted),
  // goes, and the pipeline is asked for its state again without it.
  TGstRecordStart* opened = StartOf(branch);
  const bool endPreroll = opened != nullptr && opened->SharesPreroll && branch->Bin && branch->Added &&
                          GetState() == gesStarting;
  if (endPreroll) {
    api::gst_element_set_locked_state(branch->Bin.get(), TRUE);
    api::gst_element_post_message(branch->Bin.get(), api::gst_message_new_async_done(
                                                         GST_OBJECT_CAST(branch->Bin.get()), GST_CLOCK_TIME_NONE));
  }
  // A segment writer whose fragment failed keeps its inner pads blocked, and a stream of the
  // branch asking through them (caps, allocation) waits there for good, holding the lock that
  // stopping the branch needs. A failed branch is flushed first, which ends those waits.
  bool failed = false;
  if (opened != nullptr) {
    base::RecursiveGuard lock(opened->Lock);
    failed = opened->Failed;
  }
  if (failed)
    for (auto& item : branch->Pads)
      if (item->BranchPad != nullptr) api::gst_pad_send_event(item->BranchPad, api::gst_event_new_flush_start());
  // The file's start outlives its branch: the result is read from it.
  std::unique_ptr<TGstBranchData> data = RemoveBranch(branch);
  if (endPreroll) {
    GstState target;
    {
      base::RecursiveGuard lock(StateLock);
      target = TargetState;
    }
    if (SetPipelineState(target) == GST_STATE_CHANGE_FAILURE) HandleError(kPipelineStartFailure);
  }
  auto* start = dynamic_cast<TGstRecordStart*>(data.get());
  if (start == nullptr) return;
  // Segment files get theirs as each one closes.
  if (!segmented) WriteRecordOrientation(start, fileName);
  const TGstRecordEndKind kind = ClassifyRecordEnd(start);
  base::RecursiveGuard lock(StateLock);
  ReportRecordResult(start, kind);
}

void TGstEngine::RecordFormatChanged() {
  FLUMARI_ON_COMMAND_THREAD();
  base::RecursiveGuard structure(StructureLock);
  TGstRecordStart* start = StartOf(RecordFile.CurrentBranch);
  if (start == nullptr) return;
  bool formatChanged, requested;
  std::string name;
  {
    base::RecursiveGuard lock(start->Lock);
    formatChanged = start->FormatChanged;
  }
  {
    base::RecursiveGuard lock(StateLock);
    requested = Record.RecordRequested;
    name = RecordFile.FRecordingFileName;
  }
  if (!formatChanged || !requested) return;
  ReportWarning("Recording: the source changed the format of a stream; the recording goes on in a new file after " +
                name);
  StopRecordBranch({.SendEos = true, .Continues = true, .Running = false});
  if (!HasPipeline() || GetState() != gesPlaying) return;
  try {
    StartRecordBranch(true);
  } catch (const std::exception& e) {
    RecordStartFailed(e.what());
  }
}

// --- Finishing ---

void TGstEngine::FinishRecordBranch(TGstBranchItem* branch, base::Event& sinkEvent, const std::string& fileName,
                                    TGstBranchFinish finish) {
  TGstRecordStart* start = StartOf(branch);
  if (finish.SendEos && start != nullptr && !sinkEvent.IsSet()) {
    bool noPicture = true;
    {
      base::RecursiveGuard lock(start->Lock);
      for (auto& item : branch->Pads)
        if (item->GatePassed && (item->Kind == gmkVideo || !start->ExpectsVideo)) noPicture = false;
      if (noPicture) start->NoPicture = true;
    }
    if (noPicture) {
      DetachBranch(branch);
      return;
    }
  }
  if (finish.SendEos && !sinkEvent.IsSet()) {
    bool hasCut = false;
    if (start != nullptr) {
      base::RecursiveGuard lock(start->Lock);
      hasCut = start->CutTime != kNoTime;
    }
    if (hasCut) {
      // Every stream catches up to its cut before the links go.
      if (finish.Running && !IsBuffering()) WaitForCut(branch, kNoTime);
      AddCutProbes(branch);
    } else {
      CutBranchNow(branch, finish.Running);
    }
  }
  DetachBranch(branch);
  if (!finish.SendEos || sinkEvent.IsSet()) return;
  if (start != nullptr) {
    base::RecursiveGuard lock(start->Lock);
    ReleaseRecordQueues(branch);
    start->EosSent = true;
  }
  GstElement* bin = branch->Bin.get();
  api::gst_element_set_locked_state(bin, TRUE);
  api::gst_element_set_state(bin, GST_STATE_PLAYING);
  for (auto& item : branch->Pads) api::gst_pad_send_event(item->BranchPad, api::gst_event_new_eos());
  int32_t limit;
  {
    base::RecursiveGuard lock(StateLock);
    limit = AppliedRecorder->FinishTimeout() > 0 ? AppliedRecorder->FinishTimeout() : 0;
  }
  const uint64_t begin = base::TickMs();
  uint64_t sinkEndTick = 0, drainBegin = 0;
  for (;;) {
    if (sinkEvent.WaitFor(kFinishStepMs)) {
      // The result waits for an earlier fragment that closes after the last one.
      if (!FragmentsStillOpen(start)) return;
      if (sinkEndTick == 0) sinkEndTick = base::TickMs();
      if (base::TickMs() - sinkEndTick >= kLateFragmentMs) return;
      base::Event().WaitFor(kFinishStepMs);
    }
    if (SegmentsFinished(start)) return;
    int32_t effective = limit;
    {
      base::RecursiveGuard lock(StateLock);
      if (Destroying && (limit == 0 || limit > kDestroyFinishLimitMs)) effective = kDestroyFinishLimitMs;
    }
    if (drainBegin == 0 && effective > 0 && base::TickMs() - begin >= static_cast<uint64_t>(effective)) {
      ReportWarning(
          "The recording did not finish within Recorder.FinishTimeout; the rest of the queued data is lost: " +
          fileName);
      if (start != nullptr) MarkRecordFailed(start);
      bool destroying;
      {
        base::RecursiveGuard lock(StateLock);
        destroying = Destroying;
      }
      if (destroying) return;
      // A recording that cannot keep up (an encoder too slow for the picture) still holds
      // pictures that were never encoded, and a segment writer holds what was encoded until
      // its fragment ends: the pictures are dropped, so that the end of stream reaches the
      // writer and what was encoded is written as a whole file.
      for (auto& item : branch->Pads)
        if (item->QueueSrcPad)
          AddGstProbe<&DropQueuedData, GST_PAD_PROBE_DROP>(
              item->QueueSrcPad.get(),
              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), nullptr);
      drainBegin = base::TickMs();
    }
    if (drainBegin != 0 && base::TickMs() - drainBegin >= kDrainAfterTimeoutMs) return;
  }
}

void TGstEngine::CutBranchNow(TGstBranchItem* branch, bool running) {
  TGstRecordStart* start = StartOf(branch);
  if (start == nullptr) return;
  const bool useLatest = running && !IsBuffering();
  uint64_t cut = kNoTime;
  {
    base::RecursiveGuard lock(start->Lock);
    if (!start->Started) return;
    for (auto& item : branch->Pads) {
      if (item->LastRunningTime < 0) continue;
      const uint64_t t = static_cast<uint64_t>(item->LastRunningTime);
      if (cut == kNoTime || (useLatest ? t > cut : t < cut)) cut = t;
    }
  }
  if (cut == kNoTime) return;
  if (useLatest) {
    cut = PlayedCutTime(start, cut);
    // Every stream catches up to the cut.
    WaitForCut(branch, cut);
  }
  {
    base::RecursiveGuard lock(start->Lock);
    start->CutTime = cut;
  }
  AddCutProbes(branch);
}

bool TGstEngine::WaitForCut(TGstBranchItem* branch, uint64_t cut) {
  TGstRecordStart* start = StartOf(branch);
  if (start == nullptr) return true;
  uint64_t deadline = base::TickMs() + kCutWaitMs;
  {
    base::RecursiveGuard lock(StateLock);
    if (branch == PreviousFile.PreviousBranch && PreviousFile.RotationDeadline != 0 && PreviousFile.RotationDeadline < deadline) deadline = PreviousFile.RotationDeadline;
  }
  bool destroyingSeen = false;
  return WaitForCutProgress(branch, start, cut, deadline, kCutStallMs, [&](uint64_t& waitDeadline) {
    {
      base::RecursiveGuard lock(StateLock);
      if (Destroying && !destroyingSeen) {
        destroyingSeen = true;
        waitDeadline = std::min(waitDeadline, base::TickMs() + kCutDestroyMs);
      }
    }
    // A stream that brings nothing more never reaches the cut.
    return HasPipeline() && !StreamsStopped(start);
  });
}

void TGstEngine::AddCutProbes(TGstBranchItem* branch) {
  for (auto& item : branch->Pads)
    if (item->QueueSrcPad && !item->CutProbe)
      item->CutProbe = AddOwnedProbe<&RecordCutProbe>(
          item->QueueSrcPad.get(), GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST, item.get());
}

// Bus thread: a file sink's end of stream, forwarded by its branch bin.
void TGstEngine::RecordSinkEos(const GstStructure* structure) {
  FLUMARI_ON_BUS_THREAD();
  const GValue* value = api::gst_structure_get_value(structure, "message");
  if (value == nullptr) return;
  auto* message = static_cast<GstMessage*>(api::g_value_get_boxed(value));
  if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS) return;
  GstObject* source = GST_MESSAGE_SRC(message);
  base::RecursiveGuard lock(StateLock);
  base::Event* event = nullptr;
  TGstRecordStart* start = nullptr;
  if (RecordFile.CurrentSink != nullptr && source == GST_OBJECT_CAST(RecordFile.CurrentSink)) {
    event = &RecordFile.SinkEosEvent;
    start = RecordFile.CurrentRecordStart;
  } else if (PreviousFile.PreviousSink != nullptr && source == GST_OBJECT_CAST(PreviousFile.PreviousSink)) {
    event = &PreviousFile.PreviousSinkEosEvent;
    start = StartOf(PreviousFile.PreviousBranch);
  }
  if (event == nullptr) return;
  event->Set();
  if (start == nullptr) return;
  bool report, segmented;
  std::string name;
  {
    base::RecursiveGuard startLock(start->Lock);
    report = !start->Failed && (start->Started || start->Segmented);
    name = start->FileOpen ? start->OpenFileName : std::string();
    segmented = start->Segmented;
  }
  // A file removed since the last look is not complete.
  const std::string gone = report && !name.empty() ? RecordFileGoneReason(name, segmented) : std::string();
  if (!gone.empty()) {
    MarkRecordFailed(start);
    ReportWarning("Recording: " + RecordFileGoneText(name, gone));
    return;
  }
  // With an earlier fragment still open the finish reports once it closed.
  if (report && !FragmentsStillOpen(start)) ReportRecordResult(start, rekCompleted);
}

}  // namespace flumari
