// The look of the forms' widgets. Forms are laid out in pixels for text of 9 points (the
// size Qt uses as well), so their widgets take the theme's font family at that size; and
// GTK 3's theme gives buttons, entries, lists and scales minimum sizes above the ones the
// layouts give them (a 34 pixel tall entry where the form has 28), trimmed here to what the
// content needs. The focus mark keeps the theme's shape in the theme's selection colour, not
// in its faint shade of the text, which the trimmed padding puts onto the widget's edge.
// Only the forms' windows are touched: dialogs and tooltips keep the theme.
#include <cstdio>
#include <string>

#include "ui/gtk/GtkInternal.h"

namespace flumari::ui::gtk {

namespace {

constexpr const char* FormStyleName = "flumari-form";

#if GTK_MAJOR_VERSION >= 3
constexpr const char* FormCss = R"css(
window.flumari-form { font-size: 9pt; }
window.flumari-form button { min-height: 0; min-width: 0; padding: 2px 6px; }
window.flumari-form entry { min-height: 0; min-width: 0; padding: 1px 4px; }
window.flumari-form spinbutton { min-height: 0; min-width: 0; }
window.flumari-form spinbutton entry { min-width: 0; padding: 0 2px; }
window.flumari-form spinbutton button { min-height: 0; min-width: 0; padding: 0; -gtk-icon-transform: scale(0.75); }
window.flumari-form combobox button { min-height: 0; padding: 2px 4px; }
window.flumari-form scale { min-height: 0; min-width: 0; padding: 6px 8px; }
window.flumari-form checkbutton, window.flumari-form radiobutton { min-height: 0; padding: 0; }
window.flumari-form *:focus { outline-color: @theme_selected_bg_color; }
)css";
#else
constexpr int FormFontPoints = 9;

// Whether the X resources (xrdb) set Xft.dpi.
bool ResourceNamesFontDpi() {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gdk_get_default_root_window(), gdk_atom_intern_static_string("RESOURCE_MANAGER"),
                        GDK_TARGET_STRING, 0, 1 << 20, FALSE, &type, &format, &length, &data))
    return false;
  const bool named = data != nullptr && std::string(reinterpret_cast<char*>(data), size_t(length)).find("Xft.dpi:") !=
                                            std::string::npos;
  g_free(data);
  return named;
}
#endif

}  // namespace

void SettleFontResolution() {
#if GTK_MAJOR_VERSION < 3
  // Without an Xft.dpi resource or a settings daemon GTK 2 draws text at the screen's
  // physical density (100 pixels per inch under Xvfb), where GTK 3 and Qt take 96.
  GtkSettings* settings = gtk_settings_get_default();
  if (!ResourceNamesFontDpi() && gdk_selection_owner_get(gdk_atom_intern_static_string("_XSETTINGS_S0")) == nullptr)
    gtk_settings_set_long_property(settings, "gtk-xft-dpi", 96 * 1024, "flumari");
#endif
}

void InstallFormStyle(int pixelsPerInch) {
#if GTK_MAJOR_VERSION >= 3
  // The theme sizes check marks in pixels that do not follow the text: as large as they are
  // beside text of the design density.
  const int indicator = (pixelsPerInch * 14 + 48) / 96;
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  std::string css = FormCss;
  if (pixelsPerInch != 96) {
    css += "window.flumari-form check, window.flumari-form radio { min-width: " + std::to_string(indicator) +
           "px; min-height: " + std::to_string(indicator) + "px; }\n";
    // The spin buttons' signs too, in buttons as wide as they need.
    char spin[160];
    std::snprintf(spin, sizeof spin,
                  "window.flumari-form spinbutton button { min-width: %dpx; -gtk-icon-transform: scale(%.3f); }\n",
                  (pixelsPerInch * 16 + 48) / 96, 0.75 * pixelsPerInch / 96);
    css += spin;
  }
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);  // the screen keeps it
#else
  GtkSettings* settings = gtk_settings_get_default();
  // The theme's family at the forms' size, for every widget inside a form's window.
  gchar* themeFont = nullptr;
  g_object_get(settings, "gtk-font-name", &themeFont, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(themeFont ? themeFont : "Sans");
  g_free(themeFont);
  pango_font_description_set_size(font, FormFontPoints * PANGO_SCALE);
  gchar* fontName = pango_font_description_to_string(font);
  pango_font_description_free(font);
  // GTK 2's check marks are 13 pixels at any density.
  const std::string indicatorSize =
      pixelsPerInch != 96 ? " GtkCheckButton::indicator-size = " + std::to_string((pixelsPerInch * 13 + 48) / 96) : "";
  const std::string rc = std::string("style \"") + FormStyleName + "\" { font_name = \"" + fontName + "\"" +
                         indicatorSize + " }\nwidget \"" + FormStyleName + "*\" style \"" + FormStyleName + "\"\n";
  g_free(fontName);
  gtk_rc_parse_string(rc.c_str());
#endif
}

void MarkFormWindow(GtkWidget* window) {
#if GTK_MAJOR_VERSION >= 3
  gtk_style_context_add_class(gtk_widget_get_style_context(window), FormStyleName);
#else
  gtk_widget_set_name(window, FormStyleName);
#endif
}

}  // namespace flumari::ui::gtk
