// The engine's frame-consumer list as the video view reports it. The engine's analysis code
// brings the two calls; until it does, the view answers as for an engine without consumers.
#pragma once

#include <cstdint>

#include "engine/FlumariEngine.h"

namespace flumari::view_engine {

template <class E>
int32_t FrameConsumerCount(E& engine) {
  if constexpr (requires { engine.FrameConsumerCount(); })
    return int32_t(engine.FrameConsumerCount());
  else
    return 0;
}

template <class Result, class E>
Result* FrameConsumerOwner(E& engine, int32_t index) {
  if constexpr (requires { engine.FrameConsumerOwner(index); })
    return static_cast<Result*>(engine.FrameConsumerOwner(index));
  else
    return nullptr;
}

}  // namespace flumari::view_engine
