// Encoder, parser and timestamper choice against the machine's real GStreamer registry, the
// memory of encoders that failed to start, and the encoder properties of a branch.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "RecordingTestSupport.h"
#include "base/Tick.h"
#include "recording/FlumariRecordPlan.h"
#include "recording/FlumariRecorderCodecs.h"

namespace flumari::test {
namespace {

// Checks how encoders, parsers and timestampers are picked from the installed GStreamer elements,
// and how an encoder that failed to start is kept out of later choices. The failure memory is a
// table of names and ticks that outlives a single test, so tests that put made-up or hidden names
// into it age those entries before they end. The text and memory tests call plain functions; the
// EncoderRegistry tests look up real factories, and the names they expect depend on the plugins
// and ranks of the machine. Now() gives the tick as a signed number, so that tests can move it
// into the future or the past.
int64_t Now() { return static_cast<int64_t>(base::TickMs()); }

// Entries made with ticks of the future are aged afterwards, so that they neither hide
// anything nor keep slots from the tests after them.
void AgeEntry(const std::string& name) { RememberFailedEncoderAt(name, 1); }

// Hides encoders from the choice as if each had just failed, and lets them go again.
class RememberedAsFailed {
 public:
  // The loop walks the member, since the parameter has been moved from by then. Every name takes a
  // slot of the failure table, so a list longer than kFailedEncoderSlotCount would push its own
  // first names out again.
  explicit RememberedAsFailed(std::vector<std::string> names) : Names(std::move(names)) {
    for (const std::string& name : Names) RememberFailedEncoder(name);
  }
  // A name is let go by renewing its tick to two memory periods ago, which puts it outside the
  // window that RecentlyFailedEncoder looks at. This also forgets a real failure of the same
  // encoder, which is then tried again at the next choice. As a destructor it runs when a test
  // leaves the block by an exception, too.
  ~RememberedAsFailed() {
    for (const std::string& name : Names) RememberFailedEncoderAt(name, Now() - 2 * kFailedEncoderMemoryMs);
  }

 private:
  // Kept for the whole lifetime, because the destructor must age exactly the names that the
  // constructor entered.
  std::vector<std::string> Names;
};

// Every installed encoder of the kind that can produce one of the caps.
std::vector<std::string> EncodersProducing(TGstEncoderKind kind, const std::vector<std::string>& capsTexts) {
  // The names come in the order of ListEncoders(); an empty list of caps gives no names.
  std::vector<std::string> names;
  for (const auto& item : ListEncoders()) {
    if (item->Kind != kind) continue;
    GstObjectRef<GstElementFactory> factory = FindFactory(item->Name);
    for (const std::string& caps : capsTexts)
      if (FactoryCanProduce(factory.get(), caps)) {
        // The break after the first match keeps names unique: an encoder that can produce both
        // H.264 and H.265 is listed once and so takes one slot when hidden.
        names.push_back(item->Name);
        break;
      }
  }
  return names;
}

// The match ignores case and looks at the beginning only: "LGPL" contains GPL but does not begin
// with it, and "Gp" is shorter than the prefix.
TEST(EncoderTexts, GplLicenceIsTheLicenceThatBeginsWithGpl) {
  const std::pair<const char*, bool> cases[] = {
      {"GPL", true}, {"gpl", true}, {"GPL-2.0+", true}, {"LGPL", false}, {"BSD", false}, {"", false}, {"Gp", false}};
  for (const auto& [licence, gpl] : cases) EXPECT_EQ(IsGplLicence(licence), gpl) << licence;
}

// Blanks, tabs and line ends around the text are trimmed, but only a space divides it. The run of
// spaces after the factory is dropped as well, so "x264enc   bitrate=1" gives "bitrate=1" without
// leading blanks.
TEST(EncoderTexts, SplitsTheFactoryFromItsSettingsAtTheFirstBlank) {
  struct Case {
    const char* text;
    const char* factory;
    const char* settings;
  };
  const Case cases[] = {
      {"  x264enc  ", "x264enc", ""},
      {"x264enc bitrate=2000 tune=zerolatency", "x264enc", "bitrate=2000 tune=zerolatency"},
      {"\tx264enc   bitrate=1 \n", "x264enc", "bitrate=1"},
      {"x264enc\tbitrate=5", "x264enc\tbitrate=5", ""},  // a tab does not split
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const TGstEncoderText split = SplitEncoderText(c.text);
    EXPECT_EQ(split.Factory, c.factory) << c.text;
    EXPECT_EQ(split.Properties, c.settings) << c.text;
  }
}

// A property counts as set when its name stands at the start or after a blank or tab, and "="
// follows at once. So "target-bitrate=5" does not set "bitrate", and neither does "bitrate =5".
// Case matters, as "Bitrate=5" shows.
TEST(EncoderTexts, SetsPropertyFindsWholeNamesAfterABlankOrTab) {
  struct Case {
    const char* settings;
    const char* property;
    bool sets;
  };
  const Case cases[] = {
      {"bitrate=2000", "bitrate", true},  {"tune=1\tbitrate=5", "bitrate", true},
      {"bitrate=5", "rate", false},       {"target-bitrate=5", "bitrate", false},
      {"Bitrate=5", "bitrate", false},    {"", "name", false},
      {"speed=2 name=mine", "name", true}, {"bitrate =5", "bitrate", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SetsProperty(c.settings, c.property), c.sets) << c.settings << " / " << c.property;
}

TEST(FailedEncoderMemory, HidesANameForOneMinuteExactly) {
  // About 28 hours ahead of the clock, so the entry is newer than any real failure and cannot be
  // the oldest one when a slot is needed.
  const int64_t failed = Now() + 100000000;
  RememberFailedEncoderAt("window-enc", failed);
  EXPECT_TRUE(RecentlyFailedEncoderAt("window-enc", failed));
  // The window is half open: the last hidden millisecond is failed + kFailedEncoderMemoryMs - 1,
  // and at failed + kFailedEncoderMemoryMs the encoder may be chosen again.
  EXPECT_TRUE(RecentlyFailedEncoderAt("window-enc", failed + kFailedEncoderMemoryMs - 1));
  EXPECT_FALSE(RecentlyFailedEncoderAt("window-enc", failed + kFailedEncoderMemoryMs));
  EXPECT_FALSE(RecentlyFailedEncoderAt("Window-enc", failed));  // names are compared exactly
  // The table stores at most kFailedEncoderNameMax characters of a name. The lookup with all 80
  // letters must still hit, so it has to allow for the same cut; otherwise an encoder with a long
  // name would never be hidden.
  const std::string longName(80, 'e');
  RememberFailedEncoderAt(longName, failed);
  EXPECT_TRUE(RecentlyFailedEncoderAt(longName, failed + 1));
  bool cut = false;
  for (const auto& slot : FailedEncoderSlots()) cut = cut || slot.Name == longName.substr(0, kFailedEncoderNameMax);
  EXPECT_TRUE(cut);
  AgeEntry("window-enc");
  AgeEntry(longName);
}

TEST(FailedEncoderMemory, AThirtyThirdNameTakesTheOldestSlotAndARepeatOnlyRenewsItsTick) {
  // Twice as far ahead as in the test before, so whatever the table already holds is older and
  // gives way first.
  const int64_t base = Now() + 200000000;
  // Ticks rise with the number: slot-enc-1 gets base + 1 and is the oldest when the table is full,
  // so the last name, one more than there are slots, replaces it.
  for (int i = 1; i <= kFailedEncoderSlotCount + 1; ++i) RememberFailedEncoderAt("slot-enc-" + std::to_string(i), base + i);
  // Later than every tick written by the loop, yet well inside the memory window, so a missing
  // name means a lost slot and not an expired one.
  const int64_t later = base + 40;
  EXPECT_FALSE(RecentlyFailedEncoderAt("slot-enc-1", later));
  for (int i = 2; i <= kFailedEncoderSlotCount + 1; ++i) EXPECT_TRUE(RecentlyFailedEncoderAt("slot-enc-" + std::to_string(i), later)) << i;

  // Returns the slot's index and tick, or {-1, 0} for an absent name. Absent both times, the index
  // check below would hold, but the tick check would still fail.
  auto slotOf = [](const std::string& name) {
    const auto slots = FailedEncoderSlots();
    for (int i = 0; i < kFailedEncoderSlotCount; ++i)
      if (slots[i].Name == name) return std::make_pair(i, slots[i].Tick);
    return std::make_pair(-1, int64_t{0});
  };
  const auto before = slotOf("slot-enc-5");
  RememberFailedEncoderAt("slot-enc-5", base + 100);
  const auto after = slotOf("slot-enc-5");
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.second, base + 100);
  // slot-enc-2 is the oldest entry by now, so it is the one that would be gone if the repeat had
  // taken a new slot instead of its own.
  EXPECT_TRUE(RecentlyFailedEncoderAt("slot-enc-2", later));  // nothing else was overwritten
  // slot-enc-1 is no longer in the table, so ageing it enters it again with tick 1 in place of
  // slot-enc-2, the oldest. The next step puts slot-enc-2 back over slot-enc-1, now the oldest
  // itself, and the rest are aged where they stand.
  for (int i = 1; i <= kFailedEncoderSlotCount + 1; ++i) AgeEntry("slot-enc-" + std::to_string(i));
}

class EncoderRegistry : public GstRegistryTest {};

TEST_F(EncoderRegistry, TrialStartRejectsAnEncoderThatOpensOnlyOnHardware) {
  struct Case {
    const char* factory;
    TGstEncoderKind kind;
    bool starts;
  };
  // avenc_h264_omx reaches READY and fails only when its first caps arrive.
  const Case cases[] = {{"avenc_h264_omx", gekVideo, false}, {"openh264enc", gekVideo, true}, {"voaacenc", gekAudio, true}};
  // A trial that only changed the element's state would accept avenc_h264_omx, so the trial has to
  // go as far as giving the encoder caps. The other two rows prove that it does not reject working
  // encoders of either kind.
  for (const Case& c : cases) {
    GstObjectRef<GstElementFactory> factory = FindFactory(c.factory);
    ASSERT_TRUE(factory) << c.factory;
    EXPECT_EQ(TryStartElement(factory.get(), c.kind), c.starts) << c.factory;
  }
}

// Two encoders are passed over for different reasons: x264enc for its licence, which is reported
// in SkippedGpl, and avenc_h264_omx for its failed trial, which is reported only through the
// failure memory.
TEST_F(EncoderRegistry, H264WithoutGplSkipsX264AndTheFailingEncoderAndRemembersIt) {
  const TGstEncoderChoice choice = ChooseEncoder(gekVideo, "video/x-h264", false);
  EXPECT_EQ(choice.Encoder, "openh264enc");
  EXPECT_EQ(choice.SkippedGpl, "x264enc");
  ASSERT_TRUE(RecentlyFailedEncoder("avenc_h264_omx"));

  auto tickOf = [](const char* name) {
    for (const auto& slot : FailedEncoderSlots())
      if (slot.Name == name) return slot.Tick;
    return int64_t{0};
  };
  // A second trial would fail again and renew the tick, so an unchanged tick shows that the memory
  // was asked before the trial.
  const int64_t remembered = tickOf("avenc_h264_omx");
  EXPECT_EQ(ChooseEncoder(gekVideo, "video/x-h264", false).Encoder, "openh264enc");
  EXPECT_EQ(tickOf("avenc_h264_omx"), remembered) << "a remembered encoder is not tried again";

  // With GPL allowed nothing is skipped for its licence, so SkippedGpl must stay empty even though
  // x264enc is GPL.
  const TGstEncoderChoice gpl = ChooseEncoder(gekVideo, "video/x-h264", true);
  EXPECT_EQ(gpl.Encoder, "x264enc");
  EXPECT_EQ(gpl.SkippedGpl, "");
}

// The empty Encoder is a normal result here, not an exception; SkippedGpl tells a lack of any
// encoder from one that the licence setting causes.
TEST_F(EncoderRegistry, OnlyGplEncodersForH265GiveNoEncoderAndTheGplName) {
  const TGstEncoderChoice choice = ChooseEncoder(gekVideo, "video/x-h265", false);
  EXPECT_EQ(choice.Encoder, "");
  EXPECT_EQ(choice.SkippedGpl, "x265enc");
  EXPECT_EQ(ChooseEncoder(gekVideo, "video/x-h265", true).Encoder, "x265enc");
}

TEST_F(EncoderRegistry, HigherRankWinsAndEqualRankKeepsListOrder) {
  GstObjectRef<GstElementFactory> avenc = FindFactory("avenc_aac");
  GstObjectRef<GstElementFactory> voaac = FindFactory("voaacenc");
  ASSERT_TRUE(avenc && voaac);
  // The factory is itself the registry's feature, so changing its rank changes what every later
  // choice in this process sees.
  auto* feature = GST_PLUGIN_FEATURE_CAST(avenc.get());
  const guint original = api::gst_plugin_feature_get_rank(feature);
  const guint voaacRank = api::gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE_CAST(voaac.get()));
  struct Case {
    guint rank;
    const char* chosen;
  };
  // The registry lists equal ranks by name, so avenc_aac comes before voaacenc.
  const Case cases[] = {{original, "voaacenc"}, {voaacRank, "avenc_aac"}, {voaacRank + 1, "avenc_aac"}};
  // The rows put avenc_aac below, level with and above voaacenc. The checks are EXPECT and not
  // ASSERT, so a failed row still reaches the line that restores the rank.
  for (const Case& c : cases) {
    api::gst_plugin_feature_set_rank(feature, c.rank);
    EXPECT_EQ(ChooseEncoder(gekAudio, AudioCodecCaps[static_cast<int>(gacAac)], false).Encoder, c.chosen) << c.rank;
  }
  api::gst_plugin_feature_set_rank(feature, original);
}

TEST_F(EncoderRegistry, EncodersAreNamedByTheFirstCodecTheyProduce) {
  // theoraenc produces none of the codecs in the table, which is told by gvcAuto.
  const std::pair<const char*, TGstVideoCodec> video[] = {
      {"vp8enc", gvcVp8}, {"vp9enc", gvcVp9}, {"jpegenc", gvcMjpeg}, {"x265enc", gvcH265}, {"theoraenc", gvcAuto}};
  for (const auto& [name, codec] : video) EXPECT_EQ(EncoderVideoCodec(FindFactory(name).get()), codec) << name;
  const std::pair<const char*, TGstAudioCodec> audio[] = {
      {"lamemp3enc", gacMp3}, {"flacenc", gacFlac}, {"avenc_ac3", gacAc3}, {"vorbisenc", gacVorbis}, {"opusenc", gacOpus}};
  for (const auto& [name, codec] : audio) EXPECT_EQ(EncoderAudioCodec(FindFactory(name).get()), codec) << name;
}

TEST_F(EncoderRegistry, ListsEveryEncoderWithCodecLicenceAndRank) {
  // Holds the items for the whole test: find() returns plain pointers into this list, and null for
  // a name that is not listed.
  const TGstEncoderList list = ListEncoders();
  auto find = [&](const std::string& name) -> const TGstEncoderItem* {
    for (const auto& item : list)
      if (item->Name == name) return item.get();
    return nullptr;
  };
  const TGstEncoderItem* openh264 = find("openh264enc");
  ASSERT_NE(openh264, nullptr);
  EXPECT_EQ(openh264->Kind, gekVideo);
  EXPECT_EQ(openh264->VideoCodec, gvcH264);
  EXPECT_EQ(openh264->Licence, "BSD");
  EXPECT_EQ(openh264->Plugin, "openh264");
  EXPECT_EQ(openh264->Rank, static_cast<uint32_t>(GST_RANK_MARGINAL));
  EXPECT_FALSE(openh264->Gpl);
  EXPECT_FALSE(openh264->LongName.empty());
  const TGstEncoderItem* x264 = find("x264enc");
  ASSERT_NE(x264, nullptr);
  EXPECT_TRUE(x264->Gpl);
  const TGstEncoderItem* voaac = find("voaacenc");
  ASSERT_NE(voaac, nullptr);
  EXPECT_EQ(voaac->Kind, gekAudio);
  EXPECT_EQ(voaac->AudioCodec, gacAac);
  // The codec of the other kind stays at its automatic value, so Kind has to be read before either
  // codec field.
  EXPECT_EQ(voaac->VideoCodec, gvcAuto);
}

TEST_F(EncoderRegistry, AutomaticCodecsFollowEachContainersPreference) {
  struct Case {
    TGstContainer container;
    const char* videoCodec;
    const char* videoEncoder;
    const char* videoParser;
    const char* audioCodec;
    const char* audioEncoder;
    const char* audioParser;
  };
  const Case cases[] = {
      {gctMp4, "H.264", "openh264enc", "h264parse", "AAC", "voaacenc", "aacparse"},
            // opusparse has no rank, so it is never chosen.
      {gctMatroska, "H.264", "openh264enc", "h264parse", "Opus", "opusenc", ""},
      {gctWebM, "VP8", "vp8enc", "", "Opus", "opusenc", ""},
      {gctMpegTs, "H.264", "openh264enc", "h264parse", "AAC", "voaacenc", "aacparse"},
      {gctQuickTime, "H.264", "openh264enc", "h264parse", "AAC", "voaacenc", "aacparse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ContainerName(c.container));
    // The last branch catches every container not named before it, so a new row for another
    // container needs a branch of its own or it is tested with qtmux.
    GstObjectRef<GstElementFactory> muxer = FindFactory(std::string(c.container == gctMp4        ? "mp4mux"
                                                                    : c.container == gctMatroska ? "matroskamux"
                                                                    : c.container == gctWebM     ? "webmmux"
                                                                    : c.container == gctMpegTs   ? "mpegtsmux"
                                                                                                 : "qtmux"));
    TGstStreamChoice video;
    // GPL encoders are barred, which is why the H.264 rows expect openh264enc and not x264enc.
    AutoVideoEncoder(c.container, muxer.get(), false, video);
    EXPECT_EQ(video.Codec, c.videoCodec);
    EXPECT_EQ(video.Encoder, c.videoEncoder);
    EXPECT_EQ(video.Parser, c.videoParser);
    TGstStreamChoice audio;
    AutoAudioEncoder(c.container, muxer.get(), false, audio);
    EXPECT_EQ(audio.Codec, c.audioCodec);
    EXPECT_EQ(audio.Encoder, c.audioEncoder);
    EXPECT_EQ(audio.Parser, c.audioParser);
  }
}

TEST_F(EncoderRegistry, AutomaticChoiceFailsWithTheGplHintOrPlainly) {
  GstObjectRef<GstElementFactory> mpegts = FindFactory("mpegtsmux");
  // Collected before anything is hidden. The errors expected below rest on H.264 and H.265 being
  // the only video codecs that the automatic choice tries for MPEG-TS.
  std::vector<std::string> h26x = EncodersProducing(gekVideo, {VideoCodecCaps[static_cast<int>(gvcH264)], VideoCodecCaps[static_cast<int>(gvcH265)]});
  std::vector<std::string> usable;
  for (const std::string& name : h26x)
    if (name != "x264enc" && name != "x265enc") usable.push_back(name);
  {
    // Lives in its own block, so the encoders are let go before the next block hides another set.
    RememberedAsFailed hidden(usable);
    TGstStreamChoice choice;
    try {
      AutoVideoEncoder(gctMpegTs, mpegts.get(), false, choice);
      ADD_FAILURE() << "an encoder was found: " << choice.Encoder;
    } catch (const EGstRecorderError& e) {
      EXPECT_STREQ(e.what(),
                   "No video encoder for MPEG-TS is available except x264enc, which is GPL; set Recorder.AllowGpl "
                   "or name it in Recorder.Video.Encoder");
    }
  }
  {
    // GPL is allowed this time, so x264enc and x265enc must be hidden as well; nothing is then
    // skipped for its licence and the message carries no hint.
    RememberedAsFailed hidden(h26x);
    TGstStreamChoice choice;
    try {
      AutoVideoEncoder(gctMpegTs, mpegts.get(), true, choice);
      ADD_FAILURE() << "an encoder was found: " << choice.Encoder;
    } catch (const EGstRecorderError& e) {
      EXPECT_STREQ(e.what(), "No video encoder for MPEG-TS is available");
    }
  }
  {
    RememberedAsFailed hidden(EncodersProducing(
        gekAudio, {AudioCodecCaps[static_cast<int>(gacAac)], AudioCodecCaps[static_cast<int>(gacMp3)], AudioCodecCaps[static_cast<int>(gacAc3)], AudioCodecCaps[static_cast<int>(gacOpus)]}));
    TGstStreamChoice choice;
    try {
      AutoAudioEncoder(gctMpegTs, mpegts.get(), true, choice);
      ADD_FAILURE() << "an encoder was found: " << choice.Encoder;
    } catch (const EGstRecorderError& e) {
      EXPECT_STREQ(e.what(), "No audio encoder for MPEG-TS is available");
    }
  }
  // A named codec without a usable encoder; audio never gets the GPL hint.
  GstObjectRef<GstElementFactory> matroska = FindFactory("matroskamux");
  TGstRecorderSettings settings;
  settings.SetAllowGpl(true);
  settings.Video().SetMode(grmEncode);
  settings.Video().SetCodec(gvcH265);
  settings.Audio().SetMode(grmEncode);
  settings.Audio().SetCodec(gacMp3);
  std::vector<std::string> warnings;
  {
    RememberedAsFailed hidden(EncodersProducing(gekVideo, {VideoCodecCaps[static_cast<int>(gvcH265)]}));
    // The inner catch checks the text and throws again, so that EXPECT_THROW sees the exception;
    // without the rethrow it would report that nothing was thrown.
    EXPECT_THROW(
        try { PlanVideoStream(settings, gctMatroska, matroska.get(), RawInput("video/x-raw"), true, warnings); } catch (
            const EGstRecorderError& e) {
          EXPECT_STREQ(e.what(), "No H.265 encoder is available");
          throw;
        },
        EGstRecorderError);
  }
  {
    RememberedAsFailed hidden(EncodersProducing(gekAudio, {AudioCodecCaps[static_cast<int>(gacMp3)]}));
    EXPECT_THROW(
        try { PlanAudioStream(settings, gctMatroska, matroska.get(), RawInput("audio/x-raw"), true, false, warnings); } catch (
            const EGstRecorderError& e) {
          EXPECT_STREQ(e.what(), "No MP3 encoder is available");
          throw;
        },
        EGstRecorderError);
  }
  // Fails if a RememberedAsFailed above left its names hidden, which would also disturb the tests
  // that follow.
  TGstStreamChoice again;
  AutoVideoEncoder(gctMpegTs, mpegts.get(), false, again);
  EXPECT_EQ(again.Encoder, "openh264enc") << "the hidden encoders are back";
}

// The media type alone does not settle the parser: audio/mpeg goes to aacparse for version 4 and
// to mpegaudioparse for version 1. Empty and raw caps get an empty name and no error.
TEST_F(EncoderRegistry, ParsersByCaps) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"video/x-h264, stream-format=(string)avc, alignment=(string)au", "h264parse"},
      {"video/x-h265", "h265parse"},
      {"audio/mpeg, mpegversion=(int)4", "aacparse"},
      {"audio/mpeg, mpegversion=(int)1, layer=(int)3", "mpegaudioparse"},
      {"audio/x-flac", "flacparse"},
      {"video/x-raw", ""},
  };
  for (const auto& [caps, parser] : cases) EXPECT_EQ(ChooseParser(caps), parser) << caps;
}

TEST_F(EncoderRegistry, InvalidCapsTextIsRefusedByName) {
  // A field without a value, text that is no caps at all, and a value that does not fit its type.
  // The message repeats the text unchanged, and all three functions that take caps text must
  // refuse it.
  for (const char* bad : {"video/x-h264, width=(int)", "((", "audio/x-opus, rate=(int)lots"}) {
    try {
      ChooseParser(bad);
      ADD_FAILURE() << bad;
    } catch (const EGstRecorderError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Invalid caps: ") + bad);
    }
    EXPECT_THROW(CodecOfCaps(bad), EGstRecorderError);
    EXPECT_THROW(ChooseEncoder(gekVideo, bad, true), EGstRecorderError);
  }
}

// Caps are cut down to the fields that identify the codec: stream format, width and rate go, while
// the MPEG version and layer stay, because AAC, MP3 and MP2 share one media type. An unknown type
// such as video/x-theora serves as both caps and name.
TEST_F(EncoderRegistry, CodecOfCapsNamesKnownCodecsAndOthersByMediaType) {
  struct Case {
    const char* caps;
    const char* codecCaps;
    const char* name;
  };
  const Case cases[] = {
      {"video/x-h264, stream-format=(string)avc", "video/x-h264", "H.264"},
      {"image/jpeg, width=(int)320", "image/jpeg", "MJPEG"},
      {"audio/mpeg, mpegversion=(int)4, stream-format=(string)raw", "audio/mpeg, mpegversion=(int)4", "AAC"},
      {"audio/mpeg, mpegversion=(int)1, layer=(int)3", "audio/mpeg, mpegversion=(int)1, layer=(int)3", "MP3"},
      // Layers 1 and 2 are outside the tables but named and asked for by their caps.
      {"audio/mpeg, mpegversion=(int)1, mpegaudioversion=(int)1, layer=(int)2, rate=(int)48000",
       "audio/mpeg, mpegversion=(int)1, layer=(int)2", "MP2"},
      {"audio/mpeg, mpegversion=(int)1, layer=(int)1", "audio/mpeg, mpegversion=(int)1, layer=(int)1", "MP1"},
      {"audio/x-ac3, framed=(boolean)true", "audio/x-ac3", "AC-3"},
      {"video/x-theora, width=(int)320", "video/x-theora", "video/x-theora"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const TGstCodecOfCaps codec = CodecOfCaps(c.caps);
    EXPECT_EQ(codec.CapsText, c.codecCaps) << c.caps;
    EXPECT_EQ(codec.Name, c.name) << c.caps;
  }
}

// Container and codec must both fit: H.264 into Matroska gets none, and neither does VP9 into MP4.
TEST_F(EncoderRegistry, TimestampersOnlyForH26xIntoMp4AndQuickTime) {
  struct Case {
    TGstContainer container;
    const char* codec;
    const char* timestamper;
  };
  const Case cases[] = {
      {gctMp4, "H.264", "h264timestamper"},   {gctQuickTime, "H.265", "h265timestamper"},
      {gctMatroska, "H.264", ""},             {gctMpegTs, "H.265", ""},
      {gctMp4, "VP9", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TimestamperFor(c.container, c.codec), c.timestamper) << c.codec;
}

TEST_F(EncoderRegistry, BitrateRulesSetTheEncodersOwnPropertiesUnlessTheUserDid) {
  struct Case {
    const char* factory;
    const char* settings;
    TGstEncoderKind kind;
    // Always in kbit/s, while the properties differ in unit: 4000 becomes 4000000 for openh264enc,
    // but 2500 stays 2500 for x264enc.
    int32_t kbps;
    std::vector<std::pair<const char*, const char*>> expected;  // property, serialised value
  };
  const Case cases[] = {
      {"openh264enc", "", gekVideo, 4000, {{"bitrate", "4000000"}, {"rate-control", "bitrate"}}},
      {"openh264enc", "bitrate=2000", gekVideo, 4000, {{"bitrate", "128000"}, {"rate-control", "quality"}}},
      {"lamemp3enc", "", gekAudio, 128, {{"bitrate", "128"}, {"target", "bitrate"}}},
      {"vp8enc", "", gekVideo, 1500, {{"target-bitrate", "1500000"}}},
      {"x264enc", "", gekVideo, 2500, {{"bitrate", "2500"}}},  // no row: kbit/s for video
      {"voaacenc", "", gekAudio, 96, {{"bitrate", "96000"}}},   // no row: bit/s for audio
      {"avenc_mpeg4", "", gekVideo, 1000, {{"bitrate", "1000000"}}},
      {"x264enc", "", gekVideo, 0, {{"bitrate", "2048"}}},  // 0 leaves the encoder's default
  };
  for (const Case& c : cases) {
    // A new element for each row, so that a value set by one row cannot pass for the default that
    // another row expects.
    GstElementRef encoder = MakeTestElement(c.factory);
    ASSERT_TRUE(encoder) << c.factory;
    ApplyEncoderBitrate(encoder.get(), c.factory, c.settings, c.kind, c.kbps);
    for (const auto& [property, value] : c.expected)
      EXPECT_EQ(PropertyText(encoder.get(), property), value) << c.factory << " " << c.settings << " " << property;
  }
  ApplyEncoderBitrate(nullptr, "x264enc", "", gekVideo, 1000);  // no element, nothing to do
}

}  // namespace
}  // namespace flumari::test
