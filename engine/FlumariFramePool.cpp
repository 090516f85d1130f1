// A GstBufferPool subclass, registered at run time through the bound GObject functions, whose
// buffers wrap blocks of a TGstFrameMemory.
#include "engine/FlumariFramePool.h"

#include "runtime/FlumariApi.h"
#include "runtime/FlumariGstRef.h"

namespace flumari {
namespace {

constexpr const char* PoolTypeName = "FlumariFramePool";

struct FramePool {
  GstBufferPool Parent;
  std::shared_ptr<TGstFrameMemory>* Memory;  // owned; the instance is zeroed by GObject
};

struct FramePoolClass {
  GstBufferPoolClass Parent;
};

// One block inside one buffer; the buffer's memory gives it back when it is freed.
struct FrameBlock {
  std::shared_ptr<TGstFrameMemory> Memory;
  void* Data;
};

GObjectClass* ParentClass = nullptr;

void ReleaseBlock(gpointer data) {
  auto* block = static_cast<FrameBlock*>(data);
  block->Memory->Release(block->Data);
  delete block;
}

// The size comes from the pool's configuration, which the upstream element set: it may differ
// from the one the query proposed.
GstFlowReturn AllocBuffer(GstBufferPool* base, GstBuffer** buffer, GstBufferPoolAcquireParams*) {
  auto* pool = reinterpret_cast<FramePool*>(base);
  guint size = 0;
  GstStructure* config = api::gst_buffer_pool_get_config(base);
  if (config == nullptr) return GST_FLOW_ERROR;
  const gboolean known = api::gst_buffer_pool_config_get_params(config, nullptr, &size, nullptr, nullptr);
  api::gst_structure_free(config);
  if (!known || size == 0) return GST_FLOW_ERROR;
  void* data = pool->Memory != nullptr ? (*pool->Memory)->Allocate(size) : nullptr;
  if (data == nullptr) {
    *buffer = api::gst_buffer_new_allocate(nullptr, size, nullptr);
    return *buffer != nullptr ? GST_FLOW_OK : GST_FLOW_ERROR;
  }
  auto* block = new FrameBlock{*pool->Memory, data};
  *buffer = api::gst_buffer_new_wrapped_full(GstMemoryFlags(0), data, size, 0, size, block, ReleaseBlock);
  if (*buffer == nullptr) {
    ReleaseBlock(block);
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

void FinalizePool(GObject* object) {
  auto* pool = reinterpret_cast<FramePool*>(object);
  delete pool->Memory;
  pool->Memory = nullptr;
  ParentClass->finalize(object);
}

void InitPoolClass(gpointer klass, gpointer) {
  ParentClass = static_cast<GObjectClass*>(api::g_type_class_peek_parent(klass));
  static_cast<GObjectClass*>(klass)->finalize = FinalizePool;
  static_cast<GstBufferPoolClass*>(klass)->alloc_buffer = AllocBuffer;
}

// Looked up by name first: GStreamer may have been loaded again since the type was made.
GType FramePoolType() {
  if (const GType known = api::g_type_from_name(PoolTypeName)) return known;
  GTypeInfo info{};
  info.class_size = sizeof(FramePoolClass);
  info.class_init = InitPoolClass;
  info.instance_size = sizeof(FramePool);
  return api::g_type_register_static(api::gst_buffer_pool_get_type(), PoolTypeName, &info, GTypeFlags(0));
}

struct ProbeData {
  std::shared_ptr<TGstFrameMemory> Memory;
};

void FreeProbeData(gpointer data) { delete static_cast<ProbeData*>(data); }

GstPadProbeReturn AllocationProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (query == nullptr || GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gboolean needPool = FALSE;
  api::gst_query_parse_allocation(query, &caps, &needPool);
  if (caps == nullptr || api::gst_caps_get_size(caps) == 0) return GST_PAD_PROBE_OK;
  const GstStructure* s = api::gst_caps_get_structure(caps, 0);
  gint width = 0, height = 0;
  if (!api::gst_structure_get_int(s, "width", &width) || !api::gst_structure_get_int(s, "height", &height) ||
      width <= 0 || height <= 0 || int64_t(width) * 4 * height > INT32_MAX)
    return GST_PAD_PROBE_OK;
  const GType type = FramePoolType();
  if (type == 0) return GST_PAD_PROBE_OK;
  auto* pool = static_cast<FramePool*>(api::g_object_new(type, nullptr));
  if (pool == nullptr) return GST_PAD_PROBE_OK;
  api::gst_object_ref_sink(pool);
  pool->Memory = new std::shared_ptr<TGstFrameMemory>(static_cast<ProbeData*>(data)->Memory);
  // BGRx rows of width * 4 bytes; the sink holds frames, so the pool may grow.
  api::gst_query_add_allocation_pool(query, &pool->Parent, guint(width) * 4 * guint(height), 2, 0);
  api::gst_object_unref(pool);
  return GST_PAD_PROBE_HANDLED;
}

}  // namespace

void OfferFramePool(GstElement* sink, std::shared_ptr<TGstFrameMemory> memory) {
  if (sink == nullptr || memory == nullptr) return;
  GstPadRef pad(api::gst_element_get_static_pad(sink, "sink"));
  if (!pad) return;
  api::gst_pad_add_probe(pad.get(),
                         static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
                         AllocationProbe, new ProbeData{std::move(memory)}, FreeProbeData);
}

}  // namespace flumari
