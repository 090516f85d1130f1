// Texts of the engine's errors and warnings that more than one place gives, written once so
// that they cannot drift apart.
#pragma once

namespace flumari {

inline constexpr const char kBranchLinkFailure[] = "The branch could not be linked to the stream";
inline constexpr const char kBranchOpenFailure[] = "The branch could not be opened: ";  // + description
inline constexpr const char kParserLinkFailure[] = "The parser of an encoded stream could not be linked";
inline constexpr const char kPipelineStartFailure[] = "The pipeline could not be started";
inline constexpr const char kRecordFinishFailure[] = "The recording branch could not be finished: ";  // + reason
inline constexpr const char kNoSourceLocation[] = "The source has no location";
inline constexpr const char kAudioUnavailable[] = "Audio playback is not available: ";  // + reason

}  // namespace flumari
