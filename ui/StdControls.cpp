/*
 * Each control here keeps its own state and passes it on to a native widget if one exists;
 * InitializeNative hands the stored state to a new widget, so properties can be set earlier.
 * Changes by the user arrive through the ByUser methods, which store and report without setting
 * the widget again. Memo adds a queue: between BeginUpdate and EndUpdate its line list changes at
 * once, while the widget's share waits and is then replayed or replaced by one full reload.
 */
#include "ui/StdControls.h"

#include "ui/Bitmap.h"
#include "ui/Form.h"

namespace flumari::ui {

// Button

Button::Button(base::Component* owner) : Control(owner) { UseClassDefaultSize(); }

void Button::SetDefault(bool value) {
  DefaultValue = value;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::Default, value);
  if (Form* form = ParentForm()) {
    // Clearing the flag resets the form only if this button is its default, so another button that
    // has taken over the role keeps it.
    if (value)
      form->SetDefaultButton(this);
    else if (form->DefaultButton() == this)
      form->SetDefaultButton(nullptr);
  }
}

void Button::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  native.SetOption(WidgetOption::Default, DefaultValue);
}

// Label

Label::Label(base::Component* owner) : Control(owner) {
  UseClassDefaultSize();
  SetAutoSize(true);
  // Clears this one style bit and leaves the others as they are.
  SetControlStyle(ControlStyle() & ~StyleAcceptsControls);
}

void Label::SetAlignment(TextAlignment alignment) {
  AlignmentValue = alignment;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::Alignment, int(alignment));
}

void Label::SetLayout(TextLayout layout) {
  LayoutValue = layout;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::Layout, int(layout));
}

void Label::SetFocusControl(Control* control) {
  // The old target is released before the new one is registered, so setting the same control again
  // leaves it registered.
  if (FocusTarget != nullptr) FocusTarget->RemoveFreeNotification(this);
  FocusTarget = control;
  if (control != nullptr) control->FreeNotification(this);
}

void Label::Notification(base::Component* component, Operation operation) {
  Control::Notification(component, operation);
  // Drops the pointer when the target goes away; Click would otherwise use a destroyed control.
  if (operation == Operation::Remove && component == FocusTarget) FocusTarget = nullptr;
}

void Label::SetText(const std::string& utf8) {
  if (utf8 == Text()) return;
  Control::SetText(utf8);
  // An automatically sized label can change size with its text, so the parent lays out its
  // children again.
  if (AutoSize() && Parent() != nullptr) Parent()->Realign();
}

void Label::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  native.SetOption(WidgetOption::Alignment, int(AlignmentValue));
  native.SetOption(WidgetOption::Layout, int(LayoutValue));
}

void Label::Click() {
  if (FocusTarget != nullptr) FocusTarget->SetFocus();
  Control::Click();
}

// Edit

Edit::Edit(base::Component* owner) : Control(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 80, 23);
}

void Edit::SetTextHint(const std::string& utf8) {
  TextHintValue = utf8;
  if (NativeHandle()) NativeHandle()->SetTextHint(utf8);
}

void Edit::SetReadOnly(bool value) {
  ReadOnlyValue = value;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::ReadOnly, value);
}

void Edit::SetText(const std::string& utf8) {
  if (utf8 == Text()) return;
  Control::SetText(utf8);
  if (OnChange) OnChange(*this);
}

void Edit::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  native.SetTextHint(TextHintValue);
  native.SetOption(WidgetOption::ReadOnly, ReadOnlyValue);
}

void Edit::TextChangedByUser(const std::string& utf8) {
  if (utf8 == Text()) return;
  StoreText(utf8);
  if (OnChange) OnChange(*this);
}

// CheckBox

CheckBox::CheckBox(base::Component* owner) : Control(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 90, 24);
}

void CheckBox::SetChecked(bool value) {
  if (value == CheckedValue) return;
  // Stored before the widget is told, so a report of the same state coming back ends in
  // CheckedByUser without a second event.
  CheckedValue = value;
  if (NativeHandle()) NativeHandle()->SetChecked(value);
  Changed();
}

void CheckBox::CheckedByUser(bool checked) {
  if (checked == CheckedValue) return;
  CheckedValue = checked;
  Changed();
}

void CheckBox::Changed() {
  if (OnChange) OnChange(*this);
  if (OnClick) OnClick(*this);
}

void CheckBox::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  native.SetChecked(CheckedValue);
}

// Memo

namespace {
constexpr size_t ReplaceAllAbove = 64;  // held-back operations beyond which one reload is cheaper
}

Memo::Memo(base::Component* owner) : Control(owner) {
  UseClassDefaultSize();
  SetBounds(0, 0, 150, 90);
}

void Memo::SetReadOnly(bool value) {
  ReadOnlyValue = value;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::ReadOnly, value);
}

void Memo::SetScrollBars(ui::ScrollBars value) {
  ScrollValue = value;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::ScrollBars, int(value));
}

// Callers change LineList first; this carries the same step to the widget, at once or through the
// queue. Without a widget nothing is queued, because InitializeNative sends the full list.
void Memo::Record(PendingOp op) {
  if (!NativeHandle()) return;
  if (UpdateCount == 0) {
    switch (op.What) {
      case PendingOp::Append: NativeHandle()->AppendLine(op.Line); break;
      case PendingOp::Delete: NativeHandle()->DeleteLine(op.Index); break;
      case PendingOp::CaretEnd: NativeHandle()->CaretToEnd(); break;
    }
    return;
  }
  // Once a full reload is due, line steps are already covered by LineList; only caret moves still
  // need to be remembered.
  if (op.What == PendingOp::CaretEnd || !ReplaceAll) Pending.push_back(std::move(op));
  // The 65th queued step switches to a full reload.
  if (Pending.size() > ReplaceAllAbove) ReplaceAll = true;
}

void Memo::SetLines(const std::vector<std::string>& lines) {
  LineList = lines;
  if (!NativeHandle()) return;
  if (UpdateCount > 0) {
    // Line steps queued earlier are skipped at EndUpdate, as the reload shows their result.
    ReplaceAll = true;
    return;
  }
  NativeHandle()->SetLines(LineList);
}

void Memo::Append(const std::string& line) {
  LineList.push_back(line);
  Record({PendingOp::Append, line, 0});
}

void Memo::DeleteLine(int index) {
  if (index < 0 || index >= LineCount())
    throw EUiError(Format("Line %d outside the memo of %d lines", index, LineCount()));
  LineList.erase(LineList.begin() + index);
  Record({PendingOp::Delete, std::string(), index});
}

void Memo::Clear() { SetLines({}); }

void Memo::CaretToEnd() { Record({PendingOp::CaretEnd, std::string(), 0}); }

void Memo::BeginUpdate() { ++UpdateCount; }

void Memo::EndUpdate() {
  // An unmatched call does nothing, and an inner EndUpdate only lowers the count.
  if (UpdateCount == 0 || --UpdateCount > 0) return;
  std::vector<PendingOp> ops;
  // Empties the queue and, with the flag reset below, leaves a clean start for the next update
  // even if there is no widget.
  ops.swap(Pending);
  const bool all = ReplaceAll;
  ReplaceAll = false;
  NativeWidget* native = NativeHandle();
  if (native == nullptr) return;
  if (all) {
    native->SetLines(LineList);
    // Caret moves come after the reload, so they act on the final text.
    for (const PendingOp& op : ops)
      if (op.What == PendingOp::CaretEnd) native->CaretToEnd();
    return;
  }
  // The count is 0 now, so Record sends each step straight to the widget instead of queuing it
  // again.
  for (PendingOp& op : ops) Record(std::move(op));
}

void Memo::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  native.SetOption(WidgetOption::ReadOnly, ReadOnlyValue);
  native.SetOption(WidgetOption::ScrollBars, int(ScrollValue));
  native.SetLines(LineList);
}

// Rebuilds LineList from the widget's text. A final line break ends the last line and adds no
// empty one: "a\nb\n" gives "a" and "b", "a\n\n" gives "a" and an empty line, and empty text gives
// no lines.
void Memo::TextChangedByUser(const std::string& utf8) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= utf8.size()) {
    const size_t end = utf8.find('\n', start);
    if (end == std::string::npos) {
      if (start < utf8.size()) lines.push_back(utf8.substr(start));
      break;
    }
    lines.push_back(utf8.substr(start, end - start));
    start = end + 1;
  }
  LineList = std::move(lines);
}

}  // namespace flumari::ui
