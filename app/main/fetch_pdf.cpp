/*
 * Fetches a PDF by running curl once per hop, and refuses hosts and addresses that are not public.
 * check_link judges the link, checked_addresses resolves a domain name and judges the results, and
 * fetch_request_arguments hands those same addresses to curl, so that it needs no second lookup of
 * its own. fetch_pdf follows redirects itself in order to repeat these steps for each hop, under
 * one deadline for the whole fetch. The policy in force lives in one process-wide store behind a
 * mutex, and each command works on its own copy.
 */
#include "main/fetch_pdf.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "lib/json.h"
#include "main/child_process.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

using Clock = std::chrono::steady_clock;

struct PolicyStore {
  std::mutex mutex;
  FetchPolicy policy;
};

PolicyStore& policy_store() {
  static PolicyStore store;
  return store;
}

// Compares byte for byte, so the name has to arrive in lower case. The suffixes include their dot:
// "printer.local" is refused while "mylocal" is not. A name made only of dots ends up empty and is
// refused.
bool name_is_public(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);  // "localhost." is localhost
  if (name.empty()) return false;
  if (name == "localhost") return false;
  for (std::string_view suffix : {".localhost", ".local", ".internal"})
    if (name.ends_with(suffix)) return false;
  return true;
}

bool host_is_public(const WebUrl& url, const FetchPolicy& policy) {
  // An origin is scheme, host and port together, so the exception does not extend to another port
  // on the same host.
  if (policy.extra_origin && url.origin() == *policy.extra_origin) return true;
  if (!url.host) return false;
  switch (url.host->kind) {
    // Passing here only means that the name itself is acceptable; what it resolves to is judged
    // later in checked_addresses.
    case UrlHost::Kind::Domain: return name_is_public(url.host->text);
    case UrlHost::Kind::Ipv4: return ipv4_is_public(url.host->ipv4);
    case UrlHost::Kind::Ipv6: return ipv6_is_public(url.host->ipv6);
    case UrlHost::Kind::Opaque:
    case UrlHost::Kind::Empty: return false;
  }
  return false;
}

// Builds the value for curl's --resolve: for port 443, an IPv4 address a and an IPv6 address b it
// reads name:443:a,[b]. The URL must have a host, which holds because pins are only produced for
// domain hosts.
std::string pin_text(const WebUrl& url, const std::vector<IpAddress>& pins) {
  std::string out = url.host->text;
  out.append(":").append(std::to_string(url.effective_port())).append(":");
  for (size_t i = 0; i < pins.size(); ++i) {
    if (i) out.push_back(',');
    if (pins[i].v6)
      out.append("[").append(pins[i].text()).append("]");
    else
      out += pins[i].text();
  }
  return out;
}

// How one request ended.
struct Response {
  // After TooLarge or OutOfTime curl was killed, so the exit status, HTTP code and redirect
  // address were never filled in and must not be used.
  enum class End : uint8_t { Finished, TooLarge, OutOfTime } end = End::Finished;
  ExitStatus status;
  uint16_t http_code = 0;
  std::string redirect_url;
  Bytes body;
};

// curl's write-out object, the last line of its standard error that reads as one.
void read_write_out(std::string_view err, Response& response) {
  // Walks the lines from the last to the first, since curl's error messages share this stream. In
  // "a\n{}\n" the first turn sees the empty text after the final line feed, and the second sees
  // "{}".
  size_t end = err.size();
  while (end > 0) {
    size_t begin = err.rfind('\n', end - 1);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    std::string_view line = err.substr(begin, end - begin);
    if (line.starts_with("{")) {
      auto parsed = json_parse(line);
      if (parsed.ok() && parsed->is_object()) {
        const JsonValue* code = parsed->find("http_code");
        // A code of another kind or above 65535 leaves http_code at 0, which fetch_pdf does not
        // take for a redirect.
        if (code && code->kind() == JsonValue::Kind::UInt && code->as_uint() <= 0xFFFF)
          response.http_code = static_cast<uint16_t>(code->as_uint());
        const JsonValue* redirect = parsed->find("redirect_url");
        if (redirect && redirect->is_string()) response.redirect_url = redirect->as_string();
        return;
      }
    }
    // Without this stop, begin - 1 would wrap around to a huge position.
    if (begin == 0) break;
    end = begin - 1;
  }
}

// Runs one request and reads its body, stopping curl at the deadline or one byte past
// the size limit.
Result<Response> run_request(const std::vector<std::string>& argv, Clock::time_point deadline) {
  TARVIK_ASSIGN(Child child, Child::start(ChildCommand{argv, {}}, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe));
  Response response;
  int out_fd = child.stdout_fd(), err_fd = child.stderr_fd();
  // A larger pipe means fewer wake-ups on a fast download; the system may refuse.
  (void)::fcntl(out_fd, F_SETPIPE_SZ, 1 << 20);
  constexpr size_t kChunk = 1 << 20;
  constexpr size_t kStderrCap = 1 << 20;  // the write-out repeats the addresses
  Bytes& body = response.body;
  // Address space for the largest document up front: the body is never moved while it
  // grows, and pages that are not written are never touched.
  body.reserve(kFetchLimitBytes + 1);
  std::string err;
  uint8_t err_buf[4096];
  // Both pipes are drained together: reading one to its end first could leave curl blocked on the
  // other once that one is full. Setting a descriptor to -1 only marks its stream as ended; it
  // closes nothing.
  while (out_fd >= 0 || err_fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      (void)kill_child(child);
      response.end = Response::End::OutOfTime;
      return response;
    }
    struct pollfd fds[2];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // Waits no longer than the time left, so 250 ms left means a wait of at most 250 ms. The cap
    // of one second also keeps the value within an int.
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return fail(os_error_text(errno));
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up may be reported alone, and the read
      // that returns 0 is what ends the stream.
      if (!fds[i].revents) continue;
      if (fds[i].fd == out_fd) {
        // At least 1, because a body over the limit has already returned below. A read of zero
        // bytes would return 0 and look like the end of the stream.
        size_t room = static_cast<size_t>(kFetchLimitBytes + 1 - body.size());
        size_t want = std::min(kChunk, room);
        size_t old = body.size();
        body.resize(old + want);
        ssize_t r = ::read(out_fd, body.data() + old, want);
        // errno is saved at once, before the resize can disturb it.
        int read_error = r < 0 ? errno : 0;
        body.resize(old + static_cast<size_t>(std::max<ssize_t>(r, 0)));
        if (read_error == EINTR || read_error == EAGAIN) continue;
        if (read_error) return fail(os_error_text(read_error));
        if (r == 0) out_fd = -1;
        // The one extra byte tells a document of exactly the limit, which is accepted, from a
        // longer one.
        if (body.size() > kFetchLimitBytes) {
          (void)kill_child(child);
          response.end = Response::End::TooLarge;
          return response;
        }
      } else {
        ssize_t r = ::read(err_fd, err_buf, sizeof err_buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
          err_fd = -1;
          continue;
        }
        // Past the cap the text is still read but dropped, so that curl does not block on a full
        // pipe.
        if (err.size() < kStderrCap) err.append(reinterpret_cast<const char*>(err_buf), static_cast<size_t>(r));
      }
    }
  }
  TARVIK_ASSIGN(response.status, child.wait());
  read_write_out(err, response);
  return response;
}

bool starts_like_pdf(ByteView body) {
  // The marker may stand anywhere in the first 1024 bytes, so a file with some leading bytes still
  // passes. An empty body does not.
  std::string_view head = as_chars(body.subspan(0, std::min<size_t>(body.size(), 1024)));
  return head.find("%PDF-") != std::string_view::npos;
}

// The addresses to pin a host to, all of them checked; the sentence when one is refused.
Result<std::vector<IpAddress>> checked_addresses(const WebUrl& url, const FetchPolicy& policy) {
  // A literal IP address needs no lookup and gets no pins; check_link has already judged it.
  if (!url.host || url.host->kind != UrlHost::Kind::Domain) return std::vector<IpAddress>{};
  auto addresses = policy.resolver ? policy.resolver(url.host->text) : system_resolve(url.host->text);
  if (!addresses.ok() || addresses->empty()) return fail(std::string(kDownloadFailed));
  // One refused address rejects the whole host, because curl may connect to any address it is
  // given.
  for (const IpAddress& a : *addresses)
    if (!address_is_public(a)) return fail(std::string(kLinkNotPublic));
  return std::move(addresses).value();
}

}  // namespace

// Stores the highest byte first: 0x7F000001 becomes 127, 0, 0, 1. The other conversions here rely
// on this order.
IpAddress IpAddress::from_ipv4(uint32_t a) {
  IpAddress out;
  for (int i = 0; i < 4; ++i) out.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(a >> (24 - 8 * i));
  return out;
}

IpAddress IpAddress::from_ipv6(const std::array<uint16_t, 8>& pieces) {
  IpAddress out;
  out.v6 = true;
  for (size_t i = 0; i < 8; ++i) {
    out.bytes[2 * i] = static_cast<uint8_t>(pieces[i] >> 8);
    out.bytes[2 * i + 1] = static_cast<uint8_t>(pieces[i]);
  }
  return out;
}

std::string IpAddress::text() const {
  if (!v6) return serialize_ipv4((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3]);
  std::array<uint16_t, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return serialize_ipv6(pieces);
}

Result<std::vector<IpAddress>> system_resolve(const std::string& host) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return fail(std::string(gai_strerror(rc)));
  std::vector<IpAddress> out;
  for (struct addrinfo* ai = list; ai; ai = ai->ai_next) {
    IpAddress a;
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr);
      // The system's structure already holds the address in network order, the same layout as
      // `bytes`, so no swap is needed.
      std::memcpy(a.bytes.data(), &sin->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const struct sockaddr_in6*>(ai->ai_addr);
      a.v6 = true;
      std::memcpy(a.bytes.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

// Returns a copy made under the lock, so a fetch that is running keeps its policy when another one
// is set.
FetchPolicy current_fetch_policy() {
  PolicyStore& store = policy_store();
  std::lock_guard lock(store.mutex);
  return store.policy;
}

void set_fetch_policy_for_test_driver(FetchPolicy policy) {
  PolicyStore& store = policy_store();
  std::lock_guard lock(store.mutex);
  store.policy = std::move(policy);
}

bool ipv4_is_public(uint32_t a) {
  struct Net {
    uint32_t base;
    int bits;
  };
  static constexpr Net kRefused[] = {
      {0x00000000, 8},   // 0.0.0.0/8 "this network"
      {0x0A000000, 8},   // 10.0.0.0/8
      {0x64400000, 10},  // 100.64.0.0/10 shared address space
      {0x7F000000, 8},   // 127.0.0.0/8 loopback
      {0xA9FE0000, 16},  // 169.254.0.0/16 link-local
      {0xAC100000, 12},  // 172.16.0.0/12
      {0xC0000000, 24},  // 192.0.0.0/24 protocol assignments
      {0xC0A80000, 16},  // 192.168.0.0/16
      {0xC6120000, 15},  // 198.18.0.0/15 benchmarking
      {0xE0000000, 4},   // 224.0.0.0/4 multicast
      {0xF0000000, 4},   // 240.0.0.0/4 reserved, with 255.255.255.255
  };
  for (const Net& net : kRefused) {
    uint32_t mask = ~uint32_t{0} << (32 - net.bits);
    if ((a & mask) == net.base) return false;
  }
  return true;
}

bool ipv6_is_public(const std::array<uint16_t, 8>& p) {
  auto zero = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (p[i] != 0) return false;
    return true;
  };
  uint32_t embedded = (uint32_t{p[6]} << 16) | p[7];
  if (zero(0, 6)) return false;                                       // ::, ::1, IPv4-compatible ::a.b.c.d
  if (zero(0, 5) && p[5] == 0xFFFF) return ipv4_is_public(embedded);  // IPv4-mapped
  if (p[0] == 0x0064 && p[1] == 0xFF9B && zero(2, 6)) return ipv4_is_public(embedded);  // NAT64
  // The mask keeps the top ten bits, so this covers fe80 to febf. The unique local test keeps
  // seven and covers fc00 to fdff.
  if ((p[0] & 0xFFC0) == 0xFE80) return false;                        // link-local
  if ((p[0] & 0xFFC0) == 0xFEC0) return false;                        // site-local
  if ((p[0] & 0xFE00) == 0xFC00) return false;                        // unique local
  if ((p[0] & 0xFF00) == 0xFF00) return false;                        // multicast
  return true;
}

bool address_is_public(const IpAddress& a) {
  if (!a.v6) return ipv4_is_public((uint32_t{a.bytes[0]} << 24) | (uint32_t{a.bytes[1]} << 16) | (uint32_t{a.bytes[2]} << 8) | a.bytes[3]);
  std::array<uint16_t, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>((a.bytes[2 * i] << 8) | a.bytes[2 * i + 1]);
  return ipv6_is_public(pieces);
}

// The first failed check decides the verdict, so an odd scheme is reported before credentials or
// the host. Text that does not parse returns the default verdict with no URL filled in.
CheckedLink check_link(std::string_view text, const FetchPolicy& policy) {
  CheckedLink out;
  auto url = parse_web_url(trim_unicode_space(text));
  if (!url.ok()) return out;
  out.url = std::move(url).value();
  if (out.url.scheme != "http" && out.url.scheme != "https") {
    out.verdict = LinkVerdict::Scheme;
  } else if (!out.url.username.empty() || !out.url.password.empty()) {
    out.verdict = LinkVerdict::Credentials;
  } else if (!host_is_public(out.url, policy)) {
    out.verdict = LinkVerdict::NotPublic;
  } else {
    out.verdict = LinkVerdict::Ok;
  }
  return out;
}

// There is no -L, so curl reports a redirect instead of following it, and -f turns HTTP codes from
// 400 up into a failed exit. The time is rounded up, 0.2 s to 1 and 89.4 s to 90, and never falls
// to 0, which curl takes as no limit.
std::vector<std::string> fetch_request_arguments(const WebUrl& url, const std::vector<IpAddress>& pins,
                                                 double seconds_left) {
  // "-q" first: a ~/.curlrc must not turn redirect-following (or anything else) back on.
  std::vector<std::string> argv = {"curl", "-q", "-fsS", "--globoff", "--proto", "=http,https",
                                   "--proto-redir", "=https,http", "--max-redirs", "5",
                                   "--max-filesize", std::to_string(kFetchLimitBytes), "--max-time",
                                   std::to_string(std::max<long long>(1, static_cast<long long>(std::ceil(seconds_left))))};
  if (!pins.empty()) argv.insert(argv.end(), {"--resolve", pin_text(url, pins)});
  // %{stderr} sends the write-out to standard error, so standard output holds nothing but the
  // body. The line feed before the JSON gives it a line of its own, as read_write_out expects.
  argv.insert(argv.end(), {"-w", "%{stderr}\n%{json}\n", "--", url.href()});
  return argv;
}

Result<Bytes> fetch_pdf(std::string_view link, const FetchPolicy& policy) {
  CheckedLink first = check_link(link, policy);
  switch (first.verdict) {
    case LinkVerdict::Ok: break;
    case LinkVerdict::Invalid: return fail(std::string(kLinkInvalid));
    case LinkVerdict::Scheme: return fail(std::string(kLinkScheme));
    case LinkVerdict::Credentials: return fail(std::string(kLinkCredentials));
    case LinkVerdict::NotPublic: return fail(std::string(kLinkNotPublic));
  }
  const Clock::time_point start = Clock::now();
  // Fixed once before the first hop, so a chain of slow redirects cannot extend the total time.
  const Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(policy.time_limit_seconds));
  WebUrl url = std::move(first.url);
  for (int redirects = 0;; ++redirects) {
    TARVIK_ASSIGN(std::vector<IpAddress> pins, checked_addresses(url, policy));
    // Measured after the lookup, so time spent resolving counts against the limit.
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) return fail(std::string(kDownloadFailed));
    TARVIK_ASSIGN(Response response, run_request(fetch_request_arguments(url, pins, left), deadline));
    if (response.end == Response::End::TooLarge) return fail(std::string(kPdfTooLarge));
    if (response.end == Response::End::OutOfTime) return fail(std::string(kDownloadFailed));
    // Exit code 63 is curl's own report that --max-filesize was exceeded. It has to be tested
    // before the general failure, which would hide the reason.
    if (response.status.exited && response.status.code == 63) return fail(std::string(kPdfTooLarge));
    if (!response.status.success()) return fail(std::string(kDownloadFailed));
    if (response.http_code >= 300 && response.http_code < 400 && !response.redirect_url.empty()) {
      // Counts the redirects already followed: a maximum of 2 would allow three requests, and a
      // redirect in the third answer fails.
      if (redirects == kFetchMaxRedirects) return fail(std::string(kDownloadFailed));
      // The new address goes through the same check as the first link, and the next turn resolves
      // and pins its host afresh. Only a host that is not public keeps its own message; other
      // verdicts become a plain download failure.
      CheckedLink next = check_link(response.redirect_url, policy);
      if (next.verdict == LinkVerdict::NotPublic) return fail(std::string(kLinkNotPublic));
      if (next.verdict != LinkVerdict::Ok) return fail(std::string(kDownloadFailed));
      url = std::move(next.url);
      continue;
    }
    if (response.body.size() > kFetchLimitBytes) return fail(std::string(kPdfTooLarge));
    // Comes after the redirect branch, because the body of a redirect is usually a short page and
    // no PDF.
    if (!starts_like_pdf(response.body)) return fail(std::string(kNotAPdf));
    return std::move(response.body);
  }
}

shell::Reply fetch_pdf_command(const CommandContext&, CallArgs& args) {
  auto bytes = fetch_pdf(args.text("url"), current_fetch_policy());
  if (!bytes.ok()) return shell::Reply::error(bytes.error());
  return shell::Reply::bytes(std::move(bytes).value());
}

}  // namespace tarvik::app
