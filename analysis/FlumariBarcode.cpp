// The barcode scanner: reads each accepted frame, confirms codes over frames and reports
// scans to the user-interface thread.
#include "analysis/FlumariBarcode.h"

#include <algorithm>
#include <chrono>

#include "base/Tick.h"

namespace flumari {

// --- Scan ---

TGstBarcodeScan::~TGstBarcodeScan() {
  // This is the analysis frame, which hides the colour frame of the same name in the base class.
  // The reference given back is the one Analyze stored.
  if (Frame != nullptr) Frame->Release();
  Frame = nullptr;
}

TGstLumaImage* TGstBarcodeScan::GetImage() const {
  // The image still belongs to Frame, so the pointer is good only while the scan keeps its
  // reference.
  if (Frame != nullptr) return Frame->Luma.get();
  return TGstBarcodeImageScan::GetImage();
}

// --- Scanner ---

TGstBarcodeScanner::TGstBarcodeScanner(base::Component* owner)
    : TGstFrameAnalyzer(owner), Reader(std::make_unique<TGstBarcodeReader>()) {
  FLocator.OnChange = [this](TGstBarcodeLocator*) { LocatorChanged(); };
  Reader->SetLocator(&FLocator);
}

TGstBarcodeScanner::~TGstBarcodeScanner() {
  // The worker calls Analyze: it stops before the reader and the sightings go.
  StopAnalyzer();
  // The locator is destroyed after this body; without its callback it can no longer reach a
  // scanner that is partly gone.
  FLocator.OnChange = nullptr;
  if (FDecoder != nullptr) FDecoder->RemoveFreeNotification(this);
}

void TGstBarcodeScanner::SetLocator(const TGstBarcodeLocator* value) {
  if (value != nullptr && value != &FLocator) FLocator.Assign(*value);
}

void TGstBarcodeScanner::LocatorChanged() {
  Reader->SetLocator(&FLocator);
  const bool enabled = FLocator.Enabled();
  // The exchange stores the new state and yields the old one, so the engine is asked only when the
  // locator goes on or off, not at other setting changes.
  if (LocatorEnabled.exchange(enabled) != enabled) NotifyEngine();
}

void TGstBarcodeScanner::SetDecoder(TGstBarcodeDecoder* value) {
  if (value == FDecoder) return;
  if (FDecoder != nullptr) FDecoder->RemoveFreeNotification(this);
  // The reader gets the decoder before HasDecoder turns true, so a frame accepted because of the
  // decoder finds it in place.
  Reader->SetDecoder(value);
  FDecoder = value;
  if (value != nullptr) value->FreeNotification(this);
  HasDecoder = value != nullptr;
  NotifyEngine();
}

void TGstBarcodeScanner::Notification(base::Component* component, Operation operation) {
  TGstFrameAnalyzer::Notification(component, operation);
  if (operation == Operation::Remove && component != nullptr &&
      component == static_cast<base::Component*>(FDecoder)) {
    Reader->SetDecoder(nullptr);
    FDecoder = nullptr;
    HasDecoder = false;
    NotifyEngine();
  }
}

void TGstBarcodeScanner::Analyze(TGstAnalysisFrame* frame) {
  // A frame may have been accepted just before the locator and the decoder were both switched off;
  // it is skipped here.
  if (!LocatorEnabled.load() && !HasDecoder.load()) return;
  // Reads confirmed in this frame and the pruning after it share one tick.
  ScanTick = base::TickMs();
  const int32_t maxPending = FMaxPendingImages.load();
  // With a limit of 16, a scan keeps its images while 15 items wait and loses them at 16.
  // Undelivered warnings count too, as they share the queue.
  const bool keep = maxPending <= 0 || PendingMessageCount() < maxPending;

  TGstBarcodeReadOptions options;
  options.CrossCheck = FCrossCheck.load();
  options.ReportAttempts = FReportAttempts.load();
  options.LabelImages = keep;
  options.WholeImage = gwiNever;
  options.OnAccept = [this](const std::string& format, const std::string& text) {
    return AcceptBarcode(format, text);
  };

  auto scan = std::make_unique<TGstBarcodeScan>();
  Reader->ScanImage(frame->Luma.get(), scan.get(), options);
  // Runs even when this frame found nothing; otherwise codes that have left the picture would stay
  // in the list.
  PruneSightings(ScanTick);
  if (scan->Codes.empty() && scan->Spots.empty() && scan->Attempts.empty()) return;

  scan->Time = std::chrono::system_clock::now();
  scan->StreamTime = frame->StreamTime;
  scan->RunningTime = frame->RunningTime;
  scan->RecordingFile = frame->RecordingFile;
  scan->RecordingTime = frame->RecordingTime;
  scan->ImagesDropped = !keep;
  if (keep) {
    if (FColorFrame.load()) scan->SetFrame(frame->ToVideoFrame());
    if (frame->HasSample()) {
      // The copy holds no sample, so results waiting for delivery do not tie up GStreamer buffers.
      // A frame without a sample can simply be shared for one more reference.
      scan->Frame = frame->Detach();
    } else {
      frame->AddRef();
      scan->Frame = frame;
    }
  }
  PostAnalyzerMessage(std::move(scan));
}

void TGstBarcodeScanner::DeliverResult(std::unique_ptr<TGstAnalyzerItem>& item) {
  auto* scan = dynamic_cast<TGstBarcodeScan*>(item.get());
  // The item still owns the scan, so a handler may use the pointer only during the call.
  if (scan != nullptr && OnBarcode) OnBarcode(this, scan);
}

// --- Confirmation over frames ---

uint64_t TGstBarcodeScanner::ConfirmWindow() const { return uint64_t(std::max(FConfirmTime.load(), 0)); }

bool TGstBarcodeScanner::AcceptBarcode(const std::string& format, const std::string& text) {
  std::string key = format;
  // The separator keeps pairs apart: without it, format "AB" with text "C" and format "A" with
  // text "BC" would share a key.
  key.push_back('\0');
  key += text;
  return RegisterSighting(key, ScanTick);
}

// Records a read and tells whether the code is confirmed. With a count of 2 and a window of 2000
// ms, reads at 1000 and 3500 both give false, because the first is 2500 ms old and removed; a read
// at 4000 finds 3500 still there and gives true. Confirming clears nothing, so further reads stay
// confirmed while enough of them fall inside the window.
bool TGstBarcodeScanner::RegisterSighting(const std::string& key, uint64_t tick) {
  TGstBarcodeSightingItem* item = nullptr;
  for (auto& sighting : Sightings) {
    if (sighting->Key == key) {
      item = sighting.get();
      break;
    }
  }
  if (item == nullptr) {
    Sightings.push_back(std::make_unique<TGstBarcodeSightingItem>());
    item = Sightings.back().get();
    item->Key = key;
  }
  item->LastSeen = tick;
  // A negative time becomes 0, which keeps no tick older than the current one.
  const uint64_t window = ConfirmWindow();
  // A tick from after `tick` (a caller's clock that went back) is no older than it.
  std::erase_if(item->Ticks, [&](uint64_t t) { return tick > t && tick - t > window; });
  item->Ticks.push_back(tick);
  return item->Ticks.size() >= size_t(std::max(FConfirmCount.load(), 1));
}

void TGstBarcodeScanner::PruneSightings(uint64_t tick) {
  const uint64_t window = ConfirmWindow();
  std::erase_if(Sightings, [&](const std::unique_ptr<TGstBarcodeSightingItem>& item) {
    // The comparison guards the unsigned subtraction, which would wrap to a huge age if LastSeen
    // were later than `tick`. An age equal to the window is still kept.
    return tick > item->LastSeen && tick - item->LastSeen > window;
  });
}

const base::PropertyTable<TGstBarcodeScanner>& TGstBarcodeScanner::Properties() {
  static const base::PropertyTable<TGstBarcodeScanner> table = [] {
    base::PropertyTable<TGstBarcodeScanner> t;
    // The last argument of each entry repeats the initialiser of its atomic field, so the two must
    // change together.
    t.Add<int32_t>("ConfirmCount", &TGstBarcodeScanner::ConfirmCount, &TGstBarcodeScanner::SetConfirmCount, 2)
        .Add<int32_t>("ConfirmTime", &TGstBarcodeScanner::ConfirmTime, &TGstBarcodeScanner::SetConfirmTime, 2000)
        .Add<bool>("CrossCheck", &TGstBarcodeScanner::CrossCheck, &TGstBarcodeScanner::SetCrossCheck, true)
        .Add<bool>("ColorFrame", &TGstBarcodeScanner::ColorFrame, &TGstBarcodeScanner::SetColorFrame, false)
        .Add<int32_t>("MaxPendingImages", &TGstBarcodeScanner::MaxPendingImages,
                      &TGstBarcodeScanner::SetMaxPendingImages, 16)
        .Add<bool>("ReportAttempts", &TGstBarcodeScanner::ReportAttempts,
                   &TGstBarcodeScanner::SetReportAttempts, false);
    return t;
  }();
  return table;
}

std::string GstBarcodeCheckText(const TGstBarcodeCodeItem& code) { return CheckToText(code); }

}  // namespace flumari
