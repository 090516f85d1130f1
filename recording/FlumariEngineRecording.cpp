// The engine's recording state and requests: start and stop, the command-thread handler that
// opens, re-applies or ends a file, the end of a recording with the pipeline, the inputs
// offered to the plan, the mute of the recorded sound and the branch membership tests.
#include <algorithm>
#include <cmath>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordPlan.h"
#include "recording/FlumariRecordRoles.h"
#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariApi.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// Accepts a rate within 1e-12 of 1.0, so a rounding error in the last digits still counts as
// normal while 1.001 does not; NaN fails the comparison and is refused.
bool IsNormalRate(double rate) {
  const double tolerance = std::max(std::min(std::fabs(rate), 1.0) * 1e-12, 1e-12);
  return std::fabs(rate - 1.0) <= tolerance;
}

}  // namespace

// Checks the settings and notes the request; the file itself is opened later by ApplyRecording on
// the command thread. Each check throws before any recording state is written, so a refused start
// leaves a running recording as it was.
void TGstEngine::StartRecording() {
  if (FRecorder->FileName().empty()) throw EGstRecorderError("Recorder.FileName is empty");
  if (!FRecorder->Video().Enabled() && !FRecorder->Audio().Enabled())
    throw EGstRecorderError(
        "There is nothing to record: Recorder.Video.Enabled and Recorder.Audio.Enabled are both off");
  ContainerFromFileName(*FRecorder);
  {
    base::RecursiveGuard lock(StateLock);
    // Before the pipeline plays or pauses, whether the source seeks is not known: a rate asked
    // for then would be applied at the start, so it refuses the recording as for a seekable one.
    const bool seekabilityKnown = FState == gesPaused || FState == gesPlaying;
    // With a source known not to seek, a requested rate of 2.0 passes as long as the applied rate
    // is still 1.0; with a seekable one the same request is refused.
    if (!IsNormalRate(AppliedRate) || ((SourceSeekable || !seekabilityKnown) && !IsNormalRate(FPlaybackRate)))
      throw EGstRecorderError("Recording needs the normal playback rate; set PlaybackRate to 1.0 first");
    AppliedRecorder->Assign(*FRecorder);
    // Must come before the next line, because it takes the old value: a first start leaves it
    // false, while a start during a recording sets it, which makes ApplyRecording rotate or reopen
    // the file.
    Record.RecordChanged = Record.RecordRequested;
    Record.RecordRequested = true;
    ++RecordResults.CurrentRecordingNumber;
    RecordResults.RecordErrorCount = 0;
    RecordResults.RecordRetryTick = 0;
    RecordResults.LastFileOpenTick = 0;
    RecordFile.RecordFileCounter = 0;
    RecordFile.FragmentCounter = 0;
    RecordFile.FragmentStartTime = 0;
    RecordFile.FRecordingDescription.clear();
  }
  PostCommandIfRunning(gecApplyRecording);
}

// Withdraws the request only. ApplyRecording then finds a branch without a request and ends its
// file.
void TGstEngine::StopRecording() {
  {
    base::RecursiveGuard lock(StateLock);
    Record.RecordRequested = false;
    Record.RecordChanged = false;
    RecordResults.RecordRetryTick = 0;
  }
  PostCommandIfRunning(gecApplyRecording);
}

// Brings the record branch in line with the request: first it rotates or ends the current file,
// then it starts one if none is left and the pipeline is ready.
void TGstEngine::ApplyRecording() {
  FLUMARI_ON_COMMAND_THREAD();
  base::RecursiveGuard structure(StructureLock);
  bool requested, changed, gateBusy, streamsPresent;
  {
    base::RecursiveGuard lock(StateLock);
    requested = Record.RecordRequested;
    changed = Record.RecordChanged;
    // Cleared under the same lock as the read, so a StartRecording that comes later sets it again
    // and is not lost.
    Record.RecordChanged = false;
    gateBusy = Gate.GateWaiting();
    streamsPresent = false;
    for (int k = 0; k < kMediaKindCount; ++k)
      streamsPresent = streamsPresent || RawOutputs[k].Tee != nullptr || EncodedOutputs[k].Tee != nullptr;
    // There is room for one previous file only. The change is put back and
    // FinishPreviousRecordFile posts this command again once that file is closed.
    if (changed && requested && PreviousFile.PreviousBranch != nullptr) {
      Record.RecordChanged = true;
      PreviousFile.ReapplyAfterRotation = true;
      return;
    }
  }
  // Under an unchanged name the branch below is taken instead: the old file is stopped first, and
  // the start further down opens it anew.
  if (RecordFile.CurrentBranch != nullptr && changed && requested && streamsPresent && RecordFileNameChanged()) {
    RotateRecordFile();
    // A next file that could not be started ended the recording.
    base::RecursiveGuard lock(StateLock);
    requested = Record.RecordRequested;
  } else if (RecordFile.CurrentBranch != nullptr && (changed || !requested)) {
    const bool playingNow = GetState() == gesPlaying && !IsBuffering();
    if (!requested && playingNow)
      EndRecordFileHere();
    else
      StopRecordBranch({.SendEos = true, .Continues = false, .Running = playingNow});
    // EndRecordFileHere may have left the file finishing in the background; the tracks and the
    // result then wait for FinishPreviousRecordFile, which sees to both.
    if (!requested && PreviousFile.PreviousBranch == nullptr) PostCommand(gecApplyTracks);
  }
  if (!requested && PreviousFile.PreviousBranch == nullptr) FlushRecordResult();
  if (!requested || RecordFile.CurrentBranch != nullptr || !HasPipeline() || gateBusy || !streamsPresent ||
      GetState() != gesPlaying || IsBuffering())
    return;
  {
    base::RecursiveGuard lock(StateLock);
    // Reached by a stop quickly followed by a start: the stop made the branch the previous one,
    // and the start left RecordChanged false, so the earlier check let it through.
    if (PreviousFile.PreviousBranch != nullptr) {
      PreviousFile.ReapplyAfterRotation = true;
      return;
    }
    // Zero means no retry is pending; otherwise the start waits until the tick is reached.
    if (RecordResults.RecordRetryTick != 0 && base::TickMs() < RecordResults.RecordRetryTick) return;
  }
  try {
    StartRecordBranch(true);
  } catch (const std::exception& e) {
    RecordStartFailed(e.what());
  }
}

// With KeepRequested the request outlives the branch, so the stop is told that the recording
// continues and no result is flushed yet.
void TGstEngine::EndRecording(TGstRecordingEnd end) {
  bool requested;
  {
    base::RecursiveGuard lock(StateLock);
    if (!end.KeepRequested) {
      Record.RecordRequested = false;
      Record.RecordChanged = false;
    }
    requested = Record.RecordRequested;
  }
  {
    base::RecursiveGuard structure(StructureLock);
    StopRecordBranch({.SendEos = true, .Continues = requested, .Running = end.Running});
  }
  if (!requested) FlushRecordResult();
}

TGstRecordInput TGstEngine::GetRecordInput(TGstMediaKind kind) {
  TGstRecordInput input;
  GstElement* tee;
  {
    base::RecursiveGuard lock(StateLock);
    const int k = static_cast<int>(kind);
    const bool encoded = EncodedOutputs[k].Tee != nullptr;
    // The encoded output wins when both exist, and HasRaw then tells that decoded data is
    // available as well.
    const TGstMediaOutput& output = encoded ? EncodedOutputs[k] : RawOutputs[k];
    input.Present = output.Tee != nullptr;
    input.Encoded = output.Encoded;
    input.HasRaw = encoded && RawOutputs[k].Tee != nullptr;
    input.CapsText = output.Caps;
    tee = output.Tee;
    // A stream that reaches the recorder decoded, although the source had it encoded. The
    // gate plans the first file while the selected track is being linked.
    if (input.Present && !input.Encoded)
      for (const auto& track : Tracks[k])
        if (!track->Encoded && (track->Info.Linked || track->Info.Index == SelectedTracks[k]))
          input.SourceCodec = track->Info.Codec;
  }
  if (tee == nullptr) return input;
  GstPadRef sink(api::gst_element_get_static_pad(tee, "sink"));
  if (!sink) return input;
  // The end of stream stays on the pad as a sticky event, so it is found even when it passed long
  // before this call.
  GstEventRef eos(api::gst_pad_get_sticky_event(sink.get(), GST_EVENT_EOS, 0));
  input.Ended = eos != nullptr;
  // Caps negotiated on the pad replace the stored text, which remains the answer until then.
  GstCapsRef caps(api::gst_pad_get_current_caps(sink.get()));
  if (caps) {
    GCharRef text(api::gst_caps_to_string(caps.get()));
    if (text) input.CapsText = FromUtf8(text.get());
  }
  return input;
}

// If both streams have ended, or neither has, both stay present; only a difference drops one.
void TGstEngine::GetRecordInputs(TGstRecordInput& video, TGstRecordInput& audio) {
  video = GetRecordInput(gmkVideo);
  audio = GetRecordInput(gmkAudio);
  // A stream that is over stays out of the next file while the other goes on.
  if (video.Present && audio.Present && video.Ended != audio.Ended) (video.Ended ? video : audio).Present = false;
}

void TGstEngine::RecordAudioEnabledChanged(TGstRecordAudioSettings*, bool) {
  GstElementRef bin;
  {
    base::RecursiveGuard lock(StateLock);
    Record.RecordAudioMuted = !FRecorder->Audio().Enabled();
    // The reference keeps the bin alive after the lock is released. Without a current branch only
    // the flag changes.
    if (RecordFile.CurrentBin != nullptr) bin = RefGstObject(RecordFile.CurrentBin);
  }
  if (bin) ApplyRecordMute(bin.get());
}

void TGstEngine::ApplyRecordMute(GstElement* bin) {
  if (bin == nullptr) return;
  GstElementRef volume(api::gst_bin_get_by_name(GST_BIN_CAST(bin), kRecordVolume));
  if (volume) SetBooleanProperty(volume.get(), "mute", Record.RecordAudioMuted.load());
}

// True for the bin itself and anything nested in it at whatever depth. Once MoveCurrentToPrevious
// has cleared CurrentBin, the old branch's objects match only the test for the previous branch.
bool TGstEngine::IsRecordBranchObject(GstObject* object) {
  base::RecursiveGuard lock(StateLock);
  return RecordFile.CurrentBin != nullptr && object != nullptr &&
         (object == GST_OBJECT_CAST(RecordFile.CurrentBin) ||
          api::gst_object_has_as_ancestor(object, GST_OBJECT_CAST(RecordFile.CurrentBin)));
}

bool TGstEngine::IsPreviousRecordBranchObject(GstObject* object) {
  base::RecursiveGuard lock(StateLock);
  GstElement* bin = PreviousFile.PreviousBranch != nullptr ? PreviousFile.PreviousBranch->Bin.get() : nullptr;
  return bin != nullptr && object != nullptr &&
         (object == GST_OBJECT_CAST(bin) || api::gst_object_has_as_ancestor(object, GST_OBJECT_CAST(bin)));
}

bool TGstEngine::RecordingEncodesVideo() {
  base::RecursiveGuard lock(StateLock);
  return RecordFile.RecordEncodesVideo;
}

}  // namespace flumari
