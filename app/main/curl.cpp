/*
 * Runs curl as a child process and takes its output apart into an HTTP status and a response body.
 * Header lines go into a private temporary file in curl's config syntax, owned by a TempConfigFile
 * that deletes it. The status travels as a last line that curl adds to its standard output, so the
 * run and the split must agree on that format.
 */
#include "main/curl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "main/utilities.h"

namespace tarvik::app {
namespace {

constexpr std::string_view kNetPurpose = "net";

bool is_config_name(std::string_view name) {
  // Prefix and ending take 6 characters, so the size test demands at least one between them:
  // "h-.cfg" does not match.
  return name.size() > 6 && name.starts_with("h-") && name.ends_with(".cfg");
}

// Creates the file, failing if anything (a file, a link) already has the name.
Status write_exclusive_private_file(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  // The umask can take bits away from the mode given to open; this sets it to exactly 0600.
  int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  size_t done = 0;
  while (err == 0 && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      err = n < 0 ? errno : EIO;
  }
  // A close failure counts only if nothing failed earlier, so the first error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<uint16_t> parse_status(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so value cannot overflow: "65535" passes, "65536" gives nothing.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

TempConfigFile& TempConfigFile::operator=(TempConfigFile&& other) noexcept {
  // Without this test, assigning an object to itself would delete its own file.
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

TempConfigFile::~TempConfigFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::string curl_config_text(std::span<const std::string> header_lines) {
  std::string text;
  for (const std::string& line : header_lines) {
    text += "header = \"";
    for (char c : line) {
      // Inside curl's quotes both characters need a backslash: a"b is written as a\"b.
      if (c == '\\' || c == '"') text.push_back('\\');
      text.push_back(c);
    }
    text += "\"\n";
  }
  return text;
}

Result<TempConfigFile> write_curl_config(std::span<const std::string> header_lines) {
  for (const std::string& line : header_lines)
    if (line.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) return fail(std::string(kInvalidHeader));
  std::string path = path_join(app_temp_dir(kNetPurpose), "h-" + unique_token() + ".cfg");
  TARVIK_TRY(write_exclusive_private_file(path, curl_config_text(header_lines)));
  return TempConfigFile(std::move(path));
}

void remove_leftover_curl_configs() {
  std::string dir = app_temp_dir(kNetPurpose);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    if (is_config_name(e->d_name)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Splits at the last line feed, so line feeds in the body survive: "a\nb\n200" gives 200 and
// "a\nb". Without one, the whole output is read as the status and the body is empty.
std::pair<std::optional<uint16_t>, Bytes> split_curl_status(Bytes output) {
  size_t lf = output.size();
  for (size_t i = output.size(); i > 0; --i) {
    if (output[i - 1] == '\n') {
      lf = i - 1;
      break;
    }
  }
  size_t begin = lf == output.size() ? 0 : lf + 1;
  size_t end = output.size();
  while (begin < end && is_space(output[begin])) ++begin;
  while (end > begin && is_space(output[end - 1])) --end;
  auto status = parse_status(as_chars(ByteView(output).subspan(begin, end - begin)));
  output.resize(lf == output.size() ? 0 : lf);
  return {status, std::move(output)};
}

Result<HttpResult> run_curl_with_status(const ChildCommand& command, std::string_view address,
                                        std::optional<ByteView> body, uint32_t limit_seconds) {
  ChildCommand full = command;
  // The "--" ends the options, so an address that starts with a dash is not read as one.
  full.argv.insert(full.argv.end(), {"-w", "\n%{http_code}", "--", std::string(address)});
  TARVIK_ASSIGN(Child child, Child::start(full, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe));

  TARVIK_ASSIGN(TimedRun run, run_child_with_input(child, body.value_or(ByteView()), limit_seconds));
  auto [code, response] = split_curl_status(std::move(run.stdout_bytes));
  // curl writes 000 when it got no response. A status such as 404 is a result, not a failure, as
  // long as curl itself succeeds.
  if (!code || *code == 0 || !run.status.success()) return fail(std::string(kCurlFailure));
  return HttpResult{*code, std::move(response)};
}

}  // namespace tarvik::app
