// A byte budget for what one decode holds at once: every large buffer is reserved here
// before it is allocated, so hostile sizes fail before memory is touched. Sizes are
// 64-bit with overflow checks (the WebAssembly build's size_t is 32 bits).
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

namespace tarvik {

// What the image decoders fail with when a size passes the caller's pixel cap or the
// budget.
inline constexpr const char kImageTooLarge[] = "This PDF has an image too large to draw safely.";
// What one image decode may hold at once.
inline constexpr uint64_t kDecodeBudgetBytes = uint64_t{1} << 30;

// a * b, or the largest value when the product does not fit.
inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<uint64_t>::max();
  return r;
}
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<uint64_t>::max();
  return r;
}

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // False (and nothing reserved) when the bytes would pass the limit.
  bool reserve(uint64_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  void release(uint64_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
  uint64_t used() const { return used_; }
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
  uint64_t used_ = 0;
};

// A reservation released when it goes out of scope. Empty when default-made.
class BudgetHold {
 public:
  BudgetHold() = default;
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;
  BudgetHold(BudgetHold&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) {
    o.budget_ = nullptr;
    o.bytes_ = 0;
  }
  BudgetHold& operator=(BudgetHold&& o) noexcept {
    if (this != &o) {
      reset();
      budget_ = std::exchange(o.budget_, nullptr);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  ~BudgetHold() { reset(); }

  // Reserves `bytes` more on `budget` into this hold; false when the budget refuses.
  bool add(MemoryBudget& budget, uint64_t bytes) {
    if (budget_ && budget_ != &budget) return false;
    if (!budget.reserve(bytes)) return false;
    budget_ = &budget;
    bytes_ += bytes;
    return true;
  }
  void reset() {
    if (budget_) budget_->release(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
  }
  uint64_t bytes() const { return bytes_; }

 private:
  MemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

}  // namespace tarvik
