/*
 * Finds the command line tool on this machine, asks it whether the user is signed in, and drives
 * its browser sign-in as a child process. Candidate paths go through a status check, which records
 * the path that gave a usable answer; sign-in and sign-out repeat the check and then run that
 * path. A running sign-in is one shared object, held by the process-wide state, two output readers
 * and a watchdog, while later commands poll it, send it a code or cancel it. Where locks nest, the
 * order is the process-wide sign-in mutex, then child_mutex, then progress_mutex.
 */
#include "main/claude_auth.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "lib/utf8.h"
#include "main/utilities.h"
#include "main/web_url.h"
#include "shell/runtime.h"

#ifndef TARVIK_CLAUDE_SIGNIN_HOSTS
// A comma-separated list of exact host names, split at first use; a build may define its own.
#define TARVIK_CLAUDE_SIGNIN_HOSTS "claude.ai,console.anthropic.com,platform.claude.com"
#endif
#ifndef TARVIK_CLAUDE_SIGNIN_DOMAIN
// Names below this domain are accepted too, but not the bare domain, which would have to be in the
// list of hosts.
#define TARVIK_CLAUDE_SIGNIN_DOMAIN "anthropic.com"
#endif
#ifndef TARVIK_CLAUDE_SUBSCRIPTION_HOST
#define TARVIK_CLAUDE_SUBSCRIPTION_HOST "claude.ai"
#endif

namespace tarvik::app {
namespace {

using shell::Reply;

// Empty items are dropped: "a,,b" gives "a" and "b". A missing comma is treated as one at the end
// of the text, which puts i past the size and ends the loop.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t comma = text.find(',', i);
    if (comma == std::string_view::npos) comma = text.size();
    std::string item(text.substr(i, comma - i));
    if (!item.empty()) out.push_back(std::move(item));
    i = comma + 1;
  }
  return out;
}

struct SettingsState {
  std::mutex mutex;
  ClaudeSettings settings{split_list(TARVIK_CLAUDE_SIGNIN_HOSTS), TARVIK_CLAUDE_SIGNIN_DOMAIN,
                          TARVIK_CLAUDE_SUBSCRIPTION_HOST, kClaudeSignInLimitMs};
};
// The local static is built on first use, which C++ makes thread-safe, and is shared by the whole
// process.
SettingsState& settings_state() {
  static SettingsState state;
  return state;
}

// The two process-wide records of the status check, each under its own lock.
struct ToolRecord {
  std::mutex mutex;
  std::optional<std::string> path;
};
ToolRecord& tool_record() {
  static ToolRecord record;
  return record;
}

struct OutdatedRecord {
  std::mutex mutex;
  // Maps a tool's path to the version that was found too old there. A different version at the
  // same path no longer matches and is asked again.
  std::map<std::string, std::string> versions;
};
OutdatedRecord& outdated_record() {
  static OutdatedRecord record;
  return record;
}

// A variable that is unset or not valid UTF-8 gives nothing; one that is set but empty gives an
// empty string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string text(v);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// realpath resolves symbolic links and fails for a path that does not exist, so this also serves
// as an existence check.
std::optional<std::string> canonical_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Changes ASCII letters only, so the result does not depend on the locale and multi-byte
// characters stay whole.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

std::string decoded(const Bytes& bytes) { return sanitize_utf8(as_chars(bytes)); }

std::string trimmed(std::string_view text) { return trim_unicode_space(text); }

void record_tool_path(const std::string& path) {
  std::lock_guard lock(tool_record().mutex);
  tool_record().path = path;
}

}  // namespace

// Unset optionals are written as a default JsonValue rather than left out, so the same six keys
// are present in every answer.
JsonValue ClaudeStatus::to_json() const {
  JsonValue out = JsonValue::object();
  out.append("installed", installed);
  out.append("loggedIn", logged_in);
  out.append("version", version ? JsonValue(*version) : JsonValue());
  out.append("authMethod", auth_method ? JsonValue(*auth_method) : JsonValue());
  out.append("subscription", subscription);
  out.append("message", message ? JsonValue(*message) : JsonValue());
  return out;
}

// Returns a copy, so callers can use the settings after the lock is released.
ClaudeSettings claude_settings() {
  std::lock_guard lock(settings_state().mutex);
  return settings_state().settings;
}

void set_claude_settings_for_test_driver(ClaudeSettings settings) {
  std::lock_guard lock(settings_state().mutex);
  settings_state().settings = std::move(settings);
}

// Empty until a status check has got a boolean loggedIn from some tool.
std::optional<std::string> claude_tool_path() {
  std::lock_guard lock(tool_record().mutex);
  return tool_record().path;
}

// --- discovery and running -------------------------------------------------------------

std::vector<std::string> claude_candidates() {
  // The order is the order of preference, since the check stops at the first tool that answers:
  // the path that answered last, the user's own folders, the fixed system places, then PATH.
  std::vector<std::string> list;
  if (auto known = claude_tool_path()) list.push_back(*known);
  if (auto home = env_text("HOME")) list.push_back(*home + "/.local/bin/claude");
  if (auto profile = env_text("USERPROFILE")) list.push_back(*profile + "\\.local\\bin\\claude.exe");
  if (auto appdata = env_text("APPDATA")) list.push_back(*appdata + "\\npm\\claude.cmd");
  list.emplace_back("/opt/homebrew/bin/claude");
  list.emplace_back("/usr/local/bin/claude");
  if (auto path = env_text("PATH")) {
    // Only absolute entries: an empty or relative one would run whatever "claude" lies in
    // the working folder.
    for (const std::string& entry : [&] {
           std::vector<std::string> entries;
           size_t i = 0;
           // The <= lets a trailing colon produce a last empty entry, which the filter below skips
           // along with the other empty ones.
           while (i <= path->size()) {
             size_t colon = path->find(':', i);
             if (colon == std::string::npos) colon = path->size();
             entries.push_back(path->substr(i, colon - i));
             i = colon + 1;
           }
           return entries;
         }()) {
      if (entry.empty() || entry[0] != '/') continue;
      std::string candidate = path_join(entry, "claude");
      if (is_regular_file(candidate)) list.push_back(std::move(candidate));
    }
  }
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (auto& candidate : list) {
    // Two links to one file share a canonical path and are tried once. The path is kept as first
    // spelled, not resolved, so claude_command still sees the name and folder it was found under.
    auto canonical = canonical_path(candidate);
    if (!canonical) continue;
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == *canonical;
    if (dup) continue;
    seen.push_back(*canonical);
    out.push_back(std::move(candidate));
  }
  return out;
}

// Turns a path into the words to run. A .cmd or .bat wrapper is replaced by node with the script
// beside it when that script exists. Example: for "D:\npm\claude.cmd" the folder is "D:\npm" and
// the extension "cmd". The second field is true only when the batch file itself has to be run.
ClaudeCommandLine claude_command(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : lower(name.substr(dot + 1));
  if (ext == "cmd" || ext == "bat") {
    std::string cli = path_join(folder, "node_modules/@anthropic-ai/claude-code/cli.js");
    if (is_regular_file(cli)) {
      // The node.exe beside the wrapper is preferred; otherwise the bare name is left to the
      // system's program lookup.
      std::string node = path_join(folder, "node.exe");
      return {{is_regular_file(node) ? node : std::string("node.exe"), cli}, false};
    }
    return {{path}, true};
  }
  return {{path}, false};
}

// An error here means that the tool could not be started or run to its end, for example
// kTookTooLong. A tool that ends with a failing code is still an ok result, so callers check the
// status as well.
Result<TimedRun> run_claude_command(const std::string& path, const std::vector<std::string>& args) {
  ChildCommand command{claude_command(path).argv};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  // Its input is empty: a pipe closed at once, while one thread polls both outputs.
  TARVIK_ASSIGN(Child child, Child::start(command, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe));
  return run_child_with_input(child, {}, kClaudeRunLimitSeconds);
}

// --- the status check --------------------------------------------------------------------

ClaudeStatus check_claude_candidates(const std::vector<std::string>& candidates) {
  // Starts as not installed and stays so if no candidate can run --version. The first tool that
  // gives a boolean loggedIn ends the search; the others only decide which message is shown if
  // none does.
  ClaudeStatus status;
  const std::string subscription_host = claude_settings().subscription_host;
  for (const std::string& path : candidates) {
    auto version_run = run_claude_command(path, {"--version"});
    if (!version_run.ok() || !version_run->status.success()) continue;
    std::string version = trimmed(decoded(version_run->stdout_bytes));

    // The lock covers just the lookup, not the runs of the tool, which may take up to their time
    // limit and would block other checks.
    bool known_old = false;
    {
      std::lock_guard lock(outdated_record().mutex);
      auto it = outdated_record().versions.find(path);
      known_old = it != outdated_record().versions.end() && it->second == version;
    }
    bool too_old = known_old;
    if (!known_old) {
      auto query = run_claude_command(path, {"auth", "status", "--json"});
      if (!query.ok()) {
        // Running out of time counts as too old only for versions beginning with "0."; with
        // "1.0.3" the same timeout leads to kCouldNotCheckClaude.
        too_old = version.starts_with("0.") && query.error() == kTookTooLong;
      } else {
        // The output is parsed before the exit status is looked at, so a tool that reports
        // loggedIn and still ends with a failing code counts as having answered.
        auto parsed = json_parse(decoded(query->stdout_bytes));
        const JsonValue* logged = parsed.ok() && parsed->is_object() ? parsed->find("loggedIn") : nullptr;
        if (logged && logged->is_bool()) {
          record_tool_path(path);
          ClaudeStatus answer;
          answer.installed = true;
          answer.logged_in = logged->as_bool();
          answer.version = version;
          const JsonValue* method = parsed->find("authMethod");
          if (method && method->is_string()) {
            const std::string& m = method->as_string();
            answer.auth_method = m;
            // The test for an empty host is needed because find with an empty string matches
            // everywhere and would turn every method into a subscription.
            answer.subscription = (!subscription_host.empty() && m.find(subscription_host) != std::string::npos) ||
                                  m.find("subscription") != std::string::npos || m.find("oauth") != std::string::npos;
          }
          return answer;
        }
        if (!query->status.success()) {
          std::string text = decoded(query->stdout_bytes);
          // The space keeps the last word of one output from joining the first word of the other
          // and forming a false match.
          text += ' ';
          text += decoded(query->stderr_bytes);
          text = lower(text);
          bool refused =
              contains_any(text, {"unknown command", "unrecognized command", "unsupported command", "invalid command",
                                  "unknown option", "unrecognized option", "unsupported option"});
          // A refusal counts only if it also names what was asked for. "unknown option '--json'"
          // marks the tool as too old; an unknown option without either word leaves it as could
          // not be checked.
          too_old = refused && contains_any(text, {"auth", "--json"});
        }
      }
    }
    if (too_old) {
      if (!known_old) {
        std::lock_guard lock(outdated_record().mutex);
        outdated_record().versions[path] = version;
      }
      // A tool that could not be checked outweighs an outdated one, whichever comes first: this
      // line keeps its message, and the branch below overwrites an earlier kUpdateClaude. Version
      // and message thus describe the same tool.
      if (status.message && *status.message == kCouldNotCheckClaude) continue;
      status.installed = true;
      status.version = version;
      status.message = std::string(kUpdateClaude);
    } else {
      status.installed = true;
      status.version = version;
      status.message = std::string(kCouldNotCheckClaude);
    }
  }
  return status;
}

bool is_claude_signed_out_text(std::string_view text) {
  std::string l = lower(text);
  // Tested first, because a proxy's refusal can contain the same phrases: "407 failed to
  // authenticate" concerns the network, not the user's account. 407 is the HTTP status for
  // required proxy authentication.
  if (contains_any(l, {"proxy", "407"})) return false;
  return contains_any(l, {"failed to authenticate", "not logged in", "please run /login", "please run login",
                          "invalid api key", "oauth token expired", "oauth token has expired"});
}

// --- the sign-in ----------------------------------------------------------------------------

std::string strip_terminal_escapes(std::string_view line) {
  // Removes colour codes, hyperlinks and similar sequences, so that a search for plain text works:
  // "\x1b[1mvisit:\x1b[0m" becomes "visit:".
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != '\x1b') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      // A control sequence runs up to a final byte between '@' and '~', which is dropped too. One
      // that is cut off swallows the rest of the line.
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
      if (i < line.size()) ++i;
    } else if (i + 1 < line.size() && line[i + 1] == ']') {
      // An operating system command ends with BEL or with ESC and a backslash. For a hyperlink
      // this drops the hidden target and keeps the visible text between the two sequences.
      i += 2;
      while (i < line.size()) {
        if (line[i] == '\x07') {
          ++i;
          break;
        }
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // An escape of another kind loses just the ESC byte; what follows is kept as text.
      ++i;
    }
  }
  return out;
}

// Takes the first word after "visit:" and returns it only if it is an https address on an accepted
// host, without user name, password or port. Anything else gives nothing, so the caller simply
// goes on to the next line.
std::optional<std::string> accepted_sign_in_address(std::string_view line, const ClaudeSettings& settings) {
  size_t at = line.find("visit:");
  if (at == std::string_view::npos) return std::nullopt;
  // 6 is the length of "visit:".
  std::string_view rest = line.substr(at + 6);
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0;
  while (b < rest.size() && is_space(rest[b])) ++b;
  size_t e = b;
  while (e < rest.size() && !is_space(rest[e])) ++e;
  std::string_view word = rest.substr(b, e - b);
  // Removes punctuation that belongs to the sentence around the address, one character at a time:
  // a word ending in ")." loses both.
  while (!word.empty() && std::string_view(".,;)\"']>").find(word.back()) != std::string_view::npos)
    word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  for (size_t i = 0; i < word.size(); ++i) {
    auto u = static_cast<unsigned char>(word[i]);
    // Control characters reject the whole word instead of being removed, so the address handed on
    // is exactly what the tool printed.
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    // U+0080 to U+009F in UTF-8.
    if (u == 0xC2 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) <= 0x9F) return std::nullopt;
  }
  auto url = parse_web_url(word);
  if (!url.ok() || url->scheme != "https" || !url->host) return std::nullopt;
  // Text before an '@' can look like the host although the browser goes elsewhere, so addresses
  // with credentials are refused.
  if (!url->username.empty() || !url->password.empty() || url->port) return std::nullopt;
  const std::string& host = url->host->text;
  bool accepted = false;
  for (const auto& h : settings.signin_hosts) accepted = accepted || host == h;
  if (!settings.signin_domain.empty()) {
    // The leading dot makes the match end at a label boundary: a subdomain passes, while a longer
    // name that merely ends in the same letters does not.
    std::string suffix = "." + settings.signin_domain;
    accepted = accepted || (host.size() > suffix.size() && host.ends_with(suffix));
  }
  if (!accepted) return std::nullopt;
  return std::string(word);
}

namespace {

// One sign-in attempt, kept alive by shared pointers in the process-wide state and in its threads.
// It is created as running and goes to not running once; a new attempt gets a new object.
struct ClaudeSignIn {
  std::mutex progress_mutex;
  bool running = true;
  std::optional<std::string> url;
  std::optional<std::string> error;

  // Held across waiting and killing, so that the watchdog cannot reap the child while a cancel is
  // about to signal it.
  std::mutex child_mutex;
  Child child;

  std::mutex stdin_mutex;
  // The write end of the child's input. Submitting a code takes it and leaves -1; otherwise the
  // destructor closes it.
  int stdin_fd = -1;

  ~ClaudeSignIn() {
    if (stdin_fd >= 0) ::close(stdin_fd);
  }

  // Builds the answer under one lock, so running, url and error belong to the same moment.
  JsonValue state() {
    std::lock_guard lock(progress_mutex);
    JsonValue out = JsonValue::object();
    out.append("running", running);
    out.append("url", url ? JsonValue(*url) : JsonValue());
    out.append("error", error ? JsonValue(*error) : JsonValue());
    return out;
  }
};

struct SignInState {
  std::mutex mutex;
  std::shared_ptr<ClaudeSignIn> current;
  // Raised by each cancel. A start compares it before and after its status check to notice a
  // cancel that arrived when there was no child to kill yet.
  uint64_t generation = 0;
  // Never set back, so no sign-in starts once the program is on its way out.
  bool exiting = false;
};
SignInState& sign_in_state() {
  static SignInState state;
  return state;
}

// Has the same keys as ClaudeSignIn::state, so callers need not tell the two apart.
JsonValue idle_state() {
  JsonValue out = JsonValue::object();
  out.append("running", false);
  out.append("url", JsonValue());
  out.append("error", JsonValue());
  return out;
}

void read_sign_in_output(std::shared_ptr<ClaudeSignIn> sign_in, int fd, ClaudeSettings settings) {
  // Line and overlong outlive a single read, because a line may arrive in pieces. The thread owns
  // fd and runs until the pipe ends, which it does once all its writers are gone.
  std::string line;
  bool overlong = false;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      // Both characters end a line, so a prompt redrawn with '\r' is seen as well. The empty line
      // between "\r\n" is skipped below.
      if (c != '\r' && c != '\n') {
        // A line over the limit is discarded whole instead of cut, since a shortened address could
        // still pass the checks.
        if (line.size() < kSignInLineLimit)
          line.push_back(c);
        else
          overlong = true;
        continue;
      }
      if (!overlong && !line.empty()) {
        auto address = accepted_sign_in_address(strip_terminal_escapes(sanitize_utf8(line)), settings);
        if (address) {
          std::lock_guard lock(sign_in->progress_mutex);
          // The first accepted address from either output stays; the other reader may get here at
          // the same time, hence the lock.
          if (!sign_in->url) sign_in->url = std::move(*address);
        }
      }
      line.clear();
      overlong = false;
    }
  }
  ::close(fd);
}

void watch_sign_in(std::shared_ptr<ClaudeSignIn> sign_in, uint64_t limit_ms) {
  using Clock = std::chrono::steady_clock;
  // Polls the child until it exits, the limit passes or a cancel settles the attempt.
  const Clock::time_point start = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(sign_in->progress_mutex);
      if (!sign_in->running) return;
    }
    std::unique_lock child_lock(sign_in->child_mutex);
    std::optional<std::string> outcome;
    auto exited = sign_in->child.try_wait();
    if (!exited.ok()) {
      outcome = std::string(kClaudeSignInUnfinished);
    } else if (*exited) {
      // A successful exit leaves outcome empty, so not running without an error is how success
      // appears in the state.
      if (!sign_in->child.exit_status()->success()) outcome = std::string(kClaudeSignInUnfinished);
    } else {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (static_cast<uint64_t>(elapsed) < limit_ms) {
        // Released before sleeping; otherwise a cancel could hardly ever get at the child.
        child_lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      (void)kill_child_group(sign_in->child);
      outcome = std::string(kClaudeSignInTimedOut);
    }
    std::lock_guard lock(sign_in->progress_mutex);
    // Asked again under the lock: a cancel may have finished since the check at the top of the
    // loop. Its cleared error must not be replaced by the failure that the killed child reports.
    if (sign_in->running) {
      sign_in->running = false;
      sign_in->error = std::move(outcome);
    }
    return;
  }
}

// Threads of a sign-in hold it themselves; one that cannot start leaves the sign-in to
// the others (the watchdog, or a cancel).
template <typename F>
bool start_thread(F&& work) {
  // The std::thread constructor throws when the system has no thread to give. Nothing waits for a
  // detached thread, so the work has to own whatever it uses.
  try {
    std::thread(std::forward<F>(work)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Status cancel_claude_sign_in(bool exiting) {
  std::shared_ptr<ClaudeSignIn> sign_in;
  {
    SignInState& s = sign_in_state();
    std::lock_guard lock(s.mutex);
    // Counts even if no sign-in exists, so that a start still busy with its status check gives up
    // instead of launching after the cancel.
    ++s.generation;
    if (exiting) s.exiting = true;
    sign_in = s.current;
  }
  if (!sign_in) return {};
  std::lock_guard child_lock(sign_in->child_mutex);
  bool running;
  {
    std::lock_guard lock(sign_in->progress_mutex);
    running = sign_in->running;
  }
  // If the kill fails, the function returns here with running still true, so the cancel can be
  // tried again.
  if (running) TARVIK_TRY(kill_child_group(sign_in->child));
  std::lock_guard lock(sign_in->progress_mutex);
  sign_in->running = false;
  // A cancel is no failure: the state becomes not running without an error, and the watchdog then
  // leaves it alone.
  sign_in->error.reset();
  return {};
}

// --- commands -----------------------------------------------------------------------------

Reply check_claude_command(const CommandContext&, CallArgs&) {
  return Reply::json(check_claude_candidates(claude_candidates()).to_json());
}

Reply claude_logout_command(const CommandContext&, CallArgs&) {
  // The check comes first because it also records the path that the logout below uses.
  ClaudeStatus status = check_claude_candidates(claude_candidates());
  // With no tool, or one that is outdated or could not be checked, the caller gets the status with
  // its message rather than an error.
  if (!status.installed || status.message) return Reply::json(status.to_json());
  auto path = claude_tool_path();
  if (!path) return Reply::error(std::string(kGetClaudeCode));
  auto run = run_claude_command(*path, {"auth", "logout"});
  if (!run.ok()) return Reply::error(run.error());
  if (!run->status.success()) return Reply::error(std::string(kSignOutUnfinished));
  // Asks the same tool again, so the answer shows what the logout achieved instead of assuming it.
  return Reply::json(check_claude_candidates({*path}).to_json());
}

Reply claude_login_start_command(const CommandContext&, CallArgs&) {
  SignInState& s = sign_in_state();
  uint64_t generation;
  {
    std::lock_guard lock(s.mutex);
    if (s.current) {
      JsonValue state = s.current->state();
      if (state.get("running").as_bool()) return Reply::json(std::move(state));
    }
    // Remembered before the lock is released. The status check runs child processes and may be
    // slow, and holding the mutex meanwhile would block cancel and state requests.
    generation = s.generation;
  }
  ClaudeStatus status = check_claude_candidates(claude_candidates());
  if (!status.installed) return Reply::error(std::string(kGetClaudeCode));
  if (status.message) return Reply::error(*status.message);
  auto path = claude_tool_path();
  if (!path) return Reply::error(std::string(kGetClaudeCode));

  const ClaudeSettings settings = claude_settings();
  std::lock_guard lock(s.mutex);
  // A cancel or an exit during the status check ends the start here, before any child exists.
  if (s.exiting || s.generation != generation) return Reply::error(std::string(kClaudeSignInUnfinished));
  // Looked at a second time because another start may have got ahead during the status check; its
  // state is answered instead of launching a second child.
  if (s.current) {
    JsonValue state = s.current->state();
    if (state.get("running").as_bool()) return Reply::json(std::move(state));
  }
  ChildCommand command{claude_command(*path).argv};
  command.argv.insert(command.argv.end(), {"auth", "login", "--claudeai"});
  // Lets kill_child_group also reach processes that the tool itself has started.
  command.new_process_group = true;
  auto child = Child::start(command, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe);
  if (!child.ok()) return Reply::error(child.error());
  auto sign_in = std::make_shared<ClaudeSignIn>();
  // The descriptors are taken out before the child is moved: each output then belongs to its
  // reader, and the input to the code command or the destructor.
  int out_fd = child->take_stdout();
  int err_fd = child->take_stderr();
  sign_in->stdin_fd = child->take_stdin();
  sign_in->child = std::move(child).value();
  // A reader closes its own descriptor, so it is closed here only when its thread could not start.
  for (int fd : {out_fd, err_fd})
    if (!start_thread([sign_in, fd, settings] { read_sign_in_output(sign_in, fd, settings); })) ::close(fd);
  s.current = sign_in;
  if (!start_thread([sign_in, limit = settings.signin_limit_ms] { watch_sign_in(sign_in, limit); })) {
    // Without its watchdog the sign-in could outlive every limit: it ends here.
    std::lock_guard child_lock(sign_in->child_mutex);
    (void)kill_child_group(sign_in->child);
    std::lock_guard progress(sign_in->progress_mutex);
    sign_in->running = false;
    sign_in->error = std::string(kClaudeSignInUnfinished);
  }
  // The address is not known yet; callers get it by polling claude_login_state_command.
  JsonValue answer = idle_state();
  answer.set("running", true);
  return Reply::json(std::move(answer));
}

Reply claude_login_state_command(const CommandContext&, CallArgs&) {
  std::shared_ptr<ClaudeSignIn> sign_in;
  {
    std::lock_guard lock(sign_in_state().mutex);
    // Copying the shared pointer under the lock keeps the attempt alive even if a new start
    // replaces current in the meantime.
    sign_in = sign_in_state().current;
  }
  return Reply::json(sign_in ? sign_in->state() : idle_state());
}

Reply claude_login_code_command(const CommandContext&, CallArgs& args) {
  const std::string& code = args.text("code");
  std::string clean = trim_unicode_space(code);
  // The length is checked on the text as sent, before trimming. A line break inside would reach
  // the tool as the end of the code, so even a trailing one is refused.
  if (code.size() > 1024 || clean.empty() || code.find_first_of("\r\n") != std::string::npos)
    return Reply::error(std::string(kInvalidSignInCode));
  std::shared_ptr<ClaudeSignIn> sign_in;
  {
    std::lock_guard lock(sign_in_state().mutex);
    sign_in = sign_in_state().current;
  }
  if (!sign_in) return Reply::error(std::string(kNoSignIn));
  {
    std::lock_guard lock(sign_in->progress_mutex);
    if (!sign_in->running) return Reply::error(std::string(kNoSignIn));
  }
  int fd;
  {
    std::lock_guard lock(sign_in->stdin_mutex);
    // The exchange lets exactly one caller have the descriptor. A second submission finds -1 and
    // is told that a code was already sent.
    fd = std::exchange(sign_in->stdin_fd, -1);
  }
  if (fd < 0) return Reply::error(std::string(kCodeAlreadySubmitted));
  // The tool's prompt reads a line, so the code needs its line end.
  clean.push_back('\n');
  std::string_view left = clean;
  int err = 0;
  while (!left.empty()) {
    ssize_t w = ::write(fd, left.data(), left.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      err = errno;
      break;
    }
    // A pipe may take just part of the text: if 10 of 33 bytes were written, the next round sends
    // the remaining 23.
    left.remove_prefix(static_cast<size_t>(w));
  }
  ::close(fd);
  if (err) return Reply::error(os_error_text(err));
  return Reply::null();
}

Reply claude_login_cancel_command(const CommandContext&, CallArgs&) {
  // Passing false leaves exiting unset, so the user can start another sign-in afterwards.
  auto cancelled = cancel_claude_sign_in(false);
  if (!cancelled.ok()) return Reply::error(cancelled.error());
  return Reply::null();
}

}  // namespace tarvik::app
