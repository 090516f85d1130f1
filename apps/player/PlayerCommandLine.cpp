/*
 * Reads the player's arguments into TPlayerOptions and works out a default output directory.
 * ParsePlayerArguments goes through the arguments once, starting from the directory its caller
 * passes and sending track values through TrackNumber. Bad input raises no error: a malformed
 * track number becomes 0.
 */
#include "apps/player/PlayerCommandLine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdlib>

namespace flumari {

namespace {

std::string HomeDirectory() {
  // An empty HOME counts as unset, and the password database is asked next.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithDelimiter(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string DefaultOutputDir() {
  const std::string home = WithDelimiter(HomeDirectory());
  const std::string videos = home + "Videos";
  if (IsDirectory(videos)) return videos;
  // The added "/" is taken off again, except when the home directory is the root itself.
  return home.size() > 1 ? home.substr(0, home.size() - 1) : home;
}

int32_t TrackNumber(const std::string& text) {
  // strtol would skip leading blanks and accept " 3", so they are refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return 0;
  const std::string& digits = text;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, 10);
  // "12a" stops at the "a" and gives 0. The range check is needed where long is wider than 32
  // bits.
  if (errno != 0 || end == digits.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
  return int32_t(value);
}

TPlayerOptions ParsePlayerArguments(const std::vector<std::string>& arguments,
                                    const std::string& outputDir) {
  TPlayerOptions options;
  options.OutputDir = outputDir;
  const size_t count = arguments.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string& arg = arguments[i];
    const bool hasValue = i + 1 < count;
    if (arg == "--mute") {
      options.Mute = true;
    } else if (arg == "--barcodes") {
      options.Barcodes = true;
    } else if (arg == "--out" && hasValue) {
      // The next argument is taken whatever it looks like, even when it begins with "-"; ++i keeps
      // it from being read again as an option.
      options.OutputDir = arguments[++i];
    } else if (arg == "--log" && hasValue) {
      options.LogFile = arguments[++i];
    } else if (arg == "--video-track" && hasValue) {
      options.VideoTrack = TrackNumber(arguments[++i]);
    } else if (arg == "--audio-track" && hasValue) {
      options.AudioTrack = TrackNumber(arguments[++i]);
    } else if (arg == "--zxing" && hasValue) {
      options.ZXingPathGiven = true;
      options.ZXingPath = arguments[++i];
    } else if (arg.rfind('-', 0) != 0) {
      options.Location = arg;
    }
    // Anything else, and a value option standing last, is ignored.
  }
  std::string& dir = options.OutputDir;
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return options;
}

}  // namespace flumari
