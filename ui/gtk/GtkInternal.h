// Shared pieces of the GTK backend (GTK 3 and GTK 2 from one source).
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ui/Backend.h"

namespace flumari::ui::gtk {

std::unique_ptr<NativeWidget> CreateGtkWidget(WidgetKind kind, Control& control, NativeWidget* parent);

// GDK key value to the library's key code.
int TranslateKey(guint keyval);
ShiftState TranslateState(guint state);

// Full screen on or off; without the window manager's help the window covers the screen
// itself and returns to `normalBounds`. Answers whether the window manager does it.
bool SetFullScreen(GtkWidget* window, bool on, const Rect& normalBounds);

GdkCursor* CursorFor(ui::Cursor cursor);  // null: the default arrow; owned by the caller

// The forms' font and minimum sizes (GtkFormStyle.cpp): installed once after the toolkit
// starts, for text at `pixelsPerInch`, and applied to every form's window.
void SettleFontResolution();  // before the density is first asked for
void InstallFormStyle(int pixelsPerInch);
void MarkFormWindow(GtkWidget* window);

}  // namespace flumari::ui::gtk
