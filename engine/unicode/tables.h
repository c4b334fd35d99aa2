// The generated Unicode tables (scripts/gen/unicode_tables.py), sorted for binary search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvik::unicode::tables {

struct CccRun {
  char32_t first;
  std::uint16_t extra;  // last - first
  std::uint8_t ccc;
};

struct CompositionPair {
  char32_t first;
  char32_t second;
  char32_t composite;
};

struct Range {
  char32_t first;
  char32_t last;
};

struct BracketPair {
  char32_t code_point;
  char32_t pair;
  bool opening;
};

struct MirrorPair {
  char32_t code_point;
  char32_t mirror;
};

extern const CccRun kCcc[];
extern const std::size_t kCccCount;
// Full decompositions: keys sorted, values (pool offset << 5) | length in UTF-16 units.
extern const char32_t kCanonicalKeys[];
extern const std::uint32_t kCanonicalValues[];
extern const std::size_t kCanonicalCount;
// Code points whose full compatibility decomposition differs from the canonical one.
extern const char32_t kCompatibilityKeys[];
extern const std::uint32_t kCompatibilityValues[];
extern const std::size_t kCompatibilityCount;
extern const char16_t kDecompositionPool[];
extern const CompositionPair kCompositions[];
extern const std::size_t kCompositionCount;
extern const Range kLetterOrDigit[];
extern const std::size_t kLetterOrDigitCount;

// Bidi_Class runs: each run's first code point << 5 | its class (BidiClass order).
extern const std::uint32_t kBidiRuns[];
extern const std::size_t kBidiRunCount;
extern const BracketPair kBrackets[];
extern const std::size_t kBracketCount;
extern const MirrorPair kMirrors[];
extern const std::size_t kMirrorCount;

}  // namespace tarvik::unicode::tables
