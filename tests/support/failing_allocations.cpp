/*
 * Replaces the global operator new and delete with versions built on malloc and free. A
 * thread-local flag, raised by the constructor and lowered by the destructor, decides whether a
 * request fails, so other threads keep allocating.
 */
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_failing = false;

void* Allocate(std::size_t n) {
  if (t_failing) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhaustion here, so 0 bytes become 1.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace orvtest {
FailingAllocations::FailingAllocations() { t_failing = true; }
FailingAllocations::~FailingAllocations() { t_failing = false; }
}  // namespace orvtest

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return t_failing ? nullptr : std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return t_failing ? nullptr : std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
