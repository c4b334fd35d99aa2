/*
 * Implements PDFObject as a kind tag over a union, and on top of it the lookups, text conversions
 * and rectangle helpers that read such objects. The tag decides which union member is alive, so
 * destroy, copy_from and move_from have to agree with the factories on it. Typed getters run
 * through dict_lookup and then resolve, which follows references in the object table. An absent
 * key, a dangling reference and a stored Null all come out as NULL_PDF_OBJECT, so callers test the
 * kind of the result instead of a pointer. Lookups return references into the table or the
 * dictionary; these last only as long as the entry they point into.
 */
#include "model/object.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/utf8.h"
#include "model/document.h"

namespace tarvik {

const PDFObject NULL_PDF_OBJECT;

// Both ends are clamped to the buffer, so a span of 10 to 30 over 20 bytes yields the last 10, and
// a reversed or missing range yields an empty view. The view borrows the buffer's memory and does
// not keep it alive.
ByteView SourceSpan::bytes() const {
  if (!buffer) return {};
  uint64_t len = buffer->size();
  uint64_t s = std::min(start, len), e = std::min(end, len);
  if (e <= s) return {};
  return ByteView(buffer->data() + s, static_cast<size_t>(e - s));
}

// ---- PDFObject value semantics ------------------------------------------------

PDFObject::PDFObject(const PDFObject& other) : kind_(ObjKind::Null), flag_(false) { copy_from(other); }

// The copy is complete before the old value is destroyed. If an allocation throws, this object is
// unchanged, and `other` may lie inside the tree that is about to go.
PDFObject& PDFObject::operator=(const PDFObject& other) {
  if (this != &other) {
    PDFObject tmp(other);
    destroy();
    move_from(tmp);
  }
  return *this;
}

PDFObject& PDFObject::operator=(PDFObject&& other) noexcept {
  if (this != &other) {
    // `other` may be part of this object's own tree: take it out before destroying.
    PDFObject tmp;
    // This leaves `other` Null, so destroying the tree around it no longer touches the value now
    // held in tmp.
    tmp.move_from(other);
    destroy();
    move_from(tmp);
  }
  return *this;
}

// Ends the live union member by hand, since the union cannot know which one it is. The object is a
// valid Null afterwards, so a further call does nothing.
void PDFObject::destroy() {
  switch (kind_) {
    case ObjKind::Name:
    case ObjKind::String: u_.str.~basic_string(); break;
    case ObjKind::Array: u_.arr.~vector(); break;
    case ObjKind::Dictionary: u_.dict.~vector(); break;
    case ObjKind::Stream: delete u_.stream; break;
    default: break;
  }
  kind_ = ObjKind::Null;
  flag_ = false;
  u_.i = 0;
}

// Expects an object with no live member, because it constructs over the union without ending
// anything. The kind is set last: if an allocation throws, the object is not tagged with a member
// that was never built.
void PDFObject::copy_from(const PDFObject& o) {
  switch (o.kind_) {
    case ObjKind::Name:
    case ObjKind::String: new (&u_.str) std::string(o.u_.str); break;
    case ObjKind::Array: new (&u_.arr) Array(o.u_.arr); break;
    case ObjKind::Dictionary: new (&u_.dict) Dict(o.u_.dict); break;
    case ObjKind::Stream: u_.stream = new StreamObject(*o.u_.stream); break;
    case ObjKind::Reference: u_.ref = o.u_.ref; break;
    default: u_.i = o.u_.i; break;
  }
  kind_ = o.kind_;
  flag_ = o.flag_;
}

// Like copy_from, this builds over the union and needs a target with no live member.
void PDFObject::move_from(PDFObject& o) noexcept {
  // The source ends as Null; its emptied member is ended here, without a second dispatch.
  switch (o.kind_) {
    case ObjKind::Name:
    case ObjKind::String:
      new (&u_.str) std::string(std::move(o.u_.str));
      o.u_.str.~basic_string();
      break;
    case ObjKind::Array:
      new (&u_.arr) Array(std::move(o.u_.arr));
      o.u_.arr.~vector();
      break;
    case ObjKind::Dictionary:
      new (&u_.dict) Dict(std::move(o.u_.dict));
      o.u_.dict.~vector();
      break;
    case ObjKind::Stream: u_.stream = o.u_.stream; break;  // ownership moved
    case ObjKind::Reference: u_.ref = o.u_.ref; break;
    default: u_.i = o.u_.i; break;
  }
  kind_ = o.kind_;
  flag_ = o.flag_;
  // Without this reset the source would delete the stream that now belongs to this object, or end
  // a string or vector a second time.
  o.kind_ = ObjKind::Null;
  o.flag_ = false;
  o.u_.i = 0;
}

PDFObject PDFObject::boolean(bool v) {
  PDFObject o;
  o.kind_ = ObjKind::Bool;
  // A boolean lives in flag_, not in the union; for a string the same flag carries the hex choice.
  o.flag_ = v;
  return o;
}

PDFObject PDFObject::integer(int64_t v) {
  PDFObject o;
  o.kind_ = ObjKind::Integer;
  o.u_.i = v;
  return o;
}

PDFObject PDFObject::real(double v) {
  PDFObject o;
  o.kind_ = ObjKind::Real;
  o.u_.r = v;
  return o;
}

PDFObject PDFObject::name(std::string bytes) {
  PDFObject o;
  // A new object is Null with no live string, so the string has to be constructed in place;
  // assigning to it would use a string that does not exist.
  new (&o.u_.str) std::string(std::move(bytes));
  o.kind_ = ObjKind::Name;
  return o;
}

PDFObject PDFObject::string(std::string bytes, bool hex) {
  PDFObject o;
  new (&o.u_.str) std::string(std::move(bytes));
  o.kind_ = ObjKind::String;
  o.flag_ = hex;
  return o;
}

PDFObject PDFObject::array(Array items) {
  PDFObject o;
  new (&o.u_.arr) Array(std::move(items));
  o.kind_ = ObjKind::Array;
  return o;
}

PDFObject PDFObject::dictionary() { return dictionary(Dict()); }

PDFObject PDFObject::dictionary(Dict entries) {
  PDFObject o;
  new (&o.u_.dict) Dict(std::move(entries));
  o.kind_ = ObjKind::Dictionary;
  return o;
}

// The stream sits on the heap and has exactly one owning object: copying allocates another, moving
// hands over the pointer, and destroy deletes it.
PDFObject PDFObject::stream(Dict entries, StreamData data) {
  PDFObject o;
  o.u_.stream = new StreamObject{std::move(entries), std::move(data)};
  o.kind_ = ObjKind::Stream;
  return o;
}

PDFObject PDFObject::reference(uint32_t num, uint16_t gen) {
  PDFObject o;
  o.kind_ = ObjKind::Reference;
  o.u_.ref = ObjectRef{num, gen};
  return o;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. Any other kind
// gives 0, so a caller that must tell zero from no number checks is_number first.
double PDFObject::number() const {
  if (kind_ == ObjKind::Integer) return static_cast<double>(u_.i);
  if (kind_ == ObjKind::Real) return u_.r;
  return 0;
}

// A stream answers with its dictionary, so callers can treat both kinds alike. A reference is not
// followed and gives nullptr.
const Dict* PDFObject::entries() const {
  if (kind_ == ObjKind::Dictionary) return &u_.dict;
  if (kind_ == ObjKind::Stream) return &u_.stream->dict;
  return nullptr;
}

Dict* PDFObject::entries() {
  if (kind_ == ObjKind::Dictionary) return &u_.dict;
  if (kind_ == ObjKind::Stream) return &u_.stream->dict;
  return nullptr;
}

// ---- dictionaries ----------------------------------------------------------------

void dict_set(Dict& entries, std::string key, PDFObject value) {
  // In PDF a null value means the same as an absent entry, so storing Null removes the key.
  if (value.is_null()) {
    dict_remove(entries, key);
    return;
  }
  // Replacing in place keeps the entry order. With a duplicated key only the first entry changes,
  // the one dict_lookup finds.
  for (auto& e : entries) {
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  entries.push_back(DictEntry{std::move(key), std::move(value)});
}

// Removes every entry with the key. With A = 1 followed by A = 2, dropping just the first would
// make the 2 visible.
void dict_remove(Dict& entries, std::string_view key) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const DictEntry& e) { return e.key == key; }),
                entries.end());
}

const PDFObject* dict_lookup(const Dict& entries, std::string_view key) {
  for (const auto& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

// The pointer goes stale once an entry is added to or removed from the dictionary. Writing Null
// through it leaves a Null entry, unlike dict_set.
PDFObject* dict_lookup_mut(Dict& entries, std::string_view key) {
  for (auto& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

// ---- references --------------------------------------------------------------------

const PDFObject& resolve(const ObjectTable& objects, const PDFObject& object) {
  if (!object.is_ref()) return object;
  const PDFObject* cur = &object;
  // The bound ends reference cycles: 1 -> 2 -> 1 comes out as Null after 65 lookups. A chain may
  // pass through 64 objects that are themselves references. Only the number is looked up; the
  // generation is ignored.
  for (int i = 0; i < 65; ++i) {
    auto it = objects.find(cur->ref().num);
    if (it == objects.end()) return NULL_PDF_OBJECT;
    cur = &it->second.object;
    if (!cur->is_ref()) return *cur;
  }
  return NULL_PDF_OBJECT;
}

// Returns a copy, for callers that go on to change the table the reference would point into.
PDFObject resolve_owned(const ObjectTable& objects, const PDFObject& object) { return resolve(objects, object); }

const PDFObject& dict_get(const ObjectTable& objects, const Dict& entries, std::string_view key) {
  const PDFObject* v = dict_lookup(entries, key);
  return v ? resolve(objects, *v) : NULL_PDF_OBJECT;
}

std::optional<std::string> dict_get_name(const ObjectTable& objects, const Dict& entries, std::string_view key) {
  const PDFObject& v = dict_get(objects, entries, key);
  if (v.is_name()) return v.name_bytes();
  return std::nullopt;
}

std::optional<double> dict_get_number(const ObjectTable& objects, const Dict& entries, std::string_view key) {
  const PDFObject& v = dict_get(objects, entries, key);
  if (v.is_number()) return v.number();
  return std::nullopt;
}

int64_t truncate_to_i64(double v) {
  // NaN fails both comparisons below, so it has to be caught first.
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, one more than the largest int64_t. The comparison must
  // include equality, because casting 2^63 itself is undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::optional<int64_t> dict_get_integer(const ObjectTable& objects, const Dict& entries, std::string_view key) {
  const PDFObject& v = dict_get(objects, entries, key);
  if (v.is_integer()) return v.int_value();
  // A real is accepted and cut toward zero: 3.9 gives 3 and -3.9 gives -3.
  if (v.is_real()) return truncate_to_i64(v.real_value());
  return std::nullopt;
}

std::optional<double> as_number(const ObjectTable& objects, const PDFObject* object) {
  // Accepting nullptr lets the result of dict_lookup be passed in directly.
  if (!object) return std::nullopt;
  const PDFObject& v = resolve(objects, *object);
  if (v.is_number()) return v.number();
  return std::nullopt;
}

// Follows references twice, once to reach the container and once for the value found. Anything but
// a dictionary or stream gives Null.
const PDFObject& object_get(const ObjectTable& objects, const PDFObject& object, std::string_view key) {
  const PDFObject& o = resolve(objects, object);
  const Dict* d = o.entries();
  return d ? dict_get(objects, *d, key) : NULL_PDF_OBJECT;
}

// ---- building ----------------------------------------------------------------------

namespace {
// Characters PDFDocEncoding maps to themselves, so one byte per character reads back
// the same in every reader.
bool pdfdoc_identity_char(uint32_t cp) {
  if (cp == 0x09 || cp == 0x0A || cp == 0x0D) return true;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  // 0xA0 is left out because pdfdoc_to_unicode reads that byte as the euro sign, and 0xAD because
  // it is undefined there.
  if (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD) return true;
  return false;
}
}  // namespace

// One character outside the identity set moves the whole string to UTF-16. U+00E9 alone becomes
// the byte E9, while U+20AC alone becomes FE FF 20 AC. The hex flag applies only to the UTF-16
// form.
PDFObject new_text_string(std::string_view utf8, bool hex_for_utf16) {
  if (utf8.empty()) return PDFObject::string(std::string(), false);
  std::vector<uint32_t> chars = collect_chars(utf8);
  bool single = std::all_of(chars.begin(), chars.end(), pdfdoc_identity_char);
  std::string bytes;
  if (single) {
    bytes.reserve(chars.size());
    for (uint32_t c : chars) bytes.push_back(static_cast<char>(c));
    return PDFObject::string(std::move(bytes), false);
  }
  // Room for the mark and two bytes per character; a character above U+FFFF needs a surrogate
  // pair, and the string then grows past this.
  bytes.reserve(2 + chars.size() * 2);
  bytes.push_back('\xFE');
  bytes.push_back('\xFF');
  for (uint32_t c : chars) append_utf16be(bytes, c);
  return PDFObject::string(std::move(bytes), hex_for_utf16);
}

PDFObject number_array_object(const std::vector<double>& numbers) {
  Array items;
  items.reserve(numbers.size());
  for (double v : numbers) {
    // Whole values become integers, so 612.0 is stored as 612 and 0.5 stays real. The limit is
    // just below 2^53, well inside the range of the cast. NaN and infinities stay real.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9e15)
      items.push_back(PDFObject::integer(static_cast<int64_t>(v)));
    else
      items.push_back(PDFObject::real(v));
  }
  return PDFObject::array(std::move(items));
}

// ---- queries --------------------------------------------------------------------

bool contains_reference(const PDFObject& object) {
  // Explicit work list: nesting depth is controlled by the file.
  std::vector<const PDFObject*> work{&object};
  while (!work.empty()) {
    const PDFObject* o = work.back();
    work.pop_back();
    switch (o->kind()) {
      case ObjKind::Reference: return true;
      case ObjKind::Array:
        // Pushed back to front, so that the items are popped in their own order.
        for (auto it = o->array_items().rbegin(); it != o->array_items().rend(); ++it) work.push_back(&*it);
        break;
      case ObjKind::Dictionary:
      case ObjKind::Stream:
        // For a stream only the dictionary is searched, not its data.
        for (auto it = o->entries()->rbegin(); it != o->entries()->rend(); ++it) work.push_back(&it->value);
        break;
      default: break;
    }
  }
  return false;
}

// A name not in the table, a full filter name included, comes back unchanged, so both forms can be
// passed in. The match is exact and case-sensitive.
std::string expand_filter_abbreviation(std::string_view name) {
  static const std::pair<const char*, const char*> kAbbrev[] = {
      {"Fl", "FlateDecode"}, {"RL", "RunLengthDecode"}, {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},
      {"LZW", "LZWDecode"},  {"CCF", "CCITTFaxDecode"}, {"DCT", "DCTDecode"},
  };
  for (auto& [a, full] : kAbbrev)
    if (name == a) return full;
  return std::string(name);
}

// ---- text ------------------------------------------------------------------------

uint32_t pdfdoc_to_unicode(uint8_t b) {
  // PDFDocEncoding as published: the diacritics at 0x18-0x1F, punctuation and letters at
  // 0x80-0x9E, the euro sign at 0xA0; 0x7F, 0x9F and 0xAD are undefined.
  static const uint16_t kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  static const uint16_t kHigh[32] = {
      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
      0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
      0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD,
  };
  if (b >= 0x18 && b <= 0x1F) return kLow[b - 0x18];
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  if (b == 0x7F || b == 0xAD) return kReplacementChar;
  if (b == 0xA0) return 0x20AC;
  // The remaining bytes have the same value as their code point, for example 0xE9 for U+00E9.
  return b;
}

std::string decode_pdf_text_bytes(ByteView bytes) {
  size_t n = bytes.size();
  if (n == 0) return std::string();
  // The byte order mark decides the encoding, and the length is tested before any byte is read. A
  // little-endian mark is not recognised here and is decoded byte by byte; decode_utf16_or_latin1
  // does handle it.
  if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16_to_utf8(bytes.data() + 2, n - 2, true);
  if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return sanitize_utf8(as_chars(bytes.subspan(3)));
  std::string out;
  out.reserve(n);
  for (uint8_t b : bytes) append_utf8(out, pdfdoc_to_unicode(b));
  return out;
}

namespace {
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The cast matters where char is signed: byte 0xE9 would otherwise turn negative and widen to a
  // huge code point.
  for (char c : s) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}
}  // namespace

// Differs from decode_text_string only for names: here each byte is one Latin-1 character, there
// the bytes are taken as UTF-8. Neither follows references, and other kinds give an empty string.
std::string text_object_to_utf8(const PDFObject& object) {
  if (object.is_name()) return latin1_to_utf8(object.name_bytes());
  if (object.is_string()) return decode_pdf_text_bytes(as_bytes(object.string_bytes()));
  return std::string();
}

std::string decode_text_string(const PDFObject& object) {
  if (object.is_name()) return sanitize_utf8(object.name_bytes());
  if (object.is_string()) return decode_pdf_text_bytes(as_bytes(object.string_bytes()));
  return std::string();
}

std::string decode_utf16_or_latin1(ByteView bytes) {
  size_t n = bytes.size();
  if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16_to_utf8(bytes.data() + 2, n - 2, false);
  if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16_to_utf8(bytes.data() + 2, n - 2, true);
  return latin1_to_utf8(as_chars(bytes));
}

std::vector<uint32_t> collect_chars(std::string_view utf8) {
  std::vector<uint32_t> out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) out.push_back(next_utf8(utf8, pos));
  return out;
}

// ---- rectangles -------------------------------------------------------------------

namespace {
// Minimum and maximum where a NaN operand yields the other operand.
double nan_min(double a, double b) {
  // std::min alone would give a result that depends on the order of the operands when one is NaN.
  // Two NaN operands still give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double nan_max(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
}  // namespace

// The lenient reader: an element that is not a number counts as 0, though a non-finite one rejects
// the whole array. The elements may be references, but the array itself must be direct.
std::optional<Rect> array_to_rect(const ObjectTable& objects, const PDFObject& object) {
  if (!object.is_array() || object.array_items().size() < 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const PDFObject& e = resolve(objects, object.array_items()[i]);
    v[i] = e.is_number() ? e.number() : 0.0;
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  // The corners may come in any order: [100 200 0 0] gives 0, 0, 100, 200.
  return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Follows a reference to the array and rejects it if one of the first four elements is not a
// number. Unlike array_to_rect it lets non-finite values through, hence the NaN-aware minimum and
// maximum.
std::optional<Rect> read_rect(const ObjectTable& objects, const PDFObject& object) {
  const PDFObject& a = resolve(objects, object);
  if (!a.is_array() || a.array_items().size() < 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const PDFObject& e = resolve(objects, a.array_items()[i]);
    if (!e.is_number()) return std::nullopt;
    v[i] = e.number();
  }
  return Rect{nan_min(v[0], v[2]), nan_min(v[1], v[3]), nan_max(v[0], v[2]), nan_max(v[1], v[3])};
}

// Returns the upright box around all four transformed corners, since two opposite ones are not
// enough once the matrix rotates or skews. With m = {0, 1, -1, 0, 0, 0}, a quarter turn, the
// rectangle 0, 0, 10, 20 becomes -20, 0, 0, 10.
Rect transform_rect(const Rect& r, const double m[6]) {
  double xs[4], ys[4];
  const double px[4] = {r.x0, r.x1, r.x0, r.x1}, py[4] = {r.y0, r.y0, r.y1, r.y1};
  for (int i = 0; i < 4; ++i) {
    xs[i] = m[0] * px[i] + m[2] * py[i] + m[4];
    ys[i] = m[1] * px[i] + m[3] * py[i] + m[5];
  }
  // Starting from the first corner, not from zero, keeps the origin out of the box.
  Rect out{xs[0], ys[0], xs[0], ys[0]};
  for (int i = 1; i < 4; ++i) {
    out.x0 = nan_min(out.x0, xs[i]);
    out.x1 = nan_max(out.x1, xs[i]);
    out.y0 = nan_min(out.y0, ys[i]);
    out.y1 = nan_max(out.y1, ys[i]);
  }
  return out;
}

}  // namespace tarvik
