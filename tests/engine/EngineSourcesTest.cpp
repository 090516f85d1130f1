// The engine against sources that the fixtures' servers do not make: an MJPEG camera over
// HTTP, HLS playlists made by ffmpeg, and hostile RTSP servers of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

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
  test::ChildOptions options;
  options.logPath = log;
  test::ChildProcess tool(args, options);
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
  EXPECT_EQ(h.E().IsLive(), c.LiveMode != gsmNotLive);
  h.E().TakeSnapshot();
  ASSERT_TRUE(h.WaitForKind(geeSnapshot)) << h.Describe();
  EXPECT_TRUE(h.OfKind(geeSnapshot)[0].HasFrame);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineMjpeg,
                         testing::Values(MjpegCase{"Auto", gsmAuto, gbmAuto}, MjpegCase{"Live", gsmLive, gbmAuto},
                                         MjpegCase{"BufferingOff", gsmAuto, gbmOff},
                                         MjpegCase{"BufferingOn", gsmAuto, gbmOn},
                                         MjpegCase{"NotLive", gsmNotLive, gbmAuto}),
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
// accepted with TlsStrict off, and they carry the user agent, as the playlist's request does.
TEST_P(EngineHlsTls, SelfSignedSegmentsPlayWithTlsStrictOff) {
  test::TempDir dir;
  MakeHlsPlaylist(dir);
  test::HttpServer server({.root = dir.Path()});
  EngineHarness h;
  UseUri(h.E(), server.HttpsUrl("index.m3u8"));
  h.E().Source().SetTlsStrict(false);
  h.E().Source().SetUserAgent("flumari-hls-test/1");
  h.E().Source().SetLiveMode(GetParam());
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 30000)) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_TRUE(h.E().MediaKinds().Has(gmkVideo));
  const std::string log = server.AccessLog();
  size_t segments = 0;
  for (size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("/segment") == std::string::npos) continue;
    ++segments;
    EXPECT_NE(line.find("flumari-hls-test/1"), std::string::npos) << line;
  }
  EXPECT_GE(segments, 4u) << log;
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

class EngineRtspTransport : public testing::TestWithParam<TGstRtspTransport> {};

// A server that behaves plays over every transport, with the ports that the source may take
// for UDP bounded to a window.
TEST_P(EngineRtspTransport, Plays) {
  test::RtspServer server;
  EngineHarness h;
  UseUri(h.E(), server.Url());
  h.E().Source().SetRtspTransport(GetParam());
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().State() == gesPlaying && h.E().MediaKinds().Has(gmkVideo); }, 20000))
      << h.Describe() << server.LogTail();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineRtspTransport, testing::Values(grtAuto, grtUdp, grtTcp),
                         [](const testing::TestParamInfo<TGstRtspTransport>& info) {
                           return std::string(base::EnumNames<TGstRtspTransport>::Names[static_cast<int>(info.param)]);
                         });

// An RTSP server that speaks just enough RTSP for one H.264 stream and then misbehaves.
enum class RtspHostility {
  AbsurdPorts,     // SETUP over UDP answered with ports outside any range
  PartialFrame,    // SETUP over TCP; after PLAY the start of an interleaved frame, then silence
};

// `framesSent` (may be null) counts the partial frames sent.
void ServeHostileRtsp(test::LoopbackConnection& c, RtspHostility hostility, std::atomic<int>* framesSent = nullptr) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=hostile\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track0\r\n";
  std::string head;
  while (!(head = c.ReadHead()).empty()) {
    const std::string method = head.substr(0, head.find(' '));
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + test::HeaderValue(head, "CSeq") + "\r\n";
    if (method == "OPTIONS") {
      reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
    } else if (method == "DESCRIBE") {
      reply += "Content-Type: application/sdp\r\nContent-Base: " + head.substr(9, head.find(' ', 9) - 9) +
               "/\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    } else if (method == "SETUP") {
      const char* transport = hostility == RtspHostility::AbsurdPorts
                                  ? "RTP/AVP;unicast;client_port=70000-70001;server_port=0-99999999"
                                  : "RTP/AVP/TCP;unicast;interleaved=0-1";
      reply += std::string("Transport: ") + transport + "\r\nSession: 12345678\r\n\r\n";
    } else if (method == "PLAY") {
      reply += "Session: 12345678\r\n\r\n";
      if (hostility == RtspHostility::PartialFrame) {
        // Channel 0, 65535 bytes announced, 1000 sent.
        if (c.Send(reply + std::string("$\x00\xff\xff", 4) + std::string(1000, '\x80')) && framesSent != nullptr)
          ++*framesSent;
        c.HoldOpen(120000);
        return;
      }
    } else {
      reply += "\r\n";
    }
    if (!c.Send(reply)) return;
  }
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Runs in a child process: without a guard, GStreamer 1.22's rtspsrc asks again and again
// with new ports, opening descriptors until GLib aborts the process.
[[noreturn]] void PlayAgainstAbsurdPortsAndExit() {
  test::LoopbackServer server([](test::LoopbackConnection& c) { ServeHostileRtsp(c, RtspHostility::AbsurdPorts); });
  const int before = OpenDescriptors();
  bool failed, reconnected;
  std::string text;
  {
    EngineHarness h;
    UseUri(h.E(), "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/stream");
    h.E().Source().SetConnectTimeout(3000);
    h.E().Source().SetAutoReconnect(true);
    h.E().Play();
    failed = h.WaitForKind(geeError, 1, 20000) && h.WaitForState(gesStopped);
    text = failed ? h.OfKind(geeError)[0].Message.Text : h.Describe();
    reconnected = h.Count(geeReconnecting) > 0;
  }
  const int grown = OpenDescriptors() - before;
  std::fprintf(stderr, "error: %s\nreconnected: %d\ndescriptors bounded: %d\n", text.c_str(), reconnected ? 1 : 0,
               grown < 200 ? 1 : 0);
  std::exit(0);
}

TEST(EngineHostileRtsp, AbsurdPortsInTheSetupReplyEndInAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PlayAgainstAbsurdPortsAndExit(), testing::ExitedWithCode(0),
              "error: Could not get/set settings from/on resource.\nreconnected: 0\ndescriptors bounded: 1");
}

// Runs in a child process, which an alarm ends should Stop or the destructor hang: rtspsrc of
// GStreamer 1.22 waits without end for the rest of the partial frame, inside the pipeline's
// change to NULL. Both return within the bound, the engine plays the test source afterwards,
// and the pipelines left behind end when the server goes, while the process lives on.
[[noreturn]] void StopAndDestroyAgainstAPartialFrameAndExit() {
  alarm(90);
  std::atomic<int> framesSent{0};
  std::string report;
  {
    test::LoopbackServer server(
        [&](test::LoopbackConnection& c) { ServeHostileRtsp(c, RtspHostility::PartialFrame, &framesSent); });
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/stream";
    const auto startHostile = [&](EngineHarness& h) {
      const int sent = framesSent.load();
      UseUri(h.E(), uri);
      h.E().Source().SetRtspTransport(grtTcp);
      h.E().Play();
      h.PumpUntil([&] { return framesSent.load() > sent; }, 20000);
      // Time for rtspsrc to read the frame's start and wait for the rest.
      h.PumpUntil([] { return false; }, 500);
    };
    const auto seconds = [](std::chrono::steady_clock::time_point since) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    {
      EngineHarness h;
      startHostile(h);
      const auto start = std::chrono::steady_clock::now();
      h.E().Stop();
      const bool stopped = h.WaitForState(gesStopped, 30000);
      report += "stop: " + std::string(stopped && seconds(start) < 10 ? "returned" : "held " + h.Describe()) + "\n";
      size_t named = 0;
      for (const auto& w : h.OfKind(geeWarning))
        named += w.Message.Text == "The pipeline of " + uri + " did not stop within 5000 ms and was left behind";
      report += "warning: " + std::to_string(named) + "\n";
      h.Clear();
      h.E().Source().SetKind(gskTest);
      h.E().Play();
      const bool playing = h.WaitForState(gesPlaying) && h.E().MediaKinds().Has(gmkVideo);
      report += "test source: " + std::string(playing ? "playing" : h.Describe()) + "\n";
    }
    {
      auto h = std::make_unique<EngineHarness>();
      startHostile(*h);
      const auto start = std::chrono::steady_clock::now();
      h.reset();
      report += "destruction: " + std::string(seconds(start) < 10 ? "returned" : "slow") + "\n";
    }
  }
  // The server closed its connections: the pipelines left behind finish stopping now.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::fprintf(stderr, "%sframes sent: %d\n", report.c_str(), framesSent.load());
  std::exit(0);
}

TEST(EngineHostileRtsp, APartialFrameHoldsNeitherStopNorDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StopAndDestroyAgainstAPartialFrameAndExit(), testing::ExitedWithCode(0),
              "stop: returned\nwarning: 1\ntest source: playing\ndestruction: returned\nframes sent: 2");
}

}  // namespace
}  // namespace flumari
