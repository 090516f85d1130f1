#include "ui/CustomControl.h"

#include <algorithm>

namespace flumari::ui {

CustomControl::CustomControl(base::Component* owner) : Control(owner) {}

void CustomControl::PaintWindow(ui::Canvas& canvas) {
  // A fresh state for every paint, with the control's colour as the brush.
  PaintCanvas.Pen() = ui::Pen();
  PaintCanvas.Font() = ui::Font();
  PaintCanvas.Font().Height = FontHeight;
  PaintCanvas.Brush() = canvas.Brush();
  PaintCanvas.SetNative(canvas.NativeSurface());
  struct Reset {
    ui::Canvas& C;
    ~Reset() { C.SetNative(nullptr); }
  } reset{PaintCanvas};
  Paint();
}

void CustomControl::ScaleContent(int num, int den) {
  FontHeight = std::max(1, int(((long long)FontHeight * num + den / 2) / den));
}

void CustomControl::Paint() {
  if (OnPaint) OnPaint(*this);
}

}  // namespace flumari::ui
