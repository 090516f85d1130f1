// Live barcode reading and the list of codes seen.
#include "apps/player/PlayerForm.h"

namespace flumari {

void TPlayerForm::BarcodeCheckChange(base::Component&) {
  const bool ticked = BarcodeCheck->Checked();
  BarcodeScanner->Locator()->SetEnabled(ticked);
  BarcodeScanner->SetDecoder(ticked ? ZXingDecoder : nullptr);
  Log(std::string("Barcode reading ") + YesNoTexts[ticked ? 1 : 0]);
}

void TPlayerForm::BarcodeScannerBarcode(TGstBarcodeScanner*, TGstBarcodeScan* scan) {
  if (!scan) return;
  for (const auto& code : scan->Codes) {
    std::string row = FormatTime(scan->StreamTime) + "  " + code->Format + "  " + code->Text;
    if (code->Check == gcsUnconfirmed || code->Check == gcsContradicted)
      row += "  (" + GstBarcodeCheckText(*code) + ")";
    BarcodeList->AddItem(row);
    // Row i of the list and entry i here belong together: BarcodeListDblClick looks the time up by
    // row index, so both must grow and shrink in step.
    FBarcodePositions.push_back(scan->StreamTime);
    Log("Barcode: " + row);
    if (code->Image) ShowBarcodeImage(*code->Image);
  }
  if (BarcodeList->Count() > 0) BarcodeList->SetItemIndex(BarcodeList->Count() - 1);
}

void TPlayerForm::ShowBarcodeImage(const TGstLumaImage& image) {
  // The last row needs only Width bytes, not a full stride: 100 x 50 with stride 128 needs 49 *
  // 128 + 100 = 6372. The sign checks come first because a negative size cast to size_t would
  // become huge.
  if (image.Width <= 0 || image.Height <= 0 || image.Stride < image.Width ||
      image.Pixels.size() < size_t(image.Height - 1) * size_t(image.Stride) + size_t(image.Width))
    return;
  ui::Bitmap bitmap(image.Width, image.Height, ui::PixelFormat::Bits24);
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* grey = image.Pixels.data() + size_t(y) * size_t(image.Stride);
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < image.Width; ++x) {
      // All three channels get the same value, so their order in the bitmap does not matter.
      row[x * ui::Bitmap::BytesPerPixel + 0] = grey[x];
      row[x * ui::Bitmap::BytesPerPixel + 1] = grey[x];
      row[x * ui::Bitmap::BytesPerPixel + 2] = grey[x];
    }
  }
  BarcodeImage->SetPicture(bitmap);
}

void TPlayerForm::BarcodeListDblClick(base::Component&) {
  const int i = BarcodeList->ItemIndex();
  // The index is negative when no row is selected.
  if (i < 0 || size_t(i) >= FBarcodePositions.size()) return;
  const int64_t p = FBarcodePositions[size_t(i)];
  // A negative stream time marks a code without a usable position.
  if (p < 0) return;
  if (VideoView->Seekable())
    VideoView->Seek(p, true);
  else
    Log("This source cannot go back to the code");
}

}  // namespace flumari
