// Recorder settings: what is recorded and how, with a video and an audio part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/FlumariError.h"
#include "base/Properties.h"

namespace flumari {

FLUMARI_DECLARE_ERROR(EGstRecorderError, EGstError);

// The numeric values matter: AutoEncoder casts a container to a row number, and ContainerNames has
// room for exactly these six. A new container therefore needs a row in both codec tables and an
// entry in EnumNames at the same position. The using enum line drops the values into the
// namespace, where the gct prefix keeps them apart from the other enums.
enum class TGstContainer { gctAuto, gctMp4, gctMatroska, gctWebM, gctMpegTs, gctQuickTime };
using enum TGstContainer;
// Each value doubles as an index into VideoCodecNames and VideoCodecCaps. Zero is kept for
// gvcAuto, which ends a preference row and is what EncoderVideoCodec returns when no known codec
// fits.
enum class TGstVideoCodec { gvcAuto, gvcH264, gvcH265, gvcVp8, gvcVp9, gvcAv1, gvcMjpeg };
using enum TGstVideoCodec;
// Indexes AudioCodecNames and AudioCodecCaps in the same way, so reordering the values without the
// tables would pair a codec with another one's caps.
enum class TGstAudioCodec { gacAuto, gacAac, gacOpus, gacMp3, gacVorbis, gacFlac, gacAc3 };
using enum TGstAudioCodec;
enum class TGstRecordMode { grmEncode, grmCopy };
using enum TGstRecordMode;
enum class TGstRecordOverflow { groWait, groDrop };
using enum TGstRecordOverflow;
enum class TGstRecordErrorAction { graStop, graNew };
using enum TGstRecordErrorAction;
// Ten values, matching the size of RecordFileStatusTexts, so the two have to grow or shrink
// together. The segment values form a group of their own between grsOpened and grsCompleted.
enum class TGstRecordFileStatus {
  grsOpened,
  grsSegmentOpened,
  grsSegmentCompleted,
  grsSegmentEmptyDeleted,
  grsSegmentFailedKept,
  grsSegmentFailedDeleted,
  grsCompleted,
  grsEmptyDeleted,
  grsFailedKept,
  grsFailedDeleted,
};
using enum TGstRecordFileStatus;

extern const char* const ContainerNames[6];
extern const char* const VideoCodecNames[7];
extern const char* const AudioCodecNames[7];
// Caps strings in the order of TGstVideoCodec. The searches start at index 1, so they do not read
// the entry for gvcAuto.
extern const char* const VideoCodecCaps[7];
extern const char* const AudioCodecCaps[7];
extern const char* const RecordFileStatusTexts[10];

// Plain values: the setters store whatever they get, so code that reads the numbers has to cope
// with zero and negative ones. By default video is enabled in copy mode with an automatic codec.
class TGstRecordVideoSettings {
 public:
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  TGstRecordMode Mode() const { return FMode; }
  void SetMode(TGstRecordMode v) { FMode = v; }
  TGstVideoCodec Codec() const { return FCodec; }
  void SetCodec(TGstVideoCodec v) { FCodec = v; }
  const std::string& Encoder() const { return FEncoder; }
  void SetEncoder(const std::string& v) { FEncoder = v; }
  int32_t Bitrate() const { return FBitrate; }
  void SetBitrate(int32_t v) { FBitrate = v; }
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t v) { FWidth = v; }
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t v) { FHeight = v; }
  int32_t FrameRate() const { return FFrameRate; }
  void SetFrameRate(int32_t v) { FFrameRate = v; }

  void Assign(const TGstRecordVideoSettings& source);
  static const base::PropertyTable<TGstRecordVideoSettings>& Properties();

 private:
  bool FEnabled = true;
  TGstRecordMode FMode = grmCopy;
  TGstVideoCodec FCodec = gvcAuto;
  std::string FEncoder;
  int32_t FBitrate = 4000;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FFrameRate = 0;
};

// Unlike the video part, this one tells a listener when Enabled changes; the other setters stay
// silent.
class TGstRecordAudioSettings {
 public:
  using TEnabledChangeEvent = std::function<void(TGstRecordAudioSettings* sender, bool enabled)>;

  bool Enabled() const { return FEnabled; }
  // Raises OnEnabledChange on a real change.
  void SetEnabled(bool v);
  TGstRecordMode Mode() const { return FMode; }
  void SetMode(TGstRecordMode v) { FMode = v; }
  TGstAudioCodec Codec() const { return FCodec; }
  void SetCodec(TGstAudioCodec v) { FCodec = v; }
  const std::string& Encoder() const { return FEncoder; }
  void SetEncoder(const std::string& v) { FEncoder = v; }
  int32_t Bitrate() const { return FBitrate; }
  void SetBitrate(int32_t v) { FBitrate = v; }

  // Copies Enabled last, so that its change is told after the other values are in place.
  void Assign(const TGstRecordAudioSettings& source);
  static const base::PropertyTable<TGstRecordAudioSettings>& Properties();

  // Holds one handler, so assigning a new one replaces the last. The handler gets a bare pointer
  // to the sender, which a TGstRecorderSettings may own, and must not keep it beyond the sender's
  // life.
  TEnabledChangeEvent OnEnabledChange;

 private:
  bool FEnabled = true;
  TGstRecordMode FMode = grmCopy;
  TGstAudioCodec FCodec = gacAuto;
  std::string FEncoder;
  int32_t FBitrate = 128;
};

// Owns the video and audio parts and reaches them through pointers, so a reference from Video() or
// Audio() stays good until this object is destroyed.
class TGstRecorderSettings {
 public:
  // Has to create both parts: FVideo and FAudio begin as null pointers, and the accessors
  // dereference them without a test.
  TGstRecorderSettings();
  ~TGstRecorderSettings();
  // Copying is closed off because each part has a single owner; Assign carries values from one
  // settings object to another.
  TGstRecorderSettings(const TGstRecorderSettings&) = delete;
  TGstRecorderSettings& operator=(const TGstRecorderSettings&) = delete;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& v) { FFileName = v; }
  TGstContainer Container() const { return FContainer; }
  void SetContainer(TGstContainer v) { FContainer = v; }
  TGstRecordVideoSettings& Video() { return *FVideo; }
  const TGstRecordVideoSettings& Video() const { return *FVideo; }
  // Copies into the existing part instead of replacing it, so references handed out earlier see
  // the new values.
  void SetVideo(const TGstRecordVideoSettings& v) { FVideo->Assign(v); }
  TGstRecordAudioSettings& Audio() { return *FAudio; }
  const TGstRecordAudioSettings& Audio() const { return *FAudio; }
  // May run the OnEnabledChange handler, since Assign copies Enabled too.
  void SetAudio(const TGstRecordAudioSettings& v) { FAudio->Assign(v); }
  bool AllowGpl() const { return FAllowGpl; }
  void SetAllowGpl(bool v) { FAllowGpl = v; }
  int32_t SegmentDuration() const { return FSegmentDuration; }
  void SetSegmentDuration(int32_t v) { FSegmentDuration = v; }
  int32_t SegmentMaxFiles() const { return FSegmentMaxFiles; }
  void SetSegmentMaxFiles(int32_t v) { FSegmentMaxFiles = v; }
  int32_t FragmentDuration() const { return FFragmentDuration; }
  void SetFragmentDuration(int32_t v) { FFragmentDuration = v; }
  TGstRecordOverflow Overflow() const { return FOverflow; }
  void SetOverflow(TGstRecordOverflow v) { FOverflow = v; }
  int32_t FinishTimeout() const { return FFinishTimeout; }
  void SetFinishTimeout(int32_t v) { FFinishTimeout = v; }
  TGstRecordErrorAction ErrorAction() const { return FErrorAction; }
  void SetErrorAction(TGstRecordErrorAction v) { FErrorAction = v; }
  int32_t ErrorRetryDelay() const { return FErrorRetryDelay; }
  void SetErrorRetryDelay(int32_t v) { FErrorRetryDelay = v; }
  int32_t ErrorRetryMaxAttempts() const { return FErrorRetryMaxAttempts; }
  void SetErrorRetryMaxAttempts(int32_t v) { FErrorRetryMaxAttempts = v; }

  // The parts keep their identity; only their values change.
  void Assign(const TGstRecorderSettings& source);
  // The scalar properties; the parts have tables of their own.
  static const base::PropertyTable<TGstRecorderSettings>& Properties();

 private:
  std::string FFileName;
  TGstContainer FContainer = gctAuto;
  std::unique_ptr<TGstRecordVideoSettings> FVideo;
  std::unique_ptr<TGstRecordAudioSettings> FAudio;
  bool FAllowGpl = false;
  int32_t FSegmentDuration = 0;
  int32_t FSegmentMaxFiles = 0;
  int32_t FFragmentDuration = 1000;
  TGstRecordOverflow FOverflow = groWait;
  int32_t FFinishTimeout = 15000;
  TGstRecordErrorAction FErrorAction = graStop;
  int32_t FErrorRetryDelay = 2000;
  int32_t FErrorRetryMaxAttempts = 5;
};

bool CopyModeRequested(const TGstRecorderSettings& settings);
std::string ContainerName(TGstContainer container);
std::string VideoCodecName(TGstVideoCodec codec);
std::string AudioCodecName(TGstAudioCodec codec);
// Raises EGstRecorderError when Container is automatic and the extension names none.
TGstContainer ContainerFromFileName(const TGstRecorderSettings& settings);
std::string InsertBeforeExtension(const std::string& fileName, const std::string& text);
std::string RecordFileStatusText(TGstRecordFileStatus status);
bool IsFileClosedStatus(TGstRecordFileStatus status);
bool IsRecordingEndedStatus(TGstRecordFileStatus status);

}  // namespace flumari

namespace flumari::base {
// Texts in enum order, so that the position equals the value: index 1 is gctMp4, the same as its
// cast. They repeat the enumerators as spelled in the code and have to follow when one is renamed
// or moved.
template <> struct EnumNames<TGstContainer> { static constexpr const char* Names[] = {"gctAuto", "gctMp4", "gctMatroska", "gctWebM", "gctMpegTs", "gctQuickTime"}; };
template <> struct EnumNames<TGstVideoCodec> { static constexpr const char* Names[] = {"gvcAuto", "gvcH264", "gvcH265", "gvcVp8", "gvcVp9", "gvcAv1", "gvcMjpeg"}; };
template <> struct EnumNames<TGstAudioCodec> { static constexpr const char* Names[] = {"gacAuto", "gacAac", "gacOpus", "gacMp3", "gacVorbis", "gacFlac", "gacAc3"}; };
template <> struct EnumNames<TGstRecordMode> { static constexpr const char* Names[] = {"grmEncode", "grmCopy"}; };
template <> struct EnumNames<TGstRecordOverflow> { static constexpr const char* Names[] = {"groWait", "groDrop"}; };
template <> struct EnumNames<TGstRecordErrorAction> { static constexpr const char* Names[] = {"graStop", "graNew"}; };
}  // namespace flumari::base
