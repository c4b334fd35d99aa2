/*
 * Builds the program's private folders, replaces files through a temporary file and a rename, and
 * produces random tokens, times and checked addresses. Randomness flows from fill_random into
 * random_bytes and random_hex_token; unique_token and random_uuid draw on the first, and
 * write_private_file names its temporary file with the second. app_data_dir and app_temp_dir
 * compose paths with path_join and pass them to create_private_dir, ignoring its result. An
 * address goes through checked_external_url before open_external_url starts a program. The one
 * mutable global is the atomic counter behind unique_token.
 */
#include "main/utilities.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/utf8.h"
#include "main/child_process.h"

namespace tarvik::app {
namespace {

std::atomic<uint64_t> g_token_counter{0};

const char* env(const char* name) { return std::getenv(name); }

// Fills the buffer from getrandom(2), or /dev/urandom where the call is missing.
// Answers 0 or the errno of the failure.
int fill_random(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Without the system call the loop ends with done intact, and the device below fills what is
    // left.
    if (got < 0 && errno == ENOSYS) break;
    // A return of 0 sets no errno, so EIO stands in; otherwise the failure could be answered as 0,
    // which means success.
    return got < 0 ? errno : EIO;
  }
  if (done == n) return 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  while (done < n) {
    ssize_t got = ::read(fd, out + done, n - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      int err = got < 0 ? errno : EIO;
      ::close(fd);
      return err;
    }
  }
  ::close(fd);
  return 0;
}

void append_hex(std::string& out, uint8_t b) {
  static const char* digits = "0123456789abcdef";
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 15]);
}

// Unicode White_Space, the set that trimming and the URL character check use.
bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end) {
    size_t p = begin;
    if (!is_unicode_space(next_utf8(s, p))) break;
    begin = p;
  }
  // Walk forward to find where the trailing run of white space starts.
  size_t last_keep = begin;
  // last_keep follows the end of the latest code point that is not white space, which keeps inner
  // spaces. For " a b " begin is 1, last_keep goes to 2 and then 4, and the three bytes "a b" are
  // returned; white space alone gives an empty string.
  size_t p = begin;
  while (p < end) {
    uint32_t c = next_utf8(s, p);
    if (!is_unicode_space(c)) last_keep = p;
  }
  return std::string(s.substr(begin, last_keep - begin));
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string path_join(std::string_view base, std::string_view component) {
  // An absolute component replaces the base: "/a" with "/b" gives "/b". An empty component on a
  // non-empty base gives the base ending in a slash.
  if (!component.empty() && component.front() == '/') return std::string(component);
  if (base.empty()) return std::string(component);
  std::string out(base);
  if (out.back() != '/') out.push_back('/');
  out.append(component);
  return out;
}

std::string home_dir() {
  if (const char* h = env("HOME")) return h;
  if (const char* u = env("USERPROFILE")) return u;
  if (const char* t = env("TMPDIR")) return t;
  return "/tmp";
}

std::string app_data_dir() {
  std::string base;
  const char* xdg = env("XDG_DATA_HOME");
  // A relative or empty value is ignored in favour of .local/share under the home folder.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    base = path_join(path_join(home_dir(), ".local"), "share");
  }
  std::string dir = path_join(base, kAppIdentifier);
  (void)create_private_dir(dir);
  return dir;
}

std::string app_temp_dir(std::string_view purpose) {
  // purpose has to be relative, since path_join lets an absolute one replace the data folder.
  // app_data_dir also sets the data folder's mode before anything is put inside.
  std::string dir = path_join(path_join(app_data_dir(), "tmp"), purpose);
  (void)create_private_dir(dir);
  return dir;
}

Status create_private_dir(const std::string& path) {
  // mkdir -p; "already exists" and every other error here is left to the chmod below.
  for (size_t i = 1; i <= path.size(); ++i) {
    // Each prefix that ends before a slash or at the end of the path is created in turn: "/a/b"
    // makes "/a" at i = 2 and "/a/b" at i = 4.
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      // Parents made here keep 0777 less the umask; the narrowing to 0700 touches the last folder
      // alone.
      if (!prefix.empty() && prefix != "/") ::mkdir(prefix.c_str(), 0777);
    }
  }
  while (::chmod(path.c_str(), 0700) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return {};
}

Status write_private_file(const std::string& path, ByteView bytes) {
  size_t slash = path.rfind('/');
  // The temporary file has to share the target's folder, because rename cannot cross file systems:
  // "x.json" gives ".", "/x.json" gives "/" and "/a/x.json" gives "/a".
  std::string dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  TARVIK_ASSIGN(std::string suffix, random_hex_token());
  std::string temp = path_join(dir, "." + suffix + ".tmp");

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  (void)::fchmod(fd, 0600);
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  // The bytes are flushed before the rename; without that, a crash could leave the final name on a
  // file with missing content.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // close runs whatever happened before, and its error counts only if none came earlier, so the
  // first failure is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  // The rename itself reaches the disk with the folder.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<Bytes> random_bytes(size_t n) {
  Bytes out(n);
  if (n == 0) return out;
  if (fill_random(out.data(), n) != 0) return fail("The system random number generator is unavailable.");
  return out;
}

std::string base64url_encode(ByteView bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four characters for three bytes, rounded up, with no padding: 1 byte gives 2, 2 give 3 and 3
  // give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the second completed with zero bits: "f" is 0x66, whose six-bit
  // groups 25 and 32 are "Zg".
  if (rest == 1) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

std::string unique_token() {
  uint64_t n = g_token_counter.fetch_add(1);
  // Nine bytes are three whole Base64 groups, hence exactly 12 characters.
  auto random = random_bytes(9);
  std::string token = random.ok() ? base64url_encode(*random) : std::to_string(now_millis());
  return token + "-" + std::to_string(n);
}

std::string random_uuid() {
  uint8_t b[16];
  auto random = random_bytes(16);
  if (random.ok()) {
    std::memcpy(b, random->data(), 16);
  } else {
    uint64_t ms = now_millis();
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(ms >> (8 * i));
    std::string token = unique_token();
    for (size_t i = 0; i < 8; ++i) b[8 + i] = i < token.size() ? static_cast<uint8_t>(token[i]) : 'Z';
  }
  // Sets the version digit to 4 and the top two variant bits to 10: 0xFF in both places becomes
  // 0x4F and 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex(out, b[i]);
  }
  return out;
}

Result<std::string> random_hex_token() {
  uint8_t b[24];
  if (int err = fill_random(b, sizeof b); err != 0) return fail(os_error_text(err));
  std::string out;
  out.reserve(48);
  for (uint8_t x : b) append_hex(out, x);
  return out;
}

uint64_t now_millis() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return system_time_millis(ts);
}

uint64_t system_time_millis(const std::optional<struct timespec>& time) {
  // The sign test also keeps negative seconds from wrapping into a huge unsigned number.
  if (!time || time->tv_sec < 0) return 0;
  return static_cast<uint64_t>(time->tv_sec) * 1000 + static_cast<uint64_t>(time->tv_nsec) / 1000000;
}

std::string percent_encode_component(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

bool is_safe_file_name(std::string_view text) {
  if (text.empty() || text.size() > 511) return false;
  // The explicit length 4 brings the NUL into the set; without it the view would end before that
  // byte.
  if (text.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  // Two dots in a row are refused anywhere in the name, so "a..b.pdf" fails as well.
  return text.find("..") == std::string_view::npos;
}

bool open_with_desktop(const std::string& target) {
  const std::vector<std::vector<std::string>> openers = {
      {"xdg-open", target},
      {"gio", "open", target},
      {"sensible-browser", target},
      {"x-www-browser", target},
  };
  for (const auto& argv : openers) {
    auto status = run_child(ChildSpec{argv});
    if (status.ok() && *status == 0) return true;
  }
  return false;
}

Result<std::string> checked_external_url(std::string_view text) {
  std::string url;
  for (char c : trim_unicode_space(text)) {
    // Encoding comes before the length test, so a space counts as three bytes there. Other inner
    // white space stays and is refused by the loop below.
    if (c == ' ')
      url += "%20";
    else
      url.push_back(c);
  }
  static constexpr std::string_view kMacPrinters = "x-apple.systempreferences:com.apple.Print-Scanner-Settings.extension";
  static_assert(kMacPrinters.size() == 68);
  std::string_view u = url;
  bool web = u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:") || u.starts_with("sms:");
  if (!web && u != "ms-settings:printers" && u != kMacPrinters) return fail("Unsupported URL scheme");
  if (web && u.size() > 16384) return fail("Unsupported characters in URL");
  size_t p = 0;
  while (p < u.size()) {
    // Decoding by code point lets U+0085 be judged as one control character rather than as its
    // bytes C2 and 85.
    uint32_t c = next_utf8(u, p);
    bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    bool banned = c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '|';
    if (control || banned || is_unicode_space(c)) return fail("Unsupported characters in URL");
  }
  return url;
}

Result<bool> open_external_url(std::string_view text) {
  // A refused address returns its error from here, before an opener is started; a result of false
  // means that the openers were tried and failed.
  TARVIK_ASSIGN(std::string url, checked_external_url(text));
  return open_with_desktop(url);
}

}  // namespace tarvik::app
