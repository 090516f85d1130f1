// Capture devices: listed with stable ids through GStreamer's device monitor and opened as
// source elements by id.
//
// Both public functions may run on any thread; each call makes its own monitor and the
// providers are probed once per call.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "base/FlumariError.h"
#include "base/Lists.h"
#include "runtime/FlumariGstRef.h"

namespace flumari {

FLUMARI_DECLARE_ERROR(EGstDeviceError, EGstError);
FLUMARI_DECLARE_ERROR(EGstDeviceNotFound, EGstDeviceError);

enum class TGstDeviceKind { gdkVideo, gdkAudio };
using enum TGstDeviceKind;
using TGstDeviceKinds = std::set<TGstDeviceKind>;

// The device class filter of a kind: "Video/Source" or "Audio/Source".
const char* DeviceClassFilter(TGstDeviceKind kind);

struct TGstDeviceItem {
  std::string Id;    // stable, unique within one listing
  std::string Name;  // display name
  TGstDeviceKind Kind = gdkVideo;
  std::string Api;   // the property "device.api", else empty
  bool IsDefault = false;
  std::string Caps;  // filled only for listings
};
using TGstDeviceList = base::OwningList<TGstDeviceItem>;

// Lists the capture devices of the given kinds, loading GStreamer from `libraryPath` first
// when it is not loaded yet (the loader's errors propagate).
std::unique_ptr<TGstDeviceList> ListCaptureDevices(const TGstDeviceKinds& kinds, const std::string& libraryPath);

// Makes the source element of the device of `kind` whose id is `deviceId`, named
// `elementName`. For "default": the device marked as the default, else the source element
// of the kind's devices without a device set, which opens the system's default. The element
// is sunk: the caller holds its one reference. Expects GStreamer to be loaded.
// Raises EGstDeviceNotFound when no device matches, EGstDeviceError when it gives no element.
GstElementRef CreateCaptureElement(TGstDeviceKind kind, const std::string& deviceId, const std::string& elementName);

// The shared worker: fills `list` when given, and answers the device wanted by
// `wantedId`/`wantedKind` (a new reference), or none.
GstObjectRef<GstDevice> EnumerateDevices(const TGstDeviceKinds& kinds, TGstDeviceList* list,
                                         const std::string& wantedId, TGstDeviceKind wantedKind);

std::string DevicePropertyText(const GstStructure* properties, const std::string& name);
bool DeviceIsDefault(const GstStructure* properties);
std::string DeviceId(GstDevice* device, const GstStructure* properties, const std::string& displayName);
std::string DeviceInternalName(GstDevice* device);
std::string GTypeNameOf(void* object);

}  // namespace flumari
