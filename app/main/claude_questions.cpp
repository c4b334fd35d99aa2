/*
 * Asks Claude one question by running the installed tool once per attempt and reading its standard
 * output as the answer. Each candidate path gets up to two attempts, the first with the safe-mode
 * options and the second without them, which happens only after the tool refused an option. A
 * failed attempt is classified from its output: proxy, API key and sign-in failures end the
 * question, anything else moves on to the next candidate. All attempts share one scratch folder as
 * working directory.
 */
#include "main/claude_questions.h"

#include <cstdlib>
#include <filesystem>

#include "lib/utf8.h"
#include "main/child_process.h"
#include "main/claude_auth.h"
#include "main/utilities.h"
#include "shell/runtime.h"

namespace tarvik::app {
namespace {

using shell::Reply;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The scratch folder goes with everything in it when the question ends.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    if (path.empty()) return;
    // With the error code, a failed removal is ignored instead of throwing a filesystem error out
    // of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::vector<std::string> claude_question_arguments(bool safe_mode, bool with_image, std::string_view system_prompt,
                                                   bool batch) {
  std::vector<std::string> args{"-p"};
  if (safe_mode) args.insert(args.end(), {"--restricted", "--no-session-persistence"});
  if (with_image) {
    // Only the one file may be read, relative to the working folder (the scratch folder).
    args.insert(args.end(), {"--tools", "Read", "--strict-mcp-config", "--permission-mode", "dontAsk", "--allowedTools",
                             "Read(./snapshot.png)"});
  } else {
    args.insert(args.end(), {"--tools", "", "--strict-mcp-config", "--permission-mode", "dontAsk"});
  }
  // The trimmed copy only decides whether there is a prompt; the text itself is passed on with its
  // outer spaces.
  if (!trim_unicode_space(system_prompt).empty()) {
    std::string prompt(system_prompt);
    // A line break would end the command line of a batch launcher. Each CR and LF becomes one
    // space, so "a\r\nb" turns into "a", two spaces and "b".
    if (batch)
      for (char& c : prompt)
        if (c == '\r' || c == '\n') c = ' ';
    args.emplace_back("--system-prompt");
    args.push_back(std::move(prompt));
  }
  return args;
}

// The order of the tests decides mixed output: a proxy failure may also mention the API key, and
// the key phrase also counts as signed-out wording, so the narrower readings come first.
ClaudeFailure classify_claude_failure(std::string_view stdout_trimmed, std::string_view stderr_text, bool api_key_set) {
  const std::string out = lower(stdout_trimmed), err = lower(stderr_text);
  for (const std::string* t : {&out, &err})
    if (has(*t, "proxy") && (has(*t, "auth") || has(*t, "407"))) return ClaudeFailure::Proxy;
  for (const std::string* t : {&out, &err})
    if (has(*t, "invalid api key") && (has(*t, "anthropic_api_key") || api_key_set) && !has(*t, "proxy"))
      return ClaudeFailure::ApiKey;
  if (is_claude_signed_out_text(out) || is_claude_signed_out_text(err)) return ClaudeFailure::SignedOut;
  if (has(err, "unknown option") || has(err, "unknown argument") || has(err, "unrecognized"))
    return ClaudeFailure::OptionsRefused;
  return ClaudeFailure::Other;
}

Result<std::string> run_claude_cli(std::string_view system_prompt, std::string_view question,
                                   const std::optional<Bytes>& image) {
  ScratchFolder scratch;
  scratch.path = path_join(app_temp_dir("claude"), unique_token());
  TARVIK_TRY(create_private_dir(scratch.path));
  std::string input;
  if (image) {
    // The name must stay the same as in the allowed Read rule and in kImagePreamble, and relative
    // to the working folder set below.
    TARVIK_TRY(write_private_file(path_join(scratch.path, "snapshot.png"), *image));
    input = kImagePreamble;
  }
  input.append(question);

  std::vector<std::string> candidates = claude_candidates();
  if (candidates.empty()) return fail(std::string(kClaudeCliFailed));
  const bool api_key_set = std::getenv("ANTHROPIC_API_KEY") != nullptr;
  bool refused = false;
  for (const std::string& path : candidates) {
    // Attempt 0 asks for safe mode, attempt 1 leaves it out.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ClaudeCommandLine line = claude_command(path);
      ChildCommand command{line.argv};
      auto args = claude_question_arguments(attempt == 0, image.has_value(), system_prompt, line.batch);
      command.argv.insert(command.argv.end(), args.begin(), args.end());
      command.working_dir = scratch.path;
      auto child = Child::start(command, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe);
      if (!child.ok()) break;
      TARVIK_ASSIGN(TimedRun run, run_child_with_input(*child, as_bytes(input), kClaudeQuestionLimitSeconds));
      std::string out = trim_unicode_space(sanitize_utf8(as_chars(run.stdout_bytes)));
      // A successful exit with blank output is no answer and goes through the failure reading
      // below.
      if (run.status.success() && !out.empty()) return out;
      std::string err = sanitize_utf8(as_chars(run.stderr_bytes));
      switch (classify_claude_failure(out, err, api_key_set)) {
        case ClaudeFailure::Proxy: return fail(std::string(kClaudeProxyFailed));
        case ClaudeFailure::ApiKey: return fail(std::string(kClaudeApiKeyRejected));
        case ClaudeFailure::SignedOut: return fail(std::string(kClaudeSignedOut));
        // Inside the switch, continue belongs to the attempt loop and starts the next attempt,
        // while the break of Other leaves just the switch and the break after it gives up this
        // candidate.
        case ClaudeFailure::OptionsRefused: refused = true; continue;
        case ClaudeFailure::Other: break;
      }
      break;
    }
  }
  // One refusal at any candidate is enough for the update message, even if a later candidate
  // failed in another way.
  return fail(std::string(refused ? kClaudeTooOldForSafeMode : kClaudeCliFailed));
}

Reply ask_claude_command(const CommandContext&, CallArgs& args) {
  auto answer = run_claude_cli(args.text("system"), args.text("prompt"), std::nullopt);
  if (!answer.ok()) return Reply::error(answer.error());
  return Reply::text(std::move(answer).value());
}

Reply ask_claude_image_command(const CommandContext&, CallArgs& args) {
  // The body carries the image bytes, so the question travels in a header.
  std::string question = args.header("x-tarvik-prompt").value_or("");
  auto answer = run_claude_cli("", question, std::optional<Bytes>(std::move(args.body)));
  if (!answer.ok()) return Reply::error(answer.error());
  return Reply::text(std::move(answer).value());
}

}  // namespace tarvik::app
