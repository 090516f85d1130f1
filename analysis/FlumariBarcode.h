// The barcode scanner: a frame analyser that reads barcodes in live video. Each accepted
// frame's grey image goes through an internal barcode reader (the scanner's locator settings
// and the decoder it refers to); a code is reported only once it was read in enough recent
// frames, and every frame that finds something reaches OnBarcode as a TGstBarcodeScan.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/FlumariAnalysis.h"
#include "analysis/FlumariAnalyzer.h"
#include "analysis/FlumariBarcodeDecoder.h"
#include "analysis/FlumariBarcodeLocator.h"
#include "analysis/FlumariBarcodeReader.h"
#include "base/Lists.h"
#include "base/Properties.h"

namespace flumari {

// One scan of an analysis frame.
class TGstBarcodeScan : public TGstBarcodeImageScan, public TGstAnalyzerItem {
 public:
  TGstBarcodeScan() = default;
  // Releases Frame before the base class frees the rest.
  ~TGstBarcodeScan() override;

  // The grey image of Frame when there is one, else the base class's image.
  TGstLumaImage* GetImage() const override;
  // The colour picture of the frame, kept with ColorFrame (the base class's Frame field,
  // which the analysis frame below hides).
  const TGstVideoFrame* ColorPicture() const { return TGstBarcodeImageScan::Frame.get(); }

  // The analysed frame without its sample (one reference); null when images were dropped.
  TGstAnalysisFrame* Frame = nullptr;
  int64_t StreamTime = -1;
  int64_t RunningTime = -1;
  std::string RecordingFile;
  int64_t RecordingTime = -1;
  // Too many results were waiting: the scan holds only its codes.
  bool ImagesDropped = false;
};

// Recent reads of one code.
class TGstBarcodeSightingItem {
 public:
  std::string Key;  // format name, a zero character, the code text
  std::vector<uint64_t> Ticks;  // oldest first
  uint64_t LastSeen = 0;
};

class TGstBarcodeScanner;
using TGstBarcodeEvent = std::function<void(TGstBarcodeScanner* ASender, TGstBarcodeScan* AScan)>;

class TGstBarcodeScanner : public TGstFrameAnalyzer {
 public:
  explicit TGstBarcodeScanner(base::Component* owner = nullptr);
  ~TGstBarcodeScanner() override;

  // The locator settings; a change is copied into the reader.
  TGstBarcodeLocator* Locator() { return &FLocator; }
  void SetLocator(const TGstBarcodeLocator* value);
  // A reference with a free notification, not owned.
  TGstBarcodeDecoder* Decoder() const { return FDecoder; }
  void SetDecoder(TGstBarcodeDecoder* value);

  // Plain settings, read by the worker at every frame.
  int32_t ConfirmCount() const { return FConfirmCount; }  // below 1 acts as 1
  void SetConfirmCount(int32_t value) { FConfirmCount = value; }
  int32_t ConfirmTime() const { return FConfirmTime; }  // ms; negative acts as 0
  void SetConfirmTime(int32_t value) { FConfirmTime = value; }
  bool CrossCheck() const { return FCrossCheck; }
  void SetCrossCheck(bool value) { FCrossCheck = value; }
  bool ColorFrame() const { return FColorFrame; }
  void SetColorFrame(bool value) { FColorFrame = value; }
  int32_t MaxPendingImages() const { return FMaxPendingImages; }  // 0 or less: no limit
  void SetMaxPendingImages(int32_t value) { FMaxPendingImages = value; }
  bool ReportAttempts() const { return FReportAttempts; }
  void SetReportAttempts(bool value) { FReportAttempts = value; }

  TGstBarcodeEvent OnBarcode;

  // The plain published settings of the scanner itself (the analyser's come first).
  static const base::PropertyTable<TGstBarcodeScanner>& Properties();

 protected:
  bool WantsFrames() override { return LocatorEnabled.load() || HasDecoder.load(); }
  bool WantsColorFrames() override { return FColorFrame.load(); }
  void Analyze(TGstAnalysisFrame* frame) override;
  void DeliverResult(std::unique_ptr<TGstAnalyzerItem>& item) override;
  void Notification(base::Component* component, Operation operation) override;

  // Worker thread: confirmation of reads over frames.
  bool AcceptBarcode(const std::string& format, const std::string& text);
  bool RegisterSighting(const std::string& key, uint64_t tick);
  void PruneSightings(uint64_t tick);
  uint64_t ScanTick = 0;

 private:
  void LocatorChanged();
  uint64_t ConfirmWindow() const;

  TGstBarcodeLocator FLocator;
  std::atomic<bool> LocatorEnabled{false};
  std::unique_ptr<TGstBarcodeReader> Reader;
  TGstBarcodeDecoder* FDecoder = nullptr;
  std::atomic<bool> HasDecoder{false};
  std::atomic<int32_t> FConfirmCount{2};
  std::atomic<int32_t> FConfirmTime{2000};
  std::atomic<bool> FCrossCheck{true};
  std::atomic<bool> FColorFrame{false};
  std::atomic<int32_t> FMaxPendingImages{16};
  std::atomic<bool> FReportAttempts{false};
  base::OwningList<TGstBarcodeSightingItem> Sightings;
};

// The check result of a code with the contradicting read, for display.
std::string GstBarcodeCheckText(const TGstBarcodeCodeItem& code);

}  // namespace flumari
