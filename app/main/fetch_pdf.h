// Opening a PDF from a web link: the link is checked (only the public web), then curl
// downloads it one request at a time. Redirects are followed here, not by curl, so that
// every address on the way is checked like the first: its host, each address its name
// resolves to, and curl is pinned to the addresses that were checked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"
#include "main/commands.h"
#include "main/web_url.h"

namespace tarvik::app {

inline constexpr uint64_t kFetchLimitBytes = 104857600;
inline constexpr int kFetchMaxRedirects = 5;

inline constexpr std::string_view kLinkInvalid = "This link is not a valid web address.";
inline constexpr std::string_view kLinkScheme = "Only http and https links can be opened.";
inline constexpr std::string_view kLinkCredentials = "Links with a user name or password can't be opened.";
inline constexpr std::string_view kLinkNotPublic = "Tarvik only opens PDF links on the public web.";
inline constexpr std::string_view kDownloadFailed = "Couldn't download a PDF from this link.";
inline constexpr std::string_view kPdfTooLarge = "This PDF is larger than 100 MB.";
inline constexpr std::string_view kNotAPdf =
    "This link leads to a web page, not a PDF. Open the PDF link itself, or save the page as PDF in your browser.";

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress from_ipv4(uint32_t a);
  static IpAddress from_ipv6(const std::array<uint16_t, 8>& pieces);
  std::string text() const;  // "1.2.3.4", "2001:db8::1"
  bool operator==(const IpAddress&) const = default;
};

// The addresses a host name resolves to, or a failure.
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host)>;

// Every address getaddrinfo gives for the name, in its order, without repeats.
Result<std::vector<IpAddress>> system_resolve(const std::string& host);

struct FetchPolicy {
  // One origin ("http://127.0.0.1:8080") accepted besides the public web: test drivers only.
  std::optional<std::string> extra_origin;
  double time_limit_seconds = 60;
  Resolver resolver;  // empty: system_resolve
};

// The policy of the tarvik_fetch_pdf command: the default, unless a test driver set another.
FetchPolicy current_fetch_policy();
void set_fetch_policy_for_test_driver(FetchPolicy policy);

bool ipv4_is_public(uint32_t address);
bool ipv6_is_public(const std::array<uint16_t, 8>& pieces);
bool address_is_public(const IpAddress& address);

enum class LinkVerdict : uint8_t { Ok, Invalid, Scheme, Credentials, NotPublic };

struct CheckedLink {
  LinkVerdict verdict = LinkVerdict::Invalid;
  WebUrl url;
};

// Trims the text, parses it and checks scheme, user name and host as written.
CheckedLink check_link(std::string_view text, const FetchPolicy& policy);

// The curl arguments of one request: the fixed options without following redirects,
// the time left, the addresses the host is pinned to, the status line on standard error.
std::vector<std::string> fetch_request_arguments(const WebUrl& url, const std::vector<IpAddress>& pins,
                                                 double seconds_left);

// The whole command: the checks, then the download. Answers the document's bytes or
// the sentence for the user.
Result<Bytes> fetch_pdf(std::string_view link, const FetchPolicy& policy);

shell::Reply fetch_pdf_command(const CommandContext& context, CallArgs& args);

}  // namespace tarvik::app
