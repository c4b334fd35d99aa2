// The open and save commands: the native open dialog, collecting an opened file with its
// handle and version, reading a file again through its handle, comparing two handles,
// saving through the native save dialog and saving in place over an unchanged file. The
// dialogs are the zenity program. All run on blocking workers. The save dialog starts
// beside the file of a handle the page names (never at a path the page gives) and carries
// the page's title for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "main/commands.h"

namespace tarvik::app {

inline constexpr std::string_view kNeedZenity =
    "Tarvik needs the zenity program for file dialogs. Install zenity and try again.";
inline constexpr std::string_view kNotAnOpenedFile = "This token does not refer to an opened file.";
inline constexpr std::string_view kMissingFileHandle = "Missing file handle.";
inline constexpr std::string_view kMissingExpectedVersion = "Missing expected file version.";
inline constexpr std::string_view kExpectedPdf = "Expected a PDF no larger than 300 MB.";
inline constexpr std::string_view kNoSafeDestination =
    "Couldn't open the destination for safe replacement. Choose a new file name.";

// At least 5 bytes with "%PDF-" lying wholly within the first 1,024.
bool is_pdf_content(ByteView body);
// The save dialog's title when the page gives none.
inline constexpr std::string_view kDefaultSaveTitle = "Save as";
// Longest title passed on, in bytes (whole characters).
inline constexpr size_t kMaxDialogTitle = 200;

// The save dialog's default name: double quotes and backslashes removed, "/" made "-".
std::string clean_default_name(std::string_view name);
// The page's title for the save dialog: valid UTF-8 without control characters, at most
// kMaxDialogTitle bytes, trimmed; kDefaultSaveTitle when nothing is left.
std::string clean_dialog_title(std::string_view title);
// The folder of the file a handle names, canonical, while it is a folder (the file itself
// may be gone); nothing for an unknown handle or an unreadable table. Takes the file lock.
std::optional<std::string> handle_folder(const std::string& handle);
// zenity's save dialog: the cleaned default name inside the folder when there is one (a
// bare name would start the dialog in the program's working folder), and the title.
std::vector<std::string> save_dialog_argv(std::string_view name, const std::optional<std::string>& folder,
                                          std::string_view title);
// Runs a dialog program: the chosen path (its output as UTF-8, trimmed), nothing when it
// was cancelled (a status other than 0, or no path); fails with kNeedZenity when the
// program cannot be started.
Result<std::optional<std::string>> run_file_dialog(const std::vector<std::string>& argv);

shell::Reply pick_pdf_file_command(const CommandContext&, CallArgs&);
shell::Reply read_opened_pdf_command(const CommandContext&, CallArgs& args);
shell::Reply read_file_handle_command(const CommandContext&, CallArgs& args);
shell::Reply same_file_command(const CommandContext&, CallArgs& args);
shell::Reply save_file_command(const CommandContext&, CallArgs& args);
shell::Reply save_in_place_command(const CommandContext&, CallArgs& args);

}  // namespace tarvik::app
