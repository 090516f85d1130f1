// Workers that answer badly: garbage, more than a picture can hold, a code outside the
// picture, or a good reply a field at a time. Each is reported for what it did and ended within one time-out; the next read
// works. And a worker holds no descriptor of the program but its own socket.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodePictures.h"
#include "TestSupport.h"
#include "analysis/FlumariZXingLibrary.h"

namespace flumari::test {
namespace {

using Clock = std::chrono::steady_clock;

class BadWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Scratch = new ScratchDir();
    ModeFile = Scratch->Path() + "/mode";
    setenv("FLUMARI_TEST_WORKER_MODE", ModeFile.c_str(), 1);  // workers inherit it
    LoadZXing(MisbehavingWorkerDir);
  }
  static void TearDownTestSuite() {
    delete Scratch;
    Scratch = nullptr;
  }
  void TearDown() override { SetMode(""); }

  static void SetMode(const std::string& mode) { WriteText(ModeFile, mode + "\n"); }
  static TGstLumaImage CodePicture() {
    TGstLumaImage picture = BlankPicture(160, 160);
    DrawCentredCode(picture, CodeKind::QRCode, "flumari", 4);
    return picture;
  }

  static ScratchDir* Scratch;
  static std::string ModeFile;
};

ScratchDir* BadWorkerTest::Scratch = nullptr;
std::string BadWorkerTest::ModeFile;

TEST_F(BadWorkerTest, ABadReplyIsReportedAsSuchWithinOneTimeOut) {
  const TGstLumaImage picture = CodePicture();
  struct Case {
    const char* Mode;
    std::string Error;
  };
  const std::string worker = "the zxing-cpp worker ";
  const Case cases[] = {
      {"garbage", " sent a bad reply on a 160 x 160 picture (it does not start as a reply) and was ended"},
      {"oversized", " sent a bad reply on a 160 x 160 picture (it is larger than 274944 bytes) and was ended"},
      {"far", " sent a bad reply on a 160 x 160 picture (a code of it lies at 2147483647, 1, far outside the "
              "picture) and was ended"},
      // 15 fields at 600 ms each: 9 s, where a picture this size may take 2025 ms in all.
      {"trickle", " gave no answer on a 160 x 160 picture within 2025 ms and was ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    SetMode(c.Mode);
    const auto start = Clock::now();
    const CRead bad = ReadThroughC(picture);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(bad.Answered);
    EXPECT_TRUE(bad.Texts.empty()) << bad.Texts.size() << " codes, the first of " << bad.Texts[0].size() << " bytes";
    EXPECT_EQ(bad.Error.rfind(worker, 0), 0u) << bad.Error;
    const size_t pid = bad.Error.find(' ', worker.size());
    EXPECT_EQ(bad.Error.substr(pid == std::string::npos ? 0 : pid), c.Error);
    EXPECT_LT(seconds, 6.0);

    SetMode("");
    const CRead next = ReadThroughC(picture);
    EXPECT_EQ(next.Texts, std::vector<std::string>{"flumari"}) << next.Error;
    EXPECT_EQ(next.Error, "");
  }
}

std::set<std::string> OpenDescriptors(int pid) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ignored;
    names.insert(entry.path().filename().string() + " " + std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  return names;
}

TEST_F(BadWorkerTest, AWorkerHoldsNothingOfTheProgramButItsSocket) {
  // Workers started before hold nothing of this test: end them, so that the read starts one.
  for (int pid : WorkerProcesses()) {
    kill(pid, SIGKILL);
    siginfo_t info{};
    waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);  // dead, reaped by the pool later
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);  // without close-on-exec, as a test runner's pipe is
  const CRead read = ReadThroughC(CodePicture());
  EXPECT_EQ(read.Texts, std::vector<std::string>{"flumari"}) << read.Error;
  const std::vector<int> workers = WorkerProcesses();
  ASSERT_FALSE(workers.empty());
  for (int pid : workers) {
    const std::set<std::string> open = OpenDescriptors(pid);
    ASSERT_EQ(open.size(), 4u) << pid;
    auto at = open.begin();
    EXPECT_EQ(*at++, "0 /dev/null");
    EXPECT_EQ(*at++, "1 /dev/null");
    EXPECT_EQ(*at++, "2 /dev/null");
    EXPECT_EQ(at->rfind("3 socket:", 0), 0u) << *at;
  }
  // The pipe's reader sees its end once this program closes the writing end.
  close(ends[1]);
  pollfd p{ends[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "a worker holds the pipe's writing end";
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  close(ends[0]);
}

}  // namespace
}  // namespace flumari::test
