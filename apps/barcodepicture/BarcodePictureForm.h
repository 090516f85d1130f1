// The barcode-picture window: one still picture, read in one of three modes (the locator
// alone, zxing-cpp alone, zxing-cpp on the locator's candidates), shown as loaded beside a
// marked copy, with a status line and a log. The command line can save the marked copy and
// close the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/FlumariBarcodeReader.h"
#include "analysis/FlumariZXing.h"
#include "ui/Ui.h"

namespace flumari {

inline constexpr int ReadingLocatorIndex = 0;
inline constexpr int ReadingZXingIndex = 1;  // item 2 is both
inline constexpr int CrossCheckOnIndex = 0;
inline constexpr ui::Color LocatorMarkColor = ui::Color::Rgb(255, 255, 0);
inline constexpr ui::Color ZXingMarkColor = ui::Color::Rgb(80, 190, 255);
inline constexpr ui::Color BothMarkColor = ui::Color::Rgb(0, 255, 0);
inline constexpr const char* MsFormat = "%.1f ms";
inline constexpr const char* FormatNames[] = {
    "EAN-13",      "EAN-8",         "UPC-A",     "UPC-E",       "Code 128",
    "Code 39",     "Code 93",       "Codabar",   "ITF",         "DataBar",
    "DataBar Expanded", "DataBar Limited", "DX Film Edge", "QR Code", "Micro QR Code",
    "rMQR Code",   "Data Matrix",   "PDF417",    "Aztec",       "MaxiCode"};

// Every blank and hyphen removed, ASCII lower case.
std::string NormalizeFormatName(const std::string& name);

class TBarcodePictureForm : public ui::Form {
 public:
  // `arguments`: the program's arguments after the toolkit took its own, without the
  // program name.
  TBarcodePictureForm(base::Component* owner, std::vector<std::string> arguments = {});
  ~TBarcodePictureForm() override;

  ui::Panel* ToolPanel = nullptr;
  ui::Button* OpenButton = nullptr;
  ui::RadioGroup* ReadingRadio = nullptr;
  ui::Label* MaxCandidatesLabel = nullptr;
  ui::SpinEdit* MaxCandidatesEdit = nullptr;
  ui::Panel* OptionsPanel = nullptr;
  ui::RadioGroup* CrossCheckRadio = nullptr;
  ui::Label* FormatsLabel = nullptr;
  ui::CheckListBox* FormatsList = nullptr;
  ui::Panel* ImagePanel = nullptr;
  ui::Panel* SourcePanel = nullptr;
  ui::Image* SourceImage = nullptr;
  ui::Splitter* PictureSplitter = nullptr;
  ui::Panel* ResultPanel = nullptr;
  ui::Image* ResultImage = nullptr;
  ui::Splitter* LogSplitter = nullptr;
  ui::Memo* LogMemo = nullptr;
  ui::StatusBar* StatusBar = nullptr;
  ui::OpenDialog* OpenDialog = nullptr;

  TGstBarcodeReader* Reader() const { return FReader.get(); }
  TGstZXingDecoder* Decoder() const { return FDecoder; }
  const std::string& FileName() const { return FFileName; }
  const std::string& SaveName() const { return FSaveName; }
  // True when --save was asked for and writing the result picture failed.
  bool SaveFailed() const { return FSaveFailed; }

  void ParseCommandLine(const std::vector<std::string>& arguments);
  void OpenPicture(const std::string& fileName);
  void ReadCurrentPicture();
  void UpdateOptionControls();
  // The checked formats joined by ","; empty when every format is checked.
  void GetCheckedFormats(std::string& names, int& count) const;
  void Log(const std::string& message);

 private:
  void CreateComponents();
  void FormCreate(base::Component& sender);
  void FormDestroy(base::Component& sender);
  void OpenButtonClick(base::Component& sender);
  void ReadingRadioClick(base::Component& sender);
  void CrossCheckRadioClick(base::Component& sender);
  void FormatsListClickCheck(base::Component& sender, int index);
  void MaxCandidatesEditChange(base::Component& sender);
  void SaveResultPicture();
  void ReportSaveFailure(const std::string& reason);
  void CloseForm();
  void ShowReadFailure(const std::string& text);
  bool PictureOpen() const { return !FFileName.empty(); }
  int ReadingMode() const { return ReadingRadio->ItemIndex(); }

  std::vector<std::string> Arguments;
  std::unique_ptr<TGstBarcodeReader> FReader;
  TGstZXingDecoder* FDecoder = nullptr;  // owned as a component of the form
  std::string FFileName;
  std::string FSaveName;
  bool FSaveFailed = false;
  std::string FLastFailure;  // the last picture that could not be opened or read, and why
};

}  // namespace flumari
