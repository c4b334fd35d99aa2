/*
 * Keeps the table that maps opaque handles to file paths, and computes the versions that tell
 * whether a file is still the one that was read. The table is loaded from disk for each operation
 * and replaced as a whole through a temporary file and a rename, so the mutex must span load,
 * change and save. A version joins metadata and a digest taken from one open descriptor, with the
 * metadata compared before and after the read.
 */
#include "main/file_handles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "crypto/sha2.h"
#include "lib/json.h"
#include "lib/utf8.h"
#include "main/startup.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

int real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

// Shared by the whole process and not guarded by the mutex; file_system_calls() hands out a
// reference to it, so an assignment there affects later reads.
FileSystemCalls g_calls = real_file_system_calls();

std::mutex& handles_mutex() {
  static std::mutex m;
  return m;
}

// Owns one descriptor. It can't be copied, as two owners would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file; 0 or the errno of the failed step.
int read_whole_file(const std::string& path, std::string& out) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return errno;
  char block[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(block, static_cast<size_t>(n));
  }
}

// Decimal text of s * 10^9 + n (n below 10^9) without overflowing.
std::string seconds_and_nanos(uint64_t s, uint64_t n) {
  // Nanoseconds are padded to nine digits only behind a seconds part: (1, 5) gives "1000000005",
  // (0, 5) gives "5".
  if (s == 0) return std::to_string(n);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(n));
  return std::to_string(s) + digits;
}

std::string hex_digest(const Sha256Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The version of the file at the path; its bytes too when `keep` is given.
Result<std::string> read_version(const std::string& path, Bytes* keep) {
  // c_str() would end at the NUL and open a shorter, different path.
  if (holds_nul(path)) return fail(std::string(kFileGone));
  // O_NOFOLLOW fails on a link in the last component, and O_NONBLOCK lets the open of a pipe
  // without a writer return at once. The type is then checked on the descriptor, so check and read
  // concern the same file even if the path is swapped meanwhile.
  Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.fd < 0) return fail(file_error_text(errno));
  struct stat before {};
  if (::fstat(f.fd, &before) != 0) return fail(file_error_text(errno));
  if (!S_ISREG(before.st_mode)) return fail(std::string(kFileGone));
  uint64_t size = static_cast<uint64_t>(before.st_size);
  if (size > kMaxVersionedFileSize) return fail(std::string(kFileTooLarge));
  std::string identity = file_identity(before);

  // With `keep`, blocks are read straight onto the end of the caller's buffer; without it, one
  // block is reused and memory stays small for large files.
  Bytes block;
  if (keep) {
    keep->clear();
    keep->reserve(size + 512);
  } else {
    block.resize(kVersionReadBlock);
  }
  Sha256Stream hash;
  uint64_t total = 0;
  while (total < kMaxVersionedRead) {
    // The limit is exactly 4800 blocks, so after 4800 full reads `want` is 1: that byte is enough
    // to show growth, and a file that keeps growing can't hold the loop.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kVersionReadBlock, kMaxVersionedRead - total));
    size_t at = 0;
    uint8_t* into = block.data();
    if (keep) {
      at = keep->size();
      keep->resize(at + want);
      into = keep->data() + at;
    }
    ssize_t n = ::read(f.fd, into, want);
    // Saved before the resize below, which might change errno.
    int err = errno;
    // Cuts off the part of the block that was not filled, also when the read failed.
    if (keep) keep->resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) return fail(file_error_text(err));
    if (n == 0) break;
    hash.update(ByteView(into, static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
    if (g_calls.after_read_block) g_calls.after_read_block(f.fd);
  }

  struct stat after {};
  if (::fstat(f.fd, &after) != 0) return fail(file_error_text(errno));
  // Appending 4 bytes to a 300000-byte file during the read can leave total and final size equal
  // at 300004; the identity from before, which holds 300000, still shows the change.
  if (total > kMaxVersionedFileSize || total != static_cast<uint64_t>(after.st_size) ||
      file_identity(after) != identity)
    return fail(std::string(kFileChanged));
  return identity + ":" + hex_digest(hash.finish());
}

}  // namespace

FileSystemCalls real_file_system_calls() {
  return FileSystemCalls{real_renameat2, ::flistxattr, ::fgetxattr, nullptr, nullptr};
}

FileSystemCalls& file_system_calls() { return g_calls; }

std::unique_lock<std::mutex> lock_file_handles() { return std::unique_lock<std::mutex>(handles_mutex()); }

std::string file_handles_path() { return path_join(app_data_dir(), "file-handles.json"); }

Result<FileHandles> load_file_handles() {
  std::string text;
  int err = read_whole_file(file_handles_path(), text);
  // Only a missing file counts as empty. Were other errors taken the same way, the next
  // registration would overwrite a table that merely couldn't be read.
  if (err == ENOENT) return FileHandles{};
  if (err != 0) return fail(os_error_text(err));
  JsonParseOptions options;
  options.pack_bytes = false;
  auto parsed = json_parse(text, options);
  if (!parsed.ok() || !parsed->is_object()) return fail(std::string(kHandlesUnreadable));
  FileHandles out;
  for (const auto& [handle, record] : parsed->members()) {
    const JsonValue* path = record.is_object() ? record.find("path") : nullptr;
    // One bad record refuses the whole table; skipping it would erase it at the next save.
    if (!path || !path->is_string() || holds_nul(path->as_string())) return fail(std::string(kHandlesUnreadable));
    out.insert_or_assign(handle, FileRecord{path->as_string()});
  }
  return out;
}

Status save_file_handles(const FileHandles& handles) {
  std::string text = "{";
  for (const auto& [handle, record] : handles) {
    // Checked before any file is created, so this failure leaves the disk as it was.
    if (!is_valid_utf8(handle) || !is_valid_utf8(record.path)) return fail("path contains invalid UTF-8 characters");
    if (text.size() > 1) text.push_back(',');
    json_quote(text, handle);
    text += ":{\"path\":";
    json_quote(text, record.path);
    text.push_back('}');
  }
  text.push_back('}');

  std::string path = file_handles_path();
  TARVIK_ASSIGN(std::string token, random_hex_token());
  // The temporary file lies in the table's own folder, because rename can't cross file systems.
  std::string temp = path.substr(0, path.size() - std::string_view(".json").size()) + "." + token + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  int err = 0;
  size_t done = 0;
  while (err == 0 && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A short write continues from where it stopped and EINTR tries again; a write of 0 bytes
    // becomes EIO, or the loop might never end.
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      err = errno;
    else if (n == 0)
      err = EIO;
  }
  // The content must reach the disk before the rename, or a crash could leave the table's name on
  // an incomplete file. Close runs after a failure too, but the first error is the one kept.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  return {};
}

Result<std::string> register_file_handle(const std::string& path) {
  if (holds_nul(path)) return fail(std::string(kFileGone));
  auto lock = lock_file_handles();
  TARVIK_ASSIGN(FileHandles handles, load_file_handles());
  bool pruned = false;
  for (auto it = handles.begin(); it != handles.end();) {
    struct stat st {};
    // Only absence removes an entry. A file that stat can't reach for another reason, such as a
    // denied folder, keeps its handle.
    if (::stat(it->second.path.c_str(), &st) != 0 && errno == ENOENT) {
      it = handles.erase(it);
      pruned = true;
    } else {
      ++it;
    }
  }
  for (const auto& [handle, record] : handles) {
    if (!same_path(record.path, path)) continue;
    if (pruned) TARVIK_TRY(save_file_handles(handles));
    return handle;
  }
  TARVIK_ASSIGN(std::string handle, random_hex_token());
  handles.insert_or_assign(handle, FileRecord{path});
  // The handle is given out only once the table on disk holds it.
  TARVIK_TRY(save_file_handles(handles));
  return handle;
}

Result<std::string> resolve_file_handle(const std::string& handle) {
  TARVIK_ASSIGN(FileHandles handles, load_file_handles());
  auto it = handles.find(handle);
  if (it == handles.end()) return fail(std::string(kHandleUnavailable));
  TARVIK_ASSIGN(std::string canonical, canonical_path(it->second.path));
  // If a folder on the way has become a link, realpath gives another path, and the handle is
  // refused rather than led to a different file.
  if (!same_path(canonical, it->second.path)) return fail(std::string(kPathChanged));
  return it->second.path;
}

std::string file_identity(const struct stat& st) {
  int64_t sec = st.st_mtim.tv_sec;
  uint64_t nsec = static_cast<uint64_t>(st.st_mtim.tv_nsec);
  std::string out = std::to_string(static_cast<uint64_t>(st.st_dev));
  out.push_back('-');
  out.append(std::to_string(static_cast<uint64_t>(st.st_ino)));
  out.push_back('-');
  if (sec >= 0) {
    out.append(seconds_and_nanos(static_cast<uint64_t>(sec), nsec));
  } else {
    // The distance before the epoch: (-sec) s less nsec ns.
    uint64_t whole = static_cast<uint64_t>(-(sec + 1)) + 1;
    // tv_nsec counts forward even before the epoch: -2 s and 500000000 ns is 1.5 s before it.
    // `whole` is 2, so this writes "-" and (1, 500000000), "1500000000". Adding 1 before negating
    // keeps the smallest int64_t from overflowing.
    out.push_back('-');
    out.append(nsec == 0 ? seconds_and_nanos(whole, 0) : seconds_and_nanos(whole - 1, 1000000000 - nsec));
  }
  out.push_back('-');
  out.append(std::to_string(static_cast<int64_t>(st.st_size)));
  return out;
}

std::string make_file_version(const struct stat& st, const Sha256Digest& digest) {
  // Must stay the same format as the return of read_version, or versions of equal files would not
  // compare equal.
  return file_identity(st) + ":" + hex_digest(digest);
}

Result<std::string> file_version(const std::string& path) { return read_version(path, nullptr); }

Result<VersionedFile> read_file_with_version(const std::string& path) {
  VersionedFile out;
  // Bytes and version come from the same read, so the digest describes exactly these bytes.
  TARVIK_ASSIGN(out.version, read_version(path, &out.bytes));
  return out;
}

std::string file_error_text(int err) {
  if (err == ENOENT) return std::string(kFileGone);
  if (err == EACCES || err == EPERM) return std::string(kFileReadOnly);
  return os_error_text(err);
}

Result<std::string> canonical_path(const std::string& path) {
  if (holds_nul(path)) return fail(std::string(kFileGone));
  // With a null buffer realpath allocates the result itself, which has to be freed after the copy.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(file_error_text(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace tarvik::app
