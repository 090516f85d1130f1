// Capture-device listing and opening against the real GStreamer device monitor, with the
// devices of the tests' provider.
#include <gtest/gtest.h>

#include <type_traits>

#include "engine/FlumariDevices.h"
#include "runtime/FlumariLibrary.h"
#include "tests/devices/TestDevices.h"

namespace flumari {
namespace {

static_assert(std::is_base_of_v<EGstDeviceError, EGstDeviceNotFound>);
static_assert(std::is_base_of_v<EGstError, EGstDeviceError>);

using test::SetTestDevices;

// The provider's device list outlives a single test, so it is emptied on both sides of each one
// and a test sets exactly the devices it needs.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTestDevices({});
    // Loading here lets the tests call the api functions directly, before they list anything
    // themselves.
    ListCaptureDevices({}, "");  // loads GStreamer
  }
  void TearDown() override { SetTestDevices({}); }

  static std::unique_ptr<TGstDeviceList> ListAll() { return ListCaptureDevices({gdkVideo, gdkAudio}, ""); }
};

TEST_F(Devices, NoDeviceListsNothingAndDefaultIsNotFound) {
  for (const TGstDeviceKinds& kinds : {TGstDeviceKinds{gdkVideo, gdkAudio}, TGstDeviceKinds{gdkVideo},
                                       TGstDeviceKinds{gdkAudio}, TGstDeviceKinds{}})
    EXPECT_TRUE(ListCaptureDevices(kinds, "")->empty());
  for (TGstDeviceKind kind : {gdkVideo, gdkAudio}) {
    try {
      CreateCaptureElement(kind, "default", "flumari_video_device");
      ADD_FAILURE() << "a device was opened";
    } catch (const EGstDeviceNotFound& e) {
      EXPECT_STREQ(e.what(), "Capture device not found: default");
    }
  }
}

// One device line with the listing expected from it. Line holds the kind, display name, path,
// internal name and flag letters, split by bars; "-" as the internal name gives the plain device
// type, while an empty one still gives the named type.
struct IdCase {
  const char* Line;
  TGstDeviceKind Kind;
  const char* Id;
  const char* Api;
  bool IsDefault;
};

TEST_F(Devices, IdsAndFieldsFollowTheDeviceProperties) {
  // An id is the type name, a colon and the first usable text. Cam E has an empty internal name
  // and so falls back to its path, /dev/video4; Cam J has neither and ends at its display name.
  const IdCase cases[] = {
      {"video|Cam A|/dev/video0|-|D", gdkVideo, "FlumariTestDevice:/dev/video0", "flumaritest", true},
      {"audio|Mic|hw:0|-|S", gdkAudio, "FlumariTestDevice:hw:0", "flumaritest", true},
      // Without properties: the type name and the display name.
      {"video|Cam B||-|N", gdkVideo, "FlumariTestDevice:Cam B", "", false},
      {"video|Cam J||-|", gdkVideo, "FlumariTestDevice:Cam J", "flumaritest", false},
      // The provider's internal name wins over every property, but not when empty.
      {"video|Cam C||int-c|N", gdkVideo, "FlumariTestNamedDevice:int-c", "", false},
      {"video|Cam D|/dev/video3|int-d|", gdkVideo, "FlumariTestNamedDevice:int-d", "flumaritest", false},
      {"video|Cam E|/dev/video4||", gdkVideo, "FlumariTestNamedDevice:/dev/video4", "flumaritest", false},
      // Texts that GStreamer quotes and escapes come back as they were.
      {"video|Cam F|/dev/my cam|-|Q", gdkVideo, "FlumariTestDevice:/dev/my cam", "my \"quoted\" \\ api", false},
      // The key fields in their order; a number serialises as its digits.
      {"video|Cam G||-|U", gdkVideo, "FlumariTestDevice:7", "flumaritest", false},
      {"video|Cam H|/dev/video7|-|KU", gdkVideo, "FlumariTestDevice:/dev/video7", "flumaritest", false},
      {"video|Cam I||-|UK", gdkVideo, "FlumariTestDevice:node-Cam I", "flumaritest", false},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.Line);
    SetTestDevices({c.Line});
    const auto list = ListAll();
    ASSERT_EQ(list->size(), 1u);
    const TGstDeviceItem& item = *list->front();
    EXPECT_EQ(item.Id, c.Id);
    EXPECT_EQ(item.Kind, c.Kind);
    EXPECT_EQ(item.Api, c.Api);
    EXPECT_EQ(item.IsDefault, c.IsDefault);
    // Both "video|" and "audio|" are 6 characters long, so the name starts at 6. For Cam A the
    // next bar is at 11, which gives 5 characters, "Cam A".
    EXPECT_EQ(item.Name, std::string(c.Line).substr(6, std::string(c.Line).find('|', 6) - 6));
    // Searching backwards from position 0 can match just at the start, so this is a prefix test;
    // the rest of the caps is left open.
    EXPECT_EQ(item.Caps.rfind(c.Kind == gdkVideo ? "video/x-raw" : "audio/x-raw", 0), 0u) << item.Caps;
    // The id of a listing opens the same device.
    GstElementRef element = CreateCaptureElement(c.Kind, item.Id, "");
    EXPECT_EQ(test::TestDeviceIndex(element.get()), 0);
  }
}

TEST_F(Devices, EqualIdsAreNumberedAcrossKindsAndCase) {
  // The four paths differ at most in case and count as equal, so the second gets #2 even though
  // its own spelling is kept. The count runs on over kinds, which makes the microphone #4.
  SetTestDevices({"video|Cam|/dev/cam|-|", "video|Cam 2|/dev/CAM|-|", "video|Cam 3|/dev/cam|-|",
                  "audio|Mic|/dev/cam|-|"});
  const auto list = ListAll();
  ASSERT_EQ(list->size(), 4u);
  const char* ids[] = {"FlumariTestDevice:/dev/cam", "FlumariTestDevice:/dev/CAM#2", "FlumariTestDevice:/dev/cam#3",
                       "FlumariTestDevice:/dev/cam#4"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ((*list)[i]->Id, ids[i]);
    // Opening has to number the devices just as listing did: the microphone is the only audio
    // device, yet it is found as #4.
    GstElementRef element = CreateCaptureElement((*list)[i]->Kind, ids[i], "");
    EXPECT_EQ(test::TestDeviceIndex(element.get()), i) << ids[i];
  }
  // Only the device of the wanted kind matches, whatever the number says.
  EXPECT_THROW(CreateCaptureElement(gdkAudio, ids[1], ""), EGstDeviceNotFound);
}

TEST_F(Devices, ListingKeepsOnlyTheAskedKinds) {
  SetTestDevices({"video|Cam|/dev/v|-|", "audio|Mic|/dev/a|-|", "video|Cam 2|/dev/v2|-|"});
  EXPECT_EQ(ListAll()->size(), 3u);
  const auto audio = ListCaptureDevices({gdkAudio}, "");
  ASSERT_EQ(audio->size(), 1u);
  EXPECT_EQ(audio->front()->Kind, gdkAudio);
  const auto video = ListCaptureDevices({gdkVideo}, "");
  ASSERT_EQ(video->size(), 2u);
  for (const auto& item : *video) EXPECT_EQ(item->Kind, gdkVideo);
}

struct PropertyCase {
  const char* Structure;  // GStreamer's text form; empty: no properties
  const char* Field;
  const char* Text;
};

TEST_F(Devices, PropertyTextsAreTheValuesNotTheirSerialisedForm) {
  const PropertyCase cases[] = {
      {"", "device.path", ""},
      {"p, device.api=(string)v4l2", "device.path", ""},
      {"p, device.path=(string)/dev/video0", "device.path", "/dev/video0"},
      {R"x(p, device.path=(string)"my \"cam\" \\ 2")x", "device.path", R"x(my "cam" \ 2)x"},
      {"p, device.id=(uint)7", "device.id", "7"},
      {"p, device.default=(boolean)true", "device.default", "true"},
      // A nested structure serialises quoted and escaped, like a string.
      {R"x(p, inner=(structure)"a\,\ b\=\(int\)1\;")x", "inner", "a, b=(int)1;"},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.Structure);
    // An empty text stands for a device without properties and passes null on to
    // DevicePropertyText, which must answer with an empty text.
    GstStructureRef properties(*c.Structure ? api::gst_structure_from_string(c.Structure, nullptr) : nullptr);
    // Without this check a structure that failed to parse would be null as well and look like a
    // missing property.
    ASSERT_EQ(properties == nullptr, *c.Structure == '\0');
    EXPECT_EQ(DevicePropertyText(properties.get(), c.Field), c.Text);
  }
}

TEST_F(Devices, OnlyATrueBooleanMarksTheDefault) {
  // Either field is enough, so is-default counts even when device.default is false. The type
  // matters too: the string "true" marks nothing.
  const std::pair<const char*, bool> cases[] = {
      {"p, device.default=(boolean)true", true},   {"p, is-default=(boolean)true", true},
      {"p, device.default=(boolean)false, is-default=(boolean)true", true},
      {"p, device.default=(boolean)false", false}, {"p, device.default=(string)true", false},
      {"p, device.api=(string)alsa", false},
  };
  for (const auto& [text, isDefault] : cases) {
    GstStructureRef properties(api::gst_structure_from_string(text, nullptr));
    ASSERT_TRUE(properties) << text;
    EXPECT_EQ(DeviceIsDefault(properties.get()), isDefault) << text;
  }
  EXPECT_FALSE(DeviceIsDefault(nullptr));
}

constexpr int kSystemDefault = -2;  // the devices' source element, made without a device

struct OpenCase {
  std::vector<std::string> Lines;
  TGstDeviceKind Kind;
  const char* Id;
  int Index;            // the device opened, kSystemDefault, or -1
  const char* Error;    // otherwise the message
  bool NotFound;        // and whether it is EGstDeviceNotFound
};

TEST_F(Devices, OpeningByIdOrDefault) {
  // Indices count across kinds, so the microphone is 2. Broken is found by its id, but opening it
  // fails, which gives a different error from a missing device.
  const std::vector<std::string> mixed = {"video|First|/dev/v0|-|", "video|Chosen|/dev/v1|-|D",
                                          "audio|Mic|/dev/a0|-|", "video|Broken|/dev/v3|-|X"};
  // Ids are matched with their case here, although numbering ignores it: flumaritestdevice:/dev/v0
  // is not found. "default" takes the marked device of the wanted kind, then the system's source
  // if devices of that kind exist, and otherwise fails.
  const OpenCase cases[] = {
      {mixed, gdkVideo, "FlumariTestDevice:/dev/v0", 0, "", false},
      {mixed, gdkVideo, "default", 1, "", false},
      {mixed, gdkAudio, "default", kSystemDefault, "", false},
      {mixed, gdkAudio, "FlumariTestDevice:/dev/a0", 2, "", false},
      {mixed, gdkVideo, "FlumariTestDevice:/dev/a0", -1, "Capture device not found: FlumariTestDevice:/dev/a0", true},
      {mixed, gdkVideo, "flumaritestdevice:/dev/v0", -1, "Capture device not found: flumaritestdevice:/dev/v0", true},
      {mixed, gdkVideo, "FlumariTestDevice:/dev/gone", -1, "Capture device not found: FlumariTestDevice:/dev/gone", true},
      {mixed, gdkVideo, "FlumariTestDevice:/dev/v3", -1, "The capture device could not be opened: FlumariTestDevice:/dev/v3",
       false},
      // No device marked as default: the system picks its own.
      {{"audio|Mic|/dev/a0|-|D", "video|A|/dev/a|-|", "video|B|/dev/b|-|"}, gdkVideo, "default", kSystemDefault, "",
       false},
      {{"video|A|/dev/a|-|", "audio|Mic|/dev/a0|-|", "audio|Other|/dev/a1|-|"}, gdkAudio, "default", kSystemDefault,
       "", false},
      {{"audio|Mic|/dev/a0|-|D"}, gdkVideo, "default", -1, "Capture device not found: default", true},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(std::string(c.Id) + " among " + std::to_string(c.Lines.size()));
    SetTestDevices(c.Lines);
    const char* name = c.Kind == gdkVideo ? "flumari_video_device" : "flumari_audio_device";
    if (c.Index >= 0 || c.Index == kSystemDefault) {
      GstElementRef element = CreateCaptureElement(c.Kind, c.Id, name);
      if (c.Index >= 0) {
        EXPECT_EQ(test::TestDeviceIndex(element.get()), c.Index);
      } else {
        // The test devices' elements are live test sources set up per device; this one is
        // the plain element.
        EXPECT_STREQ(GST_OBJECT_NAME(api::gst_element_get_factory(element.get())),
                     c.Kind == gdkVideo ? "videotestsrc" : "audiotestsrc");
        // The holder is set up as a boolean to match the property; false shows that no device
        // configured this element.
        GValueHolder live(G_TYPE_BOOLEAN);
        api::g_object_get_property(reinterpret_cast<GObject*>(element.get()), "is-live", live.get());
        EXPECT_FALSE(api::g_value_get_boolean(live.get()));
      }
      EXPECT_STREQ(GST_OBJECT_NAME(element.get()), name);
      continue;
    }
    try {
      CreateCaptureElement(c.Kind, c.Id, name);
      ADD_FAILURE() << "a device was opened";
    } catch (const EGstDeviceError& e) {
      EXPECT_STREQ(e.what(), c.Error);
      // The catch takes the base class, so this cast tells a missing device from one that failed
      // to open, as with /dev/v3.
      EXPECT_EQ(dynamic_cast<const EGstDeviceNotFound*>(&e) != nullptr, c.NotFound);
    }
  }
}

TEST_F(Devices, ListingWithAnotherLibraryPathFailsAndKeepsTheLibrary) {
  try {
    ListCaptureDevices({gdkVideo}, "/nonexistent/flumari-gstreamer");
    ADD_FAILURE() << "listed";
  } catch (const EGstLibraryError& e) {
    // The message ends with the location in use, which depends on the machine, so just its start
    // is compared.
    EXPECT_EQ(std::string(e.what()).rfind("GStreamer is already loaded from another location: ", 0), 0u) << e.what();
  }
  ASSERT_NE(GstLibrary(), nullptr);
  // An empty path accepts the library already loaded, so listing still works after the failure.
  EXPECT_TRUE(ListCaptureDevices({gdkVideo}, "")->empty());
}

}  // namespace
}  // namespace flumari
