// The files a recording writes into. A recording folder may be writable by others, so a file
// is made exclusively and never through a link, and only a file this process made is ever
// replaced; a name that is taken is an error naming the file.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/FileDescriptor.h"

namespace flumari {

// A file ClaimRecordFile made, its descriptor held open while a sink writes it: someone who
// may write the folder can rename the file away and plant a link under its name before the
// sink opens it, so the sink opens the descriptor's own link, never the name.
class TMadeRecordFile {
 public:
  TMadeRecordFile() = default;
  TMadeRecordFile(std::string fileName, int fd) : name_(std::move(fileName)), fd_(fd) {}

  const std::string& FileName() const { return name_; }
  bool Held() const { return fd_.IsOpen(); }
  // What the sink is given to open: "/proc/self/fd/<n>", which opens this very file whatever
  // became of its name (and truncates only it); the name itself when nothing is held (a pipe
  // or a device, written as it is).
  std::string SinkLocation() const;
  void Close() { fd_.Close(); }

 private:
  std::string name_;
  base::FileDescriptor fd_;
};

// Makes `fileName` an empty file of this process's recordings, for the file sink to write,
// and hands it over in `made`. A file that an earlier recording of this process made under
// the name is replaced; a named pipe or a device is left to be written as it is (nothing is
// held of it). Answers "" when the name may be written, else the error: "The file name is
// taken: <name> (...)" for a link or a file the recording did not make, else "The file
// cannot be opened for writing: <name> (<system reason>)".
std::string ClaimRecordFile(const std::string& fileName, TMadeRecordFile& made);

// The files one recording branch made, held until their sink is done with them, and the one
// place where what a sink reports (its location, its error texts) is turned back into the
// files' names. Safe to use from any thread.
class TRecordSinkFiles {
 public:
  void Keep(TMadeRecordFile file);
  // The file name for a location the sink reports; other locations as they are.
  std::string FileName(const std::string& location) const;
  // `text` with every held file's sink location replaced by its name.
  std::string NameFiles(std::string text) const;
  // The sink is done with the file it was given as `location`.
  void Close(const std::string& location);
  // Files held now.
  size_t Count() const;

 private:
  mutable std::mutex lock_;
  std::vector<TMadeRecordFile> files_;
};

// Runs right after each file is made, before any sink opens it: where a test stands in for
// someone who swaps the name in that moment. None by default.
void SetRecordFileMadeHook(std::function<void(const std::string& fileName)> hook);

// The error of ClaimRecordFile says the name is taken.
bool IsTakenNameError(const std::string& error);

// Removes the empty file ClaimRecordFile made when its recording never began writing it.
void ReleaseRecordFile(const std::string& fileName);

// The name `pattern` (one integer conversion, as the segment writer fills it) gives the
// fragment `index`.
std::string FragmentFileName(const std::string& pattern, uint32_t index);

// The reason, in the system's words, when the file or its folder no longer exists; "" while
// both do. Segments look at the folder only: the segment writer removes old files itself.
std::string RecordFileGoneReason(const std::string& fileName, bool folderOnly);

// Cuts a file that a failure ended at the end of its last whole unit (an MPEG-TS file at the
// start of its last PES packet, a fragmented MP4 file after its last whole fragment, a
// Matroska or WebM file after its last whole block), so that what stays decodes; other files
// are left as they are. Answers the size it has afterwards, -1 when it cannot be read.
int64_t TrimFailedRecordFile(const std::string& fileName);

// A closed MPEG-TS or fragmented MP4 file ends with a whole packet or fragment (a write that
// failed at the end leaves a partial one); other files count as whole.
bool RecordFileIsWhole(const std::string& fileName);

}  // namespace flumari
