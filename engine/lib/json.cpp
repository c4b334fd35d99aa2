/*
 * Holds, writes, compares and parses JSON values. A value is a kind tag plus a hand-managed union,
 * so copying, moving and destroying go through three helpers that keep the tag and the live union
 * member in step. Writing exists in three forms that must agree byte for byte: direct text, a size
 * count made beforehand, and pieces handed to a callback. Parsing runs a loop over an explicit
 * stack of open containers, attaching each finished value to its parent until the stack is empty.
 * Equality looks through the two compact forms, packed bytes and raw text.
 */
#include "lib/json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "lib/numfmt.h"
#include "lib/utf8.h"

namespace tarvik {

// get() hands out a reference to this one object for an absent key, so a caller cannot tell
// absence from a stored null; use find() or contains() for that.
const JsonValue kJsonNull;

// The kind starts as Null because the helper expects a target that holds no live string or vector.
JsonValue::JsonValue(const JsonValue& o) : kind_(Kind::Null) { copy_from(o); }
JsonValue::JsonValue(JsonValue&& o) noexcept : kind_(Kind::Null) { move_from(o); }

JsonValue& JsonValue::operator=(const JsonValue& o) {
  if (this != &o) {
    // Copying first keeps this value intact if the copy throws, and allows `o` to be an element of
    // this value, which destroy() would otherwise free before it was read.
    JsonValue tmp(o);
    destroy();
    move_from(tmp);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& o) noexcept {
  if (this != &o) {
    // `o` may live inside this value: detach it first.
    JsonValue tmp;
    tmp.move_from(o);
    destroy();
    move_from(tmp);
  }
  return *this;
}

// Ends the life of whichever union member is active and leaves Null, so a second call does
// nothing. The union's own destructor is empty, which makes this the one place where strings and
// vectors are released.
void JsonValue::destroy() {
  switch (kind_) {
    case Kind::String:
    case Kind::Raw: u_.s.~basic_string(); break;
    case Kind::Array: u_.a.~vector(); break;
    case Kind::Object: u_.o.~vector(); break;
    case Kind::Bytes: u_.bytes.~vector(); break;
    default: break;
  }
  kind_ = Kind::Null;
  u_.u = 0;
}

// The target must hold no live string or vector, since placement new would overwrite it without
// freeing it.
void JsonValue::copy_from(const JsonValue& o) {
  switch (o.kind_) {
    case Kind::String:
    case Kind::Raw: new (&u_.s) std::string(o.u_.s); break;
    case Kind::Array: new (&u_.a) std::vector<JsonValue>(o.u_.a); break;
    case Kind::Object: new (&u_.o) std::vector<JsonMember>(o.u_.o); break;
    case Kind::Bytes: new (&u_.bytes) std::vector<uint8_t>(o.u_.bytes); break;
    default: u_.u = o.u_.u; break;
  }
  // Set only after the member has been constructed: if the allocation throws, the kind does not
  // claim a member that was never built.
  kind_ = o.kind_;
}

void JsonValue::move_from(JsonValue& o) noexcept {
  switch (o.kind_) {
    case Kind::String:
    case Kind::Raw: new (&u_.s) std::string(std::move(o.u_.s)); break;
    case Kind::Array: new (&u_.a) std::vector<JsonValue>(std::move(o.u_.a)); break;
    case Kind::Object: new (&u_.o) std::vector<JsonMember>(std::move(o.u_.o)); break;
    case Kind::Bytes: new (&u_.bytes) std::vector<uint8_t>(std::move(o.u_.bytes)); break;
    default: u_.u = o.u_.u; break;
  }
  kind_ = o.kind_;
  // A moved-from string or vector is still a live object, so it has to be destroyed; the source
  // ends up as Null.
  o.destroy();
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind_ = Kind::Array;
  // The default constructor left a plain integer in the union, so the vector is constructed in
  // place rather than assigned to.
  new (&v.u_.a) std::vector<JsonValue>(std::move(items));
  return v;
}

JsonValue JsonValue::object(std::vector<JsonMember> members) {
  JsonValue v;
  v.kind_ = Kind::Object;
  new (&v.u_.o) std::vector<JsonMember>(std::move(members));
  return v;
}

JsonValue JsonValue::bytes(std::vector<uint8_t> data) {
  JsonValue v;
  v.kind_ = Kind::Bytes;
  new (&v.u_.bytes) std::vector<uint8_t>(std::move(data));
  return v;
}

JsonValue JsonValue::raw(std::string json_text) {
  JsonValue v;
  v.kind_ = Kind::Raw;
  new (&v.u_.s) std::string(std::move(json_text));
  return v;
}

double JsonValue::as_double() const {
  switch (kind_) {
    // Integers above 2^53 may be rounded here; as_uint() keeps them exact.
    case Kind::UInt: return static_cast<double>(u_.u);
    case Kind::NegInt: return static_cast<double>(u_.i);
    case Kind::Double: return u_.d;
    default: return 0;
  }
}

std::optional<bool> JsonValue::get_bool() const {
  if (kind_ == Kind::Bool) return u_.b;
  return std::nullopt;
}

std::optional<double> JsonValue::get_number() const {
  if (is_number()) return as_double();
  return std::nullopt;
}

std::optional<std::string_view> JsonValue::get_string() const {
  // The view points into this value and is good only until the string is changed, moved or
  // destroyed.
  if (kind_ == Kind::String) return std::string_view(u_.s);
  return std::nullopt;
}

size_t JsonValue::size() const {
  switch (kind_) {
    case Kind::Array: return u_.a.size();
    case Kind::Object: return u_.o.size();
    case Kind::Bytes: return u_.bytes.size();
    default: return 0;
  }
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  // A linear scan, so repeated lookups in a large object cost its full length each time. If
  // append() was given a key twice, the first one is found.
  for (const auto& m : u_.o)
    if (m.first == key) return &m.second;
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
}

const JsonValue& JsonValue::get(std::string_view key) const {
  const JsonValue* v = find(key);
  return v ? *v : kJsonNull;
}

JsonValue& JsonValue::set(std::string_view key, JsonValue value) {
  // A value of another kind is replaced by an empty object and its old content is lost.
  if (kind_ != Kind::Object) *this = object();
  if (JsonValue* v = find(key)) {
    *v = std::move(value);
    // The reference points into the member vector: a later append that makes the vector grow, or
    // an erase, can invalidate it.
    return *v;
  }
  return append(std::string(key), std::move(value));
}

JsonValue& JsonValue::append(std::string key, JsonValue value) {
  if (kind_ != Kind::Object) *this = object();
  u_.o.emplace_back(std::move(key), std::move(value));
  return u_.o.back().second;
}

bool JsonValue::erase(std::string_view key) {
  if (kind_ != Kind::Object) return false;
  for (auto it = u_.o.begin(); it != u_.o.end(); ++it) {
    if (it->first == key) {
      // Later members move up one place, so insertion order is kept. Only the first member with
      // this key goes.
      u_.o.erase(it);
      return true;
    }
  }
  return false;
}

// ---- serialisation -----------------------------------------------------------

namespace {

// The inside of a JSON string literal, without its quotes.
void quote_body(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
}

// Must mirror quote_body case by case, as the reserved size depends on it. The starting 2 counts
// the quotes: a text of the letter a and a newline gives 2 + 1 + 2 = 5.
size_t quoted_size(std::string_view s) {
  size_t n = 2;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\f':
      case '\n':
      case '\r':
      case '\t': n += 2; break;
      default: n += c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

size_t byte_numbers_size(const std::vector<uint8_t>& bytes) {
  // Counts the commas, one fewer than the bytes; the empty case is split off because size() - 1
  // would wrap around. For 37, 80, 68 this gives 2 commas and 6 digits, 8 in all.
  size_t n = bytes.empty() ? 0 : bytes.size() - 1;
  for (uint8_t b : bytes) n += b >= 100 ? 3 : b >= 10 ? 2 : 1;
  return n;
}

size_t decimal_size(uint64_t v) {
  // Starts at 1 so that zero counts as one digit. 105 is divided to 10 and then to 1, giving 3.
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

void json_quote(std::string& out, std::string_view s) {
  out.push_back('"');
  quote_body(out, s);
  out.push_back('"');
}

// Recursive, so the stack used grows with the nesting of the value. Any change to the text written
// here also needs one in serialized_size().
void JsonValue::serialize_to(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += u_.b ? "true" : "false"; break;
    case Kind::UInt: out += std::to_string(u_.u); break;
    case Kind::NegInt: out += std::to_string(u_.i); break;
    case Kind::Double:
      // JSON has no spelling for NaN or the infinities, so they are written as null and do not
      // come back as numbers.
      if (std::isfinite(u_.d))
        append_js_number(out, u_.d);
      else
        out += "null";
      break;
    case Kind::String: json_quote(out, u_.s); break;
    // Copied without any check: the text must already be one valid JSON value, or the whole output
    // is broken.
    case Kind::Raw: out += u_.s; break;
    case Kind::Array:
      out.push_back('[');
      for (size_t i = 0; i < u_.a.size(); ++i) {
        if (i) out.push_back(',');
        u_.a[i].serialize_to(out);
      }
      out.push_back(']');
      break;
    case Kind::Object:
      out.push_back('{');
      for (size_t i = 0; i < u_.o.size(); ++i) {
        if (i) out.push_back(',');
        json_quote(out, u_.o[i].first);
        out.push_back(':');
        u_.o[i].second.serialize_to(out);
      }
      out.push_back('}');
      break;
    case Kind::Bytes:
      // This and the closing pair are the 13 fixed characters that serialized_size() adds for a
      // byte array.
      out += "{\"$bytes\":[";
      append_byte_numbers(out, u_.bytes);
      out += "]}";
      break;
  }
}

void append_byte_numbers(std::string& out, const std::vector<uint8_t>& bytes) {
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    uint8_t b = bytes[i];
    int n = 0;
    // Leading zeros are dropped, but inner ones stay: 105 gives 1, then 10 % 10 = 0, then 5. Three
    // digits at most fit the buffer, which needs no terminator because append is given the length.
    if (b >= 100) buf[n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) buf[n++] = static_cast<char>('0' + (b / 10) % 10);
    buf[n++] = static_cast<char>('0' + b % 10);
    out.append(buf, n);
  }
}

std::string JsonValue::serialize() const {
  std::string out;
  out.reserve(serialized_size());
  serialize_to(out);
  return out;
}

size_t JsonValue::serialized_size() const {
  switch (kind_) {
    case Kind::Null: return 4;
    case Kind::Bool: return u_.b ? 4 : 5;
    case Kind::UInt: return decimal_size(u_.u);
    case Kind::NegInt:
      // Negation is done in unsigned arithmetic because the smallest int64_t has no positive
      // counterpart. For -12 the magnitude is 12, so the size is 1 + 2 = 3.
      return u_.i < 0 ? 1 + decimal_size(~static_cast<uint64_t>(u_.i) + 1) : decimal_size(static_cast<uint64_t>(u_.i));
    case Kind::Double: {
      if (!std::isfinite(u_.d)) return 4;
      // The length of a fraction is not predictable, so the number is really formatted and
      // measured.
      std::string number;
      append_js_number(number, u_.d);
      return number.size();
    }
    case Kind::String: return quoted_size(u_.s);
    case Kind::Raw: return u_.s.size();
    case Kind::Array: {
      // Two brackets plus one comma fewer than the items comes to 1 + size; an empty array is just
      // its two brackets.
      size_t n = u_.a.empty() ? 2 : 1 + u_.a.size();
      for (const JsonValue& v : u_.a) n += v.serialized_size();
      return n;
    }
    case Kind::Object: {
      size_t n = u_.o.empty() ? 2 : 1 + u_.o.size();
      // The 1 is the colon; commas and braces are already in n.
      for (const JsonMember& m : u_.o) n += quoted_size(m.first) + 1 + m.second.serialized_size();
      return n;
    }
    case Kind::Bytes: return 13 + byte_numbers_size(u_.bytes);
  }
  return 0;
}

// Collects text for serialize_chunked() and passes it on. Once a write answers false, ok stays
// false and later flushes only empty the buffer. It refers to the caller's function without
// copying it, so it must not outlive that call.
struct JsonChunkWriter {
  const std::function<bool(std::string_view)>& write;
  size_t chunk;
  std::string buffer;
  bool ok = true;

  void flush() {
    if (ok && !buffer.empty()) ok = write(buffer);
    buffer.clear();
  }
  void settle() {
    if (buffer.size() >= chunk) flush();
  }
};

void JsonValue::write_chunks(JsonChunkWriter& w) const {
  switch (kind_) {
    case Kind::String: {
      std::string_view s = u_.s;
      w.buffer.push_back('"');
      // Long strings are escaped a slice at a time to keep the buffer small. A slice may end
      // inside a UTF-8 sequence; that does no harm to the joined text, since escaping works on
      // single bytes, but one piece alone need not be valid UTF-8.
      for (size_t at = 0; at < s.size() && w.ok; at += w.chunk) {
        quote_body(w.buffer, s.substr(at, w.chunk));
        w.settle();
      }
      w.buffer.push_back('"');
      break;
    }
    case Kind::Raw:
      if (u_.s.size() >= w.chunk) {
        // Buffered text comes before the raw value in the output, so it must leave first. The raw
        // text then goes out directly, without being copied into the buffer.
        w.flush();
        if (w.ok) w.ok = w.write(u_.s);
      } else {
        w.buffer += u_.s;
      }
      break;
    case Kind::Array:
      w.buffer.push_back('[');
      for (size_t i = 0; i < u_.a.size() && w.ok; ++i) {
        if (i) w.buffer.push_back(',');
        u_.a[i].write_chunks(w);
      }
      w.buffer.push_back(']');
      break;
    case Kind::Object:
      w.buffer.push_back('{');
      for (size_t i = 0; i < u_.o.size() && w.ok; ++i) {
        if (i) w.buffer.push_back(',');
        json_quote(w.buffer, u_.o[i].first);
        w.buffer.push_back(':');
        u_.o[i].second.write_chunks(w);
      }
      w.buffer.push_back('}');
      break;
    default: serialize_to(w.buffer);
  }
  w.settle();
}

bool JsonValue::serialize_chunked(const std::function<bool(std::string_view)>& write, size_t chunk) const {
  // A chunk of 0 is raised to 1; otherwise the slice loop for strings would never advance.
  JsonChunkWriter w{write, chunk < 1 ? 1 : chunk, {}};
  w.buffer.reserve(w.chunk * 2);
  write_chunks(w);
  // Sends the remainder that never reached the chunk size.
  w.flush();
  return w.ok;
}

// ---- equality ------------------------------------------------------------------

namespace {

// True if `obj` is the spelt-out form of the same bytes: the single key $bytes holding an array of
// non-negative integers. An element 1.0 is a Double and so does not match byte 1.
bool bytes_equal_expanded(const std::vector<uint8_t>& bytes, const JsonValue& obj) {
  if (!obj.is_object() || obj.size() != 1 || obj.members()[0].first != "$bytes") return false;
  const JsonValue& arr = obj.members()[0].second;
  if (!arr.is_array() || arr.size() != bytes.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (!(arr[i].kind() == JsonValue::Kind::UInt && arr[i].as_uint() == bytes[i])) return false;
  return true;
}

}  // namespace

bool operator==(const JsonValue& a, const JsonValue& b) {
  using K = JsonValue::Kind;
  if (a.kind_ == K::Raw || b.kind_ == K::Raw) {
    // Raw text is parsed into ordinary values before comparing. Text that fails to parse, or nests
    // deeper than 512, equals nothing, not even itself.
    auto spelt = [](const JsonValue& v) -> Result<JsonValue> {
      if (v.kind_ != K::Raw) return v;
      // Packing can stay off because the comparison already matches packed bytes with their
      // spelt-out form.
      return json_parse(v.u_.s, JsonParseOptions{.max_depth = 512, .pack_bytes = false});
    };
    auto x = spelt(a), y = spelt(b);
    return x.ok() && y.ok() && *x == *y;
  }
  // Past this point both sides have the same kind, so the switch may read the same union member of
  // each.
  if (a.kind_ != b.kind_) {
    if (a.kind_ == K::Bytes) return bytes_equal_expanded(a.u_.bytes, b);
    if (b.kind_ == K::Bytes) return bytes_equal_expanded(b.u_.bytes, a);
    return false;
  }
  switch (a.kind_) {
    case K::Null: return true;
    case K::Bool: return a.u_.b == b.u_.b;
    case K::UInt: return a.u_.u == b.u_.u;
    case K::NegInt: return a.u_.i == b.u_.i;
    // Ordinary floating-point comparison: NaN differs from itself, and 0.0 equals -0.0.
    case K::Double: return a.u_.d == b.u_.d;
    case K::String: return a.u_.s == b.u_.s;
    case K::Array: return a.u_.a == b.u_.a;
    case K::Bytes: return a.u_.bytes == b.u_.bytes;
    case K::Raw: return false;  // handled above
    case K::Object: {
      if (a.u_.o.size() != b.u_.o.size()) return false;
      for (const auto& m : a.u_.o) {
        const JsonValue* other = b.find(m.first);
        if (!other || !(m.second == *other)) return false;
      }
      return true;
    }
  }
  return false;
}

// ---- parsing -------------------------------------------------------------------

namespace {

// Reads one JSON text from left to right with pos_ as the only cursor. It keeps a view of the text
// and a reference to the options, so both must outlive it; json_parse() uses it within a single
// call.
class Parser {
 public:
  Parser(std::string_view text, const JsonParseOptions& opt) : s_(text), opt_(opt) {}

  Result<JsonValue> run() {
    // Checked once for the whole text, which lets string_literal() copy runs of bytes without
    // looking at them again.
    if (!is_valid_utf8(s_)) return fail("JSON text is not valid UTF-8.");
    skip_ws();
    JsonValue root;
    // Explicit stack of open containers; each frame holds the container being built
    // and, for objects, the key awaiting its value.
    struct Frame {
      JsonValue value;
      std::string key;
      // Key positions of a large object. Owned through the pointer so that frames move
      // with it when the stack grows.
      std::unique_ptr<std::unordered_map<std::string, size_t>> index;
    };
    std::vector<Frame> stack;
    for (;;) {
      // Parse one value (or open a container).
      JsonValue v;
      bool have_value = false;
      if (pos_ >= s_.size()) return error("Unexpected end of JSON input.");
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        // Counts containers already open: with max_depth 2, [[1]] parses and a third opening
        // bracket fails.
        if (stack.size() >= opt_.max_depth) return error("JSON nesting is too deep.");
        ++pos_;
        stack.emplace_back();
        stack.back().value = c == '{' ? JsonValue::object() : JsonValue::array();
        skip_ws();
        char close = c == '{' ? '}' : ']';
        // An empty container is finished here, because the value step below would reject its
        // closing bracket. That same rejection is what makes [1,] an error.
        if (pos_ < s_.size() && s_[pos_] == close) {
          ++pos_;
          v = pack(std::move(stack.back().value));
          stack.pop_back();
          have_value = true;
        } else if (c == '{') {
          // The first key is read at once, so that the next round of the loop finds the cursor on
          // its value.
          TARVIK_TRY(read_key(stack.back().key));
          continue;
        } else {
          continue;
        }
      } else {
        auto r = scalar();
        if (!r.ok()) return std::move(r).failure();
        v = std::move(r).value();
        have_value = true;
      }
      // Attach the finished value to its parent, closing containers as they end.
      while (have_value) {
        if (stack.empty()) {
          skip_ws();
          if (pos_ != s_.size()) return error("Unexpected text after the JSON value.");
          return v;
        }
        // Taken afresh on each pass, since pop_back() below ends the life of the frame it referred
        // to.
        Frame& top = stack.back();
        if (top.value.is_array()) {
          top.value.push_back(std::move(v));
        } else {
          add_member(top, std::move(v));
        }
        skip_ws();
        if (pos_ >= s_.size()) return error("Unexpected end of JSON input.");
        char d = s_[pos_];
        if (d == ',') {
          ++pos_;
          skip_ws();
          // Leaves the next key waiting in the frame before its value is parsed.
          if (top.value.is_object()) TARVIK_TRY(read_key(top.key));
          have_value = false;
        } else if ((d == ']' && top.value.is_array()) || (d == '}' && top.value.is_object())) {
          ++pos_;
          // Packing waits until the container is closed, when duplicate keys have been merged and
          // the member count is final. The value is moved out before its frame is popped.
          v = pack(std::move(top.value));
          stack.pop_back();
        } else {
          return error("Unexpected character in JSON.");
        }
      }
    }
  }

 private:
  template <class Frame>
  void add_member(Frame& top, JsonValue v) {
    auto& members = top.value.members();
    // Duplicate keys: first position, last value. Large objects get an index so that
    // hostile inputs with many keys stay linear.
    if (members.size() >= 32 && !top.index) {
      top.index = std::make_unique<std::unordered_map<std::string, size_t>>();
      // The keys are distinct by now, because the scan below has replaced duplicates so far.
      // Positions stay valid since parsing only appends members and never removes them.
      for (size_t i = 0; i < members.size(); ++i) top.index->emplace(members[i].first, i);
    }
    if (top.index) {
      auto it = top.index->find(top.key);
      if (it != top.index->end()) {
        members[it->second].second = std::move(v);
      } else {
        // The index takes its own copy of the key and the current size as its position, both
        // before the key is moved into the member list.
        top.index->emplace(top.key, members.size());
        members.emplace_back(std::move(top.key), std::move(v));
      }
      return;
    }
    // For {"a":1,"b":2,"a":3} the last value overwrites the first in place, giving {"a":3,"b":2}.
    for (auto& m : members) {
      if (m.first == top.key) {
        m.second = std::move(v);
        return;
      }
    }
    members.emplace_back(std::move(top.key), std::move(v));
  }

  // Turns a finished {"$bytes":[...]} object into packed bytes, or returns the value unchanged.
  // Elements are only read, so giving up halfway loses nothing: [7,300] stays an ordinary array
  // inside its object, as does one holding 1.0.
  JsonValue pack(JsonValue v) {
    if (!opt_.pack_bytes || !v.is_object() || v.size() != 1 || v.members()[0].first != "$bytes") return v;
    const JsonValue& arr = v.members()[0].second;
    if (!arr.is_array()) return v;
    std::vector<uint8_t> data;
    data.reserve(arr.size());
    for (const auto& item : arr.items()) {
      if (item.kind() != JsonValue::Kind::UInt || item.as_uint() > 255) return v;
      data.push_back(static_cast<uint8_t>(item.as_uint()));
    }
    return JsonValue::bytes(std::move(data));
  }

  Failure<std::string> error(const char* what) { return fail(std::string(what)); }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Reads a key, its colon and the white space around the colon, leaving the cursor on the value.
  // After a comma, a closing brace is not a quote, so {"a":1,} fails here.
  Status read_key(std::string& key) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return error("Expected a JSON object key.");
    TARVIK_ASSIGN(key, string_literal());
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != ':') return error("Expected ':' after a JSON object key.");
    ++pos_;
    skip_ws();
    return {};
  }

  // The caller has checked that a character is left. Nothing after the value is examined: in
  // [truex] the literal is accepted and the x is then refused by the loop in run().
  Result<JsonValue> scalar() {
    char c = s_[pos_];
    if (c == '"') {
      TARVIK_ASSIGN(std::string str, string_literal());
      return JsonValue(std::move(str));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    // substr() shortens its result at the end of the text, so a cut-off word simply does not
    // match.
    if (s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return JsonValue(true);
    }
    if (s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return JsonValue(false);
    }
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return JsonValue();
    }
    return error("Unexpected character in JSON.");
  }

  Result<JsonValue> number() {
    size_t start = pos_;
    bool neg = false;
    if (s_[pos_] == '-') {
      neg = true;
      ++pos_;
    }
    auto digit = [&](size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
    if (!digit(pos_)) return error("Invalid JSON number.");
    // A leading zero stands alone. In [01] the number ends after 0 and the 1 is then rejected as
    // an unexpected character.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit(pos_)) ++pos_;
    }
    bool fraction = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      fraction = true;
      ++pos_;
      if (!digit(pos_)) return error("Invalid JSON number.");
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      fraction = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit(pos_)) return error("Invalid JSON number.");
      while (digit(pos_)) ++pos_;
    }
    // The C conversion functions need a terminated string, which a view into the text does not
    // provide.
    std::string text(s_.substr(start, pos_ - start));
    if (!fraction) {
      // Integers keep their representation while they fit; -0 is a fraction (negative zero).
      errno = 0;
      if (!neg) {
        unsigned long long u = std::strtoull(text.c_str(), nullptr, 10);
        // A value too large for 64 bits sets errno and falls through to the conversion below:
        // 18446744073709551615 stays a UInt, while one more becomes a Double.
        if (errno == 0) return JsonValue(static_cast<uint64_t>(u));
      } else if (text != "-0") {
        long long i = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return JsonValue(static_cast<int64_t>(i));
      }
    }
    double d = std::strtod(text.c_str(), nullptr);
    return JsonValue(d);
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits in either case, most significant first; 00e9 gives 0xE9. The cursor
  // moves only once all four are valid.
  Result<uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) return error("Invalid JSON string escape.");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexval(s_[pos_ + i]);
      if (h < 0) return error("Invalid JSON string escape.");
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    pos_ += 4;
    return v;
  }

  // Expects the cursor on the opening quote and leaves it just after the closing one.
  Result<std::string> string_literal() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      size_t run = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20)
        ++pos_;
      // Plain text is copied a run at a time; the loop above stops at a quote, a backslash, a
      // control character or the end of the text.
      out.append(s_.data() + run, pos_ - run);
      if (pos_ >= s_.size()) return error("Unterminated JSON string.");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') return error("Control character in JSON string.");
      ++pos_;
      if (pos_ >= s_.size()) return error("Unterminated JSON string.");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          TARVIK_ASSIGN(uint32_t cp, hex4());
          if (cp >= 0xD800 && cp <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            size_t save = pos_;
            pos_ += 2;
            TARVIK_ASSIGN(uint32_t lo, hex4());
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;  // the second escape stands on its own
            }
          }
          // A lone surrogate cannot be held in UTF-8: it becomes U+FFFD.
          append_utf8(out, cp);
          break;
        }
        default: return error("Invalid JSON string escape.");
      }
    }
  }

  std::string_view s_;
  const JsonParseOptions& opt_;
  size_t pos_ = 0;
};

}  // namespace

Result<JsonValue> json_parse(std::string_view text, const JsonParseOptions& options) {
  Parser p(text, options);
  return p.run();
}

JsonValue f64_to_json_number(double x) {
  // Must come first: NaN and the infinities cannot be cast to an integer.
  if (!std::isfinite(x)) return JsonValue();
  // The bound lies below 2^53, where doubles hold whole numbers exactly, and keeps the casts in
  // range. 3.0 becomes the integer 3 and -4.0 becomes -4, while 2.5 and 1e16 stay fractions; -0.0
  // counts as >= 0 and becomes plain 0.
  if (x == std::trunc(x) && std::fabs(x) < 9e15) {
    if (x >= 0) return JsonValue(static_cast<uint64_t>(x));
    return JsonValue(static_cast<int64_t>(x));
  }
  return JsonValue(x);
}

}  // namespace tarvik
