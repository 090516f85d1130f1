#include "view/FlumariSharedMemoryFrames.h"

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <map>
#include <mutex>
#include <utility>

#include "view/FlumariNativeWindow.h"

// Types and prototypes only: every function is looked up in the loaded libraries.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace flumari {
namespace {

struct XFunctions {
  decltype(&::XOpenDisplay) OpenDisplay = nullptr;
  decltype(&::XSync) Sync = nullptr;
  decltype(&::XFlush) Flush = nullptr;
  decltype(&::XSetErrorHandler) SetErrorHandler = nullptr;
  decltype(&::XDefaultRootWindow) RootWindowOf = nullptr;
  decltype(&::XDefaultScreen) ScreenOf = nullptr;
  decltype(&::XDefaultDepth) DepthOf = nullptr;
  decltype(&::XCreateGC) CreateGC = nullptr;
  decltype(&::XSetForeground) SetForeground = nullptr;
  decltype(&::XFillRectangle) FillRectangle = nullptr;
  decltype(&::XGetWindowAttributes) GetWindowAttributes = nullptr;
  decltype(&::XShmQueryExtension) ShmQueryExtension = nullptr;
  decltype(&::XShmAttach) ShmAttach = nullptr;
  decltype(&::XShmDetach) ShmDetach = nullptr;
  decltype(&::XShmCreateImage) ShmCreateImage = nullptr;
  decltype(&::XShmPutImage) ShmPutImage = nullptr;
};

template <class F>
bool Bind(void* library, F& function, const char* name) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Both libraries stay loaded to the end of the process, like the connection.
bool LoadX(XFunctions& x) {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  void* xext = xlib != nullptr ? dlopen("libXext.so.6", RTLD_NOW | RTLD_GLOBAL) : nullptr;
  if (xext == nullptr) return false;
  bool all = true;  // every lookup runs, so that a missing one leaves no other unbound
  all &= Bind(xlib, x.OpenDisplay, "XOpenDisplay");
  all &= Bind(xlib, x.Sync, "XSync");
  all &= Bind(xlib, x.Flush, "XFlush");
  all &= Bind(xlib, x.SetErrorHandler, "XSetErrorHandler");
  all &= Bind(xlib, x.RootWindowOf, "XDefaultRootWindow");
  all &= Bind(xlib, x.ScreenOf, "XDefaultScreen");
  all &= Bind(xlib, x.DepthOf, "XDefaultDepth");
  all &= Bind(xlib, x.CreateGC, "XCreateGC");
  all &= Bind(xlib, x.SetForeground, "XSetForeground");
  all &= Bind(xlib, x.FillRectangle, "XFillRectangle");
  all &= Bind(xlib, x.GetWindowAttributes, "XGetWindowAttributes");
  all &= Bind(xext, x.ShmQueryExtension, "XShmQueryExtension");
  all &= Bind(xext, x.ShmAttach, "XShmAttach");
  all &= Bind(xext, x.ShmDetach, "XShmDetach");
  all &= Bind(xext, x.ShmCreateImage, "XShmCreateImage");
  all &= Bind(xext, x.ShmPutImage, "XShmPutImage");
  return all;
}

// Errors of this connection (a window destroyed under a paint, a segment the server cannot
// attach) are counted and answered by the caller; every other display keeps its handler.
Display* ShmDisplay = nullptr;
XErrorHandler PreviousHandler = nullptr;
unsigned long ErrorCount = 0;  // read and written with the connection's lock held

int CountShmErrors(Display* display, XErrorEvent* event) {
  if (display == ShmDisplay) {
    ++ErrorCount;
    return 0;
  }
  return PreviousHandler != nullptr ? PreviousHandler(display, event) : 0;
}

class SharedMemoryFrames final : public TGstSharedMemoryFrames {
 public:
  explicit SharedMemoryFrames(const XFunctions& x) : X(x) {}

  // Called once, before any other thread knows the object.
  bool Start() {
    ShmDisplay = X.OpenDisplay(nullptr);
    if (ShmDisplay == nullptr) return false;
    PreviousHandler = X.SetErrorHandler(CountShmErrors);
    if (!X.ShmQueryExtension(ShmDisplay)) return false;
    Root = X.RootWindowOf(ShmDisplay);
    RootDepth = X.DepthOf(ShmDisplay, X.ScreenOf(ShmDisplay));
    Gc = X.CreateGC(ShmDisplay, Root, 0, nullptr);
    // A remote server has the extension and still cannot attach a segment of this machine.
    void* probe = Allocate(4096);
    if (probe == nullptr) return false;
    Release(probe);
    return Gc != nullptr;
  }

  void* Allocate(size_t bytes) override {
    std::lock_guard<std::mutex> guard(Lock);
    if (Broken) return nullptr;
    Segment segment{};
    segment.Bytes = bytes;
    segment.Info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.Info.shmid < 0) return nullptr;
    void* address = shmat(segment.Info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(segment.Info.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    segment.Info.shmaddr = static_cast<char*>(address);
    segment.Info.readOnly = True;  // the server only reads frames
    const unsigned long errors = ErrorCount;
    X.ShmAttach(ShmDisplay, &segment.Info);
    X.Sync(ShmDisplay, False);
    // Both sides are attached: the segment goes away with the last detach.
    shmctl(segment.Info.shmid, IPC_RMID, nullptr);
    if (ErrorCount != errors) {
      shmdt(address);
      Broken = true;  // this server cannot reach our memory; ordinary memory from now on
      return nullptr;
    }
    Segments.emplace(reinterpret_cast<uintptr_t>(address), segment);
    return address;
  }

  void Release(void* block) override {
    std::lock_guard<std::mutex> guard(Lock);
    const auto it = Segments.find(reinterpret_cast<uintptr_t>(block));
    if (it == Segments.end()) return;
    X.ShmDetach(ShmDisplay, &it->second.Info);
    X.Flush(ShmDisplay);
    shmdt(it->second.Info.shmaddr);
    Segments.erase(it);
  }

  bool Holds(const TGstSharedFrame& frame) const override {
    std::lock_guard<std::mutex> guard(Lock);
    return Find(frame) != nullptr;
  }

  bool Paint(uint64_t window, const TGstSharedFrame& frame, int x, int y, const std::vector<ui::Rect>& fills,
             ui::Color colour) override {
    std::lock_guard<std::mutex> guard(Lock);
    Segment* segment = Find(frame);
    if (segment == nullptr || window == 0 || frame.Stride % 4 != 0) return false;
    Visual* visual = WindowVisual(Window(window));
    if (visual == nullptr) return false;
    XImage* image = X.ShmCreateImage(ShmDisplay, visual, unsigned(RootDepth), ZPixmap,
                                     reinterpret_cast<char*>(const_cast<uint8_t*>(frame.Pixels)), &segment->Info,
                                     unsigned(frame.Stride / 4), unsigned(frame.Height));
    if (image == nullptr) return false;
    // The frame's bytes must be exactly the image's pixels: blue, green, red, filler.
    const bool layout = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->bytes_per_line == frame.Stride;
    const unsigned long errors = ErrorCount;
    if (layout) {
      X.ShmPutImage(ShmDisplay, Window(window), Gc, image, 0, 0, x, y, unsigned(frame.Width),
                    unsigned(frame.Height), False);
      if (!fills.empty()) {
        X.SetForeground(ShmDisplay, Gc, (unsigned long)colour.Red << 16 | (unsigned long)colour.Green << 8 | colour.Blue);
        for (const ui::Rect& r : fills)
          if (r.Width() > 0 && r.Height() > 0)
            X.FillRectangle(ShmDisplay, Window(window), Gc, r.Left, r.Top, unsigned(r.Width()), unsigned(r.Height()));
      }
      // The buffer goes back to the pool after this: the server must have read it.
      X.Sync(ShmDisplay, False);
    }
    image->data = nullptr;
    XDestroyImage(image);  // MIT-SHM's own destroy frees the record alone
    if (ErrorCount != errors) {
      Visuals.erase(Window(window));  // looked at again next time
      return false;
    }
    return layout;
  }

 private:
  struct Segment {
    XShmSegmentInfo Info;
    size_t Bytes;
  };

  const Segment* Find(const TGstSharedFrame& frame) const {
    if (frame.Pixels == nullptr || frame.Height <= 0 || frame.Stride <= 0) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(frame.Pixels);
    auto it = Segments.upper_bound(start);
    if (it == Segments.begin()) return nullptr;
    --it;
    const uintptr_t end = start + size_t(frame.Stride) * size_t(frame.Height - 1) + size_t(frame.Width) * 4;
    return end <= it->first + it->second.Bytes ? &it->second : nullptr;
  }
  Segment* Find(const TGstSharedFrame& frame) { return const_cast<Segment*>(std::as_const(*this).Find(frame)); }

  // The window's visual when it takes BGRx pixels of the root's depth as they are, else null.
  // Asked once per window: the toolkit keeps a window's visual for its life.
  Visual* WindowVisual(Window window) {
    const auto known = Visuals.find(window);
    if (known != Visuals.end()) return known->second;
    XWindowAttributes attributes{};
    const unsigned long errors = ErrorCount;
    const Status status = X.GetWindowAttributes(ShmDisplay, window, &attributes);
    if (status == 0 || ErrorCount != errors || attributes.visual == nullptr) return nullptr;
    const Visual* v = attributes.visual;
    const bool bgrx = attributes.depth == RootDepth && RootDepth == 24 && v->red_mask == 0xff0000 &&
                      v->green_mask == 0xff00 && v->blue_mask == 0xff;
    if (Visuals.size() > 64) Visuals.clear();  // windows of views long gone
    return Visuals[window] = bgrx ? attributes.visual : nullptr;
  }

  XFunctions X;
  mutable std::mutex Lock;
  std::map<uintptr_t, Segment> Segments;  // by first byte
  bool Broken = false;
  Window Root = 0;
  int RootDepth = 0;
  GC Gc = nullptr;
  std::map<Window, Visual*> Visuals;  // null for a window that cannot take the frames
};

}  // namespace

std::shared_ptr<TGstSharedMemoryFrames> TGstSharedMemoryFrames::Open() {
  static const std::shared_ptr<TGstSharedMemoryFrames> instance = []() -> std::shared_ptr<TGstSharedMemoryFrames> {
    XFunctions x;
    if (!IsX11Platform() || !LoadX(x)) return nullptr;
    // Never destroyed: buffers of a stopping pipeline may come back after every view is gone.
    auto* frames = new SharedMemoryFrames(x);
    if (!frames->Start()) {
      delete frames;  // the connection, if any, stays open with its error handler
      return nullptr;
    }
    return std::shared_ptr<TGstSharedMemoryFrames>(frames, [](TGstSharedMemoryFrames*) {});
  }();
  return instance;
}

}  // namespace flumari
