// Zotero on this computer: its connector server and its local API, both plain HTTP on
// the loopback port 23119, reached one curl run per request; the conversion of its item
// and collection JSON into the records the page receives; and the seven Zotero commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"
#include "main/commands.h"
#include "main/curl.h"

namespace tarvik::app {

inline constexpr uint16_t kZoteroPort = 23119;
inline constexpr uint64_t kZoteroMaxPdfBytes = 314572800;

inline constexpr std::string_view kZoteroNotRunning =
    "Zotero isn't running. Open Zotero on this computer and try again.";
inline constexpr std::string_view kZoteroLocalApiOff =
    "Turn on Zotero's local API: in Zotero, open Settings \u2192 Advanced and tick \"Allow other applications on this "
    "computer to communicate with Zotero\".";
inline constexpr std::string_view kZoteroNotFound =
    "Zotero couldn't find that item. It may have been moved to the bin.";
inline constexpr std::string_view kZoteroUnreadable = "Zotero sent an unreadable answer.";
inline constexpr std::string_view kZoteroUnknownCollection = "Unknown Zotero collection.";
inline constexpr std::string_view kZoteroUnknownItem = "Unknown Zotero item.";
inline constexpr std::string_view kZoteroUnknownAttachment = "Unknown Zotero attachment.";
inline constexpr std::string_view kZoteroNoLocation = "Zotero didn't give a file location for this PDF.";
inline constexpr std::string_view kZoteroOnlineOnly =
    "This Zotero PDF is stored online only. Download it in Zotero first.";
inline constexpr std::string_view kZoteroFileMissing = "The PDF file is missing from Zotero's storage.";
inline constexpr std::string_view kZoteroTooLargeToOpen = "Choose a PDF no larger than 300 MB.";
inline constexpr std::string_view kZoteroNotAPdf = "This Zotero attachment is not a PDF.";
inline constexpr std::string_view kZoteroParkFailed = "Couldn't open the PDF from Zotero's storage.";
inline constexpr std::string_view kZoteroUnusableLocation = "Zotero gave an unusable file location.";
inline constexpr std::string_view kZoteroFileMissingDownload =
    "The PDF file is missing from Zotero's storage. Download it in Zotero first.";
inline constexpr std::string_view kZoteroNotAFile = "Zotero's attachment is not a file.";
inline constexpr std::string_view kZoteroTooLarge = "This PDF is larger than 300 MB.";
inline constexpr std::string_view kZoteroReadFailed = "Couldn't read the PDF from Zotero's storage.";
inline constexpr std::string_view kZoteroOnlyPdfs = "Only PDFs can be saved to Zotero.";
inline constexpr std::string_view kZoteroNoFiles =
    "The library selected in Zotero doesn't accept files. Choose My Library or a collection in Zotero and try again.";
inline constexpr std::string_view kZoteroTooOld =
    "This Zotero is too old to receive PDFs. Update Zotero to version 7 or later.";

// The loopback port requests go to: 23119 unless a test driver chose another for its run.
uint16_t zotero_port();
void set_zotero_port_for_test_driver(uint16_t port);

bool is_zotero_key(std::string_view text);

// One request to Zotero: curl on 127.0.0.1, http only, no proxy, the time limit in whole
// seconds. The header lines travel in curl's private configuration file, never on its
// command line (the save's metadata holds the document's title). Every failure of curl
// is kZoteroNotRunning; a status other than 2xx is the caller's to judge.
Result<HttpResult> zotero_request(std::string_view method, std::string_view path,
                                  std::span<const std::string> header_lines, std::optional<ByteView> body,
                                  std::string_view time_limit);

// A GET below "/api/users/0": the body of a 200 answer, else the sentence for the status.
Result<Bytes> zotero_local_get(std::string_view path);
// The sentence for a local API status other than 200.
std::string zotero_local_status_sentence(uint16_t status);

// The compact record of one item, or nothing for an item the page never lists.
std::optional<JsonValue> zotero_item_record(const JsonValue& item);
JsonValue zotero_collection_records(const JsonValue& array);
// Compact JSON with every character above U+007F as \uXXXX escapes (UTF-16 units).
std::string ascii_json_text(const JsonValue& value);

// The pieces of the commands, for the unit tests.
Result<std::string> zotero_search_address(std::string_view query, const std::optional<std::string>& collection,
                                          bool all);
std::string zotero_style(std::string_view style);
std::string zotero_citation_text(const JsonValue* citation);
std::string zotero_save_stem(std::string_view name);
std::string zotero_save_title(std::string_view name);
std::string zotero_save_url(const std::optional<std::string>& address, std::string_view name);
// The local path of a file URL ("file", empty host or localhost); nothing for any other
// address or one whose path cannot stand as it is written.
std::optional<std::string> zotero_file_path(std::string_view url_text);

shell::Reply zotero_status_command(const CommandContext&, CallArgs& args);
shell::Reply zotero_collections_command(const CommandContext&, CallArgs& args);
shell::Reply zotero_search_command(const CommandContext&, CallArgs& args);
shell::Reply zotero_cite_command(const CommandContext&, CallArgs& args);
shell::Reply zotero_open_token_command(const CommandContext&, CallArgs& args);
shell::Reply zotero_open_command(const CommandContext&, CallArgs& args);
shell::Reply zotero_save_command(const CommandContext&, CallArgs& args);

}  // namespace tarvik::app
