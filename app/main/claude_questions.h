// Questions to Claude through the Claude Code tool in print mode: its own tools off (or
// limited to reading the one image), in a private scratch folder removed afterwards, its
// known failures turned into the program's sentences.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"
#include "main/commands.h"

namespace tarvik::app {

inline constexpr std::string_view kClaudeCliFailed = "Claude CLI could not complete the request.";
inline constexpr std::string_view kClaudeTooOldForSafeMode =
    "This Claude Code version is too old for Tarvik's safe mode. Update Claude Code (run: claude update) and try "
    "again.";
inline constexpr std::string_view kClaudeProxyFailed = "Claude Code couldn't connect through its configured proxy.";
inline constexpr std::string_view kClaudeApiKeyRejected =
    "Claude Code rejected ANTHROPIC_API_KEY. Update or unset it to continue.";
inline constexpr std::string_view kClaudeSignedOut =
    "Claude is signed out. Sign in again to keep using your Claude plan.";
inline constexpr std::string_view kImagePreamble =
    "Read the image file snapshot.png in the current folder and follow these instructions:\n\n";
inline constexpr uint32_t kClaudeQuestionLimitSeconds = 300;

// The arguments after the command of one attempt.
std::vector<std::string> claude_question_arguments(bool safe_mode, bool with_image, std::string_view system_prompt,
                                                   bool batch);

// How a failed attempt is read.
enum class ClaudeFailure { Proxy, ApiKey, SignedOut, OptionsRefused, Other };
ClaudeFailure classify_claude_failure(std::string_view stdout_trimmed, std::string_view stderr_text, bool api_key_set);

// The answer text, or one sentence.
Result<std::string> run_claude_cli(std::string_view system_prompt, std::string_view question,
                                   const std::optional<Bytes>& image);

shell::Reply ask_claude_command(const CommandContext&, CallArgs&);
shell::Reply ask_claude_image_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
