// The GTK backend: toolkit start, main loop, the thread queue's wake-up descriptor, timers,
// the file dialog, screen, cursors and picture files. GTK 3 and GTK 2 from one source.
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>

#include "ui/Bitmap.h"
#include "ui/Control.h"
#include "ui/gtk/GtkCanvas.h"
#include "ui/gtk/GtkInternal.h"
#include "ui/gtk/GtkNative.h"

namespace flumari::ui {

namespace gtk {

// Letters come out as the code point of their lower case, so Shift+A and A both give 97. Both
// Enter keys fold into one code. Keys that are neither listed nor stand for a character, such as a
// lone Shift, give 0.
int TranslateKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return KeyReturn;
    case GDK_KEY_Escape: return KeyEscape;
    case GDK_KEY_Tab: return KeyTab;
    case GDK_KEY_BackSpace: return KeyBackspace;
    case GDK_KEY_Delete: return KeyDelete;
    case GDK_KEY_Left: return KeyLeft;
    case GDK_KEY_Right: return KeyRight;
    case GDK_KEY_Up: return KeyUp;
    case GDK_KEY_Down: return KeyDown;
    case GDK_KEY_Home: return KeyHome;
    case GDK_KEY_End: return KeyEnd;
    case GDK_KEY_Page_Up: return KeyPageUp;
    case GDK_KEY_Page_Down: return KeyPageDown;
    default: return int(gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval)));
  }
}

ShiftState TranslateState(guint state) {
  ShiftState s = 0;
  if (state & GDK_SHIFT_MASK) s |= ShiftKey;
  if (state & GDK_CONTROL_MASK) s |= ControlKey;
  if (state & GDK_MOD1_MASK) s |= AltKey;
  if (state & GDK_BUTTON1_MASK) s |= LeftButton;
  if (state & GDK_BUTTON2_MASK) s |= MiddleButton;
  if (state & GDK_BUTTON3_MASK) s |= RightButton;
  return s;
}

// Makes a new cursor on each call, so the caller has to release it, as SetScreenCursor does
// through FreeCursor. Null is a valid answer: GDK then lets the window show its parent's cursor.
GdkCursor* CursorFor(ui::Cursor cursor) {
  switch (cursor) {
    case ui::Cursor::Hourglass: return gdk_cursor_new(GDK_WATCH);
    case ui::Cursor::SizeWE: return gdk_cursor_new(GDK_SB_H_DOUBLE_ARROW);
    case ui::Cursor::SizeNS: return gdk_cursor_new(GDK_SB_V_DOUBLE_ARROW);
    default: return nullptr;
  }
}

namespace {

// GdkCursor became a GObject only with GTK 3; GTK 2 counts its references with calls of its own.
// Null is accepted because CursorFor returns it for the default shape.
void FreeCursor(GdkCursor* cursor) {
  if (cursor == nullptr) return;
#if GTK_MAJOR_VERSION >= 3
  g_object_unref(cursor);
#else
  gdk_cursor_unref(cursor);
#endif
}

// Takes the extension from the last path part only: "/a/Photo.JPG" gives "jpg", while "/a.b/photo"
// gives an empty string because its last dot lies before the last slash.
std::string LowerExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot + 1);
  // tolower is undefined for negative values, which the bytes of a UTF-8 name are where char is
  // signed; hence the cast.
  for (char& c : ext) c = char(std::tolower((unsigned char)c));
  return ext;
}

class GtkBackend : public Backend {
 public:
  // The sources carry pointers to this object or its timers, so none may outlive it. Removing a
  // timer's source also deletes its TimerData through the notifier given in StartTimer; deleting
  // it here as well would free it twice.
  ~GtkBackend() override {
    if (WakeSource != 0) g_source_remove(WakeSource);
    for (auto& [id, tick] : Timers) g_source_remove(guint(id));
  }

  std::string Name() const override { return GTK_MAJOR_VERSION >= 3 ? "gtk3" : "gtk2"; }

  // The order matters: the font resolution is settled before ScreenPixelsPerInch reads it for the
  // form style, and Wake is stored before the watch that calls it exists. When GTK finds no
  // display, the method returns before anything is stored or attached.
  bool Initialize(int& argc, char**& argv, int wakeFd, std::function<void()> wake) override {
    if (!gtk_init_check(&argc, &argv)) return false;
    SettleFontResolution();
    InstallFormStyle(ScreenPixelsPerInch());
    Wake = std::move(wake);
    // The thread queue's eventfd is readable while calls wait.
    WakeSource = g_unix_fd_add(wakeFd, G_IO_IN, &GtkBackend::OnWake, this);
    return true;
  }

#if GTK_MAJOR_VERSION < 3
  // GDK 2 has no back end but X11: a Wayland desktop runs it only through Xwayland.
  std::string NoDisplayReason() const override {
    return "no display (GTK 2 needs an X11 display, or Xwayland)";
  }
#endif

  void SetApplicationTitle(const std::string& utf8) override { g_set_application_name(utf8.c_str()); }

  std::unique_ptr<NativeWidget> CreateWidget(WidgetKind kind, Control& control, NativeWidget* parent) override {
    return CreateGtkWidget(kind, control, parent);
  }

  // A Quit that came before the loop started is used up here, so it cancels this one Run and a
  // later Run works normally.
  void Run() override {
    if (QuitAsked) {
      QuitAsked = false;
      return;
    }
    gtk_main();
  }

  // gtk_main_quit ends only the innermost running loop, and calling it with no loop running is an
  // error; that case is remembered in QuitAsked instead.
  void Quit() override {
    if (gtk_main_level() > 0)
      gtk_main_quit();
    else
      QuitAsked = true;  // Run returns at once
  }

  void ProcessEvents() override {
    // FALSE keeps an iteration from blocking when nothing is left. The limit of 10000 rounds gives
    // control back to the caller even if events arrive as fast as they are handled.
    for (int i = 0; i < 10000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  }

  // The timer repeats until StopTimer, since OnTimer always asks GLib to go on. The source id
  // exists only once the source does, so it is filled in afterwards; the tick cannot come in
  // between when this runs on the main loop's thread. The lambda frees the data when the source is
  // removed.
  TimerId StartTimer(uint32_t intervalMs, std::function<void()> tick) override {
    auto* data = new TimerData{this, 0, std::move(tick)};
    const guint id = g_timeout_add_full(G_PRIORITY_DEFAULT, intervalMs, &GtkBackend::OnTimer, data,
                                        [](gpointer p) { delete static_cast<TimerData*>(p); });
    data->Id = id;
    Timers[id] = data;
    return id;
  }

  void StopTimer(TimerId id) override {
    // Only ids still in the map reach GLib, so stopping a timer twice, or one that was never
    // started, does nothing. The removal also frees the TimerData.
    if (Timers.erase(id) > 0) g_source_remove(guint(id));
  }

  bool RunOpenDialog(const OpenDialogOptions& options, std::string& fileName) override {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        options.Title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    AddFilters(GTK_FILE_CHOOSER(dialog), options.Filter);
    if (!options.InitialDir.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.InitialDir.c_str());
    bool chosen = false;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // The chooser returns null when the choice has no local path; the result then stays false
      // and fileName keeps its value. The returned string belongs to the caller and is copied
      // before g_free.
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        fileName = name;
        g_free(name);
        chosen = !options.FileMustExist || g_file_test(fileName.c_str(), G_FILE_TEST_EXISTS);
      }
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  Size ScreenSize() override {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return {0, 0};
    return {gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
  }

  bool PlacesWindows() override { return IsX11Display(); }

  Rect ScreenWorkArea() override {
#if GTK_MAJOR_VERSION >= 3
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // A display need not name a primary monitor, so the first one stands in for it. With no
    // monitor at all the result is an empty rectangle.
    if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return Rect::FromBounds(area.x, area.y, area.width, area.height);
#else
    // GDK 2 does not know it: the window manager's _NET_WORKAREA of the first desktop.
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    Rect area{};
    if (gdk_property_get(gdk_get_default_root_window(), gdk_atom_intern_static_string("_NET_WORKAREA"),
                         gdk_atom_intern_static_string("CARDINAL"), 0, 4, FALSE, &type, &format, &length,
                         &data) &&
        data != nullptr && format == 32 && length >= int(4 * sizeof(long))) {
      const long* values = reinterpret_cast<const long*>(data);  // format 32 comes as longs
      area = Rect::FromBounds(int(values[0]), int(values[1]), int(values[2]), int(values[3]));
    }
    g_free(data);
    return area;
#endif
  }

  // Falls back step by step: the screen's resolution (GTK 3 only), the Xft setting, the screen's
  // resolution again, and at last 96. The same number scales the form style in Initialize.
  int ScreenPixelsPerInch() override {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return 96;
    // The font resolution (Xft.dpi) that the fonts are drawn at. GTK 2 tells the screen only
    // once its settings exist, which may be after the first form is scaled: ask them.
    GtkSettings* settings = gtk_settings_get_for_screen(screen);
#if GTK_MAJOR_VERSION >= 3
    // GTK 3 draws text at the settings' resolution times GDK_DPI_SCALE, and gives the screen
    // that product once the settings exist.
    const double resolution = gdk_screen_get_resolution(screen);
    // A screen with no resolution set answers -1, which leads on to the setting below.
    if (resolution > 0) return int(std::lround(resolution));
#endif
    gint xftDpi = -1;  // in 1024ths of a dot per inch
    g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
    // For example, a setting of 147456 gives 147456 / 1024 = 144 pixels per inch. Zero or a
    // negative value means that it is not set.
    if (xftDpi > 0) return int(std::lround(xftDpi / 1024.0));
    const double dpi = gdk_screen_get_resolution(screen);
    return dpi > 0 ? int(std::lround(dpi)) : 96;
  }

  void SetScreenCursor(ui::Cursor cursor) override {
    GdkCursor* shape = CursorFor(cursor);
    GList* windows = gtk_window_list_toplevels();
    // A toplevel that is not realized has no GdkWindow yet and is passed over, so it does not get
    // this cursor when it is shown later.
    for (GList* item = windows; item != nullptr; item = item->next)
      if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(item->data))) gdk_window_set_cursor(w, shape);
    // The list belongs to the caller, but the widgets in it do not, so only the list is freed.
    g_list_free(windows);
    // Each window holds its own reference to the cursor, so ours can go now.
    FreeCursor(shape);
    // Sends the requests out at once, so that an hourglass shows even if the caller now works for
    // long without returning to the main loop.
    gdk_flush();
  }

  Color FaceColor() override {
#if GTK_MAJOR_VERSION >= 3
    return Color::Rgb(0xF6, 0xF5, 0xF4);  // Adwaita's window background
#else
    GtkStyle* style = gtk_widget_get_default_style();
    const GdkColor& c = style->bg[GTK_STATE_NORMAL];
    // GDK 2 colours have 16 bits a channel; the shift keeps the upper 8, so 0xF6F6 becomes 0xF6.
    return Color::Rgb(uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8));
#endif
  }

  // The surface draws straight into the bitmap's memory without a copy, so the bitmap must outlive
  // the canvas and keep its buffer meanwhile. The canvas takes over both the surface and the cairo
  // context.
  std::unique_ptr<NativeCanvas> CreateBitmapCanvas(Bitmap& bitmap) override {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        bitmap.Data(), CAIRO_FORMAT_RGB24, bitmap.Width(), bitmap.Height(), bitmap.Stride());
    // Cairo reports failure through an error surface, never a null pointer, so the status is what
    // counts.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      throw EUiError(Format("Cannot draw into a bitmap of %dx%d", bitmap.Width(), bitmap.Height()));
    }
    return std::make_unique<BitmapCanvas>(surface, cairo_create(surface));
  }

  // The bitmap is changed only once the file has been decoded; a failed read throws and leaves it
  // as it was.
  void LoadPicture(const std::string& fileName, Bitmap& bitmap) override {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(fileName.c_str(), &error);
    if (pixbuf == nullptr) {
      // The message is copied because g_error_free releases it before the exception text is built.
      const std::string reason = error ? error->message : "unknown picture format";
      if (error) g_error_free(error);
      throw EUiError(Format("Cannot read the picture %s: %s", fileName.c_str(), reason.c_str()));
    }
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    bitmap.SetSize(w, h);
    bitmap.SetPixelFormat(alpha ? PixelFormat::Bits32 : PixelFormat::Bits24);
    for (int y = 0; y < h; ++y) {
      // Rows of a pixbuf may end in padding, so each one is found by the stride and not by width
      // times channels.
      const guchar* src = pixels + ptrdiff_t(y) * stride;
      uint8_t* dst = bitmap.ScanLine(y);
      for (int x = 0; x < w; ++x, src += channels, dst += 4) {
        // Transparent parts show on white.
        const int a = alpha ? src[3] : 255;
        // The channels swap places, as a pixbuf stores red first and the bitmap blue first. Adding
        // 127 rounds to the nearest value: 200 at alpha 100 gives (20000 + 39525 + 127) / 255 =
        // 233. Alpha 0 gives 255, and alpha 255 keeps the colour.
        dst[0] = uint8_t((src[2] * a + 255 * (255 - a) + 127) / 255);
        dst[1] = uint8_t((src[1] * a + 255 * (255 - a) + 127) / 255);
        dst[2] = uint8_t((src[0] * a + 255 * (255 - a) + 127) / 255);
        dst[3] = 0;
      }
    }
    g_object_unref(pixbuf);
  }

  // The extension alone selects the format, and an unknown one is refused before any pixels are
  // copied. The fourth byte of each bitmap pixel is dropped, so the written picture has no
  // transparency.
  void SavePicture(const Bitmap& bitmap, const std::string& fileName) override {
    std::string type = LowerExtension(fileName);
    // gdk-pixbuf knows its writers by the long names, so the short extensions are mapped first.
    if (type == "jpg") type = "jpeg";
    if (type == "tif") type = "tiff";
    if (type != "jpeg" && type != "bmp" && type != "tiff" && type != "ico" && type != "png")
      throw EUiError(Format("Cannot save a picture of the type of %s", fileName.c_str()));
    if (bitmap.Empty()) throw EUiError("The image is empty");
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, bitmap.Width(), bitmap.Height());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* src = bitmap.ScanLine(y);
      guchar* dst = pixels + ptrdiff_t(y) * stride;
      for (int x = 0; x < bitmap.Width(); ++x, src += 4, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, fileName.c_str(), type.c_str(), &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      const std::string reason = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw EUiError(Format("Cannot write the picture %s: %s", fileName.c_str(), reason.c_str()));
    }
  }

 private:
  // Owned by its GLib source, which deletes it on removal. The map holds only a borrowed pointer.
  struct TimerData {
    GtkBackend* Owner;
    guint Id;
    std::function<void()> Tick;
  };

  // Reads nothing from the descriptor itself: the main loop calls this again for as long as the
  // descriptor stays readable.
  static gboolean OnWake(gint, GIOCondition, gpointer self) {
    static_cast<GtkBackend*>(self)->Wake();
    return G_SOURCE_CONTINUE;
  }

  static gboolean OnTimer(gpointer data) {
    auto* timer = static_cast<TimerData*>(data);
    // GLib keeps the data alive while this runs, even when the tick stops its own timer.
    timer->Tick();
    // Does not revive a timer that its own tick has stopped, because that source is already
    // destroyed.
    return G_SOURCE_CONTINUE;
  }

  // Takes names and pattern lists in turn, split by bars: "Pictures|*.bmp;*.png|All|*" makes two
  // filters, the first with two patterns. An empty string adds none.
  static void AddFilters(GtkFileChooser* chooser, const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // A start equal to the size is still allowed, so that a bar at the very end yields a last,
    // empty part.
    while (start <= filter.size() && !filter.empty()) {
      const size_t bar = filter.find('|', start);
      parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    // Walks in pairs; a last name without a pattern list is left out.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, parts[i].c_str());
      size_t p = 0;
      const std::string& patterns = parts[i + 1];
      while (p <= patterns.size()) {
        const size_t semi = patterns.find(';', p);
        const std::string pattern = patterns.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
        if (!pattern.empty()) gtk_file_filter_add_pattern(f, pattern.c_str());
        if (semi == std::string::npos) break;
        p = semi + 1;
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(chooser, f);
    }
  }

  std::function<void()> Wake;
  guint WakeSource = 0;
  // Keyed by GLib's source id. It holds the timers started and not yet stopped, so each id in it
  // names a live source.
  std::map<TimerId, TimerData*> Timers;
  bool QuitAsked = false;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Backend> CreateDefaultBackend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace flumari::ui
