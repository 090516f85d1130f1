// How a file ends while playback goes on: rotation to a new file that begins exactly where
// the old one ends, the end of a recording at a common cut, the background finish of that
// previous file, and the fragment files of a segmented recording.
#include <filesystem>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "recording/FlumariRecordPlan.h"
#include "recording/FlumariRecordStart.h"
#include "recording/FlumariTrackOrientation.h"
#include "runtime/FlumariApi.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

constexpr uint64_t kRotationWaitMs = 120000;
constexpr uint64_t kFragmentsSettleMs = 500;

TGstRecordStart* StartOf(TGstBranchItem* branch) {
  return branch != nullptr ? dynamic_cast<TGstRecordStart*>(branch->Data.get()) : nullptr;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

bool TGstEngine::RecordFileNameChanged() {
  TGstRecordStart* start = StartOf(RecordFile.CurrentBranch);
  if (start == nullptr || !HasPipeline() || GetState() != gesPlaying || IsBuffering()) return false;
  {
    base::RecursiveGuard lock(start->Lock);
    if (!start->Started) return false;
  }
  std::string current, next;
  {
    base::RecursiveGuard lock(StateLock);
    if (Gate.GateWaiting()) return false;
    TGstRecorderSettings settings;
    settings.Assign(*AppliedRecorder);
    next = RecordLocation(settings, RecordFile.RecordFileCounter + 1);
    current = RecordFile.CurrentLocation;
  }
  return AbsolutePath(current) != AbsolutePath(next);
}

// The current branch becomes the previous one, which finishes in the background.
// Structure lock held; CurrentBranch is already cleared by the caller.
void TGstEngine::MoveCurrentToPrevious(TGstBranchItem* branch) {
  base::RecursiveGuard lock(StateLock);
  PreviousFile.PreviousBranch = branch;
  PreviousFile.PreviousSink = RecordFile.CurrentSink;
  PreviousFile.PreviousFileName = RecordFile.FRecordingFileName;
  PreviousFile.PreviousSegmented = RecordFile.CurrentSegmented;
  PreviousFile.RotationDeadline = base::TickMs() + kRotationWaitMs;
  PreviousFile.RotationDue = false;
  // The old file keeps its sink's end-of-stream state; the current one is reset at the next start.
  if (RecordFile.SinkEosEvent.IsSet())
    PreviousFile.PreviousSinkEosEvent.Set();
  else
    PreviousFile.PreviousSinkEosEvent.ResetEvent();
  RecordFile.SinkEosEvent.ResetEvent();
  RecordFile.CurrentBin = nullptr;
  RecordFile.CurrentSink = nullptr;
  RecordFile.CurrentRecordStart = nullptr;
}

void TGstEngine::RotateRecordFile() {
  base::RecursiveGuard structure(StructureLock);
  if (PreviousFile.PreviousBranch != nullptr)
    FinishPreviousRecordFile({.Force = true, .SendEos = true, .Running = true});
  TGstBranchItem* old = RecordFile.CurrentBranch;
  RecordFile.CurrentBranch = nullptr;
  MoveCurrentToPrevious(old);
  AddCutProbes(old);
  // Its sound may queue without limit while it waits for the seam.
  UnlimitAudioQueues(old);
  TGstRecordStart* oldStart = StartOf(old);
  PreviousFile.PreviousStartForNext = oldStart;
  try {
    StartRecordBranch(true);
  } catch (const std::exception& e) {
    PreviousFile.PreviousStartForNext = nullptr;
    FailRecording(e.what());
  }
  PreviousFile.PreviousStartForNext = nullptr;
  TGstRecordStart* next = StartOf(RecordFile.CurrentBranch);
  if (RecordFile.CurrentBranch == nullptr) {
    {
      base::RecursiveGuard lock(StateLock);
      RecordFile.RecordEncodesVideo = false;
    }
    FinishPreviousRecordFile({.Force = true, .SendEos = true, .Running = true});
    return;
  }
  if (oldStart == nullptr) return;
  const bool audioGoesOn = [&] {
    const TGstRecordInput audio = GetRecordInput(gmkAudio);
    return audio.Present && !audio.Ended;
  }();
  bool nextExpectsAudio = false;
  if (next != nullptr) {
    base::RecursiveGuard lock(next->Lock);
    nextExpectsAudio = next->ExpectsAudio;
  }
  base::RecursiveGuard lock(oldStart->Lock);
  oldStart->Next = next;
  oldStart->CutRequested = true;
  // The old file need not wait for sound that the next file will not take.
  if (!nextExpectsAudio && audioGoesOn) oldStart->CutWaitsForAudio = false;
}

// StopRecording while playing: the file ends at the furthest point any stream reached.
void TGstEngine::EndRecordFileHere() {
  base::RecursiveGuard structure(StructureLock);
  if (PreviousFile.PreviousBranch != nullptr)
    FinishPreviousRecordFile({.Force = true, .SendEos = true, .Running = true});
  TGstBranchItem* branch = RecordFile.CurrentBranch;
  if (branch == nullptr) return;
  uint64_t cut = kNoTime;
  if (TGstRecordStart* start = StartOf(branch)) {
    {
      base::RecursiveGuard lock(start->Lock);
      if (start->Started)
        for (auto& item : branch->Pads)
          if (item->LastRunningTime >= 0 &&
              (cut == kNoTime || static_cast<uint64_t>(item->LastRunningTime) > cut))
            cut = static_cast<uint64_t>(item->LastRunningTime);
    }
    cut = PlayedCutTime(start, cut);
    base::RecursiveGuard lock(start->Lock);
    if (cut != kNoTime && start->CutTime == kNoTime) start->CutTime = cut;
  }
  if (cut == kNoTime) {
    // Nothing recorded yet.
    StopRecordBranch({.SendEos = true, .Continues = false, .Running = true});
    return;
  }
  RecordFile.CurrentBranch = nullptr;
  AddCutProbes(branch);
  UnlimitAudioQueues(branch);
  MoveCurrentToPrevious(branch);
  base::RecursiveGuard lock(StateLock);
  RecordFile.RecordEncodesVideo = false;
}

uint64_t TGstEngine::PlayedCutTime(TGstRecordStart* start, uint64_t furthest) {
  if (start == nullptr || furthest == kNoTime) return furthest;
  GstElementRef pipeline;
  {
    base::RecursiveGuard lock(StateLock);
    // A live source plays what arrives; the furthest point is what played.
    if (Live || !Pipeline) return furthest;
    pipeline = RefGstObject(Pipeline.get());
  }
  // The branch is fed ahead of the playback queues, and a source that is not live fills them:
  // the picture shows the running time of the pipeline's clock.
  GstObjectRef<GstClock> clock(api::gst_element_get_clock(pipeline.get()));
  if (!clock) return furthest;
  const GstClockTime now = api::gst_clock_get_time(clock.get());
  const GstClockTime baseTime = api::gst_element_get_base_time(pipeline.get());
  if (now == GST_CLOCK_TIME_NONE || baseTime == GST_CLOCK_TIME_NONE || now < baseTime) return furthest;
  const uint64_t played = now - baseTime;
  uint64_t startTime;
  {
    base::RecursiveGuard lock(start->Lock);
    startTime = start->StartTime;
  }
  // A file that begins ahead of the picture keeps what it has rather than end empty.
  if (startTime == kNoTime || played <= startTime || played >= furthest) return furthest;
  return played;
}

void TGstEngine::WriteRecordOrientation(TGstRecordStart* start, const std::string& fileName) {
  if (start == nullptr || fileName.empty()) return;
  std::string orientation;
  {
    base::RecursiveGuard lock(start->Lock);
    orientation = start->VideoOrientation;
  }
  if (!IsTrackRotation(orientation)) return;
  const std::string failure = WriteTrackOrientation(fileName, orientation);
  if (!failure.empty())
    ReportWarning("Recording: the picture's rotation could not be written into " + fileName + ": " + failure);
}

// Bus thread.
void TGstEngine::CheckRotation() {
  FLUMARI_ON_BUS_THREAD();
  bool due = false, overdue = false;
  {
    base::RecursiveGuard lock(StateLock);
    if (PreviousFile.PreviousBranch == nullptr || PreviousFile.RotationDue) return;
    overdue = base::TickMs() >= PreviousFile.RotationDeadline;
    TGstRecordStart* start = StartOf(PreviousFile.PreviousBranch);
    // A file whose streams stopped (a live source gone) ends where they are.
    due = overdue || PreviousFile.PreviousSinkEosEvent.IsSet() || GetState() != gesPlaying ||
          (start != nullptr && (AllPadsReachedCut(PreviousFile.PreviousBranch, start, kNoTime) || StreamsStopped(start)));
    PreviousFile.RotationDue = due;
  }
  if (!due) return;
  if (overdue)
    ReportWarning(
        "Recording: the previous file did not reach the point where the new one begins in time; it ends where it is");
  PostStampedCommand(gecFinishRotation);
}

void TGstEngine::FinishPreviousRecordFile(TGstPreviousFinish finish) {
  base::RecursiveGuard structure(StructureLock);
  TGstBranchItem* prev = PreviousFile.PreviousBranch;
  if (prev == nullptr) return;
  TGstRecordStart* start = StartOf(prev);
  TGstRecordStart* next = nullptr;
  if (start != nullptr) {
    const bool reached = !finish.Force && AllPadsReachedCut(prev, start, kNoTime);
    base::RecursiveGuard lock(start->Lock);
    // The finish decides the cut itself.
    if (!reached) start->CutRequested = false;
    next = start->Next;
  }
  std::string name;
  bool segmented;
  {
    base::RecursiveGuard lock(StateLock);
    name = PreviousFile.PreviousFileName;
    segmented = PreviousFile.PreviousSegmented;
  }
  try {
    FinishRecordBranch(prev, PreviousFile.PreviousSinkEosEvent, name,
                       {.SendEos = finish.SendEos, .Running = finish.Running});
  } catch (const std::exception& e) {
    ReportWarning(kRecordFinishFailure + std::string(e.what()));
  }
  if (next != nullptr) {
    base::RecursiveGuard lock(next->Lock);
    next->Previous = nullptr;
  }
  bool reapply, notRequested;
  {
    base::RecursiveGuard lock(StateLock);
    PreviousFile.PreviousBranch = nullptr;
    PreviousFile.PreviousSink = nullptr;
    PreviousFile.PreviousFileName.clear();
    PreviousFile.RotationDeadline = 0;
    PreviousFile.RotationDue = false;
    reapply = PreviousFile.ReapplyAfterRotation;
    PreviousFile.ReapplyAfterRotation = false;
    notRequested = !Record.RecordRequested;
  }
  CloseRecordBranch(prev, name, segmented);
  if (notRequested && RecordFile.CurrentBranch == nullptr) {
    PostCommand(gecApplyTracks);
    FlushRecordResult();
  }
  if (reapply) PostCommand(gecApplyRecording);
}

void TGstEngine::UnlimitAudioQueues(TGstBranchItem* branch) {
  for (auto& item : branch->Pads) {
    if (item->Kind != gmkAudio || item->Queue == nullptr) continue;
    for (const char* property : {"max-size-buffers", "max-size-bytes", "max-size-time"})
      SetObjectProperty(item->Queue, property, "0");
  }
}

bool TGstEngine::FragmentsStillOpen(TGstRecordStart* start) {
  if (start == nullptr) return false;
  base::RecursiveGuard lock(start->Lock);
  return start->Segmented && !start->Failed && start->OpenFragments > 0;
}

// A segmented file needs no sink end of stream: it is complete once its last fragment closed.
bool TGstEngine::SegmentsFinished(TGstRecordStart* start) {
  if (start == nullptr) return false;
  bool done, report;
  {
    base::RecursiveGuard lock(start->Lock);
    done = start->Segmented && start->EosSent && !start->FileOpen && start->OpenFragments == 0 &&
           start->LastFragmentClosed != 0 &&
           base::TickMs() - start->LastFragmentClosed >= kFragmentsSettleMs;
    report = !start->Failed && (start->Started || start->Segmented);
  }
  if (done && report) {
    base::RecursiveGuard lock(StateLock);
    ReportRecordResult(start, rekCompleted);
  }
  return done;
}

// Bus thread: splitmuxsink opened or closed a fragment file.
void TGstEngine::RecordFragmentMessage(GstMessage* message, const GstStructure* structure) {
  FLUMARI_ON_BUS_THREAD();
  const char* reported = api::gst_structure_get_string(structure, "location");
  if (reported == nullptr) return;
  const std::string location = FromUtf8(reported);
  const bool opened = api::gst_structure_has_name(structure, "splitmuxsink-fragment-opened");
  GstClockTime runningTime = GST_CLOCK_TIME_NONE;
  if (!opened || !api::gst_structure_get_clock_time(structure, "running-time", &runningTime))
    runningTime = GST_CLOCK_TIME_NONE;
  base::RecursiveGuard lock(StateLock);
  TGstRecordStart* start;
  const bool previous = PreviousFile.PreviousBranch != nullptr &&
                        IsPreviousRecordBranchObject(GST_MESSAGE_SRC(message));
  if (previous) {
    start = StartOf(PreviousFile.PreviousBranch);
  } else if (!IsRecordBranchObject(GST_MESSAGE_SRC(message))) {
    // Of a branch that is gone: its files were judged when it closed.
    return;
  } else {
    start = RecordFile.CurrentRecordStart;
  }
  // The sink names the file by the descriptor it was given.
  const std::string fileName = start != nullptr ? start->Files.FileName(location) : location;
  if (start != nullptr && !opened) start->Files.Close(location);
  if (!previous && opened) {
    ++RecordFile.FragmentCounter;
    RecordFile.FRecordingFileName = fileName;
    if (runningTime != GST_CLOCK_TIME_NONE)
      RecordFile.FragmentStartTime = static_cast<int64_t>(runningTime);
  }
  if (start == nullptr) return;
  {
    base::RecursiveGuard startLock(start->Lock);
    // After a failure the files are judged when the branch closes: the one being written
    // is failed, not complete, and one opened since holds what fitted in before the end.
    if (start->Failed) return;
    start->LastFragmentClosed = opened ? 0 : base::TickMs();
    if (opened)
      ++start->OpenFragments;
    else if (start->OpenFragments > 0)
      --start->OpenFragments;
  }
  if (opened) {
    RecordFileOpened(start, fileName);
  } else {
    WriteRecordOrientation(start, fileName);
    RecordFileClosed(start, fileName);
  }
}

}  // namespace flumari
