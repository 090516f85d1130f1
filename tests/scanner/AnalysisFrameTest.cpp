// Analysis frames: reference counting, detached and expanded copies, and colour pictures
// converted by the real GStreamer from samples built with the bound functions.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "analysis/FlumariAnalysis.h"
#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

namespace flumari::test {
namespace {

// A GstSample begins with its GstMiniObject, so the cast reaches the reference count directly. The
// load is atomic because frames may give up their references on other threads, and it takes no
// reference that would change the number being tested.
int SampleRefs(GstSample* sample) {
  return __atomic_load_n(&reinterpret_cast<GstMiniObject*>(sample)->refcount, __ATOMIC_SEQ_CST);
}

// A sample of `caps` whose buffer holds `bytes`.
GstSampleRef MakeSample(const std::string& caps, const std::vector<uint8_t>& bytes) {
  GstCapsRef capsRef(api::gst_caps_from_string(caps.c_str()));
  GstBufferRef buffer(api::gst_buffer_new_allocate(nullptr, bytes.size(), nullptr));
  if (!bytes.empty()) api::gst_buffer_fill(buffer.get(), 0, bytes.data(), bytes.size());
  // The new sample takes its own references to buffer and caps, so the local ones may go at the
  // return. The caller gets a sample with a count of exactly 1, the base of every count checked
  // below.
  return GstSampleRef(api::gst_sample_new(buffer.get(), capsRef.get(), nullptr, nullptr));
}

// GStreamer pads GRAY8 rows to a multiple of four bytes by default. The widths used here, 8 and
// 64, need no padding, so the tightly packed rows of Ramp fit these caps; a width such as 10 would
// not.
std::string GrayCaps(int width, int height) {
  return "video/x-raw,format=GRAY8,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
         ",framerate=0/1";
}

// A horizontal ramp: pixel x of every row is 16 + 3 x.
std::vector<uint8_t> Ramp(int width, int height) {
  std::vector<uint8_t> bytes(size_t(width) * height);
  // Values stay distinct only up to width 80, where the last pixel is 16 + 3 * 79 = 253; pixel 80
  // would wrap to 0.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bytes[size_t(y) * width + x] = uint8_t(16 + 3 * x);
  return bytes;
}

class AnalysisFrameTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; the api functions that MakeSample calls are
  // bound at run time and need the library loaded.
  static void SetUpTestSuite() { GstLibrary()->Load(""); }
};

TEST_F(AnalysisFrameTest, HoldsItsOwnSampleReferenceUntilTheLastRelease) {
  GstSampleRef sample = MakeSample(GrayCaps(8, 4), Ramp(8, 4));
  auto* frame = new TGstAnalysisFrame(sample.get());
  EXPECT_TRUE(frame->HasSample());
  // One reference is the test's, the other the frame's own.
  EXPECT_EQ(SampleRefs(sample.get()), 2);
  EXPECT_EQ(frame->RefCount.load(), 1);
  EXPECT_EQ(frame->StreamTime, -1);
  EXPECT_EQ(frame->RunningTime, -1);
  EXPECT_EQ(frame->RecordingTime, -1);
  EXPECT_EQ(frame->FrameNumber, 0);
  EXPECT_FALSE(frame->LimitedRange);
  EXPECT_TRUE(frame->Luma->IsEmpty());
  // The count goes to 2 and back to 1, so the sample must still be held. The release after that is
  // the last one and deletes the frame, which must not be touched again.
  frame->AddRef();
  frame->Release();
  EXPECT_EQ(SampleRefs(sample.get()), 2);
  frame->Release();
  EXPECT_EQ(SampleRefs(sample.get()), 1);
}

TEST_F(AnalysisFrameTest, TwoThreadsDroppingTheLastReferencesFreeTheFrameOnce) {
  GstSampleRef sample = MakeSample(GrayCaps(8, 4), Ramp(8, 4));
  for (int round = 0; round < 200; ++round) {
    auto* frame = new TGstAnalysisFrame(sample.get());
    frame->AddRef();
    // Lets both threads go at the same moment, so that their releases overlap as often as
    // possible.
    std::barrier start(2);
    auto drop = [&] {
      start.arrive_and_wait();
      frame->Release();
    };
    std::thread other(drop);
    drop();
    // The count is settled only when both releases have returned, so the join has to come before
    // the check.
    other.join();
    ASSERT_EQ(SampleRefs(sample.get()), 1) << "round " << round;
  }
}

TEST_F(AnalysisFrameTest, DetachAndExpandedCopyWithoutTouchingTheFrame) {
  GstSampleRef sample = MakeSample(GrayCaps(8, 4), Ramp(8, 4));
  TGstAnalysisFrameRef frame(new TGstAnalysisFrame(sample.get()));
  frame->Luma->AssignGray(Ramp(8, 4).data(), 8, 4, 8);
  // Pixel 1 was 19. With pixel 0 at 16, the row now holds both ends of limited-range luma, which
  // expansion maps to 0 and 255: (235 - 16) * 255 / 219 = 255.
  frame->Luma->Pixels[1] = 235;
  frame->Luma->SetTransform(3, 4, 0.5, 2);
  frame->StreamTime = 11;
  frame->RunningTime = 22;
  frame->RecordingFile = "clip.mp4";
  frame->RecordingTime = 33;
  frame->FrameNumber = 44;
  frame->LimitedRange = true;

  TGstAnalysisFrameRef detached(frame->Detach());
  TGstAnalysisFrameRef expanded(frame->Expanded());
  EXPECT_FALSE(detached->HasSample());
  EXPECT_EQ(expanded->Sample, sample.get());
  // The test, the frame and the expanded copy hold one each; the detached copy holds none.
  EXPECT_EQ(SampleRefs(sample.get()), 3);
  for (TGstAnalysisFrame* copy : {detached.get(), expanded.get()}) {
    EXPECT_EQ(copy->RefCount.load(), 1);
    EXPECT_NE(copy->Luma.get(), frame->Luma.get());
    EXPECT_EQ(copy->Luma->Width, 8);
    EXPECT_EQ(copy->Luma->CenterX, 3);
    EXPECT_EQ(copy->Luma->Scale, 2);
    EXPECT_EQ(copy->StreamTime, 11);
    EXPECT_EQ(copy->RunningTime, 22);
    EXPECT_EQ(copy->RecordingFile, "clip.mp4");
    EXPECT_EQ(copy->RecordingTime, 33);
    EXPECT_EQ(copy->FrameNumber, 44);
  }
  EXPECT_TRUE(detached->LimitedRange);
  EXPECT_EQ(detached->Luma->Pixels, frame->Luma->Pixels);
  // The expanded pixels are full range already, so the flag is cleared and a second expansion is
  // not called for.
  EXPECT_FALSE(expanded->LimitedRange);
  EXPECT_EQ(expanded->Luma->Pixels[0], 0);    // 16
  EXPECT_EQ(expanded->Luma->Pixels[1], 255);  // 235
  EXPECT_EQ(frame->Luma->Pixels[0], 16);
  EXPECT_EQ(frame->Luma->Pixels[1], 235);

  // Copied before the frame goes, so that the comparison afterwards shows whether the detached
  // picture lived in the frame's memory.
  const std::vector<uint8_t> kept = detached->Luma->Pixels;
  frame.reset();
  expanded.reset();
  EXPECT_EQ(SampleRefs(sample.get()), 1);
  EXPECT_EQ(detached->Luma->Pixels, kept);
  EXPECT_EQ(detached->ToVideoFrame(), nullptr);  // no sample, no colour
}

TEST_F(AnalysisFrameTest, ToVideoFrameConvertsTheSampleAtTheRunningTime) {
  GstSampleRef sample = MakeSample(GrayCaps(64, 48), Ramp(64, 48));
  TGstAnalysisFrameRef frame(new TGstAnalysisFrame(sample.get()));
  frame->RunningTime = 123456789;
  std::unique_ptr<TGstVideoFrame> colour = frame->ToVideoFrame();
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->Width, 64);
  EXPECT_EQ(colour->Height, 48);
  EXPECT_EQ(colour->Stride, 64 * 4);
  EXPECT_EQ(colour->Timestamp, 123456789);
  for (int x : {0, 1, 30, 63}) {
    // The last row is reached only if stride and height are right.
    const uint8_t* pixel = colour->ScanLine(47) + x * 4;
    // Grey gives three equal colour channels, for instance 16 + 3 * 63 = 205 at the right edge;
    // the fourth byte is not checked. The tolerance of 1 allows for rounding in the conversion.
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(pixel[channel], 16 + 3 * x, 1) << x;
  }
  EXPECT_EQ(SampleRefs(sample.get()), 2);  // the input sample is never touched
}

TEST_F(AnalysisFrameTest, ConvertSampleToFrameFailuresGiveNullAndTheirReason) {
  struct Case {
    const char* Name;
    std::string Caps;  // empty: no sample at all
    size_t Bytes;
    const char* Error;  // the text, or its beginning
  };
  // The short buffer has 255 bytes where 8 x 8 pixels of four bytes need 256.
  const Case cases[] = {
      {"no sample", "", 0, "No video frame is available"},
      {"not video", "audio/x-raw,format=S16LE,rate=8000,channels=1,layout=interleaved", 64,
       "The frame could not be converted"},
      // Already BGRx of square pixels: the converter hands the short buffer through.
      {"short buffer", "video/x-raw,format=BGRx,width=8,height=8,framerate=0/1,pixel-aspect-ratio=1/1",
       8 * 8 * 4 - 1, "The converted frame is too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GstSampleRef sample;
    // Without caps the reference stays empty and a null sample is passed on.
    if (!c.Caps.empty()) sample = MakeSample(c.Caps, std::vector<uint8_t>(c.Bytes, 128));
    // Old text that every failure has to replace.
    std::string error = "stale";
    EXPECT_EQ(ConvertSampleToFrame(sample.get(), 5, error), nullptr);
    // The result is 0 only when the message starts with the expected text, so details may follow
    // it.
    EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace flumari::test
