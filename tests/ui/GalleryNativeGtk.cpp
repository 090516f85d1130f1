// GTK: gives a custom-drawn control the native X window that the video view asks for, and
// cancels the modal dialogs a test left open.
#include <gtk/gtk.h>

#include "ui/Control.h"
#include "ui/gtk/GtkNative.h"

namespace flumari::ui::testing {

unsigned long MakeNativeWindow(Control& control) { return gtk::ClientXWindow(control); }

int CancelModalDialogs() {
  int cancelled = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(window) && gtk_window_get_modal(GTK_WINDOW(window))) {
      // Ends the dialog's own loop as its Cancel button would.
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
      ++cancelled;
    }
  }
  g_list_free(windows);
  return cancelled;
}

}  // namespace flumari::ui::testing
