/*
 * Runs a producer thread that pulls frames from a MediaReader into a queue guarded by lock_, while
 * Take pops them on the consumer side. The thread waits on room_ while HasRoom is false and
 * announces each frame, the end or a cancel on ready_. Take waits on ready_ and signals room_
 * after each pop. Cancel sets cancelled_ and aborts the reader to wake both sides; Stop adds the
 * join and empties the queue, and Start resets the state and spawns the thread again.
 */
#include "media/filters/decode_ahead.h"

#include <chrono>
#include <system_error>

namespace media::filters {

// A zero maxFrames becomes 1.
DecodeAhead::DecodeAhead(av::MediaReader& reader, size_t maxFrames, size_t maxBytes, size_t extraFrames,
                         size_t extraBytes)
    : reader_(reader),
      maxFrames_(maxFrames > 0 ? maxFrames : 1),
      maxBytes_(maxBytes),
      extraFrames_(extraFrames),
      extraBytes_(extraBytes) {}

DecodeAhead::~DecodeAhead() { Stop(); }

// Adds up the sizes of the frame's reference-counted buffers, both the fixed and the extended
// ones. A frame with no picture counts zero.
size_t DecodeAhead::SizeOf(const av::DecodedFrame& f) {
  size_t n = 0;
  if (!f.frame) return n;
  for (const AVBufferRef* b : f.frame->buf)
    if (b) n += b->size;
  for (int i = 0; i < f.frame->nb_extended_buf; ++i) n += f.frame->extended_buf[i]->size;
  return n;
}

bool DecodeAhead::HasRoom() const {
  // An empty count always has room, so one frame larger than maxBytes still gets in. Frames
  // without a picture add neither count nor bytes, so they never block.
  if (counted_ == 0) return true;
  if (bytes_ >= maxBytes_) return false;
  if (counted_ < maxFrames_) return true;
  // For example, with maxFrames 4, 12 extra frames and 8 MB extraBytes: four 3 MB pictures (12 MB)
  // stop the queue at four, while 100 KB pictures let up to sixteen queue.
  return counted_ < maxFrames_ + extraFrames_ && bytes_ < extraBytes_;
}

void DecodeAhead::Start() {
  if (thread_.joinable()) Stop();
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.clear();
    bytes_ = 0;
    counted_ = 0;
    ended_ = false;
    cancelled_ = false;
    reader_.ClearAbort();
  }
  inline_ = false;
  try {
    // Thread creation throws system_error when no thread can be made; Take then reads on the
    // caller's thread.
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    inline_ = true;
  }
}

void DecodeAhead::Cancel() {
  {
    // Under the lock, so that a Stop running at the same time either
    // clears this abort after its join or comes before it.
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
    reader_.Abort();
  }
  ready_.notify_all();
  room_.notify_all();
}

void DecodeAhead::Stop() {
  Cancel();
  if (thread_.joinable()) thread_.join();
  // The frames are moved out under the lock and freed when dropped goes out of scope, after the
  // lock is released.
  std::deque<av::DecodedFrame> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    dropped.swap(queue_);
    bytes_ = 0;
    counted_ = 0;
    ended_ = false;
    reader_.ClearAbort();
  }
  inline_ = false;
}

void DecodeAhead::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(lock_);
      room_.wait(g, [this] { return cancelled_ || HasRoom(); });
      if (cancelled_) return;
    }
    av::DecodedFrame f;
    // Decoding runs without the lock, so Take can pop meanwhile.
    bool got = reader_.Next(f);
    std::lock_guard<std::mutex> g(lock_);
    // A read cut short by Cancel is no end of the stream.
    if (cancelled_) return;
    if (!got) {
      ended_ = true;
    } else {
      bytes_ += SizeOf(f);
      if (f.frame) ++counted_;
      queue_.push_back(std::move(f));
    }
    ready_.notify_all();
    if (ended_) return;
  }
}

size_t DecodeAhead::Held() {
  std::lock_guard<std::mutex> g(lock_);
  return counted_;
}

DecodeAhead::Result DecodeAhead::Take(av::DecodedFrame& out, const std::function<bool()>& cancelled) {
  if (inline_) {
    if (cancelled()) return Result::Cancelled;
    bool got = reader_.Next(out);
    std::lock_guard<std::mutex> g(lock_);
    // A Cancel made during the read turns even a successful read into Cancelled.
    if (cancelled_) return Result::Cancelled;
    return got ? Result::Frame : Result::End;
  }
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    if (cancelled_ || cancelled()) return Result::Cancelled;
    if (!queue_.empty()) {
      out = std::move(queue_.front());
      queue_.pop_front();
      bytes_ -= SizeOf(out);
      if (out.frame) --counted_;
      room_.notify_one();
      return Result::Frame;
    }
    if (ended_) return Result::End;
    // The timeout also catches a stop request made without Cancel.
    ready_.wait_for(g, std::chrono::milliseconds(50));
  }
}

}  // namespace media::filters
