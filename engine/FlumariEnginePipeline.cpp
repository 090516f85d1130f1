// Pipeline creation, the source part by kind, and the element and property helpers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "base/Tick.h"
#include "engine/FlumariDevices.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// Ports an RTSP source may take for its RTP and RTCP pairs: 16 pairs, room for every stream
// of a session and for ports that others hold.
constexpr int kRtspPortWindow = 32;

// A window of UDP ports for rtspsrc, "first-last", beginning at a port that the system hands
// out as free now; empty when it hands out none.
std::string RtspClientPortWindow() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  if (!bound) return "";
  // RTP takes the even port of a pair.
  int first = ntohs(address.sin_port) & ~1;
  if (first + kRtspPortWindow - 1 > 65535) first = 65536 - kRtspPortWindow;
  return std::to_string(first) + "-" + std::to_string(first + kRtspPortWindow - 1);
}

}  // namespace

// --- Element and property helpers ---

GstElementRef TGstEngine::MakeElement(const std::string& factory, const std::string& name) {
  const std::string nameUtf8 = ToUtf8(name);
  GstElement* element =
      api::gst_element_factory_make(ToUtf8(factory).c_str(), name.empty() ? nullptr : nameUtf8.c_str());
  if (element == nullptr) throw EGstEngineError("GStreamer element is not available: " + factory);
  return SinkGstObject(element);
}

GstElement* TGstEngine::AddNewElement(GstElement* bin, const std::string& factory, const std::string& name,
                                      const std::string& failure) {
  GstElementRef element = MakeElement(factory, name);
  AddToBin(bin, element.get(), failure);
  return element.get();  // the bin's reference keeps it
}

void TGstEngine::AddToBin(GstElement* bin, GstElement* element, const std::string& failure) {
  // A refused floating element is released by gst_bin_add itself; with a reference of our
  // own through the call, the element is neither released twice nor read after it went.
  GstElementRef held = SinkGstObject(element);
  if (api::gst_bin_add(GST_BIN_CAST(bin), element)) return;
  throw EGstEngineError(!failure.empty() ? failure
                                         : "GStreamer element could not be added to the pipeline: " +
                                               FromUtf8(GST_OBJECT_NAME(element)));
}

void TGstEngine::SyncElementState(GstElement* element) {
  if (!api::gst_element_sync_state_with_parent(element))
    throw EGstEngineError("A new element refused the state of the pipeline");
}

void TGstEngine::SetStringProperty(void* object, const std::string& name, const std::string& value) {
  GValueHolder v(G_TYPE_STRING);
  api::g_value_set_string(v.get(), ToUtf8(value).c_str());
  api::g_object_set_property(static_cast<GObject*>(object), ToUtf8(name).c_str(), v.get());
}

std::string TGstEngine::StringPropertyText(void* object, const std::string& name) {
  auto* instance = static_cast<GObject*>(object);
  auto* objectClass = reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(instance)->g_class);
  GParamSpec* property = api::g_object_class_find_property(objectClass, ToUtf8(name).c_str());
  if (property == nullptr || property->value_type != G_TYPE_STRING) return std::string();
  GValueHolder v(G_TYPE_STRING);
  api::g_object_get_property(instance, ToUtf8(name).c_str(), v.get());
  return FromUtf8(api::g_value_get_string(v.get()));
}

void TGstEngine::SetDoubleProperty(void* object, const std::string& name, double value) {
  GValueHolder v(G_TYPE_DOUBLE);
  api::g_value_set_double(v.get(), value);
  api::g_object_set_property(static_cast<GObject*>(object), ToUtf8(name).c_str(), v.get());
}

void TGstEngine::SetBooleanProperty(void* object, const std::string& name, bool value) {
  GValueHolder v(G_TYPE_BOOLEAN);
  api::g_value_set_boolean(v.get(), value ? TRUE : FALSE);
  api::g_object_set_property(static_cast<GObject*>(object), ToUtf8(name).c_str(), v.get());
}

std::string TGstEngine::ElementFactoryName(GstElement* element) {
  if (element == nullptr) return "";
  GstElementFactory* factory = api::gst_element_get_factory(element);
  if (factory == nullptr) return "";
  return FromUtf8(GST_OBJECT_NAME(factory));
}

void TGstEngine::GErrorText(std::string& text, const GError* error, const std::string& fallback) {
  text = error != nullptr ? FromUtf8(error->message) : fallback;
}

// --- Pipeline ---

void TGstEngine::CreatePipeline(const TGstSourceSettings& settings) {
  GstElement* pipeline = api::gst_pipeline_new("flumari");
  if (pipeline == nullptr) throw EGstEngineError("The pipeline could not be created");
  api::gst_object_ref_sink(pipeline);
  GstElementRef pipelineRef(pipeline);
  // Messages stay on the bus through the state change to NULL, so the bus thread's final
  // drain still sees them.
  api::gst_pipeline_set_auto_flush_bus(GST_PIPELINE_CAST(pipeline), FALSE);
  bool audioClock;
  {
    base::RecursiveGuard lock(StateLock);
    Audio.AudioClock = FAudioPlayback && !Audio.AudioFailed;
    audioClock = Audio.AudioClock;
  }
  if (audioClock) {
    api::gst_pipeline_auto_clock(GST_PIPELINE_CAST(pipeline));
  } else {
    GstObjectRef<GstClock> clock(api::gst_system_clock_obtain());
    api::gst_pipeline_use_clock(GST_PIPELINE_CAST(pipeline), clock.get());
  }
  GstBusRef bus(api::gst_element_get_bus(pipeline));
  // Some messages must be acted on by the thread that posts them, before it goes on.
  api::gst_bus_set_sync_handler(bus.get(), GstCallback<&TGstEngine::BusSyncHandler, GST_BUS_PASS>, this, nullptr);
  {
    base::RecursiveGuard lock(StateLock);
    Pipeline = std::move(pipelineRef);
    Bus = std::move(bus);
  }
  auto busThread = std::make_unique<TGstBusThread>(this);
  busThread->Start();
  {
    base::RecursiveGuard lock(StateLock);
    BusThread = std::move(busThread);
  }

  switch (settings.Kind()) {
    case gskFile: {
      if (settings.Location().empty()) throw EGstEngineError(kNoSourceLocation);
      GErrorRef error;
      GCharRef uri(api::gst_filename_to_uri(ToUtf8(settings.Location()).c_str(), OutParam(error)));
      if (!uri) {
        std::string reason;
        GErrorText(reason, error.get(), settings.Location());
        throw EGstEngineError("Invalid file name: " + reason);
      }
      AddUriSource(FromUtf8(uri.get()));
      break;
    }
    case gskUri:
      if (settings.Location().empty()) throw EGstEngineError(kNoSourceLocation);
      if (!api::gst_uri_is_valid(ToUtf8(settings.Location()).c_str()))
        throw EGstEngineError("Invalid URI: " + HideUriUserInfo(settings.Location()));
      AddUriSource(settings.Location());
      break;
    case gskTest:
      AddDescriptionSource(TestSourceDescription);
      break;
    case gskDescription:
      if (settings.Description().empty()) throw EGstEngineError("The source has no description");
      AddDescriptionSource(settings.Description());
      break;
    case gskDevice:
      AddCaptureDevices(settings);
      break;
  }
}

void TGstEngine::AddUriSource(const std::string& uri) {
  GstElement* element = AddNewElement(Pipeline.get(), "uridecodebin", "flumari_source");
  SetStringProperty(element, "uri", uri);
  ApplyUriBuffering(element, uri);
  if (Record.CopyModeSource) SetObjectProperty(element, "caps", RecordableCaps);
  ConnectGstSignal<&TGstEngine::SourcePadAddedCallback, kReportFailure>(element, "pad-added", this);
  ConnectGstSignal<&TGstEngine::SourceSetupCallback, kReportFailure>(element, "source-setup", this);
  ConnectGstSignal<&TGstEngine::SourceElementAddedCallback, kReportFailure>(element, "deep-element-added", this);
  WatchNoMorePads(element);
}

void TGstEngine::ApplyUriBuffering(GstElement* element, const std::string& uri) {
  const TGstSourceSettings& s = *ActiveSource;
  SetObjectProperty(element, "use-buffering", UriBufferingWanted(s, uri) ? "true" : "false");
  // Milliseconds to nanoseconds in 64 bits: 32 bits would wrap above about 2 s.
  if (s.BufferDuration() > 0)
    SetObjectProperty(element, "buffer-duration", std::to_string(static_cast<int64_t>(s.BufferDuration()) * 1000000));
  if (s.BufferSize() > 0) SetObjectProperty(element, "buffer-size", std::to_string(s.BufferSize()));
}

void TGstEngine::SourceSetupCallback(GstElement*, GstElement* source) { ApplySourceProperties(source); }

void TGstEngine::SourceElementAddedCallback(GstBin* uriSource, GstBin*, GstElement* element) {
  const std::string name = ElementFactoryName(element);
  if (name == "multipartdemux") {
    // A multipart stream (an MJPEG camera over HTTP) may change its parts' type at any time,
    // so the demuxer never says that its pads are complete and the decoder never exposes
    // them. One stream of one type is what such a source sends. It pushes pictures as they
    // are taken, without an end or a rate that a buffer could fill up to: it is live, and
    // where the settings say it is not, it is not buffered.
    SetBooleanProperty(element, "single-stream", true);
    bool live;
    {
      base::RecursiveGuard lock(StateLock);
      if (ActiveSource->LiveMode() == gsmAuto) Live = true;
      live = Live;
    }
    if (!live)
      ForEachElement(
          api::gst_bin_iterate_recurse(uriSource),
          [](TGstEngine*, GObject* object) {
            if (ElementFactoryName(reinterpret_cast<GstElement*>(object)) == "queue2")
              SetBooleanProperty(object, "use-buffering", false);
            return false;
          },
          this);
    return;
  }
  // The uri source's own source was set up already; these are the requests an adaptive
  // stream's demuxer makes for its segments.
  ApplySourceProperties(element, true);
}

void TGstEngine::ApplySourceProperties(GstElement* element, bool segmentSource) {
  const std::string name = ElementFactoryName(element);
  // rtspsrc of GStreamer 1.22 answers a SETUP reply whose ports it cannot use (a hostile
  // server's client_port=70000-70001) by asking again with the next pair of ports, through
  // the whole port space, leaking descriptors each time until GLib aborts the process. In a
  // window of ports it gives up with an error once the window is used up.
  if (name == "rtspsrc" && ActiveSource->RtspTransport() != grtTcp) {
    const std::string window = RtspClientPortWindow();
    if (!window.empty()) SetObjectProperty(element, "port-range", window);
  }
  for (const TGstNetworkSourceRule& rule : NetworkSourceRules) {
    if (name != rule.Factory || (segmentSource && rule.ValueKind == 6)) continue;
    const std::string text = NetworkSourceRuleText(rule, *ActiveSource);
    if (text.empty()) continue;
    // A proxy's user and password go through properties of their own: rtspsrc of GStreamer
    // 1.22 aborts the process on an address that holds them, and souphttpsrc (libsoup 3)
    // would answer the proxy's request for credentials with the user and an empty password.
    std::string address, user, password;
    if ((name == "rtspsrc" || name == "souphttpsrc") && std::string(rule.Property) == "proxy" &&
        SplitProxyUserInfo(text, address, user, password)) {
      SetObjectProperty(element, "proxy", address);
      // libsoup 3 asks for the credentials of an HTTPS tunnel (CONNECT) on a request of its
      // own that souphttpsrc never sees; given them, souphttpsrc waits for an answer that
      // cannot come and ends the stream empty. Without them it reports the proxy's refusal.
      if (name == "souphttpsrc" && UriScheme(StringPropertyText(element, "location")) == "https") continue;
      SetObjectProperty(element, "proxy-id", user);
      SetObjectProperty(element, "proxy-pw", password);
      continue;
    }
    SetObjectProperty(element, rule.Property, text);
  }
}

// --- Description sources ---

void TGstEngine::AddDescriptionSource(const std::string& description) {
  GErrorRef error;
  GstElement* bin = api::gst_parse_bin_from_description(ToUtf8(description).c_str(), FALSE, OutParam(error));
  if (bin == nullptr) {
    std::string reason;
    GErrorText(reason, error.get(), description);
    throw EGstEngineError("Invalid source description: " + reason);
  }
  AddToBin(Pipeline.get(), bin);
  {
    base::RecursiveGuard lock(StateLock);
    DescriptionBin = bin;
  }
  const bool exposed = ForEachElement(
      api::gst_bin_iterate_elements(GST_BIN_CAST(bin)),
      [](TGstEngine* engine, GObject* object) { return engine->WatchDescriptionElement(GST_ELEMENT_CAST(object)); },
      this);
  if (!exposed) throw EGstEngineError("The source description has no unlinked source pad");
}

bool TGstEngine::WatchDescriptionElement(GstElement* element) {
  bool result = ForEachElement(
      api::gst_element_iterate_src_pads(element),
      [](TGstEngine* engine, GObject* object) {
        GstPad* pad = GST_PAD_CAST(object);
        if (api::gst_pad_is_linked(pad)) return false;
        engine->ExposeDescriptionPad(pad, false);
        return true;
      },
      this);
  GstElementFactory* factory = api::gst_element_get_factory(element);
  if (factory == nullptr) return result;
  bool sometimes = false;
  for (const GList* node = api::gst_element_factory_get_static_pad_templates(factory); node != nullptr;
       node = node->next) {
    auto* templ = static_cast<const GstStaticPadTemplate*>(node->data);
    if (templ->direction == GST_PAD_SRC && templ->presence == GST_PAD_SOMETIMES) sometimes = true;
  }
  if (sometimes) {
    ConnectGstSignal<&TGstEngine::DescriptionPadAddedCallback, kReportFailure>(element, "pad-added", this);
    WatchNoMorePads(element);
    result = true;
  }
  return result;
}

bool TGstEngine::DescriptionPadKind(GstPad* pad, TGstMediaKind& kind) {
  std::string capsText;
  bool encoded = false;
  return PadMediaKind(pad, kind, capsText, encoded);
}

void TGstEngine::ExposeDescriptionPad(GstPad* pad, bool late) {
  if (api::gst_pad_get_direction(pad) != GST_PAD_SRC || api::gst_pad_is_linked(pad)) return;
  TGstMediaKind kind;
  if (!DescriptionPadKind(pad, kind)) {
    ReportWarning("A source pad of the description is neither audio nor video and was ignored");
    return;
  }
  int32_t number;
  GstElement* bin;
  {
    base::RecursiveGuard structure(StructureLock);
    number = NextDescriptionPad++;
    base::RecursiveGuard lock(StateLock);
    bin = DescriptionBin;
  }
  if (bin == nullptr) return;
  GstPad* ghost = api::gst_ghost_pad_new(("src_" + std::to_string(number)).c_str(), pad);
  if (ghost == nullptr) throw EGstEngineError("A source pad could not be exposed");
  if (late) api::gst_pad_set_active(ghost, TRUE);
  if (!api::gst_element_add_pad(bin, ghost)) throw EGstEngineError("A source pad could not be exposed");
  RoutePad(ghost, true);
}

void TGstEngine::DescriptionPadAddedCallback(GstElement*, GstPad* pad) { ExposeDescriptionPad(pad, true); }

void TGstEngine::SourcePadAddedCallback(GstElement*, GstPad* pad) { RoutePad(pad, true); }

void TGstEngine::WatchNoMorePads(GstElement* element) {
  {
    base::RecursiveGuard lock(StateLock);
    ++Gate.PendingNoMorePads;
  }
  ConnectGstSignal<&TGstEngine::NoMorePadsCallback, kReportFailure>(element, "no-more-pads", this);
}

void TGstEngine::NoMorePadsCallback(GstElement*) { HandleNoMorePads(); }

// --- Capture devices ---

void TGstEngine::AddCaptureDevices(const TGstSourceSettings& settings) {
  if (settings.VideoDevice().empty() && settings.AudioDevice().empty())
    throw EGstEngineError("The source names no capture device");
  // Device, then the caps filter when caps are given (so it constrains what the device
  // delivers), then a decoder whose pads are routed like those of any source.
  const auto addCaptureDevice = [this](TGstDeviceKind kind, const std::string& deviceId, const std::string& caps) {
    const std::string role = kind == gdkVideo ? "flumari_video_device" : "flumari_audio_device";
    GstElementRef deviceElement = CreateCaptureElement(kind, deviceId, role);
    AddToBin(Pipeline.get(), deviceElement.get());
    GstElement* device = deviceElement.get();
    GstElement* decoder = AddNewElement(Pipeline.get(), "decodebin", role + "_decoder");
    if (Record.CopyModeSource) SetObjectProperty(decoder, "caps", RecordableCaps);
    ConnectGstSignal<&TGstEngine::SourcePadAddedCallback, kReportFailure>(decoder, "pad-added", this);
    WatchNoMorePads(decoder);
    bool linked;
    if (!caps.empty()) {
      const std::string capsUtf8 = ToUtf8(caps);
      if (!GstCapsRef(api::gst_caps_from_string(capsUtf8.c_str()))) throw EGstEngineError("Invalid caps: " + caps);
      GstElement* filter = AddNewElement(Pipeline.get(), "capsfilter", role + "_caps");
      api::gst_util_set_object_arg(reinterpret_cast<GObject*>(filter), "caps", capsUtf8.c_str());
      linked = api::gst_element_link(device, filter) && api::gst_element_link(filter, decoder);
    } else {
      linked = api::gst_element_link(device, decoder);
    }
    if (!linked) throw EGstEngineError("The capture device could not be linked");
  };
  if (!settings.VideoDevice().empty()) addCaptureDevice(gdkVideo, settings.VideoDevice(), settings.VideoCaps());
  if (!settings.AudioDevice().empty()) addCaptureDevice(gdkAudio, settings.AudioDevice(), settings.AudioCaps());
}

}  // namespace flumari
