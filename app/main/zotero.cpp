#include "main/zotero.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "lib/utf8.h"
#include "main/child_process.h"
#include "main/open_save.h"
#include "main/parked.h"
#include "main/utilities.h"
#include "main/web_url.h"

namespace tarvik::app {
namespace {

using shell::Reply;

// Loaded anew for each request, so a stored value takes effect from the next one. Being atomic, it
// can be set on one thread while another reads it.
std::atomic<uint16_t> g_zotero_port{kZoteroPort};

// Complete header lines, name and value, in the form zotero_request takes. A line break in one
// would make every request that uses it fail.
const std::string kLocalApiLine = "Zotero-API-Version: 3";
const std::string kJsonLine = "Content-Type: application/json";
const std::string kPdfLine = "Content-Type: application/pdf";
const std::string kConnectorLine = "X-Zotero-Connector-API-Version: 3";

// The styles a caller may choose. They go into a query string unencoded, so a new entry must hold
// only characters that are plain there.
constexpr std::string_view kStyles[] = {"apa", "chicago-author-date", "harvard-cite-them-right",
                                        "modern-language-association", "ieee"};

// Takes a code point, not a byte. No-break space (0xA0) and the ideographic space (0x3000) count;
// the zero-width space (0x200B) does not.
bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The first n characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, size_t n) {
  // pos advances by whole characters, so the cut doesn't fall inside a multi-byte sequence. Text
  // with fewer than n characters comes back whole.
  size_t pos = 0;
  for (size_t count = 0; count < n && pos < text.size(); ++count) (void)next_utf8(text, pos);
  return std::string(text.substr(0, pos));
}

// Answers null for a null or non-object argument, so lookups can be nested: member(member(x,
// "data"), "title") is null when "data" is missing.
const JsonValue* member(const JsonValue* object, std::string_view key) {
  return object && object->is_object() ? object->find(key) : nullptr;
}

// Missing values and values of another type become "", which gives the records the same string
// fields whatever Zotero left out.
std::string text_or_empty(const JsonValue* value) {
  return value && value->is_string() ? value->as_string() : std::string();
}

// Returns the first run of exactly four digits. "12 May 2019" skips the run "12" and gives "2019";
// "20190512" is a single run of eight and gives "".
std::string year_of(std::string_view date) {
  size_t i = 0;
  while (i < date.size()) {
    while (i < date.size() && (date[i] < '0' || date[i] > '9')) ++i;
    size_t start = i;
    while (i < date.size() && date[i] >= '0' && date[i] <= '9') ++i;
    if (i - start == 4) return std::string(date.substr(start, 4));
  }
  return {};
}

// One name stands alone, two are joined with "and", and three or more become the first plus "et
// al.". Creators without a usable name are left out before the counting.
std::string creator_line(const JsonValue* creators) {
  std::vector<std::string> names;
  if (creators && creators->is_array()) {
    for (const JsonValue& c : creators->items()) {
      if (!c.is_object()) continue;
      const JsonValue* taken = c.find("lastName");
      // The fallback applies only when lastName is absent. A lastName that is present but not a
      // string leaves the creator out.
      if (!taken) taken = c.find("name");
      if (taken && taken->is_string()) names.push_back(taken->as_string());
    }
  }
  if (names.empty()) return {};
  if (names.size() == 1) return names[0];
  if (names.size() == 2) {
    std::string out = names[0];
    out.append(" and ").append(names[1]);
    return out;
  }
  std::string out = names[0];
  out.append(" et al.");
  return out;
}

// Zotero's JSON as it came: an object that reads like our byte-array form stays an object.
Result<JsonValue> zotero_json(std::string_view text) {
  return json_parse(text, JsonParseOptions{.max_depth = 512, .pack_bytes = false});
}

std::string trimmed_lossy(const Bytes& body) { return trim_unicode_space(sanitize_utf8(as_chars(body))); }

// Replaces the parser's own error with one fixed sentence, since callers pass the error on in
// their reply.
Result<JsonValue> parse_answer(const Bytes& body) {
  auto parsed = zotero_json(as_chars(body));
  if (!parsed.ok()) return fail(std::string(kZoteroUnreadable));
  return std::move(parsed).value();
}

// Gives -1 for anything but a hex digit; decode_segment tests both digits for that before it
// combines them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path segment as the file system sees it. A decoded "/" or NUL would make the path
// name another file than the address does, so such a segment has no path.
std::optional<std::string> decode_segment(std::string_view segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    // An escape needs both digits inside the segment; a cut-off or malformed one is kept as
    // written, so "a%2" stays "a%2". Decoding is a single pass: "%2541" becomes "%41", not "A".
    if (c == '%' && i + 2 < segment.size() && hex_value(segment[i + 1]) >= 0 && hex_value(segment[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(segment[i + 1]) * 16 + hex_value(segment[i + 2]));
      i += 2;
    }
    // Tested after decoding, so "%2F" and "%00" are caught here.
    if (c == '/' || c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Accepts the marker anywhere in the first 1024 bytes, not just at the start. The min keeps
// shorter or empty input within bounds.
bool has_pdf_marker(ByteView head) {
  return as_chars(head.subspan(0, std::min<size_t>(head.size(), 1024))).find("%PDF-") != std::string_view::npos;
}

// The attachment's file address, as the two open commands read it.
Result<std::string> attachment_url(const std::string& attachment) {
  if (!is_zotero_key(attachment)) return fail(std::string(kZoteroUnknownAttachment));
  std::string path = "/items/";
  path.append(attachment).append("/file/view/url");
  TARVIK_ASSIGN(Bytes body, zotero_local_get(path));
  std::string text = trimmed_lossy(body);
  // The parse only decides whether the text is an address. The text itself is returned, not a
  // normalised form, and callers parse it again.
  if (!parse_web_url(text).ok()) return fail(std::string(kZoteroNoLocation));
  return text;
}

// Elements that yield no record are dropped, so the result can be shorter than the list Zotero
// sent.
JsonValue search_items(const JsonValue& array) {
  JsonValue items = JsonValue::array();
  for (const JsonValue& element : array.items())
    if (auto record = zotero_item_record(element)) items.push_back(std::move(*record));
  return items;
}

Reply json_text_reply(const JsonValue& value) { return Reply::json_text(value.serialize()); }

}  // namespace

uint16_t zotero_port() { return g_zotero_port.load(); }
void set_zotero_port_for_test_driver(uint16_t port) { g_zotero_port.store(port); }

// Exactly eight characters from A-Z and 0-9. Keys are put into request paths without encoding, so
// loosening this test would let a caller's text add slashes or query parts.
bool is_zotero_key(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Returns the status and body whatever the status is; judging it is left to the caller. time_limit
// is curl's limit in seconds, as text. Header lines travel in a config file and the body through
// standard input, so neither appears in the argument list.
Result<HttpResult> zotero_request(std::string_view method, std::string_view path,
                                  std::span<const std::string> header_lines, std::optional<ByteView> body,
                                  std::string_view time_limit) {
  // Each header is one line of its own; a line break inside it could start a further line in the
  // config file.
  for (const std::string& line : header_lines)
    if (line.find_first_of("\n\r") != std::string::npos) return fail(std::string(kInvalidHeader));
  // Only plain HTTP is allowed, and "--noproxy *" keeps proxy settings from the environment from
  // diverting a call meant for this computer.
  ChildCommand command{{"curl", "-sS", "--proto", "=http", "--noproxy", "*", "--max-time", std::string(time_limit),
                        "-X", std::string(method)},
                       {}};
  // Declared outside the block below so that the file object lives until curl has run; curl opens
  // the path given with -K only after it starts.
  std::optional<TempConfigFile> config;
  if (!header_lines.empty()) {
    TARVIK_ASSIGN(TempConfigFile written, write_curl_config(header_lines));
    config.emplace(std::move(written));
    command.argv.insert(command.argv.end(), {"-K", config->path()});
  }
  if (body) command.argv.insert(command.argv.end(), {"--data-binary", "@-"});
  std::string address = "http://127.0.0.1:";
  address.append(std::to_string(zotero_port())).append(path);
  auto result = run_curl_with_status(command, address, body);
  // Whatever made the run fail, the caller sees the one "not running" sentence.
  if (!result.ok()) return fail(std::string(kZoteroNotRunning));
  return std::move(result).value();
}

// Meant for statuses other than 200. 403 and 404 have sentences of their own; 500, for example,
// gives "Zotero answered 500. Please try again."
std::string zotero_local_status_sentence(uint16_t status) {
  if (status == 403) return std::string(kZoteroLocalApiOff);
  if (status == 404) return std::string(kZoteroNotFound);
  std::string out = "Zotero answered ";
  out.append(std::to_string(status)).append(". Please try again.");
  return out;
}

// path starts with a slash and is appended to the prefix as it stands, so callers must have
// encoded or checked whatever they put into it.
Result<Bytes> zotero_local_get(std::string_view path) {
  std::string full = "/api/users/0";
  full.append(path);
  const std::string lines[] = {kLocalApiLine};
  TARVIK_ASSIGN(HttpResult result, zotero_request("GET", full, lines, std::nullopt, "20"));
  if (result.status != 200) return fail(zotero_local_status_sentence(result.status));
  return std::move(result.body);
}

// Reduces a Zotero item to the flat record the commands return. There is no record for a
// non-object, an item without a string key or without "data", a note, an annotation, or an
// attachment that isn't a PDF.
std::optional<JsonValue> zotero_item_record(const JsonValue& item) {
  if (!item.is_object()) return std::nullopt;
  const JsonValue* key = item.find("key");
  if (!key || !key->is_string() || !item.contains("data")) return std::nullopt;
  const JsonValue* data = item.find("data");
  // "data" of another type is treated as missing: the lookups below then give empty strings and
  // the record is still made.
  if (!data->is_object()) data = nullptr;
  std::string type = text_or_empty(member(data, "itemType"));
  if (type == "annotation" || type == "note") return std::nullopt;

  std::optional<std::string> pdf;
  const JsonValue* attachment = member(item.find("links"), "attachment");
  if (attachment && attachment->is_object()) {
    const JsonValue* kind = attachment->find("attachmentType");
    const JsonValue* href = attachment->find("href");
    if (kind && kind->is_string() && kind->as_string() == "application/pdf" && href && href->is_string()) {
      const std::string& h = href->as_string();
      size_t slash = h.rfind('/');
      std::string last = slash == std::string::npos ? h : h.substr(slash + 1);
      if (is_zotero_key(last)) pdf = last;
    }
  }
  // An item that is itself an attachment has no parent entry to point from, so its own key names
  // the PDF.
  if (type == "attachment") {
    if (text_or_empty(member(data, "contentType")) != "application/pdf") return std::nullopt;
    pdf = key->as_string();
  }

  JsonValue record = JsonValue::object();
  record.append("key", key->as_string());
  record.append("title", text_or_empty(member(data, "title")));
  record.append("creators", creator_line(member(data, "creators")));
  record.append("year", year_of(text_or_empty(member(data, "date"))));
  record.append("itemType", type);
  record.append("publication", text_or_empty(member(data, "publicationTitle")));
  record.append("doi", text_or_empty(member(data, "DOI")));
  record.append("pdf", pdf ? JsonValue(*pdf) : JsonValue());
  return record;
}

// Anything but an array gives an empty list, and elements without a string key or "data" are
// skipped.
JsonValue zotero_collection_records(const JsonValue& array) {
  JsonValue out = JsonValue::array();
  if (!array.is_array()) return out;
  for (const JsonValue& element : array.items()) {
    if (!element.is_object()) continue;
    const JsonValue* key = element.find("key");
    if (!key || !key->is_string() || !element.contains("data")) continue;
    const JsonValue* data = element.find("data");
    JsonValue record = JsonValue::object();
    record.append("key", key->as_string());
    record.append("name", text_or_empty(member(data, "name")));
    // Zotero writes false, not a string, for a collection at the top level; that becomes "" here.
    record.append("parent", text_or_empty(member(data, "parentCollection")));
    out.push_back(std::move(record));
  }
  return out;
}

std::string ascii_json_text(const JsonValue& value) {
  static const char* digits = "0123456789abcdef";
  std::string text = value.serialize();
  std::string out;
  out.reserve(text.size());
  auto unit = [&](uint32_t u) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(u >> shift) & 15]);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    uint32_t cp = next_utf8(text, pos);
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Without a collection, or with an empty one, the search covers the whole library. The newest
// changes come first, so the limit of 60 (2000 with all) cuts off the items changed longest ago.
Result<std::string> zotero_search_address(std::string_view query, const std::optional<std::string>& collection,
                                          bool all) {
  std::string path = "/items/top";
  if (collection && !collection->empty()) {
    if (!is_zotero_key(*collection)) return fail(std::string(kZoteroUnknownCollection));
    path = "/collections/";
    path.append(*collection).append("/items/top");
  }
  path.append("?format=json&limit=").append(all ? "2000" : "60").append("&sort=dateModified&direction=desc");
  std::string trimmed = trim_unicode_space(query);
  // The cut to 200 characters comes before the encoding, so it can't split a percent escape. A
  // blank query adds no filter and simply lists the latest items.
  if (!trimmed.empty())
    path.append("&qmode=titleCreatorYear&q=").append(percent_encode_component(first_chars(trimmed, 200)));
  return path;
}

// Unknown names fall back to "apa" rather than failing. Callers get back the name in effect, which
// may differ from the one asked for.
std::string zotero_style(std::string_view style) {
  for (std::string_view s : kStyles)
    if (s == style) return std::string(s);
  return "apa";
}

// Keeps what stands before the first "<br": "(Smith, 2019)<br/>x" gives "(Smith, 2019)". Without
// one, find returns npos and substr takes the whole text.
std::string zotero_citation_text(const JsonValue* citation) {
  if (!citation || !citation->is_string()) return {};
  std::string_view text = citation->as_string();
  size_t br = text.find("<br");
  return trim_unicode_space(text.substr(0, br));
}

// Repeated endings all go: "a.pdf.pdf" gives "a". Mixed case such as ".Pdf" stays, and a name that
// is only ".pdf" becomes empty.
std::string zotero_save_stem(std::string_view name) {
  while (name.ends_with(".pdf")) name.remove_suffix(4);
  while (name.ends_with(".PDF")) name.remove_suffix(4);
  return std::string(name);
}

std::string zotero_save_title(std::string_view name) { return first_chars(zotero_save_stem(name), 200); }

// Uses the given address if it is http or https, at most 1999 bytes long and without white space.
// Otherwise it builds a file address from the name, so the result is never empty.
std::string zotero_save_url(const std::optional<std::string>& address, std::string_view name) {
  if (address) {
    std::string url = trim_unicode_space(*address);
    bool scheme = url.starts_with("https://") || url.starts_with("http://");
    bool space = false;
    // The loop has no step of its own because next_utf8 moves pos; it stops at the first white
    // space.
    for (size_t pos = 0; pos < url.size() && !space;) space = is_unicode_space(next_utf8(url, pos));
    if (scheme && url.size() <= 1999 && !space) return url;
  }
  std::string stem = first_chars(zotero_save_stem(name), 150);
  // These characters have a meaning in addresses or paths. They become spaces, which the loop
  // below collapses: "a/b: c" turns into "a b c". Replacing single bytes is fine in UTF-8, as
  // ASCII values don't occur inside longer sequences.
  for (char& c : stem)
    if (c == '#' || c == '/' || c == ':' || c == '?' || c == '\\') c = ' ';
  std::string words;
  size_t pos = 0;
  while (pos < stem.size()) {
    size_t start = pos;
    uint32_t cp = next_utf8(stem, pos);
    if (is_unicode_space(cp)) continue;
    size_t end = pos;
    // end marks the end of the last character that isn't white space. On white space pos steps
    // back, so the outer loop meets it again and skips it.
    while (pos < stem.size()) {
      size_t here = pos;
      if (is_unicode_space(next_utf8(stem, pos))) {
        pos = here;
        break;
      }
      end = pos;
    }
    if (!words.empty()) words.push_back(' ');
    words.append(stem, start, end - start);
  }
  // Reached when the name was blank or held nothing but its ending, separators and spaces.
  if (words.empty()) words = "document";
  std::string out = "file:///";
  out.append(percent_encode_component(words)).append(".pdf");
  return out;
}

std::optional<std::string> zotero_file_path(std::string_view url_text) {
  auto url = parse_web_url(url_text);
  if (!url.ok() || url->scheme != "file" || url->opaque_path) return std::nullopt;
  if (url->host && url->host->kind != UrlHost::Kind::Empty) return std::nullopt;
  if (url->path.empty()) return std::nullopt;
  std::string path;
  for (const std::string& segment : url->path) {
    auto decoded = decode_segment(segment);
    if (!decoded) return std::nullopt;
    path.push_back('/');
    path += *decoded;
  }
  return path;
}

// --- the commands ---------------------------------------------------------------------

Reply zotero_status_command(const CommandContext&, CallArgs&) {
  JsonValue answer = JsonValue::object();
  // The ping alone decides whether Zotero counts as running. Failures of the two later requests
  // only change localApi and target. The limits add up, so the command can take about 18 seconds.
  auto ping = zotero_request("GET", "/connector/ping", {}, std::nullopt, "8");
  if (!ping.ok() || ping->status != 200) {
    answer.append("running", false);
    answer.append("localApi", false);
    return json_text_reply(answer);
  }
  const std::string api_lines[] = {kLocalApiLine};
  auto api = zotero_request("GET", "/api/", api_lines, std::nullopt, "5");
  bool local_api = api.ok() && api->status == 200;

  const std::string selection_lines[] = {kJsonLine, kConnectorLine};
  static constexpr uint8_t kEmptyObject[] = {'{', '}'};
  auto selection =
      zotero_request("POST", "/connector/getSelectedCollection", selection_lines, ByteView(kEmptyObject), "5");
  // Stays a default value unless the selection request gives 200 and readable JSON.
  JsonValue target;
  if (selection.ok() && selection->status == 200) {
    auto parsed = zotero_json(as_chars(selection->body));
    if (parsed.ok()) {
      const JsonValue* files = member(&*parsed, "filesEditable");
      target = JsonValue::object();
      target.append("name", text_or_empty(member(&*parsed, "name")));
      target.append("library", text_or_empty(member(&*parsed, "libraryName")));
      // Counts as editable unless Zotero says false outright; a missing field or one of another
      // type means true.
      target.append("filesEditable", !(files && files->is_bool() && !files->as_bool()));
    }
  }
  answer.append("running", true);
  answer.append("localApi", local_api);
  answer.append("target", std::move(target));
  return json_text_reply(answer);
}

Reply zotero_collections_command(const CommandContext&, CallArgs&) {
  auto body = zotero_local_get("/collections?format=json&limit=1000");
  if (!body.ok()) return Reply::error(body.error());
  auto parsed = zotero_json(as_chars(*body));
  if (!parsed.ok() || !parsed->is_array()) return Reply::error(std::string(kZoteroUnreadable));
  JsonValue answer = JsonValue::object();
  answer.append("collections", zotero_collection_records(*parsed));
  return json_text_reply(answer);
}

Reply zotero_search_command(const CommandContext&, CallArgs& args) {
  auto address = zotero_search_address(args.text("query"), args.optional_text("collection"),
                                       args.optional_boolean("all").value_or(false));
  if (!address.ok()) return Reply::error(address.error());
  auto body = zotero_local_get(*address);
  if (!body.ok()) return Reply::error(body.error());
  auto parsed = zotero_json(as_chars(*body));
  if (!parsed.ok() || !parsed->is_array()) return Reply::error(std::string(kZoteroUnreadable));
  JsonValue answer = JsonValue::object();
  answer.append("items", search_items(*parsed));
  return json_text_reply(answer);
}

// The first request must succeed, but the BibTeX one may fail: its field is then empty and the
// rest of the answer still goes out.
Reply zotero_cite_command(const CommandContext&, CallArgs& args) {
  const std::string& item = args.text("item");
  if (!is_zotero_key(item)) return Reply::error(std::string(kZoteroUnknownItem));
  std::string style = zotero_style(args.text("style"));
  std::string path = "/items/";
  path.append(item).append("?format=json&include=data,bib,citation&style=").append(style);
  auto body = zotero_local_get(path);
  if (!body.ok()) return Reply::error(body.error());
  auto parsed = parse_answer(*body);
  if (!parsed.ok()) return Reply::error(parsed.error());

  std::string bibtex_path = "/items/";
  bibtex_path.append(item).append("?format=bibtex");
  auto bibtex = zotero_local_get(bibtex_path);

  auto record = zotero_item_record(*parsed);
  JsonValue answer = JsonValue::object();
  // A note, for example, yields no record. An empty object takes its place, and the other fields
  // are filled all the same.
  answer.append("item", record ? std::move(*record) : JsonValue::object());
  answer.append("abstract", text_or_empty(member(member(&*parsed, "data"), "abstractNote")));
  answer.append("bib", text_or_empty(member(&*parsed, "bib")));
  answer.append("citation", zotero_citation_text(member(&*parsed, "citation")));
  answer.append("bibtex", bibtex.ok() ? trimmed_lossy(*bibtex) : std::string());
  answer.append("style", style);
  return json_text_reply(answer);
}

// Reads only the first 1024 bytes to check for a PDF, then parks the path and replies with its
// details, whereas zotero_open_command returns the contents.
Reply zotero_open_token_command(const CommandContext&, CallArgs& args) {
  auto url = attachment_url(args.text("attachment"));
  if (!url.ok()) return Reply::error(url.error());
  auto path = zotero_file_path(*url);
  if (!path) return Reply::error(std::string(kZoteroOnlineOnly));
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return Reply::error(std::string(kZoteroFileMissing));
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kZoteroMaxPdfBytes)
    return Reply::error(std::string(kZoteroTooLargeToOpen));
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Reply::error(os_error_text(errno));
  uint8_t head[1024];
  ssize_t n;
  do n = ::read(fd, head, sizeof head);
  while (n < 0 && errno == EINTR);
  // errno is saved before close, which may overwrite it.
  int read_error = n < 0 ? errno : 0;
  ::close(fd);
  if (read_error) return Reply::error(os_error_text(read_error));
  // n can't be negative here, so the cast holds. An empty file has n = 0, contains no marker and
  // is refused as not a PDF.
  if (!has_pdf_marker(ByteView(head, static_cast<size_t>(n)))) return Reply::error(std::string(kZoteroNotAPdf));
  auto opened = park_path_for_opening(*path);
  if (!opened) return Reply::error(std::string(kZoteroParkFailed));
  return Reply::json(opened_file_json(*opened));
}

Reply zotero_open_command(const CommandContext&, CallArgs& args) {
  auto url = attachment_url(args.text("attachment"));
  if (!url.ok()) return Reply::error(url.error());
  auto parsed = parse_web_url(*url);
  // The scheme is tested apart from the path, so a web address gets the "online only" sentence and
  // a file address without a usable path gets a different one.
  if (!parsed.ok() || parsed->scheme != "file") return Reply::error(std::string(kZoteroOnlineOnly));
  auto path = zotero_file_path(*url);
  if (!path) return Reply::error(std::string(kZoteroUnusableLocation));
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return Reply::error(std::string(kZoteroFileMissingDownload));
  if (!S_ISREG(st.st_mode)) return Reply::error(std::string(kZoteroNotAFile));
  if (static_cast<uint64_t>(st.st_size) > kZoteroMaxPdfBytes) return Reply::error(std::string(kZoteroTooLarge));
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Reply::error(std::string(kZoteroReadFailed));
  Bytes bytes;
  uint8_t buf[65536];
  bool failed = false;
  // An interrupted read is retried. End of file and a real error both leave through the same
  // break, so the descriptor is closed once below and failed tells the two apart.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
    // The file may have grown since it was measured.
    if (bytes.size() > kZoteroMaxPdfBytes) {
      ::close(fd);
      return Reply::error(std::string(kZoteroTooLarge));
    }
  }
  ::close(fd);
  if (failed) return Reply::error(std::string(kZoteroReadFailed));
  if (!has_pdf_marker(bytes)) return Reply::error(std::string(kZoteroNotAPdf));
  return Reply::bytes(std::move(bytes));
}

// Saves in two steps: the PDF goes out with its metadata in a header, then, if Zotero says it can
// recognise the file, a second request asks for the result. Both carry the same session ID, which
// ties them together.
Reply zotero_save_command(const CommandContext&, CallArgs& args) {
  std::string name = args.header("x-tarvik-name").value_or("document.pdf");
  std::optional<std::string> address = args.header("x-tarvik-url");
  if (!is_pdf_content(args.body)) return Reply::error(std::string(kZoteroOnlyPdfs));

  std::string session = "tarvik-" + unique_token();
  JsonValue metadata = JsonValue::object();
  metadata.append("sessionID", session);
  metadata.append("title", zotero_save_title(name));
  metadata.append("url", zotero_save_url(address, name));
  const std::string lines[] = {kPdfLine, "X-Metadata: " + ascii_json_text(metadata), kConnectorLine};
  auto saved = zotero_request("POST", "/connector/saveStandaloneAttachment", lines, ByteView(args.body), "120");
  if (!saved.ok()) return Reply::error(saved.error());
  // Only 201 means saved. 200 is an error here with its own sentence, so a general test for
  // success statuses would report a save that didn't happen.
  if (saved->status == 200) return Reply::error(std::string(kZoteroNoFiles));
  if (saved->status == 404) return Reply::error(std::string(kZoteroTooOld));
  if (saved->status != 201) {
    std::string sentence = "Zotero couldn't save the PDF (";
    sentence.append(std::to_string(saved->status)).append(").");
    return Reply::error(std::move(sentence));
  }

  // The PDF is already stored by now, so a failed or unreadable recognition just leaves this at
  // its default and the reply still says saved.
  JsonValue recognized;
  auto answer = zotero_json(as_chars(saved->body));
  const JsonValue* can = answer.ok() ? member(&*answer, "canRecognize") : nullptr;
  if (can && can->is_bool() && can->as_bool()) {
    JsonValue request = JsonValue::object();
    request.append("sessionID", session);
    std::string text = ascii_json_text(request);
    const std::string recognize_lines[] = {kJsonLine, kConnectorLine};
    auto found = zotero_request("POST", "/connector/getRecognizedItem", recognize_lines, as_bytes(text), "60");
    if (found.ok() && found->status == 200) {
      auto parsed = zotero_json(as_chars(found->body));
      if (parsed.ok()) recognized = std::move(parsed).value();
    }
  }
  JsonValue out = JsonValue::object();
  out.append("saved", true);
  out.append("recognized", std::move(recognized));
  return json_text_reply(out);
}

}  // namespace tarvik::app
