// An engine driven on the headless pump, with every delivered event written down in order.
#pragma once

#include <dirent.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ThreadQueue.h"
#include "engine/FlumariEngine.h"

namespace flumari::test {

// Records what an engine reports, so that tests can wait for events and compare them afterwards.
// The harness hooks the engine's handlers, and each one turns its arguments into a SeenEvent that
// Add appends to Events, with state changes also going to States. The wait methods pump the thread
// queue until those lists satisfy a condition. The lists keep growing until Clear, so a wait can
// be met by something recorded earlier.
struct SeenEvent {
  explicit SeenEvent(TGstEventKind kind) : Kind(kind) {}
  TGstEventKind Kind;
  TGstEngineState OldState = gesStopped;
  TGstEngineState NewState = gesStopped;
  TGstEngineMessage Message;
  int32_t Percent = 0;
  int32_t Attempt = 0;
  int32_t Delay = 0;
  bool HasFrame = false;
  int64_t PositionAtEvent = -1;
};

// Threads of this process now.
inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    // The directory has one entry per thread, named by its number; the dot check leaves out "."
    // and "..". If it cannot be opened, the count is 0.
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

class EngineHarness {
 public:
  EngineHarness() : Engine(std::make_unique<TGstEngine>(this)) { Hook(*Engine); }

  // The handlers capture this harness by address, so it must stay in place and outlive any engine
  // hooked here.
  void Hook(TGstEngine& engine) {
    engine.OnStateChanged = [this](void* sender, TGstEngineState o, TGstEngineState n) {
      SeenEvent e{geeState};
      e.OldState = o;
      e.NewState = n;
      // The position is read as the event is delivered, not later by the test. It comes from the
      // harness's own engine, and is -1 when that is gone.
      e.PositionAtEvent = Engine ? Engine->Position() : -1;
      Add(sender, e);
    };
    engine.OnError = [this](void* sender, const TGstEngineMessage& m) {
      SeenEvent e{geeError};
      e.Message = m;
      Add(sender, e);
    };
    engine.OnWarning = [this](void* sender, const TGstEngineMessage& m) {
      SeenEvent e{geeWarning};
      e.Message = m;
      Add(sender, e);
    };
    engine.OnEos = [this](void* sender) { Add(sender, SeenEvent{geeEos}); };
    engine.OnBuffering = [this](void* sender, int32_t percent) {
      SeenEvent e{geeBuffering};
      e.Percent = percent;
      Add(sender, e);
    };
    engine.OnReconnecting = [this](void* sender, int32_t attempt, int32_t delay) {
      SeenEvent e{geeReconnecting};
      e.Attempt = attempt;
      e.Delay = delay;
      Add(sender, e);
    };
    engine.OnSnapshot = [this](void* sender, const TGstVideoFrame* frame) {
      SeenEvent e{geeSnapshot};
      e.HasFrame = frame != nullptr;
      Add(sender, e);
    };
    engine.OnTracksChanged = [this](void* sender) { Add(sender, SeenEvent{geeTracks}); };
  }

  TGstEngine& E() { return *Engine; }

  // Pumps until `done` holds; false after `timeoutMs`.
  bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 10000) {
    return base::ThreadQueue::Instance().PumpUntil(done, timeoutMs);
  }
  bool WaitForState(TGstEngineState state, uint32_t timeoutMs = 10000) {
    // Looks only at the newest state: one already reached returns at once, and one overtaken by a
    // later state before the check is missed. Call Clear first to wait for a fresh change.
    return PumpUntil([&] { return !States.empty() && States.back() == state; }, timeoutMs);
  }
  bool WaitForKind(TGstEventKind kind, size_t count = 1, uint32_t timeoutMs = 10000) {
    return PumpUntil([&] { return Count(kind) >= count; }, timeoutMs);
  }
  size_t Count(TGstEventKind kind) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const SeenEvent& e : Events) n += e.Kind == kind;
    return n;
  }
  std::vector<SeenEvent> OfKind(TGstEventKind kind) const {
    std::vector<SeenEvent> result;
    for (const SeenEvent& e : Events)
      if (e.Kind == kind) result.push_back(e);
    return result;
  }
  std::string Describe() const {
    std::string text;
    for (const SeenEvent& e : Events) {
      switch (e.Kind) {
        case geeState: text += "state " + EngineStateName(e.NewState); break;
        case geeError: text += "error " + e.Message.Text; break;
        case geeWarning: text += "warning " + e.Message.Text; break;
        case geeReconnecting: text += "reconnecting " + std::to_string(e.Attempt) + "/" + std::to_string(e.Delay); break;
        case geeEos: text += "eos"; break;
        case geeBuffering: text += "buffering " + std::to_string(e.Percent); break;
        default: text += "event " + std::to_string(static_cast<int>(e.Kind)); break;
      }
      text += "\n";
    }
    return text;
  }
  void Clear() {
    // Both lists go together, since States mirrors the state events in Events. WrongSender keeps
    // its count.
    Events.clear();
    States.clear();
  }

  std::vector<SeenEvent> Events;
  std::vector<TGstEngineState> States;
  int WrongSender = 0;
  // Declared last, so it is destroyed first, while the lists that its handlers write to still
  // exist.
  std::unique_ptr<TGstEngine> Engine;

 private:
  void Add(void* sender, const SeenEvent& e) {
    // The expected sender is the harness, which the constructor passed to TGstEngine, and not the
    // engine itself.
    if (sender != this) ++WrongSender;
    Events.push_back(e);
    if (e.Kind == geeState) States.push_back(e.NewState);
  }
};

}  // namespace flumari::test
