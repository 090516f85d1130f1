/*
 * Holds the recorder's settings with their property tables and turns their enum values, file names
 * and file statuses into what the rest of the recorder works with. The recorder settings own one
 * video and one audio settings object, and assigning copies into these in place instead of
 * replacing them. Names, caps and status texts sit in arrays indexed by the enum's integer value,
 * so the order of each array is tied to its enum. The container is taken from the settings or,
 * when that is automatic, from the file name's extension, which the renaming helper finds in the
 * same way.
 */
#include "recording/FlumariRecorder.h"

namespace flumari {

// The position is the enum value, so a new enumerator needs its text at the same index here. An
// array size raised without a text would leave a null pointer, from which NameAt must not build a
// string.
const char* const ContainerNames[6] = {"automatic", "MP4", "Matroska", "WebM", "MPEG-TS", "QuickTime"};
const char* const VideoCodecNames[7] = {"automatic", "H.264", "H.265", "VP8", "VP9", "AV1", "MJPEG"};
const char* const AudioCodecNames[7] = {"automatic", "AAC", "Opus", "MP3", "Vorbis", "FLAC", "AC-3"};
const char* const VideoCodecCaps[7] = {"", "video/x-h264", "video/x-h265", "video/x-vp8", "video/x-vp9", "video/x-av1", "image/jpeg"};
// AAC and MP3 share the media type audio/mpeg; only mpegversion, and layer for MP3, tell them
// apart, so these fields have to stay.
const char* const AudioCodecCaps[7] = {"",
                                       "audio/mpeg, mpegversion=(int)4",
                                       "audio/x-opus",
                                       "audio/mpeg, mpegversion=(int)1, layer=(int)3",
                                       "audio/x-vorbis",
                                       "audio/x-flac",
                                       "audio/x-ac3"};
// Entries 2 to 5 are the four outcomes of a file while the recording goes on, 6 to 9 the same four
// in the same order when it ends. The two status tests at the end compare against these positions,
// so a new status cannot simply be inserted.
const char* const RecordFileStatusTexts[10] = {
    "recording started",
    "next file",
    "file complete, recording goes on",
    "empty file deleted, recording goes on",
    "file failed but readable, recording goes on",
    "file failed and deleted, recording goes on",
    "recording complete",
    "recording ended empty, file deleted",
    "recording failed, file readable",
    "recording failed, file deleted",
};

namespace {

// N is deduced from the array, so the bound follows its size. An index outside it, negative ones
// included, gives an empty string instead of a read past the end.
template <size_t N>
std::string NameAt(const char* const (&names)[N], int index) {
  return index >= 0 && static_cast<size_t>(index) < N ? names[index] : std::string();
}

// The name part of a path: what follows the last slash or backslash.
size_t NamePartStart(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// Where the extension starts, or npos; a dot that begins the name part starts none.
size_t ExtensionStart(const std::string& fileName) {
  const size_t nameStart = NamePartStart(fileName);
  const size_t dot = fileName.rfind('.');
  // The last dot may belong to a directory: in "clips.v2/take" it is at 5 and the name starts at
  // 9, so there is no extension. Equality covers names such as ".mp4", which are all name.
  if (dot == std::string::npos || dot <= nameStart) return std::string::npos;
  return dot;
}

std::string AsciiLower(std::string text) {
  // Changes ASCII letters only, independent of the locale; the bytes of UTF-8 characters pass
  // unaltered.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

void TGstRecordVideoSettings::Assign(const TGstRecordVideoSettings& source) {
  if (&source == this) return;
  FEnabled = source.FEnabled;
  FMode = source.FMode;
  FCodec = source.FCodec;
  FEncoder = source.FEncoder;
  FBitrate = source.FBitrate;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FFrameRate = source.FFrameRate;
}

const base::PropertyTable<TGstRecordVideoSettings>& TGstRecordVideoSettings::Properties() {
  using T = TGstRecordVideoSettings;
  // Built once, on the first call, and shared by all instances; the initialization of a
  // function-local static is thread-safe.
  static const auto table = [] {
    base::PropertyTable<T> t;
    t.Add<bool>("Enabled", &T::Enabled, &T::SetEnabled, true)
        .Add<TGstRecordMode>("Mode", &T::Mode, &T::SetMode, grmCopy)
        .Add<TGstVideoCodec>("Codec", &T::Codec, &T::SetCodec, gvcAuto)
        .Add<std::string>("Encoder", &T::Encoder, &T::SetEncoder, std::string())
        .Add<int32_t>("Bitrate", &T::Bitrate, &T::SetBitrate, 4000)
        .Add<int32_t>("Width", &T::Width, &T::SetWidth, 0)
        .Add<int32_t>("Height", &T::Height, &T::SetHeight, 0)
        .Add<int32_t>("FrameRate", &T::FrameRate, &T::SetFrameRate, 0);
    return t;
  }();
  return table;
}

void TGstRecordAudioSettings::SetEnabled(bool v) {
  // An unchanged value returns before the handler, so it hears real changes only, and a handler
  // that sets the same value again does not recurse.
  if (v == FEnabled) return;
  FEnabled = v;
  if (OnEnabledChange) OnEnabledChange(this, v);
}

void TGstRecordAudioSettings::Assign(const TGstRecordAudioSettings& source) {
  if (&source == this) return;
  FMode = source.FMode;
  FCodec = source.FCodec;
  FEncoder = source.FEncoder;
  FBitrate = source.FBitrate;
  // Goes through the setter, unlike the other fields, so that the handler runs on a change. It
  // comes last so that the handler finds mode, codec, encoder and bit rate already copied. The
  // handler itself is not copied from the source.
  SetEnabled(source.FEnabled);
}

const base::PropertyTable<TGstRecordAudioSettings>& TGstRecordAudioSettings::Properties() {
  using T = TGstRecordAudioSettings;
  static const auto table = [] {
    base::PropertyTable<T> t;
    t.Add<bool>("Enabled", &T::Enabled, &T::SetEnabled, true)
        .Add<TGstRecordMode>("Mode", &T::Mode, &T::SetMode, grmCopy)
        .Add<TGstAudioCodec>("Codec", &T::Codec, &T::SetCodec, gacAuto)
        .Add<std::string>("Encoder", &T::Encoder, &T::SetEncoder, std::string())
        .Add<int32_t>("Bitrate", &T::Bitrate, &T::SetBitrate, 128);
    return t;
  }();
  return table;
}

// Both objects exist from construction on, which lets Assign dereference them without a test.
TGstRecorderSettings::TGstRecorderSettings()
    : FVideo(std::make_unique<TGstRecordVideoSettings>()), FAudio(std::make_unique<TGstRecordAudioSettings>()) {}

TGstRecorderSettings::~TGstRecorderSettings() = default;

void TGstRecorderSettings::Assign(const TGstRecorderSettings& source) {
  if (&source == this) return;
  FFileName = source.FFileName;
  FContainer = source.FContainer;
  FVideo->Assign(*source.FVideo);
  // May call this object's audio handler, which then sees the new file name, container and video
  // settings but still the old values of the fields assigned below.
  FAudio->Assign(*source.FAudio);
  FAllowGpl = source.FAllowGpl;
  FSegmentDuration = source.FSegmentDuration;
  FSegmentMaxFiles = source.FSegmentMaxFiles;
  FFragmentDuration = source.FFragmentDuration;
  FOverflow = source.FOverflow;
  FFinishTimeout = source.FFinishTimeout;
  FErrorAction = source.FErrorAction;
  FErrorRetryDelay = source.FErrorRetryDelay;
  FErrorRetryMaxAttempts = source.FErrorRetryMaxAttempts;
}

const base::PropertyTable<TGstRecorderSettings>& TGstRecorderSettings::Properties() {
  using T = TGstRecorderSettings;
  // Video and audio are not entries here; each has a table of its own.
  static const auto table = [] {
    base::PropertyTable<T> t;
    t.Add<std::string>("FileName", &T::FileName, &T::SetFileName, std::string())
        .Add<TGstContainer>("Container", &T::Container, &T::SetContainer, gctAuto)
        .Add<bool>("AllowGpl", &T::AllowGpl, &T::SetAllowGpl, false)
        .Add<int32_t>("SegmentDuration", &T::SegmentDuration, &T::SetSegmentDuration, 0)
        .Add<int32_t>("SegmentMaxFiles", &T::SegmentMaxFiles, &T::SetSegmentMaxFiles, 0)
        .Add<int32_t>("FragmentDuration", &T::FragmentDuration, &T::SetFragmentDuration, 1000)
        .Add<TGstRecordOverflow>("Overflow", &T::Overflow, &T::SetOverflow, groWait)
        .Add<int32_t>("FinishTimeout", &T::FinishTimeout, &T::SetFinishTimeout, 15000)
        .Add<TGstRecordErrorAction>("ErrorAction", &T::ErrorAction, &T::SetErrorAction, graStop)
        .Add<int32_t>("ErrorRetryDelay", &T::ErrorRetryDelay, &T::SetErrorRetryDelay, 2000)
        .Add<int32_t>("ErrorRetryMaxAttempts", &T::ErrorRetryMaxAttempts, &T::SetErrorRetryMaxAttempts, 5);
    return t;
  }();
  return table;
}

// The mode of a disabled stream does not count: video off in copy mode with audio on in another
// mode answers false.
bool CopyModeRequested(const TGstRecorderSettings& settings) {
  return (settings.Video().Enabled() && settings.Video().Mode() == grmCopy) ||
         (settings.Audio().Enabled() && settings.Audio().Mode() == grmCopy);
}

std::string ContainerName(TGstContainer container) { return NameAt(ContainerNames, static_cast<int>(container)); }
std::string VideoCodecName(TGstVideoCodec codec) { return NameAt(VideoCodecNames, static_cast<int>(codec)); }
std::string AudioCodecName(TGstAudioCodec codec) { return NameAt(AudioCodecNames, static_cast<int>(codec)); }

TGstContainer ContainerFromFileName(const TGstRecorderSettings& settings) {
  // An explicit container wins without a look at the name, so the two may disagree, and an unknown
  // extension throws only in automatic mode.
  if (settings.Container() != gctAuto) return settings.Container();
  const std::string& name = settings.FileName();
  const size_t dot = ExtensionStart(name);
  // The extension keeps its dot: "Take.MP4" gives ".mp4" and so gctMp4.
  const std::string extension = dot == std::string::npos ? std::string() : AsciiLower(name.substr(dot));
  if (extension == ".mp4" || extension == ".m4v") return gctMp4;
  if (extension == ".mkv") return gctMatroska;
  if (extension == ".webm") return gctWebM;
  if (extension == ".ts" || extension == ".m2ts" || extension == ".mts") return gctMpegTs;
  if (extension == ".mov") return gctQuickTime;
  // Reached for a missing extension as well as an unknown one; the message quotes the name without
  // its directories.
  throw EGstRecorderError("The container cannot be told from the file name \"" + name.substr(NamePartStart(name)) +
                          "\"; set Recorder.Container");
}

// With "-2", "a/take.mp4" becomes "a/take-2.mp4"; a name without an extension, such as "a.b/take",
// gets the text at its end.
std::string InsertBeforeExtension(const std::string& fileName, const std::string& text) {
  const size_t dot = ExtensionStart(fileName);
  if (dot == std::string::npos) return fileName + text;
  return fileName.substr(0, dot) + text + fileName.substr(dot);
}

std::string RecordFileStatusText(TGstRecordFileStatus status) {
  return NameAt(RecordFileStatusTexts, static_cast<int>(status));
}

// Only the first two statuses, a recording started and the next file, leave a file open.
bool IsFileClosedStatus(TGstRecordFileStatus status) { return static_cast<int>(status) >= 2; }

// Every status that passes here also passes IsFileClosedStatus, so a caller that tells the two
// apart has to test this one first.
bool IsRecordingEndedStatus(TGstRecordFileStatus status) { return static_cast<int>(status) >= 6; }

}  // namespace flumari
