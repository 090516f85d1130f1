// A form with every control of the user-interface library, built at 96 pixels per inch, and
// the rectangles the layout must give its controls. Shared by the layout test (no display)
// and the gallery tests of every backend.
#pragma once

#include <string>
#include <vector>

#include "ui/Ui.h"

namespace flumari::ui::testing {

// Colours of the painted regions that screenshots look for.
inline constexpr Color ToolColour = Color::Rgb(200, 40, 40);
inline constexpr Color BottomColour = Color::Rgb(40, 40, 200);
inline constexpr Color CanvasColour = Color::Rgb(0, 160, 0);
inline constexpr Color CanvasMark = Color::Rgb(250, 200, 0);
inline constexpr Color MoverColour = Color::Rgb(160, 0, 160);

// The constructor builds the whole form, and the order in which it makes the aligned controls
// decides how they stack. Positions and sizes here are the source of the numbers in
// ExpectedLayout, so a change to one needs a change to the other.
class GalleryForm : public Form {
 public:
  explicit GalleryForm(base::Component* owner) : Form(owner) {
    SetName("GalleryForm");
    SetCaption("flumari ui gallery");
    SetBounds(40, 30, 640, 480);

    ToolPanel = Make<Panel>(this);
    ToolPanel->SetAlign(ui::Align::Top);
    ToolPanel->SetHeight(40);
    // Without a bevel the distances in this panel scale exactly: LocationEdit ends 228 before the
    // right edge, which becomes 342 at 144 pixels per inch, and 960 - 342 = 618.
    ToolPanel->SetBevelOuter(BevelKind::NoBevel);
    ToolPanel->SetColor(ToolColour);
    PressButton = Make<Button>(ToolPanel, 6, 6, 100, 28);
    PressButton->SetCaption("Press");
    PressButton->SetHint("Presses");
    LocationEdit = Make<Edit>(ToolPanel, 112, 6, 300, 28);
    // Held on both sides, the edit grows with the form: at a width of 800 its left edge stays at
    // 112 and its right edge moves from 412 to 572.
    LocationEdit->SetAnchors(AnchorLeft | AnchorTop | AnchorRight);
    LocationEdit->SetTextHint("File or URI");
    OpenButton = Make<Button>(ToolPanel, 560, 6, 74, 28);
    // Held on the right but not on the left, the button keeps its width and moves: its right edge
    // stays 6 from the panel's, at 634 of 640 and at 794 of 800.
    OpenButton->SetAnchors(AnchorTop | AnchorRight);
    OpenButton->SetCaption("Open");
    OpenButton->SetDefault(true);

    // Bottom stack, from the bottom up.
    Status = Make<StatusBar>(this);
    Status->SetSimpleText("ready");
    BottomPanel = Make<Panel>(this);
    BottomPanel->SetAlign(ui::Align::Bottom);
    BottomPanel->SetHeight(60);
    BottomPanel->SetBevelOuter(BevelKind::Lowered);
    BottomPanel->SetColor(BottomColour);
    Check = Make<CheckBox>(BottomPanel, 6, 8, 90, 24);
    Check->SetCaption("Mute");
    Track = Make<TrackBar>(BottomPanel, 100, 4, 150, 32);
    Track->SetRange(0, 100);
    // The range is set first, so that 100 is already its upper end when the position is given.
    Track->SetPosition(100);
    Track->SetShowTicks(false);
    Spin = Make<SpinEdit>(BottomPanel, 260, 8, 60, 23);
    Spin->SetRange(1, 500);
    Spin->SetValue(32);
    SpinLabel = Make<Label>(BottomPanel, 330, 36, 60, 20);
    SpinLabel->SetCaption("Max:");
    // The label refers to the spin edit, which therefore has to be made before it.
    SpinLabel->SetFocusControl(Spin);
    Combo = Make<ComboBox>(BottomPanel, 400, 8, 140, 28);
    Combo->SetAnchors(AnchorTop | AnchorRight);
    Combo->AddItem("automatic", 10);
    Combo->AddItem("canvas", 20);
    Combo->SetItemIndex(0);
    Picture = Make<Image>(BottomPanel, 560, 4, 60, 50);
    // Top and bottom are both held, so the height follows the panel, while the width stays because
    // the left side is free.
    Picture->SetAnchors(AnchorTop | AnchorRight | AnchorBottom);
    Picture->SetCenter(true);
    Picture->SetProportional(true);
    Picture->SetStretch(true);

    LeftPanel = Make<Panel>(this);
    LeftPanel->SetAlign(ui::Align::Left);
    LeftPanel->SetWidth(150);
    LeftPanel->SetBevelOuter(BevelKind::NoBevel);
    Radio = Make<RadioGroup>(LeftPanel, 4, 4, 142, 90);
    Radio->SetCaption("Reading");
    Radio->SetItems({"Locator", "zxing-cpp", "Both"});
    // Indexes start at 0, so this selects Both; the items must be there first.
    Radio->SetItemIndex(2);
    List = Make<ListBox>(LeftPanel, 4, 100, 142, 100);
    List->SetItems({"one", "two", "three"});
    Checks = Make<CheckListBox>(LeftPanel, 4, 204, 142, 100);
    // Held on all four sides, so the list takes up the change of its panel: the panel's height
    // grows from 357 to 477 and the list's bottom moves from 304 to 424.
    Checks->SetAnchors(AllAnchors);
    Checks->SetItems({"EAN-13", "QR Code"});

    Log = Make<Memo>(this);
    Log->SetAlign(ui::Align::Right);
    Log->SetWidth(160);
    Log->SetReadOnly(true);
    Log->SetScrollBars(ScrollBars::AutoVertical);
    // Made after the log, which has the right edge, so the splitter comes to lie against the log's
    // left side, at 475 to 480.
    LogSplitter = Make<Splitter>(this);
    LogSplitter->SetAlign(ui::Align::Right);
    LogSplitter->SetWidth(5);

    Canvas = Make<CustomControl>(this);
    // Takes what the other aligned controls leave, less the spacing of 4 on each side: between the
    // left panel at 150 and the splitter at 475 that is 154 to 471.
    Canvas->SetAlign(ui::Align::Client);
    Canvas->SetBorderSpacing({0, 4, 4, 4, 4});
    Canvas->SetColor(CanvasColour);
    // A control that tests move inside the canvas to look for stale pixels.
    Mover = Make<Panel>(Canvas, 20, 200, 60, 40);
    Mover->SetBevelOuter(BevelKind::NoBevel);
    Mover->SetColor(MoverColour);
  }

  template <class T>
  T* Make(Control* parent) {
    // The form is the owner whatever the parent is; the parent decides where the control appears.
    T* c = new T(this);
    c->SetParent(parent);
    return c;
  }
  template <class T>
  T* Make(Control* parent, int left, int top, int width, int height) {
    // The parent is set before the bounds, so the position given here is one inside that parent
    // from the start.
    T* c = Make<T>(parent);
    c->SetBounds(left, top, width, height);
    return c;
  }

  Panel* ToolPanel;
  Button* PressButton;
  Edit* LocationEdit;
  Button* OpenButton;
  StatusBar* Status;
  Panel* BottomPanel;
  CheckBox* Check;
  TrackBar* Track;
  SpinEdit* Spin;
  Label* SpinLabel;
  ComboBox* Combo;
  Image* Picture;
  Panel* LeftPanel;
  RadioGroup* Radio;
  ListBox* List;
  CheckListBox* Checks;
  Memo* Log;
  Splitter* LogSplitter;
  CustomControl* Canvas;
  Panel* Mover;
};

// The rectangles hold left, top, right and bottom, not width and height: a button made at 6, 6
// with 100 by 28 is listed as 6, 6, 106, 34. Member picks the control out of whichever form the
// test has built.
struct ExpectedRect {
  const char* Name;
  Control* GalleryForm::*Member;
  Rect At96;    // client 640 x 480
  Rect Resized; // client 800 x 600, still at 96
  Rect At144;   // the form scaled to 144 pixels per inch: client 960 x 720
};

template <class T>
Control* GalleryForm::*As(T* GalleryForm::*member) {
  return reinterpret_cast<Control* GalleryForm::*>(member);
}

// Rectangles in the parent's client area. At 144 pixels per inch the bevel of the bottom
// panel stays 1 pixel wide while the anchor distances scale, hence the odd pixel there.
inline const std::vector<ExpectedRect>& ExpectedLayout() {
  // Combo shows the odd pixel: it ends 100 before the panel's right edge, and plain scaling would
  // give 150 and so 810, but 811 is expected. Picture ends at 931 instead of 930, and at 82
  // instead of 81 at the bottom.
  static const std::vector<ExpectedRect> table = {
      {"ToolPanel", As(&GalleryForm::ToolPanel), {0, 0, 640, 40}, {0, 0, 800, 40}, {0, 0, 960, 60}},
      {"PressButton", As(&GalleryForm::PressButton), {6, 6, 106, 34}, {6, 6, 106, 34}, {9, 9, 159, 51}},
      {"LocationEdit", As(&GalleryForm::LocationEdit), {112, 6, 412, 34}, {112, 6, 572, 34}, {168, 9, 618, 51}},
      {"OpenButton", As(&GalleryForm::OpenButton), {560, 6, 634, 34}, {720, 6, 794, 34}, {840, 9, 951, 51}},
      {"Status", As(&GalleryForm::Status), {0, 457, 640, 480}, {0, 577, 800, 600}, {0, 685, 960, 720}},
      {"BottomPanel", As(&GalleryForm::BottomPanel), {0, 397, 640, 457}, {0, 517, 800, 577}, {0, 595, 960, 685}},
      {"Combo", As(&GalleryForm::Combo), {400, 8, 540, 36}, {560, 8, 700, 36}, {601, 12, 811, 54}},
      {"Picture", As(&GalleryForm::Picture), {560, 4, 620, 54}, {720, 4, 780, 54}, {841, 6, 931, 82}},
      {"LeftPanel", As(&GalleryForm::LeftPanel), {0, 40, 150, 397}, {0, 40, 150, 517}, {0, 60, 225, 595}},
      {"Checks", As(&GalleryForm::Checks), {4, 204, 146, 304}, {4, 204, 146, 424}, {6, 306, 219, 455}},
      {"Log", As(&GalleryForm::Log), {480, 40, 640, 397}, {640, 40, 800, 517}, {720, 60, 960, 595}},
      {"LogSplitter", As(&GalleryForm::LogSplitter), {475, 40, 480, 397}, {635, 40, 640, 517}, {712, 60, 720, 595}},
      {"Canvas", As(&GalleryForm::Canvas), {154, 44, 471, 393}, {154, 44, 631, 513}, {231, 66, 706, 589}},
  };
  return table;
}

}  // namespace flumari::ui::testing
