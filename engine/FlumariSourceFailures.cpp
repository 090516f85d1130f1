#include "engine/FlumariSourceFailures.h"

#include <algorithm>
#include <cctype>

#include "engine/FlumariEngine.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// How long the certificate check waits for the server's answer.
constexpr GstClockTime kTlsCheckTimeout = 5 * GST_SECOND;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool SpeaksOfTls(const std::string& line) {
  std::string lower = line;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return line.find("TLS") != std::string::npos || line.find("SSL") != std::string::npos ||
         lower.find("certificate") != std::string::npos;
}

std::string FirstTlsLine(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (SpeaksOfTls(line)) return line;
    begin = end + 1;
  }
  return "";
}

bool IsElement(GstObject* object) {
  return object != nullptr &&
         api::g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(object), api::gst_element_get_type());
}

GParamSpec* ReadableProperty(GstObject* object, const char* name, GType type) {
  auto* objectClass = reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(object)->g_class);
  GParamSpec* property = api::g_object_class_find_property(objectClass, name);
  if (property == nullptr || property->value_type != type || (property->flags & G_PARAM_READABLE) == 0) return nullptr;
  return property;
}

std::string StringProperty(GstObject* object, const char* name) {
  if (ReadableProperty(object, name, G_TYPE_STRING) == nullptr) return "";
  GValueHolder value(G_TYPE_STRING);
  api::g_object_get_property(reinterpret_cast<GObject*>(object), name, value.get());
  return FromUtf8(api::g_value_get_string(value.get()));
}

bool BooleanProperty(GstObject* object, const char* name, bool fallback) {
  if (ReadableProperty(object, name, G_TYPE_BOOLEAN) == nullptr) return fallback;
  GValueHolder value(G_TYPE_BOOLEAN);
  api::g_object_get_property(reinterpret_cast<GObject*>(object), name, value.get());
  return api::g_value_get_boolean(value.get()) != FALSE;
}

// Asks the server once more with the certificate check off, without the user's credentials
// (they must not go to a server that was not verified): true when it answered over TLS at
// all, with data or an HTTP status, so that only the certificate stood in the way.
bool AnswersWithoutCertificateCheck(const std::string& location, const std::string& proxy) {
  GstElementRef pipeline = SinkGstObject(api::gst_pipeline_new("flumari_tls_check"));
  if (!pipeline) return false;
  GstElement* source;
  GstElement* sink;
  try {
    source = TGstEngine::AddNewElement(pipeline.get(), "souphttpsrc", "");
    sink = TGstEngine::AddNewElement(pipeline.get(), "fakesink", "");
  } catch (const std::exception&) {
    return false;
  }
  if (!api::gst_element_link(source, sink)) return false;
  SetObjectProperty(source, "location", HideUriUserInfo(location));
  SetObjectProperty(source, "ssl-strict", "false");
  SetObjectProperty(source, "num-buffers", "1");
  if (!proxy.empty()) SetObjectProperty(source, "proxy", HideUriUserInfo(proxy));
  SetObjectProperty(sink, "sync", "false");
  bool answered = false;
  if (api::gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    GstBusRef bus(api::gst_element_get_bus(pipeline.get()));
    GstMessageRef message{api::gst_bus_timed_pop_filtered(
        bus.get(), kTlsCheckTimeout, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))};
    if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) {
      answered = true;
    } else if (message) {
      // An HTTP status (not found, not authorised, ...) is a resource error; a connection
      // that failed below HTTP ends the stream with a flow error only.
      GError* error = nullptr;
      gchar* debug = nullptr;
      api::gst_message_parse_error(message.get(), &error, &debug);
      GErrorRef errorRef(error);
      GCharRef debugRef(debug);
      answered = error != nullptr && error->domain == api::gst_resource_error_quark();
    }
  }
  api::gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return answered;
}

}  // namespace

std::string SrtRefusalText(const std::string& warningText) {
  std::string reason = warningText;
  // srtsrc's "Trying to reconnect" is no longer true once the engine stops.
  for (const char* tail : {". Trying to reconnect", " Trying to reconnect"})
    if (EndsWith(reason, tail)) {
      reason.erase(reason.size() - std::string(tail).size());
      break;
    }
  return "The SRT peer refused the passphrase (" + reason + ")";
}

std::string TlsFailureReason(const std::string& text, const std::string& detail) {
  std::string reason = FirstTlsLine(text);
  return reason.empty() ? FirstTlsLine(detail) : reason;
}

std::string TlsFailureText(const std::string& reason) {
  const std::string text = "The server's certificate was not accepted";
  return reason.empty() ? text : text + ": " + reason;
}

void SplitEmbeddedDebugText(std::string& text, std::string& detail) {
  // GStreamer's debug text begins "<file>.c(<line>): <function> (): <object path>:".
  for (size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 1)) {
    const size_t file = at + 2;
    const size_t open = text.find(".c(", file);
    if (open == std::string::npos) return;
    if (text.find_first_of(" \n", file) < open) continue;
    size_t digit = open + 3;
    while (digit < text.size() && std::isdigit(static_cast<unsigned char>(text[digit]))) ++digit;
    if (digit == open + 3 || text.compare(digit, 3, "): ") != 0) continue;
    const std::string debug = text.substr(file);
    detail = detail.empty() ? debug : debug + "\n" + detail;
    text.erase(at);
    return;
  }
}

bool TGstEngine::IsSrtPassphraseRefusal(GstMessage* warning) {
  GstObject* source = GST_MESSAGE_SRC(warning);
  if (!IsElement(source) || ElementFactoryName(GST_ELEMENT_CAST(source)) != "srtsrc") return false;
  GError* error = nullptr;
  gchar* debug = nullptr;
  api::gst_message_parse_warning(warning, &error, &debug);
  GErrorRef errorRef(error);
  GCharRef debugRef(debug);
  return error != nullptr && error->domain == api::gst_resource_error_quark() &&
         error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED;
}

void TGstEngine::HandleSrtRefusal(const TGstEngineMessage& warning) {
  {
    base::RecursiveGuard lock(StateLock);
    if (ErrorReported || Reconnect.ReconnectPending) return;
  }
  TGstEngineMessage m = warning;
  m.Text = SrtRefusalText(warning.Text);
  // A peer may take the passphrase again once its own is changed: with AutoReconnect the
  // engine tries again after the usual delay.
  m.Reconnectable = true;
  RouteSourceError(m);
}

void TGstEngine::ExplainTlsFailure(GstMessage* error, TGstEngineMessage& message) {
  GstObject* source = GST_MESSAGE_SRC(error);
  if (!IsElement(source) || ElementFactoryName(GST_ELEMENT_CAST(source)) != "souphttpsrc") return;
  const std::string location = StringProperty(source, "location");
  if (UriScheme(location) != "https" || !BooleanProperty(source, "ssl-strict", false)) return;
  const std::string reason = TlsFailureReason(message.Text, message.Detail);
  if (!reason.empty()) {
    message.Text = TlsFailureText(reason);
    return;
  }
  // GStreamer 1.22 names no reason: the connection failed below HTTP. Only a server that
  // answers once the certificate is not checked shows that the certificate was the cause.
  GError* parsed = nullptr;
  gchar* debug = nullptr;
  api::gst_message_parse_error(error, &parsed, &debug);
  GErrorRef errorRef(parsed);
  GCharRef debugRef(debug);
  if (parsed == nullptr || parsed->domain != api::gst_stream_error_quark() || parsed->code != GST_STREAM_ERROR_FAILED)
    return;
  if (AnswersWithoutCertificateCheck(location, StringProperty(source, "proxy"))) message.Text = TlsFailureText("");
}

// A network source that fails through a proxy says which proxy it went through, without the
// proxy's user name and password.
void TGstEngine::NameProxyOfFailure(GstMessage* error, TGstEngineMessage& message) {
  GstObject* source = GST_MESSAGE_SRC(error);
  if (!IsElement(source)) return;
  const std::string factory = ElementFactoryName(GST_ELEMENT_CAST(source));
  if (factory != "rtspsrc" && factory != "souphttpsrc") return;
  std::string proxy;
  {
    base::RecursiveGuard lock(StateLock);
    proxy = ActiveSource->Proxy();
  }
  if (!proxy.empty()) message.Text += " (through the proxy " + HideUriUserInfo(proxy) + ")";
}

}  // namespace flumari
