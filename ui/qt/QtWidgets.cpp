// Native widgets of the Qt backend. The core places every widget itself: children are plain
// children of their parent form's or custom-drawn control's widget, at the rectangle they
// are given, with no Qt layout in between.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/Form.h"
#include "ui/qt/QtCanvas.h"
#include "ui/qt/QtInternal.h"
#include "ui/qt/QtNative.h"

namespace flumari::ui::qt {

// Counts how many Report calls are on the stack, over all widgets of the backend. Report raises
// and lowers it, and the destructor of QtNativeWidget reads it to choose between deleting a Qt
// widget at once and leaving it to the event loop. It returns a reference so that both work on the
// same variable, a plain int without locking, which ties its use to the GUI thread.
int& DispatchDepth() {
  static int depth = 0;
  return depth;
}

// Gives navigation keys the core's own codes and other keys a lower-case code point, or 0 when
// there is none. Key_A is 0x41 and comes out as 0x61, with or without Shift.
int TranslateKey(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return KeyReturn;
    case Qt::Key_Escape: return KeyEscape;
    case Qt::Key_Tab: return KeyTab;
    case Qt::Key_Backspace: return KeyBackspace;
    case Qt::Key_Delete: return KeyDelete;
    case Qt::Key_Left: return KeyLeft;
    case Qt::Key_Right: return KeyRight;
    case Qt::Key_Up: return KeyUp;
    case Qt::Key_Down: return KeyDown;
    case Qt::Key_Home: return KeyHome;
    case Qt::Key_End: return KeyEnd;
    case Qt::Key_PageUp: return KeyPageUp;
    case Qt::Key_PageDown: return KeyPageDown;
    default: break;
  }
  // Qt codes of printable keys are their upper-case code points.
  const int key = event.key();
  // Qt numbers its non-character keys from 0x01000000 up, above the last code point 0x10FFFF, so
  // they fail this test. They fall through to the event's text, which is empty for a function key
  // and gives 0.
  if (key > 0 && key < 0x110000) return int(QChar::toLower(char32_t(key)));
  const QString text = event.text();
  return text.isEmpty() ? 0 : int(text.toLower().toUcs4().value(0));
}

// The buttons are those held after the event: Qt includes the button just pressed in a press
// event, but no longer the one just released in a release event. Key events have no buttons, and
// their caller passes an empty set.
ShiftState TranslateModifiers(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  ShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= ShiftKey;
  if (modifiers & Qt::ControlModifier) s |= ControlKey;
  if (modifiers & Qt::AltModifier) s |= AltKey;
  if (buttons & Qt::LeftButton) s |= LeftButton;
  if (buttons & Qt::RightButton) s |= RightButton;
  if (buttons & Qt::MiddleButton) s |= MiddleButton;
  return s;
}

Qt::CursorShape CursorShapeFor(ui::Cursor cursor) {
  switch (cursor) {
    case ui::Cursor::Hourglass: return Qt::WaitCursor;
    case ui::Cursor::SizeWE: return Qt::SizeHorCursor;
    case ui::Cursor::SizeNS: return Qt::SizeVerCursor;
    default: return Qt::ArrowCursor;
  }
}

namespace {

class QtNativeWidget;

// Calls into the core from a Qt event. The handler may free the control and its native
// widget: nothing of `this` is touched after the call, and widgets freed meanwhile wait for
// Qt to leave their code (see the destructor).
template <class F>
void Report(F&& call) {
  // A scope object and not a pair of statements, so that the depth also falls when the handler
  // throws. Nested reports, such as a handler that opens another window which paints, simply count
  // higher.
  struct Depth {
    Depth() { ++DispatchDepth(); }
    ~Depth() { --DispatchDepth(); }
  } depth;
  call();
}

// Programmatic changes raise no native events: handlers return at once while this is set.
struct Updating {
  // A counter and not a flag, because guarded methods call each other: SetOption with Columns
  // calls SetItemIndex, which has a guard of its own. With a flag the inner guard would lift the
  // block while the outer method was still at work.
  explicit Updating(int& counter) : Counter(counter) { ++Counter; }
  ~Updating() { --Counter; }
  int& Counter;
};

MouseButton ButtonOf(Qt::MouseButton button) {
  return button == Qt::RightButton ? MouseButton::Right
         : button == Qt::MiddleButton ? MouseButton::Middle
                                      : MouseButton::Left;
}

QPoint PosOf(const QMouseEvent& event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return event.position().toPoint();
#else
  return event.pos();
#endif
}

// The control of a widget, found again from Qt's focus widget, which may lie inside it.
constexpr const char* ControlProperty = "flumariControl";

// Forms and custom-drawn controls: painted by the core, with mouse, keys, closing and drops.
class SurfaceWidget : public QWidget {
 public:
  // Mouse tracking makes Qt send moves with no button held, which the core needs for hover
  // effects. Without a focus policy, CanFocus answers false for a custom-drawn control.
  SurfaceWidget(Control& owner, bool form, QWidget* parent)
      : QWidget(parent), Owner(&owner), IsForm(form) {
    setMouseTracking(true);
    if (!form) setFocusPolicy(Qt::NoFocus);
  }

  // Cleared when the native widget goes while Qt still runs code of this widget.
  void Detach() { Owner = nullptr; }
  // Both settings are needed: Qt delivers drag events only to widgets that accept drops, and the
  // handlers below check AcceptFiles again before they take one.
  void SetAcceptFiles(bool value) {
    AcceptFiles = value;
    setAcceptDrops(value);
  }

 protected:
  // If the handler frees the control, the destructor puts off deleting this widget, because Report
  // has raised the depth. The painter's device therefore outlives the painter, which ends with
  // this method.
  void paintEvent(QPaintEvent*) override {
    if (Owner == nullptr) return;
    QPainter painter(this);
    PainterCanvas canvas(painter);
    Control* owner = Owner;
    Report([&] { owner->NativePaint(canvas); });
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (Owner == nullptr) return;
    if (event->button() == Qt::LeftButton) LeftDown = true;
    const QPoint p = PosOf(*event);
    Control* owner = Owner;
    Report([&] {
      owner->NativeMouseDown(ButtonOf(event->button()),
                             TranslateModifiers(event->modifiers(), event->buttons()), p.x(), p.y());
    });
  }

  // The core gets the release first and the click second. A click needs the left button to have
  // gone down here and to come up inside the client area, so dragging off the control before
  // letting go cancels it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (Owner == nullptr) return;
    const QPoint p = PosOf(*event);
    const bool click = event->button() == Qt::LeftButton && LeftDown;
    // Cleared before the reports, since a handler may run a nested event loop that brings new
    // mouse events to this widget. The local click keeps the answer for this release.
    if (event->button() == Qt::LeftButton) LeftDown = false;
    Control* owner = Owner;
    Report([&] {
      owner->NativeMouseUp(ButtonOf(event->button()),
                           TranslateModifiers(event->modifiers(), event->buttons()), p.x(), p.y());
    });
    // The handler may have freed the control.
    if (Owner == nullptr || !click || !Owner->ClientRect().Contains({p.x(), p.y()})) return;
    Report([&] { owner->NativeClicked(); });
  }

  // Qt sends a double click in place of the second press, and LeftDown stays false. The core thus
  // sees down, up, click, double click, up: the second release brings no second click.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (Owner == nullptr || event->button() != Qt::LeftButton) return;
    Control* owner = Owner;
    Report([&] { owner->NativeDoubleClicked(); });
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (Owner == nullptr) return;
    const QPoint p = PosOf(*event);
    Control* owner = Owner;
    Report([&] {
      owner->NativeMouseMove(TranslateModifiers(event->modifiers(), event->buttons()), p.x(), p.y());
    });
  }

  // Only forms report their size, since the core sets that of child controls itself. A size equal
  // to the form's bounds is left out, which keeps a resize that the core already knows of from
  // coming back as a change by the user.
  void resizeEvent(QResizeEvent* event) override {
    if (Owner == nullptr || !IsForm) return;
    const int w = event->size().width(), h = event->size().height();
    const Rect bounds = Owner->BoundsRect();
    if (bounds.Width() == w && bounds.Height() == h) return;
    Control* owner = Owner;
    Report([&] { owner->NativeClientResized(w, h); });
  }

  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the core hides the form itself when it may close
    if (Owner == nullptr) return;
    Control* owner = Owner;
    Report([&] { owner->NativeCloseQuery(); });
  }

  // An ignored key event goes on to the parent widget, so Return or Escape climbs through
  // custom-drawn controls until it meets the form. There it counts as accepted only if the core
  // used it.
  void keyPressEvent(QKeyEvent* event) override {
    // Reaches the form when the focused widget did not use the key.
    const int key = TranslateKey(*event);
    if (Owner == nullptr || !IsForm || (key != KeyReturn && key != KeyEscape)) {
      event->ignore();
      return;
    }
    // Lists take Return as their own, although Qt passes it on.
    if (qobject_cast<QAbstractItemView*>(QApplication::focusWidget()) != nullptr) {
      event->ignore();
      return;
    }
    bool used = false;
    Control* owner = Owner;
    Report([&] { used = owner->NativeKeyDown(key, TranslateModifiers(event->modifiers(), {})); });
    event->setAccepted(used);
  }

  void dragEnterEvent(QDragEnterEvent* event) override {
    if (AcceptFiles && event->mimeData()->hasUrls()) event->acceptProposedAction();
  }

  void dragMoveEvent(QDragMoveEvent* event) override {
    if (AcceptFiles && event->mimeData()->hasUrls()) event->acceptProposedAction();
  }

  // URLs that are not local files are skipped. The drop is accepted even if no file is left, but
  // then the core hears nothing of it.
  void dropEvent(QDropEvent* event) override {
    if (Owner == nullptr || !AcceptFiles) return;
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    if (files.empty()) return;
    Control* owner = Owner;
    Report([&] { owner->NativeFilesDropped(files); });
  }

  // Tab goes through the controls in the order the core gives, not in Qt's order (that in
  // which the widgets were made).
  bool focusNextPrevChild(bool next) override {
    // A custom-drawn control leaves this to QWidget, whose version asks the parent in turn, so the
    // request arrives at the form, which alone knows the core's order.
    if (Owner == nullptr || !IsForm) return QWidget::focusNextPrevChild(next);
    Control* focused = nullptr;
    // Climbs from Qt's focus widget to the nearest widget that carries the control property. A
    // radio button has none, so the walk goes on to its group box and finds the radio group's
    // control. It stops below the form, so focused stays null when the form itself or nothing has
    // the focus.
    for (QWidget* w = QApplication::focusWidget(); w != nullptr && w != this && focused == nullptr;
         w = w->parentWidget())
      focused = static_cast<Control*>(w->property(ControlProperty).value<void*>());
    bool moved = false;
    Control* owner = Owner;
    Report([&] { moved = owner->NativeTabPressed(focused, !next); });
    return moved || QWidget::focusNextPrevChild(next);
  }

  void showEvent(QShowEvent*) override {
    if (Owner == nullptr || Realized) return;
    // Set before the report, so that a show event arriving while the handler runs is not reported
    // from here again. Hiding and showing the widget later does not reset it.
    Realized = true;
    Control* owner = Owner;
    Report([&] { owner->NativeRealized(); });
  }

 private:
  Control* Owner;
  bool IsForm;
  bool AcceptFiles = false;
  bool LeftDown = false;
  bool Realized = false;
};

// A radio group places its buttons itself, as GTK's frame and table do: rows of equal height
// and columns of equal width in the area that the frame and caption leave. A Qt layout's
// margins and spacing would squeeze the buttons of a low group below their height and clip
// them.
class RadioGroupBox : public QGroupBox {
 public:
  explicit RadioGroupBox(QWidget* parent) : QGroupBox(parent) {}

  // Filled column by column, `rows` in each.
  void SetButtons(const std::vector<QAbstractButton*>& buttons, int rows) {
    Buttons = buttons;
    Rows = std::max(rows, 1);
    PlaceButtons();
  }

  // Computes everything anew from contentsRect, so it may be called at any time and must be called
  // after whatever changes that area: a resize, the caption, the font or the style. Five buttons
  // with Rows 3 make (5 + 2) / 3 = 2 columns, and button 4 lands in row 1 of column 1.
  void PlaceButtons() {
    if (Buttons.empty()) return;
    const QRect area = contentsRect();
    const int count = int(Buttons.size());
    const int columns = std::max(1, (count + Rows - 1) / Rows);
    for (int i = 0; i < count; ++i) {
      const int row = i % Rows, column = i / Rows;
      // Edges are multiplied before dividing, and each column ends where the next one starts, so
      // rounding leaves no gaps. A width of 101 in two columns gives 0 to 50 and 50 to 101.
      const int left = area.left() + area.width() * column / columns;
      const int right = area.left() + area.width() * (column + 1) / columns;
      const int top = area.top() + area.height() * row / Rows;
      const int bottom = area.top() + area.height() * (row + 1) / Rows;
      // A row lower than the button keeps the button whole, centred on the row.
      const int height = std::max(bottom - top, Buttons[size_t(i)]->sizeHint().height());
      // With a row from 0 to 16 and a button that wants 20, height is 20 and y is 8 - 10 = -2: the
      // button reaches two pixels past the row on either side instead of being cut.
      const int y = (top + bottom) / 2 - height / 2;
      Buttons[size_t(i)]->setGeometry(left, y, std::max(right - left, 0), height);
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QGroupBox::resizeEvent(event);
    PlaceButtons();
  }
  // The caption's font and the style decide how much room the frame leaves.
  void changeEvent(QEvent* event) override {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) PlaceButtons();
  }
  // Polishing is when the style applies its settings to the widget, which can change the frame's
  // margins, so placing has to come after the base class has handled the event.
  bool event(QEvent* event) override {
    const bool result = QGroupBox::event(event);
    if (event->type() == QEvent::Polish) PlaceButtons();
    return result;
  }

 private:
  std::vector<QAbstractButton*> Buttons;
  int Rows = 1;
};

// Reports the first showing of a stock widget as its realization; also the context object
// of every connection, so freeing it disconnects them all.
class Watcher : public QObject {
 public:
  explicit Watcher(Control& owner) : Owner(owner) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && !Realized) {
      Realized = true;
      Control& owner = Owner;
      Report([&] { owner.NativeRealized(); });
    }
    return QObject::eventFilter(object, event);
  }

 private:
  Control& Owner;
  bool Realized = false;
};

// Ties one core control to one Qt widget. Calls from the core go down to Outer, with Blocked
// raised where they could set off a signal; signals from Qt go up to Owner through Report. A
// setting that the widget's kind does not have is dropped, by a failed qobject_cast, a null check
// or a switch default.
class QtNativeWidget : public NativeWidget {
 public:
  QtNativeWidget(WidgetKind kind, Control& control, QtNativeWidget* parent);
  ~QtNativeWidget() override;

  void SetBounds(const Rect& bounds) override;
  void SetText(const std::string& utf8) override;
  void SetHint(const std::string& utf8) override {
    Outer->setToolTip(QString::fromStdString(utf8));
  }
  void SetEnabled(bool enabled) override { Outer->setEnabled(enabled); }
  void SetVisible(bool visible) override { Outer->setVisible(visible); }
  void SetFocus() override;
  // A radio group's box is only a frame; SetFocus passes the focus to one of its buttons, so the
  // group can take it when it has any. Other widgets must be enabled and accept focus by Tab.
  bool CanFocus() const override {
    if (Kind == WidgetKind::RadioGroup) return !RadioButtons.empty();
    return Outer->isEnabled() && (Outer->focusPolicy() & Qt::TabFocus) != 0;
  }
  // The focus may sit on a descendant: for a radio group it is on one of the buttons, and a form
  // counts as focused while any widget inside it is.
  bool HasFocus() const override {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == Outer.data() || Outer->isAncestorOf(focus));
  }
  void SetCursor(ui::Cursor cursor) override {
    if (cursor == ui::Cursor::Default)
      Outer->unsetCursor();
    else
      Outer->setCursor(CursorShapeFor(cursor));
  }
  void Invalidate() override { Outer->update(); }
  // repaint paints before it returns, so for a custom-drawn control NativePaint runs inside this
  // call. update in Invalidate only queues a paint and merges several requests into one.
  void Update() override { Outer->repaint(); }
  void SetOption(WidgetOption option, int value) override;
  void SetTextHint(const std::string& utf8) override {
    if (auto* edit = qobject_cast<QLineEdit*>(Outer.data()))
      edit->setPlaceholderText(QString::fromStdString(utf8));
  }
  // Unlike a click signal, toggled also fires when code changes the state, so the guard is what
  // keeps the core from hearing its own change.
  void SetChecked(bool checked) override {
    Updating guard(Blocked);
    if (auto* box = qobject_cast<QCheckBox*>(Outer.data())) box->setChecked(checked);
  }
  void SetItems(const std::vector<std::string>& items) override;
  void SetItemIndex(int index) override;
  void SetItemChecked(int index, bool checked) override;
  void SetRange(int minimum, int maximum) override;
  void SetPosition(int value) override;
  void SetLines(const std::vector<std::string>& lines) override;
  void AppendLine(const std::string& utf8) override;
  void DeleteLine(int index) override;
  void CaretToEnd() override;
  // Qt gives (-1, -1) for a widget without a size of its own, such as a bare SurfaceWidget; the
  // core then gets 0 by 0.
  Size PreferredSize() override {
    const QSize hint = Outer->sizeHint();
    return {std::max(hint.width(), 0), std::max(hint.height(), 0)};
  }
  // The QWidget pointer turns into void* here, and ControlWidget casts it back to exactly
  // QWidget*. Returning a pointer to a derived class would make that cast invalid.
  void* Handle() const override { return Outer.data(); }
  void* ClientHandle() const override { return Outer.data(); }

 private:
  void BuildRadioButtons(const std::vector<std::string>& items);
  void SetFullScreen(bool on);
  QPlainTextEdit* MemoWidget() const { return qobject_cast<QPlainTextEdit*>(Outer.data()); }
  QListWidget* ListWidget() const { return qobject_cast<QListWidget*>(Outer.data()); }

  WidgetKind Kind;
  Control& Owner;
  Watcher* Events;            // owned; freed first
  // Becomes null by itself when Qt deletes the widget together with its parent, and the destructor
  // tests for that before it deletes.
  QPointer<QWidget> Outer;    // owned
  SurfaceWidget* Surface = nullptr;  // Outer of forms and custom-drawn controls
  QButtonGroup* Radios = nullptr;    // a child of Outer
  // In item order, so that a position in this list is the item index the core uses. The buttons
  // are children of Outer.
  std::vector<QAbstractButton*> RadioButtons;
  // The captions last given, kept so that a change of Columns can build the buttons again.
  std::vector<std::string> RadioItems;
  int Columns = 1;
  // Above zero while the core itself changes the widget. The signal handlers hold a reference to
  // it, so it must outlive their connections, which end when Events is deleted.
  int Blocked = 0;
  bool FullScreen = false;          // forms
  bool EmulatedFullScreen = false;  // covering the screen without a window manager's help
  // The client rectangle to return to; it has a meaning only while EmulatedFullScreen is set.
  QRect NormalGeometry;
};

// Makes the Qt widget for the kind and connects its signals. Events has to exist before the first
// connect, as it is the context object of them all. The lambdas capture references to the control
// and to Blocked, so neither may go away before Events does.
QtNativeWidget::QtNativeWidget(WidgetKind kind, Control& control, QtNativeWidget* parent)
    : Kind(kind), Owner(control), Events(new Watcher(control)) {
  QWidget* parentWidget = parent != nullptr ? parent->Outer.data() : nullptr;
  Control& owner = Owner;
  const int& blocked = Blocked;
  switch (kind) {
    case WidgetKind::Form:
    case WidgetKind::Container:
      // A form gets no Qt parent even if a parent was passed, since a QWidget with a parent would
      // become a child inside it and not a window.
      Surface = new SurfaceWidget(control, kind == WidgetKind::Form,
                                  kind == WidgetKind::Form ? nullptr : parentWidget);
      Outer = Surface;
      break;
    case WidgetKind::Button: {
      auto* button = new QPushButton(parentWidget);
      // A focused button takes Return itself; elsewhere Return goes to the form.
      button->setAutoDefault(true);
      QObject::connect(button, &QPushButton::clicked, Events, [&owner, &blocked] {
        if (!blocked) Report([&] { owner.NativeClicked(); });
      });
      Outer = button;
      break;
    }
    case WidgetKind::Label: {
      auto* label = new QLabel(parentWidget);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      Outer = label;
      break;
    }
    case WidgetKind::Edit: {
      auto* edit = new QLineEdit(parentWidget);
      // textEdited fires only for the user's typing and not for setText, unlike textChanged.
      QObject::connect(edit, &QLineEdit::textEdited, Events, [&owner, &blocked](const QString& text) {
        if (!blocked) Report([&] { owner.NativeTextChanged(text.toStdString()); });
      });
      Outer = edit;
      break;
    }
    case WidgetKind::CheckBox: {
      auto* box = new QCheckBox(parentWidget);
      QObject::connect(box, &QCheckBox::toggled, Events, [&owner, &blocked](bool checked) {
        if (!blocked) Report([&] { owner.NativeChecked(checked); });
      });
      Outer = box;
      break;
    }
    case WidgetKind::RadioGroup: {
      auto* group = new RadioGroupBox(parentWidget);
      Radios = new QButtonGroup(group);
      QObject::connect(Radios, QOverload<QAbstractButton*, bool>::of(&QButtonGroup::buttonToggled),
                       Events, [this, &owner, &blocked](QAbstractButton* button, bool checked) {
                         // Choosing another button sends two signals, one for the button that goes
                         // off and one for the button that goes on. Only the second is reported,
                         // so moving from item 0 to item 2 gives a single change to 2.
                         if (blocked || !checked) return;
                         const auto it = std::find(RadioButtons.begin(), RadioButtons.end(), button);
                         if (it == RadioButtons.end()) return;
                         const int index = int(it - RadioButtons.begin());
                         Report([&] { owner.NativeItemIndexChanged(index); });
                       });
      Outer = group;
      break;
    }
    case WidgetKind::SpinEdit: {
      auto* spin = new QSpinBox(parentWidget);
      QObject::connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), Events,
                       [&owner, &blocked](int value) {
                         if (!blocked) Report([&] { owner.NativePositionChanged(value); });
                       });
      Outer = spin;
      break;
    }
    case WidgetKind::TrackBar: {
      auto* slider = new QSlider(Qt::Horizontal, parentWidget);
      QObject::connect(slider, &QSlider::valueChanged, Events, [&owner, &blocked](int value) {
        if (!blocked) Report([&] { owner.NativePositionChanged(value); });
      });
      Outer = slider;
      break;
    }
    case WidgetKind::ComboBox: {
      auto* combo = new QComboBox(parentWidget);
      combo->setEditable(false);
      QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), Events,
                       [&owner, &blocked](int index) {
                         if (!blocked) Report([&] { owner.NativeItemIndexChanged(index); });
                       });
      Outer = combo;
      break;
    }
    case WidgetKind::ListBox:
    case WidgetKind::CheckListBox: {
      auto* list = new QListWidget(parentWidget);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      QObject::connect(list, &QListWidget::currentRowChanged, Events, [&owner, &blocked](int row) {
        if (!blocked) Report([&] { owner.NativeItemIndexChanged(row); });
      });
      QObject::connect(list, &QListWidget::itemDoubleClicked, Events, [&owner, &blocked] {
        if (!blocked) Report([&] { owner.NativeDoubleClicked(); });
      });
      // itemChanged fires for any change to an item, including the flags and check states that
      // SetItems sets, which is why Blocked matters here. Row and state are read before the report
      // because the handler may clear the list and with it the item.
      if (kind == WidgetKind::CheckListBox)
        QObject::connect(list, &QListWidget::itemChanged, Events,
                         [list, &owner, &blocked](QListWidgetItem* item) {
                           if (blocked) return;
                           const int row = list->row(item);
                           const bool checked = item->checkState() == Qt::Checked;
                           Report([&] { owner.NativeItemChecked(row, checked); });
                         });
      Outer = list;
      break;
    }
    case WidgetKind::Memo: {
      auto* memo = new QPlainTextEdit(parentWidget);
      // Both bars stay off until the core sends the ScrollBars option.
      memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      QObject::connect(memo, &QPlainTextEdit::textChanged, Events, [memo, &owner, &blocked] {
        if (!blocked) Report([&] { owner.NativeTextChanged(memo->toPlainText().toStdString()); });
      });
      Outer = memo;
      break;
    }
  }
  Outer->installEventFilter(Events);
  // The pointer is stored as a plain Control*, the type focusNextPrevChild casts it back to.
  // Storing a derived pointer could give another address when there are several base classes.
  Outer->setProperty(ControlProperty, QVariant::fromValue(static_cast<void*>(&control)));
  // Mouse events of stock widgets stay theirs: a custom-drawn parent sees only its own.
  if (Surface == nullptr) Outer->setAttribute(Qt::WA_NoMousePropagation);
  Outer->setGeometry(0, 0, 0, 0);
  // An explicit hide keeps the widget hidden even when its parent is shown; without it Qt would
  // show the child along with the parent. It appears only through SetVisible.
  Outer->hide();
}

QtNativeWidget::~QtNativeWidget() {
  // Deleting the context object drops the connections, and Qt removes it as an event filter too.
  // It must go before Outer, since taking a widget apart can still raise signals, and their
  // handlers would call into a control that is being freed.
  delete Events;  // no more reports from here on
  if (Surface != nullptr) Surface->Detach();
  if (Outer.isNull()) return;
  // If a click handler frees its own form, the depth is at least 1 and QPushButton code is still
  // on the stack, so the widget waits for the event loop. The depth is shared by all widgets, so a
  // report from one of them also delays the deletion of another.
  if (DispatchDepth() > 0) {
    // Qt may still be inside code of this widget (a signal of a child, a paint).
    Outer->hide();
    // Taken out of its parent, so that it is no longer part of a widget tree that lives on. A
    // widget without a parent is a window, which is why it is hidden first.
    Outer->setParent(nullptr);
    Outer->deleteLater();
  } else {
    delete Outer.data();
  }
}

// Negative sizes become 0, and a form is kept at 1 by 1 or more. While Qt holds a form in full
// screen its geometry is left alone; while the backend covers the screen itself, the new rectangle
// is only remembered.
void QtNativeWidget::SetBounds(const Rect& bounds) {
  const int w = std::max(bounds.Width(), 0), h = std::max(bounds.Height(), 0);
  if (Kind == WidgetKind::Form) {
    // The geometry of a window is that of its client area, without the frame.
    const QRect geometry(bounds.Left, bounds.Top, std::max(w, 1), std::max(h, 1));
    if (EmulatedFullScreen)
      NormalGeometry = geometry;  // where the window goes back to
    else if (!FullScreen)
      Outer->setGeometry(geometry);
    return;
  }
  Outer->setGeometry(bounds.Left, bounds.Top, w, h);
}

void QtNativeWidget::SetFullScreen(bool on) {
  if (on == FullScreen) return;
  FullScreen = on;
  // Without a window manager nobody acts on Qt's request: the window covers the screen
  // itself, as GTK does there.
  if (on && IsX11Platform() && !WindowManagerDoesFullScreen()) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    EmulatedFullScreen = true;
    // Read before the next line overwrites the geometry with that of the screen. SetBounds may
    // replace it while the window covers the screen.
    NormalGeometry = Outer->geometry();
    Outer->setGeometry(screen->geometry());
    return;
  }
  // Leaving goes by what was done on entry and not by asking for a window manager again, because
  // one may have started or stopped in the meantime.
  if (!on && EmulatedFullScreen) {
    EmulatedFullScreen = false;
    Outer->setGeometry(NormalGeometry);
    return;
  }
  // A hidden window takes the state when it is shown.
  const Qt::WindowStates state = Outer->windowState();
  // Only the full-screen bit changes, so a maximized window is still marked as maximized when it
  // leaves full screen.
  Outer->setWindowState(on ? state | Qt::WindowFullScreen : state & ~Qt::WindowFullScreen);
}

// The static casts rely on Kind, which is fixed in the constructor together with the type of
// Outer. Kinds not listed have no caption and ignore the call.
void QtNativeWidget::SetText(const std::string& utf8) {
  Updating guard(Blocked);
  const QString text = QString::fromStdString(utf8);
  switch (Kind) {
    case WidgetKind::Form: Outer->setWindowTitle(text); break;
    case WidgetKind::Button:
    case WidgetKind::CheckBox: static_cast<QAbstractButton*>(Outer.data())->setText(text); break;
    case WidgetKind::Label: static_cast<QLabel*>(Outer.data())->setText(text); break;
    case WidgetKind::Edit: static_cast<QLineEdit*>(Outer.data())->setText(text); break;
    case WidgetKind::RadioGroup: {
      auto* group = static_cast<RadioGroupBox*>(Outer.data());
      group->setTitle(text);  // a caption takes room of its own, or gives it back
      group->PlaceButtons();
      break;
    }
    default: break;
  }
}

// A form is brought to the front and activated. In a radio group the checked button takes the
// focus, or the first one if none is checked.
void QtNativeWidget::SetFocus() {
  if (Kind == WidgetKind::Form) {
    Outer->raise();
    Outer->activateWindow();
    return;
  }
  if (Kind == WidgetKind::RadioGroup && !RadioButtons.empty()) {
    QAbstractButton* checked = Radios->checkedButton();
    (checked ? checked : RadioButtons.front())->setFocus(Qt::OtherFocusReason);
    return;
  }
  // With this reason a line edit keeps its selection as it is, while a Tab reason would make it
  // select all its text.
  Outer->setFocus(Qt::OtherFocusReason);
}

void QtNativeWidget::SetOption(WidgetOption option, int value) {
  Updating guard(Blocked);
  switch (option) {
    case WidgetOption::Alignment:
      if (auto* label = qobject_cast<QLabel*>(Outer.data())) {
        const Qt::Alignment h = value == int(TextAlignment::Center) ? Qt::AlignHCenter
                                : value == int(TextAlignment::Right) ? Qt::AlignRight
                                                                     : Qt::AlignLeft;
        // setAlignment replaces both axes at once, so each of the two options keeps the other's
        // part through the mask. A label at right and top that gets a centred layout ends at right
        // and vertically centred.
        label->setAlignment(h | (label->alignment() & Qt::AlignVertical_Mask));
      }
      break;
    case WidgetOption::Layout:
      if (auto* label = qobject_cast<QLabel*>(Outer.data())) {
        const Qt::Alignment v = value == int(TextLayout::Center)   ? Qt::AlignVCenter
                                : value == int(TextLayout::Bottom) ? Qt::AlignBottom
                                                                   : Qt::AlignTop;
        label->setAlignment((label->alignment() & Qt::AlignHorizontal_Mask) | v);
      }
      break;
    case WidgetOption::ReadOnly:
      if (auto* edit = qobject_cast<QLineEdit*>(Outer.data())) edit->setReadOnly(value != 0);
      if (QPlainTextEdit* memo = MemoWidget()) memo->setReadOnly(value != 0);
      break;
    case WidgetOption::ScrollBars:
      if (QPlainTextEdit* memo = MemoWidget()) {
        const auto s = ui::ScrollBars(value);
        // AutoVertical, for example, makes automatic and v true and h false: the vertical bar
        // appears when needed, the horizontal one stays off and the text wraps at the widget's
        // width.
        const bool automatic = s == ui::ScrollBars::AutoHorizontal ||
                               s == ui::ScrollBars::AutoVertical || s == ui::ScrollBars::AutoBoth;
        const bool h = s == ui::ScrollBars::Horizontal || s == ui::ScrollBars::Both ||
                       s == ui::ScrollBars::AutoHorizontal || s == ui::ScrollBars::AutoBoth;
        const bool v = s == ui::ScrollBars::Vertical || s == ui::ScrollBars::Both ||
                       s == ui::ScrollBars::AutoVertical || s == ui::ScrollBars::AutoBoth;
        auto policy = [automatic](bool on) {
          return on ? (automatic ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn)
                    : Qt::ScrollBarAlwaysOff;
        };
        memo->setHorizontalScrollBarPolicy(policy(h));
        memo->setVerticalScrollBarPolicy(policy(v));
        // Without a horizontal bar long lines wrap.
        memo->setLineWrapMode(h ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
      }
      break;
    case WidgetOption::ShowTicks:
      if (auto* slider = qobject_cast<QSlider*>(Outer.data()))
        slider->setTickPosition(value ? QSlider::TicksBelow : QSlider::NoTicks);
      break;
    case WidgetOption::Columns:
      Columns = std::max(value, 1);
      if (Kind == WidgetKind::RadioGroup && !RadioButtons.empty()) {
        // The choice is turned into an index first, because rebuilding deletes the buttons and the
        // pointer with them. With nothing checked the search ends at -1, and SetItemIndex then
        // leaves all of them off. The guard above keeps the whole exchange from the core.
        const QAbstractButton* checked = Radios->checkedButton();
        const auto it = std::find(RadioButtons.begin(), RadioButtons.end(), checked);
        const int index = it == RadioButtons.end() ? -1 : int(it - RadioButtons.begin());
        BuildRadioButtons(RadioItems);
        SetItemIndex(index);
      }
      break;
    case WidgetOption::WindowState:
      if (Kind == WidgetKind::Form) SetFullScreen(value == int(ui::WindowState::FullScreen));
      break;
    case WidgetOption::AcceptFiles:
      if (Kind == WidgetKind::Form) Surface->SetAcceptFiles(value != 0);
      break;
    case WidgetOption::Default:
      // Return reaches the form, which presses its default button itself.
      if (auto* button = qobject_cast<QPushButton*>(Outer.data())) button->setDefault(value != 0);
      break;
    case WidgetOption::Opaque:
      // Tells Qt that painting fills the whole widget, so Qt no longer clears the background
      // first. The core's painting must then cover every pixel.
      if (Surface != nullptr) Surface->setAttribute(Qt::WA_OpaquePaintEvent, value != 0);
      break;
  }
}

// Replaces all buttons and leaves none checked. Its callers hold the guard and restore a choice if
// they want one.
void QtNativeWidget::BuildRadioButtons(const std::vector<std::string>& items) {
  // The group box keeps its own list of these pointers until SetButtons hands it the new one at
  // the end, so nothing in between may make it place its buttons.
  for (QAbstractButton* button : RadioButtons) {
    Radios->removeButton(button);
    delete button;
  }
  RadioButtons.clear();
  // The argument can be RadioItems itself, when SetOption rebuilds for a new column count.
  // Assigning a vector to itself is harmless, but clearing RadioItems before this line would lose
  // the captions.
  RadioItems = items;
  const int count = int(items.size());
  // There are never more columns than items. Five items in two columns give (5 + 1) / 2 = 3 rows,
  // so items 0 to 2 fill the first column and 3 and 4 the second. No items give one row and an
  // empty list, for which PlaceButtons does nothing.
  const int columns = std::max(1, std::min(Columns, std::max(count, 1)));
  const int rows = std::max(1, (count + columns - 1) / columns);
  for (int i = 0; i < count; ++i) {
    auto* radio = new QRadioButton(QString::fromStdString(items[size_t(i)]), Outer);
    radio->setAttribute(Qt::WA_NoMousePropagation);
    Radios->addButton(radio, i);
    RadioButtons.push_back(radio);
    // A child added to a parent that is already visible stays hidden until it is shown, as happens
    // when the items change later.
    radio->show();
  }
  // As many rows in each column as the items need.
  static_cast<RadioGroupBox*>(Outer.data())->SetButtons(RadioButtons, rows);
}

// Replaces the items and leaves nothing chosen, so the core has to set an index afterwards if it
// wants one.
void QtNativeWidget::SetItems(const std::vector<std::string>& items) {
  Updating guard(Blocked);
  switch (Kind) {
    case WidgetKind::RadioGroup: BuildRadioButtons(items); break;
    case WidgetKind::ComboBox: {
      auto* combo = static_cast<QComboBox*>(Outer.data());
      combo->clear();
      for (const std::string& item : items) combo->addItem(QString::fromStdString(item));
      // Qt selects the first entry by itself when it is added to an empty combo box, so the choice
      // has to be undone after the loop.
      combo->setCurrentIndex(-1);
      break;
    }
    case WidgetKind::ListBox:
    case WidgetKind::CheckListBox: {
      QListWidget* list = ListWidget();
      list->clear();
      for (const std::string& text : items) {
        // Passing the list to the constructor adds the item, and the list owns it from then on.
        auto* item = new QListWidgetItem(QString::fromStdString(text), list);
        if (Kind == WidgetKind::CheckListBox) {
          item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
          // A check box is drawn only for an item that has a check state, so the flag alone would
          // show none.
          item->setCheckState(Qt::Unchecked);
        }
      }
      list->setCurrentRow(-1);
      break;
    }
    default: break;
  }
}

// A negative index means no choice. For a radio group an index past the end does the same as a
// negative one.
void QtNativeWidget::SetItemIndex(int index) {
  Updating guard(Blocked);
  switch (Kind) {
    case WidgetKind::RadioGroup:
      if (index >= 0 && index < int(RadioButtons.size())) {
        RadioButtons[size_t(index)]->setChecked(true);
      } else if (QAbstractButton* checked = Radios->checkedButton()) {
        // An exclusive group cannot uncheck its last button.
        Radios->setExclusive(false);
        checked->setChecked(false);
        Radios->setExclusive(true);
      }
      break;
    case WidgetKind::ComboBox: static_cast<QComboBox*>(Outer.data())->setCurrentIndex(index); break;
    case WidgetKind::ListBox:
    case WidgetKind::CheckListBox: {
      QListWidget* list = ListWidget();
      list->setCurrentRow(index);
      if (index < 0) list->clearSelection();
      if (QListWidgetItem* item = list->currentItem()) list->scrollToItem(item);
      break;
    }
    default: break;
  }
}

void QtNativeWidget::SetItemChecked(int index, bool checked) {
  if (Kind != WidgetKind::CheckListBox) return;
  Updating guard(Blocked);
  // item gives null for a row outside the list, so such an index changes nothing.
  if (QListWidgetItem* item = ListWidget()->item(index))
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Qt pulls the current value into the new range, and the guard keeps that from being reported: a
// slider at 50 that gets the range 0 to 10 moves to 10 without a call to the core.
void QtNativeWidget::SetRange(int minimum, int maximum) {
  Updating guard(Blocked);
  if (auto* spin = qobject_cast<QSpinBox*>(Outer.data())) spin->setRange(minimum, maximum);
  if (auto* slider = qobject_cast<QSlider*>(Outer.data())) slider->setRange(minimum, maximum);
}

// A value outside the range is cut to it, so the range has to be set first. In a new spin box or
// slider, whose range in Qt ends at 99, a position of 150 would become 99.
void QtNativeWidget::SetPosition(int value) {
  Updating guard(Blocked);
  if (auto* spin = qobject_cast<QSpinBox*>(Outer.data())) spin->setValue(value);
  if (auto* slider = qobject_cast<QSlider*>(Outer.data())) slider->setValue(value);
}

void QtNativeWidget::SetLines(const std::vector<std::string>& lines) {
  QPlainTextEdit* memo = MemoWidget();
  if (memo == nullptr) return;
  Updating guard(Blocked);
  QStringList list;
  for (const std::string& line : lines) list << QString::fromStdString(line);
  // Line breaks stand only between lines: "a" and "b" give "a\nb", and an empty list empties the
  // memo.
  memo->setPlainText(list.join(QLatin1Char('\n')));
}

void QtNativeWidget::AppendLine(const std::string& utf8) {
  QPlainTextEdit* memo = MemoWidget();
  if (memo == nullptr) return;
  Updating guard(Blocked);
  QTextCursor cursor(memo->document());
  cursor.movePosition(QTextCursor::End);
  const QString line = QString::fromStdString(utf8);
  // The break goes in front of the new line, and only when there is text already, so appending "a"
  // and then "b" to an empty memo gives "a\nb" with no empty line at either end.
  cursor.insertText(memo->document()->isEmpty() ? line : QLatin1Char('\n') + line);
}

// A text block is one line as the core counts them, however many rows it wraps to. An index past
// the last line does nothing.
void QtNativeWidget::DeleteLine(int index) {
  QPlainTextEdit* memo = MemoWidget();
  if (memo == nullptr) return;
  Updating guard(Blocked);
  QTextDocument* document = memo->document();
  const QTextBlock block = document->findBlockByNumber(index);
  if (!block.isValid()) return;
  QTextCursor cursor(document);
  if (block.next().isValid()) {
    cursor.setPosition(block.position());
    cursor.setPosition(block.next().position(), QTextCursor::KeepAnchor);
  } else {
    // The last line takes the line break before it.
    cursor.setPosition(std::max(block.position() - 1, 0));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  }
  cursor.removeSelectedText();
}

void QtNativeWidget::CaretToEnd() {
  QPlainTextEdit* memo = MemoWidget();
  if (memo == nullptr) return;
  memo->moveCursor(QTextCursor::End);
  memo->ensureCursorVisible();
}

// The cast is unchecked and holds only for controls whose native widget came from CreateQtWidget.
// The functions below test the result for null.
QtNativeWidget* NativeOf(const Control& control) {
  return static_cast<QtNativeWidget*>(control.NativeHandle());
}

// Goes on to the top instead of stopping at the first form, so for a form placed inside another
// one it gives the outer one, whose widget is the window. Without any form it gives null.
const Control* OutermostForm(const Control& control) {
  const Control* form = nullptr;
  for (const Control* c = &control; c != nullptr; c = c->Parent())
    if (dynamic_cast<const Form*>(c) != nullptr) form = c;
  return form;
}

}  // namespace

// The parent must itself come from this function, because it is cast without a check; null makes a
// widget without a parent.
std::unique_ptr<NativeWidget> CreateQtWidget(WidgetKind kind, Control& control, NativeWidget* parent) {
  return std::make_unique<QtNativeWidget>(kind, control, static_cast<QtNativeWidget*>(parent));
}

QWidget* ControlWidget(const Control& control) {
  QtNativeWidget* native = NativeOf(control);
  return native ? static_cast<QWidget*>(native->Handle()) : nullptr;
}

QWidget* ClientWidget(const Control& control) {
  QtNativeWidget* native = NativeOf(control);
  return native ? static_cast<QWidget*>(native->ClientHandle()) : nullptr;
}

QWidget* FormWidget(const Control& control) {
  const Control* form = OutermostForm(control);
  return form ? ControlWidget(*form) : nullptr;
}

// Gives 0 unless the form is on screen. The check comes before winId because that call makes Qt
// create a native window if there is none yet.
WId FormWindowId(const Control& control) {
  if (!control.HandleAllocated()) return 0;
  QWidget* form = FormWidget(control);
  return form != nullptr && form->isVisible() ? form->winId() : 0;
}

// Both results are zeroed first, so a caller that ignores a false return still reads 0 and 0.
bool ClientOffsetInForm(const Control& control, int& x, int& y) {
  x = y = 0;
  const Control* form = OutermostForm(control);
  QWidget* formWidget = FormWidget(control);
  if (!control.HandleAllocated() || formWidget == nullptr) return false;
  // Handle and ClientHandle give the same widget in this backend, so this part is (0, 0) and the
  // offset comes from ClientToAncestor alone. For the form itself the result is 0 and 0.
  const QPoint client = ClientWidget(*form)->mapTo(formWidget, QPoint(0, 0));
  const Point inForm = &control == form ? Point{0, 0} : control.ClientToAncestor({0, 0}, form);
  x = client.x() + inForm.X;
  y = client.y() + inForm.Y;
  return true;
}

}  // namespace flumari::ui::qt
