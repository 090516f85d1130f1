// The zxing-cpp decoder component: reads every code of a grey image through zxing-cpp's C
// interface, which it loads on the first read.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/FlumariBarcodeDecoder.h"
#include "analysis/FlumariZXingLibrary.h"
#include "base/Properties.h"

namespace flumari {

using TGstZXingFormatArray = std::vector<int32_t>;

class TGstZXingDecoder : public TGstBarcodeDecoder {
 public:
  explicit TGstZXingDecoder(base::Component* owner = nullptr);
  ~TGstZXingDecoder() override;

  // A file or a directory of zxing-cpp; empty: next to the program, then the system's.
  std::string LibraryPath() const;
  // Also allows a new load attempt after a failed one.
  void SetLibraryPath(const std::string& value);
  // zxing-cpp format names ("QR Code, EAN-13"); empty: every format.
  std::string Formats() const;
  void SetFormats(const std::string& value);

  // Read by the threads that decode while the user-interface thread may change them.
  bool TryHarder() const { return TryHarderFlag.load(); }
  void SetTryHarder(bool value) { TryHarderFlag = value; }
  bool TryRotate() const { return TryRotateFlag.load(); }  // not for straightened cut-outs
  void SetTryRotate(bool value) { TryRotateFlag = value; }
  bool TryInvert() const { return TryInvertFlag.load(); }
  void SetTryInvert(bool value) { TryInvertFlag = value; }
  bool TryDownscale() const { return TryDownscaleFlag.load(); }  // not for straightened cut-outs
  void SetTryDownscale(bool value) { TryDownscaleFlag = value; }

  // Appends one result per code found; raises EGstZXingError when zxing-cpp cannot be loaded
  // or the settings are wrong. Safe to call from several threads at once.
  void Decode(const TGstLumaImage* image, TGstBarcodeResultList& results,
              TGstBarcodeDecodeHints hints) override;

  static const base::PropertyTable<TGstZXingDecoder>& Properties();

 private:
  struct Settings {
    TGstZXingFormatArray FormatList;
    bool TryHarder, TryRotate, TryInvert, TryDownscale;
  };

  void EnsureZXingLoaded();
  void ParseZXingFormats();  // with Lock held
  // Touches nothing of the decoder: it may be freed meanwhile.
  static void DecodeWithZXing(const TGstLumaImage& image, TGstBarcodeResultList& results,
                              TGstBarcodeDecodeHints hints, const Settings& settings);

  mutable std::mutex Lock;  // guards the texts, the parsed list, its flag and LoadError
  std::string LibraryPathText;
  std::string FormatsText;
  std::atomic<bool> TryHarderFlag{true};
  std::atomic<bool> TryRotateFlag{true};
  std::atomic<bool> TryInvertFlag{false};
  std::atomic<bool> TryDownscaleFlag{true};
  TGstZXingFormatArray FormatList;
  bool FormatsParsed = false;
  std::string LoadError;
};

}  // namespace flumari
