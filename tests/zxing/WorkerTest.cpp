// zxing-cpp 1.4's worker processes dying or hanging in the middle of reads: the calling
// process lives, never reads such a picture itself, reports the failure, and is never held
// up by a stuck worker; the next read works. The adapter used here has a worker that aborts
// on every picture while a marker file exists.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ReaderScenes.h"
#include "TestSupport.h"
#include "analysis/FlumariZXingLibrary.h"

namespace flumari::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends `signal` to every worker of this process, again and again, while it lives.
class WorkerSignaller {
 public:
  explicit WorkerSignaller(int signal) : Thread([this, signal] {
    while (!Done) {
      for (int pid : WorkerProcesses())
        if (kill(pid, signal) == 0) ++Sent;
      std::this_thread::sleep_for(1ms);
    }
  }) {}
  ~WorkerSignaller() { Stop(); }
  void Stop() {
    Done = true;
    if (Thread.joinable()) Thread.join();
  }
  std::atomic<int> Sent{0};

 private:
  std::atomic<bool> Done{false};
  std::thread Thread;
};

void ContinueEveryWorker() {
  for (int pid : WorkerProcesses()) kill(pid, SIGCONT);
}

Scene TwoCodeScene() {
  Scene scene;
  scene.Image = Background(1280, 720, 11);
  const SymbolFormat formats[] = {SymbolFormat::EAN13, SymbolFormat::QRCode};
  for (int i = 0; i < 2; ++i) {
    SymbolPlacement where;
    where.CenterX = 320 + 640 * i;
    where.CenterY = 360;
    where.Angle = 0.2;
    where.Module = 3;
    scene.Symbols.push_back(DrawSymbol(scene.Image, MakeSymbol(formats[i]), formats[i], where));
  }
  return scene;
}

class WorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Scratch = new ScratchDir();
    Marker = Scratch->Path() + "/abort";
    setenv("FLUMARI_TEST_ABORT_MARKER", Marker.c_str(), 1);  // workers inherit it
    LoadZXing(AbortingWorkerDir);
  }
  static void TearDownTestSuite() {
    delete Scratch;
    Scratch = nullptr;
  }
  void TearDown() override {
    std::filesystem::remove(Marker);
    ContinueEveryWorker();
  }

  static void SetAborting(bool aborting) {
    if (aborting)
      WriteText(Marker, "abort");
    else
      std::filesystem::remove(Marker);
  }

  static CRead ReadC(const TGstLumaImage& image) { return ReadThroughC(image); }

  static ScratchDir* Scratch;
  static std::string Marker;
};

ScratchDir* WorkerTest::Scratch = nullptr;
std::string WorkerTest::Marker;

TEST_F(WorkerTest, AWorkerThatDiesLeavesTheRequestUnreadAndSaysWhy) {
  const Scene scene = TwoCodeScene();
  struct Case {
    const char* Name;
    int Signal;  // sent by this test to every worker; 0: the worker aborts by itself
    const char* Reason;
  };
  const Case cases[] = {{"worker aborts", 0, "signal 6"}, {"worker killed by its pid", SIGKILL, "signal 9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CRead failed;
    if (c.Signal == 0) {
      SetAborting(true);
      failed = ReadC(scene.Image);
      SetAborting(false);
    } else {
      WorkerSignaller killer(c.Signal);
      failed = ReadC(scene.Image);
      killer.Stop();
      EXPECT_GT(killer.Sent.load(), 0);
    }
    // Nothing of that picture was read here (1.4 would abort here as it did there): the
    // answer holds what the passes before had read and the last error says what happened to
    // the worker. A killed worker may also have been replaced by one that answered before it
    // was killed in turn: then the read is whole and no error is left.
    EXPECT_TRUE(failed.Answered);
    if (c.Signal == 0) {
      EXPECT_TRUE(failed.Texts.empty()) << failed.Texts.size() << " codes read";
    }
    if (c.Signal == 0 || !failed.Error.empty()) {
      EXPECT_NE(failed.Error.find("zxing-cpp worker"), std::string::npos) << failed.Error;
      EXPECT_NE(failed.Error.find(c.Reason), std::string::npos) << failed.Error;
    } else {
      EXPECT_EQ(failed.Texts.size(), 2u);
    }

    const CRead next = ReadC(scene.Image);
    EXPECT_EQ(next.Texts.size(), 2u) << next.Error;
    EXPECT_EQ(next.Error, "");
  }
}

TEST_F(WorkerTest, DeathsDuringTheCrossCheckLeaveTheCodeUnconfirmed) {
  const Scene scene = TwoCodeScene();
  TGstZXingDecoder decoder;
  decoder.SetLibraryPath(AbortingWorkerDir);
  RelayDecoder relay(decoder);
  TGstBarcodeReader reader;
  reader.SetLabelImages(false);
  reader.SetKeepImage(false);
  ASSERT_TRUE(reader.CrossCheck());
  SetReadingMode(reader, decoder, ReadingMode::LocatorZXing);
  reader.SetDecoder(&relay);

  // Every worker aborts from the first read of a code on: the confirming reads die.
  relay.BeforeDecode = [&relay](int, const TGstLumaImage&) {
    for (const auto& call : relay.Calls)
      if (!call.Reads.empty()) return SetAborting(true);
  };
  auto scan = reader.ReadImage(&scene.Image);
  relay.BeforeDecode = nullptr;
  SetAborting(false);
  ASSERT_FALSE(scan->Codes.empty());
  for (const auto& code : scan->Codes) {
    if (!flumari::IsMatrixFormat(code->Format)) {
      EXPECT_EQ(CheckToText(*code), "unconfirmed") << code->Text;
    }
  }

  scan = reader.ReadImage(&scene.Image);
  const ReadTally tally = TallyCodes(scene, *scan);
  EXPECT_EQ(tally.Correct, 2);
  for (const auto& code : scan->Codes) {
    if (!flumari::IsMatrixFormat(code->Format)) {
      EXPECT_EQ(CheckToText(*code), "confirmed") << code->Text;
    }
  }
}

// A stopped worker holds a read until its time-out. Meanwhile the user-interface thread
// takes the decoder away or frees it without waiting; the reads after that work.
TEST_F(WorkerTest, AStoppedWorkerNeverHoldsUpTheUserInterfaceThread) {
  const Scene scene = TwoCodeScene();
  TGstBarcodeReader reader;
  reader.SetLabelImages(false);
  reader.SetKeepImage(false);
  for (bool freeIt : {false, true}) {
    SCOPED_TRACE(freeIt ? "decoder freed" : "decoder taken away");
    auto decoder = std::make_unique<TGstZXingDecoder>();
    decoder->SetLibraryPath(AbortingWorkerDir);
    SetReadingMode(reader, *decoder, ReadingMode::LocatorZXing);
    reader.ReadImage(&scene.Image);  // leaves an idle worker, which is stopped first
    {
      WorkerSignaller stopper(SIGSTOP);
      while (stopper.Sent.load() == 0) std::this_thread::sleep_for(1ms);
      std::atomic<bool> readDone{false};
      double readSeconds = 0;
      std::thread read([&] {
        const auto start = Clock::now();
        reader.ReadImage(&scene.Image);
        readSeconds = SecondsSince(start);
        readDone = true;
      });
      std::this_thread::sleep_for(200ms);  // the read now waits on a stopped worker
      EXPECT_FALSE(readDone.load());

      const auto start = Clock::now();
      if (freeIt)
        decoder.reset();
      else
        reader.SetDecoder(nullptr);
      EXPECT_LT(SecondsSince(start), 1.0);
      read.join();
      // The worker's time-out ends the wait; the read then finds no decoder.
      EXPECT_LT(readSeconds, 30.0);
    }
    ContinueEveryWorker();

    TGstZXingDecoder fresh;
    fresh.SetLibraryPath(AbortingWorkerDir);
    SetReadingMode(reader, fresh, ReadingMode::LocatorZXing);
    const auto scan = reader.ReadImage(&scene.Image);
    EXPECT_EQ(TallyCodes(scene, *scan).Correct, 2);
    reader.SetDecoder(nullptr);
  }
}

// The decoder is taken away, put back and freed while reads run on another thread.
TEST_F(WorkerTest, DecoderChangedOrFreedDuringReadsRepeatedly) {
  TGstLumaImage image = Background(320, 240, 5);
  SymbolPlacement where;
  where.CenterX = 160;
  where.CenterY = 120;
  DrawSymbol(image, MakeSymbol(SymbolFormat::Code128), SymbolFormat::Code128, where);
  TGstBarcodeReader reader;
  reader.SetLabelImages(false);
  reader.SetKeepImage(false);
  for (int round = 0; round < 20; ++round) {
    auto decoder = std::make_unique<TGstZXingDecoder>();
    decoder->SetLibraryPath(AbortingWorkerDir);
    SetReadingMode(reader, *decoder, ReadingMode::LocatorZXing);
    std::atomic<bool> stop{false};
    std::thread reads([&] {
      while (!stop) reader.ReadImage(&image);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 5));
    reader.SetDecoder(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    reader.SetDecoder(decoder.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    decoder.reset();
    stop = true;
    reads.join();
    EXPECT_EQ(reader.Decoder(), nullptr);
  }
}

}  // namespace
}  // namespace flumari::test
