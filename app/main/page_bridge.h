// Where the native side meets the page outside the commands: the navigation guard, the
// script hooks for menu actions and opened files, and the close handshake that holds a
// close or exit request back until the page has asked about unsaved work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace tarvik::app {

// The name of the shell plug-in that carries the navigation guard.
inline constexpr std::string_view kNavGuardName = "tarvik-nav-guard";

// The scripts evaluated in the main window's page; each does nothing without its hook.
std::string menu_action_script(std::string_view id);
inline constexpr std::string_view kOpenedFilesScript =
    "window.__tarvikOnNativeOpenFile && window.__tarvikOnNativeOpenFile();";
std::string close_request_script(uint32_t request_id);

// Answers whether the web view may load the address. Web and mail links are handed to
// `open_link` (the desktop's opener) and refused; everything else outside the program's
// own content is refused.
bool navigation_guard(std::string_view uri, const std::function<void(const std::string&)>& open_link);
// The guard as the shell's plug-in; links open on a worker, their result ignored.
shell::Plugin nav_guard_plugin();

void on_menu_event(shell::App& app, const std::string& id);
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
// The drop rule: each path goes through queue_open_file; when any made the queue longer
// and the page has drained it once, the page is told.
void queue_dropped_files(shell::App& app, const std::vector<std::string>& paths);

// Set once a close has been granted (or forced); never cleared.
extern std::atomic<bool> close_allowed;

using CloseClock = std::chrono::steady_clock;

struct PendingClose {
  CloseClock::time_point time;  // the request, or the page's last acknowledgement
  uint32_t request_id = 0;
  bool acked = false;
  bool waiting_for_choice = false;
};

// Starts a close request unless one is pending: the page is asked, and a watchdog starts.
void begin_close_handshake(shell::App& app);
// tarvik_close_ack: true when the request is the pending one; restarts its clock.
bool close_ack(uint32_t request_id, bool waiting_for_choice);
// tarvik_close_ready: only for the pending, acknowledged request; the program then exits.
void close_ready(shell::App* app, uint32_t request_id);
// tarvik_close_cancel: drops the pending request with this id.
void close_cancel(uint32_t request_id);
// The pending request, if any (for tests).
std::optional<PendingClose> pending_close();

// One wake-up of a request's watchdog.
enum class WatchdogStep { Continue, Stop, Expire };
// Stop when the request is no longer the pending one; Expire (the request is cleared and
// closing allowed) when the page is not waiting for a choice and more than 7 whole
// seconds have passed since the request's time.
WatchdogStep watchdog_step(uint32_t request_id, CloseClock::time_point now);
// The watchdog thread's body: wakes every 250 ms until its step is not Continue.
void close_request_watchdog(shell::App* app, uint32_t request_id);

}  // namespace tarvik::app
