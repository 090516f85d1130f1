// The command list and the command thread: every pipeline change runs here, one at a time.
#include <limits>

#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

// Serialises the engine's work: other threads queue command items, and a single command thread
// takes them from the front and runs them. QueueCommand starts that thread with the first command.
// RunCommandLoop empties the list first, then looks at termination, then runs due timers or sleeps
// until the next one. The list, the generation and the timer deadlines are shared under StateLock.
// DispatchCommand discards outdated commands and sends a handler's failure to HandleError.
TGstCommandThread::TGstCommandThread(TGstEngine* engine) : Thread(base::kWorkerStackSize), Engine(engine) {}

// Shutdown is called here because Execute needs this class's Engine field and its override, both
// gone by the time the base destructor runs.
TGstCommandThread::~TGstCommandThread() { Shutdown(); }

void TGstCommandThread::Execute() { Engine->RunCommandLoop(*this); }

bool TGstEngine::OnCommandThread() const {
  // The cast gives null for a thread of another type, and Serves then tells this engine's command
  // thread from that of another engine.
  const auto* thread = dynamic_cast<const TGstCommandThread*>(base::Thread::Current());
  return thread != nullptr && thread->Serves(this);
}

void TGstEngine::QueueCommand(std::unique_ptr<TGstCommandItem> item) {
  {
    base::RecursiveGuard lock(StateLock);
    // During destruction no new thread is started, but one that exists still accepts commands, so
    // the final stop gets through.
    if (Destroying && !CommandThread) return;
    // Only a command of the same kind at the very end is replaced, which keeps the order against
    // other commands. Seek 10, seek 20 leaves seek 20; seek 10, pause, seek 20 leaves all three.
    if ((item->Command == gecSeek || item->Command == gecApplyVideoSize) && !Commands.empty() &&
        Commands.back()->Command == item->Command)
      Commands.pop_back();
    Commands.push_back(std::move(item));
    if (!CommandThread) {
      auto thread = std::make_unique<TGstCommandThread>(this);
      thread->Start();
      // Stored only after Start succeeded: if it throws, CommandThread stays null and the next
      // command tries again, with this one still in the list.
      CommandThread = std::move(thread);
    }
  }
  CommandEvent.Set();
}

void TGstEngine::PostCommand(TGstEngineCommand command) {
  auto item = std::make_unique<TGstCommandItem>();
  item->Command = command;
  QueueCommand(std::move(item));
}

void TGstEngine::PostStampedCommand(TGstEngineCommand command) {
  auto item = std::make_unique<TGstCommandItem>();
  item->Command = command;
  {
    base::RecursiveGuard lock(StateLock);
    // The stamp ties the command to the present generation. If that number changes before the
    // command's turn, DispatchCommand drops it, provided its kind is one that is checked.
    item->Generation = Generation;
  }
  QueueCommand(std::move(item));
}

// Does not start the thread just for this command; without a thread the command is dropped.
void TGstEngine::PostCommandIfRunning(TGstEngineCommand command) {
  bool running;
  {
    base::RecursiveGuard lock(StateLock);
    running = CommandThread != nullptr;
  }
  if (running) PostCommand(command);
}

void TGstEngine::PostErrorReport(const std::string& text) {
  auto item = std::make_unique<TGstCommandItem>();
  item->Command = gecReportError;
  item->Text = text;
  QueueCommand(std::move(item));
}

void TGstEngine::ReportCallbackFailure(const char* text) noexcept {
  // Building and queueing the report can itself throw, and an exception leaving a noexcept
  // function ends the process. In that case the report is lost.
  try {
    PostErrorReport(text);
  } catch (...) {
  }
}

std::unique_ptr<TGstCommandItem> TGstEngine::TakeCommand() {
  base::RecursiveGuard lock(StateLock);
  if (Commands.empty()) return nullptr;
  // The item is moved out under the lock, so its handler can run later without holding StateLock.
  std::unique_ptr<TGstCommandItem> item = std::move(Commands.front());
  Commands.pop_front();
  return item;
}

void TGstEngine::RunCommandLoop(TGstCommandThread& thread) {
  MaskFpuExceptions();
  for (;;) {
    // Every failure is reported and the loop goes on: the thread must live to run the
    // destructor's stop, whatever a handler threw.
    try {
      if (std::unique_ptr<TGstCommandItem> item = TakeCommand()) {
        DispatchCommand(*item);
        // Goes back for the next command at once, so timers and termination wait until the list is
        // empty.
        continue;
      }
      // Termination is honoured only with the list empty under the lock: a command posted
      // between the empty take above and the flag (the destructor's stop) still runs.
      if (thread.Terminated()) {
        base::RecursiveGuard lock(StateLock);
        if (Commands.empty()) break;
        continue;
      }
      const uint32_t delay = NextTimerDelay();
      // Zero means that a deadline has passed. With no timer set the delay is kInfinite, and only
      // the event wakes the thread.
      if (delay != 0)
        CommandEvent.WaitFor(delay);
      else
        RunDueTimers();
    } catch (const std::exception& e) {
      ReportInternalError(e.what());
    } catch (...) {
      ReportInternalError("unknown failure");
    }
  }
}

uint32_t TGstEngine::NextTimerDelay() {
  uint64_t deadlines[2];
  {
    base::RecursiveGuard lock(StateLock);
    deadlines[0] = Reconnect.RestartDeadline;
    deadlines[1] = RecordResults.RecordRetryTick;
  }
  const uint64_t now = base::TickMs();
  uint32_t result = base::kInfinite;
  for (uint64_t deadline : deadlines) {
    // Zero marks a timer that is not set. At tick 1000, deadlines of 1500 and 1200 give 500 and
    // then 200, so 200 is returned.
    if (deadline == 0) continue;
    if (now >= deadline) return 0;
    const uint64_t left = deadline - now;
    // The comparison also protects the cast: only values below the 32-bit result are narrowed.
    if (left < result) result = static_cast<uint32_t>(left);
  }
  return result;
}

void TGstEngine::RunDueTimers() {
  FLUMARI_ON_COMMAND_THREAD();
  uint64_t restart, retry;
  {
    base::RecursiveGuard lock(StateLock);
    restart = Reconnect.RestartDeadline;
    retry = RecordResults.RecordRetryTick;
  }
  const uint64_t now = base::TickMs();
  if (restart != 0 && now >= restart) RestartPipeline();
  if (retry != 0 && now >= retry) {
    {
      base::RecursiveGuard lock(StateLock);
      // Cleared before ApplyRecording runs, so a new retry time set during that call survives.
      // Left in place, the old deadline would make NextTimerDelay return 0 on every pass.
      RecordResults.RecordRetryTick = 0;
    }
    ApplyRecording();
  }
}

void TGstEngine::DispatchCommand(TGstCommandItem& item) {
  FLUMARI_ON_COMMAND_THREAD();
  if (IsGenerationChecked(item.Command)) {
    // The lock covers only the comparison and is released before the handler runs.
    base::RecursiveGuard lock(StateLock);
    if (item.Generation != Generation) return;
  }
  std::string failure;
  try {
    RunHandler(item);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  try {
    // A failure inside HandleError is only reported, with both texts, and not handled again, which
    // could go round in circles. Exceptions not derived from std::exception pass through to the
    // catch in RunCommandLoop.
    HandleError(failure);
  } catch (const std::exception& e) {
    ReportInternalError(std::string(e.what()) + " (while handling: " + failure + ")");
  }
}

void TGstEngine::RunHandler(TGstCommandItem& item) {
  switch (item.Command) {
    case gecPlay: RequestState(GST_STATE_PLAYING); break;
    case gecPause: RequestState(GST_STATE_PAUSED); break;
    case gecStop: StopPipeline(true); break;
    case gecStopAfterError: StopPipeline(false); break;
    case gecFinishStart: HandleFinishStart(); break;
    case gecSeek: HandleSeek(item.Position, item.Accurate); break;
    case gecApplyAudio: HandleApplyAudio(); break;
    case gecApplyVolume: HandleApplyVolume(); break;
    case gecApplyRate: HandleApplyRate(); break;
    case gecDropAudioBranch:
      MarkAudioFailed();
      DropAudioBranch();
      break;
    case gecReportAudioFailure:
      MarkAudioFailed();
      ReportWarning(kAudioUnavailable + item.Text);
      break;
    case gecRecalculateLatency:
      // The pipeline may have been torn down while the command waited in the list, hence the test.
      if (HasPipeline()) api::gst_bin_recalculate_latency(GST_BIN_CAST(Pipeline.get()));
      QueryLatency();
      break;
    case gecReportError: HandleError(item.Text); break;
    case gecReconnect:
      if (HasPipeline()) HandleReconnect();
      break;
    case gecApplyBuffering: HandleApplyBuffering(); break;
    case gecApplyRecording: ApplyRecording(); break;
    case gecDropRecordBranch: {
      base::RecursiveGuard structure(StructureLock);
      StopRecordBranch({.SendEos = false, .Continues = false, .Running = false});
      break;
    }
    case gecRecordFormatChanged: RecordFormatChanged(); break;
    case gecOpenRecordGate: OpenRecordGate(); break;
    case gecReleaseRecordHold: ReleaseRecordHold(); break;
    case gecFinishRotation: {
      base::RecursiveGuard structure(StructureLock);
      FinishPreviousRecordFile({.Force = false, .SendEos = true, .Running = false});
      break;
    }
    case gecApplyVideoSize: HandleApplyVideoSize(); break;
    case gecApplyVideoWindow: HandleApplyVideoWindow(); break;
    case gecSnapshot: HandleSnapshot(); break;
    case gecApplyTracks: HandleApplyTracks(); break;
    case gecApplyAnalysis: ApplyAnalysis(); break;
    case gecDropAnalysisBranch:
      {
        base::RecursiveGuard lock(StateLock);
        // Set before the drop, so a later gecApplyAnalysis does not reopen the branch while
        // consumers are still active. RequestAnalysisUpdate lifts the block.
        Analysis.AnalysisFailed = true;
      }
      DropAnalysisBranch();
      break;
  }
}

}  // namespace flumari
