// The binding inside this test process, loaded through the system's loader: what it binds,
// the property and text helpers on real elements, and the reference handles.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {
namespace {

class LoadedLibrary : public testing::Test {
 protected:
  // The library is one object for the whole process. Load("") may be repeated after it has
  // succeeded, so the other fixture here can make the same call, whichever suite runs first.
  static void SetUpTestSuite() { GstLibrary()->Load(""); }
};

TEST_F(LoadedLibrary, BindsEveryFunctionOnce) {
  TGstLibrary& library = *GstLibrary();
  ASSERT_TRUE(library.Loaded());
  EXPECT_EQ(library.Source(), glsSystemLoader);
  EXPECT_EQ(library.Directory(), "");
  EXPECT_TRUE(library.AtLeast(1, 16, 0));
  EXPECT_FALSE(library.AtLeast(99, 0, 0));

  // RTLD_NOLOAD opens nothing new: it gives a handle only if the library is already in the
  // process, so null would mean that Load had not brought it in. The handle holds a reference,
  // which dlclose gives back.
  void* core = dlopen("libgstreamer-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(core, nullptr);
  // The version test and the ordinary binding resolve gst_version to the same entry.
  EXPECT_EQ(reinterpret_cast<void*>(api::gst_version), dlsym(core, "gst_version"));
  guint major = 0, minor = 0, micro = 0, nano = 0;
  api::gst_version(&major, &minor, &micro, &nano);
  EXPECT_EQ(library.VersionString(), Format("%u.%u.%u.%u", major, minor, micro, nano));
  // This GStreamer has the newer name, so the fallback is not taken.
  EXPECT_EQ(reinterpret_cast<void*>(api::gst_element_request_pad_simple),
            dlsym(core, "gst_element_request_pad_simple"));
  dlclose(core);

  // The load tests expect the same number in their bound= line, so adding or removing a bound
  // function changes both places.
  ASSERT_EQ(library.Symbols().size(), 419u);
  for (const auto& item : library.Symbols()) EXPECT_NE(*item->Target, nullptr) << item->Name;
}

TEST_F(LoadedLibrary, AnotherPathAfterTheSystemLoaderFails) {
  EXPECT_NO_THROW(GstLibrary()->Load(""));
  try {
    GstLibrary()->Load("/usr/lib");
    FAIL() << "a second location was accepted";
  } catch (const EGstLibraryError& error) {
    // The message ends with the directory in use, which is empty for the system loader, so nothing
    // follows the colon and space.
    EXPECT_STREQ(error.what(), "GStreamer is already loaded from another location: ");
  }
}

TEST_F(LoadedLibrary, RefusedEnvironmentVariableRaises) {
  EXPECT_NO_THROW(SetEnvironmentVariable("FLUMARI_TEST_VARIABLE", "a value"));
  EXPECT_STREQ(api::g_getenv("FLUMARI_TEST_VARIABLE"), "a value");
  // GLib refuses a name with "=" in it.
  try {
    SetEnvironmentVariable("FLUMARI=BROKEN", "x");
    FAIL() << "the variable was accepted";
  } catch (const EGstLibraryError& error) {
    EXPECT_STREQ(error.what(), "Cannot set environment variable FLUMARI=BROKEN");
  }
}

struct PropertyCase {
  const char* Name;
  const char* Factory;
  const char* Property;
  const char* Text;
  const char* Expected;  // the property read back; nullptr = the property's default
};

void PrintTo(const PropertyCase& test, std::ostream* out) { *out << test.Name; }

const PropertyCase kPropertyCases[] = {
    {"StringArrivesExactly", "filesink", "location", "a b \"c\", d='e'", "a b \"c\", d='e'"},
    {"IntegerIsParsed", "videotestsrc", "num-buffers", "12", "12"},
    {"EnumerationByNick", "videotestsrc", "pattern", "ball", "ball"},
    {"EnumerationByNumber", "videotestsrc", "pattern", "1", "snow"},
    {"UnparsableIntegerLeavesTheProperty", "videotestsrc", "num-buffers", "twelve", nullptr},
    {"UnknownPropertyIsIgnored", "videotestsrc", "no-such-property", "1", nullptr},
};

class SetObjectPropertyTest : public testing::TestWithParam<PropertyCase> {
 protected:
  static void SetUpTestSuite() { GstLibrary()->Load(""); }
};

// The property's value as text: strings as they are, other types as GStreamer writes them.
std::string PropertyText(GstElement* element, const char* name) {
  GParamSpec* property = api::g_object_class_find_property(
      reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(element)->g_class), name);
  if (!property) return "<none>";
  GValueHolder value(property->value_type);
  api::g_object_get_property(reinterpret_cast<GObject*>(element), name, value.get());
  // gst_value_serialize puts quotes and escapes around a text with spaces or quotes, so the
  // "location" row could not be compared exactly; strings are therefore read directly.
  if (api::g_type_fundamental(property->value_type) == kGTypeString)
    return FromUtf8(api::g_value_get_string(value.get()));
  GCharRef text(api::gst_value_serialize(value.get()));
  return FromUtf8(text.get());
}

TEST_P(SetObjectPropertyTest, Case) {
  const PropertyCase& test = GetParam();
  GstElementRef element = SinkGstObject(api::gst_element_factory_make(test.Factory, nullptr));
  ASSERT_TRUE(element) << test.Factory;
  // Read before the change, so that rows without an expected text compare with this element's own
  // default rather than a number copied from GStreamer.
  const std::string before = PropertyText(element.get(), test.Property);
  SetObjectProperty(element.get(), test.Property, test.Text);
  EXPECT_EQ(PropertyText(element.get(), test.Property), test.Expected ? test.Expected : before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetObjectPropertyTest, testing::ValuesIn(kPropertyCases),
                         [](const testing::TestParamInfo<PropertyCase>& info) { return info.param.Name; });

// Bytes that are not valid UTF-8, here 0xff, 0xfe and a lone lead byte 0xc3, pass through without
// being replaced, and a null pointer becomes an empty string.
TEST(TextConversion, FromUtf8KeepsBytes) {
  EXPECT_EQ(FromUtf8(nullptr), "");
  EXPECT_EQ(FromUtf8("\xff\xfe broken \xc3"), "\xff\xfe broken \xc3");
  EXPECT_EQ(ToUtf8("gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");
}

TEST_F(LoadedLibrary, HandlesReleaseTheirReferences) {
  GstElementRef element = SinkGstObject(api::gst_element_factory_make("fakesink", nullptr));
  ASSERT_TRUE(element);
  // The factory returns a floating reference; a count of 1 shows that sinking it took that
  // reference over instead of adding a second.
  ASSERT_EQ(GST_OBJECT_REFCOUNT_VALUE(element.get()), 1);
  {
    GstElementRef extra = RefGstObject(element.get());
    // The move hands the reference on: with element, extra and moved all in scope the count is 2,
    // not 3, and the end of the block lowers it only once.
    GstElementRef moved = std::move(extra);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element.get()), 2);
  }
  EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element.get()), 1);

  GstCapsRef caps(api::gst_caps_from_string("video/x-raw"));
  {
    // Caps are mini objects with a counter of their own kind, not GObjects, so they go through a
    // separate helper and macro.
    GstCapsRef extra = RefGstMiniObject(caps.get());
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 2);
  }
  EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 1);

  GErrorRef error;
  // With no element to build, gst_parse_launch returns null and reports the reason through the
  // error argument, so both handles are checked.
  GstElementRef broken(api::gst_parse_launch("no_such_element_factory", OutParam(error)));
  EXPECT_FALSE(broken);
  ASSERT_TRUE(error);
  EXPECT_NE(FromUtf8(error->message), "");
}

}  // namespace
}  // namespace flumari
