// The plan of a recorded file against the real registry: its refusals, its choices per
// stream, the branch description (which GStreamer must parse) and the file locations.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "RecordingTestSupport.h"

namespace flumari::test {
namespace {

using SettingsSetup = std::function<void(TGstRecorderSettings&)>;

// The stream format is byte-stream, which is not the form the MP4 branch hands to the muxer: the
// copied MP4 plan below is expected to hold h264parse and an avc capsfilter, while the Matroska
// copy goes through h264parse alone.
const char* const kH264Caps = "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au";
const char* const kAc3Caps = "audio/x-ac3, framed=(boolean)true";
// A limit of 0 switches that limit off in a GStreamer queue, so only time bounds it: 3000000000 ns
// is 3 s. The text is compared as part of whole descriptions, so property order and spacing count.
// It is a std::string so that a literal can be joined to it with +.
const std::string kVideoQueue =
    "queue name=flumari_branch_video_queue max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000";
const std::string kAudioQueue =
    "queue name=flumari_branch_audio_queue max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000";

// Serves both as a complete setup and as the first call inside longer ones. Without it the modes
// keep their defaults, under which a plan copies an encoded stream where it can; tests that pass
// nullptr as setup rely on that.
void Encode(TGstRecorderSettings& s) {
  s.Video().SetMode(grmEncode);
  s.Audio().SetMode(grmEncode);
}

// Plans file number 1 the way a recording would, from fresh settings for each call. The file name
// is set before setup runs, so a setup may replace it. A refusal leaves as an exception from
// BuildRecordPlan. copyMode tells the planner whether the source was started for copying; the
// recorder's own modes are separate and come from setup.
std::unique_ptr<TGstRecordPlan> Plan(const std::string& fileName, const SettingsSetup& setup, const TGstRecordInput& video,
                                     const TGstRecordInput& audio, bool copyMode = false) {
  TGstRecorderSettings settings;
  settings.SetFileName(fileName);
  // An empty std::function throws when called, and nullptr in a case table becomes an empty one.
  if (setup) setup(settings);
  // The location is worked out after setup because it depends on the settings: a segment duration
  // of 1000 turns /rec/a.mp4 into the pattern /rec/a_%05d.mp4.
  return BuildRecordPlan(settings, RecordLocation(settings, 1), video, audio, copyMode);
}

// Builds the described bin for real, so a misspelt property, an element that is not installed or a
// link that cannot be made fails here even when the text matched. A failure is not fatal, and the
// description is printed with GStreamer's message.
void ExpectParses(const TGstRecordPlan& plan) {
  GErrorRef error;
  // FALSE asks for no ghost pads: the input pads of the queues stay unlinked, which is no error
  // for the parser. The new element has a floating reference, which is sunk as the smart pointer
  // takes it.
  GstElementRef bin = SinkGstObject(api::gst_parse_bin_from_description(plan.Description.c_str(), FALSE, OutParam(error)));
  // Both are checked because GStreamer can return an element and still set the error, after a
  // problem it could parse past.
  EXPECT_TRUE(bin && !error) << (error ? error->message : "") << "\n" << plan.Description;
}

// Adds nothing to its base but a suite name. RecordLocations at the end does without the fixture,
// since it only turns settings into strings.
class RecordPlan : public GstRegistryTest {};

// Each case must be refused with exactly this message, so a case with two faults also fixes which
// check comes first. The WebM audio cases give no video input, which leaves the audio stream as
// the only possible reason.
TEST_F(RecordPlan, RefusesWhatCannotBeRecordedWithItsReason) {
  struct Case {
    const char* fileName;
    SettingsSetup setup;
    TGstRecordInput video;
    TGstRecordInput audio;
    const char* message;
  };
  const TGstRecordInput raw = RawInput("video/x-raw");
  const TGstRecordInput rawAudio = RawInput("audio/x-raw");
  // Messages show only the part of a setting that matters: the encoder text "nosuchenc bitrate=1"
  // is reported as nosuchenc. In the second case the directory dir.mp4 must not supply the
  // container; only the last path component, clip.avi, is looked at.
  const Case cases[] = {
      {"", nullptr, raw, rawAudio, "Recorder.FileName is empty"},
      // The extension is looked at before any stream: the missing encoder is not reached.
      {"/rec/dir.mp4/clip.avi", [](TGstRecorderSettings& s) { s.Video().SetMode(grmEncode); s.Video().SetEncoder("nosuchenc"); },
       raw, rawAudio, "The container cannot be told from the file name \"clip.avi\"; set Recorder.Container"},
      {"/rec/a.mp4", [](TGstRecorderSettings& s) { s.Video().SetEnabled(false); s.Audio().SetEnabled(false); }, NoInput(), NoInput(),
       "There is nothing to record: Recorder.Video.Enabled and Recorder.Audio.Enabled are both off"},
      {"/rec/a.mp4", [](TGstRecorderSettings& s) { s.Audio().SetEnabled(false); }, NoInput(), rawAudio,
       "There is nothing to record: the source has no stream of the kinds enabled in the recorder"},
      {"/rec/a.mp4", [](TGstRecorderSettings& s) { Encode(s); s.Video().SetEncoder("nosuchenc bitrate=1"); }, raw, rawAudio,
       "The video encoder nosuchenc is not available"},
      {"/rec/a.mp4", [](TGstRecorderSettings& s) { Encode(s); s.Video().SetEncoder("openh264enc"); s.Video().SetCodec(gvcH265); }, raw,
       rawAudio, "The video encoder openh264enc does not produce H.265"},
      {"/rec/a.webm", [](TGstRecorderSettings& s) { Encode(s); s.Video().SetEncoder("openh264enc"); }, raw, rawAudio,
       "WebM cannot hold H.264 video from openh264enc"},
      {"/rec/a.webm", [](TGstRecorderSettings& s) { Encode(s); s.Video().SetCodec(gvcH264); }, raw, rawAudio,
       "WebM cannot hold H.264 video"},
      {"/rec/a.mkv", [](TGstRecorderSettings& s) { Encode(s); s.Video().SetCodec(gvcH265); }, raw, rawAudio,
       "No H.265 encoder is available except x265enc, which is GPL; set Recorder.AllowGpl or name it in "
       "Recorder.Video.Encoder"},
      {"/rec/a.mp4", [](TGstRecorderSettings& s) { Encode(s); s.Audio().SetEncoder("nosuchaudio"); }, raw, rawAudio,
       "The audio encoder nosuchaudio is not available"},
      {"/rec/a.mp4", [](TGstRecorderSettings& s) { Encode(s); s.Audio().SetEncoder("voaacenc"); s.Audio().SetCodec(gacOpus); }, raw,
       rawAudio, "The audio encoder voaacenc does not produce Opus"},
      {"/rec/a.webm", [](TGstRecorderSettings& s) { Encode(s); s.Audio().SetEncoder("voaacenc"); }, NoInput(), rawAudio,
       "WebM cannot hold AAC audio from voaacenc"},
      {"/rec/a.webm", [](TGstRecorderSettings& s) { Encode(s); s.Audio().SetCodec(gacAac); }, NoInput(), rawAudio,
       "WebM cannot hold AAC audio"},
      {"/rec/a.mp4", nullptr, EncodedInput("(("), rawAudio, "Invalid caps: (("},
  };
  for (const Case& c : cases) {
    // Only the recorder's own exception is expected. One of another type passes this handler and
    // ends the test, leaving the later cases unrun.
    try {
      Plan(c.fileName, c.setup, c.video, c.audio);
      // Reached only when no exception came. The failure is not fatal, so the remaining cases
      // still run, and the expected message tells which case it was.
      ADD_FAILURE() << "planned: " << c.message;
    } catch (const EGstRecorderError& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Fixes the full text of the encoding route, so any change to element order, names or properties
// shows up here. The other encoding tests look only at pieces of it.
TEST_F(RecordPlan, EncodedMp4IsFragmentedAndNamesEveryElement) {
  const auto plan = Plan("/rec/a.mp4", Encode, RawInput("video/x-raw"), RawInput("audio/x-raw"));
  // The muxer and file sink form one chain, and each branch then ends in a reference such as
  // flumari_record_mux.video_%u, which makes the parser request a new pad from that template. The
  // fragment duration of 1000 ms is the default, as the setup does not touch it.
  EXPECT_EQ(plan->Description,
            "mp4mux name=flumari_record_mux fragment-duration=1000 ! filesink name=flumari_record_sink async=false " +
                kVideoQueue +
                " ! videoconvert ! capsfilter name=flumari_record_video_format caps=\"video/x-raw,format=I420\""
                " ! openh264enc name=flumari_record_video_encoder ! h264parse name=flumari_record_video_parser"
                " ! flumari_record_mux.video_%u " +
                kAudioQueue +
                " ! audioconvert ! audioresample ! volume name=flumari_record_volume"
                " ! capsfilter name=flumari_record_audio_format ! voaacenc name=flumari_record_audio_encoder"
                " ! aacparse name=flumari_record_audio_parser ! flumari_record_mux.audio_%u");
  EXPECT_EQ(plan->Summary, "MP4, video H.264 (openh264enc), audio AAC (voaacenc), fragments of 1000 ms");
  EXPECT_EQ(plan->Container, gctMp4);
  EXPECT_EQ(plan->SinkName, "flumari_record_sink");
  EXPECT_EQ(plan->FragmentDuration, 1000);
  EXPECT_FALSE(plan->Segmented);
  EXPECT_EQ(plan->VideoEncoder, "openh264enc");
  EXPECT_EQ(plan->AudioEncoder, "voaacenc");
  // Raw inputs feed both encoders directly, so none of the flags for encoded feeds or copies may
  // be set.
  EXPECT_FALSE(plan->VideoFromEncoded || plan->AudioFromEncoded || plan->VideoCopy || plan->AudioCopy);
  // The source is not in copy mode here, yet nothing is warned about: encoding was asked for, so
  // no copy was lost. The same inputs with default modes give two warnings further down.
  EXPECT_TRUE(plan->Warnings.empty());
  ExpectParses(*plan);
}

TEST_F(RecordPlan, CopiedH264IntoMp4GetsParserAndTimestamper) {
  // No setup is given, so the default modes apply, and copy mode is on for the source: both are
  // needed for the stream to be copied. The missing audio input simply leaves the audio branch
  // out, though audio is still enabled.
  const auto plan = Plan("/rec/a.mp4", nullptr, EncodedInput(kH264Caps, true), NoInput(), true);
  // The capsfilter makes h264parse turn the byte-stream input into avc. h264timestamper then works
  // out decode timestamps for the muxer; the Matroska copy is expected to lack it.
  EXPECT_EQ(plan->Description,
            "mp4mux name=flumari_record_mux fragment-duration=1000 ! filesink name=flumari_record_sink async=false " +
                kVideoQueue +
                " ! h264parse name=flumari_record_video_parser"
                " ! capsfilter caps=\"video/x-h264,stream-format=avc,alignment=au\""
                " ! h264timestamper name=flumari_record_video_timestamper ! flumari_record_mux.video_%u");
  EXPECT_EQ(plan->Summary, "MP4, video H.264 copied, fragments of 1000 ms");
  // VideoFromEncoded says which feed the branch takes, VideoCopy that it stays encoded. A branch
  // can also take the encoded feed and decode it, which is what VideoDecode tells apart.
  EXPECT_TRUE(plan->HasVideo && plan->VideoCopy && plan->VideoFromEncoded);
  EXPECT_FALSE(plan->HasAudio || plan->VideoDecode);
  EXPECT_EQ(plan->VideoEncoder, "");
  ExpectParses(*plan);
}

// Each case changes a few settings and names pieces the description must hold and pieces it must
// not. Pieces are plain substrings, so they carry their neighbours where order matters: "mp4mux
// name=flumari_record_mux ! filesink" fails as soon as a property stands between the name and the
// link.
TEST_F(RecordPlan, DescriptionPiecesFollowTheSettings) {
  struct Case {
    const char* label;
    const char* fileName;
    SettingsSetup setup;
    TGstRecordInput video;
    TGstRecordInput audio;
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
    const char* summary;  // null: not checked
  };
  const TGstRecordInput raw = RawInput("video/x-raw");
  const TGstRecordInput rawAudio = RawInput("audio/x-raw");
  // Settings change units on the way: a segment of 60000 ms becomes max-size-time=60000000000 in
  // ns, and a frame rate of 25 becomes 25/1. With segments, splitmuxsink creates the muxer and
  // writes the files itself, so the fragment duration moves into muxer-properties and no filesink
  // appears; its video pad is called video, without a number. Blanks around and inside an encoder
  // text are reduced to single ones.
  const Case cases[] = {
      {"matroska is never fragmented", "/rec/a.mkv", Encode, raw, rawAudio,
       {"matroskamux name=flumari_record_mux ! filesink", "opusenc name=flumari_record_audio_encoder ! flumari_record_mux.audio_%u"},
       {"fragment"}, "Matroska, video H.264 (openh264enc), audio Opus (opusenc)"},
      {"mp4 with fragments off", "/rec/a.mp4", [](TGstRecorderSettings& s) { Encode(s); s.SetFragmentDuration(0); }, raw, rawAudio,
       {"mp4mux name=flumari_record_mux ! filesink"}, {"fragment"}, "MP4, video H.264 (openh264enc), audio AAC (voaacenc)"},
      {"segments with fragments", "/rec/a.mp4",
       [](TGstRecorderSettings& s) { Encode(s); s.SetSegmentDuration(60000); s.SetSegmentMaxFiles(3); }, raw, rawAudio,
       {"splitmuxsink name=flumari_record_mux async-finalize=true muxer-factory=mp4mux max-size-time=60000000000 "
        "send-keyframe-requests=true max-files=3 muxer-properties=\"properties,fragment-duration=(uint)1000\" queue",
        "h264parse name=flumari_record_video_parser ! flumari_record_mux.video queue",
        "! flumari_record_mux.audio_%u"},
       {"filesink", "mp4mux name="},
       "MP4, video H.264 (openh264enc), audio AAC (voaacenc), segments of 60000 ms, fragments of 1000 ms"},
      {"mpeg-ts links to the muxer without pad names", "/rec/a.ts", [](TGstRecorderSettings& s) { Encode(s); s.SetOverflow(groDrop); },
       raw, rawAudio, {"mpegtsmux name=flumari_record_mux ! filesink", "parser ! flumari_record_mux. queue"},
       {"video_%u", "audio_%u"}, "MPEG-TS, video H.264 (openh264enc), audio AAC (voaacenc), drops frames when behind"},
      {"copied h264 into matroska has no timestamper", "/rec/a.mkv", [](TGstRecorderSettings& s) { s.Audio().SetEnabled(false); },
       EncodedInput(kH264Caps, true), rawAudio, {kVideoQueue + " ! h264parse name=flumari_record_video_parser ! flumari_record_mux.video_%u"},
       {"timestamper", "audio"}, "Matroska, video H.264 copied"},
      {"an encoder text that names its element keeps that name", "/rec/a.mp4",
       [](TGstRecorderSettings& s) { Encode(s); s.Video().SetEncoder(" openh264enc  name=myenc gop-size=25 "); }, raw, NoInput(),
       {"! openh264enc name=myenc gop-size=25 ! h264parse"}, {"flumari_record_video_encoder"}, nullptr},
      {"width alone scales with square pixels", "/rec/a.mp4", [](TGstRecorderSettings& s) { Encode(s); s.Video().SetWidth(1280); }, raw,
       NoInput(),
       {"! videoconvert ! videoscale ! capsfilter name=flumari_record_video_shape "
        "caps=\"video/x-raw,width=1280,pixel-aspect-ratio=1/1\" ! capsfilter name=flumari_record_video_format"},
       {"videorate"}, nullptr},
      {"frame rate alone converts the rate only", "/rec/a.mp4", [](TGstRecorderSettings& s) { Encode(s); s.Video().SetFrameRate(25); },
       raw, NoInput(), {"! videoconvert ! videorate skip-to-first=true ! capsfilter name=flumari_record_video_shape caps=\"video/x-raw,framerate=25/1\" !"},
       {"videoscale", "pixel-aspect-ratio"}, nullptr},
      {"size and rate", "/rec/a.mp4",
       [](TGstRecorderSettings& s) { Encode(s); s.Video().SetWidth(640); s.Video().SetHeight(360); s.Video().SetFrameRate(30); }, raw, NoInput(),
       {"! videoscale ! videorate skip-to-first=true ! capsfilter name=flumari_record_video_shape "
        "caps=\"video/x-raw,width=640,height=360,pixel-aspect-ratio=1/1,framerate=30/1\""},
       {}, nullptr},
      {"the shape needs encode mode", "/rec/a.mp4", [](TGstRecorderSettings& s) { s.Video().SetWidth(640); s.Video().SetFrameRate(30); },
       raw, NoInput(), {"! videoconvert ! capsfilter name=flumari_record_video_format"}, {"shape", "videoscale"}, nullptr},
      {"an encoded stream without raw output is decoded in the branch", "/rec/a.mp4", Encode,
       EncodedInput(kH264Caps, false), NoInput(), {kVideoQueue + " ! decodebin ! videoconvert !"}, {}, nullptr},
      {"an encoder that takes no I420 is left its own format; its codec is outside the tables", "/rec/a.mov",
       [](TGstRecorderSettings& s) { Encode(s); s.Video().SetEncoder("pngenc"); }, raw, NoInput(),
       {"! capsfilter name=flumari_record_video_format ! pngenc name=flumari_record_video_encoder ! flumari_record_mux"},
       {"I420", "parser"}, "QuickTime, video automatic (pngenc), fragments of 1000 ms"},
      {"encoder settings are kept as written", "/rec/a.mkv",
       [](TGstRecorderSettings& s) { Encode(s); s.Audio().SetEncoder("vorbisenc quality=0.3"); }, NoInput(), rawAudio,
       {"! vorbisenc quality=0.3 name=flumari_record_audio_encoder ! flumari_record_mux.audio_%u"}, {"parser"},
       "Matroska, audio Vorbis (vorbisenc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The source is in copy mode for every case, so encoding comes from Encode or from a raw
    // input. In "the shape needs encode mode" the raw video is encoded although its mode is not
    // grmEncode, and the width and frame rate are then ignored.
    const auto plan = Plan(c.fileName, c.setup, c.video, c.audio, true);
    for (const std::string& piece : c.contains) EXPECT_NE(plan->Description.find(piece), std::string::npos) << piece << "\n" << plan->Description;
    for (const std::string& piece : c.lacks) EXPECT_EQ(plan->Description.find(piece), std::string::npos) << piece << "\n" << plan->Description;
    if (c.summary) {
      EXPECT_EQ(plan->Summary, c.summary);
    }
    ExpectParses(*plan);
  }
}

// The second argument of EncodedInput says whether the source also offers that stream raw. Video
// passes false, so its branch must decode the encoded feed; audio passes true, so the encoder gets
// the raw output and no audio flag is set.
TEST_F(RecordPlan, DecodingAndEncodedFeedFlags) {
  const auto decode = Plan("/rec/a.mp4", Encode, EncodedInput(kH264Caps, false), EncodedInput("audio/mpeg, mpegversion=(int)4", true));
  EXPECT_TRUE(decode->VideoDecode && decode->VideoFromEncoded);
  EXPECT_FALSE(decode->AudioDecode || decode->AudioFromEncoded);  // the raw audio output feeds the encoder
  const auto segmented = Plan("/rec/a.mp4", [](TGstRecorderSettings& s) { s.SetSegmentDuration(500); }, RawInput("video/x-raw"), NoInput(), true);
  EXPECT_TRUE(segmented->Segmented);
  // splitmuxsink is muxer and sink in one, so the sink to look up is the element that carries the
  // muxer's name.
  EXPECT_EQ(segmented->SinkName, "flumari_record_mux");
}

// The refusal depends on container and fragments together: AC-3 is copied into MP4 with a fragment
// duration of 0 but encoded with 1000. MPEG-TS copies it even with 1000 set, because that
// container is not fragmented.
TEST_F(RecordPlan, CopiedAc3IsEncodedOnlyForFragmentedFiles) {
  struct Case {
    const char* fileName;
    int32_t fragmentDuration;
    bool copied;
    const char* warning;
  };
  const Case cases[] = {
      {"/rec/a.ts", 1000, true, nullptr},
      {"/rec/a.mp4", 1000, false,
       "Audio in AC-3 cannot be copied into a fragmented MP4 (the file would not play); it is encoded with an automatic codec"},
      {"/rec/a.mov", 500, false,
       "Audio in AC-3 cannot be copied into a fragmented QuickTime (the file would not play); it is encoded with an "
       "automatic codec"},
      {"/rec/a.mp4", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    // The lambda refers to the loop variable, which is fine because Plan calls it before
    // returning. Video is switched off so that any warning can only be about audio.
    const auto plan = Plan(c.fileName, [&](TGstRecorderSettings& s) { s.SetFragmentDuration(c.fragmentDuration); s.Video().SetEnabled(false); },
                           NoInput(), EncodedInput(kAc3Caps, true), true);
    EXPECT_EQ(plan->AudioCopy, c.copied);
    if (c.warning) {
      // Fatal, because the next line reads the first element and an empty list would be read out
      // of bounds.
      ASSERT_EQ(plan->Warnings.size(), 1u);
      EXPECT_EQ(plan->Warnings[0], c.warning);
      EXPECT_EQ(plan->AudioEncoder, "voaacenc");
    } else {
      EXPECT_TRUE(plan->Warnings.empty());
      EXPECT_NE(plan->Summary.find("audio AC-3 copied"), std::string::npos) << plan->Summary;
    }
    ExpectParses(*plan);
  }
}

// The lists are compared whole, so a missing, extra or swapped warning fails; video comes before
// audio. The streams are encoded in every case, and what differs is whether and how that is
// explained.
TEST_F(RecordPlan, WarningsSayWhyAStreamIsEncodedVideoFirst) {
  struct Case {
    const char* label;
    TGstRecordInput video;
    TGstRecordInput audio;
    bool sourceCopyMode;
    std::vector<std::string> warnings;
  };
  const std::string notStarted = " is encoded: copying takes effect only for a source started with "
                                 "Recorder.Video.Mode or Audio.Mode = grmCopy";
  // A raw input with SourceCodec set stands for a stream the source decoded itself. The case
  // before it in the table has raw inputs without that name in copy mode, and there nothing is
  // warned about, since there was no codec to copy.
  TGstRecordInput decodedVideo = RawInput("video/x-raw");
  decodedVideo.SourceCodec = "MPEG-2 Video";
  TGstRecordInput decodedAudio = RawInput("audio/x-raw");
  decodedAudio.SourceCodec = "Windows Media Audio 9";
  // A codec the planner has a name for is shown by it, such as VP8; one outside its tables is
  // shown by its caps name, video/x-theora.
  const Case cases[] = {
      {"raw streams of a source not in copy mode", RawInput("video/x-raw"), RawInput("audio/x-raw"), false,
       {"Video" + notStarted, "Audio" + notStarted}},
      {"raw streams of a source in copy mode", RawInput("video/x-raw"), RawInput("audio/x-raw"), true, {}},
      {"streams a source in copy mode decoded", decodedVideo, decodedAudio, true,
       {"Video in MPEG-2 Video cannot be copied: a source in copy mode decodes that codec; it is encoded with an "
        "automatic codec",
        "Audio in Windows Media Audio 9 cannot be copied: a source in copy mode decodes that codec; it is encoded "
        "with an automatic codec"}},
      {"a codec outside the tables", EncodedInput("video/x-theora", false), NoInput(), true,
       {"Video in video/x-theora cannot be copied into MP4; it is encoded with an automatic codec"}},
      {"a codec the muxer refuses", EncodedInput("video/x-vp8", true), EncodedInput("audio/x-vorbis", true), true,
       {"Video in VP8 cannot be copied into MP4; it is encoded with an automatic codec",
        "Audio in Vorbis cannot be copied into MP4; it is encoded with an automatic codec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto plan = Plan("/rec/a.mp4", nullptr, c.video, c.audio, c.sourceCopyMode);
    EXPECT_EQ(plan->Warnings, c.warnings);
    EXPECT_FALSE(plan->VideoCopy || plan->AudioCopy);
    // Every case has a video input, and for MP4 the automatic choice is this encoder. It must not
    // vary with the reason for encoding.
    EXPECT_EQ(plan->VideoEncoder, "openh264enc");
    ExpectParses(*plan);
  }
  // Theora comes without a raw output, so being encoded means being decoded in the branch first;
  // the loop above does not look at that.
  const auto theora = Plan("/rec/a.mp4", nullptr, EncodedInput("video/x-theora", false), NoInput(), true);
  EXPECT_TRUE(theora->VideoDecode);
  EXPECT_NE(theora->Description.find("! decodebin ! videoconvert"), std::string::npos);
}

// For a single file, number 1 keeps the name and later ones get _n before the extension, so n = 3
// gives a_3.mp4. A negative duration counts as a single file. With segments n has no effect, as 1
// and 7 give the same pattern, and the segment writer fills in the number.
TEST(RecordLocations, NumbersFilesAndPatternsSegments) {
  struct Case {
    const char* fileName;
    int32_t segmentDuration;
    int32_t n;
    const char* location;
  };
  // A name with exactly one integer conversion is used as the pattern unchanged, so 50%%_%u stays
  // and formats to 50%_0 for segment 0. Any other name is taken literally: each % is doubled and
  // _%05d is added, so 100%% becomes 100%%%%_%05d, which formats back to 100%%_00000. The
  // extension is looked for in the last component only, so the dot in /r.d does not split the
  // path.
  const Case cases[] = {
      {"/r/a.mp4", 0, 1, "/r/a.mp4"},
      {"/r/a.mp4", 0, 3, "/r/a_3.mp4"},
      {"/r/a.mp4", -5, 2, "/r/a_2.mp4"},
      {"/r.d/noext", 0, 2, "/r.d/noext_2"},
      {"/r/a.mp4", 1000, 1, "/r/a_%05d.mp4"},
      {"/r/a.mp4", 1000, 7, "/r/a_%05d.mp4"},
      {"/r/cam%03d.mp4", 1000, 4, "/r/cam%03d.mp4"},
      {"/r/50%%_%u.mkv", 1000, 1, "/r/50%%_%u.mkv"},
      {"/r/cam%03d.mp4", 0, 2, "/r/cam%03d_2.mp4"},  // one file: the name is taken as it is
      // Not one integer conversion: the segment writer would read what was never passed.
      {"/r/100%s.mp4", 1000, 1, "/r/100%%s_%05d.mp4"},
      {"/r/a%d%d.mp4", 1000, 1, "/r/a%%d%%d_%05d.mp4"},
      {"/r/100%%.mp4", 1000, 1, "/r/100%%%%_%05d.mp4"},
  };
  for (const Case& c : cases) {
    TGstRecorderSettings settings;
    settings.SetFileName(c.fileName);
    settings.SetSegmentDuration(c.segmentDuration);
    EXPECT_EQ(RecordLocation(settings, c.n), c.location) << c.fileName << " #" << c.n;
  }
}

}  // namespace
}  // namespace flumari::test
