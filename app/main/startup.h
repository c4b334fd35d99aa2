// The program's entry: the command line becomes a queue of PDFs to open, the
// application context is built, the shell is configured and its loop runs.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "shell/shell.h"

namespace tarvik::app {

inline constexpr std::string_view kProductName = "Tarvik";
std::string_view app_version();

// Queues the path when it names an existing regular file (links followed) with the
// extension "pdf" in any case and is not queued yet; anything else is dropped silently.
void queue_open_file(const std::string& path);
// The start-up rules for process arguments (the program's own name already removed):
// leading "file://" prefixes stripped, arguments beginning with "-" ignored.
void queue_arguments(const std::vector<std::string>& args);
// Number of queued paths (the drop handler compares it before and after queueing).
size_t open_file_queue_length();

// Set by the first tarvik_drain_open_files, never cleared.
extern std::atomic<bool> front_end_ready;

// tarvik_drain_open_files: parks every queued path and answers their records in order.
JsonValue drain_open_files();
// tarvik_app_info: {"version","platform","arch","location"}.
JsonValue app_info();

// Path component equality: "a//b.pdf" equals "a/b.pdf".
bool same_path(std::string_view a, std::string_view b);

// The window labelled main, or nothing once it is gone.
shell::Window* main_window(shell::App& app);

// The run-event handler: while the main window exists, an exit request is held back and
// goes through the close handshake until closing has been allowed.
void on_run_event(shell::App& app, shell::RunEvent& event);
// What the final exit does: a running Claude sign-in is cancelled (and later starts
// refused), the local model servers started here are stopped.
void run_exit_handling();

// The program's main routine; ends the process.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace tarvik::app
