// GTK: gives a custom-drawn control the native X window that the video view asks for.
#include "ui/Control.h"
#include "ui/gtk/GtkNative.h"

namespace flumari::ui::testing {

unsigned long MakeNativeWindow(Control& control) { return gtk::ClientXWindow(control); }

}  // namespace flumari::ui::testing
