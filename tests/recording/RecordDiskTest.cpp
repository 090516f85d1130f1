// Recording into folders that fail: read-only, removed while a file is written, full, or with
// a link or a file planted under a name the recording uses next; for one file, segments and
// fragments, asked for before Play or while playing. Every case checks that playback goes on,
// what the events said, and every file left on disk (ffprobe and a strict ffmpeg decode).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/FlumariEngine.h"
#include "recording/FlumariRecordFiles.h"
#include "recording/FlumariRecordPlan.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

enum class Folder { Writable, ReadOnly, Removed, Full, PlantedLink, PlantedDangling, PlantedFile };
enum class Layout { OneFile, SegmentsTs, SegmentsMp4Retry, Fragments };
enum class When { BeforePlay, WhilePlaying };

const char* FolderName(Folder f) {
  static const char* const names[] = {"Writable", "ReadOnly", "Removed", "Full", "PlantedLink", "PlantedDangling",
                                      "PlantedFile"};
  return names[static_cast<int>(f)];
}
const char* LayoutName(Layout l) {
  static const char* const names[] = {"OneFile", "SegmentsTs", "SegmentsMp4Retry", "Fragments"};
  return names[static_cast<int>(l)];
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number of streams ffprobe finds in the file.
int ProbedStreams(const std::string& path) {
  int streams = 0;
  if (FILE* pipe = popen(("ffprobe -v error -show_entries stream=index -of csv=p=0 '" + path + "' 2>/dev/null").c_str(),
                         "r")) {
    char line[64];
    while (fgets(line, sizeof line, pipe) != nullptr) ++streams;
    pclose(pipe);
  }
  return streams;
}

// The sinks open the recording's files through its descriptors: no event may name those.
void ExpectOnlyFileNames(const RecordingHarness& h) {
  constexpr const char kDescriptorLinks[] = "/proc/self/fd";
  for (const SeenEvent& e : h.Events) {
    EXPECT_EQ(e.Message.Text.find(kDescriptorLinks), std::string::npos) << e.Message.Text;
    EXPECT_EQ(e.Message.Detail.find(kDescriptorLinks), std::string::npos) << e.Message.Detail;
  }
  for (const FileEvent& f : h.Files)
    EXPECT_EQ(f.Name.find(kDescriptorLinks), std::string::npos) << f.Name;
}

// The files the recording reported, with how each ended.
std::string FilesTold(const RecordingHarness& h) {
  std::string told;
  for (const FileEvent& f : h.Files) told += f.Name + " " + RecordFileStatusText(f.Status) + "\n";
  return told;
}

// The descriptors this process has open.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// The folder the recording writes into, in the state of the case; a tmpfs of its own where
// the state needs one (root ignores file modes), always unmounted at the end.
class RecordFolder {
 public:
  explicit RecordFolder(Folder state) : path_(dir_.MakeDir("out")) {
    if (state == Folder::ReadOnly) mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0;
    if (state == Folder::Full) mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~RecordFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return path_; }
  // A place beside the folder, for what links point at.
  std::string Outside(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  std::string path_;
  bool mounted_ = false;
};

struct DiskCase {
  Folder State;
  Layout Shape;
  When Start;
};

std::string CaseName(const testing::TestParamInfo<DiskCase>& info) {
  return std::string(FolderName(info.param.State)) + "_" + LayoutName(info.param.Shape) + "_" +
         (info.param.Start == When::BeforePlay ? "BeforePlay" : "WhilePlaying");
}

class RecordFolderStates : public testing::TestWithParam<DiskCase> {};

TEST_P(RecordFolderStates, PlaybackGoesOnAndEveryFileLeftIsWhole) {
  const DiskCase& c = GetParam();
  RecordFolder folder(c.State);
  if ((c.State == Folder::ReadOnly || c.State == Folder::Full) && !folder.Mounted())
    GTEST_SKIP() << "mounting a tmpfs needs root";
  const bool segmented = c.Shape == Layout::SegmentsTs || c.Shape == Layout::SegmentsMp4Retry;
  const char* extension = c.Shape == Layout::OneFile ? ".mkv" : c.Shape == Layout::SegmentsTs ? ".ts" : ".mp4";
  const std::string fileName = folder.Path() + "/rec" + extension;
  RecordingHarness h;
  h.E().Source().SetKind(gskTest);
  SetUpRecorder(h, fileName, grmEncode);
  TGstRecorderSettings& r = h.E().Recorder();
  r.Video().SetBitrate(c.State == Folder::Full ? 2000 : 500);
  r.SetFragmentDuration(c.Shape == Layout::Fragments ? 300 : 0);
  if (segmented) r.SetSegmentDuration(700);
  if (c.Shape == Layout::SegmentsMp4Retry) {
    r.SetFragmentDuration(300);
    r.SetErrorAction(graNew);
    r.SetErrorRetryDelay(0);
    r.SetErrorRetryMaxAttempts(3);
  }
  // The name the recording takes next: the first file, or the second segment.
  const std::string planted = segmented ? InsertBeforeExtension(fileName, "_00001") : fileName;
  const std::string target = folder.Outside("target");
  const std::string kept = "not the recording's";
  if (c.State == Folder::PlantedLink || c.State == Folder::PlantedFile) std::ofstream(target) << kept;
  if (c.State == Folder::PlantedLink || c.State == Folder::PlantedDangling) {
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
  }
  if (c.State == Folder::PlantedFile) std::ofstream(planted) << kept;

  if (c.Start == When::BeforePlay) h.E().StartRecording();
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
  if (c.Start == When::WhilePlaying) h.E().StartRecording();
  // Long enough for the second segment and for a small disk to fill.
  h.PumpUntil([&] { return !h.Files.empty() || h.Count(geeError) > 0; }, 10000);
  if (c.State == Folder::Removed) {
    h.PumpFor(1000);
    std::filesystem::remove_all(folder.Path());
  }
  // Every failing state ends in an error (after the tries of graNew), a taken name may be
  // got past by a later try; a loaded machine may take its time to reach the second segment.
  if (c.State == Folder::Writable)
    h.PumpFor(2500);
  else
    h.PumpUntil([&] { return h.Count(geeError) > 0 || h.HasMessage(geeWarning, "The file name is taken"); }, 20000);
  EXPECT_EQ(h.E().State(), gesPlaying) << h.Describe();
  h.E().StopRecording();
  // A recording that never opened a file tells none.
  const bool ended = h.PumpUntil(
      [&] { return h.Files.empty() ? !h.E().Recording() : IsRecordingEndedStatus(h.Files.back().Status); }, 30000);
  h.PumpFor(300);
  EXPECT_EQ(h.E().State(), gesPlaying) << h.Describe();
  const auto asked = std::chrono::steady_clock::now();
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped, 30000)) << h.Describe();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 20.0);
  SCOPED_TRACE(FilesTold(h) + h.Describe());
  ASSERT_TRUE(ended);
  ExpectOnlyFileNames(h);

  // One final result, the last of all, when anything was told.
  size_t finals = 0;
  for (const FileEvent& f : h.Files) finals += IsRecordingEndedStatus(f.Status);
  if (!h.Files.empty()) {
    EXPECT_EQ(finals, 1u);
    EXPECT_TRUE(IsRecordingEndedStatus(h.Files.back().Status));
  }
  const std::string error = h.FirstError();
  const TGstRecordFileStatus final = h.Files.empty() ? grsOpened : h.Files.back().Status;
  switch (c.State) {
    case Folder::Writable:
      EXPECT_EQ(error, "");
      EXPECT_EQ(final, grsCompleted);
      break;
    case Folder::ReadOnly:
      // With graNew the segment writer's failures are retried until the limit.
      EXPECT_EQ(error.rfind("Recording failed: The file cannot be opened for writing: " +
                                (segmented ? InsertBeforeExtension(fileName, "_00000") : fileName) +
                                " (read-only file system)",
                            0),
                0u)
          << error;
      for (const FileEvent& f : h.Files) {
        EXPECT_FALSE(f.Status == grsCompleted || f.Status == grsSegmentCompleted);
      }
      break;
    case Folder::Removed:
      EXPECT_NE(error.find("(no such file or directory)"), std::string::npos) << error;
      EXPECT_TRUE(final == grsFailedDeleted || final == grsFailedKept) << RecordFileStatusText(final);
      EXPECT_FALSE(std::filesystem::exists(folder.Path()));
      break;
    case Folder::Full:
      // With graNew the failures before the limit are warnings.
      EXPECT_TRUE(h.HasMessage(geeError, "No space left") || h.HasMessage(geeWarning, "Recording failed: No space left"));
      EXPECT_TRUE(final == grsFailedDeleted || final == grsFailedKept) << RecordFileStatusText(final);
      break;
    case Folder::PlantedLink:
    case Folder::PlantedDangling:
    case Folder::PlantedFile:
      // With graNew a later try may get past the taken name: the first failure is a warning.
      EXPECT_TRUE(h.HasMessage(geeError, "Recording failed: The file name is taken: " + planted) ||
                  (c.Shape == Layout::SegmentsMp4Retry &&
                   h.HasMessage(geeWarning, "Recording failed: The file name is taken: " + planted)));
      // The segments before the taken name are whole files (checked below).
      if (!segmented) {
        EXPECT_NE(final, grsCompleted);
      }
      if (c.State == Folder::PlantedDangling) {
        EXPECT_FALSE(std::filesystem::exists(target)) << "a dangling link's target is never made";
      } else {
        EXPECT_EQ(Slurp(target), kept);
      }
      if (c.State == Folder::PlantedFile) {
        EXPECT_EQ(Slurp(planted), kept);
      } else {
        EXPECT_TRUE(std::filesystem::is_symlink(planted));
      }
      break;
  }
  // Each file told complete is there and whole; each file on disk is whole.
  for (const FileEvent& f : h.Files) {
    if (f.Status == grsCompleted || f.Status == grsSegmentCompleted) {
      EXPECT_TRUE(std::filesystem::is_regular_file(f.Name)) << f.Name << " told complete";
    }
  }
  if (std::filesystem::exists(folder.Path()))
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      const std::string path = entry.path().string();
      if (path == planted && c.State >= Folder::PlantedLink) continue;
      ASSERT_TRUE(entry.is_regular_file()) << path;
      EXPECT_GT(entry.file_size(), 0u) << path;
      EXPECT_GT(ProbedStreams(path), 0) << path;
      EXPECT_EQ(StrictDecodeErrors(path), "") << path;
    }
}

std::vector<DiskCase> AllCases() {
  std::vector<DiskCase> cases;
  for (Folder f : {Folder::Writable, Folder::ReadOnly, Folder::Removed, Folder::Full, Folder::PlantedLink,
                   Folder::PlantedDangling, Folder::PlantedFile})
    for (Layout l : {Layout::OneFile, Layout::SegmentsTs, Layout::SegmentsMp4Retry, Layout::Fragments})
      for (When w : {When::BeforePlay, When::WhilePlaying}) cases.push_back({f, l, w});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordFolderStates, testing::ValuesIn(AllCases()), CaseName);


// An encoder far too slow for its picture (VP8 at its best quality on a large, noisy live
// picture) stands in for 4K into WebM: the recording cannot keep up and its end does not
// finish within Recorder.FinishTimeout. What was recorded is not lost: the segments that
// closed stay whole, one file is kept when it is readable.
TEST(RecordCannotKeepUp, ClosedSegmentsStayAndTheLastIsKeptWhenReadable) {
  for (const int32_t segmentMs : {0, 1000}) {
    SCOPED_TRACE(segmentMs > 0 ? "segments" : "one file");
    TempDir dir;
    RecordingHarness h;
    h.E().Source().SetKind(gskDescription);
    h.E().Source().SetDescription(
        "videotestsrc is-live=true pattern=snow ! video/x-raw,width=1280,height=720,framerate=30/1 ! queue");
    SetUpRecorder(h, dir.Path() + "/slow.webm", grmEncode);
    TGstRecorderSettings& r = h.E().Recorder();
    r.Video().SetEncoder("vp8enc deadline=0 cpu-used=0 lag-in-frames=0 threads=1");
    r.SetSegmentDuration(segmentMs);
    r.SetFinishTimeout(3000);
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
    h.E().StartRecording();
    ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); }, 20000)) << h.Describe();
    h.PumpFor(6000);
    h.E().StopRecording();
    ASSERT_TRUE(h.WaitForFinalResult(60000)) << h.Describe();
    SCOPED_TRACE(FilesTold(h) + h.Describe());
    EXPECT_EQ(h.E().State(), gesPlaying);
    h.E().Stop();
    ASSERT_TRUE(h.WaitForState(gesStopped, 30000));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      const std::string path = entry.path().string();
      if (entry.path().filename().string()[0] == '.') continue;  // the folder's own marker
      ++files;
      EXPECT_GT(ProbedStreams(path), 0) << path;
      EXPECT_EQ(StrictDecodeErrors(path), "") << path;
    }
    EXPECT_GT(files, 0u) << "nothing of the recording was kept";
    for (const FileEvent& f : h.Files) {
      if (f.Status == grsCompleted || f.Status == grsSegmentCompleted || f.Status == grsFailedKept ||
          f.Status == grsSegmentFailedKept) {
        EXPECT_TRUE(std::filesystem::is_regular_file(f.Name)) << f.Name;
      }
    }
  }
}


struct ReadOnlySegmentsCase {
  const char* Extension;
  bool FromFile;
  TGstRecordErrorAction Action;
};

class RecordReadOnlySegmentsBeforePlay : public testing::TestWithParam<ReadOnlySegmentsCase> {};

// Segments asked for before Play into a folder that cannot be written: playback starts all
// the same, the recording fails with the reason, and Stop and the engine's end return.
TEST_P(RecordReadOnlySegmentsBeforePlay, PlaybackStartsAndTheRecordingFails) {
  const ReadOnlySegmentsCase& c = GetParam();
  RecordFolder folder(Folder::ReadOnly);
  if (!folder.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string fileName = folder.Path() + "/rec" + c.Extension;
  auto h = std::make_unique<RecordingHarness>();
  if (c.FromFile) {
    h->E().Source().SetKind(gskFile);
    h->E().Source().SetLocation(FfmpegMediaFile(FfmpegMediaKind::Mp4H264Aac, 6.0));
  } else {
    h->E().Source().SetKind(gskTest);
  }
  SetUpRecorder(*h, fileName, grmEncode);
  h->E().Recorder().SetSegmentDuration(1000);
  h->E().Recorder().SetErrorAction(c.Action);
  h->E().Recorder().SetErrorRetryDelay(0);
  h->E().Recorder().SetErrorRetryMaxAttempts(2);
  h->E().StartRecording();
  h->E().Play();
  ASSERT_TRUE(h->WaitForState(gesPlaying, 20000)) << h->Describe();
  ASSERT_TRUE(h->WaitForKind(geeError, 1, 20000)) << h->Describe();
  EXPECT_EQ(h->FirstError().rfind("Recording failed: The file cannot be opened for writing: " +
                                      InsertBeforeExtension(fileName, "_00000") + " (read-only file system)",
                                  0),
            0u)
      << h->Describe();
  EXPECT_FALSE(h->E().Recording());
  h->PumpFor(500);
  EXPECT_EQ(h->E().State(), gesPlaying) << h->Describe();
  const auto asked = std::chrono::steady_clock::now();
  h->E().Stop();
  ASSERT_TRUE(h->WaitForState(gesStopped, 30000)) << h->Describe();
  h.reset();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 20.0)
      << "Stop and the engine's end";
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

std::vector<ReadOnlySegmentsCase> ReadOnlySegmentsCases() {
  std::vector<ReadOnlySegmentsCase> cases;
  for (const char* extension : {".ts", ".mp4", ".mkv"})
    for (bool fromFile : {false, true})
      for (TGstRecordErrorAction action : {graStop, graNew}) cases.push_back({extension, fromFile, action});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Engine, RecordReadOnlySegmentsBeforePlay, testing::ValuesIn(ReadOnlySegmentsCases()),
                         [](const testing::TestParamInfo<ReadOnlySegmentsCase>& info) {
                           return std::string(info.param.Extension + 1) + (info.param.FromFile ? "_File" : "_Test") +
                                  (info.param.Action == graStop ? "_Stop" : "_New");
                         });

// A link or a file planted under the name of the next file of a rotation or of a retry after
// a write error: the name is an error naming it, nothing is written through it, and the
// files before it are whole.
TEST(RecordPlantedNames, RotationAndRetryNamesThatAreTakenAreErrors) {
  for (const bool rotation : {true, false}) {
    for (const bool link : {true, false}) {
      SCOPED_TRACE(std::string(rotation ? "rotation" : "retry") + (link ? ", link" : ", file"));
      RecordFolder folder(rotation ? Folder::Writable : Folder::Full);
      if (!rotation && !folder.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
      const std::string first = folder.Path() + "/clip.mkv";
      // The rotation's new name, or the name of the file after the first write error.
      const std::string next = rotation ? folder.Path() + "/other.mkv" : folder.Path() + "/clip_2.mkv";
      const std::string target = folder.Outside("target");
      std::ofstream(target) << "not the recording's";
      if (link) {
        ASSERT_EQ(::symlink(target.c_str(), next.c_str()), 0);
      } else {
        std::ofstream(next) << "not the recording's";
      }
      RecordingHarness h;
      h.E().Source().SetKind(gskTest);
      SetUpRecorder(h, first, grmEncode);
      h.E().Recorder().Video().SetBitrate(2000);
      if (!rotation) {
        h.E().Recorder().SetErrorAction(graNew);
        h.E().Recorder().SetErrorRetryDelay(0);
        h.E().Recorder().SetErrorRetryMaxAttempts(2);
      }
      h.E().Play();
      ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
      h.E().StartRecording();
      ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); }, 20000)) << h.Describe();
      if (rotation) {
        h.PumpFor(1500);
        h.RotateTo(next);
      }
      ASSERT_TRUE(h.WaitForKind(geeError, 1, 20000)) << h.Describe();
      // A retry's taken name is one more error of its series (a warning before the limit).
      EXPECT_TRUE(rotation ? h.FirstError().rfind("Recording failed: The file name is taken: " + next, 0) == 0
                           : h.HasMessage(geeWarning, "Recording failed: The file name is taken: " + next))
          << h.Describe();
      ASSERT_TRUE(h.WaitForFinalResult(30000)) << h.Describe();
      EXPECT_EQ(h.E().State(), gesPlaying);
      h.E().Stop();
      ASSERT_TRUE(h.WaitForState(gesStopped, 30000));
      EXPECT_EQ(Slurp(target), "not the recording's");
      if (link) {
        EXPECT_TRUE(std::filesystem::is_symlink(next));
      } else {
        EXPECT_EQ(Slurp(next), "not the recording's");
      }
      for (const FileEvent& f : h.Files) EXPECT_NE(f.Name, next);
      SCOPED_TRACE(FilesTold(h) + h.Describe());
      if (rotation) {
        EXPECT_EQ(h.Files.back().Name, first);
        EXPECT_EQ(h.Files.back().Status, grsCompleted);
        EXPECT_EQ(StrictDecodeErrors(first), "");
      }
    }
  }
}

// Someone who may write the folder renames each file the recording made away and plants a
// link to another file under its name, in the moment before the sink opens it (the hook
// stands in for that moment): what is recorded goes into the files the recording made, the
// other file stays as it was, and the events name the recording's own names.
TEST(RecordSwappedName, TheSinkWritesTheFileTheRecordingMade) {
  for (const bool segments : {false, true}) {
    SCOPED_TRACE(segments ? "segments" : "one file");
    TempDir dir;
    const std::string folder = dir.MakeDir("out");
    const std::string fileName = folder + (segments ? "/rec.ts" : "/rec.mkv");
    const std::string victim = dir.File("victim");
    const std::string kept = "not the recording's, and never to be truncated\n";
    std::ofstream(victim) << kept;
    std::mutex lock;
    std::vector<std::string> swapped;
    SetRecordFileMadeHook([&](const std::string& name) {
      if (::rename(name.c_str(), (name + ".away").c_str()) != 0 ||
          ::symlink(victim.c_str(), name.c_str()) != 0)
        return;
      std::lock_guard<std::mutex> guard(lock);
      swapped.push_back(name);
    });
    struct Unhook {
      ~Unhook() { SetRecordFileMadeHook(nullptr); }
    } unhook;
    RecordingHarness h;
    h.E().Source().SetKind(gskTest);
    SetUpRecorder(h, fileName, grmEncode);
    if (segments) h.E().Recorder().SetSegmentDuration(700);
    h.E().Play();
    ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
    h.E().StartRecording();
    ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty() || h.Count(geeError) > 0; }, 20000))
        << h.Describe();
    h.PumpFor(2500);
    h.E().StopRecording();
    ASSERT_TRUE(h.WaitForFinalResult(30000)) << h.Describe();
    EXPECT_EQ(h.E().State(), gesPlaying);
    h.E().Stop();
    ASSERT_TRUE(h.WaitForState(gesStopped, 30000));
    SCOPED_TRACE(FilesTold(h) + h.Describe());

    const std::string victimNow = Slurp(victim);
    EXPECT_TRUE(victimNow == kept)
        << "the sink wrote through the planted link: " << victimNow.size() << " bytes of it now";
    ASSERT_FALSE(swapped.empty());
    EXPECT_EQ(h.FirstError(), "");
    EXPECT_EQ(h.Files.back().Status, grsCompleted);
    const std::set<std::string> names(swapped.begin(), swapped.end());
    for (const FileEvent& f : h.Files) EXPECT_EQ(names.count(f.Name), 1u) << f.Name;
    ExpectOnlyFileNames(h);
    // The recording's files, where they were renamed to, hold what was recorded.
    for (const std::string& name : swapped) {
      EXPECT_TRUE(std::filesystem::is_symlink(name)) << name;
      const std::string away = name + ".away";
      ASSERT_TRUE(std::filesystem::is_regular_file(away)) << away;
      EXPECT_GT(std::filesystem::file_size(away), 0u) << away;
      EXPECT_EQ(StrictDecodeErrors(away), "") << away;
    }
  }
}

// Many short segments: the descriptors held for their sinks are let go as each one closes,
// every segment decodes and the events name the files.
TEST(RecordManySegments, DescriptorsStayBoundedAndEverySegmentIsWhole) {
  TempDir dir;
  const std::string folder = dir.MakeDir("out");
  const std::string fileName = folder + "/many.ts";
  RecordingHarness h;
  h.E().Source().SetKind(gskTest);
  SetUpRecorder(h, fileName, grmEncode);
  h.E().Recorder().SetSegmentDuration(300);
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying, 20000)) << h.Describe();
  h.PumpFor(500);
  const size_t before = OpenDescriptors();
  h.E().StartRecording();
  size_t most = before;
  const auto segmentsDone = [&] {
    most = std::max(most, OpenDescriptors());
    size_t done = 0;
    for (const FileEvent& f : h.Files) done += f.Status == grsSegmentCompleted;
    return done >= 20 || h.Count(geeError) > 0;
  };
  ASSERT_TRUE(h.PumpUntil(segmentsDone, 90000)) << h.Describe();
  h.E().StopRecording();
  ASSERT_TRUE(h.PumpUntil(
      [&] {
        most = std::max(most, OpenDescriptors());
        return !h.Files.empty() && IsRecordingEndedStatus(h.Files.back().Status);
      },
      30000))
      << h.Describe();
  h.PumpFor(500);
  const size_t after = OpenDescriptors();
  EXPECT_EQ(h.E().State(), gesPlaying);
  h.E().Stop();
  ASSERT_TRUE(h.WaitForState(gesStopped, 30000));
  SCOPED_TRACE(FilesTold(h) + h.Describe());
  EXPECT_EQ(h.FirstError(), "");
  // A fragment being finished, the next one open, and what their sinks and muxers hold.
  EXPECT_LE(most, before + 8) << "before " << before << ", at most " << most;
  EXPECT_LE(after, before) << "before " << before << ", after " << after;
  ExpectOnlyFileNames(h);
  std::set<std::string> toldNames;
  for (const FileEvent& f : h.Files) {
    EXPECT_EQ(f.Name.rfind(folder + "/many_", 0), 0u) << f.Name;
    toldNames.insert(f.Name);
  }
  EXPECT_GE(toldNames.size(), 20u);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    EXPECT_EQ(toldNames.count(path), 1u) << path << " was never told";
    EXPECT_EQ(StrictDecodeErrors(path), "") << path;
  }
  for (const std::string& name : toldNames)
    EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
}

// Files that a failure cut short at any point (made by ffmpeg, cut with a byte count) keep
// only what decodes after trimming; nothing is kept of a file without a whole part.
TEST(RecordFileTrim, WhatAFailureCutShortIsCutToItsWholePart) {
  struct Case {
    const char* Name;
    const char* Options;  // ffmpeg output options
  };
  const Case cases[] = {
      {"cut.ts", "-c:v libx264 -g 25 -c:a aac -f mpegts"},
      {"cut.mp4", "-c:v libx264 -g 25 -c:a aac -movflags frag_keyframe+empty_moov -frag_duration 300000"},
      {"cut.mkv", "-c:v libx264 -g 25 -c:a libopus"},
      {"cut.webm", "-c:v libvpx -deadline realtime -g 25 -c:a libopus"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string whole = dir.File(std::string("whole-") + c.Name);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                           "sine=frequency=440:sample_rate=48000 -t 3 " + std::string(c.Options) + " '" + whole + "'")
                              .c_str()),
              0);
    const std::string content = Slurp(whole);
    for (const double share : {0.02, 0.37, 0.61, 0.93}) {
      SCOPED_TRACE(share);
      const std::string cut = dir.File(c.Name);
      std::ofstream(cut, std::ios::binary) << content.substr(0, static_cast<size_t>(content.size() * share));
      const int64_t kept = TrimFailedRecordFile(cut);
      ASSERT_GE(kept, 0);
      EXPECT_EQ(kept, static_cast<int64_t>(std::filesystem::file_size(cut)));
      if (kept == 0) continue;  // nothing whole: the caller removes it
      EXPECT_GT(ProbedStreams(cut), 0);
      EXPECT_EQ(StrictDecodeErrors(cut), "");
      if (share > 0.3) {
        EXPECT_GT(kept, 0) << "a third of the file holds whole parts";
      }
    }
  }
}

// A name is made by the recording or it is taken: links (also dangling ones) and files it did
// not make stay as they are; its own files may be made again; a pipe is written as it is.
TEST(RecordFileClaim, OnlyNamesFreeOrMadeHereAreWritten) {
  TempDir dir;
  TMadeRecordFile made;
  const std::string target = dir.File("target");
  std::ofstream(target) << "kept";
  ASSERT_EQ(::symlink(target.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  EXPECT_EQ(ClaimRecordFile(dir.File("link"), made),
            "The file name is taken: " + dir.File("link") + " (a link)");
  EXPECT_EQ(ClaimRecordFile(dir.File("dangling"), made),
            "The file name is taken: " + dir.File("dangling") + " (a link)");
  EXPECT_EQ(ClaimRecordFile(target, made),
            "The file name is taken: " + target + " (a file the recording did not make)");
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
  EXPECT_EQ(Slurp(target), "kept");
  EXPECT_EQ(ClaimRecordFile(dir.File("pipe"), made), "");
  EXPECT_EQ(made.SinkLocation(), dir.File("pipe")) << "a pipe is written under its own name";
  EXPECT_EQ(ClaimRecordFile(dir.File("missing/clip.mkv"), made),
            "The file cannot be opened for writing: " + dir.File("missing/clip.mkv") +
                " (no such file or directory)");
  const std::string own = dir.File("own.mkv");
  ASSERT_EQ(ClaimRecordFile(own, made), "");
  std::ofstream(own) << "first recording";
  EXPECT_EQ(ClaimRecordFile(own, made), "") << "a file this process made is made again";
  EXPECT_EQ(std::filesystem::file_size(own), 0u);
}

// What a sink reports about the file it was given is told with the file's name, while the
// file is held and for it alone; the descriptor goes when the sink is done with the file.
TEST(RecordSinkFiles, WhatTheSinkReportsNamesTheFile) {
  TempDir dir;
  const std::string name = dir.File("clip.ts");
  TMadeRecordFile made;
  ASSERT_EQ(ClaimRecordFile(name, made), "");
  const std::string location = made.SinkLocation();
  ASSERT_EQ(location.rfind("/proc/self/fd/", 0), 0u) << location;
  const size_t before = OpenDescriptors();
  TRecordSinkFiles files;
  files.Keep(std::move(made));
  EXPECT_EQ(OpenDescriptors(), before) << "the descriptor is handed over, not copied";
  EXPECT_EQ(files.FileName(location), name);
  EXPECT_EQ(files.FileName(dir.File("other.ts")), dir.File("other.ts"));
  const std::string other = "/proc/self/fd/" + std::to_string(before + 1000);
  EXPECT_EQ(files.NameFiles("Could not open file \"" + location + "\" for writing; " + other + " " +
                            location + "0"),
            "Could not open file \"" + name + "\" for writing; " + other + " " + location + "0");
  // Opening the location reaches the file made even when its name was swapped for a link.
  const std::string victim = dir.File("victim");
  std::ofstream(victim) << "kept";
  ASSERT_EQ(::rename(name.c_str(), (name + ".away").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
  std::ofstream(location, std::ios::trunc) << "recorded";
  EXPECT_EQ(Slurp(victim), "kept");
  EXPECT_EQ(Slurp(name + ".away"), "recorded");
  files.Close(location);
  EXPECT_EQ(files.Count(), 0u);
  EXPECT_EQ(OpenDescriptors(), before - 1);
  EXPECT_EQ(files.FileName(location), location);
}

}  // namespace
}  // namespace flumari::test
