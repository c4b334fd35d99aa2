/*
 * Checks the path of a PDF link in four steps: names resolved by a fake resolver and passed
 * through fetch_pdf, links judged by check_link alone, the exact curl arguments, and one real curl
 * run against a loopback server. The first three need no server, because their links end in an
 * error or no request is started. The last starts curl directly with the arguments from
 * fetch_request_arguments, so it covers the pinning without the public-address check, which would
 * refuse 127.0.0.1.
 */
#include "main/fetch_pdf.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "main/child_process.h"

namespace tarvik::app {
namespace {

IpAddress address(const char* text) {
  std::string s = text;
  auto host = parse_special_host(s.find(':') != std::string::npos ? "[" + s + "]" : s);
  EXPECT_TRUE(host.ok()) << text;
  return host->kind == UrlHost::Kind::Ipv4 ? IpAddress::from_ipv4(host->ipv4) : IpAddress::from_ipv6(host->ipv6);
}

// A resolver that knows a few names, and counts how often it was asked.
struct FakeNames {
  std::vector<std::pair<std::string, std::vector<IpAddress>>> names;
  // Shared, because a Resolver is copied along with its policy; every copy then adds to the one
  // counter the test reads.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Resolver resolver() const {
    // The names are copied into the closure here, so the list must be filled before resolver() is
    // called.
    return [names = names, calls = calls](const std::string& host) -> Result<std::vector<IpAddress>> {
      ++*calls;
      for (const auto& [name, list] : names)
        if (name == host) return list;
      return fail("unknown name");
    };
  }
};

TEST(FetchPdf, EveryAddressANameResolvesToIsChecked) {
  FakeNames fake;
  fake.names = {
      {"mixed.example", {address("93.184.216.34"), address("10.0.0.1")}},
      {"mapped.example", {address("2001:db8::1"), address("::ffff:127.0.0.1")}},
      {"rebind.example", {address("127.0.0.1")}},
      {"lan.example", {address("192.168.0.10")}},
      {"nat64.example", {address("64:ff9b::c0a8:1")}},
      {"empty.example", {}},
  };
  FetchPolicy policy;
  policy.resolver = fake.resolver();
  struct Case {
    const char* link;
    std::string_view answer;
  };
  const Case cases[] = {
      {"https://mixed.example/a.pdf", kLinkNotPublic},
      {"https://mapped.example/a.pdf", kLinkNotPublic},
      {"http://rebind.example:8080/a.pdf", kLinkNotPublic},
      {"https://LAN.example./a.pdf", kDownloadFailed},  // "lan.example." is another name, unknown here
      {"https://lan.example/a.pdf", kLinkNotPublic},
      {"https://nat64.example/a.pdf", kLinkNotPublic},
      {"https://empty.example/a.pdf", kDownloadFailed},
      {"https://unknown.example/a.pdf", kDownloadFailed},
  };
  for (const Case& c : cases) {
    auto r = fetch_pdf(c.link, policy);
    ASSERT_FALSE(r.ok()) << c.link;
    EXPECT_EQ(r.error(), c.answer) << c.link;
  }
  // One question for each of the eight links, also where the answer was empty or a failure.
  EXPECT_EQ(*fake.calls, 8);
  // Literal addresses are not resolved.
  EXPECT_EQ(fetch_pdf("http://10.0.0.1/a.pdf", policy).error(), kLinkNotPublic);
  EXPECT_EQ(*fake.calls, 8);
}

TEST(FetchPdf, TheTestOriginIsOneExactOrigin) {
  FetchPolicy policy;
  policy.extra_origin = "http://127.0.0.1:8123";
  struct Case {
    const char* link;
    LinkVerdict verdict;
  };
  // Most rows change one part of the accepted origin: the port, the scheme or the host. Without a
  // port, http means 80, which is not 8123. A user name is refused even on the accepted origin.
  const Case cases[] = {
      {"http://127.0.0.1:8123/a.pdf", LinkVerdict::Ok},
      {"http://127.1:8123/a.pdf", LinkVerdict::Ok},  // the same origin once parsed
      {"http://127.0.0.1:8124/a.pdf", LinkVerdict::NotPublic},
      {"http://127.0.0.1/a.pdf", LinkVerdict::NotPublic},
      {"https://127.0.0.1:8123/a.pdf", LinkVerdict::NotPublic},
      {"http://localhost:8123/a.pdf", LinkVerdict::NotPublic},
      {"http://127.0.0.2:8123/a.pdf", LinkVerdict::NotPublic},
      {"http://user@127.0.0.1:8123/a.pdf", LinkVerdict::Credentials},
  };
  for (const Case& c : cases) EXPECT_EQ(check_link(c.link, policy).verdict, c.verdict) << c.link;
  EXPECT_EQ(check_link("http://127.0.0.1:8123/a.pdf", FetchPolicy{}).verdict, LinkVerdict::NotPublic);
}

TEST(FetchPdf, RequestArgumentsPinTheHostAndDoNotFollowRedirects) {
  auto url = parse_web_url("https://Pin.Example./a b.pdf#p=2");
  ASSERT_TRUE(url.ok());
  // 59.2 seconds become "60", since the time left is rounded up to whole seconds. The host is
  // lower-cased but keeps its final dot, and the pin must use that same spelling and the port 443
  // that https implies.
  auto argv = fetch_request_arguments(*url, {address("1.2.3.4"), address("2001:db8::1")}, 59.2);
  // curl skips its configuration file only when -q comes first, and "--" keeps the link from being
  // read as an option.
  const std::vector<std::string> expected = {
      "curl", "-q", "-fsS", "--globoff", "--proto", "=http,https", "--proto-redir", "=https,http", "--max-redirs", "5",
      "--max-filesize", "104857600", "--max-time", "60", "--resolve", "pin.example.:443:1.2.3.4,[2001:db8::1]",
      "-w", "%{stderr}\n%{json}\n", "--", "https://pin.example./a%20b.pdf#p=2"};
  EXPECT_EQ(argv, expected);
  auto literal = parse_web_url("http://[2001:db8::2]:8080/x.pdf");
  ASSERT_TRUE(literal.ok());
  // Without pins there is no --resolve at all. 0.2 seconds become "1"; curl takes a --max-time of
  // 0 as no limit.
  auto plain = fetch_request_arguments(*literal, {}, 0.2);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "--resolve"), 0);
  EXPECT_EQ(plain[13], "1");
  EXPECT_EQ(plain.back(), "http://[2001:db8::2]:8080/x.pdf");
}

// One HTTP answer on a loopback port; keeps the request it received.
class OneShotServer {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reports. The socket already
  // listens when the constructor returns, so a client may connect before the thread reaches
  // accept4.
  OneShotServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof sin;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      // The request may arrive in pieces; the blank line ends its headers.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n%PDF-1.4\n";
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    });
  }
  // The shutdown wakes a thread still waiting in accept4 when no client came; without it the join
  // would hang. The descriptor is closed only after the thread has stopped using it.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port = 0;
  std::string request;

 private:
  int fd_ = -1;
  std::thread thread_;
};

TEST(FetchPdf, CurlConnectsToThePinnedAddress) {
  // With a proxy set, curl would connect to the proxy instead of the pinned address.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  OneShotServer server;
  // A name that never resolves: curl can only reach the server through the pin.
  auto url = parse_web_url("http://pinned.invalid:" + std::to_string(server.port) + "/doc.pdf");
  ASSERT_TRUE(url.ok());
  auto child = Child::start(ChildCommand{fetch_request_arguments(*url, {address("127.0.0.1")}, 10)}, ChildStdio::Null,
                            ChildStdio::Pipe, ChildStdio::Pipe);
  ASSERT_TRUE(child.ok());
  // Longer than the 10 seconds curl was given, so curl's own limit ends a stuck transfer first.
  auto run = run_with_timeout(*child, 20);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(run->status.success()) << as_chars(run->stderr_bytes);
  EXPECT_EQ(as_chars(run->stdout_bytes), "%PDF-1.4\n");
  // The pin changes only where curl connects: the Host header still carries the name.
  EXPECT_NE(server.request.find("Host: pinned.invalid:" + std::to_string(server.port) + "\r\n"), std::string::npos)
      << server.request;
  // The status line went to standard error as one JSON object.
  EXPECT_NE(as_chars(run->stderr_bytes).find("\"http_code\":200"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::app
