// The records of a branch: a bin hung on the output tees of a running pipeline and taken
// off again without stopping it (audio playback, recording, frame analysis).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Sync.h"
#include "engine/FlumariEngineTypes.h"
#include "runtime/FlumariGstRef.h"

namespace flumari {

struct TGstBranchItem;
class TGstRecordBacklog;

// Anything a branch's set-up attaches to it; RemoveBranch hands it back to its caller.
class TGstBranchData {
 public:
  virtual ~TGstBranchData() = default;
};

// One linked stream of a branch. The fields after Queue serve the recording only.
struct TGstBranchPadItem {
  TGstBranchItem* Branch = nullptr;
  TGstMediaKind Kind = gmkVideo;
  GstElement* Tee = nullptr;  // owned by the pipeline; the set-up may switch it
  GstPadRef TeePad;           // request pad of Tee, given back by RemoveBranch
  std::atomic<bool> TeePadReleased{false};  // given back already (a failing audio branch)
  GstPad* BranchPad = nullptr;  // ghost pad owned by the bin
  GstElement* Queue = nullptr;  // owned by the bin
  // The tee's backlog that the branch begins with (a recording: what has not played yet).
  std::shared_ptr<TGstRecordBacklog> Backlog;
  bool NeedsKeyFrame = false;
  bool FedFromEncoded = false;
  bool EosSeen = false;
  bool TimeLimitLifted = false;
  GstPadRef QueueSrcPad;
  GstPadRef QueueSinkPad;
  // On QueueSrcPad. RemoveBranch removes them once the bin has stopped.
  GstPadProbe GateProbe;
  GstPadProbe HoldProbe;
  GstPadProbe CutProbe;
  GstPadProbe PaceProbe;
  // On QueueSinkPad.
  GstPadProbe BufferProbe;
  GstPadProbe EventProbe;
  GstPadProbe QueryProbe;
  // The furthest running time that entered the queue (pictures arrive in decode order).
  int64_t LastRunningTime = -1;
  // The cut probe dropped a buffer at or after the cut: everything after it in decode order
  // is dropped too (queue thread only).
  bool PastCut = false;
  std::string FirstCapsSignature;
  bool Finished = false;
  bool GatePassed = false;
  // The hold holds a buffer without a running time: the stream's next known time stands in.
  bool HoldWaitsForTime = false;
};

// One open branch; its caller keeps it and hands it to RemoveBranch, which frees it.
struct TGstBranchItem {
  GstElementRef Bin;
  bool Added = false;
  std::vector<std::unique_ptr<TGstBranchPadItem>> Pads;  // video first
  std::unique_ptr<TGstBranchData> Data;
};

// Called once per branch before it reaches READY (the recording attaches its data here).
using TGstBranchSetup = std::function<void(TGstBranchItem* ABranch)>;

// One cut of a tee link. The idle probe and the waiting caller each hold a reference, so
// whichever finishes last frees it and a late probe never touches freed memory.
class TGstTeeDetach {
 public:
  TGstTeeDetach(GstPad* teePad, GstPad* branchPad);
  // Drops one reference; the object frees itself at zero.
  static void ReleaseTeeDetach(TGstTeeDetach* detach);

  GstPadRef TeePad;
  GstPadRef BranchPad;
  base::Event Done{base::Event::Reset::Manual};
  std::atomic<int32_t> RefCount{2};

 private:
  ~TGstTeeDetach() = default;
};

// Names a branch description must use for the queue of each kind it links, and the ghost
// pads made around them.
const char* BranchQueueName(TGstMediaKind kind);
// Gives the pad's tee request pad back to the tee, once, whoever asks first.
void ReleaseTeePad(TGstBranchPadItem& item);
const char* BranchGhostPadName(TGstMediaKind kind);

}  // namespace flumari
