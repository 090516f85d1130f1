/* A stand-in for libgstreamer-1.0.so.0 whose initialisation fails. It depends on the real
 * GStreamer, so every other function a lookup in it asks for is found there; only
 * gst_init_check is its own. */
#include <gst/gst.h>

__attribute__((visibility("default"))) gboolean gst_init_check(int* argc, char** argv[],
                                                               GError** error) {
  if (error)
    *error = g_error_new_literal(g_quark_from_static_string("flumari-standin"), 1,
                                 "stand-in refuses to initialise");
  return FALSE;
}
