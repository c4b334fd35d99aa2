// Web addresses read the way browsers read them: the URL Standard's parser for absolute
// addresses (no base), complete for the special schemes (http, https, ws, wss, ftp)
// and enough of file and the other schemes to tell a valid address from an invalid one.
// Non-ASCII host names are converted with libidn2 (UTS #46, non-transitional).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tarvik::app {

struct UrlHost {
  enum class Kind : uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string text;            // serialised form: "example.com", "127.0.0.1", "[::1]"
  uint32_t ipv4 = 0;           // Ipv4
  std::array<uint16_t, 8> ipv6{};  // Ipv6
};

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<UrlHost> host;
  std::optional<uint16_t> port;  // absent when not written or equal to the scheme's default
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;  // "mailto:x" and the like
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The port a connection uses: the written one, else the scheme's default (0 when none).
  uint16_t effective_port() const;
  // The normalised text of the whole address.
  std::string href() const;
  // scheme "://" host [":" port], the part an origin compares.
  std::string origin() const;
};

// The default port of a special scheme, if it has one.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses an absolute address. Fails (with a short reason, for tests) when the text is
// not a valid address.
Result<WebUrl> parse_web_url(std::string_view input);

// The host parser alone, for a special scheme (domain, IPv4 in any of its number forms,
// or "[IPv6]").
Result<UrlHost> parse_special_host(std::string_view input);

std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const std::array<uint16_t, 8>& pieces);  // without brackets

}  // namespace tarvik::app
