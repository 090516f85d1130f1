// The Qt backend: toolkit start, main loop, the thread queue's wake-up descriptor, timers,
// the file dialog, screen, cursors and picture files. Qt 5 and Qt 6 from one source.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ui/Bitmap.h"
#include "ui/qt/QtCanvas.h"
#include "ui/qt/QtInternal.h"

namespace flumari::ui {

namespace qt {

namespace {

// "description|patterns|description|patterns" to Qt's "description (p1 p2)" filters.
QStringList NameFilters(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (!filter.empty()) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  QStringList result;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = QString::fromStdString(parts[i + 1]);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    result << QString::fromStdString(parts[i]) + QStringLiteral(" (") + patterns.simplified() +
                  QLatin1Char(')');
  }
  return result;
}

// The density Qt draws the widgets' text at, in the pixels that widgets are placed in: a
// font of 72 points is that many of them tall. It takes in whatever sets it (Xft.dpi,
// QT_FONT_DPI) and what Qt's own scaling (QT_ENABLE_HIGHDPI_SCALING, QT_SCALE_FACTOR)
// already does for the forms, so that they are not scaled twice.
int TextPixelsPerInch() {
  QFont inch = QApplication::font();
  inch.setPointSizeF(72.0);
  const int pixels = QFontInfo(inch).pixelSize();
  return pixels > 0 ? pixels : 96;
}

class QtBackend : public Backend {
 public:
  ~QtBackend() override {
    Timers.clear();
    StoppedTimers.clear();
    Notifier.reset();
    if (App) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      App.reset();
    }
  }

  std::string Name() const override { return QT_VERSION_MAJOR >= 6 ? "qt6" : "qt5"; }

  bool Initialize(int& argc, char**& argv, int wakeFd, std::function<void()> wake) override {
    if (QCoreApplication::instance() != nullptr) return false;
    const DisplayProbe display(RequestedPlatforms(argc, argv));
    if (!display.Reachable()) return false;
    // The core scales forms to the screen's density itself; Qt must not scale them again.
    if (std::getenv("QT_ENABLE_HIGHDPI_SCALING") == nullptr) setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
#endif
    // Qt keeps references to the arguments for the application's lifetime.
    for (int i = 0; i < argc; ++i) ArgStorage.emplace_back(argv[i]);
    for (std::string& arg : ArgStorage) Argv.push_back(arg.data());
    Argv.push_back(nullptr);
    Argc = argc;
    App = std::make_unique<QApplication>(Argc, Argv.data());
    // Qt 5 draws text at the screen's physical density (100 pixels per inch under Xvfb)
    // where Xft.dpi is not set; the forms keep their design size there, as on GTK. Elsewhere
    // (Wayland) the screen's logical density is asked each time, as the output tells it.
    const char* forced = std::getenv("QT_FONT_DPI");
    const bool x11 = IsX11Platform();
    if ((forced != nullptr && std::atoi(forced) > 0) || (x11 && XftDpi() > 0))
      Dpi = TextPixelsPerInch();
    else if (x11)
      Dpi = 96;
    QApplication::setQuitOnLastWindowClosed(false);  // the core ends the loop itself
    // What Qt did not take for itself goes back to the caller.
    KeptArgs.assign(Argv.begin(), Argv.begin() + Argc);
    KeptArgs.push_back(nullptr);
    argc = Argc;
    argv = KeptArgs.data();

    Wake = std::move(wake);
    // The thread queue's eventfd is readable while calls wait.
    Notifier = std::make_unique<QSocketNotifier>(wakeFd, QSocketNotifier::Read);
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, Notifier.get(), [this] { Wake(); });
    return true;
  }

  void SetApplicationTitle(const std::string& utf8) override {
    // Not the display name: Qt appends that to every window title.
    QApplication::setApplicationName(QString::fromStdString(utf8));
  }

  std::unique_ptr<NativeWidget> CreateWidget(WidgetKind kind, Control& control,
                                             NativeWidget* parent) override {
    return CreateQtWidget(kind, control, parent);
  }

  void Run() override {
    if (QuitAsked) {
      QuitAsked = false;
      return;
    }
    ++Running;
    QApplication::exec();
    --Running;
  }

  void Quit() override {
    if (Running > 0)
      QCoreApplication::quit();
    else
      QuitAsked = true;  // Run returns at once
  }

  void ProcessEvents() override {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Widgets freed inside their own events wait for this when no event loop runs.
    if (Running == 0 && DispatchDepth() == 0)
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    StoppedTimers.clear();
  }

  TimerId StartTimer(uint32_t intervalMs, std::function<void()> tick) override {
    const TimerId id = ++LastTimer;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(int(intervalMs));
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id] {
      const auto it = Timers.find(id);
      if (it == Timers.end()) return;
      // A copy: the tick may stop its own timer.
      const std::function<void()> tick = it->second.Tick;
      tick();
    });
    timer->start();
    Timers[id] = TimerEntry{std::move(timer), std::move(tick)};
    return id;
  }

  void StopTimer(TimerId id) override {
    const auto it = Timers.find(id);
    if (it == Timers.end()) return;
    it->second.Object->stop();
    // It may be emitting right now: freed once that is over.
    StoppedTimers.push_back(std::move(it->second.Object));
    Timers.erase(it);
  }

  bool RunOpenDialog(const OpenDialogOptions& options, std::string& fileName) override {
    // Qt's own dialog: a platform dialog could bring another toolkit into the process.
    QFileDialog dialog(nullptr, QString::fromStdString(options.Title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setViewMode(QFileDialog::Detail);  // name, size, type and date, as both programs ask
    dialog.setSizeGripEnabled(true);
    dialog.setFileMode(options.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const QStringList filters = NameFilters(options.Filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!options.InitialDir.empty()) dialog.setDirectory(QString::fromStdString(options.InitialDir));
    if (!options.FileName.empty()) dialog.selectFile(QString::fromStdString(options.FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName = dialog.selectedFiles().front().toStdString();
    return !options.FileMustExist || QFileInfo::exists(QString::fromStdString(fileName));
  }

  Size ScreenSize() override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {0, 0};
    return {screen->size().width(), screen->size().height()};
  }

  bool PlacesWindows() override { return IsX11Platform(); }

  Rect ScreenWorkArea() override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    const QRect area = screen->availableGeometry();
    return Rect::FromBounds(area.x(), area.y(), area.width(), area.height());
  }

  int ScreenPixelsPerInch() override {
    if (Dpi > 0) return Dpi;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 0.0;
    return dpi > 0 ? int(std::lround(dpi)) : 96;
  }

  void SetScreenCursor(ui::Cursor cursor) override {
    if (OverrideSet) QApplication::restoreOverrideCursor();
    OverrideSet = cursor != ui::Cursor::Default;
    if (OverrideSet) QApplication::setOverrideCursor(QCursor(CursorShapeFor(cursor)));
  }

  Color FaceColor() override {
    const QColor c = QApplication::palette().color(QPalette::Window);
    return Color::Rgb(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
  }

  std::unique_ptr<NativeCanvas> CreateBitmapCanvas(Bitmap& bitmap) override {
    return std::make_unique<BitmapCanvas>(bitmap);
  }

  void LoadPicture(const std::string& fileName, Bitmap& bitmap) override {
    QImageReader reader(QString::fromStdString(fileName));
    QImage image = reader.read();
    if (image.isNull())
      throw EUiError(Format("Cannot read the picture %s: %s", fileName.c_str(),
                            reader.errorString().toStdString().c_str()));
    const bool alpha = image.hasAlphaChannel();
    bitmap.SetSize(image.width(), image.height());
    bitmap.SetPixelFormat(alpha ? PixelFormat::Bits32 : PixelFormat::Bits24);
    QImage target = WrapBitmap(bitmap);
    if (alpha) {
      target.fill(Qt::white);  // transparent parts show on white
      QPainter painter(&target);
      painter.drawImage(0, 0, image);
    } else {
      image = image.convertToFormat(QImage::Format_RGB32);
      for (int y = 0; y < image.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), image.constScanLine(y), size_t(bitmap.Stride()));
    }
    // Our rows keep the unused byte at zero.
    for (int y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x) row[x * 4 + 3] = 0;
    }
  }

  void SavePicture(const Bitmap& bitmap, const std::string& fileName) override {
    if (bitmap.Empty()) throw EUiError("The image is empty");
    QString suffix = QFileInfo(QString::fromStdString(fileName)).suffix().toLower();
    if (suffix == QLatin1String("jpg")) suffix = QStringLiteral("jpeg");
    if (suffix == QLatin1String("tif")) suffix = QStringLiteral("tiff");
    if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix.toLatin1()))
      throw EUiError(Format("Cannot save a picture of the type of %s", fileName.c_str()));
    QImageWriter writer(QString::fromStdString(fileName), suffix.toLatin1());
    const QImage image = WrapBitmap(bitmap).convertToFormat(QImage::Format_RGB888);
    if (!writer.write(image))
      throw EUiError(Format("Cannot write the picture %s: %s", fileName.c_str(),
                            writer.errorString().toStdString().c_str()));
  }

 private:
  struct TimerEntry {
    std::unique_ptr<QTimer> Object;
    std::function<void()> Tick;
  };

  std::vector<std::string> ArgStorage;
  std::vector<char*> Argv;
  std::vector<char*> KeptArgs;
  int Argc = 0;
  int Dpi = 0;  // 0: what Qt reports
  std::unique_ptr<QApplication> App;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::function<void()> Wake;
  std::map<TimerId, TimerEntry> Timers;
  std::vector<std::unique_ptr<QTimer>> StoppedTimers;
  TimerId LastTimer = 0;
  int Running = 0;
  bool QuitAsked = false;
  bool OverrideSet = false;
};

}  // namespace
}  // namespace qt

std::unique_ptr<Backend> CreateDefaultBackend() { return std::make_unique<qt::QtBackend>(); }

}  // namespace flumari::ui
