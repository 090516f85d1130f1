// Controls that hold a number within a range: spin edits and track bars.
#pragma once

#include "ui/Control.h"

namespace flumari::ui {

class RangeControl : public Control {
 public:
  explicit RangeControl(base::Component* owner = nullptr) : Control(owner) {}
  int Min() const { return MinValue; }
  int Max() const { return MaxValue; }
  void SetMin(int value) { SetRange(value, MaxValue < value ? value : MaxValue); }
  void SetMax(int value) { SetRange(MinValue > value ? value : MinValue, value); }
  void SetRange(int minimum, int maximum);  // the value is kept inside
  // Kept within Min .. Max; a change raises OnChange, by the user or the program.
  int Value() const { return Current; }
  void SetValue(int value);
  int Position() const { return Current; }
  void SetPosition(int value) { SetValue(value); }

  NotifyEvent OnChange;

 protected:
  void InitializeNative(NativeWidget& native) override;
  void PositionChangedByUser(int value) override;

 private:
  int MinValue = 0;
  int MaxValue = 100;
  int Current = 0;
};

class SpinEdit : public RangeControl {
 public:
  explicit SpinEdit(base::Component* owner = nullptr);

 protected:
  WidgetKind Kind() const override { return WidgetKind::SpinEdit; }
};

class TrackBar : public RangeControl {
 public:
  explicit TrackBar(base::Component* owner = nullptr);
  bool ShowTicks() const { return Ticks; }
  void SetShowTicks(bool value);

 protected:
  WidgetKind Kind() const override { return WidgetKind::TrackBar; }
  void InitializeNative(NativeWidget& native) override;

 private:
  bool Ticks = true;
};

}  // namespace flumari::ui
