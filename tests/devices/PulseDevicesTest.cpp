// Real capture devices: the sources of a PulseAudio server of the test's own, listed by
// GStreamer's PulseAudio device provider and played by the engine.
#include <gtest/gtest.h>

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
  // is the device marked so, else the first one listed.
  const TGstDeviceItem* expectedDefault = audio->front().get();
  for (const auto& item : *audio)
    if (item->IsDefault) {
      expectedDefault = item.get();
      break;
    }
  const std::string defaultDevice = expectedDefault == source ? PulseServer::SourceName : PulseServer::MonitorName;
  for (const auto& [id, device] : {std::pair<std::string, std::string>{"default", defaultDevice},
                                   {sourceId, PulseServer::SourceName},
                                   {monitorId, PulseServer::MonitorName}}) {
    GstElementRef element = SinkGstObject(CreateCaptureElement(gdkAudio, id, "flumari_audio_device"));
    EXPECT_EQ(StringProperty(element.get(), "device"), device) << id;
    EXPECT_STREQ(GST_OBJECT_NAME(element.get()), "flumari_audio_device");
  }
  EXPECT_THROW(CreateCaptureElement(gdkVideo, sourceId, ""), EGstDeviceNotFound);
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
