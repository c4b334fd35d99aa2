// Allocations that fail on demand, for tests of what a failed allocation leaves behind. A
// test program that calls these gets this file's global operator new: while armed it
// counts allocations down, the one that reaches zero throws std::bad_alloc as when memory
// runs out, and every other one succeeds.
#pragma once

namespace tarvik::testing {

// The allocation after `allocations` more fails (0: the very next one).
void fail_allocation_after(long allocations);

// Disarms the count and gives what was left of it: -1 once the failing allocation came.
long stop_failing_allocations();

// Under LeakSanitizer, whether memory is lost now (reported as a leak); false without it.
bool memory_leaked_now();

}  // namespace tarvik::testing
