// tarvik-invoke COMMAND [--json ARGS | --json-file F] [--body-file F | --body-json JSON]
//               [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]
//               [--allow-fetch-origin http://127.0.0.1:PORT] [--fetch-time-limit S]
//               [--fetch-resolve NAME=ADDR[,ADDR...] ...] [--chatgpt-origin https://127.0.0.1:PORT]
//               [--signin-limit-ms N] [--claude-signin-hosts H1,H2,H3] [--claude-signin-domain D]
//               [--claude-subscription-host H] [--claude-signin-limit-ms N] [--zotero-port PORT]
//               [--service-origin https://127.0.0.1:PORT] [--service-cacert CA.pem]
//               [--trace] [--background] [--wait MS] [--then COMMAND ...]...
// Runs commands through the program's real dispatcher (no window), one after another in
// one process, so parked tokens live from one to the next, and prints each answer on its
// own line: JSON, text, a framed file reply as {"header","payloadBytes","payloadSha256"},
// or the byte count and first bytes of another binary answer (--out writes the bytes,
// the payload of a framed reply). In the --json and --header values of a later command,
// {{NAME}} stands for the text field NAME of the previous answer (of the header of a
// framed reply), or of the latest earlier answer that has one. The first failing command
// prints its sentence and exits 1; bad arguments exit 2.
// The fetch options change the link policy for this run only: one loopback origin is
// accepted, the time limit is shorter, names resolve to the given addresses.
// --chatgpt-origin puts the ChatGPT sign-in service and API (ORIGIN + "/v1") on one loopback
// origin for the run, --signin-limit-ms shortens the sign-in's limit; the --claude- options
// change Claude Code's sign-in address rule, subscription host and sign-in limit. After the
// last step the run does what the program's exit does (a Claude sign-in cancelled, local
// model servers started here stopped). With --trace every
// step prints {"step","command","ok","reply","atMs"} when it ends (atMs since the run's
// start), a failing step does not end the run, and the run waits for its background steps
// and pending secret removals, then exits 1 if any step failed. A step with --background
// runs on its own while the next steps go on; --wait MS pauses after a step starts (a
// background one) or ends.
// --zotero-port sends this run's Zotero requests to 127.0.0.1:PORT, so tests run beside
// a real Zotero.
// --service-origin puts every address of the maker's service (release lists, download page,
// download hosts, feedback) on one loopback https origin for the run; --service-cacert has
// curl trust that certificate authority for them.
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha2.h"
#include "lib/json.h"
#include "main/chatgpt.h"
#include "main/child_process.h"
#include "main/claude_auth.h"
#include "main/commands.h"
#include "main/curl.h"
#include "main/fetch_pdf.h"
#include "main/secrets.h"
#include "main/startup.h"
#include "main/service.h"
#include "main/web_url.h"
#include "main/zotero.h"
#include "shell/ipc.h"
#include "shell/runtime.h"

namespace {

using tarvik::Bytes;
using tarvik::JsonValue;
using tarvik::shell::Reply;

const char* kUsage =
    "usage: tarvik-invoke COMMAND [--json ARGS | --json-file F] [--body-file F | --body-json JSON]\n"
    "                     [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]\n"
    "                     [--allow-fetch-origin ORIGIN] [--fetch-time-limit S] [--fetch-resolve NAME=ADDR,...]\n"
    "                     [--chatgpt-origin ORIGIN] [--signin-limit-ms N] [--trace] [--background] [--wait MS]\n"
    "                     [--zotero-port PORT]\n"
    "                     [--claude-signin-hosts H1,H2,H3] [--claude-signin-domain D]\n"
    "                     [--claude-subscription-host H] [--claude-signin-limit-ms N]\n"
    "                     [--then COMMAND ...]...\n"
    "       tarvik-invoke --http URL [--method M] [--header 'Name: value' ...] [--body-file F] [--max-time S]\n"
    "       tarvik-invoke --timed SECONDS PROGRAM [ARGS...]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Reads the file whole (bodies of hundreds of megabytes, so in one sized read).
bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), size);
  return static_cast<bool>(in);
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (out) return true;
  std::fprintf(stderr, "tarvik-invoke: cannot write %s\n", path.c_str());
  return false;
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
  tarvik::app::ChildCommand command{{"curl", "-sS", "--proto", "=http,https", "-X", method, "--max-time", max_time},
                                    {}};
  std::optional<tarvik::app::TempConfigFile> config;
  if (!headers.empty()) {
    auto written = tarvik::app::write_curl_config(headers);
    if (!written.ok()) return fail_with(written.error());
    config.emplace(std::move(written).value());
    command.argv.insert(command.argv.end(), {"-K", config->path()});
  }
  if (body) command.argv.insert(command.argv.end(), {"--data-binary", "@-"});
  auto result =
      tarvik::app::run_curl_with_status(command, url, body ? std::optional<tarvik::ByteView>(*body) : std::nullopt);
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
bool add_fake_resolution(const char* text,
                         std::vector<std::pair<std::string, std::vector<tarvik::app::IpAddress>>>& out) {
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

struct Step {
  std::string command;
  std::string json_args = "{}";
  bool have_body = false;
  Bytes body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> out_path;
  bool background = false;
  uint64_t wait_ms = 0;
};

// The commands whose bytes are a framed file reply.
bool answers_framed(const std::string& command) {
  return command == "tarvik_read_opened_pdf" || command == "tarvik_read_file_handle";
}

// What the fetch options change, for the whole run.
struct FetchOptions {
  tarvik::app::FetchPolicy policy;
  bool changed = false;
  std::vector<std::pair<std::string, std::vector<tarvik::app::IpAddress>>> fake_names;
  std::optional<std::string> chatgpt_origin;
  std::optional<uint64_t> signin_limit_ms;
  bool trace = false;
  std::optional<uint16_t> zotero_port;
  std::optional<std::vector<std::string>> claude_hosts;
  std::optional<std::string> claude_domain;
  std::optional<std::string> claude_subscription_host;
  std::optional<uint64_t> claude_limit_ms;
  std::optional<std::string> service_origin;
  std::optional<std::string> service_cacert;
};

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

bool read_count(const char* v, uint64_t& out) {
  if (!v || !*v) return false;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (!end || *end || v[0] == '-') return false;
  out = n;
  return true;
}

// Parses one command's options from argv[i..]; stops at --then or the end.
bool parse_step(int argc, char** argv, int& i, Step& step, FetchOptions& fetch) {
  if (i >= argc || argv[i][0] == '-') return false;
  step.command = argv[i++];
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--then") return true;
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--json") {
      const char* v = next();
      if (!v) return false;
      step.json_args = v;
    } else if (a == "--json-file") {
      // Arguments too large for a command line.
      const char* v = next();
      Bytes text;
      if (!v || !read_file(v, text)) {
        std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", v ? v : "");
        std::exit(2);
      }
      step.json_args.assign(text.begin(), text.end());
    } else if (a == "--body-file" || a == "--body-json") {
      const char* v = next();
      if (!v || step.have_body) return false;
      step.have_body = true;
      if (a == "--body-json") {
        step.body.assign(v, v + std::strlen(v));
      } else {
        step.content_type = "application/octet-stream";
        if (!read_file(v, step.body)) {
          std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", v);
          std::exit(2);
        }
      }
    } else if (a == "--framed-body") {
      const char* header = next();
      const char* payload_path = next();
      if (!header || !payload_path || step.have_body) return false;
      step.have_body = true;
      Bytes payload;
      if (!read_file(payload_path, payload)) {
        std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", payload_path);
        std::exit(2);
      }
      uint32_t n = static_cast<uint32_t>(std::strlen(header));
      for (int shift = 24; shift >= 0; shift -= 8) step.body.push_back(static_cast<uint8_t>(n >> shift));
      step.body.insert(step.body.end(), header, header + n);
      step.body.insert(step.body.end(), payload.begin(), payload.end());
      step.content_type = "application/octet-stream";
    } else if (a == "--header") {
      const char* v = next();
      const char* eq = v ? std::strchr(v, '=') : nullptr;
      if (!eq) return false;
      step.headers.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (a == "--out") {
      const char* v = next();
      if (!v) return false;
      step.out_path = v;
    } else if (a == "--allow-fetch-origin") {
      const char* v = next();
      auto origin = v ? loopback_origin(v) : std::nullopt;
      if (!origin) return false;
      fetch.policy.extra_origin = *origin;
      fetch.changed = true;
    } else if (a == "--fetch-time-limit") {
      const char* v = next();
      char* end = nullptr;
      double seconds = v ? std::strtod(v, &end) : 0;
      if (!v || !end || *end || !(seconds > 0)) return false;
      fetch.policy.time_limit_seconds = seconds;
      fetch.changed = true;
    } else if (a == "--fetch-resolve") {
      const char* v = next();
      if (!v || !add_fake_resolution(v, fetch.fake_names)) return false;
      fetch.changed = true;
    } else if (a == "--chatgpt-origin") {
      const char* v = next();
      auto origin = v ? loopback_origin(v) : std::nullopt;
      if (!origin) return false;
      fetch.chatgpt_origin = *origin;
    } else if (a == "--signin-limit-ms") {
      uint64_t n = 0;
      if (!read_count(next(), n)) return false;
      fetch.signin_limit_ms = n;
    } else if (a == "--claude-signin-hosts") {
      const char* v = next();
      if (!v) return false;
      fetch.claude_hosts = split_commas(v);
    } else if (a == "--claude-signin-domain") {
      const char* v = next();
      if (!v) return false;
      fetch.claude_domain = v;
    } else if (a == "--claude-subscription-host") {
      const char* v = next();
      if (!v) return false;
      fetch.claude_subscription_host = v;
    } else if (a == "--claude-signin-limit-ms") {
      uint64_t n = 0;
      if (!read_count(next(), n)) return false;
      fetch.claude_limit_ms = n;
    } else if (a == "--trace") {
      fetch.trace = true;
    } else if (a == "--background") {
      step.background = true;
    } else if (a == "--wait") {
      if (!read_count(next(), step.wait_ms)) return false;
    } else if (a == "--zotero-port") {
      const char* v = next();
      char* end = nullptr;
      unsigned long port = v ? std::strtoul(v, &end, 10) : 0;
      if (!v || !*v || !end || *end || port == 0 || port > 65535) return false;
      fetch.zotero_port = static_cast<uint16_t>(port);
    } else if (a == "--service-origin") {
      const char* v = next();
      auto origin = v ? loopback_origin(v) : std::nullopt;
      if (!origin || !origin->starts_with("https://")) return false;
      fetch.service_origin = *origin;
    } else if (a == "--service-cacert") {
      const char* v = next();
      if (!v || !*v) return false;
      fetch.service_cacert = v;
    } else {
      return false;
    }
  }
  return true;
}

// Replaces every {{NAME}} with the text field NAME of the latest answer that has one;
// JSON values get the text as it reads inside a JSON string.
bool substitute(std::string& text, const std::vector<JsonValue>& answers, bool json) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find("{{", i);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 2, close - open - 2);
    const JsonValue* field = nullptr;
    for (auto it = answers.rbegin(); it != answers.rend() && !field; ++it) {
      const JsonValue* f = it->is_object() ? it->find(name) : nullptr;
      if (f && f->is_string()) field = f;
    }
    if (!field) {
      std::fprintf(stderr, "tarvik-invoke: no earlier answer has a text field %s\n", name.c_str());
      return false;
    }
    out.append(text, i, open - i);
    if (json) {
      std::string quoted;
      tarvik::json_quote(quoted, field->as_string());
      out.append(quoted, 1, quoted.size() - 2);
    } else {
      out.append(field->as_string());
    }
    i = close + 2;
  }
  out.append(text, i, std::string::npos);
  text = std::move(out);
  return true;
}

// Prints the answer; fills `fields` with what a later command may refer to. Answers the
// exit status so far (0, or 1 for a failure).
int print_reply(const Step& step, Reply& reply, JsonValue& fields) {
  fields = JsonValue();
  if (auto* e = std::get_if<Reply::Error>(&reply.body)) {
    std::printf("%s\n", e->sentence.c_str());
    return 1;
  }
  if (auto* j = std::get_if<Reply::Json>(&reply.body)) {
    std::printf("%s\n", j->value.serialize().c_str());
    fields = j->value;
  }
  if (auto* j = std::get_if<Reply::JsonText>(&reply.body)) {
    std::printf("%s\n", j->text.c_str());
    auto parsed = tarvik::json_parse(j->text);
    if (parsed.ok()) fields = std::move(parsed).value();
  }
  if (auto* t = std::get_if<Reply::Text>(&reply.body)) {
    std::printf("%s\n", t->text.c_str());
    auto parsed = tarvik::json_parse(t->text);
    if (parsed.ok()) fields = std::move(parsed).value();
  }
  if (auto* b = std::get_if<Reply::Binary>(&reply.body)) {
    const Bytes& bytes = b->bytes;
    if (answers_framed(step.command) && bytes.size() >= 4) {
      size_t n = size_t{bytes[0]} | size_t{bytes[1]} << 8 | size_t{bytes[2]} << 16 | size_t{bytes[3]} << 24;
      auto header = 4 + n <= bytes.size() ? tarvik::json_parse(tarvik::as_chars(tarvik::ByteView(bytes).subspan(4, n)))
                                          : tarvik::Result<JsonValue>(tarvik::fail("short frame"));
      if (header.ok()) {
        tarvik::ByteView payload = tarvik::ByteView(bytes).subspan(4 + n);
        JsonValue line = JsonValue::object();
        line.append("header", *header);
        line.append("payloadBytes", static_cast<uint64_t>(payload.size()));
        line.append("payloadSha256", hex(tarvik::sha256(payload)));
        std::printf("%s\n", line.serialize().c_str());
        fields = std::move(header).value();
        if (step.out_path && !write_file(*step.out_path, payload.data(), payload.size())) return 1;
        return 0;
      }
    }
    std::printf("bytes %zu:", bytes.size());
    for (size_t i = 0; i < bytes.size() && i < 16; ++i) std::printf(" %02x", bytes[i]);
    std::printf("\n");
    if (step.out_path && !write_file(*step.out_path, bytes.data(), bytes.size())) return 1;
  }
  return 0;
}

// One run's steps on the main loop: replies arrive there, as they would in the window.
struct Run {
  bool trace = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int background_running = 0;
  bool any_failed = false;
  std::vector<JsonValue> answers;  // what later steps may refer to, by step
};

void iterate_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

void pause_ms(uint64_t ms) {
  bool over = false;
  guint source = g_timeout_add(
      static_cast<guint>(ms),
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  iterate_until([&] { return over; });
  (void)source;
}

void print_trace(size_t index, const Step& step, const Reply& reply, long long at_ms, JsonValue& fields) {
  JsonValue line = JsonValue::object();
  line.append("step", static_cast<uint64_t>(index + 1));
  line.append("command", step.command);
  line.append("ok", !reply.is_error());
  JsonValue value;
  fields = JsonValue();
  if (auto* e = std::get_if<Reply::Error>(&reply.body)) value = JsonValue(e->sentence);
  if (auto* j = std::get_if<Reply::Json>(&reply.body)) value = fields = j->value;
  if (auto* j = std::get_if<Reply::JsonText>(&reply.body)) {
    auto parsed = tarvik::json_parse(j->text);
    value = parsed.ok() ? std::move(parsed).value() : JsonValue(j->text);
    fields = value;
  }
  if (auto* t = std::get_if<Reply::Text>(&reply.body)) {
    value = JsonValue(t->text);
    auto parsed = tarvik::json_parse(t->text);
    if (parsed.ok()) fields = std::move(parsed).value();
  }
  if (auto* b = std::get_if<Reply::Binary>(&reply.body)) value = JsonValue("bytes " + std::to_string(b->bytes.size()));
  line.append("reply", std::move(value));
  line.append("atMs", static_cast<long long>(at_ms));
  std::printf("%s\n", line.serialize().c_str());
  std::fflush(stdout);
}

// Dispatches the step; `finished` is set (on the main loop) once its reply has been
// printed. Answers the exit status so far through `status`.
void start_step(Run& run, size_t index, Step& step, std::shared_ptr<bool> finished, int* status) {
  tarvik::shell::CommandCall call;
  call.request.command = step.command;
  call.request.content_type = step.content_type;
  call.request.headers = step.headers;
  if (step.have_body)
    call.request.body = std::move(step.body);
  else
    call.request.body.assign(step.json_args.begin(), step.json_args.end());
  Step* s = &step;
  tarvik::shell::ReplyFn reply = [&run, index, s, finished, status](Reply r) {
    tarvik::shell::post_to_main([&run, index, s, finished, status, r = std::move(r)]() mutable {
      long long at =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.start).count();
      JsonValue& fields = run.answers[index];
      int code = 0;
      if (run.trace) {
        print_trace(index, *s, r, at, fields);
        code = r.is_error() ? 1 : 0;
      } else {
        code = print_reply(*s, r, fields);
        std::fflush(stdout);
      }
      if (code != 0) run.any_failed = true;
      if (status) *status = code;
      if (s->background) --run.background_running;
      *finished = true;
    });
  };
  if (step.background) ++run.background_running;
  if (!tarvik::app::dispatch_command(std::move(call), reply))
    reply(Reply::error(tarvik::shell::command_not_found(step.command)));
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::app::ignore_sigpipe();
  if (argc >= 2 && std::strcmp(argv[1], "--http") == 0) return http_driver(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--timed") == 0) return timed_driver(argc, argv);
  std::vector<Step> steps;
  FetchOptions fetch;
  int i = 1;
  while (true) {
    Step step;
    if (!parse_step(argc, argv, i, step, fetch)) return usage();
    steps.push_back(std::move(step));
    if (i >= argc) break;
    ++i;  // past --then
  }
  if (!fetch.fake_names.empty()) {
    fetch.policy.resolver =
        [names = fetch.fake_names](const std::string& host) -> tarvik::Result<std::vector<tarvik::app::IpAddress>> {
      for (const auto& [name, addresses] : names)
        if (name == host) return addresses;
      return tarvik::fail("no such test name");
    };
  }
  if (fetch.changed) tarvik::app::set_fetch_policy_for_test_driver(std::move(fetch.policy));
  if (fetch.chatgpt_origin || fetch.signin_limit_ms) {
    tarvik::app::ChatGptEndpoints endpoints = tarvik::app::chatgpt_endpoints();
    if (fetch.chatgpt_origin) {
      endpoints.auth_origin = *fetch.chatgpt_origin;
      endpoints.api_base = *fetch.chatgpt_origin + "/v1";
    }
    if (fetch.signin_limit_ms) endpoints.signin_limit_ms = *fetch.signin_limit_ms;
    tarvik::app::set_chatgpt_endpoints_for_test_driver(std::move(endpoints));
  }
  if (fetch.zotero_port) tarvik::app::set_zotero_port_for_test_driver(*fetch.zotero_port);
  if (fetch.claude_hosts || fetch.claude_domain || fetch.claude_subscription_host || fetch.claude_limit_ms) {
    tarvik::app::ClaudeSettings settings = tarvik::app::claude_settings();
    if (fetch.claude_hosts) settings.signin_hosts = *fetch.claude_hosts;
    if (fetch.claude_domain) settings.signin_domain = *fetch.claude_domain;
    if (fetch.claude_subscription_host) settings.subscription_host = *fetch.claude_subscription_host;
    if (fetch.claude_limit_ms) settings.signin_limit_ms = *fetch.claude_limit_ms;
    tarvik::app::set_claude_settings_for_test_driver(std::move(settings));
  }
  if (fetch.service_cacert && !fetch.service_origin) return usage();
  if (fetch.service_origin)
    tarvik::app::set_service_origin_for_test_driver(*fetch.service_origin, fetch.service_cacert);

  Run run;
  run.trace = fetch.trace;
  run.answers.resize(steps.size());
  for (size_t s = 0; s < steps.size(); ++s) {
    Step& step = steps[s];
    if (s > 0) {
      if (!substitute(step.json_args, run.answers, true)) return 2;
      for (auto& header : step.headers)
        if (!substitute(header.second, run.answers, false)) return 2;
    }
    auto finished = std::make_shared<bool>(false);
    int status = 0;
    start_step(run, s, step, finished, step.background ? nullptr : &status);
    if (!step.background) {
      iterate_until([&] { return *finished; });
      if (status != 0 && !run.trace) {
        tarvik::app::run_exit_handling();
        return status;
      }
    }
    if (step.wait_ms) pause_ms(step.wait_ms);
  }
  // The program's final exit, as the window's run loop ends.
  tarvik::app::run_exit_handling();
  iterate_until([&] { return run.background_running == 0; });
  tarvik::app::wait_for_secret_tasks();
  return run.any_failed ? 1 : 0;
}
