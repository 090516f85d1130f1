// flumari-gst-demo [LIBRARY-PATH]
//
// Loads GStreamer through the run-time binding (from LIBRARY-PATH, a directory or a file in
// it, or by the usual search), prints where it came from, and plays the built-in test
// source into a fake sink in real time for about three seconds. Exits 1 with the message
// when anything fails.
#include <atomic>
#include <cstdio>
#include <string>

#include "base/Tick.h"
#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

using namespace flumari;

namespace {

constexpr int kBuffers = 90;               // three seconds at the test source's 30 frames a second
constexpr uint64_t kDeadlineMs = 10000;    // a source that never ends is stopped here
constexpr GstClockTime kPollNs = 100 * GST_MSECOND;

class DemoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::atomic<int> gBuffersSeen{0};

void OnHandoff(GstElement*, GstBuffer*, GstPad*, gpointer) { gBuffersSeen.fetch_add(1); }

GstElementRef DemoElement(const char* factory, const char* name) {
  GstElementRef element = SinkGstObject(api::gst_element_factory_make(factory, name));
  if (!element) throw DemoError(std::string("Cannot create the element ") + factory);
  return element;
}

std::string ErrorText(GstMessage* message) {
  GErrorRef error;
  GCharRef debug;
  api::gst_message_parse_error(message, OutParam(error), OutParam(debug));
  std::string text = error ? FromUtf8(error->message) : "unknown error";
  if (debug) text += " (" + FromUtf8(debug.get()) + ")";
  return text;
}

void Play() {
  GstElementRef pipeline = SinkGstObject(api::gst_pipeline_new("flumari"));
  if (!pipeline) throw DemoError("Cannot create the pipeline");
  GstElementRef source = DemoElement("videotestsrc", "flumari_source");
  GstElementRef sink = DemoElement("fakesink", "flumari_video_sink");
  SetObjectProperty(source.get(), "num-buffers", std::to_string(kBuffers));
  SetObjectProperty(source.get(), "is-live", "true");
  SetObjectProperty(sink.get(), "sync", "true");
  SetObjectProperty(sink.get(), "signal-handoffs", "true");
  api::g_signal_connect_data(sink.get(), "handoff", G_CALLBACK(OnHandoff), nullptr, nullptr,
                             GConnectFlags(0));

  auto* bin = reinterpret_cast<GstBin*>(pipeline.get());
  // The bin takes references of its own; ours go with the handles.
  if (!api::gst_bin_add(bin, source.get()) || !api::gst_bin_add(bin, sink.get()))
    throw DemoError("Cannot add the elements to the pipeline");
  if (!api::gst_element_link(source.get(), sink.get()))
    throw DemoError("Cannot link videotestsrc to fakesink");

  GstBusRef bus(api::gst_element_get_bus(pipeline.get()));
  std::printf("playing videotestsrc ! fakesink (%d buffers, real time)\n", kBuffers);
  const uint64_t started = base::TickMs();
  if (api::gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw DemoError("The pipeline does not start");

  std::string failure;
  bool ended = false;
  while (!ended && failure.empty() && base::TickMs() - started < kDeadlineMs) {
    GstMessageRef message(api::gst_bus_timed_pop_filtered(
        bus.get(), kPollNs, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!message) continue;
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) ended = true;
    else failure = ErrorText(message.get());
  }
  const double seconds = static_cast<double>(base::TickMs() - started) / 1000.0;
  api::gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if (!failure.empty()) throw DemoError("GStreamer error: " + failure);
  if (!ended) std::printf("stopped at the deadline\n");
  std::printf("%s: %d buffers in %.1f s\n", ended ? "end of stream" : "stopped",
              gBuffersSeen.load(), seconds);
}

int Run(const std::string& path) {
  AcquireGstLibrary();
  struct Release {
    ~Release() { ReleaseGstLibrary(); }
  } release;
  TGstLibrary& library = *GstLibrary();
  library.Load(path);
  std::printf("GStreamer version: %s\n", library.VersionString().c_str());
  std::printf("library directory: %s\n",
              library.Directory().empty() ? "(found by the system loader)" : library.Directory().c_str());
  std::printf("library source: %s\n", GstLibrarySourceText(library.Source()).c_str());
  Play();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: %s [LIBRARY-PATH]\n", argv[0]);
    return argc > 2 ? 1 : 0;
  }
  int status = 1;
  try {
    status = Run(argc == 2 ? argv[1] : "");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    status = 1;
  }
  ReleaseGstLibrary();  // the start-up reference, dropped at program shutdown
  return status;
}
