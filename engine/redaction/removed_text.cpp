/*
 * Records text taken out of a PDF and tests whether data that stays behind still spells it. Adding
 * to the record moves version_ on; the tests call build first, which turns the recorded runs into
 * needles again and drops the cached answers if the version has moved. Needles and tested text go
 * through the same normalising and folding, so they can be compared byte for byte. Strings are
 * tried in several readings by test_variants, numbers are turned into characters and handed to
 * long_test, and raw bytes are scanned in overlapping windows.
 */
#include "redaction/removed_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

#include "lib/utf8.h"
#include "pdffont/pdffont.h"
#include "text/lower_case_table.h"
#include "unicode/normalize.h"

namespace tarvik::redaction {
namespace {

// Counts by decoding, not by bytes, so the length limits of three and six mean characters in any
// script. next_utf8 moves pos on itself; the loop adds nothing to it.
size_t code_points(std::string_view utf8) {
  size_t n = 0;
  for (size_t pos = 0; pos < utf8.size(); ++n) next_utf8(utf8, pos);
  return n;
}

// Which 256-code-point blocks the lower-case table maps anything in, so that most code
// points skip its search.
bool may_lower(uint32_t cp) {
  // One bit per block, built once on first use: U+0410 is in block 4, so word 0, bit 4. A clear
  // bit is a definite no, while a set bit only means that the table must be searched. Values past
  // U+10FFFF have no bit and answer true.
  static const std::array<uint64_t, 0x1100 / 64> blocks = [] {
    std::array<uint64_t, 0x1100 / 64> b{};
    for (size_t i = 0; i < text_tables::kLowerCaseCount; ++i) {
      uint32_t block = text_tables::kLowerCase[i].code_point >> 8;
      if (block < 0x1100) b[block >> 6] |= uint64_t(1) << (block & 63);
    }
    return b;
  }();
  uint32_t block = cp >> 8;
  return block >= 0x1100 || (blocks[block >> 6] >> (block & 63)) & 1;
}

void append_lower(uint32_t cp, std::u32string& out) {
  if (cp < 0x80) {
    out.push_back(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    return;
  }
  if (!may_lower(cp)) {
    out.push_back(cp);
    return;
  }
  using text_tables::LowerCaseEntry;
  const LowerCaseEntry* begin = text_tables::kLowerCase;
  const LowerCaseEntry* end = begin + text_tables::kLowerCaseCount;
  // The binary search needs kLowerCase sorted by code_point. A miss lands on the next higher entry
  // or on end, hence both checks below.
  const LowerCaseEntry* hit =
      std::lower_bound(begin, end, cp, [](const LowerCaseEntry& e, uint32_t c) { return e.code_point < c; });
  if (hit == end || hit->code_point != cp) {
    out.push_back(cp);
    return;
  }
  // One entry may give several code points, so the output can be longer than the input.
  for (uint8_t i = 0; i < hit->count; ++i) out.push_back(hit->lower[i]);
}

// NFKC, then lower case, as code points.
std::u32string normalised(std::string_view utf8) {
  // ASCII is its own NFKC form.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    std::u32string out(utf8.size(), 0);
    for (size_t i = 0; i < utf8.size(); ++i) out[i] = utf8[i] >= 'A' && utf8[i] <= 'Z' ? utf8[i] + 32 : utf8[i];
    return out;
  }
  std::u32string cps;
  cps.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) cps.push_back(next_utf8(utf8, pos));
  // Normalising comes before lowering because it can produce capitals: full-width U+FF21 becomes
  // "A", which must still become "a".
  std::u32string nf = unicode::nfkc(cps);
  if (std::none_of(nf.begin(), nf.end(),
                   [](char32_t cp) { return cp < 0x80 ? cp >= 'A' && cp <= 'Z' : may_lower(cp); }))
    return nf;
  std::u32string out;
  out.reserve(nf.size());
  for (char32_t cp : nf) append_lower(uint32_t(cp), out);
  return out;
}

bool word_char(uint32_t cp) {
  return unicode::is_letter_or_digit(cp) || cp == '_' || cp == '.' || cp == '+' || cp == '-';
}

// UTF-8 of one code point into a buffer sized for it, as append_utf8 writes it.
size_t utf8_size(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 || cp > 0x10FFFF ? 3 : 4; }
char* put_utf8(char* out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool folded_away(char32_t cp) {
  // A shortcut for the common ranges. The bounds leave the space, U+0085 and U+3000 to the full
  // lookup.
  if ((cp > 0x20 && cp < 0x85) || cp > 0x3000) return false;  // no white space there
  return cp == 0 || is_unicode_white_space(uint32_t(cp));
}

// The fold of normalised text: without NUL and white space, as UTF-8.
std::string folded_of(const std::u32string& cps) {
  size_t size = 0;
  for (char32_t cp : cps)
    if (!folded_away(cp)) size += utf8_size(cp);
  std::string out(size, '\0');
  char* at = out.data();
  for (char32_t cp : cps)
    if (!folded_away(cp)) at = put_utf8(at, cp);
  return out;
}

// The words of normalised text: a letter or digit, then word characters.
std::vector<std::string> words_of(const std::u32string& cps) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < cps.size()) {
    if (!unicode::is_letter_or_digit(cps[i])) {
      ++i;
      continue;
    }
    // The first character must be a letter or digit, but the rest may hold . _ + and -, so "-C++
    // a.b" in lower case gives "c++" and "a.b". A full stop after a word stays part of it.
    size_t start = i++;
    while (i < cps.size() && word_char(cps[i])) ++i;
    std::string word;
    for (size_t k = start; k < i; ++k) append_utf8(word, uint32_t(cps[k]));
    words.push_back(std::move(word));
  }
  return words;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The six white-space characters of PDF syntax, NUL among them.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

std::string latin1_to_utf8(std::string_view bytes) {
  size_t size = bytes.size();
  // The top bit is 1 for just those bytes that take two bytes in UTF-8, so 0xE9 adds one to the
  // size.
  for (char c : bytes) size += static_cast<uint8_t>(c) >> 7;
  std::string out(size, '\0');
  char* at = out.data();
  for (char c : bytes) at = put_utf8(at, static_cast<uint8_t>(c));
  return out;
}

// The readings of a byte run: UTF-8, Latin-1, and UTF-16 both ways when of even length.
void add_readings(std::string_view bytes, std::vector<std::string>& out) {
  out.push_back(sanitize_utf8(bytes));
  out.push_back(latin1_to_utf8(bytes));
  if (bytes.size() % 2 == 0) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    out.push_back(utf16_to_utf8(data, bytes.size(), true));
    out.push_back(utf16_to_utf8(data, bytes.size(), false));
  }
}

// The hex readings of one variant: the whole of it when it is an even run of hex digits
// (white space and angle brackets aside), else every run of three or more hex pairs.
void add_hex_variants(std::string_view text, std::vector<std::string>& out) {
  std::string digits;
  bool all_hex = true;
  for (char c : text) {
    if (ascii_space(c) || c == '<' || c == '>') continue;
    if (hex_value(c) < 0) {
      all_hex = false;
      break;
    }
    digits.push_back(c);
  }
  // Here white space may fall even inside a pair: "<4A6 F686E>" is read as "John". An odd count of
  // digits falls through to the search for runs below.
  if (all_hex && !digits.empty() && digits.size() % 2 == 0) {
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
      bytes.push_back(static_cast<char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])));
    add_readings(bytes, out);
    return;
  }
  size_t pos = 0;
  while (pos + 1 < text.size()) {
    if (hex_value(text[pos]) < 0 || hex_value(text[pos + 1]) < 0) {
      ++pos;
      continue;
    }
    std::string bytes;
    // at runs ahead over white space to look for another pair, while after stays just behind the
    // last pair taken. White space may therefore separate pairs here, but not split one.
    size_t at = pos, after = pos;
    while (at + 1 < text.size() && hex_value(text[at]) >= 0 && hex_value(text[at + 1]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[at]) * 16 + hex_value(text[at + 1])));
      at += 2;
      after = at;
      while (at < text.size() && ascii_space(text[at])) ++at;
    }
    if (bytes.size() >= 3) add_readings(bytes, out);
    // After a run that was long enough the search goes on behind it. After a shorter one it moves
    // a single character, so the digits are also tried with the other pairing.
    pos = bytes.size() >= 3 ? after : pos + 1;
  }
}

std::string_view without_subset_tag(std::string_view text) {
  // Six capitals and a plus sign are the tag of a subset font: "ABCDEF+Arial" gives "Arial". The
  // size check keeps the result from being empty, so "ABCDEF+" comes back whole.
  if (text.size() > 7 && text[6] == '+' &&
      std::all_of(text.begin(), text.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    return text.substr(7);
  return text;
}

// Undoes the #xx escapes of PDF names: "Sm#69th" gives "Smith". A number sign without two hex
// digits after it is kept as it is.
std::string decode_number_signs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // Cleaned only once all bytes are in place, because one character may be spread over several
  // escapes, as in "#C3#A9".
  return sanitize_utf8(out);
}

// Whether a word of normalised text is one of the short needles (under three code points,
// so longer words are never built).
bool has_short_word(const std::u32string& cps, const std::set<std::string>& short_needles) {
  size_t i = 0;
  std::string word;
  while (i < cps.size()) {
    if (!unicode::is_letter_or_digit(cps[i])) {
      ++i;
      continue;
    }
    // Words must be split here just as words_of splits them, or a short needle would never equal
    // its own word. The whole word is compared, so "al" does not hit inside "also".
    size_t start = i++;
    while (i < cps.size() && word_char(cps[i])) ++i;
    if (i - start >= 3) continue;
    word.clear();
    for (size_t k = start; k < i; ++k) append_utf8(word, uint32_t(cps[k]));
    if (short_needles.count(word)) return true;
  }
  return false;
}

// An empty needle would match everything; build lets none in, as long needles have at least three
// code points.
bool contains_any(std::string_view haystack, const std::vector<std::string>& needles) {
  for (const std::string& n : needles)
    if (haystack.size() >= n.size() && haystack.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// Builds the failure and returns it; raising it is left to the caller.
CodedFailure leak_refusal(std::string_view detail) {
  std::string message = "Retained PDF data";
  if (!detail.empty()) {
    message += " (";
    message += detail;
    message += ")";
  }
  message += " repeats marked text and cannot be rewritten with verified rendering. No redacted copy was created.";
  return CodedFailure(FailureCode::Unsupported, std::move(message));
}

// With white space gone, "John Smith" and "J o h n Smith" both fold to "johnsmith", so spacing
// cannot hide a match.
std::string fold_text(std::string_view utf8) { return folded_of(normalised(utf8)); }

std::vector<std::string> text_words(std::string_view utf8) { return words_of(normalised(utf8)); }

// ---- the record ----------------------------------------------------------------------

void RemovedText::count(std::string_view text, uint32_t code_length) { total_ += code_points(text) + code_length; }

void RemovedText::add(const SharedFont& font, const std::vector<RemovedGlyph>& glyphs) {
  // A missing font counts as simple. For simple fonts the printable ASCII codes are gathered in
  // raw beside the Unicode text, so a repeat of the codes is found even where they map to other
  // text.
  bool simple = !font || !font->is_composite;
  std::string run, raw;
  // Ends a removed stretch at a retained glyph. The part from this operator is stored alone if
  // long enough, then joined to the tail of earlier operators: with tail_ "Jo" and run "hn", only
  // "John" is stored.
  auto flush = [&]() {
    if (code_points(run) >= 3) runs_.insert(run);
    if (raw.size() >= 3) runs_.insert(raw);
    tail_ += run;
    raw_tail_ += raw;
    if (!tail_.empty()) runs_.insert(tail_);
    if (raw_tail_.size() >= 3) runs_.insert(raw_tail_);
    tail_.clear();
    raw_tail_.clear();
    run.clear();
    raw.clear();
  };
  bool changed = false;
  for (const RemovedGlyph& g : glyphs) {
    if (g.retained) {
      // A retained glyph with nothing pending changes no run, so the needles and cached answers
      // stay valid.
      if (!run.empty() || !raw.empty() || !tail_.empty() || !raw_tail_.empty()) changed = true;
      flush();
      continue;
    }
    changed = true;
    run += g.text;
    if (simple && g.code >= 32 && g.code <= 126) raw.push_back(static_cast<char>(g.code));
    count(g.text, g.code_length);
  }
  // The stretch is still open at the end of the operator and waits in the tail, so that a word
  // split over two operators is joined by the next call.
  tail_ += run;
  raw_tail_ += raw;
  if (changed) ++version_;
}

void RemovedText::add_text(std::string_view text) {
  if (text.empty()) return;
  std::string clean = sanitize_utf8(text);
  size_t n = code_points(clean);
  // Each character counts twice, once as text and once as a code of length one, in keeping with
  // how count adds up glyphs: "Ann" adds 6.
  total_ += 2 * uint64_t(n);
  runs_.insert(clean);
  ++version_;
}

// Unlike add_text, this leaves total_ alone, so such runs do not count towards the record limit.
void RemovedText::add_run(std::string_view text) {
  if (text.empty()) return;
  runs_.insert(sanitize_utf8(text));
  ++version_;
}

bool RemovedText::numbers_spell_removed_text(const std::vector<double>& numbers) const { return numeric_test(numbers); }

// ---- needles -------------------------------------------------------------------------

void RemovedText::build() const {
  // built_ starts at UINT64_MAX and version_ at 0, so the first call builds even for an empty
  // record.
  if (built_ == version_) return;
  long_.clear();
  short_.clear();
  long6_.clear();
  long_all_.clear();
  // Cached answers hold for one set of needles only.
  for (auto& c : cache_) c.clear();
  // The run "Al B. Smith" gives the long needles "alb.smith" and "smith" and the short words "al"
  // and "b.". A fold under three code points is dropped, and its words are then kept as short
  // ones.
  auto take = [&](std::string_view run) {
    std::string folded = fold_text(run);
    if (code_points(folded) >= 3) long_.insert(folded);
    for (std::string& w : text_words(run)) {
      if (code_points(w) >= 3)
        long_.insert(std::move(w));
      else
        short_.insert(std::move(w));
    }
  };
  for (const std::string& r : runs_) take(r);
  // The open tails are taken too, so text removed last is already tested for before a retained
  // glyph closes it.
  if (!tail_.empty()) take(tail_);
  if (raw_tail_.size() >= 3) take(raw_tail_);
  long_all_.assign(long_.begin(), long_.end());
  for (const std::string& n : long_)
    if (code_points(n) >= 6) long6_.push_back(n);
  built_ = version_;
}

const std::set<std::string>& RemovedText::long_needles() const {
  build();
  return long_;
}
const std::set<std::string>& RemovedText::short_needles() const {
  build();
  return short_;
}

bool RemovedText::cached(int mode, std::string_view text, bool& hit) const {
  auto it = cache_[mode].find(text);
  if (it == cache_[mode].end()) return false;
  hit = it->second;
  return true;
}

void RemovedText::remember(int mode, std::string_view text, bool hit) const {
  // A full cache takes no more entries and evicts none; further texts are simply tested afresh
  // until build clears it.
  if (cache_[mode].size() < kLeakCacheTexts) cache_[mode].emplace(std::string(text), hit);
}

bool RemovedText::test_variants(std::string_view text, bool short_words, size_t min_long) const {
  // Without a number sign, valid UTF-8 decodes to itself.
  std::string decoded;
  bool same = text.find('#') == std::string_view::npos && is_valid_utf8(text);
  if (!same) decoded = decode_number_signs(text);
  // For "ABCDEF+Sm#69th" the four are the text itself, "ABCDEF+Smith", "Sm#69th" and "Smith". They
  // are views into text and decoded, so both must outlive the loop below.
  std::string_view base[4] = {text, same ? text : std::string_view(decoded), without_subset_tag(text),
                              without_subset_tag(same ? text : std::string_view(decoded))};
  // Equal variants give equal answers: each distinct one is tested once.
  std::vector<std::string_view> variants;
  std::vector<std::string> hex;
  for (size_t i = 0; i < 4; ++i) {
    if (std::find(base, base + i, base[i]) != base + i) continue;
    variants.push_back(base[i]);
    add_hex_variants(base[i], hex);
  }
  // Views are taken only now that hex has stopped growing; growth moves the strings and would
  // leave earlier views dangling.
  for (const std::string& h : hex) variants.push_back(h);
  std::unordered_set<std::string_view> seen;
  const std::vector<std::string>& needles = min_long <= 3 ? long_all_ : long6_;
  bool words = short_words && !short_.empty();
  for (std::string_view v : variants) {
    if (!seen.insert(v).second) continue;
    if (needles.empty() && !words) break;
    std::u32string cps = normalised(v);
    if (!needles.empty() && contains_any(folded_of(cps), needles)) return true;
    if (words && has_short_word(cps, short_)) return true;
  }
  return false;
}

bool RemovedText::text_test(std::string_view text, bool short_words) const {
  // Must come before the cache lookup, as it throws out answers given for older needles.
  build();
  if (long_.empty() && (!short_words || short_.empty())) return false;
  // Each question has its own cache: 0 with short words, 1 without them, and 2 for long_test. The
  // same text may have a different answer in each.
  int mode = short_words ? 0 : 1;
  bool hit = false;
  if (cached(mode, text, hit)) return hit;
  hit = test_variants(text, short_words, 3);
  remember(mode, text, hit);
  return hit;
}

bool RemovedText::long_test(std::string_view text) const {
  build();
  if (long6_.empty()) return false;
  bool hit = false;
  if (cached(2, text, hit)) return hit;
  hit = test_variants(text, false, 6);
  remember(2, text, hit);
  return hit;
}

bool RemovedText::byte_test(ByteView bytes) const {
  build();
  if (long6_.empty() || bytes.empty()) return false;
  // The fold of each Latin-1 byte on its own is the fold of the run: no Latin-1 character
  // composes with its neighbour under NFKC.
  struct Fold {
    char bytes[15];
    uint8_t size;
  };
  // Computed once for all 256 byte values. White space and NUL get size 0 and so vanish from the
  // folded window.
  static const std::array<Fold, 256> table = [] {
    std::array<Fold, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
      std::string s;
      append_utf8(s, b);
      std::string f = fold_text(s);
      t[b].size = uint8_t(std::min<size_t>(f.size(), sizeof(t[b].bytes)));
      std::memcpy(t[b].bytes, f.data(), t[b].size);
    }
    return t;
  }();
  // Folded into a buffer of exactly the window's size: no zeroing, no growth.
  std::unique_ptr<char[]> folded;
  size_t capacity = 0;
  size_t start = 0;
  for (;;) {
    size_t end = std::min(bytes.size(), start + kByteWindow);
    size_t need = 0;
    for (size_t i = start; i < end; ++i) need += table[bytes[i]].size;
    if (need > capacity) {
      folded.reset(new char[need]);
      capacity = need;
    }
    char* out = folded.get();
    for (size_t i = start; i < end; ++i) {
      const Fold& f = table[bytes[i]];
      if (f.size == 1) {
        *out++ = f.bytes[0];
      } else if (f.size > 1) {
        std::memcpy(out, f.bytes, f.size);
        out += f.size;
      }
    }
    if (contains_any(std::string_view(folded.get(), need), long6_)) return true;
    if (end == bytes.size()) return false;
    // Going back by the overlap keeps a match at the border whole in one window, provided its
    // source bytes, skipped white space included, span no more than 65536. The window must stay
    // larger than the overlap, or start would not advance.
    start = end - kByteWindowOverlap;
  }
}

bool RemovedText::numeric_test(const std::vector<double>& numbers) const {
  build();
  if (long6_.empty() || numbers.empty()) return false;
  static const double kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  static const int64_t kModuli[] = {256, 1000, 10000, 65536};
  // Numbers may hold character codes scaled down or with a multiple added: 0.65 at scale 100 gives
  // 65, "A", and 321 modulo 256 gives 65 too. Every pairing of scale and modulus makes one text.
  for (double scale : kScales) {
    for (int64_t modulus : kModuli) {
      std::string text;
      for (double n : numbers) {
        double e = std::fabs(n) * scale;
        double a = std::round(e);
        // A number that gives no printable ASCII code still takes a place in the text, so its
        // neighbours are not joined into a false match.
        uint32_t cp = kReplacementChar;
        // The upper bound keeps the cast to int64_t defined and stays below 2^53, where doubles
        // still hold every whole number.
        if (std::isfinite(e) && std::fabs(e - a) < 0.000001 && a < 9.0e15) {
          int64_t m = int64_t(a) % modulus;
          if (m >= 32 && m <= 126) cp = uint32_t(m);
        }
        append_utf8(text, cp);
      }
      if (long_test(text)) return true;
    }
  }
  return false;
}

}  // namespace tarvik::redaction
