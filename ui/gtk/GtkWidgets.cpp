// Native widgets of the GTK backend. The core places every widget itself: children live in
// the GtkLayout of their parent form or custom-drawn control, at the rectangle they are given.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/gtk/GtkCanvas.h"
#include "ui/gtk/GtkInternal.h"
#include "ui/gtk/GtkNative.h"

namespace flumari::ui::gtk {

namespace {

// Wraps one GTK widget per core control and passes traffic both ways: the core's setters change
// the GTK widget, and GTK signals come back as calls on the owning control. A form or container
// also has a layout that holds its child widgets, keeps a list of them and hands them their
// rectangles. Setters that could set off signals raise a shared counter, which makes the handlers
// drop the echo. Painting goes through GTK's draw cycle or, for an opaque container with a native
// window, through an idle callback. The functions at the end create these objects and find the GTK
// widgets and windows behind a control.
class GtkNativeWidget;

#if GTK_MAJOR_VERSION >= 3
using PaintRegion = cairo_region_t;
#else
using PaintRegion = GdkRegion;
#endif

// Programmatic changes raise no native events: handlers return at once while this is set.
struct Updating {
  // A counter and not a flag, because guarded setters nest: SetOption for Columns calls SetItems,
  // so the count goes 0, 1, 2, 1, 0. With a flag the inner guard would let signals through while
  // the outer setter was still at work.
  explicit Updating(int& counter) : Counter(counter) { ++Counter; }
  ~Updating() { --Counter; }
  int& Counter;
};

// Whether `widget` or a widget inside it (inner ones included) can take the focus now.
bool FocusableInside(GtkWidget* widget) {
  // Sensitivity takes the ancestors into account, so a widget inside a disabled parent does not
  // count.
  if (gtk_widget_get_can_focus(widget) && gtk_widget_is_sensitive(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool found = false;
  // gtk_container_forall also visits the internal children that gtk_container_foreach leaves out,
  // such as the button of a drop-down list. It can't be stopped early, so the flag turns the
  // remaining visits into no-ops once a match is found.
  gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
    bool& done = *static_cast<bool*>(data);
    if (!done) done = FocusableInside(child);
  }, &found);
  return found;
}

// Gives the focus to `widget` or, when it takes none, to the first widget inside it that does
// (inner ones included); true when one took it.
bool FocusFirstInside(GtkWidget* widget) {
  // The same test as in FocusableInside and the same order of search, so what CanFocus promises
  // for a drop-down list is what SetFocus then finds.
  if (gtk_widget_get_can_focus(widget) && gtk_widget_is_sensitive(widget)) {
    gtk_widget_grab_focus(widget);
    return true;
  }
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool taken = false;
  gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
    bool& done = *static_cast<bool*>(data);
    // Without this check each later sibling that takes the focus would take it away again, and the
    // last one would end up with it.
    if (!done) done = FocusFirstInside(child);
  }, &taken);
  return taken;
}

// The GTK side of one control. Outer is the widget that the parent's layout holds, Client the
// layout for children and painting, and Inner the working widget inside a frame or scrolled
// window. For a container Outer and Client are the same widget, and for simple kinds such as a
// button just Outer is set.
class GtkNativeWidget : public NativeWidget {
 public:
  GtkNativeWidget(WidgetKind kind, Control& control, GtkNativeWidget* parent);
  // A child must be destroyed before its parent object, because the destructor still reaches into
  // ParentWidget.
  ~GtkNativeWidget() override;

  void SetBounds(const Rect& bounds) override;
  void SetText(const std::string& utf8) override;
  void SetHint(const std::string& utf8) override;
  void SetEnabled(bool enabled) override { gtk_widget_set_sensitive(Outer, enabled); }
  void SetVisible(bool visible) override;
  void SetFocus() override;
  // For a radio group more than one entry in Radios means at least one real button, since the
  // hidden one is always among them once the items are set.
  bool CanFocus() const override {
    // An empty drop-down list makes its button insensitive (GTK 3).
    if (Kind == WidgetKind::RadioGroup) return Radios.size() > 1;
    return FocusableInside(Inner != nullptr ? Inner : Outer);
  }
  // Asks for the focus widget of the top-level window, which GTK remembers while the window is
  // inactive, so this can be true when another window has the keyboard. A focus widget deeper
  // inside, such as a radio button or the text view of a memo, counts as this control's.
  bool HasFocus() const override {
    GtkWidget* top = gtk_widget_get_toplevel(Outer);
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    return focus != nullptr && (focus == Outer || gtk_widget_is_ancestor(focus, Outer));
  }
  void SetCursor(ui::Cursor cursor) override;
  void Invalidate() override;
  // Brings the window up to date before returning. A queued direct paint is run here by hand, and
  // its idle source has to be removed first, or the same picture would be painted again from the
  // main loop. OnDirectPaint itself sets the source id back to 0.
  void Update() override {
    if (DirectPaintSource != 0) {
      g_source_remove(DirectPaintSource);
      OnDirectPaint(this);
    }
    // Not at the next tick of the frame clock (GTK 3 paints at most 60 times a second).
    if (GdkWindow* window = PaintWindow()) gdk_window_process_updates(window, TRUE);
  }
  void SetOption(WidgetOption option, int value) override;
  void SetTextHint(const std::string& utf8) override;
  void SetChecked(bool checked) override;
  void SetItems(const std::vector<std::string>& items) override;
  void SetItemIndex(int index) override;
  void SetItemChecked(int index, bool checked) override;
  void SetRange(int minimum, int maximum) override;
  void SetPosition(int value) override;
  void SetLines(const std::vector<std::string>& lines) override;
  void AppendLine(const std::string& utf8) override;
  void DeleteLine(int index) override;
  void CaretToEnd() override;
  Size PreferredSize() override;
  // Both handles are borrowed pointers that are good for as long as this object lives.
  void* Handle() const override { return Outer; }
  void* ClientHandle() const override { return Client ? Client : Outer; }

  GtkWidget* ClientLayout() const { return Client; }
  WidgetKind WidgetType() const { return Kind; }

 private:
  void Connect(gpointer object, const char* signal, GCallback callback);
  void BuildRadioButtons();
  GdkWindow* PaintWindow() const;
  void ApplyCursor();
  void ApplyOpaque();
  void ReportClientSize(int width, int height);
  void AllocateChildren();

  // Signal handlers.
  static void OnRealize(GtkWidget*, GtkNativeWidget* self);
  static void OnClicked(GtkWidget*, GtkNativeWidget* self);
  static void OnToggled(GtkToggleButton* button, GtkNativeWidget* self);
  static void OnRadioToggled(GtkToggleButton* button, GtkNativeWidget* self);
  static void OnEntryChanged(GtkEditable*, GtkNativeWidget* self);
  static void OnBufferChanged(GtkTextBuffer*, GtkNativeWidget* self);
  static void OnValueChanged(GtkWidget*, GtkNativeWidget* self);
  static void OnComboChanged(GtkComboBox* combo, GtkNativeWidget* self);
  static void OnSelectionChanged(GtkTreeSelection* selection, GtkNativeWidget* self);
  static void OnRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, GtkNativeWidget* self);
  static void OnCheckToggled(GtkCellRendererToggle*, gchar* path, GtkNativeWidget* self);
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, GtkNativeWidget* self);
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, GtkNativeWidget* self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, GtkNativeWidget* self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, GtkNativeWidget* self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, GtkNativeWidget* self);
  static void OnSizeAllocate(GtkWidget*, GtkAllocation* allocation, GtkNativeWidget* self);
  static void OnDragData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                         guint, guint time, GtkNativeWidget* self);
#if GTK_MAJOR_VERSION >= 3
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, GtkNativeWidget* self);
#else
  static gboolean OnExpose(GtkWidget* widget, GdkEventExpose* event, GtkNativeWidget* self);
#endif
  // Idle callback for the paint that Invalidate queues; Update and the destructor take it out of
  // the main loop when it is still pending.
  static gboolean OnDirectPaint(gpointer data);
  void PaintOnWindow(GdkWindow* bin, const PaintRegion* region);  // null: all of it
  guint DirectPaintSource = 0;  // a queued paint straight onto the native window

  WidgetKind Kind;
  // The core control that receives the events. It is held by reference, so it must outlive this
  // object.
  Control& Owner;
  // Not owned, and null for a widget without a parent.
  GtkNativeWidget* ParentWidget;
  // Not owned. The constructor adds a child here and its destructor removes it; AllocateChildren
  // relies on there being no stale entries.
  std::vector<GtkNativeWidget*> ChildWidgets;  // those in this one's client layout
  GtkWidget* Outer = nullptr;   // what the parent's layout holds, or the top-level window
  GtkWidget* Client = nullptr;  // GtkLayout of forms and containers
  GtkWidget* Inner = nullptr;   // entry, text view, tree view, table of radio buttons...
  // Set for the two list kinds alone, with the item text in column 0 and the check mark in column
  // 1. The reference from its creation is kept and is released in the destructor.
  GtkListStore* Store = nullptr;
  std::vector<GtkWidget*> Radios;  // the last one is the hidden "none" button
  // Each object that Connect has hooked up, listed once, so that the destructor can detach them
  // all. Radio buttons are not in it; BuildRadioButtons detaches those.
  std::vector<gpointer> Connected;
  UploadSurface Uploads;  // bitmaps painted on the client window
  // Above 0 while a setter runs; changed through Updating alone.
  int Blocked = 0;
  // The number of columns asked for. SetItems limits it to the number of items when it lays out
  // the table.
  int Columns = 1;
  // The range last given to SetRange, kept for the tick marks.
  int RangeMin = 0, RangeMax = 0;
  // Remembered because the GDK window that takes the cursor does not exist until the widget is
  // realized; OnRealize applies it then.
  ui::Cursor CursorShape = ui::Cursor::Default;
  // The rectangle last given to SetBounds, unclamped. AllocateChildren reads it from the parent's
  // side at each allocation.
  Rect Placed{0, 0, 0, 0};
  // Where a form was before it went full screen, handed back to SetFullScreen on the way out.
  Rect NormalBounds{0, 0, 0, 0};
  bool FullScreen = false;
  bool Opaque = false;  // a container that paints every pixel itself
  // Stays true after dropping is switched off, because the handler stays connected.
  bool DropConnected = false;
  // Expires with this object. A handler takes a weak reference before calling the owner and so can
  // tell afterwards whether it may still touch its members.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
  bool Shown = false;
  // The left button went down on this widget and has not come up yet; a release without it is no
  // click.
  bool LeftDown = false;
};

// The key under which an Outer widget carries the pointer to its GtkNativeWidget; OnKeyPress looks
// for it on the way up from the focus widget.
constexpr const char* NativeKey = "flumari-native";

// The cast is unchecked, so a control's native handle must be null or an object made by
// CreateGtkWidget.
GtkNativeWidget* NativeOf(const Control& control) {
  return static_cast<GtkNativeWidget*>(control.NativeHandle());
}

// Builds the GTK widgets for the kind, connects their signals and puts the result into the
// parent's layout. Children start at 0, 0 with a size request of 0 and get their place from
// SetBounds. Outer is not shown here; that is left to SetVisible.
GtkNativeWidget::GtkNativeWidget(WidgetKind kind, Control& control, GtkNativeWidget* parent)
    : Kind(kind), Owner(control), ParentWidget(parent) {
  switch (kind) {
    case WidgetKind::Form: {
      Outer = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      MarkFormWindow(Outer);
      // A form's position is that of its client area, as on Qt, not of the frame around it.
      gtk_window_set_gravity(GTK_WINDOW(Outer), GDK_GRAVITY_STATIC);
      Client = gtk_layout_new(nullptr, nullptr);
      gtk_container_add(GTK_CONTAINER(Outer), Client);
      Connect(Outer, "delete-event", G_CALLBACK(OnDelete));
      Connect(Outer, "key-press-event", G_CALLBACK(OnKeyPress));
      break;
    }
    case WidgetKind::Container:
      // One widget in both roles. It becomes visible through SetVisible, whereas a form's separate
      // layout is shown further down.
      Outer = Client = gtk_layout_new(nullptr, nullptr);
      break;
    case WidgetKind::Button:
      Outer = gtk_button_new_with_label("");
      Connect(Outer, "clicked", G_CALLBACK(OnClicked));
      break;
    case WidgetKind::Label:
      Outer = gtk_label_new("");
      gtk_misc_set_alignment(GTK_MISC(Outer), 0.0f, 0.0f);
      break;
    case WidgetKind::Edit:
      Outer = gtk_entry_new();
      Connect(Outer, "changed", G_CALLBACK(OnEntryChanged));
      break;
    case WidgetKind::CheckBox:
      Outer = gtk_check_button_new_with_label("");
      Connect(Outer, "toggled", G_CALLBACK(OnToggled));
      break;
    case WidgetKind::RadioGroup:
      Outer = gtk_frame_new(nullptr);
      break;
    case WidgetKind::SpinEdit:
      Outer = gtk_spin_button_new_with_range(0, 100, 1);
      gtk_spin_button_set_digits(GTK_SPIN_BUTTON(Outer), 0);
      // Not as wide as the range's longest number: as wide as the layout makes it.
      gtk_entry_set_width_chars(GTK_ENTRY(Outer), 0);
      Connect(Outer, "value-changed", G_CALLBACK(OnValueChanged));
      break;
    case WidgetKind::TrackBar:
#if GTK_MAJOR_VERSION >= 3
      Outer = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 1);
#else
      Outer = gtk_hscale_new_with_range(0, 1, 1);
#endif
      gtk_scale_set_draw_value(GTK_SCALE(Outer), FALSE);
      gtk_scale_set_digits(GTK_SCALE(Outer), 0);
      Connect(Outer, "value-changed", G_CALLBACK(OnValueChanged));
      break;
    case WidgetKind::ComboBox: {
      Outer = gtk_combo_box_text_new();
      // A long item ends in "..." inside the box: GTK 3 would widen the box to the item's
      // whole text, past its rectangle and over its neighbours.
      GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(Outer));
      for (GList* cell = cells; cell != nullptr; cell = cell->next)
        if (GTK_IS_CELL_RENDERER_TEXT(cell->data)) g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      g_list_free(cells);
      Connect(Outer, "changed", G_CALLBACK(OnComboChanged));
      break;
    }
    case WidgetKind::ListBox:
    case WidgetKind::CheckListBox: {
      const bool checks = kind == WidgetKind::CheckListBox;
      Outer = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(Outer), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(Outer), GTK_SHADOW_IN);
      // Column 0 holds the text and column 1 the check mark. A plain list has the second column
      // too, so SetItems can fill both kinds in the same way.
      Store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_BOOLEAN);
      Inner = gtk_tree_view_new_with_model(GTK_TREE_MODEL(Store));
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(Inner), FALSE);
      if (checks) {
        GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
        // A toggle renderer just reports the click and leaves the model alone; OnCheckToggled is
        // what flips the stored value.
        Connect(toggle, "toggled", G_CALLBACK(OnCheckToggled));
        gtk_tree_view_append_column(GTK_TREE_VIEW(Inner),
            gtk_tree_view_column_new_with_attributes("", toggle, "active", 1, nullptr));
      }
      gtk_tree_view_append_column(GTK_TREE_VIEW(Inner),
          gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0, nullptr));
      gtk_container_add(GTK_CONTAINER(Outer), Inner);
      Connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(Inner)), "changed", G_CALLBACK(OnSelectionChanged));
      Connect(Inner, "row-activated", G_CALLBACK(OnRowActivated));
      gtk_widget_show(Inner);
      break;
    }
    case WidgetKind::Memo: {
      Outer = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(Outer), GTK_SHADOW_IN);
      // Starts without scroll bars, until the ScrollBars option sets the policies and the
      // wrapping.
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(Outer), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
      Inner = gtk_text_view_new();
      gtk_container_add(GTK_CONTAINER(Outer), Inner);
      Connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(Inner)), "changed", G_CALLBACK(OnBufferChanged));
      gtk_widget_show(Inner);
      break;
    }
  }
  // New widgets other than windows come with a floating reference. Sinking it gives this object a
  // reference of its own, so Outer remains a valid pointer even if GTK destroys the widget
  // together with its parent; the destructor gives it back.
  g_object_ref_sink(Outer);
  // Found again from the toolkit's focus widget, which may lie inside (a radio button).
  g_object_set_data(G_OBJECT(Outer), NativeKey, this);
  Connect(Outer, "realize", G_CALLBACK(OnRealize));
  if (Client != nullptr) {
    // Parents of reparented native windows (the video view) look the layout up by this key.
    g_object_set_data(G_OBJECT(Outer), "Fixed", Client);
    // A layout does not ask for mouse events by itself, and the handlers connected below would not
    // hear of them without this mask.
    gtk_widget_add_events(Client, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_POINTER_MOTION_MASK | GDK_EXPOSURE_MASK);
    Connect(Client, "size-allocate", G_CALLBACK(OnSizeAllocate));
    Connect(Client, "button-press-event", G_CALLBACK(OnButtonPress));
    Connect(Client, "button-release-event", G_CALLBACK(OnButtonRelease));
    Connect(Client, "motion-notify-event", G_CALLBACK(OnMotion));
#if GTK_MAJOR_VERSION >= 3
    Connect(Client, "draw", G_CALLBACK(OnDraw));
#else
    Connect(Client, "expose-event", G_CALLBACK(OnExpose));
#endif
    if (Client != Outer) gtk_widget_show(Client);
  }
  // The test is on the parent's Client because a parent without a layout has nowhere to put a
  // child. SetBounds and the destructor make the same test.
  if (ParentWidget != nullptr && ParentWidget->Client != nullptr) {
    gtk_widget_set_size_request(Outer, 0, 0);
    gtk_layout_put(GTK_LAYOUT(ParentWidget->Client), Outer, 0, 0);
    ParentWidget->ChildWidgets.push_back(this);
  }
}

// The order matters. The idle source and the signal handlers go first, since destroying widgets
// can emit signals and these would reach a half-destroyed object. The widgets follow, then the
// references held here, and last the entry in the parent's list.
GtkNativeWidget::~GtkNativeWidget() {
  if (DirectPaintSource != 0) g_source_remove(DirectPaintSource);
  for (gpointer object : Connected) g_signal_handlers_disconnect_by_data(object, this);
  // Tears down the radio buttons and Inner. It must come before Outer is destroyed, because the
  // hidden radio button is in no container and would not go with it.
  BuildRadioButtons();
  // Worked out before the teardown: just children with a layout of their own need the parent
  // repainted at the end.
  const bool nativeChild = ParentWidget != nullptr && ParentWidget->Client != nullptr &&
                           Client != nullptr;
  gtk_widget_destroy(Outer);
  g_object_unref(Outer);
  if (Store != nullptr) g_object_unref(Store);
  if (ParentWidget != nullptr) {
    auto& siblings = ParentWidget->ChildWidgets;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  if (nativeChild) gtk_widget_queue_draw(ParentWidget->Client);
}

// Connects with this object as user data, which is what lets the destructor disconnect by data.
// Several signals on one object give one entry in Connected, as a single disconnect call removes
// them all.
void GtkNativeWidget::Connect(gpointer object, const char* signal, GCallback callback) {
  g_signal_connect(object, signal, callback, this);
  if (std::find(Connected.begin(), Connected.end(), object) == Connected.end())
    Connected.push_back(object);
}

// Stores the rectangle, then asks GTK for it: forms through the window manager, children through
// the parent's layout. Negative sizes become 0, and a form is at least 1 by 1 because
// gtk_window_resize takes no zero size.
void GtkNativeWidget::SetBounds(const Rect& bounds) {
  const Rect old = Placed;
  Placed = bounds;
  const int w = std::max(bounds.Width(), 0), h = std::max(bounds.Height(), 0);
  if (Kind == WidgetKind::Form) {
    gtk_window_move(GTK_WINDOW(Outer), bounds.Left, bounds.Top);
    // The default size applies to a window that has not been shown yet, the resize below to one
    // that has.
    gtk_window_set_default_size(GTK_WINDOW(Outer), std::max(w, 1), std::max(h, 1));
    gtk_window_resize(GTK_WINDOW(Outer), std::max(w, 1), std::max(h, 1));
    return;
  }
  if (ParentWidget == nullptr || ParentWidget->Client == nullptr) return;
  gtk_widget_set_size_request(Outer, w, h);
  gtk_layout_move(GTK_LAYOUT(ParentWidget->Client), Outer, bounds.Left, bounds.Top);
  // A moved layout with a native window of its own can leave its old pixels on the parent
  // (GTK 3): repaint where it was.
  if (Client != nullptr && old != bounds && Shown) {
    // The parent's window exists only once it is realized; before that there are no old pixels to
    // clear.
    if (GdkWindow* parentWindow = ParentWidget->PaintWindow()) {
      GdkRectangle area{old.Left, old.Top, old.Width(), old.Height()};
      gdk_window_invalidate_rect(parentWindow, &area, TRUE);
    }
    gtk_widget_queue_draw(Client);
  }
}

// The guard is for entries, which emit "changed" here as if the user had typed. Kinds not listed
// ignore the text; a memo gets its contents through SetLines.
void GtkNativeWidget::SetText(const std::string& utf8) {
  Updating guard(Blocked);
  switch (Kind) {
    case WidgetKind::Form: gtk_window_set_title(GTK_WINDOW(Outer), utf8.c_str()); break;
    case WidgetKind::Button:
    case WidgetKind::CheckBox: gtk_button_set_label(GTK_BUTTON(Outer), utf8.c_str()); break;
    case WidgetKind::Label: gtk_label_set_text(GTK_LABEL(Outer), utf8.c_str()); break;
    case WidgetKind::Edit: gtk_entry_set_text(GTK_ENTRY(Outer), utf8.c_str()); break;
    case WidgetKind::RadioGroup:
      // A null label takes the label widget off the frame, whereas an empty one would still be
      // there.
      gtk_frame_set_label(GTK_FRAME(Outer), utf8.empty() ? nullptr : utf8.c_str());
      break;
    default: break;
  }
}

void GtkNativeWidget::SetHint(const std::string& utf8) {
  gtk_widget_set_tooltip_text(Outer, utf8.empty() ? nullptr : utf8.c_str());
}

void GtkNativeWidget::SetVisible(bool visible) {
  Shown = visible;
  if (visible)
    gtk_widget_show(Outer);
  else
    gtk_widget_hide(Outer);
}

// Chooses the widget that really takes the keyboard, which differs by kind. A form is raised and
// presented instead.
void GtkNativeWidget::SetFocus() {
  if (Kind == WidgetKind::Form) {
    gtk_window_present(GTK_WINDOW(Outer));
    return;
  }
  if (Kind == WidgetKind::ComboBox) {
    // A drop-down list takes the focus in its button, an inner widget of its own.
    FocusFirstInside(Outer);
    return;
  }
  if (Kind == WidgetKind::RadioGroup) {
    // The checked button, or the first; the hidden last one stands for none.
    for (size_t i = 0; i + 1 < Radios.size(); ++i)
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Radios[i]))) return gtk_widget_grab_focus(Radios[i]);
    if (Radios.size() > 1) gtk_widget_grab_focus(Radios.front());
    return;
  }
  gtk_widget_grab_focus(Inner != nullptr ? Inner : Outer);
}

// The GDK window that is painted on and whose coordinates mouse events use. For a layout that is
// the bin window, which scrolls and holds the children, not the widget's own window. Null until
// the widget is realized, so callers check.
GdkWindow* GtkNativeWidget::PaintWindow() const {
  if (Client == nullptr) return gtk_widget_get_window(Outer);
  return gtk_layout_get_bin_window(GTK_LAYOUT(Client));
}

// A container that paints every pixel itself (the video view, a picture each frame) paints
// straight onto a native window of its own. GTK's double buffer would first clear a pixmap of
// the window's size, take the picture into it and then copy it onto the window: three times
// the X server's work for every frame. The window is made native once and stays so.
void GtkNativeWidget::ApplyOpaque() {
  // Before realization there is no window to make native. SetOption may come that early, so
  // OnRealize calls this again.
  if (Client == nullptr || !gtk_widget_get_realized(Client)) return;
  GdkWindow* bin = PaintWindow();
  // The tests run from left to right, so a window is made native just for an opaque container on
  // X11. When the option is cleared, double buffering comes back although the window stays native.
  const bool direct = Opaque && bin != nullptr && IsX11Display() && gdk_window_ensure_native(bin);
  gtk_widget_set_double_buffered(Client, !direct);
}

void GtkNativeWidget::Invalidate() {
  // A widget's queued draw invalidates its place in the parent's window, which repaints the
  // form around it too; a native window of its own repaints alone.
  GdkWindow* bin = Opaque ? PaintWindow() : nullptr;
  if (bin == nullptr || !gdk_window_has_native(bin)) {
    gtk_widget_queue_draw(Client ? Client : Outer);
    return;
  }
  // Past GTK's update machinery too, which takes a repaint through the frame clock and the
  // whole draw of the widget (GTK 3), or through a pixmap of its own that it makes, clears
  // and copies, double buffer or not (GDK 2). At the pace GTK redraws.
  if (DirectPaintSource == 0)
    DirectPaintSource = g_idle_add_full(GDK_PRIORITY_REDRAW, OnDirectPaint, this, nullptr);
}

void GtkNativeWidget::ApplyCursor() {
  GdkWindow* window = Client ? PaintWindow() : gtk_widget_get_window(Outer);
  if (window == nullptr) return;
  GdkCursor* cursor = CursorFor(CursorShape);
  // The window takes its own reference to the cursor, so the one from CursorFor is released below.
  // A null cursor makes the window use its parent's.
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) {
#if GTK_MAJOR_VERSION >= 3
    g_object_unref(cursor);
#else
    gdk_cursor_unref(cursor);
#endif
  }
}

void GtkNativeWidget::SetCursor(ui::Cursor cursor) {
  CursorShape = cursor;
  ApplyCursor();
}

// Each option acts on the kinds it is meant for and is ignored by the rest. Columns is stored for
// all kinds but rebuilds just a radio group that already has its buttons.
void GtkNativeWidget::SetOption(WidgetOption option, int value) {
  Updating guard(Blocked);
  switch (option) {
    case WidgetOption::Alignment:
      if (Kind == WidgetKind::Label) {
        const float x = value == int(TextAlignment::Center) ? 0.5f : value == int(TextAlignment::Right) ? 1.0f : 0.0f;
        gfloat y = 0.0f;
        // Alignment and Layout share one pair of GTK values, so each reads the other's half and
        // writes it back. Without that, centring the text vertically would push it back to the
        // left.
        gtk_misc_get_alignment(GTK_MISC(Outer), nullptr, &y);
        gtk_misc_set_alignment(GTK_MISC(Outer), x, y);
        // The position above moves the block of text as a whole; the justification lines up the
        // lines inside it. Comparing floats is exact here, as x is one of three constants.
        gtk_label_set_justify(GTK_LABEL(Outer), x == 0.5f ? GTK_JUSTIFY_CENTER : x == 1.0f ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_LEFT);
      }
      break;
    case WidgetOption::Layout:
      if (Kind == WidgetKind::Label) {
        const float y = value == int(TextLayout::Center) ? 0.5f : value == int(TextLayout::Bottom) ? 1.0f : 0.0f;
        gfloat x = 0.0f;
        gtk_misc_get_alignment(GTK_MISC(Outer), &x, nullptr);
        gtk_misc_set_alignment(GTK_MISC(Outer), x, y);
      }
      break;
    case WidgetOption::ReadOnly:
      if (Kind == WidgetKind::Edit) gtk_editable_set_editable(GTK_EDITABLE(Outer), !value);
      if (Kind == WidgetKind::Memo) {
        gtk_text_view_set_editable(GTK_TEXT_VIEW(Inner), !value);
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(Inner), !value);
      }
      break;
    case WidgetOption::ScrollBars:
      if (Kind == WidgetKind::Memo) {
        const auto s = ui::ScrollBars(value);
        auto policy = [](bool on, bool automatic) {
          return on ? (automatic ? GTK_POLICY_AUTOMATIC : GTK_POLICY_ALWAYS) : GTK_POLICY_NEVER;
        };
        const bool automatic = s == ui::ScrollBars::AutoHorizontal || s == ui::ScrollBars::AutoVertical ||
                               s == ui::ScrollBars::AutoBoth;
        // The automatic variants count as having the bar too; the automatic flag just picks
        // between showing it as needed and showing it at all times. Vertical gives h false and v
        // true, so the policies are NEVER and ALWAYS; AutoBoth gives AUTOMATIC twice.
        const bool h = s == ui::ScrollBars::Horizontal || s == ui::ScrollBars::Both ||
                       s == ui::ScrollBars::AutoHorizontal || s == ui::ScrollBars::AutoBoth;
        const bool v = s == ui::ScrollBars::Vertical || s == ui::ScrollBars::Both ||
                       s == ui::ScrollBars::AutoVertical || s == ui::ScrollBars::AutoBoth;
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(Outer), policy(h, automatic), policy(v, automatic));
        // Without a horizontal bar, long lines could not be reached, so they wrap at words, or
        // inside a word that is too long. With one they stay whole.
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(Inner), h ? GTK_WRAP_NONE : GTK_WRAP_WORD_CHAR);
      }
      break;
    case WidgetOption::ShowTicks:
      if (Kind == WidgetKind::TrackBar) {
        // Marks add up, so the old ones go first. The new ones use the range last set, which means
        // SetRange has to come before this option. A range of 0 to 10 gets 11 marks; one wider
        // than 100 steps gets none.
        gtk_scale_clear_marks(GTK_SCALE(Outer));
        if (value && RangeMax > RangeMin && RangeMax - RangeMin <= 100)
          for (int i = RangeMin; i <= RangeMax; ++i)
            gtk_scale_add_mark(GTK_SCALE(Outer), i, GTK_POS_BOTTOM, nullptr);
      }
      break;
    case WidgetOption::Columns:
      Columns = std::max(value, 1);
      // A new column count needs a new table, so the labels are read back and the group is
      // rebuilt. The last entry is skipped because SetItems adds the hidden button itself. The
      // rebuild ends with that button checked, which means no item is selected.
      if (Kind == WidgetKind::RadioGroup && !Radios.empty()) {
        std::vector<std::string> items;
        for (size_t i = 0; i + 1 < Radios.size(); ++i)
          items.push_back(gtk_button_get_label(GTK_BUTTON(Radios[i])));
        SetItems(items);
      }
      break;
    case WidgetOption::WindowState:
      if (Kind == WidgetKind::Form) {
        const bool on = value == int(ui::WindowState::FullScreen);
        // A repeated request must stop here: entering full screen twice would overwrite
        // NormalBounds with whatever bounds the form has been given meanwhile.
        if (on == FullScreen) break;
        if (on) NormalBounds = Placed;
        FullScreen = on;
        SetFullScreen(Outer, on, NormalBounds);
      }
      break;
    case WidgetOption::AcceptFiles:
      if (Kind == WidgetKind::Form) {
        if (value) {
          gtk_drag_dest_set(Outer, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
          gtk_drag_dest_add_uri_targets(Outer);
          // Connected once for the life of the widget. A second connection would report each drop
          // twice.
          if (!DropConnected) Connect(Outer, "drag-data-received", G_CALLBACK(OnDragData));
          DropConnected = true;
        } else {
          gtk_drag_dest_unset(Outer);
        }
      }
      break;
    case WidgetOption::Default:
      if (Kind == WidgetKind::Button) {
        // GTK gives the default role just to a widget that is allowed to have it, so this call
        // precedes the grab.
        gtk_widget_set_can_default(Outer, value != 0);
        if (value) gtk_widget_grab_default(Outer);
      }
      break;
    case WidgetOption::Opaque:
      Opaque = Kind == WidgetKind::Container && value != 0;
      ApplyOpaque();
      break;
  }
}

void GtkNativeWidget::SetTextHint(const std::string& utf8) {
#if GTK_MAJOR_VERSION >= 3
  if (Kind == WidgetKind::Edit) gtk_entry_set_placeholder_text(GTK_ENTRY(Outer), utf8.c_str());
#else
  (void)utf8;  // GTK 2 entries have no placeholder text
#endif
}

void GtkNativeWidget::SetChecked(bool checked) {
  Updating guard(Blocked);
  if (Kind == WidgetKind::CheckBox) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Outer), checked);
}

// Despite its name this removes the radio buttons; SetItems creates them. The handlers go first so
// that destroying buttons reports nothing. The hidden button is destroyed and released by hand,
// the others go with the table in Inner. For other kinds Radios is empty and just Inner, if there
// is one, is destroyed.
void GtkNativeWidget::BuildRadioButtons() {
  for (GtkWidget* radio : Radios) g_signal_handlers_disconnect_by_data(radio, this);
  if (!Radios.empty()) {
    gtk_widget_destroy(Radios.back());
    g_object_unref(Radios.back());
  }
  Radios.clear();
  if (Inner != nullptr) gtk_widget_destroy(Inner);
  Inner = nullptr;
}

// Replaces all items. Afterwards a radio group has nothing selected and a check list has no item
// checked. Kinds without items ignore the call.
void GtkNativeWidget::SetItems(const std::vector<std::string>& items) {
  Updating guard(Blocked);
  switch (Kind) {
    case WidgetKind::RadioGroup: {
      BuildRadioButtons();
      const int count = int(items.size());
      const int columns = std::max(1, std::min(Columns, std::max(count, 1)));
      // Rounded up: 5 items in 2 columns need (5 + 2 - 1) / 2 = 3 rows. With no items it is still
      // 1 by 1, since both numbers are kept at 1 or more.
      const int rows = std::max(1, (count + columns - 1) / columns);
      Inner = gtk_table_new(guint(rows), guint(columns), TRUE);
      GSList* group = nullptr;
      // Runs one step past the items, to i == count, for the hidden button. A radio group in GTK
      // has one button active, and with this one active none of the visible buttons is.
      for (int i = 0; i <= count; ++i) {
        GtkWidget* radio = gtk_radio_button_new_with_label(group, i < count ? items[size_t(i)].c_str() : "");
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
        Radios.push_back(radio);
        if (i < count) {
          // Filled column by column, as many rows in each as the items need.
          const int column = i / rows, row = i % rows;
          gtk_table_attach_defaults(GTK_TABLE(Inner), radio, guint(column), guint(column + 1), guint(row), guint(row + 1));
          // Connected directly and not through Connect, since these buttons come and go with the
          // items. The hidden button gets no handler, so its selection is not reported.
          g_signal_connect(radio, "toggled", G_CALLBACK(OnRadioToggled), this);
          gtk_widget_show(radio);
        } else {
          g_object_ref_sink(radio);  // the hidden "none" button, owned here
        }
      }
      // The first button of a new group starts out active, so the hidden one has to be activated
      // to begin with no selection.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Radios.back()), TRUE);
      gtk_container_add(GTK_CONTAINER(Outer), Inner);
      gtk_widget_show(Inner);
      break;
    }
    case WidgetKind::ComboBox: {
      GtkListStore* model = GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(Outer)));
      // Clearing the model also drops the active item, and the "changed" signal from that is held
      // back by the guard.
      gtk_list_store_clear(model);
      for (const std::string& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(Outer), item.c_str());
      break;
    }
    case WidgetKind::ListBox:
    case WidgetKind::CheckListBox: {
      gtk_list_store_clear(Store);
      for (const std::string& item : items) {
        GtkTreeIter iter;
        gtk_list_store_append(Store, &iter);
        gtk_list_store_set(Store, &iter, 0, item.c_str(), 1, FALSE, -1);
      }
      break;
    }
    default: break;
  }
}

void GtkNativeWidget::SetItemIndex(int index) {
  Updating guard(Blocked);
  switch (Kind) {
    case WidgetKind::RadioGroup:
      if (Radios.empty()) return;
      // Anything outside the real items selects the hidden button. With 3 items Radios holds 4:
      // index 2 stays 2, while -1 and 3 both become 3.
      if (index < 0 || index + 1 >= int(Radios.size())) index = int(Radios.size()) - 1;
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Radios[size_t(index)]), TRUE);
      break;
    case WidgetKind::ComboBox: gtk_combo_box_set_active(GTK_COMBO_BOX(Outer), index); break;
    case WidgetKind::ListBox:
    case WidgetKind::CheckListBox: {
      GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(Inner));
      if (index < 0) {
        gtk_tree_selection_unselect_all(selection);
        break;
      }
      GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
      gtk_tree_selection_select_path(selection, path);
      // Without alignment GTK scrolls just as far as it takes to bring the row into view.
      gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(Inner), path, nullptr, FALSE, 0, 0);
      gtk_tree_path_free(path);
      break;
    }
    default: break;
  }
}

// Needs no guard: writing to the store does not emit the renderer's "toggled", which comes from
// the user's click. An index without a row changes nothing.
void GtkNativeWidget::SetItemChecked(int index, bool checked) {
  if (Kind != WidgetKind::CheckListBox) return;
  GtkTreeIter iter;
  if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(Store), &iter, nullptr, index))
    gtk_list_store_set(Store, &iter, 1, checked, -1);
}

// GTK moves a value that falls outside the new range and signals the change, so the guard is
// needed here as well.
void GtkNativeWidget::SetRange(int minimum, int maximum) {
  Updating guard(Blocked);
  RangeMin = minimum;
  RangeMax = maximum;
  // GTK ranges need a maximum above the minimum; an empty range shows as one step.
  const double top = maximum > minimum ? maximum : minimum + 1;
  if (Kind == WidgetKind::SpinEdit) gtk_spin_button_set_range(GTK_SPIN_BUTTON(Outer), minimum, maximum);
  if (Kind == WidgetKind::TrackBar) gtk_range_set_range(GTK_RANGE(Outer), minimum, top);
}

// GTK limits the value to the current range, so the range must be set first or a larger value is
// cut.
void GtkNativeWidget::SetPosition(int value) {
  Updating guard(Blocked);
  if (Kind == WidgetKind::SpinEdit) gtk_spin_button_set_value(GTK_SPIN_BUTTON(Outer), value);
  if (Kind == WidgetKind::TrackBar) gtk_range_set_value(GTK_RANGE(Outer), value);
}

// Puts line breaks between the lines and none after the last, so {"a", "", "b"} becomes "a\n\nb"
// and the buffer's line numbers match the vector's indexes. GTK wants the length in bytes, which
// size() gives.
void GtkNativeWidget::SetLines(const std::vector<std::string>& lines) {
  if (Kind != WidgetKind::Memo) return;
  Updating guard(Blocked);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(Inner)), text.c_str(), int(text.size()));
}

void GtkNativeWidget::AppendLine(const std::string& utf8) {
  if (Kind != WidgetKind::Memo) return;
  Updating guard(Blocked);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Inner));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  // The line break goes in front of the new line and not behind it, so the text does not end in an
  // empty extra line. An empty buffer needs no break.
  const std::string text = gtk_text_buffer_get_char_count(buffer) > 0 ? "\n" + utf8 : utf8;
  gtk_text_buffer_insert(buffer, &end, text.c_str(), int(text.size()));
}

// Deletes a line together with one line break. In "a\nb\nc" index 1 removes characters 2 and 3 and
// leaves "a\nc"; index 2 starts one character early, at 3, and leaves "a\nb". If there is a single
// line, its text is removed and the buffer is empty.
void GtkNativeWidget::DeleteLine(int index) {
  if (Kind != WidgetKind::Memo) return;
  Updating guard(Blocked);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Inner));
  // Never below 1: an empty buffer counts as one empty line.
  const int lines = gtk_text_buffer_get_line_count(buffer);
  if (index < 0 || index >= lines) return;
  GtkTextIter start, end;
  if (index + 1 < lines) {
    gtk_text_buffer_get_iter_at_line(buffer, &start, index);
    gtk_text_buffer_get_iter_at_line(buffer, &end, index + 1);
  } else {
    // The last line takes the line break before it.
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_get_iter_at_line(buffer, &start, index);
    if (index > 0) gtk_text_iter_backward_char(&start);
  }
  gtk_text_buffer_delete(buffer, &start, &end);
}

void GtkNativeWidget::CaretToEnd() {
  if (Kind != WidgetKind::Memo) return;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Inner));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_place_cursor(buffer, &end);
  // Scrolls to the cursor's mark and not to the iterator, because a text view measures its lines
  // in the background and holds back a scroll to a mark until the heights are known.
  gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(Inner), gtk_text_buffer_get_insert(buffer), 0.0, FALSE, 0, 0);
}

Size GtkNativeWidget::PreferredSize() {
  GtkRequisition req{0, 0};
  // Measure the natural size, not the size request the layout set.
  gint oldW = 0, oldH = 0;
  gtk_widget_get_size_request(Outer, &oldW, &oldH);
  gtk_widget_set_size_request(Outer, -1, -1);
#if GTK_MAJOR_VERSION >= 3
  gtk_widget_get_preferred_size(Outer, nullptr, &req);
#else
  gtk_widget_size_request(Outer, &req);
#endif
  // Puts back what the layout had asked for; otherwise measuring would change the widget's place
  // in the form.
  gtk_widget_set_size_request(Outer, oldW, oldH);
  return {req.width, req.height};
}

// Tells the core of a size just when it differs from the one it has. This ends the circle in which
// the core sets bounds, GTK allocates them and the allocation comes back here.
void GtkNativeWidget::ReportClientSize(int width, int height) {
  const Rect bounds = Owner.BoundsRect();
  if (bounds.Width() != width || bounds.Height() != height) Owner.NativeClientResized(width, height);
}

// Signal handlers.

void GtkNativeWidget::OnRealize(GtkWidget*, GtkNativeWidget* self) {
  // The settings that need a GDK window are applied now, before the owner hears that the window
  // exists.
  self->ApplyCursor();
  self->ApplyOpaque();
  self->Owner.NativeRealized();
}

void GtkNativeWidget::OnClicked(GtkWidget*, GtkNativeWidget* self) {
  if (!self->Blocked) self->Owner.NativeClicked();
}

void GtkNativeWidget::OnToggled(GtkToggleButton* button, GtkNativeWidget* self) {
  if (!self->Blocked) self->Owner.NativeChecked(gtk_toggle_button_get_active(button));
}

void GtkNativeWidget::OnRadioToggled(GtkToggleButton* button, GtkNativeWidget* self) {
  // A change of selection toggles two buttons, the one switched off and the one switched on. Just
  // the second is reported, so the owner gets one call for each change.
  if (self->Blocked || !gtk_toggle_button_get_active(button)) return;
  const auto it = std::find(self->Radios.begin(), self->Radios.end(), GTK_WIDGET(button));
  if (it != self->Radios.end()) self->Owner.NativeItemIndexChanged(int(it - self->Radios.begin()));
}

void GtkNativeWidget::OnEntryChanged(GtkEditable*, GtkNativeWidget* self) {
  if (!self->Blocked) self->Owner.NativeTextChanged(gtk_entry_get_text(GTK_ENTRY(self->Outer)));
}

void GtkNativeWidget::OnBufferChanged(GtkTextBuffer* buffer, GtkNativeWidget* self) {
  if (self->Blocked) return;
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string copy = text ? text : "";
  // Freed before the owner is called, so nothing is left to do here after its code has run.
  g_free(text);
  self->Owner.NativeTextChanged(copy);
}

void GtkNativeWidget::OnValueChanged(GtkWidget* widget, GtkNativeWidget* self) {
  if (self->Blocked) return;
  const double value = self->Kind == WidgetKind::SpinEdit
                           ? gtk_spin_button_get_value(GTK_SPIN_BUTTON(widget))
                           : gtk_range_get_value(GTK_RANGE(widget));
  // Rounds to the nearest whole number, since both widgets keep a double: 2.9999 gives 3, where a
  // plain cast would give 2.
  self->Owner.NativePositionChanged(int(std::lround(value)));
}

void GtkNativeWidget::OnComboChanged(GtkComboBox* combo, GtkNativeWidget* self) {
  if (!self->Blocked) self->Owner.NativeItemIndexChanged(gtk_combo_box_get_active(combo));
}

void GtkNativeWidget::OnSelectionChanged(GtkTreeSelection* selection, GtkNativeWidget* self) {
  if (self->Blocked) return;
  GtkTreeIter iter;
  GtkTreeModel* model = nullptr;
  // Remains -1 when no row is selected, the same value that SetItemIndex takes for none.
  int index = -1;
  if (gtk_tree_selection_get_selected(selection, &model, &iter)) {
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    // The store is a flat list, so the path has one index, which is the row. The array belongs to
    // the path and must be read before the path is freed.
    index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  self->Owner.NativeItemIndexChanged(index);
}

void GtkNativeWidget::OnRowActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, GtkNativeWidget* self) {
  if (!self->Blocked) self->Owner.NativeDoubleClicked();
}

void GtkNativeWidget::OnCheckToggled(GtkCellRendererToggle*, gchar* path, GtkNativeWidget* self) {
  GtkTreeIter iter;
  // The path comes as text, "3" for the fourth row. The stored value is flipped first and then
  // reported, so the view already shows the new state when the owner reacts.
  if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(self->Store), &iter, path)) return;
  gboolean active = FALSE;
  gtk_tree_model_get(GTK_TREE_MODEL(self->Store), &iter, 1, &active, -1);
  gtk_list_store_set(self->Store, &iter, 1, !active, -1);
  self->Owner.NativeItemChecked(std::atoi(path), !active);
}

namespace {
MouseButton ButtonOf(guint button) {
  // GDK numbers the buttons 1 for left, 2 for middle and 3 for right.
  return button == 3 ? MouseButton::Right : button == 2 ? MouseButton::Middle : MouseButton::Left;
}
}  // namespace

gboolean GtkNativeWidget::OnButtonPress(GtkWidget*, GdkEventButton* event, GtkNativeWidget* self) {
  // An event that a child does not handle travels up to its parents, with coordinates that belong
  // to the child's window. It is passed on and not reported with a wrong position.
  if (event->window != self->PaintWindow()) return FALSE;  // from a child widget
  const int x = int(event->x), y = int(event->y);
  // GDK sends an ordinary second press before the double-press event, so a double click gives two
  // mouse-down calls and then this one.
  if (event->type == GDK_2BUTTON_PRESS) {
    if (event->button == 1) self->Owner.NativeDoubleClicked();
    return TRUE;
  }
  // Triple presses end here; their ordinary press has already been reported.
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  if (event->button == 1) self->LeftDown = true;
  self->Owner.NativeMouseDown(ButtonOf(event->button), TranslateState(event->state), x, y);
  return TRUE;
}

gboolean GtkNativeWidget::OnButtonRelease(GtkWidget*, GdkEventButton* event, GtkNativeWidget* self) {
  if (event->window != self->PaintWindow()) return FALSE;
  const int x = int(event->x), y = int(event->y);
  // Decided before the owner is called, while the members can still be read. A click needs the
  // press and the release on this widget and a release inside the client area, so dragging out and
  // letting go there cancels it.
  const bool click = event->button == 1 && self->LeftDown && self->Owner.ClientRect().Contains({x, y});
  if (event->button == 1) self->LeftDown = false;
  // The mouse-up handler may free the control: click only when it is still there.
  const std::weak_ptr<bool> alive = self->Alive;
  self->Owner.NativeMouseUp(ButtonOf(event->button), TranslateState(event->state), x, y);
  if (click && !alive.expired()) self->Owner.NativeClicked();
  return TRUE;
}

gboolean GtkNativeWidget::OnMotion(GtkWidget*, GdkEventMotion* event, GtkNativeWidget* self) {
  if (event->window != self->PaintWindow()) return FALSE;
  self->Owner.NativeMouseMove(TranslateState(event->state), int(event->x), int(event->y));
  return TRUE;
}

gboolean GtkNativeWidget::OnDelete(GtkWidget*, GdkEvent*, GtkNativeWidget* self) {
  self->Owner.NativeCloseQuery();  // the core hides the form when it may close
  // TRUE stops GTK's default action, which would destroy a window that this object still holds.
  return TRUE;
}

// Connected to the form's window, so it sees each key before the focus widget does. Returning
// FALSE lets GTK carry on as usual, TRUE ends the handling of the key.
gboolean GtkNativeWidget::OnKeyPress(GtkWidget* window, GdkEventKey* event, GtkNativeWidget* self) {
  // Tab goes through the controls in the order the core gives, before GTK's own order
  // (that of its containers) sees it.
  if ((event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab) &&
      !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus != nullptr && GTK_IS_TEXT_VIEW(focus) && gtk_text_view_get_editable(GTK_TEXT_VIEW(focus)) &&
        gtk_text_view_get_accepts_tab(GTK_TEXT_VIEW(focus)))
      return FALSE;  // text that is being edited takes its tabs
    Control* focused = nullptr;
    // Climbs from the focus widget to the nearest one that carries NativeKey, so a radio button
    // leads to its group and a text view to its memo. It stops below the window; with no focus
    // widget the core gets a null control.
    for (GtkWidget* w = focus; w != nullptr && w != window && focused == nullptr; w = gtk_widget_get_parent(w))
      if (auto* native = static_cast<GtkNativeWidget*>(g_object_get_data(G_OBJECT(w), NativeKey)))
        focused = &native->Owner;
    // Shift and Tab usually arrive as a key value of their own, but the modifier is tested as well
    // for the keys that don't change.
    const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK);
    return self->Owner.NativeTabPressed(focused, backward) ? TRUE : FALSE;
  }
  const int key = TranslateKey(event->keyval);
  // Of the remaining keys just Return and Escape are offered to the core here; the others go on to
  // the focus widget.
  if (key != KeyReturn && key != KeyEscape) return FALSE;
  // Multi-line text and buttons use Return themselves.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus != nullptr && (GTK_IS_TEXT_VIEW(focus) || GTK_IS_BUTTON(focus) || GTK_IS_TREE_VIEW(focus)))
    return FALSE;
  return self->Owner.NativeKeyDown(key, TranslateState(event->state)) ? TRUE : FALSE;
}

// Runs after GtkLayout's own allocation, which gives each child its size request; in GTK 3
// that is at least the widget's minimum, and requests that the core's layout sets during this
// allocation (a new client size) would only apply at the next one. Each child gets the
// rectangle the layout gave it, now.
void GtkNativeWidget::OnSizeAllocate(GtkWidget*, GtkAllocation* allocation, GtkNativeWidget* self) {
  // The size is reported first because the core may answer with new bounds for the children, and
  // the next step hands out exactly those.
  if (self->Kind == WidgetKind::Form) self->ReportClientSize(allocation->width, allocation->height);
  self->AllocateChildren();
}

void GtkNativeWidget::AllocateChildren() {
  for (GtkNativeWidget* child : ChildWidgets) {
    // Hidden children are left out; GTK takes no allocation for a widget that is not shown.
    if (!gtk_widget_get_visible(child->Outer)) continue;
#if GTK_MAJOR_VERSION >= 3
    GtkRequisition minimum;  // GTK 3 measures every widget before it is allocated
    gtk_widget_get_preferred_size(child->Outer, &minimum, nullptr);
#endif
    GtkAllocation place{child->Placed.Left, child->Placed.Top, std::max(child->Placed.Width(), 0),
                        std::max(child->Placed.Height(), 0)};
    gtk_widget_size_allocate(child->Outer, &place);
  }
}

void GtkNativeWidget::OnDragData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                 guint, guint time, GtkNativeWidget* self) {
  std::vector<std::string> files;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      // An address that is not a local file gives null and is left out, so a drop of links alone
      // reports nothing.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        files.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // The drag is finished before the owner is told, so the program the files came from need not
  // wait while they are opened. The list holds copies and does not depend on the drag's data.
  gtk_drag_finish(context, TRUE, FALSE, time);
  if (!files.empty()) self->Owner.NativeFilesDropped(files);
}

#if GTK_MAJOR_VERSION >= 3
gboolean GtkNativeWidget::OnDraw(GtkWidget* widget, cairo_t* cr, GtkNativeWidget* self) {
  GdkWindow* bin = self->PaintWindow();
  // One draw signal can cover several windows of the widget; the picture belongs on the bin window
  // alone.
  if (bin == nullptr || !gtk_cairo_should_draw_window(cr, bin)) return FALSE;
  // The shift to the bin window's coordinates must be undone below, as GTK goes on to draw the
  // children with the same context.
  cairo_save(cr);
  gtk_cairo_transform_to_window(cr, widget, bin);
  {
    // A native bin window (the video view's, once the sink's child window was in it) is
    // painted straight onto the window, where cairo's own upload of a picture leaves
    // nothing (the frames of the canvas renderer stayed black); the shared copy draws.
    CairoCanvas canvas(cr, gdk_window_has_native(bin) ? &self->Uploads : nullptr);
    self->Owner.NativePaint(canvas);
  }
  cairo_restore(cr);
  return FALSE;  // the layout draws its children next
}
#else
gboolean GtkNativeWidget::OnExpose(GtkWidget*, GdkEventExpose* event, GtkNativeWidget* self) {
  GdkWindow* bin = self->PaintWindow();
  // The layout's outer window gets expose events too, and these have nothing to paint.
  if (bin == nullptr || event->window != bin) return FALSE;
  self->PaintOnWindow(bin, event->region);
  return FALSE;  // the layout exposes its children next
}

#endif

// Paints the control straight onto its window, for GTK 2's expose events and for direct paints.
// The owner draws the same way as in OnDraw, and a region keeps it to the part that needs it.
void GtkNativeWidget::PaintOnWindow(GdkWindow* bin, const PaintRegion* region) {
  cairo_t* cr = gdk_cairo_create(bin);
#if GTK_MAJOR_VERSION >= 3
  // The check has already corrected the surface's size when it returns false, so a second context
  // gets a clip of the full new size.
  if (!SurfaceFollowsScale(bin, cr)) {
    cairo_destroy(cr);  // its clip was made for the old size
    cr = gdk_cairo_create(bin);
  }
#endif
  if (region != nullptr) {
    gdk_cairo_region(cr, region);
    cairo_clip(cr);
  }
  {
    // The inner block ends the canvas before the context it draws with is destroyed.
    CairoCanvas canvas(cr, &Uploads);
    Owner.NativePaint(canvas);
  }
  cairo_destroy(cr);
}

gboolean GtkNativeWidget::OnDirectPaint(gpointer data) {
  auto* self = static_cast<GtkNativeWidget*>(data);
  // Cleared before painting, so that an Invalidate from the owner's paint code queues a new paint
  // and is not taken for one that is still pending.
  self->DirectPaintSource = 0;
  GdkWindow* bin = self->PaintWindow();
  // A window that is hidden, or inside a hidden one, is skipped.
  if (bin != nullptr && gdk_window_is_viewable(bin)) self->PaintOnWindow(bin, nullptr);
  // FALSE removes the idle source, which matches the id cleared above.
  return FALSE;
}

}  // namespace

// The parent may be null, but otherwise must come from this function too, since the cast is not
// checked.
std::unique_ptr<NativeWidget> CreateGtkWidget(WidgetKind kind, Control& control, NativeWidget* parent) {
  return std::make_unique<GtkNativeWidget>(kind, control, static_cast<GtkNativeWidget*>(parent));
}

// The widget as its parent sees it; null when the control has no native widget.
GtkWidget* ControlWidget(const Control& control) {
  GtkNativeWidget* native = NativeOf(control);
  return native ? static_cast<GtkWidget*>(native->Handle()) : nullptr;
}

// The widget that children and painting go into, or the outer one for kinds without a layout.
GtkWidget* ClientWidget(const Control& control) {
  GtkNativeWidget* native = NativeOf(control);
  return native ? static_cast<GtkWidget*>(native->ClientHandle()) : nullptr;
}

// The window to draw on or embed into. It is null until the client widget is realized, so the
// result should not be asked for once and kept from before that. For a widget without a window of
// its own, such as a label, GTK returns the window it is drawn on, which is its parent's.
GdkWindow* ClientWindow(const Control& control) {
  GtkWidget* client = ClientWidget(control);
  if (client == nullptr || !gtk_widget_get_realized(client)) return nullptr;
  if (GTK_IS_LAYOUT(client)) return gtk_layout_get_bin_window(GTK_LAYOUT(client));
  return gtk_widget_get_window(client);
}

}  // namespace flumari::ui::gtk
