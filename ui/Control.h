// The base of every visual control: geometry, layout settings, common properties, events,
// the native widget, and the entry points through which a backend reports user actions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Component.h"
#include "ui/Backend.h"
#include "ui/Canvas.h"
#include "ui/UiTypes.h"

namespace flumari::ui {

class Form;

// Control style flags.
enum ControlStyleFlag : unsigned {
  StyleAcceptsControls = 1,  // may be the parent of other controls
  StyleSetCaption = 2,       // the caption follows the component name at design time
  StyleOpaque = 4,           // paints every pixel itself: no background fill
};

class Control : public base::Component {
 public:
  explicit Control(base::Component* owner = nullptr);
  ~Control() override;

  // Parent and children; children are kept in the order they got their parent, which is
  // the order in which the layout places aligned controls.
  Control* Parent() const { return ParentControl; }
  void SetParent(Control* parent);
  const std::vector<Control*>& Controls() const { return Children; }
  ui::Form* ParentForm();  // the outermost form, or null

  // Geometry in pixels of the parent's client area.
  int Left() const { return Bounds.Left; }
  int Top() const { return Bounds.Top; }
  int Width() const { return Bounds.Width(); }
  int Height() const { return Bounds.Height(); }
  Rect BoundsRect() const { return Bounds; }
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  // The client area, where children and paint live; (0, 0) is its top-left corner.
  virtual Rect ClientRect() const;
  // The part of the client area that aligned children share (a bevel takes its border).
  virtual Rect AdjustedClientRect() const { return ClientRect(); }
  int ClientWidth() const { return ClientRect().Width(); }
  int ClientHeight() const { return ClientRect().Height(); }
  virtual void SetClientSize(int width, int height);
  // A point of this control's client area in the client area of `ancestor` (null: the form).
  Point ClientToAncestor(Point p, const Control* ancestor = nullptr) const;

  // Layout settings (see Layout.h).
  ui::Align Align() const { return AlignValue; }
  void SetAlign(ui::Align align);
  // While held, no layout runs anywhere in this control's tree; EnableAlign lays the whole
  // tree out once. A form is built that way, so that anchors are taken against the finished
  // layout rather than against parents whose later siblings do not exist yet.
  void DisableAlign() { ++AlignHolds; }
  void EnableAlign();
  bool AlignHeld() const;
  ui::Anchors Anchors() const { return AnchorsValue; }
  void SetAnchors(ui::Anchors anchors);
  const ui::BorderSpacing& BorderSpacing() const { return Spacing; }
  void SetBorderSpacing(const ui::BorderSpacing& spacing);
  const ui::Constraints& Constraints() const { return Limits; }
  void SetConstraints(const ui::Constraints& constraints);
  bool AutoSize() const { return AutoSizeValue; }
  void SetAutoSize(bool value);

  // Common properties.
  const std::string& Caption() const { return TextValue; }
  void SetCaption(const std::string& utf8) { SetText(utf8); }
  const std::string& Text() const { return TextValue; }
  virtual void SetText(const std::string& utf8);
  const std::string& Hint() const { return HintValue; }
  void SetHint(const std::string& utf8);
  bool ShowHint() const { return ShowHintValue; }
  void SetShowHint(bool value);
  bool ParentShowHint() const { return ParentShowHintValue; }
  void SetParentShowHint(bool value);
  bool Enabled() const { return EnabledValue; }
  void SetEnabled(bool value);
  bool Visible() const { return VisibleValue; }
  void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool IsVisible() const;  // visible together with every parent
  ui::Color Color() const { return ColorValue; }
  // Color::Default() takes the parent's colour, and at the form the toolkit's.
  void SetColor(ui::Color colour);
  ui::Color BackgroundColor() const;
  ui::Cursor Cursor() const { return CursorValue; }
  void SetCursor(ui::Cursor cursor);
  unsigned ControlStyle() const { return Style; }
  void SetControlStyle(unsigned style);

  // Native widget.
  bool HandleAllocated() const { return Native != nullptr; }
  NativeWidget* NativeHandle() const { return Native.get(); }
  // Creates the native widgets of this control and its parents when a backend runs.
  void HandleNeeded();
  void Invalidate();
  // Invalidate and paint at once, before returning (a video frame).
  void Repaint();
  void SetFocus();
  bool Focused() const;  // the keyboard focus is on the control's widget

  // Scales geometry, spacing and limits by num / den, with every child (pixel density).
  virtual void ScaleBy(int num, int den);
  // Places the children by the layout rules and pushes the results to the backend.
  void Realign();

  // Events.
  NotifyEvent OnClick;
  NotifyEvent OnDblClick;
  MouseEvent OnMouseDown;
  MouseEvent OnMouseUp;
  MouseMoveEvent OnMouseMove;
  NotifyEvent OnResize;

  // Entry points for backends: user actions on the native widget, on the UI thread.
  // Exceptions of the handlers go to the application's exception handling.
  void NativeClicked();
  void NativeDoubleClicked();
  void NativeMouseDown(MouseButton button, ShiftState shift, int x, int y);
  void NativeMouseUp(MouseButton button, ShiftState shift, int x, int y);
  void NativeMouseMove(ShiftState shift, int x, int y);
  void NativeTextChanged(const std::string& utf8);  // Edit
  void NativeChecked(bool checked);                 // CheckBox
  void NativeItemIndexChanged(int index);           // RadioGroup, ComboBox, ListBox, CheckListBox
  void NativeItemChecked(int index, bool checked);  // CheckListBox
  void NativePositionChanged(int value);            // SpinEdit, TrackBar
  void NativePaint(NativeCanvas& canvas);           // Container, Form: paint the client area
  bool NativeKeyDown(int key, ShiftState shift);    // true when the core used the key
  void NativeClientResized(int width, int height);  // Form: the window manager resized it
  bool NativeCloseQuery();                          // Form: true when it may close
  void NativeFilesDropped(const std::vector<std::string>& fileNames);  // Form
  void NativeRealized();    // the native window now exists (GTK realize)
  // Form: Tab (backward with Shift) while `focused` (null: no control) has the focus; true
  // when the core moved the focus.
  bool NativeTabPressed(Control* focused, bool backward);

 protected:
  // Overridable steps, in the spirit of the usual visual component model.
  virtual WidgetKind Kind() const { return WidgetKind::Container; }
  virtual Size ControlClassDefaultSize() const { return {75, 50}; }
  virtual void CreateWnd();      // makes the native widget; overrides call the base first
  // Drops it when the control leaves its parent or the parent's window goes; overrides call
  // the base last. Not called from the destructor: a derived class ends its own native work
  // there.
  virtual void DestroyWnd();
  virtual void InitializeNative(NativeWidget& native);  // pushes kind-specific state
  virtual void BoundsChanged() {}
  virtual void DoOnResize();
  virtual void VisibleChanged() {}
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(MouseButton button, ShiftState shift, int x, int y);
  virtual void MouseUp(MouseButton button, ShiftState shift, int x, int y);
  virtual void MouseMove(ShiftState shift, int x, int y);
  virtual void TextChangedByUser(const std::string& utf8) {}
  virtual void CheckedByUser(bool checked) {}
  virtual void ItemIndexChangedByUser(int index) {}
  virtual void ItemCheckedByUser(int index, bool checked) {}
  virtual void PositionChangedByUser(int value) {}
  virtual bool KeyDown(int key, ShiftState shift) { return false; }
  virtual void PaintWindow(ui::Canvas& canvas) {}
  virtual void Realized() {}
  virtual void ChildrenAligned() {}
  // Scales what a control keeps besides its geometry (the size of the text it paints).
  virtual void ScaleContent(int num, int den) {}
  // Bounds kept in step with the layout without recording a new anchor base; `push` false
  // when the native widget already has them.
  void ApplyBounds(const Rect& bounds, bool push = true);
  // Constructors of derived classes start at their class's default size with this.
  void UseClassDefaultSize();
  // The text as the native widget already shows it (a user's edit), without pushing it back.
  void StoreText(const std::string& utf8) { TextValue = utf8; }
  // Hint text as the native widget should show it.
  bool EffectiveShowHint() const;

  friend void AlignChildren(Control& parent);
  friend class Form;

 private:
  void DestroyHandleTree();
  void CreateHandleTree();
  void InvalidateTree();
  void RealignTree();
  void ScaleFields(int num, int den);
  void PushBounds();
  void ParentRealign();
  void CaptureAnchorBase();
  bool SizeKnown() const;

  Control* ParentControl = nullptr;
  std::vector<Control*> Children;
  Rect Bounds;
  ui::Align AlignValue = ui::Align::NoAlign;
  ui::Anchors AnchorsValue = DefaultAnchors;
  ui::BorderSpacing Spacing;
  ui::Constraints Limits;
  bool AutoSizeValue = false;
  std::string TextValue;
  std::string HintValue;
  bool ShowHintValue = false;
  bool ParentShowHintValue = true;
  bool EnabledValue = true;
  bool VisibleValue = true;
  ui::Color ColorValue = ui::Color::Default();
  ui::Cursor CursorValue = ui::Cursor::Default;
  unsigned Style = StyleAcceptsControls | StyleSetCaption;
  std::unique_ptr<NativeWidget> Native;
  bool Destroying = false;
  bool InRealign = false;
  bool RealignAgain = false;
  bool PlacedByLayout = false;
  int AlignHolds = 0;

 public:
  // Anchor base: the bounds last set and the parent's client size at that moment; the
  // layout moves anchored controls relative to it. Read by the layout only.
  struct AnchorBase {
    Rect Bounds;
    Size ParentClient;
    bool ParentKnown = false;
  };
  const AnchorBase& AnchorReference() const { return Base; }

 private:
  AnchorBase Base;
};

}  // namespace flumari::ui
