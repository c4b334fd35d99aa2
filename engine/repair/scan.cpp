// The first half of recovery: the header, the object-header scan, the end of the file,
// the cross-reference data that startxref names (checked against the scan, never used to
// find objects), the trailer, and the refusal of encrypted files.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "filters/filters.h"
#include "lib/utf8.h"
#include "parser/parser.h"
#include "platform/platform.h"
#include "repair/recovery_state.h"

namespace tarvik::repair {

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

bool is_white(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// A number read as the cross-reference data reads it: negative 0, fraction dropped,
// limited to 64 bits.
uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return kU64Max;
  return static_cast<uint64_t>(v);
}

uint64_t number_u64(const PDFObject* o) {
  if (!o || !o->is_number()) return 0;
  if (o->is_integer()) return o->int_value() > 0 ? static_cast<uint64_t>(o->int_value()) : 0;
  return to_u64(o->real_value());
}

std::string num(uint64_t v) { return std::to_string(v); }

// ---- scans ----------------------------------------------------------------------------

// Where an object header "N G obj" ending with the "obj" at `o` would start, read
// backwards; the forward reading decides. Each walk stops at the previous "obj" (letters),
// so all of them together cross the file once.
std::optional<size_t> header_start_before(const uint8_t* d, size_t o) {
  size_t k = o;
  auto back = [&](bool digits) {
    const size_t from = k;
    while (k > 0 && (digits ? d[k - 1] >= '0' && d[k - 1] <= '9' : d[k - 1] == ' ' || d[k - 1] == '\t')) --k;
    return k < from;
  };
  if (!back(false) || !back(true) || !back(false) || !back(true)) return std::nullopt;
  return k;
}

EngineResult<void> scan_headers(RecoveryState& s) {
  const uint8_t* d = s.file.data();
  const size_t n = s.file.size();
  // Every header holds an "obj": its start is found from there rather than by testing
  // every byte, in the same (file) order.
  size_t from = 0;
  while (std::optional<size_t> o = find_bytes(s.file, "obj", from)) {
    from = *o + 1;
    const std::optional<size_t> start = header_start_before(d, *o);
    if (!start) continue;
    const size_t i = *start;
    if (d[i] < '0' || d[i] > '9') continue;
    if (i > 0) {
      uint8_t p = d[i - 1];
      if (!(p == 9 || p == 10 || p == 11 || p == 12 || p == 13 || p == 32)) continue;
    }
    size_t k = i;
    uint64_t number = 0;
    bool overflow = false;
    for (; k < n && d[k] >= '0' && d[k] <= '9'; ++k) {
      unsigned digit = d[k] - '0';
      if (number > (kU64Max - digit) / 10)
        overflow = true;
      else
        number = number * 10 + digit;
    }
    size_t gap = k;
    while (k < n && (d[k] == ' ' || d[k] == '\t')) ++k;
    if (k == gap) continue;
    size_t g = k;
    uint64_t generation = 0;
    bool gen_overflow = false;
    for (; k < n && d[k] >= '0' && d[k] <= '9'; ++k) {
      unsigned digit = d[k] - '0';
      if (generation > (kU64Max - digit) / 10)
        gen_overflow = true;
      else
        generation = generation * 10 + digit;
    }
    if (k == g) continue;
    gap = k;
    while (k < n && (d[k] == ' ' || d[k] == '\t')) ++k;
    if (k == gap || k != *o) continue;
    if (n - k < 3 || std::memcmp(d + k, "obj", 3) != 0) continue;
    if (k + 3 < n && is_identifier_byte(d[k + 3])) continue;
    if (overflow) continue;
    if (gen_overflow) generation = 0;
    if (number == 0) continue;
    if (number > kMaxScannedObjectNumber)
      return fail(repair_error("REPAIR_LIMIT", "This PDF has too many objects to repair safely.",
                               JobErrorCode::LIMIT_EXCEEDED));
    uint32_t gen32 = generation > 4294967295u ? 4294967295u : static_cast<uint32_t>(generation);
    s.scanned[static_cast<uint32_t>(number)] = ScannedObject{gen32, i};
    s.header_offsets.push_back(i);
  }
  return {};
}

bool whole_word_at(ByteView f, size_t pos, size_t len) {
  if (pos > 0 && is_identifier_byte(f[pos - 1])) return false;
  return pos + len >= f.size() || !is_identifier_byte(f[pos + len]);
}

std::vector<size_t> find_all(ByteView f, std::string_view needle, bool whole_word) {
  std::vector<size_t> out;
  size_t from = 0;
  while (auto p = find_bytes(f, needle, from)) {
    if (!whole_word || whole_word_at(f, *p, needle.size())) out.push_back(*p);
    from = *p + 1;
  }
  return out;
}

void scan_keywords(RecoveryState& s) {
  s.trailer_words = find_all(s.file, "trailer", true);
  s.xref_words = find_all(s.file, "xref", true);
  std::vector<size_t> endobj = find_all(s.file, "endobj", true);
  std::vector<size_t> startxref = find_all(s.file, "startxref", true);
  std::vector<size_t> eof = find_all(s.file, "%%EOF", false);
  auto& b = s.boundaries;
  b.reserve(s.header_offsets.size() + s.trailer_words.size() + s.xref_words.size() + endobj.size() + startxref.size() +
            eof.size());
  for (const auto* list : {&s.header_offsets, &s.trailer_words, &s.xref_words, &endobj, &startxref, &eof})
    b.insert(b.end(), list->begin(), list->end());
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
}

// Where a trailer dictionary that starts after position `p` may be read to: the next
// "trailer" or "xref" keyword, so that overlapping candidates cost a read each.
size_t trailer_read_limit(const RecoveryState& s, size_t p) {
  size_t limit = s.file.size();
  auto t = std::upper_bound(s.trailer_words.begin(), s.trailer_words.end(), p);
  if (t != s.trailer_words.end()) limit = std::min(limit, *t);
  auto x = std::upper_bound(s.xref_words.begin(), s.xref_words.end(), p);
  if (x != s.xref_words.end()) limit = std::min(limit, *x);
  return limit;
}

std::optional<Dict> read_trailer_after(const RecoveryState& s, size_t keyword_end) {
  size_t limit = trailer_read_limit(s, keyword_end);
  auto o = parse_dictionary_at(s.file.first(limit), keyword_end, &s.scanned);
  if (!o) return std::nullopt;
  return *o->entries();
}

// ---- cross-reference sections ------------------------------------------------------------

enum class EntryType : uint8_t { Offset, Free, Member };

struct XrefEntry {
  EntryType type = EntryType::Offset;
  uint64_t value = 0;        // offset, the object stream's number, or a free entry's generation
  bool from_stream = false;  // listed by a cross-reference stream
};

enum class SectionKind : uint8_t { Classic, Stream };

struct Section {
  bool damaged = false;
  bool not_xref_stream = false;                             // the object there is no XRef stream
  bool undecodable = false;                                 // an XRef stream whose data does not decode
  std::vector<std::pair<uint32_t, XrefEntry>> entries;      // in reading order
  std::vector<std::pair<uint32_t, uint64_t>> free_numbers;  // a classic section's free entries
  std::optional<Dict> trailer;
  size_t bytes_read = 0;
  std::optional<uint32_t> stream_number;  // a cross-reference stream's own object number
};

// Only numbers the scan can hold are kept: others cannot name an object of the rebuild.
bool keepable(uint64_t n) { return n > 0 && n <= kMaxScannedObjectNumber; }

Section read_classic(RecoveryState& s, size_t after_keyword) {
  Section out;
  const ByteView f = s.file;
  Lexer lex(f.data(), f.size(), after_keyword);
  Token a, b, c;
  bool subsection = false;
  for (;;) {
    lex.skip_whitespace_and_comments();
    if (lex.pos() >= f.size()) break;
    lex.next_token(a);
    if (a.is_keyword("trailer")) {
      // A section holds at least one subsection: "xref" straight before "trailer" is a
      // table whose entries were lost.
      if (!subsection) out.damaged = true;
      out.trailer = read_trailer_after(s, a.end);
      break;
    }
    subsection = true;
    lex.next_token(b);
    if (a.kind != TokenKind::Number || !a.integer || b.kind != TokenKind::Number || !b.integer || b.number < 0) {
      out.damaged = true;
      break;
    }
    // The first number of a subsection may be negative; its entries below 1 are skipped.
    const double first = a.number;
    const uint64_t count = to_u64(b.number);
    for (uint64_t i = 0; i < count && !out.damaged; ++i) {
      lex.next_token(a);
      lex.next_token(b);
      lex.next_token(c);
      if (a.kind != TokenKind::Number || b.kind != TokenKind::Number || c.kind != TokenKind::Keyword ||
          (c.text != "n" && c.text != "f")) {
        out.damaged = true;
        break;
      }
      const double number = first + static_cast<double>(i);
      if (!(number > 0) || number > kMaxScannedObjectNumber) continue;
      const auto n = static_cast<uint32_t>(number);
      if (c.text == "n")
        out.entries.push_back({n, XrefEntry{EntryType::Offset, to_u64(a.number), false}});
      else
        out.free_numbers.push_back({n, to_u64(b.number)});
    }
    if (out.damaged) break;
  }
  out.bytes_read = lex.pos() - after_keyword;
  return out;
}

// A field of `width` bytes, big-endian, saturating.
uint64_t read_field(ByteView data, size_t& pos, uint64_t width) {
  uint64_t v = 0;
  for (uint64_t k = 0; k < width; ++k) {
    uint8_t byte = data[pos++];
    v = v > (kU64Max >> 8) ? kU64Max : (v << 8) | byte;
  }
  return v;
}

void read_stream_entries(ByteView data, const Dict& dict, Section& out) {
  const PDFObject* w = dict_lookup(dict, "W");
  if (!w || !w->is_array() || w->array_items().size() < 3) return;
  uint64_t widths[3];
  for (int i = 0; i < 3; ++i) widths[i] = number_u64(&w->array_items()[i]);
  const uint64_t entry_size = saturating_add(saturating_add(widths[0], widths[1]), widths[2]);
  if (entry_size == 0) return;
  std::vector<std::pair<uint64_t, uint64_t>> subsections;
  const PDFObject* index = dict_lookup(dict, "Index");
  if (index && index->is_array() && index->array_items().size() >= 2) {
    const Array& items = index->array_items();
    for (size_t i = 0; i + 1 < items.size(); i += 2)
      subsections.emplace_back(number_u64(&items[i]), number_u64(&items[i + 1]));
  } else {
    subsections.emplace_back(0, number_u64(dict_lookup(dict, "Size")));
  }
  size_t pos = 0;
  for (auto [start, count] : subsections) {
    for (uint64_t i = 0; i < count; ++i) {
      if (data.size() - pos < entry_size) return;
      uint64_t type = widths[0] == 0 ? 1 : read_field(data, pos, widths[0]);
      uint64_t f2 = read_field(data, pos, widths[1]);
      uint64_t f3 = read_field(data, pos, widths[2]);
      uint64_t n = saturating_add(start, i);
      if (!keepable(n)) continue;
      auto n32 = static_cast<uint32_t>(n);
      if (type == 0)
        out.entries.push_back({n32, XrefEntry{EntryType::Free, f3, true}});
      else if (type == 1)
        out.entries.push_back({n32, XrefEntry{EntryType::Offset, f2, true}});
      else if (type == 2 && f2 > 0)
        out.entries.push_back({n32, XrefEntry{EntryType::Member, f2, true}});
    }
  }
}

// A cross-reference stream whose object header starts at `offset`.
EngineResult<Section> read_xref_stream(RecoveryState& s, size_t offset) {
  Section out;
  const ByteView f = s.file;
  Lexer lex(f.data(), f.size(), offset);
  Token a = lex.next_token();
  Token b = lex.next_token();
  Token c = lex.next_token();
  if (a.kind != TokenKind::Number || b.kind != TokenKind::Number || !c.is_keyword("obj")) {
    out.not_xref_stream = true;
    return out;
  }
  RecoveryContext context;
  context.bytes = f;
  context.buffer = s.buffer;
  context.endstreams = s.endstreams ? &*s.endstreams : nullptr;
  std::optional<PDFObject> o = parse_object_recovering(lex, context, 0);
  out.bytes_read = lex.pos() - offset;
  if (!o || !o->is_stream() || !dict_lookup(o->stream_value().dict, "Type") ||
      !dict_lookup(o->stream_value().dict, "Type")->is_name("XRef")) {
    out.not_xref_stream = true;
    return out;
  }
  TARVIK_ASSIGN(Result<Bytes> decoded, decode_counted(s, *o));
  if (!decoded.ok()) {
    out.undecodable = true;
    return out;
  }
  out.trailer = o->stream_value().dict;
  if (a.integer && a.number > 0 && a.number <= 4294967295.0) out.stream_number = static_cast<uint32_t>(a.number);
  read_stream_entries(*decoded, o->stream_value().dict, out);
  return out;
}

// What the startxref offset leads to.
enum class Target : uint8_t { Classic, Stream, Nothing };

Target target_at(const RecoveryState& s, size_t offset, size_t& keyword_end) {
  Lexer lex(s.file.data(), s.file.size(), offset);
  Token a = lex.next_token();
  if (a.is_keyword("xref")) {
    keyword_end = a.end;
    return Target::Classic;
  }
  if (a.kind != TokenKind::Number) return Target::Nothing;
  Token b = lex.next_token();
  Token c = lex.next_token();
  if (b.kind == TokenKind::Number && c.is_keyword("obj")) return Target::Stream;
  return Target::Nothing;
}

std::optional<uint64_t> offset_value(const Dict* trailer, std::string_view key) {
  if (!trailer) return std::nullopt;
  const PDFObject* v = dict_lookup(*trailer, key);
  if (!v || !v->is_number()) return std::nullopt;
  uint64_t x = number_u64(v);
  if (x == 0) return std::nullopt;
  return x;
}

void merge_older_trailer(Dict& trailer, const Dict& older) {
  for (const char* key : {"Root", "Info", "ID", "Encrypt"}) {
    if (dict_lookup(trailer, key)) continue;
    if (const PDFObject* v = dict_lookup(older, key)) dict_set(trailer, key, *v);
  }
}

// The cross-reference data startxref names, with the sections its Prev (and a hybrid
// file's XRefStm) chain reaches, newest entry of each object first. Each section is read
// once, and all of them together read a bounded multiple of the file.
struct XrefChain {
  SectionKind kind = SectionKind::Classic;
  bool damaged = false;        // a section failed to read: no comparisons
  bool stream_failed = false;  // the named XRef stream was missing or undecodable
  bool stream_missing = false;
  std::map<uint32_t, XrefEntry> entries;
  std::optional<Dict> trailer;
  // The chain's cross-reference streams: reached through startxref, Prev and XRefStm,
  // never through their own entries, and not kept by the rebuild.
  std::set<uint32_t> stream_numbers;
};

EngineResult<XrefChain> read_chain(RecoveryState& s, Target first, size_t offset, size_t keyword_end) {
  XrefChain chain;
  chain.kind = first == Target::Classic ? SectionKind::Classic : SectionKind::Stream;
  const size_t len = s.file.size();
  const uint64_t budget = saturating_add(static_cast<uint64_t>(len) * 4, 1 << 20);
  uint64_t spent = 0;
  std::set<uint64_t> visited;

  auto add_entries = [&](const Section& section) {
    for (const auto& [n, e] : section.entries) chain.entries.emplace(n, e);
    if (section.stream_number) chain.stream_numbers.insert(*section.stream_number);
  };
  auto add_trailer = [&](const Section& section) {
    if (!section.trailer) return;
    if (!chain.trailer)
      chain.trailer = *section.trailer;
    else
      merge_older_trailer(*chain.trailer, *section.trailer);
  };

  Target kind = first;
  uint64_t at = offset;
  bool named = true;
  for (;;) {
    visited.insert(at);
    Section section;
    if (kind == Target::Classic) {
      section = read_classic(s, keyword_end);
      if (section.damaged) {
        chain.damaged = true;
        break;
      }
    } else {
      TARVIK_ASSIGN(section, read_xref_stream(s, static_cast<size_t>(at)));
      if (section.not_xref_stream || section.undecodable) {
        if (named) {
          chain.stream_failed = true;
          chain.stream_missing = section.not_xref_stream;
        }
        chain.damaged = true;
        break;
      }
    }
    spent = saturating_add(spent, section.bytes_read);
    add_entries(section);
    // A hybrid file's stream entries come after its table's in-use entries and before
    // its free ones.
    if (kind == Target::Classic) {
      if (auto stm = offset_value(section.trailer ? &*section.trailer : nullptr, "XRefStm");
          stm && *stm < len && !visited.count(*stm)) {
        visited.insert(*stm);
        size_t unused = 0;
        if (target_at(s, static_cast<size_t>(*stm), unused) == Target::Stream) {
          TARVIK_ASSIGN(Section hybrid, read_xref_stream(s, static_cast<size_t>(*stm)));
          spent = saturating_add(spent, hybrid.bytes_read);
          if (!hybrid.not_xref_stream && !hybrid.undecodable) add_entries(hybrid);
        }
      }
      for (auto [n, gen] : section.free_numbers) chain.entries.emplace(n, XrefEntry{EntryType::Free, gen, false});
    }
    add_trailer(section);
    named = false;
    auto prev = offset_value(section.trailer ? &*section.trailer : nullptr, "Prev");
    if (!prev || visited.count(*prev)) break;
    if (*prev >= len || spent > budget) {
      chain.damaged = true;
      break;
    }
    at = *prev;
    kind = target_at(s, static_cast<size_t>(at), keyword_end);
    if (kind == Target::Nothing) {
      chain.damaged = true;
      break;
    }
  }
  return chain;
}

// Listed as in use, or freed under a newer generation (an object an update deleted).
bool listed_in_use(const XrefChain& chain, uint32_t n, const ScannedObject& obj) {
  auto e = chain.entries.find(n);
  if (e == chain.entries.end()) return false;
  return e->second.type != EntryType::Free || e->second.value > obj.generation;
}

void compare_with_scan(RecoveryState& s, const XrefChain& chain) {
  for (const auto& [n, e] : chain.entries) {
    if (e.type != EntryType::Offset || chain.stream_numbers.count(n)) continue;
    auto it = s.scanned.find(n);
    if (e.from_stream) {
      if (it == s.scanned.end())
        add_repair_loss(
            s.repaired, "xref-offsets",
            "Object " + num(n) + " XRef stream offset " + num(e.value) + " did not match actual offset missing.", n);
      else if (it->second.offset != e.value)
        add_repair_loss(s.repaired, "xref-offsets",
                        "Object " + num(n) + " XRef stream offset " + num(e.value) + " did not match actual offset " +
                            num(it->second.offset) + ".",
                        n);
      continue;
    }
    if (it == s.scanned.end())
      add_repair_loss(
          s.repaired, "wrong-xref-offsets",
          "Cross-reference entry for object " + num(n) + " pointed to missing object at offset " + num(e.value) + ".",
          n);
    else if (it->second.offset != e.value)
      add_repair_loss(s.repaired, "wrong-xref-offsets",
                      "Object " + num(n) + " cross-reference offset " + num(e.value) +
                          " was wrong; relocated to scanned offset " + num(it->second.offset) + ".",
                      n);
  }
  if (chain.kind != SectionKind::Classic) return;
  for (const auto& [n, obj] : s.scanned) {
    if (listed_in_use(chain, n, obj)) continue;
    add_repair_loss(s.repaired, "xref-table",
                    "Object " + num(n) + " at offset " + num(obj.offset) + " was missing from cross-reference table.",
                    n);
  }
  if (!chain.trailer)
    add_repair_loss(s.repaired, "trailer",
                    "Missing trailer dictionary after cross-reference table; reconstructed trailer.");
  else if (!dict_lookup(*chain.trailer, "Root"))
    add_repair_loss(s.repaired, "trailer", "Trailer dictionary was missing /Root; reconstructed catalog reference.");
}

// Whether the data a cross-reference stream gives can stand for the file: it must name
// a catalog that it locates, and free no object of the body without a newer generation
// (zeroed entries read as free ones).
bool stream_data_usable(const RecoveryState& s, const XrefChain& chain) {
  const std::optional<uint32_t> root = chain.trailer ? root_object_number(*chain.trailer) : std::nullopt;
  if (!root) return false;
  auto it = chain.entries.find(*root);
  if (it == chain.entries.end() || it->second.type == EntryType::Free) return false;
  for (const auto& [n, obj] : s.scanned) {
    auto e = chain.entries.find(n);
    if (e != chain.entries.end() && e->second.type == EntryType::Free && e->second.value <= obj.generation)
      return false;
  }
  return true;
}

EngineResult<void> check_cross_references(RecoveryState& s) {
  const ByteView f = s.file;
  const size_t tail = std::min<size_t>(f.size(), 4096);
  const ByteView window = f.subspan(f.size() - tail);

  std::optional<std::string> token;
  size_t from = 0;
  while (auto p = find_bytes(window, "startxref", from)) {
    from = *p + 1;
    size_t q = *p + 9;
    size_t ws = q;
    while (q < window.size() && is_white(window[q])) ++q;
    if (q == ws || q >= window.size()) continue;
    size_t e = q;
    while (e < window.size() && !is_white(window[e])) ++e;
    token = std::string(reinterpret_cast<const char*>(window.data() + q), e - q);
  }
  if (!token) {
    add_repair_loss(s.repaired, "startxref",
                    "Missing startxref pointer; rebuilt cross-reference table by scanning objects.");
    s.xref_usable = false;
    return {};
  }
  uint64_t offset = 0;
  bool digits = !token->empty();
  for (char c : *token) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    unsigned d = static_cast<unsigned>(c - '0');
    if (offset > (kU64Max - d) / 10) {
      digits = false;
      break;
    }
    offset = offset * 10 + d;
  }
  if (!digits || offset == 0 || offset >= f.size()) {
    add_repair_loss(
        s.repaired, "broken-startxref",
        "Broken startxref offset (" + utf8_of(*token) + "); rebuilt cross-reference table by scanning objects.");
    s.xref_usable = false;
    return {};
  }
  size_t keyword_end = 0;
  Target target = target_at(s, static_cast<size_t>(offset), keyword_end);
  if (target == Target::Nothing) {
    add_repair_loss(s.repaired, "startxref",
                    "startxref offset " + num(offset) + " did not point to a valid xref table.");
    s.xref_usable = false;
    return {};
  }
  TARVIK_ASSIGN(XrefChain chain, read_chain(s, target, static_cast<size_t>(offset), keyword_end));
  if (chain.stream_failed) {
    if (chain.stream_missing)
      add_repair_loss(s.repaired, "startxref",
                      "startxref offset " + num(offset) + " did not point to a valid xref table or XRef stream.");
    else
      add_repair_loss(s.repaired, "xref-table",
                      "Damaged cross-reference stream; rebuilt cross-reference table by scanning objects.");
    s.xref_usable = false;
    return {};
  }
  if (chain.trailer) s.trailer = chain.trailer;
  if (chain.damaged) {
    add_repair_loss(s.repaired, "xref-table",
                    chain.kind == SectionKind::Classic
                        ? "Damaged cross-reference table syntax; rebuilt cross-reference table by scanning objects."
                        : "Damaged cross-reference stream; rebuilt cross-reference table by scanning objects.");
    s.xref_usable = false;
    return {};
  }
  if (chain.kind == SectionKind::Stream && !stream_data_usable(s, chain)) {
    add_repair_loss(s.repaired, "xref-table",
                    "Damaged cross-reference stream; rebuilt cross-reference table by scanning objects.");
    s.xref_usable = false;
    return {};
  }
  for (const auto& [n, e] : chain.entries)
    if (e.type == EntryType::Member) s.membership[static_cast<uint32_t>(e.value)].insert(n);
  compare_with_scan(s, chain);
  // A table that does not locate the catalog cannot stand for the file.
  if (auto root = chain.trailer ? root_object_number(*chain.trailer) : std::nullopt; root) {
    auto scanned = s.scanned.find(*root);
    if (scanned != s.scanned.end() && !listed_in_use(chain, *root, scanned->second)) s.xref_usable = false;
  }
  return {};
}

}  // namespace

std::string utf8_of(std::string_view bytes) { return sanitize_utf8(bytes); }

EngineResult<void> scan_file(RecoveryState& s) {
  const ByteView f = s.file;
  // 1. Header.
  {
    const size_t window = std::min<size_t>(f.size(), 1024);
    if (auto p = find_bytes(f.first(window), "%PDF-", 0)) s.header_position = *p;
  }
  // 2. Object headers.
  TARVIK_TRY(scan_headers(s));
  // 3. Header records.
  if (!s.header_position) {
    if (s.scanned.empty())
      return fail(repair_error("CORRUPT_PDF", "This file is not a valid PDF or has no recoverable PDF objects.",
                               JobErrorCode::DAMAGED));
    add_repair_loss(s.repaired, "header", "Missing %PDF- header; recovered PDF objects by scanning.");
  } else if (*s.header_position > 0) {
    add_repair_loss(s.repaired, "header", "PDF header was shifted to byte offset " + num(*s.header_position) + ".");
  }
  // 4. End of file.
  {
    const size_t tail = std::min<size_t>(f.size(), 4096);
    size_t end = f.size();
    while (end > f.size() - tail && is_white(f[end - 1])) --end;
    const size_t kept = end - (f.size() - tail);
    if (!(kept > 4 && std::memcmp(f.data() + end - 5, "%%EOF", 5) == 0))
      add_repair_loss(s.repaired, "truncated-eof",
                      "Missing %%EOF marker at the end of the file; scanned for surviving objects.");
  }
  // The keyword positions serve the trailer reads below and the boundary list.
  scan_keywords(s);
  s.endstreams.emplace(f);
  // 5 to 7. startxref and the cross-reference data it names.
  TARVIK_TRY(check_cross_references(s));
  // 8. Trailer search: the last readable one in the file.
  if (!s.trailer) {
    for (auto it = s.trailer_words.rbegin(); it != s.trailer_words.rend(); ++it) {
      if (auto t = read_trailer_after(s, *it + 7)) {
        s.trailer = std::move(t);
        break;
      }
    }
  }
  // 9. Encryption.
  if (s.trailer && dict_lookup(*s.trailer, "Encrypt"))
    return fail(repair_error("ENCRYPTED_PDF",
                             "Password-protected or encrypted PDFs cannot be repaired without unlocking them first.",
                             JobErrorCode::UNSUPPORTED));
  s.doc = new_document();
  s.doc.objects.clear();
  s.doc.trailer.clear();
  s.doc.next_object_number = 1;
  return {};
}

// ---- decoding against the budget -----------------------------------------------------------

namespace {

enum class StepKind { Flate, LZW, ASCII85, ASCIIHex, RunLength, Other };

StepKind step_kind(std::string_view name) {
  if (name == "FlateDecode" || name == "Fl") return StepKind::Flate;
  if (name == "LZWDecode" || name == "LZW") return StepKind::LZW;
  if (name == "ASCII85Decode" || name == "A85") return StepKind::ASCII85;
  if (name == "ASCIIHexDecode" || name == "AHx") return StepKind::ASCIIHex;
  if (name == "RunLengthDecode" || name == "RL") return StepKind::RunLength;
  return StepKind::Other;
}

// The platform inflater's failure when the output would pass its cap (both builds).
constexpr std::string_view kInflateOverCap = "inflate output limit exceeded";

// What a failed decode produced before it failed: the output of each step that worked,
// plus what the failing step gave: a Flate step its readable prefix, or (when its output
// would pass what the budget has left) that much; the other filters fail only at the
// step cap.
uint64_t failed_decode_cost(const RecoveryState& s, const StreamObject& stream) {
  std::vector<FilterStep> steps = filter_chain(stream.dict, s.doc.objects);
  size_t decoding = 0;
  for (const FilterStep& step : steps)
    if (step_kind(step.name) != StepKind::Other) ++decoding;
  Bytes current;
  bool have = false;
  uint64_t cost = 0;
  for (const FilterStep& step : steps) {
    const StepKind kind = step_kind(step.name);
    if (kind == StepKind::Other) continue;
    ByteView in = have ? ByteView(current) : stream.data.bytes();
    // The one decoding step of a chain is the one that failed: it need not run again.
    std::optional<Result<Bytes>> out;
    if (decoding > 1) {
      switch (kind) {
        case StepKind::Flate: out.emplace(flate_decode(in)); break;
        case StepKind::LZW: out.emplace(lzw_decode(in, 1)); break;
        case StepKind::ASCII85: out.emplace(ascii85_decode(in)); break;
        case StepKind::ASCIIHex: out.emplace(ascii_hex_decode(in)); break;
        case StepKind::RunLength: out.emplace(run_length_decode(in)); break;
        case StepKind::Other: break;
      }
    }
    if (!out || !out->ok()) {
      if (kind != StepKind::Flate) return saturating_add(cost, kMaxDecodedStepBytes);
      const uint64_t room = kMaxRecoveryDecodedBytes - std::min(s.decoded_bytes, kMaxRecoveryDecodedBytes);
      const size_t cap = static_cast<size_t>(std::min<uint64_t>(saturating_add(room, 1), kMaxDecodedStepBytes));
      for (auto format : {platform::InflateFormat::Zlib, platform::InflateFormat::Raw}) {
        Result<Bytes> r = platform::inflate(in, format, cap);
        if (!r.ok() && r.error() == kInflateOverCap) return saturating_add(cost, cap);
      }
      Bytes prefix = platform::inflate_prefix(in, platform::InflateFormat::Zlib, cap);
      if (prefix.empty()) prefix = platform::inflate_prefix(in, platform::InflateFormat::Raw, cap);
      return saturating_add(cost, prefix.size());
    }
    current = std::move(*out).value();
    have = true;
    cost = saturating_add(cost, current.size());
  }
  return cost;
}

EngineResult<void> charge(RecoveryState& s, uint64_t bytes) {
  s.decoded_bytes = saturating_add(s.decoded_bytes, bytes);
  if (s.decoded_bytes > kMaxRecoveryDecodedBytes)
    return fail(repair_error("REPAIR_LIMIT", "This PDF decodes to too many stream bytes to repair safely in memory.",
                             JobErrorCode::LIMIT_EXCEEDED));
  return {};
}

}  // namespace

EngineResult<Result<Bytes>> decode_counted(RecoveryState& s, const PDFObject& stream) {
  Result<Bytes> r = decoded_stream_data(s.doc, stream);
  TARVIK_TRY(charge(s, r.ok() ? r->size() : failed_decode_cost(s, stream.stream_value())));
  return r;
}

EngineResult<StreamTest> test_decode(RecoveryState& s, const PDFObject& stream) {
  const StreamObject& so = stream.stream_value();
  std::vector<FilterStep> steps = filter_chain(so.dict, s.doc.objects);
  bool changes = false;
  for (const FilterStep& step : steps)
    if (step_kind(step.name) != StepKind::Other) changes = true;
  StreamTest out;
  if (!changes) {
    TARVIK_TRY(charge(s, so.data.size()));
    out.outcome = StreamTest::Outcome::Decodes;
    return out;
  }
  if (s.sizes) {
    // Only whether it decodes, and its size for the budget.
    Result<uint64_t> size = s.sizes->decoded_size(s.doc, stream);
    TARVIK_TRY(charge(s, size.ok() ? *size : failed_decode_cost(s, so)));
    if (size.ok()) {
      out.outcome = StreamTest::Outcome::Decodes;
      return out;
    }
  } else {
    TARVIK_ASSIGN(Result<Bytes> r, decode_counted(s, stream));
    if (r.ok()) {
      out.outcome = StreamTest::Outcome::Decodes;
      return out;
    }
  }
  // Only a plain Flate step: a predictor's rows cannot be undone on a cut.
  if (steps.size() != 1 || step_kind(steps[0].name) != StepKind::Flate ||
      (steps[0].params && dict_get_integer(s.doc.objects, *steps[0].params, "Predictor").value_or(1) > 1))
    return out;
  for (auto format : {platform::InflateFormat::Zlib, platform::InflateFormat::Raw}) {
    out.prefix = platform::inflate_prefix(so.data.bytes(), format, kMaxDecodedStepBytes);
    if (!out.prefix.empty()) {
      out.outcome = StreamTest::Outcome::Prefix;
      break;
    }
  }
  return out;
}

}  // namespace tarvik::repair
