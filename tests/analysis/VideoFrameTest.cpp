/*
 * Exercises how a video frame takes in pixels of four bytes, from raw memory with AssignPixels or
 * from another frame with Assign, and hands out rows with ScanLine. The tests fill a source with
 * counting bytes, so a wrong offset shows up as a wrong value. They also pin down what refused
 * calls throw and what empty input leaves behind.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "engine/FlumariVideoFrame.h"

namespace flumari {
namespace {

// Element i holds i + 1, so within the short lengths used here no source byte is zero or repeated.
std::vector<uint8_t> Sequence(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(1));
  return v;
}

TEST(VideoFrame, NewFrameIsZeroAndEmpty) {
  TGstVideoFrame frame;
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.Width, 0);
  EXPECT_EQ(frame.Stride, 0);
  EXPECT_EQ(frame.Timestamp, 0);
}

struct StrideCase {
  int32_t sourceStride;
};

class VideoFrameStride : public testing::TestWithParam<StrideCase> {};

// A 3 x 2 frame copies 12 bytes from each source row, whatever the source's row stride.
TEST_P(VideoFrameStride, CopiesTwelveBytesPerRow) {
  const int32_t stride = GetParam().sourceStride;
  const std::vector<uint8_t> source = Sequence(size_t(stride) * 2);
  TGstVideoFrame frame;
  frame.AssignPixels(source.data(), 3, 2, stride, 77);
  EXPECT_EQ(frame.Width, 3);
  EXPECT_EQ(frame.Height, 2);
  EXPECT_EQ(frame.Stride, 12);
  EXPECT_EQ(frame.Timestamp, 77);
  // Stops the test here on a wrong size, before the loop reads rows from the array.
  ASSERT_EQ(frame.Pixels.size(), 24u);
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(frame.ScanLine(row)[i], source[size_t(row * stride + i)]) << row << "," << i;
}

// Stride 16 leaves four bytes after each row that must be skipped; stride 12 has the rows back to
// back.
INSTANTIATE_TEST_SUITE_P(Strides, VideoFrameStride,
                         testing::Values(StrideCase{16}, StrideCase{12}));

// The pointer addresses the first row to copy and the stride leads to the next: row 0 comes from
// offset 4, row 1 from offset 0.
TEST(VideoFrame, NegativeStrideReadsBottomUp) {
  const std::vector<uint8_t> source = Sequence(8);
  TGstVideoFrame frame;
  frame.AssignPixels(source.data() + 4, 1, 2, -4, -1);  // row 0 is the second block
  EXPECT_EQ(frame.ScanLine(0)[0], 5);
  EXPECT_EQ(frame.ScanLine(1)[0], 1);
}

TEST(VideoFrame, ScanLineOutsideRaisesRangeError) {
  const std::vector<uint8_t> source = Sequence(16);
  TGstVideoFrame frame;
  frame.AssignPixels(source.data(), 2, 2, 8, 0);
  // The nearest bad index on either side. The exception is caught by hand because its text is
  // checked too.
  for (int row : {2, -1}) {
    try {
      frame.ScanLine(row);
      ADD_FAILURE() << "row " << row;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()),
                "Row " + std::to_string(row) + " outside the picture of 2 rows");
    }
  }
  // Fields set by hand that claim more rows than the pixels hold.
  frame.Height = 5;
  // Row 3 is now below Height but would start at byte 24 of a 16-byte array, so the check has to
  // look at the pixels as well.
  EXPECT_THROW(frame.ScanLine(3), std::out_of_range);
}

TEST(VideoFrame, AssignCopiesAndEmptyOtherClears) {
  const std::vector<uint8_t> source = Sequence(8);
  TGstVideoFrame a, b;
  a.AssignPixels(source.data(), 2, 1, 8, 5);
  b.Assign(a);
  EXPECT_EQ(b.Pixels, a.Pixels);
  EXPECT_EQ(b.Timestamp, 5);
  b.Assign(TGstVideoFrame());
  EXPECT_TRUE(b.IsEmpty());
  // An empty source resets the timestamp to -1 instead of passing on its own, which is 0 in a new
  // frame.
  EXPECT_EQ(b.Timestamp, -1);
  EXPECT_EQ(b.Width, 0);
  // An other frame whose fields claim more pixels than it holds is refused.
  a.Height = 3;
  // Three rows of 8 bytes need 24, but the array still holds 8.
  EXPECT_THROW(b.Assign(a), std::invalid_argument);
}

TEST(VideoFrame, ZeroSizeCopiesNothingAndBadSizesRaise) {
  TGstVideoFrame frame;
  // A null source is accepted when there is nothing to copy, and the given height is still stored.
  // The same null with a 1 x 1 size is refused below.
  frame.AssignPixels(nullptr, 0, 4, 0, 9);
  EXPECT_TRUE(frame.IsEmpty());
  EXPECT_EQ(frame.Height, 4);
  const uint8_t pixel[4] = {};
  EXPECT_THROW(frame.AssignPixels(pixel, -1, 1, 4, 0), std::invalid_argument);
  EXPECT_THROW(frame.AssignPixels(pixel, 1, -1, 4, 0), std::invalid_argument);
  // 2^29 pixels of four bytes make a row of 2^31 bytes, one more than int32_t can hold.
  EXPECT_THROW(frame.AssignPixels(pixel, 1 << 29, 1, 0, 0), std::invalid_argument);
  EXPECT_THROW(frame.AssignPixels(nullptr, 1, 1, 4, 0), std::invalid_argument);
  EXPECT_EQ(frame.Height, 4);  // unchanged by the refused calls
}

// Both shapes take 32 bytes, so the array must stay in place although the row length goes from 8
// to 16 bytes.
TEST(VideoFrame, SameSizeKeepsTheArray) {
  const std::vector<uint8_t> source = Sequence(32);
  TGstVideoFrame frame;
  frame.AssignPixels(source.data(), 2, 4, 8, 0);
  const uint8_t* before = frame.Pixels.data();
  frame.AssignPixels(source.data(), 4, 2, 16, 0);
  EXPECT_EQ(frame.Pixels.data(), before);
}

}  // namespace
}  // namespace flumari
