#include "ui/Layout.h"

#include <algorithm>

#include "ui/Control.h"

namespace flumari::ui {

namespace {

int Limit(int value, int minimum, int maximum) {
  if (maximum > 0 && value > maximum) value = maximum;
  if (minimum > 0 && value < minimum) value = minimum;
  return std::max(value, 0);
}

struct Sides {
  int Left, Top, Right, Bottom;
};

Sides SpacingOf(const Control& c) {
  const BorderSpacing& s = c.BorderSpacing();
  return {s.Around + s.Left, s.Around + s.Top, s.Around + s.Right, s.Around + s.Bottom};
}

// Never inverted: a rectangle squeezed below nothing keeps its left and top edge.
Rect Normalized(Rect r) {
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

}  // namespace

int ConstrainWidth(const Constraints& limits, int width) {
  return Limit(width, limits.MinWidth, limits.MaxWidth);
}

int ConstrainHeight(const Constraints& limits, int height) {
  return Limit(height, limits.MinHeight, limits.MaxHeight);
}

void AlignChildren(Control& parent) {
  const Rect client = parent.AdjustedClientRect();
  Rect rest = client;
  auto place = [](Control& c, const Rect& r) {
    c.PlacedByLayout = true;
    c.ApplyBounds(Normalized(r));
  };

  for (ui::Align side : {Align::Top, Align::Bottom, Align::Left, Align::Right}) {
    for (Control* c : parent.Children) {
      if (!c->Visible() || c->Align() != side) continue;
      const Sides s = SpacingOf(*c);
      const Constraints& k = c->Constraints();
      Rect r;
      switch (side) {
        case Align::Top: {
          const int h = ConstrainHeight(k, c->Height());
          r = {rest.Left + s.Left, rest.Top + s.Top, rest.Right - s.Right, rest.Top + s.Top + h};
          rest.Top = std::min(r.Bottom + s.Bottom, rest.Bottom);
          break;
        }
        case Align::Bottom: {
          const int h = ConstrainHeight(k, c->Height());
          r = {rest.Left + s.Left, rest.Bottom - s.Bottom - h, rest.Right - s.Right, rest.Bottom - s.Bottom};
          rest.Bottom = std::max(r.Top - s.Top, rest.Top);
          break;
        }
        case Align::Left: {
          const int w = ConstrainWidth(k, c->Width());
          r = {rest.Left + s.Left, rest.Top + s.Top, rest.Left + s.Left + w, rest.Bottom - s.Bottom};
          rest.Left = std::min(r.Right + s.Right, rest.Right);
          break;
        }
        default: {
          const int w = ConstrainWidth(k, c->Width());
          r = {rest.Right - s.Right - w, rest.Top + s.Top, rest.Right - s.Right, rest.Bottom - s.Bottom};
          rest.Right = std::max(r.Left - s.Left, rest.Left);
          break;
        }
      }
      place(*c, r);
    }
  }

  for (Control* c : parent.Children) {
    if (!c->Visible() || c->Align() != Align::Client) continue;
    const Sides s = SpacingOf(*c);
    place(*c, {rest.Left + s.Left, rest.Top + s.Top, rest.Right - s.Right, rest.Bottom - s.Bottom});
  }

  // Anchored children, relative to the bounds and parent size they were given with.
  for (Control* c : parent.Children) {
    if (c->Align() != Align::NoAlign) continue;
    Control::AnchorBase& base = c->Base;
    if (!base.ParentKnown) {
      base.ParentClient = {client.Width(), client.Height()};
      base.ParentKnown = true;
    }
    const int dw = client.Width() - base.ParentClient.Width;
    const int dh = client.Height() - base.ParentClient.Height;
    const Anchors a = c->Anchors();
    int left = base.Bounds.Left, width = base.Bounds.Width();
    int top = base.Bounds.Top, height = base.Bounds.Height();
    if ((a & AnchorLeft) && (a & AnchorRight))
      width += dw;
    else if (a & AnchorRight)
      left += dw;
    else if (!(a & AnchorLeft))
      left += dw / 2;
    if ((a & AnchorTop) && (a & AnchorBottom))
      height += dh;
    else if (a & AnchorBottom)
      top += dh;
    else if (!(a & AnchorTop))
      top += dh / 2;
    if (c->AutoSize() && c->HandleAllocated()) {
      const Size preferred = c->NativeHandle()->PreferredSize();
      if (preferred.Width > 0) width = preferred.Width;
      if (preferred.Height > 0) height = preferred.Height;
    }
    width = ConstrainWidth(c->Constraints(), width);
    height = ConstrainHeight(c->Constraints(), height);
    c->ApplyBounds(Rect::FromBounds(left, top, width, height));
  }
}

}  // namespace flumari::ui
