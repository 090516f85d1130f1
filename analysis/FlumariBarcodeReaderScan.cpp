// One read of a grey image: locate, decode the candidates' cut-outs (or the whole image), map
// the codes back, confirm linear codes by reading them again, collect spots and reports.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/FlumariBarcodeReader.h"

namespace flumari {

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The result's corners in pixels of the scanned image. The scanned image itself is already
// there: its own transform leads further, to whatever it was made from.
TGstQuad MapToImage(const TGstQuad& position, const TGstLumaImage& readImage,
                    const TGstLumaImage& image) {
  if (&readImage == &image) return position;
  TGstQuad q;
  for (size_t i = 0; i < 4; ++i) q[i] = readImage.ToSource(position[i].X, position[i].Y);
  return q;
}

}  // namespace

class TGstBarcodeReader::ScanRun {
 public:
  ScanRun(TGstBarcodeReader& reader, const TGstLumaImage& image, TGstBarcodeImageScan& scan,
          const TGstBarcodeReadOptions& options)
      : Reader(reader), Image(image), Scan(scan), Options(options) {}

  void Run();

 private:
  bool DecodeCandidate(const TGstBarcodeCandidateItem& candidate);
  void ReadWholeImage();
  void AddResult(const TGstBarcodeResultItem& result, const TGstLumaImage& readImage,
                 const TGstBarcodeCandidateItem* candidate, const TGstBarcodeNormalizeStep& step,
                 bool severalResults);
  int32_t CrossCheckCode(const TGstBarcodeResultItem& result, const TGstLumaImage& readImage,
                         const TGstBarcodeCandidateItem* candidate,
                         const TGstBarcodeNormalizeStep& step, TGstBarcodeCodeItem& code);
  void AddSpot(const TGstBarcodeCandidateItem& candidate);

  // What one control read of a located candidate found: the same candidate, scale and turn
  // cut the same pixels again, so a second code of that cut-out is checked against these.
  struct ControlRead {
    const TGstBarcodeCandidateItem* Candidate = nullptr;
    TGstBarcodeNormalizeStep Step;
    bool LinearOnly = false;  // only linear codes were asked for
    struct Found {
      std::string Format, Text;
      TGstPoint Center;
    };
    std::vector<Found> Codes;
  };
  // The control read of `candidate` at `step`, made now or earlier in this scan; a stand-in
  // candidate's (whose address a later one may take) is made into `standIn` each time. `cut`
  // holds the step's cut-out once one was needed. Null when the decoder was taken away.
  const ControlRead* ControlReadOf(const TGstBarcodeCandidateItem& candidate,
                                   const TGstBarcodeNormalizeStep& step, bool linearOnly,
                                   ControlRead* standIn, std::unique_ptr<TGstLumaImage>& cut,
                                   int32_t& calls);

  TGstBarcodeReader& Reader;
  const TGstLumaImage& Image;
  TGstBarcodeImageScan& Scan;
  const TGstBarcodeReadOptions& Options;
  TGstBarcodeLocator Locator;
  TGstBarcodeCandidateList Candidates;
  TGstBarcodeResultList Results;
  base::TextList SeenKeys;
  std::vector<ControlRead> ControlReads;  // of located candidates, this scan's
  bool AnythingRead = false;
};

void TGstBarcodeReader::ScanImage(const TGstLumaImage* image, TGstBarcodeImageScan* scan,
                                  const TGstBarcodeReadOptions& options) {
  if (image == nullptr || scan == nullptr)
    throw EGstImageError("No image or no scan was given (nil)");
  if (image->IsEmpty()) return;
  ScanRun run(*this, *image, *scan, options);
  run.Run();
}

void TGstBarcodeReader::ScanRun::Run() {
  Reader.CopyLocatorInto(Locator);
  const bool locate = Locator.Enabled();
  const bool decode = Reader.Decoder() != nullptr;
  if (!locate && !decode) return;

  AnythingRead = false;
  double t = NowMs();
  if (locate) Locator.Locate(&Image, Candidates);
  Scan.LocateMs += NowMs() - t;

  t = NowMs();
  const double minScore = Locator.MinScore();
  if (decode && !locate) {
    ReadWholeImage();
  } else if (decode) {
    for (const auto& candidate : Candidates) {
      if (candidate->Score < minScore) continue;
      const int32_t callsBefore = Scan.DecodeCalls;
      const bool success = DecodeCandidate(*candidate);
      if (Options.ReportAttempts) {
        auto attempt = std::make_unique<TGstBarcodeAttemptItem>();
        attempt->Kind = candidate->Kind;
        attempt->Score = candidate->Score;
        attempt->Sharpness = candidate->Sharpness;
        attempt->Angle = candidate->Angle * kDegreesPerRadian;
        attempt->Width = candidate->Width;
        attempt->Height = candidate->Height;
        attempt->Success = success;
        attempt->DecodeCalls = Scan.DecodeCalls - callsBefore;
        Scan.Attempts.push_back(std::move(attempt));
      }
    }
    if (Options.WholeImage == gwiAlways || (Options.WholeImage == gwiIfNothingRead && !AnythingRead))
      ReadWholeImage();
  } else {
    for (const auto& candidate : Candidates)
      if (candidate->Score >= minScore) AddSpot(*candidate);
  }
  Scan.DecodeMs += NowMs() - t;
}

void TGstBarcodeReader::ScanRun::AddSpot(const TGstBarcodeCandidateItem& candidate) {
  auto spot = std::make_unique<TGstBarcodeSpotItem>();
  spot->Kind = candidate.Kind;
  spot->Corners = CandidateCorners(candidate);
  spot->Angle = candidate.Angle;
  spot->Score = candidate.Score;
  if (Options.LabelImages) spot->Image = CutOutQuad(Locator, Image, spot->Corners);
  Scan.Spots.push_back(std::move(spot));
}

bool TGstBarcodeReader::ScanRun::DecodeCandidate(const TGstBarcodeCandidateItem& candidate) {
  const TGstBarcodeNormalizeSteps steps = BuildNormalizeSteps(Locator, candidate);
  for (size_t i = 0; i < steps.size(); ++i) {
    const TGstBarcodeNormalizeStep& step = steps[i];
    // The same step again (a large tilted code gets scale 1 twice) would cut and decode the
    // same pixels, and cannot read what the step before did not.
    if (i > 0 && step.Scale == steps[i - 1].Scale && step.Straighten == steps[i - 1].Straighten &&
        step.Turn == steps[i - 1].Turn)
      continue;
    std::unique_ptr<TGstLumaImage> cut = CutOut(Locator, &Image, &candidate, step);
    Results.clear();
    ++Scan.DecodeCalls;
    TGstBarcodeDecodeHints hints;
    if (step.Straighten) hints.Include(gdhCutout);
    if (!Reader.DecodeLocked(cut.get(), Results, hints)) return false;  // the decoder was freed
    const bool success = !Results.empty();
    const bool several = Results.size() > 1;
    // AddResult's cross-check reads into a list of its own, so these stay as they are.
    for (const auto& result : Results) AddResult(*result, *cut, &candidate, step, several);
    if (success) return true;
  }
  return false;
}

void TGstBarcodeReader::ScanRun::ReadWholeImage() {
  Results.clear();
  ++Scan.DecodeCalls;
  if (!Reader.DecodeLocked(&Image, Results, {})) return;
  const TGstBarcodeNormalizeStep none{};
  for (const auto& result : Results) AddResult(*result, Image, nullptr, none, false);
}

void TGstBarcodeReader::ScanRun::AddResult(const TGstBarcodeResultItem& result,
                                           const TGstLumaImage& readImage,
                                           const TGstBarcodeCandidateItem* candidate,
                                           const TGstBarcodeNormalizeStep& step,
                                           bool severalResults) {
  AnythingRead = true;  // also for a duplicate or a vetoed read
  // Keyed like the cross-check compares, so a UPC-A read and its EAN-13 form count once.
  const std::string key = CodeKey(result.Format, result.Text);
  if (SeenKeys.Contains(key)) return;
  SeenKeys.Add(key);
  if (Options.OnAccept && !Options.OnAccept(result.Format, result.Text)) return;

  auto code = std::make_unique<TGstBarcodeCodeItem>();
  code->Format = result.Format;
  code->Text = result.Text;
  code->Check = gcsNotChecked;
  if (Options.CrossCheck) Scan.DecodeCalls += CrossCheckCode(result, readImage, candidate, step, *code);
  if (candidate != nullptr) {
    code->Scale = step.Scale;
    if (step.Straighten) code->Angle = candidate->Angle * kDegreesPerRadian;
  }

  TGstQuad q = MapToImage(result.Position, readImage, Image);
  if (candidate != nullptr && candidate->HasCorners && PointInQuad(candidate->Corners, QuadCenter(q))) {
    code->Corners = candidate->Corners;
  } else {
    if (!IsMatrixFormat(result.Format)) q = FitQuadToBars(Locator, Image, q);
    code->Corners = q;
    if (candidate != nullptr && !severalResults) {
      const TGstQuad spot = CandidateCorners(*candidate);
      if (QuadArea(spot) <= 2.5 * QuadArea(q) && PointInQuad(spot, QuadCenter(q)))
        code->Corners = spot;
    }
  }
  if (Options.LabelImages) code->Image = CutOutQuad(Locator, Image, code->Corners);
  Scan.Codes.push_back(std::move(code));
}

int32_t TGstBarcodeReader::ScanRun::CrossCheckCode(const TGstBarcodeResultItem& result,
                                                   const TGstLumaImage& readImage,
                                                   const TGstBarcodeCandidateItem* candidate,
                                                   const TGstBarcodeNormalizeStep& step,
                                                   TGstBarcodeCodeItem& code) {
  code.Check = gcsConfirmed;
  if (IsMatrixFormat(result.Format)) return 0;

  const TGstQuad q0 = MapToImage(result.Position, readImage, Image);
  const TGstPoint c0 = QuadCenter(q0);
  std::unique_ptr<TGstBarcodeCandidateItem> temporary;
  if (candidate == nullptr) {
    temporary = CandidateFromQuad(q0);
    candidate = temporary.get();
  }
  const double longest = std::max(candidate->Width, candidate->Height);
  const double radius = 0.5 * longest;
  const double s = step.Scale > 0 ? step.Scale : 1.0;
  const double m = std::max<double>(Locator.MaxScale(), 1.0);

  code.Check = gcsUnconfirmed;
  std::vector<TGstBarcodeNormalizeStep> reads;
  const double up = std::min(1.25 * s, m);
  reads.push_back({.Scale = up > s ? up : s / 1.25, .Straighten = true, .Turn = 0.026});
  reads.push_back({.Scale = s / 1.25, .Straighten = true, .Turn = -0.026});
  if (s < 1.5 && longest <= 650)
    reads.push_back({.Scale = std::min(2.0 * s, m), .Straighten = true, .Turn = 0.026});
  // A read that confirms ends the check whenever it comes, and a contradiction is the nearest
  // one over every read made, so the order only decides how many reads are made: the smaller
  // cut-outs, cheaper to cut and to decode, go first.
  std::stable_sort(reads.begin(), reads.end(),
                   [](const TGstBarcodeNormalizeStep& a, const TGstBarcodeNormalizeStep& b) {
                     return a.Scale < b.Scale;
                   });

  int32_t calls = 0;
  bool contradicted = false;
  double contradictionDistance = 0;
  std::string otherFormat, otherText;
  const auto near = [&](const ControlRead::Found& other, double& distance) {
    distance = std::hypot(double(other.Center.X) - c0.X, double(other.Center.Y) - c0.Y);
    return distance <= radius;
  };
  ControlRead standIn;
  for (const TGstBarcodeNormalizeStep& control : reads) {
    // Only a linear code can confirm a linear one. When the linear codes of the cut-out
    // confirm it, so would the read of every format; otherwise that read is made, since
    // any code near enough can contradict.
    std::unique_ptr<TGstLumaImage> cut;
    const ControlRead* linear =
        ControlReadOf(*candidate, control, true, temporary ? &standIn : nullptr, cut, calls);
    if (linear == nullptr) return calls;
    double distance = 0;
    for (const ControlRead::Found& other : linear->Codes) {
      if (near(other, distance) && SameCode(result.Format, result.Text, other.Format, other.Text)) {
        code.Check = gcsConfirmed;
        return calls;
      }
    }
    const ControlRead* read = ControlReadOf(*candidate, control, false, temporary ? &standIn : nullptr, cut, calls);
    if (read == nullptr) return calls;
    for (const ControlRead::Found& other : read->Codes) {
      if (!near(other, distance)) continue;
      if (SameCode(result.Format, result.Text, other.Format, other.Text)) {
        code.Check = gcsConfirmed;
        return calls;
      }
      if (!contradicted || distance < contradictionDistance) {
        contradicted = true;
        contradictionDistance = distance;
        otherFormat = other.Format;
        otherText = other.Text;
      }
    }
  }
  if (contradicted) {
    code.Check = gcsContradicted;
    code.OtherFormat = otherFormat;
    code.OtherText = otherText;
  }
  return calls;
}

const TGstBarcodeReader::ScanRun::ControlRead* TGstBarcodeReader::ScanRun::ControlReadOf(
    const TGstBarcodeCandidateItem& candidate, const TGstBarcodeNormalizeStep& step, bool linearOnly,
    ControlRead* standIn, std::unique_ptr<TGstLumaImage>& cut, int32_t& calls) {
  if (standIn == nullptr) {
    const auto found = std::find_if(ControlReads.begin(), ControlReads.end(), [&](const ControlRead& r) {
      return r.Candidate == &candidate && r.Step.Scale == step.Scale && r.Step.Turn == step.Turn &&
             r.LinearOnly == linearOnly;
    });
    // Only while there is a decoder: once it is gone, no control read goes on.
    if (found != ControlReads.end()) return Reader.Decoder() != nullptr ? &*found : nullptr;
  }
  if (cut == nullptr) cut = CutOut(Locator, &Image, &candidate, step);
  TGstBarcodeResultList results;
  ++calls;
  TGstBarcodeDecodeHints hints{gdhCutout};
  if (linearOnly) hints.Include(gdhLinearCodes);
  if (!Reader.DecodeLocked(cut.get(), results, hints)) return nullptr;
  ControlRead made;
  made.Candidate = &candidate;
  made.Step = step;
  made.LinearOnly = linearOnly;
  for (const auto& other : results) {
    TGstQuad q;
    for (size_t i = 0; i < 4; ++i) q[i] = cut->ToSource(other->Position[i].X, other->Position[i].Y);
    made.Codes.push_back({other->Format, other->Text, QuadCenter(q)});
  }
  if (standIn != nullptr) {
    *standIn = std::move(made);
    return standIn;
  }
  ControlReads.push_back(std::move(made));
  return &ControlReads.back();
}

}  // namespace flumari
