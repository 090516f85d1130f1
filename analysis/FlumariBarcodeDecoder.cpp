#include "analysis/FlumariBarcodeDecoder.h"

namespace flumari {

void TGstBarcodeDecoder::Decode(const TGstLumaImage*, TGstBarcodeResultList&, TGstBarcodeDecodeHints) {
  throw EGstAbstractError("Abstract Error");
}

}  // namespace flumari
