// A fragmented or segmented recording whose process is killed keeps what its finished
// fragments hold: the recording runs in a child process (this test program run again), which
// is killed with SIGKILL, and the files it left are read back with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/FlumariEngine.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/recording/RecordingHarness.h"

namespace flumari::test {
namespace {

constexpr const char* kOpenedMarker = "recording opened";

int EnvNumber(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

// The child: records the test source into $FLUMARI_KILL_FILE until it is killed. Run only by
// RecordKill.FinishedFragmentsSurviveAKill.
TEST(RecordKill, DISABLED_RecordsUntilKilled) {
  const char* file = std::getenv("FLUMARI_KILL_FILE");
  if (file == nullptr) GTEST_SKIP() << "run by RecordKill.FinishedFragmentsSurviveAKill";
  RecordingHarness h;
  h.E().Source().SetKind(gskTest);
  SetUpRecorder(h, file, grmEncode);
  TGstRecorderSettings& r = h.E().Recorder();
  r.Video().SetBitrate(200);  // a low rate: seconds would fit in a file sink's buffer
  r.SetSegmentDuration(EnvNumber("FLUMARI_KILL_SEGMENT_MS"));
  r.SetFragmentDuration(EnvNumber("FLUMARI_KILL_FRAGMENT_MS"));
  h.E().Play();
  ASSERT_TRUE(h.WaitForState(gesPlaying)) << h.Describe();
  h.E().StartRecording();
  ASSERT_TRUE(h.PumpUntil([&] { return !h.Files.empty(); }, 20000)) << h.Describe();
  std::printf("%s\n", kOpenedMarker);
  std::fflush(stdout);
  h.PumpFor(60000);
}

struct KillCase {
  const char* Name;
  int SegmentMs, FragmentMs;
  const char* Extension;
};

TEST(RecordKill, FinishedFragmentsSurviveAKill) {
  const KillCase cases[] = {{"fragments", 0, 500, ".mp4"}, {"segments", 1000, 0, ".mkv"}};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string file = dir.Path() + "/kill" + c.Extension;
    ChildProcess child({self, "--gtest_also_run_disabled_tests", "--gtest_filter=RecordKill.DISABLED_RecordsUntilKilled"},
                       ChildOptions{dir.File("child.log"),
                                    {},
                                    {"FLUMARI_KILL_FILE=" + file, "FLUMARI_KILL_SEGMENT_MS=" + std::to_string(c.SegmentMs),
                                     "FLUMARI_KILL_FRAGMENT_MS=" + std::to_string(c.FragmentMs)}});
    ASSERT_TRUE(child.WaitForLog(kOpenedMarker, 30000)) << child.LogTail();
    const auto opened = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    child.Kill(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.Wait(5000).has_value());
    const double recorded = std::chrono::duration<double>(killed - opened).count();
    // Every file left is readable; together they hold all but the fragment (or segment) that
    // was being written, and what the encoder and the queues still held.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      if (entry.path().extension() == c.Extension) files.push_back(entry.path().string());
    ASSERT_FALSE(files.empty()) << child.LogTail();
    double held = 0;
    for (const std::string& f : files) {
      const double length = StreamLength(f, "v");
      if (c.SegmentMs == 0 || f != *std::max_element(files.begin(), files.end())) {
        EXPECT_GT(length, 0) << f << " (" << std::filesystem::file_size(f) << " bytes)";
      }
      if (length > 0) held += length;
    }
    const double unit = (c.SegmentMs > 0 ? c.SegmentMs : c.FragmentMs) / 1000.0;
    EXPECT_GT(held, recorded - unit - 0.5) << "recorded for " << recorded << " s, " << files.size() << " files";
  }
}

}  // namespace
}  // namespace flumari::test
