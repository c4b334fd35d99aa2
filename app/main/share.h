// Copy and share: a folder of short-lived files the program hands to other programs
// (print copies, shared files), whose entries older than an hour are removed, and the
// commands that write a snapshot for the clipboard or hand a share to a desktop program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/commands.h"

namespace tarvik::app {

// Removes the folder's entries modified an hour ago or earlier (their own time, links not
// followed); errors of single entries are ignored, an unreadable folder is left alone, and
// an entry whose time lies in the future stays.
void prune_stale_files(const std::string& folder);

// The name a shared file gets: the given one (or the kind's default) with "/", "\", '"'
// and ":" made "-", and ".pdf" or ".png" appended when it does not end so already.
std::string share_file_name(const std::optional<std::string>& name, bool pdf);

// The address a destination opens for the text, or nothing when the share has nowhere to
// go ("mail" and "messages" without text, an unknown destination).
std::optional<std::string> share_address(std::string_view destination, std::string_view text);

shell::Reply copy_png_command(const CommandContext&, CallArgs&);
shell::Reply share_to_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
