// The report of a failed GStreamer callback: queued to the command thread as an error, and
// never raising, even when nothing can be allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "tests/engine/EngineHarness.h"

namespace {
// While set, every allocation of this thread fails.
thread_local bool tAllocationFails = false;
}  // namespace

namespace {
void* AllocateOrNull(std::size_t size) noexcept {
  return tAllocationFails ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* AllocateOrThrow(std::size_t size) {
  if (void* memory = AllocateOrNull(size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

// Every unaligned form is replaced together: a form left to the runtime (the sanitizers bring
// their own) would hand out memory that these deletes give to free.
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace flumari {
namespace {

using test::EngineHarness;

TEST(CallbackReport, BecomesTheEnginesError) {
  EngineHarness h;
  h.E().ReportCallbackFailure("A pad could not be linked");
  ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
  const auto error = std::find_if(h.Events.begin(), h.Events.end(), [](const auto& e) { return e.Kind == geeError; });
  EXPECT_EQ(error->Message.Text, "A pad could not be linked");
  EXPECT_EQ(h.WrongSender, 0);
}

// A callback's handler failed because memory ran out: the report cannot be queued either, and
// what the plain posting raises stays inside the report, which is lost.
TEST(CallbackReport, LostWithoutRaisingWhenNothingCanBeAllocated) {
  EngineHarness h;
  tAllocationFails = true;
  EXPECT_THROW(h.E().PostErrorReport("posted"), std::bad_alloc);
  h.E().ReportCallbackFailure("reported");
  tAllocationFails = false;
  h.PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(h.Events.empty()) << h.Describe();
  // The engine goes on: the next report arrives.
  h.E().ReportCallbackFailure("reported later");
  ASSERT_TRUE(h.WaitForKind(geeError)) << h.Describe();
}

}  // namespace
}  // namespace flumari
