// The player's command line, read into plain options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flumari {

struct TPlayerOptions {
  bool Mute = false;
  std::string OutputDir;  // without a trailing "/" or "\"
  std::string LogFile;    // empty: none
  std::string Location;   // the last argument that is no option
  int32_t VideoTrack = 0;
  int32_t AudioTrack = 0;
  bool Barcodes = false;
  bool ZXingPathGiven = false;
  std::string ZXingPath;
};

// The home directory's "Videos" when it is a directory, else the home directory itself.
std::string DefaultOutputDir();

// Each argument compared exactly; a value option that stands last is ignored, as is any other
// argument beginning with "-". `outputDir` is the directory before "--out".
TPlayerOptions ParsePlayerArguments(const std::vector<std::string>& arguments,
                                    const std::string& outputDir);

// A whole decimal integer with an optional sign, else 0.
int32_t TrackNumber(const std::string& text);

}  // namespace flumari
