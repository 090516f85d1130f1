// The audio branch: conversion, optional pitch correction, volume and the application's
// audio sink, hung on the audio tee.
#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariEngineTexts.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {

namespace {

constexpr uint64_t kAudioReadyMs = 5000;
constexpr GstClockTime kClockSwitchWait = 2 * GST_SECOND;

// The clock of a PulseAudio stream goes on running while the stream is corked (libpulse 16
// under GStreamer 1.22's pulsesink): after a pause it reads ahead by the time it stood, jumps
// back once the stream runs again, and a pipeline on it stands still that long. pulsesink is
// kept from offering its clock and follows the system clock; autoaudiosink makes its pulsesink
// only on its way to PAUSED, so every element that comes into the branch is looked at.
void KeepPulseClockOut(GstElement* element) {
  if (TGstEngine::ElementFactoryName(element) == "pulsesink") {
    TGstEngine::SetBooleanProperty(element, "provide-clock", false);
    return;
  }
  if (!api::g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(element), api::gst_bin_get_type())) return;
  TGstEngine::ForEachElement(
      api::gst_bin_iterate_elements(GST_BIN_CAST(element)),
      [](TGstEngine*, GObject* child) {
        KeepPulseClockOut(GST_ELEMENT_CAST(child));
        return false;
      },
      nullptr);
}

void BranchElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) noexcept {
  try {
    KeepPulseClockOut(element);
  } catch (...) {
    // A property that cannot be set leaves the sink as it was.
  }
}

void WatchForPulseSinks(GstElement* bin) {
  api::g_signal_connect_data(bin, "deep-element-added", reinterpret_cast<GCallback>(&BranchElementAdded), nullptr,
                             nullptr, static_cast<GConnectFlags>(0));
  KeepPulseClockOut(bin);
}

}  // namespace

bool TGstEngine::PitchCorrectionUsable() {
  {
    base::RecursiveGuard lock(StateLock);
    if (!FAudioPitchCorrection) return false;
  }
  GstObjectRef<GstElementFactory> factory(api::gst_element_factory_find("scaletempo"));
  if (factory) return true;
  bool warn;
  {
    base::RecursiveGuard lock(StateLock);
    warn = !Audio.ScaletempoWarned;
    Audio.ScaletempoWarned = true;
  }
  if (warn)
    ReportWarning(std::string("GStreamer element ") + "scaletempo" +
                  " is not available; the sound keeps no pitch at other playback rates");
  return false;
}

void TGstEngine::OpenAudioBranch(bool asyncHandling) {
  base::RecursiveGuard structure(StructureLock);
  const bool usePitch = PitchCorrectionUsable();
  std::string description = std::string("queue name=") + BranchQueueName(gmkAudio) + " ! audioconvert ! ";
  if (usePitch) description += std::string("scaletempo") + " ! audioconvert ! ";
  description += "audioresample ! volume name=flumari_volume ! " + FAudioSinkDescription;
  TGstMediaKinds kinds;
  kinds.Include(gmkAudio);
  TGstBranchItem* branch =
      OpenBranch(description, kinds, 0, asyncHandling, "", [](TGstBranchItem* b) { WatchForPulseSinks(b->Bin.get()); })
          .release();
  GstElementRef volume(api::gst_bin_get_by_name(GST_BIN_CAST(branch->Bin.get()), "flumari_volume"));
  bool live;
  {
    base::RecursiveGuard lock(StateLock);
    Audio.AudioBranch = branch;
    Audio.AudioBranchBin = RefGstObject(branch->Bin.get());
    Audio.ScaletempoInBranch = usePitch;
    Audio.VolumeElement = volume.get();  // the bin keeps it alive
    live = Live;
  }
  if (live && !branch->Pads.empty() && branch->Pads.front()->Queue != nullptr)
    ApplyLiveQueueLimits(branch->Pads.front()->Queue);
  HandleApplyVolume();
}

// Streaming thread, under the structure lock, while the audio output is built.
void TGstEngine::OpenStartupAudioBranch() {
  try {
    OpenAudioBranch(false);
    base::RecursiveGuard lock(StateLock);
    Audio.AudioReadyDeadline = base::TickMs() + kAudioReadyMs;
  } catch (const std::exception& e) {
    auto item = std::make_unique<TGstCommandItem>();
    item->Command = gecReportAudioFailure;
    item->Text = e.what();
    QueueCommand(std::move(item));
  }
}

// Bus thread.
void TGstEngine::CheckAudioReadyTimeout() {
  FLUMARI_ON_BUS_THREAD();
  {
    base::RecursiveGuard lock(StateLock);
    if (FState != gesStarting || Audio.AudioReadyDeadline == 0 || base::TickMs() < Audio.AudioReadyDeadline) return;
    Audio.AudioReadyDeadline = 0;
  }
  ReportWarning("The audio sink did not become ready in time");
  PostCommand(gecDropAudioBranch);
}

void TGstEngine::DropAudioBranch() {
  bool audioClock;
  {
    base::RecursiveGuard structure(StructureLock);
    TGstBranchItem* branch;
    {
      base::RecursiveGuard lock(StateLock);
      branch = Audio.AudioBranch;
      if (branch == nullptr) return;
      Audio.VolumeElement = nullptr;
      Audio.AudioReadyDeadline = 0;
      Audio.AudioBranch = nullptr;
      audioClock = Audio.AudioClock;
    }
    DetachBranch(branch);
    RemoveBranch(branch);
  }
  if (audioClock) FallBackToSystemClock();
}

void TGstEngine::FallBackToSystemClock() {
  GstElement* pipeline;
  {
    base::RecursiveGuard lock(StateLock);
    Audio.AudioClock = false;
    pipeline = Pipeline.get();
  }
  if (pipeline == nullptr) return;
  bool switchClock;
  {
    base::RecursiveGuard structure(StructureLock);
    GstElement* queue;
    bool live;
    {
      base::RecursiveGuard lock(StateLock);
      queue = RawOutputs[static_cast<int>(gmkAudio)].Queue;
      live = Live;
    }
    if (queue != nullptr && !live) SetObjectProperty(queue, "leaky", "no");
    GstObjectRef<GstClock> clock(api::gst_system_clock_obtain());
    api::gst_pipeline_use_clock(GST_PIPELINE_CAST(pipeline), clock.get());
    // A pipeline that runs on the system clock already (PulseAudio offers none) goes on as it is.
    GstObjectRef<GstClock> currentClock(api::gst_element_get_clock(pipeline));
    switchClock = currentClock && currentClock.get() != clock.get();
  }
  if (!switchClock) return;
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  api::gst_element_get_state(pipeline, &current, &pending, 0);
  if (current != GST_STATE_PLAYING && pending != GST_STATE_PLAYING) return;
  // The new clock is taken when PLAYING is reached again.
  api::gst_element_set_state(pipeline, GST_STATE_PAUSED);
  api::gst_element_get_state(pipeline, nullptr, nullptr, kClockSwitchWait);
  api::gst_element_set_state(pipeline, GST_STATE_PLAYING);
  api::gst_element_get_state(pipeline, nullptr, nullptr, kClockSwitchWait);
}

void TGstEngine::MarkAudioFailed() {
  base::RecursiveGuard lock(StateLock);
  Audio.AudioFailed = true;
}

bool TGstEngine::CanRestartAtPosition() {
  base::RecursiveGuard lock(StateLock);
  return SourceSeekable && !Live && !RecordingBranchExists();
}

void TGstEngine::HandleApplyAudio() {
  FLUMARI_ON_COMMAND_THREAD();
  bool restart = false;
  {
    base::RecursiveGuard structure(StructureLock);
    bool playback, failed, hasTee, hasBranch, audioClock, pipeline, scaletempo;
    TGstEngineState state;
    {
      base::RecursiveGuard lock(StateLock);
      pipeline = Pipeline != nullptr;
      hasTee = RawOutputs[static_cast<int>(gmkAudio)].Tee != nullptr;
      playback = FAudioPlayback;
      failed = Audio.AudioFailed;
      state = FState;
      hasBranch = Audio.AudioBranch != nullptr;
      audioClock = Audio.AudioClock;
      scaletempo = Audio.ScaletempoInBranch;
    }
    if (pipeline && hasTee && playback && !failed && (state == gesPaused || state == gesPlaying) &&
        CanRestartAtPosition())
      restart = (!hasBranch && !audioClock) || (hasBranch && PitchCorrectionUsable() != scaletempo);
  }
  // A seekable file gets the audio clock and the wanted branch from a fresh start.
  if (restart) {
    RestartAtPosition(true);
    return;
  }

  base::RecursiveGuard structure(StructureLock);
  bool playback, failed, hasTee, hasBranch, scaletempo;
  TGstEngineState state;
  {
    base::RecursiveGuard lock(StateLock);
    if (Pipeline == nullptr) return;
    hasTee = RawOutputs[static_cast<int>(gmkAudio)].Tee != nullptr;
    playback = FAudioPlayback;
    failed = Audio.AudioFailed;
    state = FState;
    hasBranch = Audio.AudioBranch != nullptr;
    scaletempo = Audio.ScaletempoInBranch;
  }
  if (!hasTee) return;
  try {
    if (playback && hasBranch && state == gesPlaying && !IsBuffering() && PitchCorrectionUsable() != scaletempo) {
      DropAudioBranch();
      OpenAudioBranch(true);
      return;
    }
    if (hasBranch == playback) return;
    if (playback) {
      if (!failed && state == gesPlaying && !IsBuffering()) OpenAudioBranch(true);
      return;
    }
    DropAudioBranch();
  } catch (const std::exception& e) {
    MarkAudioFailed();
    ReportWarning(kAudioUnavailable + std::string(e.what()));
  }
}

// Command thread, and the streaming thread that opens the start-up audio branch.
void TGstEngine::HandleApplyVolume() {
  GstElement* volume;
  double value;
  bool muted;
  {
    base::RecursiveGuard lock(StateLock);
    volume = Audio.VolumeElement;
    value = FVolume;
    muted = FMuted;
  }
  if (volume == nullptr) return;
  SetDoubleProperty(volume, "volume", value);
  SetBooleanProperty(volume, "mute", muted);
}

}  // namespace flumari
