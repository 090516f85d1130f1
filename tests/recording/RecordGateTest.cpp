// How recorded files begin and end while the engine plays: all streams starting together at
// pipeline start, rotation to a new file without a gap, segments and fragments, the hold that
// gives up on a missing stream, and write errors retried in a new file. Files are read back
// with ffprobe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/FlumariEngine.h"
#include "tests/engine/EngineHarness.h"
#include "tests/recording/RecordingHarness.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari::test {
namespace {

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr) out += line;
    pclose(pipe);
  }
  return out;
}

// ffprobe's value of one entry of the first stream of `type` ("v" or "a"); NAN when none.
double StreamValue(const std::string& path, const char* type, const char* entry, bool countPackets = false) {
  const std::string out = Run(std::string("ffprobe -v error ") + (countPackets ? "-count_packets " : "") +
                              "-select_streams " + type + ":0 -show_entries stream=" + entry + " -of csv=p=0 '" +
                              path + "'");
  return out.empty() || out[0] == 'N' ? NAN : std::atof(out.c_str());
}

double StartTime(const std::string& path, const char* type) { return StreamValue(path, type, "start_time"); }
double VideoPackets(const std::string& path) { return StreamValue(path, "v", "nb_read_packets", true); }

void UseFileSource(EngineHarness& h, double seconds) {
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(MediaFile(MediaKind::Mp4H264Aac, seconds));
}

struct GateCase {
  const char* Name;
  bool FromFile;  // a source whose streams appear one by one; else static test streams
  TGstRecordMode VideoMode, AudioMode;
  const char* Extension;
};

class RecordGate : public testing::TestWithParam<GateCase> {};

// Requested before Play, the first file takes every stream from the same moment.
TEST_P(RecordGate, RequestBeforePlayStartsAllStreamsTogether) {
  const GateCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.Path() + "/gate" + c.Extension;
  RecordingHarness h;
  if (c.FromFile)
    UseFileSource(h, 6.0);
  else
    h.E().Source().SetKind(gskTest);
  SetUpRecorder(h, file, c.VideoMode);
  h.E().Recorder().Audio().SetMode(c.AudioMode);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  h.PumpFor(1500);
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Files.front().Status, grsOpened);
  EXPECT_EQ(h.Files.back().Status, grsCompleted);
  EXPECT_FALSE(h.HasMessage(geeWarning, "in time")) << h.Texts(geeWarning);
  const double video = StartTime(file, "v"), audio = StartTime(file, "a");
  ASSERT_FALSE(std::isnan(video) || std::isnan(audio)) << "both streams recorded";
  EXPECT_LT(std::fabs(video - audio), 0.1) << "video " << video << " s, audio " << audio << " s";
  // The file source is not live: the gate lets it begin at its very first frame.
  if (c.FromFile) {
    EXPECT_LT(video, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordGate,
                         testing::Values(GateCase{"FileEncoded", true, grmEncode, grmEncode, ".mkv"},
                                         GateCase{"FileCopied", true, grmCopy, grmCopy, ".mp4"},
                                         // Copied sound makes the source deliver encoded streams;
                                         // the encoded picture takes the engine's decoded one.
                                         GateCase{"FileDecodedForTheFile", true, grmEncode, grmCopy, ".mkv"},
                                         GateCase{"TestStreams", false, grmEncode, grmEncode, ".mkv"}),
                         [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.Name); });

struct FfmpegGateCase {
  const char* Name;
  FfmpegMediaKind Kind;
  TGstRecordMode VideoMode, AudioMode;
  const char* Extension;
};

class RecordFfmpegFileGate : public testing::TestWithParam<FfmpegGateCase> {};

constexpr double kFfmpegFileSeconds = 4.0;

// ffmpeg's files begin their sound before the picture's time line (AAC priming in MP4, MPEG-TS
// sound 10 ms ahead), so the first sound buffer has no running time. Recorded from the start
// of playback to the end, the file still holds all that was played, without a warning.
TEST_P(RecordFfmpegFileGate, HoldsAllThatWasPlayed) {
  const FfmpegGateCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.Path() + "/gate" + c.Extension;
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(FfmpegMediaFile(c.Kind, kFfmpegFileSeconds));
  SetUpRecorder(h, file, c.VideoMode);
  h.E().Recorder().Audio().SetMode(c.AudioMode);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 20000)) << h.Describe();
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Files.back().Status, grsCompleted);
  EXPECT_FALSE(h.HasMessage(geeWarning, "in time")) << h.Texts(geeWarning);
  for (const char* type : {"v", "a"})
    EXPECT_NEAR(StreamLength(file, type), kFfmpegFileSeconds, 0.1) << type << " in " << file;
  EXPECT_EQ(DecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RecordFfmpegFileGate,
    testing::Values(FfmpegGateCase{"Mp4SoundCopied", FfmpegMediaKind::Mp4H264Aac, grmEncode, grmCopy, ".mp4"},
                    FfmpegGateCase{"Mp4BothCopied", FfmpegMediaKind::Mp4H264Aac, grmCopy, grmCopy, ".mp4"},
                    FfmpegGateCase{"MpegTsSoundCopied", FfmpegMediaKind::MpegTsMpeg2Mp2, grmEncode, grmCopy, ".ts"},
                    FfmpegGateCase{"MpegTsBothCopied", FfmpegMediaKind::MpegTsMpeg2Mp2, grmCopy, grmCopy, ".mkv"}),
    [](const testing::TestParamInfo<FfmpegGateCase>& info) { return std::string(info.param.Name); });

// After a reconnection the gate opens the next file for the same ffmpeg-made file: it too holds
// all that is played from the resume point on.
TEST(RecordFfmpegFileGate, NextFileAfterAReconnectionHoldsAllThatIsPlayed) {
  const std::string source = FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 6.0);
  HttpServerOptions options;
  options.root = std::filesystem::path(source).parent_path().string();
  options.slowBytesPerSecond = 64 * 1024;  // still downloading when the server dies
  HttpServer server(options);
  TempDir dir;
  const std::string file = dir.Path() + "/clip.mp4";
  RecordingHarness h;
  h.E().Source().SetKind(gskUri);
  h.E().Source().SetLocation(server.SlowUrl(std::filesystem::path(source).filename().string()));
  h.E().Source().SetAutoReconnect(true);
  h.E().Source().SetReconnectDelay(200);
  h.E().Source().SetBuffering(gbmOff);
  SetUpRecorder(h, file, grmEncode);
  h.E().Recorder().Audio().SetMode(grmCopy);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return h.E().Position() >= 1500000000; }, 20000)) << h.Describe();
  server.Kill();
  ASSERT_TRUE(h.WaitForKind(geeReconnecting, 1, 30000)) << h.Describe();
  const size_t mark = h.Events.size();
  server.Restart();
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 30000)) << h.Describe();
  ASSERT_TRUE(h.FinishRecordingAndStop());
  // The position is read a moment after playback resumed, so the resume point lies at or
  // before it (at a key frame, or at the start when the restart does not seek).
  int64_t playing = -1;
  for (size_t i = mark; i < h.Events.size(); ++i)
    if (h.Events[i].Kind == geeState && h.Events[i].NewState == gesPlaying && playing < 0)
      playing = h.Events[i].PositionAtEvent;
  ASSERT_GE(playing, 0) << h.Describe();
  const std::string second = dir.Path() + "/clip_2.mp4";
  ASSERT_EQ(h.Files.back().Name, second) << h.Describe();
  EXPECT_EQ(h.Files.back().Status, grsCompleted);
  EXPECT_FALSE(h.HasMessage(geeWarning, "in time")) << h.Texts(geeWarning);
  // All that was played from the resume point on.
  for (const char* type : {"v", "a"}) {
    const double length = StreamLength(second, type);
    EXPECT_GT(length, 6.0 - playing / 1e9 - 0.1) << type << h.Describe();
    EXPECT_LT(length, 6.1) << type;
  }
  EXPECT_EQ(DecodeErrors(second), "");
}

struct RotationCase {
  const char* Name;
  TGstRecordMode Mode;
};

class RecordRotation : public testing::TestWithParam<RotationCase> {};

// A file played from its start to its end and rotated on the way: the two files together
// hold every frame of the source once, and the first is told complete after the second opened.
TEST_P(RecordRotation, NewFileBeginsWhereThePreviousEnds) {
  TempDir dir;
  const std::string first = dir.Path() + "/first.mkv";
  const std::string second = dir.Path() + "/second.mkv";
  const std::string source = MediaFile(MediaKind::Mp4H264Aac, 4.0);
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(source);
  SetUpRecorder(h, first, GetParam().Mode);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  h.PumpFor(1600);
  h.RotateTo(second);
  ASSERT_TRUE(h.PumpUntil([&] { return h.Files.size() >= 3; })) << h.Describe();
  ASSERT_TRUE(h.WaitForKind(geeEos)) << h.Describe();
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
  const double inFirst = VideoPackets(first), inSecond = VideoPackets(second);
  EXPECT_GT(inFirst, 0);
  EXPECT_GT(inSecond, 0);
  EXPECT_EQ(inFirst + inSecond, VideoPackets(source)) << "first " << inFirst << ", second " << inSecond;
  for (const std::string& file : {first, second})
    EXPECT_FALSE(std::isnan(StartTime(file, "a"))) << "sound in " << file;
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordRotation,
                         testing::Values(RotationCase{"Encoded", grmEncode}, RotationCase{"Copied", grmCopy}),
                         [](const testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.Name); });

// Sorted presentation times of the video packets of the file, in seconds.
std::vector<double> VideoTimes(const std::string& path) {
  std::vector<double> times;
  std::string out = Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + path + "'");
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (!line.empty() && line[0] != 'N') times.push_back(std::atof(line.c_str()));
    start = end + 1;
  }
  std::sort(times.begin(), times.end());
  return times;
}

// One ffprobe entry of the file's video stream as text ("30/1" for a rate).
std::string VideoEntry(const std::string& path, const char* entry) {
  std::string out = Run(std::string("ffprobe -v error -select_streams v:0 -show_entries stream=") + entry +
                        " -of csv=p=0 '" + path + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// "30/1" as a number; NAN for a text that is not a fraction.
double FractionValue(const std::string& text) {
  const size_t slash = text.find('/');
  const double den = slash == std::string::npos ? 0 : std::atof(text.c_str() + slash + 1);
  return den != 0 ? std::atof(text.c_str()) / den : NAN;
}

// Pauses during an encoded recording of the live test source, across segment files and a
// rotation to a new file: every file decodes cleanly, and its pictures lie on one grid of
// 1/30 s slots from its first picture, so that ffmpeg reads the file as 30 frames a second.
TEST(RecordPause, EveryFileDecodesCleanlyAfterPauses) {
  constexpr double kFrame = 1.0 / 30;
  TempDir dir;
  RecordingHarness h;
  h.E().Source().SetKind(gskTest);
  SetUpRecorder(h, dir.Path() + "/paused.mp4", grmEncode);
  h.E().Recorder().SetSegmentDuration(1500);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  for (int pause = 0; pause < 6; ++pause) {
    h.PumpFor(400 + 37 * pause);  // pauses at changing points between frames
    h.E().Pause();
    ASSERT_TRUE(h.WaitForState(gesPaused)) << h.Describe();
    h.PumpFor(300);
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    if (pause == 2) {
      // A new file starts its own grid at its own first picture.
      h.RotateTo(dir.Path() + "/rotated.mp4");
    }
  }
  h.PumpFor(500);
  ASSERT_TRUE(h.FinishRecordingAndStop());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".mp4") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 3u);
  ASSERT_TRUE(std::any_of(files.begin(), files.end(),
                          [](const std::string& f) { return f.find("/rotated") != std::string::npos; }));
  for (const std::string& file : files) {
    EXPECT_EQ(DecodeErrors(file), "") << file;
    const std::vector<double> times = VideoTimes(file);
    ASSERT_GE(times.size(), 2u) << file;
    for (size_t i = 1; i < times.size(); ++i) {
      const double slots = (times[i] - times.front()) / kFrame;
      EXPECT_GT(times[i] - times[i - 1], 0.030) << file << " at " << times[i] << " s";
      EXPECT_LT(std::fabs(slots - std::round(slots)), 0.05) << file << " at " << times[i] << " s is off the 1/30 s grid";
    }
    // Under load a live source that resumes about half a frame off the grid stamps its
    // pictures unevenly enough that one may round past the next slot and leave it empty;
    // ffprobe then guesses the rate from the packet times instead of reading it. Every
    // picture still lasts one frame.
    const double slotCount = std::round((times.back() - times.front()) / kFrame) + 1;
    if (slotCount == times.size()) {
      EXPECT_EQ(VideoEntry(file, "r_frame_rate"), "30/1") << file;
      EXPECT_EQ(VideoEntry(file, "avg_frame_rate"), "30/1") << file;
    } else {
      const std::string average = VideoEntry(file, "avg_frame_rate");
      EXPECT_NEAR(FractionValue(average), 30.0 * times.size() / slotCount, 0.01)
          << file << ": " << times.size() << " pictures in " << slotCount << " slots, avg_frame_rate " << average;
    }
  }
}

// Two seconds of pictures at 30 a second whose times wander: every second picture comes
// 10 ms late (MJPEG in Matroska, made by ffmpeg). With its default duration removed
// (mkvpropedit) the file's caps give no rate (framerate 0/1).
std::string WanderingFile(const TempDir& dir, bool rateInCaps) {
  const std::string path = dir.File(rateInCaps ? "wandering.mkv" : "variable.mkv");
  Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -vf "
      "\"settb=1/1000,setpts='(N/30+0.010*mod(N\\,2))/TB'\" -fps_mode passthrough -enc_time_base 1/1000 "
      "-c:v mjpeg -an '" + path + "'");
  if (!rateInCaps) Run("mkvpropedit -q '" + path + "' --edit track:v1 --delete default-duration");
  return path;
}

// The times counted from the first.
std::vector<double> FromFirst(std::vector<double> times) {
  const double first = times.empty() ? 0 : times.front();
  for (double& time : times) time -= first;
  return times;
}

struct SlotCase {
  const char* Name;
  bool RateInCaps;
  TGstRecordMode Mode;
  bool OnGrid;  // the recorded pictures lie on the 1/30 s grid; else they keep the source's times
};

class RecordFrameSlots : public testing::TestWithParam<SlotCase> {};

// Only encoded pictures of a source that gives a rate are put on the file's frame slots;
// pictures of a variable rate, and copied ones, keep their times. No picture is lost.
TEST_P(RecordFrameSlots, EncodedPicturesOfARateTakeItsSlots) {
  const SlotCase& c = GetParam();
  TempDir dir;
  const std::string source = WanderingFile(dir, c.RateInCaps);
  const std::string file = dir.File("recorded.mkv");
  const std::vector<double> played = FromFirst(VideoTimes(source));
  ASSERT_EQ(played.size(), 60u) << source;
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(source);
  SetUpRecorder(h, file, c.Mode);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos)) << h.Describe();
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(DecodeErrors(file), "");
  const std::vector<double> recorded = FromFirst(VideoTimes(file));
  ASSERT_EQ(recorded.size(), played.size()) << file;
  for (size_t i = 0; i < recorded.size(); ++i) {
    const double expected = c.OnGrid ? static_cast<double>(i) / 30 : played[i];
    EXPECT_NEAR(recorded[i], expected, 0.0015) << "picture " << i;
  }
  if (c.OnGrid) {
    EXPECT_EQ(VideoEntry(file, "r_frame_rate"), "30/1");
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordFrameSlots,
                         testing::Values(SlotCase{"RateEncoded", true, grmEncode, true},
                                         SlotCase{"VariableRateEncoded", false, grmEncode, false},
                                         SlotCase{"RateCopied", true, grmCopy, false}),
                         [](const testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.Name); });

bool FileContains(const std::string& path, const std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content.find(bytes) != std::string::npos;
}

// Segments write numbered files, each told once when it opens and once when it ends; a
// fragmented file is one file made of fragments.
TEST(RecordSegments, EveryFileIsReportedOnceOpenedAndOnceEnded) {
  struct Case {
    const char* Name;
    int32_t SegmentMs, FragmentMs;
    const char* Extension;
    size_t MinFiles;
  };
  const Case cases[] = {{"segments", 1000, 0, ".mkv", 2}, {"fragments", 0, 500, ".mp4", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    RecordingHarness h;
    h.E().Source().SetKind(gskTest);
    SetUpRecorder(h, dir.Path() + "/part" + c.Extension, grmEncode);
    h.E().Recorder().SetSegmentDuration(c.SegmentMs);
    h.E().Recorder().SetFragmentDuration(c.FragmentMs);
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    h.E().StartRecording();
    ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
    h.PumpFor(2300);
    h.E().StopRecording();
    ASSERT_TRUE(h.WaitForFinalResult()) << h.Describe();
    h.PumpFor(300);
    h.E().Stop();
    ASSERT_TRUE(h.WaitForState(gesStopped));

    std::map<std::string, std::vector<TGstRecordFileStatus>> byName;
    std::vector<std::string> order;
    for (const FileEvent& f : h.Files) {
      if (byName[f.Name].empty()) order.push_back(f.Name);
      byName[f.Name].push_back(f.Status);
    }
    ASSERT_GE(order.size(), c.MinFiles) << h.Describe();
    if (c.SegmentMs == 0) {
      ASSERT_EQ(order.size(), 1u);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      const std::string& name = order[i];
      const bool last = i + 1 == order.size();
      ASSERT_EQ(byName[name].size(), 2u) << name;
      EXPECT_EQ(byName[name][0], i == 0 ? grsOpened : grsSegmentOpened) << name;
      EXPECT_EQ(byName[name][1], last ? grsCompleted : grsSegmentCompleted) << name;
      EXPECT_TRUE(std::filesystem::exists(name)) << name;
      EXPECT_GT(VideoPackets(name), 0) << name;
    }
    EXPECT_EQ(h.Files.back().Name, order.back());
    if (c.SegmentMs > 0) {
      EXPECT_EQ(order[0], dir.Path() + "/part_00000.mkv");
      EXPECT_EQ(order[1], dir.Path() + "/part_00001.mkv");
    } else {
      EXPECT_TRUE(FileContains(order[0], "moof")) << "fragmented";
    }
  }
}

// Both streams are planned but the sound never delivers: the file starts without it.
TEST(RecordHold, MissingStreamIsGivenUpAfterTheHold) {
  TempDir dir;
  const std::string file = dir.Path() + "/held.mkv";
  RecordingHarness h;
  h.E().Source().SetKind(gskDescription);
  h.E().Source().SetDescription(
      "videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=25/1 ! queue "
      "audiotestsrc is-live=true ! audio/x-raw,rate=48000,channels=2 ! valve drop=true drop-mode=transform-to-gap");
  SetUpRecorder(h, file, grmEncode);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.PumpUntil(
      [&] { return h.HasMessage(geeWarning, "Recording: one stream did not arrive in time"); }, 6000))
      << h.Describe();
  EXPECT_TRUE(h.HasMessage(geeWarning,
                           "Recording: one stream did not arrive in time; the recording starts without waiting for it"));
  h.PumpFor(1000);
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Files.back().Status, grsCompleted);
  EXPECT_GT(VideoPackets(file), 10);
}

// A stream whose picture size changes half-way goes on in a new file from the change on.
TEST(RecordFormat, ChangedPictureSizeGoesOnInANewFile) {
  TempDir dir;
  const std::string source = dir.Path() + "/sizes.ts";
  const std::string part = "videotestsrc num-buffers=40 ! video/x-raw,framerate=20/1,width=";
  ASSERT_EQ(std::system(("gst-launch-1.0 -q " + part + "320,height=240 ! x264enc key-int-max=20 ! h264parse ! "
                         "mpegtsmux ! filesink location=" + dir.Path() + "/a.ts >/dev/null 2>&1 && gst-launch-1.0 -q " +
                         part + "160,height=120 ! x264enc key-int-max=20 ! h264parse ! mpegtsmux ! filesink location=" +
                         dir.Path() + "/b.ts >/dev/null 2>&1 && cat " + dir.Path() + "/a.ts " + dir.Path() +
                         "/b.ts > " + source)
                            .c_str()),
            0);
  const std::string file = dir.Path() + "/sizes.mkv";
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(source);
  SetUpRecorder(h, file, grmEncode);
  h.E().Recorder().Audio().SetEnabled(false);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.WaitForKind(geeEos, 1, 15000)) << h.Describe();
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_TRUE(h.HasMessage(geeWarning, "Recording: the source changed the format of a stream; the recording goes on "
                                       "in a new file after " + file))
      << h.Texts(geeWarning);
  const std::string second = dir.Path() + "/sizes_2.mkv";
  const std::pair<std::string, TGstRecordFileStatus> expected[] = {
      {file, grsOpened}, {file, grsSegmentCompleted}, {second, grsSegmentOpened}, {second, grsCompleted}};
  ASSERT_EQ(h.Files.size(), 4u) << h.Describe();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h.Files[i].Name, expected[i].first) << i;
    EXPECT_EQ(h.Files[i].Status, expected[i].second) << i;
  }
  EXPECT_EQ(StreamValue(file, "v", "width"), 320);
  EXPECT_EQ(StreamValue(second, "v", "width"), 160);
}

// A reader that keeps a named pipe open without reading until told to drain it, so the file
// sink's writes stall.
class StalledPipe {
 public:
  explicit StalledPipe(const std::string& path) : path_(path) {
    ::mkfifo(path.c_str(), 0600);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    reader_ = std::thread([this] {
      while (!drain_) ::usleep(10000);
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || stop_) break;
        if (n < 0) ::usleep(5000);
      }
    });
  }
  ~StalledPipe() {
    drain_ = true;
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  bool Opened() const { return fd_ >= 0; }
  void Drain() { drain_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> drain_{false}, stop_{false};
  std::thread reader_;
};

// A file sink that cannot finish is given up after Recorder.FinishTimeout; the file counts
// as failed and playback goes on.
TEST(RecordFinish, StalledSinkIsGivenUpAfterTheFinishTimeout) {
  TempDir dir;
  const std::string file = dir.Path() + "/stalled.ts";
  StalledPipe pipe(file);
  ASSERT_TRUE(pipe.Opened());
  RecordingHarness h;
  h.E().Source().SetKind(gskDescription);
  h.E().Source().SetDescription(
      "videotestsrc is-live=true pattern=snow ! video/x-raw,width=320,height=240,framerate=25/1 ! queue");
  SetUpRecorder(h, file, grmEncode);
  h.E().Recorder().SetFinishTimeout(1000);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); })) << h.Describe();
  h.PumpFor(1500);
  h.E().StopRecording();
  const std::string warning =
      "The recording did not finish within Recorder.FinishTimeout; the rest of the queued data is lost: " + file;
  const bool timedOut = h.PumpUntil([&] { return h.HasMessage(geeWarning, warning); }, 10000);
  pipe.Drain();
  ASSERT_TRUE(timedOut) << h.Describe();
  ASSERT_TRUE(h.WaitForFinalResult()) << h.Describe();
  // What went into the pipe is the reader's; the pipe is not the recording's to remove.
  EXPECT_EQ(h.Files.back().Status, grsFailedKept) << static_cast<int>(h.Files.back().Status);
  EXPECT_TRUE(h.HasMessage(geeWarning, "Recording: writing the file failed and it cannot be read, but it could not be "
                                       "deleted: " + file))
      << h.Texts(geeWarning);
  struct stat info {};
  EXPECT_TRUE(::stat(file.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the named pipe is kept";
  EXPECT_EQ(h.E().State(), gesPlaying);
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped));
}

// A live source that freezes while recording (its sender killed): finishing the file does not
// wait for data that never comes. StopRecording ends it within Recorder.FinishTimeout, and
// Stop then does not wait behind it again; Stop alone ends it as quickly.
TEST(RecordFinish, FrozenLiveSourceIsFinishedWithoutItsData) {
  constexpr int kFinishTimeoutMs = 3000;
  for (const bool stopRecordingFirst : {true, false}) {
    SCOPED_TRACE(stopRecordingFirst ? "StopRecording, then Stop" : "Stop");
    TsStreamOptions options;
    options.audio = true;
    UdpSender sender(options);
    TempDir dir;
    const std::string file = dir.Path() + "/frozen.mkv";
    RecordingHarness h;
    h.E().Source().SetKind(gskUri);
    h.E().Source().SetLocation(sender.Url());
    SetUpRecorder(h, file, grmCopy);
    h.E().Recorder().SetFinishTimeout(kFinishTimeoutMs);
    h.E().Play();
    ASSERT_TRUE(h.PumpUntil([&] { return h.E().State() == gesPlaying && h.E().MediaKinds().Has(gmkVideo); }, 20000))
        << h.Describe();
    h.E().StartRecording();
    ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); }, 10000)) << h.Describe();
    h.PumpFor(2500);
    ASSERT_EQ(::kill(sender.Pid(), SIGKILL), 0);
    h.PumpFor(500);
    const auto asked = std::chrono::steady_clock::now();
    const auto secondsSince = [](std::chrono::steady_clock::time_point from) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    if (stopRecordingFirst) {
      h.E().StopRecording();
      ASSERT_TRUE(h.WaitForFinalResult(20000)) << h.Describe();
      EXPECT_LT(secondsSince(asked), kFinishTimeoutMs / 1000.0 + 1.0) << h.Describe();
    }
    const auto stopped = std::chrono::steady_clock::now();
    h.E().Stop();
    ASSERT_TRUE(h.WaitForState(gesStopped, 30000)) << h.Describe();
    EXPECT_LT(secondsSince(stopped), stopRecordingFirst ? 2.0 : kFinishTimeoutMs / 1000.0 + 1.0) << h.Describe();
    ASSERT_TRUE(h.WaitForFinalResult(5000)) << h.Describe();
    EXPECT_EQ(h.Files.back().Status, grsCompleted) << h.Describe();
    EXPECT_GT(StreamLength(file, "v"), 1.5);
    EXPECT_EQ(DecodeErrors(file), "");
  }
}

// A small file system of its own that fills up while recording; unmounted at the end.
class FullDisk {
 public:
  FullDisk() : dir_(), path_(dir_.Path() + "/disk") {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=16k") == 0;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

// Write errors go on in a new file until the limit of errors in a row; playback goes on.
TEST(RecordRetry, WriteErrorsGoOnInNewFilesUntilTheLimit) {
  FullDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  RecordingHarness h;
  h.E().Source().SetKind(gskTest);
  SetUpRecorder(h, disk.Path() + "/clip.mkv", grmEncode);
  TGstRecorderSettings& r = h.E().Recorder();
  r.SetErrorAction(graNew);
  r.SetErrorRetryDelay(-5);
  r.SetErrorRetryMaxAttempts(2);
  r.Video().SetBitrate(8000);  // fills the disk at once
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.WaitForKind(geeError, 1, 20000)) << h.Describe();
  ASSERT_TRUE(h.WaitForFinalResult()) << h.Describe();
  const std::vector<SeenEvent> warnings = h.OfKind(geeWarning);
  std::vector<std::string> retries;
  for (const SeenEvent& w : warnings)
    if (w.Message.Text.rfind("Recording failed: ", 0) == 0) retries.push_back(w.Message.Text);
  ASSERT_EQ(retries.size(), 2u) << h.Texts(geeWarning) << h.Texts(geeError) << h.Describe();
  const auto endsWith = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(endsWith(retries[0], "; the recording goes on in a new file in 0 ms (error 1 of at most 2 in a row)"))
      << retries[0];
  EXPECT_TRUE(endsWith(retries[1], "; the recording goes on in a new file in 0 ms (error 2 of at most 2 in a row)"))
      << retries[1];
  const std::string error = h.OfKind(geeError).front().Message.Text;
  EXPECT_TRUE(error.rfind("Recording failed: ", 0) == 0) << error;
  EXPECT_TRUE(endsWith(error, " (gave up after 2 errors in a row)")) << error;
  // Three files: each opened, the first two ended as segments of the recording, the last as its end.
  std::vector<TGstRecordFileStatus> opened, ended;
  for (const FileEvent& f : h.Files) (f.Status == grsOpened || f.Status == grsSegmentOpened ? opened : ended).push_back(f.Status);
  ASSERT_EQ(opened.size(), 3u) << h.Describe();
  ASSERT_EQ(ended.size(), 3u) << h.Describe();
  EXPECT_EQ(opened[0], grsOpened);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(IsRecordingEndedStatus(ended[i])) << i;
  EXPECT_TRUE(IsRecordingEndedStatus(ended[2]));
  EXPECT_FALSE(h.E().Recording());
  EXPECT_EQ(h.E().State(), gesPlaying);
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped));
}

}  // namespace
}  // namespace flumari::test
