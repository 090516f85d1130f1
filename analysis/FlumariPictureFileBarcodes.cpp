// Barcodes read straight from a picture file.
#include "analysis/FlumariBarcodeReader.h"
#include "analysis/FlumariPictureFile.h"

namespace flumari {

// The null test stands outside LoadPictureFile, so its message carries no file name; the picture
// stays alive until ReadPicture has returned.
std::unique_ptr<TGstBarcodeImageScan> ReadBarcodesFromFile(TGstBarcodeReader* reader,
                                                           const std::string& fileName) {
  if (reader == nullptr) throw EGstImageError("No reader was given (nil)");
  const std::unique_ptr<base::Picture> picture = LoadPictureFile(fileName);
  return reader->ReadPicture(picture.get());
}

}  // namespace flumari
