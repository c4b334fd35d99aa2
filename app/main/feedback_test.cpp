/*
 * Checks the exact text of the feedback record and how the feedback file behaves with twenty
 * writers at once. Records are compared as serialized text, so a changed key order fails just like
 * a changed value.
 */
#include "main/feedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::app {
namespace {

TEST(FeedbackRecord, KeysInOrderAndContextNullWhenNotJson) {
  EXPECT_EQ(feedback_record("bug", "It broke", std::string("a@b.test"), std::string(R"({"pageNumber":3})"), "src")
                .serialize(),
            R"({"kind":"bug","message":"It broke","email":"a@b.test","source":"src","context":{"pageNumber":3}})");
  // A missing or unreadable value is written as null and its key is kept, so the record has the
  // same five keys in each case.
  EXPECT_EQ(feedback_record("feedback", "m", std::nullopt, std::string("{not json"), "src").serialize(),
            R"({"kind":"feedback","message":"m","email":null,"source":"src","context":null})");
  EXPECT_EQ(feedback_record("feature", "m", std::nullopt, std::nullopt, "src").serialize(),
            R"({"kind":"feature","message":"m","email":null,"source":"src","context":null})");
}

TEST(FeedbackLine, PrivateFileAndWholeLinesFromManyWriters) {
  char tmpl[] = "/tmp/tarvik-feedback-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/feedback.jsonl";
  // Long lines, so that torn writes would show.
  std::vector<std::thread> writers;
  // Each thread writes a letter of its own, from 'a' for 0 to 't' for 19, so a line with two
  // different letters must come from two writers.
  for (int i = 0; i < 20; ++i)
    writers.emplace_back([&path, i] { append_feedback_line(path, std::string(20000, static_cast<char>('a' + i))); });
  for (auto& t : writers) t.join();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    // The length catches a lost or misplaced line feed, and the next check catches mixed content.
    ASSERT_EQ(line.size(), 20000u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "line " << lines << " is torn";
  }
  EXPECT_EQ(lines, 20);
  append_feedback_line(std::string(tmpl) + "/missing/feedback.jsonl", "x");  // ignored
  std::string cleanup = "rm -rf '" + std::string(tmpl) + "'";
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace tarvik::app
