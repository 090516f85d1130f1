// Row kernels of the whole-picture conversions that the compiler cannot turn into vector
// code by itself: each gives exactly the integer formulas below, whole rows at a time.
#pragma once

#include <cstdint>

namespace flumari {

// c composed over white with alpha a, all 8-bit: (c a + 255 (255 - a) + 127) / 255. The
// division is (x + 1 + (x >> 8)) >> 8, exact for every x up to 65535, and alpha 255 gives c
// itself, so opaque pixels need no branch.
constexpr uint32_t OverWhite(uint32_t c, uint32_t a) {
  const uint32_t x = c * a + 255 * (255 - a) + 127;
  return (x + 1 + (x >> 8)) >> 8;
}

// (v - 16) * 255 / 219 to the nearest integer, clamped to 0 .. 255, without a division or a
// table: n = v - 16 held to 0 .. 219, and n * 255 / 219 = n + n * 12 / 73, whose nearest
// integer is the high half of (n + 3) * 10774 (checked for every byte in FlumariLumaRows.cpp).
constexpr uint8_t ExpandedLuma(uint32_t v) {
  const uint32_t n = v < 16 ? 0 : v > 235 ? 219 : v - 16;
  return uint8_t(n + ((n + 3) * 10774 >> 16));
}

// Grey bytes (LumaValue) of a row of 3-byte pixels; red is the offset of red, 0 or 2, and
// blue sits at the other end.
void LumaRow24(const uint8_t* source, uint8_t* target, int32_t width, int red);

// BGRx bytes (fourth byte 255) of a row of 3-byte pixels, red at offset red as above.
void BgrxRow24(const uint8_t* source, uint8_t* target, int32_t width, int red);

// BGRx bytes (fourth byte 255) of a row of red, green, blue, alpha bytes composed over white.
void OverWhiteBgrxRow(const uint8_t* source, uint8_t* target, int32_t width);

// Grey bytes (LumaValue) of a row of red, green, blue, alpha bytes composed over white.
void OverWhiteLumaRow(const uint8_t* source, uint8_t* target, int32_t width);

// ExpandedLuma of every byte of a row; source and target may be the same row.
void ExpandRow(const uint8_t* source, uint8_t* target, int32_t width);

}  // namespace flumari
