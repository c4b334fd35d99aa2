// Small chores every native command shares: the program's folders, private files,
// random tokens, clocks, URL components, file-name checks and the desktop's opener.
// Stateless except for the unique-token counter; safe on any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/result.h"

namespace tarvik::app {

// Reverse-domain name of the program; names its data folder.
inline constexpr std::string_view kAppIdentifier = "app.tarvik";
inline constexpr std::string_view kDefaultDocumentName = "Document.pdf";

// "<system description> (os error N)", the form every operating-system failure takes.
std::string os_error_text(int err);

// Joins one more component onto a path ("" + "a" gives "a").
std::string path_join(std::string_view base, std::string_view component);

std::string home_dir();
// The data folder, made private (0700) on every call; a failure there shows up later.
std::string app_data_dir();
// The purpose's folder inside the data folder's tmp, made private on every call.
std::string app_temp_dir(std::string_view purpose);

// Creates the folder and its parents, then sets the folder itself to 0700.
Status create_private_dir(const std::string& path);
// Replaces the file atomically with the bytes, mode 0600: a temporary file in the
// same folder, written, flushed to disk and renamed over the path.
Status write_private_file(const std::string& path, ByteView bytes);

// n bytes from the system random source, or "The system random number generator is unavailable.".
Result<Bytes> random_bytes(size_t n);
std::string base64url_encode(ByteView bytes);
// Twelve URL-safe Base64 characters (the clock's milliseconds without a random source),
// "-" and a process-wide counter.
std::string unique_token();
std::string random_uuid();
// 48 lower-case hex digits from 24 random bytes, or the random source's own error text.
Result<std::string> random_hex_token();

uint64_t now_millis();
// Milliseconds of a file time; 0 when it could not be read or lies before the epoch.
uint64_t system_time_millis(const std::optional<struct timespec>& time);

std::string percent_encode_component(std::string_view text);
// The text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);
bool is_safe_file_name(std::string_view text);

// Tries xdg-open, gio open, sensible-browser and x-www-browser in turn; true at the
// first exit status 0.
bool open_with_desktop(const std::string& target);
// Checks the address (scheme, length, characters) before handing it to the opener.
// Fails with "Unsupported URL scheme" or "Unsupported characters in URL".
Result<bool> open_external_url(std::string_view text);
// The checks of open_external_url alone: the text that would be opened.
Result<std::string> checked_external_url(std::string_view text);

}  // namespace tarvik::app
