// CPU per second of the video view playing a live 1280 x 720 test pattern at 30 frames a
// second, in overlay and in frames mode, for every widget set built, beside gst-launch-1.0
// drawing the same pattern with ximagesink. Run it under an X server (xvfb-run).
//
//   flumari-bench-view [seconds]   (default 8 seconds a run)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct RunResult {
  bool Ok = false;
  double CpuPerSecond = 0;  // CPU seconds (user + system) per second of wall-clock time
  std::string Output;
};

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the program to its end and measures it (and its children) with wait4.
RunResult Run(const std::vector<std::string>& args, double killAfter) {
  RunResult result;
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return result;
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFd[1], 1);
    close(pipeFd[0]);
    close(pipeFd[1]);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFd[1]);
  if (pid < 0) {
    close(pipeFd[0]);
    return result;
  }
  if (killAfter > 0) {
    // gst-launch-1.0 runs until told to stop.
    usleep(useconds_t(killAfter * 1e6));
    kill(pid, SIGINT);
  }
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0) result.Output.append(buffer, size_t(n));
  close(pipeFd[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  const double wall = Now() - start;
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  result.Ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || killAfter > 0);
  result.CpuPerSecond = wall > 0 ? cpu / wall : 0;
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
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
  const std::string dir = ProgramDirectory();
  const std::string secondsText = std::to_string(seconds);

  const RunResult reference =
      Run({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "!",
           "capsfilter", "caps=video/x-raw,width=1280,height=720,framerate=30/1", "!", "videoconvert", "!",
           "ximagesink"},
          seconds);
  std::printf("live test pattern 1280x720 at 30 fps, view 1280x720, %.0f s a run\n", seconds);
  if (reference.Ok)
    std::printf("%-28s %6.1f %% of a core\n", "gst-launch-1.0 ximagesink", reference.CpuPerSecond * 100);
  else
    std::printf("%-28s failed\n", "gst-launch-1.0 ximagesink");

  for (const char* widgetSet : {"gtk3", "gtk2", "qt5", "qt6"}) {
    const std::string demo = dir + "/flumari-viewdemo-" + widgetSet;
    if (access(demo.c_str(), X_OK) != 0) continue;
    for (const bool canvas : {false, true}) {
      std::vector<std::string> args = {demo, "--size", "1280x720", "--fps", "30", "--view", "1280x720",
                                       "--seconds", secondsText};
      if (canvas) args.push_back("--canvas");
      const RunResult r = Run(args, 0);
      const std::string name = std::string(widgetSet) + (canvas ? " frames" : " overlay");
      if (!r.Ok) {
        std::printf("%-28s failed\n", name.c_str());
        continue;
      }
      int frames = 0, overlay = 0;
      std::sscanf(r.Output.c_str(), "frames=%d overlay=%d", &frames, &overlay);
      std::printf("%-28s %6.1f %% of a core", name.c_str(), r.CpuPerSecond * 100);
      if (reference.Ok && reference.CpuPerSecond > 0)
        std::printf("  (%.2f x the reference)", r.CpuPerSecond / reference.CpuPerSecond);
      if (canvas) std::printf("  %.1f frames painted a second", frames / seconds);
      if (!canvas && !overlay) std::printf("  (overlay was not active)");
      std::printf("\n");
    }
  }
  return 0;
}
