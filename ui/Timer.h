// A repeating timer on the user-interface thread.
#pragma once

#include <cstdint>

#include "base/Component.h"
#include "ui/Backend.h"
#include "ui/UiTypes.h"

namespace flumari::ui {

// It runs once the application is initialised; one made before starts at its next
// SetEnabled or SetInterval.
class Timer : public base::Component {
 public:
  explicit Timer(base::Component* owner = nullptr);
  ~Timer() override;

  uint32_t Interval() const { return IntervalMs; }
  void SetInterval(uint32_t ms);  // restarts a running timer
  bool Enabled() const { return EnabledValue; }
  void SetEnabled(bool value);

  NotifyEvent OnTimer;

 private:
  void Restart();
  void Stop();

  uint32_t IntervalMs = 1000;
  bool EnabledValue = true;
  Backend::TimerId Running = 0;
};

}  // namespace flumari::ui
