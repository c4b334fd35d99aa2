// File handles and file versions. The page never sees a path: an opened local file is
// named by an opaque handle kept in file-handles.json, and the state the page read is
// named by a version (identity and content digest) that a save in place must still find
// on disk. One process-wide lock serialises every handle operation and every save
// through a handle.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik::app {

// The largest file read with its version: 300 MB.
inline constexpr uint64_t kMaxVersionedFileSize = 314572800;
// What a version read reads at most: one byte more than the limit shows a file that grew.
inline constexpr uint64_t kMaxVersionedRead = kMaxVersionedFileSize + 1;
inline constexpr size_t kVersionReadBlock = 65536;

inline constexpr std::string_view kFileGone = "This file is gone or cannot be read. Use Save as\u2026.";
inline constexpr std::string_view kFileReadOnly = "This file is read-only. Use Save as\u2026.";
inline constexpr std::string_view kFileChanged = "This file changed while saving. Save again to review the conflict.";
inline constexpr std::string_view kFileTooLarge = "This PDF is larger than 300 MB.";
inline constexpr std::string_view kHandlesUnreadable = "Couldn't read the saved file handles.";
inline constexpr std::string_view kHandleUnavailable = "The original file handle is unavailable. Use Save as\u2026.";
inline constexpr std::string_view kPathChanged = "The original file path has changed. Reopen it or use Save as\u2026.";

struct FileRecord {
  std::string path;  // canonical absolute path when the handle was registered
};
using FileHandles = std::map<std::string, FileRecord>;

// The lock of every handle operation; register_file_handle takes it itself.
std::unique_lock<std::mutex> lock_file_handles();

// app_data_dir()/file-handles.json
std::string file_handles_path();
// The table; a missing file is an empty table.
Result<FileHandles> load_file_handles();
// Compact JSON through "file-handles.<48 hex>.tmp" (0600, flushed) and a rename.
Status save_file_handles(const FileHandles& handles);
// The handle of a canonical path, a new one when the path has none; prunes entries whose
// files are gone. Takes the lock: the caller must not hold it.
Result<std::string> register_file_handle(const std::string& path);
// The stored path of the handle while it still leads to itself. The caller holds the lock.
Result<std::string> resolve_file_handle(const std::string& handle);

// "dev-ino-mtimeNs-size"; a time before the epoch is "-" and the nanoseconds before it.
std::string file_identity(const struct stat& st);
// The version of a file with this metadata and content digest.
std::string make_file_version(const struct stat& st, const std::array<uint8_t, 32>& digest);
// identity ":" SHA-256 of the content, read without following a link in the last
// component and without blocking on special files.
Result<std::string> file_version(const std::string& path);
struct VersionedFile {
  Bytes bytes;
  std::string version;
};
// file_version that keeps the bytes it read (room for 512 bytes more is reserved).
Result<VersionedFile> read_file_with_version(const std::string& path);

// The user's sentence for a file-system error number.
std::string file_error_text(int err);

// realpath(3), its failure through file_error_text; a path holding NUL counts as missing.
Result<std::string> canonical_path(const std::string& path);
// A path that cannot reach a system call whole.
inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The system calls through which versions and saves reach the file system. Tests replace
// them to try faults that the file systems at hand cannot produce; the program never does.
struct FileSystemCalls {
  int (*renameat2)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags);
  ssize_t (*flistxattr)(int fd, char* list, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  // After the last version check of a save in place, just before the swap.
  void (*before_exchange)(const char* target);
  // After every block a version read takes.
  void (*after_read_block)(int fd);
};
FileSystemCalls& file_system_calls();
// The real calls, no hooks.
FileSystemCalls real_file_system_calls();

}  // namespace tarvik::app
