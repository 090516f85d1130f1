// The start-and-cut state of one recorded file and the pad probes on the recording branch's
// queues that make every file begin where all its streams can begin together, start its
// timestamps at zero and end where the next file begins.
//
// Running times are unsigned 64-bit GStreamer clock times with kNoTime for none; every rule
// tests both sides against kNoTime before it compares them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/Sync.h"
#include "engine/FlumariBranches.h"
#include "recording/FlumariRecordFiles.h"
#include "runtime/FlumariTypes.h"

namespace flumari {

class TGstEngine;

constexpr uint64_t kNoTime = UINT64_MAX;
// How long the hold waits for the second stream after the first held buffer.
constexpr uint64_t kRecordHoldWaitMs = 2000;
// A file whose streams have brought nothing for this long while it is being ended has a
// source that stopped (a live sender gone): its end no longer waits for their data.
constexpr uint64_t kRecordStreamsStoppedMs = 2000;

// The longest sleep of a buffer that waits for the picture to reach it (RecordPaceProbe).
constexpr uint64_t kRecordPaceStepMs = 20;
// The longest a buffer waits for the picture; the playback queues hold far less.
constexpr uint64_t kRecordPaceLimitMs = 5000;
// The longest a next file's first picture waits for the file's first sound.
constexpr uint64_t kRecordAudioLimitWaitMs = 500;

// How a finished file ended.
enum class TGstRecordEndKind { rekCompleted, rekEmpty, rekFailedKept, rekFailedDeleted };
using enum TGstRecordEndKind;

// One per recording branch; carried by the branch item as its data and guarded by Lock.
class TGstRecordStart : public TGstBranchData {
 public:
  base::RecursiveLock Lock;
  bool Started = false;
  uint64_t StartTime = kNoTime;
  bool ExpectsVideo = false;
  bool ExpectsAudio = false;
  uint64_t FirstAudioTime = kNoTime;
  uint64_t FirstVideoTime = kNoTime;
  uint64_t HoldDeadline = 0;
  uint64_t CutTime = kNoTime;
  bool HoldForBoth = false;
  TGstEngine* Engine = nullptr;
  bool DropWhenBehind = false;
  bool OverrunReported = false;
  TGstRecordStart* Next = nullptr;
  TGstRecordStart* Previous = nullptr;
  bool CutRequested = false;
  uint64_t FirstQueuedAudioTime = kNoTime;
  // The first picture that entered the file's queue: a previous file's cut is not put before it.
  uint64_t FirstQueuedVideoTime = kNoTime;
  uint64_t AudioLimit = kNoTime;
  bool CutWaitsForAudio = true;
  int32_t RecordingNumber = 0;
  bool Segmented = false;
  bool Readable = false;
  bool Continues = false;
  bool Failed = false;
  bool FileOpen = false;
  std::string OpenFileName;
  bool ClosePending = false;
  std::string ClosedFileName;
  TGstRecordEndKind ClosedEndKind = rekCompleted;
  bool ResultReported = false;
  bool FormatChanged = false;
  bool EosSent = false;
  bool NoPicture = false;
  bool AudioCopied = false;
  // A segmented file's name pattern, set before its segment writer starts.
  std::string LocationPattern;
  // The segment writer names its files under its own lock, and the probes may hold Lock
  // while they wait for it: what it writes has a lock of its own, held only to copy.
  std::mutex NamesLock;
  // The fragment name that was found taken (its sink was handed a name it cannot open) with
  // the error that names it, and the files the branch made. NamesLock.
  std::string TakenFileName;
  std::string TakenError;
  std::vector<std::string> MadeFiles;
  // The files made for the sink, held open until it is done with them.
  TRecordSinkFiles Files;
  // The files told opened and those whose end was taken in: after a failure the other files
  // the branch made are judged when it closes.
  std::set<std::string> ToldOpen;
  std::set<std::string> Closed;
  // The branch was opened while the pipeline started: its state change is part of the
  // pipeline's first one.
  bool SharesPreroll = false;
  // The branch that carries this file; valid while the engine's current start is this one.
  TGstBranchItem* Branch = nullptr;
  uint64_t LastFragmentClosed = 0;
  // Fragment files opened and not yet closed: an older one may close after a later one.
  int32_t OpenFragments = 0;
  // The video stream's image-orientation tag, "" before one came; written into the file's
  // track header once it is finished (FlumariTrackOrientation.h).
  std::string VideoOrientation;
  // Tick of the last buffer that entered any of the branch's queues; 0 before the first.
  uint64_t LastBufferTick = 0;
  // Set by the probes whenever a stream of the file moves on (a later buffer, its end, a cut
  // decided); the wait for the cut sleeps on it.
  base::Event Progress{base::Event::Reset::Auto};
};

// The file of a pad item's branch; null when the branch carries none.
TGstRecordStart* RecordStartOf(const TGstBranchPadItem* item);

uint64_t BufferRunningTime(GstPad* pad, GstBuffer* buffer);
// The probe's buffer, or the first of its list; null for an empty list or no buffer.
GstBuffer* ProbeFirstBuffer(GstPadProbeInfo* info);
// Size in bytes, -1 when the file cannot be opened.
int64_t FileSizeOf(const std::string& fileName);

bool CutAllowedAt(TGstRecordStart* file, uint64_t time);
// Fixes the file's cut at `time` when none exists and the file allows it; answers the cut.
uint64_t ProposeCutTime(TGstRecordStart* file, uint64_t time);
uint64_t PadCutTime(TGstBranchPadItem* item);
// Every pad at its end of stream or at its cut (`cut`, or each pad's own for kNoTime).
bool AllPadsReachedCut(TGstBranchItem* branch, TGstRecordStart* start, uint64_t cut);
// The sum of the running times of the pads still before their cut; changes as they advance.
uint64_t BranchProgress(TGstBranchItem* branch, TGstRecordStart* start, uint64_t cut);
// Waits, woken by the file's Progress, until every pad reached the cut: false at `deadline`
// (a tick in ms), after `stallMs` without progress, or when the pads are short of the cut
// and `keepWaiting` answers false. `keepWaiting` runs before every check, at least every
// 100 ms, and may move the deadline.
bool WaitForCutProgress(TGstBranchItem* branch, TGstRecordStart* start, uint64_t cut, uint64_t deadline,
                        uint64_t stallMs, const std::function<bool(uint64_t& deadline)>& keepWaiting);

// The streams of the file have brought nothing for kRecordStreamsStoppedMs.
bool StreamsStopped(TGstRecordStart* start);

// The caller holds the file's lock.
void StartRecordingAt(TGstBranchItem* branch, uint64_t time);
void ReleaseRecordQueues(TGstBranchItem* branch);
void HoldAudioForVideo(TGstBranchItem* branch);
void RestoreQueueTimeLimits(TGstBranchItem* branch);

// Probe results of the gate for one buffer (or list judged by its first buffer).
GstPadProbeReturn GateBuffer(TGstBranchPadItem* item, GstPad* pad, GstBuffer* buffer);
void GateEos(TGstBranchPadItem* item);

std::string CapsSignature(const GstCaps* caps);
// Replaces a segment event that has a stop or duration by one without.
void ClearSegmentStop(GstPadProbeInfo* info, GstEvent* event);

// Probe callbacks with their user data first (the pad item, PinFormatProbe's format filter),
// installed through GstCallback; one that raises answers OK: the data passes, a hold stays.
GstPadProbeReturn RecordGateProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn RecordHoldProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn RecordBufferProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn RecordEventProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn RecordQueryProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn RecordCutProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn KeepBlockedProbe(GstPad* pad, GstPadProbeInfo* info);
// The branch is fed ahead of the playback queues: while the pipeline plays, a buffer leaves
// the branch queue when the pipeline's running time reaches it, so the file holds what played
// until its end is decided. A live source's data is never ahead and passes at once.
GstPadProbeReturn RecordPaceProbe(TGstBranchPadItem& item, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn PinFormatProbe(GstElement& filter, GstPad* pad, GstPadProbeInfo* info);
GstPadProbeReturn RepairTimestampProbe(GstPad* pad, GstPadProbeInfo* info);
// The "overrun" signal handler of a branch queue.
void RecordQueueOverrun(TGstBranchPadItem& item, GstElement* queue);

// The frame grid of one encoded video stream, which FrameSlotProbe keeps: the rate of its
// caps (0/0 for a variable rate), the running time of its first picture and the slot of the
// last one, counted from it.
struct TGstFrameSlots {
  int32_t RateNum = 0;
  int32_t RateDen = 0;
  uint64_t FirstTime = kNoTime;
  int64_t LastSlot = 0;
};
// Puts raw pictures on the frame slots of their file; the probe owns its slots.
GstPadProbeReturn FrameSlotProbe(TGstFrameSlots& slots, GstPad* pad, GstPadProbeInfo* info);

}  // namespace flumari
