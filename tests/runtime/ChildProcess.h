// Child processes and scratch directories for the load tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flumari::test {

struct ChildResult {
  bool Exited = false;  // false when a signal ended it
  int Status = -1;      // exit status, or the signal number
  std::string Output;   // standard output
};

// Runs `program` with `args` in `directory` (empty = ours). The environment is ours, with
// each entry of `environment` set, or removed when it has no value.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& environment,
                     const std::string& directory = "");

// A scratch directory removed with everything in it when it goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return Root; }
  std::string operator/(const std::string& relative) const { return Root + "/" + relative; }

 private:
  std::string Root;
};

}  // namespace flumari::test
