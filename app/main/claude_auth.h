// The Claude Code tool (`claude`) that the user installed: finding it, the command that
// starts it, its version and sign-in state, sign-out, and the browser sign-in it runs
// itself (watched here, its address picked out of its output, one pasted code passed on,
// stopped on request, after its limit or when the program exits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "main/child_process.h"
#include "main/commands.h"

namespace tarvik::app {

inline constexpr std::string_view kGetClaudeCode = "Get Claude Code";
inline constexpr std::string_view kCouldNotCheckClaude = "Couldn't check Claude Code. Try again.";
inline constexpr std::string_view kUpdateClaude = "Update Claude Code to use it in Tarvik (run claude update)";
inline constexpr std::string_view kSignOutUnfinished = "Claude sign-out did not finish. Try again.";
inline constexpr std::string_view kClaudeSignInUnfinished = "Claude sign-in did not finish. Try again.";
inline constexpr std::string_view kClaudeSignInTimedOut = "Claude sign-in timed out. Try again.";
inline constexpr std::string_view kInvalidSignInCode = "Invalid sign-in code";
inline constexpr std::string_view kNoSignIn = "No sign-in in progress";
inline constexpr std::string_view kCodeAlreadySubmitted = "The code was already submitted";
inline constexpr uint32_t kClaudeRunLimitSeconds = 8;
inline constexpr uint64_t kClaudeSignInLimitMs = 300000;
inline constexpr size_t kSignInLineLimit = 8192;

struct ClaudeStatus {
  bool installed = false;
  bool logged_in = false;
  std::optional<std::string> version;
  std::optional<std::string> auth_method;
  bool subscription = false;
  std::optional<std::string> message;

  JsonValue to_json() const;
};

// The sign-in address rule's hosts and domain, the subscription host (build settings) and
// the sign-in's limit.
struct ClaudeSettings {
  std::vector<std::string> signin_hosts;
  std::string signin_domain;
  std::string subscription_host;
  uint64_t signin_limit_ms = kClaudeSignInLimitMs;
};
ClaudeSettings claude_settings();
// Test drivers: other hosts and a shorter sign-in limit for the run.
void set_claude_settings_for_test_driver(ClaudeSettings settings);

std::vector<std::string> claude_candidates();

struct ClaudeCommandLine {
  std::vector<std::string> argv;  // ready for the arguments
  bool batch = false;             // goes through a batch launcher
};
ClaudeCommandLine claude_command(const std::string& path);

// The tool with the arguments, empty input, both outputs captured, within 8 seconds.
Result<TimedRun> run_claude_command(const std::string& path, const std::vector<std::string>& args);

ClaudeStatus check_claude_candidates(const std::vector<std::string>& candidates);
std::optional<std::string> claude_tool_path();

bool is_claude_signed_out_text(std::string_view text);

// One output line of the sign-in (CR and LF already taken off) with its terminal escape
// sequences removed.
std::string strip_terminal_escapes(std::string_view line);
// The sign-in address that a cleaned line offers, when the address rule accepts it.
std::optional<std::string> accepted_sign_in_address(std::string_view line, const ClaudeSettings& settings);

// Stops a running sign-in (the exit flag also refuses later starts). Fails with the text
// of a failed stop.
Status cancel_claude_sign_in(bool exiting);

shell::Reply check_claude_command(const CommandContext&, CallArgs&);
shell::Reply claude_logout_command(const CommandContext&, CallArgs&);
shell::Reply claude_login_start_command(const CommandContext&, CallArgs&);
shell::Reply claude_login_state_command(const CommandContext&, CallArgs&);
shell::Reply claude_login_code_command(const CommandContext&, CallArgs&);
shell::Reply claude_login_cancel_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
