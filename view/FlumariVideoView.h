// The video view: a window control that owns one media engine, shows its video and
// republishes the engine's settings and events as its own.
//
// The video reaches the screen either through a native X11 child window that a GStreamer
// sink draws into (overlay), or as frames that the view converts to a bitmap and paints,
// letterboxed. On an X11 display with MIT-SHM the frames are written into X shared memory and
// put onto the control's window from there (FlumariSharedMemoryFrames.h). Everything here runs on the user-interface thread; every event's sender is
// the view (as base::Component*, passed as the void* sender of the engine's events).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analysis/FlumariAnalysisSource.h"
#include "base/Properties.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariVideoFrame.h"
#include "ui/Bitmap.h"
#include "ui/CustomControl.h"
#include "ui/Timer.h"
#include "view/FlumariNativeWindow.h"
#include "view/FlumariSharedMemoryFrames.h"

namespace flumari {

// The bitmap is null when the engine had no frame, and valid only during the call.
using TGstViewSnapshotEvent = std::function<void(void* sender, ui::Bitmap* bitmap)>;

class TGstVideoView : public ui::CustomControl, public IGstAnalysisSource {
  // First of all members: the event references below bind to its fields.
  std::unique_ptr<TGstEngine> FEngine;

 public:
  explicit TGstVideoView(base::Component* owner = nullptr);
  ~TGstVideoView() override;

  // The sender that every event of the view carries: the view as a component.
  void* Sender() { return static_cast<base::Component*>(this); }

  // --- Published properties ---
  TGstSourceSettings& Source() { return FEngine->Source(); }
  void SetSource(const TGstSourceSettings& value) { FEngine->SetSource(value); }
  TGstRecorderSettings& Recorder() { return FEngine->Recorder(); }
  void SetRecorder(const TGstRecorderSettings& value) { FEngine->SetRecorder(value); }
  std::string LibraryPath() const { return FEngine->LibraryPath(); }
  void SetLibraryPath(const std::string& value) { FEngine->SetLibraryPath(value); }
  TGstVideoRenderer VideoRenderer() const { return FVideoRenderer; }
  void SetVideoRenderer(TGstVideoRenderer value) { FVideoRenderer = value; }  // next configuration
  const std::string& VideoSink() const { return FVideoSink; }
  void SetVideoSink(const std::string& value) { FVideoSink = value; }  // next configuration
  bool KeepAspectRatio() const { return FEngine->KeepAspectRatio(); }
  void SetKeepAspectRatio(bool value);
  bool AudioPlayback() const { return FEngine->AudioPlayback(); }
  void SetAudioPlayback(bool value) { FEngine->SetAudioPlayback(value); }
  bool AudioPitchCorrection() const { return FEngine->AudioPitchCorrection(); }
  void SetAudioPitchCorrection(bool value) { FEngine->SetAudioPitchCorrection(value); }
  std::string AudioSinkDescription() const { return FEngine->AudioSinkDescription(); }
  void SetAudioSinkDescription(const std::string& value) { FEngine->SetAudioSinkDescription(value); }
  double Volume() const { return FEngine->Volume(); }
  void SetVolume(double value) { FEngine->SetVolume(value); }
  bool Muted() const { return FEngine->Muted(); }
  void SetMuted(bool value) { FEngine->SetMuted(value); }

  // The stored properties with their defaults, and the legacy "VideoMode" that is only read.
  static const base::PropertyTable<TGstVideoView>& Properties();
  // Legacy "VideoMode": "gvmCanvas" selects the canvas renderer, anything else is ignored.
  void ReadVideoMode(const std::string& identifier);

  // --- Published events ---
  TGstEngineStateEvent OnStateChanged;  // after the view's own handling
  TGstViewSnapshotEvent OnSnapshot;     // the answer to TakeSnapshot
  TGstNotifyEvent OnVideoFrame;         // after each frame taken for painting
  // These live in the engine.
  TGstEngineMessageEvent& OnError;
  TGstEngineMessageEvent& OnWarning;
  TGstNotifyEvent& OnEos;
  TGstEngineBufferingEvent& OnBuffering;
  TGstEngineReconnectEvent& OnReconnecting;
  TGstRecordFileEvent& OnRecordFile;
  TGstNotifyEvent& OnTracksChanged;

  // --- Public operations ---
  void Play();
  void Pause();
  void Stop();
  void Seek(int64_t position, bool accurate) { FEngine->Seek(position, accurate); }
  void StartRecording() { FEngine->StartRecording(); }
  void StopRecording() { FEngine->StopRecording(); }
  void TakeSnapshot() { FEngine->TakeSnapshot(); }

  bool Seekable() const { return FEngine->Seekable(); }
  int64_t Duration() const { return FEngine->Duration(); }
  bool IsLive() const { return FEngine->IsLive(); }
  std::string LastError() const { return FEngine->LastError(); }
  TGstMediaKinds MediaKinds() const { return FEngine->MediaKinds(); }
  int64_t Position() const { return FEngine->Position(); }
  std::string RecordingFileName() const { return FEngine->RecordingFileName(); }
  bool Recording() const { return FEngine->Recording(); }
  std::string RecordingDescription() const { return FEngine->RecordingDescription(); }
  int64_t Latency() const { return FEngine->Latency(); }
  TGstEngineState State() const { return FEngine->State(); }
  std::string VideoSinkName() const { return FEngine->VideoSinkName(); }
  double PlaybackRate() const { return FEngine->PlaybackRate(); }
  void SetPlaybackRate(double value) { FEngine->SetPlaybackRate(value); }
  int32_t VideoTrack() const;
  void SetVideoTrack(int32_t index);
  int32_t AudioTrack() const;
  void SetAudioTrack(int32_t index);
  int32_t TrackCount(TGstMediaKind kind) const;
  TGstTrackInfo TrackInfo(TGstMediaKind kind, int32_t index) const;
  bool OverlayActive() const { return FOverlayAttached; }
  // The last frame went onto the window straight from X shared memory, past the canvas.
  bool PaintsFromSharedMemory() const { return FSharedMemoryPainted; }
  int32_t AnalyzerCount() const;
  base::Component* Analyzers(int32_t index) const;

  TGstEngine* GetEngine() override { return FEngine.get(); }

  // The letterbox rectangle of the current frame inside the client area.
  ui::Rect FrameDrawRect() const;
  // The same for any frame and client size.
  static ui::Rect FrameDrawRect(int32_t frameWidth, int32_t frameHeight, int32_t clientWidth,
                                int32_t clientHeight, bool keepAspectRatio);

 protected:
  ui::Size ControlClassDefaultSize() const override { return {320, 180}; }
  void BoundsChanged() override;
  void DoOnResize() override;
  void VisibleChanged() override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void Paint() override;

 private:
  void PrepareVideoOutput();
  void ConfigureVideoOutput();
  void AttachOverlay();
  void ScheduleOverlayAttach();
  void RunQueuedAttach();
  void DetachOverlay();
  void ClearFrame();
  void EngineStateChanged(TGstEngineState oldState, TGstEngineState newState);
  void EngineFrameReady();
  void EngineExposeRequest();
  void EngineSnapshotReady(const TGstVideoFrame* frame);
  void ExposeTimerTick();
  void FollowDeviceRatio();
  void CanvasTimerTick();
  static void CopyFrameToImage(const TGstVideoFrame& frame, ui::Bitmap& bitmap);
  ui::PixelRows ShownRows() const;
  bool PaintSharedMemoryFrame();
  bool ClientFullyInForm() const;

  TGstVideoRenderer FVideoRenderer = gvrAuto;
  std::string FVideoSink;
  TGstNativeWindow FNativeWindow = 0;
  bool FOverlayAttached = false;
  bool FOverlayWanted = false;
  bool FReconfigure = false;
  bool FStarting = false;
  bool FAttachQueued = false;
  bool FDestroying = false;
  ui::Timer* FExposeTimer = nullptr;  // owned as a component of the view
  ui::Timer* FCanvasTimer = nullptr;  // owned as a component of the view
  TGstVideoFrame FFrame;
  ui::Bitmap FBitmap;
  // The sink's own frame when the engine shares it: painted from its memory, no copy of it is
  // made, and FBitmap stays unused. Kept until the next frame or until the frame is cleared.
  std::shared_ptr<const TGstSharedFrame> FSharedFrame;
  bool FFrameValid = false;
  // Device pixels per logical pixel when the sink and the frames were last sized.
  double FDeviceRatio = 1.0;
  // Frames in X shared memory, where the display has it; null elsewhere.
  std::shared_ptr<TGstSharedMemoryFrames> FSharedMemory;
  bool FSharedMemoryPainted = false;
  bool FSharedMemorySinceTick = false;  // a frame went past the canvas since FCanvasTimer's last tick
  // Where the last frame was put past the canvas, so that unchanged bars are not filled again;
  // empty after a paint through the canvas.
  ui::Rect FSharedMemoryRect;
  ui::Size FSharedMemoryClient;
  TGstNativeWindow FPaintWindow = 0;  // the control's X window, found once per native handle
};

}  // namespace flumari
