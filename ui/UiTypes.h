// Plain value types of the user-interface library: geometry, colours and the small
// enumerations that controls, layout and backends share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flumari::base {
class Component;
}

namespace flumari::ui {

struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Left and top inside, right and bottom outside.
struct Rect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  static Rect FromBounds(int left, int top, int width, int height) {
    return {left, top, left + width, top + height};
  }
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(Point p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An RGB colour; `Default` asks for the toolkit's own colour of the control.
struct Color {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  bool IsDefault = false;
  static constexpr Color Rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, false}; }
  static constexpr Color Default() { return {0, 0, 0, true}; }
  friend bool operator==(const Color&, const Color&) = default;
};

namespace colors {
inline constexpr Color Black = Color::Rgb(0, 0, 0);
inline constexpr Color White = Color::Rgb(255, 255, 255);
inline constexpr Color Gray = Color::Rgb(128, 128, 128);
inline constexpr Color Red = Color::Rgb(255, 0, 0);
inline constexpr Color Green = Color::Rgb(0, 255, 0);
inline constexpr Color Blue = Color::Rgb(0, 0, 255);
inline constexpr Color Yellow = Color::Rgb(255, 255, 0);
}  // namespace colors

// No enumerator is called None: Xlib defines that as a macro.
enum class Align { NoAlign, Top, Bottom, Left, Right, Client };

// Anchor sides, combined as bits.
enum Anchor : unsigned { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };
using Anchors = unsigned;
inline constexpr Anchors DefaultAnchors = AnchorLeft | AnchorTop;
inline constexpr Anchors AllAnchors = AnchorLeft | AnchorTop | AnchorRight | AnchorBottom;

// Space kept around a control by the layout; `Around` adds to every side.
struct BorderSpacing {
  int Around = 0;
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  friend bool operator==(const BorderSpacing&, const BorderSpacing&) = default;
};

// Size limits; 0 means no limit.
struct Constraints {
  int MinWidth = 0;
  int MinHeight = 0;
  int MaxWidth = 0;
  int MaxHeight = 0;
  friend bool operator==(const Constraints&, const Constraints&) = default;
};

enum class MouseButton { Left, Right, Middle };

enum Shift : unsigned {
  ShiftKey = 1, ControlKey = 2, AltKey = 4,
  LeftButton = 8, RightButton = 16, MiddleButton = 32, DoubleClick = 64
};
using ShiftState = unsigned;

// Keys the library itself acts on; other keys arrive as their toolkit-neutral
// Unicode code point (letters in lower case).
enum Key : int {
  KeyReturn = 0x10000, KeyEscape, KeyTab, KeyBackspace, KeyDelete, KeyLeft, KeyRight, KeyUp,
  KeyDown, KeyHome, KeyEnd, KeyPageUp, KeyPageDown, KeySpace = ' '
};

enum class Cursor { Default, Hourglass, SizeWE, SizeNS };

enum class TextAlignment { Left, Right, Center };
enum class TextLayout { Top, Center, Bottom };  // where a label's text sits in its height

enum class BevelKind { NoBevel, Lowered, Raised };

enum class ScrollBars { NoScrollBars, Horizontal, Vertical, Both, AutoHorizontal, AutoVertical, AutoBoth };

enum class WindowState { Normal, FullScreen };

enum class FormPosition { Designed, ScreenCenter };

using NotifyEvent = std::function<void(base::Component& sender)>;
using MouseEvent =
    std::function<void(base::Component& sender, MouseButton button, ShiftState shift, int x, int y)>;
using MouseMoveEvent = std::function<void(base::Component& sender, ShiftState shift, int x, int y)>;
using KeyEvent = std::function<void(base::Component& sender, int& key, ShiftState shift)>;
using CloseQueryEvent = std::function<void(base::Component& sender, bool& canClose)>;
using DropFilesEvent =
    std::function<void(base::Component& sender, const std::vector<std::string>& fileNames)>;
using CheckItemEvent = std::function<void(base::Component& sender, int index)>;

}  // namespace flumari::ui
