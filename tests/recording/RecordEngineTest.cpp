// Recording what an engine plays into one file, encoded or copied, read back with ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "engine/FlumariEngine.h"
#include "tests/engine/EngineHarness.h"
#include "tests/recording/RecordingHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari::test {
namespace {

// What ffprobe reads: the stream types in order ("video,audio") and the duration in seconds.
struct Probe {
  std::string Streams;
  double Duration = -1;
};

Probe ProbeRecording(const std::string& path) {
  // Streams as "index,type" lines; MPEG-TS lists each stream again under its program.
  const std::string command =
      "ffprobe -v error -show_entries format=duration:stream=index,codec_type -of csv=p=0 '" + path + "' 2>/dev/null";
  Probe probe;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return probe;
  std::set<int> seen;
  char line[256];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
    const size_t comma = text.find(',');
    if (comma == std::string::npos) {
      if (!text.empty()) probe.Duration = std::atof(text.c_str());
      continue;
    }
    if (!seen.insert(std::atoi(text.c_str())).second) continue;
    probe.Streams += (probe.Streams.empty() ? "" : ",") + text.substr(comma + 1);
  }
  pclose(pipe);
  return probe;
}

enum class Source { Test, File };

struct RecordCase {
  const char* Name;
  Source From;
  TGstRecordMode Mode;
  const char* Extension;
};

void SetUpSource(EngineHarness& h, Source from) {
  if (from == Source::Test) {
    h.E().Source().SetKind(gskTest);
  } else {
    h.E().Source().SetKind(gskFile);
    h.E().Source().SetLocation(MediaFile(MediaKind::Mp4H264Aac, 6.0));
  }
}

class RecordIntoOneFile : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordIntoOneFile, HoldsBothStreamsForTheRecordedTime) {
  const RecordCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.Path() + "/clip" + c.Extension;
  RecordingHarness h;
  SetUpSource(h, c.From);
  SetUpRecorder(h, file, c.Mode);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  h.PumpFor(3000);
  EXPECT_FALSE(h.E().Seekable()) << "no seeking while recording";
  h.E().StopRecording();
  ASSERT_TRUE(h.WaitForFinalResult()) << h.Describe();
  EXPECT_EQ(h.E().State(), gesPlaying) << "playback goes on after the recording";
  // The result is told at the sink's end of stream, a moment before the branch is gone.
  if (c.From == Source::File) {
    EXPECT_TRUE(h.PumpUntil([&] { return h.E().Seekable(); }, 5000));
  }
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped));

  ASSERT_EQ(h.Files.size(), 2u) << h.Describe();
  EXPECT_EQ(h.Files[0].Status, grsOpened);
  EXPECT_EQ(h.Files[1].Status, grsCompleted);
  EXPECT_EQ(h.Files[0].Name, file);
  EXPECT_EQ(h.Files[1].Name, file);
  EXPECT_TRUE(h.FirstError().empty()) << h.Describe();
  const Probe probe = ProbeRecording(file);
  EXPECT_EQ(probe.Streams, "video,audio");
  // A copy begins at the next key frame, which the source sends once a second, of the stream
  // that enters the branch ahead of the picture; a file source's recording ends at the picture.
  EXPECT_GT(probe.Duration, c.Mode == grmCopy ? 0.9 : 1.5);
  EXPECT_LT(probe.Duration, 4.5);
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordIntoOneFile,
                         testing::Values(RecordCase{"TestEncodedMp4", Source::Test, grmEncode, ".mp4"},
                                         RecordCase{"TestEncodedMatroska", Source::Test, grmEncode, ".mkv"},
                                         RecordCase{"TestEncodedMpegTs", Source::Test, grmEncode, ".ts"},
                                         RecordCase{"FileCopiedMp4", Source::File, grmCopy, ".mp4"},
                                         RecordCase{"FileCopiedMatroska", Source::File, grmCopy, ".mkv"},
                                         RecordCase{"FileCopiedMpegTs", Source::File, grmCopy, ".ts"},
                                         RecordCase{"FileEncodedMatroska", Source::File, grmEncode, ".mkv"}),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.Name); });

// Stopping the pipeline, or freeing the engine, ends the file cleanly; a stop reports it once.
TEST(RecordEngine, EndingThePipelineFinishesTheFile) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "engine freed" : "pipeline stopped");
    TempDir dir;
    const std::string file = dir.Path() + "/ended.mkv";
    RecordingHarness h;
    SetUpSource(h, Source::Test);
    SetUpRecorder(h, file, grmEncode);
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    h.E().StartRecording();
    ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
    h.PumpFor(1500);
    if (destroy) {
      h.Engine.reset();
    } else {
      h.E().Stop();
      ASSERT_TRUE(h.WaitForState(gesStopped)) << h.Describe();
      ASSERT_TRUE(h.WaitForFinalResult()) << h.Describe();
      h.PumpFor(200);
      ASSERT_EQ(h.Files.size(), 2u) << h.Describe();
      EXPECT_EQ(h.Files[1].Status, grsCompleted);
      EXPECT_FALSE(h.E().Recording());
    }
    const Probe probe = ProbeRecording(file);
    EXPECT_EQ(probe.Streams, "video,audio");
    EXPECT_GT(probe.Duration, 1.0);
  }
}

double StreamDuration(const std::string& path, const std::string& type) {
  const std::string command = "ffprobe -v error -select_streams " + type.substr(0, 1) +
                              " -show_entries stream=duration -of csv=p=0 '" + path + "' 2>/dev/null";
  double duration = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[128];
    if (fgets(line, sizeof line, pipe) != nullptr) duration = std::atof(line);
    pclose(pipe);
  }
  return duration;
}

// Turning the recorder's sound off silences a running file: copied sound stops reaching it.
TEST(RecordEngine, MutingCopiedSoundDropsItFromTheFile) {
  TempDir dir;
  const std::string file = dir.Path() + "/muted.mp4";
  RecordingHarness h;
  SetUpSource(h, Source::File);
  SetUpRecorder(h, file, grmCopy);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  // The file begins ahead of the picture and is written as it plays: the mute falls about
  // 1.5 s into it.
  h.PumpFor(3000);
  h.E().Recorder().Audio().SetEnabled(false);
  h.PumpFor(1500);
  ASSERT_TRUE(h.FinishRecordingAndStop());
  const double video = StreamDuration(file, "video");
  EXPECT_GT(video, 2.0);
  EXPECT_GT(LoudestSound(file, 0, 0.5), -40) << "the tone before the mute";
  EXPECT_EQ(LoudestSound(file, video - 1.0, 1.0), kNoSound) << "sound went on after the mute";
}

int Packets(const std::string& path, const std::string& type) {
  int packets = -1;
  if (FILE* pipe = popen(("ffprobe -v error -count_packets -select_streams " + type +
                          ":0 -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "' 2>/dev/null").c_str(),
                         "r")) {
    char line[64];
    if (fgets(line, sizeof line, pipe) != nullptr) packets = std::atoi(line);
    pclose(pipe);
  }
  return packets;
}

// Ten seconds of copied sound muted in a twenty-second recording of an ffmpeg-made file, into
// every container that holds a copy of H.264 and AAC, and of VP9 and Opus into WebM and MP4:
// the muxer is never left waiting for the muted stream, so playback goes on throughout, the
// file holds all the picture and its sound track, silent while muted, and the sound comes back
// when it is turned on again.
struct MuteCase {
  const char* Name;
  FfmpegMediaKind From;
  const char* Extension;
  bool SilentFrames;  // the muxer gets silent frames in place of the muted ones, not gaps
};

class MutingCopiedSound : public testing::TestWithParam<MuteCase> {};

TEST_P(MutingCopiedSound, KeepsPlaybackAndPictureGoing) {
  constexpr double kSeconds = 20.0;
  constexpr int64_t kSecond = 1000000000;
  TempDir dir;
  const std::string file = dir.Path() + "/muted" + GetParam().Extension;
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  const std::string source = FfmpegMediaFile(GetParam().From, kSeconds);
  h.E().Source().SetLocation(source);
  SetUpRecorder(h, file, grmCopy);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() >= 3 * kSecond; }, 15000)) << h.Describe();
  h.E().Recorder().Audio().SetEnabled(false);
  // Every second until the end: muted up to 13 s, then with sound again.
  int64_t last = h.E().Position();
  for (int second = 4; second <= 18; ++second) {
    h.PumpFor(1000);
    if (h.Count(geeEos) > 0) break;
    const int64_t now = h.E().Position();
    EXPECT_GT(now, last + kSecond / 2) << "playback stood still at " << second << " s"
                                       << (second <= 13 ? " (muted)" : "");
    last = now;
    if (second == 13) h.E().Recorder().Audio().SetEnabled(true);
  }
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 20000)) << h.Describe();
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Files.back().Status, grsCompleted);
  EXPECT_FALSE(h.HasMessage(geeWarning, "cannot keep up")) << h.Texts(geeWarning);
  EXPECT_EQ(ProbeRecording(file).Streams, "video,audio");
  EXPECT_NEAR(StreamLength(file, "v"), kSeconds, 0.2);
  EXPECT_NEAR(Packets(file, "v"), kSeconds * 30, 6) << "every picture once";
  // Sound before the mute and after it, none in between.
  EXPECT_GT(StreamLength(file, "a"), kSeconds - 1.0) << "the sound came back";
  if (!GetParam().SilentFrames) {
    EXPECT_LT(Packets(file, "a"), Packets(source, "a") * (kSeconds - 8) / kSeconds) << "sound went on while muted";
  }
  EXPECT_GT(LoudestSound(file, 0.5, 2.0), -40) << "the tone before the mute";
  EXPECT_EQ(LoudestSound(file, 4.0, 8.0), kNoSound) << "sound went on while muted";
  EXPECT_GT(LoudestSound(file, 14.5, 5.0), -40) << "the tone after the mute";
  EXPECT_EQ(DecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(Engine, MutingCopiedSound,
                         testing::Values(MuteCase{"Matroska", FfmpegMediaKind::Mp4H264Aac, ".mkv", false},
                                         MuteCase{"Mp4", FfmpegMediaKind::Mp4H264Aac, ".mp4", true},
                                         MuteCase{"QuickTime", FfmpegMediaKind::Mp4H264Aac, ".mov", true},
                                         MuteCase{"MpegTs", FfmpegMediaKind::Mp4H264Aac, ".ts", false},
                                         MuteCase{"WebM", FfmpegMediaKind::WebmVp9Opus, ".webm", false},
                                         MuteCase{"Mp4Opus", FfmpegMediaKind::WebmVp9Opus, ".mp4", true}),
                         [](const testing::TestParamInfo<MuteCase>& info) { return std::string(info.param.Name); });

// A new request with another name opens the second file at once; the first one finishes
// behind it and is told complete after the second opened.
TEST(RecordEngine, RequestWithAnotherNameMovesToANewFile) {
  TempDir dir;
  const std::string first = dir.Path() + "/first.mkv";
  const std::string second = dir.Path() + "/second.mkv";
  RecordingHarness h;
  SetUpSource(h, Source::Test);
  SetUpRecorder(h, first, grmEncode);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  h.PumpFor(1200);
  h.RotateTo(second);
  ASSERT_TRUE(h.PumpUntil([&] { return h.Files.size() >= 3; })) << h.Describe();
  h.PumpFor(1200);
  h.E().StopRecording();
  ASSERT_TRUE(h.PumpUntil([&] { return h.Files.size() >= 4; })) << h.Describe();
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped));
  ASSERT_EQ(h.Files.size(), 4u);
  const std::pair<std::string, TGstRecordFileStatus> expected[] = {
      {first, grsOpened}, {second, grsOpened}, {first, grsCompleted}, {second, grsCompleted}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h.Files[i].Name, expected[i].first) << i;
    EXPECT_EQ(h.Files[i].Status, expected[i].second) << i;
  }
  for (const std::string& file : {first, second}) EXPECT_EQ(ProbeRecording(file).Streams, "video,audio") << file;
}

// A recording asked for before anything plays starts with the pipeline.
TEST(RecordEngine, RequestBeforePlayStartsWithThePipeline) {
  TempDir dir;
  const std::string file = dir.Path() + "/early.mp4";
  RecordingHarness h;
  SetUpSource(h, Source::Test);
  SetUpRecorder(h, file, grmEncode);
  h.E().StartRecording();
  EXPECT_TRUE(h.E().Recording());
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  h.PumpFor(1500);
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Files.back().Status, grsCompleted);
  EXPECT_EQ(ProbeRecording(file).Streams, "video,audio");
}

// A file that cannot be written ends the recording with an error; playback goes on.
TEST(RecordEngine, UnwritableLocationFailsTheRecordingOnly) {
  RecordingHarness h;
  SetUpSource(h, Source::Test);
  SetUpRecorder(h, "/nonexistent-flumari-dir/clip.mkv", grmEncode);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
  EXPECT_EQ(h.FirstError(),
            "Recording failed: The file cannot be opened for writing: /nonexistent-flumari-dir/clip.mkv (no such file or "
            "directory)");
  h.PumpFor(500);
  EXPECT_FALSE(h.E().Recording());
  EXPECT_EQ(h.E().State(), gesPlaying) << h.Describe();
  for (const FileEvent& f : h.Files) EXPECT_NE(f.Status, grsCompleted);
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped));
}

// A copy that cannot be made is told, never done silently: ffmpeg's MPEG-2 picture is decoded
// by a source in copy mode and encoded, with a warning that names it and why; its MP2 sound is
// copied and named as its caps say. Both when the file opens with the pipeline and later.
TEST(RecordEngine, CopyModeTellsWhatIsEncodedAndNamesWhatIsCopied) {
  for (const bool atStart : {true, false}) {
    SCOPED_TRACE(atStart ? "opened with the pipeline" : "opened while playing");
    TempDir dir;
    const std::string file = dir.Path() + "/copy.ts";
    RecordingHarness h;
    h.E().Source().SetKind(gskFile);
    h.E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::MpegTsMpeg2Mp2, 3.0));
    SetUpRecorder(h, file, grmCopy);
    if (atStart) h.E().StartRecording();
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    if (!atStart) h.E().StartRecording();
    ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
    h.PumpFor(1000);
    const std::string summary = h.E().RecordingDescription();
    ASSERT_TRUE(h.FinishRecordingAndStop());
    EXPECT_EQ(h.Files.back().Status, grsCompleted);
    EXPECT_EQ(h.Texts(geeWarning),
              "Recording: Video in MPEG-2 Video cannot be copied: a source in copy mode decodes that codec; it is "
              "encoded with an automatic codec\n");
    EXPECT_EQ(summary.rfind("MPEG-TS, video H.264 (", 0), 0u) << summary;
    EXPECT_NE(summary.find("), audio MP2 copied"), std::string::npos) << summary;
    EXPECT_EQ(ProbeRecording(file).Streams, "video,audio");
  }
}

// Settings that cannot record are refused before anything changes.
TEST(RecordEngine, StartRefusesSettingsThatCannotRecord) {
  struct Case {
    const char* FileName;
    bool Video, Audio;
    const char* Message;
  };
  const Case cases[] = {
      {"", true, true, "Recorder.FileName is empty"},
      {"/tmp/x.mkv", false, false,
       "There is nothing to record: Recorder.Video.Enabled and Recorder.Audio.Enabled are both off"},
      {"/tmp/x.avi", true, true, "The container cannot be told from the file name \"x.avi\"; set Recorder.Container"},
  };
  for (const Case& c : cases) {
    RecordingHarness h;
    h.E().Recorder().SetFileName(c.FileName);
    h.E().Recorder().Video().SetEnabled(c.Video);
    h.E().Recorder().Audio().SetEnabled(c.Audio);
    try {
      h.E().StartRecording();
      ADD_FAILURE() << "no error for " << c.FileName;
    } catch (const EGstRecorderError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    EXPECT_FALSE(h.E().Recording());
  }
}

}  // namespace
}  // namespace flumari::test
