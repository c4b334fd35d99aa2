// tarvik-invoke COMMAND [--json ARGS] [--body-file F | --body-json JSON]
//               [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]
//               [--allow-fetch-origin http://127.0.0.1:PORT] [--fetch-time-limit S]
//               [--fetch-resolve NAME=ADDR[,ADDR...] ...]
// Runs one command through the program's real dispatcher (no window) and prints its
// answer: JSON, text, or the byte count and first bytes of a binary answer (--out writes
// them all). A failing command prints its sentence and exits 1; bad arguments exit 2.
// The fetch options change the link policy for this run only: one loopback origin is
// accepted, the time limit is shorter, names resolve to the given addresses.
//
// tarvik-invoke --http URL [--method M] [--header 'Name: value' ...] [--body-file F] [--max-time S]
// One request through the program's curl layer; prints {"status","bodyBytes","bodySha256"}.
//
// tarvik-invoke --timed SECONDS PROGRAM [ARGS...]
// Runs the program under the time limit; prints {"exitStatus","stdoutBytes","stderrBytes","elapsedMs"}.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha2.h"
#include "main/child_process.h"
#include "main/commands.h"
#include "main/curl.h"
#include "main/fetch_pdf.h"
#include "main/web_url.h"
#include "shell/ipc.h"
#include "shell/runtime.h"

namespace {

using tarvik::Bytes;
using tarvik::shell::Reply;

const char* kUsage =
    "usage: tarvik-invoke COMMAND [--json ARGS] [--body-file F | --body-json JSON]\n"
    "                     [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]\n"
    "                     [--allow-fetch-origin ORIGIN] [--fetch-time-limit S] [--fetch-resolve NAME=ADDR,...]\n"
    "       tarvik-invoke --http URL [--method M] [--header 'Name: value' ...] [--body-file F] [--max-time S]\n"
    "       tarvik-invoke --timed SECONDS PROGRAM [ARGS...]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int print_reply(Reply& reply, const std::optional<std::string>& out_path) {
  if (auto* e = std::get_if<Reply::Error>(&reply.body)) {
    std::printf("%s\n", e->sentence.c_str());
    return 1;
  }
  if (auto* j = std::get_if<Reply::Json>(&reply.body)) std::printf("%s\n", j->value.serialize().c_str());
  if (auto* j = std::get_if<Reply::JsonText>(&reply.body)) std::printf("%s\n", j->text.c_str());
  if (auto* t = std::get_if<Reply::Text>(&reply.body)) std::printf("%s\n", t->text.c_str());
  if (auto* b = std::get_if<Reply::Binary>(&reply.body)) {
    std::printf("bytes %zu:", b->bytes.size());
    for (size_t i = 0; i < b->bytes.size() && i < 16; ++i) std::printf(" %02x", b->bytes[i]);
    std::printf("\n");
    if (out_path) {
      std::ofstream out(*out_path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b->bytes.data()), static_cast<std::streamsize>(b->bytes.size()));
      if (!out) {
        std::fprintf(stderr, "tarvik-invoke: cannot write %s\n", out_path->c_str());
        return 1;
      }
    }
  }
  return 0;
}

int fail_with(const std::string& sentence) {
  std::printf("%s\n", sentence.c_str());
  return 1;
}

std::string hex(tarvik::ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

int http_driver(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string url = argv[2], method = "GET", max_time = "30";
  std::vector<std::string> headers;
  std::optional<Bytes> body;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[++i] : nullptr;
    if (!v) return usage();
    if (a == "--method") {
      method = v;
    } else if (a == "--header") {
      headers.emplace_back(v);
    } else if (a == "--max-time") {
      max_time = v;
    } else if (a == "--body-file") {
      body.emplace();
      if (!read_file(v, *body)) {
        std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", v);
        return 2;
      }
    } else {
      return usage();
    }
  }
  tarvik::app::ChildCommand command{{"curl", "-sS", "--proto", "=http,https", "-X", method, "--max-time", max_time}, {}};
  std::optional<tarvik::app::TempConfigFile> config;
  if (!headers.empty()) {
    auto written = tarvik::app::write_curl_config(headers);
    if (!written.ok()) return fail_with(written.error());
    config.emplace(std::move(written).value());
    command.argv.insert(command.argv.end(), {"-K", config->path()});
  }
  if (body) command.argv.insert(command.argv.end(), {"--data-binary", "@-"});
  auto result = tarvik::app::run_curl_with_status(command, url, body ? std::optional<tarvik::ByteView>(*body) : std::nullopt);
  config.reset();
  if (!result.ok()) return fail_with(result.error());
  std::printf("{\"status\":%u,\"bodyBytes\":%zu,\"bodySha256\":\"%s\"}\n", unsigned{result->status},
              result->body.size(), hex(tarvik::sha256(result->body)).c_str());
  return 0;
}

int timed_driver(int argc, char** argv) {
  if (argc < 4) return usage();
  char* end = nullptr;
  unsigned long seconds = std::strtoul(argv[2], &end, 10);
  if (!end || *end || seconds > 0xFFFFFFFFul) return usage();
  tarvik::app::ChildCommand command;
  for (int i = 3; i < argc; ++i) command.argv.emplace_back(argv[i]);
  auto start = std::chrono::steady_clock::now();
  auto child = tarvik::app::Child::start(command, tarvik::app::ChildStdio::Null, tarvik::app::ChildStdio::Pipe,
                                         tarvik::app::ChildStdio::Pipe);
  if (!child.ok()) return fail_with(child.error());
  auto run = tarvik::app::run_with_timeout(*child, static_cast<uint32_t>(seconds));
  if (!run.ok()) return fail_with(run.error());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"exitStatus\":%d,\"stdoutBytes\":%zu,\"stderrBytes\":%zu,\"elapsedMs\":%lld}\n",
              run->status.shell_form(), run->stdout_bytes.size(), run->stderr_bytes.size(), static_cast<long long>(ms));
  return 0;
}

// "http://127.0.0.1:PORT": one origin on the loopback interface, as its origin text.
std::optional<std::string> loopback_origin(const char* text) {
  auto url = tarvik::app::parse_web_url(text);
  if (!url.ok() || (url->scheme != "http" && url->scheme != "https") || !url->host) return std::nullopt;
  const auto& host = *url->host;
  bool loopback = (host.kind == tarvik::app::UrlHost::Kind::Ipv4 && (host.ipv4 >> 24) == 127) ||
                  (host.kind == tarvik::app::UrlHost::Kind::Ipv6 && host.text == "[::1]");
  if (!loopback) return std::nullopt;
  return url->origin();
}

// "name=1.2.3.4,::1"
bool add_fake_resolution(const char* text, std::vector<std::pair<std::string, std::vector<tarvik::app::IpAddress>>>& out) {
  const char* eq = std::strchr(text, '=');
  if (!eq || eq == text) return false;
  std::vector<tarvik::app::IpAddress> addresses;
  std::string list(eq + 1);
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    auto host = tarvik::app::parse_special_host(item.find(':') != std::string::npos ? "[" + item + "]" : item);
    if (!host.ok()) return false;
    if (host->kind == tarvik::app::UrlHost::Kind::Ipv4)
      addresses.push_back(tarvik::app::IpAddress::from_ipv4(host->ipv4));
    else if (host->kind == tarvik::app::UrlHost::Kind::Ipv6)
      addresses.push_back(tarvik::app::IpAddress::from_ipv6(host->ipv6));
    else
      return false;
    start = comma + 1;
  }
  out.emplace_back(std::string(text, eq), std::move(addresses));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::app::ignore_sigpipe();
  if (argc >= 2 && std::strcmp(argv[1], "--http") == 0) return http_driver(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--timed") == 0) return timed_driver(argc, argv);
  if (argc < 2 || argv[1][0] == '-') return usage();
  tarvik::app::FetchPolicy fetch_policy;
  bool fetch_policy_changed = false;
  std::vector<std::pair<std::string, std::vector<tarvik::app::IpAddress>>> fake_names;
  tarvik::shell::CommandCall call;
  call.request.command = argv[1];
  call.request.content_type = "application/json";
  std::string json_args = "{}";
  bool have_body = false;
  std::optional<std::string> out_path;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--json") {
      const char* v = next();
      if (!v) return usage();
      json_args = v;
    } else if (a == "--body-file" || a == "--body-json") {
      const char* v = next();
      if (!v || have_body) return usage();
      have_body = true;
      if (a == "--body-json") {
        call.request.body.assign(v, v + std::strlen(v));
      } else {
        call.request.content_type = "application/octet-stream";
        if (!read_file(v, call.request.body)) {
          std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", v);
          return 2;
        }
      }
    } else if (a == "--framed-body") {
      const char* header = next();
      const char* payload_path = next();
      if (!header || !payload_path || have_body) return usage();
      have_body = true;
      Bytes payload;
      if (!read_file(payload_path, payload)) {
        std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", payload_path);
        return 2;
      }
      uint32_t n = static_cast<uint32_t>(std::strlen(header));
      Bytes& body = call.request.body;
      for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(n >> shift));
      body.insert(body.end(), header, header + n);
      body.insert(body.end(), payload.begin(), payload.end());
      call.request.content_type = "application/octet-stream";
    } else if (a == "--header") {
      const char* v = next();
      const char* eq = v ? std::strchr(v, '=') : nullptr;
      if (!eq) return usage();
      call.request.headers.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (a == "--out") {
      const char* v = next();
      if (!v) return usage();
      out_path = v;
    } else if (a == "--allow-fetch-origin") {
      const char* v = next();
      auto origin = v ? loopback_origin(v) : std::nullopt;
      if (!origin) return usage();
      fetch_policy.extra_origin = *origin;
      fetch_policy_changed = true;
    } else if (a == "--fetch-time-limit") {
      const char* v = next();
      char* end = nullptr;
      double seconds = v ? std::strtod(v, &end) : 0;
      if (!v || !end || *end || !(seconds > 0)) return usage();
      fetch_policy.time_limit_seconds = seconds;
      fetch_policy_changed = true;
    } else if (a == "--fetch-resolve") {
      const char* v = next();
      if (!v || !add_fake_resolution(v, fake_names)) return usage();
      fetch_policy_changed = true;
    } else {
      return usage();
    }
  }
  if (!have_body) call.request.body.assign(json_args.begin(), json_args.end());
  if (!fake_names.empty()) {
    fetch_policy.resolver = [fake_names](const std::string& host) -> tarvik::Result<std::vector<tarvik::app::IpAddress>> {
      for (const auto& [name, addresses] : fake_names)
        if (name == host) return addresses;
      return tarvik::fail("no such test name");
    };
  }
  if (fetch_policy_changed) tarvik::app::set_fetch_policy_for_test_driver(std::move(fetch_policy));

  std::string command = call.request.command;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<Reply> answer;
  // Replies arrive on the main loop, as they would in the window.
  tarvik::shell::ReplyFn reply = [&answer, loop](Reply r) {
    tarvik::shell::post_to_main([&answer, loop, r = std::move(r)]() mutable {
      answer = std::move(r);
      g_main_loop_quit(loop);
    });
  };
  if (!tarvik::app::dispatch_command(std::move(call), reply)) reply(Reply::error(tarvik::shell::command_not_found(command)));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return print_reply(*answer, out_path);
}
