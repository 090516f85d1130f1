// The rotation written into the video track header of ffmpeg-made files: GStreamer's reader
// gives back the orientation written and ffmpeg reads the matching display matrix; files that
// are no ISO media file, or have no movie header, are left as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "recording/FlumariTrackOrientation.h"
#include "tests/fixtures/Fixtures.h"

namespace flumari::test {
namespace {

// The command's standard output, without the commas ffprobe's csv ends a line with.
std::string ProbeOutput(const std::string& command) {
  std::string out = ShellOutput(command + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void MakeVideo(const std::string& path, const std::string& options) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 " + options +
                              " -c:v libx264 -pix_fmt yuv420p '" + path + "'";
  if (std::system(command.c_str()) != 0) throw FixtureError("ffmpeg could not make " + path);
}

TEST(TrackOrientation, RotationReadsBackInGStreamerAndFfmpeg) {
  struct Case {
    const char* Orientation;
    const char* FfmpegRotation;  // ffmpeg's counter-clockwise degrees
  };
  const Case cases[] = {{"rotate-90", "-90"}, {"rotate-180", "-180"}, {"rotate-270", "90"}};
  const char* const files[] = {"plain.mp4", "front.mp4", "plain.mov", "fragments.mp4"};
  const char* const options[] = {"", "-movflags +faststart", "", "-movflags +frag_keyframe+empty_moov"};
  for (const Case& c : cases)
    for (size_t f = 0; f < std::size(files); ++f) {
      SCOPED_TRACE(std::string(c.Orientation) + " in " + files[f]);
      TempDir dir("flumari-orientation");
      const std::string path = dir.File(files[f]);
      MakeVideo(path, options[f]);
      EXPECT_EQ(WriteTrackOrientation(path, c.Orientation), "");
      const std::string rotation = ProbeOutput(
          "ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 '" + path + "'");
      EXPECT_EQ(rotation, c.FfmpegRotation);
      EXPECT_NE(ProbeOutput("gst-discoverer-1.0 -v '" + path + "'").find(std::string("image orientation: ") +
                                                                          c.Orientation),
                std::string::npos);
      EXPECT_EQ(ProbeOutput("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + path + "' -f null -"), "");
    }
}

TEST(TrackOrientation, OtherFilesAreLeftAlone) {
  TempDir dir("flumari-orientation");
  const std::string matroska = dir.File("clip.mkv");
  MakeVideo(matroska, "");
  const std::string before = Bytes(matroska);
  EXPECT_EQ(WriteTrackOrientation(matroska, "rotate-90"), "");
  EXPECT_EQ(Bytes(matroska), before) << "Matroska holds no track matrix";
  // An MP4 cut short before its movie header (a killed recording without fragments).
  const std::string whole = dir.File("whole.mp4");
  MakeVideo(whole, "");
  const std::string bytes = Bytes(whole);
  const std::string cut = dir.File("cut.mp4");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_EQ(WriteTrackOrientation(cut, "rotate-90"), "");
  EXPECT_EQ(Bytes(cut), bytes.substr(0, bytes.size() / 2));
  EXPECT_NE(WriteTrackOrientation(dir.File("missing.mp4"), "rotate-90"), "") << "a missing file is a failure";
  EXPECT_FALSE(IsTrackRotation("rotate-0"));
  EXPECT_FALSE(IsTrackRotation("flip-rotate-90"));
  EXPECT_TRUE(IsTrackRotation("rotate-270"));
}

}  // namespace
}  // namespace flumari::test
