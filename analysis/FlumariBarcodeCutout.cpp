// Resampling and cut-outs of located candidates.
#include "analysis/FlumariBarcodeCutout.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <vector>

#include "analysis/FlumariBarcodeLocatorInternal.h"

namespace flumari {

namespace {

constexpr double kPi = kLocatorPi;

int32_t SideOf(double v) { return std::max(RoundToInt(v), 1); }

int32_t FloorToInt(double v) { return RoundToInt(std::floor(v)); }

// Sums of coordinates of corners can pass the 32-bit range; clamp after 64-bit arithmetic.
int32_t ClampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

inline __attribute__((always_inline)) uint8_t ClampToByte(double v) {
  const double r = NearestEven(v);
  if (!(r > 0.0)) return 0;
  if (r >= 255.0) return 255;
  return static_cast<uint8_t>(r);
}

const uint8_t* RowOf(const TGstLumaImage& image, int32_t y) {
  return image.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Stride);
}

uint8_t* RowOf(TGstLumaImage& image, int32_t y) {
  return image.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Stride);
}

std::unique_ptr<TGstLumaImage> EmptyImage() { return std::make_unique<TGstLumaImage>(); }

// A cut-out of a candidate in dim light (an underexposed camera, the dark end of a gradient)
// is brought up to full white, as the locator's thresholds follow the light: decoders take
// weak contrast for no code. Candidates whose white reaches kFullWhite are cut as they are.
void BrightenDimCutOut(TGstLumaImage& cut, const TGstBarcodeCandidateItem& candidate) {
  if (cut.IsEmpty() || candidate.White <= 0 || candidate.White >= kFullWhite) return;
  const double gain = 255.0 / std::max(candidate.White, kLeastLight * kFullWhite);
  uint8_t levels[256];
  for (int32_t v = 0; v < 256; ++v) levels[v] = uint8_t(std::min(255L, std::lround(v * gain)));
  for (int32_t y = 0; y < cut.Height; ++y) {
    uint8_t* row = cut.Pixels.data() + static_cast<size_t>(y) * cut.Stride;
    for (int32_t x = 0; x < cut.Width; ++x) row[x] = levels[row[x]];
  }
}

}  // namespace

double Sinc(double x) {
  if (std::fabs(x) < 1e-6) return 1.0;
  const double px = kPi * x;
  return std::sin(px) / px;
}

double Lanczos3(double x) {
  if (std::fabs(x) >= 3.0) return 0.0;
  return Sinc(x) * Sinc(x / 3.0);
}

namespace {
inline __attribute__((always_inline)) double KeysCubicInline(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  if (a < 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
  return 0.0;
}
}  // namespace

double KeysCubic(double x) { return KeysCubicInline(x); }

TTaps MakeTaps(int32_t index, double step) {
  TTaps taps;
  const double c = (index + 0.5) * step - 0.5;
  taps.First = FloorToInt(c) - 2;
  float sum = 0.0f;
  for (int k = 0; k < 6; ++k) {
    taps.Weights[k] = static_cast<float>(Lanczos3(c - (static_cast<double>(taps.First) + k)));
    sum += taps.Weights[k];
  }
  for (float& w : taps.Weights) w /= sum;
  return taps;
}

namespace {

// Sums rounded to the nearest byte, halves to even, like NearestEven in the default rounding
// mode; four at a time. Lanczos sums stay far inside the 32-bit range.
void StoreRoundedBytes(const float* sums, int32_t count, uint8_t* out) {
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i whole = _mm_cvtps_epi32(_mm_loadu_ps(sums + i));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
    const int32_t four = _mm_cvtsi128_si32(bytes);
    std::memcpy(out + i, &four, 4);
  }
  for (; i < count; ++i) out[i] = ClampToByte(sums[i]);
}

}  // namespace

void ResampleLanczos(const TGstLumaImage& source, int32_t left, int32_t top, int32_t width,
                     int32_t height, TGstLumaImage& target, int32_t newWidth,
                     int32_t newHeight) {
  target.SetSize(newWidth, newHeight);
  if (target.IsEmpty()) return;
  if (source.IsEmpty() || width <= 0 || height <= 0) {
    // Nothing to read from: white, like every other sample outside a picture.
    std::fill(target.Pixels.begin(), target.Pixels.end(), uint8_t{255});
    return;
  }
  const int32_t sourceWidth = source.Width;
  const int32_t sourceHeight = source.Height;
  const auto clampedRow = [&](int64_t row) {
    return RowOf(source, static_cast<int32_t>(std::clamp<int64_t>(row, 0, sourceHeight - 1)));
  };
  const auto clampedColumn = [&](int64_t column) {
    return static_cast<int32_t>(std::clamp<int64_t>(column, 0, sourceWidth - 1));
  };

  // At the same size every tap but the centre one weighs below 1e-16 and cannot move a
  // rounded sum: the result is the source's pixels, so they are copied.
  if (newWidth == width && newHeight == height) {
    const bool inside = left >= 0 && static_cast<int64_t>(left) + width <= sourceWidth;
    for (int32_t r = 0; r < height; ++r) {
      const uint8_t* in = clampedRow(static_cast<int64_t>(top) + r);
      uint8_t* out = RowOf(target, r);
      if (inside) {
        std::memcpy(out, in + left, static_cast<size_t>(width));
        continue;
      }
      for (int32_t i = 0; i < width; ++i) out[i] = in[clampedColumn(static_cast<int64_t>(left) + i)];
    }
    return;
  }

  // Horizontal taps, their first columns relative to the span of source columns they read.
  const double stepX = static_cast<double>(width) / newWidth;
  std::vector<TTaps> columnTaps(static_cast<size_t>(newWidth));
  for (int32_t i = 0; i < newWidth; ++i) columnTaps[static_cast<size_t>(i)] = MakeTaps(i, stepX);
  const int64_t spanFirst = static_cast<int64_t>(left) + columnTaps.front().First;
  const int64_t spanLast = static_cast<int64_t>(left) + columnTaps.back().First + 5;
  std::vector<int32_t> spanColumns(static_cast<size_t>(spanLast - spanFirst + 1));
  for (size_t j = 0; j < spanColumns.size(); ++j) spanColumns[j] = clampedColumn(spanFirst + static_cast<int64_t>(j));
  std::vector<int32_t> firsts(static_cast<size_t>(newWidth));
  for (int32_t i = 0; i < newWidth; ++i)
    firsts[static_cast<size_t>(i)] =
        static_cast<int32_t>(static_cast<int64_t>(left) + columnTaps[static_cast<size_t>(i)].First - spanFirst);

  // Horizontal pass into h rows of W floats, from each source row's span taken as floats once
  // (the clamped columns repeat the image's edge pixels).
  std::vector<float> buffer(static_cast<size_t>(height) * newWidth);
  std::vector<float> span(spanColumns.size());
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* in = clampedRow(static_cast<int64_t>(top) + r);
    for (size_t j = 0; j < span.size(); ++j) span[j] = static_cast<float>(in[spanColumns[j]]);
    float* out = buffer.data() + static_cast<size_t>(r) * newWidth;
    for (int32_t i = 0; i < newWidth; ++i) {
      const float* p = span.data() + firsts[static_cast<size_t>(i)];
      const float* w = columnTaps[static_cast<size_t>(i)].Weights;
      float sum = 0.0f;
      for (int k = 0; k < 6; ++k) sum += p[k] * w[k];
      out[i] = sum;
    }
  }

  // Vertical pass, one output row at a time over contiguous buffer rows.
  const double stepY = static_cast<double>(height) / newHeight;
  std::vector<float> sums(static_cast<size_t>(newWidth));
  for (int32_t j = 0; j < newHeight; ++j) {
    const TTaps taps = MakeTaps(j, stepY);
    const float* rows[6];
    for (int k = 0; k < 6; ++k) {
      const int64_t row = std::clamp<int64_t>(static_cast<int64_t>(taps.First) + k, 0, height - 1);
      rows[k] = buffer.data() + static_cast<size_t>(row) * newWidth;
    }
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (int k = 0; k < 6; ++k) {
      const float weight = taps.Weights[k];
      const float* in = rows[k];
      for (int32_t i = 0; i < newWidth; ++i) sums[i] += in[i] * weight;
    }
    StoreRoundedBytes(sums.data(), newWidth, RowOf(target, j));
  }
}

namespace {

// The four Keys weights of a sample that lies the fraction t (0 <= t < 1) past its second tap,
// in fixed point: for every 1 / kBicubicSteps of a pixel, the weights of the taps at
// distances 1 + t, t, 1 - t and 2 - t, scaled by kBicubicUnit and rounded so that they add
// up to exactly kBicubicUnit (a flat picture stays flat). Sampling with them costs a
// fraction of evaluating the kernel in doubles for every sample, and moves a sample by at
// most 1/2048 of a pixel.
constexpr int32_t kBicubicSteps = 1024;
constexpr int32_t kBicubicBits = 10;
constexpr int32_t kBicubicUnit = 1 << kBicubicBits;

struct TBicubicWeights {
  int16_t W[kBicubicSteps + 1][4];
};

const TBicubicWeights& BicubicWeights() {
  static const TBicubicWeights table = [] {
    TBicubicWeights t{};
    for (int32_t i = 0; i <= kBicubicSteps; ++i) {
      const double f = static_cast<double>(i) / kBicubicSteps;
      const double exact[4] = {KeysCubicInline(1.0 + f), KeysCubicInline(f), KeysCubicInline(1.0 - f),
                               KeysCubicInline(2.0 - f)};
      int32_t sum = 0;
      int largest = 0;
      for (int k = 0; k < 4; ++k) {
        t.W[i][k] = static_cast<int16_t>(std::lround(exact[k] * kBicubicUnit));
        sum += t.W[i][k];
        if (exact[k] > exact[largest]) largest = k;
      }
      t.W[i][largest] = static_cast<int16_t>(t.W[i][largest] + kBicubicUnit - sum);
    }
    return t;
  }();
  return table;
}

// One sample from the 4 x 4 pixels whose top-left is `in`: each row's four pixels times the
// column weights (in 1/1024), the row sums shifted down by 5 bits to fit 16 bits, times the row
// weights; the result rounded half up and clamped to a byte. SSE2, which every x86-64 has:
// two multiply-adds do the sixteen products.
inline uint8_t BicubicSample(const uint8_t* in, size_t stride, const int16_t* wx, const int16_t* wy) {
  // Each row's four bytes straight into a register: built through memory, the vector would
  // wait for the stores to reach it.
  const auto row = [&](int r) {
    int32_t four;
    std::memcpy(&four, in + r * stride, 4);
    return _mm_cvtsi32_si128(four);
  };
  const __m128i pixels = _mm_unpacklo_epi64(_mm_unpacklo_epi32(row(0), row(1)), _mm_unpacklo_epi32(row(2), row(3)));
  const __m128i zero = _mm_setzero_si128();
  __m128i columns = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wx));
  columns = _mm_unpacklo_epi64(columns, columns);
  const __m128i top = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), columns);     // rows 0, 1
  const __m128i bottom = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), columns);  // rows 2, 3
  const __m128 topHalves = _mm_castsi128_ps(top), bottomHalves = _mm_castsi128_ps(bottom);
  const __m128i sums = _mm_add_epi32(
      _mm_castps_si128(_mm_shuffle_ps(topHalves, bottomHalves, _MM_SHUFFLE(2, 0, 2, 0))),
      _mm_castps_si128(_mm_shuffle_ps(topHalves, bottomHalves, _MM_SHUFFLE(3, 1, 3, 1))));
  const __m128i narrow = _mm_packs_epi32(_mm_srai_epi32(sums, 5), zero);
  const __m128i products = _mm_madd_epi16(narrow, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wy)));
  const int32_t total = _mm_cvtsi128_si32(_mm_add_epi32(products, _mm_srli_si128(products, 4)));
  const int32_t value = (total + (1 << 14)) >> 15;
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace

void SampleRotatedBicubic(const TGstLumaImage& source, int32_t width, int32_t height,
                          TGstLumaImage& target, double centerX, double centerY, double angle,
                          double scale) {
  const int32_t w = SideOf(width * scale);
  const int32_t h = SideOf(height * scale);
  target.SetSize(w, h);
  const double cosA = std::cos(angle);
  const double sinA = std::sin(angle);
  const int32_t sourceWidth = source.IsEmpty() ? 0 : source.Width;
  const int32_t sourceHeight = source.IsEmpty() ? 0 : source.Height;
  const double halfW = w / 2.0;
  const double halfH = h / 2.0;
  const TBicubicWeights& weights = BicubicWeights();
  const size_t stride = static_cast<size_t>(source.Stride);
  const uint8_t* const pixels = source.Pixels.data();
  // The sample of a position whose floor is (ix, iy) and whose fractions are taken to the
  // nearest step; white where the 4 x 4 neighbourhood leaves the picture.
  const auto sample = [&](int64_t ix, int64_t iy, int32_t stepX, int32_t stepY) -> uint8_t {
    if (ix < 1 || iy < 1 || ix >= sourceWidth - 2 || iy >= sourceHeight - 2) return 255;
    return BicubicSample(pixels + static_cast<size_t>(iy - 1) * stride + static_cast<size_t>(ix - 1),
                         stride, weights.W[stepX], weights.W[stepY]);
  };
  // Positions step along each row in fixed point with 32 fraction bits: integer additions
  // a sample instead of products in doubles, within 1e-6 of a pixel of them. A row whose
  // positions do not fit (absurd centres or scales) is sampled from doubles.
  constexpr double kFixedOne = 4294967296.0;
  constexpr double kFixedLimit = 1073741824.0;  // 2^30 pixels
  constexpr int kToStep = 32 - 10;              // fraction bits beyond the 1024 steps
  static_assert(kBicubicSteps == 1 << 10, "the step index is the top ten fraction bits");
  const double alongX = cosA / scale, alongY = sinA / scale;
  const auto fits = [&](double p) { return p > -kFixedLimit && p < kFixedLimit; };
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = RowOf(target, y);
    const double v = (y - halfH) / scale;
    const double u0 = -halfW / scale;
    const double startX = centerX + u0 * cosA - v * sinA;
    const double startY = centerY + u0 * sinA + v * cosA;
    const double endX = startX + alongX * w, endY = startY + alongY * w;
    if (fits(startX) && fits(startY) && fits(endX) && fits(endY)) {
      int64_t fx = std::llround(startX * kFixedOne), fy = std::llround(startY * kFixedOne);
      const int64_t dx = std::llround(alongX * kFixedOne), dy = std::llround(alongY * kFixedOne);
      for (int32_t x = 0; x < w; ++x, fx += dx, fy += dy)
        out[x] = sample(fx >> 32, fy >> 32, int32_t(((fx & 0xFFFFFFFF) + (int64_t(1) << (kToStep - 1))) >> kToStep),
                        int32_t(((fy & 0xFFFFFFFF) + (int64_t(1) << (kToStep - 1))) >> kToStep));
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      const double u = (x - halfW) / scale;
      const double sx = centerX + u * cosA - v * sinA;
      const double sy = centerY + u * sinA + v * cosA;
      // NaN and far-away points fail these tests and are white.
      if (!(sx >= 1.0 && sy >= 1.0 && sx < sourceWidth - 2.0 && sy < sourceHeight - 2.0)) {
        out[x] = 255;
        continue;
      }
      const double floorX = std::floor(sx), floorY = std::floor(sy);
      out[x] = sample(int64_t(floorX), int64_t(floorY), int32_t((sx - floorX) * kBicubicSteps + 0.5),
                      int32_t((sy - floorY) * kBicubicSteps + 0.5));
    }
  }
}

std::unique_ptr<TGstLumaImage> CropLumaImage(const TGstLumaImage& source, int32_t& left,
                                             int32_t& top, int32_t right, int32_t bottom,
                                             int32_t halvings) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  const int32_t width = source.IsEmpty() ? 0 : source.Width;
  const int32_t height = source.IsEmpty() ? 0 : source.Height;
  right = std::min(right, width);
  bottom = std::min(bottom, height);
  auto result = EmptyImage();
  if (right <= left || bottom <= top) return result;
  result->AssignGray(RowOf(source, top) + left, right - left, bottom - top, source.Stride);
  for (int32_t n = 0; n < halvings && !result->IsEmpty(); ++n) result = HalveImage(*result);
  return result;
}

TGstCutSize CutSize(const TGstBarcodeCandidateItem& candidate, int32_t blockSize) {
  const double margin =
      std::max(2.0 * blockSize, 0.5 * std::max(candidate.Width, candidate.Height));
  return {SideOf(candidate.Width + 2.0 * margin), SideOf(candidate.Height + 2.0 * margin)};
}

double CandidateTilt(const TGstBarcodeCandidateItem& candidate) {
  const double t = std::fabs(candidate.Angle);
  return std::min(t, std::fabs(kPi / 2 - t));
}

TGstBarcodeNormalizeSteps BuildNormalizeSteps(const TGstBarcodeLocator& locator,
                                              const TGstBarcodeCandidateItem& candidate) {
  const TGstCutSize size = CutSize(candidate, locator.BlockSize());
  const double longest = std::max(size.Width, size.Height);
  double f = 1.0;
  while (longest * f > 2600.0 && candidate.Scale * f > 2.0) f /= 2.0;
  const bool linear = candidate.Kind == gbcLinear;
  const bool tilted = linear && CandidateTilt(candidate) > 0.02;

  TGstBarcodeNormalizeSteps steps;
  auto add = [&steps](double scale, bool straighten) {
    steps.push_back({.Scale = scale, .Straighten = straighten, .Turn = 0.0});
  };
  if (f < 1.0) {
    add(f, tilted);
    if (static_cast<double>(size.Width) * size.Height <= 16000000.0) add(1.0, tilted);
    return steps;
  }
  double e = std::max(1300.0 / longest, 1.0);
  e = std::min(e, static_cast<double>(locator.MaxScale()));
  if (tilted) {
    add(1.0, true);
    add(std::min(e, 2.0), true);
    if (e > 2.0) add(e, true);
  } else {
    add(1.0, false);
    if (e >= 2.0) add(2.0, false);
    if (linear && e > 2.0) add(e, false);
  }
  return steps;
}

std::unique_ptr<TGstLumaImage> CutOut(const TGstBarcodeLocator& locator,
                                      const TGstLumaImage* image,
                                      const TGstBarcodeCandidateItem* candidate,
                                      const TGstBarcodeNormalizeStep& step) {
  if (image == nullptr || candidate == nullptr)
    throw EGstImageError("No image or no candidate was given (nil)");
  // A scale that is not a finite number would make no sense either and cannot size an image.
  if (!(step.Scale > 0.0) || !std::isfinite(step.Scale))
    throw EGstImageError(Format("A cut-out cannot be scaled by %g", step.Scale));
  auto cut = EmptyImage();
  if (image->IsEmpty()) return cut;
  const TGstCutSize size = CutSize(*candidate, locator.BlockSize());

  int32_t k = 0;
  double f = 1.0;
  while (f * step.Scale <= 0.5 && k < 8) {
    f *= 2.0;
    ++k;
  }
  const double r = f * step.Scale;

  if (step.Straighten) {
    const double angle = candidate->Angle + step.Turn;
    if (k == 0) {
      SampleRotatedBicubic(*image, size.Width, size.Height, *cut, candidate->CenterX,
                           candidate->CenterY, angle, step.Scale);
    } else {
      const double m = std::ceil(0.5 * std::hypot(size.Width, size.Height)) + 4.0 * f;
      const double cx = std::floor(candidate->CenterX);
      const double cy = std::floor(candidate->CenterY);
      int32_t x0 = RoundToInt(cx - m);
      int32_t y0 = RoundToInt(cy - m);
      auto crop = CropLumaImage(*image, x0, y0, RoundToInt(cx + m + 1.0),
                                RoundToInt(cy + m + 1.0), k);
      if (crop->IsEmpty()) return cut;
      SampleRotatedBicubic(*crop, SideOf(size.Width / f), SideOf(size.Height / f), *cut,
                           (candidate->CenterX - x0 - (f - 1.0) / 2.0) / f,
                           (candidate->CenterY - y0 - (f - 1.0) / 2.0) / f, angle, r);
    }
    cut->SetTransform(candidate->CenterX, candidate->CenterY, angle, step.Scale);
    BrightenDimCutOut(*cut, *candidate);
    return cut;
  }

  const TGstBoundsRect& bounds = candidate->Bounds;
  const int64_t half = std::max<int64_t>(static_cast<int64_t>(bounds.Right) - bounds.Left,
                                         static_cast<int64_t>(bounds.Bottom) - bounds.Top) / 2;
  const int64_t m = std::max<int64_t>(2 * static_cast<int64_t>(locator.BlockSize()), half);
  const int32_t x0 = ClampToInt(std::max<int64_t>(bounds.Left - m, 0));
  const int32_t y0 = ClampToInt(std::max<int64_t>(bounds.Top - m, 0));
  const int32_t x1 = ClampToInt(std::min<int64_t>(bounds.Right + m, image->Width));
  const int32_t y1 = ClampToInt(std::min<int64_t>(bounds.Bottom + m, image->Height));
  if (x1 <= x0 || y1 <= y0) return cut;
  const int32_t cw = x1 - x0;
  const int32_t ch = y1 - y0;
  if (k > 0) {
    int32_t left = x0;
    int32_t top = y0;
    auto crop = CropLumaImage(*image, left, top, x1, y1, k);
    if (crop->IsEmpty()) return cut;
    const int32_t w = SideOf(crop->Width * r);
    const int32_t h = SideOf(crop->Height * r);
    if (w == crop->Width && h == crop->Height)
      cut = std::move(crop);
    else
      ResampleLanczos(*crop, 0, 0, crop->Width, crop->Height, *cut, w, h);
  } else {
    const int32_t w = SideOf(cw * step.Scale);
    const int32_t h = SideOf(ch * step.Scale);
    if (w == cw && h == ch)
      cut->AssignGray(RowOf(*image, y0) + x0, cw, ch, image->Stride);
    else
      ResampleLanczos(*image, x0, y0, cw, ch, *cut, w, h);
  }
  cut->SetTransform(x0 + cw / 2.0, y0 + ch / 2.0, 0.0, static_cast<double>(cut->Width) / cw);
  BrightenDimCutOut(*cut, *candidate);
  return cut;
}

std::unique_ptr<TGstLumaImage> CutOutRect(const TGstLumaImage& image, int32_t left, int32_t top,
                                          int32_t right, int32_t bottom, int32_t blockSize,
                                          int32_t largestScale) {
  const int64_t longest = std::max<int64_t>(static_cast<int64_t>(right) - left,
                                            static_cast<int64_t>(bottom) - top);
  const int64_t grow = std::max<int64_t>(RoundToInt(0.15 * static_cast<double>(longest)),
                                         blockSize / 2);
  const int32_t width = image.IsEmpty() ? 0 : image.Width;
  const int32_t height = image.IsEmpty() ? 0 : image.Height;
  const int32_t x0 = ClampToInt(std::max<int64_t>(left - grow, 0));
  const int32_t y0 = ClampToInt(std::max<int64_t>(top - grow, 0));
  const int32_t x1 = ClampToInt(std::min<int64_t>(right + grow, width));
  const int32_t y1 = ClampToInt(std::min<int64_t>(bottom + grow, height));
  const int32_t cw = x1 - x0;
  const int32_t ch = y1 - y0;
  if (cw <= 0 || ch <= 0) return EmptyImage();
  int32_t k = 0;
  while (k < 8 && (std::max(cw, ch) >> k) > 2400) ++k;
  if (k > 0) {
    int32_t cropLeft = x0;
    int32_t cropTop = y0;
    auto crop = CropLumaImage(image, cropLeft, cropTop, x0 + cw, y0 + ch, k);
    if (!crop->IsEmpty())
      crop->SetTransform(x0 + cw / 2.0, y0 + ch / 2.0, 0.0, static_cast<double>(crop->Width) / cw);
    return crop;
  }
  double e = std::max(600.0 / std::max(cw, ch), 1.0);
  e = std::min(e, static_cast<double>(largestScale));
  auto result = EmptyImage();
  ResampleLanczos(image, x0, y0, cw, ch, *result, SideOf(cw * e), SideOf(ch * e));
  result->SetTransform(x0 + cw / 2.0, y0 + ch / 2.0, 0.0, static_cast<double>(result->Width) / cw);
  return result;
}

std::unique_ptr<TGstLumaImage> CutOutQuad(const TGstBarcodeLocator& locator,
                                          const TGstLumaImage& image, const TGstQuad& quad) {
  int32_t left = quad[0].X, top = quad[0].Y, right = quad[0].X, bottom = quad[0].Y;
  for (const TGstPoint& p : quad) {
    left = std::min(left, p.X);
    top = std::min(top, p.Y);
    right = std::max(right, p.X);
    bottom = std::max(bottom, p.Y);
  }
  return CutOutRect(image, left, top, right, bottom, locator.BlockSize(), locator.MaxScale());
}

TGstQuad FitQuadToBars(const TGstBarcodeLocator& locator, const TGstLumaImage& image,
                       const TGstQuad& quad) {
  const double lx = (static_cast<double>(quad[0].X) + quad[3].X) / 2.0;
  const double ly = (static_cast<double>(quad[0].Y) + quad[3].Y) / 2.0;
  const double rx = (static_cast<double>(quad[1].X) + quad[2].X) / 2.0;
  const double ry = (static_cast<double>(quad[1].Y) + quad[2].Y) / 2.0;
  const double length = std::hypot(rx - lx, ry - ly);
  if (!(length >= 8.0)) return quad;
  TGstBarsGrid grid;
  BuildBarsGrid(image, grid, (lx + rx) / 2.0, (ly + ry) / 2.0, std::atan2(ry - ly, rx - lx),
                length, 0.0, std::max(length / 10.0, 4.0), length, 1.0);
  TGstBarsCodeArray codes;
  FindBarCodes(grid, locator.MinRange() / 2, codes);
  const int32_t middleCol = grid.Cols / 2;
  for (const TGstBarsCode& code : codes) {
    if (code.StartCol <= middleCol && middleCol <= code.EndCol && code.StartRow <= grid.CenterRow &&
        grid.CenterRow <= code.EndRow)
      return GridQuad(grid, code);
  }
  return quad;
}

namespace {

void DrawQuadDot(TGstVideoFrame& frame, int64_t x, int64_t y, uint8_t red, uint8_t green,
                 uint8_t blue) {
  for (int64_t py = y - 1; py <= y + 1; ++py) {
    if (py < 0 || py >= frame.Height) continue;
    uint8_t* row = frame.Pixels.data() + static_cast<size_t>(py) * static_cast<size_t>(frame.Stride);
    for (int64_t px = x - 1; px <= x + 1; ++px) {
      if (px < 0 || px >= frame.Width) continue;
      uint8_t* pixel = row + static_cast<size_t>(px) * 4;
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
    }
  }
}

// The dots j of an edge whose continuous position lies within reach of the frame: every other
// dot is invisible, and skipping them keeps a wild quadrilateral from costing billions of steps.
void VisibleDots(double start, double delta, int64_t n, int32_t size, int64_t& first,
                 int64_t& last) {
  // A dot is drawn only when its rounded centre lies in -1..size, so its continuous position
  // lies in -1.5..size + 0.5; one more dot of slack on each side covers the rounding.
  const double low = -1.5 - start;
  const double high = size + 0.5 - start;
  if (delta == 0.0) {
    if (low > 0.0 || high < 0.0) {
      first = 1;
      last = 0;
    }
    return;
  }
  double a = low * static_cast<double>(n) / delta;
  double b = high * static_cast<double>(n) / delta;
  if (a > b) std::swap(a, b);
  // Clamped into -1 .. n + 1 before the conversion, which could not hold larger values.
  const double top = static_cast<double>(n) + 1.0;
  a = std::clamp(std::floor(a) - 1.0, -1.0, top);
  b = std::clamp(std::ceil(b) + 1.0, -1.0, top);
  first = std::max<int64_t>(first, static_cast<int64_t>(a));
  last = std::min<int64_t>(last, static_cast<int64_t>(b));
}

}  // namespace

void DrawQuad(TGstVideoFrame& frame, const TGstQuad& quad, uint8_t red, uint8_t green,
              uint8_t blue) {
  if (frame.IsEmpty()) return;
  if (frame.Stride < static_cast<int64_t>(frame.Width) * 4 ||
      frame.Pixels.size() < static_cast<size_t>(frame.Stride) * static_cast<size_t>(frame.Height))
    return;  // a frame whose fields disagree with its pixels is not written into
  for (int i = 0; i < 4; ++i) {
    const TGstPoint& a = quad[i];
    const TGstPoint& b = quad[(i + 1) % 4];
    const int64_t dx = static_cast<int64_t>(b.X) - a.X;
    const int64_t dy = static_cast<int64_t>(b.Y) - a.Y;
    const int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    if (n == 0) {
      DrawQuadDot(frame, a.X, a.Y, red, green, blue);
      continue;
    }
    int64_t first = 0;
    int64_t last = n;
    VisibleDots(a.X, static_cast<double>(dx), n, frame.Width, first, last);
    VisibleDots(a.Y, static_cast<double>(dy), n, frame.Height, first, last);
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, n);
    for (int64_t j = first; j <= last; ++j) {
      const int64_t x = a.X + static_cast<int64_t>(std::nearbyint(static_cast<double>(dx) * j / n));
      const int64_t y = a.Y + static_cast<int64_t>(std::nearbyint(static_cast<double>(dy) * j / n));
      DrawQuadDot(frame, x, y, red, green, blue);
    }
  }
}

}  // namespace flumari
