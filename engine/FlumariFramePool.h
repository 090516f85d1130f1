// The buffer pool that the frames sink offers upstream when a frame memory is given.
#pragma once

#include <memory>

#include "engine/FlumariFrameMemory.h"
#include "runtime/FlumariTypes.h"

namespace flumari {

// Answers the allocation queries that reach the sink's input with a pool whose buffers live
// in `memory`. The probe and its reference to the memory live as long as the pad.
void OfferFramePool(GstElement* sink, std::shared_ptr<TGstFrameMemory> memory);

}  // namespace flumari
