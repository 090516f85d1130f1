// CPU of the video view playing a live 1280 x 720 test pattern at 30 frames a second in a
// 1280 x 720 view, in overlay and in frames mode, for every widget set built, against
// gst-launch-1.0 drawing the same pattern with ximagesink. Both sides are whole processes
// started the same way on a private Xvfb of this benchmark and measured over the same window
// after their start-up, and the X server's CPU in that window counts beside the program's.
// Pairs are interleaved (the order alternates) and the median and spread of the per-pair
// ratios are printed.
//
//   flumari-bench-view [--display N] [seconds per run (6)] [pairs (5)]
//                      [widget sets, e.g. gtk3 qt5 (all)]
//
// The private Xvfb takes display :N when given (and fails if it is taken), else the first free
// one from :70.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchStats.h"

using flumari::bench::Series;
using flumari::bench::MedianSpread;

namespace {

constexpr double Settle = 2.0;  // seconds of start-up left out of every run
// The demo runs this much longer than the measurement, so that a loaded machine's late wake-up
// at the end of the window does not find it gone and drop the run.
constexpr double Overrun = 1.0;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds a process has used, all its threads together, from /proc/<pid>/task/*/schedstat
// (nanoseconds, finer than the clock ticks of /proc/<pid>/stat).
double ProcessCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  double ns = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double taskNs = 0;
    if (stat >> taskNs) ns += taskNs;
  }
  closedir(dir);
  return ns * 1e-9;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& display, int outputFd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (outputFd >= 0) dup2(outputFd, 1);
    if (!freopen("/dev/null", "w", stderr)) _exit(126);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A private X server, so that its CPU is this benchmark's alone.
class XServer {
 public:
  // number < 0: the first free display from :70.
  explicit XServer(int number) {
    if (number >= 0) {
      Start(number);
      return;
    }
    for (number = 70; number < 100 && Pid <= 0; ++number) {
      if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) continue;
      Start(number);
    }
  }
  ~XServer() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
  pid_t Pid = -1;
  std::string Display;

 private:
  void Start(int number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    Display = ":" + std::to_string(number);
    Pid = Spawn({"Xvfb", Display, "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp"}, "", -1);
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) usleep(50000);
    // Gone already: the display was taken, or Xvfb could not start.
    if (waitpid(Pid, nullptr, WNOHANG) != 0) Pid = -1;
  }
};

struct RunResult {
  bool Ok = false;
  double Program = 0;  // CPU seconds per second of wall-clock time
  double Server = 0;   // the X server's, over the same time
  std::string Output;
};

// Starts the program, lets it settle for `settle` seconds (start-up is not what is measured),
// measures it and the X server for `window` seconds, then stops it with SIGINT, or waits for it
// to end by itself.
RunResult Run(const std::vector<std::string>& args, double settle, double window, bool interrupt,
              const XServer& server) {
  RunResult result;
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return result;
  const pid_t pid = Spawn(args, server.Display, pipeFd[1]);
  close(pipeFd[1]);
  if (pid < 0) {
    close(pipeFd[0]);
    return result;
  }
  usleep(useconds_t(settle * 1e6));
  const double programBefore = ProcessCpuSeconds(pid), serverBefore = ProcessCpuSeconds(server.Pid);
  const double start = Now();
  usleep(useconds_t(window * 1e6));
  const double programAfter = ProcessCpuSeconds(pid), serverAfter = ProcessCpuSeconds(server.Pid);
  const double wall = Now() - start;
  // Still running at the end of the window: the figures hold.
  result.Ok = programBefore >= 0 && programAfter >= 0 && waitpid(pid, nullptr, WNOHANG) == 0;
  result.Program = (programAfter - programBefore) / wall;
  result.Server = (serverAfter - serverBefore) / wall;
  if (interrupt) kill(pid, SIGINT);
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0) result.Output.append(buffer, size_t(n));
  close(pipeFd[0]);
  waitpid(pid, nullptr, 0);
  return result;
}

std::string ProgramDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, size_t(n));
  return p.substr(0, p.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  int displayNumber = -1;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--display" && i + 1 < argc)
      displayNumber = std::atoi(argv[i + 1] + (argv[i + 1][0] == ':' ? 1 : 0)), ++i;
    else
      positional.push_back(arg);
  }
  const double seconds = positional.size() > 0 ? std::atof(positional[0].c_str()) : 6.0;
  const int pairs = positional.size() > 1 ? std::max(5, std::atoi(positional[1].c_str())) : 5;
  std::vector<std::string> widgetSets(positional.begin() + std::min<size_t>(2, positional.size()),
                                      positional.end());
  if (widgetSets.empty()) widgetSets = {"gtk3", "gtk2", "qt5", "qt6"};

  XServer server(displayNumber);
  if (server.Pid <= 0) {
    std::fprintf(stderr, displayNumber >= 0 ? "Xvfb could not be started on display :%d\n"
                                            : "Xvfb could not be started on a free display\n",
                 displayNumber);
    return 1;
  }
  const std::string dir = ProgramDirectory();
  const std::vector<std::string> reference = {
      "gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!", "capsfilter",
      "caps=video/x-raw,width=1280,height=720,framerate=30/1", "!", "videoconvert", "!", "ximagesink"};
  std::printf("live test pattern 1280x720 at 30 fps, view 1280x720, %.0f s a run after %.0f s of start-up, %d pairs;\n"
              "CPU in %% of a core, "
              "program + X server; ratio = (program + X server) / (gst-launch-1.0 ximagesink + X server),\n"
              "median (min .. max) of the pairs\n",
              seconds, Settle, pairs);
  std::printf("%-14s %-26s %-26s %-22s %-22s %s\n", "view", "program + X", "reference + X", "ratio", "program only",
              "X server only");

  for (const std::string& widgetSet : widgetSets) {
    const std::string demo = dir + "/flumari-viewdemo-" + widgetSet;
    if (access(demo.c_str(), X_OK) != 0) continue;
    for (const bool frames : {false, true}) {
      // The demo reports its painted frames when it quits by itself, just after the window.
      std::vector<std::string> args = {demo, "--size", "1280x720", "--fps", "30", "--view", "1280x720",
                                       "--seconds", std::to_string(Settle + seconds + Overrun)};
      if (frames) args.push_back("--canvas");
      Series program, referenceCpu, ratio, programRatio, serverRatio, painted;
      bool overlayInactive = false;
      for (int pair = 0; pair < pairs; ++pair) {
        RunResult r, ref;
        for (int side = 0; side < 2; ++side) {
          if ((side == 0) == (pair % 2 == 0))
            ref = Run(reference, Settle, seconds, true, server);
          else
            r = Run(args, Settle, seconds, false, server);
        }
        if (!r.Ok || !ref.Ok || ref.Program + ref.Server <= 0) continue;
        int frameCount = 0, overlay = 0;
        std::sscanf(r.Output.c_str(), "frames=%d overlay=%d", &frameCount, &overlay);
        overlayInactive |= !frames && !overlay;
        painted.Add(frameCount / (Settle + seconds + Overrun));
        program.Add((r.Program + r.Server) * 100);
        referenceCpu.Add((ref.Program + ref.Server) * 100);
        ratio.Add((r.Program + r.Server) / (ref.Program + ref.Server));
        programRatio.Add(ref.Program > 0 ? r.Program / ref.Program : 0);
        serverRatio.Add(ref.Server > 0 ? r.Server / ref.Server : 0);
      }
      const std::string name = widgetSet + (frames ? " frames" : " overlay");
      if (ratio.Ms.empty()) {
        std::printf("%-14s failed\n", name.c_str());
        continue;
      }
      std::printf("%-14s %-26s %-26s %-22s %-22s %s", name.c_str(), MedianSpread(program, "%.1f").c_str(),
                  MedianSpread(referenceCpu, "%.1f").c_str(), MedianSpread(ratio, "%.2f").c_str(),
                  MedianSpread(programRatio, "%.2f").c_str(), MedianSpread(serverRatio, "%.2f").c_str());
      if (frames) std::printf("  %.1f frames painted a second", painted.Quantile(0.5));
      if (overlayInactive) std::printf("  (overlay was not active)");
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
