// The engine's shared types: states, commands, events and their payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/FlumariError.h"
#include "recording/FlumariRecorder.h"

namespace flumari {

class TGstVideoFrame;

FLUMARI_DECLARE_ERROR(EGstEngineError, EGstError);

enum class TGstEngineState { gesStopped, gesStarting, gesPaused, gesPlaying, gesStopping, gesReconnecting };
using enum TGstEngineState;

// "stopped", "starting", ... for the six states in order.
std::string EngineStateName(TGstEngineState state);

enum class TGstMediaKind { gmkVideo, gmkAudio };
using enum TGstMediaKind;
constexpr int kMediaKindCount = 2;

// A set of media kinds.
class TGstMediaKinds {
 public:
  TGstMediaKinds() = default;
  bool Has(TGstMediaKind kind) const { return (Bits & Bit(kind)) != 0; }
  void Include(TGstMediaKind kind) { Bits |= Bit(kind); }
  void Exclude(TGstMediaKind kind) { Bits &= ~Bit(kind); }
  bool Empty() const { return Bits == 0; }
  bool operator==(const TGstMediaKinds&) const = default;

 private:
  static unsigned Bit(TGstMediaKind kind) { return 1u << static_cast<unsigned>(kind); }
  unsigned Bits = 0;
};

enum class TGstVideoOutput { gvoNone, gvoOverlay, gvoFrames };
using enum TGstVideoOutput;

enum class TGstVideoRenderer { gvrAuto, gvrDirect3D11, gvrDirect3D12, gvrDirect3D9, gvrOpenGL, gvrX11, gvrXVideo, gvrCanvas, gvrCustom };
using enum TGstVideoRenderer;

// The public description of one track.
struct TGstTrackInfo {
  TGstMediaKind Kind = gmkVideo;
  int32_t Index = 0;
  std::string Codec;
  std::string ContainerFormat;
  std::string Language;
  std::string Title;
  int32_t Width = 0;
  int32_t Height = 0;
  double FrameRate = 0;
  bool FrameRateMeasured = false;
  int32_t Channels = 0;
  int32_t Rate = 0;
  bool Linked = false;
};

enum class TGstEngineCommand {
  gecPlay,
  gecPause,
  gecStop,
  gecStopAfterError,
  gecFinishStart,
  gecSeek,
  gecApplyAudio,
  gecApplyVolume,
  gecApplyRate,
  gecDropAudioBranch,
  gecReportAudioFailure,
  gecRecalculateLatency,
  gecReportError,
  gecReconnect,
  gecApplyBuffering,
  gecApplyRecording,
  gecDropRecordBranch,
  gecRecordFormatChanged,
  gecOpenRecordGate,
  gecReleaseRecordHold,
  gecFinishRotation,
  gecApplyVideoSize,
  gecApplyVideoWindow,
  gecSnapshot,
  gecApplyTracks,
  gecApplyAnalysis,
  gecDropAnalysisBranch,
};
using enum TGstEngineCommand;
constexpr int kEngineCommandCount = 27;

// Commands that belong to one pipeline and are dropped once a newer one was started.
bool IsGenerationChecked(TGstEngineCommand command);

struct TGstCommandItem {
  TGstEngineCommand Command = gecPlay;
  int64_t Position = 0;
  bool Accurate = false;
  int32_t Generation = 0;
  std::string Text;
};

enum class TGstEventKind { geeState, geeError, geeWarning, geeEos, geeBuffering, geeReconnecting, geeRecordFile, geeSnapshot, geeTracks };
using enum TGstEventKind;

struct TGstEngineMessage {
  std::string Text;
  std::string Detail;
  std::string SourcePath;
  bool Fatal = false;
  bool Reconnectable = false;
};

struct TGstEventItem {
  TGstEventKind Kind = geeState;
  TGstEngineState OldState = gesStopped;
  TGstEngineState NewState = gesStopped;
  TGstEngineMessage Message;
  int32_t Percent = 0;
  int32_t Attempt = 0;
  int32_t Delay = 0;
  std::string FileName;
  TGstRecordFileStatus FileStatus = grsOpened;
  // Owned; a shared pointer so that this header needs no complete frame type.
  std::shared_ptr<TGstVideoFrame> Frame;
};

// Event handlers; the sender is the engine's owner.
using TGstNotifyEvent = std::function<void(void* sender)>;
using TGstEngineStateEvent = std::function<void(void* sender, TGstEngineState oldState, TGstEngineState newState)>;
using TGstEngineMessageEvent = std::function<void(void* sender, const TGstEngineMessage& message)>;
using TGstEngineBufferingEvent = std::function<void(void* sender, int32_t percent)>;
using TGstEngineReconnectEvent = std::function<void(void* sender, int32_t attempt, int32_t delayMs)>;
using TGstRecordFileEvent = std::function<void(void* sender, const std::string& fileName, TGstRecordFileStatus status)>;
// The frame is null when none could be taken and valid only during the call.
using TGstSnapshotEvent = std::function<void(void* sender, const TGstVideoFrame* frame)>;

}  // namespace flumari
