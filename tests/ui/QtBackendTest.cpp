// What only the Qt backend has to show: it runs without X on Qt's offscreen platform and
// still paints, takes the screen density Qt is given, places every native widget exactly
// at the layout's rectangle, delivers dropped files, goes full screen, tells the video view
// where a control lies inside its form's window, and keeps memo lines as the core does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <unistd.h>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "GalleryForm.h"
#include "base/Tick.h"
#include "ui/qt/QtNative.h"

namespace flumari::ui {

void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

namespace {

using testing::GalleryForm;

template <class Pred>
bool PumpUntil(Pred done, int limitMs = 5000) {
  const uint64_t end = base::TickMs() + uint64_t(limitMs);
  while (!done()) {
    if (base::TickMs() > end) return false;
    Application::Instance().ProcessMessages();
  }
  return true;
}

Rect GeometryOf(const Control& c) {
  const QRect g = qt::ControlWidget(c)->geometry();
  return Rect::FromBounds(g.x(), g.y(), g.width(), g.height());
}

class QtBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No X server needed; the density the core must scale forms to.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // unless the run asks for another
    setenv("QT_FONT_DPI", "144", 1);
    static char name[] = "flumari_tests_ui_qt";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    Application::Instance().Initialize(argc, argv);
  }

  void SetUp() override {
    Form = Application::Instance().CreateForm<GalleryForm>();
    Form->Canvas->OnPaint = [this](base::Component&) { ++Paints; };
  }
  void TearDown() override { delete Form; }

  void Show() {
    Form->ShowForm();
    ASSERT_TRUE(PumpUntil([this] { return Paints > 0; })) << "the canvas was never painted";
  }

  GalleryForm* Form = nullptr;
  int Paints = 0;
};

TEST_F(QtBackend, NativeWidgetsSitAtTheScaledLayout) {
  ASSERT_EQ(Application::Instance().ScreenPixelsPerInch(), 144);
  Show();
  EXPECT_EQ(Form->ClientWidth(), 960);
  EXPECT_EQ(qt::ControlWidget(*Form)->size(), QSize(960, 720));
  for (const auto& e : testing::ExpectedLayout()) {
    const Control& c = *(Form->*e.Member);
    EXPECT_EQ(c.BoundsRect(), e.At144) << e.Name;
    EXPECT_EQ(GeometryOf(c), e.At144) << e.Name << " on screen";
  }
  // Qt itself must not scale what the core has scaled already.
  EXPECT_EQ(qt::ControlWidget(*Form)->devicePixelRatioF(), 1.0);
}

TEST_F(QtBackend, PaintsWithoutAnXServer) {
  Form->Canvas->OnPaint = [this](base::Component&) {
    ++Paints;
    Canvas& c = Form->Canvas->Canvas();
    c.Brush().Colour = testing::CanvasMark;
    c.FillRect({10, 10, 60, 60});
    // A frame as the video view paints it: raw BGRx rows, unused byte zero, stretched.
    const uint8_t rows[] = {255, 0, 0, 0, 255, 255, 255, 0};
    Bitmap frame;
    frame.LoadFromRows(2, 1, PixelFormat::Bits32, rows, 8);
    c.StretchDraw({100, 10, 180, 50}, frame);
  };
  Show();
  const QImage shot = qt::ControlWidget(*Form)->grab().toImage();
  auto at = [&](const Control& c, int x, int y) {
    const Point p = c.ClientToAncestor({x, y});
    const QColor q = shot.pixelColor(p.X, p.Y);
    return Color::Rgb(uint8_t(q.red()), uint8_t(q.green()), uint8_t(q.blue()));
  };
  EXPECT_EQ(at(*Form->Canvas, 30, 30), testing::CanvasMark);
  EXPECT_EQ(at(*Form->Canvas, 100, 100), testing::CanvasColour);
  EXPECT_EQ(at(*Form->Canvas, 110, 30), colors::Blue);
  EXPECT_EQ(at(*Form->Canvas, 170, 30), colors::White);
  EXPECT_EQ(at(*Form->ToolPanel, 700, 55), testing::ToolColour);
}

// Labels that size themselves hold their whole text as Qt draws it, on a hidden form and
// once it is shown.
TEST_F(QtBackend, SelfSizingLabelsHoldTheirWholeText) {
  std::vector<Label*> labels;
  for (const char* text : {"Max candidates:", "Formats (zxing-cpp):", "W"}) {
    auto* label = new Label(Form);
    label->SetParent(Form->BottomPanel);
    label->SetLeft(8);
    label->SetTop(4);
    label->SetCaption(text);
    labels.push_back(label);
  }
  auto check = [&](const char* when) {
    for (Label* label : labels) {
      QWidget* widget = qt::ControlWidget(*label);
      ASSERT_NE(widget, nullptr);
      const QFontMetrics metrics(widget->font());
      const QString text = QString::fromStdString(label->Caption());
      EXPECT_GE(label->Width(), metrics.horizontalAdvance(text)) << label->Caption() << " " << when;
      EXPECT_GE(label->Height(), metrics.height()) << label->Caption() << " " << when;
      EXPECT_EQ(GeometryOf(*label).Width(), label->Width()) << label->Caption() << " " << when;
    }
  };
  Form->HandleNeeded();
  check("hidden");
  Show();
  check("shown");
}

// A radio group lays its buttons out in the rectangle it is given, as GTK does: below the
// caption, in rows of equal height filled column by column, each button whole even in a
// group as low as a tool bar's.
TEST_F(QtBackend, RadioGroupsKeepTheirButtonsWhole) {
  struct Case {
    const char* Caption;
    int Height;  // at 96 pixels per inch
    int Columns;
    std::vector<std::string> Items;
  };
  const Case cases[] = {
      {"Reading", 46, 3, {"Locator", "zxing-cpp", "Locator + zxing-cpp"}},
      {"Control read (zxing-cpp)", 64, 1, {"On", "Off"}},
      {"", 50, 2, {"one", "two", "three", "four"}},
  };
  const int dpi = Application::Instance().ScreenPixelsPerInch();
  Show();
  for (const Case& c : cases) {
    auto* group = new RadioGroup(Form);
    group->SetParent(Form->BottomPanel);
    group->SetBounds(4, 2, 480 * dpi / 96, c.Height * dpi / 96);
    group->SetCaption(c.Caption);
    group->SetItems(c.Items);
    group->SetColumns(c.Columns);  // after the items: the buttons are laid out again
    ASSERT_TRUE(PumpUntil([&] { return qt::ControlWidget(*group)->isVisible(); }));
    const QWidget* box = qt::ControlWidget(*group);
    const QList<QRadioButton*> buttons = box->findChildren<QRadioButton*>();
    ASSERT_EQ(buttons.size(), int(c.Items.size())) << c.Caption;
    const int rows = (int(c.Items.size()) + c.Columns - 1) / c.Columns;
    for (int i = 0; i < buttons.size(); ++i) {
      const QRect g = buttons[i]->geometry();
      const std::string what = std::string(c.Caption) + " / " + c.Items[size_t(i)];
      EXPECT_TRUE(buttons[i]->isVisible()) << what;
      EXPECT_GE(g.height(), buttons[i]->sizeHint().height()) << what;
      EXPECT_TRUE(box->rect().contains(g)) << what << ": inside the frame";
      // A row lower than the toolkit's font needs keeps its button centred on it.
      EXPECT_GE(g.center().y(), box->contentsRect().top()) << what << ": under the caption";
      if (i % rows > 0) {
        EXPECT_GT(g.center().y(), buttons[i - 1]->geometry().bottom()) << what << ": the next row";
      }
      EXPECT_EQ(g.left(), buttons[(i / rows) * rows]->geometry().left()) << what << ": its column";
    }
    delete group;
  }
}

TEST_F(QtBackend, DroppedLocalFilesReachTheForm) {
  struct Case {
    bool Allow;
    std::vector<std::string> Expected;
  };
  for (const Case& c : {Case{true, {"/tmp/one.mp4", "/tmp/two words.png"}}, Case{false, {}}}) {
    Form->SetAllowDropFiles(c.Allow);
    Show();
    std::vector<std::string> dropped;
    Form->OnDropFiles = [&](base::Component&, const std::vector<std::string>& files) { dropped = files; };
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/one.mp4"), QUrl("http://127.0.0.1/remote.mp4"),
                  QUrl::fromLocalFile("/tmp/two words.png")});
    // As a drag from another program: entering first, then the drop on the accepting widget.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(qt::ControlWidget(*Form), &enter);
    EXPECT_EQ(enter.isAccepted(), c.Allow);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(qt::ControlWidget(*Form), &drop);
    EXPECT_EQ(dropped, c.Expected) << "allowed: " << c.Allow;
  }
}

TEST_F(QtBackend, FullScreenAndBack) {
  Show();
  QWidget* window = qt::ControlWidget(*Form);
  const QSize screen = QGuiApplication::primaryScreen()->size();
  Form->SetWindowState(WindowState::FullScreen);
  EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
  // The new client size comes back to the core, which lays the form out again.
  EXPECT_TRUE(PumpUntil([&] { return Form->ClientWidth() == screen.width(); }))
      << Form->ClientWidth() << " wide";
  EXPECT_EQ(Form->Status->Top(), screen.height() - Form->Status->Height());
  Form->SetWindowState(WindowState::Normal);
  EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
  EXPECT_TRUE(PumpUntil([&] { return Form->ClientWidth() == 960; })) << Form->ClientWidth() << " wide";
}

TEST_F(QtBackend, ControlsAreFoundInsideTheFormWindow) {
  EXPECT_EQ(qt::FormWindowId(*Form->Canvas), WId(0)) << "no window before the form is created";
  Form->HandleNeeded();
  EXPECT_EQ(qt::FormWindowId(*Form->Canvas), WId(0)) << "no window while the form is hidden";
  Show();
  EXPECT_NE(qt::FormWindowId(*Form->Canvas), WId(0));
  EXPECT_EQ(qt::FormWidget(*Form->Mover), qt::ControlWidget(*Form));
  struct Case {
    const Control* C;
    Point Expected;
  };
  const Rect canvas = Form->Canvas->BoundsRect();
  const Rect mover = Form->Mover->BoundsRect();
  for (const Case& c : {Case{Form, {0, 0}}, Case{Form->Canvas, {canvas.Left, canvas.Top}},
                        Case{Form->Mover, {canvas.Left + mover.Left, canvas.Top + mover.Top}}}) {
    int x = -1, y = -1;
    ASSERT_TRUE(qt::ClientOffsetInForm(*c.C, x, y));
    EXPECT_EQ((Point{x, y}), c.Expected) << c.C->Name();
    // Qt agrees on where the control's widget lies.
    const QPoint q = qt::ClientWidget(*c.C)->mapTo(qt::ControlWidget(*Form), QPoint(0, 0));
    EXPECT_EQ((Point{q.x(), q.y()}), c.Expected) << c.C->Name();
  }
}

TEST_F(QtBackend, MemoLinesMatchTheCore) {
  Show();
  Memo& log = *Form->Log;
  auto shown = [&] {
    return static_cast<QPlainTextEdit*>(qt::ControlWidget(log))->toPlainText().toStdString();
  };
  struct Step {
    std::function<void()> Act;
    std::string Expected;
  };
  const std::vector<Step> steps = {
      {[&] { log.Append("first"); }, "first"},
      {[&] { log.Append("second"); }, "first\nsecond"},
      {[&] { log.Append("third"); }, "first\nsecond\nthird"},
      {[&] { log.DeleteLine(0); }, "second\nthird"},
      {[&] { log.DeleteLine(1); }, "second"},
      {[&] { log.SetLines({"a", "b"}); }, "a\nb"},
      {[&] { log.BeginUpdate(); log.Append("c"); log.DeleteLine(0); log.EndUpdate(); }, "b\nc"},
      {[&] { log.Clear(); }, ""},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].Act();
    EXPECT_EQ(shown(), steps[i].Expected) << "step " << i;
  }
}

TEST_F(QtBackend, AHandlerMayFreeItsOwnForm) {
  Show();
  bool destroyed = false;
  Form->OnDestroy = [&](base::Component&) { destroyed = true; };
  Form->PressButton->OnClick = [this](base::Component&) {
    // Nothing of this handler is touched after the delete: it goes with the button.
    GalleryForm* form = Form;
    Form = nullptr;
    form->DoDestroy();
    delete form;  // from inside the button's own signal
  };
  auto* button = static_cast<QPushButton*>(qt::ControlWidget(*Form->PressButton));
  button->click();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(Form, nullptr);
  Application::Instance().ProcessMessages();  // the widgets Qt was still in go now
}

TEST_F(QtBackend, ProgramChangesRaiseNoUserEvents) {
  Show();
  int changes = 0;
  auto count = [&](base::Component&) { ++changes; };
  Form->Combo->OnChange = count;
  Form->List->OnSelectionChange = count;
  Form->Checks->OnSelectionChange = count;
  Form->Checks->OnClickCheck = [&](base::Component&, int) { ++changes; };
  struct Case {
    const char* What;
    std::function<void()> ByProgram;  // must stay silent
    std::function<void()> ByUser;     // Qt's own change, as a user's: must be reported
  };
  auto widget = [](Control* c) { return qt::ControlWidget(*c); };
  const std::vector<Case> cases = {
      {"combo", [&] { Form->Combo->SetItemIndex(1); Form->Combo->SetItems({"x", "y", "z"}); },
       [&] { static_cast<QComboBox*>(widget(Form->Combo))->setCurrentIndex(2); }},
      {"list", [&] { Form->List->SetItemIndex(2); Form->List->SetItems({"a", "b"}); },
       [&] { static_cast<QListWidget*>(widget(Form->List))->setCurrentRow(1); }},
      {"check list", [&] { Form->Checks->SetChecked(1, true); },
       [&] { static_cast<QListWidget*>(widget(Form->Checks))->item(0)->setCheckState(Qt::Checked); }},
  };
  for (const Case& c : cases) {
    changes = 0;
    c.ByProgram();
    EXPECT_EQ(changes, 0) << c.What;
    c.ByUser();
    EXPECT_EQ(changes, 1) << c.What;
  }
  EXPECT_EQ(Form->Combo->ItemIndex(), 2);
  EXPECT_EQ(Form->List->ItemIndex(), 1);
  EXPECT_TRUE(Form->Checks->Checked(0));
  // Range controls and check boxes tell the core of every change; the native side must not
  // send a program's change back as a second one.
  int trackChanges = 0;
  Form->Track->OnChange = [&](base::Component&) { ++trackChanges; };
  Form->Track->SetPosition(40);
  EXPECT_EQ(trackChanges, 1);
  static_cast<QSlider*>(widget(Form->Track))->setValue(60);
  EXPECT_EQ(trackChanges, 2);
  EXPECT_EQ(Form->Track->Position(), 60);
}

TEST_F(QtBackend, PicturesGoThroughQtImageFiles) {
  Bitmap picture(30, 20, PixelFormat::Bits24);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) picture.SetPixel(x, y, x < 15 ? colors::Red : colors::Blue);
  const std::string dir = ::testing::TempDir() + "flumari_qt_pictures_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  struct Case {
    const char* Name;
    int Tolerance;  // lossy formats
  };
  for (const Case& c : {Case{"picture.bmp", 0}, Case{"picture.JPG", 40}, Case{"picture.png", 0}}) {
    const std::string file = dir + "/" + c.Name;
    picture.SaveToFile(file);
    Bitmap loaded;
    loaded.LoadFromFile(file);
    ASSERT_EQ(loaded.Width(), 30) << c.Name;
    ASSERT_EQ(loaded.Height(), 20) << c.Name;
    for (Point p : {Point{3, 3}, Point{26, 16}}) {
      const Color want = picture.Pixel(p.X, p.Y), got = loaded.Pixel(p.X, p.Y);
      EXPECT_LE(std::abs(want.Red - got.Red) + std::abs(want.Blue - got.Blue), c.Tolerance) << c.Name;
    }
    EXPECT_EQ(loaded.ScanLine(0)[3], 0) << "the unused byte stays zero";
  }
  // Transparent parts of a picture show on white.
  QImage clear(4, 4, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  ASSERT_TRUE(clear.save(QString::fromStdString(dir + "/clear.png")));
  Bitmap loaded;
  loaded.LoadFromFile(dir + "/clear.png");
  EXPECT_EQ(loaded.Pixel(1, 1), colors::White);

  // Errors name the file.
  std::ofstream(dir + "/broken.jpg") << "no picture";
  for (const std::string& bad : {dir + "/missing.png", dir + "/broken.jpg"}) {
    try {
      loaded.LoadFromFile(bad);
      ADD_FAILURE() << bad << " loaded";
    } catch (const EUiError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  for (const std::string& bad : {dir + "/picture.unknown", dir + "/no such dir/picture.bmp"}) {
    try {
      picture.SaveToFile(bad);
      ADD_FAILURE() << bad << " saved";
    } catch (const EUiError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(QtBackend, OpenDialogOffersTheFilterAndFolder) {
  const std::string dir = ::testing::TempDir() + "flumari_qt_dialog_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::ofstream(dir + "/clip.mp4") << "x";
  struct Case {
    std::string Choose;
    bool MustExist;
    bool Chosen;
  };
  for (const Case& c : {Case{dir + "/clip.mp4", true, true}, Case{dir + "/new.mp4", false, true},
                        Case{"", true, false}}) {
    QStringList filters;
    QString folder;
    bool detailed = false, resizable = false;
    // The dialog is modal: answer it from inside its own loop.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      filters = dialog->nameFilters();
      folder = dialog->directory().absolutePath();
      detailed = dialog->viewMode() == QFileDialog::Detail;
      resizable = dialog->isSizeGripEnabled();
      if (c.Choose.empty()) {
        dialog->reject();
        return;
      }
      dialog->selectFile(QString::fromStdString(c.Choose));
      static_cast<QDialog*>(dialog)->accept();  // public there, checks like the Open button
    });
    OpenDialogOptions options;
    options.Title = "Open a clip";
    options.Filter = "Video|*.mp4;*.mkv|All files|*";
    options.InitialDir = dir;
    options.FileMustExist = c.MustExist;
    std::string chosen;
    EXPECT_EQ(Application::Instance().Backend().RunOpenDialog(options, chosen), c.Chosen) << c.Choose;
    if (c.Chosen) {
      EXPECT_EQ(chosen, c.Choose);
    }
    EXPECT_EQ(filters, (QStringList{"Video (*.mp4 *.mkv)", "All files (*)"}));
    EXPECT_EQ(folder.toStdString(), dir);
    EXPECT_TRUE(detailed) << "the file list shows sizes and dates";
    EXPECT_TRUE(resizable);
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(QtBackend, TheHourglassCoversEveryWindow) {
  Application& app = Application::Instance();
  app.SetScreenCursor(Cursor::Hourglass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  app.SetScreenCursor(Cursor::Hourglass);  // twice, and one reset still restores it
  app.SetScreenCursor(Cursor::Default);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace flumari::ui
