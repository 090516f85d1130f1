// The custom-drawn control: a native window of its own (on GTK a GtkLayout whose bin window
// is a native X window that child windows can be reparented into), painted by the program.
#pragma once

#include "ui/Control.h"

namespace flumari::ui {

class CustomControl : public Control {
 public:
  explicit CustomControl(base::Component* owner = nullptr);

  // Valid only inside Paint and OnPaint.
  ui::Canvas& Canvas() { return PaintCanvas; }

  NotifyEvent OnPaint;

 protected:
  // Paint draws the client area on Canvas(); the base raises OnPaint.
  virtual void Paint();
  void PaintWindow(ui::Canvas& canvas) final;
  void ScaleContent(int num, int den) override;

 private:
  ui::Canvas PaintCanvas;
  int FontHeight = ui::Font().Height;  // each paint starts with it; scaled with the form
};

}  // namespace flumari::ui
