// What stands in for copied sound while the recording's sound is muted, so that no muxer ever
// waits for the muted stream. Matroska, WebM and MPEG-TS go on past empty gap buffers that carry
// the muted frames' times. The MP4 and QuickTime muxer orders its streams by the sample it holds
// back and throws gap buffers away without moving that sample on, so it would take the muted
// stream first for as long as the mute lasts and write no picture; there a silent frame of the
// stream's own codec stands in for every muted one.
#pragma once

#include "runtime/FlumariTypes.h"

namespace flumari {

class TGstEngine;

// User data of MutedSoundProbe.
struct TGstMutedSound {
  TGstEngine* Engine = nullptr;
  bool Silence = false;  // the muxer needs silent frames, not gap buffers
};

// On the pad that feeds copied sound to the muxer, behind the record gate and the parser (a
// parser may swallow empty buffers): while the engine's recorded sound is muted, each buffer
// is replaced by its stand-in.
GstPadProbeReturn MutedSoundProbe(TGstMutedSound& muted, GstPad* pad, GstPadProbeInfo* info);

// Replaces the probe's buffer, or each buffer of its list, by its stand-in: a silent frame of
// the codec in `caps` when `silence` asks for one and the codec has one, else a gap buffer.
// False when a stand-in could not be made (the data is then left as it was).
bool ReplaceByStandIns(GstPadProbeInfo* info, const GstCaps* caps, bool silence);

// A silent frame of the codec in `caps` with the times of `muted`, or null for a codec without
// one here (AAC of a known channel layout, MPEG-1/2 audio and single-stream Opus have one).
GstBuffer* SilentFrameFor(const GstCaps* caps, GstBuffer* muted);

// An empty gap buffer with the times of `muted`.
GstBuffer* GapBufferFor(GstBuffer* muted);

}  // namespace flumari
