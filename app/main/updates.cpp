/*
 * Fetches a release list with curl, picks the newest release that fits this platform and reports
 * it against the running version. The check command hands the result of fetch_release_list, or
 * nothing, to update_status, which takes the list as an argument and so can be tested with made-up
 * ones. The install command only opens an address in the browser. Both paths put download
 * addresses through update_host_allowed and fall back to the download page when it refuses one.
 */
#include "main/updates.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "lib/bytes.h"
#include "main/child_process.h"
#include "main/startup.h"
#include "main/utilities.h"
#include "main/web_url.h"

namespace tarvik::app {
namespace {

// curl stops itself after 10 s; this only catches a curl that does not.
constexpr uint32_t kCheckRunLimitSeconds = 60;

// Anything but digits after an optional "+" makes the whole piece 0, so "0-beta" and "x" both give
// 0.
uint64_t version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // True exactly when value * 10 + digit would pass 64 bits. For 18446744073709551616 the last
    // step has value 1844674407370955161 and digit 6; the limit is then 1844674407370955160, so
    // the piece becomes 0 instead of wrapping round.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<uint64_t> version_numbers(std::string_view text) {
  std::vector<uint64_t> out;
  size_t start = 0;
  while (out.size() < 3) {
    size_t dot = text.find('.', start);
    out.push_back(
        version_piece(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  out.resize(3, 0);
  return out;
}

// tolower is undefined for most negative values, which a plain char above 127 may be, hence the
// cast.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The release list from the first address that answers valid JSON.
std::optional<JsonValue> fetch_release_list(const ServiceEndpoints& endpoints) {
  for (const std::string& address : endpoints.release_lists) {
    ChildCommand command{service_curl_argv(endpoints, "10")};
    // After "--" curl takes the address as an address even if it begins with a dash.
    command.argv.insert(command.argv.end(), {"--", address});
    auto child = Child::start(command, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe);
    if (!child.ok()) continue;
    auto run = run_with_timeout(*child, kCheckRunLimitSeconds);
    // A timeout or a failed exit moves on to the next address, as does an answer that is not JSON.
    // The shape of valid JSON is not looked at here.
    if (!run.ok() || !run->status.success()) continue;
    auto parsed = json_parse(as_chars(ByteView(run->stdout_bytes)));
    if (parsed.ok()) return std::move(parsed).value();
  }
  return std::nullopt;
}

// A missing, empty or non-string arch is accepted. The version must be a non-empty string, which
// lets update_status read it without checking again.
bool is_candidate(const JsonValue& release) {
  if (!release.is_object()) return false;
  const JsonValue* platform = release.find("platform");
  if (!platform || !platform->is_string() || platform->as_string() != "linux") return false;
  const JsonValue* version = release.find("version");
  if (!version || !version->is_string() || version->as_string().empty()) return false;
  const JsonValue* arch = release.find("arch");
  return !arch || !arch->is_string() || arch->as_string().empty() || arch->as_string() == "x64";
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  std::vector<uint64_t> x = version_numbers(a), y = version_numbers(b);
  for (size_t i = 0; i < 3; ++i) {
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  }
  return 0;
}

// The whole host must match an entry, apart from case, so a subdomain needs an entry of its own.
// The port is not compared.
bool update_host_allowed(std::string_view address, const ServiceEndpoints& endpoints) {
  auto url = parse_web_url(address);
  if (!url.ok() || url->scheme != "https" || !url->username.empty() || !url->password.empty() || !url->host)
    return false;
  std::string host = lower(url->host->text);
  for (const std::string& allowed : endpoints.allowed_hosts)
    if (host == lower(allowed)) return true;
  return false;
}

bool update_host_allowed(std::string_view address) { return update_host_allowed(address, service_endpoints()); }

JsonValue update_status(const std::optional<JsonValue>& list, uint64_t checked_at, const ServiceEndpoints& endpoints) {
  JsonValue status = JsonValue::object();
  if (!list) {
    status.append("state", "error");
    status.append("version", std::string(app_version()));
    status.append("checkedAt", checked_at);
    status.append("message", std::string(kUpdateCheckFailed));
    status.append("enabled", true);
    return status;
  }
  const JsonValue* newest = nullptr;
  const JsonValue* releases = list->is_object() ? list->find("releases") : nullptr;
  if (releases && releases->is_array()) {
    for (const JsonValue& release : releases->items()) {
      if (!is_candidate(release)) continue;
      // Strictly greater, so the first of several equal versions stays. newest points into the
      // caller's list and is valid only as long as that is.
      if (!newest || compare_versions(release.find("version")->as_string(), newest->find("version")->as_string()) > 0)
        newest = &release;
    }
  }
  if (!newest || compare_versions(newest->find("version")->as_string(), app_version()) <= 0) {
    status.append("state", "current");
    status.append("version", std::string(app_version()));
    status.append("checkedAt", checked_at);
    status.append("enabled", true);
    return status;
  }
  const JsonValue* notes = newest->find("notes");
  const JsonValue* download = newest->find("downloadUrl");
  bool download_allowed = download && download->is_string() && update_host_allowed(download->as_string(), endpoints);
  status.append("state", "available");
  status.append("version", newest->find("version")->as_string());
  status.append("checkedAt", checked_at);
  status.append("notes", notes && notes->is_string() ? notes->as_string() : std::string());
  status.append("downloadUrl", download_allowed ? download->as_string() : endpoints.download_page);
  status.append("releaseNotesUrl", endpoints.download_page);
  status.append("enabled", true);
  return status;
}

PendingInstaller& pending_installer() {
  static PendingInstaller installer;
  return installer;
}

shell::Reply check_updates_command(const CommandContext&, CallArgs&) {
  uint64_t checked_at = now_millis();
  ServiceEndpoints endpoints = service_endpoints();
  // The status is serialized and sent as a JSON string, so the receiver has to parse it once more.
  return shell::Reply::json(JsonValue(update_status(fetch_release_list(endpoints), checked_at, endpoints).serialize()));
}

shell::Reply apply_update_command(const CommandContext&, CallArgs&) {
  JsonValue answer = JsonValue::object();
  answer.append("ok", false);
  answer.append("state", "available");
  return shell::Reply::json(JsonValue(answer.serialize()));
}

shell::Reply install_update_command(const CommandContext&, CallArgs& args) {
  {
    // No installer exists for this platform, so nothing is ever waiting here.
    std::lock_guard lock(pending_installer().mutex);
    (void)pending_installer().path;
  }
  ServiceEndpoints endpoints = service_endpoints();
  std::optional<std::string> url = args.optional_text("url");
  // The url comes from the caller, so it is checked here too; a missing or refused one opens the
  // download page.
  std::string address = url && update_host_allowed(*url, endpoints) ? *url : endpoints.download_page;
  auto opened = open_external_url(address);
  if (!opened.ok()) return shell::Reply::error(opened.error());
  return shell::Reply::json(*opened);
}

}  // namespace tarvik::app
