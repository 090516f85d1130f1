// Where copied video with pictures out of order is cut: ffmpeg-made H.265 with open groups of
// pictures and H.264 with a B-pyramid at a variable rate, recorded into every container that
// holds them, as one file, rotated to a second file and in segments. Every file must decode
// strictly at both ends. And the rotation of a phone's video reaches every file that can hold it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/FlumariEngine.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

enum class Layout { OneFile, ToTheEnd, Rotation, Segments };

struct Source {
  const char* Name;
  const char* Encoder;  // ffmpeg's video settings
  const char* Filter;   // ffmpeg's video filter, "" for none
};

// 320x240 at 25 fps (the H.264 one drops every fifth picture of 30 fps) with an AAC tone.
const Source kHevcDefaults{"HevcDefaults", "-c:v libx265 -x265-params log-level=error", ""};
const Source kHevcGop50{"HevcGop50", "-c:v libx265 -x265-params keyint=50:log-level=error", ""};
const Source kH264VariablePyramid{"H264VariablePyramid", "-c:v libx264 -g 50 -bf 3 -x264-params b-pyramid=normal",
                                  "select='not(eq(mod(n\\,5)\\,2))'"};

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw FixtureError("ffmpeg failed: " + command);
}

// `seconds` of the source, with a 90° display matrix when `rotated` (as a phone writes it).
std::string MakeSource(const Source& source, const TempDir& dir, double seconds, bool rotated) {
  const std::string plain = dir.File(std::string(source.Name) + ".mp4");
  const std::string rate = *source.Filter != 0 ? "30" : "25";
  std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=" + rate +
                        " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) + " " +
                        source.Encoder + " -pix_fmt yuv420p -c:a aac";
  if (*source.Filter != 0) command += std::string(" -vf \"") + source.Filter + "\" -fps_mode vfr";
  Run(command + " '" + plain + "'");
  if (!rotated) return plain;
  const std::string phone = dir.File(std::string(source.Name) + "-rotated.mp4");
  Run("ffmpeg -nostdin -v error -y -i '" + plain + "' -c copy -metadata:s:v:0 rotate=90 '" + phone + "'");
  return phone;
}


struct CutCase {
  const Source* From;
  const char* Extension;
  Layout Shape;
  bool BeforePlay;  // else started while playing, in the middle of a group of pictures
  std::string Name;
};

std::vector<CutCase> CutCases() {
  std::vector<CutCase> cases;
  const char* const extensions[] = {".mp4", ".mov", ".mkv", ".ts"};
  const struct {
    const Source* From;
    Layout Shape;
    bool BeforePlay;
    const char* Name;
  } rows[] = {
      // At its defaults x265 makes one group of pictures here: the file begins with the source.
      {&kHevcDefaults, Layout::OneFile, true, "OneFile"},
      {&kHevcDefaults, Layout::ToTheEnd, true, "ToTheEnd"},
      {&kHevcGop50, Layout::OneFile, false, "OneFileWhilePlaying"},
      {&kHevcGop50, Layout::Rotation, false, "Rotation"},
      {&kHevcGop50, Layout::Segments, true, "Segments"},
      {&kH264VariablePyramid, Layout::OneFile, false, "OneFileWhilePlaying"},
      {&kH264VariablePyramid, Layout::Rotation, false, "Rotation"},
      {&kH264VariablePyramid, Layout::Segments, true, "Segments"},
  };
  for (const auto& row : rows)
    for (const char* extension : extensions) {
      // ffmpeg's Matroska reader guesses decode times, which for variable-rate video with
      // B-frames repeat ("non monotonically increasing dts") in a file that ffmpeg cuts itself.
      if (row.From == &kH264VariablePyramid && std::string(extension) == ".mkv" && row.Shape != Layout::OneFile)
        continue;
      cases.push_back({row.From, extension, row.Shape, row.BeforePlay,
                       std::string(row.From->Name) + row.Name + "Into" + (extension + 1)});
    }
  return cases;
}

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.Name; }

class RecordCut : public testing::TestWithParam<CutCase> {};

TEST_P(RecordCut, EveryCopiedFileDecodesAtBothEnds) {
  const CutCase& c = GetParam();
  TempDir dir("flumari-cut");
  const std::string input = MakeSource(*c.From, dir, 8, false);
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(input);
  SetUpRecorder(h, dir.File(std::string("rec_a") + c.Extension), grmCopy);
  if (c.Shape == Layout::Segments) h.E().Recorder().SetSegmentDuration(1500);
  if (c.BeforePlay) h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  if (!c.BeforePlay) {
    h.PumpFor(900);
    h.E().StartRecording();
  }
  if (c.Shape == Layout::ToTheEnd)
    ASSERT_TRUE(h.WaitForKind(geeEos, 1, 30000)) << h.Describe();
  else
    h.PumpFor(2500);
  if (c.Shape == Layout::Rotation) {
    h.RotateTo(dir.File(std::string("rec_b") + c.Extension));
    h.PumpFor(2500);
  }
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_NE(h.E().RecordingDescription().find(" copied"), std::string::npos) << h.E().RecordingDescription();
  const std::vector<std::string> files = RecordedFiles(dir.Path(), "rec_");
  const size_t least = c.Shape == Layout::OneFile || c.Shape == Layout::ToTheEnd ? 1 : 2;
  ASSERT_GE(files.size(), least) << h.Describe();
  for (const std::string& file : files) {
    EXPECT_NE(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" +
                            file + "'"),
              "")
        << file;
    EXPECT_EQ(StrictDecodeErrors(file), "") << file;
    EXPECT_GT(StreamLength(file, "v"), 0.3) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordCut, testing::ValuesIn(CutCases()),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.Name; });

// A phone's portrait video (a 90° display matrix) keeps its rotation in every file that a
// copy or an encode writes into a container that holds one.
struct TurnCase {
  const char* Extension;
  Layout Shape;
  bool Fragmented;  // MP4 and QuickTime fragments
  TGstRecordMode Mode;
  std::string Name;
};

std::vector<TurnCase> TurnCases() {
  std::vector<TurnCase> cases;
  const struct {
    Layout Shape;
    bool Fragmented;
    const char* Name;
  } layouts[] = {{Layout::OneFile, false, "OneFile"},
                 {Layout::OneFile, true, "Fragments"},
                 {Layout::Segments, false, "Segments"},
                 {Layout::Rotation, false, "Rotation"}};
  for (const char* extension : {".mp4", ".mov"})
    for (const auto& layout : layouts)
      for (TGstRecordMode mode : {grmCopy, grmEncode})
        cases.push_back({extension, layout.Shape, layout.Fragmented, mode,
                         std::string(mode == grmCopy ? "Copy" : "Encode") + layout.Name + "Into" + (extension + 1)});
  return cases;
}

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.Name; }

std::string RotationOf(const std::string& file) {
  std::string rotation = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation "
                                       "-of csv=p=0 '" + file + "'");
  while (!rotation.empty() && (rotation.back() == '\n' || rotation.back() == ',')) rotation.pop_back();
  return rotation;
}

class RecordOrientation : public testing::TestWithParam<TurnCase> {};

TEST_P(RecordOrientation, EveryFileKeepsThePhonesRotation) {
  const TurnCase& c = GetParam();
  TempDir dir("flumari-turn");
  const std::string input = MakeSource(kH264VariablePyramid, dir, 8, true);
  ASSERT_EQ(RotationOf(input), "90") << "the source has the display matrix";
  RecordingHarness h;
  h.E().Source().SetKind(gskFile);
  h.E().Source().SetLocation(input);
  SetUpRecorder(h, dir.File(std::string("rec_a") + c.Extension), c.Mode);
  h.E().Recorder().SetFragmentDuration(c.Fragmented ? 1000 : 0);
  if (c.Shape == Layout::Segments) h.E().Recorder().SetSegmentDuration(1500);
  h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.PumpFor(2500);
  if (c.Shape == Layout::Rotation) {
    h.RotateTo(dir.File(std::string("rec_b") + c.Extension));
    h.PumpFor(2500);
  }
  ASSERT_TRUE(h.FinishRecordingAndStop());
  EXPECT_EQ(h.Count(geeError), 0u) << h.Describe();
  EXPECT_EQ(h.Count(geeWarning), 0u) << h.Describe();
  const std::vector<std::string> files = RecordedFiles(dir.Path(), "rec_");
  ASSERT_GE(files.size(), c.Shape == Layout::OneFile ? 1u : 2u) << h.Describe();
  for (const std::string& file : files) {
    EXPECT_EQ(RotationOf(file), "90") << file;
    EXPECT_EQ(StrictDecodeErrors(file), "") << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordOrientation, testing::ValuesIn(TurnCases()),
                         [](const testing::TestParamInfo<TurnCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace flumari::test
