// The program's one JSON value type (engine reports and options, host commands).
// Objects keep insertion order; numbers keep their representation (non-negative integer,
// negative integer, fraction: 1 and 1.0 differ); a byte array can be held packed and is
// written as {"$bytes":[...]}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tarvik {

class JsonValue;
struct JsonChunkWriter;
using JsonMember = std::pair<std::string, JsonValue>;

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, UInt, NegInt, Double, String, Array, Object, Bytes, Raw };

  JsonValue() : kind_(Kind::Null) { u_.u = 0; }
  JsonValue(std::nullptr_t) : JsonValue() {}
  JsonValue(bool b) : kind_(Kind::Bool) { u_.b = b; }
  JsonValue(int v) { init_signed(v); }
  JsonValue(long v) { init_signed(v); }
  JsonValue(long long v) { init_signed(v); }
  JsonValue(unsigned v) : kind_(Kind::UInt) { u_.u = v; }
  JsonValue(unsigned long v) : kind_(Kind::UInt) { u_.u = v; }
  JsonValue(unsigned long long v) : kind_(Kind::UInt) { u_.u = v; }
  JsonValue(double v) : kind_(Kind::Double) { u_.d = v; }
  JsonValue(std::string s) : kind_(Kind::String) { new (&u_.s) std::string(std::move(s)); }
  JsonValue(std::string_view s) : JsonValue(std::string(s)) {}
  JsonValue(const char* s) : JsonValue(std::string(s)) {}
  JsonValue(const JsonValue& o);
  JsonValue(JsonValue&& o) noexcept;
  JsonValue& operator=(const JsonValue& o);
  JsonValue& operator=(JsonValue&& o) noexcept;
  ~JsonValue() { destroy(); }

  static JsonValue array(std::vector<JsonValue> items = {});
  static JsonValue object(std::vector<JsonMember> members = {});
  static JsonValue bytes(std::vector<uint8_t> data);
  // Compact JSON text the engine wrote itself (it must be one valid value), written out as
  // it stands: a large generated array held as its text rather than a value per number.
  // It has no items or members of its own; it compares equal to the value it spells.
  static JsonValue raw(std::string json_text);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::UInt || kind_ == Kind::NegInt || kind_ == Kind::Double; }
  // A number written without fraction or exponent (UInt or NegInt).
  bool is_integer() const { return kind_ == Kind::UInt || kind_ == Kind::NegInt; }
  bool is_double() const { return kind_ == Kind::Double; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  // A packed byte array; written as {"$bytes":[...]}.
  bool is_bytes() const { return kind_ == Kind::Bytes; }
  bool is_raw() const { return kind_ == Kind::Raw; }
  const std::string& raw_text() const { return u_.s; }

  bool as_bool() const { return u_.b; }
  // Any number as a double (0 for other kinds).
  double as_double() const;
  uint64_t as_uint() const { return u_.u; }
  int64_t as_int() const { return kind_ == Kind::NegInt ? u_.i : static_cast<int64_t>(u_.u); }
  const std::string& as_string() const { return u_.s; }
  std::string& as_string() { return u_.s; }
  const std::vector<JsonValue>& items() const { return u_.a; }
  std::vector<JsonValue>& items() { return u_.a; }
  const std::vector<JsonMember>& members() const { return u_.o; }
  std::vector<JsonMember>& members() { return u_.o; }
  const std::vector<uint8_t>& byte_data() const { return u_.bytes; }
  std::vector<uint8_t>& byte_data() { return u_.bytes; }

  // Optional typed reads: nothing unless the kind matches.
  std::optional<bool> get_bool() const;
  std::optional<double> get_number() const;
  std::optional<std::string_view> get_string() const;

  // Array access.
  size_t size() const;  // items of an array, members of an object, bytes of a byte array
  const JsonValue& operator[](size_t i) const { return u_.a[i]; }
  JsonValue& operator[](size_t i) { return u_.a[i]; }
  void push_back(JsonValue v) { u_.a.push_back(std::move(v)); }

  // Object access: find returns nullptr when absent (or not an object); get returns the
  // shared null value when absent.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  const JsonValue& get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value in place when the key exists, else appends.
  JsonValue& set(std::string_view key, JsonValue value);
  // Appends without looking for the key (the caller knows it is new).
  JsonValue& append(std::string key, JsonValue value);
  bool erase(std::string_view key);

  // Compact JSON text, as JSON.stringify writes it (numbers through format_js_number,
  // NaN and the infinities as null).
  std::string serialize() const;
  void serialize_to(std::string& out) const;
  // The length of serialize()'s text, counted without writing it: serialize() takes its
  // buffer at that size at once rather than doubling its way there (a long report would
  // otherwise briefly hold close to three times its text).
  size_t serialized_size() const;
  // serialize()'s text handed to `write` in pieces of about `chunk` bytes (a long raw
  // value in one piece, as it is held), so the whole text is never built. False when a
  // write answered false; nothing more is written after it.
  bool serialize_chunked(const std::function<bool(std::string_view)>& write, size_t chunk = 1 << 16) const;

  // Structural equality: numbers compare by representation and value (1 != 1.0);
  // objects compare as key sets (order ignored); a packed byte array equals the
  // {"$bytes":[...]} object of the same bytes.
  friend bool operator==(const JsonValue& a, const JsonValue& b);
  friend bool operator!=(const JsonValue& a, const JsonValue& b) { return !(a == b); }

 private:
  void write_chunks(JsonChunkWriter& w) const;
  void init_signed(long long v) {
    if (v >= 0) {
      kind_ = Kind::UInt;
      u_.u = static_cast<uint64_t>(v);
    } else {
      kind_ = Kind::NegInt;
      u_.i = v;
    }
  }
  void destroy();
  void copy_from(const JsonValue& o);
  void move_from(JsonValue& o) noexcept;

  Kind kind_;
  union U {
    U() {}
    ~U() {}
    bool b;
    uint64_t u;
    int64_t i;
    double d;
    std::string s;  // String and Raw
    std::vector<JsonValue> a;
    std::vector<JsonMember> o;
    std::vector<uint8_t> bytes;
  } u_;
};

extern const JsonValue kJsonNull;

struct JsonParseOptions {
  // Arrays and objects nested deeper than this fail the parse.
  size_t max_depth = 512;
  // Read {"$bytes":[0..255,...]} (that key alone) as a packed byte array.
  bool pack_bytes = true;
};

// Strict JSON (RFC 8259): one value, optional surrounding white space, valid UTF-8.
// Never recurses; fails cleanly on too deep nesting. Duplicate keys keep the first
// position and the last value, as JSON.parse does.
Result<JsonValue> json_parse(std::string_view text, const JsonParseOptions& options = {});

// A JSON value for a report: null for NaN and the infinities, an integer for a value
// equal to its truncation below 9e15 in magnitude, a fraction otherwise.
JsonValue f64_to_json_number(double x);

// Appends the JSON string literal of a UTF-8 text.
void json_quote(std::string& out, std::string_view s);

// Appends the bytes as decimal numbers separated by commas ("37,80,68"): the elements of
// a JSON array of byte values.
void append_byte_numbers(std::string& out, const std::vector<uint8_t>& bytes);

}  // namespace tarvik
