// Paths of the built adapters and helpers, a temporary directory, and a program run that
// captures what it prints.
#pragma once

#include <string>
#include <vector>

#include "analysis/FlumariLumaImage.h"

namespace flumari::test {

// The adapter as the programs find it, and the cut-down builds (each dir/libZXing.so.3).
inline const std::string AdapterFile = FLUMARI_ZXING_ADAPTER_FILE;
inline const std::string NoSetFormatsDir = FLUMARI_ZXING_NO_SET_FORMATS_DIR;
inline const std::string NoFormatsListDir = FLUMARI_ZXING_NO_FORMATS_LIST_DIR;
inline const std::string NoFormatsListNoVersionDir = FLUMARI_ZXING_NO_VERSION_DIR;
inline const std::string ProbeProgram = FLUMARI_ZXING_PROBE;
// An adapter whose worker aborts on every picture while $FLUMARI_TEST_ABORT_MARKER exists.
inline const std::string AbortingWorkerDir = FLUMARI_ZXING_ABORTING_DIR;
// An adapter whose worker answers badly as the file named by $FLUMARI_TEST_WORKER_MODE says.
inline const std::string MisbehavingWorkerDir = FLUMARI_ZXING_MISBEHAVING_DIR;

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return Root; }
  // Creates dir `name` (and parents) inside; answers its path.
  std::string MakeDir(const std::string& name) const;

 private:
  std::string Root;
};

void CopyFile(const std::string& from, const std::string& to);
void WriteText(const std::string& fileName, const std::string& text);

// The adapter's worker processes that this process started (children of this process).
std::vector<int> WorkerProcesses();

// A read through the loaded library's C interface as the decoder makes it, with the last
// error it left.
struct CRead {
  bool Answered = false;
  std::vector<std::string> Texts;
  std::string Error;
};
CRead ReadThroughC(const TGstLumaImage& image);

struct ProgramRun {
  int Status = -1;  // exit code, or -1 when a signal ended it
  std::string Output;
};
// Runs `program` with `args`; `environment` entries NAME=value are added or replace.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {});

}  // namespace flumari::test
