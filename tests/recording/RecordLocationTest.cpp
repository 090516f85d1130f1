// Recording into a location that cannot be written: the error names the file and the
// system's reason, no file event is told, nothing is left in the place, playback goes on.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordPlan.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

// The names in a directory, to see that a failed recording left it as it was.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A directory that cannot be written: a read-only tmpfs where mounting is allowed (root,
// whom permissions do not stop), else a directory without write permission.
class ReadOnlyDir {
 public:
  ReadOnlyDir() : path_(dir_.MakeDir("readonly")) {
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
    if (!mounted_) ::chmod(path_.c_str(), 0555);
  }
  ~ReadOnlyDir() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    else ::chmod(path_.c_str(), 0755);
  }
  const std::string& Path() const { return path_; }
  // Root, where it may not mount, writes through any permission.
  bool Usable() const { return mounted_ || ::geteuid() != 0; }
  // What the system answers to a file opened for writing in it.
  std::string Reason() const { return mounted_ ? "read-only file system" : "permission denied"; }

 private:
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

struct LocationCase {
  const char* Name;
  const char* Extension;
  int32_t SegmentDuration;  // ms; 0: one file
};

class RecordBadLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(RecordBadLocation, ErrorKeepsTheReasonAndLeavesNothingBehind) {
  const LocationCase& c = GetParam();
  TempDir dir;
  ReadOnlyDir readOnly;
  const std::string directory = dir.MakeDir(std::string("taken") + c.Extension);
  const std::string marker = directory + "/kept";
  { std::FILE* f = std::fopen(marker.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  struct Place {
    std::string FileName;  // Recorder.FileName
    std::string Reason;
    std::string Watched;   // a directory whose entries must stay as they were
  };
  const Place places[] = {
      {dir.Path() + "/missing/clip" + c.Extension, "no such file or directory", dir.Path()},
      {readOnly.Path() + "/clip" + c.Extension, readOnly.Reason(), readOnly.Path()},
      // The name is taken by a directory (only a single file can be told by its name).
      {directory, "is a directory", directory},
  };
  for (const Place& place : places) {
    if (c.SegmentDuration > 0 && place.FileName == directory) continue;
    if (place.Watched == readOnly.Path() && !readOnly.Usable()) continue;
    SCOPED_TRACE(place.FileName);
    const std::set<std::string> before = Entries(place.Watched);
    RecordingHarness h;
    h.E().Source().SetKind(gskTest);
    SetUpRecorder(h, place.FileName, grmEncode);
    h.E().Recorder().SetSegmentDuration(c.SegmentDuration);
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
    h.E().StartRecording();
    ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
    h.PumpFor(500);
    const std::string location = RecordLocation(h.E().Recorder(), 1);
    const std::string opened = c.SegmentDuration > 0 ? InsertBeforeExtension(place.FileName, "_00000") : location;
    EXPECT_EQ(h.FirstError(),
              "Recording failed: The file cannot be opened for writing: " + opened + " (" + place.Reason + ")")
        << h.Describe();
    EXPECT_EQ(h.Count(geeError), 1u) << h.Describe();
    EXPECT_TRUE(h.Files.empty()) << h.Files.front().Name << " " << static_cast<int>(h.Files.front().Status);
    EXPECT_FALSE(h.E().Recording());
    EXPECT_EQ(h.E().State(), gesPlaying) << h.Describe();
    h.E().Stop();
    ASSERT_TRUE(h.WaitForState(gesStopped));
    EXPECT_EQ(Entries(place.Watched), before);
  }
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordBadLocation,
                         testing::Values(LocationCase{"OneFile", ".mkv", 0}, LocationCase{"Segments", ".mp4", 1000}),
                         [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace flumari::test
