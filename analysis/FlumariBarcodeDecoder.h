// The abstract barcode decoder component and the result of one decoded code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "analysis/FlumariLumaImage.h"
#include "base/Component.h"
#include "base/FlumariError.h"
#include "base/Lists.h"

namespace flumari {

// Raised by a decoder that does not implement Decode.
FLUMARI_DECLARE_ERROR(EGstAbstractError, EGstError);

enum TGstBarcodeDecodeHint : uint8_t {
  gdhCutout,       // a straightened cut-out: rotations and downscaling need not be tried
  gdhLinearCodes,  // only linear codes are wanted (of the formats the decoder reads)
};

// A set of decode hints.
class TGstBarcodeDecodeHints {
 public:
  TGstBarcodeDecodeHints() = default;
  TGstBarcodeDecodeHints(std::initializer_list<TGstBarcodeDecodeHint> hints) {
    for (TGstBarcodeDecodeHint hint : hints) Include(hint);
  }
  void Include(TGstBarcodeDecodeHint hint) { Bits |= uint32_t(1) << hint; }
  void Exclude(TGstBarcodeDecodeHint hint) { Bits &= ~(uint32_t(1) << hint); }
  bool Contains(TGstBarcodeDecodeHint hint) const { return (Bits >> hint) & 1u; }
  bool Empty() const { return Bits == 0; }
  friend bool operator==(const TGstBarcodeDecodeHints&, const TGstBarcodeDecodeHints&) = default;

 private:
  uint32_t Bits = 0;
};

// Four corners of a decoded code, top-left, top-right, bottom-right, bottom-left of the
// symbol, in pixels of the decoded image.
using TZXingPosition = TGstQuad;

class TGstBarcodeResultItem {
 public:
  std::string Format;  // the decoder's name of the symbology
  std::string Text;
  TZXingPosition Position{};
};

using TGstBarcodeResultList = base::OwningList<TGstBarcodeResultItem>;

// A decoder: appends one result item per code found in a grey image. Readers and scanners
// refer to a decoder through free notifications and forget it when it is freed.
class TGstBarcodeDecoder : public base::Component {
 public:
  explicit TGstBarcodeDecoder(base::Component* owner = nullptr) : base::Component(owner) {}

  virtual void Decode(const TGstLumaImage* image, TGstBarcodeResultList& results,
                      TGstBarcodeDecodeHints hints);

  // Held by a caller on its own thread around a Decode of `decoder`, which it keeps alive.
  // `release` runs once: when that decoder says it needs itself no more, else at the end.
  class CallScope {
   public:
    CallScope(const TGstBarcodeDecoder* decoder, std::function<void()> release);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    friend class TGstBarcodeDecoder;
    const TGstBarcodeDecoder* Decoder;
    std::function<void()> Release;
    CallScope* Outer;
  };

 protected:
  // For a Decode that touches nothing of its decoder from here on: its caller may let the
  // decoder be freed while the call runs on. A decoder called by another one releases nothing.
  void ReleaseCaller() const;
};

}  // namespace flumari
