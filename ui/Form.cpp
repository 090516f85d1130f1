#include "ui/Form.h"

#include <algorithm>
#include <functional>

#include "ui/Application.h"
#include "ui/StdControls.h"

namespace flumari::ui {

namespace {

struct FrameAllowance {
  int Left, Top, Right, Bottom;
};

// The window manager's frame is known only once it has framed the window; until then this
// room is kept for it: a title bar that grows with the fonts (as the window managers' own
// titles do) and thin borders.
FrameAllowance EstimatedFrame(int pixelsPerInch) {
  const int title = 8 + 16 * pixelsPerInch / Application::DesignPixelsPerInch;
  return {8, title, 8, 8};
}

Button* FindDefaultButton(Control& c) {
  for (Control* child : c.Controls()) {
    if (auto* b = dynamic_cast<Button*>(child); b && b->Default()) return b;
    if (Button* b = FindDefaultButton(*child)) return b;
  }
  return nullptr;
}

bool TakesFocus(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::Button:
    case WidgetKind::Edit:
    case WidgetKind::CheckBox:
    case WidgetKind::RadioGroup:
    case WidgetKind::SpinEdit:
    case WidgetKind::TrackBar:
    case WidgetKind::ComboBox:
    case WidgetKind::ListBox:
    case WidgetKind::CheckListBox:
    case WidgetKind::Memo: return true;
    default: return false;
  }
}

bool EnabledWithParents(const Control& c) {
  for (const Control* p = &c; p != nullptr; p = p->Parent())
    if (!p->Enabled()) return false;
  return true;
}

}  // namespace

Form::Form(base::Component* owner) : Control(owner) {
  // Built by CreateForm: laid out once its constructor has made every control.
  if (Application::Instance().FormsBeingBuilt > 0) DisableAlign();
  UseClassDefaultSize();
  SetVisible(false);
  SetShowHint(true);
}

// OnDestroy is raised by whoever frees the form while it is whole (Application::Finalize);
// here the derived part is gone already.
Form::~Form() = default;

void Form::SetPosition(ui::FormPosition position) { PositionValue = position; }

void Form::SetWindowState(ui::WindowState state) {
  if (state == StateValue) return;
  StateValue = state;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::WindowState, int(state));
}

void Form::SetAllowDropFiles(bool value) {
  DropFiles = value;
  if (NativeHandle()) NativeHandle()->SetOption(WidgetOption::AcceptFiles, value);
}

void Form::SetDefaultButton(Button* button) {
  if (DefaultControl != nullptr) DefaultControl->RemoveFreeNotification(this);
  DefaultControl = button;
  if (button != nullptr) button->FreeNotification(this);
}

void Form::Notification(base::Component* component, Operation operation) {
  Control::Notification(component, operation);
  if (operation == Operation::Remove && component == DefaultControl) DefaultControl = nullptr;
}

void Form::InitializeNative(NativeWidget& native) {
  Control::InitializeNative(native);
  native.SetOption(WidgetOption::AcceptFiles, DropFiles);
  native.SetOption(WidgetOption::WindowState, int(StateValue));
}

void Form::ShowForm() {
  HandleNeeded();
  Application& app = Application::Instance();
  if (PositionValue == ui::FormPosition::ScreenCenter && app.Backend().PlacesWindows()) {
    // Centred in the work area with its frame, and smaller where a dense screen would push
    // it past an edge: the anchors and alignments lay the smaller client area out.
    const Rect area = app.ScreenWorkArea();
    const FrameAllowance frame = EstimatedFrame(app.ScreenPixelsPerInch());
    const int roomW = std::max(area.Width() - frame.Left - frame.Right, 1);
    const int roomH = std::max(area.Height() - frame.Top - frame.Bottom, 1);
    const int w = std::min(Width(), roomW), h = std::min(Height(), roomH);
    SetBounds(area.Left + frame.Left + (roomW - w) / 2, area.Top + frame.Top + (roomH - h) / 2, w, h);
  }
  ClosedFlag = false;
  SetVisible(true);
  FocusNext(nullptr, false);  // the first control in the tab order starts with the focus
  if (OnShow) OnShow(*this);
}

void Form::VisibleChanged() {
  // Show() on a form that has no window yet makes one.
  if (Visible() && !HandleAllocated()) HandleNeeded();
}

std::vector<Control*> Form::TabOrder() {
  struct Place {
    Control* Item;
    Rect Bounds;  // in the form's client area
  };
  std::vector<Place> places;
  std::function<void(Control&)> collect = [&](Control& parent) {
    for (Control* c : parent.Controls()) {
      if (!c->Visible() || !EnabledWithParents(*c)) continue;
      if (TakesFocus(c->Kind()) && c->NativeHandle() != nullptr && c->NativeHandle()->CanFocus()) {
        const Point at = c->ClientToAncestor({0, 0}, this);
        places.push_back({c, Rect::FromBounds(at.X, at.Y, c->Width(), c->Height())});
      }
      collect(*c);
    }
  };
  collect(*this);
  // Rows: a control whose middle lies level with the first control of a row belongs to it.
  std::stable_sort(places.begin(), places.end(),
                   [](const Place& a, const Place& b) { return a.Bounds.Top < b.Bounds.Top; });
  std::vector<Control*> order;
  for (size_t start = 0; start < places.size();) {
    const Rect& first = places[start].Bounds;
    size_t end = start + 1;
    while (end < places.size()) {
      const int middle = (places[end].Bounds.Top + places[end].Bounds.Bottom) / 2;
      if (middle < first.Top || middle >= first.Bottom) break;
      ++end;
    }
    std::stable_sort(places.begin() + std::ptrdiff_t(start), places.begin() + std::ptrdiff_t(end),
                     [](const Place& a, const Place& b) { return a.Bounds.Left < b.Bounds.Left; });
    for (size_t i = start; i < end; ++i) order.push_back(places[i].Item);
    start = end;
  }
  return order;
}

bool Form::FocusNext(Control* from, bool backward) {
  const std::vector<Control*> order = TabOrder();
  if (order.empty()) return false;
  const auto at = std::find(order.begin(), order.end(), from);
  const int count = int(order.size());
  int next = 0;
  if (at == order.end())
    next = backward ? count - 1 : 0;
  else
    next = (int(at - order.begin()) + (backward ? count - 1 : 1)) % count;
  order[size_t(next)]->SetFocus();
  return true;
}

bool Form::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(*this, canClose);
  return canClose;
}

void Form::Close() {
  if (!CloseQuery()) return;
  SetVisible(false);
  ClosedFlag = true;
  if (OnClose) OnClose(*this);
  if (Application::Instance().MainForm() == this) Application::Instance().Terminate();
}

void Form::DoCreate() {
  if (Created) return;
  Created = true;
  if (OnCreate) OnCreate(*this);
}

void Form::DoDestroy() {
  if (DestroyRaised) return;
  DestroyRaised = true;
  if (Created && OnDestroy) Guarded([this] { OnDestroy(*this); });
}

bool Form::KeyDown(int key, ShiftState shift) {
  if (OnKeyDown) {
    OnKeyDown(*this, key, shift);
    if (key == 0) return true;
  }
  if (key != KeyReturn) return false;
  Button* button = DefaultControl ? DefaultControl : FindDefaultButton(*this);
  if (button == nullptr || !button->IsVisible() || !button->Enabled()) return false;
  button->PerformClick();
  return true;
}

}  // namespace flumari::ui
