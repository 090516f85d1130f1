// Resampling and cut-outs: how a located candidate is cut out of the grey image for the
// decoder (straightened or axis-aligned, rescaled), with the transform back to the image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/FlumariBarcodeLocator.h"
#include "analysis/FlumariLumaImage.h"
#include "engine/FlumariVideoFrame.h"

namespace flumari {

// One cut-out attempt: output pixels per image pixel, whether to rotate by the candidate's
// angle, and an extra turn added to that angle when straightening.
struct TGstBarcodeNormalizeStep {
  double Scale = 0.0;
  bool Straighten = false;
  double Turn = 0.0;
};
using TGstBarcodeNormalizeSteps = std::vector<TGstBarcodeNormalizeStep>;

// Filter taps of one output sample of the separable Lanczos resampler.
struct TTaps {
  int32_t First = 0;
  float Weights[6] = {};
};

double Sinc(double x);
double Lanczos3(double x);
double KeysCubic(double x);
TTaps MakeTaps(int32_t index, double step);

// Resizes the source rectangle (left, top, width, height) into target (newWidth x newHeight).
// Taps past the rectangle's sides read the image beyond it; rows past its top and bottom
// repeat its edge rows.
void ResampleLanczos(const TGstLumaImage& source, int32_t left, int32_t top, int32_t width,
                     int32_t height, TGstLumaImage& target, int32_t newWidth, int32_t newHeight);

// Samples an area of width x height source pixels centred on (centerX, centerY), turned by
// angle, into target at the given scale; samples whose neighbourhood leaves the image are white.
void SampleRotatedBicubic(const TGstLumaImage& source, int32_t width, int32_t height,
                          TGstLumaImage& target, double centerX, double centerY, double angle,
                          double scale);

// Copies the clipped rectangle (right and bottom exclusive; left and top come back clipped)
// and halves it up to `halvings` times.
std::unique_ptr<TGstLumaImage> CropLumaImage(const TGstLumaImage& source, int32_t& left,
                                             int32_t& top, int32_t right, int32_t bottom,
                                             int32_t halvings);

struct TGstCutSize {
  int32_t Width = 0;
  int32_t Height = 0;
};
TGstCutSize CutSize(const TGstBarcodeCandidateItem& candidate, int32_t blockSize);
double CandidateTilt(const TGstBarcodeCandidateItem& candidate);

TGstBarcodeNormalizeSteps BuildNormalizeSteps(const TGstBarcodeLocator& locator,
                                              const TGstBarcodeCandidateItem& candidate);

// The cut-out of one attempt; its transform maps its pixels back into `image`.
std::unique_ptr<TGstLumaImage> CutOut(const TGstBarcodeLocator& locator,
                                      const TGstLumaImage* image,
                                      const TGstBarcodeCandidateItem* candidate,
                                      const TGstBarcodeNormalizeStep& step);
std::unique_ptr<TGstLumaImage> CutOutRect(const TGstLumaImage& image, int32_t left, int32_t top,
                                          int32_t right, int32_t bottom, int32_t blockSize,
                                          int32_t largestScale);
std::unique_ptr<TGstLumaImage> CutOutQuad(const TGstBarcodeLocator& locator,
                                          const TGstLumaImage& image, const TGstQuad& quad);

// Tightens a decoder's quadrilateral of a linear code (top-left, top-right, bottom-right,
// bottom-left) to the bars found around its middle line; answers the quad unchanged otherwise.
TGstQuad FitQuadToBars(const TGstBarcodeLocator& locator, const TGstLumaImage& image,
                       const TGstQuad& quad);

// Outlines a quadrilateral with 3 x 3 dots in a BGRx frame, clipped to the frame.
void DrawQuad(TGstVideoFrame& frame, const TGstQuad& quad, uint8_t red, uint8_t green,
              uint8_t blue);

}  // namespace flumari
