// A PulseAudio server of the test's own with a null source and a null sink, whose sources
// GStreamer's PulseAudio device provider lists as real capture devices.
#pragma once

#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/TempDir.h"

namespace flumari::test {

class PulseServer {
 public:
  static constexpr const char* SourceName = "flumari_null_source";
  static constexpr const char* MonitorName = "flumari_null_sink.monitor";

  // Starts the server on PulseSocketPath() and returns once it accepts connections, its
  // devices made; throws FixtureError when it does not come up.
  PulseServer();
  ~PulseServer();
  // Ends the server at once by its process id, as a crashing sound server does.
  void Kill();

  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

 private:
  TempDir Home{"flumari-pulse"};
  ChildProcess Daemon;
};

}  // namespace flumari::test
