// Controls that the core draws itself on a custom-drawn native window: panels, images,
// splitters and status bars.
#pragma once

#include <string>

#include "ui/Bitmap.h"
#include "ui/CustomControl.h"

namespace flumari::ui {

class Panel : public CustomControl {
 public:
  explicit Panel(base::Component* owner = nullptr);
  BevelKind BevelOuter() const { return Bevel; }
  void SetBevelOuter(BevelKind bevel);
  int BevelWidth() const { return BevelSize; }
  void SetBevelWidth(int width);
  Rect AdjustedClientRect() const override;

 protected:
  Size ControlClassDefaultSize() const override { return {170, 50}; }
  void Paint() override;

 private:
  BevelKind Bevel = BevelKind::Raised;
  int BevelSize = 1;
};

// Shows a copy of a bitmap: centred, scaled to fit with its aspect kept, stretched.
class Image : public CustomControl {
 public:
  explicit Image(base::Component* owner = nullptr);
  const Bitmap& Picture() const { return PictureBitmap; }
  void SetPicture(const Bitmap& bitmap);  // copies
  void LoadFromFile(const std::string& fileName);  // raises EUiError; keeps the old picture then
  void Clear();
  bool Center() const { return CenterValue; }
  void SetCenter(bool value);
  bool Proportional() const { return ProportionalValue; }
  void SetProportional(bool value);
  bool Stretch() const { return StretchValue; }
  void SetStretch(bool value);
  // Where the picture lands in the client area.
  Rect DestRect() const;

 protected:
  Size ControlClassDefaultSize() const override { return {90, 90}; }
  void Paint() override;

 private:
  Bitmap PictureBitmap;
  bool CenterValue = false;
  bool ProportionalValue = false;
  bool StretchValue = false;
};

// Dragging the splitter resizes the control that it is aligned against: the nearest visible
// sibling with the same align on its outer side.
class Splitter : public CustomControl {
 public:
  explicit Splitter(base::Component* owner = nullptr);
  int MinSize() const { return MinSizeValue; }
  void SetMinSize(int value) { MinSizeValue = value; }
  // The control it resizes now, or null.
  Control* ResizeControl() const;
  // Moves the splitter by `delta` pixels towards the parent's inside (positive: the
  // resized control grows), within the minimum sizes; what a drag does.
  void MoveBy(int delta);

  NotifyEvent OnMoved;

 protected:
  Size ControlClassDefaultSize() const override { return {5, 100}; }
  void MouseDown(MouseButton button, ShiftState shift, int x, int y) override;
  void MouseMove(ShiftState shift, int x, int y) override;
  void MouseUp(MouseButton button, ShiftState shift, int x, int y) override;
  void Paint() override;

 private:
  int MinSizeValue = 30;
  bool Dragging = false;
  Point DragStart;
};

// One line of simple text at the bottom of a form.
class StatusBar : public CustomControl {
 public:
  explicit StatusBar(base::Component* owner = nullptr);
  const std::string& SimpleText() const { return Text(); }
  void SetSimpleText(const std::string& utf8) { SetText(utf8); }
  void SetText(const std::string& utf8) override;

 protected:
  Size ControlClassDefaultSize() const override { return {200, 23}; }
  void Paint() override;
};

}  // namespace flumari::ui
