// The C types that the package passes to or reads from GLib and GStreamer.
//
// They come from the public headers, which are used for types, constants and field-access
// macros only: every function is reached through the variables of FlumariApi.h. The names
// below are the package's own names for those types.
#pragma once

#include <glib.h>
#include <glib-object.h>
#include <gst/gst.h>
#include <gst/app/app.h>
#include <gst/audio/audio.h>
#include <gst/audio/streamvolume.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

namespace flumari {

// Enumerations, with the values and numbers of their C namesakes.
using TGstState = GstState;
using TGstStateChangeReturn = GstStateChangeReturn;
using TGstFlowReturn = GstFlowReturn;
using TGstPadLinkReturn = GstPadLinkReturn;
using TGstPadDirection = GstPadDirection;
using TGstPadPresence = GstPadPresence;
using TGstPadProbeReturn = GstPadProbeReturn;
using TGstFormat = GstFormat;
using TGstSeekType = GstSeekType;
using TGstBusSyncReply = GstBusSyncReply;
// TGstBufferingMode is the source settings' own enumeration (engine/FlumariSource.h);
// GStreamer's buffering mode is used as GstBufferingMode.
using TGstIteratorResult = GstIteratorResult;
using TGstDebugLevel = GstDebugLevel;
using TGstUriType = GstURIType;
using TGstStreamVolumeFormat = GstStreamVolumeFormat;

// Records, of which only the public members are read.
using TGError = GError;
using TGList = GList;
using TGValue = GValue;
using TGParamSpec = GParamSpec;
using TGstMiniObject = GstMiniObject;
using TGstMessage = GstMessage;
using TGstEvent = GstEvent;
using TGstQuery = GstQuery;
using TGstBuffer = GstBuffer;
using TGstMeta = GstMeta;
using TGstVideoMeta = GstVideoMeta;
using TGstMapInfo = GstMapInfo;
using TGstSegment = GstSegment;

// The fundamental type of strings; G_TYPE_STRING is a constant expression, no linked symbol.
constexpr GType kGTypeString = G_TYPE_STRING;
static_assert(kGTypeString == 64, "GLib string type number");

// GStreamer clock times: unsigned nanoseconds with all bits set for none.
constexpr GstClockTime kGstClockTimeNone = GST_CLOCK_TIME_NONE;

// The layouts this package was written against (64-bit Linux).
static_assert(sizeof(void*) == 8, "64-bit platform");
static_assert(GST_STATE_VOID_PENDING == 0 && GST_STATE_PLAYING == 4, "GstState numbers");
static_assert(GST_STATE_CHANGE_ASYNC == 2 && GST_STATE_CHANGE_NO_PREROLL == 3, "GstStateChangeReturn numbers");
static_assert(GST_FLOW_OK == 0 && GST_FLOW_EOS == -3, "GstFlowReturn numbers");
static_assert(GST_FORMAT_TIME == 3, "GstFormat numbers");

}  // namespace flumari
