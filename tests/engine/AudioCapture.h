// Sound written by the audio branch into a file of raw 16-bit mono samples, and its measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace flumari::test {

constexpr int kCaptureRate = 48000;

// The end of the audio branch: converted to one channel at a fixed rate, written in time and
// at once, so that the file holds what was played up to now.
inline std::string CaptureSinkDescription(const std::string& path) {
  return "audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=48000 ! filesink sync=true "
         "buffer-mode=unbuffered location=\"" + path + "\"";
}

inline std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
  return samples;
}

// The last `seconds` of the samples (all when fewer).
inline std::vector<int16_t> Tail(const std::vector<int16_t>& samples, double seconds) {
  const size_t count = std::min(samples.size(), size_t(seconds * kCaptureRate));
  return std::vector<int16_t>(samples.end() - count, samples.end());
}

inline double RmsDb(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += double(s) * s;
  if (samples.empty() || sum == 0) return -200;
  return 10 * std::log10(sum / samples.size() / (32768.0 * 32768.0));
}

// Frequency of a steady tone from its rising zero crossings.
inline double ToneHz(const std::vector<int16_t>& samples) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  if (crossings < 2) return 0;
  return (crossings - 1) * double(kCaptureRate) / double(last - first);
}

}  // namespace flumari::test
