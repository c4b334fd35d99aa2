/*
 * Pins down the argument list and the reading of failed attempts, both plain functions that need
 * no installed tool. The argument cases compare whole lists or the last element, so order counts
 * as well as content.
 */
#include "main/claude_questions.h"

#include <gtest/gtest.h>

namespace tarvik::app {
namespace {

using Args = std::vector<std::string>;

TEST(ClaudeQuestion, Arguments) {
  EXPECT_EQ(claude_question_arguments(true, false, "Be brief.", false),
            (Args{"-p", "--restricted", "--no-session-persistence", "--tools", "", "--strict-mcp-config",
                  "--permission-mode", "dontAsk", "--system-prompt", "Be brief."}));
  // Without safe mode the two options after -p are gone, and a system prompt of spaces adds no
  // --system-prompt at all.
  EXPECT_EQ(claude_question_arguments(false, true, "   ", false),
            (Args{"-p", "--tools", "Read", "--strict-mcp-config", "--permission-mode", "dontAsk", "--allowedTools",
                  "Read(./snapshot.png)"}));
  // The system prompt is one argument, untrimmed; a batch launcher gets no line breaks.
  EXPECT_EQ(claude_question_arguments(false, false, " a\r\nb ", true).back(), " a  b ");
  EXPECT_EQ(claude_question_arguments(false, false, " a\nb ", false).back(), " a\nb ");
}

TEST(ClaudeQuestion, FailureClassification) {
  struct Case {
    const char* out;
    const char* err;
    bool key_set;
    ClaudeFailure want;
  };
  // The rows follow the order of the classifier's tests. The second row fits both the proxy test
  // and the API key test and must come out as Proxy, so it fails if the two are swapped.
  const Case cases[] = {
      {"", "Proxy authentication required", false, ClaudeFailure::Proxy},
      {"407 from proxy", "Invalid API key", true, ClaudeFailure::Proxy},
      {"", "Invalid API key · Fix external API key (ANTHROPIC_API_KEY)", false, ClaudeFailure::ApiKey},
      {"Invalid API key", "", true, ClaudeFailure::ApiKey},
      // Without the variable and without its name, the signed-out test takes the phrase.
      {"Invalid API key", "", false, ClaudeFailure::SignedOut},
      {"", "Not logged in. Please run /login", false, ClaudeFailure::SignedOut},
      {"", "error: unknown option '--restricted'", false, ClaudeFailure::OptionsRefused},
      {"unknown option", "", false, ClaudeFailure::Other},  // only standard error counts here
      {"", "something else", false, ClaudeFailure::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_claude_failure(c.out, c.err, c.key_set), c.want) << c.out << c.err;
}

}  // namespace
}  // namespace tarvik::app
