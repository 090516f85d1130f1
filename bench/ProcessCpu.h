// CPU time of this process, of the calling thread and of the child processes (the zxing
// workers, which whole-process figures of this one miss while they live).
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace flumari::bench {

inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double SelfCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

// CPU ms of one process from /proc/<pid>/schedstat (nanoseconds on a CPU, finer than the
// clock ticks of /proc/<pid>/stat); -1 when it is gone.
inline double ProcessCpuMs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  if (!(stat >> ns)) return -1;
  return ns / 1e6;
}

// CPU ms of the children of this process: every living one by pid (each thread lists the
// children it started), and all those that ended and were waited for, together.
struct ChildrenCpu {
  std::map<int, double> Living;
  double Ended = 0;
};

inline ChildrenCpu ChildrenCpuMs() {
  ChildrenCpu cpu;
  rusage ended{};
  getrusage(RUSAGE_CHILDREN, &ended);
  cpu.Ended = ended.ru_utime.tv_sec * 1e3 + ended.ru_utime.tv_usec / 1e3 +
              ended.ru_stime.tv_sec * 1e3 + ended.ru_stime.tv_usec / 1e3;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return cpu;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + entry->d_name + "/children");
    int pid = 0;
    while (children >> pid) {
      const double ms = ProcessCpuMs(pid);
      if (ms >= 0) cpu.Living[pid] = ms;
    }
  }
  closedir(tasks);
  return cpu;
}

// What the children used since `before`: a child started meanwhile counts from nothing, and
// one that ended meanwhile (a worker that died mid-read) with what it used after `before`,
// from its total among the ended children.
inline double ChildrenCpuSince(const ChildrenCpu& before) {
  const ChildrenCpu now = ChildrenCpuMs();
  double total = now.Ended - before.Ended;
  for (const auto& [pid, ms] : now.Living) {
    const auto old = before.Living.find(pid);
    total += ms - (old != before.Living.end() ? old->second : 0.0);
  }
  for (const auto& [pid, ms] : before.Living)
    if (now.Living.count(pid) == 0) total -= ms;  // its total is in now.Ended
  return total;
}

}  // namespace flumari::bench
