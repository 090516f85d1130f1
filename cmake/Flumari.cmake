# Shared build rules of the flumari tree, and every package it finds: found once here, so
# that every folder sees the same imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# GStreamer and GLib headers give types, constants and macros only: every function is
# bound by name at run time, so this target carries include directories and never a library.
pkg_check_modules(FLUMARI_GST_HEADERS REQUIRED
  gstreamer-1.0 gstreamer-base-1.0 gstreamer-video-1.0 gstreamer-audio-1.0
  gstreamer-app-1.0 gstreamer-pbutils-1.0 gstreamer-tag-1.0)
add_library(flumari_gst_headers INTERFACE)
target_include_directories(flumari_gst_headers SYSTEM INTERFACE ${FLUMARI_GST_HEADERS_INCLUDE_DIRS})
target_compile_options(flumari_gst_headers INTERFACE ${FLUMARI_GST_HEADERS_CFLAGS_OTHER})

# Picture libraries: the PNG writer is part of the core; JPEG, TIFF and GIF are read only by
# the barcode-picture programs' picture files (tests and benchmarks make scenes with them too).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)

# Xlib, for the window tests only (the package loads it by name).
find_package(X11)

# The widget sets; a library whose toolkit is missing is not built.
if(FLUMARI_BUILD_UI)
  pkg_check_modules(FLUMARI_GTK3 gtk+-3.0 IMPORTED_TARGET)
  pkg_check_modules(FLUMARI_GTK2 gtk+-2.0 IMPORTED_TARGET)
  pkg_check_modules(FLUMARI_XCB xcb IMPORTED_TARGET)
  # Qt 5 and Qt 6 both live in this project, so neither may define the version-less Qt:: targets.
  set(QT_NO_CREATE_VERSIONLESS_TARGETS ON)
  set(QT_NO_CREATE_VERSIONLESS_FUNCTIONS ON)
  find_package(Qt5 COMPONENTS Widgets QUIET)
  find_package(Qt6 COMPONENTS Widgets QUIET)
endif()

# Our own warnings, linked by every target of the tree (flumari_use_warnings below); a
# function that falls off its end without a value is an error, not a warning.
add_library(flumari_warnings INTERFACE)
target_compile_options(flumari_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Werror=return-type)

# flumari_use_warnings(DIRECTORY): links flumari_warnings into every library and program
# built in DIRECTORY and below.
function(flumari_use_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_link_libraries(${target} PRIVATE flumari_warnings)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    flumari_use_warnings(${subdirectory})
  endforeach()
endfunction()

# flumari_area(NAME SOURCES ... [DEPS ...]): a static, position-independent library of one
# area of the package; the core shared library is made of the areas' objects.
function(flumari_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  list(TRANSFORM A_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY FLUMARI_CORE_AREAS ${name})
endfunction()
