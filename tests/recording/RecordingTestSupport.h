// Shared helpers of the recording tests: GStreamer loaded once, element properties read back
// as text, recorder settings made in one line, and a branch description run into a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "recording/FlumariRecordPlan.h"
#include "runtime/FlumariGstRef.h"
#include "runtime/FlumariLibrary.h"

namespace flumari::test {

class GstRegistryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { GstLibrary()->Load(""); }
};

// A property of a live object in GStreamer's serialised form; "" when it has none.
std::string PropertyText(void* object, const std::string& name);

// An element of the factory, owned by the caller.
GstElementRef MakeTestElement(const std::string& factory);

// Inputs as the engine describes them.
TGstRecordInput RawInput(const std::string& capsText);
TGstRecordInput EncodedInput(const std::string& capsText, bool hasRaw = false);
TGstRecordInput NoInput();

// Runs `videoSource` and `audioSource` (descriptions ending in the stream to record; empty
// for none) into the branch of `plan`, whose sink writes `location`, until end of stream.
// Answers "" on success, else what went wrong.
std::string RunRecordBranch(const TGstRecordPlan& plan, const std::string& location, const std::string& videoSource,
                            const std::string& audioSource);

// "format=...;codec,codec" as ffprobe reads the file, e.g. "mov,mp4,m4a,3gp,3g2,mj2;h264,aac".
std::string ProbeFile(const std::string& path);
// The profile of the first video stream.
std::string ProbeVideoProfile(const std::string& path);

}  // namespace flumari::test
