// Capture devices through GStreamer's device monitor.
#include "engine/FlumariDevices.h"

#include <vector>

#include "engine/FlumariSource.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

// The kinds CreateCaptureElement enumerates when it opens a device.
constexpr TGstDeviceKind AllDeviceKinds[] = {gdkVideo, gdkAudio};

// The inside of a text that GStreamer quoted when it serialised a value: a backslash takes
// the next character as it is, or three octal digits as one byte.
std::string UnwrapQuoted(const std::string& text) {
  std::string result;
  // Starts at 1 because the caller has already seen the opening quote at index 0. A text without a
  // closing quote is read to its end.
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') break;
    // A backslash that is the very last character has nothing to escape, so it is kept like any
    // other character.
    if (c != '\\' || i + 1 >= text.size()) {
      result += c;
      continue;
    }
    const auto isOctal = [](char d) { return d >= '0' && d <= '7'; };
    // Octal escapes carry single bytes, so a UTF-8 character may take several: \303\251 becomes
    // the bytes 0xC3 and 0xA9, which together are "é". With fewer than three octal digits, only
    // the next character is taken.
    if (i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) && isOctal(text[i + 3])) {
      result += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
      i += 3;
    } else {
      // Stepping onto the escaped character here keeps the loop from seeing it: the quote in \"
      // would otherwise end the text.
      result += text[++i];
    }
  }
  return result;
}

// The load holds a reference to the library object for its own duration only.
class GstLibraryUse {
 public:
  GstLibraryUse() { AcquireGstLibrary(); }
  ~GstLibraryUse() { ReleaseGstLibrary(); }
  // A copy would release the library twice for one acquire.
  GstLibraryUse(const GstLibraryUse&) = delete;
  GstLibraryUse& operator=(const GstLibraryUse&) = delete;
};

}  // namespace

const char* DeviceClassFilter(TGstDeviceKind kind) {
  return kind == gdkAudio ? "Audio/Source" : "Video/Source";
}

// Reads the concrete type from the instance's class, so `object` must be a GObject or another
// GTypeInstance.
std::string GTypeNameOf(void* object) {
  if (object == nullptr) return "";
  const GType type = reinterpret_cast<GTypeInstance*>(object)->g_class->g_type;
  const char* name = api::g_type_name(type);
  return name != nullptr ? name : "";
}

std::string DevicePropertyText(const GstStructure* properties, const std::string& name) {
  if (properties == nullptr) return "";
  const GValue* value = api::gst_structure_get_value(properties, ToUtf8(name).c_str());
  if (value == nullptr) return "";
  // A string is taken as it is: its serialised form is quoted and escaped.
  if (G_VALUE_TYPE(value) == G_TYPE_STRING) return FromUtf8(api::g_value_get_string(value));
  // Types without a text form serialise to null and are answered as empty, the same as a missing
  // property.
  GCharRef serialized(api::gst_value_serialize(value));
  if (!serialized) return "";
  const std::string text = FromUtf8(serialized.get());
  if (!text.empty() && text[0] == '"') return UnwrapQuoted(text);
  return text;
}

bool DeviceIsDefault(const GstStructure* properties) {
  if (properties == nullptr) return false;
  // A field that is missing or not a boolean fails the call and the next one is tried; a false in
  // the first does not rule out the second.
  for (const char* field : {"device.default", "is-default"}) {
    gboolean value = FALSE;
    if (api::gst_structure_get_boolean(properties, field, &value) && value) return true;
  }
  return false;
}

std::string DeviceInternalName(GstDevice* device) {
  if (device == nullptr) return "";
  // The class is asked first because GObject logs a warning when a property that does not exist is
  // read. The type must be exactly a string, to match the holder below.
  auto* objectClass = reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(device)->g_class);
  GParamSpec* property = api::g_object_class_find_property(objectClass, "internal-name");
  if (property == nullptr || property->value_type != G_TYPE_STRING || (property->flags & G_PARAM_READABLE) == 0) return "";
  GValueHolder value(G_TYPE_STRING);
  api::g_object_get_property(reinterpret_cast<GObject*>(device), "internal-name", value.get());
  return FromUtf8(api::g_value_get_string(value.get()));
}

std::string DeviceId(GstDevice* device, const GstStructure* properties, const std::string& displayName) {
  std::string key;
  // In order of preference: the first field with a text wins and the rest are not read.
  for (const char* field : {"device.path", "device.strid", "node.name", "device.guid", "device.id"}) {
    key = DevicePropertyText(properties, field);
    if (!key.empty()) break;
  }
  // The provider's own name for the device is the most stable key there is.
  const std::string internalName = DeviceInternalName(device);
  if (!internalName.empty()) key = internalName;
  // Last resort. Two devices with the same name then share an id, which EnumerateDevices tells
  // apart with a suffix.
  if (key.empty()) key = displayName;
  // The type name keeps equal keys of different providers apart: type GstPulseDevice with the key
  // "mic" gives "GstPulseDevice:mic".
  return GTypeNameOf(device) + ":" + key;
}

GstObjectRef<GstDevice> EnumerateDevices(const TGstDeviceKinds& kinds, TGstDeviceList* list,
                                         const std::string& wantedId, TGstDeviceKind wantedKind) {
  GstObjectRef<GstDeviceMonitor> monitor(api::gst_device_monitor_new());
  if (!monitor) throw EGstDeviceError("The device monitor could not be created");
  for (TGstDeviceKind kind : kinds) api::gst_device_monitor_add_filter(monitor.get(), DeviceClassFilter(kind), nullptr);

  // Not started: the providers are probed once for this call.
  std::vector<GstObjectRef<GstDevice>> devices;
  GList* found = api::gst_device_monitor_get_devices(monitor.get());
  for (GList* node = found; node != nullptr; node = node->next)
    devices.emplace_back(static_cast<GstDevice*>(node->data));
  // Frees the list nodes only; the device references they carried now belong to `devices`.
  api::g_list_free(found);

  base::TextList seen;
  GstObjectRef<GstDevice> result;
  // Both pointers are borrowed from `devices`, so they are good only inside this function.
  GstDevice* firstOfKind = nullptr;
  GstDevice* defaultOfKind = nullptr;
  for (const GstObjectRef<GstDevice>& handle : devices) {
    GstDevice* device = handle.get();
    auto item = std::make_unique<TGstDeviceItem>();
    {
      GCharRef name(api::gst_device_get_display_name(device));
      item->Name = name ? FromUtf8(name.get()) : "";
    }
    // A device that has both classes counts as audio.
    item->Kind = api::gst_device_has_classes(device, DeviceClassFilter(gdkAudio)) ? gdkAudio : gdkVideo;
    {
      GstStructureRef properties(api::gst_device_get_properties(device));
      item->Api = DevicePropertyText(properties.get(), "device.api");
      item->IsDefault = DeviceIsDefault(properties.get());
      item->Id = DeviceId(device, properties.get(), item->Name);
    }
    // Three devices that all answer "X" become "X", "X#2" and "X#3", in the order the monitor gave
    // them.
    if (seen.Contains(item->Id)) {
      int suffix = 2;
      while (seen.Contains(item->Id + "#" + std::to_string(suffix))) ++suffix;
      item->Id += "#" + std::to_string(suffix);
    }
    seen.Add(item->Id);

    // Compared after the suffix is added, so a wanted "X#2" finds the second of two equal devices.
    if (!wantedId.empty() && item->Kind == wantedKind) {
      if (!result && item->Id == wantedId) result = RefGstObject(device);
      if (firstOfKind == nullptr) firstOfKind = device;
      if (defaultOfKind == nullptr && item->IsDefault) defaultOfKind = device;
    }
    // The caps are asked for only when a listing wants them. The item is moved away at the end of
    // this block, so the matching above has to come first.
    if (list != nullptr) {
      GstCapsRef caps(api::gst_device_get_caps(device));
      if (caps) {
        GCharRef text(api::gst_caps_to_string(caps.get()));
        item->Caps = text ? FromUtf8(text.get()) : "";
      }
      list->push_back(std::move(item));
    }
  }
  // Only the default id falls back to another device; any other id without a match leaves the
  // result empty.
  if (!result && wantedId == DefaultDeviceId) {
    GstDevice* chosen = defaultOfKind != nullptr ? defaultOfKind : firstOfKind;
    // A reference of its own, since `devices` drops its references on return.
    if (chosen != nullptr) result = RefGstObject(chosen);
  }
  return result;
}

std::unique_ptr<TGstDeviceList> ListCaptureDevices(const TGstDeviceKinds& kinds, const std::string& libraryPath) {
  {
    GstLibraryUse use;
    // Gone only after the process dropped its last reference at shutdown.
    TGstLibrary* library = GstLibrary();
    // This throw, or one from Load, unwinds through `use`, so the reference is given back on
    // failure too.
    if (library == nullptr) throw EGstLibraryError("GStreamer is no longer available");
    library->Load(libraryPath);
  }
  auto list = std::make_unique<TGstDeviceList>();
  // Without a wanted id the kind passed last has no effect.
  EnumerateDevices(kinds, list.get(), "", gdkVideo);
  return list;
}

GstElementRef CreateCaptureElement(TGstDeviceKind kind, const std::string& deviceId, const std::string& elementName) {
  // Both kinds are enumerated, so equal ids get the same suffixes as in a listing of both kinds;
  // `kind` only narrows the match.
  const TGstDeviceKinds both(std::begin(AllDeviceKinds), std::end(AllDeviceKinds));
  GstObjectRef<GstDevice> device = EnumerateDevices(both, nullptr, deviceId, kind);
  if (!device) throw EGstDeviceNotFound("Capture device not found: " + deviceId);
  const std::string nameUtf8 = ToUtf8(elementName);
  // Null lets GStreamer make up a unique name. The pointer borrows from `nameUtf8`, which must
  // outlive both creations below.
  const char* name = elementName.empty() ? nullptr : nameUtf8.c_str();
  GstElementRef element = SinkGstObject(api::gst_device_create_element(device.get(), name));
  if (!element) throw EGstDeviceError("The capture device could not be opened: " + deviceId);
  if (deviceId != DefaultDeviceId) return element;
  bool marked;
  {
    GstStructureRef properties(api::gst_device_get_properties(device.get()));
    marked = DeviceIsDefault(properties.get());
  }
  // A provider may know the system's default only while a monitor runs (PulseAudio's does):
  // with none marked, the devices' own source element without a device lets the system
  // pick its default, where the first device listed may be any.
  GstElementFactory* factory = api::gst_element_get_factory(element.get());
  // Stays empty when the chosen device is marked as the default, or when the factory is missing or
  // gives nothing; the device's own element is returned then.
  GstElementRef systemDefault =
      SinkGstObject(!marked && factory != nullptr ? api::gst_element_factory_create(factory, name) : nullptr);
  return systemDefault ? std::move(systemDefault) : std::move(element);
}

}  // namespace flumari
