/*
 * Parses an absolute web address into a WebUrl and writes it back in normal form, using the state
 * machine of the URL Standard. parse_web_url trims and checks the text, then Parser walks it byte
 * by byte, filling scheme, credentials, port, path, query and fragment, and hands the host text to
 * parse_host. That function chooses between IPv6, opaque, IPv4 and domain forms and stores the
 * normalised text next to the numbers. href and origin join the stored pieces without encoding
 * again, so encoding has to be complete when the parser returns. No state is shared between calls.
 */
#include "main/web_url.h"

#include <idn2.h>

#include <cstdlib>

#include "lib/utf8.h"

namespace tarvik::app {
namespace {

// Lies outside the range of a byte, so the end of input is told apart from a NUL or 0xFF in the
// text.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed is_hex. OR with 0x20 folds upper case to lower, so "F" becomes "f"
// and gives 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The c >= 0 test is for kEof, which the cast would otherwise turn into the byte 0xFF.
bool in(int c, std::string_view set) { return c >= 0 && set.find(static_cast<char>(c)) != std::string_view::npos; }

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet : uint8_t { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(unsigned char b, EncodeSet set) {
  // Control bytes, DEL and everything from 0x80 up are encoded whatever the set. "%" is in none of
  // the sets, so escapes already in the text pass unchanged instead of turning into "%25".
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return in(b, " \"<>`");
    case EncodeSet::Query: return in(b, " \"#<>");
    // The apostrophe is encoded in the queries of special schemes and in no other set.
    case EncodeSet::SpecialQuery: return in(b, " \"#<>'");
    case EncodeSet::Path: return in(b, " \"#<>?`{}");
    case EncodeSet::Userinfo: return in(b, " \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

// Bytes of a code point beyond ASCII are always encoded, so encoding byte by byte gives
// the UTF-8 percent-encoding of the text.
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  static const char* digits = "0123456789ABCDEF";
  if (!needs_encoding(b, set)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  out.push_back('%');
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 15]);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands: "%41" becomes "A", while "%4"
    // stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  // NUL is tested apart because the set is a C string and ends at its first NUL.
  return c == 0 || in(c, "\t\n\r #/:<>?@[\\]^|");
}

// Adds "%", the remaining control bytes and DEL to the host set. domain_to_ascii applies it to its
// result, so an escape left over after one decoding is refused.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool ascii_iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

// --- IPv4 ---------------------------------------------------------------------------

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values beyond
// 32 bits saturate (they fail the range checks all the same).
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Clamping at each step keeps value small enough that the next multiplication by at most 16
    // cannot overflow 64 bits.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// Returns at least one part, empty for empty text, so callers may use back() without a check.
// "a.b." gives "a", "b" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  // One trailing dot is allowed, so "1.2.3.4." still ends in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone count even where they form no valid number: "09" fails as octal, yet must reach
  // parse_ipv4 and be refused there rather than pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("an IPv4 address of more than four parts");
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("an IPv4 part that is not a number");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("an IPv4 part above 255");
  // The last part fills the bytes that the earlier ones leave: with four parts it must stay below
  // 256, with two below 2^24, with one below 2^32.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("an IPv4 address out of range");
  uint64_t ipv4 = numbers.back();
  // For "1.2.3" the limit is 65536, and 3 + (1 << 24) + (2 << 16) gives 1.2.0.3.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// --- IPv6 ---------------------------------------------------------------------------

Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  // Holds the index of the piece that follows "::", and stays empty while no "::" has been seen.
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  const auto bad = fail("an invalid IPv6 address");
  // A leading colon is valid only as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      // A second "::" would leave it open how the zeros are shared between the two.
      if (compress) return bad;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad;
      // The digits just read as hexadecimal were the start of a dotted IPv4 tail, so the position
      // goes back to read them as decimal. The tail takes two pieces, hence a start no later than
      // piece 6.
      p -= length;
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad;
        }
        if (!is_digit(at(p))) return bad;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          // -1 marks a part that has no digit yet. After a first 0 a further digit is refused, so
          // "01" is invalid.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return bad;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return bad;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return bad;
    } else if (at(p) != kEof) {
      return bad;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end and leaves the zeros before them. For "::1" compress
    // is 1, piece is 2 and swaps is 1, so address[1] trades places with address[7].
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  return address;
}

// --- hosts --------------------------------------------------------------------------

// UTS #46 ToASCII as the URL Standard asks for it. Plain ASCII names without "xn--"
// labels are only lower-cased; everything else goes through libidn2.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  bool punycode = false;
  if (ascii) {
    for (std::string_view label : split_dots(domain)) punycode = punycode || ascii_iequals_prefix(label, "xn--");
  }
  std::string out;
  if (ascii && !punycode) {
    out = domain;
    for (char& c : out) c = lower(c);
  } else {
    // Percent-decoding may have produced bytes that are not UTF-8, although the address itself was
    // checked. A NUL would cut the text short at c_str().
    if (!is_valid_utf8(domain) || domain.find('\0') != std::string::npos) return fail("a host name that is not text");
    char* converted = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&converted),
                            IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return fail(std::string("an international host name libidn2 refuses: ") + idn2_strerror(rc));
    out = converted;
    // The library allocated converted, so it is released once out holds a copy.
    idn2_free(converted);
  }
  if (out.empty()) return fail("an empty host");
  // Runs on the text that will be stored, so characters brought in by decoding or by the
  // conversion are caught as well.
  for (unsigned char c : out)
    if (forbidden_domain_code_point(c)) return fail("a host with a forbidden character");
  return out;
}

// input still has its brackets if it is an IPv6 address. opaque is set for schemes that are not
// special; their hosts are neither decoded nor lower-cased nor read as IPv4.
Result<UrlHost> parse_host(std::string_view input, bool opaque) {
  UrlHost host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("an unclosed IPv6 address");
    TARVIK_ASSIGN(host.ipv6, parse_ipv6(input.substr(1, input.size() - 2)));
    host.kind = UrlHost::Kind::Ipv6;
    std::string text = serialize_ipv6(host.ipv6);
    text.insert(text.begin(), '[');
    text.push_back(']');
    host.text = std::move(text);
    return host;
  }
  if (opaque) {
    for (unsigned char c : input)
      if (forbidden_host_code_point(c)) return fail("a host with a forbidden character");
    host.kind = input.empty() ? UrlHost::Kind::Empty : UrlHost::Kind::Opaque;
    for (unsigned char c : input) append_encoded(host.text, c, EncodeSet::C0);
    return host;
  }
  // Decoding comes before the number test, so "0x7f.1" and an escaped spelling of it both end as
  // 127.0.0.1.
  TARVIK_ASSIGN(std::string ascii, domain_to_ascii(percent_decode(input)));
  if (ends_in_a_number(ascii)) {
    TARVIK_ASSIGN(host.ipv4, parse_ipv4(ascii));
    host.kind = UrlHost::Kind::Ipv4;
    host.text = serialize_ipv4(host.ipv4);
    return host;
  }
  host.kind = UrlHost::Kind::Domain;
  host.text = std::move(ascii);
  return host;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Escaped dots count too, because the parser leaves escapes in the path undecoded.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool double_dot(std::string_view s) {
  if (s == "..") return true;
  // Four bytes mean one plain dot and one escaped, in either order: ".%2e" or "%2e.".
  if (s.size() == 4 && (s.starts_with(".") || s.ends_with("."))) {
    std::string_view rest = s.starts_with(".") ? s.substr(1) : s.substr(0, 3);
    return rest == "%2e" || rest == "%2E";
  }
  return s.size() == 6 && (s.substr(0, 3) == "%2e" || s.substr(0, 3) == "%2E") &&
         (s.substr(3) == "%2e" || s.substr(3) == "%2E");
}

bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

// The stages of Parser::run, which looks at one byte per turn. A state that meets a byte belonging
// to its successor steps p_ back, and the loop's ++p_ then presents that byte again.
enum class State : uint8_t {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
  File,
  FileSlash,
  FileHost,
};

// The basic URL parser without a base URL and without a state override.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  Result<WebUrl> run() {
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto invalid = [](const char* why) { return fail(std::string(why)); };
    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case State::SchemeStart:
          if (is_alpha(c)) {
            buffer.push_back(lower(static_cast<char>(c)));
            state = State::Scheme;
          } else {
            return invalid("no scheme");
          }
          break;
        case State::Scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(lower(static_cast<char>(c)));
          } else if (c == ':') {
            url_.scheme = std::move(buffer);
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::File;
            } else if (url_.special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = State::PathOrAuthority;
              // Moves onto the slash seen ahead, so that the next state looks at the byte after
              // it.
              ++p_;
            } else {
              // An engaged opaque_path, even an empty one, makes href write it in place of the
              // segments.
              url_.opaque_path = std::string();
              state = State::OpaquePath;
            }
          } else {
            return invalid("no scheme");
          }
          break;
        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && at(p_ + 1) == '/')
            ++p_;
          else
            --p_;
          break;
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;
        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p_;
          }
          break;
        case State::Authority:
          if (c == '@') {
            // An earlier "@" turns out to belong to the credentials and is put back as "%40":
            // "a@b@c" gives the user name "a%40b" and the host "c".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (unsigned char b : buffer) {
              // The first colon splits the user name from the password; later ones are encoded as
              // part of the password.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url_.password : url_.username, b, EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return invalid("a user name without a host");
            // The bytes since the last "@" were the host and port, so p_ goes back to just before
            // them and Host reads them again. buffer holds them raw, one per step, which makes its
            // size the distance.
            p_ -= buffer.size() + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;
        case State::Host: {
          // Colons inside brackets belong to an IPv6 address and do not start a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return invalid("a port without a host");
            TARVIK_ASSIGN(url_.host, parse_host(buffer, !url_.special()));
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            --p_;
            if (url_.special() && buffer.empty()) return invalid("no host");
            TARVIK_ASSIGN(url_.host, parse_host(buffer, !url_.special()));
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;
        }
        case State::Port:
          if (is_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            if (!buffer.empty()) {
              uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<uint32_t>(d - '0');
                // Tested after every digit, so a long run of digits cannot overflow port.
                if (port > 65535) return invalid("a port above 65535");
              }
              auto dflt = default_port(url_.scheme);
              if (dflt && *dflt == port)
                url_.port.reset();
              else
                url_.port = static_cast<uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return invalid("a port that is not a number");
          }
          break;
        case State::PathStart:
          if (url_.special()) {
            state = State::Path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p_;
          }
          break;
        case State::Path:
          if (c == kEof || c == '/' || (url_.special() && c == '\\') || c == '?' || c == '#') {
            bool slash = c == '/' || (url_.special() && c == '\\');
            if (double_dot(buffer)) {
              bool drive = url_.scheme == "file" && url_.path.size() == 1 && url_.path[0].size() == 2 &&
                           is_alpha(url_.path[0][0]) && url_.path[0][1] == ':';
              if (!url_.path.empty() && !drive) url_.path.pop_back();
              // With no slash after it, the dot segment still names a folder, and an empty segment
              // keeps the final slash: "/a/b/.." becomes "/a/".
              if (!slash) url_.path.emplace_back();
            } else if (single_dot(buffer) && !slash) {
              url_.path.emplace_back();
            } else if (!single_dot(buffer)) {
              // Turns "C|" into "C:", but only as the first segment of a file path.
              if (url_.scheme == "file" && url_.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
              url_.path.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query = std::string();
              state = State::Query;
            }
            if (c == '#') {
              url_.fragment = std::string();
              state = State::Fragment;
            }
          } else {
            append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
          }
          break;
        case State::OpaquePath:
          if (c == '?') {
            url_.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0);
          }
          break;
        case State::Query:
          if (c == '#' || c == kEof) {
            EncodeSet set = url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
            for (unsigned char b : buffer) append_encoded(*url_.query, b, set);
            buffer.clear();
            if (c == '#') {
              url_.fragment = std::string();
              state = State::Fragment;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;
        case State::Fragment:
          if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
          break;
        case State::File:
          url_.host = UrlHost{};
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else {
            state = State::Path;
            --p_;
          }
          break;
        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            state = State::Path;
            --p_;
          }
          break;
        case State::FileHost: {
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_drive_letter(buffer)) {
              state = State::Path;  // "file://C:/x": the drive letter starts the path
            } else if (!buffer.empty()) {
              TARVIK_ASSIGN(UrlHost host, parse_host(buffer, false));
              if (host.text == "localhost") host = UrlHost{};
              url_.host = std::move(host);
            }
            if (state != State::Path) {
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;
        }
      }
      // Looks at p_ rather than at c: a state that stepped back at the end of input leaves p_ on
      // an earlier byte, so the loop goes on and the next state still sees the end.
      if (at(p_) == kEof) break;
    }
    return std::move(url_);
  }

 private:
  int at(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }

  std::string in_;
  size_t p_ = 0;
  WebUrl url_;
};

}  // namespace

bool WebUrl::special() const { return is_special_scheme(scheme); }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

uint16_t WebUrl::effective_port() const {
  if (port) return *port;
  // 0 stands for a scheme without a known default.
  return default_port(scheme).value_or(0);
}

std::string WebUrl::origin() const {
  std::string out = scheme + "://";
  if (host) out += host->text;
  if (port) out.append(":").append(std::to_string(*port));
  return out;
}

std::string WebUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out.append(":").append(password);
      out += "@";
    }
    out += host->text;
    if (port) out.append(":").append(std::to_string(*port));
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const std::string& segment : path) out.append("/").append(segment);
  }
  if (query) out.append("?").append(*query);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

Result<WebUrl> parse_web_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break.
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string text;
  text.reserve(end - begin);
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  if (!is_valid_utf8(text)) return fail("not text");
  return Parser(std::move(text)).run();
}

Result<UrlHost> parse_special_host(std::string_view input) { return parse_host(input, false); }

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<size_t>(j)] == 0) ++j;
    // best_len starts at 1, so a single zero piece is not shortened, and the strict comparison
    // keeps the first of two equal runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[static_cast<size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before has already written its colon, so one more completes "::"; at index 0
      // there is none before and both are written. A 1 followed by seven zero pieces prints "1::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = pieces[static_cast<size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 15;
      // Leading zero digits are dropped, but the last digit is written in any case: 0x00A0 gives
      // "a0" and 0 gives "0".
      if (d || started || shift == 0) {
        out.push_back(digits[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

}  // namespace tarvik::app
