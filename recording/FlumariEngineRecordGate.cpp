// The record gate at pipeline start: every output built while a recording is requested is
// held back at its tee until the source has told all its streams (or a deadline passed), so
// that the first file opens with all of them and they all start flowing together. Also the
// per-file hold time-out, which starts a file without a stream that never arrives.
#include <algorithm>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordPlan.h"
#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariApi.h"

namespace flumari {

namespace {

constexpr uint64_t kGateWaitMs = 5000;

}  // namespace

// Streaming thread that emitted "no-more-pads".
void TGstEngine::HandleNoMorePads() {
  bool allKnown, open;
  {
    base::RecursiveGuard lock(StateLock);
    --Gate.PendingNoMorePads;
    allKnown = Gate.PendingNoMorePads <= 0;
    open = Gate.GateWaiting() && allKnown;
  }
  if (allKnown) LinkDefaultTracks();
  if (open) OpenRecordGate();
}

// Structure lock held by the caller (output building).
void TGstEngine::AddGateProbe(GstPad* pad, TGstMediaKind kind, bool encoded) {
  GstPadProbe probe(pad, AddGstProbe<&KeepBlockedProbe, GST_PAD_PROBE_OK>(
                             pad,
                             static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                                          GST_PAD_PROBE_TYPE_BUFFER_LIST),
                             nullptr));
  Gate.GateProbes.push_back(std::make_unique<TGstGateProbeItem>(std::move(probe), kind, encoded));
}

// A trial plan for the next file: which kinds it would decode. Nothing is built.
TGstMediaKinds TGstEngine::KindsToDecode() {
  TGstMediaKinds kinds;
  try {
    TGstRecorderSettings settings;
    std::string fileName;
    bool copyModeSource;
    {
      base::RecursiveGuard lock(StateLock);
      settings.Assign(*AppliedRecorder);
      fileName = RecordLocation(settings, RecordFile.RecordFileCounter + 1);
      copyModeSource = Record.CopyModeSource;
    }
    TGstRecordInput video, audio;
    GetRecordInputs(video, audio);
    std::unique_ptr<TGstRecordPlan> plan = BuildRecordPlan(settings, fileName, video, audio, copyModeSource);
    if (plan->VideoDecode) kinds.Include(gmkVideo);
    if (plan->AudioDecode) kinds.Include(gmkAudio);
  } catch (const std::exception&) {
    // Not buildable yet: the real start reports the problem.
    return TGstMediaKinds();
  }
  return kinds;
}

// Structure lock held. Each item removes its probe as it goes.
void TGstEngine::ReleaseGateProbes() { Gate.GateProbes.clear(); }

// Command thread, or the streaming thread whose new output or "no-more-pads" completed what
// the gate waited for.
void TGstEngine::OpenRecordGate() {
  base::RecursiveGuard structure(StructureLock);
  bool requested, stage;
  {
    base::RecursiveGuard lock(StateLock);
    if (!Gate.GateWaiting()) return;
    requested = Record.RecordRequested;
    stage = Gate.Phase == ggpDecodeStage;
  }
  TGstMediaKinds kinds;
  if (requested && !stage && RecordFile.CurrentBranch == nullptr && HasPipeline()) kinds = KindsToDecode();
  if (!kinds.Empty()) {
    // Let the encoded streams reach the engine's decoders and wait for their decoded outputs.
    {
      base::RecursiveGuard lock(StateLock);
      Gate.Phase = ggpDecodeStage;
      Gate.GateDecodeKinds = kinds;
      Gate.GateDeadline = base::TickMs() + kGateWaitMs;
    }
    for (size_t i = Gate.GateProbes.size(); i-- > 0;) {
      TGstGateProbeItem& item = *Gate.GateProbes[i];
      if (!item.Encoded || !kinds.Has(item.Kind)) continue;
      Gate.GateProbes.erase(Gate.GateProbes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
  {
    base::RecursiveGuard lock(StateLock);
    Gate.Phase = ggpIdle;
    Gate.GateDeadline = 0;
    Gate.GateDecodeKinds = TGstMediaKinds();
  }
  if (requested && RecordFile.CurrentBranch == nullptr && HasPipeline()) {
    try {
      StartRecordBranch(false);
    } catch (const std::exception& e) {
      FailRecording(e.what());
    }
  }
  ReleaseGateProbes();
}

// Bus thread.
void TGstEngine::CheckGateTimeout() {
  FLUMARI_ON_BUS_THREAD();
  bool due, stage = false;
  {
    base::RecursiveGuard lock(StateLock);
    due = Gate.GateWaiting() && Gate.GateDeadline != 0 && base::TickMs() >= Gate.GateDeadline;
    if (due) {
      Gate.GateDeadline = 0;
      stage = Gate.Phase == ggpDecodeStage;
    }
  }
  if (!due) return;
  ReportWarning(stage ? "The decoder did not deliver its stream in time; the recording decodes the stream itself"
                      : "The source did not report all its streams in time; recording starts with the streams known "
                        "so far");
  PostStampedCommand(gecOpenRecordGate);
}

// Bus thread: a file that waits for its second stream past the hold's deadline.
void TGstEngine::CheckHoldTimeout() {
  FLUMARI_ON_BUS_THREAD();
  bool due = false;
  {
    base::RecursiveGuard lock(StateLock);
    if (RecordFile.CurrentRecordStart != nullptr) {
      base::RecursiveGuard startLock(RecordFile.CurrentRecordStart->Lock);
      TGstRecordStart& start = *RecordFile.CurrentRecordStart;
      due = start.HoldForBoth && !start.Started && start.HoldDeadline != 0 && base::TickMs() >= start.HoldDeadline;
      if (due) start.HoldDeadline = 0;
    }
  }
  if (due) PostCommand(gecReleaseRecordHold);
}

// The file starts at the furthest point its streams reached, without the missing one.
void TGstEngine::ReleaseRecordHold() {
  FLUMARI_ON_COMMAND_THREAD();
  base::RecursiveGuard structure(StructureLock);
  if (RecordFile.CurrentBranch == nullptr) return;
  auto* start = dynamic_cast<TGstRecordStart*>(RecordFile.CurrentBranch->Data.get());
  if (start == nullptr) return;
  {
    base::RecursiveGuard lock(start->Lock);
    if (start->Started) return;
    int64_t latest = -1;
    for (auto& item : RecordFile.CurrentBranch->Pads) latest = std::max(latest, item->LastRunningTime);
    if (latest < 0) return;
    StartRecordingAt(RecordFile.CurrentBranch, static_cast<uint64_t>(latest));
  }
  ReportWarning("Recording: one stream did not arrive in time; the recording starts without waiting for it");
}

}  // namespace flumari
