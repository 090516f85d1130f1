// Source and recorder settings, the network source rules and the text helpers: no GStreamer.
#include <gtest/gtest.h>

#include "engine/FlumariSource.h"
#include "recording/FlumariRecorder.h"

namespace flumari {
namespace {

TEST(SourceSettings, NewObjectStoresOnlyChangedValues) {
  TGstSourceSettings s;
  const auto& table = TGstSourceSettings::Properties();
  EXPECT_EQ(table.Properties().size(), 27u);
  EXPECT_TRUE(table.WriteStored(s).empty());
  s.SetLatency(-1);
  s.SetTlsStrict(true);
  EXPECT_TRUE(table.WriteStored(s).empty());
  s.SetStallTimeout(0);
  s.SetKind(gskUri);
  const auto stored = table.WriteStored(s);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (std::pair<std::string, std::string>("Kind", "gskUri")));
  EXPECT_EQ(stored[1], (std::pair<std::string, std::string>("StallTimeout", "0")));
}

TEST(SourceSettings, AssignCopiesEveryProperty) {
  TGstSourceSettings a, b;
  const auto& table = TGstSourceSettings::Properties();
  // Give every property a value that differs from its default.
  int n = 0;
  for (const auto& p : table.Properties()) {
    ++n;
    std::string value = p.DefaultText == "True" ? "False" : p.DefaultText == "False" ? "True" : std::to_string(n + 7);
    if (p.Name == "Kind") value = "gskDescription";
    if (p.Name == "LiveMode") value = "gsmNotLive";
    if (p.Name == "RtspTransport") value = "grtUdpMulticast";
    if (p.Name == "Buffering") value = "gbmOff";
    if (p.DefaultText.empty()) value = "text " + p.Name;
    table.Read(a, p.Name, value);
  }
  // Both store their secrets, so that the stored texts show every property.
  a.SetStoreSecrets(true);
  b.SetStoreSecrets(true);
  ASSERT_EQ(table.WriteStored(a).size(), 27u);
  b.Assign(a);
  EXPECT_EQ(table.WriteStored(b), table.WriteStored(a));
}

std::string StoredText(const TGstSourceSettings& s) {
  std::string text;
  for (const auto& [name, value] : TGstSourceSettings::Properties().WriteStored(s)) text += name + "=" + value + "\n";
  return text;
}

// A password and an SRT passphrase are used at run time but stay out of stored settings,
// unless the application asks for them to be stored.
TEST(SourceSettings, SecretsAreStoredOnlyOnRequest) {
  const std::string password = "pw-Hunter2", passphrase = "srt-0123456789";
  TGstSourceSettings s;
  s.SetKind(gskUri);
  s.SetUserName("viewer");
  s.SetPassword(password);
  s.SetSrtPassphrase(passphrase);
  const std::string stored = StoredText(s);
  EXPECT_EQ(stored, "Kind=gskUri\nUserName=viewer\n");
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(stored.find(passphrase), std::string::npos);
  EXPECT_FALSE(TGstSourceSettings::Properties().IsStored(s, "Password"));
  // Still there for the source element, and in every copy the engine takes.
  EXPECT_EQ(NetworkSourceRuleText(NetworkSourceRules[6], s), password);
  EXPECT_EQ(NetworkSourceRuleText(NetworkSourceRules[23], s), passphrase);
  TGstSourceSettings copy;
  copy.Assign(s);
  EXPECT_EQ(copy.Password(), password);
  EXPECT_EQ(copy.SrtPassphrase(), passphrase);
  EXPECT_FALSE(copy.StoreSecrets());

  s.SetStoreSecrets(true);
  const auto written = TGstSourceSettings::Properties().WriteStored(s);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Kind", "gskUri"}, {"UserName", "viewer"}, {"Password", password}, {"SrtPassphrase", passphrase}};
  EXPECT_EQ(written, expected);
  TGstSourceSettings read;
  TGstSourceSettings::Properties().ReadAll(read, written);
  EXPECT_EQ(read.Password(), password);
  EXPECT_EQ(read.SrtPassphrase(), passphrase);
  EXPECT_EQ(read.UserName(), "viewer");
}

// A location or proxy with a user name and password in its URI is stored without them
// unless secrets are stored; the object keeps them for playing either way.
TEST(SourceSettings, UriCredentialsAreStoredOnlyWithSecrets) {
  struct Case {
    const char* Property;
    std::string Value, WithoutSecrets;
  };
  const Case cases[] = {
      {"Location", "rtsp://alice:Pa55w0rd@127.0.0.1:8554/cam", "rtsp://127.0.0.1:8554/cam"},
      {"Location", "http://alice@example.test/live.ts", "http://example.test/live.ts"},
      {"Location", "/videos/clip.mkv", "/videos/clip.mkv"},
      {"Proxy", "http://bob:S3cret@127.0.0.1:3128", "http://127.0.0.1:3128"},
  };
  const auto& table = TGstSourceSettings::Properties();
  for (const Case& c : cases) {
    for (const bool secrets : {false, true}) {
      SCOPED_TRACE(std::string(c.Property) + " " + c.Value + (secrets ? ", secrets stored" : ""));
      TGstSourceSettings s;
      table.Read(s, c.Property, c.Value);
      s.SetStoreSecrets(secrets);
      const std::vector<std::pair<std::string, std::string>> expected = {
          {c.Property, secrets ? c.Value : c.WithoutSecrets}};
      EXPECT_EQ(table.WriteStored(s), expected);
      EXPECT_EQ(s.Location() + s.Proxy(), c.Value) << "the object lost what it plays";
    }
  }
}

// Settings are stored as written: a negative value is kept and simply not applied.
TEST(SourceSettings, ValuesAreNotChecked) {
  TGstSourceSettings s;
  s.SetConnectTimeout(-5);
  s.SetBufferDuration(-1);
  EXPECT_EQ(s.ConnectTimeout(), -5);
  EXPECT_EQ(s.BufferDuration(), -1);
  const TGstNetworkSourceRule timeout{"souphttpsrc", 4, "timeout", ""};
  EXPECT_EQ(NetworkSourceRuleText(timeout, s), "");
}

struct RuleCase {
  const char* Name;
  int Row;  // 1-based row of the rule table
  void (*Setup)(TGstSourceSettings&);
  const char* Expected;
};

class NetworkSourceRule : public testing::TestWithParam<RuleCase> {};

TEST_P(NetworkSourceRule, Text) {
  const RuleCase& c = GetParam();
  TGstSourceSettings s;
  if (c.Setup) c.Setup(s);
  EXPECT_EQ(NetworkSourceRuleText(NetworkSourceRules[c.Row - 1], s), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, NetworkSourceRule,
    testing::Values(
        RuleCase{"RtspLatency200", 1, [](TGstSourceSettings& s) { s.SetLatency(200); }, "200"},
        RuleCase{"RtspLatencyZero", 1, [](TGstSourceSettings& s) { s.SetLatency(0); }, "0"},
        RuleCase{"RtspLatencyUnset", 1, nullptr, ""},
        RuleCase{"DropOnLatencyOff", 2, nullptr, ""},
        RuleCase{"DropOnLatencyOn", 2, [](TGstSourceSettings& s) { s.SetDropOnLatency(true); }, "true"},
        RuleCase{"TransportAuto", 3, nullptr, ""},
        RuleCase{"TransportTcp", 3, [](TGstSourceSettings& s) { s.SetRtspTransport(grtTcp); }, "tcp"},
        RuleCase{"TransportMulticast", 3, [](TGstSourceSettings& s) { s.SetRtspTransport(grtUdpMulticast); },
                 "udp-mcast"},
        RuleCase{"TcpTimeout5s", 4, [](TGstSourceSettings& s) { s.SetConnectTimeout(5000); }, "5000000"},
        // 3000 s in microseconds does not fit 32 bits.
        RuleCase{"TcpTimeoutLarge", 4, [](TGstSourceSettings& s) { s.SetConnectTimeout(3000000); }, "3000000000"},
        RuleCase{"TlsStrictOn", 5, nullptr, ""},
        RuleCase{"TlsStrictOff", 5, [](TGstSourceSettings& s) { s.SetTlsStrict(false); }, "no-flags"},
        RuleCase{"HttpTimeoutRoundsUp", 10, [](TGstSourceSettings& s) { s.SetConnectTimeout(1500); }, "2"},
        RuleCase{"HttpTimeoutUnset", 10, nullptr, ""},
        RuleCase{"HttpTimeoutMaxInt", 10, [](TGstSourceSettings& s) { s.SetConnectTimeout(2147483647); }, "2147484"},
        RuleCase{"HttpSslStrictOff", 11, [](TGstSourceSettings& s) { s.SetTlsStrict(false); }, "false"},
        RuleCase{"HttpLive", 12, [](TGstSourceSettings& s) { s.SetLiveMode(gsmLive); }, "true"},
        RuleCase{"HttpNotLive", 12, [](TGstSourceSettings& s) { s.SetLiveMode(gsmNotLive); }, ""},
        RuleCase{"HttpUser", 13, [](TGstSourceSettings& s) { s.SetUserName("u"); }, "u"},
        RuleCase{"RtmpPassword", 19, [](TGstSourceSettings& s) { s.SetPassword("p w"); }, "p w"},
        RuleCase{"SrtPassphrase", 24, [](TGstSourceSettings& s) { s.SetSrtPassphrase("0123456789"); }, "0123456789"},
        RuleCase{"UdpCaps", 25, [](TGstSourceSettings& s) { s.SetUdpCaps("video/mpegts"); }, "video/mpegts"}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.Name); });

TEST(NetworkSourceRules, FactoriesInOrder) {
  int rtsp = 0, http = 0, rtmp = 0, rtmp2 = 0, srt = 0, udp = 0;
  for (const auto& rule : NetworkSourceRules) {
    const std::string f = rule.Factory;
    rtsp += f == "rtspsrc";
    http += f == "souphttpsrc";
    rtmp += f == "rtmpsrc";
    rtmp2 += f == "rtmp2src";
    srt += f == "srtsrc";
    udp += f == "udpsrc";
  }
  EXPECT_EQ(rtsp, 9);
  EXPECT_EQ(http, 7);
  EXPECT_EQ(rtmp, 3);
  EXPECT_EQ(rtmp2, 3);
  EXPECT_EQ(srt, 2);
  EXPECT_EQ(udp, 1);
}

TEST(UriHelpers, SchemeAndBuffering) {
  EXPECT_EQ(UriScheme("HTTPS://x/y"), "https");
  EXPECT_EQ(UriScheme("no-colon"), "");
  TGstSourceSettings s;
  EXPECT_TRUE(UriBufferingWanted(s, "HTTPS://127.0.0.1/a"));
  EXPECT_TRUE(UriBufferingWanted(s, "http://127.0.0.1/a"));
  EXPECT_FALSE(UriBufferingWanted(s, "rtsp://127.0.0.1/a"));
  EXPECT_FALSE(UriBufferingWanted(s, "file:///tmp/a.mp4"));
  s.SetBuffering(gbmOn);
  EXPECT_TRUE(UriBufferingWanted(s, "file:///tmp/a.mp4"));
  s.SetBuffering(gbmOff);
  EXPECT_FALSE(UriBufferingWanted(s, "http://127.0.0.1/a"));
}

TEST(UriHelpers, UserInformationIsHidden) {
  const std::pair<const char*, const char*> cases[] = {
      {"Invalid URI: http://user:secret@127.0.0.1:8080/a.mp4", "Invalid URI: http://127.0.0.1:8080/a.mp4"},
      {"rtsp://u@host/x and srt://a:b@h:1?mode=caller", "rtsp://host/x and srt://h:1?mode=caller"},
      {"Not authorized (URL: \"https://me:p%40ss@h/f\")", "Not authorized (URL: \"https://h/f\")"},
      {"mail@example.org has no scheme", "mail@example.org has no scheme"},
      {"http://127.0.0.1/path@with-at", "http://127.0.0.1/path@with-at"},
      {"trailing ://", "trailing ://"},
      {"Internal data stream error. (through the proxy puser:Pr0xyPw@127.0.0.1:3128)",
       "Internal data stream error. (through the proxy 127.0.0.1:3128)"},
      {"user:pw@proxy", "proxy"},
      {"puser@127.0.0.1:3128/", "127.0.0.1:3128/"},
      {"proxy a:b@c@[::1]:8080.", "proxy [::1]:8080."},
      {"\"u:p%40ss@h:1\", and more", "\"h:1\", and more"},
      {"/home/u/a:b@c.mp4 and file:///tmp/x:y@z.mp4", "/home/u/a:b@c.mp4 and file:///tmp/x:y@z.mp4"},
      {"mail@example.org:", "mail@example.org:"},
      {"user:pw@ and @host:1", "user:pw@ and @host:1"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(HideUriUserInfo(input), expected) << input;
}

TEST(SourceSettings, ProxyUserInfoIsSplitOff) {
  struct Case {
    const char* Proxy;
    bool Split;
    const char* Address;
    const char* User;
    const char* Password;
  };
  const Case cases[] = {
      {"http://user:pw@127.0.0.1:3128", true, "http://127.0.0.1:3128", "user", "pw"},
      {"user:pw@127.0.0.1:3128", true, "127.0.0.1:3128", "user", "pw"},
      {"http://us%40er:p%3Aw%2F@proxy:8080/", true, "http://proxy:8080/", "us@er", "p:w/"},
      {"http://user@proxy:8080", true, "http://proxy:8080", "user", ""},
      {"http://a:b@c@proxy:8080", true, "http://proxy:8080", "a", "b@c"},
      {"http://127.0.0.1:3128", false, "", "", ""},
      {"http://proxy:8080/p@th", false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string address, user, password;
    EXPECT_EQ(SplitProxyUserInfo(c.Proxy, address, user, password), c.Split) << c.Proxy;
    EXPECT_EQ(address, c.Address) << c.Proxy;
    EXPECT_EQ(user, c.User) << c.Proxy;
    EXPECT_EQ(password, c.Password) << c.Proxy;
  }
}

TEST(RecorderSettings, DefaultsAndStorage) {
  TGstRecorderSettings r;
  EXPECT_TRUE(TGstRecorderSettings::Properties().WriteStored(r).empty());
  EXPECT_TRUE(TGstRecordVideoSettings::Properties().WriteStored(r.Video()).empty());
  EXPECT_TRUE(TGstRecordAudioSettings::Properties().WriteStored(r.Audio()).empty());
  r.SetFileName("/tmp/a.mp4");
  const auto stored = TGstRecorderSettings::Properties().WriteStored(r);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, "FileName");
  EXPECT_TRUE(CopyModeRequested(r));
  r.Video().SetMode(grmEncode);
  r.Audio().SetEnabled(false);
  EXPECT_FALSE(CopyModeRequested(r));
}

TEST(RecorderSettings, ContainerFromFileName) {
  const std::pair<const char*, TGstContainer> cases[] = {
      {"/x/a.mp4", gctMp4}, {"a.M4V", gctMp4},   {"/d.mkv/b.MKV", gctMatroska}, {"c.webm", gctWebM},
      {"d.ts", gctMpegTs},  {"e.m2ts", gctMpegTs}, {"f.mts", gctMpegTs},      {"g.mov", gctQuickTime},
  };
  TGstRecorderSettings r;
  for (const auto& [name, container] : cases) {
    r.SetFileName(name);
    EXPECT_EQ(ContainerFromFileName(r), container) << name;
  }
  r.SetContainer(gctMatroska);
  r.SetFileName("x.mp4");
  EXPECT_EQ(ContainerFromFileName(r), gctMatroska);
  r.SetContainer(gctAuto);
  for (const char* name : {"/dir.mp4/clip.avi", "/dir.mp4/clip", "/dir/.mp4"}) {
    r.SetFileName(name);
    try {
      ContainerFromFileName(r);
      ADD_FAILURE() << name;
    } catch (const EGstRecorderError& e) {
      const std::string namePart = std::string(name).substr(std::string(name).rfind('/') + 1);
      EXPECT_EQ(std::string(e.what()),
                "The container cannot be told from the file name \"" + namePart + "\"; set Recorder.Container");
    }
  }
}

TEST(RecorderSettings, InsertBeforeExtension) {
  EXPECT_EQ(InsertBeforeExtension("/a/b.mp4", "_2"), "/a/b_2.mp4");
  EXPECT_EQ(InsertBeforeExtension("/a.d/b", "_2"), "/a.d/b_2");
  EXPECT_EQ(InsertBeforeExtension("c:\\x.y\\.hidden", "_2"), "c:\\x.y\\.hidden_2");
}

TEST(RecorderSettings, AudioEnabledChangeIsToldLastAndOnce) {
  TGstRecorderSettings target, source;
  std::vector<std::string> seen;
  target.Audio().OnEnabledChange = [&](TGstRecordAudioSettings* sender, bool enabled) {
    seen.push_back(std::string(enabled ? "on" : "off") + " bitrate " + std::to_string(sender->Bitrate()));
  };
  source.Audio().SetEnabled(false);
  source.Audio().SetBitrate(96);
  target.Assign(source);
  target.Assign(source);
  EXPECT_EQ(seen, std::vector<std::string>{"off bitrate 96"});
  EXPECT_TRUE(IsFileClosedStatus(grsSegmentCompleted));
  EXPECT_FALSE(IsFileClosedStatus(grsSegmentOpened));
  EXPECT_FALSE(IsRecordingEndedStatus(grsSegmentFailedKept));
  EXPECT_TRUE(IsRecordingEndedStatus(grsFailedKept));
  EXPECT_EQ(RecordFileStatusText(grsEmptyDeleted), "recording ended empty, file deleted");
}

}  // namespace
}  // namespace flumari
