// The folders of short-lived files the program hands to other programs (print copies,
// shared files): what lies there longer than an hour is removed.
#pragma once

#include <string>

namespace tarvik::app {

// Removes the folder's entries modified an hour ago or earlier (their own time, links not
// followed); errors of single entries are ignored, an unreadable folder is left alone, and
// an entry whose time lies in the future stays.
void prune_stale_files(const std::string& folder);

}  // namespace tarvik::app
