#include "Workers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>

extern char** environ;

namespace flumari::zxing_adapter {

namespace {

constexpr const char* WorkerName = "flumari-zxing-worker";
constexpr size_t MaxWorkers = 16;
// A read of a very large picture takes seconds; a worker that takes this long is stuck.
constexpr int ReplyTimeoutMs = 120000;

struct Worker {
  pid_t Pid = -1;
  int Socket = -1;
};

std::mutex PoolLock;
std::condition_variable PoolChanged;
std::vector<Worker> Idle;
size_t Running = 0;                 // idle and busy
std::atomic<bool> Unavailable{false};  // the worker program is not there

// A child made by fork alone must not talk to its parent's workers: it starts its own.
void ForgetWorkersInChild() {
  new (&PoolLock) std::mutex();
  for (const Worker& worker : Idle) close(worker.Socket);
  Idle.clear();
  Running = 0;
}

[[maybe_unused]] const bool ForkHandlerInstalled = pthread_atfork(nullptr, nullptr, ForgetWorkersInChild) == 0;

// The worker program lies next to this library.
std::string WorkerPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReadInWorker), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  const std::string library = info.dli_fname;
  const size_t slash = library.rfind('/');
  return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/" + WorkerName;
}

bool Start(Worker& worker) {
  const std::string path = WorkerPath();
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    Unavailable = true;  // not installed beside the library: every read stays here
    return false;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  // The worker's end becomes its descriptor 3; dup2 onto itself would keep close-on-exec.
  if (ends[1] == 3) {
    const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    close(ends[1]);
    ends[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  // 1.4's assertion message is expected now and then; the program's terminal is not for it.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int failed = ends[1] < 0 ? -1 : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    return false;
  }
  worker.Pid = pid;
  worker.Socket = ends[0];
  return true;
}

void Stop(const Worker& worker) {
  kill(worker.Pid, SIGKILL);
  close(worker.Socket);
  while (waitpid(worker.Pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// An idle worker, or a new one; false when none can be started.
bool Acquire(Worker& worker) {
  std::unique_lock<std::mutex> lock(PoolLock);
  PoolChanged.wait(lock, [] { return !Idle.empty() || Running < MaxWorkers; });
  if (!Idle.empty()) {
    worker = Idle.back();
    Idle.pop_back();
    return true;
  }
  ++Running;
  lock.unlock();
  if (Start(worker)) return true;
  lock.lock();
  --Running;
  PoolChanged.notify_one();
  return false;
}

void Release(const Worker& worker, bool healthy) {
  if (!healthy) Stop(worker);
  std::lock_guard<std::mutex> lock(PoolLock);
  if (healthy)
    Idle.push_back(worker);
  else
    --Running;
  PoolChanged.notify_one();
}

}  // namespace

bool ReadInWorker(const ReadRequest& request, std::vector<FoundCode>& codes, std::string& error,
                  bool& started) {
  started = false;
  // An idle worker may have ended meanwhile (a signal to the process group): then the
  // picture goes to a new one, since the old one never saw it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (Unavailable) return false;
    Worker worker;
    if (!Acquire(worker)) return false;
    started = true;
    if (!SendRequest(worker.Socket, request)) {
      Release(worker, false);
      continue;
    }
    const bool answered = ReceiveReply(worker.Socket, ReplyTimeoutMs, codes, error);
    Release(worker, answered);
    return answered;
  }
  return false;
}

}  // namespace flumari::zxing_adapter
