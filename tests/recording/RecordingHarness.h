// The engine harness with the record-file events written down as well, for the tests that
// record what an engine plays.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ThreadQueue.h"
#include "engine/FlumariEngine.h"
#include "tests/engine/EngineHarness.h"
#include "tests/fixtures/FixtureSupport.h"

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
  // Ends the recording, waits for the file's final result, then stops playback.
  ::testing::AssertionResult FinishRecordingAndStop() {
    E().StopRecording();
    if (!WaitForFinalResult()) return ::testing::AssertionFailure() << "no final result of the recording\n" << Describe();
    E().Stop();
    if (!WaitForState(gesStopped)) return ::testing::AssertionFailure() << "playback did not stop\n" << Describe();
    return ::testing::AssertionSuccess();
  }
  void PumpFor(uint32_t ms) { base::ThreadQueue::Instance().PumpFor(ms); }
  // Asks a running recording to go on in a new file.
  void RotateTo(const std::string& fileName) {
    E().Recorder().SetFileName(fileName);
    E().StartRecording();
  }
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

// `ffmpegErrors` without the complaints of ffmpeg's own output: its null muxer says "non
// monotonically increasing dts" when a variable frame rate, or a live stream's clock settling,
// rounds two pictures onto one tick of the nominal rate. ffmpeg's own copies of such files draw
// the same words; they say nothing of how the file decodes.
inline std::string WithoutOutputTimingComplaints(const std::string& ffmpegErrors) {
  std::string kept;
  size_t from = 0;
  while (from < ffmpegErrors.size()) {
    size_t end = ffmpegErrors.find('\n', from);
    if (end == std::string::npos) end = ffmpegErrors.size();
    const std::string line = ffmpegErrors.substr(from, end - from);
    if (line.find("non monotonically increasing dts to muxer") == std::string::npos) {
      if (!kept.empty()) kept += '\n';
      kept += line;
    }
    from = end + 1;
  }
  return kept;
}

// What a full decode of the file by ffmpeg reports: "" when every packet decodes cleanly.
inline std::string DecodeErrors(const std::string& path) {
  std::string out;
  if (FILE* pipe = popen(("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) out += line;
    if (pclose(pipe) != 0 && out.empty()) out = "ffmpeg failed on " + path;
  }
  return WithoutOutputTimingComplaints(out);
}

// What `command` prints on both its outputs, without the final line ends.
inline std::string CommandOutput(const std::string& command) { return ShellOutput(command + " 2>&1"); }

// What a strict decode of every stream of the file reports: "" when it decodes without a
// complaint and ffmpeg exits cleanly.
inline std::string StrictDecodeErrors(const std::string& path) {
  std::string out = CommandOutput("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + path +
                                  "' -f null - 2>&1; echo \"rc=$?\"");
  const size_t rc = out.rfind("rc=");
  const bool exitedCleanly = rc != std::string::npos && out.compare(rc, std::string::npos, "rc=0") == 0;
  if (rc != std::string::npos) out.erase(rc);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out = WithoutOutputTimingComplaints(out);
  return out.empty() && !exitedCleanly ? "ffmpeg failed on " + path : out;
}

// The files in `folder` whose names begin with `prefix`, in name order.
inline std::vector<std::string> RecordedFiles(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> files;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0) files.push_back(folder + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Seconds from the first packet of the file's first stream of `type` ("v" or "a") to the end of
// its last, as ffprobe reads the packets (containers differ in the stream lengths they store);
// -1 without such a stream.
inline double StreamLength(const std::string& path, const char* type) {
  const std::string command = std::string("ffprobe -v error -select_streams ") + type +
                              ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "' 2>/dev/null";
  double first = 0, end = 0;
  bool any = false;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    double pts = 0, duration = 0;
    char line[128];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      if (std::sscanf(line, "%lf,%lf", &pts, &duration) < 1) continue;
      if (!any || pts < first) first = pts;
      if (!any || pts + duration > end) end = pts + duration;
      any = true;
    }
    pclose(pipe);
  }
  return any ? end - first : -1;
}

// The loudest sample, in dB below full scale, that ffmpeg decodes from the file's sound between
// `from` and `from + seconds`; kNoSound when nothing is heard there (digital silence, or no
// sound at all in the span).
constexpr double kNoSound = -1000;
inline double LoudestSound(const std::string& path, double from, double seconds) {
  const std::string command = "ffmpeg -nostdin -v info -ss " + std::to_string(from) + " -t " + std::to_string(seconds) +
                              " -i '" + path + "' -vn -af volumedetect -f null - 2>&1";
  double loudest = kNoSound;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr)
      if (const char* at = std::strstr(line, "max_volume: ")) loudest = std::atof(at + 12);
    pclose(pipe);
  }
  // ffmpeg tells digital silence as -91 dB.
  return loudest <= -90 ? kNoSound : loudest;
}

inline void SetUpRecorder(EngineHarness& h, const std::string& fileName, TGstRecordMode mode) {
  TGstRecorderSettings& r = h.E().Recorder();
  r.SetFileName(fileName);
  r.Video().SetMode(mode);
  r.Audio().SetMode(mode);
}

}  // namespace flumari::test
