// Updates: the maker's release list compared with the running version. Nothing is
// downloaded or installed here; a new release opens in the user's browser.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "main/commands.h"
#include "main/service.h"

namespace tarvik::app {

inline constexpr std::string_view kUpdateCheckFailed =
    "Couldn't check for updates. Check your internet connection and try again.";

// 1 when a is newer, 0 when equal, -1 when older (the first three numbers count).
int compare_versions(std::string_view a, std::string_view b);

// An https address without user name or password on one of the maker's download hosts.
bool update_host_allowed(std::string_view address, const ServiceEndpoints& endpoints);
bool update_host_allowed(std::string_view address);

// The status for a fetched release list (`list` absent: neither address answered).
JsonValue update_status(const std::optional<JsonValue>& list, uint64_t checked_at, const ServiceEndpoints& endpoints);

// An installer waiting to be opened once the program has ended. Nothing on this platform
// fills it: an installer added later must be run only after its detached signature checks.
struct PendingInstaller {
  std::mutex mutex;
  std::optional<std::string> path;
};
PendingInstaller& pending_installer();

shell::Reply check_updates_command(const CommandContext&, CallArgs&);
shell::Reply apply_update_command(const CommandContext&, CallArgs&);
shell::Reply install_update_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
