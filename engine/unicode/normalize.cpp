#include "unicode/normalize.h"

#include <algorithm>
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

bool find_decomposition(const char32_t* keys, const std::uint32_t* values, std::size_t count, char32_t c,
                        std::u32string& out) {
  const char32_t* end = keys + count;
  const char32_t* it = std::lower_bound(keys, end, c);
  if (it == end || *it != c) return false;
  std::uint32_t value = values[it - keys];
  const char16_t* unit = tables::kDecompositionPool + (value >> 5);
  const char16_t* last = unit + (value & 31);
  while (unit < last) {
    char32_t u = *unit++;
    if (u >= 0xD800 && u < 0xDC00 && unit < last) u = 0x10000 + ((u - 0xD800) << 10) + (*unit++ - 0xDC00);
    out.push_back(u);
  }
  return true;
}

void decompose(char32_t c, bool compatibility, std::u32string& out) {
  if (c >= kSBase && c < kSBase + kSCount) {
    char32_t index = c - kSBase;
    out.push_back(kLBase + index / kNCount);
    out.push_back(kVBase + (index % kNCount) / kTCount);
    if (index % kTCount != 0) out.push_back(kTBase + index % kTCount);
    return;
  }
  if (compatibility &&
      find_decomposition(tables::kCompatibilityKeys, tables::kCompatibilityValues, tables::kCompatibilityCount, c, out))
    return;
  if (find_decomposition(tables::kCanonicalKeys, tables::kCanonicalValues, tables::kCanonicalCount, c, out)) return;
  out.push_back(c);
}

char32_t compose_pair(char32_t a, char32_t b) {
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

std::u32string normalize(std::u32string_view text, bool compatibility) {
  const char32_t limit = compatibility ? kNfkcQuickLimit : kNfcQuickLimit;
  if (std::all_of(text.begin(), text.end(), [&](char32_t c) { return c < limit; })) return std::u32string(text);

  std::u32string d;
  d.reserve(text.size() + text.size() / 2);
  for (char32_t c : text) decompose(c, compatibility, d);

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

}  // namespace

std::u32string nfc(std::u32string_view text) { return normalize(text, false); }

std::u32string nfkc(std::u32string_view text) { return normalize(text, true); }

std::uint8_t canonical_combining_class(char32_t c) {
  if (c < 0x300) return 0;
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
