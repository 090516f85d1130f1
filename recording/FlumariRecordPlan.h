// The plan of one recorded file: per stream copy or (decode and) encode, with which
// elements, checked against the recorder settings and the registry, and written as the
// pipeline description of the recording branch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/FlumariEngineTypes.h"
#include "recording/FlumariRecorder.h"
#include "recording/FlumariRecorderCodecs.h"

namespace flumari {

// What the pipeline offers of one media kind.
struct TGstRecordInput {
  bool Present = false;  // the source has an output of this kind
  bool Encoded = false;  // the stream is offered encoded
  std::string CapsText;
  bool HasRaw = false;  // a decoded output of the same kind exists beside the encoded one
  bool Ended = false;   // end of stream has already passed the output
  // The codec of the source's stream when the source decoded it (a codec it does not keep
  // encoded for copying); empty for a stream that came unencoded or whose codec is not known.
  std::string SourceCodec;
};

class TGstRecordPlan {
 public:
  std::string Description;
  TGstContainer Container = gctAuto;
  bool HasVideo = false;
  bool HasAudio = false;
  bool VideoCopy = false;
  bool AudioCopy = false;
  bool VideoFromEncoded = false;  // the branch's video pad is fed from the encoded tee
  bool AudioFromEncoded = false;
  bool VideoDecode = false;
  bool AudioDecode = false;
  std::string VideoEncoder;
  std::string AudioEncoder;
  std::string VideoEncoderProperties;
  std::string AudioEncoderProperties;
  bool Segmented = false;
  TGstRecordOverflow Overflow = groWait;
  int32_t FragmentDuration = 0;  // ms; 0: not fragmented
  std::string SinkName;          // the element that gets the "location"
  std::string Summary;
  std::vector<std::string> Warnings;  // in the order they arose, video before audio
};

extern const char* const ContainerMuxers[6];
extern const char* const MuxerVideoPads[6];
extern const char* const MuxerAudioPads[6];
constexpr uint64_t RecordQueueMaxTime = 3000000000ULL;  // ns, both branch queues

// Raises EGstRecorderError; no plan is left behind.
std::unique_ptr<TGstRecordPlan> BuildRecordPlan(const TGstRecorderSettings& settings, const std::string& location,
                                                const TGstRecordInput& video, const TGstRecordInput& audio,
                                                bool sourceCopyMode);
TGstStreamChoice PlanVideoStream(const TGstRecorderSettings& settings, TGstContainer container,
                                 GstElementFactory* muxer, const TGstRecordInput& input, bool sourceCopyMode,
                                 std::vector<std::string>& warnings);
TGstStreamChoice PlanAudioStream(const TGstRecorderSettings& settings, TGstContainer container,
                                 GstElementFactory* muxer, const TGstRecordInput& input, bool sourceCopyMode,
                                 bool fragmented, std::vector<std::string>& warnings);

// The warning for a stream asked to be copied that a source in copy mode decoded, since
// that keeps only the codecs a recording can copy encoded.
std::string DecodedStreamWarning(TGstMediaKind kind, const std::string& sourceCodec);

std::string BranchQueueText(const std::string& queueName);
std::string VideoShapeText(const TGstRecordVideoSettings& video);
std::string StreamChainText(const TGstStreamChoice& choice, TGstMediaKind kind, const std::string& muxerPad,
                            const std::string& shapeText);

// The location of file number n (1 for the first file of a recording).
std::string RecordLocation(const TGstRecorderSettings& settings, int32_t n);

}  // namespace flumari
