// Text, property and process helpers around the bound GLib and GStreamer functions.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

std::string ToUtf8(const std::string& text) { return text; }

// Null becomes an empty string, since constructing std::string from a null pointer is undefined.
std::string FromUtf8(const char* text) { return text ? std::string(text) : std::string(); }

// Does nothing, without an error, when the object is null, the lookup function is not bound or the
// class has no such property.
void SetObjectProperty(void* object, const std::string& name, const std::string& value) {
  if (!object || !api::g_object_class_find_property) return;
  auto* instance = static_cast<GObject*>(object);
  auto* objectClass = reinterpret_cast<GObjectClass*>(reinterpret_cast<GTypeInstance*>(instance)->g_class);
  GParamSpec* property = api::g_object_class_find_property(objectClass, name.c_str());
  if (!property) return;
  const std::string text = ToUtf8(value);
  // Strings reach the object exactly; every other type is parsed by GStreamer.
  if (api::g_type_fundamental(property->value_type) == kGTypeString) {
    GValueHolder holder(G_TYPE_STRING);
    api::g_value_set_string(holder.get(), text.c_str());
    api::g_object_set_property(instance, name.c_str(), holder.get());
  } else {
    api::gst_util_set_object_arg(instance, name.c_str(), text.c_str());
  }
}

// The slash is kept so that a file name can be appended directly: "/opt/app/bin/player" gives
// "/opt/app/bin/". Empty when the link cannot be read.
std::string ProgramDirectory() {
  char buffer[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return std::string();
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string path(buffer, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  // TRUE replaces a value that is already set; a refusal by GLib becomes an exception.
  if (!api::g_setenv(name.c_str(), value.c_str(), TRUE))
    throw EGstLibraryError("Cannot set environment variable " + name);
}

std::string GstLibrarySourceText(TGstLibrarySource source) {
  switch (source) {
    case glsNone: return "none";
    case glsExplicitPath: return "explicit path";
    case glsProgramDirectory: return "program directory";
    case glsProgramLibDirectory: return "lib subdirectory of the program";
    case glsSystemLoader: return "system loader";
  }
  // Reached only by a value outside the cases above. Without a default label, compilers can still
  // warn about an enumerator that was not handled.
  return "none";
}

}  // namespace flumari
