// Owning handles over GLib and GStreamer references, released through the bound functions.
//
// Every reference the package holds lives in one of these, so it is released on every path,
// exceptions included. They are std::unique_ptr with a deleter that calls the bound unref
// function: move-only, with get(), release() and reset().
#pragma once

#include <cstring>
#include <memory>
#include <utility>

#include "runtime/FlumariApi.h"

namespace flumari {

struct GstObjectUnref {
  void operator()(void* object) const { api::gst_object_unref(object); }
};
struct GObjectUnref {
  void operator()(void* object) const { api::g_object_unref(object); }
};
struct GstMiniObjectUnref {
  void operator()(void* object) const {
    api::gst_mini_object_unref(static_cast<GstMiniObject*>(object));
  }
};
struct GstStructureFree {
  void operator()(GstStructure* structure) const { api::gst_structure_free(structure); }
};
struct GFreeDeleter {
  void operator()(void* memory) const { api::g_free(memory); }
};
struct GErrorFree {
  void operator()(GError* error) const { api::g_error_free(error); }
};
struct GstIteratorFree {
  void operator()(GstIterator* iterator) const { api::gst_iterator_free(iterator); }
};

// GstObject descendants: elements, pads, buses, bins, plug-in features, clocks, devices.
template <class T = GstObject>
using GstObjectRef = std::unique_ptr<T, GstObjectUnref>;
using GstElementRef = GstObjectRef<GstElement>;
using GstPadRef = GstObjectRef<GstPad>;
using GstBusRef = GstObjectRef<GstBus>;

// Plain GObjects that are not GstObjects.
template <class T = GObject>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Mini-objects.
template <class T>
using GstMiniObjectRef = std::unique_ptr<T, GstMiniObjectUnref>;
using GstBufferRef = GstMiniObjectRef<GstBuffer>;
using GstCapsRef = GstMiniObjectRef<GstCaps>;
using GstSampleRef = GstMiniObjectRef<GstSample>;
using GstMessageRef = GstMiniObjectRef<GstMessage>;
using GstEventRef = GstMiniObjectRef<GstEvent>;
using GstQueryRef = GstMiniObjectRef<GstQuery>;

using GstStructureRef = std::unique_ptr<GstStructure, GstStructureFree>;
using GCharRef = std::unique_ptr<gchar, GFreeDeleter>;  // strings that the caller must g_free
using GErrorRef = std::unique_ptr<GError, GErrorFree>;
using GstIteratorRef = std::unique_ptr<GstIterator, GstIteratorFree>;

// Each handle owns one full reference. A new element's reference is floating: sink it
// before the handle takes it, or a bin that the element is added to takes it over.
template <class T>
GstObjectRef<T> SinkGstObject(T* floating) {
  if (floating) api::gst_object_ref_sink(floating);
  return GstObjectRef<T>(floating);
}

// Takes an additional reference to a GstObject that someone else owns.
template <class T>
GstObjectRef<T> RefGstObject(T* object) {
  if (object) api::gst_object_ref(object);
  return GstObjectRef<T>(object);
}

// Takes an additional reference to a mini-object that someone else owns.
template <class T>
GstMiniObjectRef<T> RefGstMiniObject(T* object) {
  if (object) api::gst_mini_object_ref(reinterpret_cast<GstMiniObject*>(object));
  return GstMiniObjectRef<T>(object);
}

// An out-parameter that a handle adopts after the call:
//   GErrorRef error;  api::gst_parse_launch(text, OutParam(error));
template <class Handle>
class OutParamT {
 public:
  explicit OutParamT(Handle& owner) : Owner(owner) {}
  OutParamT(const OutParamT&) = delete;
  OutParamT& operator=(const OutParamT&) = delete;
  ~OutParamT() { Owner.reset(Raw); }
  operator typename Handle::pointer*() { return &Raw; }

 private:
  Handle& Owner;
  typename Handle::pointer Raw = nullptr;
};

template <class Handle>
OutParamT<Handle> OutParam(Handle& owner) {
  owner.reset();
  return OutParamT<Handle>(owner);
}

// A GValue that is unset when it goes.
class GValueHolder {
 public:
  GValueHolder() = default;
  explicit GValueHolder(GType type) { Init(type); }
  GValueHolder(GValueHolder&& other) noexcept { TakeFrom(other); }
  GValueHolder& operator=(GValueHolder&& other) noexcept {
    if (this != &other) {
      reset();
      TakeFrom(other);
    }
    return *this;
  }
  GValueHolder(const GValueHolder&) = delete;
  GValueHolder& operator=(const GValueHolder&) = delete;
  ~GValueHolder() { reset(); }

  // Unsets any previous value first.
  void Init(GType type) {
    reset();
    api::g_value_init(&Value, type);
  }
  void reset() {
    if (Value.g_type != 0) api::g_value_unset(&Value);
    std::memset(&Value, 0, sizeof Value);
  }
  GValue* get() { return &Value; }
  const GValue* get() const { return &Value; }
  bool IsSet() const { return Value.g_type != 0; }

 private:
  // A GValue holds no pointer into itself, so its bytes move.
  void TakeFrom(GValueHolder& other) {
    std::memcpy(&Value, &other.Value, sizeof Value);
    std::memset(&other.Value, 0, sizeof other.Value);
  }

  GValue Value = G_VALUE_INIT;
};

// A buffer's memory mapped for as long as the mapping lives:
//   GstBufferMapping map(buffer, GST_MAP_READ);  if (!map.IsMapped()) return;
class GstBufferMapping {
 public:
  GstBufferMapping(GstBuffer* buffer, GstMapFlags flags)
      : Buffer(buffer), Mapped(buffer != nullptr && api::gst_buffer_map(buffer, &Info, flags)) {}
  GstBufferMapping(const GstBufferMapping&) = delete;
  GstBufferMapping& operator=(const GstBufferMapping&) = delete;
  ~GstBufferMapping() {
    if (Mapped) api::gst_buffer_unmap(Buffer, &Info);
  }

  bool IsMapped() const { return Mapped; }
  const guint8* data() const { return Info.data; }
  gsize size() const { return Info.size; }

 private:
  GstBuffer* Buffer;
  GstMapInfo Info{};
  bool Mapped;
};

// A probe on a pad, removed when the handle goes or on Remove(). It keeps a reference to
// its pad. A probe that removes itself (its callback answers GST_PAD_PROBE_REMOVE) is
// Forget()-ed, so that nobody removes it again.
class GstPadProbe {
 public:
  GstPadProbe() = default;
  GstPadProbe(GstPad* pad, gulong id) : Pad(id != 0 ? RefGstObject(pad) : GstPadRef()), Id(pad != nullptr ? id : 0) {}
  GstPadProbe(GstPadProbe&& other) noexcept : Pad(std::move(other.Pad)), Id(std::exchange(other.Id, 0)) {}
  GstPadProbe& operator=(GstPadProbe&& other) noexcept {
    if (this != &other) {
      Remove();
      Pad = std::move(other.Pad);
      Id = std::exchange(other.Id, 0);
    }
    return *this;
  }
  GstPadProbe(const GstPadProbe&) = delete;
  GstPadProbe& operator=(const GstPadProbe&) = delete;
  ~GstPadProbe() { Remove(); }

  void Remove() {
    if (Id != 0) api::gst_pad_remove_probe(Pad.get(), Id);
    Forget();
  }
  void Forget() {
    Id = 0;
    Pad.reset();
  }
  explicit operator bool() const { return Id != 0; }

 private:
  GstPadRef Pad;
  gulong Id = 0;
};

}  // namespace flumari
