/*
 * Implements the commands that bring a PDF from disk to the page and write documents back. A
 * picked path is parked under a token, the token is exchanged once for the file's bytes, version
 * and handle, and that handle and version then let the page save over the same file. Handlers that
 * look up a handle hold the file lock, and the saves also hold it while they compare versions and
 * write. The save dialog runs before that lock is taken, so other commands are not held up while
 * the user decides.
 */
#include "main/open_save.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <variant>

#include "lib/utf8.h"
#include "main/args.h"
#include "main/child_process.h"
#include "main/file_handles.h"
#include "main/parked.h"
#include "main/safe_replace.h"
#include "main/startup.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

using shell::Reply;

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The framed reply built in the file's own buffer: the bytes move up by the short
// header, within the room read_file_with_version reserved.
Bytes framed_in_place(Bytes file, const std::string& version, const std::optional<std::string>& handle) {
  Bytes prefix = framed_file_reply({}, version, handle);
  file.insert(file.begin(), prefix.begin(), prefix.end());
  return file;
}

// Exactly one of saved and conflict is true in the calls below. The version is the new file's
// after a save and the changed file's after a conflict.
JsonValue save_in_place_result(bool saved, bool conflict, const std::string& version) {
  JsonValue out = JsonValue::object();
  out.append("saved", saved);
  out.append("conflict", conflict);
  out.append("version", version);
  return out;
}

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

JsonValue save_file_result(bool saved, const std::optional<std::string>& name, const std::optional<std::string>& handle,
                           const std::optional<std::string>& version) {
  JsonValue out = JsonValue::object();
  out.append("saved", saved);
  out.append("name", optional_text(name));
  out.append("handle", optional_text(handle));
  out.append("version", optional_text(version));
  return out;
}

// Whether anything is at the path (a link counts, whatever it points to).
bool path_exists(const std::string& path) {
  struct stat st {};
  return !holds_nul(path) && ::lstat(path.c_str(), &st) == 0;
}

// Replaces the file at the path with the bytes by a rename from a temporary file in the
// same folder carrying the old file's mode: a full disk or a crash leaves the old file
// whole, and a link at the path is replaced rather than written through.
Status replace_by_rename(const std::string& path, ByteView bytes) {
  if (holds_nul(path)) return fail(std::string(kFileGone));
  size_t slash = path.rfind('/');
  // The part before the last slash: "." for "a.txt", "/" for "/a.txt" and "/tmp" for "/tmp/a.txt".
  // The temporary file must lie there because rename cannot cross file systems.
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  struct stat st {};
  bool have_mode = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  TARVIK_ASSIGN(std::string token, random_hex_token());
  std::string temp = path_join(folder, std::string(kSaveTempPrefix) + token + ".tmp");
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               have_mode ? (st.st_mode & 0777) : 0666));
  if (fd.fd < 0) return fail(file_error_text(errno));
  int err = 0;
  // Sets the old mode exactly, undoing what the umask removed at open and adding the set-id and
  // sticky bits.
  if (have_mode && ::fchmod(fd.fd, st.st_mode & 07777) != 0) err = errno;
  // write may take fewer bytes than asked, so the loop goes on from done. EINTR is retried, and a
  // return of 0 becomes EIO so that the loop cannot spin.
  for (size_t done = 0; err == 0 && done < bytes.size();) {
    ssize_t n = ::write(fd.fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      err = errno;
    else if (n == 0)
      err = EIO;
  }
  // The bytes must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (err == 0 && ::fsync(fd.fd) != 0) err = errno;
  // Closed by hand because close can report a late write error, which the destructor would drop.
  // Storing -1 keeps the destructor from closing the number again.
  int close_rc = ::close(fd.fd);
  fd.fd = -1;
  if (err == 0 && close_rc != 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    (void)::unlink(temp.c_str());
    return fail(file_error_text(err));
  }
  // Syncing the folder makes the new name itself durable. It is best effort: the file is already
  // in place, so a failure here is not reported.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<std::string> utf8_file_name(const std::string& path) {
  auto name = path_file_name(path);
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace

bool is_pdf_content(ByteView body) {
  if (body.size() < 5) return false;
  std::string_view head = as_chars(body.first(std::min<size_t>(body.size(), 1024)));
  return head.find("%PDF-") != std::string_view::npos;
}

// Working byte by byte is sound for UTF-8, whose multi-byte characters contain no byte below 0x80.
// Turning a slash into a dash keeps the name to one path component: "a/b" becomes "a-b".
std::string clean_default_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"' || c == '\\') continue;
    out.push_back(c == '/' ? '-' : c);
  }
  return out;
}

std::string clean_dialog_title(std::string_view title) {
  std::string valid = sanitize_utf8(title);
  std::string out;
  for (size_t pos = 0; pos < valid.size();) {
    size_t start = pos;
    uint32_t cp = next_utf8(valid, pos);
    bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029;
    size_t length = control ? 1 : pos - start;
    // Stops before a character that would not fit: after 199 bytes a two-byte letter would make
    // 201, so the title ends at 199.
    if (out.size() + length > kMaxDialogTitle) break;
    if (control)
      out.push_back(' ');
    else
      out.append(valid, start, length);
  }
  out = trim_unicode_space(out);
  return out.empty() ? std::string(kDefaultSaveTitle) : out;
}

std::optional<std::string> handle_folder(const std::string& handle) {
  std::string path;
  {
    // The lock covers the table lookup alone; the path is copied out so that the disk checks below
    // run without it.
    auto lock = lock_file_handles();
    auto table = load_file_handles();
    if (!table.ok()) return std::nullopt;
    auto it = table->find(handle);
    if (it == table->end()) return std::nullopt;
    path = it->second.path;
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  auto folder = canonical_path(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (!folder.ok()) return std::nullopt;
  struct stat st {};
  if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return *folder;
}

std::vector<std::string> save_dialog_argv(std::string_view name, const std::optional<std::string>& folder,
                                          std::string_view title) {
  std::string cleaned = clean_default_name(name);
  std::vector<std::string> argv = {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename"};
  argv.push_back(folder ? path_join(*folder, cleaned) : cleaned);
  argv.push_back("--title");
  argv.push_back(clean_dialog_title(title));
  return argv;
}

Result<std::optional<std::string>> run_file_dialog(const std::vector<std::string>& argv) {
  // No time limit: the user may keep the dialog open as long as they like; only this
  // worker waits.
  auto child = Child::start(ChildCommand{argv}, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Null);
  if (!child.ok()) return fail(std::string(kNeedZenity));
  // Read to the end before waiting: a child blocked on a full pipe would never exit, and wait
  // would never return.
  Bytes output = drain_child_pipe(child->take_stdout());
  auto status = child->wait();
  if (!status.ok() || !status->success()) return std::optional<std::string>();
  std::string path = trim_unicode_space(sanitize_utf8(as_chars(output)));
  if (path.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(path));
}

// Cancelling gives a null reply, and so does a path for which park_path_for_opening returns
// nothing. The file is not read here; the reply describes the parked item.
Reply pick_pdf_file_command(const CommandContext&, CallArgs&) {
  auto chosen = run_file_dialog({"zenity", "--file-selection", "--file-filter=PDF files | *.pdf *.PDF"});
  if (!chosen.ok()) return Reply::error(chosen.error());
  if (!*chosen) return Reply::null();
  auto opened = park_path_for_opening(**chosen);
  if (!opened) return Reply::null();
  return Reply::json(opened_file_json(*opened));
}

Reply read_opened_pdf_command(const CommandContext&, CallArgs& args) {
  // Taking the item uses up the token, even when it turns out below to hold something other than a
  // path.
  auto item = take_parked_item(args.text("token"));
  if (!item.ok()) return Reply::error(item.error());
  const auto* parked = std::get_if<ParkedPath>(&*item);
  if (!parked) return Reply::error(std::string(kNotAnOpenedFile));
  auto path = canonical_path(parked->path);
  if (!path.ok()) return Reply::error(path.error());
  auto file = read_file_with_version(*path);
  if (!file.ok()) return Reply::error(file.error());
  // Without a handle the file can still be shown, only not saved in place.
  auto handle = register_file_handle(*path);
  std::optional<std::string> registered;
  if (handle.ok()) registered = *handle;
  return Reply::bytes(framed_in_place(std::move(file->bytes), file->version, registered));
}

Reply read_file_handle_command(const CommandContext&, CallArgs& args) {
  // Held over the lookup and the read, so a save in place cannot swap the file in between;
  // released before the reply is framed.
  auto lock = lock_file_handles();
  auto path = resolve_file_handle(args.text("handle"));
  if (!path.ok()) return Reply::error(path.error());
  auto file = read_file_with_version(*path);
  lock.unlock();
  if (!file.ok()) return Reply::error(file.error());
  return Reply::bytes(framed_in_place(std::move(file->bytes), file->version, std::nullopt));
}

Reply same_file_command(const CommandContext&, CallArgs& args) {
  auto lock = lock_file_handles();
  auto table = load_file_handles();
  if (!table.ok()) return Reply::error(table.error());
  auto first = table->find(args.text("first"));
  auto second = table->find(args.text("second"));
  // An unknown handle is answered with false, not an error.
  if (first == table->end() || second == table->end()) return Reply::json(false);
  return Reply::json(same_path(first->second.path, second->second.path));
}

Reply save_in_place_command(const CommandContext&, CallArgs& args) {
  auto handle = args.header("x-tarvik-handle");
  if (!handle) return Reply::error(std::string(kMissingFileHandle));
  auto expected = args.header("x-tarvik-expected-version");
  if (!expected) return Reply::error(std::string(kMissingExpectedVersion));
  auto body = raw_body_bytes(*args.request);
  if (!body.ok()) return Reply::error(body.error());
  if (body->size() > kMaxVersionedFileSize || !is_pdf_content(*body)) return Reply::error(std::string(kExpectedPdf));

  // Held until the answer is ready: the whole save runs under it.
  auto lock = lock_file_handles();
  auto path = resolve_file_handle(*handle);
  if (!path.ok()) return Reply::error(path.error());
  auto current = file_version(*path);
  if (!current.ok()) return Reply::error(current.error());
  // If the page expects version A and the file is at B, nothing is written and B goes back as a
  // conflict.
  if (*current != *expected) return Reply::json(save_in_place_result(false, true, *current));
  // The expected version is passed on because another program, which does not take this lock, may
  // change the file after the check above. That late change comes back as kFileChanged and is
  // answered as a conflict with the version read again.
  auto saved = safe_replace_file(*path, *body, *expected);
  if (saved.ok()) return Reply::json(save_in_place_result(true, false, *saved));
  if (saved.error() != kFileChanged) return Reply::error(saved.error());
  auto now = file_version(*path);
  if (!now.ok()) return Reply::error(now.error());
  return Reply::json(save_in_place_result(false, true, *now));
}

Reply save_file_command(const CommandContext&, CallArgs& args) {
  std::string name = args.header("x-tarvik-name").value_or(std::string(kDefaultDocumentName));
  bool protect = args.header("x-tarvik-protect-existing") == std::optional<std::string>("1");
  auto beside = args.header("x-tarvik-beside-handle");
  std::string title = args.header("x-tarvik-title").value_or(std::string(kDefaultSaveTitle));
  auto body = raw_body_bytes(*args.request);
  if (!body.ok()) return Reply::error(body.error());

  std::optional<std::string> folder = beside ? handle_folder(*beside) : std::nullopt;
  auto chosen = run_file_dialog(save_dialog_argv(name, folder, title));
  if (!chosen.ok()) return Reply::error(chosen.error());
  if (!*chosen) return Reply::json(save_file_result(false, std::nullopt, std::nullopt, std::nullopt));
  const std::string path = **chosen;
  bool pdf = is_pdf_content(*body);

  bool saved = false;
  std::optional<std::string> version;
  {
    auto lock = lock_file_handles();
    // Content that is not a PDF gets a ready-made failure, which sends it to the create branch
    // below.
    auto canonical = pdf ? canonical_path(path) : Result<std::string>(fail(std::string(kFileGone)));
    if (pdf && canonical.ok()) {
      auto existing = file_version(*canonical);
      if (!existing.ok()) return Reply::error(existing.error());
      if (protect) {
        // saved stays false: the existing file is left alone, and its version goes back with the
        // handle so the page can go on to save_in_place_command.
        version = *existing;
      } else {
        auto replaced = safe_replace_file(*canonical, *body, *existing);
        if (!replaced.ok()) return Reply::error(replaced.error());
        saved = true;
        version = *replaced;
      }
    } else {
      // With no expected version this is the attempt to create a new file. If it fails and nothing
      // is at the path, that error is the answer; if something is there, the branches below
      // decide.
      auto created = safe_replace_file(path, *body, std::nullopt);
      if (created.ok()) {
        saved = true;
        if (pdf) version = *created;
      } else if (!path_exists(path)) {
        return Reply::error(created.error());
      } else if (!pdf) {
        // The user confirmed overwriting in the dialog.
        auto replaced = replace_by_rename(path, *body);
        if (!replaced.ok()) return Reply::error(replaced.error());
        saved = true;
      } else if (protect) {
        // The path did not resolve before but something is there now, so it is resolved again and
        // treated like the protected case above.
        auto again = canonical_path(path);
        if (!again.ok()) return Reply::error(again.error());
        auto existing = file_version(*again);
        if (!existing.ok()) return Reply::error(existing.error());
        version = *existing;
      } else {
        return Reply::error(created.error());
      }
    }
  }

  std::optional<std::string> handle;
  if (pdf) {
    auto canonical = canonical_path(path);
    if (canonical.ok()) {
      auto registered = register_file_handle(*canonical);
      // A failure here loses the handle, not the save: the reply then has no handle.
      if (registered.ok()) handle = *registered;
    }
  }
  // Nothing written and no handle to save through leaves the page with no way on, so this is an
  // error.
  if (!saved && !handle) return Reply::error(std::string(kNoSafeDestination));
  return Reply::json(save_file_result(saved, utf8_file_name(path), handle, version));
}

}  // namespace tarvik::app
