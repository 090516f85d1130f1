// The branch protocol: bins hung on the output tees and taken off between buffers.
#include "engine/FlumariBranches.h"

#include <algorithm>

#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "recording/FlumariRecordBacklog.h"
#include "recording/FlumariRecordStart.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// How long DetachBranch waits for the tee pad to fall idle before it cuts the link itself.
constexpr uint32_t kDetachTimeoutMs = 2000;

// Runs while no buffer is passing through the tee pad, so the unlink cannot split a push. If the
// waiting caller timed out and cut the link first, Done is already set and a late probe leaves the
// pads alone.
GstPadProbeReturn TeeDetachProbe(TGstTeeDetach& detach, GstPad*, GstPadProbeInfo*) {
  if (!detach.Done.IsSet()) {
    api::gst_pad_unlink(detach.TeePad.get(), detach.BranchPad.get());
    detach.Done.Set();
  }
  return GST_PAD_PROBE_REMOVE;
}

// Drops the probe's own reference, whether the probe has run or was removed unused.
void TeeDetachDestroyNotify(gpointer data) { TGstTeeDetach::ReleaseTeeDetach(static_cast<TGstTeeDetach*>(data)); }

}  // namespace

const char* BranchQueueName(TGstMediaKind kind) {
  return kind == gmkVideo ? "flumari_branch_video_queue" : "flumari_branch_audio_queue";
}

// The exchange lets exactly one caller through, even from two threads. The reference in TeePad
// stays, for RemoveBranch to drop.
void ReleaseTeePad(TGstBranchPadItem& item) {
  if (!item.TeePad || item.Tee == nullptr || item.TeePadReleased.exchange(true)) return;
  api::gst_element_release_request_pad(item.Tee, item.TeePad.get());
}

const char* BranchGhostPadName(TGstMediaKind kind) { return kind == gmkVideo ? "video_sink" : "audio_sink"; }

TGstTeeDetach::TGstTeeDetach(GstPad* teePad, GstPad* branchPad)
    : TeePad(RefGstObject(teePad)), BranchPad(RefGstObject(branchPad)) {}

// fetch_sub gives the count before the subtraction: of the two holders the first sees 2 and
// leaves, the second sees 1 and deletes.
void TGstTeeDetach::ReleaseTeeDetach(TGstTeeDetach* detach) {
  if (detach != nullptr && detach->RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete detach;
}

// Builds the bin, opens it to READY on its own, then adds it to the pipeline and links it. A
// failure at any step goes through RemoveBranch, which copes with a half-built branch, and is
// thrown on to the caller.
std::unique_ptr<TGstBranchItem> TGstEngine::OpenBranch(const std::string& description, TGstMediaKinds kinds,
                                                       int64_t padOffset, bool asyncHandling,
                                                       const std::string& errorText, const TGstBranchSetup& setup) {
  base::RecursiveGuard structure(StructureLock);
  auto owned = std::make_unique<TGstBranchItem>();
  TGstBranchItem* branch = owned.get();
  try {
    // A parser warning comes with a bin that works.
    GErrorRef error;
    // FALSE keeps the parser from making ghost pads itself; GhostBranchQueuePad makes them with
    // fixed names.
    GstElement* bin = api::gst_parse_bin_from_description(ToUtf8(description).c_str(), FALSE, OutParam(error));
    if (bin == nullptr) {
      std::string reason;
      GErrorText(reason, error.get(), description);
      throw EGstEngineError("Invalid branch description: " + reason);
    }
    branch->Bin = SinkGstObject(bin);
    SetBooleanProperty(bin, "async-handling", asyncHandling);
    {
      // Entered before the first state change, so errors from opening already belong to a known
      // branch. StateLock is taken inside StructureLock and held briefly.
      base::RecursiveGuard lock(StateLock);
      Branches.push_back(bin);
    }
    for (TGstMediaKind kind : {gmkVideo, gmkAudio})
      if (kinds.Has(kind)) GhostBranchQueuePad(branch, kind, padOffset);
    // The set-up finds the pads in place and may still switch a Tee, which is why a missing tee is
    // checked only after it.
    if (setup) setup(branch);
    // Without a parent the bin drops what its elements report; a bus of its own keeps the
    // reason an element cannot open (a file, a device). Adding the bin replaces it.
    GstBusRef openBus(api::gst_bus_new());
    api::gst_element_set_bus(bin, openBus.get());
    // Files and devices open here, while the bin is still outside the pipeline, so a failure does
    // not disturb what is playing.
    if (api::gst_element_set_state(bin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
      std::string text = !errorText.empty() ? errorText : kBranchOpenFailure + description;
      GstMessageRef failure(api::gst_bus_pop_filtered(openBus.get(), GST_MESSAGE_ERROR));
      const std::string reason = failure ? ErrorMessageReason(failure.get()) : std::string();
      if (!reason.empty()) text += " (" + reason + ")";
      throw EGstEngineError(text);
    }
    GstElement* pipeline;
    {
      base::RecursiveGuard lock(StateLock);
      pipeline = Pipeline.get();
    }
    if (pipeline == nullptr || !api::gst_bin_add(GST_BIN_CAST(pipeline), bin))
      throw EGstEngineError(kBranchOpenFailure + description);
    // From here on RemoveBranch must also take the bin out of the pipeline.
    branch->Added = true;
    // The bin has to be running before it is linked: a pad that is not active refuses data, and
    // the tee would pass that upstream.
    SyncElementState(bin);
    // Every tee pad is requested before the first link is made, so a stream without a tee fails
    // the branch before any live data flows into it.
    for (auto& item : branch->Pads) {
      if (item->Tee == nullptr) throw EGstEngineError("The branch has no stream to link to");
      item->TeePad.reset(api::gst_element_request_pad_simple(item->Tee, "src_%u"));
      if (!item->TeePad) throw EGstEngineError(kBranchLinkFailure);
      ReplayRecordBacklog(item->TeePad.get(), item->Backlog);
    }
    for (auto& item : branch->Pads)
      if (api::gst_pad_link(item->TeePad.get(), item->BranchPad) != GST_PAD_LINK_OK)
        throw EGstEngineError(kBranchLinkFailure);
    ReplayStickyEvents(branch);
  } catch (...) {
    // release() hands the record over, since RemoveBranch frees it; keeping it in owned would free
    // it twice.
    RemoveBranch(owned.release());
    throw;
  }
  return owned;
}

// Finds the queue by its agreed name and wraps its sink pad in a ghost pad of the bin. Queue and
// BranchPad are bare pointers, valid only as long as the bin lives.
void TGstEngine::GhostBranchQueuePad(TGstBranchItem* branch, TGstMediaKind kind, int64_t padOffset) {
  const char* queueName = BranchQueueName(kind);
  GstElementRef queue(api::gst_bin_get_by_name(GST_BIN_CAST(branch->Bin.get()), queueName));
  if (!queue) throw EGstEngineError(std::string("The branch has no queue named ") + queueName);
  auto item = std::make_unique<TGstBranchPadItem>();
  item->Branch = branch;
  item->Kind = kind;
  item->Queue = queue.get();
  {
    base::RecursiveGuard lock(StateLock);
    item->Tee = RawOutputs[static_cast<int>(kind)].Tee;
  }
  GstPadRef sink(api::gst_element_get_static_pad(queue.get(), "sink"));
  GstPad* ghost = api::gst_ghost_pad_new(BranchGhostPadName(kind), sink.get());
  if (ghost == nullptr || !api::gst_element_add_pad(branch->Bin.get(), ghost))
    throw EGstEngineError(kBranchLinkFailure);
  // Set before linking, so the first segment is shifted already. An offset of -5000000000 ns turns
  // running time 12 s into 7 s inside the branch.
  api::gst_pad_set_offset(ghost, padOffset);
  item->BranchPad = ghost;
  branch->Pads.push_back(std::move(item));
}

// A stream that ended before the branch was linked never sends its sticky events again.
void TGstEngine::ReplayStickyEvents(TGstBranchItem* branch) {
  for (auto& item : branch->Pads) {
    if (item->Tee == nullptr) continue;
    GstPadRef teeSink(api::gst_element_get_static_pad(item->Tee, "sink"));
    if (!teeSink) continue;
    // Without a stored EOS the stream is still running, and its next push brings the sticky events
    // along.
    GstEventRef eos(api::gst_pad_get_sticky_event(teeSink.get(), GST_EVENT_EOS, 0));
    if (!eos) continue;
    for (GstEventType type : {GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_SEGMENT})
      if (GstEvent* sticky = api::gst_pad_get_sticky_event(teeSink.get(), type, 0))
        api::gst_pad_send_event(item->BranchPad, sticky);
    // EOS goes last, as a pad takes nothing more after it. The events go straight to the branch
    // pad, not through the tee.
    api::gst_pad_send_event(item->BranchPad, api::gst_event_new_eos());
  }
}

// Only cuts the links; RemoveBranch, called afterwards, stops the bin and gives the tee pads back.
void TGstEngine::DetachBranch(TGstBranchItem* branch) {
  if (branch == nullptr) return;
  base::RecursiveGuard structure(StructureLock);
  for (auto& item : branch->Pads) {
    // A tee pad given back is unlinked already.
    if (!item->TeePad || item->TeePadReleased) continue;
    // Nothing may block upstream while the link is cut.
    if (item->Queue != nullptr) {
      // Zero means no limit. A full queue would hold the streaming thread inside its push, and the
      // tee pad would never become idle.
      SetObjectProperty(item->Queue, "max-size-buffers", "0");
      SetObjectProperty(item->Queue, "max-size-bytes", "0");
      SetObjectProperty(item->Queue, "max-size-time", "0");
    }
    auto* detach = new TGstTeeDetach(item->TeePad.get(), item->BranchPad);
    const gulong id = AddGstProbe<&TeeDetachProbe, GST_PAD_PROBE_REMOVE>(item->TeePad.get(), GST_PAD_PROBE_TYPE_IDLE,
                                                                          detach, &TeeDetachDestroyNotify);
    // An idle pad runs the probe at once and gives no id; its destroy notify has then run.
    if (!detach->Done.WaitFor(kDetachTimeoutMs)) {
      // Removing the probe lets its destroy notify drop its reference. Done is set after the cut
      // for a probe that still gets through.
      if (id != 0) api::gst_pad_remove_probe(item->TeePad.get(), id);
      api::gst_pad_unlink(item->TeePad.get(), item->BranchPad);
      detach->Done.Set();
    }
    TGstTeeDetach::ReleaseTeeDetach(detach);
  }
}

// Takes ownership of the record and frees it; only Data survives, and goes too if the caller
// ignores the result.
std::unique_ptr<TGstBranchData> TGstEngine::RemoveBranch(TGstBranchItem* branch) {
  if (branch == nullptr) return nullptr;
  std::unique_ptr<TGstBranchItem> owned(branch);
  base::RecursiveGuard structure(StructureLock);
  GstElement* bin = branch->Bin.get();
  GstElement* pipeline;
  {
    base::RecursiveGuard lock(StateLock);
    pipeline = Pipeline.get();
    // No thread may reach the recording objects of a branch that is going.
    if (branch->Data != nullptr && branch->Data.get() == static_cast<TGstBranchData*>(RecordFile.CurrentRecordStart))
      RecordFile.CurrentRecordStart = nullptr;
    if (bin != nullptr && bin == RecordFile.CurrentBin) {
      RecordFile.CurrentBin = nullptr;
      RecordFile.CurrentSink = nullptr;
    }
    if (branch == PreviousFile.PreviousBranch) {
      PreviousFile.PreviousBranch = nullptr;
      PreviousFile.PreviousSink = nullptr;
    }
  }
  if (bin != nullptr) {
    // Locked first, so that a state change of the pipeline cannot start the bin again after it
    // went to NULL.
    api::gst_element_set_locked_state(bin, TRUE);
    api::gst_element_set_state(bin, GST_STATE_NULL);
    // The pipeline drops its reference here; branch->Bin keeps the bin alive for the steps below.
    if (branch->Added && pipeline != nullptr) api::gst_bin_remove(GST_BIN_CAST(pipeline), bin);
    // Only now: an error its elements post while they stop must still count as a branch's.
    base::RecursiveGuard lock(StateLock);
    Branches.erase(std::remove(Branches.begin(), Branches.end(), bin), Branches.end());
  }
  for (auto& item : branch->Pads) {
    for (GstPadProbe* probe : {&item->GateProbe, &item->HoldProbe, &item->CutProbe, &item->PaceProbe})
      probe->Remove();
    item->QueueSrcPad.reset();
    for (GstPadProbe* probe : {&item->BufferProbe, &item->EventProbe, &item->QueryProbe}) probe->Remove();
    item->QueueSinkPad.reset();
    // Does nothing if the pad was given back earlier. It needs TeePad, so the reset comes after
    // it.
    ReleaseTeePad(*item);
    item->TeePad.reset();
  }
  // The pads go before the bin, which owns the queues and ghost pads they point to.
  branch->Pads.clear();
  branch->Bin.reset();
  return std::move(branch->Data);
}

// Takes over the iterator and visits every element without stopping early; true means that at
// least one handler call returned true.
bool TGstEngine::ForEachElement(GstIterator* iterator, const std::function<bool(TGstEngine*, GObject*)>& handler,
                                TGstEngine* engine) {
  if (iterator == nullptr) return false;
  // Freed on every path, a handler that throws included; the item is unset before it.
  GstIteratorRef owned(iterator);
  bool result = false;
  GValueHolder item;
  bool done = false;
  while (!done) {
    switch (api::gst_iterator_next(iterator, item.get())) {
      case GST_ITERATOR_OK:
        if (handler(engine, static_cast<GObject*>(api::g_value_get_object(item.get())))) result = true;
        // Drops the item's reference to the element; a handler that wants to keep the element
        // needs its own.
        api::g_value_reset(item.get());
        break;
      case GST_ITERATOR_RESYNC:
        api::gst_iterator_resync(iterator);
        // The bin changed meanwhile and the walk starts again, so a handler may see an element
        // twice. A true result from before is kept.
        break;
      default:
        // An iterator error ends the walk just like its normal end.
        done = true;
        break;
    }
  }
  return result;
}

}  // namespace flumari
