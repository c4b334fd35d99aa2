/*
 * Checks the text and value rules around the Claude Code tool without running it: cleaning an
 * output line, picking the sign-in address out of it, recognising signed-out wording, building the
 * command and writing the status as JSON. The address cases use their own settings, so they don't
 * depend on the build's hosts.
 */
#include "main/claude_auth.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::app {
namespace {

ClaudeSettings test_settings() {
  return {{"claude.ai", "console.example.test", "login.example.test"}, "example.com", "claude.ai"};
}

TEST(ClaudeSignInOutput, EscapesAreRemoved) {
  EXPECT_EQ(strip_terminal_escapes("\x1b[1;32mvisit:\x1b[0m https://claude.ai/x"), "visit: https://claude.ai/x");
  // The literal is split after \x07 because a hex escape takes in each hex digit that follows, and
  // "b" is one. The two sequences end in different ways, one with BEL and one with ESC and a
  // backslash.
  EXPECT_EQ(strip_terminal_escapes("a\x1b]8;;https://evil.test\x07"
                                   "b\x1b]0;t\x1b\\c"),
            "abc");
  // An ESC before an ordinary letter goes alone and the letter stays, while a sequence cut off by
  // the end of the line goes whole.
  EXPECT_EQ(strip_terminal_escapes("a\x1b"
                                   "Zb\x1b[12;"),
            "aZb");
}

TEST(ClaudeSignInOutput, AddressRule) {
  const ClaudeSettings s = test_settings();
  struct Case {
    const char* line;
    const char* address;  // nullptr: nothing accepted
  };
  // Closing punctuation such as ")." is cut from the end of the address. The domain must match at
  // a dot, so a.example.com passes for example.com and evilexample.com does not. The bytes C2 85
  // are the control character U+0085 in UTF-8.
  const Case cases[] = {
      {"Browser did not open? visit: https://claude.ai/oauth?code=1).", "https://claude.ai/oauth?code=1"},
      {"visit: https://a.example.com/x\"'];>,", "https://a.example.com/x"},
      {"visit:   https://console.example.test/", "https://console.example.test/"},
      {"visit: https://claude.ai:443/x", "https://claude.ai:443/x"},  // the default port counts as none
      {"visit: http://claude.ai/x", nullptr},
      {"visit: https://user@claude.ai/x", nullptr},
      {"visit: https://u:p@claude.ai/x", nullptr},
      {"visit: https://claude.ai:8443/x", nullptr},
      {"visit: https://evilexample.com/x", nullptr},
      {"visit: https://example.com.evil.test/x", nullptr},
      {"visit: https://claude.ai.evil.test/x", nullptr},
      {"visit:", nullptr},
      {"visit: ).", nullptr},
      {"go to https://claude.ai/x", nullptr},
      {"visit: https://claude.ai/\xc2\x85x", nullptr},
  };
  for (const Case& c : cases) {
    auto got = accepted_sign_in_address(c.line, s);
    if (c.address)
      EXPECT_EQ(got.value_or("<none>"), c.address) << c.line;
    else
      EXPECT_FALSE(got) << c.line << " gave " << *got;
  }
}

TEST(ClaudeStatusText, SignedOutPhrases) {
  struct Case {
    const char* text;
    bool signed_out;
  };
  const Case cases[] = {
      {"Error: Not logged in. Please run /login", true},
      {"Failed to authenticate. API Error: 401", true},
      {"Invalid API key", true},
      {"OAuth token has expired", true},
      {"please run login", true},
      {"not logged in (407 from proxy)", false},
      {"Proxy authentication required", false},
      {"rate limited", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_claude_signed_out_text(c.text), c.signed_out) << c.text;
}

TEST(ClaudeCommand, BatchLaunchersAndPlainPrograms) {
  EXPECT_EQ(claude_command("/usr/bin/claude").argv, std::vector<std::string>{"/usr/bin/claude"});
  EXPECT_FALSE(claude_command("/usr/bin/claude").batch);
  auto batch = claude_command("/nowhere/npm/claude.CMD");
  EXPECT_TRUE(batch.batch);
  EXPECT_EQ(batch.argv, std::vector<std::string>{"/nowhere/npm/claude.CMD"});
}

TEST(ClaudeStatusJson, KeyOrder) {
  ClaudeStatus s;
  // Comparing the serialized text also pins the key order and shows that unset optionals are
  // written as null, not left out.
  EXPECT_EQ(
      s.to_json().serialize(),
      R"({"installed":false,"loggedIn":false,"version":null,"authMethod":null,"subscription":false,"message":null})");
}

TEST(ClaudeSignIn, CancelWithoutSignInSucceeds) { EXPECT_TRUE(cancel_claude_sign_in(false).ok()); }

}  // namespace
}  // namespace tarvik::app
