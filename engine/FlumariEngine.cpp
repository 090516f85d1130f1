// The engine object: construction, destruction, properties and public methods.
#include "engine/FlumariEngine.h"

#include <cmath>

#include "base/Tick.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

const char TGstEngine::DeliverEventMethod = 0;
const char TGstEngine::FrameNoticeMethod = 0;
const char TGstEngine::ExposeNoticeMethod = 0;

std::string EngineStateName(TGstEngineState state) {
  // There is no default case, so a compiler can warn about a state without a name. The return
  // after the switch answers values outside the enumeration.
  switch (state) {
    case gesStopped: return "stopped";
    case gesStarting: return "starting";
    case gesPaused: return "paused";
    case gesPlaying: return "playing";
    case gesStopping: return "stopping";
    case gesReconnecting: return "reconnecting";
  }
  return "";
}

// The bus thread posts gecStopAfterError and gecFinishStart, both in this set, through
// PostStampedCommand rather than PostCommand. Keep the set and the way a command is posted in
// step.
bool IsGenerationChecked(TGstEngineCommand command) {
  return command == gecStopAfterError || command == gecFinishStart || command == gecReconnect ||
         command == gecOpenRecordGate || command == gecFinishRotation;
}

TGstEngine::TGstEngine(void* AOwner) {
  // The thread queue takes the thread that creates it as the user-interface thread; the
  // engine is made there, its worker threads are not.
  base::ThreadQueue::Instance();
  AcquireGstLibrary();
  Owner = AOwner != nullptr ? AOwner : this;
  // A constructor that throws never gets its destructor run, so the library reference taken above
  // must be given back here.
  try {
    FSource = std::make_unique<TGstSourceSettings>();
    // Three copies of the source settings: FSource is what the owner edits, PendingSource is the
    // snapshot taken at Play or Pause, and ActiveSource is what the bus thread consults for errors
    // and reconnects.
    PendingSource = std::make_unique<TGstSourceSettings>();
    ActiveSource = std::make_unique<TGstSourceSettings>();
    FRecorder = std::make_unique<TGstRecorderSettings>();
    // Capturing `this` is sound because the engine owns FRecorder and destroys it in its own
    // destructor.
    FRecorder->Audio().OnEnabledChange = [this](TGstRecordAudioSettings* sender, bool enabled) {
      RecordAudioEnabledChanged(sender, enabled);
    };
    AppliedRecorder = std::make_unique<TGstRecorderSettings>();
    FFrameBuffer = std::make_unique<TGstVideoFrameBuffer>();
  } catch (...) {
    ReleaseGstLibrary();
    throw;
  }
}

TGstEngine::~TGstEngine() {
  {
    // The flag is set before the queued notifications are removed.
    base::RecursiveGuard lock(StateLock);
    Destroying = true;
  }
  RemoveQueuedNotifications();

  TGstCommandThread* thread = nullptr;
  {
    // The lock is held only to fetch the pointer and drop waiting commands. It must be free again
    // before WaitFor, because the command thread takes it as well and the two would wait for each
    // other.
    base::RecursiveGuard lock(StateLock);
    thread = CommandThread.get();
    if (thread != nullptr) Commands.clear();
  }
  if (thread != nullptr) {
    // Accepted because the thread exists; the loop runs every queued command before it
    // honours termination, so this stop always runs.
    PostCommand(gecStop);
    thread->Terminate();
    // Wakes the loop if it is waiting, so that it sees the stop and the termination without delay.
    CommandEvent.Set();
    thread->WaitFor();
    std::unique_ptr<TGstCommandThread> owned;
    {
      base::RecursiveGuard lock(StateLock);
      // The pointer is taken out under the lock, so other readers find it null, while the thread
      // object itself is destroyed outside the lock.
      owned = std::move(CommandThread);
    }
    owned.reset();
  }
  // Needed a second time: the final stop may have queued notifications after the first removal.
  RemoveQueuedNotifications();

  // From here on the command thread has ended, so it can no longer use what is taken apart below.
  DetachFrameConsumers();
  ClearTracks();
  {
    base::RecursiveGuard lock(StateLock);
    Events.clear();
    Commands.clear();
  }
  AppliedRecorder.reset();
  FRecorder.reset();
  ActiveSource.reset();
  PendingSource.reset();
  FSource.reset();
  // Given back after the explicit teardown above, which may still need GStreamer.
  ReleaseGstLibrary();
}

// --- Plain properties ---

std::string TGstEngine::LibraryPath() const { return Guarded(FLibraryPath); }

// The command thread reads these at every start, so they are written and read under the
// state lock rather than as plain fields.
void TGstEngine::SetLibraryPath(const std::string& value) { SetGuarded(FLibraryPath, value); }

std::string TGstEngine::AudioSinkDescription() const { return Guarded(FAudioSinkDescription); }

void TGstEngine::SetAudioSinkDescription(const std::string& value) { SetGuarded(FAudioSinkDescription, value); }

bool TGstEngine::AudioPlayback() const { return Guarded(FAudioPlayback); }

void TGstEngine::SetAudioPlayback(bool value) {
  {
    base::RecursiveGuard lock(StateLock);
    FAudioPlayback = value;
    // Setting the property, even to the value it has, gives failed audio another chance: while the
    // flag stands, HandleAudioBranchFailure ignores further failures.
    Audio.AudioFailed = false;
  }
  PostCommandIfRunning(gecApplyAudio);
}

bool TGstEngine::AudioPitchCorrection() const { return Guarded(FAudioPitchCorrection); }

void TGstEngine::SetAudioPitchCorrection(bool value) {
  {
    base::RecursiveGuard lock(StateLock);
    FAudioPitchCorrection = value;
  }
  PostCommandIfRunning(gecApplyAudio);
}

double TGstEngine::Volume() const { return Guarded(FVolume); }

void TGstEngine::SetVolume(double value) {
  {
    base::RecursiveGuard lock(StateLock);
    FVolume = value;
  }
  PostCommandIfRunning(gecApplyVolume);
}

bool TGstEngine::Muted() const { return Guarded(FMuted); }

void TGstEngine::SetMuted(bool value) {
  {
    base::RecursiveGuard lock(StateLock);
    FMuted = value;
  }
  PostCommandIfRunning(gecApplyVolume);
}

double TGstEngine::PlaybackRate() const { return Guarded(FPlaybackRate); }

void TGstEngine::SetPlaybackRate(double value) {
  // A NaN would pass both clamps and reach a seek; it is refused.
  if (std::isnan(value)) return;
  // The rate stays within 1/16 and 16: 0 and -1 both become 0.0625, and 20 becomes 16. Reverse
  // playback therefore cannot be asked for here.
  if (value < 0.0625) value = 0.0625;
  if (value > 16.0) value = 16.0;
  {
    base::RecursiveGuard lock(StateLock);
    FPlaybackRate = value;
  }
  PostCommandIfRunning(gecApplyRate);
}

bool TGstEngine::KeepAspectRatio() const { return Guarded(FKeepAspectRatio); }

void TGstEngine::SetKeepAspectRatio(bool value) {
  {
    base::RecursiveGuard lock(StateLock);
    FKeepAspectRatio = value;
  }
  PostCommandIfRunning(gecApplyVideoSize);
}

TGstVideoOutput TGstEngine::VideoOutput() const { return Guarded(FVideoOutput); }

// Only stored: unlike SetKeepAspectRatio, this posts no command, so a running pipeline is not told
// of the change. The same holds for the renderer and the sink below.
void TGstEngine::SetVideoOutput(TGstVideoOutput value) { SetGuarded(FVideoOutput, value); }

TGstVideoRenderer TGstEngine::VideoRenderer() const { return Guarded(FVideoRenderer); }

void TGstEngine::SetVideoRenderer(TGstVideoRenderer value) { SetGuarded(FVideoRenderer, value); }

std::string TGstEngine::VideoSink() const { return Guarded(FVideoSink); }

void TGstEngine::SetVideoSink(const std::string& value) { SetGuarded(FVideoSink, value); }

uintptr_t TGstEngine::WindowHandle() const { return Guarded(FWindowHandle); }

void TGstEngine::SetWindowHandle(uintptr_t value) {
  {
    base::RecursiveGuard lock(StateLock);
    FWindowHandle = value;
  }
  PostCommandIfRunning(gecApplyVideoWindow);
}

void TGstEngine::SetFrameMemory(std::shared_ptr<TGstFrameMemory> memory) {
  base::RecursiveGuard lock(StateLock);
  // The engine shares ownership; its share in the previous memory ends here, under the lock.
  FFrameMemory = std::move(memory);
}

// --- Read-only properties ---

TGstEngineState TGstEngine::State() const { return Guarded(FState); }

int64_t TGstEngine::Position() const { return Guarded(FPosition); }

int64_t TGstEngine::Duration() const { return Guarded(FDuration); }

int64_t TGstEngine::Latency() const { return Guarded(FLatency); }

bool TGstEngine::IsLive() const { return Guarded(Live); }

bool TGstEngine::Seekable() const {
  base::RecursiveGuard lock(StateLock);
  // A seekable source still answers false while a recording branch, current or previous, is in
  // place, so this can change during playback.
  return SourceSeekable && RecordFile.CurrentBin == nullptr && PreviousFile.PreviousBranch == nullptr;
}

std::string TGstEngine::LastError() const { return Guarded(FLastError); }

TGstMediaKinds TGstEngine::MediaKinds() const {
  base::RecursiveGuard lock(StateLock);
  TGstMediaKinds kinds;
  // A kind counts when it has a raw tee, an encoded tee or both.
  for (int k = 0; k < kMediaKindCount; ++k)
    if (RawOutputs[k].Tee != nullptr || EncodedOutputs[k].Tee != nullptr) kinds.Include(static_cast<TGstMediaKind>(k));
  return kinds;
}

std::string TGstEngine::VideoSinkName() const { return Guarded(FVideoSinkName); }

// Tells whether recording is requested, not whether a file is being written at this moment.
bool TGstEngine::Recording() const { return Guarded(Record.RecordRequested); }

std::string TGstEngine::RecordingFileName() const { return Guarded(RecordFile.FRecordingFileName); }

std::string TGstEngine::RecordingDescription() const { return Guarded(RecordFile.FRecordingDescription); }

// --- Public methods ---

void TGstEngine::Play() { PostStartCommand(gecPlay); }

void TGstEngine::Pause() { PostStartCommand(gecPause); }

void TGstEngine::PostStartCommand(TGstEngineCommand command) {
  {
    base::RecursiveGuard lock(StateLock);
    // Source settings and copy mode are captured in one locked section and before the command is
    // posted, so the start works with a matching pair. Edits to FSource after this wait for the
    // next Play or Pause.
    PendingSource->Assign(*FSource);
    Record.CopyModeAtPlay = CopyModeRequested(*FRecorder);
  }
  PostCommand(command);
}

void TGstEngine::Stop() {
  {
    base::RecursiveGuard lock(StateLock);
    // Cleared here rather than by the command, so Recording() answers false as soon as Stop
    // returns, and no retry stays scheduled.
    Record.RecordRequested = false;
    Record.RecordChanged = false;
    RecordResults.RecordRetryTick = 0;
  }
  PostCommandIfRunning(gecStop);
}

void TGstEngine::Seek(int64_t position, bool accurate) {
  {
    base::RecursiveGuard lock(StateLock);
    // Shows the target position at once, before the seek has run. While starting, it is not yet
    // known whether the source can seek, so the position is taken on trust; when paused or
    // playing, the source must be seekable and no recording branch may exist.
    if ((FState == gesStarting || FState == gesPaused || FState == gesPlaying) && position >= 0 &&
        (FState == gesStarting || (SourceSeekable && !RecordingBranchExists()))) {
      FPosition = position;
      // For three seconds UpdatePositionDuration leaves FPosition alone, so a query that still
      // answers the old place cannot make the position jump back. A seek at tick 10000 holds it
      // until 13000.
      Seeking.PositionHoldUntil = base::TickMs() + 3000;
      Seeking.SeekInFlight = false;
    }
  }
  // Queued even when the position above was left unchanged.
  auto item = std::make_unique<TGstCommandItem>();
  item->Command = gecSeek;
  item->Position = position;
  item->Accurate = accurate;
  QueueCommand(std::move(item));
}

void TGstEngine::TakeSnapshot() { PostCommand(gecSnapshot); }

// Posts the same command as a size change but leaves the stored size alone, so it also works when
// SetVideoSize would return early.
void TGstEngine::ExposeVideo() { PostCommandIfRunning(gecApplyVideoSize); }

void TGstEngine::SetVideoSize(int32_t width, int32_t height) {
  {
    base::RecursiveGuard lock(StateLock);
    // Repeated layout calls with an unchanged size post no command.
    if (width == ViewWidth && height == ViewHeight) return;
    ViewWidth = width;
    ViewHeight = height;
  }
  PostCommandIfRunning(gecApplyVideoSize);
}

}  // namespace flumari
