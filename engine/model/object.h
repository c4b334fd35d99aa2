// PDF values: the ten object kinds, dictionaries as ordered entry lists, streams whose
// data is either a span of the shared file buffer or bytes of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"

namespace tarvik {

// Kind numbers are fixed: they order kinds wherever kinds are numbered.
enum class ObjKind : uint8_t {
  Null = 0,
  Bool = 1,
  Integer = 2,
  Real = 3,
  Name = 4,
  String = 5,
  Array = 6,
  Dictionary = 7,
  Stream = 8,
  Reference = 9,
};

struct ObjectRef {
  uint32_t num = 0;
  uint16_t gen = 0;
};

struct SourceSpan {
  SharedBuffer buffer;
  uint64_t start = 0;
  uint64_t end = 0;

  // The bytes from min(start, len) to min(end, len); none when end is below start.
  ByteView bytes() const;
  size_t size() const { return bytes().size(); }
};

class PDFObject;
struct DictEntry;
using Dict = std::vector<DictEntry>;
using Array = std::vector<PDFObject>;

// Stream data: Shared (a span of the loaded file, no copy) or Owned.
class StreamData {
 public:
  StreamData() : shared_(false) {}
  explicit StreamData(SourceSpan span) : shared_(true), span_(std::move(span)) {}
  explicit StreamData(Bytes owned) : shared_(false), owned_(std::move(owned)) {}

  bool is_shared() const { return shared_; }
  const SourceSpan& span() const { return span_; }
  const Bytes& owned() const { return owned_; }
  ByteView bytes() const { return shared_ ? span_.bytes() : ByteView(owned_); }
  size_t size() const { return bytes().size(); }

 private:
  bool shared_;
  SourceSpan span_;
  Bytes owned_;
};

struct StreamObject;

class PDFObject {
 public:
  PDFObject() : kind_(ObjKind::Null), flag_(false) { u_.i = 0; }
  PDFObject(const PDFObject& other);
  // Values without storage of their own (most of a document's) move and die inline.
  PDFObject(PDFObject&& other) noexcept : kind_(ObjKind::Null), flag_(false) {
    if (owns_storage(other.kind_)) {
      move_from(other);
      return;
    }
    kind_ = other.kind_;
    flag_ = other.flag_;
    if (kind_ == ObjKind::Reference)
      u_.ref = other.u_.ref;
    else if (kind_ == ObjKind::Real)
      u_.r = other.u_.r;
    else
      u_.i = other.u_.i;
    other.kind_ = ObjKind::Null;
    other.flag_ = false;
    other.u_.i = 0;
  }
  PDFObject& operator=(const PDFObject& other);
  PDFObject& operator=(PDFObject&& other) noexcept;
  ~PDFObject() {
    if (owns_storage(kind_)) destroy();
  }

  static PDFObject null() { return PDFObject(); }
  static PDFObject boolean(bool v);
  static PDFObject integer(int64_t v);
  static PDFObject real(double v);
  static PDFObject name(std::string bytes);
  static PDFObject string(std::string bytes, bool hex = false);
  static PDFObject array(Array items = {});
  // No default argument: clang would need DictEntry complete here.
  static PDFObject dictionary();
  static PDFObject dictionary(Dict entries);
  static PDFObject stream(Dict entries, StreamData data);
  static PDFObject reference(uint32_t num, uint16_t gen = 0);
  static PDFObject reference(ObjectRef r) { return reference(r.num, r.gen); }

  ObjKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ObjKind::Null; }
  bool is_bool() const { return kind_ == ObjKind::Bool; }
  bool is_integer() const { return kind_ == ObjKind::Integer; }
  bool is_real() const { return kind_ == ObjKind::Real; }
  bool is_number() const { return kind_ == ObjKind::Integer || kind_ == ObjKind::Real; }
  bool is_name() const { return kind_ == ObjKind::Name; }
  bool is_string() const { return kind_ == ObjKind::String; }
  bool is_array() const { return kind_ == ObjKind::Array; }
  bool is_dict() const { return kind_ == ObjKind::Dictionary; }
  bool is_stream() const { return kind_ == ObjKind::Stream; }
  bool is_dict_or_stream() const { return is_dict() || is_stream(); }
  bool is_ref() const { return kind_ == ObjKind::Reference; }
  bool is_name(std::string_view n) const { return is_name() && u_.str == n; }

  // Accessors assume the kind; check it first.
  bool bool_value() const { return flag_; }
  int64_t int_value() const { return u_.i; }
  double real_value() const { return u_.r; }
  // Integer converted or Real; 0 for other kinds.
  double number() const;
  const std::string& name_bytes() const { return u_.str; }
  const std::string& string_bytes() const { return u_.str; }
  std::string& string_bytes_mut() { return u_.str; }
  bool hex() const { return flag_; }
  void set_hex(bool h) { flag_ = h; }
  const Array& array_items() const { return u_.arr; }
  Array& array_items() { return u_.arr; }
  const Dict& dict_entries() const { return u_.dict; }
  Dict& dict_entries() { return u_.dict; }
  const StreamObject& stream_value() const { return *u_.stream; }
  StreamObject& stream_value() { return *u_.stream; }
  ObjectRef ref() const { return u_.ref; }

  // The dictionary of a Dictionary or of a Stream; nullptr for other kinds.
  const Dict* entries() const;
  Dict* entries();

 private:
  static bool owns_storage(ObjKind k) { return k >= ObjKind::Name && k <= ObjKind::Stream; }
  void destroy();
  void copy_from(const PDFObject& other);
  void move_from(PDFObject& other) noexcept;

  ObjKind kind_;
  bool flag_;  // Bool value, or the hex flag of a String
  union Payload {
    Payload() {}
    ~Payload() {}
    int64_t i;
    double r;
    ObjectRef ref;
    std::string str;  // Name and String bytes
    Array arr;
    Dict dict;
    StreamObject* stream;
  } u_;
};

struct DictEntry {
  std::string key;  // the name's bytes, without the slash
  PDFObject value;
};

struct StreamObject {
  Dict dict;
  StreamData data;
};

// The one shared Null: lookups that find nothing answer with it.
extern const PDFObject NULL_PDF_OBJECT;

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// ---- dictionary operations -------------------------------------------------
// A Null value removes every entry of the key; an existing key keeps its position.
void dict_set(Dict& entries, std::string key, PDFObject value);
void dict_remove(Dict& entries, std::string_view key);
const PDFObject* dict_lookup(const Dict& entries, std::string_view key);
PDFObject* dict_lookup_mut(Dict& entries, std::string_view key);

// ---- following references --------------------------------------------------
struct ObjectEntry;
using ObjectTable = std::map<uint32_t, ObjectEntry>;

// At most 65 lookups; a longer chain, a cycle or a missing object gives NULL_PDF_OBJECT.
const PDFObject& resolve(const ObjectTable& objects, const PDFObject& object);
PDFObject resolve_owned(const ObjectTable& objects, const PDFObject& object);

const PDFObject& dict_get(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<std::string> dict_get_name(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<double> dict_get_number(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<int64_t> dict_get_integer(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<double> as_number(const ObjectTable& objects, const PDFObject* object);
const PDFObject& object_get(const ObjectTable& objects, const PDFObject& object, std::string_view key);

// Truncates toward zero; NaN gives 0, out-of-range values the nearest limit.
int64_t truncate_to_i64(double v);

// ---- building objects ------------------------------------------------------
// One byte per character when every character is one PDFDocEncoding maps to itself,
// else FE FF and UTF-16BE (hex form when hex_for_utf16).
PDFObject new_text_string(std::string_view utf8, bool hex_for_utf16);
PDFObject number_array_object(const std::vector<double>& numbers);

// ---- queries -----------------------------------------------------------------
bool contains_reference(const PDFObject& object);
std::string expand_filter_abbreviation(std::string_view name);

// ---- text conversions (UTF-8 results) ------------------------------------
std::string text_object_to_utf8(const PDFObject& object);
std::string decode_text_string(const PDFObject& object);
std::string decode_utf16_or_latin1(ByteView bytes);
std::vector<uint32_t> collect_chars(std::string_view utf8);
// PDF text string bytes (BOM-detected UTF-16BE / UTF-8, else PDFDocEncoding).
std::string decode_pdf_text_bytes(ByteView bytes);
// The character PDFDocEncoding gives a byte (U+FFFD for its undefined bytes).
uint32_t pdfdoc_to_unicode(uint8_t byte);

// ---- rectangles ----------------------------------------------------------
std::optional<Rect> array_to_rect(const ObjectTable& objects, const PDFObject& object);
std::optional<Rect> read_rect(const ObjectTable& objects, const PDFObject& object);
Rect transform_rect(const Rect& rect, const double matrix[6]);

}  // namespace tarvik
