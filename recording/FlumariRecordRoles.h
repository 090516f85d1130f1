// The names of the recording branch's elements: the plan writes them into the branch's
// description and the engine finds the elements by them in the built bin. One list, so that a
// renamed role cannot silently miss its lookup (and with it the encoder's bit rate and
// defaults).
#pragma once

namespace flumari {

inline constexpr char kRecordMux[] = "flumari_record_mux";
inline constexpr char kRecordSink[] = "flumari_record_sink";
inline constexpr char kRecordVideoShape[] = "flumari_record_video_shape";
inline constexpr char kRecordVideoFormat[] = "flumari_record_video_format";
inline constexpr char kRecordVideoEncoder[] = "flumari_record_video_encoder";
inline constexpr char kRecordVideoParser[] = "flumari_record_video_parser";
inline constexpr char kRecordVideoTimestamper[] = "flumari_record_video_timestamper";
inline constexpr char kRecordVolume[] = "flumari_record_volume";
inline constexpr char kRecordAudioFormat[] = "flumari_record_audio_format";
inline constexpr char kRecordAudioEncoder[] = "flumari_record_audio_encoder";
inline constexpr char kRecordAudioParser[] = "flumari_record_audio_parser";

}  // namespace flumari
