// Buttons, labels, one-line edits, check boxes and memos.
#pragma once

#include <string>
#include <vector>

#include "ui/Control.h"

namespace flumari::ui {

class Button : public Control {
 public:
  explicit Button(base::Component* owner = nullptr);
  // The button that Return presses in its form.
  bool Default() const { return DefaultValue; }
  void SetDefault(bool value);
  void PerformClick() { Click(); }

 protected:
  WidgetKind Kind() const override { return WidgetKind::Button; }
  void InitializeNative(NativeWidget& native) override;

 private:
  bool DefaultValue = false;
};

class Label : public Control {
 public:
  explicit Label(base::Component* owner = nullptr);
  TextAlignment Alignment() const { return AlignmentValue; }
  void SetAlignment(TextAlignment alignment);
  // Centred: the text sits level with that of a control beside it.
  TextLayout Layout() const { return LayoutValue; }
  void SetLayout(TextLayout layout);
  // The control that the label's mnemonic and clicks give the focus to.
  Control* FocusControl() const { return FocusTarget; }
  void SetFocusControl(Control* control);
  void SetText(const std::string& utf8) override;

 protected:
  WidgetKind Kind() const override { return WidgetKind::Label; }
  void InitializeNative(NativeWidget& native) override;
  void Click() override;
  void Notification(base::Component* component, Operation operation) override;

 private:
  TextAlignment AlignmentValue = TextAlignment::Left;
  TextLayout LayoutValue = TextLayout::Top;
  Control* FocusTarget = nullptr;
};

class Edit : public Control {
 public:
  explicit Edit(base::Component* owner = nullptr);
  const std::string& TextHint() const { return TextHintValue; }
  void SetTextHint(const std::string& utf8);
  bool ReadOnly() const { return ReadOnlyValue; }
  void SetReadOnly(bool value);
  void SetText(const std::string& utf8) override;  // raises OnChange

  NotifyEvent OnChange;

 protected:
  WidgetKind Kind() const override { return WidgetKind::Edit; }
  void InitializeNative(NativeWidget& native) override;
  void TextChangedByUser(const std::string& utf8) override;

 private:
  std::string TextHintValue;
  bool ReadOnlyValue = false;
};

class CheckBox : public Control {
 public:
  explicit CheckBox(base::Component* owner = nullptr);
  bool Checked() const { return CheckedValue; }
  // A change raises OnChange, then OnClick, whether made by the user or the program.
  void SetChecked(bool value);

  NotifyEvent OnChange;

 protected:
  WidgetKind Kind() const override { return WidgetKind::CheckBox; }
  void InitializeNative(NativeWidget& native) override;
  void CheckedByUser(bool checked) override;
  void Click() override {}  // the click is reported with the change

 private:
  void Changed();
  bool CheckedValue = false;
};

class Memo : public Control {
 public:
  explicit Memo(base::Component* owner = nullptr);
  bool ReadOnly() const { return ReadOnlyValue; }
  void SetReadOnly(bool value);
  ui::ScrollBars ScrollBars() const { return ScrollValue; }
  void SetScrollBars(ui::ScrollBars value);

  const std::vector<std::string>& Lines() const { return LineList; }
  int LineCount() const { return int(LineList.size()); }
  void SetLines(const std::vector<std::string>& lines);
  void Append(const std::string& line);
  void DeleteLine(int index);  // an index outside raises EUiError
  void Clear();
  void CaretToEnd();
  // Updates held back: the native widget sees the result once, at the last EndUpdate.
  void BeginUpdate();
  void EndUpdate();

 protected:
  WidgetKind Kind() const override { return WidgetKind::Memo; }
  void InitializeNative(NativeWidget& native) override;
  void TextChangedByUser(const std::string& utf8) override;

 private:
  struct PendingOp {
    enum { Append, Delete, CaretEnd } What;
    std::string Line;
    int Index = 0;
  };
  void Record(PendingOp op);

  bool ReadOnlyValue = false;
  ui::ScrollBars ScrollValue = ui::ScrollBars::NoScrollBars;
  std::vector<std::string> LineList;
  int UpdateCount = 0;
  std::vector<PendingOp> Pending;
  bool ReplaceAll = false;
};

}  // namespace flumari::ui
