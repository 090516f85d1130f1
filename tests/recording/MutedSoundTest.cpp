// The silent frames that stand in for muted copied sound where the muxer needs data: a stream
// of them, framed by the test, is decoded whole by ffmpeg without an error and is silent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingTestSupport.h"
#include "recording/FlumariMutedSound.h"
#include "runtime/FlumariApi.h"
#include "tests/fixtures/TempDir.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

constexpr int kFrames = 100;

GstBufferRef BufferWith(const std::vector<uint8_t>& bytes) {
  GstBufferRef buffer(api::gst_buffer_new_allocate(nullptr, bytes.size(), nullptr));
  api::gst_buffer_fill(buffer.get(), 0, bytes.data(), bytes.size());
  GST_BUFFER_PTS(buffer.get()) = 2000000000;
  GST_BUFFER_DTS(buffer.get()) = 1990000000;
  GST_BUFFER_DURATION(buffer.get()) = 21333333;
  return buffer;
}

std::vector<uint8_t> BytesOf(GstBuffer* buffer) {
  std::vector<uint8_t> bytes(api::gst_buffer_get_size(buffer));
  api::gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  return bytes;
}

GstBufferRef SilentFrame(const std::string& capsText, const std::vector<uint8_t>& muted) {
  GstCapsRef caps(api::gst_caps_from_string(capsText.c_str()));
  GstBufferRef buffer = BufferWith(muted);
  return GstBufferRef(SilentFrameFor(caps.get(), buffer.get()));
}

// An ADTS header of an AAC-LC frame at 48 kHz: what ffmpeg reads raw AAC frames in.
std::vector<uint8_t> AdtsHeader(int channelConfiguration, size_t payload) {
  const size_t length = payload + 7;
  return {0xFF,
          0xF1,
          static_cast<uint8_t>((1 << 6) | (3 << 2) | (channelConfiguration >> 2)),
          static_cast<uint8_t>(((channelConfiguration & 3) << 6) | (length >> 11)),
          static_cast<uint8_t>((length >> 3) & 0xFF),
          static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
          0xFC};
}

// MPEG audio frames at 48 kHz with a checksum (which the silent frame must drop): layer III at
// 128 kbit/s is 384 bytes, layer II at 192 kbit/s 576.
std::vector<uint8_t> MpegAudioFrame(uint8_t layerByte, uint8_t rateByte, size_t size) {
  std::vector<uint8_t> frame(size, 0x5A);
  frame[0] = 0xFF;
  frame[1] = layerByte;
  frame[2] = rateByte;
  frame[3] = 0x04;
  return frame;
}

// What ffmpeg reports decoding the file with checksums checked; "" when clean.
std::string CheckedDecodeErrors(const std::string& path) {
  std::string out;
  if (FILE* pipe = popen(("ffmpeg -nostdin -v error -err_detect crccheck -i '" + path + "' -f null - 2>&1").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) out += line;
    pclose(pipe);
  }
  return out;
}

// The samples of all channels that ffmpeg decodes from the file; -1 when it tells none.
long DecodedSamples(const std::string& path) {
  long samples = -1;
  if (FILE* pipe = popen(("ffmpeg -nostdin -v info -i '" + path + "' -af volumedetect -f null - 2>&1").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr)
      if (const char* at = std::strstr(line, "n_samples: ")) samples = std::atol(at + 11);
    pclose(pipe);
  }
  return samples;
}

struct SilenceCase {
  const char* Name;
  const char* Caps;
  std::vector<uint8_t> Muted;
  int AdtsChannels;  // 0: the frames are whole MPEG audio frames, no framing added
  const char* Format;
  int Channels;  // as ffmpeg decodes them
  int SamplesPerFrame;
};

class SilentFrames : public GstRegistryTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentFrames, DecodeCleanlyToSilence) {
  const SilenceCase& c = GetParam();
  GstBufferRef frame = SilentFrame(c.Caps, c.Muted);
  ASSERT_TRUE(frame) << c.Caps;
  EXPECT_EQ(GST_BUFFER_PTS(frame.get()), 2000000000u);
  EXPECT_EQ(GST_BUFFER_DTS(frame.get()), 1990000000u);
  EXPECT_EQ(GST_BUFFER_DURATION(frame.get()), 21333333u);
  const std::vector<uint8_t> bytes = BytesOf(frame.get());
  if (c.AdtsChannels == 0) {
    EXPECT_EQ(bytes.size(), c.Muted.size()) << "an MPEG audio frame keeps its length";
  }
  TempDir dir;
  const std::string path = dir.Path() + "/silence." + c.Format;
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> header = c.AdtsChannels > 0 ? AdtsHeader(c.AdtsChannels, bytes.size()) : std::vector<uint8_t>();
    std::fwrite(header.data(), 1, header.size(), out);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  }
  std::fclose(out);
  EXPECT_EQ(CheckedDecodeErrors(path), "");
  EXPECT_EQ(LoudestSound(path, 0, 100), kNoSound);
  // Every frame decodes: none is thrown away as broken.
  EXPECT_EQ(DecodedSamples(path), static_cast<long>(kFrames) * c.SamplesPerFrame * c.Channels);
}

const std::vector<uint8_t> kAnyAac(200, 0xA5);

INSTANTIATE_TEST_SUITE_P(
    MutedSound, SilentFrames,
    testing::Values(
        SilenceCase{"AacMono", "audio/mpeg, mpegversion=4, stream-format=raw, channels=1, rate=48000, profile=lc",
                    kAnyAac, 1, "aac", 1, 1024},
        SilenceCase{"AacStereo", "audio/mpeg, mpegversion=4, stream-format=raw, channels=2, rate=48000", kAnyAac, 2,
                    "aac", 2, 1024},
        SilenceCase{"AacThree", "audio/mpeg, mpegversion=4, stream-format=raw, channels=3, rate=48000, profile=main",
                    kAnyAac, 3, "aac", 3, 1024},
        SilenceCase{"Aac51", "audio/mpeg, mpegversion=4, stream-format=raw, channels=6, rate=48000, profile=lc",
                    kAnyAac, 6, "aac", 6, 1024},
        SilenceCase{"Aac71", "audio/mpeg, mpegversion=2, stream-format=raw, channels=8, rate=48000, profile=lc",
                    kAnyAac, 7, "aac", 8, 1024},
        // Parametric stereo: a single-channel core, which ffmpeg decodes from ADTS as mono.
        SilenceCase{"HeAacV2", "audio/mpeg, mpegversion=4, stream-format=raw, channels=2, rate=48000, profile=he-aac-v2",
                    kAnyAac, 1, "aac", 1, 1024},
        // The codec data's layout wins over the channel count: 0x1190 is LC at 48 kHz in stereo,
        // 0x2B0988 explicitly signalled HE-AAC on a mono core.
        SilenceCase{"AacCodecData", "audio/mpeg, mpegversion=4, stream-format=raw, channels=2, codec_data=(buffer)1190",
                    kAnyAac, 2, "aac", 2, 1024},
        SilenceCase{"HeAacCodecData",
                    "audio/mpeg, mpegversion=4, stream-format=raw, channels=2, codec_data=(buffer)2b0988",
                    kAnyAac, 1, "aac", 1, 1024},
        SilenceCase{"Mp3", "audio/mpeg, mpegversion=1, layer=3, rate=48000, channels=2",
                    MpegAudioFrame(0xFA, 0x94, 384), 0, "mp3", 2, 1152},
        SilenceCase{"Mp2", "audio/mpeg, mpegversion=1, layer=2, rate=48000, channels=2",
                    MpegAudioFrame(0xFC, 0xA4, 576), 0, "mp2", 2, 1152}),
    [](const testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.Name); });

// Formats without a silent frame here keep the gap buffer; nothing is made up for them.
TEST_F(GstRegistryTest, NoSilentFrameForFormatsItCannotStandInFor) {
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"audio/mpeg, mpegversion=4, stream-format=adts, channels=2", kAnyAac},
      {"audio/mpeg, mpegversion=4, stream-format=raw, channels=7", kAnyAac},
      {"audio/mpeg, mpegversion=4, stream-format=raw, channels=2, profile=ssr", kAnyAac},
      // A layout of its own (channel configuration 0), and low-delay AAC (object type 23).
      {"audio/mpeg, mpegversion=4, stream-format=raw, channels=2, codec_data=(buffer)1180", kAnyAac},
      {"audio/mpeg, mpegversion=4, stream-format=raw, channels=2, codec_data=(buffer)b990", kAnyAac},
      {"audio/mpeg, mpegversion=1, layer=3", std::vector<uint8_t>(384, 0x5A)},  // no frame header
      {"audio/mpeg, mpegversion=1, layer=3", {0xFF, 0xFA}},
      {"audio/x-opus, channel-mapping-family=1, channels=6", {0xFC, 0x01}},
      {"audio/x-ac3, channels=2", std::vector<uint8_t>(768, 0x0B)},
  };
  for (const auto& [caps, muted] : cases) EXPECT_FALSE(SilentFrame(caps, muted)) << caps;
}

TEST_F(GstRegistryTest, SilentOpusPacketKeepsTheModeWithAnEmptyFrame) {
  GstBufferRef frame = SilentFrame("audio/x-opus, channel-mapping-family=0, channels=2", {0xFD, 0x12, 0x34, 0x56});
  ASSERT_TRUE(frame);
  EXPECT_EQ(BytesOf(frame.get()), std::vector<uint8_t>{0xFC});
}

// A list is replaced one stand-in for one muted buffer, each with its own times; the gap is
// what is left for a codec without a silent frame and for muxers that go on past gaps.
TEST_F(GstRegistryTest, EveryBufferOfAListGetsItsOwnStandIn) {
  const std::vector<uint8_t> frame = MpegAudioFrame(0xFA, 0x94, 384);
  GstCapsRef mp3(api::gst_caps_from_string("audio/mpeg, mpegversion=1, layer=3, rate=48000, channels=2"));
  GstCapsRef ac3(api::gst_caps_from_string("audio/x-ac3, channels=2"));
  struct Case {
    const char* Name;
    GstCaps* Caps;
    bool Silence;
    size_t StandInSize;
  };
  for (const Case& c : {Case{"silent frames", mp3.get(), true, frame.size()}, Case{"gaps", mp3.get(), false, 0},
                        Case{"no silent frame", ac3.get(), true, 0}}) {
    SCOPED_TRACE(c.Name);
    GstBufferList* list = api::gst_buffer_list_new();
    for (int i = 0; i < 3; ++i) {
      GstBufferRef buffer = BufferWith(frame);
      GST_BUFFER_PTS(buffer.get()) = GST_BUFFER_DTS(buffer.get()) = i * 24000000u;
      GST_BUFFER_DURATION(buffer.get()) = 24000000u;
      api::gst_buffer_list_insert(list, -1, buffer.release());
    }
    GstPadProbeInfo info{};
    info.type = GST_PAD_PROBE_TYPE_BUFFER_LIST;
    info.data = list;
    ASSERT_TRUE(ReplaceByStandIns(&info, c.Caps, c.Silence));
    GstBufferList* replaced = api::gst_pad_probe_info_get_buffer_list(&info);
    ASSERT_EQ(api::gst_buffer_list_length(replaced), 3u);
    for (guint i = 0; i < 3; ++i) {
      GstBuffer* standIn = api::gst_buffer_list_get(replaced, i);
      EXPECT_EQ(api::gst_buffer_get_size(standIn), c.StandInSize) << i;
      EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(standIn, GST_BUFFER_FLAG_GAP), c.StandInSize == 0) << i;
      EXPECT_EQ(GST_BUFFER_PTS(standIn), i * 24000000u) << i;
      EXPECT_EQ(GST_BUFFER_DURATION(standIn), 24000000u) << i;
    }
    api::gst_mini_object_unref(GST_MINI_OBJECT_CAST(replaced));
  }
}

TEST_F(GstRegistryTest, GapBufferCarriesTheMutedTimes) {
  GstBufferRef muted = BufferWith(kAnyAac);
  GstBufferRef gap(GapBufferFor(muted.get()));
  ASSERT_TRUE(gap);
  EXPECT_EQ(api::gst_buffer_get_size(gap.get()), 0u);
  EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(gap.get(), GST_BUFFER_FLAG_GAP));
  EXPECT_EQ(GST_BUFFER_PTS(gap.get()), 2000000000u);
  EXPECT_EQ(GST_BUFFER_DTS(gap.get()), 1990000000u);
  EXPECT_EQ(GST_BUFFER_DURATION(gap.get()), 21333333u);
}

}  // namespace
}  // namespace flumari::test
