#include "view/FlumariVideoView.h"

#include <cmath>
#include <iterator>

#include "ui/Application.h"
#include "view/FlumariViewEngine.h"

namespace flumari {
namespace {

// The identifiers under which VideoRenderer is stored, in the order of the enumeration.
constexpr const char* RendererIdentifiers[] = {"gvrAuto", "gvrDirect3D11", "gvrDirect3D12", "gvrDirect3D9",
                                               "gvrOpenGL", "gvrX11", "gvrXVideo", "gvrCanvas", "gvrCustom"};

std::string RendererText(const TGstVideoView& view) {
  return RendererIdentifiers[static_cast<size_t>(view.VideoRenderer())];
}

void SetRendererText(TGstVideoView& view, const std::string& text) {
  for (size_t i = 0; i < std::size(RendererIdentifiers); ++i)
    if (text == RendererIdentifiers[i]) {
      view.SetVideoRenderer(static_cast<TGstVideoRenderer>(i));
      return;
    }
  throw EGstError("Invalid value for property VideoRenderer: " + text);
}

}  // namespace

TGstVideoView::TGstVideoView(base::Component* owner)
    : ui::CustomControl(owner),
      FEngine(std::make_unique<TGstEngine>(static_cast<base::Component*>(this))),
      OnError(FEngine->OnError),
      OnWarning(FEngine->OnWarning),
      OnEos(FEngine->OnEos),
      OnBuffering(FEngine->OnBuffering),
      OnReconnecting(FEngine->OnReconnecting),
      OnRecordFile(FEngine->OnRecordFile),
      OnTracksChanged(FEngine->OnTracksChanged) {
  // The view paints every pixel itself and holds no child controls.
  SetControlStyle((ControlStyle() & ~unsigned(ui::StyleAcceptsControls | ui::StyleSetCaption)) |
                  ui::StyleOpaque);
  SetColor(ui::colors::Black);
  UseClassDefaultSize();

  FEngine->OnStateChanged = [this](void*, TGstEngineState oldState, TGstEngineState newState) {
    EngineStateChanged(oldState, newState);
  };
  FEngine->OnFrameReady = [this](void*) { EngineFrameReady(); };
  FEngine->OnSnapshot = [this](void*, const TGstVideoFrame* frame) { EngineSnapshotReady(frame); };
  FEngine->OnExposeRequest = [this](void*) { EngineExposeRequest(); };

  FExposeTimer = new ui::Timer(this);
  FExposeTimer->SetEnabled(false);
  FExposeTimer->SetInterval(150);
  FExposeTimer->OnTimer = [this](base::Component&) { ExposeTimerTick(); };

  FCanvasTimer = new ui::Timer(this);
  FCanvasTimer->SetEnabled(false);
  FCanvasTimer->SetInterval(150);
  FCanvasTimer->OnTimer = [this](base::Component&) { CanvasTimerTick(); };
}

TGstVideoView::~TGstVideoView() {
  FDestroying = true;
  ui::Application::Instance().RemoveAsyncCalls(this);
  FAttachQueued = false;
  FFrameValid = false;
  FOverlayWanted = false;
  FSharedFrame.reset();  // the sink's buffer goes back while the engine still exists
  FEngine.reset();  // stops playback; no engine event reaches the view afterwards
  if (FNativeWindow != 0) {
    DestroyNativeWindow(FNativeWindow);
    FNativeWindow = 0;
    FOverlayAttached = false;
  }
}

const base::PropertyTable<TGstVideoView>& TGstVideoView::Properties() {
  static const base::PropertyTable<TGstVideoView> table = [] {
    base::PropertyTable<TGstVideoView> t;
    using V = TGstVideoView;
    t.Add<std::string>("LibraryPath", &V::LibraryPath, &V::SetLibraryPath, std::string());
    t.Add<std::string>("VideoRenderer", RendererText, SetRendererText, std::string("gvrAuto"));
    t.Add<std::string>("VideoSink", &V::VideoSink, &V::SetVideoSink, std::string());
    t.Add<bool>("KeepAspectRatio", &V::KeepAspectRatio, &V::SetKeepAspectRatio, true);
    t.Add<bool>("AudioPlayback", &V::AudioPlayback, &V::SetAudioPlayback, false);
    t.Add<bool>("AudioPitchCorrection", &V::AudioPitchCorrection, &V::SetAudioPitchCorrection, true);
    t.Add<std::string>("AudioSinkDescription", &V::AudioSinkDescription, &V::SetAudioSinkDescription,
                       std::string("autoaudiosink"));
    t.Add<double>("Volume", &V::Volume, &V::SetVolume, 1.0);
    t.Add<bool>("Muted", &V::Muted, &V::SetMuted, false);
    // Only read, never written.
    t.Legacy("VideoMode", [](V& view, const std::string& text) { view.ReadVideoMode(text); });
    return t;
  }();
  return table;
}

void TGstVideoView::ReadVideoMode(const std::string& identifier) {
  if (identifier == "gvmCanvas") FVideoRenderer = gvrCanvas;
}

void TGstVideoView::SetKeepAspectRatio(bool value) {
  FEngine->SetKeepAspectRatio(value);
  Invalidate();
}

// --- Tracks and analysers ---

int32_t TGstVideoView::VideoTrack() const { return FEngine->SelectedTrack(gmkVideo); }
void TGstVideoView::SetVideoTrack(int32_t index) { FEngine->SetSelectedTrack(gmkVideo, index); }
int32_t TGstVideoView::AudioTrack() const { return FEngine->SelectedTrack(gmkAudio); }
void TGstVideoView::SetAudioTrack(int32_t index) { FEngine->SetSelectedTrack(gmkAudio, index); }
int32_t TGstVideoView::TrackCount(TGstMediaKind kind) const { return FEngine->TrackCount(kind); }
TGstTrackInfo TGstVideoView::TrackInfo(TGstMediaKind kind, int32_t index) const {
  return FEngine->TrackInfo(kind, index);
}
int32_t TGstVideoView::AnalyzerCount() const { return view_engine::FrameConsumerCount(*FEngine); }
base::Component* TGstVideoView::Analyzers(int32_t index) const {
  return view_engine::FrameConsumerOwner<base::Component>(*FEngine, index);
}

// --- Playback ---

void TGstVideoView::Play() {
  if (Designing()) return;
  PrepareVideoOutput();
  FEngine->Play();
}

void TGstVideoView::Pause() {
  if (Designing()) return;
  PrepareVideoOutput();
  FEngine->Pause();
}

void TGstVideoView::Stop() {
  FReconfigure = true;
  FEngine->Stop();
}

// A running engine keeps its output; only a start from stopped (or after Stop) chooses again.
void TGstVideoView::PrepareVideoOutput() {
  if (!FReconfigure) {
    const TGstEngineState state = FEngine->State();
    if (state != gesStopped && state != gesStopping) return;
  }
  FReconfigure = false;
  FStarting = true;
  ConfigureVideoOutput();
}

void TGstVideoView::ConfigureVideoOutput() {
  const bool want = FVideoRenderer != gvrCanvas && NativeWindowAvailable();
  // The sink and the frames work in device pixels: on a scaled window the client size in
  // logical pixels would give a picture of a fraction of the view, or a blurred one.
  const ui::Size device = DeviceClientSize(*this);
  FDeviceRatio = DevicePixelRatio(*this);
  if (want && FNativeWindow == 0) FNativeWindow = CreateNativeWindow(device.Width, device.Height);
  const bool overlay = want && FNativeWindow != 0;
  FEngine->SetVideoRenderer(FVideoRenderer);
  FEngine->SetVideoSink(FVideoSink);
  FEngine->SetVideoSize(device.Width, device.Height);
  // Also for the overlay: the engine falls back to frames when no sink opens.
  if (FSharedMemory == nullptr) FSharedMemory = TGstSharedMemoryFrames::Open();
  FEngine->SetFrameMemory(FSharedMemory);
  FOverlayWanted = overlay;
  if (overlay) {
    FEngine->SetWindowHandle(uintptr_t(FNativeWindow));
    FEngine->SetVideoOutput(gvoOverlay);
    ClearFrame();
    AttachOverlay();
  } else {
    FEngine->SetVideoOutput(gvoFrames);
    DetachOverlay();
  }
}

// --- The child window ---

void TGstVideoView::AttachOverlay() {
  if (FNativeWindow == 0 || FOverlayAttached || !FOverlayWanted || FDestroying || !HandleAllocated()) return;
  FOverlayAttached = AttachNativeWindow(FNativeWindow, *this);
  if (FOverlayAttached) {
    ResizeNativeWindow(FNativeWindow, *this);
    FEngine->ExposeVideo();
  }
}

// Deferred: the control's native window may not exist yet where this is called.
void TGstVideoView::ScheduleOverlayAttach() {
  if (FAttachQueued || FOverlayAttached || !FOverlayWanted || FDestroying) return;
  FAttachQueued = true;
  ui::Application::Instance().QueueAsyncCall(this, [this] { RunQueuedAttach(); });
}

void TGstVideoView::RunQueuedAttach() {
  FAttachQueued = false;
  AttachOverlay();
}

void TGstVideoView::DetachOverlay() {
  if (!FOverlayAttached) return;
  DetachNativeWindow(FNativeWindow);
  FOverlayAttached = false;
  Invalidate();
}

void TGstVideoView::ClearFrame() {
  if (!FFrameValid) return;
  FFrameValid = false;
  FFrame.Clear();
  FSharedFrame.reset();
  FSharedMemoryPainted = false;
  Invalidate();
}

// --- Engine notifications ---

void TGstVideoView::EngineStateChanged(TGstEngineState oldState, TGstEngineState newState) {
  if (newState == gesStarting) FStarting = false;
  if (newState != gesStopped) {
    if (FOverlayWanted) AttachOverlay();
  } else if (FEngine->State() == gesStopped && !FStarting) {
    // Only when no new start was asked for since the report was posted.
    FOverlayWanted = false;
    DetachOverlay();
    ClearFrame();
  }
  if (OnStateChanged) OnStateChanged(Sender(), oldState, newState);
}

void TGstVideoView::EngineFrameReady() {
  TGstVideoFrameBuffer& frames = FEngine->FrameBuffer();
  std::shared_ptr<const TGstSharedFrame> shared;
  const bool isShared = frames.FetchShared(shared);
  if (!isShared && !frames.Fetch(FFrame)) return;
  // A frame of the previous start, reported before the engine said it is starting again.
  if (FStarting) return;
  if (FOverlayWanted) {
    // The engine fell back from the overlay to frames.
    FOverlayWanted = false;
    DetachOverlay();
  }
  if (isShared) {
    // Painted straight from the sink's buffer: the frame's one copy is the one to the screen.
    FSharedFrame = std::move(shared);
    FFrame.Clear();
    FFrameValid = true;
    if (!PaintSharedMemoryFrame()) Invalidate();
    if (OnVideoFrame) OnVideoFrame(Sender());
    return;
  }
  FSharedFrame.reset();
  FSharedMemoryPainted = false;
  if (FFrame.IsEmpty() || FFrame.Pixels.size() < size_t(FFrame.Stride) * size_t(FFrame.Height)) return;
  // The frame's array becomes the bitmap's, and the bitmap's goes back to the frame buffer
  // with the next fetch: no copy of the picture on its way to the screen.
  if (FFrame.Stride == FFrame.Width * 4 && FFrame.Pixels.size() == size_t(FFrame.Stride) * size_t(FFrame.Height))
    FBitmap.SwapPixels(FFrame.Width, FFrame.Height, ui::PixelFormat::Bits24, FFrame.Pixels);
  else
    CopyFrameToImage(FFrame, FBitmap);
  FFrameValid = true;
  Invalidate();
  if (OnVideoFrame) OnVideoFrame(Sender());
}

void TGstVideoView::EngineExposeRequest() {
  if (!FOverlayAttached) return;
  // A burst of requests ends in one refresh after the last.
  FExposeTimer->SetEnabled(false);
  FExposeTimer->SetEnabled(true);
}

void TGstVideoView::ExposeTimerTick() {
  FExposeTimer->SetEnabled(false);
  if (FOverlayAttached) InvalidateNativeWindow(FNativeWindow);
}

void TGstVideoView::EngineSnapshotReady(const TGstVideoFrame* frame) {
  if (!OnSnapshot) return;
  if (frame == nullptr || frame->IsEmpty() ||
      frame->Pixels.size() < size_t(frame->Stride) * size_t(frame->Height)) {
    OnSnapshot(Sender(), nullptr);
    return;
  }
  ui::Bitmap bitmap;  // freed when the handler returns, also when it raises
  CopyFrameToImage(*frame, bitmap);
  OnSnapshot(Sender(), &bitmap);
}

void TGstVideoView::CopyFrameToImage(const TGstVideoFrame& frame, ui::Bitmap& bitmap) {
  bitmap.LoadFromRows(frame.Width, frame.Height, ui::PixelFormat::Bits32, frame.Pixels.data(), frame.Stride);
  bitmap.SetPixelFormat(ui::PixelFormat::Bits24);  // BGRx: the filler byte is no alpha
}

// --- Painting and geometry ---

ui::Rect TGstVideoView::FrameDrawRect(int32_t frameWidth, int32_t frameHeight, int32_t clientWidth,
                                      int32_t clientHeight, bool keepAspectRatio) {
  const int64_t cw = clientWidth, ch = clientHeight, fw = frameWidth, fh = frameHeight;
  if (!keepAspectRatio || fw <= 0 || fh <= 0 || cw <= 0 || ch <= 0) return {0, 0, clientWidth, clientHeight};
  int64_t w = cw;
  int64_t h = fh * cw / fw;
  if (h > ch) {
    h = ch;
    w = fw * ch / fh;
  }
  const int64_t x = (cw - w) / 2, y = (ch - h) / 2;
  return {int(x), int(y), int(x + w), int(y + h)};
}

ui::Rect TGstVideoView::FrameDrawRect() const {
  const ui::PixelRows rows = ShownRows();
  return FrameDrawRect(rows.Width, rows.Height, ClientWidth(), ClientHeight(), KeepAspectRatio());
}

ui::PixelRows TGstVideoView::ShownRows() const {
  if (!FFrameValid) return {};
  if (FSharedFrame != nullptr)
    return {FSharedFrame->Pixels, FSharedFrame->Width, FSharedFrame->Height, FSharedFrame->Stride};
  return FBitmap.Rows();
}

// A window moved to a screen of another scale is repainted, with the same logical size.
void TGstVideoView::FollowDeviceRatio() {
  const double ratio = DevicePixelRatio(*this);
  if (ratio == FDeviceRatio) return;
  FDeviceRatio = ratio;
  if (FOverlayAttached) ResizeNativeWindow(FNativeWindow, *this);
  if (!Designing()) {
    const ui::Size device = DeviceClientSize(*this);
    FEngine->SetVideoSize(device.Width, device.Height);
  }
}

// A frame that lies in X shared memory and fills its letterbox rectangle unscaled goes onto
// the control's window at once, past the toolkit: no copy on the user-interface thread and no
// repaint cycle. Anything else (scaling after a resize, exposes, another visual, a program
// that paints over the frames in OnPaint) is painted.
bool TGstVideoView::PaintSharedMemoryFrame() {
  FSharedMemoryPainted = false;
  if (FSharedMemory == nullptr || FSharedFrame == nullptr || FOverlayAttached || Designing() || OnPaint ||
      !HandleAllocated() || !IsVisible() || !FSharedMemory->Holds(*FSharedFrame))
    return false;
  // The put image is placed in the control's logical pixels: a scaled window paints through
  // the canvas, which places the frame's device pixels.
  if (DevicePixelRatio(*this) != 1.0) return false;
  const int cw = ClientWidth(), ch = ClientHeight();
  const ui::Rect r = FrameDrawRect();
  if (r.Width() != FSharedFrame->Width || r.Height() != FSharedFrame->Height || !ClientFullyInForm()) return false;
  if (FPaintWindow == 0) FPaintWindow = ControlXWindow(*this);
  int x = 0, y = 0;
  if (FPaintWindow == 0 || !NativeWindowOffset(*this, x, y)) return false;
  std::vector<ui::Rect> bars;
  if (!(r == FSharedMemoryRect) || !(ui::Size{cw, ch} == FSharedMemoryClient)) {
    if (r.Top > 0) bars.push_back({x, y, x + cw, y + r.Top});
    if (r.Bottom < ch) bars.push_back({x, y + r.Bottom, x + cw, y + ch});
    if (r.Left > 0) bars.push_back({x, y + r.Top, x + r.Left, y + r.Bottom});
    if (r.Right < cw) bars.push_back({x + r.Right, y + r.Top, x + cw, y + r.Bottom});
  }
  if (!FSharedMemory->Paint(FPaintWindow, *FSharedFrame, x + r.Left, y + r.Top, bars, BackgroundColor())) {
    FPaintWindow = 0;  // looked up again: the window may have been replaced
    return false;
  }
  FSharedMemoryRect = r;
  FSharedMemoryClient = {cw, ch};
  FSharedMemoryPainted = true;
  // A toolkit with a back buffer of its own (Qt) answers an expose from it, unpainted since
  // frames went past it: once the frames pause, the last one is painted through it too. The
  // timer runs on while frames come, rather than being restarted for each.
  FSharedMemorySinceTick = true;
  if (!FCanvasTimer->Enabled()) FCanvasTimer->SetEnabled(true);
  return true;
}

void TGstVideoView::CanvasTimerTick() {
  if (FSharedMemorySinceTick) {
    FSharedMemorySinceTick = false;
    return;
  }
  FCanvasTimer->SetEnabled(false);
  if (FFrameValid) Invalidate();
}

// Where the control's window is its form's (Qt), nothing clips a put image to the parents:
// only a control that lies wholly inside every parent's client area is painted past them.
bool TGstVideoView::ClientFullyInForm() const {
  for (const ui::Control* c = this; c->Parent() != nullptr; c = c->Parent()) {
    const ui::Control* p = c->Parent();
    if (c->Left() < 0 || c->Top() < 0 || c->Left() + c->Width() > p->ClientWidth() ||
        c->Top() + c->Height() > p->ClientHeight())
      return false;
  }
  return true;
}

void TGstVideoView::Paint() {
  FSharedMemoryRect = {};
  FSharedMemoryClient = {};
  ui::Canvas& canvas = Canvas();
  const int cw = ClientWidth(), ch = ClientHeight();
  canvas.Brush().Style = ui::BrushStyle::Solid;
  canvas.Brush().Colour = BackgroundColor();
  if (!FFrameValid || FOverlayAttached) {
    canvas.FillRect({0, 0, cw, ch});
  } else {
    // The letterbox in device pixels, so that a frame of the view's device size is drawn
    // pixel for pixel; the bars reach into the picture's edge pixels, which it then covers.
    const ui::PixelRows rows = ShownRows();
    const double scale = canvas.DeviceScale();
    const ui::Rect d = FrameDrawRect(rows.Width, rows.Height, int(std::lround(cw * scale)),
                                     int(std::lround(ch * scale)), KeepAspectRatio());
    const auto inward = [scale](int device, bool up) {
      const double logical = device / scale;
      return int(up ? std::ceil(logical - 1e-6) : std::floor(logical + 1e-6));
    };
    const ui::Rect r{inward(d.Left, true), inward(d.Top, true), inward(d.Right, false), inward(d.Bottom, false)};
    if (r.Top > 0) canvas.FillRect({0, 0, cw, r.Top});
    if (r.Bottom < ch) canvas.FillRect({0, r.Bottom, cw, ch});
    if (r.Left > 0) canvas.FillRect({0, r.Top, r.Left, r.Bottom});
    if (r.Right < cw) canvas.FillRect({r.Right, r.Top, cw, r.Bottom});
    canvas.StretchDrawInDevicePixels(d, rows);  // unscaled where the sizes match
  }
  if (Designing()) {
    canvas.Font().Colour = ui::colors::Gray;
    canvas.Brush().Style = ui::BrushStyle::Clear;
    canvas.TextOut(4, 4, Name() + ": TGstVideoView");
  }
  ui::CustomControl::Paint();
  ScheduleOverlayAttach();
  FollowDeviceRatio();
}

void TGstVideoView::DoOnResize() {
  if (FOverlayAttached) ResizeNativeWindow(FNativeWindow, *this);
  if (!Designing()) {
    const ui::Size device = DeviceClientSize(*this);
    FEngine->SetVideoSize(device.Width, device.Height);
  }
  ui::CustomControl::DoOnResize();
}

// Also a move inside the form: where the child hangs in the form's window (Qt), it does not
// follow the control by itself.
void TGstVideoView::BoundsChanged() {
  ui::CustomControl::BoundsChanged();
  if (FOverlayAttached) ResizeNativeWindow(FNativeWindow, *this);
}

void TGstVideoView::VisibleChanged() {
  ui::CustomControl::VisibleChanged();
  if (Visible())
    ScheduleOverlayAttach();
  else
    DetachOverlay();
}

void TGstVideoView::CreateWnd() {
  FPaintWindow = 0;
  ui::CustomControl::CreateWnd();
  ScheduleOverlayAttach();
}

void TGstVideoView::DestroyWnd() {
  FPaintWindow = 0;
  DetachOverlay();
  ui::CustomControl::DestroyWnd();
}

}  // namespace flumari
