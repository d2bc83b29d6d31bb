#pragma once
// Decodes one stream ahead of its consumer on a thread of its own, into a
// small bounded queue, so that decoding the next frame overlaps whatever
// the consumer does with the last one (colour conversion, encoding).
//
// While the thread runs the reader is the thread's alone; after Stop it is
// the caller's again (to seek or set a stop time) and Start goes on from
// where the reader stands.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "media/filters/av/media_reader.h"

namespace media::filters {

class DecodeAhead {
 public:
  // Holds at most maxFrames frames, and no more than maxBytes of them once
  // it holds one: a large picture size shortens the queue. Past maxFrames,
  // up to extraFrames more while all of them take less than extraBytes:
  // small pictures go further ahead. Frames without a picture (left
  // undecoded) are not counted.
  DecodeAhead(av::MediaReader& reader, size_t maxFrames, size_t maxBytes, size_t extraFrames = 0,
              size_t extraBytes = 0);
  ~DecodeAhead();  // Stop
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // Starts decoding. Without a thread (none could be made) Take decodes
  // on the caller's thread instead.
  void Start();
  // Makes the thread and any Take give up at once, without waiting for
  // them; Stop must follow before the reader is used again.
  void Cancel();
  // Cancels, waits for the thread and drops what was decoded ahead.
  void Stop();

  enum class Result { Frame, End, Cancelled };
  // The next frame in order; End after the last (end of stream, stop time
  // or a damaged rest); Cancelled once Cancel was called or `cancelled`
  // says so, so that nothing decoded before a stop or seek is handed on.
  Result Take(av::DecodedFrame& out, const std::function<bool()>& cancelled);

  // Frames with a picture or sound waiting in the queue now.
  size_t Held();

 private:
  void Run();
  bool HasRoom() const;
  static size_t SizeOf(const av::DecodedFrame& f);

  av::MediaReader& reader_;
  const size_t maxFrames_;
  const size_t maxBytes_;
  const size_t extraFrames_;
  const size_t extraBytes_;
  std::thread thread_;
  bool inline_ = false;  // no thread: Take reads the reader itself

  std::mutex lock_;
  std::condition_variable ready_;  // a frame, the end or a cancel
  std::condition_variable room_;   // space in the queue or a cancel
  std::deque<av::DecodedFrame> queue_;
  size_t bytes_ = 0;
  size_t counted_ = 0;  // frames in the queue that hold a picture or sound
  bool ended_ = false;
  bool cancelled_ = false;
};

}  // namespace media::filters
