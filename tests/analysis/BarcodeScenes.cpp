/*
 * Builds grey test pictures with real barcodes at known places. MakeScene runs the chain:
 * Background paints texture, MakeSymbol gets a module grid from the ZXing writer, DrawSymbol
 * paints it turned and scaled and returns its geometry, then BoxBlur, AddNoise and JpegRoundTrip
 * degrade the same image in place. SceneSeries and BenchmarkScenes just fill in options for
 * MakeScene. Random choices come from SceneRandom streams seeded through the options, so adding or
 * reordering one draw changes what follows it in that stream.
 */
#include "BarcodeScenes.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

namespace flumari::test {

namespace {

struct FormatInfo {
  SymbolFormat Format;
  ZXing::BarcodeFormat Writer;
  const char* Name;
  const char* Text;
};

// Sample texts; the Data Matrix text is one that the writer puts in a square symbol.
constexpr FormatInfo kFormats[] = {
    {SymbolFormat::EAN13, ZXing::BarcodeFormat::EAN13, "EAN-13", "590123412345"},
    {SymbolFormat::EAN8, ZXing::BarcodeFormat::EAN8, "EAN-8", "9638507"},
    {SymbolFormat::UPCA, ZXing::BarcodeFormat::UPCA, "UPC-A", "03600029145"},
    {SymbolFormat::Code128, ZXing::BarcodeFormat::Code128, "Code 128", "FLUMARI-128"},
    {SymbolFormat::Code39, ZXing::BarcodeFormat::Code39, "Code 39", "FLUMARI39"},
    {SymbolFormat::ITF, ZXing::BarcodeFormat::ITF, "ITF", "12345678901231"},
    {SymbolFormat::Codabar, ZXing::BarcodeFormat::Codabar, "Codabar", "A40156B"},
    {SymbolFormat::QRCode, ZXing::BarcodeFormat::QRCode, "QR Code", "https://flumari.example/qr"},
    {SymbolFormat::DataMatrix, ZXing::BarcodeFormat::DataMatrix, "Data Matrix",
     "Flumari DataMatrix 01"},
    {SymbolFormat::Aztec, ZXing::BarcodeFormat::Aztec, "Aztec", "Flumari Aztec"},
    {SymbolFormat::PDF417, ZXing::BarcodeFormat::PDF417, "PDF417", "Flumari PDF417 test"},
};

// Returns a reference into the static table, so the pointer FormatName hands out stays valid. A
// format without a row in kFormats throws, so a new enumerator needs a row there.
const FormatInfo& Info(SymbolFormat format) {
  for (const FormatInfo& info : kFormats)
    if (info.Format == format) return info;
  throw std::invalid_argument("unknown symbol format");
}

// Clamps before the cast, because converting an out-of-range double to uint8_t is undefined. With
// the default rounding mode halves go to the even value: 178.5 gives 178.
uint8_t ClampByte(double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

int32_t Round(double v) { return int32_t(std::nearbyint(v)); }

// Height in modules, possibly fractional: a bars symbol 95 modules wide gets 95 / 3 = 31.67, one
// of 67 modules gets the minimum of 24.
double RowsDrawn(const Symbol& symbol, SymbolFormat format, const SymbolPlacement& where) {
  if (!IsBarsFormat(format)) return symbol.Rows;
  if (where.BarRows > 0) return where.BarRows;
  return std::max(symbol.Cols / 3.0, 24.0);
}

// Light margin around the symbol, in modules along and across.
void QuietZone(SymbolFormat format, double& along, double& across) {
  // DrawSymbol paints this margin and MakeScene reserves room for it, so both must take it from
  // here.
  if (IsBarsFormat(format)) {
    along = 10;
    across = 4;
  } else {
    along = across = 4;
  }
}

}  // namespace

const char* FormatName(SymbolFormat format) { return Info(format).Name; }

// Relies on the enum's order: the bars formats are declared before QRCode, and one added after it
// would be drawn as a matrix.
bool IsBarsFormat(SymbolFormat format) { return format < SymbolFormat::QRCode; }

bool IsMatrixFormat(SymbolFormat format) {
  return format == SymbolFormat::QRCode || format == SymbolFormat::DataMatrix ||
         format == SymbolFormat::Aztec;
}

Symbol MakeSymbol(SymbolFormat format, const std::string& text) {
  const FormatInfo& info = Info(format);
  // Margin 0 because DrawSymbol paints the quiet zone itself; the size 0 x 0 requests no scaling,
  // as each matrix column is counted as one module.
  const ZXing::BitMatrix matrix = ZXing::MultiFormatWriter(info.Writer)
                                      .setMargin(0)
                                      .encode(text.empty() ? std::string(info.Text) : text, 0, 0);
  Symbol symbol;
  symbol.Cols = matrix.width();
  // The bars are the same at any height, so row 0 is enough; DrawSymbol repeats it over the bar
  // height.
  symbol.Rows = IsBarsFormat(format) ? 1 : matrix.height();
  symbol.Dark.resize(static_cast<size_t>(symbol.Cols) * symbol.Rows);
  for (int y = 0; y < symbol.Rows; ++y)
    for (int x = 0; x < symbol.Cols; ++x)
      symbol.Dark[static_cast<size_t>(y) * symbol.Cols + x] = matrix.get(x, y) ? 1 : 0;
  return symbol;
}

void SymbolSize(const Symbol& symbol, SymbolFormat format, const SymbolPlacement& where,
                double& width, double& height) {
  width = symbol.Cols * where.Module;
  height = RowsDrawn(symbol, format, where) * where.Module;
}

// Works backwards from the picture: each pixel of the turned symbol's bounding box is rotated into
// the symbol's own axes (u along, v across, from its centre) and looked up there. Pixels cut by a
// module or margin edge are averaged from nine samples. The returned geometry is not clipped to
// the image.
PlacedSymbol DrawSymbol(TGstLumaImage& image, const Symbol& symbol, SymbolFormat format,
                        const SymbolPlacement& where, uint8_t dark, uint8_t light) {
  double width = 0, height = 0;
  SymbolSize(symbol, format, where, width, height);
  const double rowsDrawn = RowsDrawn(symbol, format, where);
  double quietAlong = 0, quietAcross = 0;
  QuietZone(format, quietAlong, quietAcross);
  const double halfW = width / 2, halfH = height / 2;
  const double outerW = halfW + quietAlong * where.Module;
  const double outerH = halfH + quietAcross * where.Module;
  const double cosA = std::cos(where.Angle), sinA = std::sin(where.Angle);

  // Half sides of the box around the turned rectangle, plus two spare pixels. With outerW 100 and
  // outerH 40 at a quarter turn, reachX is 42 and reachY 102. A symbol wholly outside the image
  // leaves the loops below empty.
  const double reachX = std::fabs(cosA) * outerW + std::fabs(sinA) * outerH + 2;
  const double reachY = std::fabs(sinA) * outerW + std::fabs(cosA) * outerH + 2;
  const int32_t left = std::max(0, int32_t(std::floor(where.CenterX - reachX)));
  const int32_t right = std::min(image.Width - 1, int32_t(std::ceil(where.CenterX + reachX)));
  const int32_t top = std::max(0, int32_t(std::floor(where.CenterY - reachY)));
  const int32_t bottom = std::min(image.Height - 1, int32_t(std::ceil(where.CenterY + reachY)));

  // The nine sub-samples of a pixel, as offsets along and across the symbol.
  double offsetU[9], offsetV[9];
  for (int sy = -1, i = 0; sy <= 1; ++sy)
    for (int sx = -1; sx <= 1; ++sx, ++i) {
      // Turned by the same rotation as dx and dy, so that a sample's position is simply u0 +
      // offsetU, v0 + offsetV.
      offsetU[i] = sx / 3.0 * cosA + sy / 3.0 * sinA;
      offsetV[i] = sy / 3.0 * cosA - sx / 3.0 * sinA;
    }
  const bool bars = IsBarsFormat(format);
  // Rounded up so that a fractional last row is still drawn: 31.67 rows give 32 lines, while the
  // test against rowsDrawn cuts at the true height.
  const int32_t lines = bars ? int32_t(std::ceil(rowsDrawn)) : symbol.Rows;
  for (int32_t y = top; y <= bottom; ++y) {
    uint8_t* row = image.Pixels.data() + static_cast<size_t>(y) * image.Stride;
    const double dy = y - where.CenterY;
    for (int32_t x = left; x <= right; ++x) {
      const double dx = x - where.CenterX;
      const double u0 = dx * cosA + dy * sinA;
      const double v0 = dy * cosA - dx * sinA;
      // A pixel whose nine sub-samples all lie in one module (or all in the quiet zone) takes
      // that module's value at once; the sub-samples reach 0.48 pixels from its centre.
      constexpr double kReach = 0.48;
      // The corner samples lie sqrt(2) / 3 = 0.471 pixels out, whatever the angle. The shortcut
      // also needs the whole pixel inside the quiet zone's outer edge, since samples beyond that
      // edge must keep the background.
      if (std::fabs(u0) + kReach <= outerW && std::fabs(v0) + kReach <= outerH) {
        const double colAt = (u0 + halfW) / where.Module;
        const double lineAt = (v0 + halfH) / where.Module;
        const double margin = kReach / where.Module;
        const double totalLines = bars ? rowsDrawn : symbol.Rows;
        const bool outsideSymbol = colAt + margin <= 0 || colAt - margin >= symbol.Cols ||
                                   lineAt + margin <= 0 || lineAt - margin >= totalLines;
        const double colFrac = colAt - std::floor(colAt);
        const double lineFrac = lineAt - std::floor(lineAt);
        // The pixel must stay clear of the module's borders by the margin. With 3 pixels per
        // module the margin is 0.16: colAt 4.5 takes the shortcut, 4.1 is sampled. Bars have no
        // borders between lines, so their line fraction does not matter.
        const bool oneModule = colAt - margin >= 0 && colAt + margin < symbol.Cols &&
                               lineAt - margin >= 0 && lineAt + margin < totalLines &&
                               colFrac >= margin && colFrac <= 1 - margin &&
                               (bars || (lineFrac >= margin && lineFrac <= 1 - margin));
        if (outsideSymbol) {
          row[x] = light;
          continue;
        }
        if (oneModule) {
          row[x] = symbol.At(int(colAt), bars ? 0 : int(lineAt)) ? dark : light;
          continue;
        }
      }
      double sum = 0;
      int inside = 0;
      for (int i = 0; i < 9; ++i) {
        const double u = u0 + offsetU[i];
        const double v = v0 + offsetV[i];
        if (std::fabs(u) > outerW || std::fabs(v) > outerH) {
          // row[x] still holds the background here, as it is written after the loop; this blends
          // the outer edge into the picture.
          sum += row[x];
          continue;
        }
        ++inside;
        const double colAt = (u + halfW) / where.Module;
        const double lineAt = (v + halfH) / where.Module;
        bool isDark = false;
        // Tested before the cast, because int() truncates towards zero and would turn -0.5 into
        // column 0.
        if (colAt >= 0 && lineAt >= 0 && lineAt < rowsDrawn) {
          const int col = int(colAt);
          const int line = int(lineAt);
          if (col < symbol.Cols && line < lines) isDark = symbol.At(col, bars ? 0 : line);
        }
        sum += isDark ? dark : light;
      }
      // Divides by 9 and not by inside, since the background samples are in the sum too: six of
      // 150 and three of 235 give 178.
      if (inside > 0) row[x] = ClampByte(sum / 9);
    }
  }

  PlacedSymbol placed;
  placed.Format = format;
  placed.CenterX = where.CenterX;
  placed.CenterY = where.CenterY;
  placed.Angle = where.Angle;
  placed.Width = width;
  placed.Height = height;
  // Order of the corners in the symbol's own axes, then turned forward with the angle. At angle 0,
  // centre 100, 50 and size 60 x 20 they are (70, 40), (130, 40), (130, 60), (70, 60).
  static constexpr int kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; ++i) {
    const double u = kSigns[i][0] * halfW, v = kSigns[i][1] * halfH;
    placed.Corners[i] = {Round(where.CenterX + u * cosA - v * sinA),
                         Round(where.CenterY + u * sinA + v * cosA)};
  }
  return placed;
}

uint64_t SceneRandom::Next() {
  // splitmix64: the same sequence everywhere, unlike the standard distributions.
  uint64_t z = (State += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The top 53 bits fill a double's mantissa exactly, giving a fraction from 0 up to but excluding
// 1; a fraction of 0.5 turns 130 .. 170 into 150.
double SceneRandom::Uniform(double low, double high) {
  return low + (high - low) * double(Next() >> 11) * 0x1.0p-53;
}

// Needs high >= low, or the modulus is not a valid count. Int(3, 6) is 3 plus a remainder modulo
// 4.
int SceneRandom::Int(int low, int high) { return low + int(Next() % uint64_t(high - low + 1)); }

TGstLumaImage Background(int32_t width, int32_t height, uint64_t seed) {
  SceneRandom random(seed);
  TGstLumaImage image;
  image.SetSize(width, height);
  // Base and slopes together stay within 50 .. 250; the blobs, up to 50 either way apiece, can
  // leave the byte range, which ClampByte catches.
  const double base = random.Uniform(130, 170);
  const double slopeX = random.Uniform(-40, 40) / std::max(width, 1);
  const double slopeY = random.Uniform(-40, 40) / std::max(height, 1);
  struct Blob {
    double X, Y, R, Amount;
  };
  std::vector<Blob> blobs(5);
  // A braced list is evaluated left to right, so the four draws have a fixed order with any
  // compiler.
  for (Blob& b : blobs)
    b = {random.Uniform(0, width), random.Uniform(0, height),
         random.Uniform(0.05, 0.25) * std::min(width, height), random.Uniform(-50, 50)};
  std::vector<double> shade(static_cast<size_t>(width));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) shade[x] = base + slopeX * x + slopeY * y;
    // Each blob reaches three radii; beyond, exp(-9) adds nothing visible.
    for (const Blob& b : blobs) {
      const double dy = (y - b.Y) / b.R;
      if (dy * dy >= 9) continue;
      // Half the chord that this row cuts from the blob's circle of three radii; the check above
      // keeps the root's argument positive.
      const double reach = std::sqrt(9 - dy * dy) * b.R;
      const int32_t from = std::max(0, int32_t(std::ceil(b.X - reach)));
      const int32_t to = std::min(width - 1, int32_t(std::floor(b.X + reach)));
      for (int32_t x = from; x <= to; ++x) {
        const double dx = (x - b.X) / b.R;
        shade[x] += b.Amount * std::exp(-(dx * dx + dy * dy));
      }
    }
    uint8_t* row = image.Pixels.data() + static_cast<size_t>(y) * image.Stride;
    for (int32_t x = 0; x < width; ++x) row[x] = ClampByte(shade[x]);
  }
  // A few hard edges: filled rectangles and single lines, as in an office or shop picture.
  const int rectangles = random.Int(3, 6);
  for (int i = 0; i < rectangles; ++i) {
    // The max with 21 keeps the range valid in small pictures; a rectangle larger than the picture
    // starts at 0 and is clipped by the loops.
    const int32_t w = random.Int(20, std::max(21, width / 6));
    const int32_t h = random.Int(20, std::max(21, height / 6));
    const int32_t x0 = random.Int(0, std::max(0, width - w));
    const int32_t y0 = random.Int(0, std::max(0, height - h));
    const uint8_t shade = uint8_t(random.Int(40, 230));
    for (int32_t y = y0; y < std::min(height, y0 + h); ++y)
      for (int32_t x = x0; x < std::min(width, x0 + w); ++x)
        image.Pixels[static_cast<size_t>(y) * image.Stride + x] = shade;
  }
  const int lines = random.Int(3, 6);
  for (int i = 0; i < lines; ++i) {
    const double x0 = random.Uniform(0, width), y0 = random.Uniform(0, height);
    const double angle = random.Uniform(0, std::numbers::pi);
    const double length = random.Uniform(50, 400), thickness = random.Uniform(1.5, 4);
    const uint8_t shade = uint8_t(random.Int(20, 90));
    // Half-pixel steps along and across keep a slanted line free of holes; points landing on the
    // same pixel rewrite the same shade.
    for (double t = 0; t < length; t += 0.5)
      for (double s = -thickness / 2; s <= thickness / 2; s += 0.5) {
        const int32_t x = Round(x0 + t * std::cos(angle) - s * std::sin(angle));
        const int32_t y = Round(y0 + t * std::sin(angle) + s * std::cos(angle));
        if (x >= 0 && x < width && y >= 0 && y < height)
          image.Pixels[static_cast<size_t>(y) * image.Stride + x] = shade;
      }
  }
  return image;
}

void BoxBlur(TGstLumaImage& image, int radius) {
  if (radius <= 0 || image.IsEmpty()) return;
  const int32_t w = image.Width, h = image.Height;
  std::vector<uint8_t> line(static_cast<size_t>(std::max(w, h)));
  const int span = 2 * radius + 1;
  // Blurs n pixels lying step bytes apart, reading from a copy because the results overwrite the
  // source. The running sum makes the cost independent of the radius.
  const auto blurLine = [&](uint8_t* first, ptrdiff_t step, int32_t n) {
    for (int32_t i = 0; i < n; ++i) line[i] = first[i * step];
    int sum = 0;
    for (int k = -radius; k <= radius; ++k) sum += line[std::clamp(k, 0, n - 1)];
    for (int32_t i = 0; i < n; ++i) {
      first[i * step] = uint8_t((sum + span / 2) / span);
      // Slides the window by one, repeating the edge pixels. Radius 1 over 10, 40, 70 has the sums
      // 60, 120, 180 and gives 20, 40, 60.
      sum += line[std::min(i + radius + 1, n - 1)] - line[std::max(i - radius, 0)];
    }
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t y = 0; y < h; ++y) blurLine(image.Pixels.data() + size_t(y) * image.Stride, 1, w);
    for (int32_t x = 0; x < w; ++x) blurLine(image.Pixels.data() + x, image.Stride, h);
  }
}

void AddNoise(TGstLumaImage& image, int amplitude, uint64_t seed) {
  if (amplitude <= 0) return;
  SceneRandom random(seed);
  for (int32_t y = 0; y < image.Height; ++y) {
    // An amplitude of 4 adds a remainder modulo 9 less 4, so -4 .. 4; bytes past Width stay as
    // they are.
    uint8_t* row = image.Pixels.data() + static_cast<size_t>(y) * image.Stride;
    for (int32_t x = 0; x < image.Width; ++x)
      row[x] = ClampByte(row[x] + int(random.Next() % uint64_t(2 * amplitude + 1)) - amplitude);
  }
}

void JpegRoundTrip(TGstLumaImage& image, int quality) {
  if (quality <= 0 || image.IsEmpty()) return;
  // jpeg_mem_dest allocates the buffer with malloc and sets pointer and size when compression
  // finishes, so both live outside the two blocks.
  unsigned char* encoded = nullptr;
  unsigned long encodedSize = 0;
  {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &encoded, &encodedSize);
    c.image_width = JDIMENSION(image.Width);
    c.image_height = JDIMENSION(image.Height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // Derives its settings from in_color_space, which must be set first, and resets the quality,
    // which must come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = image.Pixels.data() + size_t(c.next_scanline) * image.Stride;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
  {
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, encoded, encodedSize);
    jpeg_read_header(&d, TRUE);
    // Set between reading the header, which picks a default, and starting the decoder, which fixes
    // it.
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = image.Pixels.data() + size_t(d.output_scanline) * image.Stride;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  // Freed last: the decoder reads straight from this buffer.
  std::free(encoded);
}

Scene MakeScene(const SceneOptions& options) {
  Scene scene;
  // A stream apart from Background's, which takes the plain seed.
  SceneRandom random(options.Seed * 7919 + 17);
  scene.Image = Background(options.Width, options.Height, options.Seed);
  const int n = static_cast<int>(options.Formats.size());
  if (n > 0) {
    // Aims at roughly square cells: 4 codes in 1920 x 1080 give sqrt(7.11) = 2.67, so 3 columns, 2
    // rows and cells of 640 x 540.
    const int cols =
        std::max(1, int(std::ceil(std::sqrt(n * double(options.Width) / options.Height))));
    const int rows = (n + cols - 1) / cols;
    const double cellW = double(options.Width) / cols, cellH = double(options.Height) / rows;
    for (int i = 0; i < n; ++i) {
      const SymbolFormat format = options.Formats[i];
      const Symbol symbol = MakeSymbol(format);
      SymbolPlacement where;
      where.Angle = options.RandomAngles ? random.Uniform(0, 2 * std::numbers::pi) : 0;
      // The largest module whose symbol, quiet zone and any turn fit into the cell.
      double quietAlong = 0, quietAcross = 0;
      QuietZone(format, quietAlong, quietAcross);
      // At one pixel per module SymbolSize returns the size in modules.
      SymbolPlacement unit = where;
      unit.Module = 1;
      double w = 0, h = 0;
      SymbolSize(symbol, format, unit, w, h);
      const double diagonal = std::hypot(w + 2 * quietAlong, h + 2 * quietAcross);
      // The diagonal fits at any angle. A 95-module bars code measures 115 x 39.67 with its
      // margins, diagonal 121.65, so a 540-pixel cell allows 4.2 pixels per module. This limit
      // wins even over ModuleMin.
      const double fit = 0.95 * std::min(cellW, cellH) / diagonal;
      where.Module = std::min(random.Uniform(options.ModuleMin, options.ModuleMax), fit);
      const double slack = std::max(0.0, std::min(cellW, cellH) - diagonal * where.Module) / 2;
      where.CenterX = (i % cols + 0.5) * cellW + random.Uniform(-slack, slack) * 0.8;
      where.CenterY = (i / cols + 0.5) * cellH + random.Uniform(-slack, slack) * 0.8;
      scene.Symbols.push_back(DrawSymbol(scene.Image, symbol, format, where));
    }
  }
  // Noise follows the blur so that it is not smoothed away, and JPEG comes last to compress both.
  BoxBlur(scene.Image, options.BlurRadius);
  AddNoise(scene.Image, options.Noise, options.Seed + 101);
  JpegRoundTrip(scene.Image, options.JpegQuality);
  return scene;
}

// Blur changes every 4 scenes, noise cycles through 0, 4, 8 and odd scenes get JPEG: number 5 has
// radius 1, noise 8 and quality 80. `sets` must not be empty, as its size is a divisor.
std::vector<SceneOptions> SceneSeries(const std::vector<std::vector<SymbolFormat>>& sets, int count,
                                      uint64_t firstSeed, double moduleMax) {
  std::vector<SceneOptions> scenes;
  for (int i = 0; i < count; ++i) {
    SceneOptions o;
    o.Formats = sets[i % sets.size()];
    o.Seed = firstSeed + i;
    o.ModuleMin = 2;
    o.ModuleMax = moduleMax;
    o.BlurRadius = (i / 4) % 2;
    o.Noise = (i % 3) * 4;
    o.JpegQuality = i % 2 ? 80 : 0;
    scenes.push_back(o);
  }
  return scenes;
}

// The empty set yields scenes of pure background, for which MakeScene skips the grid.
std::vector<SceneOptions> BenchmarkScenes(int count) {
  const std::vector<std::vector<SymbolFormat>> sets = {
      {SymbolFormat::EAN13, SymbolFormat::QRCode, SymbolFormat::Code128, SymbolFormat::DataMatrix},
      {SymbolFormat::EAN8, SymbolFormat::UPCA, SymbolFormat::Aztec, SymbolFormat::ITF,
       SymbolFormat::PDF417, SymbolFormat::Codabar},
      {SymbolFormat::Code39, SymbolFormat::QRCode},
      {},
  };
  return SceneSeries(sets, count, 1000, 6);
}

}  // namespace flumari::test
