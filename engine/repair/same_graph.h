// Whether two documents hold the same values under a renaming of object numbers: the
// rebuilt document and its written, reopened copy, whose objects the writer renumbered.
// Whatever reads only values, and reads object numbers only to tell objects apart, reads
// the same from values this finds the same. A dictionary reached as a Parent is compared
// without its Kids: page inheritance reads ancestors' own entries, never their Kids, and
// every page of a tree would otherwise reach every other.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/document.h"

namespace tarvik::repair {

class GraphPairing {
 public:
  GraphPairing(const PDFDocument& a, const PDFDocument& b) : a_(a), b_(b) {}

  // True when x (read in a) and y (read in b) are the same values, the objects they reach
  // included, each number of a paired with one number of b and each number of b with one
  // of a, across all calls. Number and generation pair together; every scalar is compared
  // bit for bit, every stream's data byte for byte, or, where the data differ, decoded and
  // with the encoding's entries (Filter, DecodeParms, Length) left out. False once the
  // work passes a bound (then for every later call too).
  bool same(const PDFObject& x, const PDFObject& y);
  bool same(const Dict& x, const Dict& y);

  // Whether the number of a has been found the same as the number of b.
  bool paired(uint32_t a_number, uint32_t b_number) const;

 private:
  struct Pair {
    uint32_t number;
    uint16_t generation;
    uint16_t other_generation;
    bool kids;  // compared with its Kids
  };
  struct Item {
    const PDFObject* x;
    const PDFObject* y;
    bool as_parent;  // a dictionary here is compared without its Kids
  };
  // Compares what the pending items reach; undoes the pairs it made when they differ.
  bool run();
  bool pair_references(const PDFObject& x, const PDFObject& y, bool as_parent);
  // Two streams of different data: pushes their other entries, compares their decoded data.
  bool same_decoded(const PDFObject& x, const PDFObject& y);

  const PDFDocument& a_;
  const PDFDocument& b_;
  std::unordered_map<uint32_t, Pair> a_to_b_;
  std::unordered_map<uint32_t, uint32_t> b_to_a_;
  std::vector<Item> pending_;
  std::vector<uint32_t> made_;
  std::vector<uint32_t> widened_;  // pairs whose Kids were added to the comparison
  uint64_t steps_ = 0;
  bool exhausted_ = false;
};

}  // namespace tarvik::repair
