/*
 * Keeps the tree of controls, their geometry and properties, and mirrors them in native widgets
 * once a backend runs. Setters store the value first and push it only if a widget exists; creating
 * the widget later replays the stored state, so controls can be set up in either order. Changes of
 * geometry end in Realign, which places the children and in turn resizes them. Calls from the
 * backend run through Guarded into overridable methods, whose defaults here fire the public events
 * or do nothing.
 */
#include "ui/Control.h"

#include <algorithm>

#include "ui/Application.h"
#include "ui/Form.h"
#include "ui/Layout.h"

namespace flumari::ui {

namespace {

// Rounded num / den scaling, symmetric for negative values.
int MulDiv(int value, int num, int den) {
  // The product needs 64 bits. Half of `den` is added to the magnitude, so 7 * 3 / 2 gives 11 and
  // -7 gives -11; `den` must be positive.
  const long long p = (long long)value * num;
  return int(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

}  // namespace

Control::Control(base::Component* owner) : base::Component(owner) {
  // Within this constructor the virtual size is Control's own, 75x50; derived constructors call
  // the method again to get theirs.
  UseClassDefaultSize();
}

Control::~Control() {
  // Set first: from here on Realign does nothing for this control, and no new widget is created
  // for it.
  Destroying = true;
  // A copy, because each SetParent(nullptr) erases the child from Children. The children are
  // detached, not deleted, and their widgets go before this one's.
  const std::vector<Control*> children = Children;
  for (Control* child : children) child->SetParent(nullptr);
  DestroyHandleTree();
  if (ParentControl != nullptr) {
    Control* parent = ParentControl;
    auto& list = parent->Children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    ParentControl = nullptr;
    // Runs after the removal from the list, so the remaining siblings are laid out without this
    // control.
    if (!parent->Destroying) parent->Realign();
  }
}

void Control::UseClassDefaultSize() {
  const Size s = ControlClassDefaultSize();
  Bounds = Rect::FromBounds(Bounds.Left, Bounds.Top, s.Width, s.Height);
  Base.Bounds = Bounds;
}

Form* Control::ParentForm() {
  Control* c = this;
  Form* found = nullptr;
  while (c != nullptr) {
    // The search goes on after a hit, so for a form inside another form the outer one wins.
    if (auto* f = dynamic_cast<Form*>(c)) found = f;
    c = c->ParentControl;
  }
  return found;
}

void Control::SetParent(Control* parent) {
  if (parent == ParentControl) return;
  if (ParentControl != nullptr) {
    // The widget was created inside the old parent's widget, so it is dropped before the move
    // rather than carried over.
    DestroyHandleTree();
    Control* old = ParentControl;
    auto& list = old->Children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    ParentControl = nullptr;
    if (!old->Destroying) old->Realign();
  }
  ParentControl = parent;
  if (parent == nullptr) return;
  parent->Children.push_back(this);
  // Needs ParentControl to be set already, since the anchor base records the new parent's client
  // size.
  CaptureAnchorBase();
  if (parent->HandleAllocated()) CreateHandleTree();
  parent->Realign();
}

Rect Control::ClientRect() const { return {0, 0, Bounds.Width(), Bounds.Height()}; }

void Control::SetClientSize(int width, int height) {
  const Rect outer = BoundsRect();
  const Rect inner = ClientRect();
  // Adds back whatever the frame takes: with an outer width of 100 and an inner one of 96, a
  // client width of 200 asks for 204.
  SetBounds(outer.Left, outer.Top, width + outer.Width() - inner.Width(),
            height + outer.Height() - inner.Height());
}

Point Control::ClientToAncestor(Point p, const Control* ancestor) const {
  const Control* c = this;
  // Stops at the topmost control without adding its own position. A point at x 5 in a control at
  // 10, inside a panel at 20 on the form, becomes 35.
  while (c != nullptr && c != ancestor && c->ParentControl != nullptr) {
    p.X += c->Bounds.Left;
    p.Y += c->Bounds.Top;
    c = c->ParentControl;
  }
  return p;
}

bool Control::SizeKnown() const {
  // An aligned control gets its real size from the layout; until PlacedByLayout is set, its size
  // is provisional and no base for anchors.
  return ParentControl == nullptr || AlignValue == ui::Align::NoAlign || PlacedByLayout;
}

void Control::CaptureAnchorBase() {
  Base.Bounds = Bounds;
  // Stays false when the parent's size is still provisional; ParentClient then holds an older
  // value and must not be used.
  Base.ParentKnown = false;
  if (ParentControl != nullptr && ParentControl->SizeKnown()) {
    const Rect client = ParentControl->AdjustedClientRect();
    Base.ParentClient = {client.Width(), client.Height()};
    Base.ParentKnown = true;
  }
}

void Control::SetBounds(int left, int top, int width, int height) {
  width = ConstrainWidth(Limits, width);
  height = ConstrainHeight(Limits, height);
  const Rect r = Rect::FromBounds(left, top, width, height);
  if (r != Bounds) ApplyBounds(r);
  // Recorded even when the bounds did not change, because the parent's size may have. This is what
  // sets SetBounds apart from ApplyBounds, which leaves the base alone.
  CaptureAnchorBase();
  ParentRealign();
}

void Control::ApplyBounds(const Rect& bounds, bool push) {
  if (bounds == Bounds) return;
  const bool sized = bounds.Width() != Bounds.Width() || bounds.Height() != Bounds.Height();
  Bounds = bounds;
  // Bounds is already updated here, so code reached from the push or the hooks sees the new
  // geometry, and a repeated call with the same bounds ends at the first test.
  if (push) PushBounds();
  Guarded([this] { BoundsChanged(); });
  // Children are placed relative to this control, so a mere move needs neither layout nor
  // OnResize.
  if (sized) {
    Realign();
    Guarded([this] { DoOnResize(); });
  }
}

void Control::PushBounds() {
  if (Native) Native->SetBounds(Bounds);
}

void Control::ParentRealign() {
  if (ParentControl != nullptr && !ParentControl->Destroying) ParentControl->Realign();
}

bool Control::AlignHeld() const {
  for (const Control* c = this; c != nullptr; c = c->ParentControl)
    if (c->AlignHolds > 0) return true;
  return false;
}

void Control::EnableAlign() {
  // Holds nest: two DisableAlign calls need two EnableAlign calls, and a surplus one is ignored.
  // If an ancestor still holds, its own release lays out this branch.
  if (AlignHolds > 0 && --AlignHolds == 0 && !AlignHeld()) RealignTree();
}

void Control::Realign() {
  if (Destroying || AlignHeld()) return;
  // Placing a child can call back into its parent's Realign. The nested call only leaves a note,
  // and the loop below runs another pass.
  if (InRealign) {
    RealignAgain = true;
    return;
  }
  InRealign = true;
  // The limit of four passes ends layouts that keep changing their own input.
  for (int pass = 0; pass < 4; ++pass) {
    RealignAgain = false;
    AlignChildren(*this);
    if (!RealignAgain) break;
  }
  InRealign = false;
  ChildrenAligned();
}

void Control::RealignTree() {
  // Parent before children, as the children's layout depends on the size they are given here.
  Realign();
  for (Control* child : Children) child->RealignTree();
}

void Control::SetAlign(ui::Align align) {
  if (align == AlignValue) return;
  AlignValue = align;
  CaptureAnchorBase();
  ParentRealign();
}

void Control::SetAnchors(ui::Anchors anchors) {
  AnchorsValue = anchors;
  CaptureAnchorBase();
  ParentRealign();
}

void Control::SetBorderSpacing(const ui::BorderSpacing& spacing) {
  Spacing = spacing;
  ParentRealign();
}

void Control::SetConstraints(const ui::Constraints& constraints) {
  Limits = constraints;
  // Sends the current bounds through SetBounds again, which applies the new limits at once.
  SetBounds(Left(), Top(), Width(), Height());
}

void Control::SetAutoSize(bool value) {
  AutoSizeValue = value;
  ParentRealign();
}

void Control::SetText(const std::string& utf8) {
  if (utf8 == TextValue) return;
  TextValue = utf8;
  if (Native) Native->SetText(TextValue);
}

bool Control::EffectiveShowHint() const {
  const Control* c = this;
  while (c != nullptr) {
    // Climbs while the control follows its parent; the first one that does not, or the topmost,
    // decides with its own ShowHint.
    if (!c->ParentShowHintValue || c->ParentControl == nullptr) return c->ShowHintValue;
    c = c->ParentControl;
  }
  return false;
}

void Control::SetHint(const std::string& utf8) {
  HintValue = utf8;
  // With hints off the widget gets an empty text while HintValue keeps the real one, so
  // SetShowHint can bring it back by calling SetHint again.
  if (Native) Native->SetHint(EffectiveShowHint() ? HintValue : std::string());
}

void Control::SetShowHint(bool value) {
  ShowHintValue = value;
  ParentShowHintValue = false;
  SetHint(HintValue);
}

void Control::SetParentShowHint(bool value) {
  ParentShowHintValue = value;
  SetHint(HintValue);
}

void Control::SetEnabled(bool value) {
  if (value == EnabledValue) return;
  EnabledValue = value;
  if (Native) Native->SetEnabled(value);
}

void Control::SetVisible(bool value) {
  if (value == VisibleValue) return;
  VisibleValue = value;
  if (Native) Native->SetVisible(value);
  // Showing or hiding can change the room left for siblings, so the parent is laid out before
  // VisibleChanged runs.
  ParentRealign();
  Guarded([this] { VisibleChanged(); });
}

bool Control::IsVisible() const {
  for (const Control* c = this; c != nullptr; c = c->ParentControl)
    if (!c->VisibleValue) return false;
  return true;
}

void Control::SetColor(ui::Color colour) {
  ColorValue = colour;
  // Children may take their background from this colour, so the whole branch is repainted.
  InvalidateTree();
}

void Control::InvalidateTree() {
  Invalidate();
  for (Control* child : Children) child->InvalidateTree();
}

ui::Color Control::BackgroundColor() const {
  // The nearest control with a colour of its own wins, starting with this one; the backend's face
  // colour, or a light grey without a backend, comes last.
  for (const Control* c = this; c != nullptr; c = c->ParentControl)
    if (!c->ColorValue.IsDefault) return c->ColorValue;
  Backend* backend = Application::Instance().BackendOrNull();
  return backend ? backend->FaceColor() : Color::Rgb(240, 240, 240);
}

void Control::SetCursor(ui::Cursor cursor) {
  CursorValue = cursor;
  if (Native) Native->SetCursor(cursor);
}

void Control::SetControlStyle(unsigned style) {
  Style = style;
  if (Native) Native->SetOption(WidgetOption::Opaque, (Style & StyleOpaque) != 0);
}

void Control::HandleNeeded() {
  if (Native) return;
  if (ParentControl != nullptr) {
    // The recursion climbs to the top. When the parent had its widget already it returns at once,
    // and this control's own is made below.
    ParentControl->HandleNeeded();  // creates this one too, with the parent's tree
    if (Native) return;
  }
  CreateHandleTree();
}

void Control::CreateHandleTree() {
  // A control that has a widget ends the walk here; its children got theirs along with it or in
  // SetParent.
  if (Native || Destroying) return;
  Backend* backend = Application::Instance().BackendOrNull();
  if (backend == nullptr) return;
  // A widget is created inside its parent's, so the parent's must exist first. SetParent or
  // HandleNeeded comes back here later.
  if (ParentControl != nullptr && !ParentControl->Native) return;
  CreateWnd();
  if (!Native) return;
  for (Control* child : Children) child->CreateHandleTree();
}

void Control::CreateWnd() {
  Backend& backend = Application::Instance().Backend();
  Native = backend.CreateWidget(Kind(), *this, ParentControl ? ParentControl->Native.get() : nullptr);
  InitializeNative(*Native);
  // Shown last, after InitializeNative has set bounds, text and the rest.
  Native->SetVisible(VisibleValue);
  // A control that sizes itself to its content learns that size only from its native widget;
  // no toolkit is relied on to report a resize that lays the parent out again (Qt does not).
  if (AutoSizeValue) ParentRealign();
}

void Control::InitializeNative(NativeWidget& native) {
  native.SetBounds(Bounds);
  native.SetText(TextValue);
  native.SetHint(EffectiveShowHint() ? HintValue : std::string());
  native.SetEnabled(EnabledValue);
  native.SetCursor(CursorValue);
  if (Kind() == WidgetKind::Container) native.SetOption(WidgetOption::Opaque, (Style & StyleOpaque) != 0);
}

void Control::DestroyWnd() { Native.reset(); }

void Control::DestroyHandleTree() {
  if (!Native) return;
  // Children first, while the parent widget that contains theirs still exists.
  for (Control* child : Children) child->DestroyHandleTree();
  if (Destroying)
    Control::DestroyWnd();  // the derived part is gone already
  else
    DestroyWnd();
}

void Control::Invalidate() {
  if (Native) Native->Invalidate();
}

void Control::Repaint() {
  if (!Native) return;
  Native->Invalidate();
  // Invalidate alone only marks the area; Update has it painted before the call returns.
  Native->Update();
}

void Control::SetFocus() {
  if (Native) Native->SetFocus();
}

bool Control::Focused() const { return Native != nullptr && Native->HasFocus(); }

void Control::ScaleFields(int num, int den) {
  auto scale = [&](const Rect& r) {
    // Width and height are scaled by themselves rather than from the edges, so equal sizes stay
    // equal wherever the control sits: 75 at 144 / 96 is 113.
    return Rect::FromBounds(MulDiv(r.Left, num, den), MulDiv(r.Top, num, den),
                            MulDiv(r.Width(), num, den), MulDiv(r.Height(), num, den));
  };
  Bounds = scale(Bounds);
  // The anchor base is scaled along with the bounds; otherwise the next layout would take the new
  // density for a resize of the parent.
  Base.Bounds = scale(Base.Bounds);
  Base.ParentClient = {MulDiv(Base.ParentClient.Width, num, den),
                       MulDiv(Base.ParentClient.Height, num, den)};
  for (int* v : {&Spacing.Around, &Spacing.Left, &Spacing.Top, &Spacing.Right, &Spacing.Bottom,
                 &Limits.MinWidth, &Limits.MinHeight, &Limits.MaxWidth, &Limits.MaxHeight})
    *v = MulDiv(*v, num, den);
  ScaleContent(num, den);
  for (Control* child : Children) child->ScaleFields(num, den);
}

void Control::ScaleBy(int num, int den) {
  if (num == den || num <= 0 || den <= 0) return;
  // The whole tree is scaled before any layout runs, so that no pass mixes old and new units.
  ScaleFields(num, den);
  PushBounds();
  RealignTree();
  // ApplyBounds pushes only bounds that differ from the stored ones, so a child left exactly where
  // the scaling put it gets its push here.
  for (Control* child : Children) child->PushBounds();
}

void Control::DoOnResize() {
  if (OnResize) OnResize(*this);
}

void Control::Click() {
  if (OnClick) OnClick(*this);
}

void Control::DblClick() {
  if (OnDblClick) OnDblClick(*this);
}

void Control::MouseDown(MouseButton button, ShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(*this, button, shift, x, y);
}

void Control::MouseUp(MouseButton button, ShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(*this, button, shift, x, y);
}

void Control::MouseMove(ShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(*this, shift, x, y);
}

// Entry points of the backends.

void Control::NativeClicked() { Guarded([this] { Click(); }); }
void Control::NativeDoubleClicked() { Guarded([this] { DblClick(); }); }

void Control::NativeMouseDown(MouseButton button, ShiftState shift, int x, int y) {
  Guarded([&] { MouseDown(button, shift, x, y); });
}

void Control::NativeMouseUp(MouseButton button, ShiftState shift, int x, int y) {
  Guarded([&] { MouseUp(button, shift, x, y); });
}

void Control::NativeMouseMove(ShiftState shift, int x, int y) {
  Guarded([&] { MouseMove(shift, x, y); });
}

void Control::NativeTextChanged(const std::string& utf8) {
  Guarded([&] { TextChangedByUser(utf8); });
}

void Control::NativeChecked(bool checked) { Guarded([&] { CheckedByUser(checked); }); }

void Control::NativeItemIndexChanged(int index) {
  Guarded([&] { ItemIndexChangedByUser(index); });
}

void Control::NativeItemChecked(int index, bool checked) {
  Guarded([&] { ItemCheckedByUser(index, checked); });
}

void Control::NativePositionChanged(int value) {
  Guarded([&] { PositionChangedByUser(value); });
}

void Control::NativePaint(NativeCanvas& native) {
  Guarded([&] {
    // Lives for this call only, so pen, brush and font start from their defaults at each paint,
    // apart from the brush colour set next.
    ui::Canvas canvas(&native);
    canvas.Brush().Colour = BackgroundColor();
    if ((Style & StyleOpaque) == 0) canvas.FillRect(ClientRect());
    PaintWindow(canvas);
  });
}

bool Control::NativeKeyDown(int key, ShiftState shift) {
  bool used = false;
  // `used` stays false if the handler throws before returning, and the backend then treats the key
  // as unhandled.
  Guarded([&] { used = KeyDown(key, shift); });
  return used;
}

void Control::NativeClientResized(int width, int height) {
  Guarded([&] {
    // The window already has this size, so it is not pushed back; limits are not applied and the
    // anchor base stays as it was.
    ApplyBounds(Rect::FromBounds(Bounds.Left, Bounds.Top, width, height), false);
  });
}

bool Control::NativeCloseQuery() {
  bool closed = false;
  Guarded([&] {
    if (auto* form = dynamic_cast<Form*>(this)) {
      form->Close();
      // Reports whether the form really closed, not merely that Close was called; a control that
      // is no form answers false.
      closed = form->Closed();
    }
  });
  return closed;
}

void Control::NativeFilesDropped(const std::vector<std::string>& fileNames) {
  Guarded([&] {
    if (auto* form = dynamic_cast<Form*>(this))
      if (form->OnDropFiles && form->AllowDropFiles()) form->OnDropFiles(*form, fileNames);
  });
}

void Control::NativeRealized() { Guarded([this] { Realized(); }); }

bool Control::NativeTabPressed(Control* focused, bool backward) {
  bool moved = false;
  Guarded([&] {
    // For a control that is no form `moved` stays false, which leaves the Tab key to the toolkit.
    if (auto* form = dynamic_cast<Form*>(this)) moved = form->FocusNext(focused, backward);
  });
  return moved;
}

}  // namespace flumari::ui
