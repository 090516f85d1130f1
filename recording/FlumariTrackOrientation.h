// The picture's orientation written into the video track headers of a finished MP4 or
// QuickTime file. GStreamer 1.22's qtmux keeps the stream's image-orientation tag to itself and
// writes every track header upright, so a phone's portrait video would play sideways.
#pragma once

#include <string>

namespace flumari {

// True for an orientation the track matrix can hold other than upright: "rotate-90",
// "rotate-180" or "rotate-270" (GStreamer's image-orientation values, clockwise).
bool IsTrackRotation(const std::string& orientation);

// Sets the matrix of every video track header of `fileName` to `orientation` (one that
// IsTrackRotation accepts). A file that is not an ISO media file (Matroska, MPEG-TS), or that
// has no movie header yet, is left alone: answers "" then and on success, else what failed.
std::string WriteTrackOrientation(const std::string& fileName, const std::string& orientation);

}  // namespace flumari
