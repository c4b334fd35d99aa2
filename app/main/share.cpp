/*
 * Writes snapshots and documents into a temporary folder for other desktop programs, and turns a
 * share request into an address the desktop can open. Both commands prune that folder before they
 * write into it. share_to_command then opens the destination's address, and its reply tells the
 * page whether a program took it.
 */
#include "main/share.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string_view>

#include "main/utilities.h"

namespace tarvik::app {

void prune_stale_files(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  constexpr int64_t kHourNanos = int64_t{3600} * 1000000000;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = path_join(folder, name);
    struct stat st {};
    // An entry that vanished since readdir, or cannot be examined, is skipped and the scan goes
    // on.
    if (::lstat(path.c_str(), &st) != 0) continue;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Both times are compared in whole nanoseconds of wall-clock time, so an entry exactly one
    // hour old already goes.
    int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    int64_t current = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    if (current < modified) continue;
    // unlink does not remove directories, so a subfolder stays however old it is; the ignored
    // result covers that case too.
    if (current - modified >= kHourNanos) (void)::unlink(path.c_str());
  }
}

namespace {

// The public web share addresses of the messenger and the professional network.
constexpr std::string_view kMessengerOrigin = "https://wa.me";
constexpr std::string_view kNetworkOrigin = "https://www.linkedin.com";

std::string share_folder() { return app_temp_dir("share"); }

// Folds only ASCII letters of `name`; `suffix` must be given in lower case, or its capitals would
// not match.
bool ends_with_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A header that is no object, a missing key and a value that is not a string all give nothing, so
// callers need a single fallback.
std::optional<std::string> header_text(const JsonValue& header, std::string_view key) {
  const JsonValue* v = header.is_object() ? header.find(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

std::string share_file_name(const std::optional<std::string>& name, bool pdf) {
  // Only an absent name gets the default. An empty one stays empty and ends up as just the
  // extension, ".pdf" or ".png".
  std::string out = name ? *name : std::string(pdf ? "Document.pdf" : "Tarvik-Snapshot.png");
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '"' || c == ':') c = '-';
  std::string_view extension = pdf ? ".pdf" : ".png";
  if (!ends_with_lower(out, extension)) out.append(extension);
  return out;
}

std::optional<std::string> share_address(std::string_view destination, std::string_view text) {
  // Encoded so that "&" or "=" in the text cannot start another parameter: "a&b=c" becomes
  // "a%26b%3Dc".
  std::string encoded = percent_encode_component(text);
  if (destination == "whatsapp") return std::string(kMessengerOrigin) + "/?text=" + encoded;
  if (destination == "linkedin") return std::string(kNetworkOrigin) + "/feed/?shareActive=true";
  // The two web destinations are answered above this check because they open without text as well;
  // the ones below need some.
  if (text.empty()) return std::nullopt;
  // One SMS form, the one the page's dialog opens as well (RFC 5724).
  if (destination == "messages") return "sms:?body=" + encoded;
  if (destination == "mail") return "mailto:?body=" + encoded;
  return std::nullopt;
}

shell::Reply copy_png_command(const CommandContext&, CallArgs& args) {
  std::string folder = share_folder();
  prune_stale_files(folder);
  Status written = write_private_file(path_join(folder, "Tarvik-Snapshot.png"), args.body);
  if (!written.ok()) return shell::Reply::error(written.error());
  return shell::Reply::json(false);
}

shell::Reply share_to_command(const CommandContext&, CallArgs& args) {
  const JsonValue& header = args.framed_header;
  std::string destination = header_text(header, "destination").value_or("");
  std::optional<std::string> name = header_text(header, "name");
  std::string text = header_text(header, "text").value_or("");
  std::string kind = header_text(header, "kind").value_or("");
  // A known kind with an empty body counts as no file: nothing is written, and the share goes on
  // with its text alone.
  bool pdf = kind == "pdf" && !args.body.empty();
  bool png = kind == "png" && !args.body.empty();
  std::string folder = share_folder();
  prune_stale_files(folder);
  if (pdf || png) {
    Status written = write_private_file(path_join(folder, share_file_name(name, pdf)), args.body);
    if (!written.ok()) return shell::Reply::error(written.error());
  }
  std::optional<std::string> address = share_address(destination, text);
  // A file written above stays in the folder even when there is no address to open; a later prune
  // removes it once it is an hour old.
  if (!address) return shell::Reply::json(false);
  // True only when a desktop program took the address: on false the page copies the
  // text or offers to save the file instead.
  auto opened = open_external_url(*address);
  return shell::Reply::json(opened.ok() && *opened);
}

}  // namespace tarvik::app
