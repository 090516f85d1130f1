// The interface between the toolkit-neutral core and one widget-set backend.
//
// The core owns all state and computes all geometry; a backend only makes a native widget
// of a kind, places it at the rectangle it is given, shows what it is told, and reports user
// actions back through the control's Native* methods (see Control.h). Setters never report
// back: a programmatic change raises no native event. Everything runs on the user-interface
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Canvas.h"
#include "ui/UiTypes.h"

namespace flumari::ui {

class Bitmap;
class Control;

enum class WidgetKind {
  Form,          // a top-level window; its client area holds the children
  Container,     // custom-drawn, holds children, own native window (GTK: a GtkLayout)
  Button,
  Label,
  Edit,          // one line of text
  CheckBox,
  RadioGroup,    // a framed group of radio buttons, laid out by the backend in columns
  SpinEdit,
  TrackBar,
  ComboBox,      // drop-down list that only allows choosing
  ListBox,
  CheckListBox,
  Memo,          // multi-line text
};

enum class WidgetOption {
  Alignment,    // Label: TextAlignment
  Layout,       // Label: TextLayout
  ReadOnly,     // Edit, Memo: 0 or 1
  ScrollBars,   // Memo: ScrollBars
  ShowTicks,    // TrackBar: 0 or 1
  Columns,      // RadioGroup: number of columns, at least 1
  WindowState,  // Form: WindowState
  AcceptFiles,  // Form: 0 or 1
  Default,      // Button: 0 or 1, the button of its form that Return presses
  Opaque,       // Container: 1 when the core paints every pixel itself
};

class NativeWidget {
 public:
  virtual ~NativeWidget() = default;

  // Position and size inside the parent's client area; for a form, its position on the
  // screen and the size of its client area.
  virtual void SetBounds(const Rect& bounds) = 0;
  virtual void SetText(const std::string& utf8) = 0;  // caption, or the text of an edit
  virtual void SetHint(const std::string& utf8) = 0;  // tooltip; empty: none
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetFocus() = 0;
  virtual bool HasFocus() const = 0;  // the keyboard focus is on the widget or inside it
  virtual bool CanFocus() const = 0;  // it would take the keyboard focus now
  virtual void SetCursor(ui::Cursor cursor) = 0;
  virtual void Invalidate() = 0;  // Container, Form: request a paint
  virtual void Update() = 0;      // Container, Form: paint what is invalid now, not later
  virtual void SetOption(WidgetOption option, int value) = 0;

  virtual void SetTextHint(const std::string& utf8) = 0;  // Edit: placeholder text
  virtual void SetChecked(bool checked) = 0;              // CheckBox
  // RadioGroup, ComboBox, ListBox, CheckListBox.
  virtual void SetItems(const std::vector<std::string>& items) = 0;
  virtual void SetItemIndex(int index) = 0;               // -1: none selected
  virtual void SetItemChecked(int index, bool checked) = 0;  // CheckListBox
  virtual void SetRange(int minimum, int maximum) = 0;    // SpinEdit, TrackBar
  virtual void SetPosition(int value) = 0;                // SpinEdit, TrackBar

  // Memo lines.
  virtual void SetLines(const std::vector<std::string>& lines) = 0;
  virtual void AppendLine(const std::string& utf8) = 0;
  virtual void DeleteLine(int index) = 0;
  virtual void CaretToEnd() = 0;  // and scroll so that it shows

  // The size the widget would like for its content (labels that size themselves).
  virtual Size PreferredSize() = 0;

  // The toolkit objects behind the widget, for code that embeds native windows: the
  // outer widget, and the widget that forms the client area (the same for most kinds).
  virtual void* Handle() const = 0;
  virtual void* ClientHandle() const = 0;
};

struct OpenDialogOptions {
  std::string Title;
  // Pairs of description and patterns: "Pictures|*.png;*.jpg|All files|*".
  std::string Filter;
  std::string InitialDir;
  std::string FileName;
  bool FileMustExist = true;
};

class Backend {
 public:
  using TimerId = uint64_t;

  virtual ~Backend() = default;
  virtual std::string Name() const = 0;  // "gtk3", "gtk2", "qt5", "qt6"

  // Starts the toolkit; false when it cannot (no display). Watches `wakeFd` from then on
  // and calls `wake` on the user-interface thread whenever it is readable.
  virtual bool Initialize(int& argc, char**& argv, int wakeFd, std::function<void()> wake) = 0;
  // Why Initialize failed, for the user: what kind of display the toolkit needs.
  virtual std::string NoDisplayReason() const { return "no display"; }
  virtual void SetApplicationTitle(const std::string& utf8) = 0;

  // `parent` is null for a form; a child widget is created hidden at (0, 0, 0, 0) and the
  // core sends its state right after.
  virtual std::unique_ptr<NativeWidget> CreateWidget(WidgetKind kind, Control& control,
                                                     NativeWidget* parent) = 0;

  // The main loop: Run returns after Quit; ProcessEvents handles what is waiting and returns.
  virtual void Run() = 0;
  virtual void Quit() = 0;
  virtual void ProcessEvents() = 0;

  // A repeating timer; calls `tick` on the user-interface thread until stopped.
  virtual TimerId StartTimer(uint32_t intervalMs, std::function<void()> tick) = 0;
  virtual void StopTimer(TimerId id) = 0;

  // Modal file dialog; true and `fileName` set when the user chose a file.
  virtual bool RunOpenDialog(const OpenDialogOptions& options, std::string& fileName) = 0;

  virtual Size ScreenSize() = 0;
  // The part of the screen that windows may take: the screen less the panels and docks that
  // reserve an edge.
  virtual Rect ScreenWorkArea() = 0;
  // True where the program places its windows and a window manager frames them (X11);
  // elsewhere (Wayland) the compositor places and sizes them, and a form keeps its size.
  virtual bool PlacesWindows() = 0;
  // The density of the text that the toolkit draws the forms' widgets with, in the pixels that
  // the forms are placed in (after any scaling of the toolkit's own).
  virtual int ScreenPixelsPerInch() = 0;
  virtual void SetScreenCursor(ui::Cursor cursor) = 0;  // over every window of the program
  virtual Color FaceColor() = 0;  // the toolkit's window background

  // Canvas over a bitmap's pixels (see Bitmap.h for the layout).
  virtual std::unique_ptr<NativeCanvas> CreateBitmapCanvas(Bitmap& bitmap) = 0;
  // Picture files other than our own PNG writer; raise EUiError with the reason.
  virtual void LoadPicture(const std::string& fileName, Bitmap& bitmap) = 0;
  virtual void SavePicture(const Bitmap& bitmap, const std::string& fileName) = 0;
};

// Defined once by every backend library: the backend that Application::Initialize uses.
std::unique_ptr<Backend> CreateDefaultBackend();

}  // namespace flumari::ui
