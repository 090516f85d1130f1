// A top-level window.
#pragma once

#include <string>
#include <vector>

#include "ui/Control.h"

namespace flumari::ui {

class Button;

class Form : public Control {
 public:
  explicit Form(base::Component* owner = nullptr);
  ~Form() override;

  // The bounds of a form are its position on the screen and its client size.
  ui::FormPosition Position() const { return PositionValue; }
  void SetPosition(ui::FormPosition position);
  ui::WindowState WindowState() const { return StateValue; }
  void SetWindowState(ui::WindowState state);
  bool AllowDropFiles() const { return DropFiles; }
  void SetAllowDropFiles(bool value);
  ui::Button* DefaultButton() const { return DefaultControl; }
  void SetDefaultButton(ui::Button* button);

  // Creates the native window (and those of every child), centres it when asked, shows it.
  void ShowForm();
  // The controls that Tab moves the focus through, in screen order: row by row from the top,
  // left to right in a row; visible and enabled ones only.
  std::vector<Control*> TabOrder();
  // Moves the focus to the control after (or before) `from` in the tab order, or to the
  // first (last) one when `from` is none of them; false when there is no control to go to.
  bool FocusNext(Control* from, bool backward);

  // Asks OnCloseQuery; when allowed, hides the form, raises OnClose, and ends the event loop
  // when it is the application's main form.
  void Close();
  bool CloseQuery();
  bool Closed() const { return ClosedFlag; }

  // Raised by Application::CreateForm after construction and before destruction.
  void DoCreate();
  void DoDestroy();

  NotifyEvent OnCreate;
  NotifyEvent OnDestroy;
  NotifyEvent OnShow;
  NotifyEvent OnClose;
  CloseQueryEvent OnCloseQuery;
  DropFilesEvent OnDropFiles;
  KeyEvent OnKeyDown;  // before the form's own use of Return

 protected:
  WidgetKind Kind() const override { return WidgetKind::Form; }
  Size ControlClassDefaultSize() const override { return {320, 240}; }
  void InitializeNative(NativeWidget& native) override;
  bool KeyDown(int key, ShiftState shift) override;
  void VisibleChanged() override;
  void Notification(base::Component* component, Operation operation) override;

 private:
  friend class Control;
  ui::FormPosition PositionValue = ui::FormPosition::Designed;
  ui::WindowState StateValue = ui::WindowState::Normal;
  bool DropFiles = false;
  ui::Button* DefaultControl = nullptr;
  bool ClosedFlag = false;
  bool Created = false;
  bool DestroyRaised = false;
};

}  // namespace flumari::ui
