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
#include "runtime/FlumariTypes.h"

namespace flumari {

struct TGstBranchItem;
class TGstRecordStart;
class TGstRecordPlan;
class TGstRecorderSettings;

// One output pad held back by the record gate at pipeline start. No reference on the pad:
// it lives as long as the pipeline, and the list is cleared before the pipeline goes.
class TGstGateProbeItem {
 public:
  TGstGateProbeItem(GstPad* pad, TGstMediaKind kind, bool encoded) : Pad(pad), Kind(kind), Encoded(encoded) {}
  GstPad* Pad;
  gulong ProbeId = 0;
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

}  // namespace flumari
