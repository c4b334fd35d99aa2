/*
 * Feeds literal tokens, scope values, damaged record files and an event stream to the parsing and
 * storage functions and compares what comes back. Most cases are malformed on purpose, because
 * these functions are expected to answer with an empty or fresh value instead of failing. The
 * host-record test works on real files, in a folder named after the process id so that parallel
 * runs do not meet.
 */
#include "main/chatgpt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarvik::app {
namespace {

TEST(IdTokenClaims, DecodesEitherAlphabetAndSkipsOtherCharacters) {
  // {"email":"a@b","name":"Zoë"} in base64url, base64 with padding, and with stray characters.
  const std::string payload = "eyJlbWFpbCI6ImFAYiIsIm5hbWUiOiJab8OrIn0";
  // The 29 bytes of JSON make 39 base64 characters, so a single = completes the last group of
  // four. The third form has one = too many and a space inside, and must still decode to the same
  // claims.
  for (const std::string& part : {payload, payload + "=", std::string("eyJlbWFp bCI6ImFAYiIsIm5hbWUiOiJab8OrIn0==")}) {
    JsonValue claims = decode_id_token_claims("h." + part + ".sig");
    EXPECT_EQ(claims.get("email").as_string(), "a@b") << part;
    EXPECT_EQ(claims.get("name").as_string(), "Zo\xc3\xab") << part;
  }
  // ">?" in base64 is "Pj8" (standard) or "Pj8" too; "+/" against "-_": 0xfb 0xff.
  EXPECT_EQ(decode_id_token_claims("h.-_8").serialize(), decode_id_token_claims("h.+/8").serialize());
  // No second part, no usable characters and bytes that are not JSON all give an empty object, so
  // a caller can look up claims without checking first.
  EXPECT_EQ(decode_id_token_claims("only-one-part").serialize(), "{}");
  EXPECT_EQ(decode_id_token_claims("h.!!!.s").serialize(), "{}");
  EXPECT_EQ(decode_id_token_claims("h.bm90IGpzb24.s").serialize(), "{}");  // "not json"
}

TEST(ScopeList, SplitsTextAtSpacesAndPlusesAndKeepsTextItems) {
  // The doubled space and the trailing plus and space would give empty words, which must not
  // appear in the list.
  JsonValue text("openid  profile+chatgpt.tokens.use.direct+ ");
  auto words = read_scope_list(&text);
  EXPECT_EQ(words, (std::vector<std::string>{"openid", "profile", "chatgpt.tokens.use.direct"}));
  auto parsed = json_parse(R"(["a", 1, "b c", null])");
  ASSERT_TRUE(parsed.ok());
  // Array items are taken whole: "b c" is not split at its space, while the number and the null
  // are dropped.
  EXPECT_EQ(read_scope_list(&*parsed), (std::vector<std::string>{"a", "b c"}));
  JsonValue number(5);
  EXPECT_TRUE(read_scope_list(&number).empty());
  EXPECT_TRUE(read_scope_list(nullptr).empty());
}

TEST(HostRecord, ADamagedRecordIsReplacedByANewIdentity) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvik-host-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  JsonValue first = read_chatgpt_host();
  // Ten characters are exactly the brace, the quoted key and the colon, so hostId has to be the
  // first member.
  EXPECT_EQ(first.serialize().substr(0, 10), "{\"hostId\":");
  EXPECT_EQ(first.get("hostId").as_string().size(), 45u);
  EXPECT_TRUE(first.get("clientId").is_null());
  EXPECT_EQ(read_chatgpt_host().get("hostId").as_string(), first.get("hostId").as_string());  // kept
  // Three kinds of damage: text that does not parse, JSON that is no object, and an object whose
  // hostId is not text. The last one loses its clientId too.
  for (const char* damaged : {"{not json", "[]", R"({"hostId":5,"clientId":"c"})"}) {
    std::ofstream(chatgpt_host_path(), std::ios::trunc) << damaged;
    JsonValue fresh = read_chatgpt_host();
    EXPECT_NE(fresh.get("hostId").as_string(), first.get("hostId").as_string()) << damaged;
    EXPECT_TRUE(fresh.get("clientId").is_null()) << damaged;
    EXPECT_EQ(std::filesystem::status(chatgpt_host_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // Other keys stay, in their places, when the record is rewritten.
  std::ofstream(chatgpt_host_path(), std::ios::trunc) << R"({"extra":1,"hostId":"urn:uuid:x","welcomeSeen":false})";
  EXPECT_EQ(chatgpt_status(), R"({"connected":false,"email":"","name":"","welcomeSeen":false,"encrypted":false})");
  std::filesystem::remove_all(dir);
}

TEST(AnswerStream, IgnoresLinesThatAreNoDataEvents) {
  // Only the first and the indented data lines add text. The number as delta, the text that is no
  // JSON and the [DONE] mark are passed over without ending the stream.
  const char* stream =
      ": comment\n"
      "event: response.output_text.delta\n"
      "data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\r\n"
      "data:{\"type\":\"response.output_text.delta\",\"delta\":5}\n"
      "data: not json\n"
      "data: [DONE]\n"
      "\n"
      "  data: {\"type\":\"response.output_text.delta\",\"delta\":\" b \"}  \n"
      "data: {\"type\":\"response.completed\"}\n"
      "data: {\"type\":\"error\"}\n";
  auto answer = read_answer_stream(stream);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "a b ");  // untrimmed, and nothing after the completion counts
}

}  // namespace
}  // namespace tarvik::app
