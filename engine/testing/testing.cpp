#include "testing/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <iterator>

namespace tarvik::testing {

std::string source_dir() { return TARVIK_SOURCE_DIR; }

std::string corpus_dir() {
  std::string dir = source_dir() + "/../shared/corpus";
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return std::string();
}

Bytes read_file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

JsonValue parse_json(std::string_view text) {
  Result<JsonValue> r = json_parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : JsonValue();
}

std::string describe_error(const EngineError& error) {
  return std::string(job_error_code_name(error.code)) + " " + error.message + " " + error.details.serialize() +
         (error.retryable ? " retryable" : "");
}

}  // namespace tarvik::testing
