/*
 * Finds a model server on the loopback address, starts one on request and passes chat requests to
 * it, with curl and lsof run as child processes. Listing, starting and chatting each begin with a
 * fresh probe, so no found server is remembered between calls. The probe turns HTTP answers into
 * model lists and returns the first server that offers a usable model. Servers started here go
 * into a mutex-guarded list of children, which the stop command empties and kills; a server that
 * was already running never enters that list.
 */
#include "main/local_models.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "lib/utf8.h"
#include "main/child_process.h"
#include "main/utilities.h"
#include "shell/runtime.h"

namespace tarvik::app {
namespace {

using shell::Reply;

constexpr uint32_t kProbeRunLimitSeconds = 5;  // curl's own limit is 2 s

// The mutex guards children: registering and stopping both lock it first. An entry stays until the
// next stop, even if its server has exited by itself.
struct ServerList {
  std::mutex mutex;
  std::vector<Child> children;
};
ServerList& local_server_processes() {
  static ServerList list;
  return list;
}

// One start at a time: two overlapping starts would each start a server.
std::mutex& start_mutex() {
  static std::mutex m;
  return m;
}

// stat follows symbolic links, so a dangling link counts as missing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Directories often carry the execute bit too, so access alone would accept a folder with the
// program's name.
bool is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first of the fixed paths that exists, else the program on PATH (absolute entries only).
std::optional<std::string> find_program(std::initializer_list<const char*> fixed, std::string_view name) {
  for (const char* p : fixed)
    if (exists(p)) return std::string(p);
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view list(path);
  size_t i = 0;
  // The <= form visits an empty tail once and still ends: for "/usr/bin:/bin" (13 characters)
  // entries start at 0 and 9, then i becomes 14.
  while (i <= list.size()) {
    size_t colon = list.find(':', i);
    if (colon == std::string_view::npos) colon = list.size();
    std::string_view entry = list.substr(i, colon - i);
    i = colon + 1;
    if (entry.empty() || entry[0] != '/') continue;
    std::string candidate = path_join(entry, name);
    if (is_program(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string trimmed(std::string_view text) { return std::string(trim_engine_white_space(text)); }

// GET with curl, without proxies, within 2 seconds; nothing on any failure.
std::optional<std::string> probe_get(const std::string& url) {
  ChildCommand command{{"curl", "--noproxy", "*", "-fsSL", "--max-time", "2", url}};
  // An empty input (closed at once) and one thread polling both outputs: a probe's own cost
  // stays near curl's.
  auto child = Child::start(command, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe);
  if (!child.ok()) return std::nullopt;
  auto run = run_child_with_input(*child, {}, kProbeRunLimitSeconds);
  // With -f curl exits non-zero for HTTP status 400 and above, so an unrelated server that answers
  // 404 counts as no answer.
  if (!run.ok() || !run->status.success()) return std::nullopt;
  return std::string(as_chars(run->stdout_bytes));
}

// Whether some process's name begins with the prefix, as lsof's -c selects them; unknown
// (true) when /proc cannot be read. lsof reads every process's files, so it is run only
// when it can find something.
bool process_named(std::string_view prefix) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string path = "/proc/";
    path += e->d_name;
    path += "/comm";
    FILE* f = std::fopen(path.c_str(), "re");
    // A process can end between readdir and fopen, so a missing comm file is skipped and the scan
    // goes on.
    if (!f) continue;
    char name[64] = {};
    bool read = std::fgets(name, sizeof name, f) != nullptr;
    std::fclose(f);
    // fgets keeps the newline after the name; a prefix test is not disturbed by it, an equality
    // test would be.
    if (read && std::string_view(name).starts_with(prefix)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

std::string base_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

void register_local_server(Child child) {
  std::lock_guard lock(local_server_processes().mutex);
  local_server_processes().children.push_back(std::move(child));
}

// A server child: its own process group (Ollama starts runners of its own), the null
// device for its three streams.
void start_server(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env) {
  ChildCommand command{std::move(argv)};
  command.add_env = std::move(env);
  command.new_process_group = true;
  auto child = Child::start(command, ChildStdio::Null, ChildStdio::Null, ChildStdio::Null);
  // A failed start is not reported from here; start_ollama_command notices it only by its probes
  // finding nothing.
  if (child.ok()) register_local_server(std::move(child).value());
}

// Has the "models" key of models_json but no protocol or port, since there is no server to
// describe.
JsonValue no_server_answer(bool managed) {
  JsonValue out = JsonValue::object();
  out.append("models", JsonValue::array());
  out.append("managedAvailable", managed);
  return out;
}

std::string data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and ~/.local/share
  // is used.
  if (xdg && xdg[0] == '/') return xdg;
  return path_join(path_join(home_dir(), ".local"), "share");
}

// Goes through local_ai_dir, so even this lookup can rename the old data directory.
std::string private_ollama() { return path_join(local_ai_dir(), "runtime/v0.40.13/ollama"); }

std::optional<std::string> system_ollama() {
  return find_program({"/opt/homebrew/bin/ollama", "/usr/local/bin/ollama"}, "ollama");
}

}  // namespace

// Keys are appended in the order in which the JSON text shows them. managedAvailable is plainly
// true here; it is worked out only when no server was found.
std::string LocalServer::models_json() const {
  JsonValue list = JsonValue::array();
  for (const auto& m : models) {
    JsonValue item = JsonValue::object();
    item.append("id", m.id);
    item.append("name", m.name);
    item.append("port", static_cast<uint64_t>(m.port));
    item.append("protocol", m.protocol);
    list.push_back(std::move(item));
  }
  JsonValue out = JsonValue::object();
  out.append("models", std::move(list));
  out.append("protocol", kind);
  out.append("port", static_cast<uint64_t>(port));
  out.append("managedAvailable", true);
  return out.serialize();
}

// Both kinds of slash separate, on every platform. "/m/Qwen3-8B.gguf" becomes "Qwen3-8B.gguf",
// then "Qwen3-8B"; "/m/" leaves an empty name, so the whole id comes back. A mixed-case ending
// such as ".Gguf" stays.
std::string model_display_name(std::string_view id) {
  size_t slash = id.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? id : id.substr(slash + 1);
  if (name.ends_with(".gguf") || name.ends_with(".GGUF")) name.remove_suffix(5);
  return name.empty() ? std::string(id) : std::string(name);
}

// A wrong outer shape gives an empty list, which the probe treats like no server, while a bad
// single entry is only skipped.
std::vector<LocalModel> read_openai_models(std::string_view body, uint16_t port) {
  std::vector<LocalModel> out;
  auto parsed = json_parse(body);
  if (!parsed.ok() || !parsed->is_object()) return out;
  const JsonValue* data = parsed->find("data");
  if (!data || !data->is_array()) return out;
  for (const JsonValue& item : data->items()) {
    if (!item.is_object()) continue;
    const JsonValue* id = item.find("id");
    // A missing or non-string id falls back to the name, so {"id":7,"name":"n"} is listed as "n".
    if (!id || !id->is_string()) id = item.find("name");
    if (!id || !id->is_string()) continue;
    std::string text = trimmed(id->as_string());
    if (text.empty() || text.ends_with(":cloud") || (text.size() >= 4 && text.starts_with("http"))) continue;
    out.push_back({text, model_display_name(text), port, "openai"});
  }
  return out;
}

// Unlike the OpenAI reader, this one has no second key to fall back on and shows the id unchanged,
// since a tag such as "llama3:8b" is not a file path.
std::vector<LocalModel> read_ollama_models(std::string_view body, uint16_t port) {
  std::vector<LocalModel> out;
  auto parsed = json_parse(body);
  if (!parsed.ok() || !parsed->is_object()) return out;
  const JsonValue* models = parsed->find("models");
  if (!models || !models->is_array()) return out;
  for (const JsonValue& item : models->items()) {
    const JsonValue* name = item.is_object() ? item.find("name") : nullptr;
    if (!name || !name->is_string()) continue;
    std::string text = trimmed(name->as_string());
    if (text.empty() || text.ends_with(":cloud")) continue;
    out.push_back({text, text, port, "ollama"});
  }
  return out;
}

// Takes what follows the last colon of each line, which also suits IPv6: "n[::1]:+11501" gives
// "+11501", then 11501. Process and descriptor lines such as "p123" have no colon and drop out.
void add_lsof_ports(std::string_view output, std::vector<uint16_t>& ports) {
  size_t i = 0;
  while (i < output.size()) {
    size_t end = output.find('\n', i);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(i, end - i);
    i = end + 1;
    size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::string_view text = trim_engine_white_space(line.substr(colon + 1));
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    // Five digits give at most 99999, which fits uint32_t, so the range test below sees the true
    // number: 70000 is refused instead of being cast to 4464.
    if (text.empty() || text.size() > 5) continue;
    uint32_t value = 0;
    bool digits = true;
    for (char c : text) {
      digits = digits && c >= '0' && c <= '9';
      // For a non-digit the unsigned arithmetic may wrap, which is well defined, and digits then
      // discards the value.
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (!digits || value > 65535) continue;
    auto port = static_cast<uint16_t>(value);
    bool known = false;
    // The caller's ports count as known, so a listener on 11434 is not probed a second time.
    for (uint16_t p : ports) known = known || p == port;
    if (!known) ports.push_back(port);
  }
}

// Order decides which server is used when several run: 8080, 1234, 11434, 11435, then the ports
// lsof adds. A server that answers without a usable model is passed over and the search goes on.
std::optional<LocalServer> probe_local_model_servers() {
  for (uint16_t port : {uint16_t{8080}, uint16_t{1234}}) {
    auto body = probe_get(base_url(port) + "/v1/models");
    if (!body) continue;
    auto models = read_openai_models(*body, port);
    if (!models.empty()) return LocalServer{base_url(port), "openai", port, std::move(models)};
  }
  std::vector<uint16_t> ports{11434, 11435};
  // "-a": the selections together, not any one of them (every listening port).
  ChildCommand lsof{{"lsof", "-a", "-nP", "-c", "ollama", "-iTCP", "-sTCP:LISTEN", "-Fn"}};
  // Both arms need the type Result<Child>, so "no process" is expressed as a failure. Its text is
  // not reported; it only skips lsof and leaves the two fixed ports.
  auto child = process_named("ollama") ? Child::start(lsof, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe)
                                       : Result<Child>(fail("no Ollama process"));
  if (child.ok()) {
    auto run = run_child_with_input(*child, {}, kProbeRunLimitSeconds);
    if (run.ok()) add_lsof_ports(as_chars(run->stdout_bytes), ports);
  }
  for (uint16_t port : ports) {
    auto body = probe_get(base_url(port) + "/api/tags");
    if (!body) continue;
    auto models = read_ollama_models(*body, port);
    if (!models.empty()) return LocalServer{base_url(port), "ollama", port, std::move(models)};
  }
  return std::nullopt;
}

// Not a pure lookup: when only the old directory exists it is renamed to the new name. If the
// rename fails the old path is returned, so the data in it is still found. The returned directory
// need not exist.
std::string local_ai_dir() {
  std::string base = data_home();
  std::string dir = path_join(base, "Tarvik Local AI");
  if (!exists(dir)) {
    std::string old = path_join(base, "DurereZAD Local AI");
    if (exists(old) && ::rename(old.c_str(), dir.c_str()) != 0) return old;
  }
  return dir;
}

// The folders are tried in order, without their subfolders. Within one folder the first match in
// readdir order wins, and that order is not sorted.
std::optional<std::string> find_gguf_model() {
  std::string home = home_dir();
  for (const char* sub : {"Models", "Library/Caches/llama.cpp", ".cache/llama.cpp"}) {
    std::string folder = path_join(home, sub);
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // The lower-case copy serves only the tests below; the path needs the name as stored,
      // because file systems can be case-sensitive.
      std::string low = name;
      for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // In llama.cpp naming an mmproj file holds a multimodal projector, which cannot be served as
      // a model by itself.
      if (!low.ends_with(".gguf") || low.find("mmproj") != std::string::npos) continue;
      std::string path = path_join(folder, name);
      struct stat st {};
      // The size must exceed 100 MiB; a file of exactly 104857600 bytes is refused.
      if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMinimumModelBytes) {
        found = path;
        break;
      }
    }
    ::closedir(d);
    if (found) return found;
  }
  return std::nullopt;
}

std::optional<std::string> find_llama_server() {
  return find_program({"/opt/homebrew/bin/llama-server", "/usr/local/bin/llama-server"}, "llama-server");
}

void stop_local_servers() {
  std::vector<Child> children;
  {
    std::lock_guard lock(local_server_processes().mutex);
    // Swapping the list out keeps the lock short: the kills run without it, so registering a
    // server need not wait for them. A second stop finds an empty list.
    children.swap(local_server_processes().children);
  }
  for (Child& child : children) (void)kill_child_group(child);
}

uint64_t system_memory_gb() {
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    // The space in the format matches the whole run of padding before the number.
    if (std::sscanf(line, "MemTotal: %llu kB", &v) == 1) {
      kib = v;
      break;
    }
  }
  std::fclose(f);
  // MemTotal is in KiB and 1048576 KiB make one GiB: 16300000 gives 17348575 / 1048576 = 16. With
  // no MemTotal line kib stays 0 and so does the result.
  return (kib + 1048575) / 1048576;
}

// --- commands -----------------------------------------------------------------------------

Reply list_local_models_command(const CommandContext&, CallArgs&) {
  if (auto server = probe_local_model_servers()) return Reply::text(server->models_json());
  bool managed = (find_llama_server() && find_gguf_model()) || exists(private_ollama()) || system_ollama();
  return Reply::text(no_server_answer(managed).serialize());
}

Reply start_ollama_command(const CommandContext&, CallArgs&) {
  // Held through the wait below, so a second caller blocks and then normally finds the first
  // caller's server with its own probe.
  std::lock_guard start_lock(start_mutex());
  if (auto server = probe_local_model_servers()) return Reply::text(server->models_json());
  auto llama = find_llama_server();
  auto model = llama ? find_gguf_model() : std::nullopt;
  const std::string models_dir = path_join(local_ai_dir(), "models");
  if (llama && model) {
    // Port 8080 is the first one probed. The alias given with -a makes the server list the short
    // display name instead of the file's path.
    start_server({*llama, "-m", *model, "-a", model_display_name(*model), "--no-mmproj", "-c", "16384", "-ngl", "99",
                  "--host", "127.0.0.1", "--port", "8080"},
                 {});
  } else if (exists(private_ollama()) && is_dir(models_dir)) {
    // Port 11435 keeps this instance clear of Ollama's default 11434, and the probe has it in its
    // fixed list.
    start_server({private_ollama(), "serve"}, {{"OLLAMA_HOST", "127.0.0.1:11435"}, {"OLLAMA_MODELS", models_dir}});
  } else if (auto ollama = system_ollama()) {
    std::vector<std::pair<std::string, std::string>> env;
    if (is_dir(models_dir)) env.emplace_back("OLLAMA_MODELS", models_dir);
    start_server({*ollama, "serve"}, std::move(env));
  }
  // Waits at least 32 × 250 ms = 8 s in all, plus the time of the probes. A started server stays
  // registered after a timeout, so it can still be stopped.
  for (int i = 0; i < 32; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (auto server = probe_local_model_servers()) return Reply::text(server->models_json());
  }
  return Reply::error(std::string(kNoLocalServer));
}

Reply local_chat_command(const CommandContext&, CallArgs& args) {
  auto server = probe_local_model_servers();
  // Without a server the request still goes to port 8080, so curl's own connection error becomes
  // the reply.
  std::string url = server ? server->base_url : base_url(8080);
  url += server && server->kind == "ollama" ? "/api/chat" : "/v1/chat/completions";
  // "@-" makes curl read the body from its standard input, which keeps a long conversation out of
  // the argument list, and --data-binary sends it with its line breaks intact.
  ChildCommand command{{"curl", "--noproxy", "*", "-fsSL", "--max-time", "180", "-X", "POST", "-H",
                        "Content-Type: application/json", "--data-binary", "@-", url}};
  auto child = Child::start(command, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe);
  if (!child.ok()) return Reply::error("Failed to invoke curl for Local AI: " + child.error());
  auto run = run_child_with_input(*child, as_bytes(args.text("body")), kLocalChatLimitSeconds);
  if (!run.ok()) return Reply::error(run.error());
  if (run->status.success()) return Reply::text(sanitize_utf8(as_chars(run->stdout_bytes)));
  // -sS hides the progress meter but keeps error messages, so stderr holds just the reason; the
  // fixed text covers an empty one.
  std::string err = trimmed(sanitize_utf8(as_chars(run->stderr_bytes)));
  return Reply::error(err.empty() ? std::string(kLocalRequestFailed) : err);
}

Reply stop_local_command(const CommandContext&, CallArgs&) {
  stop_local_servers();
  return Reply::json(true);
}

Reply system_memory_gb_command(const CommandContext&, CallArgs&) { return Reply::json(system_memory_gb()); }

}  // namespace tarvik::app
