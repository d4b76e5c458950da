/*
 * Keeps queued bytes between two offsets in one block: taking advances the front, and bytes are
 * moved only to gain room at the end or to grow.
 */
#include "ByteQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace win32 {

TByteQueue::TByteQueue(std::size_t capacity) : bytes_(new std::uint8_t[capacity]), capacity_(capacity) {}

std::size_t TByteQueue::Take(std::uint8_t* out, std::size_t max) {
  const std::size_t n = std::min(max, Size());
  if (n > 0) std::memcpy(out, bytes_.get() + begin_, n);
  begin_ += n;
  // An emptied queue restarts at the front, regaining the whole block without a move.
  if (begin_ == end_) begin_ = end_ = 0;
  return n;
}

bool TByteQueue::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // Allocated before anything changes, so a failure leaves the queue intact.
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[capacity]);
  if (!bytes) return false;
  if (!Empty()) std::memcpy(bytes.get(), bytes_.get() + begin_, Size());
  end_ -= begin_;
  begin_ = 0;
  bytes_ = std::move(bytes);
  capacity_ = capacity;
  return true;
}

std::uint8_t* TByteQueue::Tail(std::size_t want) {
  // memmove, since the two ranges may overlap.
  if (TailRoom() < want && begin_ > 0) {
    std::memmove(bytes_.get(), bytes_.get() + begin_, Size());
    end_ -= begin_;
    begin_ = 0;
  }
  return bytes_.get() + end_;
}

}  // namespace win32
