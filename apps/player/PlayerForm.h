// The player window: a video view with transport, rate, volume, track and renderer
// controls, recording and snapshots, live barcode reading with the list of codes seen, and
// a log. The same code builds the GTK 3, GTK 2, Qt 5 and Qt 6 programs.
//
// The methods are spread over files by responsibility:
//   PlayerForm.cpp      components, start, close, drop of files
//   PlayerControls.cpp  opening a location and the handlers of the controls
//   PlayerEvents.cpp    log, timer, status, buttons and the video view's events
//   PlayerTracks.cpp    track lists and the renderer check
//   PlayerBarcodes.cpp  barcode reading and its list
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/FlumariBarcode.h"
#include "analysis/FlumariZXing.h"
#include "apps/player/PlayerCommandLine.h"
#include "apps/player/PlayerText.h"
#include "ui/Ui.h"
#include "view/FlumariVideoView.h"

namespace flumari {

inline constexpr int64_t PositionStep = 100000000;  // ns per unit of the position bar
inline constexpr int MaxLogLines = 2000;
inline constexpr const char* YesNoTexts[] = {"no", "yes"};
inline constexpr const char* TrackKindNames[] = {"video", "audio"};
inline constexpr double PlaybackRates[] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
inline constexpr int PlaybackRateCount = int(std::size(PlaybackRates));
inline constexpr int DefaultRateIndex = 3;
inline constexpr uint32_t PositionTimerInterval = 250;

class TPlayerForm : public ui::Form {
 public:
  // `arguments`: the program's arguments after the toolkit took its own, without the
  // program name.
  TPlayerForm(base::Component* owner, std::vector<std::string> arguments = {});
  ~TPlayerForm() override;

  ui::Panel* ToolPanel = nullptr;
  ui::Button* OpenFileButton = nullptr;
  ui::Edit* LocationEdit = nullptr;
  ui::Button* OpenLocationButton = nullptr;
  TGstVideoView* VideoView = nullptr;
  ui::Panel* BarcodePanel = nullptr;
  ui::CheckBox* BarcodeCheck = nullptr;
  ui::ListBox* BarcodeList = nullptr;
  ui::Image* BarcodeImage = nullptr;
  ui::Panel* PositionPanel = nullptr;
  ui::TrackBar* PositionBar = nullptr;
  ui::Label* TimeLabel = nullptr;
  ui::Panel* ControlPanel = nullptr;
  ui::Button* PlayButton = nullptr;
  ui::Button* PauseButton = nullptr;
  ui::Button* StopButton = nullptr;
  ui::Button* SlowerButton = nullptr;
  ui::Label* RateLabel = nullptr;
  ui::Button* FasterButton = nullptr;
  ui::Button* SnapshotButton = nullptr;
  ui::Button* RecordButton = nullptr;
  ui::CheckBox* MuteCheck = nullptr;
  ui::TrackBar* VolumeBar = nullptr;
  ui::CheckBox* KeepPitchCheck = nullptr;
  ui::Panel* TrackPanel = nullptr;
  ui::Label* VideoTrackLabel = nullptr;
  ui::ComboBox* VideoTrackCombo = nullptr;
  ui::Label* AudioTrackLabel = nullptr;
  ui::ComboBox* AudioTrackCombo = nullptr;
  ui::Label* RendererLabel = nullptr;
  ui::ComboBox* RendererCombo = nullptr;
  ui::Splitter* LogSplitter = nullptr;
  ui::Memo* LogMemo = nullptr;
  ui::StatusBar* StatusBar = nullptr;
  ui::OpenDialog* OpenDialog = nullptr;
  ui::Timer* PositionTimer = nullptr;
  TGstBarcodeScanner* BarcodeScanner = nullptr;
  TGstZXingDecoder* ZXingDecoder = nullptr;

  const std::string& OutputDir() const { return FOutputDir; }
  const std::string& LogFile() const { return FLogFile; }
  const std::string& Location() const { return FLocation; }
  int32_t CommandLineVideoTrack() const { return FVideoTrack; }
  int32_t CommandLineAudioTrack() const { return FAudioTrack; }
  int RateIndex() const { return FRateIndex; }
  int64_t PendingSeek() const { return FPendingSeek; }
  bool Closing() const { return FClosing; }
  const std::vector<int64_t>& BarcodePositions() const { return FBarcodePositions; }

  void ParseCommandLine(const std::vector<std::string>& arguments);
  void OpenLocation(const std::string& location, int32_t videoTrack, int32_t audioTrack);
  void SetRateIndex(int index);
  std::string OutputFileName(const std::string& prefix, const std::string& extension) const;
  void Log(const std::string& message);
  void UpdateButtons();
  void UpdateStatus();
  void FillRendererCombo();
  void CheckRenderer();
  void FillTrackCombo(TGstMediaKind kind, ui::ComboBox& list);
  void SwitchTrack(TGstMediaKind kind, ui::ComboBox& list);
  void LogTracks();
  void ShowBarcodeImage(const TGstLumaImage& image);

  // Handlers, public so that a test can act as the user or the view would.
  void PositionTimerTimer(base::Component& sender);
  void RendererComboChange(base::Component& sender);
  void BarcodeCheckChange(base::Component& sender);
  void BarcodeListDblClick(base::Component& sender);
  void BarcodeScannerBarcode(TGstBarcodeScanner* sender, TGstBarcodeScan* scan);
  void VideoViewStateChanged(void* sender, TGstEngineState oldState, TGstEngineState newState);
  void VideoViewError(void* sender, const TGstEngineMessage& message);
  void VideoViewWarning(void* sender, const TGstEngineMessage& message);
  void VideoViewSnapshot(void* sender, ui::Bitmap* bitmap);
  void VideoViewRecordFile(void* sender, const std::string& fileName, TGstRecordFileStatus status);
  void VideoViewDblClick(base::Component& sender);

 private:
  void CreateComponents();
  void CreateToolPanel();
  void CreateBarcodePanel();
  void CreatePositionPanel();
  void CreateControlPanel();
  void CreateTrackPanel();
  void ConnectViewEvents();
  void FormCreate(base::Component& sender);
  void FormDestroy(base::Component& sender);
  void FormCloseQuery(base::Component& sender, bool& canClose);
  void FormDropFiles(base::Component& sender, const std::vector<std::string>& fileNames);
  void OpenInitialLocation();
  void ShowLocation(const std::string& location);
  std::string EditedLocation() const;
  void CloseForm();
  void OpenFileButtonClick(base::Component& sender);
  void OpenLocationButtonClick(base::Component& sender);
  void PlayButtonClick(base::Component& sender);
  void RecordButtonClick(base::Component& sender);
  void PositionBarChange(base::Component& sender);

  std::vector<std::string> Arguments;
  std::string FOutputDir;
  std::string FLogFile;
  std::string FLocation;
  // The location edit shows a URI without its user name and password; opening that text
  // again opens the location it stands for.
  std::string FShownLocation;
  std::string FFullLocation;
  bool FUpdatingPosition = false;
  int64_t FPendingSeek = -1;
  bool FClosing = false;
  int FRateIndex = DefaultRateIndex;
  int32_t FVideoTrack = 0;
  int32_t FAudioTrack = 0;
  bool FUpdatingTracks = false;
  bool FUpdatingRenderer = false;
  std::string FLastTracks;
  std::vector<int64_t> FBarcodePositions;
};

}  // namespace flumari
