// Source settings: what an engine plays and how it treats the source.
#pragma once

#include <cstdint>
#include <string>

#include "base/Properties.h"

namespace flumari {

enum class TGstSourceKind { gskFile, gskUri, gskTest, gskDescription, gskDevice };
using enum TGstSourceKind;
enum class TGstLiveMode { gsmAuto, gsmLive, gsmNotLive };
using enum TGstLiveMode;
enum class TGstRtspTransport { grtAuto, grtTcp, grtUdp, grtUdpMulticast };
using enum TGstRtspTransport;
enum class TGstBufferingMode { gbmAuto, gbmOn, gbmOff };
using enum TGstBufferingMode;

// The capture-device id that picks the default or first device of its kind.
extern const char* const DefaultDeviceId;

class TGstSourceSettings {
 public:
  TGstSourceSettings() = default;
  TGstSourceSettings(const TGstSourceSettings&) = delete;
  TGstSourceSettings& operator=(const TGstSourceSettings&) = delete;

  // Copies all 27 properties in declaration order; StoreSecrets stays as it is.
  void Assign(const TGstSourceSettings& source);
  // Password and SrtPassphrase are stored only while StoreSecrets is on; off, Location and
  // Proxy are stored without the user information of their URIs.
  static const base::PropertyTable<TGstSourceSettings>& Properties();

  // The application's choice to write Password and SrtPassphrase into stored settings; off,
  // they are used at run time and never leave the object in a stored text. Not a stored
  // property itself: each application decides it where it stores.
  bool StoreSecrets() const { return FStoreSecrets; }
  void SetStoreSecrets(bool v) { FStoreSecrets = v; }

  TGstSourceKind Kind() const { return FKind; }
  void SetKind(TGstSourceKind v) { FKind = v; }
  const std::string& Location() const { return FLocation; }
  void SetLocation(const std::string& v) { FLocation = v; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& v) { FDescription = v; }
  TGstLiveMode LiveMode() const { return FLiveMode; }
  void SetLiveMode(TGstLiveMode v) { FLiveMode = v; }
  int32_t Latency() const { return FLatency; }
  void SetLatency(int32_t v) { FLatency = v; }
  bool DropOnLatency() const { return FDropOnLatency; }
  void SetDropOnLatency(bool v) { FDropOnLatency = v; }
  TGstRtspTransport RtspTransport() const { return FRtspTransport; }
  void SetRtspTransport(TGstRtspTransport v) { FRtspTransport = v; }
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t v) { FConnectTimeout = v; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& v) { FUserName = v; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& v) { FPassword = v; }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const std::string& v) { FUserAgent = v; }
  const std::string& Proxy() const { return FProxy; }
  void SetProxy(const std::string& v) { FProxy = v; }
  bool TlsStrict() const { return FTlsStrict; }
  void SetTlsStrict(bool v) { FTlsStrict = v; }
  const std::string& SrtPassphrase() const { return FSrtPassphrase; }
  void SetSrtPassphrase(const std::string& v) { FSrtPassphrase = v; }
  const std::string& UdpCaps() const { return FUdpCaps; }
  void SetUdpCaps(const std::string& v) { FUdpCaps = v; }
  TGstBufferingMode Buffering() const { return FBuffering; }
  void SetBuffering(TGstBufferingMode v) { FBuffering = v; }
  int32_t BufferDuration() const { return FBufferDuration; }
  void SetBufferDuration(int32_t v) { FBufferDuration = v; }
  int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t v) { FBufferSize = v; }
  bool AutoReconnect() const { return FAutoReconnect; }
  void SetAutoReconnect(bool v) { FAutoReconnect = v; }
  int32_t ReconnectDelay() const { return FReconnectDelay; }
  void SetReconnectDelay(int32_t v) { FReconnectDelay = v; }
  int32_t ReconnectMaxDelay() const { return FReconnectMaxDelay; }
  void SetReconnectMaxDelay(int32_t v) { FReconnectMaxDelay = v; }
  int32_t ReconnectMaxAttempts() const { return FReconnectMaxAttempts; }
  void SetReconnectMaxAttempts(int32_t v) { FReconnectMaxAttempts = v; }
  int32_t StallTimeout() const { return FStallTimeout; }
  void SetStallTimeout(int32_t v) { FStallTimeout = v; }
  const std::string& VideoDevice() const { return FVideoDevice; }
  void SetVideoDevice(const std::string& v) { FVideoDevice = v; }
  const std::string& AudioDevice() const { return FAudioDevice; }
  void SetAudioDevice(const std::string& v) { FAudioDevice = v; }
  const std::string& VideoCaps() const { return FVideoCaps; }
  void SetVideoCaps(const std::string& v) { FVideoCaps = v; }
  const std::string& AudioCaps() const { return FAudioCaps; }
  void SetAudioCaps(const std::string& v) { FAudioCaps = v; }

 private:
  TGstSourceKind FKind = gskFile;
  std::string FLocation;
  std::string FDescription;
  TGstLiveMode FLiveMode = gsmAuto;
  int32_t FLatency = -1;
  bool FDropOnLatency = false;
  TGstRtspTransport FRtspTransport = grtAuto;
  int32_t FConnectTimeout = 0;
  std::string FUserName;
  std::string FPassword;
  std::string FUserAgent;
  std::string FProxy;
  bool FTlsStrict = true;
  std::string FSrtPassphrase;
  std::string FUdpCaps;
  TGstBufferingMode FBuffering = gbmAuto;
  int32_t FBufferDuration = 0;
  int32_t FBufferSize = 0;
  bool FAutoReconnect = false;
  int32_t FReconnectDelay = 1000;
  int32_t FReconnectMaxDelay = 30000;
  int32_t FReconnectMaxAttempts = 0;
  int32_t FStallTimeout = 10000;
  std::string FVideoDevice;
  std::string FAudioDevice;
  std::string FVideoCaps;
  std::string FAudioCaps;
  bool FStoreSecrets = false;
};

// One property that a network source element of one factory gets from the settings.
struct TGstNetworkSourceRule {
  const char* Factory;
  int32_t ValueKind;
  const char* Property;
  const char* FixedValue;
};

extern const TGstNetworkSourceRule NetworkSourceRules[25];

// The text a rule sets from the settings; empty leaves the property alone.
std::string NetworkSourceRuleText(const TGstNetworkSourceRule& rule, const TGstSourceSettings& settings);

// The caps at which the source's decoders stop in copy mode, keeping encoded streams.
extern const char* const RecordableCaps;

// The built-in test source: live 640x360 video at 30 fps with a moving ball, live silent stereo.
extern const char* const TestSourceDescription;

// The characters before the first colon in ASCII lower case; empty without a colon.
std::string UriScheme(const std::string& uri);

// "use-buffering" of the uri source for these settings and this URI.
bool UriBufferingWanted(const TGstSourceSettings& settings, const std::string& uri);

// The text with the user information (user name and password) of every URI in it removed,
// so that no credential reaches a message: "scheme://user:password@host" and the forms
// without a scheme that a proxy setting takes, "user:password@host" and "user@host:port".
std::string HideUriUserInfo(const std::string& text);

// A proxy address with user information ("http://user:password@host:port") split into the
// address without it and the user name and password, percent escapes decoded. False, and
// nothing set, when the address holds no user information.
bool SplitProxyUserInfo(const std::string& proxy, std::string& address, std::string& user, std::string& password);

}  // namespace flumari

namespace flumari::base {
template <> struct EnumNames<TGstSourceKind> { static constexpr const char* Names[] = {"gskFile", "gskUri", "gskTest", "gskDescription", "gskDevice"}; };
template <> struct EnumNames<TGstLiveMode> { static constexpr const char* Names[] = {"gsmAuto", "gsmLive", "gsmNotLive"}; };
template <> struct EnumNames<TGstRtspTransport> { static constexpr const char* Names[] = {"grtAuto", "grtTcp", "grtUdp", "grtUdpMulticast"}; };
template <> struct EnumNames<TGstBufferingMode> { static constexpr const char* Names[] = {"gbmAuto", "gbmOn", "gbmOff"}; };
}  // namespace flumari::base
