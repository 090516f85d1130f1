#include "Workers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

extern char** environ;

namespace flumari::zxing_adapter {

namespace {

constexpr const char* WorkerName = "flumari-zxing-worker";
constexpr size_t MaxWorkers = 16;

struct Worker {
  pid_t Pid = -1;
  int Socket = -1;
};

std::mutex PoolLock;
std::condition_variable PoolChanged;
// Never destroyed: a read that its caller left may still hand back a worker during exit.
std::vector<Worker>& Idle = *new std::vector<Worker>();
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

std::string SystemError(const char* what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

bool Start(Worker& worker, std::string& error) {
  const std::string path = WorkerPath();
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    Unavailable = true;  // not installed beside the library: no read can go to a worker
    error = "the zxing-cpp worker program " + (path.empty() ? std::string(WorkerName) : path) +
            " is missing";
    return false;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = SystemError("no socket for a zxing-cpp worker", errno);
    return false;
  }
  // The worker's end becomes its descriptor 3; dup2 onto itself would keep close-on-exec.
  if (ends[1] == 3) {
    const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    close(ends[1]);
    ends[1] = moved;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  // The worker keeps only its socket: an idle worker lives as long as the program, and any
  // other descriptor it held (a file, a pipe's writing end, the terminal) would be held as
  // long. 1.4's assertion message is expected now and then; it goes nowhere.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int failed = ends[1] < 0 ? -1 : posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (ends[1] >= 0) close(ends[1]);
  if (failed != 0) {
    close(ends[0]);
    error = SystemError(("the zxing-cpp worker " + path + " could not be started").c_str(),
                        failed > 0 ? failed : EMFILE);
    return false;
  }
  worker.Pid = pid;
  worker.Socket = ends[0];
  return true;
}

// Ends the worker (a stopped one too) and answers how it ended.
std::string Stop(const Worker& worker) {
  // A worker that died by itself is reaped as it is: its own signal names the fault.
  int status = 0;
  pid_t reaped = waitpid(worker.Pid, &status, WNOHANG);
  if (reaped == 0) {
    kill(worker.Pid, SIGKILL);
    while ((reaped = waitpid(worker.Pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  close(worker.Socket);
  if (reaped != worker.Pid) return "it could not be waited for";
  if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                  strsignal(WTERMSIG(status)) + ")";
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// An idle worker, or a new one; false when none can be started.
bool Acquire(Worker& worker, std::string& error) {
  std::unique_lock<std::mutex> lock(PoolLock);
  PoolChanged.wait(lock, [] { return !Idle.empty() || Running < MaxWorkers; });
  if (!Idle.empty()) {
    worker = Idle.back();
    Idle.pop_back();
    return true;
  }
  ++Running;
  lock.unlock();
  if (Start(worker, error)) return true;
  lock.lock();
  --Running;
  PoolChanged.notify_one();
  return false;
}

// A healthy worker waits for the next request; any other is ended. Answers how it ended.
std::string Release(const Worker& worker, bool healthy) {
  const std::string ending = healthy ? std::string() : Stop(worker);
  std::lock_guard<std::mutex> lock(PoolLock);
  if (healthy)
    Idle.push_back(worker);
  else
    --Running;
  PoolChanged.notify_one();
  return ending;
}

// How long a worker may take over a picture of `pixels` before it counts as hung: 1.4 reads
// a 1920 x 1080 picture with every option in well under a second; this leaves room for a
// loaded machine and a worker that has to start first.
int ReplyTimeoutMs(int64_t pixels) { return int(std::min<int64_t>(2000 + pixels / 1000, 60000)); }

// Why a reply's codes cannot be read from the picture: a corner far outside it (a whole
// picture's size beyond an edge) is no reading of it. Empty when they can.
std::string MisplacedCode(const std::vector<FoundCode>& codes, const ReadRequest& request) {
  const int64_t w = request.Width, h = request.Height;
  for (const FoundCode& code : codes)
    for (const ZXing_PointI& p : {code.Position.topLeft, code.Position.topRight, code.Position.bottomRight,
                                  code.Position.bottomLeft})
      if (p.x < -w || p.x > 2 * w || p.y < -h || p.y > 2 * h)
        return "a code of it lies at " + std::to_string(p.x) + ", " + std::to_string(p.y) +
               ", far outside the picture";
  return std::string();
}

}  // namespace

WorkerOutcome ReadInWorker(const ReadRequest& request, std::vector<FoundCode>& codes, std::string& error) {
  // An idle worker may have ended meanwhile (a signal to the process group): then the
  // picture goes to a new one, since the old one never saw it.
  for (int attempt = 0;; ++attempt) {
    if (Unavailable) {
      error = "the zxing-cpp worker program " + WorkerPath() + " is missing";
      return WorkerOutcome::Missing;
    }
    Worker worker;
    if (!Acquire(worker, error)) return WorkerOutcome::Missing;
    const int timeoutMs = ReplyTimeoutMs(int64_t(request.Width) * request.Height);
    if (!SendRequest(worker.Socket, request, timeoutMs)) {
      const std::string ending = Release(worker, false);
      if (attempt == 0) continue;
      error = "the zxing-cpp worker " + std::to_string(worker.Pid) + " took no picture: " + ending;
      return WorkerOutcome::Died;
    }
    std::string fault;
    ReplyStatus reply = ReceiveReply(worker.Socket, timeoutMs,
                                     MaxReplyBytes(int64_t(request.Width) * request.Height), codes,
                                     error, fault);
    if (reply == ReplyStatus::Complete && !(fault = MisplacedCode(codes, request)).empty())
      reply = ReplyStatus::Bad;
    const bool answered = reply == ReplyStatus::Complete;
    const std::string ending = Release(worker, answered);
    if (answered) return WorkerOutcome::Answered;
    codes.clear();
    const std::string size = std::to_string(request.Width) + " x " + std::to_string(request.Height);
    if (reply == ReplyStatus::TimedOut) {
      error = "the zxing-cpp worker " + std::to_string(worker.Pid) + " gave no answer on a " + size +
              " picture within " + std::to_string(timeoutMs) + " ms and was ended";
      return WorkerOutcome::Hung;
    }
    if (reply == ReplyStatus::Bad) {
      error = "the zxing-cpp worker " + std::to_string(worker.Pid) + " sent a bad reply on a " + size +
              " picture (" + fault + ") and was ended";
      return WorkerOutcome::Died;
    }
    error = "the zxing-cpp worker " + std::to_string(worker.Pid) + " ended on a " + size + " picture: " + ending;
    return WorkerOutcome::Died;
  }
}

}  // namespace flumari::zxing_adapter
