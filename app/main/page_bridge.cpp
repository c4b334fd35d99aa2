/*
 * Connects the window to the page: menu choices and dropped files become scripts run in the page,
 * navigation is filtered, and closing waits for the page's consent. A close request records one
 * pending entry with a new id, sends the id to the page and starts a watchdog thread. The answer
 * comes back with that id through close_ack and then close_ready or close_cancel, and the watchdog
 * ends the request if the page stays silent. The entry is guarded by one mutex; close_allowed
 * tells the window handler to let the close through.
 */
#include "main/page_bridge.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "lib/json.h"
#include "main/startup.h"
#include "main/utilities.h"
#include "shell/ipc.h"
#include "shell/runtime.h"

namespace tarvik::app {

// Once true, a close request for the main window is no longer held back. Nothing here sets it to
// false again.
std::atomic<bool> close_allowed{false};

namespace {

constexpr auto kWatchdogPeriod = std::chrono::milliseconds(250);
constexpr long long kCloseLimitSeconds = 7;
// The host name under which the IPC channel is reached over plain http.
constexpr std::string_view kIpcHttpHost = "ipc.localhost";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The address's scheme in lower case, or nothing when it has none.
std::optional<std::string> uri_scheme(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(uri[0])) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = uri[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return lower_ascii(uri.substr(0, colon));
}

// The host of an address with an authority ("scheme://host..."), lower case; "" without one.
std::string uri_host(std::string_view uri, size_t scheme_length) {
  std::string_view rest = uri.substr(scheme_length + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information ends at the last @: "user@host:80" leaves "host:80", and the port is cut
  // below.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  // An IPv6 host holds colons of its own, so it ends at the bracket: "[::1]:80" gives "[::1]".
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return lower_ascii(host);
}

struct CloseState {
  std::mutex mutex;
  std::optional<PendingClose> pending;
};

CloseState& close_state() {
  static CloseState s;
  return s;
}

// Request ids count up from 1.
std::atomic<uint32_t> g_close_counter{1};

// Owns the pair it is given: copies it out and frees it before the loop starts.
void* watchdog_thread(void* data) {
  auto* args = static_cast<std::pair<shell::App*, uint32_t>*>(data);
  auto [app, id] = *args;
  delete args;
  close_request_watchdog(app, id);
  return nullptr;
}

void start_watchdog(shell::App* app, uint32_t request_id) {
  pthread_t thread;
  auto* args = new std::pair<shell::App*, uint32_t>(app, request_id);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&thread, &attr, watchdog_thread, args);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error code instead of setting errno. Without a watchdog a silent
  // page could hold the window open for good, so the process ends here.
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", os_error_text(rc).c_str());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace

// --- scripts --------------------------------------------------------------------------

std::string menu_action_script(std::string_view id) {
  // A JSON string is a double-quoted script literal with backslash escapes.
  std::string quoted = JsonValue(std::string(id)).serialize();
  // The && makes this do nothing while the page has not defined the function. For the id save the
  // call after the check reads window.__tarvikDispatchMenuAction("save").
  return "window.__tarvikDispatchMenuAction && window.__tarvikDispatchMenuAction(" + quoted + ");";
}

// If the page lacks the function, ?. does nothing and no acknowledgement follows, which leaves the
// close to the watchdog.
std::string close_request_script(uint32_t request_id) {
  return "window.__tarvikPrepareClose?.(" + std::to_string(request_id) + ")";
}

// --- navigation -----------------------------------------------------------------------

bool navigation_guard(std::string_view uri, const std::function<void(const std::string&)>& open_link) {
  // True lets the page navigate. Web and mail links are refused here and handed to open_link when
  // one is given; an address without a scheme, or with one not listed, is just refused.
  std::optional<std::string> scheme = uri_scheme(uri);
  if (!scheme) return false;
  const std::string& s = *scheme;
  if (s == "data" || s == "blob" || s == "about" || s == shell::kAssetScheme) return true;
  // The program's own host names count only under its own schemes: a link to a server on
  // this computer (http://localhost:8080/) must not replace the page.
  if (s == shell::kIpcScheme) {
    std::string host = uri_host(uri, s.size());
    if (host == shell::kLocalHost || host == kIpcHttpHost) return true;
  }
  if (s == "http" || s == "https" || s == "mailto") {
    if (open_link) open_link(std::string(uri));
    return false;
  }
  return false;
}

shell::Plugin nav_guard_plugin() {
  shell::Plugin plugin;
  plugin.name = std::string(kNavGuardName);
  plugin.on_navigation = [](const std::string& uri) {
    return navigation_guard(uri, [](const std::string& link) {
      // The opener waits for a child program; the loop must not.
      shell::spawn_blocking([link] { (void)open_external_url(link); });
    });
  };
  return plugin;
}

// --- menu and window events ---------------------------------------------------------

void on_menu_event(shell::App& app, const std::string& id) {
  if (shell::Window* w = main_window(app)) w->eval(menu_action_script(id));
}

void queue_dropped_files(shell::App& app, const std::vector<std::string>& paths) {
  // The queue may not grow for a path, so its length shows whether there is anything new to
  // announce. One script covers the whole drop.
  bool grew = false;
  for (const std::string& path : paths) {
    size_t before = open_file_queue_length();
    queue_open_file(path);
    grew |= open_file_queue_length() > before;
  }
  // Before the page's first drain the files simply wait for it.
  if (!grew || !front_end_ready.load()) return;
  if (shell::Window* w = main_window(app)) w->eval(std::string(kOpenedFilesScript));
}

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::FilesDropped:
      queue_dropped_files(app, event.paths);
      break;
    case shell::WindowEventKind::CloseRequested:
      if (window.label() == "main" && !close_allowed.load()) {
        event.prevent_close = true;
        begin_close_handshake(app);
      }
      break;
  }
}

// --- the close handshake -------------------------------------------------------------

void begin_close_handshake(shell::App& app) {
  uint32_t id = 0;
  {
    CloseState& s = close_state();
    std::lock_guard lock(s.mutex);
    // A second click on the close button must not start another request or restart the clock.
    if (s.pending) return;
    id = g_close_counter.fetch_add(1);
    // Stored before the script runs, so that a quick answer finds its request.
    s.pending = PendingClose{CloseClock::now(), id, false, false};
  }
  if (shell::Window* w = main_window(app)) {
    w->eval(close_request_script(id));
    start_watchdog(&app, id);
    return;
  }
  // With no main window there is no page to ask. The flag goes first, so a close request raised by
  // the exit is let through.
  close_allowed.store(true);
  app.exit(0);
}

// False means the id is out of date. Each accepted acknowledgement restarts the clock, so the page
// can report that the user is choosing and later report again to be timed from then.
bool close_ack(uint32_t request_id, bool waiting_for_choice) {
  CloseState& s = close_state();
  std::lock_guard lock(s.mutex);
  if (!s.pending || s.pending->request_id != request_id) return false;
  s.pending->acked = true;
  s.pending->waiting_for_choice = waiting_for_choice;
  s.pending->time = CloseClock::now();
  return true;
}

void close_ready(shell::App* app, uint32_t request_id) {
  {
    CloseState& s = close_state();
    std::lock_guard lock(s.mutex);
    if (!s.pending || s.pending->request_id != request_id || !s.pending->acked) return;
    s.pending.reset();
    close_allowed.store(true);
  }
  // Called outside the lock, so exit may lead back into code that takes it.
  if (app) app->exit(0);
}

// The watchdog sees the missing entry at its next step and stops; a later close gets a new id.
void close_cancel(uint32_t request_id) {
  CloseState& s = close_state();
  std::lock_guard lock(s.mutex);
  if (s.pending && s.pending->request_id == request_id) s.pending.reset();
}

std::optional<PendingClose> pending_close() {
  CloseState& s = close_state();
  std::lock_guard lock(s.mutex);
  return s.pending;
}

WatchdogStep watchdog_step(uint32_t request_id, CloseClock::time_point now) {
  CloseState& s = close_state();
  std::lock_guard lock(s.mutex);
  if (!s.pending || s.pending->request_id != request_id) return WatchdogStep::Stop;
  if (s.pending->waiting_for_choice) return WatchdogStep::Continue;
  // The cast drops fractions: 7.9 seconds count as 7 and continue, so the request expires from 8.0
  // seconds on.
  long long whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - s.pending->time).count();
  if (whole_seconds <= kCloseLimitSeconds) return WatchdogStep::Continue;
  // Cleared under the same lock as the check, so a late close_ready finds nothing and does not ask
  // for a second exit.
  s.pending.reset();
  close_allowed.store(true);
  return WatchdogStep::Expire;
}

void close_request_watchdog(shell::App* app, uint32_t request_id) {
  for (;;) {
    std::this_thread::sleep_for(kWatchdogPeriod);
    WatchdogStep step = watchdog_step(request_id, CloseClock::now());
    if (step == WatchdogStep::Continue) continue;
    // The application is driven from its own thread only.
    if (step == WatchdogStep::Expire) shell::post_to_main([app] { app->exit(0); });
    return;
  }
}

}  // namespace tarvik::app
