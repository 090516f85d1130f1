/*
 * Turns the recorder settings and what the source offers into a plan for one file: the streams to
 * record, how each is processed, and the text of the GStreamer branch that does it.
 * BuildRecordPlan settles the container first, because its muxer decides what each stream may
 * hold, then plans video and audio through the shared PlanStream. The resulting choices become
 * chains of elements written after the muxer's own text and linked to it by name. Requests that
 * cannot be met throw, while copy requests that have to fall back to encoding add a warning to the
 * plan. RecordLocation stands apart and gives the file name or segment pattern.
 */
#include "recording/FlumariRecordPlan.h"

#include <cstring>

#include "recording/FlumariRecordRoles.h"

namespace flumari {

// Indexed by the ordinal of TGstContainer, as are the two pad tables below, so the three must keep
// the order of that enum. Entry 0 is empty because no muxer belongs to it.
const char* const ContainerMuxers[6] = {"", "mp4mux", "matroskamux", "webmmux", "mpegtsmux", "qtmux"};
// The empty text for mpegtsmux makes the link end in the muxer's name and a dot, which leaves the
// choice of a fitting pad to the pipeline parser.
const char* const MuxerVideoPads[6] = {"", "video_%u", "video_%u", "video_%u", "", "video_%u"};
const char* const MuxerAudioPads[6] = {"", "audio_%u", "audio_%u", "audio_%u", "", "audio_%u"};

namespace {

constexpr const char* kMuxName = kRecordMux;
constexpr const char* kSinkName = kRecordSink;
constexpr const char* kCopyTakesEffectText =
    " is encoded: copying takes effect only for a source started with Recorder.Video.Mode or Audio.Mode = grmCopy";

// The texts and tables that differ between the two kinds of stream.
struct StreamKindTexts {
  TGstEncoderKind Kind;
  const char* Noun;         // "video", "audio"
  const char* Capitalised;  // "Video", "Audio"
  // Both tables are indexed by the codec ordinal of this kind, the same number that
  // StreamSettings::Codec and ProducedCodec carry.
  const char* const* CodecCaps;
  const char* const* CodecNames;
};

const StreamKindTexts kVideoTexts{gekVideo, "video", "Video", VideoCodecCaps, VideoCodecNames};
const StreamKindTexts kAudioTexts{gekAudio, "audio", "Audio", AudioCodecCaps, AudioCodecNames};

// The settings of one kind, read the same way for both.
struct StreamSettings {
  TGstRecordMode Mode;
  int Codec;  // ordinal; 0 = automatic
  std::string Encoder;
};

// Brings the two codec enums down to a plain ordinal, so that the callers can index the tables of
// either kind. 0 means that no codec was determined.
int ProducedCodec(GstElementFactory* factory, TGstEncoderKind kind) {
  return kind == gekVideo ? static_cast<int>(EncoderVideoCodec(factory)) : static_cast<int>(EncoderAudioCodec(factory));
}

void AutoEncoderFor(const StreamKindTexts& texts, TGstContainer container, GstElementFactory* muxer, bool allowGpl,
                    TGstStreamChoice& choice) {
  if (texts.Kind == gekVideo) AutoVideoEncoder(container, muxer, allowGpl, choice);
  else AutoAudioEncoder(container, muxer, allowGpl, choice);
}

// Plans the encoder the user named. AllowGpl is not consulted: naming the encoder is itself the
// consent, as the message in PlanNamedCodec tells the user.
void PlanNamedEncoder(const StreamKindTexts& texts, const StreamSettings& stream, TGstContainer container,
                      GstElementFactory* muxer, TGstStreamChoice& choice) {
  // The setting may carry properties beside the factory name. Only the name is looked up and shown
  // in messages; the properties travel on to the pipeline text.
  const TGstEncoderText encoder = SplitEncoderText(stream.Encoder);
  const std::string& factoryName = encoder.Factory;
  const std::string encoderIntro = std::string("The ") + texts.Noun + " encoder " + factoryName;
  GstObjectRef<GstElementFactory> factory = FindFactory(factoryName);
  if (!factory) throw EGstRecorderError(encoderIntro + " is not available");
  const int codec = ProducedCodec(factory.get(), texts.Kind);
  // Codec 0 in the settings accepts whatever the encoder makes. A named codec must match exactly,
  // so an encoder whose own codec came out as 0 is refused here.
  if (stream.Codec != 0 && stream.Codec != codec)
    throw EGstRecorderError(encoderIntro + " does not produce " + texts.CodecNames[stream.Codec]);
  // With codec 0 there are no caps to compare, so the muxer test is skipped, and no parser is
  // chosen below.
  if (codec != 0 && !FactoryCanAccept(muxer, texts.CodecCaps[codec]))
    throw EGstRecorderError(ContainerName(container) + " cannot hold " + texts.CodecNames[codec] + " " + texts.Noun +
                            " from " + factoryName);
  choice.Encoder = factoryName;
  choice.EncoderProperties = encoder.Properties;
  choice.Codec = texts.CodecNames[codec];
  if (codec != 0) choice.Parser = ChooseParser(texts.CodecCaps[codec]);
}

void PlanNamedCodec(const StreamKindTexts& texts, const StreamSettings& stream, TGstContainer container,
                    GstElementFactory* muxer, bool allowGpl, TGstStreamChoice& choice) {
  const std::string codecName = texts.CodecNames[stream.Codec];
  const char* caps = texts.CodecCaps[stream.Codec];
  // Tested before an encoder is sought, so that a codec the container cannot hold is reported as
  // such even when no encoder for it is installed.
  if (!FactoryCanAccept(muxer, caps))
    throw EGstRecorderError(ContainerName(container) + " cannot hold " + codecName + " " + texts.Noun);
  const TGstEncoderChoice encoder = ChooseEncoder(texts.Kind, caps, allowGpl);
  if (encoder.Encoder.empty()) {
    // Tells a video encoder that is missing apart from one passed over for its licence, since the
    // user can solve the second case in the settings.
    if (texts.Kind == gekVideo && !encoder.SkippedGpl.empty())
      throw EGstRecorderError("No " + codecName + " encoder is available except " + encoder.SkippedGpl +
                              ", which is GPL; set Recorder.AllowGpl or name it in Recorder.Video.Encoder");
    throw EGstRecorderError("No " + codecName + " encoder is available");
  }
  choice.Encoder = encoder.Encoder;
  choice.Codec = codecName;
  choice.Parser = ChooseParser(caps);
}

// Decides between copying and encoding. In encode mode a named encoder comes before a named codec,
// and without either the choice is automatic. In copy mode each obstacle leads to automatic
// encoding, which does not look at the codec or encoder in the settings.
TGstStreamChoice PlanStream(const StreamKindTexts& texts, const StreamSettings& stream,
                            const TGstRecorderSettings& settings, TGstContainer container, GstElementFactory* muxer,
                            const TGstRecordInput& input, bool sourceCopyMode, bool fragmented,
                            std::vector<std::string>& warnings) {
  TGstStreamChoice choice;
  // Provisional: encoded data without a raw output beside it must be decoded before it can be
  // encoded again. Where a raw output exists, encoding takes that one instead. The copy path below
  // resets the flag.
  choice.Decode = input.Encoded && !input.HasRaw;
  const bool allowGpl = settings.AllowGpl();
  if (stream.Mode == grmEncode) {
    if (!stream.Encoder.empty()) PlanNamedEncoder(texts, stream, container, muxer, choice);
    else if (stream.Codec == 0) AutoEncoderFor(texts, container, muxer, allowGpl, choice);
    else PlanNamedCodec(texts, stream, container, muxer, allowGpl, choice);
    return choice;
  }
  // Copying was asked for, but the data arrives raw. The warning depends on the reason: the source
  // was not started in copy mode, or it was and decoded this codec itself. A copy-mode source with
  // an empty SourceCodec gives no warning.
  if (!input.Encoded) {
    if (!sourceCopyMode) warnings.push_back(std::string(texts.Capitalised) + kCopyTakesEffectText);
    else if (!input.SourceCodec.empty())
      warnings.push_back(DecodedStreamWarning(texts.Kind == gekVideo ? gmkVideo : gmkAudio, input.SourceCodec));
    AutoEncoderFor(texts, container, muxer, allowGpl, choice);
    return choice;
  }
  const TGstCodecOfCaps codec = CodecOfCaps(input.CapsText);
  // A fragmented MP4 or QuickTime file with copied AC-3 does not play.
  if (texts.Kind == gekAudio && fragmented && codec.Name == "AC-3") {
    warnings.push_back("Audio in AC-3 cannot be copied into a fragmented " + ContainerName(container) +
                       " (the file would not play); it is encoded with an automatic codec");
    AutoEncoderFor(texts, container, muxer, allowGpl, choice);
    return choice;
  }
  // The muxer is asked about the codec's general caps, while the parser is chosen from the
  // stream's actual caps.
  if (FactoryCanAccept(muxer, codec.CapsText)) {
    choice.Copy = true;
    choice.Decode = false;
    choice.Codec = codec.Name;
    choice.Parser = ChooseParser(input.CapsText);
    // A timestamper is considered only behind a parser, since StreamChainText places it after the
    // parser and may put a caps filter for its input between the two.
    if (texts.Kind == gekVideo && !choice.Parser.empty()) choice.Timestamper = TimestamperFor(container, codec.Name);
    return choice;
  }
  warnings.push_back(std::string(texts.Capitalised) + " in " + codec.Name + " cannot be copied into " +
                     ContainerName(container) + "; it is encoded with an automatic codec");
  AutoEncoderFor(texts, container, muxer, allowGpl, choice);
  return choice;
}

// A planar 4:2:0 picture is what every player decodes; encoders that take it get it.
void PinVideoRawFormat(TGstStreamChoice& choice) {
  // A copied stream has no raw stage to pin, and without an encoder there is nothing to ask.
  if (choice.Copy || choice.Encoder.empty()) return;
  GstObjectRef<GstElementFactory> factory = FindFactory(choice.Encoder);
  if (factory && FactoryCanAccept(factory.get(), "video/x-raw, format=(string)I420")) choice.RawFormat = "I420";
}

std::string StreamSummary(const char* noun, const TGstStreamChoice& choice) {
  if (choice.Copy) return std::string(", ") + noun + " " + choice.Codec + " copied";
  return std::string(", ") + noun + " " + choice.Codec + " (" + choice.Encoder + ")";
}

// True when the name holds exactly one integer conversion, besides any "%%": a segment
// writer formats the name with one integer, and anything else reads what was never passed.
bool IsSegmentPattern(const std::string& name) {
  // Traced for "rec_%05d.mp4": after the "%" the flag 0 and the width 5 are skipped, "d" ends the
  // conversion, and the count of 1 is accepted. "a%d_%d" counts 2 and is refused.
  int conversions = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') continue;
    ++i;
    // The index already stands on the second "%", so the loop's own step moves past the pair and
    // it is not read as a new conversion.
    if (i < name.size() && name[i] == '%') continue;
    while (i < name.size() && std::strchr("-+ #0", name[i])) ++i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    // A "%" at the end of the name fails here, and so do precisions and length modifiers such as
    // "%.3d" or "%ld", because neither "." nor "l" is an integer conversion.
    if (i >= name.size() || !std::strchr("diouxX", name[i])) return false;
    ++conversions;
  }
  return conversions == 1;
}

std::string EscapePercent(const std::string& name) {
  std::string escaped;
  for (char c : name) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

}  // namespace

// Passes false for `fragmented`, because the one rule in PlanStream that reads it concerns audio.
TGstStreamChoice PlanVideoStream(const TGstRecorderSettings& settings, TGstContainer container,
                                 GstElementFactory* muxer, const TGstRecordInput& input, bool sourceCopyMode,
                                 std::vector<std::string>& warnings) {
  const TGstRecordVideoSettings& video = settings.Video();
  const StreamSettings stream{video.Mode(), static_cast<int>(video.Codec()), video.Encoder()};
  TGstStreamChoice choice =
      PlanStream(kVideoTexts, stream, settings, container, muxer, input, sourceCopyMode, false, warnings);
  PinVideoRawFormat(choice);
  // Has to follow PlanStream, which sets the codec these caps depend on, whether the stream is
  // copied or encoded.
  choice.MuxerCaps = MuxerInputCaps(container, choice.Codec);
  return choice;
}

TGstStreamChoice PlanAudioStream(const TGstRecorderSettings& settings, TGstContainer container,
                                 GstElementFactory* muxer, const TGstRecordInput& input, bool sourceCopyMode,
                                 bool fragmented, std::vector<std::string>& warnings) {
  const TGstRecordAudioSettings& audio = settings.Audio();
  const StreamSettings stream{audio.Mode(), static_cast<int>(audio.Codec()), audio.Encoder()};
  TGstStreamChoice choice =
      PlanStream(kAudioTexts, stream, settings, container, muxer, input, sourceCopyMode, fragmented, warnings);
  choice.MuxerCaps = MuxerInputCaps(container, choice.Codec);
  return choice;
}

std::string DecodedStreamWarning(TGstMediaKind kind, const std::string& sourceCodec) {
  return std::string(kind == gmkVideo ? "Video" : "Audio") + " in " + sourceCodec +
         " cannot be copied: a source in copy mode decodes that codec; it is encoded with an automatic codec";
}

// Zero switches off the queue's limits on buffers and bytes, so time alone bounds it: 3000000000
// ns is 3 seconds, or 90 pictures at 30 a second. When HoldAudioForVideo sets that last limit to 0
// as well, the queue is unbounded until RestoreQueueTimeLimits.
std::string BranchQueueText(const std::string& queueName) {
  return "queue name=" + queueName + " max-size-buffers=0 max-size-bytes=0 max-size-time=" +
         std::to_string(RecordQueueMaxTime);
}

// Builds the scaling and rate elements with one caps filter behind them. Width 1280, height 0 and
// rate 25 give videoscale, videorate and the fields width=1280, pixel-aspect-ratio=1/1 and
// framerate=25/1. Outside encode mode the text is empty, so a copy request that falls back to
// encoding keeps the source's size and rate.
std::string VideoShapeText(const TGstRecordVideoSettings& video) {
  if (video.Mode() != grmEncode) return std::string();
  std::string fields;
  std::string elements;
  if (video.Width() > 0) fields += ",width=" + std::to_string(video.Width());
  if (video.Height() > 0) fields += ",height=" + std::to_string(video.Height());
  if (!fields.empty()) {
    // Square pixels make videoscale work out a dimension left at 0 from the picture's shape,
    // instead of keeping the old one and stretching the pixels.
    fields += ",pixel-aspect-ratio=1/1";
    elements += " ! videoscale";
  }
  if (video.FrameRate() > 0) {
    fields += ",framerate=" + std::to_string(video.FrameRate()) + "/1";
    // Without skip-to-first videorate fills the time from the segment's start with copies of
    // the first picture, all before the recording's start: the encoder's one key frame is then
    // among the pictures left out, and a VP8 or VP9 file gets no picture at all.
    elements += " ! videorate skip-to-first=true";
  }
  if (fields.empty()) return std::string();
  return elements + " ! capsfilter name=" + kRecordVideoShape + " caps=\"video/x-raw" + fields + "\"";
}

// Writes one stream's chain from its queue to the muxer. The queue's input stays unlinked in the
// text. A copied stream skips everything from decoding to the encoder and goes straight to the
// parser, if there is one.
std::string StreamChainText(const TGstStreamChoice& choice, TGstMediaKind kind, const std::string& muxerPad,
                            const std::string& shapeText) {
  const bool video = kind == gmkVideo;
  std::string text = BranchQueueText(video ? "flumari_branch_video_queue" : "flumari_branch_audio_queue");
  if (!choice.Copy) {
    // Decoding comes after the branch's queue, so its work runs on the queue's thread and not on
    // the thread that feeds the queue.
    if (choice.Decode) text += " ! decodebin";
    text += video ? " ! videoconvert" + shapeText
                  : std::string(" ! audioconvert ! audioresample ! volume name=") + kRecordVolume;
    // The filter is written even without caps, when it lets every format through, so the element
    // exists under its name in each encoded chain.
    text += std::string(" ! capsfilter name=") + (video ? kRecordVideoFormat : kRecordAudioFormat);
    if (!choice.RawFormat.empty()) text += " caps=\"video/x-raw,format=" + choice.RawFormat + "\"";
    text += " ! " + choice.Encoder;
    if (!choice.EncoderProperties.empty()) text += " " + choice.EncoderProperties;
    // An element can have one name only, so a name among the user's properties takes the place of
    // the fixed one.
    if (!SetsProperty(choice.EncoderProperties, "name"))
      text += std::string(" name=") + (video ? kRecordVideoEncoder : kRecordAudioEncoder);
  }
  if (!choice.Parser.empty())
    text += " ! " + choice.Parser + " name=" + (video ? kRecordVideoParser : kRecordAudioParser);
  if (!choice.Timestamper.empty()) {
    const std::string parsed = TimestamperInputCaps(choice.Timestamper);
    if (!parsed.empty()) text += " ! capsfilter caps=\"" + parsed + "\"";
    text += " ! " + choice.Timestamper + " name=" + kRecordVideoTimestamper;
  }
  if (!choice.MuxerCaps.empty()) text += " ! capsfilter caps=\"" + choice.MuxerCaps + "\"";
  // The name, a dot and the pad link this chain to the muxer or splitmuxsink described at the
  // start of the text.
  return text + " ! " + kMuxName + "." + muxerPad;
}

// Checks run from the settings to the streams and then to the installed elements, and the plan is
// returned only when all have passed. An exception on the way destroys the partly filled plan.
std::unique_ptr<TGstRecordPlan> BuildRecordPlan(const TGstRecorderSettings& settings, const std::string& location,
                                                const TGstRecordInput& video, const TGstRecordInput& audio,
                                                bool sourceCopyMode) {
  if (location.empty()) throw EGstRecorderError("Recorder.FileName is empty");
  auto plan = std::make_unique<TGstRecordPlan>();
  const TGstContainer container = ContainerFromFileName(settings);
  const std::string containerName = ContainerName(container);
  plan->Container = container;
  plan->HasVideo = video.Present && settings.Video().Enabled();
  plan->HasAudio = audio.Present && settings.Audio().Enabled();
  // Tested before the streams, so that switching both kinds off is reported as a matter of
  // settings and not as a source without streams.
  if (!settings.Video().Enabled() && !settings.Audio().Enabled())
    throw EGstRecorderError(
        "There is nothing to record: Recorder.Video.Enabled and Recorder.Audio.Enabled are both off");
  if (!plan->HasVideo && !plan->HasAudio)
    throw EGstRecorderError("There is nothing to record: the source has no stream of the kinds enabled in the recorder");
  // Other containers keep 0 even if the setting is higher. Later steps read the plan's value and
  // not the setting, so the AC-3 rule, the muxer property and the summary agree.
  if ((container == gctMp4 || container == gctQuickTime) && settings.FragmentDuration() > 0)
    plan->FragmentDuration = settings.FragmentDuration();

  const std::string muxerName = ContainerMuxers[static_cast<int>(container)];
  // A kind that is not recorded leaves its choice at the defaults, which the copying into the plan
  // below still reads.
  TGstStreamChoice videoChoice;
  TGstStreamChoice audioChoice;
  {
    GstObjectRef<GstElementFactory> muxer = FindFactory(muxerName);
    if (!muxer) throw EGstRecorderError(containerName + " needs the muxer " + muxerName + ", which is not available");
    // Video goes first, because the plan promises its warnings in that order.
    if (plan->HasVideo)
      videoChoice = PlanVideoStream(settings, container, muxer.get(), video, sourceCopyMode, plan->Warnings);
    if (plan->HasAudio)
      audioChoice = PlanAudioStream(settings, container, muxer.get(), audio, sourceCopyMode,
                                    plan->FragmentDuration > 0, plan->Warnings);
  }

  plan->Segmented = settings.SegmentDuration() > 0;
  plan->Overflow = settings.Overflow();
  if (plan->Segmented && !FindFactory("splitmuxsink"))
    throw EGstRecorderError("Segments need splitmuxsink (gst-plugins-good), which is not available");

  std::string sinkLine;
  std::string videoPad;
  std::string audioPad;
  if (!plan->Segmented) {
    sinkLine = muxerName + " name=" + kMuxName;
    if (plan->FragmentDuration > 0) sinkLine += " fragment-duration=" + std::to_string(plan->FragmentDuration);
    // With async=false the sink changes state without waiting for a first buffer, which may be
    // long in coming while the recording's start is held back.
    sinkLine += std::string(" ! filesink name=") + kSinkName + " async=false";
    videoPad = MuxerVideoPads[static_cast<int>(container)];
    audioPad = MuxerAudioPads[static_cast<int>(container)];
    plan->SinkName = kSinkName;
  } else {
    // splitmuxsink takes the muxer's name, so the chains link to it just as they do to a plain
    // muxer. Its muxer-factory and muxer-properties count only with async-finalize on. The
    // duration is widened before the change from ms to ns: 60000 ms is 60000000000 ns, and a
    // 32-bit product would overflow above 2147 ms.
    sinkLine = std::string("splitmuxsink name=") + kMuxName + " async-finalize=true muxer-factory=" + muxerName +
               " max-size-time=" + std::to_string(static_cast<int64_t>(settings.SegmentDuration()) * 1000000) +
               " send-keyframe-requests=true";
    if (settings.SegmentMaxFiles() > 0) sinkLine += " max-files=" + std::to_string(settings.SegmentMaxFiles());
    // splitmuxsink creates the muxer itself, so the property travels inside a structure. The
    // explicit uint is needed because a bare number there is read as a signed int.
    if (plan->FragmentDuration > 0)
      sinkLine += " muxer-properties=\"properties,fragment-duration=(uint)" + std::to_string(plan->FragmentDuration) + "\"";
    // These are the pad names of splitmuxsink, which replace the muxer's own from the tables
    // whatever the container.
    videoPad = "video";
    audioPad = "audio_%u";
    plan->SinkName = kMuxName;
  }
  plan->Description = sinkLine;
  if (plan->HasVideo)
    plan->Description += " " + StreamChainText(videoChoice, gmkVideo, videoPad, VideoShapeText(settings.Video()));
  if (plan->HasAudio) plan->Description += " " + StreamChainText(audioChoice, gmkAudio, audioPad, std::string());

  plan->VideoCopy = videoChoice.Copy;
  plan->AudioCopy = audioChoice.Copy;
  plan->VideoDecode = plan->HasVideo && videoChoice.Decode;
  plan->AudioDecode = plan->HasAudio && audioChoice.Decode;
  // Tells which output feeds the branch. An encoded stream without a raw twin is decoded in the
  // branch, so this is true even though it is encoded again; with a raw twin it is true only for a
  // copy.
  plan->VideoFromEncoded = plan->HasVideo && (videoChoice.Copy || videoChoice.Decode);
  plan->AudioFromEncoded = plan->HasAudio && (audioChoice.Copy || audioChoice.Decode);
  plan->VideoEncoder = videoChoice.Copy ? std::string() : videoChoice.Encoder;
  plan->AudioEncoder = audioChoice.Copy ? std::string() : audioChoice.Encoder;
  plan->VideoEncoderProperties = videoChoice.EncoderProperties;
  plan->AudioEncoderProperties = audioChoice.EncoderProperties;

  std::string summary = containerName;
  if (plan->HasVideo) summary += StreamSummary("video", videoChoice);
  if (plan->HasAudio) summary += StreamSummary("audio", audioChoice);
  if (plan->Segmented) summary += ", segments of " + std::to_string(settings.SegmentDuration()) + " ms";
  if (plan->FragmentDuration > 0) summary += ", fragments of " + std::to_string(plan->FragmentDuration) + " ms";
  if (plan->Overflow == groDrop) summary += ", drops frames when behind";
  plan->Summary = summary;
  return plan;
}

// Gives a finished name for a single file, or a pattern that the segment writer fills in. With
// segments `n` plays no part, since the writer counts by itself.
std::string RecordLocation(const TGstRecorderSettings& settings, int32_t n) {
  const std::string& fileName = settings.FileName();
  // The first file keeps the name as set: "clip.mp4" stays for n = 1 and becomes "clip_3.mp4" for
  // n = 3. A "%" needs no care here, because filesink does not format its location.
  if (settings.SegmentDuration() <= 0) return n > 1 ? InsertBeforeExtension(fileName, "_" + std::to_string(n)) : fileName;
  // Without a number in the name each segment would overwrite the one before, so "clip.mp4"
  // becomes "clip_%05d.mp4".
  if (fileName.find('%') == std::string::npos) return InsertBeforeExtension(fileName, "_%05d");
  // A name like "50%.mp4" fails this test, has its "%" doubled and ends as "50%%_%05d.mp4", which
  // the writer turns into "50%_00000.mp4" for number 0.
  if (IsSegmentPattern(fileName)) return fileName;
  // Not a pattern the segment writer can fill in: every "%" is taken literally.
  return InsertBeforeExtension(EscapePercent(fileName), "_%05d");
}

}  // namespace flumari
