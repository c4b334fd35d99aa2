#include "unicode/normalize.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "unicode/tables.h"

namespace tarvik::unicode {
namespace {

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// Below U+0300 every code point is its own NFC form with class 0; below U+00A0 its own
// NFKC form too.
constexpr char32_t kNfcQuickLimit = 0x300, kNfkcQuickLimit = 0xA0;

// Which 256-code-point blocks hold a code point with a property, so that most code points
// skip the table searches: one bit a block, the code space's 4352 blocks.
class Blocks {
 public:
  void set(char32_t first, char32_t last) {
    for (char32_t b = first >> 8; b <= (last >> 8) && b < kBlocks; ++b) bits_[b >> 6] |= std::uint64_t(1) << (b & 63);
  }
  bool has(char32_t c) const {
    char32_t b = c >> 8;
    return b < kBlocks && (bits_[b >> 6] >> (b & 63)) & 1;
  }

 private:
  static constexpr char32_t kBlocks = 0x110000 >> 8;
  std::array<std::uint64_t, kBlocks / 64> bits_{};
};

struct QuickBlocks {
  Blocks decomposes[2];  // canonical, then canonical or compatibility
  Blocks combines;       // a class other than 0
  Blocks composes;       // the second of a composition pair
};

const QuickBlocks& quick_blocks() {
  static const QuickBlocks blocks = [] {
    QuickBlocks q;
    for (std::size_t i = 0; i < tables::kCanonicalCount; ++i)
      for (Blocks& b : q.decomposes) b.set(tables::kCanonicalKeys[i], tables::kCanonicalKeys[i]);
    for (std::size_t i = 0; i < tables::kCompatibilityCount; ++i)
      q.decomposes[1].set(tables::kCompatibilityKeys[i], tables::kCompatibilityKeys[i]);
    for (Blocks& b : q.decomposes) b.set(kSBase, kSBase + kSCount - 1);  // Hangul syllables, by rule
    for (std::size_t i = 0; i < tables::kCccCount; ++i)
      if (tables::kCcc[i].ccc != 0)
        q.combines.set(tables::kCcc[i].first, tables::kCcc[i].first + tables::kCcc[i].extra);
    for (std::size_t i = 0; i < tables::kCompositionCount; ++i)
      q.composes.set(tables::kCompositions[i].second, tables::kCompositions[i].second);
    q.composes.set(kVBase, kTBase + kTCount - 1);  // Hangul vowels and trailing consonants, by rule
    return q;
  }();
  return blocks;
}

bool find_decomposition(const char32_t* keys, const std::uint32_t* values, std::size_t count, const char16_t* pool,
                        char32_t c, std::u32string& out) {
  const char32_t* end = keys + count;
  const char32_t* it = std::lower_bound(keys, end, c);
  if (it == end || *it != c) return false;
  std::uint32_t value = values[it - keys];
  const char16_t* unit = pool + (value >> 5);
  const char16_t* last = unit + (value & 31);
  while (unit < last) {
    char32_t u = *unit++;
    if (u >= 0xD800 && u < 0xDC00 && unit < last) u = 0x10000 + ((u - 0xD800) << 10) + (*unit++ - 0xDC00);
    out.push_back(u);
  }
  return true;
}

// A template, so that a build using NFC alone leaves the compatibility table out.
template <bool kCompatibility>
void decompose(char32_t c, std::u32string& out) {
  if (!quick_blocks().decomposes[kCompatibility].has(c)) {
    out.push_back(c);
    return;
  }
  if (c >= kSBase && c < kSBase + kSCount) {
    char32_t index = c - kSBase;
    out.push_back(kLBase + index / kNCount);
    out.push_back(kVBase + (index % kNCount) / kTCount);
    if (index % kTCount != 0) out.push_back(kTBase + index % kTCount);
    return;
  }
  if (kCompatibility && find_decomposition(tables::kCompatibilityKeys, tables::kCompatibilityValues,
                                           tables::kCompatibilityCount, tables::kCompatibilityPool, c, out))
    return;
  if (find_decomposition(tables::kCanonicalKeys, tables::kCanonicalValues, tables::kCanonicalCount,
                         tables::kCanonicalPool, c, out))
    return;
  out.push_back(c);
}

char32_t compose_pair(char32_t a, char32_t b) {
  if (!quick_blocks().composes.has(b)) return 0;
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount)
    return a + (b - kTBase);
  const tables::CompositionPair* begin = tables::kCompositions;
  const tables::CompositionPair* end = begin + tables::kCompositionCount;
  const tables::CompositionPair* it = std::lower_bound(
      begin, end, std::make_pair(a, b), [](const tables::CompositionPair& p, std::pair<char32_t, char32_t> key) {
        return p.first < key.first || (p.first == key.first && p.second < key.second);
      });
  if (it != end && it->first == a && it->second == b) return it->composite;
  return 0;
}

// The whole algorithm over one run of text.
template <bool kCompatibility>
std::u32string normalize_run(std::u32string_view text) {
  std::u32string d;
  d.reserve(text.size() + text.size() / 2);
  for (char32_t c : text) decompose<kCompatibility>(c, d);

  // Canonical ordering: each run of non-starters sorted by class, stably.
  std::vector<std::uint8_t> classes(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) classes[i] = canonical_combining_class(d[i]);
  std::vector<std::pair<std::uint8_t, char32_t>> run;
  for (std::size_t i = 0; i < d.size();) {
    if (classes[i] == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < d.size() && classes[j] != 0) ++j;
    if (j - i > 1) {
      run.clear();
      for (std::size_t k = i; k < j; ++k) run.emplace_back(classes[k], d[k]);
      std::stable_sort(run.begin(), run.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      for (std::size_t k = i; k < j; ++k) {
        classes[k] = run[k - i].first;
        d[k] = run[k - i].second;
      }
    }
    i = j;
  }

  // Canonical composition: a character joins the last starter unless blocked.
  if (d.empty()) return d;
  std::size_t starter = 0;
  int last_class = classes[0] == 0 ? 0 : 256;  // text opening with a non-starter composes nothing
  std::size_t written = 1;
  for (std::size_t i = 1; i < d.size(); ++i) {
    char32_t c = d[i];
    int cc = classes[i];
    if (last_class < cc || last_class == 0) {
      char32_t composite = compose_pair(d[starter], c);
      if (composite != 0) {
        d[starter] = composite;
        continue;
      }
    }
    if (cc == 0) starter = written;
    last_class = cc;
    d[written++] = c;
  }
  d.resize(written);
  return d;
}

template <bool kCompatibility>
std::u32string normalize(std::u32string_view text) {
  const char32_t limit = kCompatibility ? kNfkcQuickLimit : kNfcQuickLimit;
  if (std::all_of(text.begin(), text.end(), [&](char32_t c) { return c < limit; })) return std::u32string(text);
  // A code point that neither decomposes, combines nor composes with what precedes it is its
  // own form, and text splits before it. A long run of them is copied (its last point starts
  // the next run, as a starter later marks may join); the rest takes the whole algorithm.
  constexpr std::size_t kCopiedRun = 16;
  const QuickBlocks& quick = quick_blocks();
  auto stable = [&](char32_t c) {
    return c < kNfkcQuickLimit ||
           !(quick.decomposes[kCompatibility].has(c) || quick.combines.has(c) || quick.composes.has(c));
  };
  std::u32string out;
  out.reserve(text.size());
  std::size_t pending = 0;  // where the text not yet written begins
  auto flush = [&](std::size_t to) {
    if (to > pending) out += normalize_run<kCompatibility>(text.substr(pending, to - pending));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!stable(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && stable(text[j])) ++j;
    if (j == text.size()) {
      flush(i);
      out.append(text.substr(i));
      return out;
    }
    if (j - i >= kCopiedRun) {
      flush(i);
      out.append(text.substr(i, j - 1 - i));
      pending = j - 1;
    }
    i = j;
  }
  flush(text.size());
  return out;
}

}  // namespace

std::u32string nfc(std::u32string_view text) { return normalize<false>(text); }

std::u32string nfkc(std::u32string_view text) { return normalize<true>(text); }

std::uint8_t canonical_combining_class(char32_t c) {
  if (c < 0x300 || !quick_blocks().combines.has(c)) return 0;
  const tables::CccRun* begin = tables::kCcc;
  const tables::CccRun* end = begin + tables::kCccCount;
  const tables::CccRun* it =
      std::upper_bound(begin, end, c, [](char32_t v, const tables::CccRun& run) { return v < run.first; });
  if (it == begin) return 0;
  --it;
  return c - it->first <= it->extra ? it->ccc : 0;
}

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  const tables::Range* begin = tables::kLetterOrDigit;
  const tables::Range* end = begin + tables::kLetterOrDigitCount;
  const tables::Range* it =
      std::upper_bound(begin, end, c, [](char32_t v, const tables::Range& r) { return v < r.first; });
  if (it == begin) return false;
  --it;
  return c <= it->last;
}

}  // namespace tarvik::unicode
