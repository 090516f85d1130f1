// The engine harness with the record-file events written down as well, for the tests that
// record what an engine plays.
#pragma once

#include <string>
#include <vector>

#include "base/ThreadQueue.h"
#include "engine/FlumariEngine.h"
#include "tests/engine/EngineHarness.h"

namespace flumari::test {

struct FileEvent {
  std::string Name;
  TGstRecordFileStatus Status;
};

struct RecordingHarness : EngineHarness {
  RecordingHarness() {
    E().OnRecordFile = [this](void*, const std::string& name, TGstRecordFileStatus status) {
      Files.push_back({name, status});
    };
  }
  bool WaitForFinalResult(uint32_t timeoutMs = 20000) {
    return PumpUntil([&] { return !Files.empty() && IsRecordingEndedStatus(Files.back().Status); }, timeoutMs);
  }
  void PumpFor(uint32_t ms) { base::ThreadQueue::Instance().PumpFor(ms); }
  std::string FirstError() const {
    for (const SeenEvent& e : Events)
      if (e.Kind == geeError) return e.Message.Text;
    return {};
  }
  bool HasMessage(TGstEventKind kind, const std::string& text) const {
    for (const SeenEvent& e : Events)
      if (e.Kind == kind && e.Message.Text.find(text) != std::string::npos) return true;
    return false;
  }
  std::string Texts(TGstEventKind kind) const {
    std::string all;
    for (const SeenEvent& e : Events)
      if (e.Kind == kind) all += e.Message.Text + "\n";
    return all;
  }
  std::vector<FileEvent> Files;
};

inline void SetUpRecorder(EngineHarness& h, const std::string& fileName, TGstRecordMode mode) {
  TGstRecorderSettings& r = h.E().Recorder();
  r.SetFileName(fileName);
  r.Video().SetMode(mode);
  r.Audio().SetMode(mode);
}

}  // namespace flumari::test
