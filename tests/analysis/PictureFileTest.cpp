/*
 * Checks the picture loaders against 16 x 8 pictures whose pixels follow from formulas, so
 * expected values are computed instead of stored. Suite set-up writes PNM and PNG references into
 * a temporary folder and has ImageMagick convert them into the other formats; the tests then read
 * that shared folder. Some tests patch header fields or build small files by hand and compare the
 * error text. Loads whose cost matters run in a forked child with a bounded address space, which
 * reports its result, peak memory and CPU time through a pipe.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/FlumariBarcodeReader.h"
#include "analysis/FlumariPictureFile.h"

namespace flumari {
namespace {

// The width is a multiple of 8, so a packed bitmap row fills exactly two bytes. The size also
// keeps the formulas below within a byte: red ends at 15 * 17 = 255, green at 7 * 36 = 252, blue
// at 22 * 8 = 176 and grey at 15 * 16 + 7 = 247.
constexpr int kW = 16, kH = 8;

// The reference pictures, known pixel by pixel.
uint8_t RefRed(int x, int y) { return uint8_t(x * 17); }
uint8_t RefGreen(int x, int y) { return uint8_t(y * 36); }
uint8_t RefBlue(int x, int y) { return uint8_t((x + y) * 8); }
// With y below 16 no two pixels share a grey, so a shifted or swapped row or column shows up:
// pixel 3, 2 is 50 and pixel 2, 3 is 35.
uint8_t RefGrey(int x, int y) { return uint8_t(x * 16 + y); }
bool RefBlack(int x, int y) { return (x + y) % 3 == 0; }
// Alpha runs from 0 in column 0 to 255 in column 15. It passes the middle between column 7 (119)
// and column 8 (136), which decides where the pixel test compares colours.
uint8_t RefAlpha(int x, int y) { return uint8_t(x * 17); }

// Selects which reference formulas a file is compared with. Loaded pictures have four channels
// whatever the kind, so Grey and Bitmap expect three equal colours and full alpha.
enum class Kind { Colour, Grey, Bitmap, Alpha };

// A file that cannot be opened gives an empty vector, not an error, so callers that index the
// result depend on the file having been made.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on hand for
// the load or shell command that follows.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Bitmaps have no maximum value, hence the flag: P6 gives "P6", a comment line, "16 8" and "255",
// while P4 stops after the size. Exactly one newline ends the header, because in the binary
// flavours the next byte is already a pixel.
std::string Header(const char* magic, bool withMax) {
  return std::string(magic) + "\n# made by the test\n" + std::to_string(kW) + " " +
         std::to_string(kH) + (withMax ? "\n255\n" : "\n");
}

// The references in every PNM flavour, written here byte by byte.
void WritePnmReferences(const std::string& dir) {
  std::string p6 = Header("P6", true), p5 = Header("P5", true), p4 = Header("P4", false);
  std::string p3 = Header("P3", true), p2 = Header("P2", true), p1 = Header("P1", false);
  // A maximum above 255 makes each sample two bytes wide. This header also leaves out the comment
  // line and puts everything on one line, so both header layouts get read.
  std::string p5wide = "P5 16 8 65535\n";
  for (int y = 0; y < kH; ++y) {
    uint8_t bits = 0;
    for (int x = 0; x < kW; ++x) {
      p6 += char(RefRed(x, y)), p6 += char(RefGreen(x, y)), p6 += char(RefBlue(x, y));
      p5 += char(RefGrey(x, y));
      // Writing the byte twice makes a 16-bit sample that scales back exactly: grey 50 becomes
      // 0x3232 = 12850, and 12850 * 255 / 65535 is 50.
      p5wide += char(RefGrey(x, y)), p5wide += char(RefGrey(x, y));  // v * 257
      p3 += std::to_string(RefRed(x, y)) + " " + std::to_string(RefGreen(x, y)) + " " +
            std::to_string(RefBlue(x, y)) + "\n";
      p2 += std::to_string(RefGrey(x, y)) + (x + 1 < kW ? " " : "\n");
      p1 += RefBlack(x, y) ? '1' : '0';  // plain bitmaps need no blanks
      // The leftmost pixel ends in the highest bit and black is 1. In row 0 the black pixels among
      // the first eight are 0, 3 and 6, giving 10010010, or 0x92.
      bits = uint8_t(bits << 1 | RefBlack(x, y));
      if (x % 8 == 7) p4 += char(bits), bits = 0;
    }
    p1 += "\n";
  }
  WriteText(dir + "/ref.ppm", p6);
  WriteText(dir + "/grey.pgm", p5);
  WriteText(dir + "/grey16.pgm", p5wide);
  WriteText(dir + "/bits.pbm", p4);
  WriteText(dir + "/plain.ppm", p3);
  WriteText(dir + "/plain.pgm", p2);
  WriteText(dir + "/plain.pbm", p1);
}

// The colours are stored as they are, not multiplied by alpha. The fatal assertion needs a void
// function and leaves only this one, so the set-up that called it carries on.
void WriteAlphaPng(const std::string& path) {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      rgba.insert(rgba.end(), {RefRed(x, y), RefGreen(x, y), RefBlue(x, y), RefAlpha(x, y)});
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = PNG_FORMAT_RGBA;
  // The first 0 keeps the samples as given and the second, the row stride, means rows lie close
  // together, here 64 bytes each. The call returns 0 on failure.
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr), 0);
}

std::string ConvertProgram() {
  // ImageMagick itself, not a wrapper that may stand in front of it on the path.
  return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

// One picture of the shared folder together with what loading it must give.
struct Variant {
  const char* file;     // made in the test folder
  // Conversions run at the same time, so a source has to be one of the entries written by the test
  // itself; a converted file might not exist yet when another conversion wants it.
  const char* source;   // reference it is converted from, or "" when written here
  // Placed directly before the output path. A trailing colon is an ImageMagick format prefix and
  // gets no blank after it, so "PNG24:" becomes "PNG24:/tmp/.../rgb.png". Set-up looks at the last
  // character, so a converted entry must not leave this empty.
  const char* options;  // ImageMagick options and output prefix
  Kind kind;
  // The largest difference allowed in any one channel: 0 where the format keeps the pixels
  // exactly, more where it loses precision, as JPEG and 5-6-5 bitmaps do.
  int tolerance;
  // Used twice: as the answer expected from content detection, and as the decoder chosen directly
  // when files are cut or corrupted.
  TGstPictureFormat format;
};

const Variant kVariants[] = {
    {"ref.ppm", "", "", Kind::Colour, 0, TGstPictureFormat::Pnm},
    {"grey.pgm", "", "", Kind::Grey, 0, TGstPictureFormat::Pnm},
    {"grey16.pgm", "", "", Kind::Grey, 0, TGstPictureFormat::Pnm},
    {"bits.pbm", "", "", Kind::Bitmap, 0, TGstPictureFormat::Pnm},
    {"plain.ppm", "", "", Kind::Colour, 0, TGstPictureFormat::Pnm},
    {"plain.pgm", "", "", Kind::Grey, 0, TGstPictureFormat::Pnm},
    {"plain.pbm", "", "", Kind::Bitmap, 0, TGstPictureFormat::Pnm},
    {"alpha.png", "", "", Kind::Alpha, 0, TGstPictureFormat::Png},
    {"magick16.ppm", "ref.ppm", "-depth 16", Kind::Colour, 0, TGstPictureFormat::Pnm},
    {"rgb.png", "ref.ppm", "PNG24:", Kind::Colour, 0, TGstPictureFormat::Png},
    {"rgb16.png", "ref.ppm", "-depth 16 PNG48:", Kind::Colour, 0, TGstPictureFormat::Png},
    {"palette.png", "ref.ppm", "PNG8:", Kind::Colour, 0, TGstPictureFormat::Png},
    {"interlaced.png", "ref.ppm", "-interlace PNG PNG24:", Kind::Colour, 0, TGstPictureFormat::Png},
    {"grey.png", "grey.pgm", "-type Grayscale PNG:", Kind::Grey, 0, TGstPictureFormat::Png},
    {"colour.jpg", "ref.ppm", "-quality 98 -sampling-factor 1x1", Kind::Colour, 8, TGstPictureFormat::Jpeg},
    {"progressive.jpg", "ref.ppm", "-quality 98 -sampling-factor 1x1 -interlace JPEG", Kind::Colour, 8, TGstPictureFormat::Jpeg},
    {"grey.jpg", "grey.pgm", "-quality 98", Kind::Grey, 6, TGstPictureFormat::Jpeg},
    {"cmyk.jpg", "ref.ppm", "-quality 98 -sampling-factor 1x1 -colorspace CMYK", Kind::Colour, 12, TGstPictureFormat::Jpeg},
    {"rgb24.bmp", "ref.ppm", "BMP3:", Kind::Colour, 0, TGstPictureFormat::Bmp},
    {"palette.bmp", "ref.ppm", "-type Palette BMP3:", Kind::Colour, 0, TGstPictureFormat::Bmp},
    {"rle.bmp", "ref.ppm", "-type Palette -compress RLE BMP3:", Kind::Colour, 0, TGstPictureFormat::Bmp},
    {"os2.bmp", "ref.ppm", "BMP2:", Kind::Colour, 0, TGstPictureFormat::Bmp},
    {"grey.bmp", "grey.pgm", "-type Grayscale BMP3:", Kind::Grey, 0, TGstPictureFormat::Bmp},
    {"bits.bmp", "bits.pbm", "-type Bilevel BMP3:", Kind::Bitmap, 0, TGstPictureFormat::Bmp},
    {"alpha.bmp", "alpha.png", "BMP:", Kind::Alpha, 0, TGstPictureFormat::Bmp},
    {"rgb565.bmp", "ref.ppm", "-define bmp:subtype=RGB565 BMP:", Kind::Colour, 8, TGstPictureFormat::Bmp},
    {"colour.gif", "ref.ppm", "+dither", Kind::Colour, 0, TGstPictureFormat::Gif},
    {"interlaced.gif", "ref.ppm", "+dither -interlace GIF", Kind::Colour, 0, TGstPictureFormat::Gif},
    {"plain.tif", "ref.ppm", "-compress None", Kind::Colour, 0, TGstPictureFormat::Tiff},
    {"lzw.tif", "ref.ppm", "-compress LZW", Kind::Colour, 0, TGstPictureFormat::Tiff},
    {"zip.tif", "ref.ppm", "-compress Zip", Kind::Colour, 0, TGstPictureFormat::Tiff},
    {"bigendian.tif", "ref.ppm", "-endian MSB -compress None", Kind::Colour, 0, TGstPictureFormat::Tiff},
    {"grey.tif", "grey.pgm", "-type Grayscale", Kind::Grey, 0, TGstPictureFormat::Tiff},
    {"alpha.tif", "alpha.png", "-compress None", Kind::Alpha, 2, TGstPictureFormat::Tiff},
};

// The folder is made once for the suite because the conversions are slow. Tests add files under
// names of their own and must not overwrite those in kVariants, since another test may still read
// them.
class PictureFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/flumari-pictures-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    WritePnmReferences(dir_);
    WriteAlphaPng(dir_ + "/alpha.png");
    // ImageMagick starts slowly: make every variant at once, then check each was made.
    // One thread each: the test programs of a parallel test run all do this at once.
    std::string script = "export MAGICK_THREAD_LIMIT=1\n";
    for (const Variant& v : kVariants) {
      // Entries without a source were already written above.
      if (*v.source == 0) continue;
      // Each entry becomes one background job, such as (convert /tmp/.../ref.ppm
      // PNG24:/tmp/.../rgb.png || echo 'cannot make rgb.png' >&2) &.
      script += "(" + ConvertProgram() + " " + Path(v.source) + " " + v.options +
                (std::string(v.options).back() == ':' ? "" : " ") + Path(v.file) +
                " || echo 'cannot make " + v.file + "' >&2) &\n";
    }
    // Without this the shell would exit while conversions were still running, and the existence
    // check below would race with them.
    script += "wait\n";
    WriteText(Path("make.sh"), script);
    // A plain wait returns 0 even when a job failed, so this only shows that the script ran.
    // Failed conversions are caught by the loop that follows, which names the file.
    ASSERT_EQ(std::system(("sh " + Path("make.sh")).c_str()), 0);
    for (const Variant& v : kVariants)
      ASSERT_TRUE(std::filesystem::exists(Path(v.file))) << v.file;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::string Path(const std::string& name) { return dir_ + "/" + name; }

  // Turns the outcome of a load into text that can be compared directly. Only EGstImageError is
  // caught; another exception type leaves this function and fails the calling test.
  static std::string ErrorOf(const std::string& path) {
    try {
      LoadPictureFile(path);
    } catch (const EGstImageError& e) {
      return e.what();
    }
    return "(no error)";
  }
  // With an empty reason this is just the common beginning of the message. Tests that don't fix
  // the library's own wording check that prefix with rfind(prefix, 0), which returns 0 only for a
  // match at the start.
  static std::string Expected(const std::string& path, const std::string& reason) {
    return "The picture \"" + path + "\" cannot be read: " + reason;
  }

  static std::string dir_;
};

std::string PictureFiles::dir_;

TEST_F(PictureFiles, EveryFormatGivesTheKnownPixels) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.file);
    const std::string path = Path(v.file);
    const std::vector<uint8_t> bytes = ReadBytes(path);
    EXPECT_EQ(PictureFormatOfContent(bytes.data(), bytes.size()), v.format);
    std::unique_ptr<base::Picture> picture;
    // Fatal on purpose: after a throw the pointer is still null and the lines below would
    // dereference it.
    ASSERT_NO_THROW(picture = LoadPictureFile(path));
    ASSERT_EQ(picture->Width(), kW);
    ASSERT_EQ(picture->Height(), kH);
    int worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // A loaded row holds four bytes per pixel in the order red, green, blue, alpha, so pixel 5
        // starts at byte 20.
        const uint8_t* p = picture->Row(y) + x * 4;
        int expected[4] = {RefRed(x, y), RefGreen(x, y), RefBlue(x, y), 255};
        if (v.kind == Kind::Grey) expected[0] = expected[1] = expected[2] = RefGrey(x, y);
        if (v.kind == Kind::Bitmap) expected[0] = expected[1] = expected[2] = RefBlack(x, y) ? 0 : 255;
        // Alpha must match exactly, whatever the file's tolerance. Columns 0 to 7 then stop here,
        // with alpha 0 to 119, and only columns 8 to 15 have their colours compared.
        if (v.kind == Kind::Alpha) {
          expected[3] = RefAlpha(x, y);
          EXPECT_EQ(p[3], expected[3]) << x << "," << y;
          if (expected[3] < 128) continue;  // colour under little alpha is imprecise in some formats
        }
        // Keeping the worst difference gives one failure per file instead of up to 128. Alpha is
        // included, so a picture without transparency has to load as opaque.
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(p[c] - expected[c]));
      }
    EXPECT_LE(worst, v.tolerance);
  }
}

TEST_F(PictureFiles, VariantsAreTheKindsTheyClaim) {
  // The BMP variants must really exercise the run-length and OS/2 paths.
  const std::vector<uint8_t> rle = ReadBytes(Path("rle.bmp"));
  // The size checks are fatal because the next line indexes the vector, which would be empty if
  // the file were missing.
  ASSERT_GT(rle.size(), 34u);
  EXPECT_EQ(rle[30], 1) << "RLE8 compression";
  const std::vector<uint8_t> os2 = ReadBytes(Path("os2.bmp"));
  ASSERT_GT(os2.size(), 18u);
  // Byte 14 starts the size of the information header, which is 12 for the OS/2 form and 40 for
  // the common Windows one.
  EXPECT_EQ(os2[14], 12) << "OS/2 header";
}

TEST_F(PictureFiles, LumaAndFrameLoaders) {
  const auto image = LoadLumaImageFile(Path("ref.ppm"));
  ASSERT_EQ(image->Width, kW);
  // Pixel 5, 3 is red 85, green 108 and blue 64, three different values, so swapped channels
  // change the result.
  EXPECT_EQ(image->ScanLine(3)[5], LumaValue(RefRed(5, 3), RefGreen(5, 3), RefBlue(5, 3)));
  EXPECT_TRUE(image->IsIdentityTransform());
  const auto frame = LoadVideoFrameFile(Path("ref.ppm"));
  ASSERT_EQ(frame->Width, kW);
  const uint8_t* p = frame->ScanLine(3) + 5 * 4;
  // Frames keep their bytes as blue, green, red, alpha, the reverse colour order of a loaded
  // picture, so red is at offset 2.
  EXPECT_EQ(p[0], RefBlue(5, 3));
  EXPECT_EQ(p[2], RefRed(5, 3));
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(frame->Timestamp, -1);
}

TEST_F(PictureFiles, TransparentPicturesReadAsWhitePaper) {
  const std::string path = Path("clear.png");
  const std::string command = ConvertProgram() + " -size 5x3 xc:none PNG32:" + path;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto image = LoadLumaImageFile(path);
  // 5 x 3 pixels make 15 luma bytes here and 60 frame bytes below. Comparing the whole buffers
  // also shows that rows have no padding and that the frame is opaque after blending.
  EXPECT_EQ(image->Pixels, std::vector<uint8_t>(15, 255));
  const auto frame = LoadVideoFrameFile(path);
  EXPECT_EQ(frame->Pixels, std::vector<uint8_t>(60, 255));
  // The alpha reference at 8, 0 is red 136, green 0, blue 64 under alpha 136: over white
  // that is 192, 119, 153, grey 145; its first column (alpha 0) is white.
  const auto alpha = LoadLumaImageFile(Path("alpha.png"));
  EXPECT_EQ(alpha->ScanLine(0)[0], 255);
  EXPECT_EQ(alpha->ScanLine(0)[8], 145);
}

TEST_F(PictureFiles, ContentFirstThenExtension) {
  // A PNG named .jpg is read by its content.
  std::filesystem::copy_file(Path("rgb.png"), Path("png-named.jpg"));
  EXPECT_EQ(LoadPictureFile(Path("png-named.jpg"))->Width(), kW);
  // Content that no reader recognises goes to the extension's reader, which says what is wrong.
  std::vector<uint8_t> bmp = ReadBytes(Path("rgb24.bmp"));
  // Only the first signature byte changes. The same bytes are then saved as .bmp and as .dat, so
  // the different messages can come only from the extension.
  bmp[0] = 'X';
  WriteBytes(Path("damaged.bmp"), bmp);
  EXPECT_EQ(ErrorOf(Path("damaged.bmp")), Expected(Path("damaged.bmp"), "the file is not a BMP picture"));
  WriteBytes(Path("damaged.dat"), bmp);
  EXPECT_EQ(ErrorOf(Path("damaged.dat")), Expected(Path("damaged.dat"), "the picture format is not known"));
  // A damaged PNG keeps libpng's reason when the extension names no other reader.
  std::vector<uint8_t> png = ReadBytes(Path("rgb.png"));
  // Half the file keeps the PNG signature, so the content is still recognised and the failure
  // comes from decoding. The exact words are libpng's, so only the prefix is checked, plus that
  // the reason isn't the one for an unknown format.
  png.resize(png.size() / 2);
  WriteBytes(Path("half.png"), png);
  const std::string reason = ErrorOf(Path("half.png"));
  EXPECT_EQ(reason.rfind(Expected(Path("half.png"), ""), 0), 0u) << reason;
  EXPECT_NE(reason, Expected(Path("half.png"), "the picture format is not known"));

  // These are names alone; no such files exist. They cover upper case, both spellings of JPEG, a
  // dot that belongs to a folder and not to the file, and a name without a dot.
  struct NameCase {
    const char* name;
    TGstPictureFormat format;
  } names[] = {{"a.PNG", TGstPictureFormat::Png},   {"b.jpeg", TGstPictureFormat::Jpeg},
               {"c.JPG", TGstPictureFormat::Jpeg},  {"d.tiff", TGstPictureFormat::Tiff},
               {"e.gif", TGstPictureFormat::Gif},   {"f.bmp", TGstPictureFormat::Bmp},
               {"g.pgm", TGstPictureFormat::Pnm},   {"h.pbm", TGstPictureFormat::Pnm},
               {"dir.png/file", TGstPictureFormat::Unknown}, {"noext", TGstPictureFormat::Unknown}};
  for (const NameCase& n : names) EXPECT_EQ(PictureFormatOfExtension(n.name), n.format) << n.name;
}

TEST_F(PictureFiles, MissingEmptyAndOddFiles) {
  EXPECT_EQ(ErrorOf(Path("missing.png")), Expected(Path("missing.png"), "No such file or directory"));
  EXPECT_EQ(ErrorOf(dir_), Expected(dir_, "Is a directory"));
  // A well-formed header with a zero size must be reported as an empty picture, not as missing
  // data.
  WriteText(Path("empty.pgm"), "P5 0 0 255\n");
  EXPECT_EQ(ErrorOf(Path("empty.pgm")), Expected(Path("empty.pgm"), "the picture is empty"));
  WriteText(Path("nothing.png"), "");
  EXPECT_EQ(ErrorOf(Path("nothing.png")).rfind(Expected(Path("nothing.png"), ""), 0), 0u);
  // 1 x 1 in a few formats.
  for (const char* name : {"one.png", "one.gif", "one.bmp", "one.tif", "one.jpg"}) {
    // The # stands inside a word, so the shell doesn't take it as the start of a comment.
    const std::string command = ConvertProgram() + " -size 1x1 xc:#204060 " + Path(name);
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto picture = LoadPictureFile(Path(name));
    EXPECT_EQ(picture->Width(), 1) << name;
    // Red is 0x20 = 32; the margin of 3 leaves room for JPEG rounding.
    EXPECT_NEAR(picture->Row(0)[0], 0x20, 3) << name;
  }
}

TEST_F(PictureFiles, ReadBarcodesFromFile) {
  try {
    // The file is missing as well, so getting the message about the reader shows that the null
    // check comes before the file is opened.
    ReadBarcodesFromFile(nullptr, Path("missing.png"));
    ADD_FAILURE() << "no error";
  } catch (const EGstImageError& e) {
    EXPECT_STREQ(e.what(), "No reader was given (nil)");
  }
  TGstBarcodeReader reader;
  EXPECT_EQ(ErrorOf(Path("missing.png")), Expected(Path("missing.png"), "No such file or directory"));
  try {
    ReadBarcodesFromFile(&reader, Path("missing.png"));
    ADD_FAILURE() << "no error";
  } catch (const EGstImageError& e) {
    EXPECT_EQ(e.what(), Expected(Path("missing.png"), "No such file or directory"));
  }
  // Without a decoder the reader only locates; the kept images are the picture's.
  reader.SetKeepImage(true);
  const auto scan = ReadBarcodesFromFile(&reader, Path("rgb.png"));
  ASSERT_NE(scan->Image, nullptr);
  EXPECT_EQ(scan->Image->Width, kW);
  EXPECT_EQ(scan->Image->ScanLine(2)[3], LumaValue(RefRed(3, 2), RefGreen(3, 2), RefBlue(3, 2)));
  ASSERT_NE(scan->Frame, nullptr);
  // Byte 3 * 4 + 2 = 14 is the red of pixel 3 in blue, green, red, alpha order.
  EXPECT_EQ(scan->Frame->ScanLine(2)[3 * 4 + 2], RefRed(3, 2));
}

// ---- hostile files ----

void PutBigEndian32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
// Keeps the low 16 bits and drops the rest: 65000 = 0xFDE8 is stored as E8 FD.
void PutLittle16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
// Negative numbers are passed converted to unsigned: -10000 is 0xFFFFD8F0 and is stored as F0 D8
// FF FF.
void PutLittle32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A number tag of a little-endian TIFF's first directory.
void SetTiffTag(std::vector<uint8_t>& b, unsigned tag, uint32_t value) {
  // Bytes 4 to 7 give the directory's offset. It starts with a two-byte entry count, followed by
  // entries of 12 bytes: tag, type, number of values, and the value at offset 8. Nothing is
  // range-checked, so b must be a well-formed little-endian file.
  const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24;
  const unsigned count = b[ifd] | b[ifd + 1] << 8;
  for (unsigned i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const unsigned found = b[e] | b[e + 1] << 8, type = b[e + 2] | b[e + 3] << 8;
    if (found != tag) continue;
    // Type 3 is a 16-bit number and uses only the first two bytes of the value field. A tag that
    // isn't in the directory leaves the file unchanged, with no sign to the caller.
    if (type == 3) PutLittle16(b, e + 8, value);
    else PutLittle32(b, e + 8, value);
  }
}

// The width and height tags.
void SetTiffSize(std::vector<uint8_t>& b, uint32_t width, uint32_t height) {
  SetTiffTag(b, 256, width);
  SetTiffTag(b, 257, height);
}

// On Linux ru_maxrss is in kilobytes and is a high-water mark that doesn't fall when memory is
// freed, so a difference of two calls shows only growth past the earlier peak.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(PictureFiles, HugeDeclaredSizesAreRefusedBeforeDecoding) {
  const long peakBefore = PeakKilobytes();
  const std::string tooLarge = " pixels is too large (at most 134217728 pixels)";
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  std::vector<Case> cases;
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  cases.push_back({"huge.ppm", text("P6\n100000 100000\n255\nabc"),
                   "the picture of 100000 x 100000" + tooLarge});
  // 10000 x 10000 is 100 million pixels, within the limit, so the size check passes and the lack
  // of data has to be what refuses it.
  cases.push_back({"short.pgm", text("P5 10000 10000 255\n0123456789"),
                   "the PNM file ends before its last row"});
  cases.push_back({"short-plain.pgm", text("P2 10000 10000 255\n1 2 3\n"),
                   "the PNM file ends before its last row"});
  cases.push_back({"overflow.pgm", text("P5 99999999999 1 255\n"),
                   "the PNM width is larger than 2147483647"});
  {
    std::vector<uint8_t> b = ReadBytes(Path("rgb24.bmp"));
    // Width and height lie at offsets 18 and 22 of a BMP.
    PutLittle32(b, 18, 100000), PutLittle32(b, 22, 100000);
    cases.push_back({"huge.bmp", b, "the picture of 100000 x 100000" + tooLarge});
    // A negative height means rows stored from the top down, so this is a valid claim of 10000
    // rows and fails only for want of data.
    PutLittle32(b, 18, 10000), PutLittle32(b, 22, uint32_t(-10000));
    cases.push_back({"short.bmp", b, "the BMP file ends before its last row"});
    // This is -2147483648, whose positive counterpart doesn't fit in 32 bits, so it can't be
    // turned into a row count.
    PutLittle32(b, 22, 0x80000000u);
    cases.push_back({"minheight.bmp", b, "the BMP picture has an invalid height"});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Path("rgb.png"));
    PutBigEndian32(b, 16, 100000), PutBigEndian32(b, 20, 100000);
    // The header chunk's checksum covers its type and 13 data bytes, 17 bytes from offset 12. It
    // has to be recomputed, or libpng would object to the checksum before the size was judged.
    PutBigEndian32(b, 29, uint32_t(crc32(0, b.data() + 12, 17)));
    cases.push_back({"huge.png", b, "the picture of 100000 x 100000" + tooLarge});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Path("colour.jpg"));
    // Starts after the two-byte start marker, and i + 9 < size keeps b[i + 8] in range. The size
    // fields are 16 bits wide, so this uses 65000 = 0xFDE8 instead of 100000.
    for (size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xff && b[i + 1] == 0xc0) {  // start of frame: height, then width
        b[i + 5] = b[i + 7] = 0xfd, b[i + 6] = b[i + 8] = 0xe8;
        break;
      }
    cases.push_back({"huge.jpg", b, "the picture of 65000 x 65000" + tooLarge});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Path("colour.gif"));
    PutLittle16(b, 6, 65000), PutLittle16(b, 8, 65000);
    cases.push_back({"huge.gif", b, "the picture of 65000 x 65000" + tooLarge});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Path("plain.tif"));
    SetTiffSize(b, 65000, 65000);
    cases.push_back({"huge.tif", b, "the picture of 65000 x 65000" + tooLarge});
  }
  for (const Case& c : cases) {
    WriteBytes(Path(c.name), c.bytes);
    EXPECT_EQ(ErrorOf(Path(c.name)), Expected(Path(c.name), c.reason));
  }
  // Nothing near the size of those pictures was ever allocated.
  EXPECT_LT(PeakKilobytes() - peakBefore, 64 * 1024);
}

// What loading a picture file costs in a child process whose address space is held to
// `limitBytes` more than it has now: the error text (or the picture's size) and the peak.
struct ChildLoad {
  std::string Result;
  // Growth over the parent's own peak, not the child's total, so it can be zero or negative.
  long PeakKilobytes = 0;
  // User and system time together, counted from the fork.
  double CpuSeconds = 0;
};

long VirtualKilobytes() {
  std::ifstream in("/proc/self/status");
  // The number follows the seven characters of "VmSize:"; stol skips the blanks before it and
  // stops at the unit. If the line is absent the result is 0, and the caller's limit is then its
  // allowance alone.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return 0;
}

ChildLoad LoadInChild(const std::string& path, long limitBytes) {
  int ends[2];
  if (pipe(ends) != 0) return {"(no pipe)"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    // RLIMIT_AS bounds the whole address space, including what the child inherited, so the present
    // size is added to the allowance. An allocation past it fails, and the std::bad_alloc is
    // caught below and reported as the result.
    const rlim_t limit = rlim_t(VirtualKilobytes()) * 1024 + rlim_t(limitBytes);
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    std::string result;
    try {
      const auto picture = LoadPictureFile(path);
      result = std::to_string(picture->Width()) + " x " + std::to_string(picture->Height());
    } catch (const std::exception& e) {
      result = e.what();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The numbers come first on a line of their own and the free text last, for example "20480
    // 0.004000", a newline, then "2000 x 2000". The parent splits at the first newline, so the
    // text may contain more of them.
    result = std::to_string(usage.ru_maxrss) + " " + std::to_string(cpu) + "\n" + result;
    (void)!write(ends[1], result.data(), result.size());
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // would otherwise print test output twice.
    _exit(0);
  }
  // The parent must close its copy of the write end, or the read loop would never see the end of
  // the data.
  close(ends[1]);
  std::string text;
  char chunk[512];
  // Reading comes before waitpid, so the child can't get stuck on a full pipe while the parent
  // waits for it. The loop ends when the child's exit closes the last write end.
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
  close(ends[0]);
  waitpid(pid, nullptr, 0);
  const size_t line = text.find('\n');
  // No newline means the child ended before it wrote its report, for instance through a crash.
  if (line == std::string::npos) return {"(child died)"};
  size_t afterPeak = 0;
  // stol leaves in afterPeak the position just past the first number; the rest of the line, "
  // 0.004000" in the example, goes to stod, which skips the blank.
  const long peak = std::stol(text.substr(0, line), &afterPeak);
  return {text.substr(line + 1), peak - PeakKilobytes(), std::stod(text.substr(afterPeak, line - afterPeak))};
}

// Builds length, type, data and checksum. The length counts the data alone, so an empty IEND chunk
// is 12 bytes long with a length of 0.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk(8);
  PutBigEndian32(chunk, 0, uint32_t(data.size()));
  chunk.insert(chunk.begin() + 4, type, type + 4);
  chunk.resize(4);
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.resize(chunk.size() + 4);
  // The checksum covers type and data but not the length or itself, hence the start at 4 and the 8
  // bytes taken off.
  PutBigEndian32(chunk, chunk.size() - 4, uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 8))));
  return chunk;
}

TEST_F(PictureFiles, TinyFilesNeverCostMoreThanAFewMegabytes) {
  // 11585 squared is 134212225, below the limit of 134217728, while 11586 squared is 134235396 and
  // above it. The plain size limit therefore lets these files through, and they must be refused by
  // comparing the pixels with the file's length.
  constexpr uint32_t Side = 11585;  // 134 M pixels: just within the largest picture
  struct Case {
    std::string Name;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Case> cases;
  {
    // 35 bytes: a 1 x 1 image on an 11585 x 11585 screen, two colours.
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                              0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3b};
    PutLittle16(b, 6, Side), PutLittle16(b, 8, Side);
    cases.push_back({"screen.gif", b});
    // The image itself that large, its data a single pixel.
    PutLittle16(b, 6, 1), PutLittle16(b, 8, 1), PutLittle16(b, 24, Side), PutLittle16(b, 26, Side);
    cases.push_back({"image.gif", b});
  }
  {
    // 64 bytes: an 8-bit run-length bitmap that ends at once.
    std::vector<uint8_t> b(64, 0);
    b[0] = 'B', b[1] = 'M';
    // Pixel data starts at 62: 14 bytes of file header, 40 of information header and two colours
    // of 4 bytes. The two bytes that remain are the end marker.
    PutLittle32(b, 2, 64), PutLittle32(b, 10, 62), PutLittle32(b, 14, 40);
    PutLittle32(b, 18, Side), PutLittle32(b, 22, Side);
    PutLittle16(b, 26, 1), PutLittle16(b, 28, 8), PutLittle32(b, 30, 1);
    PutLittle32(b, 46, 2);
    b[58] = b[59] = b[60] = 255;  // colour 1 white
    b[62] = 0, b[63] = 1;         // end of the picture
    cases.push_back({"rle8.bmp", b});
    // Only the bits per pixel and the compression code change; the same two data bytes end a 4-bit
    // run-length picture too.
    b[28] = 4, b[30] = 2;
    cases.push_back({"rle4.bmp", b});
  }
  {
    std::vector<uint8_t> header(13, 0);
    PutBigEndian32(header, 0, Side), PutBigEndian32(header, 4, Side);
    header[8] = 8;  // 8-bit grey
    // One filter byte and one pixel, far less than the first row of the size claimed.
    const uint8_t row[2] = {0, 0};
    std::vector<uint8_t> packed(64);
    // On input this is the room available and on return the length used, to which the buffer is
    // then cut.
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, row, sizeof row);
    packed.resize(packedSize);
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const auto& chunk : {PngChunk("IHDR", header), PngChunk("IDAT", packed), PngChunk("IEND", {})})
      b.insert(b.end(), chunk.begin(), chunk.end());
    cases.push_back({"grey.png", b});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Path("grey.jpg"));
    for (size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xff && (b[i + 1] == 0xc0 || b[i + 1] == 0xc1)) {  // start of frame: height, width
        // 11585 is 0x2D41, so height and width both become 2D 41.
        b[i + 5] = b[i + 7] = uint8_t(Side >> 8), b[i + 6] = b[i + 8] = uint8_t(Side);
        break;
      }
    cases.push_back({"grey.jpg", b});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Path("plain.tif"));
    SetTiffSize(b, Side, Side);
    cases.push_back({"plain.tif", b});
  }
  // ImageMagick's own GIF of a white pixel on an 11585 x 11585 page.
  ASSERT_EQ(std::system((ConvertProgram() + " -size 1x1 xc:white -page " + std::to_string(Side) + "x" +
                         std::to_string(Side) + "+0+0 " + Path("magick-page.gif")).c_str()),
            0);
  cases.push_back({"magick-page.gif", ReadBytes(Path("magick-page.gif"))});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_LT(c.Bytes.size(), 2000u);
    // The prefix matters: grey.png, grey.jpg and plain.tif are also names in kVariants, and
    // writing them bare would destroy files that other tests read.
    WriteBytes(Path("tiny-" + c.Name), c.Bytes);
    // At four bytes a pixel the picture would need about 512 MiB, so with 96 MiB to spare an
    // attempt to allocate it fails and gives a different message from the one expected.
    const ChildLoad load = LoadInChild(Path("tiny-" + c.Name), 96L << 20);
    EXPECT_EQ(load.Result, Expected(Path("tiny-" + c.Name),
                                    "the picture of 11585 x 11585 pixels is more than its " +
                                        std::to_string(c.Bytes.size()) + " bytes can hold"));
    EXPECT_LT(load.PeakKilobytes, 16 * 1024);
  }

  // Blank pages that really hold that many pixels, packed as tightly as ImageMagick packs
  // them, still load.
  const std::pair<const char*, const char*> pages[] = {
      {"page.gif", ""}, {"page.png", ""}, {"page-bits.png", "-monochrome"}, {"page.jpg", ""},
      {"page-rle.bmp", "-type Palette -compress RLE BMP3:"}, {"page-lzw.tif", "-compress LZW"},
      {"page-zip.tif", "-compress Zip"}, {"page-g4.tif", "-monochrome -compress Group4"}};
  std::string script = "export MAGICK_THREAD_LIMIT=1\n";
  // Unlike in the set-up, options may be empty here, so that is tested before back() is called.
  for (const auto& [name, options] : pages)
    script += "(" + ConvertProgram() + " -size 2000x2000 xc:white " + options +
              (std::string(options).empty() || std::string(options).back() == ':' ? "" : " ") +
              Path(name) + " || echo 'cannot make " + name + "' >&2) &\n";
  WriteText(Path("pages.sh"), script + "wait\n");
  ASSERT_EQ(std::system(("sh " + Path("pages.sh")).c_str()), 0);
  for (const auto& [name, options] : pages) {
    SCOPED_TRACE(name);
    const size_t bytes = ReadBytes(Path(name)).size();
    // 4 million pixels in under 40000 bytes is more than 100 pixels for each byte, so these files
    // show that the refusal above still leaves room for real, strongly packed pages.
    EXPECT_LT(bytes, 40000u);
    EXPECT_EQ(ErrorOf(Path(name)), "(no error)");
  }
}

// A BMP of a 40-byte header and a two-colour table, followed by `pixels`.
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                             const std::vector<uint8_t>& pixels) {
  // The layout is the same 14 + 40 + 8 bytes as in the run-length files above. Colour 0 stays
  // black, colour 1 becomes white, and a negative height is stored as its two's complement.
  std::vector<uint8_t> b(62, 0);
  b[0] = 'B', b[1] = 'M';
  PutLittle32(b, 2, uint32_t(62 + pixels.size())), PutLittle32(b, 10, 62), PutLittle32(b, 14, 40);
  PutLittle32(b, 18, uint32_t(width)), PutLittle32(b, 22, uint32_t(height));
  PutLittle16(b, 26, 1), PutLittle16(b, 28, bits), PutLittle32(b, 30, compression);
  PutLittle32(b, 46, 2);
  b[58] = b[59] = b[60] = 255;
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Files of a few hundred bytes whose headers claim what their data cannot hold, or an empty
// picture of 2^31 rows: each is refused at once, before the picture or a row loop.
TEST_F(PictureFiles, TinyHostileFilesAreRefusedCheaply) {
  struct Case {
    std::string Name;
    std::vector<uint8_t> Bytes;
    std::string Reason;  // "" for "the picture of W x H pixels is more than its N bytes can hold"
    std::string Size;    // W x H
  };
  // 62 row ends lead to the 63rd row, so the data does cover a height of 63 without drawing a
  // pixel. 2000000 x 63 is 126 million pixels, under the size limit, from a file of 188 bytes.
  std::vector<uint8_t> rows;  // 62 ends of rows, then the end of the picture
  for (int i = 0; i < 62; ++i) rows.insert(rows.end(), {0, 0});
  rows.insert(rows.end(), {0, 1});
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // The cases without width or height hold no pixels at all, yet a loop over their rows could run
  // 2147483647 times, so emptiness has to be noticed first.
  std::vector<Case> cases = {
      {"rows-rle8.bmp", MakeBmp(2000000, 63, 8, 1, rows), "", "2000000 x 63"},
      {"rows-rle4.bmp", MakeBmp(2000000, 63, 4, 2, rows), "", "2000000 x 63"},
      {"rows-topdown-rle8.bmp", MakeBmp(100000, -1000, 8, 1, rows), "", "100000 x 1000"},
      {"zero-width.bmp", MakeBmp(0, -2147483647, 24, 0, {}), "the picture is empty", ""},
      {"zero-width-rle8.bmp", MakeBmp(0, 2147483647, 8, 1, {0, 1}), "the picture is empty", ""},
      {"zero-width.pgm", text("P5 0 2147483647 255\n"), "the picture is empty", ""},
      {"zero-width-plain.pbm", text("P1 0 2147483647\n"), "the picture is empty", ""},
      {"zero-height.ppm", text("P6 2147483647 0 255\n"), "the picture is empty", ""},
  };
  // ImageMagick packs a blank 4000 x 4000 fax page into well under 1 KiB: 64 MB of picture.
  // Its 16-bit LZW picture of 8 x 6 made to claim 2000 x 2000 in one strip, which libtiff
  // would decode into 24 MB of its own besides the picture.
  ASSERT_EQ(std::system((ConvertProgram() + " -size 4000x4000 xc:white -monochrome -compress Group4 " +
                         Path("blank-g4.tif") + " && " + ConvertProgram() +
                         " -size 8x6 gradient:red-blue -depth 16 -compress LZW " + Path("small-lzw.tif")).c_str()),
            0);
  cases.push_back({"blank-g4.tif", ReadBytes(Path("blank-g4.tif")), "", "4000 x 4000"});
  std::vector<uint8_t> strip = ReadBytes(Path("small-lzw.tif"));
  SetTiffSize(strip, 2000, 2000);
  // The strip has to be enlarged along with the picture: 2000 rows of 2000 pixels with three
  // 16-bit samples are the 24000000 bytes in the expected text.
  SetTiffTag(strip, 278, 2000);  // rows in a strip
  cases.push_back({"strip-lzw.tif", strip,
                   "a TIFF strip of 24000000 bytes is more than the file's " + std::to_string(strip.size()) +
                       " bytes can hold", ""});
  {
    // An 8 x 6 PNG whose text chunk claims 200 MB, which libpng would allocate before reading.
    std::vector<uint8_t> header(13, 0);
    PutBigEndian32(header, 0, 8), PutBigEndian32(header, 4, 6);
    header[8] = 8, header[9] = 2;  // 8-bit RGB
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::vector<uint8_t> ihdr = PngChunk("IHDR", header);
    b.insert(b.end(), ihdr.begin(), ihdr.end());
    // The length 0x0C000000 claims 201326592 bytes, but the file ends after seven bytes of text.
    b.insert(b.end(), {0x0c, 0, 0, 0, 't', 'E', 'X', 't', 'd', 'a', 't', 'e', 0, '2', '0'});
    cases.push_back({"text.png", b, "the file ends too early", ""});
  }
  {
    // ImageMagick's progressive JPEG of 16 x 8 marked arithmetic-coded and made to claim
    // 2000 x 2000: its coefficients alone would take 24 MB besides the picture.
    std::vector<uint8_t> b = ReadBytes(Path("progressive.jpg"));
    for (size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xff && b[i + 1] == 0xc2) {  // progressive start of frame: height, then width
        b[i + 1] = 0xca;
        b[i + 5] = b[i + 7] = uint8_t(2000 >> 8), b[i + 6] = b[i + 8] = uint8_t(2000 & 255);
        break;
      }
    // The size check in the loop at the end is fatal and would stop the remaining cases, so a file
    // that is too long is reported here and left out.
    if (b.size() < 1024) cases.push_back({"arithmetic.jpg", b, "", "2000 x 2000"});
    else ADD_FAILURE() << "progressive.jpg is " << b.size() << " bytes";
  }
  // The most a file under 1 KiB may claim: a 2000 x 2000 bitmap (16 MB of picture) that its
  // data then fails to fill; one column more is refused at once.
  for (const uint32_t width : {2000u, 2001u}) {
    std::vector<uint8_t> header(13, 0);
    PutBigEndian32(header, 0, width), PutBigEndian32(header, 4, 2000);
    header[8] = 1;  // 1-bit grey
    const uint8_t row[2] = {0, 0};
    std::vector<uint8_t> packed(64);
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, row, sizeof row);
    packed.resize(packedSize);
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> padding = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    // A text chunk of 800 bytes makes the file longer without adding picture data, while keeping
    // it under the 1024 bytes checked below.
    padding.resize(800, 'x');
    for (const auto& chunk : {PngChunk("IHDR", header), PngChunk("tEXt", padding), PngChunk("IDAT", packed),
                              PngChunk("IEND", {})})
      b.insert(b.end(), chunk.begin(), chunk.end());
    // The two widths must fail for different reasons: 2000 gets as far as decoding and runs out of
    // data, while 2001 is refused on its size.
    cases.push_back({"bits-" + std::to_string(width) + ".png", b, width == 2000 ? "Not enough image data" : "",
                     std::to_string(width) + " x 2000"});
  }

  // Taken by reference because an empty Reason is filled in here, where the final byte count is
  // known.
  for (Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_LT(c.Bytes.size(), 1024u);
    const std::string path = Path("hostile-" + c.Name);
    WriteBytes(path, c.Bytes);
    if (c.Reason.empty())
      c.Reason = "the picture of " + c.Size + " pixels is more than its " +
                 std::to_string(c.Bytes.size()) + " bytes can hold";
    // The allowance is wide enough for a picture of the sizes claimed, so it is the peak and CPU
    // checks below that show whether the work was avoided.
    const ChildLoad load = LoadInChild(path, 256L << 20);
    EXPECT_EQ(load.Result, Expected(path, c.Reason));
    EXPECT_LT(load.PeakKilobytes, 16 * 1024);
    EXPECT_LT(load.CpuSeconds, 0.1);
  }
}

// A deterministic generator, so that a failing variant can be found again.
struct Lcg {
  uint64_t state;
  uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2 to the 64th, which is the generator's modulus.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Returns the top 31 bits, since the low bits of such a generator repeat after short periods,
    // and callers take the result modulo small numbers.
    return uint32_t(state >> 33);
  }
};

TEST_F(PictureFiles, TruncatedAndCorruptedFilesNeverCrash) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.file);
    const std::vector<uint8_t> original = ReadBytes(Path(v.file));
    // Cut at the start, in the header, halfway and near the end.
    for (const size_t length : {size_t(0), size_t(1), size_t(7), size_t(20), original.size() / 4,
                                original.size() / 2, original.size() * 3 / 4, original.size() - 1}) {
      SCOPED_TRACE(length);
      try {
        // Names the decoder directly, so that even an empty or cut signature reaches it and not
        // the content detection.
        const auto picture = DecodePicture(v.format, original.data(), length);
        // Cuts at three quarters or one byte short may still decode, but then must keep the
        // declared width. The fixed lengths stay within the first half even for bits.pbm, which
        // has 27 + 16 = 43 bytes.
        EXPECT_GT(length, original.size() / 2) << "a file cut in half was read";
        EXPECT_EQ(picture->Width(), kW);
      } catch (const EGstImageError& e) {
        EXPECT_GT(std::string(e.what()).size(), 5u);
      }
    }
    // Seeding from the name gives each file a sequence of its own, which doesn't change when
    // entries are added or moved in the table.
    Lcg random{std::hash<std::string>()(v.file)};
    for (int variant = 0; variant < 150; ++variant) {
      std::vector<uint8_t> bytes = original;
      // One to four bytes are replaced. A new value may equal the old one, so a variant can still
      // be readable, and both outcomes are accepted below.
      const unsigned flips = 1 + random.Next() % 4;
      for (unsigned i = 0; i < flips; ++i) {
        // Mostly in the header, where sizes and offsets live.
        const size_t span = random.Next() % 2 ? std::min<size_t>(bytes.size(), 64) : bytes.size();
        // The right side of an assignment is evaluated first, so the value is drawn before the
        // position; keep that order when reproducing a variant by hand.
        bytes[random.Next() % span] = uint8_t(random.Next());
      }
      try {
        const auto picture = DecodePicture(v.format, bytes.data(), bytes.size());
        // Corrupted sizes can be large, so the product is taken in 64 bits, where it can't
        // overflow. An EGstImageError is just as good an outcome, but another exception type fails
        // the test.
        EXPECT_LE(int64_t(picture->Width()) * picture->Height(), MaxPicturePixels);
      } catch (const EGstImageError&) {
      }
    }
  }
}

}  // namespace
}  // namespace flumari
