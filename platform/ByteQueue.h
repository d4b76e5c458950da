// A device's input queue as bytes: what its reader took and the program has not read yet, oldest
// first, in one block of a fixed capacity that grows only when asked. Bytes are written at the end
// (Tail, then Commit) and read from the front; the block is compacted only when the end has no room
// for what a writer wants. Not locked: the owner holds its own lock around every call. The block is
// left uninitialised, so its memory is committed only as far as a burst reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace win32 {

class TByteQueue {
 public:
  explicit TByteQueue(std::size_t capacity);

  std::size_t Size() const { return end_ - begin_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t Room() const { return capacity_ - Size(); }
  bool Empty() const { return end_ == begin_; }
  bool Full() const { return Size() == capacity_; }

  // Takes up to `max` bytes from the front into `out`; answers how many.
  std::size_t Take(std::uint8_t* out, std::size_t max);

  void Clear() { begin_ = end_ = 0; }

  // Makes room for at least `capacity` bytes, keeping what is queued; false (the queue as it was)
  // when the memory cannot be had.
  bool Reserve(std::size_t capacity);

  // The room at the end for writing, at least `want` bytes long when the queue has that much room:
  // what is queued moves to the front first when the end is shorter. Its length is TailRoom().
  std::uint8_t* Tail(std::size_t want);
  std::size_t TailRoom() const { return capacity_ - end_; }

  // Counts `n` bytes written at the tail as queued.
  void Commit(std::size_t n) { end_ += n; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace win32
