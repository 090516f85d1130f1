// The scanner's read (locator on, eight candidates, cross-check, never the whole image) and
// zxing-cpp alone on the same generated scenes under four lights: as they are, dimmed to
// x 0.55 (an underexposed camera), a left-to-right gradient from x 0.30 to x 1.0, and a
// vignette (x 1.0 in the middle down to x 0.4 in the corners). Counts the drawn codes that a
// located candidate (scoring at least MinScore) covers and the codes read with their format
// and text, and each light's share of what the scenes give as they are.
//
//   flumari-bench-light [scenes] [--zxing] [-v]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ReaderScenes.h"

using namespace flumari;
using namespace flumari::test;

namespace {

struct Light {
  const char* Name;
  double (*Factor)(double x, double y);  // x, y in 0..1 across the picture
};

const Light kLights[] = {
    {"as they are", [](double, double) { return 1.0; }},
    {"dimmed x 0.55", [](double, double) { return 0.55; }},
    {"gradient x 0.30 .. x 1.0", [](double x, double) { return 0.30 + 0.70 * x; }},
    {"vignette x 1.0 .. x 0.4",
     [](double x, double y) {
       const double dx = x - 0.5, dy = y - 0.5;
       return 1.0 - 0.6 * (dx * dx + dy * dy) / 0.5;
     }},
};

TGstLumaImage Lit(const TGstLumaImage& image, const Light& light) {
  TGstLumaImage out;
  out.SetSize(image.Width, image.Height);
  for (int32_t y = 0; y < image.Height; ++y)
    for (int32_t x = 0; x < image.Width; ++x) {
      const double f = light.Factor(double(x) / std::max(image.Width - 1, 1),
                                    double(y) / std::max(image.Height - 1, 1));
      const double v = image.Pixels[size_t(y) * image.Stride + x] * f;
      out.Pixels[size_t(y) * out.Stride + x] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  return out;
}

struct Tally {
  int Drawn = 0, Located = 0, Read = 0, Wrong = 0, ZXingRead = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false, zxingAlone = false;
  int sceneCount = 24;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0)
      verbose = true;
    else if (std::strcmp(argv[i], "--zxing") == 0)
      zxingAlone = true;
    else
      sceneCount = std::max(1, std::atoi(argv[i]));
  }

  std::printf("Generating %d scenes of 1920 x 1080 (the locator benchmark's mix)...\n", sceneCount);
  std::vector<Scene> scenes;
  for (const SceneOptions& o : BenchmarkScenes(sceneCount)) scenes.push_back(MakeScene(o));

  TGstZXingDecoder decoder;
  decoder.SetLibraryPath(ZXingLibraryPath);
  TGstBarcodeReader reader;
  reader.SetLabelImages(false);
  reader.SetKeepImage(false);
  reader.SetDecoder(&decoder);
  reader.SetCrossCheck(true);
  reader.SetWholeImage(gwiNever);

  std::vector<Tally> tallies(std::size(kLights));
  try {
    for (size_t s = 0; s < scenes.size(); ++s)
      for (size_t l = 0; l < std::size(kLights); ++l) {
        const Scene& scene = scenes[s];
        const TGstLumaImage image = Lit(scene.Image, kLights[l]);
        Tally& t = tallies[l];
        t.Drawn += int(scene.Symbols.size());

        TGstBarcodeCandidateList candidates;
        reader.Locator()->Locate(&image, candidates);
        int located = 0;
        for (const PlacedSymbol& symbol : scene.Symbols)
          for (const auto& c : candidates)
            if (c->Score >= reader.Locator()->MinScore() &&
                CandidateContains(*c, symbol.CenterX, symbol.CenterY)) {
              ++located;
              break;
            }
        t.Located += located;

        reader.Locator()->SetEnabled(true);
        const ReadTally read = TallyCodes(scene, *reader.ReadImage(&image));
        t.Read += read.Correct;
        t.Wrong += read.Wrong;
        int zxingRead = 0;
        if (zxingAlone) {
          reader.Locator()->SetEnabled(false);
          zxingRead = TallyCodes(scene, *reader.ReadImage(&image)).Correct;
          t.ZXingRead += zxingRead;
        }
        if (verbose)
          std::printf("  scene %2zu %-26s located %d, read %d of %d%s\n", s, kLights[l].Name, located,
                      read.Correct, int(scene.Symbols.size()),
                      zxingAlone ? (", zxing-cpp alone " + std::to_string(zxingRead)).c_str() : "");
      }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flumari-bench-light: %s\n", e.what());
    return 1;
  }

  std::printf("\n%d scenes, %d codes drawn\n", sceneCount, tallies[0].Drawn);
  std::printf("| %-26s | %9s | %9s | %14s | %5s |%s\n", "light", "located", "read", "read / as is",
              "wrong", zxingAlone ? " zxing-cpp alone |" : "");
  for (const Tally& t : tallies) {
    const size_t l = size_t(&t - tallies.data());
    std::printf("| %-26s | %9d | %9d | %13.0f%% | %5d |", kLights[l].Name, t.Located, t.Read,
                100.0 * t.Read / std::max(tallies[0].Read, 1), t.Wrong);
    if (zxingAlone) std::printf(" %16d |", t.ZXingRead);
    std::printf("\n");
  }
  return 0;
}
