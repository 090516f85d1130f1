// The engine's element helpers on their failure paths: a bin that refuses an element, and
// an iteration whose handler throws.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/FlumariEngine.h"
#include "runtime/FlumariLibrary.h"

namespace flumari {
namespace {

unsigned RefCount(void* object) { return static_cast<GObject*>(object)->ref_count; }

// Runs in a fresh process: freed objects go back to malloc and a GLib critical aborts, so a
// double release or a read after the release ends the process instead of passing unseen.
[[noreturn]] void AddTwiceAndExit() {
  setenv("G_SLICE", "always-malloc", 1);
  setenv("G_DEBUG", "fatal-criticals", 1);
  GstLibrary()->Load("");
  GstElementRef bin = SinkGstObject(api::gst_bin_new("flumari_test_bin"));
  GstElementRef made = TGstEngine::MakeElement("fakesink", "flumari_twice");
  GstElement* first = made.get();
  TGstEngine::AddToBin(bin.get(), first);
  made.reset();  // the bin's reference is the only one left
  const auto refusal = [&](GstElement* element) -> std::string {
    try {
      TGstEngine::AddToBin(bin.get(), element);
    } catch (const EGstEngineError& e) {
      return e.what();
    }
    return "added";
  };
  // The element already in the bin, then a new one of the same name.
  std::fprintf(stderr, "again: %s\n", refusal(first).c_str());
  std::fprintf(stderr, "kept: refs %u, children %d\n", RefCount(first), GST_BIN_CAST(bin.get())->numchildren);
  std::fprintf(stderr, "namesake: %s\n", refusal(TGstEngine::MakeElement("fakesink", "flumari_twice").get()).c_str());
  bin.reset();
  std::fprintf(stderr, "done\n");
  std::exit(0);
}

TEST(EngineElements, ARefusedElementIsReleasedOnceAndNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* refused = "GStreamer element could not be added to the pipeline: flumari_twice";
  EXPECT_EXIT(AddTwiceAndExit(), testing::ExitedWithCode(0),
              std::string("again: ") + refused + "\nkept: refs 1, children 1\nnamesake: " + refused + "\ndone");
}

TEST(EngineElements, ForEachElementFreesItsIteratorWhenAHandlerThrows) {
  GstLibrary()->Load("");
  GstElementRef bin = SinkGstObject(api::gst_bin_new("flumari_test_bin"));
  for (const char* name : {"flumari_one", "flumari_two"})
    TGstEngine::AddNewElement(bin.get(), "fakesink", name);
  // The iterator holds a reference to its bin until it is freed.
  int seen = 0;
  EXPECT_TRUE(TGstEngine::ForEachElement(
      api::gst_bin_iterate_elements(GST_BIN_CAST(bin.get())),
      [&](TGstEngine*, GObject*) { return ++seen == 2; }, nullptr));
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(RefCount(bin.get()), 1u);
  EXPECT_THROW(TGstEngine::ForEachElement(
                   api::gst_bin_iterate_elements(GST_BIN_CAST(bin.get())),
                   [](TGstEngine*, GObject*) -> bool { throw std::runtime_error("handler failed"); }, nullptr),
               std::runtime_error);
  EXPECT_EQ(RefCount(bin.get()), 1u);
}

}  // namespace
}  // namespace flumari
