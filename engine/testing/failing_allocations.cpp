/*
 * Replaces the program's global operator new and delete, so that single and array allocations draw
 * on one shared countdown, which the functions below arm and disarm; with no countdown armed, they
 * come down to malloc and free.
 */
#include "testing/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_ASAN 1
#endif
#endif

#ifdef TARVIK_ASAN
extern "C" int __lsan_do_recoverable_leak_check(void);
#endif

namespace {

std::atomic<long> g_allocations_left{-1};

void* allocate(std::size_t n) {
  // After fail_allocation_after(2) the counter goes 2, 1, 0: two allocations succeed, the third
  // throws and leaves -1, so later ones succeed again.
  long left = g_allocations_left.load(std::memory_order_relaxed);
  if (left >= 0) {
    g_allocations_left.store(left - 1, std::memory_order_relaxed);
    if (left == 0) throw std::bad_alloc();
  }
  // malloc(0) may return null, which would read here as exhausted memory.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tarvik::testing {

void fail_allocation_after(long allocations) { g_allocations_left.store(allocations); }

long stop_failing_allocations() { return g_allocations_left.exchange(-1); }

bool memory_leaked_now() {
#ifdef TARVIK_ASAN
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

}  // namespace tarvik::testing
