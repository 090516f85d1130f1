// Frames, the single-slot frame buffer, the letterbox and the track descriptions.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>

#include "engine/FlumariTracks.h"
#include "engine/FlumariVideoFrame.h"
#include "engine/FlumariVideoOutput.h"

namespace flumari {
namespace {

// Byte i holds i modulo 256. The tests ask for at most 32 bytes, so a byte's value is its offset
// in the source, and a wrong row start shows up in the comparison.
std::vector<uint8_t> Ramp(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  std::iota(data.begin(), data.end(), uint8_t(0));
  return data;
}

TEST(VideoFrame, AssignPixelsHonoursTheSourceStride) {
  // At 4 bytes a pixel, 12 is a tight row of 3 pixels and 16 adds 4 padding bytes. With 16, row 1
  // starts at source byte 16 but at byte 12 of the frame.
  for (int32_t sourceStride : {12, 16}) {
    const std::vector<uint8_t> source = Ramp(size_t(sourceStride) * 2);
    TGstVideoFrame frame;
    frame.AssignPixels(source.data(), 3, 2, sourceStride, 7);
    EXPECT_EQ(frame.Stride, 12);
    // Fatal, because the loop below reads 12 bytes from each row and would run past a shorter
    // array.
    ASSERT_EQ(frame.Pixels.size(), 24u);
    EXPECT_EQ(frame.Timestamp, 7);
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < 12; ++i) EXPECT_EQ(frame.ScanLine(row)[i], source[row * sourceStride + i]);
  }
}

TEST(VideoFrame, ScanLineOutsideThePictureRaises) {
  const std::vector<uint8_t> source = Ramp(16);
  TGstVideoFrame frame;
  frame.AssignPixels(source.data(), 2, 2, 8, -1);
  // The first row past the end and the nearest one before the start, so both bounds are checked.
  for (int32_t row : {2, -1}) {
    try {
      frame.ScanLine(row);
      // Reached only when ScanLine returns; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << row;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "Row " + std::to_string(row) + " outside the picture of 2 rows");
    }
  }
}

TEST(VideoFrameBuffer, StoreAndFetchHandOverWithoutCopy) {
  TGstVideoFrameBuffer buffer;
  const std::vector<uint8_t> first = Ramp(4 * 4 * 2), second(4 * 4 * 2, 0xAB);
  TGstVideoFrame view;
  EXPECT_FALSE(buffer.Fetch(view));
  EXPECT_TRUE(buffer.Store(first.data(), 4, 2, 16, 1));
  // Store's result tells whether the slot was free. The newer frame wins, so the Fetch below
  // yields timestamp 2.
  EXPECT_FALSE(buffer.Store(second.data(), 4, 2, 16, 2)) << "an unfetched frame was overwritten";
  ASSERT_TRUE(buffer.Fetch(view));
  EXPECT_EQ(view.Timestamp, 2);
  EXPECT_EQ(view.Pixels, second);
  EXPECT_FALSE(buffer.Fetch(view));
  // Counts frames stored, including the overwritten one, not frames fetched.
  EXPECT_EQ(buffer.FrameCount(), 2);

  // The arrays travel in a circle: the slot reuses what the view gave back.
  const uint8_t* viewArray = view.Pixels.data();
  // The slot has to take a second array here because the view still holds the first. The next
  // Fetch swaps the two, so the fourth Store writes into the first array again, and the last Fetch
  // brings it back to the view.
  EXPECT_TRUE(buffer.Store(first.data(), 4, 2, 16, 3));
  ASSERT_TRUE(buffer.Fetch(view));
  const uint8_t* slotArray = view.Pixels.data();
  EXPECT_NE(slotArray, viewArray);
  EXPECT_TRUE(buffer.Store(second.data(), 4, 2, 16, 4));
  ASSERT_TRUE(buffer.Fetch(view));
  EXPECT_EQ(view.Pixels.data(), viewArray);
  EXPECT_EQ(view.Pixels, second);

  buffer.Clear();
  EXPECT_FALSE(buffer.Fetch(view));
  EXPECT_EQ(buffer.FrameCount(), 4);
}

// A producer's frame over memory the test owns, as a sink's mapped buffer would be.
struct HeldFrame : TGstSharedFrame {
  HeldFrame(std::vector<uint8_t> rows, int32_t width, int32_t height, int32_t stride, int64_t timestamp)
      : Rows(std::move(rows)) {
    // Taken from the member, not from the parameter, which has been moved from. The pointer is
    // valid as long as this object lives and Rows is not resized.
    Pixels = Rows.data();
    Width = width;
    Height = height;
    Stride = stride;
    Timestamp = timestamp;
  }
  std::vector<uint8_t> Rows;
};

TEST(VideoFrameBuffer, SharedFramesAreHandedOverAsTheyAreAndCopiedOnlyByFetch) {
  TGstVideoFrameBuffer buffer;
  // 2 x 2 pixels in rows of 12 bytes: Fetch copies 8 bytes of each row.
  auto first = std::make_shared<HeldFrame>(Ramp(24), 2, 2, 12, 1);
  auto second = std::make_shared<HeldFrame>(std::vector<uint8_t>(24, 0xCD), 2, 2, 12, 2);
  // Weak pointers show when a frame is released without keeping it alive themselves.
  const std::weak_ptr<const TGstSharedFrame> firstGone = first, secondGone = second;
  EXPECT_TRUE(buffer.Share(first));
  EXPECT_FALSE(buffer.Share(second)) << "an unfetched frame was overwritten";
  // The test's own reference must go first; after that only a reference kept in the buffer could
  // hold the frame.
  first.reset();
  EXPECT_TRUE(firstGone.expired()) << "the overwritten frame is released at once";

  std::shared_ptr<const TGstSharedFrame> shown;
  ASSERT_TRUE(buffer.FetchShared(shown));
  EXPECT_EQ(shown.get(), second.get()) << "handed over, not copied";
  EXPECT_FALSE(buffer.FetchShared(shown));
  TGstVideoFrame view;
  EXPECT_FALSE(buffer.Fetch(view)) << "fetched already";

  // Fetch copies a shared frame, row by row, and lets it go.
  auto third = std::make_shared<HeldFrame>(Ramp(24), 2, 2, 12, 3);
  const std::weak_ptr<const TGstSharedFrame> thirdGone = third;
  // Moved in, so that the buffer is the only owner and the expiry below proves that Fetch released
  // the frame.
  EXPECT_TRUE(buffer.Share(std::move(third)));
  ASSERT_TRUE(buffer.Fetch(view));
  EXPECT_TRUE(thirdGone.expired());
  EXPECT_EQ(view.Width, 2);
  EXPECT_EQ(view.Stride, 8);
  EXPECT_EQ(view.Timestamp, 3);
  // Row 1 starts at source byte 12; the padding, bytes 8 to 11 and 20 to 23, is left out.
  const std::vector<uint8_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(view.Pixels, expected);

  // A copied frame is no shared one; a shared frame replaces a copied one, and Clear drops it.
  EXPECT_TRUE(buffer.Store(expected.data(), 2, 2, 8, 4));
  // The refusal must not use up the copied frame: it is still waiting, which is why Share returns
  // false below.
  EXPECT_FALSE(buffer.FetchShared(shown));
  EXPECT_EQ(shown.get(), second.get()) << "left as it was";
  auto fifth = std::make_shared<HeldFrame>(std::vector<uint8_t>(24, 0xEF), 2, 2, 12, 5);
  const std::weak_ptr<const TGstSharedFrame> fifthGone = fifth;
  EXPECT_FALSE(buffer.Share(std::move(fifth)));
  buffer.Clear();
  EXPECT_TRUE(fifthGone.expired());
  EXPECT_FALSE(buffer.Fetch(view));
  // Four shared frames and one stored; Clear does not reset the count.
  EXPECT_EQ(buffer.FrameCount(), 5);
  shown.reset();
  // With shown and second gone, no owner is left, so the buffer kept no reference after handing
  // the frame over.
  second.reset();
  EXPECT_TRUE(secondGone.expired());
}

// Valid is the expected return value and Rect the expected output, also for a refused area.
struct LetterboxCase {
  int32_t AreaWidth, AreaHeight, VideoWidth, VideoHeight;
  bool Keep, Valid;
  TGstVideoRect Rect;
};

TEST(Letterbox, RectangleOfTheTable) {
  // First row: 640 * 1080 / 1920 gives a height of 360, and (480 - 360) / 2 a top of 60. In the
  // sixth, 16 * 10 / 4000 is below one pixel, so the height is held at 1 and the top is 15 / 2,
  // cut to 7. The last area is one pixel narrower than the 16 accepted above it.
  const LetterboxCase cases[] = {
      {640, 480, 1920, 1080, true, true, {0, 60, 640, 360}},
      {400, 400, 768, 576, true, true, {0, 50, 400, 300}},
      {1000, 300, 640, 480, true, true, {300, 0, 400, 300}},
      {1000, 300, 640, 480, false, true, {0, 0, 1000, 300}},
      {640, 480, 0, 0, true, true, {0, 0, 640, 480}},
      {16, 16, 4000, 10, true, true, {0, 7, 16, 1}},
      {15, 100, 640, 480, true, false, {0, 0, 0, 0}},
  };
  for (const LetterboxCase& c : cases) {
    TGstVideoRect rect;
    bool known = false;
    EXPECT_EQ(LetterboxRect(c.AreaWidth, c.AreaHeight, c.VideoWidth, c.VideoHeight, c.Keep, rect, known), c.Valid);
    // Tells whether the video size is known, independently of the result: the refused area still
    // reports true.
    EXPECT_EQ(known, c.VideoWidth > 0);
    EXPECT_EQ(rect, c.Rect) << c.AreaWidth << "x" << c.AreaHeight << " " << rect.Left << "," << rect.Top << " "
                            << rect.Width << "x" << rect.Height;
  }
}

TEST(Renderers, TableAndPlatform) {
  EXPECT_EQ(VideoRendererName(gvrDirect3D11), "Direct3D 11");
  EXPECT_EQ(VideoRendererSink(gvrXVideo), "xvimagesink");
  EXPECT_EQ(VideoRendererSink(gvrCanvas), "");
  EXPECT_FALSE(RendererAllowed(gvrDirect3D9));
  EXPECT_TRUE(RendererAllowed(gvrCustom));
  EXPECT_TRUE(RendererAvailable(gvrCanvas));
  EXPECT_FALSE(RendererAvailable(gvrDirect3D12));
}

TEST(Tracks, Descriptions) {
  TGstTrackInfo full;
  full.Title = "Commentary";
  full.Language = "en";
  full.Codec = "AAC";
  full.Channels = 2;
  full.Rate = 48000;
  // A copy of the full track, so only the missing title and the fractional rate differ: 44100
  // becomes 44.1, while 48000 is written without decimals.
  TGstTrackInfo cd = full;
  cd.Title.clear();
  cd.Rate = 44100;
  TGstTrackInfo video;
  video.Width = 320;
  video.Height = 240;
  TGstTrackInfo halfKnown;
  // A width without a height gives no size, so the text falls back to the track number, which is
  // Index + 1: index 2 reads "Track 3".
  halfKnown.Width = 320;
  halfKnown.Index = 2;
  const std::pair<TGstTrackInfo, std::string> cases[] = {
      {full, "Commentary, en, AAC, 2 ch, 48 kHz"},
      {cd, "en, AAC, 2 ch, 44.1 kHz"},
      {video, "320x240"},
      {TGstTrackInfo(), "Track 1"},
      {halfKnown, "Track 3"},
  };
  for (const auto& [info, text] : cases) EXPECT_EQ(TrackDescription(info), text);
}

}  // namespace
}  // namespace flumari
