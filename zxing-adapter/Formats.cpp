/*
 * Keeps one table of single formats and one of groups, and answers every lookup, parse and
 * expansion from them. Names are compared in a normalized form, so spelling variants meet the same
 * entry. Parsing keeps a group as one value; ExpandFormats is the step that turns it into single
 * formats. The format table is built once and not changed afterwards, so pointers into it stay
 * valid.
 */
#include "Formats.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

namespace flumari::zxing_adapter {

using ZXing::BarcodeFormat;

// Built on first use, which C++ makes thread-safe. The row order is the order in which
// ExpandFormats lists formats, and the last column alone decides whether a format falls under
// AllLinear or AllMatrix.
const std::vector<FormatInfo>& Formats() {
  static const std::vector<FormatInfo> table = {
      {ZXing_BarcodeFormat_Aztec, "Aztec", BarcodeFormat::Aztec, false},
      {ZXing_BarcodeFormat_Codabar, "Codabar", BarcodeFormat::Codabar, true},
      {ZXing_BarcodeFormat_Code39, "Code 39", BarcodeFormat::Code39, true},
      {ZXing_BarcodeFormat_Code93, "Code 93", BarcodeFormat::Code93, true},
      {ZXing_BarcodeFormat_Code128, "Code 128", BarcodeFormat::Code128, true},
      {ZXing_BarcodeFormat_DataBar, "DataBar", BarcodeFormat::DataBar, true},
      {ZXing_BarcodeFormat_DataBarExpanded, "DataBar Expanded", BarcodeFormat::DataBarExpanded, true},
      {ZXing_BarcodeFormat_DataBarLimited, "DataBar Limited", BarcodeFormat::None, true},
      {ZXing_BarcodeFormat_DataMatrix, "Data Matrix", BarcodeFormat::DataMatrix, false},
      {ZXing_BarcodeFormat_DXFilmEdge, "DX Film Edge", BarcodeFormat::None, true},
      {ZXing_BarcodeFormat_EAN8, "EAN-8", BarcodeFormat::EAN8, true},
      {ZXing_BarcodeFormat_EAN13, "EAN-13", BarcodeFormat::EAN13, true},
      {ZXing_BarcodeFormat_ITF, "ITF", BarcodeFormat::ITF, true},
      {ZXing_BarcodeFormat_MaxiCode, "MaxiCode", BarcodeFormat::MaxiCode, false},
      {ZXing_BarcodeFormat_PDF417, "PDF417", BarcodeFormat::PDF417, false},
      {ZXing_BarcodeFormat_QRCode, "QR Code", BarcodeFormat::QRCode, false},
      {ZXing_BarcodeFormat_MicroQRCode, "Micro QR Code", BarcodeFormat::MicroQRCode, false},
      {ZXing_BarcodeFormat_RMQRCode, "rMQR Code", BarcodeFormat::None, false},
      {ZXing_BarcodeFormat_UPCA, "UPC-A", BarcodeFormat::UPCA, true},
      {ZXing_BarcodeFormat_UPCE, "UPC-E", BarcodeFormat::UPCE, true},
  };
  return table;
}

namespace {

// Several rows may share a value: lookup by name accepts each of them, while lookup by value stops
// at the first.
struct GroupInfo {
  ZXing_BarcodeFormat Value;
  const char* Name;
};

// Groups are written with their first name; the others are accepted when parsing.
const GroupInfo Groups[] = {
    {ZXing_BarcodeFormat_All, "All"},
    {ZXing_BarcodeFormat_All, "Any"},
    {ZXing_BarcodeFormat_AllReadable, "All Readable"},
    {ZXing_BarcodeFormat_AllLinear, "All Linear"},
    {ZXing_BarcodeFormat_AllLinear, "Linear Codes"},
    {ZXing_BarcodeFormat_AllMatrix, "All Matrix"},
    {ZXing_BarcodeFormat_AllMatrix, "Matrix Codes"},
};

// Letter case, blanks, '-' and '_' do not matter in a name.
std::string Normalized(const std::string& name) {
  // "Micro_QR-Code" and "micro qr code" both become "microqrcode". The loop uses unsigned char
  // because std::tolower is undefined for negative values, which plain char can hold for non-ASCII
  // bytes.
  std::string result;
  for (unsigned char c : name)
    if (c != ' ' && c != '-' && c != '_' && c != '\t') result += char(std::tolower(c));
  return result;
}

// Single formats are tried before groups. `value` is written only when a name matches.
bool LookUp(const std::string& name, ZXing_BarcodeFormat& value) {
  const std::string key = Normalized(name);
  if (key.empty()) return false;
  for (const FormatInfo& f : Formats())
    if (Normalized(f.Name) == key) return value = f.Value, true;
  for (const GroupInfo& g : Groups)
    if (Normalized(g.Name) == key) return value = g.Value, true;
  return false;
}

// Each character of `separators` splits on its own, and empty parts are dropped: "EAN-8,,ITF"
// gives two parts.
std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (std::string_view(separators).find(c) != std::string_view::npos) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

}  // namespace

const FormatInfo* FindFormat(ZXing_BarcodeFormat value) {
  for (const FormatInfo& f : Formats())
    if (f.Value == value) return &f;
  return nullptr;
}

// Several rows hold None as their 1.4 format, so None must match nothing; otherwise it would
// answer the first of them, DataBar Limited.
const FormatInfo* FindFormat(ZXing::BarcodeFormat old) {
  for (const FormatInfo& f : Formats())
    if (f.Old == old && old != BarcodeFormat::None) return &f;
  return nullptr;
}

std::string FormatName(ZXing_BarcodeFormat value) {
  if (value == ZXing_BarcodeFormat_None) return "None";
  if (const FormatInfo* f = FindFormat(value)) return f->Name;
  for (const GroupInfo& g : Groups)
    if (g.Value == value) return g.Name;
  return "Unknown";
}

// Commas and bars separate items; a blank item adds nothing. The result keeps the order of first
// mention.
std::vector<ZXing_BarcodeFormat> ParseFormats(const std::string& text) {
  std::vector<ZXing_BarcodeFormat> result;
  // Two spellings of one format, as in "EAN-13,ean13", leave one entry.
  auto add = [&result](ZXing_BarcodeFormat value) {
    for (ZXing_BarcodeFormat known : result)
      if (known == value) return;
    result.push_back(value);
  };
  for (const std::string& item : Split(text, ",|")) {
    ZXing_BarcodeFormat value;
    if (LookUp(item, value)) {
      add(value);
      continue;
    }
    // Names themselves hold blanks ("QR Code"), so blank-separated words are joined into
    // the longest name they spell, from the left.
    const std::vector<std::string> words = Split(item, " \t");
    // For "QR Code EAN-13" the word "QR" alone is unknown, "QRCode" matches and sets `end` to 2,
    // and adding "EAN-13" matches nothing. QR Code is stored and the search goes on at word 2. The
    // inner loop does not stop at the first match, so "DataBar Limited" is not cut down to
    // "DataBar".
    for (size_t first = 0; first < words.size();) {
      size_t end = 0;
      std::string joined;
      for (size_t last = first; last < words.size(); ++last) {
        joined += words[last];
        if (LookUp(joined, value)) end = last + 1;
      }
      // No name starts at this word, so the whole parse fails and the names already collected are
      // discarded.
      if (end == 0) throw std::invalid_argument("Unknown barcode format: " + words[first]);
      joined.clear();
      for (size_t i = first; i < end; ++i) joined += words[i];
      LookUp(joined, value);
      add(value);
      first = end;
    }
  }
  return result;
}

// The result includes formats that 1.4 cannot read; WantedFormats in the reader drops those. A
// single format gives just itself.
std::vector<ZXing_BarcodeFormat> ExpandFormats(ZXing_BarcodeFormat filter) {
  std::vector<ZXing_BarcodeFormat> result;
  for (const FormatInfo& f : Formats()) {
    const bool wanted = filter == ZXing_BarcodeFormat_None || filter == ZXing_BarcodeFormat_All ||
                        filter == ZXing_BarcodeFormat_AllReadable || filter == f.Value ||
                        (filter == ZXing_BarcodeFormat_AllLinear && f.Linear) ||
                        (filter == ZXing_BarcodeFormat_AllMatrix && !f.Linear);
    if (wanted) result.push_back(f.Value);
  }
  return result;
}

}  // namespace flumari::zxing_adapter
