// The files a recording writes into. A recording folder may be writable by others, so a file
// is made exclusively and never through a link, and only a file this process made is ever
// replaced; a name that is taken is an error naming the file.
#pragma once

#include <cstdint>
#include <string>

namespace flumari {

// Makes `fileName` an empty file of this process's recordings, for the file sink to write.
// A file that an earlier recording of this process made under the name is replaced; a named
// pipe or a device is left to be written as it is. Answers "" when the name may be written,
// else the error: "The file name is taken: <name> (...)" for a link or a file the recording
// did not make, else "The file cannot be opened for writing: <name> (<system reason>)".
std::string ClaimRecordFile(const std::string& fileName);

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
