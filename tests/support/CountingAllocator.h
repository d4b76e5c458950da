// Replaces the program's global allocation functions with ones that count the allocations the
// calling thread makes while an AllocationCounter of that thread is alive. Include it in exactly one
// source file of a test executable: it defines the replacements.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_allocator {

inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;

inline void* Allocate(std::size_t size) {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace counting_allocator

// Counts this thread's allocations between construction and Stop().
class AllocationCounter {
 public:
  AllocationCounter() {
    counting_allocator::allocations = 0;
    counting_allocator::counting = true;
  }
  ~AllocationCounter() { counting_allocator::counting = false; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  std::size_t Stop() {
    counting_allocator::counting = false;
    return counting_allocator::allocations;
  }
};

void* operator new(std::size_t size) {
  if (void* p = counting_allocator::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counting_allocator::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counting_allocator::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counting_allocator::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
