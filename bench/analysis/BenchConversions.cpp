// Every whole-picture conversion of the grey images against a plain copy of the same bytes
// (memcpy of the larger side, the colour picture, into memory that is already there), on
// 1920 x 1080 pictures, the two interleaved: median time of each and the median and spread
// of the ratio over the pairs. A conversion in place starts every pair from the same pixels,
// put back outside the timing.
//
//   flumari-bench-conversions [pairs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "analysis/FlumariBarcodeLocator.h"
#include "analysis/FlumariLumaImage.h"
#include "base/Picture.h"
#include "base/Tick.h"
#include "bench/BenchStats.h"

using namespace flumari;
using flumari::bench::Series;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct Case {
  std::string Name;
  size_t CopyBytes = 0;  // what the plain copy moves
  std::function<void()> Convert;
  std::function<void()> Prepare = [] {};  // untimed, before each pair: for conversions in place
};

double TimeMs(const std::function<void()>& work) {
  const uint64_t start = base::MonotonicNs();
  work();
  return double(base::MonotonicNs() - start) / 1e6;
}

// Pseudo-random bytes, so that no branch learns the picture.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  for (uint8_t& b : data) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 25;

  base::Picture opaque(kWidth, kHeight), translucent(kWidth, kHeight);
  {
    const std::vector<uint8_t> noise = Noise(size_t(kWidth) * kHeight * 4, 7);
    std::memcpy(opaque.Data(), noise.data(), noise.size());
    std::memcpy(translucent.Data(), noise.data(), noise.size());
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = opaque.Row(y);
      for (int32_t x = 0; x < kWidth; ++x) row[4 * x + 3] = 255;
    }
  }
  const std::vector<uint8_t> rgb = Noise(size_t(kWidth) * kHeight * 3, 11);
  const std::vector<uint8_t> rgbx = Noise(size_t(kWidth) * kHeight * 4, 13);
  // Grey rows with padding, as a decoder's planes come.
  const int32_t paddedStride = kWidth + 64;
  const std::vector<uint8_t> grey = Noise(size_t(paddedStride) * kHeight, 17);
  TGstVideoFrame bgrxFrame;
  bgrxFrame.AssignPixels(rgbx.data(), kWidth, kHeight, kWidth * 4, 0);
  TGstLumaImage greyImage;
  greyImage.AssignGray(grey.data(), kWidth, kHeight, paddedStride);

  TGstLumaImage image;
  TGstVideoFrame frame;
  const size_t colourBytes = size_t(kWidth) * kHeight * 4;
  const size_t rgbBytes = size_t(kWidth) * kHeight * 3;
  const size_t greyBytes = size_t(kWidth) * kHeight;

  std::vector<Case> cases;
  cases.push_back({"AssignPicture (opaque)", colourBytes, [&] { image.AssignPicture(&opaque); }});
  cases.push_back({"AssignPicture (translucent)", colourBytes, [&] { image.AssignPicture(&translucent); }});
  cases.push_back({"FrameFromPicture (opaque)", colourBytes, [&] { FrameFromPicture(&frame, &opaque); }});
  cases.push_back({"FrameFromPicture (translucent)", colourBytes,
                   [&] { FrameFromPicture(&frame, &translucent); }});
  cases.push_back({"AssignFrame (BGRx)", colourBytes, [&] { image.AssignFrame(&bgrxFrame); }});
  struct FormatCase {
    const char* Name;
    TGstPixelFormat Format;
  };
  const FormatCase formats[] = {{"RGB24", gpfRGB24},   {"BGR24", gpfBGR24},   {"RGBX32", gpfRGBX32},
                                {"BGRX32", gpfBGRX32}, {"XRGB32", gpfXRGB32}, {"XBGR32", gpfXBGR32}};
  for (const FormatCase& f : formats) {
    const bool three = PixelFormatBytes(f.Format) == 3;
    const uint8_t* data = three ? rgb.data() : rgbx.data();
    const int32_t distance = kWidth * PixelFormatBytes(f.Format);
    cases.push_back({std::string("AssignPixels ") + f.Name, three ? rgbBytes : colourBytes,
                     [&image, data, distance, f] { image.AssignPixels(data, kWidth, kHeight, distance, f.Format); }});
    cases.push_back({std::string("FrameFromPixels ") + f.Name, colourBytes,
                     [&frame, data, distance, f] { FrameFromPixels(&frame, data, kWidth, kHeight, distance, f.Format); }});
  }
  cases.push_back({"FrameFromPixels Gray8", colourBytes,
                   [&] { FrameFromPixels(&frame, grey.data(), kWidth, kHeight, paddedStride, gpfGray8); }});
  cases.push_back({"AssignGray (padded rows)", greyBytes,
                   [&] { image.AssignGray(grey.data(), kWidth, kHeight, paddedStride); }});
  cases.push_back({"ToVideoFrame", colourBytes, [&] { (void)greyImage.ToVideoFrame(); }});
  // The analysis frame's Detach and Expanded: a copy, and a copy expanded to the full range.
  cases.push_back({"Assign (Detach)", greyBytes, [&] { image.Assign(greyImage); }});
  cases.push_back({"AssignExpanded (Expanded)", greyBytes, [&] { image.AssignExpanded(greyImage); }});
  TGstLumaImage expanding;
  cases.push_back({"ExpandRange (in place)", greyBytes, [&] { expanding.ExpandRange(); },
                   [&] { expanding.Assign(greyImage); }});
  // A snapshot's converted BGRx buffer into its frame.
  cases.push_back({"TGstVideoFrame::AssignPixels", colourBytes,
                   [&] { frame.AssignPixels(rgbx.data(), kWidth, kHeight, kWidth * 4, -1); }});
  cases.push_back({"HalveImage", greyBytes, [&] { (void)HalveImage(greyImage); }});

  std::vector<uint8_t> copySource = Noise(colourBytes, 19), copyTarget(colourBytes);
  std::printf("%d interleaved pairs per conversion, %d x %d pixels; the copy moves the larger"
              " side's bytes\n\n", pairs, kWidth, kHeight);
  std::printf("| %-32s | %9s | %9s | %12s | %17s |\n", "conversion", "median ms", "copy ms",
              "median ratio", "ratio min .. max");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(14, '-').c_str(), std::string(19, '-').c_str());
  for (Case& c : cases) {
    const auto copy = [&] { std::memcpy(copyTarget.data(), copySource.data(), c.CopyBytes); };
    c.Prepare();
    c.Convert();  // sizes the targets
    copy();
    Series times, copies, ratios;
    for (int i = 0; i < pairs; ++i) {
      c.Prepare();
      const bool copyFirst = i % 2 == 0;
      const double a = TimeMs(copyFirst ? std::function<void()>(copy) : c.Convert);
      const double b = TimeMs(copyFirst ? c.Convert : std::function<void()>(copy));
      const double convert = copyFirst ? b : a;
      const double plain = copyFirst ? a : b;
      times.Add(convert);
      copies.Add(plain);
      ratios.Add(convert / std::max(plain, 1e-6));
    }
    std::printf("| %-32s | %9.2f | %9.2f | %12.2f | %7.2f .. %6.2f |\n", c.Name.c_str(),
                times.Quantile(0.5), copies.Quantile(0.5), ratios.Quantile(0.5), ratios.Quantile(0),
                ratios.Quantile(1));
  }
  return 0;
}
