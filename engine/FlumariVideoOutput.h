// The video renderers and the letterboxed picture rectangle.
#pragma once

#include <cstdint>
#include <string>

#include "engine/FlumariEngineTypes.h"

namespace flumari {

// The letterboxed picture inside the view area, in the area's pixels.
struct TGstVideoRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const TGstVideoRect&) const = default;
};

std::string VideoRendererName(TGstVideoRenderer renderer);
// The sink factory of a renderer; empty for automatic, canvas and custom.
std::string VideoRendererSink(TGstVideoRenderer renderer);
bool RendererAllowed(TGstVideoRenderer renderer);
// Allowed and, for a factory renderer, installed; false for those before GStreamer is loaded.
bool RendererAvailable(TGstVideoRenderer renderer);

// The letterbox of a WxH video (display width, after its pixel aspect ratio) in an area.
// False for an area smaller than 16 x 16.
bool LetterboxRect(int32_t areaWidth, int32_t areaHeight, int32_t videoWidth, int32_t videoHeight,
                   bool keepAspectRatio, TGstVideoRect& rect, bool& videoKnown);

}  // namespace flumari
