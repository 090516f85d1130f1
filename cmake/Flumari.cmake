# Shared build rules of the flumari tree.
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

# flumari_area(NAME DIRECTORY [EXCLUDE regex] [DEPS ...]): a static, position-independent
# library of every .cpp of one source folder; the core shared library is made of these.
function(flumari_area name)
  cmake_parse_arguments(A "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY FLUMARI_CORE_AREAS ${name})
endfunction()

# Picture libraries, found once at the top so that every folder sees their
# imported targets (tests and benchmarks link them too).
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)

