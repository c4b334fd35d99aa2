/*
 * Turns request headers and bodies into typed arguments and builds the framed file reply. Header
 * values are checked as sent and then percent-decoded; bodies are taken raw, read as a JSON byte
 * array or split as a frame, depending on the function called. Malformed input comes back as a
 * failure or an absent value. Apart from the request passed in, the functions share no state.
 */
#include "main/args.h"

#include <cstring>

#include "lib/utf8.h"

namespace tarvik::app {
namespace {

// Returns -1 for a non-digit, which percent_decode takes as "leave the percent sign alone".
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    // Two more characters must follow: in "trailing%2" there is one, so the percent sign is copied
    // as it is.
    if (c == '%' && i + 2 < bytes.size()) {
      int hi = hex_value(static_cast<unsigned char>(bytes[i + 1]));
      int lo = hex_value(static_cast<unsigned char>(bytes[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Steps over both digits without looking at the result again, so "%252F" becomes "%2F" and
        // not a slash.
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' ? ' ' : c);
  }
  // Runs over the finished bytes, because one character may come from several escapes, as in
  // "%E2%82%AC".
  return sanitize_utf8(out);
}

std::optional<std::string> request_header(const shell::Request& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    // The first header of that name decides; a later duplicate isn't consulted, even when the
    // first one is refused.
    if (!equals_ignoring_case(n, name)) continue;
    for (unsigned char c : v)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    // The byte check above saw the encoded form, so an escape such as "%0A" can still bring in a
    // line break.
    return percent_decode(v);
  }
  return std::nullopt;
}

Result<Bytes> json_byte_array(std::string_view text) {
  // A dedicated reader: a large body in this form must not become one JSON value per byte.
  auto bad = [] { return fail(std::string(kExpectedFileBytes)); };
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && is_json_space(text[i])) ++i;
  };
  skip();
  if (i >= text.size() || text[i] != '[') return bad();
  ++i;
  Bytes out;
  skip();
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      skip();
      // A digit is required after the bracket and after each comma, so "[1,]", "[-1]" and
      // "[\"1\"]" fail here.
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return bad();
      if (text[i] == '0' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return bad();
      unsigned value = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Tested per digit, so the value never passes 2559 and a long number can't wrap around
        // into range.
        if (value > 255) return bad();
        ++i;
      }
      // Refuses "1.0" and "1e2" as well, although their values are whole.
      if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) return bad();
      out.push_back(static_cast<uint8_t>(value));
      skip();
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == ']') {
        ++i;
        break;
      }
      return bad();
    }
  }
  skip();
  if (i != text.size()) return bad();
  return out;
}

Result<Bytes> raw_body_bytes(const shell::Request& request) {
  // The content type decides, not the look of the bytes.
  if (!request.body_is_json()) return request.body;
  return json_byte_array(as_chars(request.body));
}

Result<FramedRequest> parse_framed_request(ByteView body) {
  auto bad = [] { return fail(std::string(kInvalidShareRequest)); };
  if (body.size() < 4) return bad();
  // 64-bit arithmetic keeps 4 + n from wrapping for lengths near the 32-bit limit.
  uint64_t n = (uint64_t{body[0]} << 24) | (uint64_t{body[1]} << 16) | (uint64_t{body[2]} << 8) | body[3];
  if (4 + n > body.size()) return bad();
  JsonParseOptions options;
  options.pack_bytes = false;
  auto header = json_parse(as_chars(body.subspan(4, n)), options);
  if (!header.ok()) return bad();
  FramedRequest out;
  // Any JSON kind is accepted, even a bare number, so the caller has to check for an object.
  out.header = std::move(header).value();
  out.payload.assign(body.begin() + 4 + static_cast<ptrdiff_t>(n), body.end());
  return out;
}

Bytes framed_file_reply(ByteView file, std::string_view version, const std::optional<std::string>& handle) {
  JsonValue header = JsonValue::object();
  header.append("handle", handle ? JsonValue(*handle) : JsonValue());
  header.append("version", JsonValue(version));
  std::string text = header.serialize();
  uint32_t n = static_cast<uint32_t>(text.size());
  Bytes out;
  out.reserve(4 + text.size() + file.size());
  // Low byte first, the opposite of the request frame: a header of 300 bytes starts 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

}  // namespace tarvik::app
