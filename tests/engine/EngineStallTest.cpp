// The stall watchdog against real sources: what is not a stall (an ended stream, a pause) and
// what is (buffering messages without any buffer reaching the outputs).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;

constexpr int64_t kSecond = 1000000000LL;

bool StallWarned(const EngineHarness& h) {
  for (const auto& e : h.OfKind(geeWarning))
    if (e.Message.Text.rfind("No data received for ", 0) == 0) return true;
  return false;
}

void WatchStalls(TGstEngine& engine, int32_t timeoutMs) {
  engine.Source().SetAutoReconnect(true);
  engine.Source().SetStallTimeout(timeoutMs);
  engine.Source().SetReconnectDelay(200);
}

// An HLS playlist that ffmpeg writes as a live one (no playlist type) and closes with its end
// mark, in `dir`.
std::string WriteEndedHlsPlaylist(const test::TempDir& dir) {
  test::ChildProcess ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=320x240:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                             "-t", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30",
                             "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                             dir.File("live.m3u8")},
                            test::ChildOptions{dir.File("ffmpeg.log"), "", {}});
  const auto status = ffmpeg.Wait(120000);
  if (!status || !status->Success()) throw test::FixtureError("ffmpeg could not write the playlist: " + ffmpeg.LogTail());
  return "live.m3u8";
}

enum class EndedSource { File, Http, HlsEnded };

struct EndedCase {
  const char* Name;
  EndedSource Source;
};

class EngineStallAfterEos : public testing::TestWithParam<EndedCase> {};

// A stream that reached its end is not stalled, however long it stands there.
TEST_P(EngineStallAfterEos, NothingRestarts) {
  const EndedCase& c = GetParam();
  const std::string file = test::FfmpegMediaFile(test::FfmpegMediaKind::Mp4H264Aac, 1.0);
  test::TempDir hlsDir("flumari-hls");
  std::unique_ptr<test::HttpServer> server;
  EngineHarness h;
  if (c.Source == EndedSource::File) {
    h.E().Source().SetKind(gskFile);
    h.E().Source().SetLocation(file);
  } else {
    const bool hls = c.Source == EndedSource::HlsEnded;
    const std::string name = hls ? WriteEndedHlsPlaylist(hlsDir) : std::filesystem::path(file).filename().string();
    server = std::make_unique<test::HttpServer>(test::HttpServerOptions{.root = hls ? hlsDir.Path() : test::MediaCacheDir()});
    h.E().Source().SetKind(gskUri);
    h.E().Source().SetLocation(server->Url(name));
  }
  WatchStalls(h.E(), 1000);
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 30000)) << h.Describe();
  // Three time-outs after the end.
  h.PumpUntil([] { return false; }, 3500);
  EXPECT_FALSE(StallWarned(h)) << h.Describe();
  EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
  EXPECT_EQ(h.E().State(), gesPlaying) << h.Describe();
  // A seek back makes the stream flow again, and the watchdog watches it again.
  if (c.Source != EndedSource::HlsEnded) {
    h.E().Seek(0, false);
    ASSERT_TRUE(h.WaitForKind(geeEos, 2, 30000)) << h.Describe();
    EXPECT_FALSE(StallWarned(h)) << h.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineStallAfterEos,
                         testing::Values(EndedCase{"File", EndedSource::File}, EndedCase{"Http", EndedSource::Http},
                                         EndedCase{"HlsEnded", EndedSource::HlsEnded}),
                         [](const testing::TestParamInfo<EndedCase>& info) { return std::string(info.param.Name); });

// A source that posts buffering every 100 ms and never gives a pad: its queue fills from a
// picture source that nothing reads (the sink waits for a time far away), beside a decoder
// that is never fed.
TEST(EngineStall, BufferingWithoutDataIsAStall) {
  EngineHarness h;
  h.E().Source().SetKind(gskDescription);
  h.E().Source().SetDescription(
      "videotestsrc is-live=true ! video/x-raw,width=16,height=16,framerate=300/1 ! "
      "queue2 use-buffering=true max-size-buffers=3000 max-size-bytes=0 max-size-time=0 ! "
      "fakesink sync=true ts-offset=1000000000000  appsrc is-live=true ! decodebin");
  WatchStalls(h.E(), 1500);
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting, 1, 8000)) << h.Describe();
  EXPECT_TRUE(StallWarned(h)) << h.Describe();
  EXPECT_GE(h.Count(geeBuffering), 5u) << h.Describe();
}

// Paused time is not idle time: after a pause longer than the time-out, a live stream whose
// data takes its latency to flow again is not torn down.
TEST(EngineStall, PausedTimeDoesNotCount) {
  test::RtspServer server;
  EngineHarness h;
  h.E().Source().SetKind(gskUri);
  h.E().Source().SetLocation(server.Url());
  h.E().Source().SetLatency(1000);
  WatchStalls(h.E(), 3000);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe() << server.LogTail();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() > kSecond / 2; }, 10000)) << h.Describe();
  h.E().Pause();
  ASSERT_TRUE(h.WaitForState(gesPaused, 10000)) << h.Describe();
  h.PumpUntil([] { return false; }, 4000);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 10000)) << h.Describe();
  const int64_t resumed = h.E().Position();
  EXPECT_TRUE(h.PumpUntil([&] { return h.E().Position() > resumed + kSecond; }, 8000)) << h.Describe();
  EXPECT_FALSE(StallWarned(h)) << h.Describe();
  EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
}

}  // namespace
}  // namespace flumari
