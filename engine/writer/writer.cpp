#include "writer/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "crypto/aes.h"
#include "crypto/rc4.h"
#include "filters/encode.h"
#include "platform/platform.h"

namespace tarvik {
namespace {

constexpr std::string_view kHeader = "%PDF-1.7\n%\xC2\xAA\xC2\xBB\xC3\x8C\xC3\x9D\n";
constexpr const char* kRandomFailed = "The system random source failed.";

// Name bytes written as #xx: outside 0x21..0x7E, and the delimiters and #.
struct NameEscapes {
  bool escaped[256] = {};
  constexpr NameEscapes() {
    for (int c = 0; c < 256; ++c) escaped[c] = c < 0x21 || c > 0x7E;
    for (char c : std::string_view("#%()/<>[]{}")) escaped[uint8_t(c)] = true;
  }
};
constexpr NameEscapes kNameEscapes;

class Writer {
 public:
  Writer(const PDFDocument& doc, const WriteOptions& options, const WriteEncryption& encryption)
      : doc_(doc),
        options_(options),
        enc_(encryption),
        ivs_(encryption.random),
        parity_(options.parity_serialisation) {}

  Result<Bytes> run();

 private:
  // ---- selection ----
  bool selectable(uint32_t num, const ObjectEntry& e) const {
    return !e.object.is_null() && !doc_.xref_stream_numbers.count(num);
  }
  void select();
  void collect_missing_array_refs(const PDFObject& root);
  std::optional<uint32_t> new_number(uint32_t old) const {
    auto it = renum_.find(old);
    if (it == renum_.end()) return std::nullopt;
    return it->second;
  }
  bool references_changed(const PDFObject& root) const;
  bool needs_compression(const Dict& d, size_t size) const;
  bool stream_needs_compression(const PDFObject& o) const {
    return o.is_stream() && needs_compression(o.stream_value().dict, o.stream_value().data.size());
  }

  // ---- output ----
  // The output grows by doubling; len_ bytes of out_ are written.
  uint8_t* room(size_t n) {
    if (out_.size() - len_ < n) out_.resize(std::max(out_.size() * 2, len_ + n));
    return out_.data() + len_;
  }
  void put(ByteView b) {
    if (b.empty()) return;
    std::memcpy(room(b.size()), b.data(), b.size());
    len_ += b.size();
  }
  void put(std::string_view s) { put(as_bytes(s)); }
  void put_char(char c) {
    *room(1) = uint8_t(c);
    ++len_;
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
  void put_object_header(uint32_t n) {
    record_offset(offsets_, n, len_);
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

  std::vector<uint32_t> list_;
  std::map<uint32_t, uint32_t> renum_;
  OffsetTable offsets_;
  std::set<uint32_t> null_set_;
  uint32_t highest_ = 0;
  uint32_t current_ = 0;  // new number of the object being written
  bool random_failed_ = false;
  Bytes out_;
  size_t len_ = 0;
};

void Writer::collect_missing_array_refs(const PDFObject& root) {
  std::vector<const PDFObject*> work{&root};
  while (!work.empty()) {
    const PDFObject* o = work.back();
    work.pop_back();
    switch (o->kind()) {
      case ObjKind::Array:
        for (const PDFObject& item : o->array_items()) {
          if (item.is_ref()) {
            uint32_t n = item.ref().num;
            const PDFObject* target = doc_.get(n);
            if (n != 0 && (!target || target->is_null())) null_set_.insert(n);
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
  if (options_.renumber) {
    for (const auto& [num, e] : doc_.objects) {
      if (selectable(num, e)) list_.push_back(num);
    }
    for (uint32_t num : list_) collect_missing_array_refs(doc_.objects.at(num).object);
    list_.insert(list_.end(), null_set_.begin(), null_set_.end());
    std::sort(list_.begin(), list_.end());
    list_.erase(std::unique(list_.begin(), list_.end()), list_.end());
    for (size_t i = 0; i < list_.size(); ++i) renum_.emplace_hint(renum_.end(), list_[i], uint32_t(i + 1));
  } else if (options_.garbage_collect) {
    std::vector<const PDFObject*> starts;
    for (const char* key : {"Root", "Info"}) {
      if (const PDFObject* v = dict_lookup(doc_.trailer, key)) starts.push_back(v);
    }
    list_ = collect_reachable(doc_, starts);
    for (size_t i = 0; i < list_.size(); ++i) renum_.emplace(list_[i], uint32_t(i + 1));
  } else {
    for (const auto& [num, e] : doc_.objects) {
      if (selectable(num, e)) {
        list_.push_back(num);
        renum_.emplace_hint(renum_.end(), num, num);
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
      case ObjKind::Reference: {
        auto n = new_number(o->ref().num);
        if (!n || *n != o->ref().num || o->ref().gen != 0) return true;
        break;
      }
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
  len_ += size_t(p - start);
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
    len_ += size_t(p - start);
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
  len_ += size_t(p - start);
}

void Writer::write_dictionary(const Dict& d, bool encrypt) {
  bool signature = encrypt && (type_is(d, "Sig") || type_is(d, "DocTimeStamp"));
  put("<<");
  bool first = true;
  for (const DictEntry& e : d) {
    if (e.value.is_null()) continue;
    if (e.value.is_ref() && !parity_ && !new_number(e.value.ref().num)) continue;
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

Result<Bytes> Writer::run() {
  out_.resize(std::max<size_t>(doc_.source ? doc_.source->size() : 0, 1024));
  select();
  put(kHeader);

  bool may_copy = !encrypting() && options_.preserve_unchanged;
  for (uint32_t old : list_) {
    uint32_t n = renum_.at(old);
    current_ = n;
    auto it = doc_.objects.find(old);
    if (null_set_.count(old) && (it == doc_.objects.end() || it->second.object.is_null())) {
      put_object_header(n);
      put("null\nendobj\n");
      continue;
    }
    const ObjectEntry& e = it->second;
    put_object_header(n);
    if (may_copy && !e.dirty && e.source && !stream_needs_compression(e.object) && !references_changed(e.object)) {
      put(e.source->bytes());
    } else {
      write_value(e.object, encrypting());
    }
    put("\nendobj\n");
  }

  // Info: a direct dictionary becomes an object of its own. Its number, like the Encrypt
  // object's, is not entered in the renumbering map: that map is keyed by old numbers, and
  // an old number equal to the new one may belong to another object (the catalog, say).
  std::optional<uint32_t> info_num;
  const PDFObject* info_ref = nullptr;
  if (const PDFObject* v = dict_lookup(doc_.trailer, "Info")) {
    if (v->is_dict()) {
      uint32_t n = highest_ + 1;
      current_ = n;
      put_object_header(n);
      write_value(*v, encrypting());
      put("\nendobj\n");
      info_num = n;
    } else if (v->is_ref() && new_number(v->ref().num)) {
      info_ref = v;
    }
  }

  std::optional<uint32_t> encrypt_num;
  if (encrypting()) {
    uint32_t n = highest_ + 1;
    encrypt_num = n;
    put_object_header(n);
    if (enc_.mode() == WriteEncryption::Mode::Keep) {
      write_dictionary(enc_.retained().encrypt_entries, false);
    } else {
      write_dictionary(new_encrypt_dictionary(enc_.setup()), false);
    }
    put("\nendobj\n");
  }
  if (random_failed_) return fail(kRandomFailed);

  size_t xref_at = len_;
  uint32_t m = highest_;
  put("xref\n0 ");
  put_uint(uint64_t(m) + 1);
  put("\n0000000000 65535 f \n");
  auto next = offsets_.begin();
  for (uint32_t n = 1; n <= m; ++n) {
    while (next != offsets_.end() && next->first < n) ++next;
    if (next != offsets_.end() && next->first == n) {
      char line[20];
      uint64_t off = next->second;
      for (int i = 9; i >= 0; --i) {
        line[i] = char('0' + off % 10);
        off /= 10;
      }
      std::memcpy(line + 10, " 00000 n \n", 10);
      put(std::string_view(line, 20));
    } else {
      put("0000000000 00000 f \n");
    }
  }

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
  out_.resize(len_);
  return std::move(out_);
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

Result<Bytes> write_document(const PDFDocument& doc, const WriteOptions& options, const WriteEncryption& encryption) {
  return Writer(doc, options, encryption).run();
}

}  // namespace tarvik
