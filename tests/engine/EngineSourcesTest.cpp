// The engine against sources that the fixtures' servers do not make: an MJPEG camera over
// HTTP, HLS playlists made by ffmpeg, and hostile RTSP servers of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;

void UseUri(TGstEngine& engine, const std::string& uri) {
  engine.Source().SetKind(gskUri);
  engine.Source().SetLocation(uri);
}

// Runs a tool that makes a fixture and waits for it.
void RunTool(const std::vector<std::string>& args, const std::string& log) {
  test::ChildProcess tool(args, {.logPath = log});
  const auto status = tool.Wait(120000);
  if (!status || !status->Success()) throw test::FixtureError(args[0] + " failed: " + tool.LogTail());
}

// Ten JPEG pictures of a test pattern, made by ffmpeg.
std::vector<std::string> JpegPictures(const test::TempDir& dir) {
  RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
           "-frames:v", "10", "-q:v", "5", dir.File("picture%02d.jpg")},
          dir.File("ffmpeg.log"));
  std::vector<std::string> pictures;
  for (int i = 1; i <= 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "picture%02d.jpg", i);
    pictures.push_back(test::ReadFile(dir.File(name)));
  }
  return pictures;
}

// An IP camera: one multipart/x-mixed-replace response per request, a picture every 100 ms.
void ServeMjpeg(test::LoopbackConnection& c, const std::vector<std::string>& pictures) {
  if (c.ReadHead().empty()) return;
  if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=picture\r\n\r\n")) return;
  for (size_t i = 0; i < 600 && !c.Stopping(); ++i) {
    const std::string& picture = pictures[i % pictures.size()];
    if (!c.Send("--picture\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
                "\r\n\r\n" + picture + "\r\n"))
      return;
    c.HoldOpen(100);
  }
}

struct MjpegCase {
  const char* Name;
  TGstLiveMode LiveMode;
  TGstBufferingMode Buffering;
};

class EngineMjpeg : public testing::TestWithParam<MjpegCase> {};

// A multipart stream of JPEG pictures plays as any other URI, in every live and buffering mode.
TEST_P(EngineMjpeg, PlaysAsAnyOtherUri) {
  const MjpegCase& c = GetParam();
  test::TempDir dir;
  const std::vector<std::string> pictures = JpegPictures(dir);
  test::LoopbackServer camera([&](test::LoopbackConnection& connection) { ServeMjpeg(connection, pictures); });
  EngineHarness h;
  UseUri(h.E(), "http://127.0.0.1:" + std::to_string(camera.Port()) + "/video.mjpg");
  h.E().Source().SetLiveMode(c.LiveMode);
  h.E().Source().SetBuffering(c.Buffering);
  h.E().SetVideoOutput(gvoFrames);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 15000)) << h.Describe();
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
  EXPECT_TRUE(h.E().IsLive());
  h.E().TakeSnapshot();
  ASSERT_TRUE(h.WaitForKind(geeSnapshot)) << h.Describe();
  EXPECT_TRUE(h.OfKind(geeSnapshot)[0].HasFrame);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineMjpeg,
                         testing::Values(MjpegCase{"Auto", gsmAuto, gbmAuto}, MjpegCase{"Live", gsmLive, gbmAuto},
                                         MjpegCase{"BufferingOff", gsmAuto, gbmOff},
                                         MjpegCase{"BufferingOn", gsmAuto, gbmOn}),
                         [](const testing::TestParamInfo<MjpegCase>& info) { return std::string(info.param.Name); });

// An HLS playlist on demand of four one-second H.264 segments in MPEG-TS, made by ffmpeg in
// `dir` as index.m3u8 and segment0.ts .. segment3.ts.
void MakeHlsPlaylist(const test::TempDir& dir) {
  RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t",
           "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-f", "hls", "-hls_time", "1",
           "-hls_playlist_type", "vod", "-hls_segment_filename", dir.File("segment%d.ts"), dir.File("index.m3u8")},
          dir.File("ffmpeg.log"));
}

class EngineHlsTls : public testing::TestWithParam<TGstLiveMode> {};

// The source settings reach the requests for the segments: a self-signed certificate is
// accepted with TlsStrict off, as for the playlist itself.
TEST_P(EngineHlsTls, SelfSignedSegmentsPlayWithTlsStrictOff) {
  test::TempDir dir;
  MakeHlsPlaylist(dir);
  test::HttpServer server({.root = dir.Path()});
  EngineHarness h;
  UseUri(h.E(), server.HttpsUrl("index.m3u8"));
  h.E().Source().SetTlsStrict(false);
  h.E().Source().SetLiveMode(GetParam());
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 30000)) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
}

INSTANTIATE_TEST_SUITE_P(LiveModes, EngineHlsTls, testing::Values(gsmAuto, gsmLive),
                         [](const testing::TestParamInfo<TGstLiveMode>& info) {
                           return std::string(base::EnumNames<TGstLiveMode>::Names[static_cast<int>(info.param)]);
                         });

// A segment that is not there: the error's text is the message, GStreamer's debug text is its
// detail.
TEST(EngineHls, MissingSegmentKeepsTheDebugTextInTheDetail) {
  test::TempDir dir;
  MakeHlsPlaylist(dir);
  std::filesystem::remove(dir.File("segment1.ts"));
  test::HttpServer server({.root = dir.Path()});
  EngineHarness h;
  UseUri(h.E(), server.Url("index.m3u8"));
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return h.Count(geeEos) + h.Count(geeError) > 0; }, 30000)) << h.Describe();
  size_t reports = 0;
  for (const test::SeenEvent& e : h.Events) {
    if (e.Kind != geeWarning && e.Kind != geeError) continue;
    ++reports;
    EXPECT_EQ(e.Message.Text, "Not Found") << e.Message.Text;
    EXPECT_NE(e.Message.Detail.find("gstsouphttpsrc.c("), std::string::npos) << e.Message.Detail;
    EXPECT_NE(e.Message.Detail.find("segment1.ts"), std::string::npos) << e.Message.Detail;
  }
  EXPECT_GE(reports, 1u) << h.Describe();
  EXPECT_EQ(h.E().LastError().find(".c("), std::string::npos) << h.E().LastError();
}

}  // namespace
}  // namespace flumari
