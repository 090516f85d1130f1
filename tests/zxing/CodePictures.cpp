/*
 * Encodes text into barcode modules with zxing-cpp's writer and paints them as black pixels onto
 * 8-bit luma pictures whose white is 255. Upright, centred and rotated drawing start from the same
 * module grid, in which a linear code is one row stretched to the bar height. Drawing only darkens
 * pixels, so the background has to be white beforehand and inverting comes last. Random scenes are
 * built on top from a seed, and a picture can be written to a file for another process.
 */
#include "CodePictures.h"

#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace flumari::test {

namespace {

ZXing::BarcodeFormat WriterFormat(CodeKind kind) {
  using F = ZXing::BarcodeFormat;
  switch (kind) {
    case CodeKind::QRCode: return F::QRCode;
    case CodeKind::DataMatrix: return F::DataMatrix;
    case CodeKind::Aztec: return F::Aztec;
    case CodeKind::PDF417: return F::PDF417;
    case CodeKind::EAN13: return F::EAN13;
    case CodeKind::EAN8: return F::EAN8;
    case CodeKind::UPCA: return F::UPCA;
    case CodeKind::Code128: return F::Code128;
    case CodeKind::Code39: return F::Code39;
    case CodeKind::ITF: return F::ITF;
    case CodeKind::Codabar: return F::Codabar;
  }
  throw std::invalid_argument("unknown code kind");
}

// Relies on the order of CodeKind: the matrix kinds stand before EAN13 and the linear ones from it
// on, so a new kind must be inserted on its proper side.
bool IsLinear(CodeKind kind) { return kind >= CodeKind::EAN13; }

// The code's modules: true is dark. Linear codes get `barRows` rows.
std::vector<std::vector<bool>> Modules(CodeKind kind, const std::string& text, int barRows) {
  // Size 0 by 0 asks for the writer's smallest matrix and margin 0 leaves out the quiet zone, so
  // the matrix edges are the symbol edges that PlacedCode reports.
  const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(WriterFormat(kind)).setMargin(0).encode(text, 0, 0);
  const int rows = IsLinear(kind) ? barRows : matrix.height();
  std::vector<std::vector<bool>> modules(size_t(rows), std::vector<bool>(size_t(matrix.width())));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < matrix.width(); ++x)
      modules[size_t(y)][size_t(x)] = matrix.get(x, IsLinear(kind) ? 0 : y);
  return modules;
}

}  // namespace

TGstLumaImage BlankPicture(int width, int height) {
  TGstLumaImage picture;
  picture.SetSize(width, height);
  std::fill(picture.Pixels.begin(), picture.Pixels.end(), uint8_t(255));
  return picture;
}

PlacedCode DrawCode(TGstLumaImage& picture, CodeKind kind, const std::string& text, int left, int top,
                    int module, int barHeight) {
  const auto modules = Modules(kind, text, 1);
  const int width = int(modules[0].size()) * module;
  const int height = IsLinear(kind) ? barHeight : int(modules.size()) * module;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Integer division maps pixels to modules: with module 4, x 0 to 3 fall in column 0 and x 4
      // in column 1. Nothing is clipped here, so the caller must choose a place where the whole
      // symbol fits.
      const size_t row = IsLinear(kind) ? 0 : size_t(y / module);
      if (modules[row][size_t(x / module)]) picture.ScanLine(top + y)[left + x] = 0;
    }
  PlacedCode placed;
  placed.Text = text;
  // Corners run clockwise from the top left and are inclusive: left 40 and width 84 give a right
  // edge at 123.
  placed.Corners = {TGstPoint{left, top}, TGstPoint{left + width - 1, top},
                    TGstPoint{left + width - 1, top + height - 1}, TGstPoint{left, top + height - 1}};
  return placed;
}

PlacedCode DrawCentredCode(TGstLumaImage& picture, CodeKind kind, const std::string& text, int module,
                           int barHeight) {
  // Encoded here only to learn the size; DrawCode encodes again. An EAN-13 has 95 modules, so at
  // module 4 it is 380 wide and starts at x 260 in a picture 900 wide.
  const auto modules = Modules(kind, text, 1);
  const int width = int(modules[0].size()) * module;
  const int height = IsLinear(kind) ? barHeight : int(modules.size()) * module;
  return DrawCode(picture, kind, text, (picture.Width - width) / 2, (picture.Height - height) / 2, module,
                  barHeight);
}

void DrawRotatedCode(TGstLumaImage& picture, CodeKind kind, const std::string& text, double cx,
                     double cy, double angle, int module, int barHeight) {
  const auto modules = Modules(kind, text, 1);
  const double width = double(modules[0].size()) * module;
  const double height = IsLinear(kind) ? barHeight : double(modules.size()) * module;
  const double c = std::cos(angle), s = std::sin(angle);
  // Half the diagonal bounds the symbol at any angle, and 2 pixels cover rounding. The loops cut
  // this square to the picture, so parts beyond its edge are dropped.
  const double reach = std::hypot(width, height) / 2 + 2;
  for (int y = std::max(0, int(cy - reach)); y < std::min(picture.Height, int(cy + reach)); ++y)
    for (int x = std::max(0, int(cx - reach)); x < std::min(picture.Width, int(cx + reach)); ++x) {
      // Back into the unturned code, sampled at the pixel centre.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // Turning each picture pixel back by the angle leaves no holes, as turning modules forward
      // could. Since y grows downwards, a positive angle turns the code clockwise on screen.
      const double u = c * dx + s * dy + width / 2, v = -s * dx + c * dy + height / 2;
      if (u < 0 || v < 0 || u >= width || v >= height) continue;
      const size_t row = IsLinear(kind) ? 0 : size_t(v / module);
      if (modules[row][size_t(u / module)]) picture.ScanLine(y)[x] = 0;
    }
}

void Invert(TGstLumaImage& picture) {
  for (uint8_t& p : picture.Pixels) p = uint8_t(255 - p);
}

// Adding or reordering random() calls changes the scenes, and BusyLinearScenesNeverAbort needs one
// of seeds 0 to 9 to provoke the abort.
Scene LinearScene(unsigned seed) {
  std::mt19937 random(seed);
  auto digits = [&random](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += char('0' + random() % 10);
    return text;
  };
  auto checked = [](std::string digits) {  // EAN check digit
    int sum = 0;
    // Weights 3 and 1 alternate from the rightmost digit, which suits both 12 and 7 digits. For
    // 400638133393 the sum is 89, so the check digit is 1; the outer % 10 turns a 10 into 0.
    for (size_t i = 0; i < digits.size(); ++i)
      sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    return digits + char('0' + (10 - sum % 10) % 10);
  };
  Scene scene;
  scene.Picture = BlankPicture(1920, 1080);
  const CodeKind kinds[4] = {CodeKind::EAN13, CodeKind::EAN8, CodeKind::Code128, CodeKind::ITF};
  // ITF encodes digits in pairs, hence an even count.
  const std::string texts[4] = {checked(digits(12)), checked(digits(7)), "FLU-" + digits(6), digits(10)};
  for (int i = 0; i < 4; ++i) {
    // One code in each quarter, so that none overlaps another; small modules and angles
    // near the axes are what makes zxing-cpp 1.4 find one code twice.
    const int module = 1 + int(random() % 4);
    const int barHeight = 20 + int(random() % 120);
    // The centre stays in the middle half of its quarter: for i = 3, x is 1200 to 1679 and y 675
    // to 944.
    const double cx = 240 + (i % 2) * 960 + double(random() % 480);
    const double cy = 135 + (i / 2) * 540 + double(random() % 270);
    // About one code in four lies within 0.02 radians of an axis; the others take any angle in
    // steps of a tenth of a degree.
    const double angle = random() % 4 == 0 ? double(random() % 4) * M_PI / 2 + (double(random() % 5) - 2) * 0.01
                                           : double(random() % 3600) / 3600.0 * 2 * M_PI;
    DrawRotatedCode(scene.Picture, kinds[i], texts[i], cx, cy, angle, module, barHeight);
    scene.Texts.push_back(texts[i]);
  }
  return scene;
}

void WritePgm(const TGstLumaImage& picture, const std::string& fileName) {
  std::ofstream out(fileName, std::ios::binary);
  out << "P5\n" << picture.Width << " " << picture.Height << "\n255\n";
  // Written row by row because PGM has no padding between rows, while the picture's stride may
  // exceed its width.
  for (int y = 0; y < picture.Height; ++y)
    out.write(reinterpret_cast<const char*>(picture.ScanLine(y)), picture.Width);
  if (!out) throw std::runtime_error("cannot write " + fileName);
}

}  // namespace flumari::test
