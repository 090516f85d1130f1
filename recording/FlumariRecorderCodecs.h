// Encoder, parser, muxer and timestamper choice from what the GStreamer registry offers,
// the process-wide memory of encoders that failed to start, and the encoder properties that
// a configured recording branch receives.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/Lists.h"
#include "recording/FlumariRecorder.h"
#include "runtime/FlumariGstRef.h"

namespace flumari {

enum class TGstEncoderKind { gekVideo, gekAudio };
using enum TGstEncoderKind;

// One installed encoder, as ListEncoders describes it.
struct TGstEncoderItem {
  std::string Name;
  std::string LongName;
  TGstEncoderKind Kind = gekVideo;
  TGstVideoCodec VideoCodec = gvcAuto;  // video items: the first known codec it produces
  TGstAudioCodec AudioCodec = gacAuto;  // audio items
  std::string Licence;
  std::string Plugin;
  uint32_t Rank = 0;
  bool Gpl = false;
};
using TGstEncoderList = base::OwningList<TGstEncoderItem>;

// What a recording does with one stream; empty at the start of each planning.
struct TGstStreamChoice {
  bool Copy = false;    // the encoded stream is stored unchanged
  bool Decode = false;  // the branch decodes the encoded stream itself
  std::string Encoder;
  std::string EncoderProperties;
  std::string Parser;
  std::string Timestamper;
  std::string Codec;  // display name, or the media type of a codec outside the tables
  // Raw format pinned before the encoder; empty leaves the choice to the converter. Raw RGB
  // into a converter picks a 4:4:4 format, whose profiles few players decode.
  std::string RawFormat;
  // Caps the stream is filtered through just before the muxer; empty: none.
  std::string MuxerCaps;
};

constexpr int kContainerCodecSlots = 5;
// Codecs per container, in order of preference for automatic encoding; 0 ends a row.
extern const TGstVideoCodec ContainerVideoCodecs[6][kContainerCodecSlots];
extern const TGstAudioCodec ContainerAudioCodecs[6][kContainerCodecSlots];

struct TGstBitrateRule {
  const char* Factory;
  const char* Property;  // empty: the encoder takes no bitrate
  bool Kilo;             // the property is in bit/s
  const char* ExtraProperty;
  const char* ExtraValue;
};
extern const TGstBitrateRule VideoBitrateRules[8];  // matched by factory-name prefix
extern const TGstBitrateRule AudioBitrateRules[3];  // matched by the whole factory name

struct TGstEncoderDefaultRule {
  const char* Factory;
  const char* Property;
  const char* Value;
};
extern const TGstEncoderDefaultRule EncoderDefaultRules[2];

// --- Factory queries (caps are given as text) ---

std::string FeatureName(GstElementFactory* factory);
struct TGstPluginInfo {
  std::string Licence;
  std::string Plugin;
};
TGstPluginInfo FactoryPluginInfo(GstElementFactory* factory);
bool IsGplLicence(const std::string& licence);
// Raises EGstRecorderError "Invalid caps: " + text.
GstCapsRef ParseCaps(const std::string& capsText);
bool FactoryCanProduce(GstElementFactory* factory, const std::string& capsText);
bool FactoryCanAccept(GstElementFactory* factory, const std::string& capsText);
TGstVideoCodec EncoderVideoCodec(GstElementFactory* factory);
TGstAudioCodec EncoderAudioCodec(GstElementFactory* factory);
GstElementFactoryListType EncoderFactoryType(TGstEncoderKind kind);
// Null when not installed.
GstObjectRef<GstElementFactory> FindFactory(const std::string& name);

// True when an element of the factory reaches READY and, fed one frame of a test source of
// the kind, neither refuses its format nor fails; an encoder can pass READY and still fail
// to open when the first caps arrive.
bool TryStartElement(GstElementFactory* factory, TGstEncoderKind kind);

// --- Failed-encoder memory, shared by every engine of the process ---

constexpr int kFailedEncoderSlotCount = 32;
constexpr size_t kFailedEncoderNameMax = 63;
constexpr int64_t kFailedEncoderMemoryMs = 60000;
struct TGstFailedEncoderSlot {
  std::string Name;
  int64_t Tick = 0;  // 0: never used
};
bool RecentlyFailedEncoder(const std::string& name);
void RememberFailedEncoder(const std::string& name);
// The same at a given tick of the monotonic millisecond clock.
bool RecentlyFailedEncoderAt(const std::string& name, int64_t nowMs);
void RememberFailedEncoderAt(const std::string& name, int64_t nowMs);
// A copy of the slots, for diagnostics.
std::array<TGstFailedEncoderSlot, kFailedEncoderSlotCount> FailedEncoderSlots();

// --- Choices ---

struct TGstEncoderChoice {
  std::string Encoder;     // empty: none usable
  std::string SkippedGpl;  // the first GPL encoder passed over because GPL is not allowed
};
TGstEncoderChoice ChooseEncoder(TGstEncoderKind kind, const std::string& capsText, bool allowGpl);
// Empty when the caps text is empty or no parser fits.
std::string ChooseParser(const std::string& capsText);
// Fill Encoder, Codec and Parser from the container's preference list; raise when nothing fits.
void AutoVideoEncoder(TGstContainer container, GstElementFactory* muxer, bool allowGpl, TGstStreamChoice& choice);
void AutoAudioEncoder(TGstContainer container, GstElementFactory* muxer, bool allowGpl, TGstStreamChoice& choice);
struct TGstCodecOfCaps {
  std::string CapsText;
  std::string Name;
};
TGstCodecOfCaps CodecOfCaps(const std::string& capsText);
std::string TimestamperFor(TGstContainer container, const std::string& codecName);
// The parsed form that a timestamper must be given for MP4 and QuickTime: a timestamper
// does not pass the muxer's wishes upstream, so a parser left to itself keeps a byte stream
// that the muxer refuses. Empty for other elements.
std::string TimestamperInputCaps(const std::string& timestamper);
// Caps fields that the container's muxer needs and the parsers do not give, as a filter
// for the stream just before the muxer; empty when the pair needs none.
std::string MuxerInputCaps(TGstContainer container, const std::string& codecName);
TGstEncoderList ListEncoders();

// --- Encoder text and properties ---

struct TGstEncoderText {
  std::string Factory;
  std::string Properties;
};
TGstEncoderText SplitEncoderText(const std::string& text);
bool SetsProperty(const std::string& settings, const std::string& property);
void ApplyEncoderBitrate(GstElement* element, const std::string& factoryName, const std::string& settings,
                         TGstEncoderKind kind, int32_t bitrateKbps);
void ApplyEncoderDefaults(GstElement* element, const std::string& factoryName, const std::string& settings);

}  // namespace flumari
