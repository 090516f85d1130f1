// The toolkit-neutral layout, bitmaps, lists and memo lines, without a display.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "GalleryForm.h"

namespace flumari::ui {

// For readable failures.
void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

namespace {

using testing::ExpectedLayout;
using testing::GalleryForm;

// GoogleTest builds a fresh fixture for each test, so a form that one test resizes, scales or
// constrains never reaches the next.
class LayoutTest : public ::testing::Test {
 protected:
  // Must stay above Form: members are built in declaration order, and Form's initializer passes
  // this object's address to the constructor.
  base::Component Owner;
  GalleryForm* Form = new GalleryForm(&Owner);
};

TEST_F(LayoutTest, AlignAnchorsAndSpacingAt96) {
  // Member is a pointer to a member that itself holds a control pointer, hence the second
  // dereference. One table row carries the rectangles for this test and the next two.
  for (const auto& e : ExpectedLayout()) EXPECT_EQ((Form->*e.Member)->BoundsRect(), e.At96) << e.Name;
}

TEST_F(LayoutTest, AnchorsFollowAResizedForm) {
  Form->SetClientSize(800, 600);
  for (const auto& e : ExpectedLayout()) EXPECT_EQ((Form->*e.Member)->BoundsRect(), e.Resized) << e.Name;
  // And back: anchored controls return to where they were built.
  Form->SetClientSize(640, 480);
  for (const auto& e : ExpectedLayout()) EXPECT_EQ((Form->*e.Member)->BoundsRect(), e.At96) << e.Name;
}

TEST_F(LayoutTest, ScaledTo144PixelsPerInch) {
  Form->ScaleBy(144, 96);
  // FromBounds takes a width and height, not a second corner: the 640 by 480 client area times
  // 144/96 gives 960 by 720.
  EXPECT_EQ(Form->BoundsRect(), Rect::FromBounds(60, 45, 960, 720));
  for (const auto& e : ExpectedLayout()) EXPECT_EQ((Form->*e.Member)->BoundsRect(), e.At144) << e.Name;
}

TEST_F(LayoutTest, HiddenControlsLeaveTheirSpace) {
  Form->BottomPanel->Hide();
  // The panel's 60 pixels go to its neighbours: the bottom edge moves from 397 to 457. The canvas
  // ends at 453 because it keeps a gap of 4.
  EXPECT_EQ(Form->LeftPanel->BoundsRect(), (Rect{0, 40, 150, 457}));
  EXPECT_EQ(Form->Canvas->BoundsRect(), (Rect{154, 44, 471, 453}));
  Form->BottomPanel->Show();
  EXPECT_EQ(Form->LeftPanel->BoundsRect(), (Rect{0, 40, 150, 397}));
}

TEST_F(LayoutTest, ConstraintsHoldAlignedAndAnchoredControls) {
  // The third number is the maximum width and zeros set no limit, so the panel shrinks from 150 to
  // 100 pixels.
  Form->LeftPanel->SetConstraints({0, 0, 100, 0});
  EXPECT_EQ(Form->LeftPanel->BoundsRect(), (Rect{0, 40, 100, 397}));
  Form->LocationEdit->SetConstraints({0, 0, 350, 0});
  Form->SetClientSize(900, 480);
  // The wider form would stretch the edit, but the limit stops it at 112 + 350 = 462 with its left
  // edge unmoved.
  EXPECT_EQ(Form->LocationEdit->BoundsRect(), (Rect{112, 6, 462, 34}));
  // A form squeezed below what its aligned controls need leaves nothing inverted.
  Form->SetClientSize(100, 30);
  for (Control* c : Form->Controls()) {
    EXPECT_GE(c->Width(), 0) << c->Name();
    EXPECT_GE(c->Height(), 0) << c->Name();
  }
}

TEST_F(LayoutTest, SplitterResizesItsNeighbourWithinLimits) {
  EXPECT_EQ(Form->LogSplitter->ResizeControl(), Form->Log);
  Form->LogSplitter->MoveBy(40);  // towards the inside: the memo grows
  EXPECT_EQ(Form->Log->Width(), 200);
  // The memo is aligned to the right edge of the 640 pixel client area, so a width of 200 puts its
  // left side at 440, with the 5 pixel splitter just before it.
  EXPECT_EQ(Form->LogSplitter->BoundsRect(), (Rect{435, 40, 440, 397}));
  Form->LogSplitter->MoveBy(-1000);
  EXPECT_EQ(Form->Log->Width(), Form->LogSplitter->MinSize());
  Form->LogSplitter->MoveBy(10000);  // the client control keeps its minimum
  EXPECT_EQ(Form->Canvas->Width(), Form->LogSplitter->MinSize());
}

// Worked example for the first case: 1920x1080 fitted into 400x400 is limited by width, giving a
// height of 1080 * 400 / 1920 = 225. Centring leaves (400 - 225) / 2 = 87.5, cut to 87, so the
// picture spans 87 to 312.
TEST(ImageLayout, DestinationRectangle) {
  struct Case {
    int PicW, PicH, ClientW, ClientH;
    bool Center, Proportional, Stretch;
    Rect Expected;
  } cases[] = {
      {1920, 1080, 400, 400, true, true, true, {0, 87, 400, 312}},
      {4, 3, 1000, 300, true, true, true, {300, 0, 700, 300}},
      {4, 3, 1000, 300, false, false, true, {0, 0, 1000, 300}},
      {100, 50, 400, 400, true, true, false, {150, 175, 250, 225}},  // proportional only shrinks
      {800, 400, 400, 400, false, true, false, {0, 0, 400, 200}},
      {100, 50, 400, 400, false, false, false, {0, 0, 100, 50}},
  };
  for (const Case& c : cases) {
    base::Component owner;
    auto* image = new Image(&owner);
    image->SetBounds(0, 0, c.ClientW, c.ClientH);
    image->SetPicture(Bitmap(c.PicW, c.PicH));
    image->SetCenter(c.Center);
    image->SetProportional(c.Proportional);
    image->SetStretch(c.Stretch);
    EXPECT_EQ(image->DestRect(), c.Expected) << c.PicW << "x" << c.PicH << " in " << c.ClientW << "x" << c.ClientH;
  }
}

TEST(BitmapRows, TwentyFourAndThirtyTwoBitRowsWithPadding) {
  // Two pixels a row, blue first, with padding bytes after each row.
  const uint8_t rows24[] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE};
  const uint8_t rows32[] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99};
  Bitmap a, b;
  // The stride of 8 is 2 * 3 pixel bytes plus 2 of padding. If the loader ignored it, the second
  // row would start at the 0xEE bytes.
  a.LoadFromRows(2, 2, PixelFormat::Bits24, rows24, 8);
  b.LoadFromRows(2, 2, PixelFormat::Bits32, rows32, 8);
  for (const Bitmap* bmp : {&a, &b}) {
    EXPECT_EQ(bmp->Pixel(0, 0), Color::Rgb(3, 2, 1));
    EXPECT_EQ(bmp->Pixel(1, 1), Color::Rgb(12, 11, 10));
  }
  // Bottom-up rows through a negative stride.
  Bitmap flipped;
  // The pointer starts at the last stored row and the stride steps back, so row 0 reads bytes 7,
  // 8, 9 and row 1 reads the start of the array.
  flipped.LoadFromRows(2, 2, PixelFormat::Bits32, rows32 + 8, -8);
  EXPECT_EQ(flipped.Pixel(0, 0), Color::Rgb(9, 8, 7));
  EXPECT_THROW(a.ScanLine(2), EUiError);
  EXPECT_THROW(a.Pixel(-1, 0), EUiError);
  // Four 24-bit pixels need 12 bytes, more than the stride of 8.
  EXPECT_THROW(a.LoadFromRows(4, 1, PixelFormat::Bits24, rows24, 8), EUiError);
}

// A frame's array changes hands both ways, with the size it claims; a wrong size changes nothing.
TEST(BitmapRows, SwappedPixelsChangeHands) {
  Bitmap bmp(1, 1);
  bmp.SetPixel(0, 0, Color::Rgb(9, 9, 9));
  std::vector<uint8_t> frame = {1, 2, 3, 0, 4, 5, 6, 0};
  // Taken before the swap, since afterwards the vector holds the bitmap's former array. Equal
  // addresses then prove that no pixels were copied.
  const uint8_t* frameData = frame.data();
  // Two 24-bit pixels take 6 bytes, yet the accepted array has 8: rows are padded to a multiple of
  // four.
  bmp.SwapPixels(2, 1, PixelFormat::Bits24, frame);
  EXPECT_EQ(bmp.Data(), frameData);
  EXPECT_EQ(bmp.Width(), 2);
  EXPECT_EQ(bmp.Format(), PixelFormat::Bits24);
  EXPECT_EQ(bmp.Pixel(1, 0), Color::Rgb(6, 5, 4));
  ASSERT_EQ(frame.size(), 4u);
  EXPECT_EQ(frame[0], 9);  // the bitmap's old pixel, blue first
  // A 2x2 picture at 32 bits needs 16 bytes, so 12 must be refused with both sides left as they
  // were.
  std::vector<uint8_t> wrong(12);
  EXPECT_THROW(bmp.SwapPixels(2, 2, PixelFormat::Bits32, wrong), EUiError);
  EXPECT_EQ(wrong.size(), 12u);
  EXPECT_EQ(bmp.Width(), 2);
  EXPECT_EQ(bmp.Pixel(0, 0), Color::Rgb(3, 2, 1));
}

TEST(BitmapPng, SavedPictureReadsBack) {
  Bitmap bmp(3, 2, PixelFormat::Bits24);
  bmp.SetPixel(0, 0, Color::Rgb(255, 0, 0));
  bmp.SetPixel(2, 1, Color::Rgb(1, 2, 3));
  const std::string name = ::testing::TempDir() + "flumari_ui_bitmap.png";
  bmp.SaveToFile(name);

  // Reads the file with libpng directly, so that an error shared by the bitmap's own saving and
  // loading could not hide.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, name.c_str()));
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it: 3 * 2 * 3 = 18 bytes.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 3), (std::vector<uint8_t>{255, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(pixels.end() - 3, pixels.end()), (std::vector<uint8_t>{1, 2, 3}));
  std::remove(name.c_str());

  EXPECT_THROW(Bitmap().SaveToPng(name), EUiError);
  EXPECT_THROW(bmp.SaveToPng("/nonexistent-dir/x.png"), EUiError);
}

TEST(ListsAndLines, ItemsSelectionAndEvents) {
  base::Component owner;
  auto* combo = new ComboBox(&owner);
  int changes = 0;
  combo->OnChange = [&](base::Component&) { ++changes; };
  combo->AddItem("automatic", 1);
  combo->AddItem("canvas", 5);
  combo->SetItemIndex(combo->IndexOfObject(5));
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(changes, 0);  // only the user's choice raises OnChange
  combo->NativeItemIndexChanged(0);
  EXPECT_EQ(changes, 1);
  // Only indexes 0 and 1 exist; one out of range clears the selection instead of throwing.
  combo->SetItemIndex(7);
  EXPECT_EQ(combo->ItemIndex(), -1);

  auto* radio = new RadioGroup(&owner);
  int clicks = 0;
  radio->OnClick = [&](base::Component&) { ++clicks; };
  radio->SetItems({"a", "b", "c"});
  radio->SetItemIndex(2);  // the program's change clicks too
  radio->NativeItemIndexChanged(0);
  EXPECT_EQ(clicks, 2);

  auto* spin = new SpinEdit(&owner);
  spin->SetRange(1, 500);
  spin->SetValue(0);
  EXPECT_EQ(spin->Value(), 1);
  spin->SetValue(9999);
  EXPECT_EQ(spin->Value(), 500);

  auto* memo = new Memo(&owner);
  memo->BeginUpdate();
  for (int i = 0; i < 5; ++i) memo->Append("line " + std::to_string(i));
  memo->DeleteLine(0);
  memo->EndUpdate();
  EXPECT_EQ(memo->LineCount(), 4);
  EXPECT_EQ(memo->Lines().front(), "line 1");
  // Four lines remain, so 3 is the last valid index.
  EXPECT_THROW(memo->DeleteLine(4), EUiError);
}

}  // namespace
}  // namespace flumari::ui
