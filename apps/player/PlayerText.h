// The player's texts that need no window: times, rates, log lines, output file names and
// the log file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace flumari {

inline constexpr int64_t NanosecondsPerSecond = 1000000000;

// "--:--" for a negative position, "mm:ss" below an hour, else "h:mm:ss" (whole seconds).
std::string FormatTime(int64_t position);
// A rate with at most two decimals and no trailing zeros, followed by "x": 0.25x, 1x, 1.5x.
std::string FormatRate(double rate);
// "hh:nn:ss" of the local time `now`, two blanks, the message.
std::string LogLine(std::time_t now, const std::string& message);
// dir + "/" + prefix + "_" + yyyymmdd_hhnnss of the local time `now` + extension. When that
// file exists already (two in one second), "_2", "_3"... go before the extension, so an
// earlier file is never overwritten.
std::string OutputFileName(const std::string& dir, const std::string& prefix,
                           const std::string& extension, std::time_t now);
// The part after the last "/" or "\".
std::string FileNamePart(const std::string& path);
// Appends the line and a line end to the file, opening and closing it; false on any failure.
// A file it creates is readable and writable by its owner only.
bool AppendLogFile(const std::string& fileName, const std::string& line);

}  // namespace flumari
