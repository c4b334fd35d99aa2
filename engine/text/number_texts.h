// Numbers as extractText's report writes them, and a small table of the texts of recent
// ones.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/numfmt.h"

namespace tarvik {

// null for what is not finite.
inline void append_report_number(std::string& out, double v) {
  if (std::isfinite(v)) {
    append_js_number(out, v);
  } else {
    out += "null";
  }
}

// The texts of recently written numbers, by their bits: a word's quad repeats its box's
// coordinates and the words of a line share their heights, so most numbers of a page's
// records were written just before. A fixed number of slots, each holding one text.
class NumberTexts {
 public:
  void append(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (!slot.used || slot.bits != bits) {
      slot.text.clear();
      append_report_number(slot.text, v);
      slot.bits = bits;
      slot.used = true;
    }
    out += slot.text;
  }

 private:
  static constexpr unsigned kSlotBits = 6;
  struct Slot {
    uint64_t bits = 0;
    bool used = false;
    std::string text;
  };
  std::array<Slot, size_t{1} << kSlotBits> slots_;
};

}  // namespace tarvik
