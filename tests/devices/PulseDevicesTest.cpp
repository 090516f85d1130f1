// Real capture devices: the sources of a PulseAudio server of the test's own, listed by
// GStreamer's PulseAudio device provider and played by the engine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/FlumariDevices.h"
#include "runtime/FlumariLibrary.h"
#include "tests/devices/PulseServer.h"
#include "tests/devices/TestDevices.h"
#include "tests/engine/EngineHarness.h"

namespace flumari {
namespace {

using test::PulseServer;

std::string StringProperty(GstElement* element, const char* name) {
  GValueHolder value(G_TYPE_STRING);
  api::g_object_get_property(reinterpret_cast<GObject*>(element), name, value.get());
  return FromUtf8(api::g_value_get_string(value.get()));
}

const TGstDeviceItem* FindDevice(const TGstDeviceList& list, const std::string& id) {
  for (const auto& item : list)
    if (item->Id == id) return item.get();
  return nullptr;
}

TEST(PulseDevices, SourcesAreListedWithStableIdsAndOpened) {
  PulseServer server;
  test::SetTestDevices({});
  const std::string sourceId = std::string("GstPulseDevice:") + PulseServer::SourceName;
  const std::string monitorId = std::string("GstPulseDevice:") + PulseServer::MonitorName;

  const auto audio = ListCaptureDevices({gdkAudio}, "");
  const TGstDeviceItem* source = FindDevice(*audio, sourceId);
  const TGstDeviceItem* monitor = FindDevice(*audio, monitorId);
  ASSERT_NE(source, nullptr) << audio->size() << " devices";
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(source->Name, "Null Input");
  EXPECT_EQ(source->Kind, gdkAudio);
  EXPECT_EQ(source->Api, "");
  EXPECT_EQ(source->Caps.rfind("audio/x-raw", 0), 0u) << source->Caps;
  // A second listing gives the same ids.
  EXPECT_NE(FindDevice(*ListCaptureDevices({gdkVideo, gdkAudio}, ""), monitorId), nullptr);
  EXPECT_EQ(FindDevice(*ListCaptureDevices({gdkVideo}, ""), sourceId), nullptr);

  // A probed provider need not know the server's default (PulseAudio's does not): "default"
  // is the device marked so, else the source element without a device.
  std::string defaultDevice;
  for (const auto& item : *audio)
    if (item->IsDefault) {
      defaultDevice = item.get() == source ? PulseServer::SourceName : PulseServer::MonitorName;
      break;
    }
  for (const auto& [id, device] : {std::pair<std::string, std::string>{"default", defaultDevice},
                                   {sourceId, PulseServer::SourceName},
                                   {monitorId, PulseServer::MonitorName}}) {
    GstElementRef element = CreateCaptureElement(gdkAudio, id, "flumari_audio_device");
    EXPECT_EQ(StringProperty(element.get(), "device"), device) << id;
    EXPECT_STREQ(GST_OBJECT_NAME(element.get()), "flumari_audio_device");
  }
  EXPECT_THROW(CreateCaptureElement(gdkVideo, sourceId, ""), EGstDeviceNotFound);
}

// Runs a PulseAudio client program of the system against the test's server.
void Pactl(const std::string& arguments) {
  ASSERT_EQ(std::system(("pactl " + arguments + " >/dev/null 2>&1").c_str()), 0) << "pactl " << arguments;
}

// The server's default source is named after the devices were made: "default" records from
// it, though the listing marks no device as the default.
TEST(PulseDevices, DefaultRecordsFromTheServersDefaultSource) {
  PulseServer server;
  test::SetTestDevices({});
  Pactl("load-module module-null-sink sink_name=flumari_second_sink");
  // The last source listed, so that the first one listed is not it.
  const auto listed = ListCaptureDevices({gdkAudio}, "");
  ASSERT_GE(listed->size(), 3u);
  const std::string prefix = "GstPulseDevice:";
  ASSERT_EQ(listed->back()->Id.rfind(prefix, 0), 0u) << listed->back()->Id;
  const std::string chosen = listed->back()->Id.substr(prefix.size());
  Pactl("set-default-source " + chosen);
  const auto again = ListCaptureDevices({gdkAudio}, "");
  for (const auto& item : *again) {
    if (item->IsDefault) {
      EXPECT_EQ(item->Id, prefix + chosen);
    }
  }

  GstElementRef pipeline = SinkGstObject(api::gst_pipeline_new("flumari_default_test"));
  GstElementRef sourceElement = CreateCaptureElement(gdkAudio, "default", "flumari_audio_device");
  GstElement* source = sourceElement.get();
  GstElement* sink = api::gst_element_factory_make("fakesink", nullptr);
  ASSERT_TRUE(api::gst_bin_add(GST_BIN_CAST(pipeline.get()), source));
  ASSERT_TRUE(api::gst_bin_add(GST_BIN_CAST(pipeline.get()), sink));
  ASSERT_TRUE(api::gst_element_link(source, sink));
  api::gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  EXPECT_NE(api::gst_element_get_state(pipeline.get(), nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_FAILURE);
  // The source the server connected the stream to.
  EXPECT_EQ(StringProperty(source, "current-device"), chosen);
  api::gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  test::EngineHarness h;
  h.E().Source().SetKind(gskDevice);
  h.E().Source().SetAudioDevice("default");
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkAudio));
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

TEST(PulseDevices, EnginePlaysAMonitorSourceThroughItsCaps) {
  PulseServer server;
  test::SetTestDevices({});
  test::EngineHarness h;
  h.E().Source().SetKind(gskDevice);
  h.E().Source().SetAudioDevice(std::string("GstPulseDevice:") + PulseServer::MonitorName);
  h.E().Source().SetAudioCaps("audio/x-raw,rate=16000,channels=1");
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkAudio));
  EXPECT_FALSE(h.E().MediaKinds().Has(gmkVideo));
  EXPECT_TRUE(h.PumpUntil([&] { return h.E().TrackInfo(gmkAudio, 0).Rate == 16000; }))
      << h.E().TrackInfo(gmkAudio, 0).Rate;
  EXPECT_EQ(h.E().TrackInfo(gmkAudio, 0).Channels, 1);
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

}  // namespace
}  // namespace flumari
