// The capture devices that the tests' device provider lists, written to the file it reads at
// every probe (see TestDeviceProvider.c for the line format).
#pragma once

#include <string>
#include <vector>

namespace flumari::test {

// Replaces the listed devices; an empty list leaves none.
void SetTestDevices(const std::vector<std::string>& lines);

// Which line of the device file (from 0) an element that a test device made came from,
// read back from its videotestsrc "pattern" or audiotestsrc "freq".
int TestDeviceIndex(void* element);

// The socket that GStreamer's PulseAudio client of this process connects to (PULSE_SERVER
// is set before GStreamer loads); nothing listens there unless a PulseServer runs.
std::string PulseSocketPath();

}  // namespace flumari::test
