/*
 * Works with cloud drives through their synced folders on disk, not through any web service.
 * Detection finds the candidate folders and sorts the best one first; a small JSON file keeps the
 * chosen folder per provider, and reading or changing it happens under OwnedFileLock. Listing,
 * opening and saving start from the resolved connection. A save writes a versioned PDF and a JSON
 * sidecar describing it, and opening accepts either a sidecar name or a "pdf:" id that holds a
 * path relative to the root. Opened bytes are parked and the reply carries a token for them.
 */
#include "main/cloud.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "lib/utf8.h"
#include "main/args.h"
#include "main/file_handles.h"
#include "main/open_save.h"
#include "main/parked.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

using shell::Reply;

constexpr std::string_view kProviders[] = {"google", "dropbox", "box", "onedrive"};
// Applied after sorting, so the program's own copies and the newest files are the ones that stay.
constexpr size_t kMaxListed = 150;
constexpr std::string_view kGoogleDocsAddress = "https://docs.google.com/document/u/0/";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string strip_prefix(std::string_view s, std::string_view prefix) {
  return std::string(s.starts_with(prefix) ? s.substr(prefix.size()) : s);
}

// Opening the folder also tests the right to read it, which a plain stat would not, so an
// unreadable folder counts as unavailable.
bool is_listable_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Names of a folder's entries in directory order; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Gives 0 both for an empty folder and for one that cannot be listed; hidden entries are counted
// too.
uint64_t count_entries(const std::string& path) {
  auto names = list_names(path);
  return names ? names->size() : 0;
}

// Ignores trailing slashes: "/a/b//" gives "b". For "/" the result is empty, which callers have to
// replace with a name of their own.
std::string last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a/b/" gives "/a" and "/a" gives "/", while "/" and a bare name have no parent. Callers use
// value_or to stay at the same path in that case.
std::optional<std::string> parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return path.size() > 1 ? std::optional<std::string>("/") : std::nullopt;
  return std::string(path.substr(0, slash));
}

// Creates the path one level at a time: "/a/b" makes "/a" and then "/a/b". Results are ignored
// because existing levels fail with EEXIST; a folder that is really missing shows up when a file
// is written into it.
void create_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') (void)::mkdir(path.substr(0, i).c_str(), 0777);
}

// An empty file and a failed read both return an empty string, so callers must look at ok to tell
// them apart.
std::string read_text_file(const std::string& path, bool* ok) {
  *ok = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *ok = true;
  return out;
}

std::optional<JsonValue> read_json_file(const std::string& path) {
  bool ok = false;
  std::string text = read_text_file(path, &ok);
  if (!ok) return std::nullopt;
  JsonParseOptions options;
  options.pack_bytes = false;
  auto parsed = json_parse(text, options);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// Gives the signed-in profile's email for ranking detected folders, or an empty string, which
// detection treats as no preference.
std::string profile_email_lower() {
  auto profile = read_json_file(path_join(app_data_dir(), "account-profile.json"));
  if (!profile || !profile->is_object()) return {};
  const JsonValue* email = profile->find("email");
  return email && email->is_string() ? lower(email->as_string()) : std::string();
}

CloudAccount account_at(std::string_view provider, std::string label, std::string email, const std::string& root) {
  CloudAccount a;
  a.provider = std::string(provider);
  a.label = std::move(label);
  a.email = std::move(email);
  // The stored path is made valid UTF-8 for JSON, while the entries are counted through the raw
  // path, whose bytes are the real name on disk.
  a.rootFolder = sanitize_utf8(root);
  a.tarvikFolder = path_join(a.rootFolder, kCloudFolderName);
  a.itemCount = count_entries(root);
  return a;
}

JsonValue connection_record(const CloudAccount& a) {
  JsonValue r = JsonValue::object();
  r.append("connected", true);
  r.append("rootFolder", a.rootFolder);
  r.append("folder", a.tarvikFolder);
  r.append("email", a.email);
  r.append("label", a.label);
  r.append("connectedAt", now_millis());
  return r;
}

// A missing, unreadable or non-object file gives an empty object, so callers can look up and set
// members without further checks.
JsonValue read_connections() {
  auto c = read_json_file(cloud_connections_path());
  if (!c || !c->is_object()) return JsonValue::object();
  return std::move(*c);
}

void write_connections(const JsonValue& c) {
  std::string text = c.serialize();
  (void)write_private_file(cloud_connections_path(), as_bytes(text));
}

// Under the connections lock.
void store_connection(JsonValue& c, std::string_view provider, const CloudAccount& a) {
  create_dirs(a.tarvikFolder);
  c.set(provider, connection_record(a));
  write_connections(c);
}

// Turns the stored record of one provider into a usable account. The caller holds the connections
// lock, because a stale record is replaced or removed here and the file written again, with c
// changed to match. The checks run from unusable roots to the normal case: no root, a root in the
// application's own support folder, a Google root that looks archived, a OneDrive helper folder,
// then a root that can be listed. No value means not connected, or nothing found to replace the
// record with.
std::optional<CloudAccount> resolve_locked(std::string_view p, JsonValue& c) {
  const JsonValue* entry = c.find(p);
  if (!entry || !entry->is_object()) return std::nullopt;
  const JsonValue* connected = entry->find("connected");
  if (!connected || !connected->is_bool() || !connected->as_bool()) return std::nullopt;
  std::string root;
  if (const JsonValue* r = entry->find("rootFolder"); r && r->is_string()) {
    root = r->as_string();
  } else if (const JsonValue* f = entry->find("folder"); f && f->is_string()) {
    // This field names the program's folder inside the drive, so its parent is the root. If the
    // last name is neither of the two known folder names, the path itself is taken as the root.
    root = f->as_string();
    std::string name = last_name(root);
    if (name == kFormerCloudFolderName || name == kCloudFolderName) root = parent_of(root).value_or(root);
  }
  std::vector<CloudAccount> detected = detect_cloud_folders(p);
  // Takes the first detected folder, which the sorting in detect_cloud_folders makes the best
  // match, and stores it as the new connection. With nothing detected the stored record stays as
  // it is.
  auto replace = [&]() -> std::optional<CloudAccount> {
    if (detected.empty()) return std::nullopt;
    store_connection(c, p, detected.front());
    return detected.front();
  };
  std::string former = "Application Support/" + std::string(kAppIdentifier) + "/cloud";
  if (root.empty()) return replace();
  if (root.find(former) != std::string::npos) {
    // Unlike the other cases, a record pointing here is deleted when there is no replacement.
    if (detected.empty()) {
      swap_remove_member(c, p);
      write_connections(c);
      return std::nullopt;
    }
    return replace();
  }
  // A parenthesis in the root suggests an archived account. It is given up only when detection
  // offers an unarchived account with entries in it; otherwise the stored root is still used.
  if (p == "google" && root.find('(') != std::string::npos &&
      std::any_of(detected.begin(), detected.end(),
                  [](const CloudAccount& a) { return !a.isArchived && a.itemCount > 0; }))
    return replace();
  std::string lr = lower(root);
  // Detection skips the same two kinds of folder, so the replacement cannot be another one of
  // them.
  if (p == "onedrive" &&
      (lr.find("onedrivecloudtemp") != std::string::npos || lr.find("sharedlibraries") != std::string::npos))
    return replace();
  if (is_listable_dir(root)) {
    // A detected record is preferred because it has the current label, email and item count. A
    // root that detection does not find, such as one picked by hand, is rebuilt from the stored
    // label and email, and its itemCount is not filled in.
    for (const CloudAccount& a : detected)
      if (a.rootFolder == root) return a;
    CloudAccount a;
    a.provider = std::string(p);
    const JsonValue* label = entry->find("label");
    const JsonValue* email = entry->find("email");
    a.label = label && label->is_string() ? label->as_string() : last_name(root);
    if (a.label.empty()) a.label = std::string(p);
    a.email = email && email->is_string() ? email->as_string() : a.label;
    a.rootFolder = root;
    a.tarvikFolder = path_join(root, kCloudFolderName);
    return a;
  }
  return replace();
}

std::string no_folder_message(std::string_view p) {
  std::string name = cloud_display_name(p);
  return "No " + name + " folder was selected. Choose your synced " + name + " folder or open " + name +
         " in your browser.";
}

// Calls cloud_status, which takes the connections lock itself, so the caller must have released
// it.
JsonValue ok_status(std::string_view p) {
  JsonValue out = JsonValue::object();
  out.append("ok", true);
  out.append("status", cloud_status(p));
  return out;
}

JsonValue not_ok(std::string error) {
  JsonValue out = JsonValue::object();
  out.append("ok", false);
  out.append("error", std::move(error));
  return out;
}

// The connected account's own record for a folder the user chose, else one made from it.
CloudAccount account_for_folder(std::string_view p, const std::string& root) {
  // Takes the detected account when its root is the same string, since that one carries the proper
  // email. Otherwise the folder's last name serves as both label and email.
  for (const CloudAccount& a : detect_cloud_folders(p))
    if (a.rootFolder == root) return a;
  std::string label = last_name(root);
  if (label.empty()) label = std::string(p);
  return account_at(p, label, label, root);
}

// --- cloud copies ------------------------------------------------------------------------------

struct FileInfo {
  uint64_t size = 0;
  uint64_t modified = 0;
};

// A regular file (links followed) of more than 0 bytes.
std::optional<FileInfo> nonempty_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  return FileInfo{static_cast<uint64_t>(st.st_size), system_time_millis(st.st_mtim)};
}

bool ends_with_pdf(std::string_view name) { return lower(name).ends_with(".pdf"); }

// Saving writes the first suffix; listing and opening accept both.
bool is_sidecar_name(std::string_view name) {
  return name.ends_with(".durerezad.json") || name.ends_with(".tarvik.json");
}

// Describes a PDF that has no sidecar. The "pdf:" prefix in metadataId sends cloud_open_command to
// open_plain_pdf, which takes the rest as the path. The modification time stands in for the
// version.
JsonValue plain_record(std::string_view p, const std::string& file_id, const std::string& name,
                       const std::string& folder, std::string_view kind, const FileInfo& info) {
  JsonValue r = JsonValue::object();
  r.append("provider", std::string(p));
  r.append("id", "pdf:" + file_id);
  r.append("versionId", std::to_string(info.modified));
  r.append("metadataId", "pdf:" + file_id);
  r.append("fileId", file_id);
  r.append("name", name);
  r.append("folder", folder);
  r.append("sourceKind", std::string(kind));
  r.append("size", info.size);
  r.append("modifiedAt", info.modified);
  r.append("conflict", false);
  return r;
}

// A name that is not valid UTF-8 becomes empty. It then fails the suffix tests in the listing, so
// the entry is left out there.
std::string utf8_name(std::string_view n) { return is_valid_utf8(n) ? std::string(n) : std::string(); }

// Compares whole names and expects them already in lower case: ".git" is skipped, "my.git" is not.
bool is_skipped_folder(const std::string& lower_name) {
  static constexpr std::string_view kSkipped[] = {
      "tarvik",       ".trash", ".tmp", ".encrypted", ".shortcut-targets-by-id", "durerezad", ".ipynb_checkpoints",
      "node_modules", ".git"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), lower_name) != std::end(kSkipped);
}

bool own_entry(const JsonValue& v) {
  if (!v.is_object()) return false;
  const JsonValue* k = v.find("sourceKind");
  return k && k->is_string() && k->as_string() == "tarvik";
}

uint64_t modified_of(const JsonValue& v) {
  if (!v.is_object()) return 0;
  const JsonValue* m = v.find("modifiedAt");
  if (!m) return 0;
  if (m->kind() == JsonValue::Kind::UInt) return m->as_uint();
  if (m->is_double()) {
    double d = m->as_double();
    // The upper bound lies just below 2^64, which keeps the cast defined, and NaN fails the
    // comparisons. The round trip accepts whole numbers only, so 12.5 counts as 0 and sorts as
    // oldest.
    if (d >= 0 && d < 1.8e19 && d == static_cast<double>(static_cast<uint64_t>(d))) return static_cast<uint64_t>(d);
  }
  return 0;
}

// Resolves links and dot components, and fails if the path does not exist. It is used for files as
// well as folders.
Result<std::string> canonical_dir(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail("unresolved");
  std::string out = resolved;
  ::free(resolved);
  return out;
}

// Purely textual, so both paths must be resolved or checked for ".." first. The slash after the
// root matters: for "/a/b" the path "/a/b/x" is inside, "/a/bc/x" and "/a/b" itself are not. The
// root "/" is handled apart because its own slash is already the separator.
bool inside(const std::string& root, const std::string& path) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Looks for a whole component equal to "..": "a/../b" climbs, "a..b" does not. The condition
// includes i equal to the size, so a last component after the final slash is also looked at.
bool climbs(std::string_view path) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Reads a regular file without following a link at its last component.
Result<Bytes> read_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  // The type is checked on the open descriptor, so the file that was checked is the one that is
  // read, even if the path changes in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  Bytes out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself.
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

JsonValue opened_document(std::string_view p, std::string name, Bytes bytes, JsonValue metadata, JsonValue document) {
  JsonValue out = JsonValue::object();
  out.append("provider", std::string(p));
  out.append("name", std::move(name));
  // The bytes stay on this side under the token; the JSON reply holds the token instead of the
  // content.
  out.append("token", park_item(ParkedBytes{std::move(bytes)}));
  out.append("metadata", std::move(metadata));
  out.append("document", std::move(document));
  return out;
}

Result<JsonValue> open_plain_pdf(std::string_view p, const std::string& id) {
  auto account = resolve_cloud_connection(p);
  if (!account) return fail("Cloud drive is not connected.");
  auto root = canonical_dir(account->rootFolder);
  if (!root.ok()) return fail("Cloud folder is not available.");
  // Drops the four characters of "pdf:". Both callers pass an id that starts with them.
  std::string x = id.substr(4);
  // A path that climbs or lies elsewhere is refused before it is looked up: whether a
  // file exists outside the folder is not for the page to learn.
  if (climbs(x) || (!x.empty() && x.front() == '/' && !inside(*root, x) && !inside(account->rootFolder, x)))
    return fail("Invalid cloud file path.");
  std::string target = x.empty() ? *root : x.front() == '/' ? x : path_join(*root, x);
  auto canonical = canonical_dir(target);
  if (!canonical.ok()) return fail("Could not read the selected PDF from cloud folder.");
  struct stat st {};
  // These tests use the resolved path, so a link inside the folder that leads out of it is
  // refused, and so is a link to a file without the .pdf ending. The root itself is refused too,
  // because inside wants something below it; that covers an empty id.
  if (!ends_with_pdf(*canonical) || !inside(*root, *canonical) || ::stat(canonical->c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return fail("Invalid cloud file path.");
  auto bytes = read_regular_file(*canonical);
  if (!bytes.ok()) return fail("Could not read the selected PDF from cloud folder.");
  std::string name = last_name(*canonical);
  name = name.empty() ? std::string(kDefaultDocumentName) : sanitize_utf8(name);
  uint64_t modified = system_time_millis(st.st_mtim);
  JsonValue metadata = JsonValue::object();
  metadata.append("version", 1);
  metadata.append("name", name);
  JsonValue document = JsonValue::object();
  document.append("provider", std::string(p));
  document.append("id", id);
  // Derived from the modification time in the same way as in plain_record, so an unchanged file
  // has the same version in the listing and here.
  document.append("versionId", std::to_string(modified));
  document.append("metadataId", id);
  document.append("fileId", x);
  document.append("name", name);
  document.append("size", static_cast<uint64_t>(bytes->size()));
  document.append("modifiedAt", modified);
  document.append("conflict", false);
  return opened_document(p, name, std::move(bytes).value(), std::move(metadata), std::move(document));
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<JsonValue> open_sidecar(std::string_view p, const std::string& id) {
  // The id comes from the page and is joined to a folder below, so it must be a plain file name
  // with a sidecar suffix.
  if (!is_safe_file_name(id) || !is_sidecar_name(id)) return fail("Saved cloud copy not found.");
  TARVIK_ASSIGN(std::string folder, cloud_target_folder(p));
  std::string base = folder;
  std::string sidecar = path_join(base, id);
  if (!is_regular(sidecar)) {
    // Falls back to the folder with the former name beside the current one. base moves along with
    // it, because the PDF is looked up next to its sidecar.
    base = path_join(parent_of(folder).value_or(folder), kFormerCloudFolderName);
    sidecar = path_join(base, id);
    if (!is_regular(sidecar)) return fail("Saved cloud copy not found.");
  }
  bool ok = false;
  std::string text = read_text_file(sidecar, &ok);
  if (!ok) return fail("Saved cloud copy not found.");
  JsonParseOptions options;
  options.pack_bytes = false;
  auto snapshot = json_parse(text, options);
  if (!snapshot.ok()) return fail("Invalid cloud snapshot.");
  const JsonValue* document = snapshot->find("document");
  if (!document) return fail("Missing document entry in snapshot.");
  JsonValue metadata = JsonValue::object();
  if (const JsonValue* m = snapshot->find("metadata")) {
    metadata = *m;
  } else {
    metadata.append("version", 1);
  }
  const JsonValue* file_id = document->find("fileId");
  if (!file_id || !file_id->is_string()) return fail("Missing PDF file reference.");
  // The reference comes from the sidecar's content, not from this program's memory, so it gets the
  // same name check as the id.
  if (!is_safe_file_name(file_id->as_string())) return fail("Saved PDF file is missing.");
  const JsonValue* name = document->find("name");
  std::string shown = name && name->is_string() ? name->as_string() : std::string(kDefaultDocumentName);
  // The name is one component (no "/"), and a link there is not followed: a shared folder
  // may hold a sidecar naming a link to any file.
  auto bytes = read_regular_file(path_join(base, file_id->as_string()));
  if (!bytes.ok()) return fail("Saved PDF file is missing.");
  return opened_document(p, std::move(shown), std::move(bytes).value(), std::move(metadata), *document);
}

// Writes a new file that must not exist yet (never through a link).
Status write_new_file(const std::string& path, ByteView bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close. The file is removed then, as after a
  // failed write, so no incomplete copy stays behind.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

// Replaces the file through a new file beside it and a rename: a link at the path is
// replaced rather than written through, and a failed write leaves the earlier copy whole.
// A new file holding the same bytes as the file just written: the kernel copies it (or
// shares its blocks), the bytes are written only where it cannot.
Status copy_new_file(const std::string& path, const std::string& source, ByteView bytes) {
  // If the source cannot be opened, the bytes in memory are written instead; they must be the same
  // content.
  int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return write_new_file(path, bytes);
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fail(os_error_text(e));
  }
  size_t done = 0;
  bool copied = true;
  while (done < bytes.size()) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, bytes.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the source ended before the expected size. That and any error other than EINTR
    // lead to the plain write.
    if (n <= 0) {
      copied = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(in);
  bool closed = ::close(out) == 0;
  if (copied && closed) return {};
  ::unlink(path.c_str());
  // The partial copy had to be unlinked first, because write_new_file refuses a name that exists.
  return write_new_file(path, bytes);
}

Status replace_file(const std::string& folder, const std::string& name, ByteView bytes,
                    const std::string& source = {}) {
  // The temporary file lies in the target folder so that the rename stays within one file system,
  // where it swaps the name in one step. The random part keeps simultaneous saves apart.
  std::string temporary = path_join(folder, ".tarvik-save-" + random_uuid());
  TARVIK_TRY(source.empty() ? write_new_file(temporary, bytes) : copy_new_file(temporary, source, bytes));
  if (::rename(temporary.c_str(), path_join(folder, name).c_str()) != 0) {
    int e = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

std::string sanitise_name(std::string name) {
  // "a/b:c.pdf" becomes "a_b_c.pdf": the name can no longer point into another folder, and the
  // length does not change.
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  return name;
}

}  // namespace

// --- locks -------------------------------------------------------------------------------------

OwnedFileLock::OwnedFileLock(const std::string& path) {
  // One mutex serves all locks in this process, whatever their path, and it is not recursive. A
  // thread that already holds an OwnedFileLock must not create another one or call something that
  // does.
  static std::mutex process_lock;
  process_lock.lock();
  locked_ = true;
  // The lock is taken on a separate ".lock" file rather than on the data file. It works between
  // processes, which the mutex cannot do.
  fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0)
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  mutex_ = &process_lock;
}

OwnedFileLock::~OwnedFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
  if (locked_) mutex_->unlock();
}

// --- folders and connections -----------------------------------------------------------------

Result<std::string> parse_cloud_provider(std::string_view id) {
  // The match is exact and case-sensitive. Code further down relies on it, since its last branch
  // treats any other id as one fixed provider.
  for (std::string_view p : kProviders)
    if (p == id) return std::string(p);
  return fail("Unknown cloud provider.");
}

std::string cloud_display_name(std::string_view id) {
  if (id == "dropbox") return "Dropbox";
  if (id == "box") return "Box";
  if (id == "onedrive") return "OneDrive";
  return "Google Drive";
}

std::string cloud_connections_path() { return path_join(app_data_dir(), "cloud-connections.json"); }

// Collects candidates from two places, the folders under Library/CloudStorage in the home folder
// and a plain folder there named after the provider, then ranks them. Callers take front() as the
// best choice, so the sorting at the end is part of the result. The list is empty when neither
// place has a folder that can be listed.
std::vector<CloudAccount> detect_cloud_folders(std::string_view p) {
  std::vector<CloudAccount> found;
  std::string storage = path_join(path_join(home_dir(), "Library"), "CloudStorage");
  if (auto names = list_names(storage)) {
    for (const std::string& raw : *names) {
      // Names are compared and shown in the cleaned form, while paths are built from the raw bytes
      // so that they still open.
      std::string n = sanitize_utf8(raw);
      std::string l = lower(n);
      std::string e = path_join(storage, raw);
      std::string root = e;
      std::string label, email;
      bool archived = false;
      if (p == "box") {
        if (!l.starts_with("box")) continue;
        if (exists(path_join(e, "Box"))) root = path_join(e, "Box");
        label = email = "Box";
      } else if (p == "google") {
        if (!l.starts_with("googledrive")) continue;
        // "GoogleDrive-work (old)" gives the label "work (old)", the email "work" and archived
        // set, because both parentheses are present. The email is what stands before the first
        // white space.
        std::string a = n.starts_with("GoogleDrive-") ? n.substr(12) : strip_prefix(n, "GoogleDrive");
        a = trim_ascii(a);
        archived = a.find('(') != std::string::npos && a.find(')') != std::string::npos;
        size_t end = a.find_first_of(" \t\n\r\f\v");
        email = trim_ascii(end == std::string::npos ? a : a.substr(0, end));
        if (exists(path_join(e, "My Drive"))) root = path_join(e, "My Drive");
        label = a;
      } else if (p == "dropbox") {
        if (!l.starts_with("dropbox")) continue;
        // "Dropbox-Work" gives "Work". A bare "Dropbox" leaves an empty rest, so the label falls
        // back to the provider's name while the email stays empty. A name in other casing passed
        // the lowered test above but matches neither prefix, and gets the plain name.
        std::string a = n.starts_with("Dropbox-")  ? n.substr(8)
                        : n.starts_with("Dropbox") ? n.substr(7)
                                                   : std::string("Dropbox");
        a = trim_ascii(a);
        label = a.empty() ? "Dropbox" : a;
        email = a;
      } else {
        if (!l.starts_with("onedrive") || l.find("onedrivecloudtemp") != std::string::npos ||
            l.find("sharedlibraries") != std::string::npos)
          continue;
        std::string a = n.starts_with("OneDrive-") ? n.substr(9) : strip_prefix(n, "OneDrive");
        a = trim_ascii(a);
        label = a.empty() ? "OneDrive" : a;
        email = a;
      }
      if (!is_listable_dir(root)) continue;
      CloudAccount account = account_at(p, label, email, root);
      account.isArchived = archived;
      found.push_back(std::move(account));
    }
  }
  std::string plain = path_join(home_dir(), cloud_display_name(p));
  // The home folder is added only if no candidate above already has exactly this root, so the list
  // doesn't show it twice.
  if (is_listable_dir(plain) &&
      std::none_of(found.begin(), found.end(), [&](const CloudAccount& a) { return a.rootFolder == plain; })) {
    std::string name = cloud_display_name(p);
    found.push_back(account_at(p, name, name, plain));
  }
  std::string profile = profile_email_lower();
  // Ranks a folder whose email equals the profile's first, then unarchived before archived, then
  // the one with more entries. Being stable, the sort keeps directory order for full ties.
  std::stable_sort(found.begin(), found.end(), [&](const CloudAccount& a, const CloudAccount& b) {
    bool am = !profile.empty() && lower(a.email) == profile;
    bool bm = !profile.empty() && lower(b.email) == profile;
    if (am != bm) return am;
    if (a.isArchived != b.isArchived) return !a.isArchived;
    return a.itemCount > b.itemCount;
  });
  return found;
}

JsonValue cloud_accounts_to_json(const std::vector<CloudAccount>& accounts) {
  JsonValue out = JsonValue::array();
  for (const CloudAccount& a : accounts) {
    JsonValue r = JsonValue::object();
    r.append("provider", a.provider);
    r.append("label", a.label);
    r.append("email", a.email);
    r.append("rootFolder", a.rootFolder);
    r.append("tarvikFolder", a.tarvikFolder);
    r.append("itemCount", a.itemCount);
    r.append("isArchived", a.isArchived);
    out.push_back(std::move(r));
  }
  return out;
}

// Removes by moving the last member into the gap, so the order changes: taking "a" out of a, b, c
// leaves c, b. The test before the move avoids moving the last member onto itself.
bool swap_remove_member(JsonValue& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto& members = object.members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != key) continue;
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    return true;
  }
  return false;
}

std::optional<CloudAccount> resolve_cloud_connection(std::string_view p) {
  std::string path = cloud_connections_path();
  // Held over both the read and a possible rewrite in resolve_locked, so that a change by another
  // thread or process is not overwritten.
  OwnedFileLock lock(path);
  JsonValue c = read_connections();
  return resolve_locked(p, c);
}

void connect_cloud_account(std::string_view p, const CloudAccount& account) {
  std::string path = cloud_connections_path();
  OwnedFileLock lock(path);
  // The whole file is read again under the lock, because writing it back also writes the other
  // providers' records.
  JsonValue c = read_connections();
  store_connection(c, p, account);
}

Result<std::string> cloud_target_folder(std::string_view p) {
  std::string folder;
  // An unconnected provider still gets a target if a folder is detected, but that choice is not
  // stored as a connection. The folder is created in both cases before it is returned.
  if (auto account = resolve_cloud_connection(p)) {
    folder = account->tarvikFolder;
  } else {
    auto detected = detect_cloud_folders(p);
    if (detected.empty()) return fail(std::string(kNoCloudTarget));
    folder = detected.front().tarvikFolder;
  }
  create_dirs(folder);
  return folder;
}

JsonValue cloud_status(std::string_view p) {
  // Resolving may replace or drop a stale record, so the status describes the connection after
  // that repair. The accounts are listed whether or not one is connected.
  auto account = resolve_cloud_connection(p);
  JsonValue s = JsonValue::object();
  s.append("available", true);
  s.append("connected", account.has_value());
  s.append("email", account ? account->email : std::string());
  s.append("name", account ? cloud_display_name(p) : std::string());
  s.append("rootFolder", account ? account->rootFolder : std::string());
  s.append("folder", account ? account->tarvikFolder : std::string());
  s.append("accounts", cloud_accounts_to_json(detect_cloud_folders(p)));
  s.append("persistent", true);
  s.append("renewable", true);
  s.append("provider", std::string(p));
  return s;
}

// --- commands ----------------------------------------------------------------------------------

Reply cloud_status_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  return Reply::json_text(cloud_status(*p).serialize());
}

Reply cloud_connect_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  std::vector<CloudAccount> detected = detect_cloud_folders(*p);
  const CloudAccount* chosen = nullptr;
  // A folder named by the page must equal one of the detected roots; others have to go through the
  // picker command. Without a name the best detected folder is taken. chosen points into detected,
  // which therefore has to outlive it.
  if (auto folder = args.optional_text("folder")) {
    for (const CloudAccount& a : detected)
      if (a.rootFolder == *folder) chosen = &a;
    if (!chosen) return Reply::error("Choose the cloud folder with the folder picker.");
    if (!is_listable_dir(*folder)) return Reply::json_text(not_ok(no_folder_message(*p)).serialize());
  } else {
    if (detected.empty()) return Reply::json_text(not_ok(no_folder_message(*p)).serialize());
    chosen = &detected.front();
  }
  connect_cloud_account(*p, *chosen);
  return Reply::json_text(ok_status(*p).serialize());
}

Reply cloud_choose_folder_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  std::string title = "Choose your synced " + cloud_display_name(*p) + " folder";
  auto chosen = run_file_dialog({"zenity", "--file-selection", "--directory", "--title=" + title});
  if (!chosen.ok()) return Reply::error(chosen.error());
  // Cancelling is a normal outcome, so it is answered with ok set to false and not as a command
  // error.
  if (!*chosen) return Reply::json_text(not_ok("Folder selection was cancelled.").serialize());
  std::string root = **chosen;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string name = last_name(root);
  // Picking the program's own folder means its parent. Otherwise a second folder of the same name
  // would be created inside the first.
  if (name == kCloudFolderName || name == kFormerCloudFolderName) root = parent_of(root).value_or(root);
  if (!is_listable_dir(root)) return Reply::json_text(not_ok(no_folder_message(*p)).serialize());
  connect_cloud_account(*p, account_for_folder(*p, root));
  return Reply::json_text(ok_status(*p).serialize());
}

Reply cloud_reveal_folder_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  auto account = resolve_cloud_connection(*p);
  if (!account || !is_listable_dir(account->rootFolder)) return Reply::json(false);
  bool shown = false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    gchar* uri = g_filename_to_uri(account->rootFolder.c_str(), nullptr, nullptr);
    if (uri) {
      // The array ends with a null pointer, as the "^as" format needs; the "s" after it is the
      // empty startup id. The call waits at most 10000 milliseconds.
      const gchar* uris[] = {uri, nullptr};
      GVariant* result = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
      if (result) {
        shown = true;
        g_variant_unref(result);
      }
      g_free(uri);
    }
    g_object_unref(bus);
  }
  // At most one of the two calls can have set this, since the second runs only when the first
  // succeeded.
  if (error) g_error_free(error);
  // Without a session bus, or with no file manager answering there, the folder is opened through
  // the desktop instead.
  if (!shown) shown = open_with_desktop(account->rootFolder);
  return Reply::json(shown);
}

Reply cloud_disconnect_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  {
    std::string path = cloud_connections_path();
    // The inner block ends the lock before cloud_status below, which takes it again; holding it
    // there would block this thread for good.
    OwnedFileLock lock(path);
    JsonValue c = read_connections();
    swap_remove_member(c, *p);
    write_connections(c);
  }
  return Reply::json_text(cloud_status(*p).serialize());
}

// Builds the list in two steps: first the program's current and former folders, then the drive
// itself. In the program's folders the sidecars are read before the PDFs, so that a PDF described
// by a sidecar is not listed a second time. The drive is searched in the root and one folder level
// below it. An unconnected provider gives an empty list, not an error.
Reply cloud_list_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  auto account = resolve_cloud_connection(*p);
  if (!account) return Reply::json_text("[]");
  const std::string& root = account->rootFolder;
  std::vector<JsonValue> result;
  for (std::string_view label : {kCloudFolderName, kFormerCloudFolderName}) {
    std::string folder = path_join(root, label);
    auto names = list_names(folder);
    if (!names) continue;
    std::set<std::string> covered;
    for (const std::string& raw : *names) {
      std::string n = utf8_name(raw);
      if (!is_sidecar_name(n)) continue;
      auto snapshot = read_json_file(path_join(folder, raw));
      if (!snapshot || !snapshot->is_object()) continue;
      JsonValue* document = snapshot->find("document");
      if (!document) continue;
      if (document->is_object()) {
        if (const JsonValue* f = document->find("fileId"); f && f->is_string()) {
          // Both forms are kept because a fileId may be a bare name or may include the folder.
          // With the fileId "v__a.pdf", the file "v__a.pdf" found by the second loop is covered.
          covered.insert(std::string(label) + "/" + f->as_string());
          covered.insert(f->as_string());
        }
        // Set here whatever the sidecar says, since own_entry sorts by this field.
        document->set("sourceKind", "tarvik");
        document->set("folder", std::string(label));
      }
      result.push_back(std::move(*document));
    }
    for (const std::string& raw : *names) {
      std::string n = utf8_name(raw);
      std::string k = std::string(label) + "/" + n;
      if (!ends_with_pdf(n) || covered.count(k) || covered.count(n)) continue;
      auto info = nonempty_file(path_join(folder, raw));
      if (!info) continue;
      result.push_back(plain_record(*p, k, n, std::string(label), "tarvik", *info));
    }
  }
  if (auto names = list_names(root)) {
    for (const std::string& raw : *names) {
      if (raw.starts_with(".")) continue;
      std::string n = sanitize_utf8(raw);
      std::string path = path_join(root, raw);
      struct stat st {};
      // stat follows links, so a linked folder or PDF is judged by its target, and a broken link
      // is skipped.
      if (::stat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (is_skipped_folder(lower(n))) continue;
        auto inner = list_names(path);
        if (!inner) continue;
        for (const std::string& m_raw : *inner) {
          if (m_raw.starts_with(".") || !ends_with_pdf(m_raw)) continue;
          auto info = nonempty_file(path_join(path, m_raw));
          if (!info) continue;
          std::string m = sanitize_utf8(m_raw);
          // The id is the path from the root, for example "Reports/x.pdf", which open_plain_pdf
          // joins to the root again.
          result.push_back(plain_record(*p, n + "/" + m, m, n, "drive", *info));
        }
      } else if (S_ISREG(st.st_mode) && ends_with_pdf(raw) && st.st_size > 0) {
        FileInfo info{static_cast<uint64_t>(st.st_size), system_time_millis(st.st_mtim)};
        result.push_back(plain_record(*p, n, n, "", "drive", info));
      }
    }
  }
  // The program's own copies come before drive files, and within each group the newest comes
  // first. Entries without a usable time count as 0 and end up last in their group.
  std::stable_sort(result.begin(), result.end(), [](const JsonValue& a, const JsonValue& b) {
    bool ao = own_entry(a), bo = own_entry(b);
    if (ao != bo) return ao;
    return modified_of(a) > modified_of(b);
  });
  if (result.size() > kMaxListed) result.resize(kMaxListed);
  return Reply::json_text(JsonValue::array(std::move(result)).serialize());
}

Reply cloud_open_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  const std::string& id = args.text("metadataId");
  // The prefix alone decides the way: a "pdf:" id is a path below the root, anything else must be
  // a sidecar's file name.
  auto opened = id.starts_with("pdf:") ? open_plain_pdf(*p, id) : open_sidecar(*p, id);
  if (!opened.ok()) return Reply::error(opened.error());
  return Reply::json(std::move(opened).value());
}

Reply cloud_pick_pdf_command(const CommandContext&, CallArgs& args) {
  auto p = parse_cloud_provider(args.text("provider"));
  if (!p.ok()) return Reply::error(p.error());
  auto account = resolve_cloud_connection(*p);
  if (!account) return Reply::error("Cloud drive is not connected.");
  auto root = canonical_dir(account->rootFolder);
  if (!root.ok()) return Reply::error("Cloud folder is not available.");
  // The slash at the end makes the dialog start inside the root instead of selecting it in its
  // parent.
  auto chosen = run_file_dialog(
      {"zenity", "--file-selection", "--filename=" + *root + "/", "--file-filter=PDF files | *.pdf *.PDF"});
  if (!chosen.ok()) return Reply::error(chosen.error());
  if (!*chosen) return Reply::null();
  std::string path = **chosen;
  // A choice inside the root is named relative to it, as the listing names it.
  auto canonical = canonical_dir(path);
  // For the root "/a/b" the choice "/a/b/c/x.pdf" becomes "c/x.pdf": four characters and the slash
  // go. The root "/" is its own separator, so one character goes there. A choice outside the root
  // stays absolute and is refused by open_plain_pdf.
  if (canonical.ok() && inside(*root, *canonical)) path = canonical->substr(root->size() + (*root == "/" ? 0 : 1));
  auto opened = open_plain_pdf(*p, "pdf:" + path);
  if (!opened.ok()) return Reply::error(opened.error());
  return Reply::json(std::move(opened).value());
}

// Takes the details from the framed header and the PDF from the body, then writes up to three
// files: the versioned PDF, a copy under the plain name and the sidecar that ties them to the
// document. The record in the sidecar is also the reply, so the page gets what a later listing
// will show.
Reply cloud_save_command(const CommandContext&, CallArgs& args) {
  const JsonValue& h = args.framed_header;
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const JsonValue* v = h.is_object() ? h.find(key) : nullptr;
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
  };
  auto p = parse_cloud_provider(text_of("provider").value_or("google"));
  if (!p.ok()) return Reply::error(p.error());
  std::string name = text_of("name").value_or(std::string(kDefaultDocumentName));
  std::string metadata_text = text_of("metadataJson").value_or("{\"version\":1}");
  auto document_id = text_of("documentId");
  auto base_version = text_of("baseVersionId");
  auto folder = cloud_target_folder(*p);
  if (!folder.ok()) return Reply::error(folder.error());
  // A given id is kept, so several saved versions can belong to one document. An empty one, or one
  // over 255 bytes, is replaced by a new random id.
  std::string id = document_id && !document_id->empty() && document_id->size() <= 255 ? *document_id : random_uuid();
  std::string version = random_uuid();
  std::string file_name = ends_with_pdf(name) ? name : name + ".pdf";
  std::string s = sanitise_name(file_name);
  // With its separators replaced the name is one component ending in ".pdf"; a NUL would
  // cut it short.
  if (s.find('\0') != std::string::npos) return Reply::error(os_error_text(EINVAL));
  // The random version in front makes the name new for each save, as write_new_file needs, and
  // earlier versions stay untouched. "Report.pdf" becomes the version, two underscores and
  // "Report.pdf".
  std::string versioned = version + "__" + s;
  if (auto w = write_new_file(path_join(*folder, versioned), args.body); !w.ok()) return Reply::error(w.error());
  // The plainly named copy is a convenience; its failure does not fail the save.
  (void)replace_file(*folder, s, args.body, path_join(*folder, versioned));
  JsonValue record = JsonValue::object();
  record.append("provider", *p);
  record.append("id", id);
  record.append("versionId", version);
  record.append("metadataId", version + ".durerezad.json");
  record.append("fileId", versioned);
  record.append("name", file_name);
  record.append("folder", std::string(kCloudFolderName));
  record.append("sourceKind", "tarvik");
  record.append("size", static_cast<uint64_t>(args.body.size()));
  record.append("modifiedAt", now_millis());
  record.append("baseVersionId", base_version ? JsonValue(*base_version) : JsonValue());
  record.append("conflict", false);
  JsonParseOptions options;
  options.pack_bytes = false;
  auto metadata = json_parse(metadata_text, options);
  JsonValue snapshot = JsonValue::object();
  snapshot.append("document", record);
  // Metadata that does not parse is replaced by the minimal object with version 1, so it doesn't
  // stop the save.
  if (metadata.ok()) {
    snapshot.append("metadata", std::move(metadata).value());
  } else {
    JsonValue fallback = JsonValue::object();
    fallback.append("version", 1);
    snapshot.append("metadata", std::move(fallback));
  }
  std::string sidecar = snapshot.serialize();
  // Written after the PDF, so a sidecar that another reader finds refers to a file that is already
  // complete. Its name repeats the version given as metadataId above, which is how opening finds
  // it.
  if (auto w = write_new_file(path_join(*folder, version + ".durerezad.json"), as_bytes(sidecar)); !w.ok())
    return Reply::error(w.error());
  return Reply::json_text(record.serialize());
}

Reply cloud_create_google_doc_command(const CommandContext&, CallArgs& args) {
  const JsonValue& h = args.framed_header;
  const JsonValue* n = h.is_object() ? h.find("name") : nullptr;
  std::string name = n && n->is_string() ? n->as_string() : std::string("Document");
  auto folder = cloud_target_folder("google");
  if (!folder.ok()) return Reply::error(folder.error());
  // "Report.pdf" becomes "Report" and is saved as "Report.docx". Mixed casing such as ".Pdf" is
  // not removed.
  if (name.ends_with(".pdf") || name.ends_with(".PDF")) name.resize(name.size() - 4);
  std::string base = sanitise_name(name);
  std::string file = base + ".docx";
  // An empty name would give ".docx", so the test for a leading dot refuses that as well as hidden
  // names.
  if (file.find('\0') != std::string::npos || file.starts_with(".")) return Reply::error(os_error_text(EINVAL));
  // No source file is given, so the body is written directly. An earlier document of the same name
  // is replaced.
  if (auto w = replace_file(*folder, file, args.body); !w.ok()) return Reply::error(w.error());
  JsonValue out = JsonValue::object();
  // The id is made for this reply and is not written to disk, and the address below is the same
  // for each document.
  out.append("id", random_uuid());
  out.append("name", base);
  out.append("url", std::string(kGoogleDocsAddress));
  return Reply::json_text(out.serialize());
}

}  // namespace tarvik::app
