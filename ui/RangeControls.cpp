/*
 * Holds a number between two limits and mirrors it to the native widget when there is one.
 * SetRange and SetValue serve the program and write to the widget, while PositionChangedByUser
 * takes a value from it and only stores and reports.
 */
#include "ui/RangeControls.h"

#include <algorithm>

namespace flumari::ui {

void RangeControl::SetRange(int minimum, int maximum) {
  // The minimum wins: SetRange(5, 2) gives 5 to 5. std::clamp needs limits in order.
  if (maximum < minimum) maximum = minimum;
  MinValue = minimum;
  MaxValue = maximum;
  if (NativeHandle()) NativeHandle()->SetRange(MinValue, MaxValue);
  // Brings the value into the new limits: 50 under 0 to 10 becomes 10 and raises OnChange.
  SetValue(Current);
}

void RangeControl::SetValue(int value) {
  value = std::clamp(value, MinValue, MaxValue);
  if (value == Current) return;
  Current = value;
  if (NativeHandle()) NativeHandle()->SetPosition(value);
  if (OnChange) OnChange(*this);
}

void RangeControl::PositionChangedByUser(int value) {
  value = std::clamp(value, MinValue, MaxValue);
  if (value == Current) return;
  Current = value;
  if (OnChange) OnChange(*this);
}

void RangeControl::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  // The range goes first so that the position already lies within it.
  native.SetRange(MinValue, MaxValue);
  native.SetPosition(Current);
}

SpinEdit::SpinEdit(base::Component* owner) : RangeControl(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 60, 23);
}

TrackBar::TrackBar(base::Component* owner) : RangeControl(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 100, 25);
  SetRange(0, 10);
}

void TrackBar::SetShowTicks(bool value) {
  Ticks = value;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::ShowTicks, value);
}

void TrackBar::InitializeNative(NativeWidget& native) {
  RangeControl::InitializeNative(native);
  native.SetOption(WidgetOption::ShowTicks, Ticks);
}

}  // namespace flumari::ui
