// The GLib and GStreamer modules that the binding opens, in load order.
#pragma once

namespace flumari {

// The value is also the index of the module's handle.
enum TGstLibraryModule : int {
  glmGLib,
  glmGModule,
  glmGObject,
  glmGstreamer,
  glmGstBase,
  glmOrc,
  glmGstTag,
  glmGstVideo,
  glmGstAudio,
  glmGstApp,
  glmGstPbUtils,
};

constexpr int kGstLibraryModuleCount = glmGstPbUtils + 1;

struct TGstLibraryModuleInfo {
  const char* BaseName;  // file name is "lib" + BaseName + ".so.0"
  bool Optional;         // opened only from a private directory that holds it; binds nothing
};

inline constexpr TGstLibraryModuleInfo kGstLibraryModules[kGstLibraryModuleCount] = {
    {"glib-2.0", false},      {"gmodule-2.0", true},    {"gobject-2.0", false},
    {"gstreamer-1.0", false}, {"gstbase-1.0", true},    {"orc-0.4", true},
    {"gsttag-1.0", true},     {"gstvideo-1.0", false},  {"gstaudio-1.0", false},
    {"gstapp-1.0", false},    {"gstpbutils-1.0", false},
};

}  // namespace flumari
