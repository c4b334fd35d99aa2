/*
 * Writes the new bytes to a temporary file in the target's folder, then gives that file the
 * target's name. safe_replace_file drives the steps: write_temporary prepares the file and works
 * out its version, then the path and version of the target are checked again as late as possible.
 * With an expected version the two names are exchanged and verified; without one the rename
 * refuses an existing name. The flags `created` and `kept` carry back whether the temporary name
 * is ours to remove when a step fails. System calls that tests replace go through the shared
 * file_system_calls() table.
 */
#include "main/safe_replace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "crypto/sha2.h"
#include "main/file_handles.h"
#include "main/startup.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

// Owns one descriptor and closes it on every way out, so the early returns below don't leak it. It
// can't be copied, as two owners would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// These errors mean that the rename flag isn't supported here, not that this particular rename
// failed. A new file then falls back to a hard link, while a replacement is refused.
bool rename_unsupported(int err) { return err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

// The path without its last component ("" for a bare name); nothing when the path has
// no last component ("/", "").
std::optional<std::string> parent_folder(std::string_view path) {
  // Trailing and repeated slashes are dropped: "/a//b/" is trimmed to "/a//b" and gives "/a",
  // while "/doc.pdf" gives "/".
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::string_view trimmed = path.substr(0, end);
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  size_t keep = slash;
  while (keep > 0 && trimmed[keep - 1] == '/') --keep;
  return std::string(keep == 0 ? std::string_view("/") : trimmed.substr(0, keep));
}

// Gives the temporary file the target's extended attributes.
Status copy_extended_attributes(int from, int to) {
  const FileSystemCalls& calls = file_system_calls();
  // A call with size 0 asks for the length only. The list may change before the second call: a
  // shorter one is cut to what was read, and one that no longer fits fails.
  ssize_t size = calls.flistxattr(from, nullptr, 0);
  if (size == 0 || (size < 0 && errno == EOPNOTSUPP)) return {};
  if (size < 0) return fail(file_error_text(errno));
  std::vector<char> names(static_cast<size_t>(size));
  ssize_t got = calls.flistxattr(from, names.data(), names.size());
  if (got < 0) return fail(file_error_text(errno));
  names.resize(static_cast<size_t>(got));
  std::vector<char> value;
  size_t at = 0;
  // The list holds names that each end in a NUL, such as "user.one\0user.two\0", so `at` moves
  // just past each terminator.
  while (at < names.size()) {
    size_t end = at;
    while (end < names.size() && names[end] != '\0') ++end;
    if (end == names.size()) break;  // an unterminated tail is no name
    const char* name = names.data() + at;
    at = end + 1;
    ssize_t length = calls.fgetxattr(from, name, nullptr, 0);
    if (length < 0) return fail(file_error_text(errno));
    value.assign(static_cast<size_t>(length), 0);
    ssize_t read = calls.fgetxattr(from, name, value.data(), value.size());
    // A value that grew no longer fits the buffer and one that shrank reads short; either way the
    // attribute changed between the two calls, and copying it could store a mixed or cut value.
    if (read < 0 || read != length) return fail(std::string(kFileChanged));
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return fail(file_error_text(errno));
  }
  return {};
}

// Returns 0 or an errno. One write may take only part of the bytes, so the loop goes on from
// `done`; a write that takes nothing without an error is reported as EIO rather than repeated
// forever.
int write_all(int fd, ByteView bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

// Flushes the folder entry, since flushing the file alone doesn't make its new name durable.
// Errors are ignored because the rename has already happened and the save can't be reported as
// undone.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Steps up to the rename: checks the target, writes the temporary file with its
// metadata and answers the new version.
Result<std::string> write_temporary(const std::string& target, const std::string& temp, ByteView bytes,
                                    bool has_target, bool& created) {
  Fd target_fd;
  struct stat target_st {};
  if (has_target) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
    // waiting on a special file. The descriptor stays open so that mode, owner and attributes all
    // come from the same file.
    target_fd.fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (target_fd.fd < 0) return fail(file_error_text(errno));
    if (::fstat(target_fd.fd, &target_st) != 0) return fail(file_error_text(errno));
    // The mode bits are tested separately because root can open a file for writing even when it
    // has no write bit.
    if ((target_st.st_mode & 0222) == 0) return fail(std::string(kFileReadOnly));
    if (::fstat(target_fd.fd, &target_st) != 0) return fail(file_error_text(errno));
  }

  Fd temp_fd;
  mode_t create_mode = has_target ? (target_st.st_mode & 0777) : 0600;
  // O_EXCL makes an existing name an error, so `created` becomes true only for a file made here
  // and the caller's cleanup can't remove someone else's.
  temp_fd.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
  if (temp_fd.fd < 0) return fail(file_error_text(errno));
  created = true;

  if (has_target) {
    mode_t full_mode = target_st.st_mode & 07777;
    // The umask may have removed bits at creation and the set-id bits weren't passed, so the full
    // mode is set explicitly.
    if (::fchmod(temp_fd.fd, full_mode) != 0) return fail(file_error_text(errno));
    struct stat now_target {}, now_temp {};
    if (::fstat(target_fd.fd, &now_target) != 0 || ::fstat(temp_fd.fd, &now_temp) != 0)
      return fail(file_error_text(errno));
    if (now_target.st_uid != now_temp.st_uid || now_target.st_gid != now_temp.st_gid) {
      if (::fchown(temp_fd.fd, now_target.st_uid, now_target.st_gid) != 0) return fail(file_error_text(errno));
      // A change of owner clears the set-id bits.
      if (::fchmod(temp_fd.fd, full_mode) != 0) return fail(file_error_text(errno));
    }
    TARVIK_TRY(copy_extended_attributes(target_fd.fd, temp_fd.fd));
  }

  // The digest of the new bytes is worked out on another thread while they are written
  // (here, if no thread can be started).
  auto digest_of_bytes = std::async(std::launch::async | std::launch::deferred, [bytes] { return sha256(bytes); });
  if (int err = write_all(temp_fd.fd, bytes); err != 0) return fail(file_error_text(err));
  if (::fsync(temp_fd.fd) != 0) return fail(file_error_text(errno));

  // The version is taken after all writes and metadata changes, from the open descriptor, so it
  // describes the finished file.
  Sha256Digest digest = digest_of_bytes.get();
  struct stat temp_st {};
  if (::fstat(temp_fd.fd, &temp_st) != 0) return fail(file_error_text(errno));
  std::string version = make_file_version(temp_st, digest);
  // Closed by hand because a close can report a late write error, which the destructor would drop.
  // The descriptor is reset first so it isn't closed a second time.
  int close_error = ::close(temp_fd.fd) != 0 ? errno : 0;
  temp_fd.fd = -1;
  if (close_error != 0) return fail(file_error_text(close_error));
  return version;
}

}  // namespace

int rename_no_replace(const std::string& source, const std::string& destination) {
  if (file_system_calls().renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  int err = errno;
  if (!rename_unsupported(err)) return err;
  // link fails when the destination exists, so the fallback keeps the promise not to replace
  // anything.
  if (::link(source.c_str(), destination.c_str()) != 0) return errno;
  (void)::unlink(source.c_str());
  return 0;
}

Status exchange_and_verify(const std::string& temp, const std::string& target, const std::string& expected,
                           const std::string& new_version, bool& kept) {
  const FileSystemCalls& calls = file_system_calls();
  if (calls.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (rename_unsupported(err)) return fail(std::string(kNoSafeReplacement));
    return fail(file_error_text(err));
  }
  // The temporary name now holds the file that was in place until the swap.
  auto previous = file_version(temp);
  if (previous.ok() && *previous == expected) {
    (void)::unlink(temp.c_str());
    return {};
  }
  // Changed between the last check and the swap: put it back if ours is still intact.
  auto current = file_version(target);
  // If the target no longer has our version, someone changed it after the swap, and swapping back
  // would hide that change under the temporary name. After a successful swap back the temporary
  // name holds our own bytes, so `kept` stays false and the caller removes them.
  if (current.ok() && *current == new_version &&
      calls.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
    return fail(std::string(kFileChanged));
  kept = true;
  return fail(std::string(kChangedDuringReplacement));
}

Result<std::string> safe_replace_file(const std::string& target, ByteView bytes,
                                      const std::optional<std::string>& expected) {
  if (holds_nul(target)) return fail(std::string(kFileGone));
  std::optional<std::string> folder = parent_folder(target);
  if (!folder) return fail(std::string(kNoFolder));
  TARVIK_ASSIGN(std::string token, random_hex_token());
  std::string temp = path_join(*folder, std::string(kSaveTempPrefix) + token + ".tmp");

  bool created = false;
  bool kept = false;
  // The steps run inside a lambda so that an early return from any of them still reaches the
  // cleanup below.
  auto outcome = [&]() -> Result<std::string> {
    TARVIK_ASSIGN(std::string version, write_temporary(target, temp, bytes, expected.has_value(), created));
    if (!expected) {
      if (int err = rename_no_replace(temp, target); err != 0) return fail(file_error_text(err));
      return version;
    }
    // A folder on the path may be a symbolic link, which O_NOFOLLOW doesn't catch; the resolved
    // path must still be the one given.
    TARVIK_ASSIGN(std::string canonical, canonical_path(target));
    if (!same_path(canonical, target)) return fail(std::string(kFileChanged));
    TARVIK_ASSIGN(std::string current, file_version(target));
    if (current != *expected) return fail(std::string(kFileChanged));
    // When set, this hook runs in the gap between the last version check and the swap, the gap
    // that exchange_and_verify has to cover.
    if (file_system_calls().before_exchange) file_system_calls().before_exchange(target.c_str());
    TARVIK_TRY(exchange_and_verify(temp, target, *expected, version, kept));
    return version;
  }();
  if (!outcome.ok()) {
    // A kept temporary file holds the previous content of the target and must survive the failure.
    if (created && !kept) (void)::unlink(temp.c_str());
    return outcome;
  }
  sync_folder(*folder);
  return outcome;
}

}  // namespace tarvik::app
