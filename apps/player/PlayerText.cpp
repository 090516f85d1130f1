/*
 * Makes the player's texts from plain values and appends lines to its log file. Callers pass in
 * the time, so the results can be repeated; LogLine and OutputFileName share LocalTime for it, and
 * only the file functions touch the disk.
 */
#include "apps/player/PlayerText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace flumari {

std::string FormatTime(int64_t position) {
  if (position < 0) return "--:--";
  const int64_t s = position / NanosecondsPerSecond;
  char text[32];
  // 3599 s still give "59:59", 3600 s give "1:00:00".
  if (s < 3600)
    std::snprintf(text, sizeof text, "%.2d:%.2d", int(s / 60), int(s % 60));
  else
    std::snprintf(text, sizeof text, "%d:%.2d:%.2d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return text;
}

std::string FormatRate(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", rate);
  std::string result = text;
  // Zeros are removed only after a decimal point, so those of a whole number are kept. "1.50"
  // becomes "1.5"; "1.00" becomes "1." and then "1".
  if (result.find('.') != std::string::npos) {
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
  }
  return result + "x";
}

namespace {

std::string LocalTime(std::time_t now, const char* pattern) {
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, pattern, &parts);
  return text;
}

bool FileExists(const std::string& name) {
  struct stat info {};
  // lstat does not follow links, so a link whose target is missing also counts as a taken name.
  return ::lstat(name.c_str(), &info) == 0;
}

}  // namespace

std::string LogLine(std::time_t now, const std::string& message) {
  return LocalTime(now, "%H:%M:%S") + "  " + message;
}

std::string OutputFileName(const std::string& dir, const std::string& prefix,
                           const std::string& extension, std::time_t now) {
  const std::string base = dir + "/" + prefix + "_" + LocalTime(now, "%Y%m%d_%H%M%S");
  std::string name = base + extension;
  for (int n = 2; FileExists(name); ++n) name = base + "_" + std::to_string(n) + extension;
  return name;
}

std::string FileNamePart(const std::string& path) {
  const size_t delimiter = path.find_last_of("/\\");
  return delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

bool AppendLogFile(const std::string& fileName, const std::string& line) {
  // A new log is the user's alone: it tells what was played, from where. A file that exists
  // keeps the mode its owner gave it.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // From here the stream owns the descriptor and fclose closes it; only when fdopen fails is it
  // closed by hand.
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) {
    ::close(fd);
    return false;
  }
  const bool written = std::fputs(line.c_str(), file) >= 0 && std::fputc('\n', file) != EOF;
  // Closed even after a failed write. The result counts because buffered text may reach the file
  // only now, for instance on a full disk.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace flumari
