// The C callbacks made by GstCallback, called by the real GStreamer: a probe and a signal
// handler on a small pipeline, what each answers or reports when the C++ function raises.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/FlumariGstCallback.h"
#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {
namespace {

constexpr int kBuffers = 3;

// What the probe of the sink pad does with each buffer.
enum class ProbeAction { Pass, Drop, RaiseError, RaiseOther };

struct Watcher {
  ProbeAction Action = ProbeAction::Pass;
  bool HandoffRaises = false;
  int Probed = 0;
  int Handoffs = 0;
  std::vector<std::string> Reports;

  GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo*) {
    ++Probed;
    switch (Action) {
      case ProbeAction::Pass: return GST_PAD_PROBE_OK;
      case ProbeAction::Drop: return GST_PAD_PROBE_DROP;
      case ProbeAction::RaiseError: throw std::runtime_error("the probe failed");
      case ProbeAction::RaiseOther: throw 7;
    }
    return GST_PAD_PROBE_OK;
  }
  void Handoff(GstElement*, GstBuffer*, GstPad*) {
    ++Handoffs;
    if (HandoffRaises) throw std::runtime_error("handoff number " + std::to_string(Handoffs) + " failed");
  }
  void ReportCallbackFailure(const char* text) noexcept { Reports.emplace_back(text); }
};

GstPadProbeReturn CountingProbe(Watcher& watcher, GstPad* pad, GstPadProbeInfo* info) {
  return watcher.Probe(pad, info);
}

int gDatalessCalls = 0;
GstPadProbeReturn DatalessProbe(GstPad*, GstPadProbeInfo*) {
  ++gDatalessCalls;
  throw std::runtime_error("no data to judge");
}

class GstCallbackTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { GstLibrary()->Load(""); }

  void SetUp() override {
    GErrorRef error;
    Pipeline.reset(api::gst_parse_launch(
        ("fakesrc num-buffers=" + std::to_string(kBuffers) +
         " sizetype=fixed sizemax=16 ! fakesink name=sink signal-handoffs=true sync=false")
            .c_str(),
        OutParam(error)));
    ASSERT_TRUE(Pipeline) << (error ? error->message : "no pipeline");
    api::gst_object_ref_sink(Pipeline.get());
    Sink.reset(api::gst_bin_get_by_name(GST_BIN_CAST(Pipeline.get()), "sink"));
    ASSERT_TRUE(Sink);
    SinkPad.reset(api::gst_element_get_static_pad(Sink.get(), "sink"));
    ASSERT_TRUE(SinkPad);
  }
  void TearDown() override {
    if (Pipeline) api::gst_element_set_state(Pipeline.get(), GST_STATE_NULL);
  }

  // Plays to the end; false on an error or after 10 s.
  bool PlayToEnd() {
    api::gst_element_set_state(Pipeline.get(), GST_STATE_PLAYING);
    GstBusRef bus(api::gst_element_get_bus(Pipeline.get()));
    GstMessageRef message(api::gst_bus_timed_pop_filtered(
        bus.get(), 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    return message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
  }

  GstElementRef Pipeline;
  GstElementRef Sink;
  GstPadRef SinkPad;
};

struct ProbeCase {
  const char* Name;
  ProbeAction Action;
  int Handoffs;  // buffers that reach the sink
};

void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.Name; }

class ProbeFailure : public GstCallbackTest, public testing::WithParamInterface<ProbeCase> {};

// A probe that raises answers the value named for its failure (here DROP) and is called for
// every buffer: the exception stays on this side and the stream goes on.
TEST_P(ProbeFailure, AnswersTheNamedValue) {
  Watcher watcher;
  watcher.Action = GetParam().Action;
  const gulong id = AddGstProbe<&Watcher::Probe, GST_PAD_PROBE_DROP>(SinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER, &watcher);
  ASSERT_NE(id, 0u);
  ConnectGstSignal<&Watcher::Handoff, kReportFailure>(Sink.get(), "handoff", &watcher);
  ASSERT_TRUE(PlayToEnd());
  EXPECT_EQ(watcher.Probed, kBuffers);
  EXPECT_EQ(watcher.Handoffs, GetParam().Handoffs);
  EXPECT_TRUE(watcher.Reports.empty());
}

INSTANTIATE_TEST_SUITE_P(GstCallback, ProbeFailure,
                         testing::Values(ProbeCase{"Passes", ProbeAction::Pass, kBuffers},
                                         ProbeCase{"Drops", ProbeAction::Drop, 0},
                                         ProbeCase{"RaisesAnError", ProbeAction::RaiseError, 0},
                                         ProbeCase{"RaisesAnotherObject", ProbeAction::RaiseOther, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A signal handler that raises tells its user data with the exception's text, each time.
TEST_F(GstCallbackTest, SignalHandlerReportsEachFailureToItsData) {
  Watcher watcher;
  watcher.HandoffRaises = true;
  ConnectGstSignal<&Watcher::Handoff, kReportFailure>(Sink.get(), "handoff", &watcher);
  ASSERT_TRUE(PlayToEnd());
  ASSERT_EQ(watcher.Handoffs, kBuffers);
  EXPECT_EQ(watcher.Reports,
            (std::vector<std::string>{"handoff number 1 failed", "handoff number 2 failed", "handoff number 3 failed"}));
}

// The free forms: user data first by reference, and none at all.
TEST_F(GstCallbackTest, FreeFunctionsWithAndWithoutData) {
  Watcher watcher;
  watcher.Action = ProbeAction::RaiseOther;
  gDatalessCalls = 0;
  AddGstProbe<&CountingProbe, GST_PAD_PROBE_OK>(SinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER, &watcher);
  AddGstProbe<&DatalessProbe, GST_PAD_PROBE_OK>(SinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER, nullptr);
  ConnectGstSignal<&Watcher::Handoff, kReportFailure>(Sink.get(), "handoff", &watcher);
  ASSERT_TRUE(PlayToEnd());
  EXPECT_EQ(watcher.Probed, kBuffers);
  EXPECT_EQ(gDatalessCalls, kBuffers);
  EXPECT_EQ(watcher.Handoffs, kBuffers);
}

TEST(CurrentExceptionText, NamesTheExceptionOrSaysItIsUnknown) {
  try {
    throw std::logic_error("a logic error");
  } catch (...) {
    EXPECT_STREQ(CurrentExceptionText(), "a logic error");
  }
  try {
    throw std::string("not an exception class");
  } catch (...) {
    EXPECT_STREQ(CurrentExceptionText(), kUnknownCallbackFailure);
  }
}

}  // namespace
}  // namespace flumari
