// The GLib and GStreamer functions that the package calls, one variable per function.
//
// Each variable has the name and C prototype of the public function and stays null until
// TGstLibrary::Load binds it; code calls flumari::api::gst_element_factory_make(...) and so
// on. RegisterSymbols lists every variable with its module, name and fallback, in the order
// in which Load binds them.
#pragma once

#include <string>

#include "base/Lists.h"
#include "runtime/FlumariLibraryModule.h"
#include "runtime/FlumariTypes.h"

// GLib defines these as macros that call the linked function; the bound variables below
// take their names, so the macros must not stand in the way.
#undef g_type_is_a
#undef g_object_ref
#undef g_object_ref_sink

namespace flumari::api {

// GLib
inline decltype(&::g_free) g_free = nullptr;
// The copy belongs to the caller and goes back through the bound g_free, because the C runtime's
// free may work on another heap. As inline variables these pointers have one instance for the
// whole program, so binding them once serves all translation units. They are plain pointers
// without locking, so binding must be complete before another thread calls through them.
inline decltype(&::g_strdup) g_strdup = nullptr;
inline decltype(&::g_error_free) g_error_free = nullptr;
// Takes the address of the error pointer, accepts a pointer that is already null, and sets it to
// null after freeing. That makes it the better choice on shared cleanup paths, whereas
// g_error_free needs an actual error and leaves the caller's pointer dangling.
inline decltype(&::g_clear_error) g_clear_error = nullptr;
// Changes the environment of the whole process, which is not thread-safe against concurrent
// readers. Variables that GStreamer reads while it initialises must be set before gst_init_check
// runs; a later change has no effect on what was already read.
inline decltype(&::g_setenv) g_setenv = nullptr;
inline decltype(&::g_getenv) g_getenv = nullptr;
inline decltype(&::g_unsetenv) g_unsetenv = nullptr;
inline decltype(&::g_list_free) g_list_free = nullptr;
// Applies a destroy function to the data of the nodes before freeing the list, while g_list_free
// releases the nodes alone and leaves the elements to the caller. Choosing the wrong one either
// leaks references or drops references that were only borrowed.
inline decltype(&::g_list_free_full) g_list_free_full = nullptr;
inline decltype(&::g_list_length) g_list_length = nullptr;

// GObject
inline decltype(&::g_type_name) g_type_name = nullptr;
// Yields 0 for a type that is not registered yet. GStreamer types are often registered lazily,
// when their get_type function first runs or their plug-in is loaded, so 0 does not prove that the
// type cannot exist.
inline decltype(&::g_type_from_name) g_type_from_name = nullptr;
// A function-like macro expands only before an opening parenthesis, so this declaration would
// compile even with the GLib macro defined. A call such as flumari::api::g_type_is_a(a, b) would
// not: the macro text would land after the namespace qualifier. Headers that define the macro must
// therefore be included before the #undef lines take effect.
inline decltype(&::g_type_is_a) g_type_is_a = nullptr;
// Reduces a derived type to its base kind, which is what a choice among the g_value_set_ and
// g_value_get_ functions needs. The type of a GstState property, for example, reduces to
// G_TYPE_ENUM and so calls for the enum accessors rather than the int ones.
inline decltype(&::g_type_fundamental) g_type_fundamental = nullptr;
// GLib's type-check macros expand to the unqualified function name, so ordinary name lookup at the
// place of use decides whether they reach the linked function or this variable. Naming the
// variable with its namespace makes the choice explicit.
inline decltype(&::g_type_check_instance_is_a) g_type_check_instance_is_a = nullptr;
// A type name can be registered once per process, and a static type stays registered until the
// process ends. The class and instance callbacks handed over here must therefore stay loaded for
// just as long.
inline decltype(&::g_type_register_static) g_type_register_static = nullptr;
inline decltype(&::g_type_class_peek_parent) g_type_class_peek_parent = nullptr;
// Variadic: name and value pairs must end with a null pointer, and no conversion to the property's
// type takes place. A 64-bit property needs a 64-bit argument; passing a plain int makes the
// callee read the wrong number of bytes. Objects derived from GInitiallyUnowned come back with a
// floating reference.
inline decltype(&::g_object_new) g_object_new = nullptr;
// With the macro undefined, this returns an untyped gpointer, so C++ callers have to cast the
// result back to their own type.
inline decltype(&::g_object_ref) g_object_ref = nullptr;
inline decltype(&::g_object_unref) g_object_unref = nullptr;
// Turns a floating reference into an owned one without raising the count, but adds a reference
// when the object is no longer floating. Either way the caller ends up owning one reference to
// release, which makes it suitable for newly created elements that the code keeps for itself.
inline decltype(&::g_object_ref_sink) g_object_ref_sink = nullptr;
inline decltype(&::g_object_is_floating) g_object_is_floating = nullptr;
inline decltype(&::g_object_set_property) g_object_set_property = nullptr;
// The GValue should already be initialised to the property's type or to one it can be transformed
// into. It must be unset afterwards, since it may then own a string copy or an object reference.
inline decltype(&::g_object_get_property) g_object_get_property = nullptr;
// Works on the class rather than the instance and gives null for an unknown name, so it can test
// for a property before setting it. The returned GParamSpec is borrowed, as are the entries from
// g_object_class_list_properties, whose array itself must go to g_free.
inline decltype(&::g_object_class_find_property) g_object_class_find_property = nullptr;
inline decltype(&::g_object_class_list_properties) g_object_class_list_properties = nullptr;
// The g_signal_connect family are macros over this function. The returned id is needed for a later
// disconnect, and 0 means that nothing was connected. The handler runs on the thread that emits
// the signal, which for pipeline elements is often a streaming thread, so the user data must stay
// valid until the handler is gone.
inline decltype(&::g_signal_connect_data) g_signal_connect_data = nullptr;
inline decltype(&::g_signal_handler_disconnect) g_signal_handler_disconnect = nullptr;
inline decltype(&::g_signal_handler_is_connected) g_signal_handler_is_connected = nullptr;
inline decltype(&::g_signal_handlers_disconnect_matched) g_signal_handlers_disconnect_matched = nullptr;
// Expects zero-filled memory; initialising a GValue that already holds a type is an error. Pair it
// with g_value_unset, or use g_value_reset to clear the content and keep the type for another
// round.
inline decltype(&::g_value_init) g_value_init = nullptr;
inline decltype(&::g_value_unset) g_value_unset = nullptr;
inline decltype(&::g_value_reset) g_value_reset = nullptr;
inline decltype(&::g_value_copy) g_value_copy = nullptr;
// Both values must be initialised, and the destination's type selects the conversion: an int value
// of 5 transformed into a string value gives "5". The result is false when no conversion is
// registered, whereas g_value_copy needs compatible types from the start.
inline decltype(&::g_value_transform) g_value_transform = nullptr;
inline decltype(&::g_value_set_boolean) g_value_set_boolean = nullptr;
inline decltype(&::g_value_get_boolean) g_value_get_boolean = nullptr;
// The typed accessors check that the GValue holds their type and do not convert. Calling the int
// setter on a value initialised as uint is refused with a critical message and stores nothing, so
// the signed and unsigned variants are not interchangeable.
inline decltype(&::g_value_set_int) g_value_set_int = nullptr;
inline decltype(&::g_value_get_int) g_value_get_int = nullptr;
inline decltype(&::g_value_set_uint) g_value_set_uint = nullptr;
inline decltype(&::g_value_get_uint) g_value_get_uint = nullptr;
inline decltype(&::g_value_set_int64) g_value_set_int64 = nullptr;
inline decltype(&::g_value_get_int64) g_value_get_int64 = nullptr;
// GstClockTime is an unsigned 64-bit count of nanoseconds, so times belong here. A signed 32-bit
// integer would overflow after about 2.1 seconds, at 2,147,483,647 ns.
inline decltype(&::g_value_set_uint64) g_value_set_uint64 = nullptr;
inline decltype(&::g_value_get_uint64) g_value_get_uint64 = nullptr;
inline decltype(&::g_value_set_float) g_value_set_float = nullptr;
inline decltype(&::g_value_get_float) g_value_get_float = nullptr;
inline decltype(&::g_value_set_double) g_value_set_double = nullptr;
inline decltype(&::g_value_get_double) g_value_get_double = nullptr;
// Stores its own copy of the string. The matching getter lends that copy out, so its pointer
// becomes invalid once the value is unset or given another string.
inline decltype(&::g_value_set_string) g_value_set_string = nullptr;
inline decltype(&::g_value_get_string) g_value_get_string = nullptr;
inline decltype(&::g_value_set_enum) g_value_set_enum = nullptr;
inline decltype(&::g_value_get_enum) g_value_get_enum = nullptr;
inline decltype(&::g_value_set_flags) g_value_set_flags = nullptr;
inline decltype(&::g_value_get_flags) g_value_get_flags = nullptr;
// The value takes its own reference and the caller keeps the one it had. The getter returns a
// borrowed pointer, which needs a reference of its own if it is to outlive the GValue;
// g_value_set_pointer, by contrast, manages no lifetime at all.
inline decltype(&::g_value_set_object) g_value_set_object = nullptr;
inline decltype(&::g_value_get_object) g_value_get_object = nullptr;
inline decltype(&::g_value_set_pointer) g_value_set_pointer = nullptr;
inline decltype(&::g_value_get_pointer) g_value_get_pointer = nullptr;
inline decltype(&::g_value_set_boxed) g_value_set_boxed = nullptr;
inline decltype(&::g_value_get_boxed) g_value_get_boxed = nullptr;

// GStreamer core, group 1: Initialisation, objects, parsing, bins, iterators, pipelines
inline decltype(&::gst_init_check) gst_init_check = nullptr;
inline decltype(&::gst_is_initialized) gst_is_initialized = nullptr;
// Ends GStreamer for the rest of the process: it cannot be initialised again afterwards.
// Pipelines, buses and other objects must be released before the call, not after it.
inline decltype(&::gst_deinit) gst_deinit = nullptr;
inline decltype(&::gst_version) gst_version = nullptr;
inline decltype(&::gst_version_string) gst_version_string = nullptr;
// The header macro GST_CORE_ERROR expands to a call of the unqualified function, so comparing an
// error's domain through these three variables keeps to the bound library. Compare the domain
// before the code, since the same code number means different things in different domains.
inline decltype(&::gst_core_error_quark) gst_core_error_quark = nullptr;
inline decltype(&::gst_stream_error_quark) gst_stream_error_quark = nullptr;
inline decltype(&::gst_resource_error_quark) gst_resource_error_quark = nullptr;
inline decltype(&::gst_object_ref) gst_object_ref = nullptr;
inline decltype(&::gst_object_unref) gst_object_unref = nullptr;
inline decltype(&::gst_object_ref_sink) gst_object_ref_sink = nullptr;
// Returns a copy for g_free, not a pointer into the object. Renaming through gst_object_set_name
// fails once the object has a parent, so a name has to be chosen before gst_bin_add.
inline decltype(&::gst_object_get_name) gst_object_get_name = nullptr;
inline decltype(&::gst_object_set_name) gst_object_set_name = nullptr;
inline decltype(&::gst_object_get_parent) gst_object_get_parent = nullptr;
inline decltype(&::gst_object_get_path_string) gst_object_get_path_string = nullptr;
inline decltype(&::gst_object_has_as_ancestor) gst_object_has_as_ancestor = nullptr;
// Caps, buffers, events, messages, queries and samples are mini objects, not GObjects, so
// g_object_ref and gst_object_ref must not be used on them. Their typed ref and unref helpers in
// the headers come down to this pair.
inline decltype(&::gst_mini_object_ref) gst_mini_object_ref = nullptr;
inline decltype(&::gst_mini_object_unref) gst_mini_object_unref = nullptr;
inline decltype(&::gst_mini_object_copy) gst_mini_object_copy = nullptr;
inline decltype(&::gst_mini_object_is_writable) gst_mini_object_is_writable = nullptr;
// Consumes the caller's reference and returns either the same object or a copy, so the old pointer
// must be replaced by the result. An object with two references is not writable: changing it in
// place would alter what the other holder sees.
inline decltype(&::gst_mini_object_make_writable) gst_mini_object_make_writable = nullptr;
// Can return an element and set the error at the same time, when the description had a recoverable
// problem. A non-null result alone does not prove success, and the error has to be freed in that
// case too.
inline decltype(&::gst_parse_launch) gst_parse_launch = nullptr;
inline decltype(&::gst_parse_bin_from_description) gst_parse_bin_from_description = nullptr;
inline decltype(&::gst_bin_new) gst_bin_new = nullptr;
// The bin takes over the floating reference of a new element. Adding fails when a child of the
// same name is already there, and the result is the only sign of it.
inline decltype(&::gst_bin_add) gst_bin_add = nullptr;
// Drops the bin's reference, which may destroy the element. To go on using it, take a reference
// first; an element must also reach the NULL state before its last reference goes.
inline decltype(&::gst_bin_remove) gst_bin_remove = nullptr;
// Searches nested bins as well and returns a new reference that the caller must release; null
// means no match. The recurse_up variant continues into the parent bins when this one finds
// nothing.
inline decltype(&::gst_bin_get_by_name) gst_bin_get_by_name = nullptr;
inline decltype(&::gst_bin_get_by_name_recurse_up) gst_bin_get_by_name_recurse_up = nullptr;
inline decltype(&::gst_bin_get_by_interface) gst_bin_get_by_interface = nullptr;
inline decltype(&::gst_bin_get_type) gst_bin_get_type = nullptr;
inline decltype(&::gst_bin_iterate_elements) gst_bin_iterate_elements = nullptr;
inline decltype(&::gst_bin_iterate_recurse) gst_bin_iterate_recurse = nullptr;
inline decltype(&::gst_bin_find_unlinked_pad) gst_bin_find_unlinked_pad = nullptr;
inline decltype(&::gst_bin_recalculate_latency) gst_bin_recalculate_latency = nullptr;
// A resync result means that the container changed during the walk: call gst_iterator_resync and
// discard what was collected so far, or items may be handled twice. The item arrives in a GValue
// that holds a reference and has to be reset between steps and unset at the end.
inline decltype(&::gst_iterator_next) gst_iterator_next = nullptr;
inline decltype(&::gst_iterator_resync) gst_iterator_resync = nullptr;
inline decltype(&::gst_iterator_free) gst_iterator_free = nullptr;
inline decltype(&::gst_pipeline_new) gst_pipeline_new = nullptr;
inline decltype(&::gst_pipeline_set_latency) gst_pipeline_set_latency = nullptr;
inline decltype(&::gst_pipeline_get_latency) gst_pipeline_get_latency = nullptr;
inline decltype(&::gst_pipeline_set_delay) gst_pipeline_set_delay = nullptr;
inline decltype(&::gst_pipeline_get_delay) gst_pipeline_get_delay = nullptr;
// Auto-flushing is on by default, so messages still queued when the pipeline goes from READY to
// NULL are dropped. Code that wants to read them after shutdown has to turn it off and then flush
// the bus itself.
inline decltype(&::gst_pipeline_set_auto_flush_bus) gst_pipeline_set_auto_flush_bus = nullptr;
// A null clock makes sinks render without waiting for timestamps. This choice stays in force until
// gst_pipeline_auto_clock restores automatic selection.
inline decltype(&::gst_pipeline_use_clock) gst_pipeline_use_clock = nullptr;
inline decltype(&::gst_pipeline_auto_clock) gst_pipeline_auto_clock = nullptr;

// GStreamer core, group 2: Elements, factories, plug-in features, plug-ins, registry
inline decltype(&::gst_element_get_type) gst_element_get_type = nullptr;
// An ASYNC result is not a failure: the change goes on in streaming threads, and
// gst_element_get_state waits for it up to a timeout, with 0 acting as a poll. Going to NULL waits
// for streaming threads to stop, so calling it from one of them can deadlock.
inline decltype(&::gst_element_set_state) gst_element_set_state = nullptr;
inline decltype(&::gst_element_get_state) gst_element_get_state = nullptr;
inline decltype(&::gst_element_get_bus) gst_element_get_bus = nullptr;
inline decltype(&::gst_element_set_bus) gst_element_set_bus = nullptr;
inline decltype(&::gst_element_get_clock) gst_element_get_clock = nullptr;
inline decltype(&::gst_element_set_clock) gst_element_set_clock = nullptr;
// Running time is the clock time minus this value: with the clock at 10 s and a base time of 7 s
// the element has been running for 3 s. An element placed in another pipeline needs a matching
// base time, or its buffers appear late or early.
inline decltype(&::gst_element_get_base_time) gst_element_get_base_time = nullptr;
inline decltype(&::gst_element_set_base_time) gst_element_set_base_time = nullptr;
inline decltype(&::gst_element_get_start_time) gst_element_get_start_time = nullptr;
inline decltype(&::gst_element_set_start_time) gst_element_set_start_time = nullptr;
// Needed after adding an element to a bin that is already running, because gst_bin_add does not
// bring the child to the bin's state. Without it the new element stays in NULL and refuses data.
inline decltype(&::gst_element_sync_state_with_parent) gst_element_sync_state_with_parent = nullptr;
inline decltype(&::gst_element_set_locked_state) gst_element_set_locked_state = nullptr;
inline decltype(&::gst_element_is_locked_state) gst_element_is_locked_state = nullptr;
// Both names have the same parameters and result, so callers need not know which one was bound.
// The pad has to be given back with gst_element_release_request_pad and its reference then dropped
// separately.
inline decltype(&::gst_element_request_pad_simple) gst_element_request_pad_simple = nullptr;  // falls back to gst_element_get_request_pad
inline decltype(&::gst_element_release_request_pad) gst_element_release_request_pad = nullptr;
inline decltype(&::gst_element_get_static_pad) gst_element_get_static_pad = nullptr;
inline decltype(&::gst_element_iterate_src_pads) gst_element_iterate_src_pads = nullptr;
inline decltype(&::gst_element_add_pad) gst_element_add_pad = nullptr;
inline decltype(&::gst_element_remove_pad) gst_element_remove_pad = nullptr;
// Both elements need a common parent bin, so linking comes after adding. Elements whose source
// pads appear at run time cannot be linked this way until the pad exists.
inline decltype(&::gst_element_link) gst_element_link = nullptr;
inline decltype(&::gst_element_link_pads) gst_element_link_pads = nullptr;
inline decltype(&::gst_element_link_filtered) gst_element_link_filtered = nullptr;
inline decltype(&::gst_element_unlink) gst_element_unlink = nullptr;
// Takes ownership of the event even when it returns false, so the caller must not unref it
// afterwards. gst_element_query differs: the query remains the caller's, to be read and then
// released.
inline decltype(&::gst_element_send_event) gst_element_send_event = nullptr;
inline decltype(&::gst_element_query) gst_element_query = nullptr;
// Fails while the pipeline has no position to report, typically before preroll, so the result must
// be checked before the output is used. With the time format the number is in nanoseconds.
inline decltype(&::gst_element_query_position) gst_element_query_position = nullptr;
inline decltype(&::gst_element_query_duration) gst_element_query_duration = nullptr;
inline decltype(&::gst_element_seek_simple) gst_element_seek_simple = nullptr;
inline decltype(&::gst_element_seek) gst_element_seek = nullptr;
inline decltype(&::gst_element_post_message) gst_element_post_message = nullptr;
inline decltype(&::gst_element_get_factory) gst_element_get_factory = nullptr;
// Runs the callback on another thread, which lets a streaming thread or a bus sync handler request
// a state change that would deadlock if it were made directly.
inline decltype(&::gst_element_call_async) gst_element_call_async = nullptr;
// Test for null before calling. The same answer can be worked out from gst_element_get_clock and
// gst_element_get_base_time: clock time 10 s minus base time 7 s gives 3 s. The element may have
// no clock, and the clock reference must be released.
inline decltype(&::gst_element_get_current_running_time) gst_element_get_current_running_time = nullptr;  // optional: null when the library lacks it
inline decltype(&::gst_element_get_current_clock_time) gst_element_get_current_clock_time = nullptr;  // optional: null when the library lacks it
// Returns null when the factory is unknown, which commonly means that its plug-in is not
// installed. A created element is floating until a bin or gst_object_ref_sink takes it.
inline decltype(&::gst_element_factory_make) gst_element_factory_make = nullptr;
inline decltype(&::gst_element_factory_find) gst_element_factory_find = nullptr;
inline decltype(&::gst_element_factory_create) gst_element_factory_create = nullptr;
inline decltype(&::gst_element_factory_get_metadata) gst_element_factory_get_metadata = nullptr;
inline decltype(&::gst_element_factory_get_num_pad_templates) gst_element_factory_get_num_pad_templates = nullptr;
inline decltype(&::gst_element_factory_get_static_pad_templates) gst_element_factory_get_static_pad_templates = nullptr;
// The all variants ask whether the whole caps fit a template, the any variants whether some part
// does. For caps offering H.264 or raw video, a decoder that accepts just H.264 passes the any
// test and fails the all test.
inline decltype(&::gst_element_factory_can_sink_all_caps) gst_element_factory_can_sink_all_caps = nullptr;
inline decltype(&::gst_element_factory_can_src_all_caps) gst_element_factory_can_src_all_caps = nullptr;
inline decltype(&::gst_element_factory_can_sink_any_caps) gst_element_factory_can_sink_any_caps = nullptr;
inline decltype(&::gst_element_factory_can_src_any_caps) gst_element_factory_can_src_any_caps = nullptr;
inline decltype(&::gst_element_factory_list_get_elements) gst_element_factory_list_get_elements = nullptr;
inline decltype(&::gst_element_factory_list_filter) gst_element_factory_list_filter = nullptr;
inline decltype(&::gst_element_factory_list_is_type) gst_element_factory_list_is_type = nullptr;
inline decltype(&::gst_element_make_from_uri) gst_element_make_from_uri = nullptr;
// Releases the features along with the list, as the lists from
// gst_element_factory_list_get_elements and gst_element_factory_list_filter require. g_list_free
// would leak a reference per factory.
inline decltype(&::gst_plugin_feature_list_free) gst_plugin_feature_list_free = nullptr;
inline decltype(&::gst_plugin_feature_get_rank) gst_plugin_feature_get_rank = nullptr;
// Changes the choice made by auto-plugging elements for the whole process, since the feature
// object in the registry is shared. It affects elements selected afterwards, not pipelines that
// are already built.
inline decltype(&::gst_plugin_feature_set_rank) gst_plugin_feature_set_rank = nullptr;
inline decltype(&::gst_plugin_feature_check_version) gst_plugin_feature_check_version = nullptr;
inline decltype(&::gst_plugin_feature_get_plugin) gst_plugin_feature_get_plugin = nullptr;
inline decltype(&::gst_plugin_get_name) gst_plugin_get_name = nullptr;
inline decltype(&::gst_plugin_get_description) gst_plugin_get_description = nullptr;
// May be null for a plug-in that was not loaded from a file, such as a statically registered one.
// The string is borrowed from the plug-in and must not be freed.
inline decltype(&::gst_plugin_get_filename) gst_plugin_get_filename = nullptr;
inline decltype(&::gst_plugin_get_license) gst_plugin_get_license = nullptr;
inline decltype(&::gst_plugin_get_source) gst_plugin_get_source = nullptr;
inline decltype(&::gst_plugin_get_package) gst_plugin_get_package = nullptr;
inline decltype(&::gst_plugin_get_origin) gst_plugin_get_origin = nullptr;
inline decltype(&::gst_plugin_get_version) gst_plugin_get_version = nullptr;
// The registry is a borrowed singleton and must not be unreferenced. The plug-ins and features
// that the find and lookup functions return are new references, which the caller releases.
inline decltype(&::gst_registry_get) gst_registry_get = nullptr;
inline decltype(&::gst_registry_find_plugin) gst_registry_find_plugin = nullptr;
inline decltype(&::gst_registry_find_feature) gst_registry_find_feature = nullptr;
inline decltype(&::gst_registry_lookup_feature) gst_registry_lookup_feature = nullptr;
inline decltype(&::gst_update_registry) gst_update_registry = nullptr;

// GStreamer core, group 3: Bus and messages
inline decltype(&::gst_bus_new) gst_bus_new = nullptr;
inline decltype(&::gst_bus_pop) gst_bus_pop = nullptr;
inline decltype(&::gst_bus_pop_filtered) gst_bus_pop_filtered = nullptr;
inline decltype(&::gst_bus_timed_pop) gst_bus_timed_pop = nullptr;
// Discards the messages that do not match the type mask while it waits, so a narrow mask can lose
// errors or state changes. The timeout is in nanoseconds: 100 ms is 100,000,000.
inline decltype(&::gst_bus_timed_pop_filtered) gst_bus_timed_pop_filtered = nullptr;
inline decltype(&::gst_bus_peek) gst_bus_peek = nullptr;
inline decltype(&::gst_bus_have_pending) gst_bus_have_pending = nullptr;
inline decltype(&::gst_bus_post) gst_bus_post = nullptr;
inline decltype(&::gst_bus_set_flushing) gst_bus_set_flushing = nullptr;
// The handler runs on the thread that posts the message, so it must be quick and must not wait for
// a state change. If it answers GST_BUS_DROP, it also has to release the message. Clear the
// handler before its user data is destroyed.
inline decltype(&::gst_bus_set_sync_handler) gst_bus_set_sync_handler = nullptr;
// Returns the GType of the message class, not the kind of message. Whether a message is an error
// or end of stream is read from its type field.
inline decltype(&::gst_message_get_type) gst_message_get_type = nullptr;
inline decltype(&::gst_message_type_get_name) gst_message_type_get_name = nullptr;
inline decltype(&::gst_message_get_seqnum) gst_message_get_seqnum = nullptr;
inline decltype(&::gst_message_get_structure) gst_message_get_structure = nullptr;
inline decltype(&::gst_message_has_name) gst_message_has_name = nullptr;
inline decltype(&::gst_message_new_eos) gst_message_new_eos = nullptr;
inline decltype(&::gst_message_new_async_done) gst_message_new_async_done = nullptr;
inline decltype(&::gst_message_new_application) gst_message_new_application = nullptr;
inline decltype(&::gst_message_new_element) gst_message_new_element = nullptr;
inline decltype(&::gst_message_new_custom) gst_message_new_custom = nullptr;
// Hands over a new GError and a debug string, for g_error_free and g_free respectively; the debug
// string may be null. The details call differs in that its structure is borrowed from the message
// and may be absent.
inline decltype(&::gst_message_parse_error) gst_message_parse_error = nullptr;
inline decltype(&::gst_message_parse_error_details) gst_message_parse_error_details = nullptr;
inline decltype(&::gst_message_parse_warning) gst_message_parse_warning = nullptr;
inline decltype(&::gst_message_parse_info) gst_message_parse_info = nullptr;
// Elements post this message as well as the pipeline, so compare the message source before
// treating a change as the pipeline's own.
inline decltype(&::gst_message_parse_state_changed) gst_message_parse_state_changed = nullptr;
inline decltype(&::gst_message_parse_buffering) gst_message_parse_buffering = nullptr;
inline decltype(&::gst_message_parse_buffering_stats) gst_message_parse_buffering_stats = nullptr;
inline decltype(&::gst_message_parse_clock_lost) gst_message_parse_clock_lost = nullptr;
inline decltype(&::gst_message_parse_new_clock) gst_message_parse_new_clock = nullptr;
inline decltype(&::gst_message_parse_request_state) gst_message_parse_request_state = nullptr;
inline decltype(&::gst_message_parse_async_done) gst_message_parse_async_done = nullptr;

// GStreamer core, group 4: Structures, caps, values, fractions, ranges, lists and arrays
inline decltype(&::gst_structure_get_type) gst_structure_get_type = nullptr;
inline decltype(&::gst_structure_new_empty) gst_structure_new_empty = nullptr;
// Meant for structures the caller owns. One obtained from caps, a message or an event belongs to
// its container, and one passed to gst_caps_append_structure or a message constructor has been
// given away.
inline decltype(&::gst_structure_free) gst_structure_free = nullptr;
inline decltype(&::gst_structure_from_string) gst_structure_from_string = nullptr;
inline decltype(&::gst_structure_to_string) gst_structure_to_string = nullptr;
inline decltype(&::gst_structure_has_name) gst_structure_has_name = nullptr;
inline decltype(&::gst_structure_get_name) gst_structure_get_name = nullptr;
inline decltype(&::gst_structure_has_field) gst_structure_has_field = nullptr;
inline decltype(&::gst_structure_n_fields) gst_structure_n_fields = nullptr;
inline decltype(&::gst_structure_nth_field_name) gst_structure_nth_field_name = nullptr;
inline decltype(&::gst_structure_get_value) gst_structure_get_value = nullptr;
inline decltype(&::gst_structure_set_value) gst_structure_set_value = nullptr;
inline decltype(&::gst_structure_get_string) gst_structure_get_string = nullptr;
// The typed getters return false for a missing field and also for a field of another type. A field
// stored as int is therefore not readable through gst_structure_get_uint, and a range or list
// fails as well.
inline decltype(&::gst_structure_get_boolean) gst_structure_get_boolean = nullptr;
inline decltype(&::gst_structure_get_int) gst_structure_get_int = nullptr;
inline decltype(&::gst_structure_get_uint) gst_structure_get_uint = nullptr;
inline decltype(&::gst_structure_get_double) gst_structure_get_double = nullptr;
inline decltype(&::gst_structure_get_fraction) gst_structure_get_fraction = nullptr;
inline decltype(&::gst_structure_get_clock_time) gst_structure_get_clock_time = nullptr;
inline decltype(&::gst_caps_get_type) gst_caps_get_type = nullptr;
inline decltype(&::gst_caps_new_empty) gst_caps_new_empty = nullptr;
inline decltype(&::gst_caps_new_any) gst_caps_new_any = nullptr;
inline decltype(&::gst_caps_new_empty_simple) gst_caps_new_empty_simple = nullptr;
inline decltype(&::gst_caps_from_string) gst_caps_from_string = nullptr;
inline decltype(&::gst_caps_to_string) gst_caps_to_string = nullptr;
// Zero for empty caps and also for ANY caps, which have opposite meanings. Check gst_caps_is_any
// before taking a size of 0 as no formats, and keep indexes for gst_caps_get_structure below this
// size.
inline decltype(&::gst_caps_get_size) gst_caps_get_size = nullptr;
inline decltype(&::gst_caps_get_structure) gst_caps_get_structure = nullptr;
inline decltype(&::gst_caps_append_structure) gst_caps_append_structure = nullptr;
inline decltype(&::gst_caps_is_any) gst_caps_is_any = nullptr;
inline decltype(&::gst_caps_is_empty) gst_caps_is_empty = nullptr;
inline decltype(&::gst_caps_is_fixed) gst_caps_is_fixed = nullptr;
inline decltype(&::gst_caps_is_equal) gst_caps_is_equal = nullptr;
// Direction matters: the first argument must lie within the second. Caps fixed at width 640 are a
// subset of caps with the width range 1 to 1920, but not the reverse, while gst_caps_can_intersect
// is true both ways.
inline decltype(&::gst_caps_is_subset) gst_caps_is_subset = nullptr;
inline decltype(&::gst_caps_can_intersect) gst_caps_can_intersect = nullptr;
inline decltype(&::gst_caps_intersect) gst_caps_intersect = nullptr;
inline decltype(&::gst_value_set_caps) gst_value_set_caps = nullptr;
inline decltype(&::gst_value_get_caps) gst_value_get_caps = nullptr;
inline decltype(&::gst_value_serialize) gst_value_serialize = nullptr;
inline decltype(&::gst_value_deserialize) gst_value_deserialize = nullptr;
// The header macros for the fraction, range, list and array types read data variables exported by
// the library, which would need linking. These functions give the same GType through the bound
// library.
inline decltype(&::gst_fraction_get_type) gst_fraction_get_type = nullptr;
// The denominator must not be 0, and the fraction is stored reduced: 50/2 reads back as 25/1.
// Compare the stored parts with that in mind.
inline decltype(&::gst_value_set_fraction) gst_value_set_fraction = nullptr;
inline decltype(&::gst_value_get_fraction_numerator) gst_value_get_fraction_numerator = nullptr;
inline decltype(&::gst_value_get_fraction_denominator) gst_value_get_fraction_denominator = nullptr;
inline decltype(&::gst_int_range_get_type) gst_int_range_get_type = nullptr;
inline decltype(&::gst_value_get_int_range_min) gst_value_get_int_range_min = nullptr;
inline decltype(&::gst_value_get_int_range_max) gst_value_get_int_range_max = nullptr;
inline decltype(&::gst_fraction_range_get_type) gst_fraction_range_get_type = nullptr;
inline decltype(&::gst_value_get_fraction_range_min) gst_value_get_fraction_range_min = nullptr;
inline decltype(&::gst_value_get_fraction_range_max) gst_value_get_fraction_range_max = nullptr;
// A list holds alternatives of which one will be chosen, while an array is a single value made of
// ordered elements. Both are indexed from 0 to size minus 1, and the elements they return are
// borrowed.
inline decltype(&::gst_value_list_get_type) gst_value_list_get_type = nullptr;
inline decltype(&::gst_value_list_get_size) gst_value_list_get_size = nullptr;
inline decltype(&::gst_value_list_get_value) gst_value_list_get_value = nullptr;
inline decltype(&::gst_value_array_get_type) gst_value_array_get_type = nullptr;
inline decltype(&::gst_value_array_get_size) gst_value_array_get_size = nullptr;
inline decltype(&::gst_value_array_get_value) gst_value_array_get_value = nullptr;

// GStreamer core, group 5: Pads, probes, templates, ghost pads
inline decltype(&::gst_pad_link) gst_pad_link = nullptr;
inline decltype(&::gst_pad_unlink) gst_pad_unlink = nullptr;
inline decltype(&::gst_pad_is_linked) gst_pad_is_linked = nullptr;
inline decltype(&::gst_pad_set_active) gst_pad_set_active = nullptr;
inline decltype(&::gst_pad_is_blocked) gst_pad_is_blocked = nullptr;
inline decltype(&::gst_pad_get_peer) gst_pad_get_peer = nullptr;
inline decltype(&::gst_pad_get_direction) gst_pad_get_direction = nullptr;
inline decltype(&::gst_pad_get_parent_element) gst_pad_get_parent_element = nullptr;
inline decltype(&::gst_pad_get_pad_template) gst_pad_get_pad_template = nullptr;
// Delivers the event to this pad itself, whereas gst_pad_push_event sends it to the peer. Both
// take ownership of the event, as gst_pad_push does with its buffer, whatever the result.
inline decltype(&::gst_pad_send_event) gst_pad_send_event = nullptr;
inline decltype(&::gst_pad_push_event) gst_pad_push_event = nullptr;
inline decltype(&::gst_pad_push) gst_pad_push = nullptr;
// Callbacks may run on a streaming thread. An idle probe can run inside this call when the pad is
// already idle, so the user data must be ready beforehand; if the callback then removes itself,
// the returned id is 0 and there is nothing left to remove.
inline decltype(&::gst_pad_add_probe) gst_pad_add_probe = nullptr;
inline decltype(&::gst_pad_remove_probe) gst_pad_remove_probe = nullptr;
inline decltype(&::gst_pad_set_offset) gst_pad_set_offset = nullptr;
inline decltype(&::gst_pad_get_offset) gst_pad_get_offset = nullptr;
inline decltype(&::gst_pad_get_current_caps) gst_pad_get_current_caps = nullptr;
inline decltype(&::gst_pad_has_current_caps) gst_pad_has_current_caps = nullptr;
inline decltype(&::gst_pad_query_caps) gst_pad_query_caps = nullptr;
inline decltype(&::gst_pad_peer_query) gst_pad_peer_query = nullptr;
// Gives null when the probe carries some other kind of data, so one callback can try the event,
// buffer and list forms in turn. The result is borrowed from the probe and lives past the callback
// only with a reference of its own.
inline decltype(&::gst_pad_probe_info_get_event) gst_pad_probe_info_get_event = nullptr;
inline decltype(&::gst_pad_probe_info_get_buffer) gst_pad_probe_info_get_buffer = nullptr;
inline decltype(&::gst_pad_probe_info_get_query) gst_pad_probe_info_get_query = nullptr;
inline decltype(&::gst_pad_probe_info_get_buffer_list) gst_pad_probe_info_get_buffer_list = nullptr;
inline decltype(&::gst_pad_get_sticky_event) gst_pad_get_sticky_event = nullptr;
inline decltype(&::gst_pad_template_get_caps) gst_pad_template_get_caps = nullptr;
inline decltype(&::gst_static_pad_template_get_caps) gst_static_pad_template_get_caps = nullptr;
inline decltype(&::gst_ghost_pad_new) gst_ghost_pad_new = nullptr;
inline decltype(&::gst_ghost_pad_new_no_target) gst_ghost_pad_new_no_target = nullptr;
inline decltype(&::gst_ghost_pad_set_target) gst_ghost_pad_set_target = nullptr;
inline decltype(&::gst_ghost_pad_get_target) gst_ghost_pad_get_target = nullptr;
// Test for null before calling. Where it is bound, a null result is still normal: it means that
// the pad has no internal link, or more than one.
inline decltype(&::gst_pad_get_single_internal_link) gst_pad_get_single_internal_link = nullptr;  // optional: null when the library lacks it

// GStreamer core, group 6: Events, segments, tags, queries, clock, samples, buffers, utilities, URIs, debugging, devices
inline decltype(&::gst_event_type_get_name) gst_event_type_get_name = nullptr;
inline decltype(&::gst_event_get_structure) gst_event_get_structure = nullptr;
inline decltype(&::gst_event_has_name) gst_event_has_name = nullptr;
inline decltype(&::gst_event_get_seqnum) gst_event_get_seqnum = nullptr;
inline decltype(&::gst_event_new_eos) gst_event_new_eos = nullptr;
inline decltype(&::gst_event_new_flush_start) gst_event_new_flush_start = nullptr;
inline decltype(&::gst_event_new_flush_stop) gst_event_new_flush_stop = nullptr;
inline decltype(&::gst_event_new_seek) gst_event_new_seek = nullptr;
inline decltype(&::gst_event_new_reconfigure) gst_event_new_reconfigure = nullptr;
inline decltype(&::gst_event_new_custom) gst_event_new_custom = nullptr;
inline decltype(&::gst_event_parse_caps) gst_event_parse_caps = nullptr;
// Lends a segment that belongs to the event. To keep it after the event is released, copy it with
// gst_segment_copy_into.
inline decltype(&::gst_event_parse_segment) gst_event_parse_segment = nullptr;
inline decltype(&::gst_event_new_segment) gst_event_new_segment = nullptr;
// The event must be writable. Giving a new event the sequence number of the one that caused it
// lets receivers recognise that both belong to the same operation, such as a seek.
inline decltype(&::gst_event_set_seqnum) gst_event_set_seqnum = nullptr;
inline decltype(&::gst_segment_init) gst_segment_init = nullptr;
inline decltype(&::gst_segment_copy_into) gst_segment_copy_into = nullptr;
inline decltype(&::gst_event_parse_tag) gst_event_parse_tag = nullptr;
inline decltype(&::gst_tag_list_get_string) gst_tag_list_get_string = nullptr;
inline decltype(&::gst_tag_list_get_scope) gst_tag_list_get_scope = nullptr;
// For a forward segment at normal rate that starts at 5 s with base 0 and stream time 5 s,
// position 7 s gives a running time of 2 s but a stream time of 7 s. Positions outside the segment
// yield GST_CLOCK_TIME_NONE, which must not enter further arithmetic.
inline decltype(&::gst_segment_to_running_time) gst_segment_to_running_time = nullptr;
inline decltype(&::gst_segment_to_stream_time) gst_segment_to_stream_time = nullptr;
inline decltype(&::gst_query_new_position) gst_query_new_position = nullptr;
inline decltype(&::gst_query_parse_position) gst_query_parse_position = nullptr;
inline decltype(&::gst_query_new_duration) gst_query_new_duration = nullptr;
inline decltype(&::gst_query_parse_duration) gst_query_parse_duration = nullptr;
inline decltype(&::gst_query_new_latency) gst_query_new_latency = nullptr;
inline decltype(&::gst_query_parse_latency) gst_query_parse_latency = nullptr;
inline decltype(&::gst_query_new_seeking) gst_query_new_seeking = nullptr;
inline decltype(&::gst_query_parse_seeking) gst_query_parse_seeking = nullptr;
inline decltype(&::gst_query_type_get_name) gst_query_type_get_name = nullptr;
inline decltype(&::gst_query_parse_caps) gst_query_parse_caps = nullptr;
inline decltype(&::gst_query_set_caps_result) gst_query_set_caps_result = nullptr;
inline decltype(&::gst_query_set_accept_caps_result) gst_query_set_accept_caps_result = nullptr;
inline decltype(&::gst_clock_get_time) gst_clock_get_time = nullptr;
inline decltype(&::gst_system_clock_obtain) gst_system_clock_obtain = nullptr;
// The sample's buffer, caps, info and segment are borrowed, so they go away with the sample unless
// a reference or copy is taken.
inline decltype(&::gst_sample_get_buffer) gst_sample_get_buffer = nullptr;
inline decltype(&::gst_sample_get_caps) gst_sample_get_caps = nullptr;
inline decltype(&::gst_sample_get_info) gst_sample_get_info = nullptr;
inline decltype(&::gst_sample_get_segment) gst_sample_get_segment = nullptr;
inline decltype(&::gst_buffer_get_meta) gst_buffer_get_meta = nullptr;
inline decltype(&::gst_sample_new) gst_sample_new = nullptr;
inline decltype(&::gst_buffer_new_allocate) gst_buffer_new_allocate = nullptr;
inline decltype(&::gst_buffer_get_size) gst_buffer_get_size = nullptr;
inline decltype(&::gst_buffer_list_length) gst_buffer_list_length = nullptr;
inline decltype(&::gst_buffer_list_new) gst_buffer_list_new = nullptr;
inline decltype(&::gst_buffer_list_insert) gst_buffer_list_insert = nullptr;
inline decltype(&::gst_buffer_new) gst_buffer_new = nullptr;
// Wraps existing memory without copying it. The memory must remain valid until the notify callback
// runs, which may happen on another thread once the last user lets go.
inline decltype(&::gst_buffer_new_wrapped_full) gst_buffer_new_wrapped_full = nullptr;
inline decltype(&::gst_buffer_pool_get_type) gst_buffer_pool_get_type = nullptr;
// Returns a copy of the configuration that the caller frees with gst_structure_free; editing it
// does not change the pool.
inline decltype(&::gst_buffer_pool_get_config) gst_buffer_pool_get_config = nullptr;
inline decltype(&::gst_buffer_pool_config_get_params) gst_buffer_pool_config_get_params = nullptr;
inline decltype(&::gst_query_parse_allocation) gst_query_parse_allocation = nullptr;
inline decltype(&::gst_query_add_allocation_pool) gst_query_add_allocation_pool = nullptr;
inline decltype(&::gst_buffer_list_get) gst_buffer_list_get = nullptr;
// Check the result, since a failed mapping leaves nothing to read. A successful one must be
// matched by gst_buffer_unmap with the same GstMapInfo before the buffer is released, and write
// access requires a writable buffer.
inline decltype(&::gst_buffer_map) gst_buffer_map = nullptr;
inline decltype(&::gst_buffer_unmap) gst_buffer_unmap = nullptr;
inline decltype(&::gst_buffer_fill) gst_buffer_fill = nullptr;
// Returns the number of bytes copied, which is smaller than requested when the buffer ends first.
// gst_buffer_fill reports its count in the same way.
inline decltype(&::gst_buffer_extract) gst_buffer_extract = nullptr;
inline decltype(&::gst_util_set_object_arg) gst_util_set_object_arg = nullptr;
inline decltype(&::gst_util_get_timestamp) gst_util_get_timestamp = nullptr;
// Keeps the intermediate product wider than 64 bits, so long durations do not overflow before the
// division. Frame 90 at 30 frames per second is 90 * 1,000,000,000 / 30 = 3,000,000,000 ns. The
// result rounds down, and the denominator must not be 0.
inline decltype(&::gst_util_uint64_scale) gst_util_uint64_scale = nullptr;
inline decltype(&::gst_util_uint64_scale_int) gst_util_uint64_scale_int = nullptr;
inline decltype(&::gst_util_double_to_fraction) gst_util_double_to_fraction = nullptr;
inline decltype(&::gst_filename_to_uri) gst_filename_to_uri = nullptr;
inline decltype(&::gst_uri_is_valid) gst_uri_is_valid = nullptr;
inline decltype(&::gst_uri_get_protocol) gst_uri_get_protocol = nullptr;
inline decltype(&::gst_uri_protocol_is_supported) gst_uri_protocol_is_supported = nullptr;
inline decltype(&::gst_debug_set_active) gst_debug_set_active = nullptr;
inline decltype(&::gst_debug_set_default_threshold) gst_debug_set_default_threshold = nullptr;
inline decltype(&::gst_debug_get_default_threshold) gst_debug_get_default_threshold = nullptr;
inline decltype(&::gst_debug_set_threshold_for_name) gst_debug_set_threshold_for_name = nullptr;
inline decltype(&::gst_debug_set_threshold_from_string) gst_debug_set_threshold_from_string = nullptr;
// Writes a file only when the environment variable GST_DEBUG_DUMP_DOT_DIR was set before GStreamer
// was initialised; otherwise the call does nothing visible.
inline decltype(&::gst_debug_bin_to_dot_file) gst_debug_bin_to_dot_file = nullptr;
inline decltype(&::gst_debug_bin_to_dot_file_with_ts) gst_debug_bin_to_dot_file_with_ts = nullptr;
inline decltype(&::gst_device_monitor_new) gst_device_monitor_new = nullptr;
inline decltype(&::gst_device_monitor_add_filter) gst_device_monitor_add_filter = nullptr;
inline decltype(&::gst_device_monitor_remove_filter) gst_device_monitor_remove_filter = nullptr;
inline decltype(&::gst_device_monitor_start) gst_device_monitor_start = nullptr;
inline decltype(&::gst_device_monitor_stop) gst_device_monitor_stop = nullptr;
// The caller owns both the list and its devices, so it takes g_list_free_full with an object unref
// function rather than g_list_free.
inline decltype(&::gst_device_monitor_get_devices) gst_device_monitor_get_devices = nullptr;
inline decltype(&::gst_device_monitor_get_bus) gst_device_monitor_get_bus = nullptr;
inline decltype(&::gst_device_get_display_name) gst_device_get_display_name = nullptr;
inline decltype(&::gst_device_get_device_class) gst_device_get_device_class = nullptr;
inline decltype(&::gst_device_get_caps) gst_device_get_caps = nullptr;
inline decltype(&::gst_device_get_properties) gst_device_get_properties = nullptr;
inline decltype(&::gst_device_create_element) gst_device_create_element = nullptr;
inline decltype(&::gst_device_has_classes) gst_device_has_classes = nullptr;

// GStreamer video
inline decltype(&::gst_video_overlay_get_type) gst_video_overlay_get_type = nullptr;
// The native window must outlive its use by the sink. To choose the window before the sink opens
// its own, answer the prepare-window-handle message in the bus sync handler; by the time a queued
// message is read, the sink may have gone on.
inline decltype(&::gst_video_overlay_set_window_handle) gst_video_overlay_set_window_handle = nullptr;
inline decltype(&::gst_video_overlay_expose) gst_video_overlay_expose = nullptr;
inline decltype(&::gst_video_overlay_handle_events) gst_video_overlay_handle_events = nullptr;
inline decltype(&::gst_video_overlay_set_render_rectangle) gst_video_overlay_set_render_rectangle = nullptr;
inline decltype(&::gst_is_video_overlay_prepare_window_handle_message) gst_is_video_overlay_prepare_window_handle_message = nullptr;
inline decltype(&::gst_video_event_new_upstream_force_key_unit) gst_video_event_new_upstream_force_key_unit = nullptr;
inline decltype(&::gst_video_event_new_downstream_force_key_unit) gst_video_event_new_downstream_force_key_unit = nullptr;
inline decltype(&::gst_video_event_is_force_key_unit) gst_video_event_is_force_key_unit = nullptr;
inline decltype(&::gst_video_format_from_string) gst_video_format_from_string = nullptr;
inline decltype(&::gst_video_format_to_string) gst_video_format_to_string = nullptr;
inline decltype(&::gst_video_convert_sample) gst_video_convert_sample = nullptr;
// Identifies the video metadata when passed to gst_buffer_get_meta. A null result means that the
// buffer carries no such metadata, and strides and offsets then follow the default layout for its
// caps.
inline decltype(&::gst_video_meta_api_get_type) gst_video_meta_api_get_type = nullptr;

// GStreamer audio
inline decltype(&::gst_stream_volume_get_type) gst_stream_volume_get_type = nullptr;
inline decltype(&::gst_stream_volume_set_volume) gst_stream_volume_set_volume = nullptr;
inline decltype(&::gst_stream_volume_get_volume) gst_stream_volume_get_volume = nullptr;
inline decltype(&::gst_stream_volume_set_mute) gst_stream_volume_set_mute = nullptr;
inline decltype(&::gst_stream_volume_get_mute) gst_stream_volume_get_mute = nullptr;
inline decltype(&::gst_stream_volume_convert_volume) gst_stream_volume_convert_volume = nullptr;
inline decltype(&::gst_audio_format_from_string) gst_audio_format_from_string = nullptr;
inline decltype(&::gst_audio_format_to_string) gst_audio_format_to_string = nullptr;

// GStreamer app
inline decltype(&::gst_app_sink_get_type) gst_app_sink_get_type = nullptr;
// The callbacks run on streaming threads, so their user data needs its own synchronisation with
// the rest of the program. Samples they pull are owned by the code that pulled them.
inline decltype(&::gst_app_sink_set_callbacks) gst_app_sink_set_callbacks = nullptr;
inline decltype(&::gst_app_sink_set_caps) gst_app_sink_set_caps = nullptr;
inline decltype(&::gst_app_sink_get_caps) gst_app_sink_get_caps = nullptr;
inline decltype(&::gst_app_sink_set_emit_signals) gst_app_sink_set_emit_signals = nullptr;
// A limit of 0 means unlimited. Once a limit is reached the drop setting decides: on, the oldest
// buffer is discarded; off, the streaming thread waits until a sample is pulled.
inline decltype(&::gst_app_sink_set_max_buffers) gst_app_sink_set_max_buffers = nullptr;
inline decltype(&::gst_app_sink_set_drop) gst_app_sink_set_drop = nullptr;
inline decltype(&::gst_app_sink_set_wait_on_eos) gst_app_sink_set_wait_on_eos = nullptr;
inline decltype(&::gst_app_sink_is_eos) gst_app_sink_is_eos = nullptr;
// Blocks until a sample arrives and returns null at end of stream or when the sink is stopped. The
// try variants also return null on timeout, so gst_app_sink_is_eos is needed to tell the cases
// apart.
inline decltype(&::gst_app_sink_pull_sample) gst_app_sink_pull_sample = nullptr;
inline decltype(&::gst_app_sink_pull_preroll) gst_app_sink_pull_preroll = nullptr;
inline decltype(&::gst_app_sink_try_pull_sample) gst_app_sink_try_pull_sample = nullptr;
inline decltype(&::gst_app_sink_try_pull_preroll) gst_app_sink_try_pull_preroll = nullptr;

// GStreamer pbutils
inline decltype(&::gst_pb_utils_init) gst_pb_utils_init = nullptr;
inline decltype(&::gst_is_missing_plugin_message) gst_is_missing_plugin_message = nullptr;
inline decltype(&::gst_missing_plugin_message_get_description) gst_missing_plugin_message_get_description = nullptr;
// Returns a machine-readable string for a plug-in installer, while the description call returns
// text for people. Both expect a message that passed gst_is_missing_plugin_message, and both
// results go to g_free.
inline decltype(&::gst_missing_plugin_message_get_installer_detail) gst_missing_plugin_message_get_installer_detail = nullptr;
inline decltype(&::gst_pb_utils_get_codec_description) gst_pb_utils_get_codec_description = nullptr;
inline decltype(&::gst_pb_utils_get_element_description) gst_pb_utils_get_element_description = nullptr;
// Test for null before calling. Where it is bound, it can still return null for caps it cannot
// describe, and a returned string has to be freed.
inline decltype(&::gst_codec_utils_caps_get_mime_codec) gst_codec_utils_caps_get_mime_codec = nullptr;  // optional: null when the library lacks it

}  // namespace flumari::api

namespace flumari {

// One bindable function.
struct TGstSymbolItem {
  // Type-erased, so variables of different prototypes fit in one list. The compiler cannot check
  // that the address stored here matches Name; a mismatched pair would still bind and then call a
  // function with the wrong signature.
  void** Target = nullptr;  // the function variable; receives the entry point or null
  // The default is a real module rather than an unset marker, so an item that omits this field
  // counts as a GLib function.
  TGstLibraryModule Module = glmGLib;
  std::string Name;     // looked up first
  // The alternative must have the same parameters, result and ownership rules as the first name,
  // because callers use one prototype for both. gst_element_request_pad_simple with
  // gst_element_get_request_pad is such a pair.
  std::string AltName;  // looked up when Name is missing; empty = none
  // Set to false for functions whose callers can do without them, such as
  // gst_element_get_current_running_time. Turning it off for another function obliges its callers
  // to test the variable for null first.
  bool Required = true;  // a missing function fails the load
};

using TGstSymbolList = base::OwningList<TGstSymbolItem>;

// Fills an empty list with every bindable function, module by module, in binding order.
void RegisterSymbols(TGstSymbolList& list);

}  // namespace flumari
