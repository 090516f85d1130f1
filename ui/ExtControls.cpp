#include "ui/ExtControls.h"

#include <algorithm>

namespace flumari::ui {

namespace {
constexpr Color BevelLight = Color::Rgb(255, 255, 255);
constexpr Color BevelShadow = Color::Rgb(160, 160, 160);
}  // namespace

// Panel

Panel::Panel(base::Component* owner) : CustomControl(owner) { UseClassDefaultSize(); }

void Panel::SetBevelOuter(BevelKind bevel) {
  Bevel = bevel;
  if (Parent()) Parent()->Realign();
  Realign();
  Invalidate();
}

void Panel::SetBevelWidth(int width) {
  BevelSize = std::max(width, 0);
  Realign();
  Invalidate();
}

Rect Panel::AdjustedClientRect() const {
  Rect r = ClientRect();
  if (Bevel == BevelKind::NoBevel) return r;
  r = {r.Left + BevelSize, r.Top + BevelSize, r.Right - BevelSize, r.Bottom - BevelSize};
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

void Panel::Paint() {
  ui::Canvas& c = Canvas();
  const int w = ClientWidth(), h = ClientHeight();
  if (Bevel != BevelKind::NoBevel && BevelSize > 0) {
    const ui::Color topLeft = Bevel == BevelKind::Raised ? BevelLight : BevelShadow;
    const ui::Color bottomRight = Bevel == BevelKind::Raised ? BevelShadow : BevelLight;
    const ui::Color fill = c.Brush().Colour;
    c.Brush().Colour = topLeft;
    c.FillRect({0, 0, w, BevelSize});
    c.FillRect({0, 0, BevelSize, h});
    c.Brush().Colour = bottomRight;
    c.FillRect({0, h - BevelSize, w, h});
    c.FillRect({w - BevelSize, 0, w, h});
    c.Brush().Colour = fill;
  }
  if (!Caption().empty()) {
    c.Brush().Style = BrushStyle::Clear;
    const Size s = c.TextExtent(Caption());
    c.TextOut((w - s.Width) / 2, (h - s.Height) / 2, Caption());
  }
  CustomControl::Paint();
}

// Image

Image::Image(base::Component* owner) : CustomControl(owner) {
  UseClassDefaultSize();
  SetControlStyle(ControlStyle() & ~StyleAcceptsControls);
}

void Image::SetPicture(const Bitmap& bitmap) {
  PictureBitmap = bitmap;
  Invalidate();
}

void Image::LoadFromFile(const std::string& fileName) {
  Bitmap loaded;
  loaded.LoadFromFile(fileName);
  SetPicture(loaded);
}

void Image::Clear() {
  PictureBitmap = Bitmap();
  Invalidate();
}

void Image::SetCenter(bool value) {
  CenterValue = value;
  Invalidate();
}

void Image::SetProportional(bool value) {
  ProportionalValue = value;
  Invalidate();
}

void Image::SetStretch(bool value) {
  StretchValue = value;
  Invalidate();
}

Rect Image::DestRect() const {
  const long long pw = PictureBitmap.Width(), ph = PictureBitmap.Height();
  const long long cw = ClientWidth(), ch = ClientHeight();
  long long w = pw, h = ph;
  if (pw > 0 && ph > 0 && (StretchValue || (ProportionalValue && (pw > cw || ph > ch)))) {
    if (ProportionalValue) {
      w = cw;
      h = ph * cw / pw;
      if (h > ch) {
        h = ch;
        w = pw * ch / ph;
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  long long x = 0, y = 0;
  if (CenterValue) {
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  return Rect::FromBounds(int(x), int(y), int(w), int(h));
}

void Image::Paint() {
  if (!PictureBitmap.Empty()) {
    const Rect dest = DestRect();
    if (dest.Width() == PictureBitmap.Width() && dest.Height() == PictureBitmap.Height())
      Canvas().Draw(dest.Left, dest.Top, PictureBitmap);
    else
      Canvas().StretchDraw(dest, PictureBitmap, true);
  }
  CustomControl::Paint();
}

// Splitter

Splitter::Splitter(base::Component* owner) : CustomControl(owner) {
  UseClassDefaultSize();
  SetControlStyle(ControlStyle() & ~StyleAcceptsControls);
  SetAlign(ui::Align::Left);
  SetCursor(ui::Cursor::SizeWE);
}

Control* Splitter::ResizeControl() const {
  if (Parent() == nullptr || Align() == ui::Align::NoAlign || Align() == ui::Align::Client) return nullptr;
  Control* found = nullptr;
  for (Control* c : Parent()->Controls()) {
    if (c == this) break;
    if (c->Visible() && c->Align() == Align()) found = c;
  }
  return found;
}

void Splitter::MoveBy(int delta) {
  Control* target = ResizeControl();
  if (target == nullptr || delta == 0) return;
  const bool vertical = Align() == ui::Align::Top || Align() == ui::Align::Bottom;
  const int size = vertical ? target->Height() : target->Width();
  int grow = std::max(delta, MinSizeValue - size);
  // What the client-aligned neighbour can give before it gets below the minimum.
  for (Control* c : Parent()->Controls()) {
    if (!c->Visible() || c->Align() != ui::Align::Client) continue;
    const int room = (vertical ? c->Height() : c->Width()) - MinSizeValue;
    grow = std::min(grow, std::max(room, 0));
    break;
  }
  if (grow == 0) return;
  if (vertical)
    target->SetHeight(size + grow);
  else
    target->SetWidth(size + grow);
  if (OnMoved) OnMoved(*this);
}

void Splitter::MouseDown(MouseButton button, ShiftState shift, int x, int y) {
  if (button == MouseButton::Left) {
    Dragging = true;
    DragStart = {x, y};
  }
  CustomControl::MouseDown(button, shift, x, y);
}

void Splitter::MouseMove(ShiftState shift, int x, int y) {
  if (Dragging) {
    switch (Align()) {
      case ui::Align::Top: MoveBy(y - DragStart.Y); break;
      case ui::Align::Bottom: MoveBy(DragStart.Y - y); break;
      case ui::Align::Left: MoveBy(x - DragStart.X); break;
      case ui::Align::Right: MoveBy(DragStart.X - x); break;
      default: break;
    }
  }
  CustomControl::MouseMove(shift, x, y);
}

void Splitter::MouseUp(MouseButton button, ShiftState shift, int x, int y) {
  if (button == MouseButton::Left) Dragging = false;
  CustomControl::MouseUp(button, shift, x, y);
}

void Splitter::Paint() {
  const bool vertical = Align() == ui::Align::Top || Align() == ui::Align::Bottom;
  SetCursor(vertical ? ui::Cursor::SizeNS : ui::Cursor::SizeWE);
  CustomControl::Paint();
}

// StatusBar

StatusBar::StatusBar(base::Component* owner) : CustomControl(owner) {
  UseClassDefaultSize();
  SetControlStyle(ControlStyle() & ~StyleAcceptsControls);
  SetAlign(ui::Align::Bottom);
}

void StatusBar::SetText(const std::string& utf8) {
  if (utf8 == Text()) return;
  CustomControl::SetText(utf8);
  Invalidate();
}

void StatusBar::Paint() {
  ui::Canvas& c = Canvas();
  c.Brush().Colour = BevelShadow;
  c.FillRect({0, 0, ClientWidth(), 1});
  if (!Text().empty()) {
    c.Brush().Style = BrushStyle::Clear;
    const Size s = c.TextExtent(Text());
    c.TextOut(4, (ClientHeight() - s.Height) / 2, Text());
  }
  CustomControl::Paint();
}

}  // namespace flumari::ui
