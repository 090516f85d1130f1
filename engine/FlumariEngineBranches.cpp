// Handlers whose pipeline work belongs to frame analysis and recording. Each keeps the engine sound until that code
// comes: it does nothing while its branch cannot exist, or says plainly that the feature is
// missing, so that no request is dropped without a word.
#include "engine/FlumariEngine.h"

namespace flumari {

// --- Frame analysis (no consumer can register yet) ---

void TGstEngine::ApplyAnalysis() {}

void TGstEngine::DropAnalysisBranch() {}

// --- Recording ---

void TGstEngine::StartRecording() {
  {
    base::RecursiveGuard lock(StateLock);
    RecordChanged = RecordRequested;
    RecordRequested = true;
  }
  PostCommand(gecApplyRecording);
}

void TGstEngine::StopRecording() {
  {
    base::RecursiveGuard lock(StateLock);
    RecordRequested = false;
    RecordChanged = false;
    RecordRetryTick = 0;
  }
  PostCommandIfRunning(gecApplyRecording);
}

void TGstEngine::WarnRecordingUnavailable() { ReportWarning("Recording is not available yet"); }

void TGstEngine::ApplyRecording() {
  bool requested;
  {
    base::RecursiveGuard lock(StateLock);
    requested = RecordRequested;
    // The request cannot be served; it is answered once and withdrawn.
    RecordRequested = false;
    RecordChanged = false;
  }
  if (requested) WarnRecordingUnavailable();
}

void TGstEngine::EndRecording(bool keepRequested, bool running) {}

void TGstEngine::StopRecordBranch(bool finish, bool keepFile, bool running) {}

void TGstEngine::RecordFormatChanged() {}

// No stream is held back yet; the request itself is answered by ApplyRecording.
void TGstEngine::OpenRecordGate() {
  base::RecursiveGuard lock(StateLock);
  GateWaiting = false;
  GateDeadline = 0;
}

void TGstEngine::ReleaseRecordHold() {}

void TGstEngine::FinishPreviousRecordFile(bool waitForEos, bool report, bool destroying) {}

void TGstEngine::RecordAudioEnabledChanged(TGstRecordAudioSettings* sender, bool enabled) {}

void TGstEngine::CheckGateTimeout() {}

void TGstEngine::CheckHoldTimeout() {}

void TGstEngine::CheckRotation() {}

}  // namespace flumari
