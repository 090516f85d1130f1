/*
 * Runs one backend timer at a time, its id kept in Running, where 0 means none; each change of
 * interval or state stops it and starts afresh if allowed.
 */
#include "ui/Timer.h"

#include "ui/Application.h"

namespace flumari::ui {

Timer::Timer(base::Component* owner) : base::Component(owner) { Restart(); }

// The backend's callback holds this object's pointer, so it must stop first.
Timer::~Timer() { Stop(); }

void Timer::SetInterval(uint32_t ms) {
  if (ms == IntervalMs) return;
  IntervalMs = ms;
  Restart();
}

void Timer::SetEnabled(bool value) {
  if (value == EnabledValue) return;
  EnabledValue = value;
  Restart();
}

void Timer::Stop() {
  if (Running == 0) return;
  if (Backend* backend = Application::Instance().BackendOrNull()) backend->StopTimer(Running);
  Running = 0;
}

void Timer::Restart() {
  Stop();
  Backend* backend = Application::Instance().BackendOrNull();
  if (!EnabledValue || IntervalMs == 0 || backend == nullptr) return;
  Running = backend->StartTimer(IntervalMs, [this] {
    Guarded([this] {
      if (OnTimer) OnTimer(*this);
    });
  });
}

}  // namespace flumari::ui
