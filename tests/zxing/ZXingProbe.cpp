// Runs a decoder the way a program does, in a process of its own, so that the library search
// starts from this program's directory and every run begins with nothing loaded.
// Arguments are steps, each printing one line:
//   path=TEXT      sets LibraryPath          formats=TEXT   sets Formats
//   decode=FILE    decodes a PGM picture     empty          decodes an empty image
//   loaded         tells whether zxing-cpp is loaded, and from where
//   designing      marks the decoder as being designed
//   copy=FROM>TO   copies a file (a library appearing while the program runs)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "analysis/FlumariZXing.h"

using namespace flumari;

namespace {

TGstLumaImage ReadPgm(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  TGstLumaImage image;
  image.SetSize(width, height);
  in.read(reinterpret_cast<char*>(image.Pixels.data()), std::streamsize(image.Pixels.size()));
  if (magic != "P5" || !in) throw std::runtime_error("cannot read " + fileName);
  return image;
}

void Decode(TGstZXingDecoder& decoder, const TGstLumaImage& image) {
  TGstBarcodeResultList results;
  try {
    decoder.Decode(&image, results, {});
  } catch (const EGstZXingError& e) {
    std::cout << "error: " << e.what() << "\n";
    return;
  }
  std::cout << "read " << results.size();
  for (const auto& result : results) std::cout << " [" << result->Format << "] " << result->Text;
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  TGstZXingDecoder decoder;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const size_t equals = step.find('=');
    const std::string name = step.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : step.substr(equals + 1);
    if (name == "path") {
      decoder.SetLibraryPath(value);
      std::cout << "path set\n";
    } else if (name == "formats") {
      decoder.SetFormats(value);
      std::cout << "formats set\n";
    } else if (name == "decode") {
      Decode(decoder, ReadPgm(value));
    } else if (name == "empty") {
      Decode(decoder, TGstLumaImage());
    } else if (name == "designing") {
      decoder.SetDesigning(true);
      std::cout << "designing\n";
    } else if (name == "copy") {
      const size_t arrow = value.find('>');
      std::filesystem::copy_file(value.substr(0, arrow), value.substr(arrow + 1));
      std::cout << "copied\n";
    } else if (name == "loaded") {
      TGstZXingLibrary* library = ZXingLibrary();
      std::lock_guard<std::mutex> guard(library->Lock);
      std::cout << (library->Handle != nullptr ? "loaded " + library->Path : std::string("not loaded")) << "\n";
    } else {
      std::cerr << "unknown step " << step << "\n";
      return 2;
    }
  }
  return 0;
}
