// Events: results of the worker threads, delivered on the user-interface thread in order.
#include "engine/FlumariEngine.h"

namespace flumari {

bool TGstEngine::OnUserInterfaceThread() { return base::ThreadQueue::Instance().IsMainThread(); }

// Each call queues one delivery, and a delivery takes at most one event. The key of engine and
// method is the one RemoveQueuedNotifications removes by.
void TGstEngine::QueueDelivery() {
  base::ThreadQueue::Instance().Queue(this, &DeliverEventMethod, [this] { DeliverEvent(); });
}

void TGstEngine::PostEvent(std::unique_ptr<TGstEventItem> item) {
  // Held over both the push and the queueing, so events posted from several threads keep one order
  // and each has its delivery.
  base::RecursiveGuard lock(StateLock);
  // Nothing reaches the owner once destruction began.
  if (Destroying) return;
  Events.push_back(std::move(item));
  QueueDelivery();
}

void TGstEngine::PostMessageEvent(TGstEventKind kind, const TGstEngineMessage& message) {
  auto item = std::make_unique<TGstEventItem>();
  item->Kind = kind;
  item->Message = message;
  // A URI's user name and password never leave the engine in a message.
  item->Message.Text = HideUriUserInfo(message.Text);
  item->Message.Detail = HideUriUserInfo(message.Detail);
  PostEvent(std::move(item));
}

void TGstEngine::ReportWarning(const std::string& text) {
  TGstEngineMessage message;
  message.Text = text;
  PostMessageEvent(geeWarning, message);
}

// Goes out as a geeWarning event, so the owner sees it in OnWarning, not OnError.
void TGstEngine::ReportInternalError(const std::string& text) {
  ReportWarning("Internal error of the command thread: " + text);
}

void TGstEngine::DeliverEvent() {
  FLUMARI_ON_USER_INTERFACE_THREAD();
  std::unique_ptr<TGstEventItem> item;
  {
    base::RecursiveGuard lock(StateLock);
    // An empty list is normal here: RequeueEventDeliveries can leave more deliveries queued than
    // there are events.
    if (Destroying || Events.empty()) return;
    // The event is taken out under the lock, but its handler runs after the lock is released, so
    // worker threads can go on posting meanwhile.
    item = std::move(Events.front());
    Events.pop_front();
    if (item->Kind == geeTracks) TracksEventPending = false;
  }
  // The handler may destroy the engine: only the item and copies are used after it.
  void* sender = Owner;
  switch (item->Kind) {
    case geeState:
      if (auto handler = OnStateChanged) handler(sender, item->OldState, item->NewState);
      break;
    case geeError:
      if (auto handler = OnError) handler(sender, item->Message);
      break;
    case geeWarning:
      if (auto handler = OnWarning) handler(sender, item->Message);
      break;
    case geeEos:
      if (auto handler = OnEos) handler(sender);
      break;
    case geeBuffering:
      if (auto handler = OnBuffering) handler(sender, item->Percent);
      break;
    case geeReconnecting:
      if (auto handler = OnReconnecting) handler(sender, item->Attempt, item->Delay);
      break;
    case geeRecordFile:
      if (auto handler = OnRecordFile) handler(sender, item->FileName, item->FileStatus);
      break;
    case geeSnapshot:
      // The handler gets a plain pointer; the item gives up its hold on the frame when this method
      // returns.
      if (auto handler = OnSnapshot) handler(sender, item->Frame.get());
      break;
    case geeTracks:
      if (auto handler = OnTracksChanged) handler(sender);
      break;
  }
}

void TGstEngine::RequeueEventDeliveries() {
  if (base::ThreadQueue::Instance().IsMainThread()) return;
  base::RecursiveGuard lock(StateLock);
  if (Destroying) return;
  // Adds one delivery per waiting event without removing earlier ones: with 3 events and 3
  // deliveries still queued, 6 run and the last 3 find nothing.
  for (size_t i = 0; i < Events.size(); ++i) QueueDelivery();
}

// The queued delivery captures this engine's pointer, so one left behind would run on a destroyed
// engine.
void TGstEngine::RemoveQueuedNotifications() {
  base::ThreadQueue& queue = base::ThreadQueue::Instance();
  queue.Remove(this, &DeliverEventMethod);
  queue.Remove(this, &FrameNoticeMethod);
  queue.Remove(this, &ExposeNoticeMethod);
}

}  // namespace flumari
