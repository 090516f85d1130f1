// The engine against real peers on 127.0.0.1: HTTP and HTTPS (nginx), RTSP (a server the
// test kills and restarts), UDP and SRT senders; reconnection and the stall watchdog.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari {
namespace {

using test::EngineHarness;
using test::MediaFile;
using test::MediaKind;

void UseUri(TGstEngine& engine, const std::string& uri) {
  engine.Source().SetKind(gskUri);
  engine.Source().SetLocation(uri);
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string MediaRoot() { return test::MediaCacheDir(); }

// The delays that reconnection attempts 1..n wait with this first and this largest delay.
std::vector<int32_t> ExpectedDelays(int64_t first, int64_t largest, int n) {
  std::vector<int32_t> delays;
  for (int attempt = 1; attempt <= n; ++attempt)
    delays.push_back(static_cast<int32_t>(std::min(largest, first << (attempt - 1))));
  return delays;
}

std::vector<int32_t> SeenDelays(const EngineHarness& h) {
  std::vector<int32_t> delays;
  for (const auto& e : h.OfKind(geeReconnecting)) delays.push_back(e.Delay);
  return delays;
}

struct HttpCase {
  const char* Name;
  enum { Plain, Auth, Https } Location;
  bool GiveCredentials;
  bool TlsStrict;
  bool Plays;
};

class EngineHttp : public testing::TestWithParam<HttpCase> {};

TEST_P(EngineHttp, PlaysOrFails) {
  const HttpCase& c = GetParam();
  const std::string file = MediaFile(MediaKind::Mp4H264Aac, 1.0);
  test::HttpServerOptions options;
  options.root = MediaRoot();
  test::HttpServer server(options);
  EngineHarness h;
  const std::string name = FileName(file);
  UseUri(h.E(), c.Location == HttpCase::Plain  ? server.Url(name)
                : c.Location == HttpCase::Auth ? server.AuthUrl(name)
                                               : server.HttpsUrl(name));
  if (c.GiveCredentials) {
    h.E().Source().SetUserName(server.User());
    h.E().Source().SetPassword(server.Password());
  }
  h.E().Source().SetTlsStrict(c.TlsStrict);
  // Reconnection is on: none of these failures may be retried.
  h.E().Source().SetAutoReconnect(true);
  h.E().Play();
  if (c.Plays) {
    ASSERT_TRUE(h.WaitForKind(geeEos)) << h.Describe();
    EXPECT_GE(h.Count(geeBuffering), 1u) << "HTTP is buffered";
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  } else {
    ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
    ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
    EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, EngineHttp,
                         testing::Values(HttpCase{"Plain", HttpCase::Plain, false, true, true},
                                         HttpCase{"AuthWithCredentials", HttpCase::Auth, true, true, true},
                                         HttpCase{"AuthWithoutCredentialsNeverReconnects", HttpCase::Auth, false, true,
                                                  false},
                                         HttpCase{"HttpsSelfSignedNotStrict", HttpCase::Https, false, false, true}),
                         [](const testing::TestParamInfo<HttpCase>& info) { return std::string(info.param.Name); });

// A password written into the URI never shows in a message.
TEST(EngineHttpCredentials, NotShownInMessages) {
  test::HttpServerOptions options;
  options.root = MediaRoot();
  test::HttpServer server(options);
  const std::string file = FileName(MediaFile(MediaKind::Mp4H264Aac, 1.0));
  std::string uri = server.AuthUrlWithCredentials(file);
  const std::string wrongPassword = "Wr0ngPassw0rd";
  uri.replace(uri.find(server.Password()), server.Password().size(), wrongPassword);
  EngineHarness h;
  UseUri(h.E(), uri);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  ASSERT_GE(h.Count(geeError), 1u) << h.Describe();
  for (const auto& e : h.Events) {
    EXPECT_EQ(e.Message.Text.find(wrongPassword), std::string::npos) << e.Message.Text;
    EXPECT_EQ(e.Message.Detail.find(wrongPassword), std::string::npos) << e.Message.Detail;
  }
  EXPECT_EQ(h.E().LastError().find(wrongPassword), std::string::npos);

  // The same for the engine's own text of an invalid URI.
  EngineHarness bad;
  UseUri(bad.E(), "no scheme " + uri.substr(uri.find("//") - 1));
  bad.E().Play();
  ASSERT_TRUE(bad.WaitForKind(geeError)) << bad.Describe();
  EXPECT_EQ(bad.OfKind(geeError)[0].Message.Text.find(wrongPassword), std::string::npos);
}

struct BackOffCase {
  const char* Name;
  int32_t Delay, MaxDelay, MaxAttempts;
  std::vector<int32_t> Expected;
};

class EngineBackOff : public testing::TestWithParam<BackOffCase> {};

// A source that always fails: the attempts wait the doubling, capped delays, then the engine
// gives up with the failure that asked for the last attempt.
TEST_P(EngineBackOff, GivesUpAfterTheLastAttempt) {
  const BackOffCase& c = GetParam();
  EngineHarness h;
  UseUri(h.E(), "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/none.mp4");
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetReconnectDelay(c.Delay);
  h.E().Source().SetReconnectMaxDelay(c.MaxDelay);
  h.E().Source().SetReconnectMaxAttempts(c.MaxAttempts);
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeError, 1, 30000)) << h.Describe();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  EXPECT_EQ(SeenDelays(h), c.Expected) << h.Describe();
  const auto reconnects = h.OfKind(geeReconnecting);
  for (size_t i = 0; i < reconnects.size(); ++i) EXPECT_EQ(reconnects[i].Attempt, static_cast<int>(i) + 1);
  const auto errors = h.OfKind(geeError);
  ASSERT_EQ(errors.size(), 1u) << h.Describe();
  const std::string prefix = "Giving up after " + std::to_string(c.MaxAttempts) + " reconnection attempts: ";
  EXPECT_EQ(errors[0].Message.Text.substr(0, prefix.size()), prefix) << errors[0].Message.Text;
  const auto warnings = h.OfKind(geeWarning);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(errors[0].Message.Text.substr(prefix.size()), warnings.back().Message.Text);
  EXPECT_TRUE(warnings.back().Message.Reconnectable);
  EXPECT_EQ(h.States.back(), gesStopped);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, EngineBackOff,
    testing::Values(BackOffCase{"Doubling", 100, 30000, 3, {100, 200, 400}},
                    BackOffCase{"CappedFromTheStart", 500, 300, 2, {300, 300}},
                    BackOffCase{"Zero", 0, 30000, 3, {0, 0, 0}},
                    BackOffCase{"NegativeCountsAsZero", -100, 30000, 2, {0, 0}},
                    BackOffCase{"NegativeCap", 100, -1, 2, {0, 0}}),
    [](const testing::TestParamInfo<BackOffCase>& info) { return std::string(info.param.Name); });

// While a restart is scheduled, Play starts at once and forgets the attempts; Stop cancels
// the restart and goes straight to stopped.
TEST(EngineReconnect, PlayAndStopWhileReconnecting) {
  EngineHarness h;
  UseUri(h.E(), "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/none.mp4");
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetReconnectDelay(60000);
  h.E().Source().SetReconnectMaxDelay(60000);
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting)) << h.Describe();
  h.Clear();
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting)) << h.Describe();
  ASSERT_EQ(h.States.front(), gesStarting) << h.Describe();
  const auto reconnects = h.OfKind(geeReconnecting);
  ASSERT_EQ(reconnects.size(), 1u) << h.Describe();
  EXPECT_EQ(reconnects[0].Attempt, 1);
  EXPECT_EQ(reconnects[0].Delay, 60000);
  h.Clear();
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
  EXPECT_EQ(h.States, std::vector<TGstEngineState>{gesStopped}) << h.Describe();
}

// The RTSP server dies while playing and comes back: the engine reconnects with growing
// delays and plays again.
TEST(EngineReconnect, RtspServerKilledAndRestarted) {
  test::RtspServer server;
  EngineHarness h;
  UseUri(h.E(), server.Url());
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetReconnectDelay(200);
  h.E().Source().SetReconnectMaxDelay(500);
  h.E().Source().SetLatency(200);
  h.E().Source().SetRtspTransport(grtTcp);
  h.E().Source().SetConnectTimeout(3000);
  h.E().Source().SetStallTimeout(2000);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe() << server.LogTail();
  EXPECT_TRUE(h.E().IsLive());
  server.Kill();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting, 3, 30000)) << h.Describe();
  server.Restart();
  const size_t before = h.Events.size();
  ASSERT_TRUE(h.PumpUntil(
      [&] { return h.Events.size() > before && h.States.back() == gesPlaying; }, 30000))
      << h.Describe() << server.LogTail();
  const auto delays = SeenDelays(h);
  EXPECT_EQ(delays, ExpectedDelays(200, 500, static_cast<int>(delays.size()))) << h.Describe();
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  // The first warning carries the failure that asked for the reconnection.
  ASSERT_GE(h.Count(geeWarning), 1u);
  EXPECT_TRUE(h.OfKind(geeWarning)[0].Message.Reconnectable);
}

// The server dies and stays down for `reconnects` reconnection events; then it comes back and
// the engine plays again.
void ServerDownUntilPlaying(EngineHarness& h, test::HttpServer& server, size_t reconnects) {
  server.Kill();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting, reconnects, 30000)) << h.Describe();
  const size_t mark = h.States.size();
  server.Restart();
  ASSERT_TRUE(h.PumpUntil([&] { return h.States.size() > mark && h.States.back() == gesPlaying; }, 30000))
      << h.Describe();
}

// The restart shows the remembered position from its first state on, and its key-unit seek
// lands on the key frame at or before it (one a second in the test files).
void ExpectResumedAt(EngineHarness& h, int64_t position) {
  constexpr int64_t kSecond = 1000000000;
  const auto states = h.OfKind(geeState);
  const auto restart = std::find_if(states.rbegin(), states.rend(), [](const test::SeenEvent& e) {
    return e.NewState == gesStarting;
  });
  ASSERT_NE(restart, states.rend());
  EXPECT_GE(restart->PositionAtEvent, position) << h.Describe();
  h.PumpUntil([] { return false; }, 600);
  EXPECT_GE(h.E().Position(), position / kSecond * kSecond) << h.Describe();
}

// A seekable file over HTTP that fails in the middle resumes where it was.
TEST(EngineReconnect, ResumesAtTheSamePosition) {
  const std::string file = MediaFile(MediaKind::MkvH264Aac, 6.0);
  test::HttpServerOptions options;
  options.root = MediaRoot();
  // Slower than the stream's own rate, so the download is still running when it fails.
  options.slowBytesPerSecond = 64 * 1024;
  test::HttpServer server(options);
  EngineHarness h;
  UseUri(h.E(), server.SlowUrl(FileName(file)));
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetReconnectDelay(200);
  h.E().Source().SetBuffering(gbmOff);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() >= 1500000000; }, 20000)) << h.Describe();
  ASSERT_TRUE(h.E().Seekable());
  ServerDownUntilPlaying(h, server, 1);
  ExpectResumedAt(h, 1500000000);
}

// An outage longer than the first delay: the restarts that fail before they play keep the
// position, and the one that succeeds resumes where the file failed.
TEST(EngineReconnect, ResumesAtThePositionAfterFailedAttempts) {
  const std::string file = MediaFile(MediaKind::Mp4H264Aac, 10.0);
  test::HttpServerOptions options;
  options.root = MediaRoot();
  // The whole file in about 9 s: faster than it plays, still loading when 5 s have played on a
  // loaded machine (a download that completed would end in the file's own end, not a stall).
  options.slowBytesPerSecond = static_cast<int>(std::filesystem::file_size(file) / 9);
  test::HttpServer server(options);
  EngineHarness h;
  UseUri(h.E(), server.SlowUrl(FileName(file)));
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetReconnectDelay(200);
  h.E().Source().SetReconnectMaxDelay(400);
  // The killed server may look like the end of the download: the watchdog notices soon.
  h.E().Source().SetStallTimeout(2500);
  h.E().Source().SetBuffering(gbmOff);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() >= 5000000000; }, 20000)) << h.Describe();
  ASSERT_TRUE(h.E().Seekable());
  // The failure, then three restarts that find no server.
  ServerDownUntilPlaying(h, server, 4);
  ExpectResumedAt(h, 5000000000);
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
}

// Runs in a child process: GStreamer 1.22's rtspsrc aborts the whole process when it is given
// a proxy address that holds a user and a password.
[[noreturn]] void PlayRtspThroughProxyAndExit() {
  const std::string secret = "pr0xy-secret";
  EngineHarness h;
  UseUri(h.E(), "rtsp://127.0.0.1:" + std::to_string(test::FreePort()) + "/stream");
  // Nothing listens on the proxy's port.
  h.E().Source().SetProxy("http://flumari:" + secret + "@127.0.0.1:" + std::to_string(test::FreePort()));
  h.E().Source().SetConnectTimeout(3000);
  h.E().Play();
  const bool failed = h.WaitForKind(geeError, 1, 20000) && h.WaitForState(gesStopped);
  const std::string text = failed ? h.OfKind(geeError)[0].Message.Text : "";
  bool shown = h.E().LastError().find(secret) != std::string::npos;
  for (const test::SeenEvent& e : h.Events)
    shown = shown || (e.Message.Text + e.Message.Detail + e.Message.SourcePath).find(secret) != std::string::npos;
  std::fprintf(stderr, "error: %s\npassword shown: %d\n", text.c_str(), shown ? 1 : 0);
  std::exit(0);
}

TEST(EngineRtspProxy, CredentialsGoApartAndTheErrorNamesTheProxy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PlayRtspThroughProxyAndExit(), testing::ExitedWithCode(0),
              "error: [^\n]+ \\(through the proxy http://127\\.0\\.0\\.1:[0-9]+\\)\npassword shown: 0");
}

// A proxy of the test's own that asks for Basic credentials, then forwards a plain request to
// the server it names, or tunnels a CONNECT there.
class BasicAuthProxy {
 public:
  BasicAuthProxy(const std::string& user, const std::string& password)
      : Expected("Basic " + test::Base64(user + ":" + password)),
        Server([this](test::LoopbackConnection& c) { Serve(c); }) {}
  int Port() const { return Server.Port(); }
  std::atomic<int> Refused{0};
  std::atomic<int> Admitted{0};

 private:
  void Serve(test::LoopbackConnection& c) {
    std::string head;
    while (!(head = c.ReadHead()).empty()) {
      if (test::HeaderValue(head, "Proxy-Authorization") == Expected) break;
      ++Refused;
      if (!c.Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"flumari\"\r\n"
                  "Content-Length: 0\r\n\r\n"))
        return;
    }
    if (head.empty()) return;
    ++Admitted;
    const size_t methodEnd = head.find(' ');
    const std::string target = head.substr(methodEnd + 1, head.find(' ', methodEnd + 1) - methodEnd - 1);
    const bool tunnel = head.compare(0, methodEnd, "CONNECT") == 0;
    std::string authority = tunnel ? target : target.substr(target.find("//") + 2);
    authority = authority.substr(0, authority.find('/'));
    const int upstream = test::ConnectLoopback(std::stoi(authority.substr(authority.rfind(':') + 1)));
    if (upstream < 0) return;
    const std::string first = tunnel ? std::string() : head;
    if (tunnel ? c.Send("HTTP/1.1 200 Connection established\r\n\r\n")
               : send(upstream, first.data(), first.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(first.size()))
      c.Relay(upstream);
    close(upstream);
  }

  const std::string Expected;
  test::LoopbackServer Server;  // last: its handlers use the fields above
};

struct ProxyCase {
  const char* Name;
  bool Https;
  bool Scheme;      // the proxy setting written with "http://"
  bool Listening;   // else nothing listens on the proxy's port
  bool Plays;
};

class EngineHttpProxy : public testing::TestWithParam<ProxyCase> {};

// An HTTP source through a proxy that asks for credentials: the proxy setting's user and
// password authenticate, in every form the setting takes, and never show in a message. An
// HTTPS tunnel cannot authenticate (libsoup 3 asks on a request that souphttpsrc never sees):
// it fails with the proxy's refusal.
TEST_P(EngineHttpProxy, AuthenticatesAndHidesTheCredentials) {
  const ProxyCase& c = GetParam();
  const std::string password = "Pr0xyPw";
  test::HttpServerOptions options;
  options.root = MediaRoot();
  test::HttpServer server(options);
  BasicAuthProxy proxy("puser", password);
  const int port = c.Listening ? proxy.Port() : test::FreePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EngineHarness h;
  const std::string name = FileName(MediaFile(MediaKind::Mp4H264Aac, 1.0));
  UseUri(h.E(), c.Https ? server.HttpsUrl(name) : server.Url(name));
  h.E().Source().SetTlsStrict(false);
  h.E().Source().SetProxy(std::string(c.Scheme ? "http://" : "") + "puser:" + password + "@" + address);
  h.E().Play();
  if (c.Plays) {
    ASSERT_TRUE(h.WaitForKind(geeEos, 1, 30000)) << h.Describe();
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
    EXPECT_GE(proxy.Admitted.load(), 1);
  } else {
    ASSERT_TRUE(h.WaitForKind(geeError, 1, 30000)) << h.Describe();
    const std::string text = h.OfKind(geeError)[0].Message.Text;
    const std::string named = "(through the proxy " + std::string(c.Scheme ? "http://" : "") + address + ")";
    EXPECT_NE(text.find(named), std::string::npos) << text;
    if (c.Listening) {
      EXPECT_EQ(text, "Proxy Authentication Required " + named);
    }
  }
  for (const test::SeenEvent& e : h.Events)
    EXPECT_EQ((e.Message.Text + e.Message.Detail + e.Message.SourcePath).find(password), std::string::npos)
        << e.Message.Text << "\n" << e.Message.Detail;
  EXPECT_EQ(h.E().LastError().find(password), std::string::npos) << h.E().LastError();
}

INSTANTIATE_TEST_SUITE_P(Forms, EngineHttpProxy,
                         testing::Values(ProxyCase{"Http", false, true, true, true},
                                         ProxyCase{"HttpWithoutScheme", false, false, true, true},
                                         ProxyCase{"HttpsTunnelRefused", true, false, true, false},
                                         ProxyCase{"NotListening", false, true, false, false},
                                         ProxyCase{"NotListeningWithoutScheme", false, false, false, false}),
                         [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.Name); });

// The UDP sender stops: the watchdog asks for a reconnection; it resumes: playback recovers.
TEST(EngineStall, UdpSenderStopsAndResumes) {
  test::UdpSender sender;
  EngineHarness h;
  UseUri(h.E(), sender.Url());
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetStallTimeout(1000);
  h.E().Source().SetReconnectDelay(200);
  h.E().Source().SetReconnectMaxDelay(400);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().MediaKinds().Has(gmkVideo); }, 10000)) << h.Describe();
  sender.Stop();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting, 1, 10000)) << h.Describe();
  const auto warnings = h.OfKind(geeWarning);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back().Message.Text, "No data received for 1000 ms");
  EXPECT_TRUE(warnings.back().Message.Reconnectable);
  sender.Start();
  // Recovered: the video output is back and stays fed for longer than the time-out.
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().State() == gesPlaying && h.E().MediaKinds().Has(gmkVideo); }, 20000))
      << h.Describe();
  const size_t reconnects = h.Count(geeReconnecting);
  h.PumpUntil([] { return false; }, 2500);
  EXPECT_EQ(h.Count(geeReconnecting), reconnects) << h.Describe();
  EXPECT_EQ(h.E().State(), gesPlaying);
}

TEST(EngineSrt, PlaysWithAndWithoutPassphrase) {
  for (const std::string passphrase : {"", "flumari-passphrase"}) {
    test::SrtSenderOptions options;
    options.passphrase = passphrase;
    test::SrtSender sender(options);
    EngineHarness h;
    UseUri(h.E(), sender.Url());
    h.E().Source().SetSrtPassphrase(passphrase);
    h.E().Source().SetLatency(125);
    h.E().Play();
    ASSERT_TRUE(h.PumpUntil([&] { return h.E().State() == gesPlaying && h.E().MediaKinds().Has(gmkVideo); }, 20000))
        << h.Describe() << sender.LogTail();
    EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  }
}

struct SrtRefusalCase {
  const char* Name;
  const char* SenderPassphrase;
  const char* ReceiverPassphrase;
  const char* Reason;
};

class EngineSrtRefusal : public testing::TestWithParam<SrtRefusalCase> {};

// srtsrc keeps retrying a refused passphrase with a warning each time and never fails: the
// engine ends the start with an error that says so, and the user-interface thread sees no
// flood of warnings meanwhile. With AutoReconnect it tries again, then gives up.
TEST_P(EngineSrtRefusal, EndsInAnError) {
  const SrtRefusalCase& c = GetParam();
  test::SrtSenderOptions options;
  options.passphrase = c.SenderPassphrase;
  test::SrtSender sender(options);
  const std::string expected = std::string("The SRT peer refused the passphrase (Failed to authenticate: ") + c.Reason + ")";
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "AutoReconnect" : "no AutoReconnect");
    EngineHarness h;
    UseUri(h.E(), sender.Url());
    h.E().Source().SetSrtPassphrase(c.ReceiverPassphrase);
    h.E().Source().SetLatency(125);
    if (reconnect) {
      h.E().Source().SetAutoReconnect(true);
      h.E().Source().SetReconnectDelay(200);
      h.E().Source().SetReconnectMaxAttempts(2);
    }
    h.E().Play();
    ASSERT_TRUE(h.WaitForKind(geeError, 1, 15000)) << h.Describe() << sender.LogTail();
    ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
    const auto errors = h.OfKind(geeError);
    ASSERT_EQ(errors.size(), 1u) << h.Describe();
    if (reconnect) {
      EXPECT_EQ(errors[0].Message.Text, "Giving up after 2 reconnection attempts: " + expected);
      EXPECT_EQ(h.Count(geeReconnecting), 2u) << h.Describe();
      // One warning per attempt says why the engine reconnects.
      const auto warnings = h.OfKind(geeWarning);
      ASSERT_EQ(warnings.size(), 3u) << h.Describe();
      for (const auto& w : warnings) EXPECT_EQ(w.Message.Text, expected);
    } else {
      EXPECT_EQ(errors[0].Message.Text, expected);
      EXPECT_NE(errors[0].Message.SourcePath.find("GstSRTSrc"), std::string::npos) << errors[0].Message.SourcePath;
      EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
      EXPECT_EQ(h.Count(geeReconnecting), 0u) << h.Describe();
    }
    EXPECT_EQ(h.E().LastError(), errors[0].Message.Text);
    // Nothing follows once stopped: srtsrc is gone with the pipeline.
    const size_t seen = h.Events.size();
    h.PumpUntil([] { return false; }, 500);
    EXPECT_EQ(h.Events.size(), seen) << h.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passphrases, EngineSrtRefusal,
    testing::Values(SrtRefusalCase{"Wrong", "flumari-passphrase", "another-passphrase", "Incorrect passphrase"},
                    SrtRefusalCase{"Missing", "flumari-passphrase", "", "Password required or unexpected"}),
    [](const testing::TestParamInfo<SrtRefusalCase>& info) { return std::string(info.param.Name); });

// souphttpsrc refuses nginx's self-signed certificate with only "Internal data stream error.";
// the error says that the certificate was not accepted. A server that is not there keeps the
// text GStreamer gave.
TEST(EngineHttps, UntrustedCertificateIsNamed) {
  test::HttpServerOptions options;
  options.root = MediaRoot();
  test::HttpServer server(options);
  const std::string name = FileName(MediaFile(MediaKind::Mp4H264Aac, 1.0));
  const std::string nowhere = "https://127.0.0.1:" + std::to_string(test::FreePort()) + "/" + name;
  const std::pair<std::string, std::string> cases[] = {
      {server.HttpsUrl(name), "The server's certificate was not accepted"},
      {nowhere, "Internal data stream error."},
  };
  for (const auto& [uri, text] : cases) {
    EngineHarness h;
    UseUri(h.E(), uri);
    h.E().Source().SetUserName(server.User());
    h.E().Source().SetPassword(server.Password());
    h.E().Play();
    ASSERT_TRUE(h.WaitForKind(geeError)) << uri << "\n" << h.Describe();
    ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
    const auto errors = h.OfKind(geeError);
    EXPECT_EQ(errors[0].Message.Text, text) << uri;
    EXPECT_EQ(h.E().LastError(), text);
  }
  // The check of the certificate never sent the user's credentials to the unverified server.
  EXPECT_EQ(server.AccessLog().find(server.User()), std::string::npos) << server.AccessLog();
}

}  // namespace
}  // namespace flumari
