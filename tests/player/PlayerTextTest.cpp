// The player's texts without a window: times, rates, log lines, output file names, the log
// file and the command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/player/PlayerCommandLine.h"
#include "apps/player/PlayerText.h"

namespace flumari {
namespace {

namespace fs = std::filesystem;

constexpr int64_t Second = NanosecondsPerSecond;

class TempDir {
 public:
  TempDir() : Path(fs::temp_directory_path() / ("flumari_player_" + std::to_string(::getpid()) + "_" +
                                                 std::to_string(Counter++))) {
    fs::create_directories(Path);
  }
  ~TempDir() { fs::remove_all(Path); }
  std::string operator/(const std::string& name) const { return (Path / name).string(); }
  const fs::path Path;

 private:
  static inline int Counter = 0;
};

std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PlayerText, FormatTime) {
  const struct {
    int64_t Position;
    const char* Text;
  } cases[] = {
      {-1, "--:--"},
      {0, "00:00"},
      {Second * 599 / 10, "00:59"},  // truncated, not rounded
      {Second * 61, "01:01"},
      {Second * 3600 - 1, "59:59"},
      {Second * 3600, "1:00:00"},
      {Second * (10 * 3600 + 5 * 60 + 7), "10:05:07"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTime(c.Position), c.Text) << c.Position;
}

TEST(PlayerText, FormatRate) {
  const struct {
    double Rate;
    const char* Text;
  } cases[] = {{0.25, "0.25x"}, {0.5, "0.5x"}, {0.75, "0.75x"}, {1.0, "1x"}, {1.25, "1.25x"},
               {1.5, "1.5x"},   {2.0, "2x"},   {3.0, "3x"},     {4.0, "4x"},  {10.0, "10x"}};
  for (const auto& c : cases) EXPECT_EQ(FormatRate(c.Rate), c.Text) << c.Rate;
}

TEST(PlayerText, LogLineIsLocalTimeTwoBlanksAndTheMessage) {
  std::tm parts{};
  parts.tm_year = 2025 - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = 31;
  parts.tm_hour = 9;
  parts.tm_min = 5;
  parts.tm_sec = 3;
  parts.tm_isdst = -1;
  const std::time_t at = std::mktime(&parts);
  EXPECT_EQ(LogLine(at, "State: playing"), "09:05:03  State: playing");
  EXPECT_EQ(LogLine(at, ""), "09:05:03  ");
}

TEST(PlayerText, OutputFileNameNeverOverwritesAnEarlierFile) {
  TempDir dir;
  std::tm parts{};
  parts.tm_year = 2025 - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = 31;
  parts.tm_hour = 14;
  parts.tm_min = 25;
  parts.tm_sec = 1;
  parts.tm_isdst = -1;
  const std::time_t at = std::mktime(&parts);
  const std::string first = OutputFileName(dir.Path.string(), "recording", ".mkv", at);
  EXPECT_EQ(first, dir / "recording_20250131_142501.mkv");
  EXPECT_EQ(OutputFileName(dir.Path.string(), "recording", ".mkv", at), first) << "nothing written yet";
  std::ofstream(first) << "x";
  EXPECT_EQ(OutputFileName(dir.Path.string(), "recording", ".mkv", at), dir / "recording_20250131_142501_2.mkv");
  std::ofstream(dir / "recording_20250131_142501_2.mkv") << "x";
  EXPECT_EQ(OutputFileName(dir.Path.string(), "recording", ".mkv", at), dir / "recording_20250131_142501_3.mkv");
  EXPECT_EQ(OutputFileName(dir.Path.string(), "snapshot", ".png", at), dir / "snapshot_20250131_142501.png");
}

TEST(PlayerText, FileNamePart) {
  const struct {
    const char* Path;
    const char* Name;
  } cases[] = {{"/home/a/clip.mkv", "clip.mkv"}, {"C:\\films\\clip.mp4", "clip.mp4"},
               {"rtsp://camera/stream1", "stream1"}, {"test", "test"}, {"dir/", ""}, {"a\\b/c", "c"}};
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.Path), c.Name) << c.Path;
}

TEST(PlayerText, AppendLogFileAddsLinesAndFailsInAMissingDirectory) {
  TempDir dir;
  const std::string log = dir / "player.log";
  EXPECT_TRUE(AppendLogFile(log, "one"));
  EXPECT_TRUE(AppendLogFile(log, "two\nthree"));
  EXPECT_EQ(ReadFile(log), "one\ntwo\nthree\n");
  EXPECT_FALSE(AppendLogFile(dir / "missing/player.log", "lost"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PlayerCommandLine, EachOption) {
  const std::string dflt = "/default";
  struct Case {
    std::vector<std::string> Args;
    TPlayerOptions Expected;
  };
  auto with = [&](auto change) {
    TPlayerOptions o;
    o.OutputDir = dflt;
    change(o);
    return o;
  };
  const Case cases[] = {
      {{}, with([](TPlayerOptions&) {})},
      {{"--mute"}, with([](TPlayerOptions& o) { o.Mute = true; })},
      {{"--MUTE", "-mute", "-", "--help"}, with([](TPlayerOptions&) {})},  // exact, case-sensitive
      {{"--out", "/tmp/films"}, with([](TPlayerOptions& o) { o.OutputDir = "/tmp/films"; })},
      {{"--out", "/tmp/films/"}, with([](TPlayerOptions& o) { o.OutputDir = "/tmp/films"; })},
      {{"--out", "D:\\films\\"}, with([](TPlayerOptions& o) { o.OutputDir = "D:\\films"; })},
      {{"--out", "/tmp//"}, with([](TPlayerOptions& o) { o.OutputDir = "/tmp/"; })},  // one delimiter only
      {{"--out"}, with([](TPlayerOptions&) {})},  // a value option standing last is ignored
      {{"--out", "--mute"}, with([](TPlayerOptions& o) { o.OutputDir = "--mute"; })},
      {{"--log", "p.log"}, with([](TPlayerOptions& o) { o.LogFile = "p.log"; })},
      {{"--log"}, with([](TPlayerOptions&) {})},
      {{"--video-track", "2"}, with([](TPlayerOptions& o) { o.VideoTrack = 2; })},
      {{"--video-track", "two"}, with([](TPlayerOptions&) {})},
      {{"--video-track", "2x"}, with([](TPlayerOptions&) {})},
      {{"--video-track", "99999999999"}, with([](TPlayerOptions&) {})},
      {{"--video-track"}, with([](TPlayerOptions&) {})},
      {{"--audio-track", "-1"}, with([](TPlayerOptions& o) { o.AudioTrack = -1; })},
      {{"--audio-track", "3", "clip.mkv"},
       with([](TPlayerOptions& o) { o.AudioTrack = 3; o.Location = "clip.mkv"; })},
      {{"--barcodes"}, with([](TPlayerOptions& o) { o.Barcodes = true; })},
      {{"--zxing", "/opt/zxing"}, with([](TPlayerOptions& o) { o.ZXingPathGiven = true; o.ZXingPath = "/opt/zxing"; })},
      {{"--zxing"}, with([](TPlayerOptions&) {})},
      {{"first.mkv", "rtsp://cam/1"}, with([](TPlayerOptions& o) { o.Location = "rtsp://cam/1"; })},
      {{"test", "-v"}, with([](TPlayerOptions& o) { o.Location = "test"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TPlayerOptions o = ParsePlayerArguments(c.Args, dflt);
    EXPECT_EQ(o.Mute, c.Expected.Mute);
    EXPECT_EQ(o.OutputDir, c.Expected.OutputDir);
    EXPECT_EQ(o.LogFile, c.Expected.LogFile);
    EXPECT_EQ(o.Location, c.Expected.Location);
    EXPECT_EQ(o.VideoTrack, c.Expected.VideoTrack);
    EXPECT_EQ(o.AudioTrack, c.Expected.AudioTrack);
    EXPECT_EQ(o.Barcodes, c.Expected.Barcodes);
    EXPECT_EQ(o.ZXingPathGiven, c.Expected.ZXingPathGiven);
    EXPECT_EQ(o.ZXingPath, c.Expected.ZXingPath);
  }
}

TEST(PlayerCommandLine, DefaultOutputDirIsVideosWhenItExists) {
  TempDir home;
  const char* saved = std::getenv("HOME");
  const std::string previous = saved ? saved : "";
  ::setenv("HOME", home.Path.c_str(), 1);
  EXPECT_EQ(DefaultOutputDir(), home.Path.string()) << "no Videos: the home directory itself";
  std::ofstream(home / "Videos") << "a file, not a directory";
  EXPECT_EQ(DefaultOutputDir(), home.Path.string());
  fs::remove(home / "Videos");
  fs::create_directory(home / "Videos");
  EXPECT_EQ(DefaultOutputDir(), home / "Videos");
  ::setenv("HOME", (home.Path.string() + "/").c_str(), 1);
  EXPECT_EQ(DefaultOutputDir(), home / "Videos");
  if (saved)
    ::setenv("HOME", previous.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace flumari
