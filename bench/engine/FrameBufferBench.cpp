// Store plus Fetch of a 1920 x 1080 BGRx frame through the frame buffer, against a plain
// memcpy of the same bytes, and the allocations the hand-over makes in steady state.
//
//   flumari-bench-framebuffer [frames]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/Tick.h"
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

double NowMs() { return static_cast<double>(flumari::base::MonotonicNs()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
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

  double bestPlain = 1e9, bestSingle = 1e9, bestBuffer = 1e9;
  size_t steadyAllocations = 0;
  for (int round = 0; round < 5; ++round) {
    double start = NowMs();
    for (int i = 0; i < frames; ++i)
      std::memcpy(targets[i & 1].data(), sources[i % kPool].data(), targets[0].size());
    bestPlain = std::min(bestPlain, NowMs() - start);
    start = NowMs();
    for (int i = 0; i < frames; ++i) std::memcpy(targets[0].data(), sources[i % kPool].data(), targets[0].size());
    bestSingle = std::min(bestSingle, NowMs() - start);

    const size_t before = Allocations;
    start = NowMs();
    for (int i = 0; i < frames; ++i) {
      buffer.Store(sources[i % kPool].data(), kWidth, kHeight, kStride, i);
      buffer.Fetch(view);
    }
    bestBuffer = std::min(bestBuffer, NowMs() - start);
    steadyAllocations += Allocations - before;
  }
  if (view.Pixels[0] % 0x11 != 0) std::printf("wrong pixels\n");
  std::printf("frame buffer, %d frames of %dx%d BGRx (best of 5 rounds)\n", frames, kWidth, kHeight);
  std::printf("  memcpy          %8.3f ms/frame (two targets in turn)\n", bestPlain / frames);
  std::printf("  memcpy          %8.3f ms/frame (one target)\n", bestSingle / frames);
  std::printf("  Store + Fetch   %8.3f ms/frame\n", bestBuffer / frames);
  std::printf("  ratio           %8.3f (limit 1.10; %.3f against one target)\n", bestBuffer / bestPlain,
              bestBuffer / bestSingle);
  std::printf("  allocations     %8zu in %d steady frames\n", steadyAllocations, frames * 5);
  return 0;
}
