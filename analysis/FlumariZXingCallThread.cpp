#include "analysis/FlumariZXingCallThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace flumari::zxing_calls {

namespace {

struct Helper {
  std::mutex Lock;
  std::condition_variable Wake;
  std::function<void()> Next;
  bool Quit = false;

  void Loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(Lock);
        Wake.wait(lock, [this] { return Next || Quit; });
        if (!Next) return;
        work = std::move(Next);
        Next = nullptr;
      }
      work();
    }
  }

  void End() {
    std::lock_guard<std::mutex> guard(Lock);
    Quit = true;
    Wake.notify_one();
  }
};

// The helper of this thread, ended and joined when the thread ends (so that no thread is
// still winding down while the process exits). A helper whose call was left is detached.
struct OwnHelper {
  std::shared_ptr<Helper> Current;
  std::thread Thread;
  ~OwnHelper() {
    if (!Current) return;
    Current->End();
    Thread.join();
  }
};
thread_local OwnHelper Own;

}  // namespace

bool Start(std::function<void()> work) {
  if (!Own.Current) {
    auto helper = std::make_shared<Helper>();
    try {
      Own.Thread = std::thread([helper] { helper->Loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    Own.Current = std::move(helper);
  }
  std::lock_guard<std::mutex> guard(Own.Current->Lock);
  Own.Current->Next = std::move(work);
  Own.Current->Wake.notify_one();
  return true;
}

void Abandon() {
  if (!Own.Current) return;
  Own.Current->End();
  Own.Current.reset();
  Own.Thread.detach();
}

}  // namespace flumari::zxing_calls
