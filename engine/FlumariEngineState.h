// The engine's state, one group per responsibility. Each group says which lock guards it or
// which thread owns it; a field that differs says so itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Sync.h"
#include "engine/FlumariEngineTypes.h"
#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariTypes.h"

namespace flumari {

struct TGstBranchItem;
class TGstRecordStart;
class TMadeRecordFile;
class TGstRecordPlan;
class TGstRecorderSettings;

// One output pad held back by the record gate at pipeline start; the probe goes with the item.
class TGstGateProbeItem {
 public:
  TGstGateProbeItem(GstPadProbe probe, TGstMediaKind kind, bool encoded)
      : Probe(std::move(probe)), Kind(kind), Encoded(encoded) {}
  GstPadProbe Probe;
  TGstMediaKind Kind;
  bool Encoded;
};

// The recording request. StateLock; RecordAudioMuted is atomic and read without the engine's
// locks by the recording probes.
struct TGstRecordRequest {
  // A recording is wanted (public Recording).
  bool RecordRequested = false;
  // StartRecording came while a recording was requested already; consumed by ApplyRecording.
  bool RecordChanged = false;
  // The recorder asked for copy mode when Play or Pause was called.
  bool CopyModeAtPlay = false;
  // Copy mode of the running pipeline: CopyModeAtPlay taken by each pipeline start.
  bool CopyModeSource = false;
  // Not Recorder.Audio.Enabled: the recorded sound is muted.
  std::atomic<bool> RecordAudioMuted{false};
};

// The file being recorded now and its branch. StateLock; CurrentBranch is written only by the
// command thread or the record gate, under StructureLock, and other threads only test it for
// null. The Setup fields are set by StartRecordBranch for the set-up callback it runs.
struct TGstRecordFileState {
  // Files and fragments opened by the current recording; both 0 after StartRecording.
  int32_t RecordFileCounter = 0;
  int32_t FragmentCounter = 0;
  // The file being written (public RecordingFileName); a segmented branch sets it per fragment.
  std::string FRecordingFileName;
  // The plan's summary (public RecordingDescription).
  std::string FRecordingDescription;
  // The location the current branch was opened with (a rotation compares it).
  std::string CurrentLocation;
  TGstBranchItem* CurrentBranch = nullptr;
  // Hand-over to ConfigureRecordBranch while StartRecordBranch runs; null outside it.
  const TGstRecordPlan* SetupPlan = nullptr;
  std::string SetupFileName;
  TMadeRecordFile* SetupFile = nullptr;  // one file's, made before its branch
  const TGstRecorderSettings* SetupSettings = nullptr;
  GstElement* CurrentBin = nullptr;   // no reference of its own
  GstElement* CurrentSink = nullptr;  // filesink or splitmuxsink; no reference of its own
  TGstRecordStart* CurrentRecordStart = nullptr;  // owned by CurrentBranch
  bool CurrentSegmented = false;
  // Set when the current sink reports EOS or the branch an error; reset when a branch opens.
  base::Event SinkEosEvent{base::Event::Reset::Manual};
  // Running time at which the current fragment began; 0 when a file opens.
  int64_t FragmentStartTime = 0;
  // The current branch encodes video: the video sink's QOS events are dropped meanwhile.
  bool RecordEncodesVideo = false;
  // Per kind: the file encodes a decoded stream that was asked to be copied, before the
  // source named its codec; the warning waits for the name (the first file of a pipeline).
  std::array<bool, kMediaKindCount> RecordDecodedUnnamed{};
  // Per kind: the codec name the summary gives a copied stream; empty when not copied.
  std::array<std::string, kMediaKindCount> RecordCopiedCodec;
};

// The previous file of a rotation or a background end, finishing while playback goes on.
// StateLock; PreviousBranch is changed under StructureLock.
struct TGstPreviousRecordFile {
  TGstBranchItem* PreviousBranch = nullptr;
  GstElement* PreviousSink = nullptr;  // no reference of its own
  std::string PreviousFileName;
  bool PreviousSegmented = false;
  // The former SinkEosEvent: the two swap their state when the current file becomes previous.
  base::Event PreviousSinkEosEvent{base::Event::Reset::Manual};
  // When the previous file must be finished.
  uint64_t RotationDeadline = 0;
  // gecFinishRotation has been posted for the previous file.
  bool RotationDue = false;
  // gecApplyRecording runs again once the previous file is finished.
  bool ReapplyAfterRotation = false;
  // While the next file of a rotation starts: the previous file's start object, handed to the
  // new one (command thread, structure lock held).
  TGstRecordStart* PreviousStartForNext = nullptr;
};

// The results of the recorded files, their numbering and the error retry. StateLock.
struct TGstRecordResults {
  // Raised by StartRecording, and when the final result of this recording is reported.
  int32_t CurrentRecordingNumber = 0;
  // The highest recording number whose first file has opened.
  int32_t OpenedRecordingNumber = 0;
  // One file result held back while the recording goes on in a later file.
  bool HeldResult = false;
  std::string HeldFileName;
  int32_t HeldEndKind = 0;  // a TGstRecordEndKind
  int32_t HeldRecordingNumber = 0;
  // File errors in a row; 0 after StartRecording.
  int32_t RecordErrorCount = 0;
  // Not before this tick may the next file start after an error; the command thread's timer
  // runs ApplyRecording when it is due.
  uint64_t RecordRetryTick = 0;
  // When the last file or fragment opened.
  uint64_t LastFileOpenTick = 0;
  // Errors posted from inside a recording branch, noted while their source still lies in it:
  // a segment writer's finished fragment leaves its bin before its late errors are read.
  std::vector<const GstMessage*> BranchErrors;
};

// The record gate's phase. Waiting: every new output is held until the source has told all
// its streams. DecodeStage: encoded streams that the first file would decode again were let
// through to the engine's decoders, and the gate waits for their decoded outputs.
enum class TGstGatePhase { ggpIdle, ggpWaiting, ggpDecodeStage };
using enum TGstGatePhase;

// The record gate: while a pipeline starts with a recording requested, every new output is
// held at its tee until all streams are known. StateLock; GateProbes is changed only under
// StructureLock.
struct TGstRecordGate {
  TGstGatePhase Phase = ggpIdle;
  // The gate is armed and not yet open (waiting or in its decode stage).
  bool GateWaiting() const { return Phase != ggpIdle; }
  // Watched elements that have not yet emitted "no-more-pads".
  int32_t PendingNoMorePads = 0;
  // When the gate opens without waiting further; 0 for none.
  uint64_t GateDeadline = 0;
  // The decode stage still awaits the decoded outputs of these kinds.
  TGstMediaKinds GateDecodeKinds;
  std::vector<std::unique_ptr<TGstGateProbeItem>> GateProbes;
};

// The audio playback branch. StateLock; AudioBranch is changed under StructureLock as well.
struct TGstAudioBranchState {
  TGstBranchItem* AudioBranch = nullptr;
  // The bin of the open audio branch, or of the one dropped last: messages that it posted
  // before it went are still the audio branch's.
  GstElementRef AudioBranchBin;
  GstElement* VolumeElement = nullptr;  // "flumari_volume" of the branch; the bin keeps it
  // The open branch holds a pitch corrector.
  bool ScaletempoInBranch = false;
  // The missing-pitch-corrector warning was given; never reset for the engine's life.
  bool ScaletempoWarned = false;
  // Audio playback failed for this start; cleared by the AudioPlayback setter and each start.
  bool AudioFailed = false;
  // The element whose error or warning had the branch dropped: what it reports after that is
  // the same failure again, also once the branch has let it go (autoaudiosink unparents its
  // sink as it stops).
  GstObjectRef<GstObject> AudioFailureSource;
  // The start-up audio sink must be ready by then; 0 for none.
  uint64_t AudioReadyDeadline = 0;
  // The pipeline runs on the automatic (audio) clock.
  bool AudioClock = false;
};

// A seek: the position shown meanwhile and one waiting for the pipeline to start. StateLock.
struct TGstSeekState {
  // Position keeps the requested value until this tick or until the seek completes.
  uint64_t PositionHoldUntil = 0;
  bool SeekInFlight = false;
  // A seek to issue when the pipeline reaches its target state.
  bool PendingSeek = false;
  int64_t PendingSeekPosition = 0;
  bool PendingSeekAccurate = false;
};

// Reconnection after a source failure and the restart that carries it out. StateLock.
struct TGstReconnectState {
  // A reconnection was requested for the current start.
  bool ReconnectPending = false;
  // Attempts since the last healthy playback.
  int32_t ReconnectAttempt = 0;
  // When the command thread restarts the pipeline; 0 for none.
  uint64_t RestartDeadline = 0;
  // The target state to restart with.
  GstState RestoreState = GST_STATE_VOID_PENDING;
  // Where a restarted pipeline seeks to; -1 for its start.
  int64_t ResumePosition = -1;
  bool ResumeAccurate = false;
  // Text of the failure that asked for the reconnection.
  std::string ReconnectReason;
};

// Where the frame-rate measurement of a stream without a stated rate stands.
enum class TGstRateMeasure { gfrIdle, gfrMeasuring, gfrMeasured };
using enum TGstRateMeasure;

// The newest video buffer and the video chain's input, for snapshots, with the measured frame
// rate. FrameLock; streaming threads write it while the command thread reads it.
struct TGstNewestFrame {
  GstBufferRef NewestBuffer;
  GstCapsRef NewestCaps;  // the caps that came with NewestBuffer
  GstCapsRef StreamCaps;  // the caps of the stream at the chain input now
  GstPadRef VideoInputPad;
  TGstRateMeasure RateMeasure = gfrIdle;
  // The first timestamp of the measurement, the end of its current one-second window and the
  // frames counted since the first.
  int64_t RateFirstTime = -1;
  int64_t RateWindowEnd = 0;
  int32_t RateFrames = 0;
};

// The frame-analysis branch. StateLock; AnalysisBranch is changed under StructureLock.
struct TGstAnalysisBranchState {
  TGstBranchItem* AnalysisBranch = nullptr;
  GstElement* AnalysisBin = nullptr;  // the branch's bin; no reference of its own
  // The branch could not be opened; cleared when the consumers change and at each start.
  bool AnalysisFailed = false;
  // Frames handed to the consumers, numbering them.
  int64_t AnalysisFrameCount = 0;
};

}  // namespace flumari
