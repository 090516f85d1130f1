// Handlers of frame analysis and of the recording's gate and hold. The analysis ones do
// nothing while no analysis branch can exist.
#include <algorithm>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordStart.h"

namespace flumari {

// --- Frame analysis (no consumer can register yet) ---

void TGstEngine::ApplyAnalysis() {}

void TGstEngine::DropAnalysisBranch() {}

// --- Recording ---

// No stream is held back yet: the gate only lets the first file wait until the pipeline
// plays, when ApplyRecording opens it.
void TGstEngine::OpenRecordGate() {
  {
    base::RecursiveGuard lock(StateLock);
    GateWaiting = false;
    GateDeadline = 0;
  }
  PostCommand(gecApplyRecording);
}

void TGstEngine::FinishPreviousRecordFile(bool waitForEos, bool report, bool destroying) {}

// Bus thread: the gate opens once every source pad is known, or at its deadline.
void TGstEngine::CheckGateTimeout() {
  bool open;
  {
    base::RecursiveGuard lock(StateLock);
    open = GateWaiting && (PendingNoMorePads <= 0 || (GateDeadline != 0 && base::TickMs() >= GateDeadline));
    if (open) {
      GateWaiting = false;
      GateDeadline = 0;
    }
  }
  if (open) PostCommand(gecApplyRecording);
}

// Bus thread: a file that waits for its second stream past the hold's deadline.
void TGstEngine::CheckHoldTimeout() {
  bool due = false;
  {
    base::RecursiveGuard lock(StateLock);
    if (CurrentRecordStart != nullptr) {
      base::RecursiveGuard startLock(CurrentRecordStart->Lock);
      TGstRecordStart& start = *CurrentRecordStart;
      due = start.HoldForBoth && !start.Started && start.HoldDeadline != 0 && base::TickMs() >= start.HoldDeadline;
      if (due) start.HoldDeadline = 0;
    }
  }
  if (due) PostCommand(gecReleaseRecordHold);
}

// The file starts at the furthest point its streams reached, without the missing one.
void TGstEngine::ReleaseRecordHold() {
  base::RecursiveGuard structure(StructureLock);
  if (CurrentBranch == nullptr) return;
  auto* start = dynamic_cast<TGstRecordStart*>(CurrentBranch->Data);
  if (start == nullptr) return;
  bool started = false;
  {
    base::RecursiveGuard lock(start->Lock);
    if (start->Started) return;
    int64_t latest = -1;
    for (auto& item : CurrentBranch->Pads) latest = std::max(latest, item->LastRunningTime);
    if (latest < 0) return;
    StartRecordingAt(CurrentBranch, static_cast<uint64_t>(latest));
    started = true;
  }
  if (started)
    ReportWarning("Recording: one stream did not arrive in time; the recording starts without waiting for it");
}

void TGstEngine::CheckRotation() {}

}  // namespace flumari
