#include "analysis/FlumariLumaRows.h"

#include <immintrin.h>

#include "analysis/FlumariLumaImage.h"

namespace flumari {

namespace {

constexpr bool ExpansionMatchesTheRoundedQuotient() {
  for (int v = 0; v < 256; ++v) {
    const int n = v < 16 ? 0 : v > 235 ? 219 : v - 16;
    // n * 255 / 219 is never a half (219 is odd), so (2 n 255 + 219) / 438 is its nearest.
    if (ExpandedLuma(uint32_t(v)) != (2 * n * 255 + 219) / 438) return false;
  }
  return true;
}
static_assert(ExpansionMatchesTheRoundedQuotient());

// Not every x86-64 has SSSE3 (to shuffle 3-byte pixels apart) or AVX2: asked once.
struct CpuFeatures {
  bool Ssse3;
  bool Avx2;
};

const CpuFeatures& Cpu() {
  static const CpuFeatures features = [] {
    __builtin_cpu_init();
    return CpuFeatures{__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0};
  }();
  return features;
}

// Four 3-byte pixels from the bytes at `at`: the bytes at offsets `first` and `first` + 2 of
// each pixel as the two 16-bit halves of its 32-bit lane, and the middle byte alone.
struct PixelQuad {
  __m128i Ends;
  __m128i Middles;
};

__attribute__((target("ssse3"))) inline PixelQuad LoadQuad(const uint8_t* at, int first) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const char f = char(first);
  const __m128i ends = _mm_setr_epi8(f, -1, char(f + 2), -1, char(f + 3), -1, char(f + 5), -1,
                                     char(f + 6), -1, char(f + 8), -1, char(f + 9), -1,
                                     char(f + 11), -1);
  const __m128i middles = _mm_setr_epi8(char(f + 1), -1, -1, -1, char(f + 4), -1, -1, -1,
                                        char(f + 7), -1, -1, -1, char(f + 10), -1, -1, -1);
  return {_mm_shuffle_epi8(bytes, ends), _mm_shuffle_epi8(bytes, middles)};
}

// 77 R + 150 G + 29 B + 128 >> 8 of four pixels, one per 32-bit lane.
__attribute__((target("ssse3"))) inline __m128i QuadLuma(PixelQuad quad, __m128i endWeights) {
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(quad.Ends, endWeights),
                                    _mm_madd_epi16(quad.Middles, _mm_set1_epi32(150)));
  return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
}

// Sixteen pixels (48 bytes) a step; the fourth load starts 4 bytes early so that no load
// reaches past the step's bytes.
__attribute__((target("ssse3"))) int32_t LumaRow24Ssse3(const uint8_t* source, uint8_t* target,
                                                         int32_t width, int red) {
  const int firstWeight = red == 0 ? 77 : 29, lastWeight = red == 0 ? 29 : 77;
  const __m128i endWeights = _mm_set1_epi32(firstWeight | lastWeight << 16);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16, source += 48, target += 16) {
    const __m128i a = QuadLuma(LoadQuad(source, 0), endWeights);
    const __m128i b = QuadLuma(LoadQuad(source + 12, 0), endWeights);
    const __m128i c = QuadLuma(LoadQuad(source + 24, 0), endWeights);
    const __m128i d = QuadLuma(LoadQuad(source + 32, 4), endWeights);
    const __m128i luma = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), luma);
  }
  return x;
}

// Sixteen 3-byte pixels a step into BGRx, loads placed as in LumaRow24Ssse3.
__attribute__((target("ssse3"))) int32_t BgrxRow24Ssse3(const uint8_t* source, uint8_t* target,
                                                         int32_t width, int red) {
  // Blue, green, red of each pixel from the four 3-byte pixels at byte `first`.
  const auto order = [red](int first) {
    const int b = first + 2 - red, r = first + red;
    return _mm_setr_epi8(char(b), char(first + 1), char(r), -1, char(b + 3), char(first + 4),
                         char(r + 3), -1, char(b + 6), char(first + 7), char(r + 6), -1,
                         char(b + 9), char(first + 10), char(r + 9), -1);
  };
  const __m128i fromStart = order(0), fromFourth = order(4);
  const __m128i filler = _mm_set1_epi32(int32_t(0xFF000000u));
  int32_t x = 0;
  for (; x + 16 <= width; x += 16, source += 48, target += 64) {
    for (int quad = 0; quad < 4; ++quad) {
      const uint8_t* at = source + (quad < 3 ? 12 * quad : 32);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i pixels = _mm_shuffle_epi8(bytes, quad < 3 ? fromStart : fromFourth);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16 * quad), _mm_or_si128(pixels, filler));
    }
  }
  return x;
}

// Two pixels' 16-bit channels composed over white: 65152 - a (255 - c) is c a + 255 (255 - a)
// + 127, below 65536, so every step stays in 16-bit lanes. Answers them as B, G, R, junk.
inline __m128i OverWhitePair(__m128i channels) {
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(channels, 0xFF), 0xFF);
  const __m128i x = _mm_sub_epi16(
      _mm_set1_epi16(int16_t(65152)),
      _mm_mullo_epi16(alpha, _mm_sub_epi16(_mm_set1_epi16(255), channels)));
  const __m128i blended =
      _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(blended, 0xC6), 0xC6);
}

// The same on four pixels, two in each 128-bit half.
__attribute__((target("avx2"))) inline __m256i OverWhitePair(__m256i channels) {
  const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(channels, 0xFF), 0xFF);
  const __m256i x = _mm256_sub_epi16(
      _mm256_set1_epi16(int16_t(65152)),
      _mm256_mullo_epi16(alpha, _mm256_sub_epi16(_mm256_set1_epi16(255), channels)));
  const __m256i blended = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)), 8);
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(blended, 0xC6), 0xC6);
}

// Eight pixels a step; unpacking and packing both work per 128-bit half, so the pixels come
// back in their order.
__attribute__((target("avx2"))) int32_t OverWhiteBgrxRowAvx2(const uint8_t* source,
                                                             uint8_t* target, int32_t width) {
  const __m256i zero = _mm256_setzero_si256(), filler = _mm256_set1_epi32(int32_t(0xFF000000u));
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i pixels =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * size_t(x)));
    const __m256i low = OverWhitePair(_mm256_unpacklo_epi8(pixels, zero));
    const __m256i high = OverWhitePair(_mm256_unpackhi_epi8(pixels, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 4 * size_t(x)),
                        _mm256_or_si256(_mm256_packus_epi16(low, high), filler));
  }
  return x;
}

// n = v - 16 held to 0 .. 219, sixteen bytes at once.
inline __m128i RangeSteps(__m128i v) {
  return _mm_min_epu8(_mm_subs_epu8(v, _mm_set1_epi8(16)), _mm_set1_epi8(char(219)));
}

// n + the high half of (n + 3) * 10774, eight 16-bit steps at once.
inline __m128i ExpandSteps(__m128i n) {
  return _mm_add_epi16(n, _mm_mulhi_epu16(_mm_add_epi16(n, _mm_set1_epi16(3)), _mm_set1_epi16(10774)));
}

// The same steps on 32 bytes; unpacking and packing both work per 128-bit half, so the bytes
// come back in their order.
__attribute__((target("avx2"))) inline __m256i ExpandSteps(__m256i n) {
  return _mm256_add_epi16(
      n, _mm256_mulhi_epu16(_mm256_add_epi16(n, _mm256_set1_epi16(3)), _mm256_set1_epi16(10774)));
}

__attribute__((target("avx2"))) int32_t ExpandRowAvx2(const uint8_t* source, uint8_t* target,
                                                      int32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + x));
    const __m256i n = _mm256_min_epu8(_mm256_subs_epu8(v, _mm256_set1_epi8(16)),
                                      _mm256_set1_epi8(char(219)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + x),
                        _mm256_packus_epi16(ExpandSteps(_mm256_unpacklo_epi8(n, zero)),
                                            ExpandSteps(_mm256_unpackhi_epi8(n, zero))));
  }
  return x;
}

// The pixels from x on, one at a time; with fixed offsets, so that without SSSE3 the compiler
// still makes vector code of whole rows.
template <int Red>
void LumaRest24(const uint8_t* source, uint8_t* target, int32_t x, int32_t width) {
  for (const uint8_t* s = source + 3 * size_t(x); x < width; ++x, s += 3)
    target[x] = LumaValue(s[Red], s[1], s[2 - Red]);
}

template <int Red>
void BgrxRest24(const uint8_t* source, uint8_t* target, int32_t x, int32_t width) {
  for (const uint8_t* s = source + 3 * size_t(x); x < width; ++x, s += 3) {
    uint8_t* t = target + 4 * size_t(x);
    t[0] = s[2 - Red];
    t[1] = s[1];
    t[2] = s[Red];
    t[3] = 255;
  }
}

// The pixels from x on, one at a time; the compiler makes vector code of this loop where no
// SSSE3 and AVX2 kernel exists.
void OverWhiteLumaRest(const uint8_t* source, uint8_t* target, int32_t x, int32_t width) {
  for (source += 4 * size_t(x); x < width; ++x, source += 4) {
    const uint32_t a = source[3];
    target[x] = LumaValue(uint8_t(OverWhite(source[0], a)), uint8_t(OverWhite(source[1], a)),
                          uint8_t(OverWhite(source[2], a)));
  }
}

// One channel of sixteen pixels composed over white, in 16-bit lanes: x = 65152 - a (255 - c)
// as in OverWhitePair, and x / 255 as the high half of x * 0x8081 shifted by 7, which is
// exact for every 16-bit x.
__attribute__((target("avx2"))) inline __m256i OverWhiteChannel(__m128i channel, __m256i alpha) {
  const __m256i inverse = _mm256_cvtepu8_epi16(_mm_xor_si128(channel, _mm_set1_epi8(char(0xFF))));
  const __m256i x =
      _mm256_sub_epi16(_mm256_set1_epi16(int16_t(65152)), _mm256_mullo_epi16(alpha, inverse));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(int16_t(0x8081))), 7);
}

// Sixteen pixels a step: four loads sorted into planes of red, green, blue and alpha bytes,
// the channels composed and weighed in 16-bit lanes (77 R + 150 G + 29 B + 128 stays below
// 65536).
__attribute__((target("avx2"))) int32_t OverWhiteLumaRowAvx2(const uint8_t* source,
                                                             uint8_t* target, int32_t width) {
  const __m128i byChannel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16, source += 64) {
    __m128i q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * k)),
                              byChannel);
    const __m128i redGreen01 = _mm_unpacklo_epi32(q[0], q[1]), blueAlpha01 = _mm_unpackhi_epi32(q[0], q[1]);
    const __m128i redGreen23 = _mm_unpacklo_epi32(q[2], q[3]), blueAlpha23 = _mm_unpackhi_epi32(q[2], q[3]);
    const __m256i alpha = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(blueAlpha01, blueAlpha23));
    const __m256i red = OverWhiteChannel(_mm_unpacklo_epi64(redGreen01, redGreen23), alpha);
    const __m256i green = OverWhiteChannel(_mm_unpackhi_epi64(redGreen01, redGreen23), alpha);
    const __m256i blue = OverWhiteChannel(_mm_unpacklo_epi64(blueAlpha01, blueAlpha23), alpha);
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(red, _mm256_set1_epi16(77)),
                         _mm256_mullo_epi16(green, _mm256_set1_epi16(150))),
        _mm256_add_epi16(_mm256_mullo_epi16(blue, _mm256_set1_epi16(29)), _mm256_set1_epi16(128)));
    const __m256i luma = _mm256_srli_epi16(sum, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(luma), _mm256_extracti128_si256(luma, 1)));
  }
  return x;
}

}  // namespace

void OverWhiteLumaRow(const uint8_t* source, uint8_t* target, int32_t width) {
  OverWhiteLumaRest(source, target, Cpu().Avx2 ? OverWhiteLumaRowAvx2(source, target, width) : 0,
                    width);
}

void LumaRow24(const uint8_t* source, uint8_t* target, int32_t width, int red) {
  const int32_t x = Cpu().Ssse3 ? LumaRow24Ssse3(source, target, width, red) : 0;
  if (red == 0)
    LumaRest24<0>(source, target, x, width);
  else
    LumaRest24<2>(source, target, x, width);
}

void BgrxRow24(const uint8_t* source, uint8_t* target, int32_t width, int red) {
  const int32_t x = Cpu().Ssse3 ? BgrxRow24Ssse3(source, target, width, red) : 0;
  if (red == 0)
    BgrxRest24<0>(source, target, x, width);
  else
    BgrxRest24<2>(source, target, x, width);
}

void OverWhiteBgrxRow(const uint8_t* source, uint8_t* target, int32_t width) {
  const __m128i zero = _mm_setzero_si128(), filler = _mm_set1_epi32(int32_t(0xFF000000u));
  int32_t x = Cpu().Avx2 ? OverWhiteBgrxRowAvx2(source, target, width) : 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * size_t(x)));
    const __m128i low = OverWhitePair(_mm_unpacklo_epi8(pixels, zero));
    const __m128i high = OverWhitePair(_mm_unpackhi_epi8(pixels, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * size_t(x)),
                     _mm_or_si128(_mm_packus_epi16(low, high), filler));
  }
  for (; x < width; ++x) {
    const uint8_t* s = source + 4 * size_t(x);
    uint8_t* t = target + 4 * size_t(x);
    const uint32_t a = s[3];
    t[0] = uint8_t(OverWhite(s[2], a));
    t[1] = uint8_t(OverWhite(s[1], a));
    t[2] = uint8_t(OverWhite(s[0], a));
    t[3] = 255;
  }
}

void ExpandRow(const uint8_t* source, uint8_t* target, int32_t width) {
  int32_t x = Cpu().Avx2 ? ExpandRowAvx2(source, target, width) : 0;
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    const __m128i n = RangeSteps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x),
                     _mm_packus_epi16(ExpandSteps(_mm_unpacklo_epi8(n, zero)),
                                      ExpandSteps(_mm_unpackhi_epi8(n, zero))));
  }
  for (; x < width; ++x) target[x] = ExpandedLuma(source[x]);
}

}  // namespace flumari
