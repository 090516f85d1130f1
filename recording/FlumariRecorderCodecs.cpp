/*
 * Finds out which installed GStreamer encoders and parsers a recording can use, and sets up the
 * chosen encoder. AutoVideoEncoder and AutoAudioEncoder walk the container's codecs in order of
 * preference, drop those the muxer refuses, and let ChooseEncoder test the factories by rank until
 * one passes a trial run. Encoders that fail go into a small table shared under a spin lock, so
 * later choices skip them for a while. Once an element exists, ApplyEncoderBitrate and
 * ApplyEncoderDefaults set properties by its factory name, giving way to the user's settings text.
 * Further helpers map caps and codec names to the filters and elements a stream needs.
 */
#include "recording/FlumariRecorderCodecs.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "base/Sync.h"
#include "base/Tick.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

// One row per TGstContainer value, best codec first. Slots left out are zero, which is gvcAuto and
// ends the row. Row 0 is empty, so an automatic container has to be resolved before AutoEncoder is
// called, or it finds nothing and throws.
const TGstVideoCodec ContainerVideoCodecs[6][kContainerCodecSlots] = {
    {},
    {gvcH264, gvcH265, gvcVp9, gvcAv1},
    {gvcH264, gvcH265, gvcVp9, gvcVp8, gvcAv1},
    {gvcVp8, gvcVp9, gvcAv1},
    {gvcH264, gvcH265},
    {gvcH264, gvcH265, gvcMjpeg},
};

const TGstAudioCodec ContainerAudioCodecs[6][kContainerCodecSlots] = {
    {},
    {gacAac, gacMp3, gacOpus},
    {gacOpus, gacAac, gacVorbis, gacMp3, gacFlac},
    {gacOpus, gacVorbis},
    {gacAac, gacMp3, gacAc3, gacOpus},
    {gacAac, gacMp3},
};

// The fields are factory, bitrate property, whether the value is in bits instead of kilobits, then
// one extra property and its value. Factory is matched as a prefix, so "avenc_" covers each
// encoder whose name begins that way. An empty property means that no bitrate is set, as for
// jpegenc.
const TGstBitrateRule VideoBitrateRules[8] = {
    {"openh264enc", "bitrate", true, "rate-control", "bitrate"},
    {"vp8enc", "target-bitrate", true, "", ""},
    {"vp9enc", "target-bitrate", true, "", ""},
    {"rav1enc", "bitrate", true, "", ""},
    {"av1enc", "target-bitrate", false, "", ""},
    {"svtav1enc", "target-bitrate", false, "", ""},
    {"jpegenc", "", false, "", ""},
    {"avenc_", "bitrate", true, "", ""},
};

// Matched by the whole name, unlike the video rules. These encoders depart from the audio default
// of a "bitrate" in bits per second: lamemp3enc takes kilobits and also needs its target switched
// to bitrate.
const TGstBitrateRule AudioBitrateRules[3] = {
    {"lamemp3enc", "bitrate", false, "target", "bitrate"},
    {"twolamemp2enc", "bitrate", false, "", ""},
    {"flacenc", "", false, "", ""},
};

const TGstEncoderDefaultRule EncoderDefaultRules[2] = {
    {"mfh264enc", "low-latency", "true"},
    {"mfh265enc", "low-latency", "true"},
};

namespace {

// Drops the reference on each feature as well as the list nodes. Factory pointers read from such a
// list are borrowed and die with it unless referenced separately.
struct FeatureListFree {
  void operator()(GList* list) const { api::gst_plugin_feature_list_free(list); }
};
using FeatureListRef = std::unique_ptr<GList, FeatureListFree>;

struct GListFree {
  void operator()(GList* list) const { api::g_list_free(list); }
};
using GListRef = std::unique_ptr<GList, GListFree>;

GstElementFactory* FactoryOf(GList* node) { return static_cast<GstElementFactory*>(node->data); }

uint32_t FactoryRank(GstElementFactory* factory) {
  return api::gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE_CAST(factory));
}

// The factories of `type` at `minRank` or above whose pads in `direction` fit the caps.
FeatureListRef FilteredFactories(GstElementFactoryListType type, GstRank minRank, GstCaps* caps,
                                 GstPadDirection direction) {
  // The filtered list holds references of its own, so the full list may be freed on return. FALSE
  // asks for caps that overlap; with TRUE a factory would have to cover the given caps completely.
  FeatureListRef all(api::gst_element_factory_list_get_elements(type, minRank));
  return FeatureListRef(api::gst_element_factory_list_filter(all.get(), caps, direction, FALSE));
}

// Highest rank first; on equal rank the earlier one in the list.
GstElementFactory* BestRanked(GList* factories, const std::vector<GstElementFactory*>& skip) {
  GstElementFactory* best = nullptr;
  uint32_t bestRank = 0;
  for (GList* node = factories; node; node = node->next) {
    GstElementFactory* factory = FactoryOf(node);
    bool skipped = false;
    for (GstElementFactory* s : skip) skipped = skipped || s == factory;
    if (skipped) continue;
    const uint32_t rank = FactoryRank(factory);
    // The test on best lets a factory of rank 0 win when nothing better is left, and the strict
    // comparison keeps the earlier of two equals.
    if (!best || rank > bestRank) {
      best = factory;
      bestRank = rank;
    }
  }
  return best;
}

// Starts at 1 because 0 stands for automatic and is returned when nothing matches. An encoder with
// several outputs is given the first one in table order.
template <class Codec, size_t N>
Codec FirstProducedCodec(GstElementFactory* factory, const char* const (&capsTable)[N]) {
  for (size_t i = 1; i < N; ++i)
    if (FactoryCanProduce(factory, capsTable[i])) return static_cast<Codec>(i);
  return static_cast<Codec>(0);
}

// Blanks and control characters, as a trim takes them.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// The unsigned cast in IsTrimmed matters where char is signed: bytes of UTF-8 letters would
// otherwise be negative and get cut off. Text made of blanks alone ends with first equal to last
// and gives an empty string.
std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// A single buffer makes the source send end of stream by itself, which TrialRunSucceeds waits for.
// With sync=false the sink does not hold the buffer back to match the clock.
std::string TrialRunDescription(const std::string& factory, TGstEncoderKind kind, bool pinI420) {
  if (kind == gekVideo)
    return "videotestsrc num-buffers=1 ! video/x-raw,width=320,height=240,framerate=25/1 ! videoconvert ! " +
           std::string(pinI420 ? "video/x-raw,format=I420 ! " : "") + factory + " ! fakesink sync=false";
  return "audiotestsrc num-buffers=1 ! audioconvert ! audioresample ! " + factory + " ! fakesink sync=false";
}

// Upper limit of the wait for one candidate. The wait blocks the calling thread, so several slow
// encoders in a row add up.
constexpr GstClockTime kTrialRunLimit = 5 * GST_SECOND;

// One frame through a converter into the encoder: an encoder that opens its codec only when
// the first caps arrive fails here, before a recording depends on it.
bool TrialRunSucceeds(GstElementFactory* factory, TGstEncoderKind kind) {
  const std::string name = FeatureName(factory);
  // I420 is pinned only for an encoder that takes it; for one that does not, the filter would
  // break the link and fail a working encoder.
  const bool pinI420 = kind == gekVideo && FactoryCanAccept(factory, "video/x-raw, format=(string)I420");
  GErrorRef error;
  GstElementRef pipeline =
      SinkGstObject(api::gst_parse_launch(TrialRunDescription(name, kind, pinI420).c_str(), OutParam(error)));
  // The parser can return a partly built pipeline together with an error, so both are checked.
  // Such a pipeline is also taken to NULL before its last reference goes, as GStreamer requires.
  if (!pipeline || error) {
    if (pipeline) api::gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return false;
  }
  // Going to PLAYING often finishes asynchronously, so any result other than FAILURE counts as
  // started and the bus message decides.
  bool ok = api::gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  if (ok) {
    GstBusRef bus(api::gst_element_get_bus(pipeline.get()));
    GstMessageRef message(api::gst_bus_timed_pop_filtered(
        bus.get(), kTrialRunLimit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // No answer in time proves no failure: the encoder is only slow.
    ok = !message || GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
  }
  api::gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return ok;
}

// A Tick of 0 marks a free slot. The name sits in a fixed array with one extra byte for the
// terminator, so a slot can be copied under the spin lock without allocating memory.
struct FailedEncoderSlot {
  char Name[kFailedEncoderNameMax + 1] = {};
  int64_t Tick = 0;
};

base::SpinLock FailedEncodersLock;
FailedEncoderSlot FailedEncoders[kFailedEncoderSlotCount];

std::string CutEncoderName(const std::string& name) { return name.substr(0, kFailedEncoderNameMax); }

int64_t NowMs() { return static_cast<int64_t>(base::TickMs()); }

// Fills Encoder, Codec and Parser in choice for the first codec that both the muxer and a working
// encoder support. When there is none it throws EGstRecorderError, with Codec and Parser still as
// the caller left them. The table size N is deduced, so video and audio share the code.
template <class Codec, size_t N>
void AutoEncoder(TGstEncoderKind kind, TGstContainer container, GstElementFactory* muxer, bool allowGpl,
                 TGstStreamChoice& choice, const Codec (&preferences)[6][kContainerCodecSlots],
                 const char* const (&capsTable)[N], const char* const (&names)[N]) {
  const int row = static_cast<int>(container);
  std::string gplName;
  int found = 0;
  for (int i = 0; i < kContainerCodecSlots; ++i) {
    const int codec = static_cast<int>(preferences[row][i]);
    if (codec == 0) break;
    // Asked before the encoder search, which may cost trial runs that would be wasted on a codec
    // the muxer cannot take.
    if (!FactoryCanAccept(muxer, capsTable[codec])) continue;
    const TGstEncoderChoice encoder = ChooseEncoder(kind, capsTable[codec], allowGpl);
    choice.Encoder = encoder.Encoder;
    // Keeps the first skipped name across codecs, so the error can point to the encoder that
    // preference and rank put foremost.
    if (gplName.empty()) gplName = encoder.SkippedGpl;
    if (!encoder.Encoder.empty()) {
      found = codec;
      break;
    }
  }
  if (found == 0) {
    const std::string containerName = ContainerName(container);
    if (kind == gekAudio) throw EGstRecorderError("No audio encoder for " + containerName + " is available");
    if (!gplName.empty())
      throw EGstRecorderError("No video encoder for " + containerName + " is available except " + gplName +
                              ", which is GPL; set Recorder.AllowGpl or name it in Recorder.Video.Encoder");
    throw EGstRecorderError("No video encoder for " + containerName + " is available");
  }
  choice.Codec = names[found];
  choice.Parser = ChooseParser(capsTable[found]);
}

}  // namespace

std::string FeatureName(GstElementFactory* factory) {
  GCharRef name(api::gst_object_get_name(GST_OBJECT_CAST(factory)));
  return FromUtf8(name.get());
}

// Both strings stay empty when the factory has no plugin. They are copied out, so the plugin
// reference can be dropped on return.
TGstPluginInfo FactoryPluginInfo(GstElementFactory* factory) {
  TGstPluginInfo info;
  GstObjectRef<GstPlugin> plugin(api::gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE_CAST(factory)));
  if (!plugin) return info;
  info.Licence = FromUtf8(api::gst_plugin_get_license(plugin.get()));
  info.Plugin = FromUtf8(api::gst_plugin_get_name(plugin.get()));
  return info;
}

// Compares the first three letters without regard to case: "GPL" and "gpl v2" match, while "LGPL"
// does not because it begins with L.
bool IsGplLicence(const std::string& licence) {
  if (licence.size() < 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    const char c = licence[i];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != "GPL"[i]) return false;
  }
  return true;
}

// Turns GStreamer's null result for unreadable text into an exception, so callers can use the caps
// without a test.
GstCapsRef ParseCaps(const std::string& capsText) {
  GstCapsRef caps(api::gst_caps_from_string(ToUtf8(capsText).c_str()));
  if (!caps) throw EGstRecorderError("Invalid caps: " + capsText);
  return caps;
}

// One source pad template that overlaps the caps is enough; the factory may produce other formats
// too.
bool FactoryCanProduce(GstElementFactory* factory, const std::string& capsText) {
  GstCapsRef caps = ParseCaps(capsText);
  return api::gst_element_factory_can_src_any_caps(factory, caps.get());
}

bool FactoryCanAccept(GstElementFactory* factory, const std::string& capsText) {
  GstCapsRef caps = ParseCaps(capsText);
  return api::gst_element_factory_can_sink_any_caps(factory, caps.get());
}

TGstVideoCodec EncoderVideoCodec(GstElementFactory* factory) {
  return FirstProducedCodec<TGstVideoCodec>(factory, VideoCodecCaps);
}

TGstAudioCodec EncoderAudioCodec(GstElementFactory* factory) {
  return FirstProducedCodec<TGstAudioCodec>(factory, AudioCodecCaps);
}

// Image encoders are included for video because GStreamer classes JPEG encoders as image, and
// Motion JPEG would not be found otherwise.
GstElementFactoryListType EncoderFactoryType(TGstEncoderKind kind) {
  if (kind == gekVideo)
    return GST_ELEMENT_FACTORY_TYPE_ENCODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO |
           GST_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE;
  return GST_ELEMENT_FACTORY_TYPE_ENCODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO;
}

// Gives null when no factory of that name is registered; TimestamperFor relies on this to test for
// presence.
GstObjectRef<GstElementFactory> FindFactory(const std::string& name) {
  return GstObjectRef<GstElementFactory>(api::gst_element_factory_find(ToUtf8(name).c_str()));
}

// Tests in two steps, the cheap one first: READY makes the element open its library or device, and
// the trial run then pushes a frame through.
bool TryStartElement(GstElementFactory* factory, TGstEncoderKind kind) {
  GstElementRef element = SinkGstObject(api::gst_element_factory_create(factory, nullptr));
  if (!element) return false;
  const bool ready = api::gst_element_set_state(element.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  api::gst_element_set_state(element.get(), GST_STATE_NULL);
  // Released before the trial run, which creates a second instance by name; an encoder that
  // permits few sessions could otherwise fail because of the first.
  element.reset();
  return ready && TrialRunSucceeds(factory, kind);
}

// The time is passed in and must come from the same clock as in RememberFailedEncoderAt. An entry
// stops counting once its age reaches kFailedEncoderMemoryMs, though it stays in its slot.
bool RecentlyFailedEncoderAt(const std::string& name, int64_t nowMs) {
  // Names are kept cut, so a long name is looked up cut as well.
  const std::string cut = CutEncoderName(name);
  std::lock_guard<base::SpinLock> lock(FailedEncodersLock);
  for (const FailedEncoderSlot& slot : FailedEncoders)
    if (slot.Tick != 0 && nowMs - slot.Tick < kFailedEncoderMemoryMs && cut == slot.Name) return true;
  return false;
}

// Reuses the slot that already holds the name, so a name takes up one slot and its time is
// renewed. Pass a time above 0, because 0 reads as free.
void RememberFailedEncoderAt(const std::string& name, int64_t nowMs) {
  const std::string cut = CutEncoderName(name);
  std::lock_guard<base::SpinLock> lock(FailedEncodersLock);
  FailedEncoderSlot* chosen = nullptr;
  for (FailedEncoderSlot& slot : FailedEncoders)
    if (slot.Tick != 0 && cut == slot.Name) {
      chosen = &slot;
      break;
    }
  if (!chosen) {
    // The lowest tick wins, which picks free slots first and then the oldest entry. Of the ticks
    // 500, 0 and 300 the second slot is taken; of 500, 900 and 300 the third is overwritten.
    chosen = &FailedEncoders[0];
    for (FailedEncoderSlot& slot : FailedEncoders)
      if (slot.Tick < chosen->Tick) chosen = &slot;
  }
  // Clearing the whole array ends a short name properly after a longer one. The cut name never
  // reaches the last byte, so the terminator survives.
  std::memset(chosen->Name, 0, sizeof chosen->Name);
  std::memcpy(chosen->Name, cut.data(), cut.size());
  chosen->Tick = nowMs;
}

bool RecentlyFailedEncoder(const std::string& name) { return RecentlyFailedEncoderAt(name, NowMs()); }

void RememberFailedEncoder(const std::string& name) { RememberFailedEncoderAt(name, NowMs()); }

// Copies the raw slots under the lock and builds the strings after it, so that no allocation
// happens while other threads spin.
std::array<TGstFailedEncoderSlot, kFailedEncoderSlotCount> FailedEncoderSlots() {
  std::array<FailedEncoderSlot, kFailedEncoderSlotCount> raw;
  {
    std::lock_guard<base::SpinLock> lock(FailedEncodersLock);
    for (int i = 0; i < kFailedEncoderSlotCount; ++i) raw[i] = FailedEncoders[i];
  }
  std::array<TGstFailedEncoderSlot, kFailedEncoderSlotCount> slots;
  for (int i = 0; i < kFailedEncoderSlotCount; ++i) slots[i] = {raw[i].Name, raw[i].Tick};
  return slots;
}

// Returns at the first encoder that starts, or with Encoder empty when none does. If x264enc is
// skipped as GPL and openh264enc is next and works, SkippedGpl is x264enc and Encoder is
// openh264enc.
TGstEncoderChoice ChooseEncoder(TGstEncoderKind kind, const std::string& capsText, bool allowGpl) {
  TGstEncoderChoice result;
  GstCapsRef caps = ParseCaps(capsText);
  FeatureListRef candidates = FilteredFactories(EncoderFactoryType(kind), GST_RANK_NONE, caps.get(), GST_PAD_SRC);
  std::vector<GstElementFactory*> tried;
  while (GstElementFactory* factory = BestRanked(candidates.get(), tried)) {
    // Marked before the checks, so that each continue moves on to the next factory and the loop
    // ends once the candidates are used up.
    tried.push_back(factory);
    const std::string name = FeatureName(factory);
    // A licence skip is not remembered as a failure, so the encoder is available at once when
    // allowGpl is set.
    if (!allowGpl && IsGplLicence(FactoryPluginInfo(factory).Licence)) {
      if (result.SkippedGpl.empty()) result.SkippedGpl = name;
      continue;
    }
    if (RecentlyFailedEncoder(name)) continue;
    if (TryStartElement(factory, kind)) {
      result.Encoder = name;
      return result;
    }
    RememberFailedEncoder(name);
  }
  return result;
}

std::string ChooseParser(const std::string& capsText) {
  if (capsText.empty()) return std::string();
  GstCapsRef caps = ParseCaps(capsText);
  // Parsers ranked below MARGINAL are left out, unlike encoders, which are taken from rank NONE up
  // because they get a trial.
  FeatureListRef parsers = FilteredFactories(GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_MARGINAL, caps.get(), GST_PAD_SINK);
  GstElementFactory* best = BestRanked(parsers.get(), {});
  return best ? FeatureName(best) : std::string();
}

void AutoVideoEncoder(TGstContainer container, GstElementFactory* muxer, bool allowGpl, TGstStreamChoice& choice) {
  AutoEncoder(gekVideo, container, muxer, allowGpl, choice, ContainerVideoCodecs, VideoCodecCaps, VideoCodecNames);
}

void AutoAudioEncoder(TGstContainer container, GstElementFactory* muxer, bool allowGpl, TGstStreamChoice& choice) {
  AutoEncoder(gekAudio, container, muxer, allowGpl, choice, ContainerAudioCodecs, AudioCodecCaps, AudioCodecNames);
}

// Looks among the video codecs, then the audio codecs, then MPEG-1 layers 1 and 2. Anything else
// gets its media type as both caps and name, so audio/x-alaw would be reported as just that if no
// table entry overlaps it.
TGstCodecOfCaps CodecOfCaps(const std::string& capsText) {
  GstCapsRef caps = ParseCaps(capsText);
  auto firstIntersecting = [&](const char* const(&table)[7], const char* const(&names)[7], TGstCodecOfCaps& out) {
    for (int i = 1; i < 7; ++i) {
      GstCapsRef known = ParseCaps(table[i]);
      if (api::gst_caps_can_intersect(known.get(), caps.get())) {
        out = {table[i], names[i]};
        return true;
      }
    }
    return false;
  };
  TGstCodecOfCaps result;
  if (firstIntersecting(VideoCodecCaps, VideoCodecNames, result)) return result;
  if (firstIntersecting(AudioCodecCaps, AudioCodecNames, result)) return result;
  // MPEG-1 audio of layer 1 or 2 is named by its layer, and asked for by it too.
  if (api::gst_caps_get_size(caps.get()) > 0) {
    const GstStructure* s = api::gst_caps_get_structure(caps.get(), 0);
    gint version = 0;
    gint layer = 0;
    // Version and layer must both be present as integers. Layer 2 gives the name MP2 and caps that
    // fix layer to 2, so a later match does not take in the other layers.
    if (FromUtf8(api::gst_structure_get_name(s)) == "audio/mpeg" &&
        api::gst_structure_get_int(s, "mpegversion", &version) && version == 1 &&
        api::gst_structure_get_int(s, "layer", &layer) && (layer == 1 || layer == 2))
      return {"audio/mpeg, mpegversion=(int)1, layer=(int)" + std::to_string(layer), "MP" + std::to_string(layer)};
  }
  if (api::gst_caps_get_size(caps.get()) > 0)
    result.CapsText = FromUtf8(api::gst_structure_get_name(api::gst_caps_get_structure(caps.get(), 0)));
  result.Name = result.CapsText;
  return result;
}

// Compares with the display names, so the spelling "H.264" with its dot has to agree with
// VideoCodecNames. The name is returned only if the element is installed; an empty string means to
// go without.
std::string TimestamperFor(TGstContainer container, const std::string& codecName) {
  if (container != gctMp4 && container != gctQuickTime) return std::string();
  std::string name;
  if (codecName == "H.264") name = "h264timestamper";
  else if (codecName == "H.265") name = "h265timestamper";
  else return std::string();
  return FindFactory(name) ? name : std::string();
}

// Both texts ask for whole access units with the codec data held in the caps, the layout known as
// avc for H.264 and hvc1 for H.265.
std::string TimestamperInputCaps(const std::string& timestamper) {
  if (timestamper == "h264timestamper") return "video/x-h264,stream-format=avc,alignment=au";
  if (timestamper == "h265timestamper") return "video/x-h265,stream-format=hvc1,alignment=au";
  return std::string();
}

std::string MuxerInputCaps(TGstContainer container, const std::string& codecName) {
  if (container != gctMp4 && container != gctQuickTime) return std::string();
  // The MP4 muxer reads the chroma siting of 4:2:0 VP9 without checking that it is there, and
  // crashes when it is not: vp9parse and the demuxers never give it, the encoders do. A
  // stream that has it keeps its own; one without gets GStreamer's default, the first listed.
  if (codecName == "VP9")
    return "video/x-vp9,chroma-site=(string){ jpeg, mpeg2, dv, h-cosited, v-cosited, cosited, alt-line }";
  return std::string();
}

// Lists what is installed without starting anything, so GPL and unranked encoders appear, and so
// may ones that would fail a trial. Kind tells which codec field was set; it is automatic when the
// output matches no known codec.
TGstEncoderList ListEncoders() {
  TGstEncoderList list;
  for (TGstEncoderKind kind : {gekVideo, gekAudio}) {
    FeatureListRef factories(api::gst_element_factory_list_get_elements(EncoderFactoryType(kind), GST_RANK_NONE));
    for (GList* node = factories.get(); node; node = node->next) {
      GstElementFactory* factory = FactoryOf(node);
      auto item = std::make_unique<TGstEncoderItem>();
      item->Name = FeatureName(factory);
      item->LongName = FromUtf8(api::gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME));
      item->Kind = kind;
      if (kind == gekVideo) item->VideoCodec = EncoderVideoCodec(factory);
      else item->AudioCodec = EncoderAudioCodec(factory);
      const TGstPluginInfo info = FactoryPluginInfo(factory);
      item->Licence = info.Licence;
      item->Plugin = info.Plugin;
      item->Rank = FactoryRank(factory);
      item->Gpl = IsGplLicence(info.Licence);
      list.push_back(std::move(item));
    }
  }
  return list;
}

// Cuts at the first space after trimming: " x264enc  tune=zerolatency " becomes "x264enc" and
// "tune=zerolatency". A name alone leaves the settings empty.
TGstEncoderText SplitEncoderText(const std::string& text) {
  const std::string trimmed = Trim(text);
  const size_t blank = trimmed.find(' ');
  if (blank == std::string::npos) return {trimmed, std::string()};
  return {trimmed.substr(0, blank), Trim(trimmed.substr(blank + 1))};
}

// The space put in front lets a property at the very start match. It also demands a whole name:
// looking for bitrate does not hit target-bitrate=500, where a hyphen comes before it.
bool SetsProperty(const std::string& settings, const std::string& property) {
  std::string padded = " " + settings;
  for (char& c : padded)
    if (c == '\t') c = ' ';
  return padded.find(" " + property + "=") != std::string::npos;
}

void ApplyEncoderBitrate(GstElement* element, const std::string& factoryName, const std::string& settings,
                         TGstEncoderKind kind, int32_t bitrateKbps) {
  if (!element || bitrateKbps <= 0) return;
  // Default for encoders without a rule: video takes kilobits, audio takes bits. So 4000 is set as
  // 4000 on x264enc, but 128 becomes 128000 on opusenc.
  TGstBitrateRule rule{"", "bitrate", kind == gekAudio, "", ""};
  if (kind == gekAudio) {
    for (const TGstBitrateRule& row : AudioBitrateRules)
      if (factoryName == row.Factory) {
        rule = row;
        break;
      }
  } else {
    for (const TGstBitrateRule& row : VideoBitrateRules)
      if (factoryName.compare(0, std::strlen(row.Factory), row.Factory) == 0) {
        rule = row;
        break;
      }
  }
  // A bitrate in the user's settings ends the work here, so the extra property, such as a rate
  // control mode, is not forced on them either.
  if (!*rule.Property || SetsProperty(settings, rule.Property)) return;
  // Widened before multiplying, because 3000000 kilobits times 1000 no longer fits in 32 bits. For
  // vp8enc, 4000 becomes 4000000.
  const int64_t value = rule.Kilo ? static_cast<int64_t>(bitrateKbps) * 1000 : bitrateKbps;
  SetObjectProperty(element, rule.Property, std::to_string(value));
  if (*rule.ExtraProperty && !SetsProperty(settings, rule.ExtraProperty))
    SetObjectProperty(element, rule.ExtraProperty, rule.ExtraValue);
}

// Goes through all rows without stopping, so one encoder may have several defaults. Each is
// skipped if the settings text names that property, whatever value it gives.
void ApplyEncoderDefaults(GstElement* element, const std::string& factoryName, const std::string& settings) {
  if (!element) return;
  for (const TGstEncoderDefaultRule& row : EncoderDefaultRules)
    if (factoryName == row.Factory && !SetsProperty(settings, row.Property))
      SetObjectProperty(element, row.Property, row.Value);
}

}  // namespace flumari
