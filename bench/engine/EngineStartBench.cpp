// Time from Play to the playing state, for the built-in test source and a local file, against
// gst-launch-1.0 running the equivalent pipeline in the same run; and the CPU an idle engine
// uses while stopped and while paused.
//
//   flumari-bench-engine [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ThreadQueue.h"
#include "base/Tick.h"
#include "engine/FlumariEngine.h"
#include "engine/FlumariSource.h"
#include "tests/fixtures/FixtureSupport.h"
#include "tests/fixtures/MediaFiles.h"

extern char** environ;

namespace {

using namespace flumari;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double NowMs() { return static_cast<double>(base::MonotonicNs()) / 1e6; }

// Milliseconds from Play to the delivered playing state, with a fresh engine.
double EnginePlayToPlaying(const std::function<void(TGstSourceSettings&)>& setup) {
  TGstEngine engine;
  setup(engine.Source());
  bool playing = false, failed = false;
  engine.OnStateChanged = [&](void*, TGstEngineState, TGstEngineState state) { playing = state == gesPlaying; };
  engine.OnError = [&](void*, const TGstEngineMessage& m) {
    std::fprintf(stderr, "engine error: %s\n", m.Text.c_str());
    failed = true;
  };
  const double start = NowMs();
  engine.Play();
  base::ThreadQueue::Instance().PumpUntil([&] { return playing || failed; }, 20000);
  const double elapsed = NowMs() - start;
  return failed ? -1 : elapsed;
}

struct LaunchTimes {
  double Total = -1;     // process start to the playing clock
  double Pipeline = -1;  // "Setting pipeline to PAUSED" to the playing clock
};

// Runs gst-launch-1.0 with `pipeline` until it reports the clock that PLAYING selects.
LaunchTimes GstLaunchToPlaying(const std::string& pipeline) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string command = "exec gst-launch-1.0 " + pipeline;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  LaunchTimes times;
  const double start = NowMs();
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  double pausedAt = -1;
  char buffer[4096];
  while (pid > 0) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (pausedAt < 0 && output.find("Setting pipeline to PAUSED") != std::string::npos) pausedAt = NowMs();
    if (output.find("New clock") != std::string::npos) {
      const double now = NowMs();
      times.Total = now - start;
      times.Pipeline = pausedAt < 0 ? -1 : now - pausedAt;
      break;
    }
  }
  close(fds[0]);
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (times.Total < 0) std::fprintf(stderr, "gst-launch-1.0 did not play:\n%s\n", output.c_str());
  return times;
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

// CPU milliseconds the process uses per second while the user-interface thread sleeps
// (the headless pump itself wakes every 20 ms, so it is not run meanwhile).
// CPU nanoseconds of each thread of this process, by "tid name".
std::map<std::string, long long> ThreadCpuNs() {
  std::map<std::string, long long> cpu;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + entry->d_name;
      std::string name = flumari::test::ReadFile(task + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      cpu[std::string(entry->d_name) + " " + name] = std::atoll(flumari::test::ReadFile(task + "/schedstat").c_str());
    }
    closedir(dir);
  }
  return cpu;
}

double IdleCpuPerSecond(uint32_t ms) {
  const auto threadsBefore = ThreadCpuNs();
  const double before = CpuMs();
  usleep(ms * 1000);
  const double result = (CpuMs() - before) * 1000.0 / ms;
  for (const auto& [thread, ns] : ThreadCpuNs()) {
    const auto old = threadsBefore.find(thread);
    const long long used = ns - (old == threadsBefore.end() ? 0 : old->second);
    if (used > 100000) std::printf("  thread %s: %.2f ms\n", thread.c_str(), used / 1e6);
  }
  return result;
}

// The reference inside this process: the same pipeline text through gst_parse_launch, set
// PLAYING, until the bus reports PLAYING; the parse counts, as the engine builds its pipeline
// after Play too.
double InProcessPlayToPlaying(const std::string& description) {
  const double start = NowMs();
  GError* error = nullptr;
  GstElement* pipeline = api::gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) api::g_error_free(error);
  if (pipeline == nullptr) return -1;
  GstBus* bus = api::gst_element_get_bus(pipeline);
  api::gst_element_set_state(pipeline, GST_STATE_PLAYING);
  double elapsed = -1;
  for (;;) {
    GstMessage* message = api::gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_ERROR));
    if (message == nullptr) break;
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    GstState oldState, newState, pending;
    bool playing = false;
    if (!error && GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(pipeline)) {
      api::gst_message_parse_state_changed(message, &oldState, &newState, &pending);
      playing = newState == GST_STATE_PLAYING;
    }
    api::gst_mini_object_unref(GST_MINI_OBJECT_CAST(message));
    if (error) break;
    if (playing) {
      elapsed = NowMs() - start;
      break;
    }
  }
  api::gst_element_set_state(pipeline, GST_STATE_NULL);
  api::gst_object_unref(bus);
  api::gst_object_unref(pipeline);
  return elapsed;
}

void Compare(const char* name, int runs, const std::function<void(TGstSourceSettings&)>& setup,
             const std::string& launchPipeline) {
  std::vector<double> engine, total, reference;
  const double cold = EnginePlayToPlaying(setup);
  for (int i = 0; i < runs; ++i) {
    engine.push_back(EnginePlayToPlaying(setup));
    reference.push_back(InProcessPlayToPlaying(launchPipeline));
    total.push_back(GstLaunchToPlaying(launchPipeline).Total);
  }
  const double e = Median(engine), t = Median(total), r = Median(reference);
  std::printf("%-12s engine Play->playing:         median %6.1f ms (first run, loading GStreamer: %.1f ms)\n", name,
              e, cold);
  std::printf("%-12s same pipeline, parse+PLAYING: median %6.1f ms   ratio engine / it: %.2f\n", name, r,
              r > 0 ? e / r : 0);
  std::printf("%-12s gst-launch-1.0 start->clock:  median %6.1f ms   ratio engine / it: %.2f\n", name, t,
              t > 0 ? e / t : 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string file = flumari::test::MediaFile(flumari::test::MediaKind::Mp4H264Aac, 5.0);

  Compare("test source", runs, [](TGstSourceSettings& s) { s.SetKind(gskTest); },
          std::string(TestSourceDescription).replace(std::string(TestSourceDescription).find(" audiotestsrc"), 0,
                                                     " ! tee ! queue ! fakesink sync=false") +
              " ! tee ! queue ! fakesink sync=false");
  Compare("local file", runs,
          [&](TGstSourceSettings& s) {
            s.SetKind(gskFile);
            s.SetLocation(file);
          },
          "uridecodebin uri=file://" + file +
              " name=d d. ! tee ! queue ! fakesink sync=true d. ! tee ! queue ! fakesink sync=true");

  // Idle engines: stopped after playing, and paused on a file.
  {
    TGstEngine engine;
    engine.Source().SetKind(gskTest);
    TGstEngineState state = gesStopped;
    engine.OnStateChanged = [&](void*, TGstEngineState, TGstEngineState s) { state = s; };
    engine.Play();
    base::ThreadQueue::Instance().PumpUntil([&] { return state == gesPlaying; }, 20000);
    engine.Stop();
    base::ThreadQueue::Instance().PumpUntil([&] { return state == gesStopped; }, 20000);
    std::printf("idle stopped engine: %.2f ms CPU per second\n", IdleCpuPerSecond(3000));
    engine.Source().SetKind(gskFile);
    engine.Source().SetLocation(file);
    engine.Pause();
    base::ThreadQueue::Instance().PumpUntil([&] { return state == gesPaused; }, 20000);
    std::printf("idle paused engine:  %.2f ms CPU per second\n", IdleCpuPerSecond(3000));
  }
  return 0;
}
