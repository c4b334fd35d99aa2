/*
 * Implements the Unicode bidirectional algorithm, turning text or a bare list of bidi classes into
 * embedding levels, and those into visual order. resolve_all cuts the input after each class B
 * separator and gives every piece its own Paragraph. There, resolve assigns explicit levels and
 * groups characters into isolating run sequences, and resolve_sequence settles each sequence's
 * directions and raises its levels. reset_line and reorder then work from a finished BidiLevels
 * together with the classes, so both stages must be given the same text. Characters dropped by
 * rule X9 keep their slot, marked kRemovedLevel, so level indices match input indices.
 */
#include "unicode/bidi.h"

#include <algorithm>
#include <utility>

#include "unicode/tables.h"

namespace tarvik::unicode {
namespace {

using C = BidiClass;
// Caps explicit levels only. The implicit rules can still raise a level to 126 (125 + 1 or 124 +
// 2), which fits the uint8_t the levels are stored in.
constexpr int kMaxDepth = 125;
constexpr std::size_t kMaxBracketDepth = 63;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool removed_by_x9(C t) {
  return t == C::LRE || t == C::RLE || t == C::LRO || t == C::RLO || t == C::PDF || t == C::BN;
}
bool isolate_initiator(C t) { return t == C::LRI || t == C::RLI || t == C::FSI; }
bool neutral_or_isolate(C t) {
  return t == C::B || t == C::S || t == C::WS || t == C::ON || isolate_initiator(t) || t == C::PDI;
}
// Strong direction for the neutral rules: numbers count as right to left.
C strong_direction(C t) {
  if (t == C::L) return C::L;
  if (t == C::R || t == C::AL || t == C::EN || t == C::AN) return C::R;
  return C::ON;
}

// Binary search, so kBrackets has to be sorted by code_point. Null means the character is not a
// paired bracket.
const tables::BracketPair* find_bracket(char32_t c) {
  const tables::BracketPair* begin = tables::kBrackets;
  const tables::BracketPair* end = begin + tables::kBracketCount;
  const tables::BracketPair* it =
      std::lower_bound(begin, end, c, [](const tables::BracketPair& p, char32_t v) { return p.code_point < v; });
  return it != end && it->code_point == c ? it : nullptr;
}
// The angle brackets U+2329/U+232A are canonically equivalent to U+3008/U+3009.
char32_t bracket_canonical(char32_t c) { return c == 0x2329 ? 0x3008 : c == 0x232A ? 0x3009 : c; }

// Indices in here count from the paragraph's start, not the text's. classes, text and levels point
// into the caller's arrays, which must outlive this object; levels is written in place.
struct Paragraph {
  const C* classes;
  const char32_t* text;  // null: no paired brackets
  std::size_t n;
  std::uint8_t* levels;
  // Both tables hold kNone where there is no partner. resolve fills them before it first calls
  // first_strong, which reads match.
  std::vector<std::size_t> match;       // isolate initiator -> its matching PDI
  std::vector<std::size_t> pdi_opener;  // PDI -> its initiator

  // P2/P3 over [from, to): 1 for right to left, 0 for left to right, -1 when no strong character.
  int first_strong(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
      C t = classes[i];
      if (t == C::L) return 0;
      if (t == C::R || t == C::AL) return 1;
      if (isolate_initiator(t)) {
        // An unmatched initiator isolates everything up to the paragraph's end, so no later
        // character may decide the direction.
        if (match[i] == kNone) return -1;
        // Lands on the PDI, and the loop's increment steps past it, so isolated text is not looked
        // at.
        i = match[i];
      }
    }
    return -1;
  }

  std::uint8_t resolve(int base_level);
  void resolve_sequence(const std::vector<std::size_t>& seq, std::vector<C>& types, std::uint8_t paragraph_level,
                        const std::vector<std::size_t>& retained, const std::vector<std::size_t>& position);

  std::vector<std::uint8_t> explicit_levels;  // before the implicit rules, for every sequence's sos and eos
};

// A base_level of 0 or 1 is taken as given; a negative one asks for detection, which falls back to
// 0 without a strong character. Isolates are matched first because detection, FSI and the run
// sequences all rely on the match table.
std::uint8_t Paragraph::resolve(int base_level) {
  match.assign(n, kNone);
  pdi_opener.assign(n, kNone);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < n; ++i) {
    if (isolate_initiator(classes[i])) {
      open.push_back(i);
    } else if (classes[i] == C::PDI && !open.empty()) {
      match[open.back()] = i;
      pdi_opener[i] = open.back();
      open.pop_back();
    }
  }
  const std::uint8_t paragraph_level = static_cast<std::uint8_t>(base_level >= 0           ? base_level
                                                                 : first_strong(0, n) == 1 ? 1
                                                                                           : 0);

  // X1-X8: the directional status stack.
  struct Status {
    std::uint8_t level;
    C override;  // ON when neutral
    bool isolate;
  };
  std::vector<Status> stack;
  stack.reserve(kMaxDepth + 2);
  // The entry for the paragraph itself is never popped: PDF needs at least two entries and PDI
  // stops at an isolate entry. That keeps stack.back() valid throughout.
  stack.push_back({paragraph_level, C::ON, false});
  // The overflow counters track openers that pushed nothing, so that their closers do not pop an
  // entry belonging to another opener.
  int overflow_isolates = 0, overflow_embeddings = 0, valid_isolates = 0;
  // Overrides rewrite this copy only. The original classes are still needed afterwards to
  // recognise isolate initiators and PDIs whose type was overridden.
  std::vector<C> types(classes, classes + n);
  auto apply_override = [&](std::size_t i) {
    if (stack.back().override != C::ON) types[i] = stack.back().override;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const C t = classes[i];
    const std::uint8_t current = stack.back().level;
    switch (t) {
      case C::RLE:
      case C::LRE:
      case C::RLO:
      case C::LRO: {
        const bool rtl = t == C::RLE || t == C::RLO;
        // The next higher odd level for right to left, the next higher even one for left to right.
        // From 0 that gives 1 or 2; from 1 it gives (1 + 1) | 1 = 3 or (1 + 2) & ~1 = 2.
        const int level = rtl ? (current + 1) | 1 : (current + 2) & ~1;
        // After one overflow, later embeddings are refused even if they would fit: at level 124 an
        // LRE needs 126 and overflows, and an RLE following it is only counted although 125 is
        // allowed. Inside an overflowed isolate embeddings are not counted at all.
        if (level <= kMaxDepth && overflow_isolates == 0 && overflow_embeddings == 0)
          stack.push_back({static_cast<std::uint8_t>(level), t == C::RLO ? C::R : t == C::LRO ? C::L : C::ON, false});
        else if (overflow_isolates == 0)
          ++overflow_embeddings;
        levels[i] = current;
        break;
      }
      case C::RLI:
      case C::LRI:
      case C::FSI: {
        // The initiator belongs to the text around it, so it takes the outer level and override
        // before the new entry is pushed.
        levels[i] = current;
        apply_override(i);
        bool rtl = t == C::RLI;
        // FSI takes its direction from its own content, up to its PDI or the paragraph's end.
        // Content without a strong character counts as left to right.
        if (t == C::FSI) rtl = first_strong(i + 1, match[i] == kNone ? n : match[i]) == 1;
        const int level = rtl ? (current + 1) | 1 : (current + 2) & ~1;
        if (level <= kMaxDepth && overflow_isolates == 0 && overflow_embeddings == 0) {
          ++valid_isolates;
          stack.push_back({static_cast<std::uint8_t>(level), C::ON, true});
        } else {
          ++overflow_isolates;
        }
        break;
      }
      case C::PDI:
        // Once an isolate overflows, all those nested in it do too, so the overflowed ones are the
        // innermost and close first.
        if (overflow_isolates > 0) {
          --overflow_isolates;
        } else if (valid_isolates > 0) {
          // Closing an isolate also ends the embeddings left open inside it, both counted and
          // stacked. valid_isolates > 0 guarantees that the loop meets an isolate entry.
          overflow_embeddings = 0;
          while (!stack.back().isolate) stack.pop_back();
          stack.pop_back();
          --valid_isolates;
        }
        // Read after the pop, so a PDI gets the same level as the initiator it closes.
        levels[i] = stack.back().level;
        apply_override(i);
        break;
      case C::PDF:
        // Inside an overflowed isolate a PDF closes nothing. In a valid one it cannot reach an
        // embedding opened outside, because the isolate's own entry stops it.
        if (overflow_isolates > 0) {
        } else if (overflow_embeddings > 0) {
          --overflow_embeddings;
        } else if (!stack.back().isolate && stack.size() >= 2) {
          stack.pop_back();
        }
        levels[i] = stack.back().level;
        break;
      case C::B: levels[i] = paragraph_level; break;
      case C::BN: levels[i] = current; break;
      default:
        levels[i] = current;
        apply_override(i);
        break;
    }
  }

  // X9: embedding marks and boundary neutrals leave the text; X10: level runs and the
  // isolating run sequences they chain into.
  std::vector<std::size_t> retained, position(n, kNone);
  // position is the inverse of retained, with kNone for removed characters. The later rules find
  // neighbours by stepping through retained, so a removed mark never separates two characters.
  retained.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!removed_by_x9(classes[i])) {
      position[i] = retained.size();
      retained.push_back(i);
    }
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, last] retained positions
  std::vector<std::size_t> run_of(retained.size());
  for (std::size_t k = 0; k < retained.size(); ++k) {
    if (k == 0 || levels[retained[k]] != levels[retained[k - 1]]) runs.push_back({k, k});
    runs.back().second = k;
    run_of[k] = runs.size() - 1;
  }
  // resolve_sequence raises levels in place. Without this copy, a later sequence would read a
  // neighbour's raised level when working out its boundaries.
  explicit_levels.assign(levels, levels + n);
  std::vector<std::size_t> seq;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::size_t first = retained[runs[r].first];
    if (classes[first] == C::PDI && pdi_opener[first] != kNone) continue;  // joined to its initiator's
    seq.clear();
    std::size_t cur = r;
    for (;;) {
      for (std::size_t k = runs[cur].first; k <= runs[cur].second; ++k) seq.push_back(retained[k]);
      std::size_t last = retained[runs[cur].second];
      if (!isolate_initiator(classes[last]) || match[last] == kNone) break;
      // A PDI is never removed by X9, so its position is valid. For a, RLI, Hebrew letter, PDI, c
      // at base 0 the runs have levels 0, 1, 0; the outer two chain into one sequence and the
      // letter forms its own.
      cur = run_of[position[match[last]]];
    }
    resolve_sequence(seq, types, paragraph_level, retained, position);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (removed_by_x9(classes[i])) levels[i] = kRemovedLevel;
  return paragraph_level;
}

void Paragraph::resolve_sequence(const std::vector<std::size_t>& seq, std::vector<C>& types,
                                 std::uint8_t paragraph_level, const std::vector<std::size_t>& retained,
                                 const std::vector<std::size_t>& position) {
  const std::size_t m = seq.size();
  // All characters of a sequence share one explicit level, so the first one stands for them all.
  const std::uint8_t level = explicit_levels[seq[0]];
  const std::size_t first_position = position[seq[0]], last = seq[m - 1];
  std::uint8_t before = first_position > 0 ? explicit_levels[retained[first_position - 1]] : paragraph_level;
  std::uint8_t after = paragraph_level;
  // A sequence ending in an initiator has no matching PDI to continue with, so its end is judged
  // against the paragraph level and not against the isolated text that follows.
  if (!isolate_initiator(classes[last]) && position[last] + 1 < retained.size())
    after = explicit_levels[retained[position[last] + 1]];
  // The higher of the two levels at a boundary sets its direction: a level 1 run after level 0
  // text starts with R, and so does the level 0 text that follows it.
  const C sos = (std::max(before, level) & 1) ? C::R : C::L;
  const C eos = (std::max(after, level) & 1) ? C::R : C::L;
  const C embedding = (level & 1) ? C::R : C::L;

  std::vector<C> st(m);
  for (std::size_t k = 0; k < m; ++k) st[k] = types[seq[k]];

  // W1-W7.
  for (std::size_t k = 0; k < m; ++k)
    if (st[k] == C::NSM)
      st[k] = k == 0 ? sos : (isolate_initiator(st[k - 1]) || st[k - 1] == C::PDI) ? C::ON : st[k - 1];
  // Has to run before AL is turned into R below, since only digits after an Arabic letter become
  // AN, not those after other right-to-left letters.
  C last_strong = sos;
  for (std::size_t k = 0; k < m; ++k) {
    if (st[k] == C::L || st[k] == C::R || st[k] == C::AL) last_strong = st[k];
    if (st[k] == C::EN && last_strong == C::AL) st[k] = C::AN;
  }
  for (std::size_t k = 0; k < m; ++k)
    if (st[k] == C::AL) st[k] = C::R;
  // One separator between two numbers joins them, as the comma in "1,234". The first and last
  // characters lack a neighbour on one side and are left out; k + 1 < m also avoids wrapping when
  // m is 0.
  for (std::size_t k = 1; k + 1 < m; ++k) {
    if (st[k] == C::ES && st[k - 1] == C::EN && st[k + 1] == C::EN)
      st[k] = C::EN;
    else if (st[k] == C::CS && st[k - 1] == st[k + 1] && (st[k - 1] == C::EN || st[k - 1] == C::AN))
      st[k] = st[k - 1];
  }
  // A whole run of terminators joins a European number touching either end, so "$5" and "5%" each
  // become all EN.
  for (std::size_t k = 0; k < m;) {
    if (st[k] != C::ET) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < m && st[end] == C::ET) ++end;
    if ((k > 0 && st[k - 1] == C::EN) || (end < m && st[end] == C::EN))
      for (std::size_t j = k; j < end; ++j) st[j] = C::EN;
    k = end;
  }
  for (std::size_t k = 0; k < m; ++k)
    if (st[k] == C::ES || st[k] == C::ET || st[k] == C::CS) st[k] = C::ON;
  last_strong = sos;
  for (std::size_t k = 0; k < m; ++k) {
    if (st[k] == C::L || st[k] == C::R) last_strong = st[k];
    if (st[k] == C::EN && last_strong == C::L) st[k] = C::L;
  }

  // N0: paired brackets take the direction of what they enclose, or of what precedes them.
  if (text != nullptr) {
    struct Opener {
      std::size_t k;
      char32_t closing;
    };
    std::vector<Opener> openers;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t k = 0; k < m; ++k) {
      // Only brackets that are still neutral can pair; one under an override already has type L or
      // R.
      if (st[k] != C::ON) continue;
      const tables::BracketPair* bracket = find_bracket(text[seq[k]]);
      if (bracket == nullptr) continue;
      if (bracket->opening) {
        // With 63 openers pending the search for pairs stops, but pairs found so far are still
        // resolved.
        if (openers.size() == kMaxBracketDepth) break;
        openers.push_back({k, bracket_canonical(bracket->pair)});
        continue;
      }
      const char32_t closing = bracket_canonical(text[seq[k]]);
      // Searches from the innermost opener outwards, and a match discards the openers above it. In
      // "([)]" the round brackets pair, the "[" is dropped and the "]" then finds nothing.
      for (std::size_t j = openers.size(); j-- > 0;)
        if (openers[j].closing == closing) {
          pairs.push_back({openers[j].k, k});
          openers.resize(j);
          break;
        }
    }
    // Pairs were collected by closing bracket. They are resolved by opening bracket because the
    // search for context below reads directions already given to earlier brackets.
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [open, close] : pairs) {
      bool inside_embedding = false, inside_opposite = false;
      for (std::size_t k = open + 1; k < close; ++k) {
        C s = strong_direction(st[k]);
        if (s == embedding)
          inside_embedding = true;
        else if (s != C::ON)
          inside_opposite = true;
      }
      C resolved = C::ON;
      if (inside_embedding) {
        resolved = embedding;
      } else if (inside_opposite) {
        C context = sos;
        // Looks back for the nearest direction before the opener. In "a(b)c" at level 1 the
        // content is L against an embedding of R, and the "a" before is L too, so both brackets
        // become L.
        for (std::size_t k = open; k-- > 0;) {
          C s = strong_direction(st[k]);
          if (s != C::ON) {
            context = s;
            break;
          }
        }
        resolved = context != embedding ? context : embedding;
      }
      if (resolved == C::ON) continue;
      for (std::size_t bracket : {open, close}) {
        st[bracket] = resolved;
        // Tests types rather than st, because W1 has already replaced the NSM there. Marks
        // attached to a bracket must follow its new direction.
        for (std::size_t k = bracket + 1; k < m && types[seq[k]] == C::NSM; ++k) st[k] = resolved;
      }
    }
  }

  // N1, N2: runs of neutrals between text of one direction take it, others the embedding's.
  for (std::size_t k = 0; k < m;) {
    if (!neutral_or_isolate(st[k])) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < m && neutral_or_isolate(st[end])) ++end;
    // Numbers count as R here, so a space between a Hebrew letter and a digit becomes R. Digits
    // after Latin text were already turned into L by W7.
    C leading = k == 0 ? sos : strong_direction(st[k - 1]);
    C trailing = end == m ? eos : strong_direction(st[end]);
    C resolved = leading == trailing ? leading : embedding;
    for (std::size_t j = k; j < end; ++j) st[j] = resolved;
    k = end;
  }

  // I1, I2.
  for (std::size_t k = 0; k < m; ++k) {
    // At level 0, R goes to 1 and a number to 2; at level 1, L and numbers go to 2. Numbers thus
    // end on an even level and keep reading left to right inside right-to-left text.
    std::uint8_t& l = levels[seq[k]];
    if ((l & 1) == 0) {
      if (st[k] == C::R)
        l += 1;
      else if (st[k] == C::AN || st[k] == C::EN)
        l += 2;
    } else if (st[k] == C::L || st[k] == C::EN || st[k] == C::AN) {
      l += 1;
    }
  }
}

BidiLevels resolve_all(const C* classes, const char32_t* text, std::size_t n, ParagraphDirection direction) {
  BidiLevels out;
  out.levels.assign(n, 0);
  const int base = direction == ParagraphDirection::left_to_right   ? 0
                   : direction == ParagraphDirection::right_to_left ? 1
                                                                    : -1;
  std::size_t start = 0;
  while (start < n) {
    std::size_t end = start;
    while (end < n && classes[end] != C::B) ++end;
    if (end < n) ++end;  // the separator belongs to the paragraph it ends
    // The pointer into out.levels stays valid because that vector gets its full size once, before
    // the loop.
    Paragraph p{classes + start, text ? text + start : nullptr, end - start, out.levels.data() + start, {}, {}, {}};
    std::uint8_t level = p.resolve(base);
    if (out.paragraphs.empty()) out.paragraph_level = level;
    out.paragraphs.push_back({start, end, level});
    start = end;
  }
  // Empty input has no paragraph to take a level from, so the requested direction decides, and
  // automatic detection gives 0.
  if (out.paragraphs.empty()) out.paragraph_level = static_cast<std::uint8_t>(base == 1 ? 1 : 0);
  return out;
}

// L1: separators, and white space before them or at the line's end, to the paragraph level.
// With place_removed, removed characters in those runs get the paragraph level too (they
// keep their place among the white space), the others the level of the character before.
std::vector<std::uint8_t> reset_line(const C* classes, std::size_t n, const BidiLevels& resolved, bool place_removed) {
  std::vector<std::uint8_t> line(resolved.levels.begin(), resolved.levels.end());
  line.resize(n, 0);
  for (const BidiParagraph& p : resolved.paragraphs) {
    if (p.end > n || p.start >= p.end) continue;
    bool trailing = true;
    // Walks backwards with the whole paragraph treated as one line. Removed characters leave
    // trailing unchanged, so white space on both sides of one is still reset.
    for (std::size_t i = p.end; i-- > p.start;) {
      C t = classes[i];
      if (t == C::B || t == C::S) {
        line[i] = p.level;
        trailing = true;
      } else if (t == C::WS || isolate_initiator(t) || t == C::PDI) {
        if (trailing) line[i] = p.level;
      } else if (removed_by_x9(t)) {
        if (trailing && place_removed) line[i] = p.level;
      } else {
        trailing = false;
      }
    }
    if (place_removed)
      for (std::size_t i = p.start; i < p.end; ++i)
        if (line[i] == kRemovedLevel) line[i] = i > p.start ? line[i - 1] : p.level;
  }
  return line;
}

// Returns logical indices in display order, paragraph after paragraph. Levels 1 1 2 2 start as 0 1
// 2 3; level 2 gives 0 1 3 2, then level 1 reverses everything to 2 3 1 0.
std::vector<std::size_t> reorder(const C* classes, std::size_t n, const BidiLevels& resolved) {
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<std::uint8_t> line = reset_line(classes, n, resolved, true);
  for (const BidiParagraph& p : resolved.paragraphs) {
    if (p.end > n || p.start >= p.end) continue;
    std::uint8_t highest = 0, lowest_odd = 0xFF;
    for (std::size_t i = p.start; i < p.end; ++i) {
      highest = std::max(highest, line[i]);
      if (line[i] & 1) lowest_odd = std::min(lowest_odd, line[i]);
    }
    const std::size_t base = order.size();
    for (std::size_t i = p.start; i < p.end; ++i) order.push_back(i);
    // L2: from the highest level down to the lowest odd one, every run at that level or
    // higher reversed.
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
      for (std::size_t k = base; k < order.size();) {
        if (line[order[k]] < level) {
          ++k;
          continue;
        }
        std::size_t end = k;
        while (end < order.size() && line[order[end]] >= level) ++end;
        std::reverse(order.begin() + static_cast<std::ptrdiff_t>(k), order.begin() + static_cast<std::ptrdiff_t>(end));
        k = end;
      }
    }
  }
  return order;
}

std::vector<C> classes_of(std::u32string_view text) {
  std::vector<C> classes(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) classes[i] = bidi_class(text[i]);
  return classes;
}

}  // namespace

BidiClass bidi_class(char32_t c) {
  if (c > 0x10FFFF) return C::L;
  // Table entries pack a run's first code point above a 5-bit class. Filling the low bits with 31
  // puts the key past any entry starting at c, so the entry before the upper bound is the run
  // containing c. For U+0041 the key is 0x83F, and a run starting there lies between 0x820 and
  // 0x83F.
  const std::uint32_t key = (static_cast<std::uint32_t>(c) << 5) | 31;
  const std::uint32_t* begin = tables::kBidiRuns;
  const std::uint32_t* it = std::upper_bound(begin, begin + tables::kBidiRunCount, key);
  return static_cast<C>(*(it - 1) & 31);  // the first run starts at U+0000
}

// Returns the character itself when it has no mirror. The binary search needs kMirrors sorted by
// code_point.
char32_t bidi_mirror(char32_t c) {
  const tables::MirrorPair* begin = tables::kMirrors;
  const tables::MirrorPair* end = begin + tables::kMirrorCount;
  const tables::MirrorPair* it =
      std::lower_bound(begin, end, c, [](const tables::MirrorPair& p, char32_t v) { return p.code_point < v; });
  return it != end && it->code_point == c ? it->mirror : c;
}

BidiLevels bidi_levels(std::u32string_view text, ParagraphDirection direction) {
  std::vector<C> classes = classes_of(text);
  return resolve_all(classes.data(), text.data(), text.size(), direction);
}

// Without text the bracket rule N0 is skipped, so brackets resolve as ordinary neutrals and levels
// can differ from those of bidi_levels.
BidiLevels bidi_levels_of_classes(const std::vector<BidiClass>& classes, ParagraphDirection direction) {
  return resolve_all(classes.data(), nullptr, classes.size(), direction);
}

// Looks the classes up again because the line rules go by original classes, which BidiLevels does
// not supply here.
std::vector<std::size_t> visual_order(std::u32string_view text, const BidiLevels& levels) {
  std::vector<C> classes = classes_of(text);
  return reorder(classes.data(), classes.size(), levels);
}

// Removed characters keep kRemovedLevel in this result, whereas visual_order gives them a level so
// that they have a place in the order.
std::vector<std::uint8_t> line_levels(std::u32string_view text, const BidiLevels& levels) {
  std::vector<C> classes = classes_of(text);
  return reset_line(classes.data(), classes.size(), levels, false);
}

std::vector<std::uint8_t> line_levels_of_classes(const std::vector<BidiClass>& classes, const BidiLevels& levels) {
  return reset_line(classes.data(), classes.size(), levels, false);
}

std::vector<std::size_t> visual_order_of_classes(const std::vector<BidiClass>& classes, const BidiLevels& levels) {
  return reorder(classes.data(), classes.size(), levels);
}

}  // namespace tarvik::unicode
