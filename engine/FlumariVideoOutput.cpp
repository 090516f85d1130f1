// The video chain behind the raw video output: sink choice with its fall-backs, scaling and
// letterbox caps, the overlay's window, and the watch on the stream's size and frame rate.
#include "engine/FlumariVideoOutput.h"

#include <gst/video/videooverlay.h>

#include "engine/FlumariEngine.h"
#include "engine/FlumariFramePool.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// An empty Sink means that no fixed element belongs to the renderer, as for automatic, canvas and
// custom sink. A row with Allowed false makes ChooseVideoSink warn and fall back to the automatic
// choice.
struct RendererRow {
  const char* Name;
  const char* Sink;
  bool Allowed;
};

// Indexed by TGstVideoRenderer.
constexpr RendererRow kRenderers[] = {
    {"automatic", "", true},           {"Direct3D 11", "d3d11videosink", false},
    {"Direct3D 12", "d3d12videosink", false}, {"Direct3D 9", "d3dvideosink", false},
    {"OpenGL", "glimagesink", true},   {"X11", "ximagesink", true},
    {"XVideo", "xvimagesink", true},   {"canvas", "", true},
    {"custom sink", "", true},
};

constexpr const char* kAutomaticSinks[] = {"ximagesink"};

// The index is not checked, so a new renderer value needs its own row at the same position in the
// table.
const RendererRow& Row(TGstVideoRenderer renderer) { return kRenderers[static_cast<int>(renderer)]; }

// Text of blanks alone gives "". Otherwise both ends are cut: " ximagesink\n" has its first letter
// at 1 and its last at 10, so 10 characters are taken.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool ImplementsOverlay(GstElement* element) {
  return api::g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(element),
                                         api::gst_video_overlay_get_type()) != FALSE;
}

// The element that draws into a window: the sink itself, or a child of a sink bin.
GstElement* FindOverlay(GstElement* sink) {
  if (ImplementsOverlay(sink)) return sink;
  // A plain sink without the overlay interface ends here with null; only a bin is searched for a
  // child.
  if (!api::g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(sink), api::gst_bin_get_type()))
    return nullptr;
  // The lookup returns a reference of its own, which the holder gives up on return. The caller
  // therefore gets a borrowed pointer and must not release it.
  GstElementRef child(api::gst_bin_get_by_interface(GST_BIN_CAST(sink), api::gst_video_overlay_get_type()));
  return child.get();  // the bin keeps its child alive
}

// A newly made sink, owned: one that a description or a factory gave floating is sunk, one
// that came already owned is taken as it is.
GstElementRef OwnNewSink(GstElement* sink) {
  // Without sinking, the pipeline would take over the floating reference when the sink is added,
  // and the holder's release would then drop the pipeline's reference.
  if (sink != nullptr && api::g_object_is_floating(sink)) api::gst_object_ref_sink(sink);
  return GstElementRef(sink);
}

// A sink that was opened (READY) but never reached the pipeline is closed before it goes.
void CloseUnadded(GstElementRef& sink) {
  if (!sink) return;
  // GStreamer wants an element in the NULL state before its last reference goes, otherwise what it
  // opened for READY is not closed.
  api::gst_element_set_state(sink.get(), GST_STATE_NULL);
  sink.reset();
}

}  // namespace

std::string VideoRendererName(TGstVideoRenderer renderer) { return Row(renderer).Name; }
std::string VideoRendererSink(TGstVideoRenderer renderer) { return Row(renderer).Sink; }
bool RendererAllowed(TGstVideoRenderer renderer) { return Row(renderer).Allowed; }

// Tells only that the renderer is permitted here and that its factory is registered. Whether the
// sink really opens shows up in OpenVideoSink, at the step to READY. Renderers without a fixed
// sink are answered before the library is asked for.
bool RendererAvailable(TGstVideoRenderer renderer) {
  if (!RendererAllowed(renderer)) return false;
  const std::string sink = VideoRendererSink(renderer);
  if (sink.empty()) return true;
  if (!GstLibrary()->Loaded()) return false;
  GstObjectRef<GstElementFactory> factory(api::gst_element_factory_find(sink.c_str()));
  return factory != nullptr;
}

// Fits the video centred into the area. An 800 x 600 area with 1920 x 1080 video compares 864000
// with 1152000, so the full width is kept, the height becomes (864000 + 960) / 1920 = 450 and Top
// is 75. An area under 16 pixels either way returns false with an empty rectangle, but videoKnown
// is set even then.
bool LetterboxRect(int32_t areaWidth, int32_t areaHeight, int32_t videoWidth, int32_t videoHeight,
                   bool keepAspectRatio, TGstVideoRect& rect, bool& videoKnown) {
  rect = TGstVideoRect();
  videoKnown = videoWidth > 0 && videoHeight > 0;
  if (areaWidth < 16 || areaHeight < 16) return false;
  rect = {0, 0, areaWidth, areaHeight};
  if (keepAspectRatio && videoKnown) {
    // The products of two 32-bit sizes may not fit in 32 bits, so they are formed in 64 bits. The
    // larger product tells which side of the area has room to spare.
    const int64_t aw = areaWidth, ah = areaHeight, vw = videoWidth, vh = videoHeight;
    if (aw * vh > ah * vw)
      rect.Width = static_cast<int32_t>((ah * vw + vh / 2) / vh);
    else
      rect.Height = static_cast<int32_t>((aw * vh + vw / 2) / vw);
    // A very flat or narrow video can round to nothing: 10000 x 1 in a 100 x 100 area gives height
    // (100 + 5000) / 10000 = 0, which is raised to 1.
    if (rect.Width < 1) rect.Width = 1;
    if (rect.Height < 1) rect.Height = 1;
    rect.Left = (areaWidth - rect.Width) / 2;
    rect.Top = (areaHeight - rect.Height) / 2;
  }
  return true;
}

// The fields are copied under the lock, so view and video sizes belong together, and the
// arithmetic runs outside it. DisplayWidth already has the pixel aspect ratio worked in by
// UpdateVideoCaps.
bool TGstEngine::ComputeVideoRect(TGstVideoRect& rect, bool& videoKnown) const {
  int32_t aw, ah, vw, vh;
  bool keep;
  {
    base::RecursiveGuard lock(StateLock);
    aw = ViewWidth;
    ah = ViewHeight;
    vw = DisplayWidth;
    vh = DisplayHeight;
    keep = FKeepAspectRatio;
  }
  return LetterboxRect(aw, ah, vw, vh, keep, rect, videoKnown);
}

// With frames set, an 800 x 600 view, 1920 x 1080 video and the aspect kept, the result is
// "video/x-raw,format=BGRx,pixel-aspect-ratio=1/1,width=800,height=450". While the size is left
// out, the filter lets the stream's own size through; UpdateVideoCaps posts gecApplyVideoSize once
// the video's size is known.
std::string TGstEngine::BuildVideoCaps(bool frames) const {
  std::string caps = frames ? "video/x-raw,format=BGRx" : "video/x-raw";
  bool keep;
  {
    base::RecursiveGuard lock(StateLock);
    keep = FKeepAspectRatio;
  }
  TGstVideoRect rect;
  bool videoKnown;
  const bool valid = ComputeVideoRect(rect, videoKnown);
  // The rectangle is computed for square pixels, so the scaler must deliver square pixels too, or
  // the picture would come out distorted.
  if (keep) caps += ",pixel-aspect-ratio=1/1";
  // Keeping the aspect, the letterbox is known only once the video's size is.
  if (valid && (!keep || videoKnown))
    caps += ",width=" + std::to_string(rect.Width) + ",height=" + std::to_string(rect.Height);
  return caps;
}

// An empty result stands for the automatic choice. A custom setting is returned trimmed but
// otherwise unchecked; it may be an element name or a whole description, which OpenVideoSink tells
// apart.
std::string TGstEngine::ChooseVideoSink(TGstVideoRenderer renderer, const std::string& sinkSetting) {
  if (renderer == gvrAuto || renderer == gvrCanvas) return "";
  if (renderer == gvrCustom) {
    std::string sink = Trim(sinkSetting);
    if (sink.empty()) ReportWarning("VideoRenderer is custom, but VideoSink is empty; the automatic choice is used");
    return sink;
  }
  if (!RendererAllowed(renderer)) {
    ReportWarning("The video renderer " + VideoRendererName(renderer) +
                  " does not exist on this platform; the automatic choice is used");
    return "";
  }
  return VideoRendererSink(renderer);
}

// Tries the candidates in order and returns the first that reaches READY, or an empty reference.
// With "glimagesink" chosen and "xvimagesink" before it, the order is glimagesink, xvimagesink,
// ximagesink. On an empty result, warned tells the caller that the user has already been told of
// the fall-back.
GstElementRef TGstEngine::OpenVideoSink(const std::string& chosen, const std::string& previous,
                                        std::string& sinkName, bool& warned) {
  sinkName.clear();
  warned = false;
  uintptr_t window;
  bool keep;
  {
    base::RecursiveGuard lock(StateLock);
    window = FWindowHandle;
    keep = FKeepAspectRatio;
  }
  std::vector<std::string> candidates;
  if (!chosen.empty()) candidates.push_back(chosen);
  // If frames were shown before, a failing choice returns to frames instead of trying other window
  // sinks. The list then holds the chosen sink alone and the automatic ones are left out.
  const bool backToCanvas = !chosen.empty() && previous == "appsink";
  std::string tail = "the automatic choice is used";
  bool previousAdded = false;
  if (backToCanvas) {
    tail = "going back to the canvas";
  } else if (!chosen.empty() && !previous.empty() && previous != chosen) {
    candidates.push_back(previous);
    previousAdded = true;
    tail = "going back to " + previous;
  }
  if (!backToCanvas)
    for (const char* automatic : kAutomaticSinks) {
      const std::string name = Trim(automatic);
      // A sink already in the list is not tried a second time.
      if (name != chosen && (!previousAdded || name != previous)) candidates.push_back(name);
    }

  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string text = Trim(candidates[i]);
    if (text.empty()) continue;
    const bool isChosen = !chosen.empty() && i == 0;
    // Reaching the second candidate proves that the chosen one failed, so the fall-back is
    // announced here, once. If the list has no second entry, the warning is left to the code after
    // the loop or to the caller.
    if (!chosen.empty() && i == 1) ReportWarning("The video sink " + chosen + " cannot be used; " + tail);
    GstElementRef sink;
    // A blank or an exclamation mark cannot occur in an element name, so such text is parsed as a
    // pipeline description. TRUE gives the bin ghost pads for its unlinked pads, which lets it be
    // linked like a single sink.
    if (text.find_first_of(" !") != std::string::npos) {
      GErrorRef error;
      sink = OwnNewSink(api::gst_parse_bin_from_description(ToUtf8(text).c_str(), TRUE, OutParam(error)));
      if (!sink) {
        std::string reason;
        GErrorText(reason, error.get(), text);
        ReportWarning("Invalid video sink description: " + reason);
        continue;
      }
    } else {
      GstObjectRef<GstElementFactory> factory(api::gst_element_factory_find(text.c_str()));
      if (!factory) {
        if (isChosen) ReportWarning("GStreamer element is not available: " + text);
        continue;
      }
      sink = OwnNewSink(api::gst_element_factory_create(factory.get(), "flumari_video_sink"));
      if (!sink) continue;
    }
    // The window is handed over before the state change, so the sink knows it from the moment it
    // opens.
    if (GstElement* overlay = FindOverlay(sink.get())) {
      api::gst_video_overlay_set_window_handle(reinterpret_cast<GstVideoOverlay*>(overlay), window);
      api::gst_video_overlay_handle_events(reinterpret_cast<GstVideoOverlay*>(overlay), TRUE);
    }
    SetObjectProperty(sink.get(), "force-aspect-ratio", keep ? "true" : "false");
    // By default a sink holds on to the last sample it showed; switching that off lets the buffer
    // return to its pool.
    SetObjectProperty(sink.get(), "enable-last-sample", "false");
    // Going to READY makes the sink open its device or display, so an unusable one is found here,
    // while the next candidate can still be tried.
    if (api::gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
      sinkName = ElementFactoryName(sink.get());
      // A description yields a bin, whose factory name says nothing. The text itself serves as the
      // name then, and as a later `previous` it can be parsed again.
      if (sinkName.empty() || sinkName == "bin") sinkName = text;
      return sink;
    }
    ReportWarning("The video sink could not be opened: " + text);
    CloseUnadded(sink);
  }
  if (backToCanvas) {
    ReportWarning("The video sink " + chosen + " cannot be used; " + "going back to the canvas");
    warned = true;
  }
  return GstElementRef();
}

// Settles the output kind first, then makes the elements, adds them to the pipeline, links them
// behind the queue and brings them to the pipeline's state. The pointers the other methods use are
// published last. An overlay without a window or a working sink turns into frame delivery with a
// warning; a chain that cannot be added or linked raises an exception.
void TGstEngine::BuildVideoOutput(GstElement* queue) {
  static constexpr const char* kLinkFailure = "The video output could not be linked";
  TGstVideoOutput output;
  TGstVideoRenderer renderer;
  std::string sinkSetting, previous;
  uintptr_t window;
  bool live;
  std::shared_ptr<TGstFrameMemory> frameMemory;
  {
    base::RecursiveGuard lock(StateLock);
    frameMemory = FFrameMemory;
    output = AppliedVideoOutput;
    renderer = AppliedVideoRenderer;
    sinkSetting = AppliedVideoSink;
    previous = PreviousVideoSink;
    window = FWindowHandle;
    live = Live;
  }
  // The canvas renderer paints from delivered frames, so it needs no overlay sink and none is
  // opened.
  if (output == gvoOverlay && renderer == gvrCanvas) output = gvoFrames;
  GstElementRef sink;  // an opened overlay sink is READY until the pipeline takes it
  std::string sinkName;
  if (output == gvoOverlay) {
    bool warned = false;
    if (window != 0) sink = OpenVideoSink(ChooseVideoSink(renderer, sinkSetting), previous, sinkName, warned);
    if (!sink) {
      if (window == 0)
        ReportWarning("No window for the video; the video is delivered as frames");
      else if (!warned)
        ReportWarning("No video sink could be opened; the video is delivered as frames");
      output = gvoFrames;
    }
  }

  GstElement* pipeline = Pipeline.get();
  std::vector<GstElementRef> chain;
  GstElement* sizeFilter = nullptr;
  try {
    if (output == gvoOverlay) {
      chain.push_back(MakeElement("videoconvert", "flumari_video_convert"));
      // ximagesink draws pictures at the size they arrive in, so scaling has to happen before it.
      // Other overlay sinks get only the converter, and sizeFilter stays null for them.
      if (sinkName == "ximagesink") {
        chain.push_back(MakeElement("videoscale", "flumari_video_scale"));
        chain.push_back(MakeSizeFilter());
        sizeFilter = chain.back().get();
        SetCapsProperty(sizeFilter, BuildVideoCaps(false));
      }
    } else if (output == gvoFrames) {
      chain.push_back(MakeElement("videoconvert", "flumari_video_convert"));
      chain.push_back(MakeElement("videoscale", "flumari_video_scale"));
      chain.push_back(MakeSizeFilter());
      sizeFilter = chain.back().get();
      SetCapsProperty(sizeFilter, BuildVideoCaps(true));
      sink = MakeElement("appsink", "flumari_video_sink");
      SetBooleanProperty(sink.get(), "sync", true);
      SetObjectProperty(sink.get(), "enable-last-sample", "false");
      // The sink calls back with this engine as its argument and holds no reference to it, so the
      // engine must outlive the sink's streaming.
      GstAppSinkCallbacks callbacks{};
      callbacks.new_preroll = GstCallback<&TGstEngine::VideoNewPrerollCallback, GST_FLOW_OK>;
      callbacks.new_sample = GstCallback<&TGstEngine::VideoNewSampleCallback, GST_FLOW_OK>;
      api::gst_app_sink_set_callbacks(reinterpret_cast<GstAppSink*>(sink.get()), &callbacks, this, nullptr);
      // The converter (or a source already in BGRx) then writes into the painter's memory.
      OfferFramePool(sink.get(), std::move(frameMemory));
      sinkName = "appsink";
    } else {
      sink = MakeElement("fakesink", "flumari_video_sink");
      // Without live input the discarded video still runs at clock speed and takes part in
      // preroll. A live source delivers nothing while paused, so waiting for a first buffer there
      // would hold up the state change.
      SetBooleanProperty(sink.get(), "sync", !live);
      SetBooleanProperty(sink.get(), "async", !live);
      sinkName = "fakesink";
    }
    // The target size already has the wanted proportions. With borders on, the scaler would paint
    // black bars into the picture instead of filling that size, above all when the aspect is not
    // kept.
    for (const GstElementRef& element : chain)
      if (ElementFactoryName(element.get()) == "videoscale") SetBooleanProperty(element.get(), "add-borders", false);
    // The pipeline takes a reference to each; ours go at the end of this function.
    for (const GstElementRef& element : chain) AddToBin(pipeline, element.get(), kLinkFailure);
    AddToBin(pipeline, sink.get(), kLinkFailure);
  } catch (...) {
    // A sink opened to READY must not be dropped in that state when making or adding an element
    // fails. If the failure came before any sink was made, this does nothing.
    CloseUnadded(sink);
    throw;
  }
  GstElement* overlay = FindOverlay(sink.get());

  // Linking comes after adding because elements can only be linked directly when they share a
  // parent bin.
  GstElement* upstream = queue;
  for (const GstElementRef& element : chain) {
    if (!api::gst_element_link(upstream, element.get())) throw EGstEngineError(kLinkFailure);
    upstream = element.get();
  }
  if (!api::gst_element_link(upstream, sink.get())) throw EGstEngineError(kLinkFailure);

  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  // A timeout of 0 asks for the state without waiting for a running change to finish.
  api::gst_element_get_state(pipeline, &current, &pending, 0);
  if (current != GST_STATE_NULL || pending != GST_STATE_VOID_PENDING) {
    // In a pipeline that is already running or changing state, new elements must be raised by
    // hand. The sink goes first and the chain follows backwards, so each element finds its
    // downstream neighbour ready when data arrives.
    SyncElementState(sink.get());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) SyncElementState(it->get());
  }

  GstPadRef input(api::gst_element_get_static_pad(queue, "src"));
  // The probes sit on the queue's output, before conversion and scaling, so snapshots and frame
  // rates come from the stream itself and not from the picture fitted to the view.
  AddEngineProbe(input.get(),
                 static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                              GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                 GstCallback<&TGstEngine::VideoStreamProbe, GST_PAD_PROBE_OK>);
  AddEngineProbe(input.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                 GstCallback<&TGstEngine::VideoUpstreamEventProbe, GST_PAD_PROBE_OK>);
  {
    // FrameLock is released before StateLock is taken, so the two are not nested here.
    // HandleSnapshot refuses to work until this pad is set.
    base::RecursiveGuard frame(FrameLock);
    Frames.VideoInputPad = std::move(input);
  }
  base::RecursiveGuard lock(StateLock);
  SizeFilter = sizeFilter;
  VideoSinkElement = sink.get();  // the pipeline holds it
  OverlayElement = overlay;
  FVideoSinkName = sinkName;
  // The next OpenVideoSink uses this name as its fall-back. The fakesink of a switched-off video
  // is not remembered, so the last real output stays the one to go back to.
  if (output != gvoNone) PreviousVideoSink = sinkName;
}

// A caps query of a renegotiating converter reads the filter's caps on its way down and again
// on its way back up; a resize between the two leaves nothing in common, and the converter
// stops the stream as not negotiated. In delayed mode the filter still accepts the previous
// caps until the new ones arrive, and the pending reconfigure then moves on to the new size.
GstElementRef TGstEngine::MakeSizeFilter() {
  GstElementRef filter = MakeElement("capsfilter", "flumari_video_size");
  SetObjectProperty(filter.get(), "caps-change-mode", "delayed");
  return filter;
}

// Text that does not parse raises EGstEngineError and leaves the filter's caps as they were. The
// filter takes its own reference, so the ones held here end with the function.
void TGstEngine::SetCapsProperty(GstElement* filter, const std::string& capsText) {
  GstCapsRef caps(api::gst_caps_from_string(capsText.c_str()));
  if (!caps) throw EGstEngineError("Invalid caps: " + capsText);
  GValueHolder value(api::gst_caps_get_type());
  api::g_value_set_boxed(value.get(), caps.get());
  api::g_object_set_property(reinterpret_cast<GObject*>(filter), "caps", value.get());
}

// Brings a changed view size, video size or aspect setting to a chain that is already built. With
// a size filter the new rectangle goes in as caps; without one the sink scales by itself and is
// only asked to redraw.
void TGstEngine::HandleApplyVideoSize() {
  FLUMARI_ON_COMMAND_THREAD();
  GstElement *sizeFilter, *sink, *overlay;
  bool appsink, keep, destroying;
  {
    base::RecursiveGuard lock(StateLock);
    if (Pipeline == nullptr) return;
    sizeFilter = SizeFilter;
    sink = VideoSinkElement;
    overlay = OverlayElement;
    appsink = FVideoSinkName == "appsink";
    keep = FKeepAspectRatio;
    destroying = Destroying;
  }
  // The property belongs to window sinks; an appsink does not have it.
  if (sink != nullptr && !appsink) SetObjectProperty(sink, "force-aspect-ratio", keep ? "true" : "false");
  if (sizeFilter != nullptr) {
    SetCapsProperty(sizeFilter, BuildVideoCaps(appsink));
    if (overlay != nullptr) {
      api::gst_video_overlay_expose(reinterpret_cast<GstVideoOverlay*>(overlay));
      // NotifyExposeRequest has to run on the user-interface thread, so it is queued, and not at
      // all once the engine is being destroyed.
      if (!destroying)
        base::ThreadQueue::Instance().Queue(this, &ExposeNoticeMethod, [this] { NotifyExposeRequest(); });
    }
  } else if (overlay != nullptr) {
    api::gst_video_overlay_expose(reinterpret_cast<GstVideoOverlay*>(overlay));
  }
}

void TGstEngine::HandleApplyVideoWindow() {
  FLUMARI_ON_COMMAND_THREAD();
  GstElement* overlay;
  uintptr_t window;
  {
    base::RecursiveGuard lock(StateLock);
    if (Pipeline == nullptr) return;
    overlay = OverlayElement;
    window = FWindowHandle;
  }
  // A zero handle is not passed on, so the overlay keeps the window it had.
  if (overlay == nullptr || window == 0) return;
  api::gst_video_overlay_set_window_handle(reinterpret_cast<GstVideoOverlay*>(overlay), window);
  api::gst_video_overlay_expose(reinterpret_cast<GstVideoOverlay*>(overlay));
}

// Runs on the thread that posts the message, so the sink has its window before it draws.
GstBusSyncReply TGstEngine::PrepareWindowHandleSyncHandler(GstBus*, GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT &&
      api::gst_is_video_overlay_prepare_window_handle_message(message) &&
      SetOverlayFromMessage(GST_ELEMENT_CAST(GST_MESSAGE_SRC(message))))
    return GST_BUS_DROP;
  return GST_BUS_PASS;
}

// Answers a sink that asks for its window while starting. False, with no window or another output
// than overlay, lets the message go on to the bus. The asking element replaces OverlayElement,
// since a sink bin may create its drawing element only after BuildVideoOutput looked for one.
bool TGstEngine::SetOverlayFromMessage(GstElement* element) {
  uintptr_t window;
  {
    base::RecursiveGuard lock(StateLock);
    window = FWindowHandle;
    if (window == 0 || AppliedVideoOutput != gvoOverlay) return false;
    OverlayElement = element;
  }
  api::gst_video_overlay_set_window_handle(reinterpret_cast<GstVideoOverlay*>(element), window);
  api::gst_video_overlay_handle_events(reinterpret_cast<GstVideoOverlay*>(element), TRUE);
  return true;
}

GstPadProbeReturn TGstEngine::VideoUpstreamEventProbe(GstPad*, GstPadProbeInfo* info) {
  GstEvent* event = api::gst_pad_probe_info_get_event(info);
  if (event == nullptr) return GST_PAD_PROBE_OK;
  // The size filter renegotiates itself; a sink's reconfigure would restart negotiation
  // upstream of the output on every resize.
  if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE) return GST_PAD_PROBE_DROP;
  // A sink that falls behind reports it upstream with QOS events, and decoders may then skip
  // frames. Dropping them while RecordingEncodesVideo() holds keeps a slow display from costing
  // the recording frames.
  if (GST_EVENT_TYPE(event) == GST_EVENT_QOS && RecordingEncodesVideo()) return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

// Watches without changing the stream. Caps travel ahead of the buffers they describe, so
// StreamCaps is already up to date when StoreVideoBuffer pairs it with a buffer.
GstPadProbeReturn TGstEngine::VideoStreamProbe(GstPad*, GstPadProbeInfo* info) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = api::gst_pad_probe_info_get_event(info);
    if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      api::gst_event_parse_caps(event, &caps);
      if (caps != nullptr) UpdateVideoCaps(caps);
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = nullptr;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = api::gst_pad_probe_info_get_buffer_list(info);
    // Only the first buffer of a list is looked at. It is borrowed from the list; StoreVideoBuffer
    // takes its own reference.
    if (list != nullptr && api::gst_buffer_list_length(list) > 0) buffer = api::gst_buffer_list_get(list, 0);
  } else {
    buffer = api::gst_pad_probe_info_get_buffer(info);
  }
  if (buffer != nullptr) StoreVideoBuffer(buffer);
  return GST_PAD_PROBE_OK;
}

// Takes size, pixel aspect and frame rate from new stream caps. Caps without a positive width and
// height are ignored, and the earlier values stay. Commands and notices are posted at the end,
// after the locks are released.
void TGstEngine::UpdateVideoCaps(GstCaps* caps) {
  if (api::gst_caps_get_size(caps) == 0) return;
  const GstStructure* s = api::gst_caps_get_structure(caps, 0);
  gint width = 0, height = 0;
  if (!api::gst_structure_get_int(s, "width", &width) || !api::gst_structure_get_int(s, "height", &height) ||
      width <= 0 || height <= 0)
    return;
  gint parN = 1, parD = 1;
  // A missing or senseless ratio counts as square pixels, which also keeps the division below away
  // from zero.
  if (!api::gst_structure_get_fraction(s, "pixel-aspect-ratio", &parN, &parD) || parN < 1 || parD < 1) {
    parN = 1;
    parD = 1;
  }
  // Width in square pixels, rounded to nearest: 720 with a ratio of 16/15 gives (11520 + 7) / 15 =
  // 768. The height stays as it is.
  const int32_t newWidth = static_cast<int32_t>((int64_t(width) * parN + parD / 2) / parD);
  gint rateN = 0, rateD = 0;
  // Streams of variable or unknown rate carry 0/1, which becomes 0.0 here and leads to measuring.
  // 30000/1001 gives about 29.97.
  const double frameRate =
      api::gst_structure_get_fraction(s, "framerate", &rateN, &rateD) && rateN > 0 && rateD > 0
          ? static_cast<double>(rateN) / rateD
          : 0.0;
  {
    // The snapshot pairs each buffer with the caps it came with.
    base::RecursiveGuard frame(FrameLock);
    Frames.StreamCaps = RefGstMiniObject(caps);
  }
  bool sizeChanged, trackChanged = false, needMeasure = false;
  {
    base::RecursiveGuard lock(StateLock);
    sizeChanged = DisplayWidth != newWidth || DisplayHeight != height;
    DisplayWidth = newWidth;
    DisplayHeight = height;
    for (auto& track : Tracks[static_cast<int>(gmkVideo)]) {
      if (!track->Info.Linked) continue;
      TGstTrackInfo& info = track->Info;
      // Only gaps are filled, so values already known for the track are kept. The size stored is
      // the coded one, without the pixel aspect.
      if (info.Width == 0 || info.Height == 0) {
        info.Width = width;
        info.Height = height;
        trackChanged = true;
      }
      if (info.FrameRate == 0 && frameRate > 0) {
        info.FrameRate = frameRate;
        trackChanged = true;
      }
      if (info.FrameRate == 0) needMeasure = true;
    }
  }
  if (needMeasure) {
    base::RecursiveGuard frame(FrameLock);
    // New caps do not restart a measurement that is running or finished; ClearLatestBuffer puts it
    // back to idle.
    if (Frames.RateMeasure == gfrIdle) {
      Frames.RateMeasure = gfrMeasuring;
      Frames.RateFirstTime = -1;
      Frames.RateFrames = 0;
    }
  }
  if (sizeChanged) PostCommand(gecApplyVideoSize);
  if (trackChanged) PostTracksChanged();
}

// Counts the frames after the first and divides by the time since it. At 25 frames a second
// starting from 0, the buffer at 1 s is the 25th counted, so 25 * 1e9 / 1e9 = 25 is published. The
// average is renewed about once a second over a growing span. Buffers without a timestamp are left
// out.
void TGstEngine::MeasureFrameRate(GstBuffer* buffer) {
  if (!GST_BUFFER_PTS_IS_VALID(buffer)) return;
  const int64_t timestamp = static_cast<int64_t>(GST_BUFFER_PTS(buffer));
  float fps = 0;
  {
    base::RecursiveGuard frame(FrameLock);
    if (Frames.RateMeasure != gfrMeasuring) return;
    // A time before the first one, as after a seek backwards, starts the measurement again. The
    // starting frame is not counted, because the rate comes from the intervals between frames.
    if (Frames.RateFirstTime < 0 || timestamp < Frames.RateFirstTime) {
      Frames.RateFirstTime = timestamp;
      Frames.RateWindowEnd = timestamp + GST_SECOND;
      Frames.RateFrames = 0;
      return;
    }
    ++Frames.RateFrames;
    if (timestamp < Frames.RateWindowEnd) return;
    Frames.RateWindowEnd += GST_SECOND;
    fps = static_cast<float>(Frames.RateFrames * 1e9 / static_cast<double>(timestamp - Frames.RateFirstTime));
    // After ten seconds of stream time the average is taken as final, and later buffers return at
    // the state check above.
    if (timestamp - Frames.RateFirstTime >= 10 * int64_t(GST_SECOND)) {
      Frames.RateMeasure = gfrMeasured;
    }
  }
  bool changed = false;
  {
    base::RecursiveGuard lock(StateLock);
    for (auto& track : Tracks[static_cast<int>(gmkVideo)]) {
      TGstTrackInfo& info = track->Info;
      // A rate that came from the caps is not overwritten; the flag marks rates set here, so that
      // later averages may refine them.
      if (!info.Linked || !(info.FrameRate == 0 || info.FrameRateMeasured)) continue;
      if (info.FrameRate != fps || !info.FrameRateMeasured) changed = true;
      info.FrameRate = fps;
      info.FrameRateMeasured = true;
    }
  }
  if (changed) PostTracksChanged();
}

}  // namespace flumari
