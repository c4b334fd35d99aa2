/*
 * Runs one AI request through a curl child process and keeps the API key of the other AI service.
 * A request passes the address and method check first, then becomes curl arguments plus a
 * temporary configuration file for its headers, and the body goes in on standard input. curl
 * appends the HTTP status behind a marker, which is split off again to decide between answer and
 * failure sentence. The key commands use the Secret Service first and fall back to a mutex-guarded
 * copy in memory.
 */
#include "main/ai_bridge.h"

#include <mutex>

#include "lib/json.h"
#include "lib/utf8.h"
#include "main/child_process.h"
#include "main/curl.h"
#include "main/secrets.h"
#include "main/utilities.h"
#include "main/web_url.h"

namespace tarvik::app {
namespace {

using shell::Reply;

// Both spellings are listed because curl reads most proxy variables in either case. They are
// removed from the child's environment for loopback requests.
const std::vector<std::string> kProxyVariables = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                                  "http_proxy", "https_proxy", "all_proxy"};

// Accepts digits with one optional leading plus: "+201" gives 201, while "abc", an empty text and
// "65536" give nothing.
std::optional<uint16_t> read_status(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps the value at 655359 or below before the test, so a long run
    // of digits can't overflow.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// The key when no Secret Service would keep it.
struct MemoryKey {
  std::mutex mutex;
  // Guarded by the mutex; empty while the Secret Service holds the key or none is set.
  std::optional<std::string> key;
};
MemoryKey& memory_key() {
  static MemoryKey k;
  return k;
}

// A null key pointer leaves the "key" member out, which is how the answers to status, set and
// clear avoid showing the key.
Reply key_status(bool has_key, bool persistent, const std::string* key) {
  JsonValue answer = JsonValue::object();
  answer.append("hasKey", JsonValue(has_key));
  answer.append("persistent", JsonValue(persistent));
  if (key) answer.append("key", JsonValue(*key));
  return Reply::json(std::move(answer));
}

}  // namespace

Result<BridgeRequest> check_ai_request(std::string_view url, std::string_view method) {
  auto parsed = parse_web_url(trim_unicode_space(url));
  if (!parsed.ok()) return fail(std::string(kDisallowedEndpoint));
  // An address with a user name or a password is refused even when just one of the two is filled.
  if (!parsed->username.empty() || !parsed->password.empty()) return fail(std::string(kDisallowedEndpoint));
  BridgeRequest request;
  // https may go to any host. Plain http needs a loopback host and a port that survives parsing,
  // so port 80, the scheme's default, is refused. The host is compared in its parsed form, which
  // lets "0x7f.1" count as loopback.
  if (parsed->scheme == "https") {
    request.loopback = false;
  } else if (parsed->scheme == "http" && parsed->host && parsed->port &&
             (parsed->host->text == "localhost" || parsed->host->text == "127.0.0.1" ||
              parsed->host->text == "[::1]")) {
    request.loopback = true;
  } else {
    return fail(std::string(kDisallowedEndpoint));
  }
  std::string m = trim_unicode_space(method);
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (m != "GET" && m != "POST") return fail(std::string(kUnsupportedMethod));
  request.method = std::move(m);
  // The normalised address goes on to curl, so what runs is what was checked, not the text the
  // caller typed.
  request.url = parsed->href();
  return request;
}

std::vector<std::string> ai_request_arguments(const BridgeRequest& request, const std::string* config_path) {
  std::vector<std::string> argv = {"curl"};
  if (request.loopback) argv.insert(argv.end(), {"--noproxy", "*"});
  // --globoff keeps brackets and braces in the address literal, and --proto limits curl to the one
  // scheme. Redirects are not followed, since -L is absent. The text after -w must match
  // kStatusMarker, or split_status_marker finds no status.
  argv.insert(argv.end(), {"-sS", "--globoff", "--proto", request.loopback ? "=http" : "=https", "--max-time", "180",
                           "-w", "\n__TARVIK_HTTP_STATUS__:%{http_code}", "-X", request.method});
  bool post = request.method == "POST";
  if (post) argv.insert(argv.end(), {"-H", "Content-Type: application/json"});
  if (request.url.find("/v1/ask") != std::string::npos) argv.insert(argv.end(), {"-H", "Accept: text/event-stream"});
  if (config_path) argv.insert(argv.end(), {"-K", *config_path});
  // The body comes from standard input, unchanged and with its line breaks, so it neither shows on
  // the command line nor meets its length limit.
  if (post) argv.insert(argv.end(), {"--data-binary", "@-"});
  // "--" ends the options, so the address can't be read as one.
  argv.insert(argv.end(), {"--", request.url});
  return argv;
}

std::pair<uint16_t, std::string> split_status_marker(std::string_view output) {
  // The search runs from the end because the body itself may contain the marker; curl writes its
  // own last.
  size_t at = output.rfind(kStatusMarker);
  if (at == std::string_view::npos) return {0, std::string(output)};
  std::string status_text = trim_unicode_space(output.substr(at + kStatusMarker.size()));
  // An unreadable status becomes 0, but the marker is still cut from the body.
  return {read_status(status_text).value_or(0), std::string(output.substr(0, at))};
}

// Takes the first text it finds, in this order: error.message, error as a string, message, curl's
// own error output, and last the bare status. A body of {"error":"busy"} gives "busy" whatever the
// status.
std::string ai_failure_sentence(std::string_view body, std::string_view stderr_text, uint16_t status) {
  auto parsed = json_parse(body);
  if (parsed.ok() && parsed->is_object()) {
    const JsonValue* error = parsed->find("error");
    if (error && error->is_object()) {
      const JsonValue* message = error->find("message");
      if (message && message->is_string()) return message->as_string();
    }
    if (error && error->is_string()) return error->as_string();
    const JsonValue* message = parsed->find("message");
    if (message && message->is_string()) return message->as_string();
  }
  std::string err = trim_unicode_space(stderr_text);
  if (!err.empty()) return "AI request failed: " + err;
  return "AI service returned HTTP " + std::to_string(status);
}

Result<std::string> http_post_json(std::string_view url, std::string_view method, std::string_view body,
                                   const std::optional<std::string>& auth_header,
                                   const std::vector<std::string>& extra_headers) {
  // The check comes first, so a refused address or method leaves no file and no process behind.
  TARVIK_ASSIGN(BridgeRequest request, check_ai_request(url, method));
  std::vector<std::string> lines;
  if (auth_header) {
    std::string value = trim_unicode_space(*auth_header);
    if (!value.empty()) lines.push_back("Authorization: " + value);
  }
  for (const std::string& extra : extra_headers) {
    std::string line = trim_unicode_space(extra);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  // Owns the configuration file. It has to live until curl has finished, because the arguments
  // carry just its path; without header lines no file is written.
  std::optional<TempConfigFile> config;
  if (!lines.empty()) {
    TARVIK_ASSIGN(TempConfigFile written, write_curl_config(lines));
    config.emplace(std::move(written));
  }
  ChildCommand command{ai_request_arguments(request, config ? &config->path() : nullptr)};
  if (request.loopback) command.unset_env = kProxyVariables;
  bool post = request.method == "POST";
  TARVIK_ASSIGN(Child child,
                Child::start(command, post ? ChildStdio::Pipe : ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe));
  ByteView input = post ? ByteView(reinterpret_cast<const uint8_t*>(body.data()), body.size()) : ByteView();
  auto run = run_child_with_input(child, input, kBridgeRunLimitSeconds);
  // Dropped as soon as the run is over and before its result is looked at, so a failed run
  // releases the file as well.
  config.reset();
  if (!run.ok()) return std::move(run).failure();
  auto [status, text] = split_status_marker(sanitize_utf8(as_chars(run->stdout_bytes)));
  // curl runs without -f, so an HTTP 500 still exits with success and the status has to be tested
  // too. Its body then feeds the failure sentence.
  if (run->status.success() && status <= 399) return std::move(text);
  return fail(ai_failure_sentence(text, sanitize_utf8(as_chars(run->stderr_bytes)), status));
}

Reply http_post_json_command(const CommandContext&, CallArgs& args) {
  std::vector<std::string> extra;
  if (const JsonValue* list = args.json.find("extraHeaders"); list && list->is_array())
    for (const JsonValue& item : list->items()) extra.push_back(item.as_string());
  auto answer =
      http_post_json(args.text("url"), args.text("method"), args.text("body"), args.optional_text("authHeader"), extra);
  if (!answer.ok()) return Reply::error(answer.error());
  return Reply::text(std::move(answer).value());
}

Reply other_ai_key_command(const CommandContext&, CallArgs& args) {
  const std::string& action = args.text("action");
  MemoryKey& memory = memory_key();
  if (action == "set") {
    std::string key = trim_unicode_space(args.optional_text("key").value_or(""));
    if (key.empty()) return Reply::error("Missing argument key for command tarvik_other_ai_key.");
    bool stored = secret_store(kOtherAiKeyItem, "Tarvik other AI service key", key);
    // The Secret Service has already answered here, so the mutex isn't held during that call. A
    // stored key drops the memory copy; a refused one is kept in memory and reported as not
    // persistent.
    std::lock_guard lock(memory.mutex);
    if (stored)
      memory.key.reset();
    else
      memory.key = key;
    return key_status(true, stored, nullptr);
  }
  if (action == "clear") {
    bool answered = secret_clear(kOtherAiKeyItem);
    std::lock_guard lock(memory.mutex);
    memory.key.reset();
    return key_status(false, answered, nullptr);
  }
  if (action != "status" && action != "get")
    return Reply::error("Invalid argument action for command tarvik_other_ai_key: expected status, get, set or clear.");
  // The service's key wins; the memory copy is looked at when the service has none or can't be
  // asked.
  SecretLookup stored = secret_lookup(kOtherAiKeyItem);
  if (stored.state == SecretLookup::State::Found)
    return key_status(true, true, action == "get" ? &stored.value : nullptr);
  std::lock_guard lock(memory.mutex);
  if (memory.key) return key_status(true, false, action == "get" ? &*memory.key : nullptr);
  // "get" without a key still answers with a "key" member, holding an empty text.
  static const std::string none;
  // Persistent is true for a service that answered "missing", and false when it couldn't be asked.
  return key_status(false, stored.state == SecretLookup::State::Missing, action == "get" ? &none : nullptr);
}

}  // namespace tarvik::app
