#include "writer/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/aes.h"
#include "crypto/rc4.h"
#include "filters/encode.h"
#include "platform/platform.h"

namespace tarvik {
namespace {

constexpr std::string_view kHeader = "%PDF-1.7\n%\xC2\xAA\xC2\xBB\xC3\x8C\xC3\x9D\n";
constexpr const char* kRandomFailed = "The system random source failed.";

// The cross-reference table lists unused numbers as free entries while they are at most
// this many per object written, plus this many: past that they are left out.
constexpr uint64_t kFreeEntriesPerObject = 4;
constexpr uint64_t kFreeEntriesAllowed = 65536;

// Name bytes written as #xx: outside 0x21..0x7E, and the delimiters and #.
struct NameEscapes {
  bool escaped[256] = {};
  constexpr NameEscapes() {
    for (int c = 0; c < 256; ++c) escaped[c] = c < 0x21 || c > 0x7E;
    for (char c : std::string_view("#%()/<>[]{}")) escaped[uint8_t(c)] = true;
  }
};
constexpr NameEscapes kNameEscapes;

// The output: one buffer reserved at the expected size, which untouched costs nothing,
// and past it a list of blocks, joined once at the end. One buffer grown by doubling would
// hold up to three times the file while it moves, and copy it all again each time.
class Output {
 public:
  void expect(size_t bytes) { first_.reserve(bytes); }
  size_t size() const { return total_; }
  // Room for at most n contiguous bytes; commit() then says how many were written.
  uint8_t* room(size_t n) {
    if (blocks_.empty() && first_.capacity() - first_.size() >= n) {
      size_t at = first_.size();
      first_.resize(at + n);
      in_first_ = true;
      return first_.data() + at;
    }
    in_first_ = false;
    if (blocks_.empty() || blocks_.back().cap - blocks_.back().used < n) next_block(n);
    Block& b = blocks_.back();
    return b.data.get() + b.used;
  }
  void commit(size_t n) {
    if (in_first_) {
      // room() opened n' >= n bytes at the end of the first buffer.
      first_.resize(total_ + n);
    } else {
      blocks_.back().used += n;
    }
    total_ += n;
  }
  void put(ByteView bytes) {
    if (blocks_.empty()) {
      size_t k = std::min(first_.capacity() - first_.size(), bytes.size());
      first_.insert(first_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(k));
      total_ += k;
      bytes = bytes.subspan(k);
    }
    while (!bytes.empty()) {
      if (blocks_.empty() || blocks_.back().used == blocks_.back().cap) next_block(bytes.size());
      Block& b = blocks_.back();
      size_t k = std::min(b.cap - b.used, bytes.size());
      std::memcpy(b.data.get() + b.used, bytes.data(), k);
      b.used += k;
      total_ += k;
      bytes = bytes.subspan(k);
    }
  }
  // The bytes in one buffer; each block is freed once copied.
  Bytes take() {
    Bytes out = std::move(first_);
    if (!blocks_.empty()) {
      out.reserve(total_);
      for (Block& b : blocks_) {
        out.insert(out.end(), b.data.get(), b.data.get() + b.used);
        b.data.reset();
      }
    }
    blocks_.clear();
    total_ = 0;
    return out;
  }

 private:
  static constexpr size_t kFirstBlock = 64 * 1024;
  static constexpr size_t kLargestBlock = 4 * 1024 * 1024;
  struct Block {
    std::unique_ptr<uint8_t[]> data;  // not initialised: only written bytes are read
    size_t used = 0;
    size_t cap = 0;
  };
  void next_block(size_t at_least) {
    size_t cap = std::max(at_least, next_size_);
    next_size_ = std::min(next_size_ * 2, kLargestBlock);
    blocks_.push_back(Block{std::unique_ptr<uint8_t[]>(new uint8_t[cap]), 0, cap});
  }
  Bytes first_;
  std::vector<Block> blocks_;
  size_t total_ = 0;
  size_t next_size_ = kFirstBlock;
  bool in_first_ = false;
};

class Writer {
 public:
  Writer(const PDFDocument& doc, const WriteOptions& options, const WriteEncryption& encryption)
      : doc_(doc),
        options_(options),
        enc_(encryption),
        ivs_(encryption.random),
        parity_(options.parity_serialisation) {}

  CodedResult<Bytes> run();

 private:
  // ---- selection ----
  // Objects the load left unread are never Null: selection reads none of them.
  static bool holds_value(const ObjectEntry& e) { return e.pending || !e.object.is_null(); }
  bool selectable(uint32_t num, const ObjectEntry& e) const {
    return holds_value(e) && !doc_.xref_stream_numbers.count(num);
  }
  void select();
  void collect_missing_array_refs(const PDFObject& root);
  // An array item referring to number n: into the null set when n's object is missing.
  void note_array_reference(uint32_t n) {
    auto target = doc_.objects.stored().find(n);
    if (n != 0 && (target == doc_.objects.stored().end() || !holds_value(target->second))) null_set_.push_back(n);
  }
  bool reference_changed(uint32_t num, uint16_t gen) const {
    auto n = new_number(num);
    return !n || *n != num || gen != 0;
  }
  std::optional<uint32_t> new_number(uint32_t old) const {
    auto it = std::lower_bound(renum_.begin(), renum_.end(), old,
                               [](const std::pair<uint32_t, uint32_t>& p, uint32_t n) { return p.first < n; });
    if (it == renum_.end() || it->first != old) return std::nullopt;
    return it->second;
  }
  bool in_null_set(uint32_t old) const { return std::binary_search(null_set_.begin(), null_set_.end(), old); }
  // A reference written as null or left out: when its number is a cross-reference or
  // object stream's and holds anything but such a stream, the object was added after the
  // load (which stores nothing else there), and the output would lose it.
  void note_unwritten_reference(uint32_t num);
  bool references_changed(const PDFObject& root) const;
  uint32_t number_above_highest();
  void expect_output_size();
  void write_xref_table(uint32_t m);
  bool needs_compression(const Dict& d, size_t size) const;
  bool stream_needs_compression(const PDFObject& o) const {
    return o.is_stream() && needs_compression(o.stream_value().dict, o.stream_value().data.size());
  }

  // ---- output ----
  uint8_t* room(size_t n) { return out_.room(n); }
  void close_room(const uint8_t* start, const uint8_t* end) { out_.commit(size_t(end - start)); }
  void put(ByteView b) { out_.put(b); }
  void put(std::string_view s) { put(as_bytes(s)); }
  void put_char(char c) {
    *out_.room(1) = uint8_t(c);
    out_.commit(1);
  }
  void put_uint(uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    put(std::string_view(buf, size_t(r.ptr - buf)));
  }
  void put_int(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    put(std::string_view(buf, size_t(r.ptr - buf)));
  }
  // Objects are written in ascending order of their new numbers.
  void put_object_header(uint32_t n) {
    offsets_.emplace_back(n, out_.size());
    highest_ = std::max(highest_, n);
    put_uint(n);
    put(" 0 obj\n");
  }

  void write_value(const PDFObject& o, bool encrypt);
  void write_real(double v);
  void write_name(std::string_view bytes);
  void write_string(const PDFObject& o, bool encrypt);
  void write_dictionary(const Dict& d, bool encrypt);
  void write_stream(const StreamObject& s, bool encrypt);
  Bytes encrypt(ByteView data, CryptData kind, std::optional<CryptCipher> cipher = std::nullopt);
  bool encrypting() const { return enc_.mode() != WriteEncryption::Mode::None; }
  bool type_is(const Dict& d, std::string_view name) const { return dict_get(doc_.objects, d, "Type").is_name(name); }

  const PDFDocument& doc_;
  const WriteOptions& options_;
  const WriteEncryption& enc_;
  IvSource ivs_;
  bool parity_;

  // Sized by the objects written, never by the numbers they carry.
  std::vector<uint32_t> list_;
  std::vector<std::pair<uint32_t, uint32_t>> renum_;    // old to new number, by old number
  std::vector<std::pair<uint32_t, uint64_t>> offsets_;  // new number to offset, ascending
  std::vector<uint32_t> null_set_;                      // ascending
  uint32_t highest_ = 0;
  uint32_t current_ = 0;  // new number of the object being written
  bool random_failed_ = false;
  std::optional<uint32_t> lost_;  // an added object left out, see note_unwritten_reference
  Output out_;
};

void Writer::note_unwritten_reference(uint32_t num) {
  if (lost_ || !doc_.xref_stream_numbers.count(num)) return;
  auto it = doc_.objects.stored().find(num);
  if (it == doc_.objects.stored().end() || !holds_value(it->second)) return;
  const PDFObject& o = it->second.object;  // a pending entry is never a stream
  if (!it->second.pending && o.is_stream() &&
      (type_is(o.stream_value().dict, "ObjStm") || type_is(o.stream_value().dict, "XRef")))
    return;
  lost_ = num;
}

void Writer::collect_missing_array_refs(const PDFObject& root) {
  std::vector<const PDFObject*> work{&root};
  while (!work.empty()) {
    const PDFObject* o = work.back();
    work.pop_back();
    switch (o->kind()) {
      case ObjKind::Array:
        for (const PDFObject& item : o->array_items()) {
          if (item.is_ref()) {
            note_array_reference(item.ref().num);
          } else {
            work.push_back(&item);
          }
        }
        break;
      case ObjKind::Dictionary:
      case ObjKind::Stream:
        for (const DictEntry& e : *o->entries()) work.push_back(&e.value);
        break;
      default: break;
    }
  }
}

void Writer::select() {
  // Objects not read yet are read for a look and dropped again: writing keeps none of them.
  const auto& stored = doc_.objects.stored();
  if (options_.renumber) {
    for (const auto& [num, e] : stored) {
      if (selectable(num, e)) list_.push_back(num);
    }
    PDFObject scratch;
    for (uint32_t num : list_) {
      const ObjectEntry& e = stored.at(num);
      bool held = doc_.objects.for_each_held_reference(e, [&](const HeldReference& r) {
        if (r.in_array) note_array_reference(r.number);
      });
      if (!held) collect_missing_array_refs(doc_.objects.peek(e, scratch));
    }
    std::sort(null_set_.begin(), null_set_.end());
    null_set_.erase(std::unique(null_set_.begin(), null_set_.end()), null_set_.end());
    list_.insert(list_.end(), null_set_.begin(), null_set_.end());
    std::sort(list_.begin(), list_.end());
    list_.erase(std::unique(list_.begin(), list_.end()), list_.end());
    renum_.reserve(list_.size());
    for (size_t i = 0; i < list_.size(); ++i) renum_.emplace_back(list_[i], uint32_t(i + 1));
  } else if (options_.garbage_collect) {
    std::vector<const PDFObject*> starts;
    for (const char* key : {"Root", "Info"}) {
      if (const PDFObject* v = dict_lookup(doc_.trailer, key)) starts.push_back(v);
    }
    list_ = collect_reachable(doc_, starts);
    renum_.reserve(list_.size());
    for (size_t i = 0; i < list_.size(); ++i) renum_.emplace_back(list_[i], uint32_t(i + 1));
    std::sort(renum_.begin(), renum_.end());
  } else {
    for (const auto& [num, e] : stored) {
      if (selectable(num, e)) {
        list_.push_back(num);
        renum_.emplace_back(num, num);
      }
    }
  }
}

bool Writer::references_changed(const PDFObject& root) const {
  std::vector<const PDFObject*> work{&root};
  while (!work.empty()) {
    const PDFObject* o = work.back();
    work.pop_back();
    switch (o->kind()) {
      case ObjKind::Reference:
        if (reference_changed(o->ref().num, o->ref().gen)) return true;
        break;
      case ObjKind::Array:
        for (const PDFObject& item : o->array_items()) work.push_back(&item);
        break;
      case ObjKind::Dictionary:
      case ObjKind::Stream:
        for (const DictEntry& e : *o->entries()) work.push_back(&e.value);
        break;
      default: break;
    }
  }
  return false;
}

bool Writer::needs_compression(const Dict& d, size_t size) const {
  bool on = options_.compress_streams;
  if (dict_get(doc_.objects, d, "Subtype").is_name("Image")) {
    on = options_.compress_override ? *options_.compress_override
                                    : options_.compress_streams && !options_.preserve_unchanged;
  }
  if (!on) return false;
  if (type_is(d, "ObjStm") || type_is(d, "XRef")) return false;
  if (!dict_get(doc_.objects, d, "Filter").is_null()) return false;
  return size > 32;
}

// Integers when within 1e-9 of one (saturating), else six decimals without trailing zeros.
void Writer::write_real(double v) {
  if (!std::isfinite(v)) {
    put_char('0');
    return;
  }
  double r = std::round(v);
  if (std::fabs(v - r) <= 1e-9) {
    if (r >= 9223372036854775807.0) {
      put_int(INT64_MAX);
    } else if (r <= -9223372036854775808.0) {
      put_int(INT64_MIN);
    } else {
      put_int(int64_t(r));
    }
    return;
  }
  // Fast path: a * 1e6 is rounded once, so away from the halfway point its rounding is
  // that of the exact value; near it, and for large values, printf decides.
  double a = std::fabs(v);
  if (a < 1e7) {
    double x = a * 1e6;
    double f = x - std::floor(x);
    if (std::fabs(f - 0.5) > 1e-2) {
      uint64_t scaled = uint64_t(std::floor(x + 0.5));
      if (scaled == 0) {
        put_char('0');
        return;
      }
      if (v < 0) put_char('-');
      put_uint(scaled / 1000000);
      uint32_t frac = uint32_t(scaled % 1000000);
      if (frac != 0) {
        char digits[7];
        int n = 6;
        while (frac % 10 == 0) {
          frac /= 10;
          --n;
        }
        for (int i = n - 1; i >= 0; --i) {
          digits[i] = char('0' + frac % 10);
          frac /= 10;
        }
        put_char('.');
        put(std::string_view(digits, size_t(n)));
      }
      return;
    }
  }
  char buf[400];
  int len = std::snprintf(buf, sizeof buf, "%.6f", v);
  if (len <= 0 || size_t(len) >= sizeof buf) {
    put_char('0');
    return;
  }
  std::string_view s(buf, size_t(len));
  if (s.find('.') != std::string_view::npos) {
    while (!s.empty() && s.back() == '0') s.remove_suffix(1);
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  }
  if (s.empty() || s == "-0") s = "0";
  put(s);
}

void Writer::write_name(std::string_view bytes) {
  const char* digits = parity_ ? "0123456789abcdef" : "0123456789ABCDEF";
  uint8_t* p = room(1 + 3 * bytes.size());
  uint8_t* start = p;
  *p++ = '/';
  for (char ch : bytes) {
    auto c = uint8_t(ch);
    if (kNameEscapes.escaped[c]) {
      *p++ = '#';
      *p++ = uint8_t(digits[c >> 4]);
      *p++ = uint8_t(digits[c & 15]);
    } else {
      *p++ = c;
    }
  }
  close_room(start, p);
}

void Writer::write_string(const PDFObject& o, bool encrypt) {
  static const char* hex = "0123456789abcdef";
  ByteView bytes = as_bytes(o.string_bytes());
  Bytes cipher;
  bool as_hex = o.hex();
  if (encrypt) {
    cipher = this->encrypt(bytes, CryptData::String);
    bytes = cipher;
    as_hex = true;
  }
  if (as_hex) {
    uint8_t* p = room(2 * bytes.size() + 2);
    uint8_t* start = p;
    *p++ = '<';
    for (uint8_t b : bytes) {
      *p++ = uint8_t(hex[b >> 4]);
      *p++ = uint8_t(hex[b & 15]);
    }
    *p++ = '>';
    close_room(start, p);
    return;
  }
  uint8_t* p = room(4 * bytes.size() + 2);
  uint8_t* start = p;
  *p++ = '(';
  for (uint8_t b : bytes) {
    switch (b) {
      case '\n':
        *p++ = '\\';
        *p++ = 'n';
        break;
      case '\r':
        *p++ = '\\';
        *p++ = 'r';
        break;
      case '(':
      case ')':
      case '\\':
        *p++ = '\\';
        *p++ = b;
        break;
      default:
        if (b >= 0x20 && b <= 0x7E) {
          *p++ = b;
        } else {
          *p++ = '\\';
          *p++ = uint8_t('0' + (b >> 6));
          *p++ = uint8_t('0' + ((b >> 3) & 7));
          *p++ = uint8_t('0' + (b & 7));
        }
    }
  }
  *p++ = ')';
  close_room(start, p);
}

void Writer::write_dictionary(const Dict& d, bool encrypt) {
  bool signature = encrypt && (type_is(d, "Sig") || type_is(d, "DocTimeStamp"));
  put("<<");
  bool first = true;
  for (const DictEntry& e : d) {
    if (e.value.is_null()) continue;
    if (e.value.is_ref() && !parity_ && !new_number(e.value.ref().num)) {
      note_unwritten_reference(e.value.ref().num);
      continue;
    }
    if (!first) put_char(' ');
    first = false;
    write_name(e.key);
    put_char(' ');
    write_value(e.value, encrypt && !(signature && e.key == "Contents"));
  }
  put(">>");
}

void Writer::write_stream(const StreamObject& s, bool encrypt) {
  Dict d = s.dict;
  ByteView data = s.data.bytes();
  Bytes compressed;
  bool compress = needs_compression(d, data.size());
  // A Crypt step at the head of the chain (from a decrypted document) names the crypt
  // filter of the data: kept with the document's own handler, which then encrypts with
  // it; dropped otherwise, the data being plain.
  std::optional<CryptCipher> step_cipher;
  if (auto step = crypt_step_filter(doc_.objects, d)) {
    const CryptKey* key = enc_.mode() == WriteEncryption::Mode::Keep ? &enc_.retained().key : nullptr;
    if (key && key->crypt_filter_steps) {
      step_cipher = crypt_filter_cipher(*key, *step);
    } else {
      remove_crypt_step(doc_.objects, d);
    }
  }
  if (compress) {
    compressed = zlib_compress(data, options_.parity_deflate ? DeflateChoice::Parity : DeflateChoice::Platform);
    if (compressed.size() + 24 < data.size()) {
      data = compressed;
      dict_set(d, "Filter", PDFObject::name("FlateDecode"));
      dict_remove(d, "DecodeParms");
    }
  }
  Bytes encrypted;
  if (encrypt) {
    bool clear_metadata =
        enc_.mode() == WriteEncryption::Mode::Keep && !enc_.retained().key.encrypt_metadata && type_is(d, "Metadata");
    if (!clear_metadata) {
      encrypted = this->encrypt(data, CryptData::Stream, step_cipher);
      data = encrypted;
    }
  }
  dict_set(d, "Length", PDFObject::integer(int64_t(data.size())));
  write_dictionary(d, encrypt);
  put("\nstream\n");
  put(data);
  put("\nendstream");
}

void Writer::write_value(const PDFObject& o, bool encrypt) {
  switch (o.kind()) {
    case ObjKind::Null: put("null"); break;
    case ObjKind::Bool: put(o.bool_value() ? "true" : "false"); break;
    case ObjKind::Integer: put_int(o.int_value()); break;
    case ObjKind::Real: write_real(o.real_value()); break;
    case ObjKind::Name: write_name(o.name_bytes()); break;
    case ObjKind::String: write_string(o, encrypt); break;
    case ObjKind::Array: {
      put_char('[');
      bool first = true;
      for (const PDFObject& item : o.array_items()) {
        if (!first) put_char(' ');
        first = false;
        write_value(item, encrypt);
      }
      put_char(']');
      break;
    }
    case ObjKind::Dictionary: write_dictionary(o.dict_entries(), encrypt); break;
    case ObjKind::Stream: write_stream(o.stream_value(), encrypt); break;
    case ObjKind::Reference: {
      auto n = new_number(o.ref().num);
      if (!n) {
        note_unwritten_reference(o.ref().num);
        put("null");
      } else {
        put_uint(*n);
        put(" 0 R");
      }
      break;
    }
  }
}

Bytes Writer::encrypt(ByteView data, CryptData kind, std::optional<CryptCipher> cipher) {
  auto r = encrypt_object_data(enc_, ivs_, data, current_, kind, cipher);
  if (!r.ok()) {
    random_failed_ = true;
    return {};
  }
  return std::move(r).value();
}

PDFObject hex_string(ByteView b) { return PDFObject::string(std::string(b.begin(), b.end()), true); }

Dict new_encrypt_dictionary(const EncryptionSetup& s) {
  Dict stdcf;
  dict_set(stdcf, "AuthEvent", PDFObject::name("DocOpen"));
  dict_set(stdcf, "CFM", PDFObject::name("AESV3"));
  dict_set(stdcf, "Length", PDFObject::integer(32));
  Dict cf;
  dict_set(cf, "StdCF", PDFObject::dictionary(std::move(stdcf)));
  Dict d;
  dict_set(d, "Filter", PDFObject::name("Standard"));
  dict_set(d, "V", PDFObject::integer(5));
  dict_set(d, "R", PDFObject::integer(6));
  dict_set(d, "Length", PDFObject::integer(256));
  dict_set(d, "CF", PDFObject::dictionary(std::move(cf)));
  dict_set(d, "StmF", PDFObject::name("StdCF"));
  dict_set(d, "StrF", PDFObject::name("StdCF"));
  dict_set(d, "EncryptMetadata", PDFObject::boolean(true));
  dict_set(d, "P", PDFObject::integer(s.p));
  dict_set(d, "O", hex_string(s.o));
  dict_set(d, "U", hex_string(s.u));
  dict_set(d, "OE", hex_string(s.oe));
  dict_set(d, "UE", hex_string(s.ue));
  dict_set(d, "Perms", hex_string(s.perms));
  return d;
}

// About what the file will take: each object about its bytes in the file (a stream with
// its data), a line of the table, and an eighth more.
void Writer::expect_output_size() {
  const auto& stored = doc_.objects.stored();
  uint64_t bytes = 4096;
  for (uint32_t old : list_) {
    auto it = stored.find(old);
    if (it != stored.end() && it->second.source)
      bytes += it->second.source->size() + 40;
    else if (it != stored.end() && it->second.object.is_stream())
      bytes += it->second.object.stream_value().data.size() + 256;
    else
      bytes += 256;
  }
  bytes += bytes / 8;
  out_.expect(static_cast<size_t>(std::min<uint64_t>(bytes, uint64_t(1) << 31)));
}

uint32_t Writer::number_above_highest() {
  if (highest_ < UINT32_MAX) return highest_ + 1;
  // Every number up to the last one may be spoken for by a file's own numbering: the
  // lowest one not written stands in.
  std::sort(offsets_.begin(), offsets_.end());
  uint32_t n = 1;
  for (const auto& [num, off] : offsets_) {
    if (num > n) break;
    if (num == n) ++n;
  }
  return n;
}

void Writer::write_xref_table(uint32_t m) {
  std::sort(offsets_.begin(), offsets_.end());  // already ascending but for a stand-in number
  auto line = [&](uint64_t off) {
    char text[20];
    for (int i = 9; i >= 0; --i) {
      text[i] = char('0' + off % 10);
      off /= 10;
    }
    std::memcpy(text + 10, " 00000 n \n", 10);
    put(std::string_view(text, 20));
  };
  put("xref\n0 ");
  // An object stored under number 0 takes no line: the head of the table is 0's.
  auto first = offsets_.begin();
  while (first != offsets_.end() && first->first == 0) ++first;
  const uint64_t used = uint64_t(offsets_.end() - first);
  const uint64_t unused = uint64_t(m) - std::min<uint64_t>(used, m);
  if (unused <= kFreeEntriesPerObject * used + kFreeEntriesAllowed) {
    // One subsection from 0 to m, unused numbers listed free.
    put_uint(uint64_t(m) + 1);
    put("\n0000000000 65535 f \n");
    auto next = offsets_.begin();
    for (uint32_t n = 1; n <= m; ++n) {
      while (next != offsets_.end() && next->first < n) ++next;
      if (next != offsets_.end() && next->first == n)
        line(next->second);
      else
        put("0000000000 00000 f \n");
      if (n == UINT32_MAX) break;
    }
    return;
  }
  // Numbers spread far apart (a file may name any number up to 2^32 - 1): one subsection
  // per run of consecutive numbers, so the table costs what the objects do.
  put("1\n0000000000 65535 f \n");
  for (size_t i = size_t(first - offsets_.begin()); i < offsets_.size();) {
    size_t j = i + 1;
    while (j < offsets_.size() && offsets_[j].first == offsets_[j - 1].first + 1) ++j;
    put_uint(offsets_[i].first);
    put_char(' ');
    put_uint(j - i);
    put_char('\n');
    for (size_t k = i; k < j; ++k) line(offsets_[k].second);
    i = j;
  }
}

CodedResult<Bytes> Writer::run() {
  select();
  expect_output_size();
  put(kHeader);

  bool may_copy = !encrypting() && options_.preserve_unchanged;
  const auto& stored = doc_.objects.stored();
  PDFObject scratch;
  for (uint32_t old : list_) {
    uint32_t n = *new_number(old);
    current_ = n;
    auto it = stored.find(old);
    if (in_null_set(old) && (it == stored.end() || !holds_value(it->second))) {
      put_object_header(n);
      put("null\nendobj\n");
      continue;
    }
    const ObjectEntry& e = it->second;
    put_object_header(n);
    if (may_copy && e.pending && e.source) {
      // An object not read yet is no stream; what the load recorded of its references
      // may show that its bytes can be copied without reading it.
      bool changed = false;
      if (doc_.objects.for_each_held_reference(
              e, [&](const HeldReference& r) { changed = changed || reference_changed(r.number, r.generation); }) &&
          !changed) {
        put(e.source->bytes());
        put("\nendobj\n");
        continue;
      }
    }
    const PDFObject& object = doc_.objects.peek(e, scratch);
    if (may_copy && !e.dirty && e.source && !stream_needs_compression(object) && !references_changed(object)) {
      put(e.source->bytes());
    } else {
      write_value(object, encrypting());
    }
    put("\nendobj\n");
    scratch = PDFObject();
  }

  // Info: a direct dictionary becomes an object of its own. Its number, like the Encrypt
  // object's, is not entered in the renumbering map: that map is keyed by old numbers, and
  // an old number equal to the new one may belong to another object (the catalog, say).
  std::optional<uint32_t> info_num;
  const PDFObject* info_ref = nullptr;
  if (const PDFObject* v = dict_lookup(doc_.trailer, "Info")) {
    if (v->is_dict()) {
      uint32_t n = number_above_highest();
      current_ = n;
      put_object_header(n);
      write_value(*v, encrypting());
      put("\nendobj\n");
      info_num = n;
    } else if (v->is_ref() && new_number(v->ref().num)) {
      info_ref = v;
    } else if (v->is_ref()) {
      note_unwritten_reference(v->ref().num);
    }
  }

  std::optional<uint32_t> encrypt_num;
  if (encrypting()) {
    uint32_t n = number_above_highest();
    encrypt_num = n;
    put_object_header(n);
    if (enc_.mode() == WriteEncryption::Mode::Keep) {
      write_dictionary(enc_.retained().encrypt_entries, false);
    } else {
      write_dictionary(new_encrypt_dictionary(enc_.setup()), false);
    }
    put("\nendobj\n");
  }
  if (random_failed_) return fail(CodedFailure(FailureCode::Internal, kRandomFailed));

  size_t xref_at = out_.size();
  uint32_t m = highest_;
  write_xref_table(m);

  // Trailer: Size, Root, Info, Encrypt, ID; values follow the dictionary rules.
  put("trailer\n<<");
  bool first = true;
  auto key = [&](std::string_view k) {
    if (!first) put_char(' ');
    first = false;
    write_name(k);
    put_char(' ');
  };
  auto reference_to = [&](uint32_t n) {
    put_uint(n);
    put(" 0 R");
  };
  key("Size");
  put_uint(uint64_t(m) + 1);
  const PDFObject* root = dict_lookup(doc_.trailer, "Root");
  if (root && !root->is_null() && (!root->is_ref() || parity_ || new_number(root->ref().num))) {
    key("Root");
    write_value(*root, false);
  } else if (root && root->is_ref()) {
    note_unwritten_reference(root->ref().num);
  }
  if (info_num) {
    key("Info");
    reference_to(*info_num);
  } else if (info_ref) {
    key("Info");
    write_value(*info_ref, false);
  }
  if (encrypt_num) {
    key("Encrypt");
    reference_to(*encrypt_num);
  }
  const PDFObject* id = dict_lookup(doc_.trailer, "ID");
  const PDFObject* kept_id =
      enc_.mode() == WriteEncryption::Mode::Keep && enc_.retained().id ? &*enc_.retained().id : nullptr;
  if (id) {
    if (id->is_array()) {
      key("ID");
      write_value(*id, false);
    }
  } else if (kept_id) {
    if (kept_id->is_array()) {
      key("ID");
      write_value(*kept_id, false);
    }
  } else if (enc_.mode() == WriteEncryption::Mode::New && enc_.setup().o.size() >= 16) {
    ByteView first16 = ByteView(enc_.setup().o).first(16);
    key("ID");
    write_value(PDFObject::array({hex_string(first16), hex_string(first16)}), false);
  }
  put(">>");
  put("\nstartxref\n");
  put_uint(xref_at);
  put("\n%%EOF\n");
  if (lost_)
    return fail(
        CodedFailure(FailureCode::Internal, "The written PDF would lose object " + std::to_string(*lost_) +
                                                ", added under the number of a cross-reference or object stream."));
  return out_.take();
}

}  // namespace

PDFObject clone_stream(const StreamObject& stream) { return PDFObject::stream(stream.dict, stream.data); }

bool IvSource::next(uint8_t iv[16]) {
  if (pos_ + 16 > sizeof buffer_) {
    if (!(random_ ? random_ : platform::random_bytes)(buffer_, sizeof buffer_)) return false;
    pos_ = 0;
  }
  std::memcpy(iv, buffer_ + pos_, 16);
  pos_ += 16;
  return true;
}

Result<Bytes> encrypt_object_data(const WriteEncryption& encryption, IvSource& ivs, ByteView data, uint32_t number,
                                  CryptData kind, std::optional<CryptCipher> keep_cipher) {
  CryptCipher cipher = CryptCipher::Identity;
  ByteView file_key;
  switch (encryption.mode()) {
    case WriteEncryption::Mode::None: break;
    case WriteEncryption::Mode::New:
      cipher = CryptCipher::AES256;
      file_key = encryption.setup().file_key;
      break;
    case WriteEncryption::Mode::Keep: {
      const CryptKey& key = encryption.retained().key;
      cipher = keep_cipher ? *keep_cipher : kind == CryptData::String ? key.strings : key.streams;
      file_key = key.file_key;
      break;
    }
  }
  switch (cipher) {
    case CryptCipher::Identity: return Bytes(data.begin(), data.end());
    case CryptCipher::RC4: return rc4(object_key(file_key, number, 0, false), data);
    case CryptCipher::AES128:
    case CryptCipher::AES256: {
      Bytes out(16);
      if (!ivs.next(out.data())) return fail(kRandomFailed);
      Bytes key = cipher == CryptCipher::AES128 ? object_key(file_key, number, 0, true)
                                                : Bytes(file_key.begin(), file_key.end());
      Bytes c = aes_cbc_encrypt(key, ByteView(out), data, true);
      out.insert(out.end(), c.begin(), c.end());
      return out;
    }
  }
  return Bytes(data.begin(), data.end());
}

CodedResult<Bytes> write_document(const PDFDocument& doc, const WriteOptions& options,
                                  const WriteEncryption& encryption) {
  return Writer(doc, options, encryption).run();
}

}  // namespace tarvik
