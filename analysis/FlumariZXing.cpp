#include "analysis/FlumariZXing.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/FpuState.h"

namespace flumari {

namespace {

static_assert(sizeof(ZXing_BarcodeFormat) == sizeof(int32_t), "format values are 32-bit integers");

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Owns a C string of zxing-cpp and answers its text.
std::string TakeZXingString(char* text) {
  std::unique_ptr<char, void (*)(void*)> owned(text, zxingc::ZXing_free);
  return ZXingString(text);
}

// Whether a zxing-cpp format value stands for linear codes: its symbology (the low byte) is
// one of the linear ones, or it is the set of all linear formats.
bool IsLinearFormat(int32_t value) {
  if (value == ZXing_BarcodeFormat_AllLinear) return true;
  const char symbology = char(value & 0xff);
  return symbology != '*' && std::strchr("FAGCIeEX", symbology) != nullptr;
}

// The linear part of a format list; an empty list (every format) gives all linear formats.
// Empty when the list asks for no linear format at all.
TGstZXingFormatArray LinearFormats(const TGstZXingFormatArray& formats) {
  if (formats.empty()) return {ZXing_BarcodeFormat_AllLinear};
  TGstZXingFormatArray linear;
  for (int32_t value : formats) {
    if (value == ZXing_BarcodeFormat_All || value == ZXing_BarcodeFormat_AllReadable)
      linear.push_back(ZXing_BarcodeFormat_AllLinear);
    else if (IsLinearFormat(value))
      linear.push_back(value);
  }
  return linear;
}

// Whether a format list asks for codes of the format value: the value itself, its whole
// symbology (variant ' '), or a set of formats it belongs to. An empty list asks for all.
bool AsksFor(const TGstZXingFormatArray& formats, int32_t value) {
  if (formats.empty()) return true;
  const bool linear = IsLinearFormat(value);
  for (int32_t asked : formats) {
    if (asked == value || asked == ZXing_BarcodeFormat_All || asked == ZXing_BarcodeFormat_AllReadable ||
        (asked == ZXing_BarcodeFormat_AllLinear && linear) ||
        (asked == ZXing_BarcodeFormat_AllMatrix && !linear) ||
        ((asked >> 8) == ' ' && (asked & 0xff) == (value & 0xff)))
      return true;
  }
  return false;
}

// The form in which a read is reported under the asked formats, or false when none of them
// covers it: zxing-cpp's EAN/UPC reader may answer with a related format that was not asked
// for. A UPC-A is an EAN-13 that starts with 0, so either is reported as the one asked for.
bool ReportedForm(const TGstZXingFormatArray& formats, int32_t& value, std::string& text) {
  if (AsksFor(formats, value)) return true;
  if (value == ZXing_BarcodeFormat_EAN13 && text.size() == 13 && text[0] == '0' &&
      AsksFor(formats, ZXing_BarcodeFormat_UPCA)) {
    value = ZXing_BarcodeFormat_UPCA;
    text.erase(0, 1);
    return true;
  }
  if (value == ZXing_BarcodeFormat_UPCA && text.size() == 12 &&
      AsksFor(formats, ZXing_BarcodeFormat_EAN13)) {
    value = ZXing_BarcodeFormat_EAN13;
    text.insert(0, 1, '0');
    return true;
  }
  return false;
}

struct OptionsDeleter {
  void operator()(ZXing_ReaderOptions* options) const { zxingc::ZXing_ReaderOptions_delete(options); }
};
struct ViewDeleter {
  void operator()(ZXing_ImageView* view) const { zxingc::ZXing_ImageView_delete(view); }
};
struct BarcodesDeleter {
  void operator()(ZXing_Barcodes* barcodes) const { zxingc::ZXing_Barcodes_delete(barcodes); }
};

}  // namespace

TGstZXingDecoder::TGstZXingDecoder(base::Component* owner) : TGstBarcodeDecoder(owner) {
  AcquireZXingLibrary();
}

TGstZXingDecoder::~TGstZXingDecoder() {
  // Readers on other threads hold this decoder; they must let go before it is half gone.
  SendFreeNotifications();
  ReleaseZXingLibrary();
}

std::string TGstZXingDecoder::LibraryPath() const {
  std::lock_guard<std::mutex> guard(Lock);
  return LibraryPathText;
}

void TGstZXingDecoder::SetLibraryPath(const std::string& value) {
  std::lock_guard<std::mutex> guard(Lock);
  LibraryPathText = value;
  LoadError.clear();
}

std::string TGstZXingDecoder::Formats() const {
  std::lock_guard<std::mutex> guard(Lock);
  return FormatsText;
}

void TGstZXingDecoder::SetFormats(const std::string& value) {
  std::lock_guard<std::mutex> guard(Lock);
  FormatsText = value;
  FormatsParsed = false;
}

const base::PropertyTable<TGstZXingDecoder>& TGstZXingDecoder::Properties() {
  static const base::PropertyTable<TGstZXingDecoder> table = [] {
    base::PropertyTable<TGstZXingDecoder> t;
    t.Add<std::string>("LibraryPath", &TGstZXingDecoder::LibraryPath, &TGstZXingDecoder::SetLibraryPath, "")
        .Add<std::string>("Formats", &TGstZXingDecoder::Formats, &TGstZXingDecoder::SetFormats, "")
        .Add<bool>("TryHarder", &TGstZXingDecoder::TryHarder, &TGstZXingDecoder::SetTryHarder, true)
        .Add<bool>("TryRotate", &TGstZXingDecoder::TryRotate, &TGstZXingDecoder::SetTryRotate, true)
        .Add<bool>("TryInvert", &TGstZXingDecoder::TryInvert, &TGstZXingDecoder::SetTryInvert, false)
        .Add<bool>("TryDownscale", &TGstZXingDecoder::TryDownscale, &TGstZXingDecoder::SetTryDownscale, true);
    return t;
  }();
  return table;
}

void TGstZXingDecoder::EnsureZXingLoaded() {
  if (IsZXingLoaded()) return;
  if (Designing()) throw EGstZXingError("zxing-cpp is not loaded at design time");
  std::string path;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (!LoadError.empty()) throw EGstZXingError(LoadError);
    path = LibraryPathText;
  }
  try {
    LoadZXing(path);
  } catch (const std::exception& e) {
    // Every later read fails with the same text, without a new attempt, until the path is set.
    std::lock_guard<std::mutex> guard(Lock);
    LoadError = e.what();
    throw;
  }
}

void TGstZXingDecoder::ParseZXingFormats() {
  // Marked first: an unknown name raises once, later reads use every format.
  FormatList.clear();
  FormatsParsed = true;
  const std::string text = Trimmed(FormatsText);
  if (text.empty()) return;
  int count = 0;
  ZXing_BarcodeFormat* formats = zxingc::ZXing_BarcodeFormatsFromString(text.c_str(), &count);
  if (formats == nullptr)
    throw EGstZXingError(Format("Unknown barcode format in \"%s\"", FormatsText.c_str()));
  std::unique_ptr<ZXing_BarcodeFormat, void (*)(void*)> owned(formats, zxingc::ZXing_free);
  FormatList.assign(formats, formats + std::max(count, 0));
}

void TGstZXingDecoder::Decode(const TGstLumaImage* image, TGstBarcodeResultList& results,
                              TGstBarcodeDecodeHints hints) {
  if (image == nullptr || image->IsEmpty()) return;
  EnsureZXingLoaded();
  Settings settings;
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (!FormatsParsed) ParseZXingFormats();
    settings.FormatList = FormatList;
  }
  if (hints.Contains(gdhLinearCodes)) {
    settings.FormatList = LinearFormats(settings.FormatList);
    if (settings.FormatList.empty()) return;  // none of the formats read is linear
  }
  settings.TryHarder = TryHarder();
  settings.TryRotate = TryRotate();
  settings.TryInvert = TryInvert();
  settings.TryDownscale = TryDownscale();
  // Nothing of the decoder is touched from here on, so it may be freed while zxing-cpp
  // reads (a stuck helper process of the adapter holds a read for seconds).
  ReleaseCaller();
  // zxing-cpp may raise floating-point exceptions that the caller has unmasked.
  base::WithMaskedFpu([&] { DecodeWithZXing(*image, results, hints, settings); });
}

void TGstZXingDecoder::DecodeWithZXing(const TGstLumaImage& image, TGstBarcodeResultList& results,
                                       TGstBarcodeDecodeHints hints, const Settings& settings) {
  using namespace zxingc;
  if (image.Width <= 0 || image.Height <= 0 || image.Pixels.empty()) return;
  std::unique_ptr<ZXing_ReaderOptions, OptionsDeleter> options(ZXing_ReaderOptions_new());
  if (!options) throw EGstZXingError("zxing-cpp could not create reader options: " + ZXingLastError());
  std::unique_ptr<ZXing_ImageView, ViewDeleter> view(ZXing_ImageView_new(
      image.Pixels.data(), image.Width, image.Height, ZXing_ImageFormat_Lum, image.Stride, 1));
  if (!view) throw EGstZXingError("zxing-cpp could not take the picture: " + ZXingLastError());

  const bool cutout = hints.Contains(gdhCutout);
  ZXing_ReaderOptions_setTryHarder(options.get(), settings.TryHarder);
  ZXing_ReaderOptions_setTryRotate(options.get(), settings.TryRotate && !cutout);
  ZXing_ReaderOptions_setTryInvert(options.get(), settings.TryInvert);
  ZXing_ReaderOptions_setTryDownscale(options.get(), settings.TryDownscale && !cutout);
  if (!settings.FormatList.empty()) {
    std::vector<ZXing_BarcodeFormat> formats;
    for (int32_t value : settings.FormatList) formats.push_back(ZXing_BarcodeFormat(value));
    ZXing_ReaderOptions_setFormats(options.get(), formats.data(), int(formats.size()));
  }

  // A read that zxing-cpp cannot complete gives no results.
  std::unique_ptr<ZXing_Barcodes, BarcodesDeleter> barcodes(ZXing_ReadBarcodes(view.get(), options.get()));
  if (!barcodes) return;
  const int count = ZXing_Barcodes_size(barcodes.get());
  for (int i = 0; i < count; ++i) {
    const ZXing_Barcode* barcode = ZXing_Barcodes_at(barcodes.get(), i);
    if (barcode == nullptr) continue;
    std::string text = TakeZXingString(ZXing_Barcode_text(barcode));
    int32_t format = int32_t(ZXing_Barcode_format(barcode));
    if (!ReportedForm(settings.FormatList, format, text)) continue;
    auto item = std::make_unique<TGstBarcodeResultItem>();
    item->Text = std::move(text);
    item->Format = TakeZXingString(ZXing_BarcodeFormatToString(ZXing_BarcodeFormat(format)));
    const ZXing_Position p = ZXing_Barcode_position(barcode);
    item->Position = {TGstPoint{p.topLeft.x, p.topLeft.y}, TGstPoint{p.topRight.x, p.topRight.y},
                      TGstPoint{p.bottomRight.x, p.bottomRight.y}, TGstPoint{p.bottomLeft.x, p.bottomLeft.y}};
    results.push_back(std::move(item));
  }
}

}  // namespace flumari
