/* A stand-in for libgstreamer-1.0.so.0 that reports a chosen version and exports only the
 * first functions of the core table, three of them left out, so that a load fails in the
 * symbol check (or, for an old version, in the version check) with a known message.
 * STANDIN_MINOR and STANDIN_MICRO choose the version; STANDIN_WITH_FALLBACK also exports
 * the old name of the request-pad function. */

#ifndef STANDIN_MINOR
#define STANDIN_MINOR 22
#endif
#ifndef STANDIN_MICRO
#define STANDIN_MICRO 0
#endif

__attribute__((visibility("default"))) void gst_version(unsigned* major, unsigned* minor,
                                                        unsigned* micro, unsigned* nano) {
  *major = 1;
  *minor = STANDIN_MINOR;
  *micro = STANDIN_MICRO;
  *nano = 0;
}

#define STUB(name) \
  __attribute__((visibility("default"))) void name(void) {}

/* Left out: gst_deinit, gst_object_get_path_string, gst_bin_new. */
STUB(gst_init_check)
STUB(gst_is_initialized)
STUB(gst_version_string)
STUB(gst_core_error_quark)
STUB(gst_stream_error_quark)
STUB(gst_resource_error_quark)
STUB(gst_object_ref)
STUB(gst_object_unref)
STUB(gst_object_ref_sink)
STUB(gst_object_get_name)
STUB(gst_object_set_name)
STUB(gst_object_get_parent)
STUB(gst_object_has_as_ancestor)
STUB(gst_mini_object_ref)
STUB(gst_mini_object_unref)
STUB(gst_mini_object_copy)
STUB(gst_mini_object_is_writable)
STUB(gst_mini_object_make_writable)
STUB(gst_parse_launch)
STUB(gst_parse_bin_from_description)
STUB(gst_bin_add)
STUB(gst_bin_remove)
STUB(gst_bin_get_by_name)
STUB(gst_bin_get_by_name_recurse_up)
STUB(gst_bin_get_by_interface)
STUB(gst_bin_get_type)
STUB(gst_bin_iterate_elements)
STUB(gst_bin_find_unlinked_pad)
STUB(gst_bin_recalculate_latency)
STUB(gst_iterator_next)
STUB(gst_iterator_resync)
STUB(gst_iterator_free)
STUB(gst_pipeline_new)
STUB(gst_pipeline_set_latency)
STUB(gst_pipeline_get_latency)
STUB(gst_pipeline_set_delay)
STUB(gst_pipeline_get_delay)
STUB(gst_pipeline_set_auto_flush_bus)
STUB(gst_pipeline_use_clock)
STUB(gst_pipeline_auto_clock)
STUB(gst_element_get_type)
STUB(gst_element_set_state)
STUB(gst_element_get_state)
STUB(gst_element_get_bus)
STUB(gst_element_get_clock)
STUB(gst_element_set_clock)
STUB(gst_element_get_base_time)
STUB(gst_element_set_base_time)
STUB(gst_element_get_start_time)
STUB(gst_element_set_start_time)
STUB(gst_element_sync_state_with_parent)
STUB(gst_element_set_locked_state)
STUB(gst_element_is_locked_state)
#ifdef STANDIN_WITH_FALLBACK
STUB(gst_element_get_request_pad)
#endif
