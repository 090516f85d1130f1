/*
 * Builds the list of GLib, GObject and GStreamer functions that the program reaches through the
 * function variables of api. RegisterSymbols wraps the caller's list in a short-lived TSymbolTable
 * and passes it through one registration function per library or core group. Each of these first
 * sets the current library on the table, then appends an entry per function with the variable's
 * address, the symbol name and whether it is required. No library is opened and no variable is
 * written here; the entries hold what a later binding step needs for that. The current library is
 * the one piece of state shared between the calls, so SetModule has to come before the entries it
 * applies to.
 */
#include "runtime/FlumariApi.h"

#include <memory>

namespace flumari {

namespace {

// Function variables hold plain entry points; on x86-64 Linux a function pointer and a
// data pointer have the same representation, which dlsym relies on as well.
template <class Fn>
void** TargetOf(Fn*& variable) {
  // The result is the address of the variable, not its value, so the variable may still be null
  // when it is registered. The parameter is a reference to a non-const pointer, so a temporary or
  // a const pointer does not compile. The cast drops the signature: nothing after this point can
  // check that the symbol's real type matches the type the variable was declared with.
  return reinterpret_cast<void**>(&variable);
}

// Appends entries to a list it does not own. The public templates accept a variable of whatever
// function type and reduce it to void**, so the private AddSymbol needs no template and is the one
// place where an entry is built.
class TSymbolTable {
 public:
  // Keeps a reference to the list, so the list must outlive the table. Entries already in the list
  // stay, and new ones go behind them.
  explicit TSymbolTable(TGstSymbolList& list) : List(list) {}

  // Applies to the entries added afterwards and stays in force until the next call; entries added
  // before keep the library they were given.
  void SetModule(TGstLibraryModule module) { Module = module; }

  // Adds an entry with a single name, marked as required. Fn is deduced from the variable, so
  // callers never spell out a function type.
  template <class Fn>
  void AddRequiredSymbol(Fn*& variable, const char* name) {
    // The empty literal means that there is no alternative name. It is a real string rather than a
    // null pointer, so the alternative can be handled as text in each entry.
    AddSymbol(TargetOf(variable), name, "", true);
  }

  // The version that introduced the function documents the entry; binding ignores it.
  template <class Fn>
  void AddOptionalSymbol(Fn*& variable, const char* name, int major, int minor) {
    // Differs from a required entry by the last argument alone. Code that calls through such a
    // variable has to expect that an older GStreamer does not offer the function.
    AddSymbol(TargetOf(variable), name, "", false);
  }

  // For a function that older library versions export under another name. One variable serves both
  // names, so the two functions must have the same parameters and result; the compiler cannot
  // check this, because the fallback arrives as text. The version numbers are documentation here
  // too.
  template <class Fn>
  void AddSymbolWithFallback(Fn*& variable, const char* name, const char* fallback, int major,
                             int minor) {
    // Still marked as required: the newer name may be absent, but the program relies on one of the
    // two being there.
    AddSymbol(TargetOf(variable), name, fallback, true);
  }

 private:
  // Builds one entry from the arguments and the current library and appends it. Neither the names
  // nor the target are checked for duplicates, so registering a function twice gives two entries
  // with the same target.
  void AddSymbol(void** target, const char* name, const char* altName, bool required) {
    // The list holds its items by unique_ptr, so an item keeps its address when the list grows,
    // and it is freed with the list rather than with this table.
    auto item = std::make_unique<TGstSymbolItem>();
    // Points at a variable of static storage duration, so it stays valid after the table is gone.
    item->Target = target;
    item->Module = Module;
    // Both names come from string literals that the macros below produce. Literals live as long as
    // the program, so they stay valid however the item stores them.
    item->Name = name;
    item->AltName = altName;
    item->Required = required;
    // After the move the local pointer is null; the item must not be touched through it any more.
    List.push_back(std::move(item));
  }

  // A reference rather than a copy: the entries have to arrive in the caller's list, as the table
  // itself is discarded when RegisterSymbols returns.
  TGstSymbolList& List;
  // The starting value gives entries a defined library even before the first SetModule call.
  TGstLibraryModule Module = glmGLib;
};

// The variable and the symbol name come from the same token, so they cannot drift apart:
// REQUIRED(g_free) becomes table.AddRequiredSymbol(api::g_free, "g_free"). The macros expect a
// local variable or parameter called table. A function-like macro with the function's name does
// not disturb this, since no opening parenthesis follows the name.
#define REQUIRED(fn) table.AddRequiredSymbol(api::fn, #fn)
// The version is written as two numbers, major and minor: 1, 18 stands for GStreamer 1.18.
#define OPTIONAL(fn, major, minor) table.AddOptionalSymbol(api::fn, #fn, major, minor)
// The fallback is turned into text and not looked up in api, so the older function needs no
// variable of its own.
#define WITH_FALLBACK(fn, fallback, major, minor) \
  table.AddSymbolWithFallback(api::fn, #fn, #fallback, major, minor)

// GLib
void RegisterGLib(TSymbolTable& table) {
  // Repeats the table's starting value, so that the group stays correct if it is ever called after
  // another one.
  table.SetModule(glmGLib);
  REQUIRED(g_free);
  REQUIRED(g_strdup);
  REQUIRED(g_error_free);
  REQUIRED(g_clear_error);
  REQUIRED(g_setenv);
  REQUIRED(g_getenv);
  REQUIRED(g_unsetenv);
  REQUIRED(g_list_free);
  REQUIRED(g_list_free_full);
  REQUIRED(g_list_length);
}

// GObject
void RegisterGObject(TSymbolTable& table) {
  // Without this line the entries below would carry glmGLib from the group before, although these
  // functions live in the GObject library.
  table.SetModule(glmGObject);
  REQUIRED(g_type_name);
  REQUIRED(g_type_from_name);
  REQUIRED(g_type_is_a);
  REQUIRED(g_type_fundamental);
  REQUIRED(g_type_check_instance_is_a);
  REQUIRED(g_type_register_static);
  REQUIRED(g_type_class_peek_parent);
  REQUIRED(g_object_new);
  REQUIRED(g_object_ref);
  REQUIRED(g_object_unref);
  REQUIRED(g_object_ref_sink);
  REQUIRED(g_object_is_floating);
  REQUIRED(g_object_set_property);
  REQUIRED(g_object_get_property);
  REQUIRED(g_object_class_find_property);
  REQUIRED(g_object_class_list_properties);
  // g_signal_connect and its relatives are macros around this function and have no symbol of their
  // own, so the function beneath them has to be named. The same holds for
  // g_signal_handlers_disconnect_matched further down.
  REQUIRED(g_signal_connect_data);
  REQUIRED(g_signal_handler_disconnect);
  REQUIRED(g_signal_handler_is_connected);
  REQUIRED(g_signal_handlers_disconnect_matched);
  REQUIRED(g_value_init);
  REQUIRED(g_value_unset);
  REQUIRED(g_value_reset);
  REQUIRED(g_value_copy);
  REQUIRED(g_value_transform);
  REQUIRED(g_value_set_boolean);
  REQUIRED(g_value_get_boolean);
  REQUIRED(g_value_set_int);
  REQUIRED(g_value_get_int);
  REQUIRED(g_value_set_uint);
  REQUIRED(g_value_get_uint);
  REQUIRED(g_value_set_int64);
  REQUIRED(g_value_get_int64);
  REQUIRED(g_value_set_uint64);
  REQUIRED(g_value_get_uint64);
  REQUIRED(g_value_set_float);
  REQUIRED(g_value_get_float);
  REQUIRED(g_value_set_double);
  REQUIRED(g_value_get_double);
  REQUIRED(g_value_set_string);
  REQUIRED(g_value_get_string);
  REQUIRED(g_value_set_enum);
  REQUIRED(g_value_get_enum);
  REQUIRED(g_value_set_flags);
  REQUIRED(g_value_get_flags);
  REQUIRED(g_value_set_object);
  REQUIRED(g_value_get_object);
  REQUIRED(g_value_set_pointer);
  REQUIRED(g_value_get_pointer);
  REQUIRED(g_value_set_boxed);
  REQUIRED(g_value_get_boxed);
}

// GStreamer core, group 1: Initialisation, objects, parsing, bins, iterators, pipelines
void RegisterCoreGroup1(TSymbolTable& table) {
  // The six core groups set the same library. A function can move from one core group to another
  // without any change to its entry except the position in the list.
  table.SetModule(glmGstreamer);
  REQUIRED(gst_init_check);
  REQUIRED(gst_is_initialized);
  REQUIRED(gst_deinit);
  REQUIRED(gst_version);
  REQUIRED(gst_version_string);
  // GST_CORE_ERROR, GST_STREAM_ERROR and GST_RESOURCE_ERROR are macros that call these three
  // functions; comparing an error's domain therefore goes through them.
  REQUIRED(gst_core_error_quark);
  REQUIRED(gst_stream_error_quark);
  REQUIRED(gst_resource_error_quark);
  REQUIRED(gst_object_ref);
  REQUIRED(gst_object_unref);
  REQUIRED(gst_object_ref_sink);
  REQUIRED(gst_object_get_name);
  REQUIRED(gst_object_set_name);
  REQUIRED(gst_object_get_parent);
  REQUIRED(gst_object_get_path_string);
  REQUIRED(gst_object_has_as_ancestor);
  // Buffers, caps, events, messages, queries and samples are mini objects and are counted with
  // this pair. Elements, pads, buses and clocks are GstObjects and use gst_object_ref and
  // gst_object_unref above; the two families must not be mixed.
  REQUIRED(gst_mini_object_ref);
  REQUIRED(gst_mini_object_unref);
  REQUIRED(gst_mini_object_copy);
  REQUIRED(gst_mini_object_is_writable);
  REQUIRED(gst_mini_object_make_writable);
  REQUIRED(gst_parse_launch);
  REQUIRED(gst_parse_bin_from_description);
  REQUIRED(gst_bin_new);
  REQUIRED(gst_bin_add);
  REQUIRED(gst_bin_remove);
  REQUIRED(gst_bin_get_by_name);
  REQUIRED(gst_bin_get_by_name_recurse_up);
  REQUIRED(gst_bin_get_by_interface);
  REQUIRED(gst_bin_get_type);
  REQUIRED(gst_bin_iterate_elements);
  REQUIRED(gst_bin_iterate_recurse);
  REQUIRED(gst_bin_find_unlinked_pad);
  REQUIRED(gst_bin_recalculate_latency);
  REQUIRED(gst_iterator_next);
  REQUIRED(gst_iterator_resync);
  REQUIRED(gst_iterator_free);
  REQUIRED(gst_pipeline_new);
  REQUIRED(gst_pipeline_set_latency);
  REQUIRED(gst_pipeline_get_latency);
  REQUIRED(gst_pipeline_set_delay);
  REQUIRED(gst_pipeline_get_delay);
  REQUIRED(gst_pipeline_set_auto_flush_bus);
  REQUIRED(gst_pipeline_use_clock);
  REQUIRED(gst_pipeline_auto_clock);
}

// GStreamer core, group 2: Elements, factories, plug-in features, plug-ins, registry
void RegisterCoreGroup2(TSymbolTable& table) {
  table.SetModule(glmGstreamer);
  REQUIRED(gst_element_get_type);
  REQUIRED(gst_element_set_state);
  REQUIRED(gst_element_get_state);
  REQUIRED(gst_element_get_bus);
  REQUIRED(gst_element_set_bus);
  REQUIRED(gst_element_get_clock);
  REQUIRED(gst_element_set_clock);
  REQUIRED(gst_element_get_base_time);
  REQUIRED(gst_element_set_base_time);
  REQUIRED(gst_element_get_start_time);
  REQUIRED(gst_element_set_start_time);
  REQUIRED(gst_element_sync_state_with_parent);
  REQUIRED(gst_element_set_locked_state);
  REQUIRED(gst_element_is_locked_state);
  // GStreamer 1.20 renamed gst_element_get_request_pad to this name and kept the parameters and
  // the result. The entry carries "gst_element_request_pad_simple" as its name and
  // "gst_element_get_request_pad" as the alternative, so versions before 1.20 can be served
  // through the same variable.
  WITH_FALLBACK(gst_element_request_pad_simple, gst_element_get_request_pad, 1, 20);
  REQUIRED(gst_element_release_request_pad);
  REQUIRED(gst_element_get_static_pad);
  REQUIRED(gst_element_iterate_src_pads);
  REQUIRED(gst_element_add_pad);
  REQUIRED(gst_element_remove_pad);
  REQUIRED(gst_element_link);
  REQUIRED(gst_element_link_pads);
  REQUIRED(gst_element_link_filtered);
  REQUIRED(gst_element_unlink);
  REQUIRED(gst_element_send_event);
  REQUIRED(gst_element_query);
  REQUIRED(gst_element_query_position);
  REQUIRED(gst_element_query_duration);
  REQUIRED(gst_element_seek_simple);
  REQUIRED(gst_element_seek);
  REQUIRED(gst_element_post_message);
  REQUIRED(gst_element_get_factory);
  REQUIRED(gst_element_call_async);
  // Without this function and the next one, the same times can be worked out from the element's
  // clock and base time, whose getters are required above.
  OPTIONAL(gst_element_get_current_running_time, 1, 18);
  OPTIONAL(gst_element_get_current_clock_time, 1, 18);
  REQUIRED(gst_element_factory_make);
  REQUIRED(gst_element_factory_find);
  REQUIRED(gst_element_factory_create);
  REQUIRED(gst_element_factory_get_metadata);
  REQUIRED(gst_element_factory_get_num_pad_templates);
  REQUIRED(gst_element_factory_get_static_pad_templates);
  REQUIRED(gst_element_factory_can_sink_all_caps);
  REQUIRED(gst_element_factory_can_src_all_caps);
  REQUIRED(gst_element_factory_can_sink_any_caps);
  REQUIRED(gst_element_factory_can_src_any_caps);
  REQUIRED(gst_element_factory_list_get_elements);
  REQUIRED(gst_element_factory_list_filter);
  REQUIRED(gst_element_factory_list_is_type);
  REQUIRED(gst_element_make_from_uri);
  REQUIRED(gst_plugin_feature_list_free);
  REQUIRED(gst_plugin_feature_get_rank);
  REQUIRED(gst_plugin_feature_set_rank);
  REQUIRED(gst_plugin_feature_check_version);
  REQUIRED(gst_plugin_feature_get_plugin);
  REQUIRED(gst_plugin_get_name);
  REQUIRED(gst_plugin_get_description);
  REQUIRED(gst_plugin_get_filename);
  REQUIRED(gst_plugin_get_license);
  REQUIRED(gst_plugin_get_source);
  REQUIRED(gst_plugin_get_package);
  REQUIRED(gst_plugin_get_origin);
  REQUIRED(gst_plugin_get_version);
  REQUIRED(gst_registry_get);
  REQUIRED(gst_registry_find_plugin);
  REQUIRED(gst_registry_find_feature);
  REQUIRED(gst_registry_lookup_feature);
  REQUIRED(gst_update_registry);
}

// GStreamer core, group 3: Bus and messages
void RegisterCoreGroup3(TSymbolTable& table) {
  table.SetModule(glmGstreamer);
  REQUIRED(gst_bus_new);
  REQUIRED(gst_bus_pop);
  REQUIRED(gst_bus_pop_filtered);
  REQUIRED(gst_bus_timed_pop);
  REQUIRED(gst_bus_timed_pop_filtered);
  REQUIRED(gst_bus_peek);
  REQUIRED(gst_bus_have_pending);
  REQUIRED(gst_bus_post);
  REQUIRED(gst_bus_set_flushing);
  REQUIRED(gst_bus_set_sync_handler);
  REQUIRED(gst_message_get_type);
  REQUIRED(gst_message_type_get_name);
  REQUIRED(gst_message_get_seqnum);
  REQUIRED(gst_message_get_structure);
  REQUIRED(gst_message_has_name);
  REQUIRED(gst_message_new_eos);
  REQUIRED(gst_message_new_async_done);
  REQUIRED(gst_message_new_application);
  REQUIRED(gst_message_new_element);
  REQUIRED(gst_message_new_custom);
  REQUIRED(gst_message_parse_error);
  REQUIRED(gst_message_parse_error_details);
  REQUIRED(gst_message_parse_warning);
  REQUIRED(gst_message_parse_info);
  REQUIRED(gst_message_parse_state_changed);
  REQUIRED(gst_message_parse_buffering);
  REQUIRED(gst_message_parse_buffering_stats);
  REQUIRED(gst_message_parse_clock_lost);
  REQUIRED(gst_message_parse_new_clock);
  REQUIRED(gst_message_parse_request_state);
  REQUIRED(gst_message_parse_async_done);
}

// GStreamer core, group 4: Structures, caps, values, fractions, ranges, lists and arrays
void RegisterCoreGroup4(TSymbolTable& table) {
  table.SetModule(glmGstreamer);
  REQUIRED(gst_structure_get_type);
  REQUIRED(gst_structure_new_empty);
  // A GstStructure has no reference count, so one that the program owns is released with this
  // function and not with gst_mini_object_unref.
  REQUIRED(gst_structure_free);
  REQUIRED(gst_structure_from_string);
  REQUIRED(gst_structure_to_string);
  REQUIRED(gst_structure_has_name);
  REQUIRED(gst_structure_get_name);
  REQUIRED(gst_structure_has_field);
  REQUIRED(gst_structure_n_fields);
  REQUIRED(gst_structure_nth_field_name);
  REQUIRED(gst_structure_get_value);
  REQUIRED(gst_structure_set_value);
  REQUIRED(gst_structure_get_string);
  REQUIRED(gst_structure_get_boolean);
  REQUIRED(gst_structure_get_int);
  REQUIRED(gst_structure_get_uint);
  REQUIRED(gst_structure_get_double);
  REQUIRED(gst_structure_get_fraction);
  REQUIRED(gst_structure_get_clock_time);
  REQUIRED(gst_caps_get_type);
  REQUIRED(gst_caps_new_empty);
  REQUIRED(gst_caps_new_any);
  REQUIRED(gst_caps_new_empty_simple);
  REQUIRED(gst_caps_from_string);
  REQUIRED(gst_caps_to_string);
  REQUIRED(gst_caps_get_size);
  REQUIRED(gst_caps_get_structure);
  REQUIRED(gst_caps_append_structure);
  REQUIRED(gst_caps_is_any);
  REQUIRED(gst_caps_is_empty);
  REQUIRED(gst_caps_is_fixed);
  REQUIRED(gst_caps_is_equal);
  REQUIRED(gst_caps_is_subset);
  REQUIRED(gst_caps_can_intersect);
  REQUIRED(gst_caps_intersect);
  REQUIRED(gst_value_set_caps);
  REQUIRED(gst_value_get_caps);
  REQUIRED(gst_value_serialize);
  REQUIRED(gst_value_deserialize);
  REQUIRED(gst_fraction_get_type);
  REQUIRED(gst_value_set_fraction);
  REQUIRED(gst_value_get_fraction_numerator);
  REQUIRED(gst_value_get_fraction_denominator);
  REQUIRED(gst_int_range_get_type);
  REQUIRED(gst_value_get_int_range_min);
  REQUIRED(gst_value_get_int_range_max);
  REQUIRED(gst_fraction_range_get_type);
  REQUIRED(gst_value_get_fraction_range_min);
  REQUIRED(gst_value_get_fraction_range_max);
  REQUIRED(gst_value_list_get_type);
  REQUIRED(gst_value_list_get_size);
  REQUIRED(gst_value_list_get_value);
  REQUIRED(gst_value_array_get_type);
  REQUIRED(gst_value_array_get_size);
  REQUIRED(gst_value_array_get_value);
}

// GStreamer core, group 5: Pads, probes, templates, ghost pads
void RegisterCoreGroup5(TSymbolTable& table) {
  table.SetModule(glmGstreamer);
  REQUIRED(gst_pad_link);
  REQUIRED(gst_pad_unlink);
  REQUIRED(gst_pad_is_linked);
  REQUIRED(gst_pad_set_active);
  REQUIRED(gst_pad_is_blocked);
  REQUIRED(gst_pad_get_peer);
  REQUIRED(gst_pad_get_direction);
  REQUIRED(gst_pad_get_parent_element);
  REQUIRED(gst_pad_get_pad_template);
  REQUIRED(gst_pad_send_event);
  REQUIRED(gst_pad_push_event);
  REQUIRED(gst_pad_push);
  REQUIRED(gst_pad_add_probe);
  REQUIRED(gst_pad_remove_probe);
  REQUIRED(gst_pad_set_offset);
  REQUIRED(gst_pad_get_offset);
  REQUIRED(gst_pad_get_current_caps);
  REQUIRED(gst_pad_has_current_caps);
  REQUIRED(gst_pad_query_caps);
  REQUIRED(gst_pad_peer_query);
  REQUIRED(gst_pad_probe_info_get_event);
  REQUIRED(gst_pad_probe_info_get_buffer);
  REQUIRED(gst_pad_probe_info_get_query);
  REQUIRED(gst_pad_probe_info_get_buffer_list);
  REQUIRED(gst_pad_get_sticky_event);
  REQUIRED(gst_pad_template_get_caps);
  REQUIRED(gst_static_pad_template_get_caps);
  REQUIRED(gst_ghost_pad_new);
  REQUIRED(gst_ghost_pad_new_no_target);
  REQUIRED(gst_ghost_pad_set_target);
  REQUIRED(gst_ghost_pad_get_target);
  // Not required, so GStreamer versions before 1.18 do not count as incomplete because of it.
  OPTIONAL(gst_pad_get_single_internal_link, 1, 18);
}

// GStreamer core, group 6: Events, segments, tags, queries, clock, samples, buffers, utilities, URIs, debugging, devices
void RegisterCoreGroup6(TSymbolTable& table) {
  // Tags, samples, buffers, buffer pools and the device monitor are all part of the core library,
  // so they need no library of their own here.
  table.SetModule(glmGstreamer);
  REQUIRED(gst_event_type_get_name);
  REQUIRED(gst_event_get_structure);
  REQUIRED(gst_event_has_name);
  REQUIRED(gst_event_get_seqnum);
  REQUIRED(gst_event_new_eos);
  REQUIRED(gst_event_new_flush_start);
  REQUIRED(gst_event_new_flush_stop);
  REQUIRED(gst_event_new_seek);
  REQUIRED(gst_event_new_reconfigure);
  REQUIRED(gst_event_new_custom);
  REQUIRED(gst_event_parse_caps);
  REQUIRED(gst_event_parse_segment);
  REQUIRED(gst_event_new_segment);
  REQUIRED(gst_event_set_seqnum);
  REQUIRED(gst_segment_init);
  REQUIRED(gst_segment_copy_into);
  REQUIRED(gst_event_parse_tag);
  REQUIRED(gst_tag_list_get_string);
  REQUIRED(gst_tag_list_get_scope);
  REQUIRED(gst_segment_to_running_time);
  REQUIRED(gst_segment_to_stream_time);
  REQUIRED(gst_query_new_position);
  REQUIRED(gst_query_parse_position);
  REQUIRED(gst_query_new_duration);
  REQUIRED(gst_query_parse_duration);
  REQUIRED(gst_query_new_latency);
  REQUIRED(gst_query_parse_latency);
  REQUIRED(gst_query_new_seeking);
  REQUIRED(gst_query_parse_seeking);
  REQUIRED(gst_query_type_get_name);
  REQUIRED(gst_query_parse_caps);
  REQUIRED(gst_query_set_caps_result);
  REQUIRED(gst_query_set_accept_caps_result);
  REQUIRED(gst_clock_get_time);
  REQUIRED(gst_system_clock_obtain);
  REQUIRED(gst_sample_get_buffer);
  REQUIRED(gst_sample_get_caps);
  REQUIRED(gst_sample_get_info);
  REQUIRED(gst_sample_get_segment);
  REQUIRED(gst_buffer_get_meta);
  REQUIRED(gst_sample_new);
  REQUIRED(gst_buffer_new_allocate);
  REQUIRED(gst_buffer_get_size);
  REQUIRED(gst_buffer_list_length);
  REQUIRED(gst_buffer_list_new);
  REQUIRED(gst_buffer_list_insert);
  REQUIRED(gst_buffer_new);
  REQUIRED(gst_buffer_new_wrapped_full);
  REQUIRED(gst_buffer_pool_get_type);
  REQUIRED(gst_buffer_pool_get_config);
  REQUIRED(gst_buffer_pool_config_get_params);
  REQUIRED(gst_query_parse_allocation);
  REQUIRED(gst_query_add_allocation_pool);
  REQUIRED(gst_buffer_list_get);
  REQUIRED(gst_buffer_map);
  REQUIRED(gst_buffer_unmap);
  REQUIRED(gst_buffer_fill);
  REQUIRED(gst_buffer_extract);
  REQUIRED(gst_util_set_object_arg);
  REQUIRED(gst_util_get_timestamp);
  REQUIRED(gst_util_uint64_scale);
  REQUIRED(gst_util_uint64_scale_int);
  REQUIRED(gst_util_double_to_fraction);
  REQUIRED(gst_filename_to_uri);
  REQUIRED(gst_uri_is_valid);
  REQUIRED(gst_uri_get_protocol);
  REQUIRED(gst_uri_protocol_is_supported);
  REQUIRED(gst_debug_set_active);
  REQUIRED(gst_debug_set_default_threshold);
  REQUIRED(gst_debug_get_default_threshold);
  REQUIRED(gst_debug_set_threshold_for_name);
  REQUIRED(gst_debug_set_threshold_from_string);
  REQUIRED(gst_debug_bin_to_dot_file);
  REQUIRED(gst_debug_bin_to_dot_file_with_ts);
  REQUIRED(gst_device_monitor_new);
  REQUIRED(gst_device_monitor_add_filter);
  REQUIRED(gst_device_monitor_remove_filter);
  REQUIRED(gst_device_monitor_start);
  REQUIRED(gst_device_monitor_stop);
  REQUIRED(gst_device_monitor_get_devices);
  REQUIRED(gst_device_monitor_get_bus);
  REQUIRED(gst_device_get_display_name);
  REQUIRED(gst_device_get_device_class);
  REQUIRED(gst_device_get_caps);
  REQUIRED(gst_device_get_properties);
  REQUIRED(gst_device_create_element);
  REQUIRED(gst_device_has_classes);
}

// GStreamer video
void RegisterVideo(TSymbolTable& table) {
  // Has to change the library although the names begin with gst_ as before: the entries are told
  // apart by this setting, not by their prefix.
  table.SetModule(glmGstVideo);
  REQUIRED(gst_video_overlay_get_type);
  REQUIRED(gst_video_overlay_set_window_handle);
  REQUIRED(gst_video_overlay_expose);
  REQUIRED(gst_video_overlay_handle_events);
  REQUIRED(gst_video_overlay_set_render_rectangle);
  REQUIRED(gst_is_video_overlay_prepare_window_handle_message);
  REQUIRED(gst_video_event_new_upstream_force_key_unit);
  REQUIRED(gst_video_event_new_downstream_force_key_unit);
  REQUIRED(gst_video_event_is_force_key_unit);
  REQUIRED(gst_video_format_from_string);
  REQUIRED(gst_video_format_to_string);
  REQUIRED(gst_video_convert_sample);
  // gst_buffer_get_meta, registered with the core functions, takes this type to find the video
  // description attached to a buffer; the type itself comes from the video library.
  REQUIRED(gst_video_meta_api_get_type);
}

// GStreamer audio
void RegisterAudio(TSymbolTable& table) {
  table.SetModule(glmGstAudio);
  REQUIRED(gst_stream_volume_get_type);
  REQUIRED(gst_stream_volume_set_volume);
  REQUIRED(gst_stream_volume_get_volume);
  REQUIRED(gst_stream_volume_set_mute);
  REQUIRED(gst_stream_volume_get_mute);
  REQUIRED(gst_stream_volume_convert_volume);
  REQUIRED(gst_audio_format_from_string);
  REQUIRED(gst_audio_format_to_string);
}

// GStreamer app
void RegisterApp(TSymbolTable& table) {
  table.SetModule(glmGstApp);
  REQUIRED(gst_app_sink_get_type);
  REQUIRED(gst_app_sink_set_callbacks);
  REQUIRED(gst_app_sink_set_caps);
  REQUIRED(gst_app_sink_get_caps);
  REQUIRED(gst_app_sink_set_emit_signals);
  REQUIRED(gst_app_sink_set_max_buffers);
  REQUIRED(gst_app_sink_set_drop);
  REQUIRED(gst_app_sink_set_wait_on_eos);
  REQUIRED(gst_app_sink_is_eos);
  REQUIRED(gst_app_sink_pull_sample);
  REQUIRED(gst_app_sink_pull_preroll);
  REQUIRED(gst_app_sink_try_pull_sample);
  REQUIRED(gst_app_sink_try_pull_preroll);
}

// GStreamer pbutils
void RegisterPbUtils(TSymbolTable& table) {
  table.SetModule(glmGstPbUtils);
  // This library has an initialiser of its own, separate from gst_init_check of the core.
  REQUIRED(gst_pb_utils_init);
  REQUIRED(gst_is_missing_plugin_message);
  REQUIRED(gst_missing_plugin_message_get_description);
  REQUIRED(gst_missing_plugin_message_get_installer_detail);
  REQUIRED(gst_pb_utils_get_codec_description);
  REQUIRED(gst_pb_utils_get_element_description);
  // The one entry of this library that may be absent; callers need another way to describe a codec
  // on versions before 1.20.
  OPTIONAL(gst_codec_utils_caps_get_mime_codec, 1, 20);
}

#undef REQUIRED
#undef OPTIONAL
#undef WITH_FALLBACK

}  // namespace

// Appends the whole set on each call without clearing the list first, so a second call with the
// same list doubles its entries. The list must stay alive for the duration of the call; the table
// is not needed afterwards.
void RegisterSymbols(TGstSymbolList& list) {
  TSymbolTable table(list);
  // The order of these calls is the order of the entries: GLib first, then GObject, the core, and
  // the libraries built on the core. Each function sets its own library, so changing the order
  // would move entries but not mislabel them.
  RegisterGLib(table);
  RegisterGObject(table);
  RegisterCoreGroup1(table);
  RegisterCoreGroup2(table);
  RegisterCoreGroup3(table);
  RegisterCoreGroup4(table);
  RegisterCoreGroup5(table);
  RegisterCoreGroup6(table);
  RegisterVideo(table);
  RegisterAudio(table);
  RegisterApp(table);
  RegisterPbUtils(table);
}

}  // namespace flumari
