// Store plus Fetch of a 1920 x 1080 BGRx frame through the frame buffer, against a plain
// memcpy of the same bytes, and the allocations the hand-over makes in steady state.
//
//   flumari-bench-framebuffer [frames a round (300)] [rounds (9)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/Tick.h"
#include "bench/BenchStats.h"
#include "engine/FlumariVideoFrame.h"

namespace {

size_t Allocations = 0;

}  // namespace

void* operator new(size_t size) {
  ++Allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kStride = kWidth * 4;

using flumari::bench::Series;
using flumari::bench::MedianSpread;

double NowMs() { return static_cast<double>(flumari::base::MonotonicNs()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 9;
  // Source pictures from a pool, as a decoder hands out its buffers in turn.
  constexpr int kPool = 4;
  std::vector<std::vector<uint8_t>> sources;
  for (int i = 0; i < kPool; ++i) sources.emplace_back(size_t(kStride) * kHeight, uint8_t(0x11 * (i + 1)));
  // The hand-over keeps two arrays in use (the slot's and the view's), so the plain copy
  // writes into two targets in turn as well; one target alone stays warmer in the cache.
  std::vector<uint8_t> targets[2] = {std::vector<uint8_t>(size_t(kStride) * kHeight),
                                     std::vector<uint8_t>(size_t(kStride) * kHeight)};

  flumari::TGstVideoFrameBuffer buffer;
  flumari::TGstVideoFrame view;
  // Warm-up: the arrays reach their size once.
  for (int i = 0; i < 4; ++i) {
    buffer.Store(sources[i % kPool].data(), kWidth, kHeight, kStride, i);
    buffer.Fetch(view);
  }

  // Rounds interleaved, the order alternating: each pair gives one ratio to each plain copy.
  Series plain, single, stored, ratio, ratioSingle;
  size_t steadyAllocations = 0;
  for (int round = 0; round < rounds; ++round) {
    double plainMs = 0, singleMs = 0, bufferMs = 0;
    for (int step = 0; step < 3; ++step) {
      const int which = (step + round) % 3;
      const double start = NowMs();
      if (which == 0) {
        for (int i = 0; i < frames; ++i)
          std::memcpy(targets[i & 1].data(), sources[i % kPool].data(), targets[0].size());
        plainMs = NowMs() - start;
      } else if (which == 1) {
        for (int i = 0; i < frames; ++i) std::memcpy(targets[0].data(), sources[i % kPool].data(), targets[0].size());
        singleMs = NowMs() - start;
      } else {
        const size_t before = Allocations;
        for (int i = 0; i < frames; ++i) {
          buffer.Store(sources[i % kPool].data(), kWidth, kHeight, kStride, i);
          buffer.Fetch(view);
        }
        bufferMs = NowMs() - start;
        steadyAllocations += Allocations - before;
      }
    }
    plain.Add(plainMs / frames);
    single.Add(singleMs / frames);
    stored.Add(bufferMs / frames);
    ratio.Add(bufferMs / plainMs);
    ratioSingle.Add(bufferMs / singleMs);
  }
  if (view.Pixels[0] % 0x11 != 0) std::printf("wrong pixels\n");
  std::printf("frame buffer, %d frames of %dx%d BGRx a round, %d interleaved rounds; median (min .. max)\n", frames,
              kWidth, kHeight, rounds);
  std::printf("  memcpy, two targets in turn  %s ms/frame\n", MedianSpread(plain, "%.3f").c_str());
  std::printf("  memcpy, one target           %s ms/frame\n", MedianSpread(single, "%.3f").c_str());
  std::printf("  Store + Fetch                %s ms/frame\n", MedianSpread(stored, "%.3f").c_str());
  std::printf("  ratio to two targets         %s (limit 1.10)\n", MedianSpread(ratio, "%.3f").c_str());
  std::printf("  ratio to one target          %s\n", MedianSpread(ratioSingle, "%.3f").c_str());
  std::printf("  allocations                  %zu in %d steady frames\n", steadyAllocations, frames * rounds);
  return 0;
}
