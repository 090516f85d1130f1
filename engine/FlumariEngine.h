// The media engine: the object behind one video view that owns a GStreamer pipeline.
//
// The user-interface thread uses the properties and methods; every pipeline change runs on
// the engine's command thread; a bus thread per pipeline turns bus messages into events and
// commands; GStreamer's streaming threads link new pads. Results reach the user-interface
// thread as events through the base thread queue.
//
// Locks, in the order a thread takes them when it holds several:
//   1. StructureLock  outputs and branches being built, linked or removed
//   2. StateLock      the engine's fields; held briefly, re-entrant
//   3. the Lock of a file's TGstRecordStart, then the Lock of its Previous
//   4. the base thread queue's mutex (events and notices are queued with StateLock held)
// StructureLock comes first because a branch is built or removed under it as one step that
// reads and writes fields under StateLock many times on the way; StateLock is held only for
// short looks and changes. A thread holding StateLock must not ask for StructureLock, or it
// could wait for a step that waits for StateLock. The recording probes take a start object's
// lock on streaming threads and let it go before they call into the engine (posting a command
// takes StateLock). FrameLock is taken with at most StructureLock held, never together with
// StateLock; ConsumerLock is taken with no other engine lock held and stays held while the
// consumers are called.
//
// The methods of TGstEngine are spread over several files by responsibility; the declarations
// below are in blocks per file, the private ones in this order:
//   FlumariEngine.cpp          object, lifetime, properties, public methods
//   FlumariEngineCommands.cpp  command list, command thread, dispatch, timers
//   FlumariEngineEvents.cpp    events and their delivery
//   FlumariEngineStates.cpp    states, start, finish, stop, teardown
//   FlumariEnginePipeline.cpp  pipeline creation, source parts, element helpers
//   FlumariEngineErrors.cpp    errors, reconnection, stall watchdog
//   FlumariBusThread.cpp       bus thread and bus messages
//   FlumariSourceFailures.cpp  source failures that GStreamer reports badly
//   FlumariMediaOutputs.cpp    pad classification and the outputs behind the source
//   FlumariVideoOutput.cpp     video chain, sink choice, letterbox, overlay window
//   FlumariVideoFrames.cpp     newest buffer, frames for the view, snapshots
//   FlumariTracks.cpp          tracks, their descriptions and selection
//   FlumariBranches.cpp        the branch protocol on the output tees
//   FlumariAudioBranch.cpp     audio branch, volume, pitch correction, clock fall-back
//   FlumariEnginePlayback.cpp  buffering, latency, live mode, seeking, rate
//   FlumariEngineConsumers.cpp frame consumers of analysers
//   FlumariEngineAnalysis.cpp  analysis branch and the hand-over of luma frames
// and, in recording/ beside the recorder they drive:
//   FlumariEngineRecording.cpp      recording requests, inputs, mute, branch membership
//   FlumariEngineRecordBranch.cpp   recording branch set-up, finishing and removal
//   FlumariEngineRecordResults.cpp  each recorded file's result, recording failures
//   FlumariEngineRecordGate.cpp     the record gate at pipeline start, the hold time-out
//   FlumariEngineRecordRotation.cpp rotation, end while playing, previous file, fragments
// The engine's state, grouped by responsibility with the lock of each group, is declared in
// FlumariEngineState.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/Component.h"
#include "base/Lists.h"
#include "base/Sync.h"
#include "base/Thread.h"
#include "base/ThreadCheck.h"
#include "base/ThreadQueue.h"
#include "engine/FlumariBranches.h"
#include "engine/FlumariEngineState.h"
#include "engine/FlumariEngineTypes.h"
#include "engine/FlumariFrameMemory.h"
#include "engine/FlumariSource.h"
#include "engine/FlumariTracks.h"
#include "engine/FlumariVideoFrame.h"
#include "engine/FlumariVideoOutput.h"
#include "engine/FlumariWarningFold.h"
#include "recording/FlumariRecorder.h"
#include "runtime/FlumariGstCallback.h"
#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariTypes.h"

namespace flumari {

class TGstEngine;
class TGstFrameConsumer;
class TGstRecordStart;
class TGstRecordPlan;
class TGstRecordBacklog;
struct TGstRecordInput;
struct TGstCopiedCodecWatch;
enum class TGstRecordEndKind;

// One output of the pipeline per media kind: a tee, a queue and the kind's sink chain.
// The elements belong to the pipeline; the record holds no references of its own.
struct TGstMediaOutput {
  GstElement* Tee = nullptr;
  GstElement* Queue = nullptr;
  GstElement* Input = nullptr;
  bool Encoded = false;
  std::string Caps;
  // What the tee took in and the output has not played yet, for a recording that starts.
  std::shared_ptr<TGstRecordBacklog> Backlog;
};

// How the recording's finishing steps end a branch; every call names each field.
//   SendEos       the file is completed: EOS runs through the branch and its sink is waited
//                 for; without it the branch is only taken off (a failed branch, teardown)
//   Running       playback goes on (playing, not buffering): the streams may first catch up
//                 to a common cut
//   Continues     the recording goes on in a later file: this file's result is held as a
//                 segment's
//   Force         the previous file ends now; without it a cut that every stream reached stands
//   KeepRequested the recording stays requested across the pipeline's stop (a reconnection)
struct TGstBranchFinish {
  bool SendEos;
  bool Running;
};
struct TGstRecordStop {
  bool SendEos;
  bool Continues;
  bool Running;
};
struct TGstPreviousFinish {
  bool Force;
  bool SendEos;
  bool Running;
};
struct TGstRecordingEnd {
  bool KeepRequested;
  bool Running;
};

class TGstCommandThread : public base::Thread {
 public:
  explicit TGstCommandThread(TGstEngine* engine);
  ~TGstCommandThread() override;
  bool Serves(const TGstEngine* engine) const { return Engine == engine; }

 protected:
  void Execute() override;

 private:
  TGstEngine* Engine;
};

class TGstBusThread : public base::Thread {
 public:
  explicit TGstBusThread(TGstEngine* engine);
  ~TGstBusThread() override;
  bool Serves(const TGstEngine* engine) const { return Engine == engine; }

 protected:
  void Execute() override;

 private:
  TGstEngine* Engine;
};

class TGstEngine {
 public:
  // AOwner is the sender of every event; null makes the engine its own sender.
  explicit TGstEngine(void* AOwner = nullptr);
  ~TGstEngine();
  TGstEngine(const TGstEngine&) = delete;
  TGstEngine& operator=(const TGstEngine&) = delete;

  // --- Properties (user-interface thread; FlumariEngine.cpp) ---
  TGstSourceSettings& Source() { return *FSource; }
  void SetSource(const TGstSourceSettings& value) { FSource->Assign(value); }
  TGstRecorderSettings& Recorder() { return *FRecorder; }
  void SetRecorder(const TGstRecorderSettings& value) { FRecorder->Assign(value); }
  std::string LibraryPath() const;
  void SetLibraryPath(const std::string& value);
  std::string AudioSinkDescription() const;
  void SetAudioSinkDescription(const std::string& value);
  bool AudioPlayback() const;
  void SetAudioPlayback(bool value);
  bool AudioPitchCorrection() const;
  void SetAudioPitchCorrection(bool value);
  double Volume() const;
  void SetVolume(double value);
  bool Muted() const;
  void SetMuted(bool value);
  double PlaybackRate() const;
  void SetPlaybackRate(double value);
  bool KeepAspectRatio() const;
  void SetKeepAspectRatio(bool value);
  TGstVideoOutput VideoOutput() const;
  void SetVideoOutput(TGstVideoOutput value);
  TGstVideoRenderer VideoRenderer() const;
  void SetVideoRenderer(TGstVideoRenderer value);
  std::string VideoSink() const;
  void SetVideoSink(const std::string& value);
  uintptr_t WindowHandle() const;
  void SetWindowHandle(uintptr_t value);
  // Memory for the frames output's buffers, taken at the next start; null for ordinary memory.
  void SetFrameMemory(std::shared_ptr<TGstFrameMemory> memory);

  TGstEngineState State() const;
  TGstEngineState GetState() const { return State(); }
  int64_t Position() const;
  int64_t Duration() const;
  int64_t Latency() const;
  bool IsLive() const;
  bool Seekable() const;
  std::string LastError() const;
  TGstMediaKinds MediaKinds() const;
  std::string VideoSinkName() const;
  bool Recording() const;
  std::string RecordingFileName() const;
  std::string RecordingDescription() const;

  // --- Public methods (user-interface thread; FlumariEngine.cpp) ---
  void Play();
  void Pause();
  void PostStartCommand(TGstEngineCommand command);
  void Stop();
  void Seek(int64_t position, bool accurate);
  void TakeSnapshot();
  void ExposeVideo();
  void SetVideoSize(int32_t width, int32_t height);
  // Recording requests (FlumariEngineRecording.cpp). StartRecording raises EGstRecorderError
  // for settings that cannot record; StopRecording never raises.
  void StartRecording();
  void StopRecording();
  // Read by the recording probes without the engine's locks.
  bool RecordAudioMutedNow() const { return Record.RecordAudioMuted.load(); }

  // --- Tracks (user-interface thread; FlumariTracks.cpp) ---
  int32_t SelectedTrack(TGstMediaKind kind) const;
  // A negative index stores 0; another track than the linked one restarts the pipeline.
  void SetSelectedTrack(TGstMediaKind kind, int32_t index);
  int32_t TrackCount(TGstMediaKind kind) const;
  // For an index outside the list: Kind set, Index -1.
  TGstTrackInfo TrackInfo(TGstMediaKind kind, int32_t index) const;

  // --- Frames (FlumariVideoOutput.cpp) ---
  // The newest frame of the frames output; the view fetches it on OnFrameReady.
  TGstVideoFrameBuffer& FrameBuffer() { return *FFrameBuffer; }
  // The letterboxed picture in the view area; false for an area below 16 x 16.
  bool ComputeVideoRect(TGstVideoRect& rect, bool& videoKnown) const;
  // Caps of the size filter: BGRx for frames, any raw format for the overlay's scaler.
  std::string BuildVideoCaps(bool frames) const;

  // --- Branches on the output tees (structure lock held or taken; FlumariBranches.cpp) ---
  std::unique_ptr<TGstBranchItem> OpenBranch(const std::string& description, TGstMediaKinds kinds,
                                             int64_t padOffset, bool asyncHandling, const std::string& errorText,
                                             const TGstBranchSetup& setup);
  void DetachBranch(TGstBranchItem* branch);
  // Frees the branch and hands its data back; a caller that does not keep it drops it.
  std::unique_ptr<TGstBranchData> RemoveBranch(TGstBranchItem* branch);
  static bool ForEachElement(GstIterator* iterator, const std::function<bool(TGstEngine*, GObject*)>& handler,
                             TGstEngine* engine);

  // --- Events (called on the user-interface thread with the owner as sender) ---
  TGstEngineStateEvent OnStateChanged;
  TGstEngineMessageEvent OnError;
  TGstEngineMessageEvent OnWarning;
  TGstNotifyEvent OnEos;
  TGstEngineBufferingEvent OnBuffering;
  TGstEngineReconnectEvent OnReconnecting;
  TGstRecordFileEvent OnRecordFile;
  TGstSnapshotEvent OnSnapshot;
  TGstNotifyEvent OnTracksChanged;
  TGstNotifyEvent OnFrameReady;
  TGstNotifyEvent OnExposeRequest;

  // Method identities of the calls queued to the user-interface thread.
  static const char DeliverEventMethod;
  static const char FrameNoticeMethod;
  static const char ExposeNoticeMethod;

  // --- Posting (any thread; used by the engine and the recording and analysis code;
  // FlumariEngineCommands.cpp, FlumariEngineEvents.cpp) ---
  void QueueCommand(std::unique_ptr<TGstCommandItem> item);
  void PostCommand(TGstEngineCommand command);
  void PostStampedCommand(TGstEngineCommand command);
  void PostCommandIfRunning(TGstEngineCommand command);
  void PostErrorReport(const std::string& text);
  // PostErrorReport for a GStreamer callback that failed: never raises (a report that cannot
  // be queued is lost).
  void ReportCallbackFailure(const char* text) noexcept;
  void PostEvent(std::unique_ptr<TGstEventItem> item);
  void PostMessageEvent(TGstEventKind kind, const TGstEngineMessage& message);
  void ReportWarning(const std::string& text);
  void ReportInternalError(const std::string& text);

  // --- Element and property helpers (FlumariEnginePipeline.cpp) ---
  // A new element of `factory`, sunk: the caller holds its one reference. Raises when the
  // factory is missing.
  static GstElementRef MakeElement(const std::string& factory, const std::string& name);
  // Adds an element to a bin, which takes a reference of its own (a floating one it takes
  // over; a refused floating element is released). Raises `failure`, or a text naming the
  // element when `failure` is empty.
  static void AddToBin(GstElement* bin, GstElement* element, const std::string& failure = "");
  // MakeElement and AddToBin in one: the bin holds the element, the pointer is borrowed.
  static GstElement* AddNewElement(GstElement* bin, const std::string& factory, const std::string& name,
                                   const std::string& failure = "");
  static void SyncElementState(GstElement* element);
  static void SetStringProperty(void* object, const std::string& name, const std::string& value);
  // A string property's value; empty when the object has no string property of that name.
  static std::string StringPropertyText(void* object, const std::string& name);
  static void SetDoubleProperty(void* object, const std::string& name, double value);
  static void SetBooleanProperty(void* object, const std::string& name, bool value);
  static std::string ElementFactoryName(GstElement* element);
  // Text := the error's message, else Fallback.
  static void GErrorText(std::string& text, const GError* error, const std::string& fallback);

  // --- Frame consumers of analysers (FlumariEngineConsumers.cpp) ---
  // The list refers to its consumers and never frees them; ConsumerLock is taken alone and
  // held while consumers are called.
  // Appends the consumer unless it is registered already, then RequestAnalysisUpdate.
  void AddFrameConsumer(TGstFrameConsumer* consumer);
  // Removes the consumer when registered, then RequestAnalysisUpdate. On return no engine
  // thread is inside the consumer any more.
  void RemoveFrameConsumer(TGstFrameConsumer* consumer);
  // Clears AnalysisFailed and posts gecApplyAnalysis when the command thread exists.
  void RequestAnalysisUpdate();
  int32_t FrameConsumerCount();
  // The consumer's component; null for an index outside the list.
  base::Component* FrameConsumerOwner(int32_t index);
  bool AnyConsumerActive();
  bool AnyConsumerReady();

 private:
  // Destructor step: every registered consumer is told that the engine goes, then the list
  // is emptied.
  void DetachFrameConsumers();

 private:
  friend class TGstCommandThread;
  friend class TGstBusThread;

  // A field read or written under the state lock, for the properties that do nothing else.
  template <class T>
  T Guarded(const T& field) const {
    base::RecursiveGuard lock(StateLock);
    return field;
  }
  template <class T>
  void SetGuarded(T& field, const T& value) {
    base::RecursiveGuard lock(StateLock);
    field = value;
  }

  // The thread of the caller, for the debug checks of FLUMARI_ASSERT_THREAD (below the class).
  bool OnCommandThread() const;
  bool OnBusThread() const;
  static bool OnUserInterfaceThread();

  // Commands (FlumariEngineCommands.cpp)
  std::unique_ptr<TGstCommandItem> TakeCommand();
  void DispatchCommand(TGstCommandItem& item);
  void RunHandler(TGstCommandItem& item);
  uint32_t NextTimerDelay();
  void RunDueTimers();
  void RunCommandLoop(TGstCommandThread& thread);

  // Events (FlumariEngineEvents.cpp)
  void DeliverEvent();
  void RequeueEventDeliveries();
  void QueueDelivery();
  void RemoveQueuedNotifications();

  // States (FlumariEngineStates.cpp)
  void SetEngineState(TGstEngineState newState);
  void RequestState(GstState target);
  void StartPipeline(GstState target);
  void HandleFinishStart();
  void StopPipeline(bool userStop);
  void TeardownPipeline();
  void LeavePipelineBehind(GstElement* pipeline);
  void ResetRuntimeState();
  bool HasPipeline();
  GstStateChangeReturn SetPipelineState(GstState state);

  // Pipeline and sources (FlumariEnginePipeline.cpp)
  void CreatePipeline(const TGstSourceSettings& settings);
  void AddUriSource(const std::string& uri);
  void ApplyUriBuffering(GstElement* element, const std::string& uri);
  // A segment source of an adaptive stream gets what its requests need, not the live mode:
  // it downloads one part of the stream.
  void ApplySourceProperties(GstElement* element, bool segmentSource = false);
  void AddDescriptionSource(const std::string& description);
  bool WatchDescriptionElement(GstElement* element);
  void ExposeDescriptionPad(GstPad* pad, bool late);
  bool DescriptionPadKind(GstPad* pad, TGstMediaKind& kind);
  void AddCaptureDevices(const TGstSourceSettings& settings);
  void WatchNoMorePads(GstElement* element);
  void SourceSetupCallback(GstElement* uriSource, GstElement* source);
  // Elements that the uri source makes inside itself (segment sources of adaptive streams,
  // demuxers) get what the source's settings and their kind need.
  void SourceElementAddedCallback(GstBin* uriSource, GstBin* subBin, GstElement* element);
  void SourcePadAddedCallback(GstElement* element, GstPad* pad);
  void DescriptionPadAddedCallback(GstElement* element, GstPad* pad);
  void NoMorePadsCallback(GstElement* element);

  // Errors and reconnection (FlumariEngineErrors.cpp)
  void ReportError(const std::string& text, const std::string& detail, const std::string& sourcePath);
  void HandleError(const std::string& text);
  void RequestReconnect(const TGstEngineMessage& message);
  void HandleReconnect();
  void ScheduleReconnect();
  void RestartPipeline();
  void RememberResumePoint();
  void NoteDataReceived();
  GstPadProbeReturn SourceDataProbe(GstPad* pad, GstPadProbeInfo* info);
  void CheckStall();
  // Reconnectable GStreamer error domains and codes.
  static bool IsReconnectableError(GQuark domain, int code);
  // IsReconnectableError for a source of this kind: a local file that is missing or of no
  // known type stays so however often it is opened again.
  static bool IsReconnectableSourceError(TGstSourceKind kind, GQuark domain, int code);

  // Bus messages (FlumariBusThread.cpp)
  void RunBusLoop(TGstBusThread& thread);
  void HandleBusMessage(GstMessage* message);
  void ParseMessage(TGstEngineMessage& result, GstMessage* message, bool isError);
  // The system's reason that GStreamer puts into an error's debug text, as "read-only file
  // system"; empty when there is none.
  static std::string SystemErrorReason(const std::string& detail);
  // Why an error message says something failed: the system's reason, else its own text.
  static std::string ErrorMessageReason(GstMessage* message);
  bool IsBranchMessage(GstObject* source);
  bool IsAnalysisBranchMessage(GstObject* source);
  bool IsAudioBranchMessage(GstObject* source);
  void HandleAudioBranchFailure(const TGstEngineMessage& message, GstObject* source);
  bool IsFromAudioFailureSource(GstObject* source);
  GstBusSyncReply BusSyncHandler(GstBus* bus, GstMessage* message);
  void CutFailingAudioBranch(GstObject* source);
  void CutFailingRecordBranch(GstMessage* message);
  bool IsRecordBranchSource(GstObject* source);
  bool TakeRecordBranchError(const GstMessage* message);
  void HandleErrorMessage(GstMessage* message);
  void HandleWarningMessage(GstMessage* message);
  // A source error that no branch owns: reconnection when it may help, else the error report.
  void RouteSourceError(const TGstEngineMessage& message);
  void HandleElementMessage(GstMessage* message);
  void HandleEosMessage(GstMessage* message);
  void HandleBufferingMessage(GstMessage* message);
  void HandleStateChanged(GstMessage* message);
  void BusTick();
  void UpdatePositionDuration();
  // The position of what plays, from the playback outputs (FlumariEnginePlayback.cpp).
  bool QueryPlayedPosition(int64_t& position);

  // Source failures that GStreamer reports badly (FlumariSourceFailures.cpp)
  static bool IsSrtPassphraseRefusal(GstMessage* warning);
  void HandleSrtRefusal(const TGstEngineMessage& warning);
  void ExplainTlsFailure(GstMessage* error, TGstEngineMessage& message);
  void NameProxyOfFailure(GstMessage* error, TGstEngineMessage& message);

  // Outputs (FlumariMediaOutputs.cpp)
  bool PadMediaKind(GstPad* pad, TGstMediaKind& kind, std::string& capsText, bool& encoded);
  void RoutePad(GstPad* pad, bool fromSource);
  bool LinkPadToOutput(GstPad* pad, TGstMediaKind kind, const std::string& capsText, bool encoded);
  TGstMediaOutput BuildMediaOutput(TGstMediaKind kind);
  TGstMediaOutput BuildEncodedOutput(TGstMediaKind kind, const std::string& capsText);
  void DecoderPadAddedCallback(GstElement* element, GstPad* pad);
  // Probes whose pads may outlive the pipeline are recorded and removed at teardown.
  gulong AddEngineProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback);
  void RemoveEngineProbes();

  // Video output (FlumariVideoOutput.cpp)
  void BuildVideoOutput(GstElement* queue);
  std::string ChooseVideoSink(TGstVideoRenderer renderer, const std::string& sinkSetting);
  // The first sink that opens (READY), or none; unadded, so its state is the caller's.
  GstElementRef OpenVideoSink(const std::string& chosen, const std::string& previous, std::string& sinkName,
                              bool& warned);
  static void SetCapsProperty(GstElement* filter, const std::string& capsText);
  static GstElementRef MakeSizeFilter();
  GstBusSyncReply PrepareWindowHandleSyncHandler(GstBus* bus, GstMessage* message);
  bool SetOverlayFromMessage(GstElement* element);
  GstPadProbeReturn VideoStreamProbe(GstPad* pad, GstPadProbeInfo* info);
  GstPadProbeReturn VideoUpstreamEventProbe(GstPad* pad, GstPadProbeInfo* info);
  void UpdateVideoCaps(GstCaps* caps);
  void MeasureFrameRate(GstBuffer* buffer);
  void HandleApplyVideoSize();
  void HandleApplyVideoWindow();

  // Frames and snapshots (FlumariVideoFrames.cpp)
  void StoreVideoBuffer(GstBuffer* buffer);
  GstFlowReturn VideoNewSampleCallback(GstAppSink* sink);
  GstFlowReturn VideoNewPrerollCallback(GstAppSink* sink);
  static void DeliverFrameSample(TGstEngine* engine, GstSample* sample);
  // Pulled appsink samples: runs the handler, releases the sample, always answers OK.
  static GstFlowReturn HandlePulledSample(GstSample* sample, void (*handler)(TGstEngine*, GstSample*),
                                          TGstEngine* engine);
  void QueueFrameNotification();
  void NotifyFrameReady();
  void NotifyExposeRequest();
  void HandleSnapshot();
  void ClearLatestBuffer();

  // Tracks (FlumariTracks.cpp)
  int32_t AddTrack(GstPad* pad, TGstMediaKind kind, const std::string& capsText, bool encoded);
  int32_t SelectedTrackIndex(TGstMediaKind kind);
  void MarkTrackLinked(GstPad* pad);
  void LinkDefaultTracks();
  GstPadProbeReturn TrackTagProbe(GstPad* pad, GstPadProbeInfo* info);
  void HandleTrackTags(GstPad* pad, GstEvent* event);
  // The warning of a recorded stream that the source decoded, once its codec is named; for
  // the track of `pad`, or every track when null.
  void TellDecodedStreamRecorded(GstPad* pad);
  static bool ApplyTrackTags(TGstTrackInfo& info, const GstTagList* tags);
  void ClearTracks();
  void PostTracksChanged();
  void RestartAtPosition(bool keepPosition);
  void HandleApplyTracks();

  // Branch steps (FlumariBranches.cpp)
  void GhostBranchQueuePad(TGstBranchItem* branch, TGstMediaKind kind, int64_t padOffset);
  void ReplayStickyEvents(TGstBranchItem* branch);

  // Audio branch (FlumariAudioBranch.cpp)
  bool PitchCorrectionUsable();
  void OpenAudioBranch(bool asyncHandling);
  void OpenStartupAudioBranch();
  void FallBackToSystemClock();
  bool CanRestartAtPosition();
  void HandleApplyAudio();
  void HandleApplyVolume();
  void MarkAudioFailed();
  void DropAudioBranch();
  void CheckAudioReadyTimeout();

  // Buffering, latency, live mode, seeking, rate (FlumariEnginePlayback.cpp)
  void SetQueueLimits(GstElement* queue);
  void ApplyLiveQueueLimits(GstElement* queue);
  void RequeueLiveQueues();
  void SwitchToLive();
  void UpdateSinkSync();
  bool IsBuffering();
  void HandleApplyBuffering();
  void QueryLatency();
  void HandleSeek(int64_t position, bool accurate);
  void HandleApplyRate();
  void EndPositionHold();
  void HandleAsyncDone(GstMessage* message);
  void UpdateSeekable();
  bool RecordingBranchExists();

  // Analysis branch (FlumariEngineAnalysis.cpp)
  void ApplyAnalysis();
  void DropAnalysisBranch();
  void OpenAnalysisBranch();
  GstPadProbeReturn AnalysisQueueProbe(GstPad* pad, GstPadProbeInfo* info);
  GstFlowReturn AnalysisNewPrerollCallback(GstAppSink* sink);
  GstFlowReturn AnalysisNewSampleCallback(GstAppSink* sink);
  static void DeliverAnalysisSample(TGstEngine* engine, GstSample* sample);

  // Recording requests, inputs, mute, branch membership (FlumariEngineRecording.cpp)
  bool RecordingEncodesVideo();
  void ApplyRecording();
  void EndRecording(TGstRecordingEnd end);
  void RecordAudioEnabledChanged(TGstRecordAudioSettings* sender, bool enabled);
  TGstRecordInput GetRecordInput(TGstMediaKind kind);
  void GetRecordInputs(TGstRecordInput& video, TGstRecordInput& audio);
  bool IsRecordBranchObject(GstObject* object);
  bool IsPreviousRecordBranchObject(GstObject* object);
  void ApplyRecordMute(GstElement* bin);

  // Recording branch set-up, finishing and removal (FlumariEngineRecordBranch.cpp)
  // A copied stream planned from caps that did not say everything (the first file of a
  // pipeline, planned before the parser saw a frame) is renamed in the summary by its caps.
  void NameCopiedCodec(TGstMediaKind kind, const std::string& capsText);
  static GstPadProbeReturn CopiedCodecCapsProbe(TGstCopiedCodecWatch& watch, GstPad* pad, GstPadProbeInfo* info);
  void StopRecordBranch(TGstRecordStop stop);
  void RecordFormatChanged();
  void StartRecordBranch(bool asyncHandling);
  void ConfigureRecordBranch(TGstBranchItem* branch);
  void PinFormatOf(TGstBranchItem* branch, const char* elementName);
  void CloseRecordBranch(TGstBranchItem* branch, const std::string& fileName, bool segmented);
  void FinishRecordBranch(TGstBranchItem* branch, base::Event& sinkEvent, const std::string& fileName,
                          TGstBranchFinish finish);
  void CutBranchNow(TGstBranchItem* branch, bool running);
  void AddCutProbes(TGstBranchItem* branch);
  void RecordSinkEos(const GstStructure* structure);
  bool WaitForCut(TGstBranchItem* branch, uint64_t cut);

  // Each recorded file's result, recording failures (FlumariEngineRecordResults.cpp)
  bool HandleRecordBranchError(GstObject* source, const TGstEngineMessage& message, bool quiet);
  std::string RecordBranchErrorText(GstMessage* message, const TGstEngineMessage& parsed);
  // `text` from an element of a recording branch with the file names in place of the
  // locations its sinks were given.
  std::string RecordSinkFileNames(GstObject* source, const std::string& text);
  static std::string RecordOpenFailureText(const std::string& fileName);
  static std::string RecordFileGoneText(const std::string& fileName, const std::string& reason);
  void ReportRecordFile(const std::string& fileName, TGstRecordFileStatus status);
  void RecordFileOpened(TGstRecordStart* start, const std::string& fileName);
  void ReportRecordResult(TGstRecordStart* start, TGstRecordEndKind kind);
  void FlushRecordResult();
  TGstRecordEndKind ClassifyRecordEnd(TGstRecordStart* start);
  bool MarkRecordFailed(TGstRecordStart* start);
  void FailRecording(const std::string& text);
  void RecordFileClosed(TGstRecordStart* start, const std::string& fileName);
  void RecordStartFailed(const std::string& text);
  bool RecordErrorRetry(TGstRecordStart* start, const std::string& text, std::string& message);

  // Record gate at pipeline start (FlumariEngineRecordGate.cpp)
  void OpenRecordGate();
  void ReleaseRecordHold();
  void CheckGateTimeout();
  void CheckHoldTimeout();
  void HandleNoMorePads();
  void AddGateProbe(GstPad* pad, TGstMediaKind kind, bool encoded);
  TGstMediaKinds KindsToDecode();
  void ReleaseGateProbes();

  // Rotation, end while playing, previous file, fragments (FlumariEngineRecordRotation.cpp)
  void FinishPreviousRecordFile(TGstPreviousFinish finish);
  void CheckRotation();
  void CheckRecordFileGone();
  void EndRecordFileHere();
  // Where a file that ends while playing is cut: `furthest` (the furthest running time its
  // streams reached), or, for a source that is not live, the running time of the picture.
  uint64_t PlayedCutTime(TGstRecordStart* start, uint64_t furthest);
  // Writes the video's rotation into a finished file that can hold it.
  void WriteRecordOrientation(TGstRecordStart* start, const std::string& fileName);
  bool RecordFileNameChanged();
  void RotateRecordFile();
  void MoveCurrentToPrevious(TGstBranchItem* branch);
  void UnlimitAudioQueues(TGstBranchItem* branch);
  bool SegmentsFinished(TGstRecordStart* start);
  bool FragmentsStillOpen(TGstRecordStart* start);
  void RecordFragmentMessage(GstMessage* message, const GstStructure* structure);

  // The fields are guarded by StateLock unless their group or the field says otherwise; the
  // groups of FlumariEngineState.h say their own.

  // --- Identity, settings and locks ---
  void* Owner = nullptr;
  mutable base::RecursiveLock StateLock;
  base::RecursiveLock StructureLock;
  std::unique_ptr<TGstSourceSettings> FSource;
  std::unique_ptr<TGstSourceSettings> PendingSource;
  std::unique_ptr<TGstSourceSettings> ActiveSource;
  std::string FLibraryPath;
  std::string FAudioSinkDescription = "autoaudiosink";
  std::unique_ptr<TGstRecorderSettings> FRecorder;
  std::unique_ptr<TGstRecorderSettings> AppliedRecorder;

  // --- Command and event machinery ---
  std::deque<std::unique_ptr<TGstCommandItem>> Commands;
  base::Event CommandEvent{base::Event::Reset::Auto};
  std::unique_ptr<TGstCommandThread> CommandThread;
  bool Destroying = false;
  std::deque<std::unique_ptr<TGstEventItem>> Events;
  bool TracksEventPending = false;

  // --- Pipeline and state ---
  GstElementRef Pipeline;
  GstBusRef Bus;
  std::unique_ptr<TGstBusThread> BusThread;
  GstElement* DescriptionBin = nullptr;  // owned by the pipeline
  int32_t NextDescriptionPad = 0;
  TGstEngineState FState = gesStopped;
  GstState TargetState = GST_STATE_VOID_PENDING;
  int32_t Generation = 0;
  bool ErrorReported = false;
  std::string FLastError;
  bool StartFinished = false;
  bool PlayingDeferred = false;
  uint64_t StartTick = 0;
  uint64_t LastDataTick = 0;
  // When a running pipeline was last asked to play again (Play after a pause, the end of
  // buffering): the stall time counts from there. 0 for none.
  uint64_t ResumeTick = 0;
  // The pipeline reported its end of stream; a flushing seek or a new start clears it.
  bool EosReached = false;
  bool Live = false;
  bool SourceSeekable = false;
  int64_t FPosition = -1;
  int64_t FDuration = -1;
  int64_t FLatency = -1;
  bool Buffering = false;
  TGstWarningFold WarningFold;  // bus thread; cleared with the runtime state

  // --- Seek and reconnection ---
  TGstSeekState Seeking;
  TGstReconnectState Reconnect;

  // --- Audio, rate and video ---
  bool FAudioPlayback = false;
  bool FAudioPitchCorrection = true;
  double FVolume = 1.0;
  bool FMuted = false;
  double FPlaybackRate = 1.0;
  double AppliedRate = 1.0;
  TGstAudioBranchState Audio;
  TGstVideoOutput FVideoOutput = gvoNone;
  TGstVideoRenderer FVideoRenderer = gvrAuto;
  std::string FVideoSink;
  TGstVideoOutput AppliedVideoOutput = gvoNone;
  TGstVideoRenderer AppliedVideoRenderer = gvrAuto;
  std::string AppliedVideoSink;
  std::string PreviousVideoSink;
  std::string FVideoSinkName;
  uintptr_t FWindowHandle = 0;
  std::shared_ptr<TGstFrameMemory> FFrameMemory;
  bool FKeepAspectRatio = true;
  int32_t ViewWidth = 0;
  int32_t ViewHeight = 0;
  int32_t DisplayWidth = 0;
  int32_t DisplayHeight = 0;
  bool FrameNoticePending = false;
  GstElement* SizeFilter = nullptr;
  GstElement* VideoSinkElement = nullptr;
  GstElement* OverlayElement = nullptr;

  // --- Frames ---
  // The view's hand-off of the newest frame; it has a lock of its own.
  std::unique_ptr<TGstVideoFrameBuffer> FFrameBuffer;
  base::RecursiveLock FrameLock;  // guards Frames
  TGstNewestFrame Frames;

  // --- Outputs, branches, tracks ---
  struct TGstEngineProbe {
    GstPadRef Pad;
    gulong Id = 0;
  };
  std::vector<TGstEngineProbe> EngineProbes;
  std::array<TGstMediaOutput, kMediaKindCount> RawOutputs{};
  std::array<TGstMediaOutput, kMediaKindCount> EncodedOutputs{};
  std::vector<GstElement*> Branches;  // branch bins hung on the tees (no ownership)
  std::array<std::vector<std::unique_ptr<TGstTrackItem>>, kMediaKindCount> Tracks;
  std::array<int32_t, kMediaKindCount> SelectedTracks{};

  // --- Recording (FlumariEngineRecording.cpp and the record files; see FlumariEngineState.h) ---
  TGstRecordRequest Record;
  TGstRecordFileState RecordFile;
  TGstPreviousRecordFile PreviousFile;
  TGstRecordResults RecordResults;
  TGstRecordGate Gate;

  // --- Analysis ---
  base::RecursiveLock ConsumerLock;  // guards Consumers
  std::vector<TGstFrameConsumer*> Consumers;
  TGstAnalysisBranchState Analysis;
};

// Debug builds: a handler of the engine runs on the thread that the engine gives it.
#define FLUMARI_ON_COMMAND_THREAD() FLUMARI_ASSERT_THREAD(OnCommandThread(), "the command thread")
#define FLUMARI_ON_BUS_THREAD() FLUMARI_ASSERT_THREAD(OnBusThread(), "the bus thread")
#define FLUMARI_ON_USER_INTERFACE_THREAD() FLUMARI_ASSERT_THREAD(OnUserInterfaceThread(), "the user-interface thread")

}  // namespace flumari
