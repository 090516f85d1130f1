/*
 * Links call scopes into a per-thread stack, through which a running Decode can end its caller's
 * hold on the decoder early.
 */
#include "analysis/FlumariBarcodeDecoder.h"

namespace flumari {

void TGstBarcodeDecoder::Decode(const TGstLumaImage*, TGstBarcodeResultList&, TGstBarcodeDecodeHints) {
  throw EGstAbstractError("Abstract Error");
}

namespace {
thread_local TGstBarcodeDecoder::CallScope* CurrentScope = nullptr;
}

TGstBarcodeDecoder::CallScope::CallScope(const TGstBarcodeDecoder* decoder, std::function<void()> release)
    : Decoder(decoder), Release(std::move(release)), Outer(CurrentScope) {
  CurrentScope = this;
}

TGstBarcodeDecoder::CallScope::~CallScope() {
  // Unlinked first, so code run by the release does not find this dying scope as current.
  CurrentScope = Outer;
  if (Release) Release();
}

void TGstBarcodeDecoder::ReleaseCaller() const {
  CallScope* scope = CurrentScope;
  if (scope == nullptr || scope->Decoder != this || !scope->Release) return;
  const std::function<void()> release = std::move(scope->Release);
  // A moved-from std::function holds an unspecified value; unless emptied here, the destructor
  // could release again.
  scope->Release = nullptr;
  release();
}

}  // namespace flumari
