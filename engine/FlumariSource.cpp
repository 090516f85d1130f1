/*
 * Describes a media source and turns its settings into the text that GStreamer elements take.
 * TGstSourceSettings holds the values, and its property table ties each stored name to a getter, a
 * setter and a default. NetworkSourceRules pairs an element's property with a value kind, which
 * NetworkSourceRuleText resolves against the settings. The remaining functions work on plain
 * strings: they read a URI's scheme, separate proxy credentials from the address, and strip user
 * information from text. The last of these also runs when a location or proxy is stored without
 * secrets, so a change to it affects saved settings as well as messages.
 */
#include "engine/FlumariSource.h"

namespace flumari {

const char* const DefaultDeviceId = "default";

// The number in each row selects a case of NetworkSourceRuleText, so the two must change together.
// The last text is used only by kinds 1, 5 and 6, which return it when their setting applies.
// Time-outs show why kinds exist: "tcp-timeout" of rtspsrc takes microseconds (kind 3), while the
// "timeout" rows take whole seconds (kind 4). The array size is written out, so a new row needs a
// new size too.
const TGstNetworkSourceRule NetworkSourceRules[25] = {
    {"rtspsrc", 0, "latency", ""},
    {"rtspsrc", 1, "drop-on-latency", "true"},
    {"rtspsrc", 2, "protocols", ""},
    {"rtspsrc", 3, "tcp-timeout", ""},
    {"rtspsrc", 5, "tls-validation-flags", "no-flags"},
    {"rtspsrc", 7, "user-id", ""},
    {"rtspsrc", 8, "user-pw", ""},
    {"rtspsrc", 9, "user-agent", ""},
    {"rtspsrc", 10, "proxy", ""},
    {"souphttpsrc", 4, "timeout", ""},
    {"souphttpsrc", 5, "ssl-strict", "false"},
    {"souphttpsrc", 6, "is-live", "true"},
    {"souphttpsrc", 7, "user-id", ""},
    {"souphttpsrc", 8, "user-pw", ""},
    {"souphttpsrc", 9, "user-agent", ""},
    {"souphttpsrc", 10, "proxy", ""},
    {"rtmpsrc", 4, "timeout", ""},
    {"rtmpsrc", 7, "username", ""},
    {"rtmpsrc", 8, "password", ""},
    {"rtmp2src", 4, "timeout", ""},
    {"rtmp2src", 7, "username", ""},
    {"rtmp2src", 8, "password", ""},
    {"srtsrc", 0, "latency", ""},
    {"srtsrc", 11, "passphrase", ""},
    {"udpsrc", 12, "caps", ""},
};

// "(ANY)" accepts raw media with any caps features, so frames outside system memory match as well.
// The literals are joined into one string, so each piece but the last must end with its separator.
const char* const RecordableCaps =
    "video/x-raw(ANY); audio/x-raw(ANY); text/x-raw(ANY); subpicture/x-dvd; subpicture/x-dvb; "
    "subpicture/x-pgs; video/x-h264; video/x-h265; video/x-vp8; video/x-vp9; video/x-av1; image/jpeg; "
    "audio/mpeg; audio/x-opus; audio/x-vorbis; audio/x-flac; audio/x-ac3; audio/x-eac3; audio/x-alaw; "
    "audio/x-mulaw";

// No "!" stands between the first capsfilter and audiotestsrc, so the description makes two
// separate chains, one for video and one for sound, each with an unlinked output. The space that
// ends the first literal keeps them apart.
const char* const TestSourceDescription =
    "videotestsrc is-live=true pattern=ball ! capsfilter caps=\"video/x-raw,width=640,height=360,framerate=30/1\" "
    "audiotestsrc is-live=true wave=silence ! capsfilter caps=\"audio/x-raw,rate=48000,channels=2\"";

// Copies field by field, without going through the setters. A new setting needs its line here as
// well as its entry in Properties(), or copies silently lose it.
void TGstSourceSettings::Assign(const TGstSourceSettings& source) {
  if (&source == this) return;
  FKind = source.FKind;
  FLocation = source.FLocation;
  FDescription = source.FDescription;
  FLiveMode = source.FLiveMode;
  FLatency = source.FLatency;
  FDropOnLatency = source.FDropOnLatency;
  FRtspTransport = source.FRtspTransport;
  FConnectTimeout = source.FConnectTimeout;
  FUserName = source.FUserName;
  FPassword = source.FPassword;
  FUserAgent = source.FUserAgent;
  FProxy = source.FProxy;
  FTlsStrict = source.FTlsStrict;
  FSrtPassphrase = source.FSrtPassphrase;
  FUdpCaps = source.FUdpCaps;
  FBuffering = source.FBuffering;
  FBufferDuration = source.FBufferDuration;
  FBufferSize = source.FBufferSize;
  FAutoReconnect = source.FAutoReconnect;
  FReconnectDelay = source.FReconnectDelay;
  FReconnectMaxDelay = source.FReconnectMaxDelay;
  FReconnectMaxAttempts = source.FReconnectMaxAttempts;
  FStallTimeout = source.FStallTimeout;
  FVideoDevice = source.FVideoDevice;
  FAudioDevice = source.FAudioDevice;
  FVideoCaps = source.FVideoCaps;
  FAudioCaps = source.FAudioCaps;
}

namespace {

// A URI written into stored settings keeps its user name and password only where secrets are
// stored; the object itself keeps them for playing.
std::string StoredUriText(const TGstSourceSettings& settings, const std::string& text) {
  return settings.StoreSecrets() ? text : HideUriUserInfo(text);
}

}  // namespace

const base::PropertyTable<TGstSourceSettings>& TGstSourceSettings::Properties() {
  using T = TGstSourceSettings;
  using S = std::string;
  // Built once, on the first call, and shared by later ones; C++ makes this initialisation
  // thread-safe. StoredAs and StoredOnlyWhen qualify the entry added just before them, so their
  // place in the chain matters.
  static const auto table = [] {
    base::PropertyTable<T> t;
    t.Add<TGstSourceKind>("Kind", &T::Kind, &T::SetKind, gskFile)
        .Add<S>("Location", &T::Location, &T::SetLocation, S())
        .StoredAs(StoredUriText)
        .Add<S>("Description", &T::Description, &T::SetDescription, S())
        .Add<TGstLiveMode>("LiveMode", &T::LiveMode, &T::SetLiveMode, gsmAuto)
        .Add<int32_t>("Latency", &T::Latency, &T::SetLatency, -1)
        .Add<bool>("DropOnLatency", &T::DropOnLatency, &T::SetDropOnLatency, false)
        .Add<TGstRtspTransport>("RtspTransport", &T::RtspTransport, &T::SetRtspTransport, grtAuto)
        .Add<int32_t>("ConnectTimeout", &T::ConnectTimeout, &T::SetConnectTimeout, 0)
        .Add<S>("UserName", &T::UserName, &T::SetUserName, S())
        .Add<S>("Password", &T::Password, &T::SetPassword, S())
        .StoredOnlyWhen(&T::StoreSecrets)
        .Add<S>("UserAgent", &T::UserAgent, &T::SetUserAgent, S())
        .Add<S>("Proxy", &T::Proxy, &T::SetProxy, S())
        .StoredAs(StoredUriText)
        .Add<bool>("TlsStrict", &T::TlsStrict, &T::SetTlsStrict, true)
        .Add<S>("SrtPassphrase", &T::SrtPassphrase, &T::SetSrtPassphrase, S())
        .StoredOnlyWhen(&T::StoreSecrets)
        .Add<S>("UdpCaps", &T::UdpCaps, &T::SetUdpCaps, S())
        .Add<TGstBufferingMode>("Buffering", &T::Buffering, &T::SetBuffering, gbmAuto)
        .Add<int32_t>("BufferDuration", &T::BufferDuration, &T::SetBufferDuration, 0)
        .Add<int32_t>("BufferSize", &T::BufferSize, &T::SetBufferSize, 0)
        .Add<bool>("AutoReconnect", &T::AutoReconnect, &T::SetAutoReconnect, false)
        .Add<int32_t>("ReconnectDelay", &T::ReconnectDelay, &T::SetReconnectDelay, 1000)
        .Add<int32_t>("ReconnectMaxDelay", &T::ReconnectMaxDelay, &T::SetReconnectMaxDelay, 30000)
        .Add<int32_t>("ReconnectMaxAttempts", &T::ReconnectMaxAttempts, &T::SetReconnectMaxAttempts, 0)
        .Add<int32_t>("StallTimeout", &T::StallTimeout, &T::SetStallTimeout, 10000)
        .Add<S>("VideoDevice", &T::VideoDevice, &T::SetVideoDevice, S())
        .Add<S>("AudioDevice", &T::AudioDevice, &T::SetAudioDevice, S())
        .Add<S>("VideoCaps", &T::VideoCaps, &T::SetVideoCaps, S())
        .Add<S>("AudioCaps", &T::AudioCaps, &T::SetAudioCaps, S());
    return t;
  }();
  return table;
}

// Resolves one rule to its property text. Settings at their neutral value give an empty text, and
// so does an unknown kind.
std::string NetworkSourceRuleText(const TGstNetworkSourceRule& rule, const TGstSourceSettings& s) {
  // Milliseconds become microseconds and whole seconds in 64 bits: a large time-out must
  // not wrap into a small or negative one.
  const int64_t timeout = s.ConnectTimeout();
  switch (rule.ValueKind) {
    // Zero is a real latency and gives "0"; only a negative value, such as the default -1, gives
    // an empty text.
    case 0: return s.Latency() >= 0 ? std::to_string(s.Latency()) : std::string();
    case 1: return s.DropOnLatency() ? rule.FixedValue : "";
    case 2:
      switch (s.RtspTransport()) {
        case grtTcp: return "tcp";
        case grtUdp: return "udp";
        case grtUdpMulticast: return "udp-mcast";
        default: return "";
      }
    case 3: return timeout > 0 ? std::to_string(timeout * 1000) : std::string();
    // Rounds up, so that a short time-out never becomes 0 seconds: 1 ms gives (1 + 999) / 1000 =
    // 1, and 2500 ms gives 3.
    case 4: return timeout > 0 ? std::to_string((timeout + 999) / 1000) : std::string();
    // Only switching strict checking off yields a text: "no-flags" for rtspsrc, "false" for
    // souphttpsrc.
    case 5: return s.TlsStrict() ? "" : rule.FixedValue;
    case 6: return s.LiveMode() == gsmLive ? rule.FixedValue : "";
    case 7: return s.UserName();
    case 8: return s.Password();
    case 9: return s.UserAgent();
    case 10: return s.Proxy();
    case 11: return s.SrtPassphrase();
    case 12: return s.UdpCaps();
    default: return "";
  }
}

// Takes what stands before the first colon, in lower case, so "HTTP:" and "http:" compare equal.
// Only ASCII letters are changed, whatever the locale. The scheme is not validated: a drive path
// such as "C:\a" gives "c".
std::string UriScheme(const std::string& uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string::npos) return "";
  std::string scheme = uri.substr(0, colon);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme;
}

bool UriBufferingWanted(const TGstSourceSettings& settings, const std::string& uri) {
  switch (settings.Buffering()) {
    case gbmOn: return true;
    case gbmOff: return false;
    // Automatic mode buffers http and https only; other schemes, and text without a colon, do not
    // ask for it.
    default: {
      const std::string scheme = UriScheme(uri);
      return scheme == "http" || scheme == "https";
    }
  }
}

namespace {

// Besides the URI delimiters, white space, quotes and angle brackets end an authority, because the
// URI may stand inside a message.
bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
         c == '\'' || c == '<' || c == '>';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%" followed by two hex digits, so "p%40ss" becomes "p@ss". An incomplete or invalid
// escape is kept literally: "100%" and "%zz" come out unchanged. The decoded character is not
// looked at again, so "%2540" gives "%40".
std::string PercentDecoded(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low < 0) {
      result += text[i];
      continue;
    }
    result += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return result;
}

}  // namespace

// Splits "user:p%40ss@host:3128" into user "user", password "p@ss" and address "host:3128"; a
// scheme stays in the address. Without an '@' in the authority it returns false and leaves the
// outputs untouched. `address` is assigned last, so it may be the same string as `proxy`.
bool SplitProxyUserInfo(const std::string& proxy, std::string& address, std::string& user, std::string& password) {
  const size_t marker = proxy.find("://");
  const size_t authorityStart = marker == std::string::npos ? 0 : marker + 3;
  size_t authorityEnd = authorityStart;
  while (authorityEnd < proxy.size() && !EndsAuthority(proxy[authorityEnd])) ++authorityEnd;
  size_t at = std::string::npos;
  // The last '@' counts, so one left unescaped in the password stays part of it.
  for (size_t i = authorityStart; i < authorityEnd; ++i)
    if (proxy[i] == '@') at = i;
  if (at == std::string::npos) return false;
  const std::string userInfo = proxy.substr(authorityStart, at - authorityStart);
  // The first colon divides, so a password may contain more of them. With no colon, substr(0,
  // npos) takes the whole text as the user name.
  const size_t colon = userInfo.find(':');
  user = PercentDecoded(userInfo.substr(0, colon));
  password = colon == std::string::npos ? "" : PercentDecoded(userInfo.substr(colon + 1));
  address = proxy.substr(0, authorityStart) + proxy.substr(at + 1);
  return true;
}

namespace {

// Where a word of a message begins or ends: a location without a scheme stands between these.
bool SeparatesWords(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '(' || c == ')' || c == ',' || c == ';';
}

// ':' and '@' are left out on purpose: the scan in IsHostAndPort has to stop at the colon to find
// the port.
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == '~' || c == '%';
}

// True when `word` from `at` on is a host with an optional port and perhaps a path, as
// "127.0.0.1:3128" or "[::1]:8080/"; `hasPort` tells whether a port was given.
bool IsHostAndPort(const std::string& word, size_t at, bool& hasPort) {
  size_t i = at;
  // The colons of a bracketed IPv6 address would look like a port, so the scan jumps past the
  // closing bracket without checking what lies between.
  if (i < word.size() && word[i] == '[') {
    const size_t close = word.find(']', i);
    if (close == std::string::npos) return false;
    i = close + 1;
  } else {
    while (i < word.size() && IsHostCharacter(word[i])) ++i;
    if (i == at) return false;
  }
  hasPort = false;
  // A colon counts as a port only when a digit follows. In "host:" it is left to the punctuation
  // test below.
  if (i + 1 < word.size() && word[i] == ':' && word[i + 1] >= '0' && word[i + 1] <= '9') {
    hasPort = true;
    for (++i; i < word.size() && word[i] >= '0' && word[i] <= '9';) ++i;
  }
  if (i == word.size() || word[i] == '/' || word[i] == '?' || word[i] == '#') return true;
  // Punctuation that ends the sentence.
  return word.find_first_not_of(".:!", i) == std::string::npos;
}

// A word "user:password@host", "user@host:port" (as a proxy setting may be written), its user
// information removed. A name at a host without a port (an e-mail address) and any word with
// a slash before its '@' (a path, or a URI seen already) stay as they are.
std::string HideBareUserInfo(const std::string& word) {
  const size_t at = word.rfind('@');
  // find gives npos, the largest value, when there is no slash, so the comparison holds only for a
  // slash that really precedes the '@'.
  if (at == std::string::npos || at == 0 || word.find('/') < at) return word;
  bool hasPort;
  if (!IsHostAndPort(word, at + 1, hasPort)) return word;
  // No colon before the '@' means no password, so only a port marks the word as a proxy:
  // "user@host" stays, "user@host:3128" becomes "host:3128", and "user:pw@host" becomes "host".
  if (word.find(':') > at && !hasPort) return word;
  return word.substr(at + 1);
}

}  // namespace

// Works in two passes: authorities after "://" first, then single words of that result. The order
// matters, because the second pass leaves a word alone when a slash precedes its '@'.
std::string HideUriUserInfo(const std::string& text) {
  // Every "//" authority is looked at, with or without a valid scheme before it: a URI that
  // was rejected as invalid may still carry credentials.
  std::string uris;
  uris.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t marker = text.find("://", pos);
    if (marker == std::string::npos) {
      uris.append(text, pos, std::string::npos);
      break;
    }
    const size_t authorityStart = marker + 3;
    size_t authorityEnd = authorityStart;
    while (authorityEnd < text.size() && !EndsAuthority(text[authorityEnd])) ++authorityEnd;
    uris.append(text, pos, authorityStart - pos);
    size_t hostStart = authorityStart;
    for (size_t i = authorityStart; i < authorityEnd; ++i)
      if (text[i] == '@') hostStart = i + 1;
    uris.append(text, hostStart, authorityEnd - hostStart);
    // Goes on after the authority, not after the URI, so a second "://" inside a path or query is
    // handled too.
    pos = authorityEnd;
  }
  // Then the words without a scheme.
  std::string result;
  result.reserve(uris.size());
  for (size_t start = 0; start < uris.size();) {
    size_t end = start;
    while (end < uris.size() && !SeparatesWords(uris[end])) ++end;
    result += HideBareUserInfo(uris.substr(start, end - start));
    // Separators are copied as they are, which keeps the spacing and punctuation of the message.
    // Two in a row give an empty word, which passes through unchanged.
    if (end < uris.size()) result += uris[end++];
    start = end;
  }
  return result;
}

}  // namespace flumari
