// Tracks: every media pad of the source, described for the application.
#pragma once

#include <string>

#include "engine/FlumariEngineTypes.h"
#include "runtime/FlumariGstRef.h"

namespace flumari {

// One source pad registered as a track; owned by its kind's list.
struct TGstTrackItem {
  TGstTrackInfo Info;
  GstPadRef Pad;
  std::string CapsText;
  bool Encoded = false;
};

// "Title, language, codec, WxH, N ch, R kHz" of what is known, else "Track N".
std::string TrackDescription(const TGstTrackInfo& info);

}  // namespace flumari
