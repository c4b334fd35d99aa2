// Outbound HTTP: every request is a run of the curl program. Request headers travel in
// a private configuration file, never on the command line, so that tokens stay out of
// the process list; request bodies go through standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/result.h"
#include "main/child_process.h"

namespace tarvik::app {

inline constexpr std::string_view kCurlFailure = "Couldn't reach ChatGPT. Check your internet connection and try again.";
inline constexpr std::string_view kInvalidHeader = "Invalid request header.";

// Owns one curl configuration file for the length of one request and deletes it when
// it goes away (a failure to delete is ignored). Made only by write_curl_config.
class TempConfigFile {
 public:
  TempConfigFile(TempConfigFile&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
  TempConfigFile& operator=(TempConfigFile&& other) noexcept;
  TempConfigFile(const TempConfigFile&) = delete;
  TempConfigFile& operator=(const TempConfigFile&) = delete;
  ~TempConfigFile();

  const std::string& path() const { return path_; }

 private:
  friend Result<TempConfigFile> write_curl_config(std::span<const std::string> header_lines);
  explicit TempConfigFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Writes one `header = "..."` line per header (each "Name: value") into a new file
// "h-<unique token>.cfg" of mode 0600 in the `net` temporary folder. A header holding a
// line feed, a carriage return or NUL fails the whole call with kInvalidHeader before
// anything is written.
Result<TempConfigFile> write_curl_config(std::span<const std::string> header_lines);

// The text of the configuration file for the headers (no checks).
std::string curl_config_text(std::span<const std::string> header_lines);

// Removes configuration files that a run which ended abnormally left in the `net` folder.
void remove_leftover_curl_configs();

struct HttpResult {
  uint16_t status = 0;
  Bytes body;
};

// Runs the prepared curl command (the program and the caller's options) on the address,
// appending "-w" "\n%{http_code}" "--" and the address. The body, if any, is written to
// curl's standard input while its outputs are read. Fails with the operating system's
// error text when curl cannot be started or waited for, and with kCurlFailure when curl
// fails or prints no valid, non-zero status. The run's own limit only catches a curl that
// hangs past its "--max-time"; then curl is killed and the answer is kTookTooLong.
inline constexpr uint32_t kCurlRunLimitSeconds = 330;
Result<HttpResult> run_curl_with_status(const ChildCommand& command, std::string_view address,
                                        std::optional<ByteView> body, uint32_t limit_seconds = kCurlRunLimitSeconds);

// Splits curl's standard output into the body and the status after its last line feed;
// the status is absent when it is not an unsigned 16-bit decimal number.
std::pair<std::optional<uint16_t>, Bytes> split_curl_status(Bytes output);

}  // namespace tarvik::app
