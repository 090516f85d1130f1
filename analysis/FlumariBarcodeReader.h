// The barcode reader: turns one grey image into a scan. It locates candidates with a private
// copy of its locator, cuts each one out straightened and rescaled, lets the decoder read the
// cut-outs (or the whole image), maps every code back into the image, reads linear codes again
// to confirm them, and collects codes, undecoded spots, per-candidate reports and timings.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "analysis/FlumariBarcodeCutout.h"
#include "analysis/FlumariBarcodeDecoder.h"
#include "analysis/FlumariBarcodeLocator.h"
#include "analysis/FlumariLumaImage.h"
#include "base/Component.h"
#include "base/Lists.h"
#include "base/Picture.h"
#include "base/Properties.h"
#include "base/Sync.h"
#include "engine/FlumariVideoFrame.h"

namespace flumari {

// The result of reading a linear code again at other scales and turns.
enum TGstBarcodeCheck : uint8_t {
  gcsNotChecked,
  gcsConfirmed,
  gcsUnconfirmed,
  gcsContradicted,
};

// When the whole image is decoded besides the candidates.
enum TGstBarcodeWholeImage : uint8_t {
  gwiNever,
  gwiIfNothingRead,
  gwiAlways,
};

// False vetoes a read of (format, text).
using TGstBarcodeAcceptEvent = std::function<bool(const std::string& format, const std::string& text)>;

struct TGstBarcodeReadOptions {
  bool CrossCheck = false;
  bool ReportAttempts = false;
  bool LabelImages = false;
  TGstBarcodeWholeImage WholeImage = gwiNever;
  TGstBarcodeAcceptEvent OnAccept;  // empty: every read is accepted
};

// One read code of a scan; coordinates are pixels of the image that was read.
class TGstBarcodeCodeItem {
 public:
  std::unique_ptr<TGstLumaImage> Image;  // the label cut-out, null without one
  std::string Format;
  std::string Text;
  TGstBarcodeCheck Check = gcsNotChecked;
  std::string OtherFormat;  // the contradicting read, empty otherwise
  std::string OtherText;
  TGstQuad Corners{};
  double Angle = 0;  // degrees: the candidate's angle when read from a straightened cut-out
  double Scale = 0;  // the cut-out scale when read from a candidate

  std::unique_ptr<TGstLumaImage> TakeImage() { return std::move(Image); }
};

// A located candidate that was not decoded.
class TGstBarcodeSpotItem {
 public:
  std::unique_ptr<TGstLumaImage> Image;
  TGstBarcodeCandidateKind Kind = gbcLinear;
  TGstQuad Corners{};
  double Angle = 0;  // radians
  double Score = 0;

  std::unique_ptr<TGstLumaImage> TakeImage() { return std::move(Image); }
};

// The report of one decoded candidate.
class TGstBarcodeAttemptItem {
 public:
  TGstBarcodeCandidateKind Kind = gbcLinear;
  double Score = 0;
  double Sharpness = 0;
  double Angle = 0;  // degrees
  double Width = 0;
  double Height = 0;
  bool Success = false;
  int32_t DecodeCalls = 0;
};

// The result of one read; belongs to whoever received it.
class TGstBarcodeImageScan {
 public:
  TGstBarcodeImageScan() = default;
  TGstBarcodeImageScan(const TGstBarcodeImageScan&) = delete;
  TGstBarcodeImageScan& operator=(const TGstBarcodeImageScan&) = delete;
  virtual ~TGstBarcodeImageScan() = default;

  std::unique_ptr<TGstLumaImage> Image;   // the grey image that was read, when kept
  std::unique_ptr<TGstVideoFrame> Frame;  // a colour copy of what was read, when kept
  base::OwningList<TGstBarcodeCodeItem> Codes;
  base::OwningList<TGstBarcodeSpotItem> Spots;
  base::OwningList<TGstBarcodeAttemptItem> Attempts;
  std::chrono::system_clock::time_point Time{};  // when the read was made
  double LocateMs = 0;
  double DecodeMs = 0;
  int32_t DecodeCalls = 0;

  // The grey image the scan refers to; a scan of an analysis frame answers the frame's.
  virtual TGstLumaImage* GetImage() const { return Image.get(); }
  // Store a new object and free the previous one; storing the one already held does nothing.
  void SetImage(std::unique_ptr<TGstLumaImage> image);
  void SetFrame(std::unique_ptr<TGstVideoFrame> frame);
  std::unique_ptr<TGstVideoFrame> TakeFrame() { return std::move(Frame); }
};

class TGstBarcodeReader : public base::Component {
 public:
  explicit TGstBarcodeReader(base::Component* owner = nullptr);
  ~TGstBarcodeReader() override;

  // The reader's own locator settings; a read copies them once at its start.
  TGstBarcodeLocator* Locator() { return &OwnLocator; }
  const TGstBarcodeLocator* Locator() const { return &OwnLocator; }
  // Copies the given locator's settings into the own one.
  void SetLocator(const TGstBarcodeLocator* value);

  // A reference, not owned; forgotten when the decoder is freed.
  TGstBarcodeDecoder* Decoder() const { return DecoderRef.load(); }
  void SetDecoder(TGstBarcodeDecoder* value);

  // Read by the reading threads while another thread may change them.
  bool CrossCheck() const { return CrossCheckFlag.load(); }
  void SetCrossCheck(bool value) { CrossCheckFlag = value; }
  TGstBarcodeWholeImage WholeImage() const { return WholeImageMode.load(); }
  void SetWholeImage(TGstBarcodeWholeImage value) { WholeImageMode = value; }
  bool LabelImages() const { return LabelImagesFlag.load(); }
  void SetLabelImages(bool value) { LabelImagesFlag = value; }
  bool KeepImage() const { return KeepImageFlag.load(); }
  void SetKeepImage(bool value) { KeepImageFlag = value; }
  bool ReportAttempts() const { return ReportAttemptsFlag.load(); }
  void SetReportAttempts(bool value) { ReportAttemptsFlag = value; }

  // The reader's options with an empty accept event.
  TGstBarcodeReadOptions GetReadOptions() const;

  // Each answers a new scan; failures propagate after everything made here is freed.
  std::unique_ptr<TGstBarcodeImageScan> ReadImage(const TGstLumaImage* image);
  std::unique_ptr<TGstBarcodeImageScan> ReadFrame(const TGstVideoFrame* frame);
  std::unique_ptr<TGstBarcodeImageScan> ReadPicture(const base::Picture* picture);
  std::unique_ptr<TGstBarcodeImageScan> ReadBuffer(const void* pixels, int32_t width,
                                                   int32_t height, int32_t rowDistance,
                                                   TGstPixelFormat format);
  // Reads an image made for this read; the scan keeps it and the frame (or null) with
  // KeepImage, else both are freed.
  std::unique_ptr<TGstBarcodeImageScan> ReadOwned(std::unique_ptr<TGstLumaImage> image,
                                                  std::unique_ptr<TGstVideoFrame> frame);

  // The read itself, into a scan of the caller's; times and calls add to what it holds.
  void ScanImage(const TGstLumaImage* image, TGstBarcodeImageScan* scan,
                 const TGstBarcodeReadOptions& options);

  // A colour frame of the scan with the spots and codes outlined, or null without a picture.
  std::unique_ptr<TGstVideoFrame> MakeLabelFrame(const TGstBarcodeImageScan* scan) const;
  // Writes <directory>/<baseName>_frame.png, _code<n>.png and _spot<n>.png; an empty
  // directory writes into the current directory.
  void SaveLabelImages(const TGstBarcodeImageScan* scan, const std::string& directory,
                       const std::string& baseName) const;

  // The published settings that are plain values (Locator and Decoder are objects).
  static const base::PropertyTable<TGstBarcodeReader>& Properties();

 protected:
  void Notification(base::Component* component, Operation operation) override;

 private:
  class ScanRun;

  // One call at a time: decodes with the current decoder; False when there is none.
  bool DecodeLocked(const TGstLumaImage* image, TGstBarcodeResultList& results,
                    TGstBarcodeDecodeHints hints);
  // The own locator's settings, copied under the settings lock.
  void CopyLocatorInto(TGstBarcodeLocator& target);

  // Guards Decoder, Calling and Retired. Never held while a decoder decodes, so that the
  // user-interface thread can change or free the decoder while a read waits on it.
  base::RecursiveLock Lock;
  std::condition_variable_any CallEnded;
  std::mutex CallLock;       // held around every decoder call: one at a time per reader
  TGstBarcodeDecoder* Calling = nullptr;  // the decoder that a running call still needs
  TGstBarcodeDecoder* Retired = nullptr;  // a former decoder still watched while its call runs
  std::mutex LocatorLock;    // a settings copy from another thread meets no half-written one
  TGstBarcodeLocator OwnLocator;
  std::atomic<TGstBarcodeDecoder*> DecoderRef{nullptr};
  std::atomic<bool> CrossCheckFlag{true};
  std::atomic<TGstBarcodeWholeImage> WholeImageMode{gwiIfNothingRead};
  std::atomic<bool> LabelImagesFlag{true};
  std::atomic<bool> KeepImageFlag{true};
  std::atomic<bool> ReportAttemptsFlag{false};
};

// "not checked", "confirmed", "unconfirmed" or "contradicted by <format> <text>".
std::string CheckToText(const TGstBarcodeCodeItem& code);
// Blanks and hyphens removed, ASCII upper case.
std::string NormalizeFormat(const std::string& name);
bool IsMatrixFormat(const std::string& name);
// Normalised format, a character 0, the text; UPC-A becomes its EAN-13 form.
std::string CodeKey(const std::string& format, const std::string& text);
bool SameCode(const std::string& format1, const std::string& text1, const std::string& format2,
              const std::string& text2);
TGstPoint QuadCenter(const TGstQuad& quad);
double QuadArea(const TGstQuad& quad);
// Edges count as inside; either winding.
bool PointInQuad(const TGstQuad& quad, TGstPoint point);
// A linear candidate spanning the quad, for reading a code again that no candidate found.
std::unique_ptr<TGstBarcodeCandidateItem> CandidateFromQuad(const TGstQuad& quad);
// Milliseconds on the monotonic clock, for timings.
double NowMs();

}  // namespace flumari

namespace flumari::base {
template <>
struct EnumNames<flumari::TGstBarcodeWholeImage> {
  static constexpr const char* Names[] = {"gwiNever", "gwiIfNothingRead", "gwiAlways"};
};
}  // namespace flumari::base
