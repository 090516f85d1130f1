/*
 * Runs barcode reads over images, video frames, pictures and raw pixel buffers, and returns each
 * result as a scan that the caller owns. The Read methods turn their input into a luma image where
 * needed, pass it to ScanImage with a snapshot of the options, then stamp the time and attach the
 * kept images. Decoding goes through DecodeLocked, which shares the current, running and retired
 * decoder pointers with SetDecoder and Notification. CallLock admits one decode at a time, while
 * Lock guards those pointers for short moments, so a decoder can be swapped during a call. The
 * free functions compare formats and codes and do the geometry on four-cornered outlines.
 */
#include "analysis/FlumariBarcodeReader.h"

#include <algorithm>
#include <cmath>

#include "analysis/FlumariRounding.h"
#include "base/Tick.h"

namespace flumari {

void TGstBarcodeImageScan::SetImage(std::unique_ptr<TGstLumaImage> image) {
  // Two owners of one pointer would delete it twice, so the incoming one gives it up before
  // returning.
  if (image.get() == Image.get()) {
    (void)image.release();  // already held: the scan keeps its own ownership
    return;
  }
  Image = std::move(image);
}

void TGstBarcodeImageScan::SetFrame(std::unique_ptr<TGstVideoFrame> frame) {
  if (frame.get() == Frame.get()) {
    (void)frame.release();
    return;
  }
  Frame = std::move(frame);
}

TGstBarcodeReader::TGstBarcodeReader(base::Component* owner) : base::Component(owner) {}

// Ends the free notification held with the current decoder, which would otherwise keep a pointer
// to a destroyed reader.
TGstBarcodeReader::~TGstBarcodeReader() { SetDecoder(nullptr); }

// The pointer is not stored, so the caller keeps its locator. Null leaves the present settings
// untouched, and passing the reader's own locator is a no-op.
void TGstBarcodeReader::SetLocator(const TGstBarcodeLocator* value) {
  if (value == nullptr || value == &OwnLocator) return;
  std::lock_guard<std::mutex> guard(LocatorLock);
  OwnLocator.Assign(*value);
}

// Shares LocatorLock with SetLocator, so the target never receives a half-assigned locator.
void TGstBarcodeReader::CopyLocatorInto(TGstBarcodeLocator& target) {
  std::lock_guard<std::mutex> guard(LocatorLock);
  target.Assign(OwnLocator);
}

void TGstBarcodeReader::SetDecoder(TGstBarcodeDecoder* value) {
  // Setting the same decoder again changes nothing and does not register for its notification a
  // second time.
  if (value == DecoderRef.load()) return;
  base::RecursiveGuard guard(Lock);
  // A former decoder whose call has ended is no longer watched.
  if (Retired != nullptr && Retired != Calling) {
    Retired->RemoveFreeNotification(this);
    Retired = nullptr;
  }
  if (TGstBarcodeDecoder* old = DecoderRef.load()) {
    // A call still running in the old decoder is not waited for: the decoder stays watched,
    // so that freeing it waits for that call instead.
    if (old == Calling)
      Retired = old;
    else
      old->RemoveFreeNotification(this);
  }
  DecoderRef = value;
  // Handles a switch back during a call: with A decoding, setting B retires A, and setting A again
  // makes it current, so it must no longer count as retired.
  if (value == Retired) Retired = nullptr;
  if (value != nullptr) value->FreeNotification(this);
}

void TGstBarcodeReader::Notification(base::Component* component, Operation operation) {
  base::Component::Notification(component, operation);
  if (operation != Operation::Remove || component == nullptr) return;
  std::unique_lock<base::RecursiveLock> lock(Lock);
  // The references are cleared before the wait, so no new call can pick up the decoder that is
  // going away.
  if (component == static_cast<base::Component*>(DecoderRef.load())) DecoderRef = nullptr;
  if (component == static_cast<base::Component*>(Retired)) Retired = nullptr;
  // The decoder goes once no call needs it any more.
  CallEnded.wait(lock, [&] { return static_cast<base::Component*>(Calling) != component; });
}

// Returns false when no decoder is set. True means that a decoder was there, not that anything was
// read: a null or empty image also gives true and leaves the results as they were.
bool TGstBarcodeReader::DecodeLocked(const TGstLumaImage* image, TGstBarcodeResultList& results,
                                     TGstBarcodeDecodeHints hints) {
  // Taken before Lock and held for the whole decode, whereas Lock is released before Decode
  // starts. Holding Lock throughout would block SetDecoder until the decode had finished.
  std::lock_guard<std::mutex> call(CallLock);
  TGstBarcodeDecoder* decoder = nullptr;
  {
    base::RecursiveGuard guard(Lock);
    decoder = DecoderRef.load();
    if (decoder == nullptr) return false;
    Calling = decoder;
  }
  // The decoder stays alive (its freeing waits) until the call ends or lets it go.
  const TGstBarcodeDecoder::CallScope scope(decoder, [this] {
    base::RecursiveGuard guard(Lock);
    Calling = nullptr;
    CallEnded.notify_all();
  });
  if (image != nullptr && !image->IsEmpty()) decoder->Decode(image, results, hints);
  return true;
}

// Copies the settings once per read, so a property changed during a scan does not alter the
// options that scan was given. KeepImage is not part of them and is read separately.
TGstBarcodeReadOptions TGstBarcodeReader::GetReadOptions() const {
  TGstBarcodeReadOptions options;
  options.CrossCheck = CrossCheck();
  options.ReportAttempts = ReportAttempts();
  options.LabelImages = LabelImages();
  options.WholeImage = WholeImage();
  return options;
}

// The caller keeps its image, so the scan gets a copy, made after scanning and just when KeepImage
// is on.
std::unique_ptr<TGstBarcodeImageScan> TGstBarcodeReader::ReadImage(const TGstLumaImage* image) {
  if (image == nullptr) throw EGstImageError("No image was given (nil)");
  auto scan = std::make_unique<TGstBarcodeImageScan>();
  ScanImage(image, scan.get(), GetReadOptions());
  scan->Time = std::chrono::system_clock::now();
  if (KeepImage()) {
    auto copy = std::make_unique<TGstLumaImage>();
    copy->Assign(*image);
    scan->SetImage(std::move(copy));
  }
  return scan;
}

std::unique_ptr<TGstBarcodeImageScan> TGstBarcodeReader::ReadFrame(const TGstVideoFrame* frame) {
  if (frame == nullptr) throw EGstImageError(kNoFrameGiven);
  auto image = std::make_unique<TGstLumaImage>();
  image->AssignFrame(frame);
  std::unique_ptr<TGstVideoFrame> colour;
  // The luma image has no colour, so a separate colour copy is made for drawing labels later. It
  // is skipped when nothing will be kept.
  if (KeepImage() && !frame->IsEmpty()) {
    colour = std::make_unique<TGstVideoFrame>();
    colour->Assign(*frame);
  }
  return ReadOwned(std::move(image), std::move(colour));
}

std::unique_ptr<TGstBarcodeImageScan> TGstBarcodeReader::ReadPicture(const base::Picture* picture) {
  if (picture == nullptr) throw EGstImageError(kNoPictureGiven);
  auto image = std::make_unique<TGstLumaImage>();
  image->AssignPicture(picture);
  std::unique_ptr<TGstVideoFrame> colour;
  if (KeepImage() && !image->IsEmpty()) {
    colour = std::make_unique<TGstVideoFrame>();
    FrameFromPicture(colour.get(), picture);
  }
  return ReadOwned(std::move(image), std::move(colour));
}

std::unique_ptr<TGstBarcodeImageScan> TGstBarcodeReader::ReadBuffer(const void* pixels,
                                                                    int32_t width, int32_t height,
                                                                    int32_t rowDistance,
                                                                    TGstPixelFormat format) {
  auto image = std::make_unique<TGstLumaImage>();
  image->AssignPixels(pixels, width, height, rowDistance, format);
  std::unique_ptr<TGstVideoFrame> colour;
  // Grey input needs no second copy, since MakeLabelFrame falls back to the luma image when a scan
  // has no frame.
  if (KeepImage() && format != gpfGray8 && !image->IsEmpty()) {
    colour = std::make_unique<TGstVideoFrame>();
    FrameFromPixels(colour.get(), pixels, width, height, rowDistance, format);
  }
  return ReadOwned(std::move(image), std::move(colour));
}

// Takes ownership of both images; frame may be null. With KeepImage off, both are freed on return
// and the scan holds just the results.
std::unique_ptr<TGstBarcodeImageScan> TGstBarcodeReader::ReadOwned(
    std::unique_ptr<TGstLumaImage> image, std::unique_ptr<TGstVideoFrame> frame) {
  auto scan = std::make_unique<TGstBarcodeImageScan>();
  ScanImage(image.get(), scan.get(), GetReadOptions());
  scan->Time = std::chrono::system_clock::now();
  if (KeepImage()) {
    scan->SetImage(std::move(image));
    scan->SetFrame(std::move(frame));
  }
  return scan;
}

// Draws on a copy, so the scan's own images stay unmarked. The result is null without a scan or a
// kept image, and it can also be an empty frame, so callers have to test for both.
std::unique_ptr<TGstVideoFrame> TGstBarcodeReader::MakeLabelFrame(
    const TGstBarcodeImageScan* scan) const {
  if (scan == nullptr) return nullptr;
  std::unique_ptr<TGstVideoFrame> frame;
  if (scan->Frame != nullptr && !scan->Frame->IsEmpty()) {
    frame = std::make_unique<TGstVideoFrame>();
    frame->Assign(*scan->Frame);
  } else if (const TGstLumaImage* image = scan->GetImage()) {
    frame = image->ToVideoFrame();
  } else {
    return nullptr;
  }
  if (frame->IsEmpty()) return frame;
  // Spots are drawn first so that the outlines of decoded codes lie on top where the two overlap.
  for (const auto& spot : scan->Spots) DrawQuad(*frame, spot->Corners, 255, 200, 0);
  for (const auto& code : scan->Codes) DrawQuad(*frame, code->Corners, 0, 220, 0);
  return frame;
}

void TGstBarcodeReader::SaveLabelImages(const TGstBarcodeImageScan* scan,
                                        const std::string& directory,
                                        const std::string& baseName) const {
  if (scan == nullptr) return;
  // An empty directory means the current one, never the root.
  std::string prefix = directory;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  prefix += baseName;
  if (auto frame = MakeLabelFrame(scan); frame != nullptr && !frame->IsEmpty())
    SaveFrameToPng(frame.get(), prefix + "_frame.png");
  // Numbers follow the position in the list, starting at 1, and items without an image leave gaps.
  // With directory "out", base name "a" and images on the first and third code, the files are
  // out/a_code1.png and out/a_code3.png.
  for (size_t i = 0; i < scan->Codes.size(); ++i) {
    const TGstLumaImage* image = scan->Codes[i]->Image.get();
    if (image != nullptr && !image->IsEmpty())
      SaveLumaToPng(image, prefix + "_code" + std::to_string(i + 1) + ".png");
  }
  for (size_t i = 0; i < scan->Spots.size(); ++i) {
    const TGstLumaImage* image = scan->Spots[i]->Image.get();
    if (image != nullptr && !image->IsEmpty())
      SaveLumaToPng(image, prefix + "_spot" + std::to_string(i + 1) + ".png");
  }
}

const base::PropertyTable<TGstBarcodeReader>& TGstBarcodeReader::Properties() {
  // Built on the first call and shared by later ones; C++ makes the initialisation of a local
  // static thread-safe.
  static const base::PropertyTable<TGstBarcodeReader> table = [] {
    base::PropertyTable<TGstBarcodeReader> t;
    t.Add<bool>("CrossCheck", &TGstBarcodeReader::CrossCheck, &TGstBarcodeReader::SetCrossCheck, true)
        .Add<TGstBarcodeWholeImage>("WholeImage", &TGstBarcodeReader::WholeImage,
                                    &TGstBarcodeReader::SetWholeImage, gwiIfNothingRead)
        .Add<bool>("LabelImages", &TGstBarcodeReader::LabelImages, &TGstBarcodeReader::SetLabelImages, true)
        .Add<bool>("KeepImage", &TGstBarcodeReader::KeepImage, &TGstBarcodeReader::SetKeepImage, true)
        .Add<bool>("ReportAttempts", &TGstBarcodeReader::ReportAttempts,
                   &TGstBarcodeReader::SetReportAttempts, false);
    return t;
  }();
  return table;
}

// Free functions of the reader.

std::string CheckToText(const TGstBarcodeCodeItem& code) {
  switch (code.Check) {
    case gcsConfirmed: return "confirmed";
    case gcsUnconfirmed: return "unconfirmed";
    case gcsContradicted: return "contradicted by " + code.OtherFormat + " " + code.OtherText;
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case gcsNotChecked: break;
  }
  return "not checked";
}

// Makes spellings comparable: "Data-Matrix" and "data matrix" both become "DATAMATRIX". Just ASCII
// letters are raised, independent of the locale, and other characters such as underscores stay.
std::string NormalizeFormat(const std::string& name) {
  std::string result;
  result.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-') continue;
    result += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  return result;
}

bool IsMatrixFormat(const std::string& name) {
  const std::string n = NormalizeFormat(name);
  // Matches parts of the name, so "Micro QR Code", normalised to "MICROQRCODE", counts through
  // "QR". PDF417 is included although it is a stacked symbology.
  for (const char* part : {"QR", "DATAMATRIX", "PDF417", "AZTEC", "MAXICODE"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

// The zero character keeps format and text from running together, so "A" with "BC" differs from
// "AB" with "C". The key contains that character, so it must be handled as a std::string, not as a
// C string.
std::string CodeKey(const std::string& format, const std::string& text) {
  const std::string n = NormalizeFormat(format);
  // A UPC-A code is an EAN-13 code with a leading zero: UPC-A "036000291452" gets the same key as
  // EAN-13 "0036000291452".
  if (n == "UPCA") return std::string("EAN13") + '\0' + '0' + text;
  return n + '\0' + text;
}

bool SameCode(const std::string& format1, const std::string& text1, const std::string& format2,
              const std::string& text2) {
  return CodeKey(format1, text1) == CodeKey(format2, text2);
}

// Averages the four corners, which needs no particular corner order. Corners (0,0), (10,0),
// (10,4), (0,4) give (5,2).
TGstPoint QuadCenter(const TGstQuad& quad) {
  double x = 0, y = 0;
  for (const TGstPoint& p : quad) {
    x += p.X;
    y += p.Y;
  }
  return {RoundToInt(x / 4.0), RoundToInt(y / 4.0)};
}

// Shoelace formula; the corners must follow the outline, in either direction. For (0,0), (10,0),
// (10,4), (0,4) the terms are 0, 40, 40 and 0, so the area is 40. The products are formed in
// double because int products of large coordinates could overflow.
double QuadArea(const TGstQuad& quad) {
  double sum = 0;
  for (size_t i = 0; i < 4; ++i) {
    const TGstPoint& a = quad[i];
    const TGstPoint& b = quad[(i + 1) % 4];
    sum += double(a.X) * b.Y - double(b.X) * a.Y;
  }
  return 0.5 * std::fabs(sum);
}

// For a convex outline, an inside point lies on the same side of each edge, whichever way the
// corners run. In the quad (0,0), (10,0), (10,4), (0,4), the point (12,2) gives 20 on the first
// edge and -8 on the second, so it is outside. A zero sets neither flag, so points on the border
// count as inside.
bool PointInQuad(const TGstQuad& quad, TGstPoint point) {
  bool positive = false, negative = false;
  for (size_t i = 0; i < 4; ++i) {
    const TGstPoint& a = quad[i];
    const TGstPoint& b = quad[(i + 1) % 4];
    const double cross = (double(point.Y) - a.Y) * (double(b.X) - a.X) -
                         (double(point.X) - a.X) * (double(b.Y) - a.Y);
    if (cross > 0) positive = true;
    if (cross < 0) negative = true;
  }
  return !(positive && negative);
}

std::unique_ptr<TGstBarcodeCandidateItem> CandidateFromQuad(const TGstQuad& quad) {
  auto c = std::make_unique<TGstBarcodeCandidateItem>();
  c->Kind = gbcLinear;
  const TGstPoint center = QuadCenter(quad);
  c->CenterX = center.X;
  c->CenterY = center.Y;
  // Corner 0 to corner 1 is taken as the width direction and corner 0 to corner 3 as the height,
  // so the corner order decides the angle.
  const double dx = double(quad[1].X) - quad[0].X, dy = double(quad[1].Y) - quad[0].Y;
  c->Angle = std::atan2(dy, dx);
  c->Width = std::max(std::hypot(dx, dy), 1.0);
  // Keeps flat outlines from becoming too thin: a quad 100 wide and 10 high gets a height of 25.
  c->Height = std::max(std::hypot(double(quad[3].X) - quad[0].X, double(quad[3].Y) - quad[0].Y),
                       0.25 * c->Width);
  TGstBoundsRect& b = c->Bounds;
  b.Left = b.Right = quad[0].X;
  b.Top = b.Bottom = quad[0].Y;
  for (const TGstPoint& p : quad) {
    b.Left = std::min(b.Left, p.X);
    b.Top = std::min(b.Top, p.Y);
    b.Right = std::max(b.Right, p.X);
    b.Bottom = std::max(b.Bottom, p.Y);
  }
  // Right and Bottom lie one past the last pixel, so corners spanning x 5 to 14 give Left 5 and
  // Right 15, a width of 10.
  b.Right += 1;
  b.Bottom += 1;
  return c;
}

// Keeps fractions of a millisecond: 2,500,000 ns become 2.5. Meant for differences between two
// readings, unlike the wall-clock time stored in a scan.
double NowMs() { return static_cast<double>(base::MonotonicNs()) / 1e6; }

}  // namespace flumari
