/* A GStreamer plug-in with a device provider that lists the capture devices written in the
 * file named by FLUMARI_TEST_DEVICES_FILE, read again at every probe, so a test can make
 * devices appear and go while GStreamer runs. The machine has no camera or microphone.
 *
 * One device a line, fields separated by '|':  kind|name|path|internal|flags
 *   kind      "video" or "audio"
 *   name      display name
 *   path      the property "device.path" (left out when empty)
 *   internal  "-": a device type without "internal-name"; else a type with that property,
 *             set to this text (which may be empty)
 *   flags     D "device.default" true, S "is-default" true, N no properties at all,
 *             K "node.name" = "node-" + name, U "device.id" = 7 (an unsigned number),
 *             Q "device.api" holds quotes, a backslash and a blank (else "flumaritest"),
 *             X the device gives no element
 * The element of the device on line i (from 0) is a live test source: videotestsrc with
 * "pattern" i, or audiotestsrc with "freq" 100 * (i + 1), so a test can tell which device
 * was opened. */
#include <gst/gst.h>
#include <stdlib.h>
#include <string.h>

#define FLUMARI_QUOTED_API "my \"quoted\" \\ api"

typedef struct {
  GstDevice parent;
  gboolean audio;
  gboolean fails;
  gint index;
} FlumariTestDevice;
typedef struct {
  GstDeviceClass parent_class;
} FlumariTestDeviceClass;

GType flumari_test_device_get_type(void);
G_DEFINE_TYPE(FlumariTestDevice, flumari_test_device, GST_TYPE_DEVICE)

static GstElement* flumari_test_device_create_element(GstDevice* device, const gchar* name) {
  FlumariTestDevice* self = (FlumariTestDevice*)device;
  GstElement* element;
  if (self->fails) return NULL;
  element = gst_element_factory_make(self->audio ? "audiotestsrc" : "videotestsrc", name);
  if (element == NULL) return NULL;
  if (self->audio)
    g_object_set(element, "is-live", TRUE, "wave", 4 /* silence */, "freq", 100.0 * (self->index + 1), NULL);
  else
    g_object_set(element, "is-live", TRUE, "pattern", self->index % 20, NULL);
  return element;
}

static void flumari_test_device_class_init(FlumariTestDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = flumari_test_device_create_element;
}
static void flumari_test_device_init(FlumariTestDevice* self) { (void)self; }

/* A device type of its own whose class has a string property "internal-name". */
typedef struct {
  FlumariTestDevice parent;
  gchar* internal_name;
} FlumariTestNamedDevice;
typedef struct {
  FlumariTestDeviceClass parent_class;
} FlumariTestNamedDeviceClass;

GType flumari_test_named_device_get_type(void);
G_DEFINE_TYPE(FlumariTestNamedDevice, flumari_test_named_device, flumari_test_device_get_type())

static void flumari_test_named_device_set_property(GObject* object, guint id, const GValue* value, GParamSpec* property) {
  FlumariTestNamedDevice* self = (FlumariTestNamedDevice*)object;
  if (id != 1) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
    return;
  }
  g_free(self->internal_name);
  self->internal_name = g_value_dup_string(value);
}

static void flumari_test_named_device_get_property(GObject* object, guint id, GValue* value, GParamSpec* property) {
  FlumariTestNamedDevice* self = (FlumariTestNamedDevice*)object;
  if (id != 1) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
    return;
  }
  g_value_set_string(value, self->internal_name);
}

static void flumari_test_named_device_finalize(GObject* object) {
  g_free(((FlumariTestNamedDevice*)object)->internal_name);
  G_OBJECT_CLASS(flumari_test_named_device_parent_class)->finalize(object);
}

static void flumari_test_named_device_class_init(FlumariTestNamedDeviceClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = flumari_test_named_device_set_property;
  object_class->get_property = flumari_test_named_device_get_property;
  object_class->finalize = flumari_test_named_device_finalize;
  g_object_class_install_property(object_class, 1,
                                  g_param_spec_string("internal-name", "Internal name", "The provider's own name",
                                                      NULL, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}
static void flumari_test_named_device_init(FlumariTestNamedDevice* self) { (void)self; }

static GstDevice* make_device(gchar** fields, gint index) {
  const gboolean audio = g_strcmp0(fields[0], "audio") == 0;
  const gchar* name = fields[1];
  const gchar* path = fields[2];
  const gchar* internal = fields[3];
  const gchar* flags = fields[4];
  GstStructure* properties = NULL;
  GstCaps* caps =
      gst_caps_from_string(audio ? "audio/x-raw, rate=(int)48000, channels=(int)2" : "video/x-raw, width=(int)320, height=(int)240");
  GstDevice* device;
  if (strchr(flags, 'N') == NULL) {
    properties = gst_structure_new("flumari-test-device", "device.api", G_TYPE_STRING,
                                   strchr(flags, 'Q') != NULL ? FLUMARI_QUOTED_API : "flumaritest", NULL);
    if (path[0] != '\0') gst_structure_set(properties, "device.path", G_TYPE_STRING, path, NULL);
    if (strchr(flags, 'D') != NULL) gst_structure_set(properties, "device.default", G_TYPE_BOOLEAN, TRUE, NULL);
    if (strchr(flags, 'S') != NULL) gst_structure_set(properties, "is-default", G_TYPE_BOOLEAN, TRUE, NULL);
    if (strchr(flags, 'U') != NULL) gst_structure_set(properties, "device.id", G_TYPE_UINT, 7u, NULL);
    if (strchr(flags, 'K') != NULL) {
      gchar* node = g_strconcat("node-", name, NULL);
      gst_structure_set(properties, "node.name", G_TYPE_STRING, node, NULL);
      g_free(node);
    }
  }
  if (g_strcmp0(internal, "-") == 0)
    device = g_object_new(flumari_test_device_get_type(), "display-name", name, "device-class",
                          audio ? "Audio/Source" : "Video/Source", "caps", caps, "properties", properties, NULL);
  else
    device = g_object_new(flumari_test_named_device_get_type(), "display-name", name, "device-class",
                          audio ? "Audio/Source" : "Video/Source", "caps", caps, "properties", properties,
                          "internal-name", internal, NULL);
  ((FlumariTestDevice*)device)->audio = audio;
  ((FlumariTestDevice*)device)->fails = strchr(flags, 'X') != NULL;
  ((FlumariTestDevice*)device)->index = index;
  gst_caps_unref(caps);
  if (properties != NULL) gst_structure_free(properties);
  return device;
}

typedef struct {
  GstDeviceProvider parent;
} FlumariTestProvider;
typedef struct {
  GstDeviceProviderClass parent_class;
} FlumariTestProviderClass;

GType flumari_test_provider_get_type(void);
G_DEFINE_TYPE(FlumariTestProvider, flumari_test_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* flumari_test_provider_probe(GstDeviceProvider* provider) {
  const gchar* file = g_getenv("FLUMARI_TEST_DEVICES_FILE");
  gchar* contents = NULL;
  GList* devices = NULL;
  gchar** lines;
  gint index = 0;
  (void)provider;
  if (file == NULL || !g_file_get_contents(file, &contents, NULL, NULL)) return NULL;
  lines = g_strsplit(contents, "\n", -1);
  for (gchar** line = lines; *line != NULL; ++line) {
    gchar** fields;
    if ((*line)[0] == '\0') continue;
    fields = g_strsplit(*line, "|", 5);
    if (g_strv_length(fields) == 5) devices = g_list_append(devices, make_device(fields, index++));
    g_strfreev(fields);
  }
  g_strfreev(lines);
  g_free(contents);
  return devices;
}

static void flumari_test_provider_class_init(FlumariTestProviderClass* klass) {
  GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  provider_class->probe = flumari_test_provider_probe;
  gst_device_provider_class_set_static_metadata(provider_class, "Flumari test devices", "Source/Video/Audio",
                                                "Lists the capture devices of a test file", "flumari tests");
}
static void flumari_test_provider_init(FlumariTestProvider* self) { (void)self; }

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_device_provider_register(plugin, "flumaritestdeviceprovider", GST_RANK_PRIMARY,
                                      flumari_test_provider_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, flumaritestdevices, "Capture devices for the flumari tests",
                  plugin_init, "1.0", "LGPL", "flumari-tests", "https://flumari.invalid/")
