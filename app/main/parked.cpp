/*
 * Keeps parked items in one process-wide map behind a mutex, so that threads can park and take
 * them independently. A new item gets a fresh token; taking it moves the item out and erases the
 * entry under the same lock, so two callers can't both get it. Paths are checked before they are
 * parked, and a caller that wants bytes goes through the same taking step.
 */
#include "main/parked.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

#include "lib/utf8.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

constexpr size_t kMaxParkedBeforeClear = 64;

struct Store {
  std::mutex mutex;
  std::map<std::string, ParkedItem> items;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

std::string park_item(ParkedItem item) {
  std::string token = unique_token();
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // The size is tested before the insert, so the store can reach 65 items. The next park finds 65,
  // drops them and leaves 1; the earlier tokens then answer the "no longer available" error.
  if (s.items.size() > kMaxParkedBeforeClear) s.items.clear();
  s.items.insert_or_assign(token, std::move(item));
  return token;
}

Result<ParkedItem> take_parked_item(const std::string& token) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.items.find(token);
  if (it == s.items.end()) return fail("This file is no longer available. Open it again.");
  ParkedItem item = std::move(it->second);
  s.items.erase(it);
  return item;
}

size_t parked_item_count() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return s.items.size();
}

std::optional<std::string> path_file_name(std::string_view path) {
  std::string_view last;
  bool any = false;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    } else if (part == "." && i == 0) {
      // A leading "." is a component of its own ("./" has no file name).
      last = part;
      any = true;
    }
    i = j + 1;
  }
  // "dir/a.pdf/." still gives "a.pdf" because the later "." was skipped, while "a/.." ends on ".."
  // and gives nothing.
  if (!any || last == ".." || last == ".") return std::nullopt;
  return std::string(last);
}

std::optional<OpenedFile> park_path_for_opening(const std::string& path) {
  // A path holding NUL names no file (it would be cut short at the system call).
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto name = path_file_name(path);
  OpenedFile file;
  // Just the displayed name is replaced; the parked path keeps its original bytes, so the file can
  // still be found.
  file.name = name && is_valid_utf8(*name) ? *name : std::string(kDefaultDocumentName);
  file.size = static_cast<uint64_t>(st.st_size);
  file.token = park_item(ParkedPath{path});
  return file;
}

JsonValue opened_file_json(const OpenedFile& file) {
  JsonValue v = JsonValue::object();
  v.append("name", file.name);
  v.append("token", file.token);
  v.append("size", file.size);
  return v;
}

Result<Bytes> take_parked_bytes(const std::string& token) {
  TARVIK_ASSIGN(ParkedItem item, take_parked_item(token));
  if (auto* bytes = std::get_if<ParkedBytes>(&item)) return std::move(bytes->bytes);
  return fail("Collect an opened PDF with its disk version.");
}

}  // namespace tarvik::app
