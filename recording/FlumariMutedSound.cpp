// Stand-ins for muted copied sound: gap buffers, or silent frames where the muxer needs data.
#include "recording/FlumariMutedSound.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/FlumariEngine.h"
#include "runtime/FlumariApi.h"
#include "runtime/FlumariGstRef.h"

namespace flumari {

namespace {

// Most significant bit first, as AAC writes its syntax elements.
class BitWriter {
 public:
  void Put(uint32_t value, int width) {
    for (int bit = width - 1; bit >= 0; --bit) {
      if (Bits % 8 == 0) Bytes.push_back(0);
      if ((value >> bit) & 1u) Bytes.back() |= static_cast<uint8_t>(0x80u >> (Bits % 8));
      ++Bits;
    }
  }
  std::vector<uint8_t> Bytes;

 private:
  int Bits = 0;
};

// One channel's stream without spectral data: a long window with no scale factor band, which
// every AAC decoder turns into silence.
void PutSilentChannelStream(BitWriter& out) {
  out.Put(100, 8);  // global gain; no band uses it
  out.Put(0, 1);    // reserved bit
  out.Put(0, 2);    // only a long window
  out.Put(0, 1);    // window shape
  out.Put(0, 6);    // no scale factor band
  out.Put(0, 1);    // no prediction
  out.Put(0, 3);    // no pulse, noise shaping or gain control data
}

enum AacElement : uint32_t { kSingleChannel = 0, kChannelPair = 1, kLowFrequency = 3, kEnd = 7 };

// The elements of the channel configurations 1 to 7, in stream order.
const std::vector<AacElement>& ElementsOf(int configuration) {
  static const std::vector<AacElement> layouts[8] = {
      {},
      {kSingleChannel},
      {kChannelPair},
      {kSingleChannel, kChannelPair},
      {kSingleChannel, kChannelPair, kSingleChannel},
      {kSingleChannel, kChannelPair, kChannelPair},
      {kSingleChannel, kChannelPair, kChannelPair, kLowFrequency},
      {kSingleChannel, kChannelPair, kChannelPair, kChannelPair, kLowFrequency},
  };
  return layouts[configuration >= 1 && configuration <= 7 ? configuration : 0];
}

// The first two bytes of the caps' codec data (serialised as hex digits), -1 without.
int CodecDataStart(const GstStructure* s) {
  const GValue* value = api::gst_structure_get_value(s, "codec_data");
  if (value == nullptr) return -1;
  GCharRef text(api::gst_value_serialize(value));
  if (!text || std::strlen(text.get()) < 4) return -1;
  char* end = nullptr;
  const long start = std::strtol(std::string(text.get(), 4).c_str(), &end, 16);
  return end != nullptr && *end == '\0' ? static_cast<int>(start) : -1;
}

// The channel configuration of raw AAC caps, 0 when the frames cannot be stood in for here.
int AacChannelConfiguration(const GstStructure* s) {
  const char* format = api::gst_structure_get_string(s, "stream-format");
  if (format != nullptr && std::strcmp(format, "raw") != 0) return 0;
  // The decoder lays its channels out as the codec data says: object type (5 bits), sample
  // rate index (4) and channel configuration (4). An explicit rate (index 15) and a layout of
  // its own (configuration 0) are not stood in for.
  const int start = CodecDataStart(s);
  if (start >= 0) {
    const int objectType = start >> 11;
    const int rateIndex = (start >> 7) & 0xF;
    const int configuration = (start >> 3) & 0xF;
    const bool known = objectType == 1 || objectType == 2 || objectType == 4 || objectType == 5 || objectType == 29;
    return known && rateIndex != 15 && configuration <= 7 ? configuration : 0;
  }
  const char* profile = api::gst_structure_get_string(s, "profile");
  const std::string p = profile != nullptr ? profile : "lc";
  if (p != "lc" && p != "main" && p != "ltp" && p != "he-aac-v1" && p != "he-aac-v2") return 0;
  // Parametric stereo rides on a single-channel core.
  if (p == "he-aac-v2") return 1;
  gint channels = 0;
  if (!api::gst_structure_get_int(s, "channels", &channels)) return 0;
  if (channels >= 1 && channels <= 6) return channels;
  return channels == 8 ? 7 : 0;
}

std::vector<uint8_t> SilentAacFrame(int configuration) {
  BitWriter out;
  int singleTag = 0, pairTag = 0, lowTag = 0;
  for (AacElement element : ElementsOf(configuration)) {
    out.Put(element, 3);
    int& tag = element == kChannelPair ? pairTag : element == kLowFrequency ? lowTag : singleTag;
    out.Put(static_cast<uint32_t>(tag++), 4);
    if (element == kChannelPair) {
      out.Put(0, 1);  // each channel with its own window
      PutSilentChannelStream(out);
    }
    PutSilentChannelStream(out);
  }
  out.Put(kEnd, 3);
  return out.Bytes;
}

GstBuffer* BufferOf(const std::vector<uint8_t>& bytes, GstBuffer* times) {
  GstBuffer* buffer = api::gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
  if (buffer == nullptr) return nullptr;
  api::gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
  GST_BUFFER_PTS(buffer) = GST_BUFFER_PTS(times);
  GST_BUFFER_DTS(buffer) = GST_BUFFER_DTS(times);
  GST_BUFFER_DURATION(buffer) = GST_BUFFER_DURATION(times);
  return buffer;
}

GstBuffer* StandInFor(bool silence, const GstCaps* caps, GstBuffer* buffer) {
  // A codec without a silent frame keeps the gap: the mute holds, the MP4 picture waits.
  GstBuffer* silent = silence && caps != nullptr ? SilentFrameFor(caps, buffer) : nullptr;
  return silent != nullptr ? silent : GapBufferFor(buffer);
}

}  // namespace

GstBuffer* SilentFrameFor(const GstCaps* caps, GstBuffer* muted) {
  if (caps == nullptr || muted == nullptr || api::gst_caps_get_size(caps) == 0) return nullptr;
  const GstStructure* s = api::gst_caps_get_structure(caps, 0);
  const size_t size = api::gst_buffer_get_size(muted);
  if (api::gst_structure_has_name(s, "audio/mpeg")) {
    gint version = 0;
    api::gst_structure_get_int(s, "mpegversion", &version);
    if (version == 2 || version == 4) {
      const int configuration = AacChannelConfiguration(s);
      return configuration > 0 ? BufferOf(SilentAacFrame(configuration), muted) : nullptr;
    }
    if (version != 1 || size < 4) return nullptr;
    // The frame's own header without its checksum, and nothing allocated to any band or
    // granule after it: the same length, and silence in every layer.
    std::vector<uint8_t> frame(size, 0);
    api::gst_buffer_extract(muted, 0, frame.data(), 4);
    if (frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return nullptr;
    frame[1] |= 0x01;
    return BufferOf(frame, muted);
  }
  if (api::gst_structure_has_name(s, "audio/x-opus")) {
    gint family = 0;
    api::gst_structure_get_int(s, "channel-mapping-family", &family);
    if (family != 0 || size < 1) return nullptr;
    // The packet's own mode with one frame of no bytes, which a decoder plays as silence.
    std::vector<uint8_t> toc(1, 0);
    api::gst_buffer_extract(muted, 0, toc.data(), 1);
    toc[0] &= 0xFC;
    return BufferOf(toc, muted);
  }
  return nullptr;
}

GstBuffer* GapBufferFor(GstBuffer* muted) {
  GstBuffer* gap = api::gst_buffer_new();
  if (gap == nullptr) return nullptr;
  GST_BUFFER_PTS(gap) = GST_BUFFER_PTS(muted);
  GST_BUFFER_DTS(gap) = GST_BUFFER_DTS(muted);
  GST_BUFFER_DURATION(gap) = GST_BUFFER_DURATION(muted);
  GST_MINI_OBJECT_FLAGS(gap) |= GST_BUFFER_FLAG_GAP | GST_BUFFER_FLAG_DROPPABLE;
  return gap;
}

bool ReplaceByStandIns(GstPadProbeInfo* info, const GstCaps* caps, bool silence) {
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = api::gst_pad_probe_info_get_buffer(info);
    if (buffer == nullptr) return true;
    GstBuffer* standIn = StandInFor(silence, caps, buffer);
    if (standIn == nullptr) return false;
    GstBufferRef replaced(buffer);  // the probe's data was ours to replace
    info->data = standIn;
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = api::gst_pad_probe_info_get_buffer_list(info);
    if (list == nullptr) return true;
    GstMiniObjectRef<GstBufferList> replacement(api::gst_buffer_list_new());
    if (!replacement) return false;
    for (guint i = 0; i < api::gst_buffer_list_length(list); ++i) {
      GstBuffer* standIn = StandInFor(silence, caps, api::gst_buffer_list_get(list, i));
      if (standIn == nullptr) return false;
      api::gst_buffer_list_insert(replacement.get(), -1, standIn);
    }
    GstMiniObjectRef<GstBufferList> replaced(list);  // the probe's data was ours to replace
    info->data = replacement.release();
  }
  return true;
}

GstPadProbeReturn MutedSoundProbe(TGstMutedSound& muted, GstPad* pad, GstPadProbeInfo* info) {
  if (muted.Engine == nullptr || !muted.Engine->RecordAudioMutedNow()) return GST_PAD_PROBE_OK;
  GstCapsRef caps(muted.Silence ? api::gst_pad_get_current_caps(pad) : nullptr);
  // Without a stand-in the sound still stays out of the file.
  return ReplaceByStandIns(info, caps.get(), muted.Silence) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

}  // namespace flumari
