// The result of every recorded file: what a finished file is worth, the removal of empty and
// unreadable files, the record-file events, the result held while a recording goes on, and
// the end of a recording on a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordFiles.h"
#include "recording/FlumariRecordStart.h"

namespace flumari {

namespace {

const TGstRecordFileStatus kSegmentStatus[] = {grsSegmentCompleted, grsSegmentEmptyDeleted, grsSegmentFailedKept,
                                               grsSegmentFailedDeleted};
const TGstRecordFileStatus kFinalStatus[] = {grsCompleted, grsEmptyDeleted, grsFailedKept, grsFailedDeleted};

TGstRecordFileStatus SegmentStatus(TGstRecordEndKind kind) { return kSegmentStatus[static_cast<int>(kind)]; }
TGstRecordFileStatus FinalStatus(TGstRecordEndKind kind) { return kFinalStatus[static_cast<int>(kind)]; }

// False only when the file is still there after a failed deletion. Only a regular file is
// the recording's to remove: a named pipe or a device given as the location (/dev/null) stays.
bool DeleteFileIfPresent(const std::string& fileName) {
  if (::access(fileName.c_str(), F_OK) != 0) return true;
  struct stat info {};
  if (::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
  if (::unlink(fileName.c_str()) == 0) return true;
  return ::access(fileName.c_str(), F_OK) != 0;
}

}  // namespace

void TGstEngine::ReportRecordFile(const std::string& fileName, TGstRecordFileStatus status) {
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = geeRecordFile;
  item->FileName = fileName;
  item->FileStatus = status;
  PostEvent(std::move(item));
}

void TGstEngine::RecordFileOpened(TGstRecordStart* start, const std::string& fileName) {
  base::RecursiveGuard lock(StateLock);
  bool pendingClose;
  std::string closedName;
  TGstRecordEndKind closedKind;
  int32_t number;
  {
    base::RecursiveGuard startLock(start->Lock);
    pendingClose = start->ClosePending;
    closedName = start->ClosedFileName;
    closedKind = start->ClosedEndKind;
    start->ClosePending = false;
    start->FileOpen = true;
    start->OpenFileName = fileName;
    start->ToldOpen.insert(fileName);
    number = start->RecordingNumber;
  }
  const bool heldApplies = RecordResults.HeldResult && RecordResults.HeldRecordingNumber <= number;
  const bool heldEarlier = RecordResults.HeldRecordingNumber < number;
  if (heldApplies) RecordResults.HeldResult = false;
  RecordResults.LastFileOpenTick = base::TickMs();
  TGstRecordFileStatus status = grsSegmentOpened;
  if (RecordResults.OpenedRecordingNumber < number) {
    status = grsOpened;
    RecordResults.OpenedRecordingNumber = number;
  }
  if (heldApplies) {
    const auto kind = static_cast<TGstRecordEndKind>(RecordResults.HeldEndKind);
    ReportRecordFile(RecordResults.HeldFileName, heldEarlier ? FinalStatus(kind) : SegmentStatus(kind));
  }
  if (pendingClose) ReportRecordFile(closedName, SegmentStatus(closedKind));
  ReportRecordFile(fileName, status);
}

// A fragment closed. When its successor is open already it is a segment at once; otherwise
// it waits for the next opening (a segment) or the branch's result (the recording's result).
void TGstEngine::RecordFileClosed(TGstRecordStart* start, const std::string& fileName) {
  base::RecursiveGuard lock(StateLock);
  bool previousPending = false;
  std::string previousName;
  TGstRecordEndKind previousKind = rekCompleted;
  // A segment writer closes a fragment whose last writes failed (a full disk) before the
  // failure is read: it is complete only when it ends whole.
  TGstRecordEndKind kind = rekCompleted;
  if (!RecordFileIsWhole(fileName)) {
    const bool kept = TrimFailedRecordFile(fileName) > 0;
    kind = kept || !DeleteFileIfPresent(fileName) ? rekFailedKept : rekFailedDeleted;
    ReportWarning(kept ? "Recording: writing the file failed; it can be read up to the error: " + fileName
                       : "Recording: writing the file failed and it could not be read, so it was deleted: " + fileName);
  }
  {
    base::RecursiveGuard startLock(start->Lock);
    start->Closed.insert(fileName);
    // Only the file opened last can be the recording's last; an earlier one that closes late
    // (after the last one, when that was short) is a segment.
    if (!start->OpenFileName.empty() && fileName != start->OpenFileName) {
      ReportRecordFile(fileName, SegmentStatus(kind));
      return;
    }
    previousPending = start->ClosePending;
    previousName = start->ClosedFileName;
    previousKind = start->ClosedEndKind;
    start->FileOpen = false;
    start->ClosePending = true;
    start->ClosedFileName = fileName;
    start->ClosedEndKind = kind;
  }
  if (previousPending) ReportRecordFile(previousName, SegmentStatus(previousKind));
}

void TGstEngine::ReportRecordResult(TGstRecordStart* start, TGstRecordEndKind kind) {
  base::RecursiveGuard lock(StateLock);
  bool pending, continues;
  std::string name;
  TGstRecordEndKind closedKind;
  int32_t number;
  {
    base::RecursiveGuard startLock(start->Lock);
    if (start->ResultReported) return;
    start->ResultReported = true;
    if (start->FileOpen) {
      start->FileOpen = false;
      start->ClosePending = true;
      start->ClosedFileName = start->OpenFileName;
      start->ClosedEndKind = kind;
    }
    pending = start->ClosePending;
    name = start->ClosedFileName;
    closedKind = start->ClosedEndKind;
    start->ClosePending = false;
    continues = start->Continues;
    number = start->RecordingNumber;
  }
  if (!pending) return;
  if (continues) {
    if (RecordResults.HeldResult) ReportRecordFile(RecordResults.HeldFileName, SegmentStatus(static_cast<TGstRecordEndKind>(RecordResults.HeldEndKind)));
    RecordResults.HeldResult = true;
    RecordResults.HeldFileName = name;
    RecordResults.HeldEndKind = static_cast<int32_t>(closedKind);
    RecordResults.HeldRecordingNumber = number;
    return;
  }
  if (RecordResults.CurrentRecordingNumber == number) ++RecordResults.CurrentRecordingNumber;
  ReportRecordFile(name, FinalStatus(closedKind));
}

void TGstEngine::FlushRecordResult() {
  base::RecursiveGuard lock(StateLock);
  if (!RecordResults.HeldResult) return;
  RecordResults.HeldResult = false;
  if (RecordResults.HeldRecordingNumber == RecordResults.CurrentRecordingNumber) ++RecordResults.CurrentRecordingNumber;
  ReportRecordFile(RecordResults.HeldFileName, FinalStatus(static_cast<TGstRecordEndKind>(RecordResults.HeldEndKind)));
}

TGstRecordEndKind TGstEngine::ClassifyRecordEnd(TGstRecordStart* start) {
  bool noPicture, started, failed, segmented, readable, have;
  std::string name;
  std::vector<std::string> unclosed;
  std::set<std::string> toldOpen;
  {
    base::RecursiveGuard lock(start->Lock);
    noPicture = start->NoPicture;
    started = start->Started;
    failed = start->Failed;
    segmented = start->Segmented;
    readable = start->Readable;
    have = start->FileOpen && !start->ResultReported;
    name = start->OpenFileName;
    std::vector<std::string> made;
    {
      std::lock_guard<std::mutex> names(start->NamesLock);
      made = start->MadeFiles;
    }
    for (const std::string& file : made)
      if (file != (have ? name : std::string()) && start->Closed.count(file) == 0) unclosed.push_back(file);
    toldOpen = start->ToldOpen;
  }
  // Segment files that did not close before the branch went (the one being finished when
  // writing failed, or one begun since): kept up to their last whole part, removed when
  // nothing of them is whole. An empty one is removed on every path.
  for (const std::string& file : unclosed) {
    const bool told = toldOpen.count(file) != 0;
    if (!failed) {
      if (FileSizeOf(file) == 0 && DeleteFileIfPresent(file) && told) ReportRecordFile(file, grsSegmentEmptyDeleted);
      continue;
    }
    const bool kept = TrimFailedRecordFile(file) > 0;
    if (!kept && !DeleteFileIfPresent(file)) continue;
    ReportWarning(kept ? "Recording: writing the file failed; it can be read up to the error: " + file
                       : "Recording: writing the file failed and it could not be read, so it was deleted: " + file);
    if (told) ReportRecordFile(file, kept ? grsSegmentFailedKept : grsSegmentFailedDeleted);
  }
  if (!have || name.empty()) return rekCompleted;
  if (noPicture) {
    ReportWarning(DeleteFileIfPresent(name)
                      ? "The recording ended before any picture reached it; the empty file was removed: " + name
                      : "The recording ended before any picture reached it; the empty file could not be removed: " +
                            name);
    return rekEmpty;
  }
  if (failed) {
    // Only its whole part is kept: a failure leaves a partial packet or fragment at its end.
    if (started && readable && TrimFailedRecordFile(name) > 0) {
      ReportWarning("Recording: writing the file failed; it can be read up to the error: " + name);
      return rekFailedKept;
    }
    if (DeleteFileIfPresent(name)) {
      ReportWarning("Recording: writing the file failed and it could not be read, so it was deleted: " + name);
      return rekFailedDeleted;
    }
    ReportWarning("Recording: writing the file failed and it cannot be read, but it could not be deleted: " + name);
    return rekFailedKept;
  }
  if (!started && !segmented) {
    static const std::string kReason =
        "The recording ended before any data reached it (no key frame to copy from, or the previous file kept "
        "picture and sound up to the end); the empty file ";
    ReportWarning(kReason + (DeleteFileIfPresent(name) ? "was removed: " : "could not be removed: ") + name);
    return rekEmpty;
  }
  return rekCompleted;
}

bool TGstEngine::MarkRecordFailed(TGstRecordStart* start) {
  base::RecursiveGuard lock(start->Lock);
  const bool first = !start->Failed;
  start->Failed = true;
  return first;
}

void TGstEngine::FailRecording(const std::string& text) {
  {
    base::RecursiveGuard lock(StateLock);
    Record.RecordRequested = false;
  }
  TGstEngineMessage message;
  message.Text = "Recording failed: " + text;
  PostMessageEvent(geeError, message);
  FlushRecordResult();
}

// Without a retry series running, a file that cannot be started ends the recording.
void TGstEngine::RecordStartFailed(const std::string& text) {
  bool retry, retrying = false;
  std::string messageText;
  {
    base::RecursiveGuard lock(StateLock);
    retry = RecordResults.RecordErrorCount > 0 && AppliedRecorder->ErrorAction() == graNew;
    if (retry) retrying = RecordErrorRetry(nullptr, text, messageText);
  }
  if (!retry) {
    FailRecording(text);
    return;
  }
  TGstEngineMessage message;
  message.Text = messageText;
  PostMessageEvent(retrying ? geeWarning : geeError, message);
  if (!retrying) FlushRecordResult();
}

bool TGstEngine::RecordErrorRetry(TGstRecordStart* start, const std::string& text, std::string& message) {
  base::RecursiveGuard lock(StateLock);
  message = "Recording failed: " + text;
  if (AppliedRecorder->ErrorAction() == graStop) {
    Record.RecordRequested = false;
    return false;
  }
  const uint64_t now = base::TickMs();
  if (RecordResults.LastFileOpenTick != 0 && now - RecordResults.LastFileOpenTick >= 60000) RecordResults.RecordErrorCount = 0;
  ++RecordResults.RecordErrorCount;
  const int32_t max = AppliedRecorder->ErrorRetryMaxAttempts();
  if (max > 0 && RecordResults.RecordErrorCount > max) {
    Record.RecordRequested = false;
    message += " (gave up after " + std::to_string(max) + " errors in a row)";
    return false;
  }
  const int32_t delay = std::max(AppliedRecorder->ErrorRetryDelay(), 0);
  RecordResults.RecordRetryTick = now + static_cast<uint64_t>(delay);
  if (RecordResults.RecordRetryTick == 0) RecordResults.RecordRetryTick = 1;
  if (start != nullptr) {
    base::RecursiveGuard startLock(start->Lock);
    start->Continues = true;
  }
  message += "; the recording goes on in a new file in " + std::to_string(delay) + " ms (error " +
             std::to_string(RecordResults.RecordErrorCount);
  if (max > 0) message += " of at most " + std::to_string(max);
  message += " in a row)";
  return true;
}

std::string TGstEngine::RecordOpenFailureText(const std::string& fileName) {
  return "The file cannot be opened for writing: " + fileName;
}

std::string TGstEngine::RecordSinkFileNames(GstObject* source, const std::string& text) {
  base::RecursiveGuard lock(StateLock);
  TGstRecordStart* start = nullptr;
  if (IsPreviousRecordBranchObject(source) && PreviousFile.PreviousBranch != nullptr)
    start = dynamic_cast<TGstRecordStart*>(PreviousFile.PreviousBranch->Data.get());
  else if (IsRecordBranchObject(source))
    start = RecordFile.CurrentRecordStart;
  return start != nullptr ? start->Files.NameFiles(text) : text;
}

// A file the branch cannot open reads as at the start of a file; every error keeps the
// system's reason, which GStreamer leaves to the debug text.
std::string TGstEngine::RecordBranchErrorText(GstMessage* message, const TGstEngineMessage& parsed) {
  std::string text = RecordSinkFileNames(GST_MESSAGE_SRC(message), parsed.Text);
  GErrorRef error;
  api::gst_message_parse_error(message, OutParam(error), nullptr);
  const bool openFailed = error && error->domain == api::gst_resource_error_quark() &&
                          (error->code == GST_RESOURCE_ERROR_OPEN_WRITE || error->code == GST_RESOURCE_ERROR_OPEN_READ_WRITE);
  if (openFailed && GST_MESSAGE_SRC(message) != nullptr) {
    const std::string location = RecordSinkFileNames(
        GST_MESSAGE_SRC(message), StringPropertyText(GST_MESSAGE_SRC(message), "location"));
    if (!location.empty()) text = RecordOpenFailureText(location);
    // A fragment name found taken was handed over so that it cannot be opened.
    base::RecursiveGuard lock(StateLock);
    if (TGstRecordStart* start = RecordFile.CurrentRecordStart) {
      std::lock_guard<std::mutex> names(start->NamesLock);
      if (!start->TakenFileName.empty() && location == start->TakenFileName + "/") return start->TakenError;
    }
  }
  const std::string reason = SystemErrorReason(parsed.Detail);
  if (!reason.empty()) text += " (" + reason + ")";
  return text;
}

// Runs on the thread that posts the error, before the failing element returns its failure
// upstream: through the branch's queue it would reach the tees and stop the source, which
// at pipeline start would never let playback begin. The branch is given its tee pads back.
void TGstEngine::CutFailingRecordBranch(GstMessage* message) {
  GstObject* source = GST_MESSAGE_SRC(message);
  if (source == nullptr) return;
  base::RecursiveGuard lock(StateLock);
  if (IsRecordBranchSource(source)) RecordResults.BranchErrors.push_back(message);
  TGstBranchItem* branch = nullptr;
  if (RecordFile.CurrentRecordStart != nullptr && IsRecordBranchObject(source))
    branch = RecordFile.CurrentRecordStart->Branch;
  else if (IsPreviousRecordBranchObject(source))
    branch = PreviousFile.PreviousBranch;
  if (branch == nullptr) return;
  for (auto& item : branch->Pads) ReleaseTeePad(*item);
}

// Any recording branch, also one that is being removed (the analysis and the sound branch are
// the others). State lock held.
bool TGstEngine::IsRecordBranchSource(GstObject* source) {
  if (IsRecordBranchObject(source) || IsPreviousRecordBranchObject(source)) return true;
  if (IsAnalysisBranchMessage(source) || IsAudioBranchMessage(source)) return false;
  for (GstElement* bin : Branches)
    if (source == GST_OBJECT_CAST(bin) || api::gst_object_has_as_ancestor(source, GST_OBJECT_CAST(bin))) return true;
  return false;
}

// Bus thread: whether the error was posted from inside a recording branch; forgets it.
bool TGstEngine::TakeRecordBranchError(const GstMessage* message) {
  base::RecursiveGuard lock(StateLock);
  auto& noted = RecordResults.BranchErrors;
  const auto at = std::find(noted.begin(), noted.end(), message);
  if (at == noted.end()) return false;
  noted.erase(at);
  return true;
}

// Bus thread: an error from inside a recording branch. Answers whether it was one.
bool TGstEngine::HandleRecordBranchError(GstObject* source, const TGstEngineMessage& message, bool quiet) {
  FLUMARI_ON_BUS_THREAD();
  if (IsPreviousRecordBranchObject(source)) {
    if (!quiet) {
      TGstEngineMessage m = message;
      m.Text = "Recording of the previous file failed: " + message.Text;
      PostMessageEvent(geeWarning, m);
    }
    base::RecursiveGuard lock(StateLock);
    if (TGstRecordStart* previous =
            PreviousFile.PreviousBranch != nullptr ? dynamic_cast<TGstRecordStart*>(PreviousFile.PreviousBranch->Data.get()) : nullptr)
      MarkRecordFailed(previous);
    PreviousFile.PreviousSinkEosEvent.Set();
    return true;
  }
  if (!IsRecordBranchObject(source)) return false;
  bool first, requested, retrying = false;
  std::string text;
  {
    base::RecursiveGuard lock(StateLock);
    first = RecordFile.CurrentRecordStart != nullptr && MarkRecordFailed(RecordFile.CurrentRecordStart);
    RecordFile.SinkEosEvent.Set();
    requested = Record.RecordRequested;
    if (requested && first && !quiet) retrying = RecordErrorRetry(RecordFile.CurrentRecordStart, message.Text, text);
  }
  if (first && !quiet) {
    if (requested) {
      TGstEngineMessage m = message;
      m.Text = text;
      PostMessageEvent(retrying ? geeWarning : geeError, m);
    }
    PostCommand(gecDropRecordBranch);
  }
  return true;
}

std::string TGstEngine::RecordFileGoneText(const std::string& fileName, const std::string& reason) {
  return "The file was removed while it was being written: " + fileName + " (" + reason + ")";
}

// Bus thread: a file that was removed (or whose folder was) while it is written fails like a
// write error; the writes into the unlinked file would otherwise end as "recording complete"
// for a path that no longer exists.
void TGstEngine::CheckRecordFileGone() {
  FLUMARI_ON_BUS_THREAD();
  std::string name;
  bool segmented;
  GstObjectRef<GstObject> sink;
  bool settled;
  {
    base::RecursiveGuard lock(StateLock);
    TGstRecordStart* start = RecordFile.CurrentRecordStart;
    if (start == nullptr || RecordFile.CurrentSink == nullptr) return;
    {
      base::RecursiveGuard startLock(start->Lock);
      if (start->Failed || !start->FileOpen || start->OpenFileName.empty()) return;
      name = start->OpenFileName;
      segmented = start->Segmented;
    }
    sink.reset(GST_OBJECT_CAST(api::gst_object_ref(RecordFile.CurrentSink)));
    settled = ErrorReported || Reconnect.ReconnectPending;
  }
  const std::string reason = RecordFileGoneReason(name, segmented);
  if (reason.empty()) return;
  TGstEngineMessage message;
  message.Text = RecordFileGoneText(name, reason);
  HandleRecordBranchError(sink.get(), message, settled);
}

}  // namespace flumari
