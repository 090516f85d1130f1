// What an output has taken in but not yet played. A file source runs ahead of the picture by
// what the playback queue holds (for an encoded output, its decoder as well): a recording that
// hangs onto the tee while a file plays would begin a second and more ahead of the picture. It
// begins instead with the buffers that lie between the tee and the picture, which the tee's
// sink pad keeps references to until the playback side has played them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/FlumariGstRef.h"

namespace flumari {

class TGstRecordBacklog {
 public:
  // The tee's sink pad took `buffer`, of running time `runningTime` (kNoTime for none).
  void Add(GstBuffer* buffer, uint64_t runningTime);
  // What came before can no longer go into a new branch: a flush, a new segment, caps or
  // stream, the end of stream.
  void Clear();
  // The buffer of running time `runningTime` leaves for the playback sink: everything before it
  // has played.
  void Played(uint64_t runningTime);
  // The buffers that the tee took before `next`, oldest first, each with a reference of its
  // own; none when `next` is not among them.
  std::vector<GstBufferRef> Before(GstBuffer* next);

 private:
  struct Entry {
    GstBufferRef Buffer;
    uint64_t RunningTime;
  };
  // Bounds for when nothing plays the output (a decoder that fails behind an encoded tee): the
  // playback queues hold far less.
  static constexpr size_t kMaxEntries = 1000;
  static constexpr uint64_t kMaxSpan = 10'000'000'000;  // ns of running time
  std::mutex Lock;  // guards Entries: the tee's thread adds, the playback queue's thread plays
  std::deque<Entry> Entries;
};

// Makes `tee`'s backlog: its sink pad keeps what passes, until the output plays it.
std::shared_ptr<TGstRecordBacklog> AttachRecordBacklog(GstElement* tee);

// The playback queue `queue` reports each buffer it lets go to the backlogs of its kind (its
// own tee's, and an encoded tee's in front of its decoder).
void ReportPlayedBuffers(GstElement* queue, std::vector<std::shared_ptr<TGstRecordBacklog>> backlogs);

// Before its first buffer, a branch linked to `teePad` gets the backlog's buffers that the tee
// took before that one; what the branch asks upstream never makes the stream renegotiate.
void ReplayRecordBacklog(GstPad* teePad, std::shared_ptr<TGstRecordBacklog> backlog);

}  // namespace flumari
