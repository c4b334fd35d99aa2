// Synced cloud folders and cloud copies: the folders the desktop clients of the four
// providers keep in sync, the connection chosen for each provider in
// cloud-connections.json (tested and repaired before each use), and the PDFs with their
// sidecar records that the program keeps in the "Tarvik" folder inside a connected one.
// Nothing is held in memory; every command reads the file and lists the folders again.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "main/commands.h"

namespace tarvik::app {

inline constexpr std::string_view kCloudFolderName = "Tarvik";
inline constexpr std::string_view kFormerCloudFolderName = "DurereZAD";
inline constexpr std::string_view kNoCloudTarget =
    "No synced cloud folder is connected. Connect your cloud folder first.";

struct CloudAccount {
  std::string provider;
  std::string label;
  std::string email;
  std::string rootFolder;
  std::string tarvikFolder;
  uint64_t itemCount = 0;
  bool isArchived = false;
};

// The provider id when it is one of "google", "dropbox", "box", "onedrive".
Result<std::string> parse_cloud_provider(std::string_view id);
std::string cloud_display_name(std::string_view id);
std::string cloud_connections_path();

std::vector<CloudAccount> detect_cloud_folders(std::string_view provider);
JsonValue cloud_accounts_to_json(const std::vector<CloudAccount>& accounts);
std::optional<CloudAccount> resolve_cloud_connection(std::string_view provider);
Result<std::string> cloud_target_folder(std::string_view provider);
JsonValue cloud_status(std::string_view provider);
// Creates the account's folder and writes its connection record, under the file's lock.
void connect_cloud_account(std::string_view provider, const CloudAccount& account);

// Removes a key the way the connections file does: the last member takes its place.
bool swap_remove_member(JsonValue& object, std::string_view key);

// Serialises one read-modify-write of a file the program owns: a process-wide mutex
// and a flock of "<path>.lock" (another instance of the program may run).
class OwnedFileLock {
 public:
  explicit OwnedFileLock(const std::string& path);
  ~OwnedFileLock();
  OwnedFileLock(const OwnedFileLock&) = delete;
  OwnedFileLock& operator=(const OwnedFileLock&) = delete;

 private:
  int fd_ = -1;
  bool locked_ = false;
  std::mutex* mutex_ = nullptr;
};

shell::Reply cloud_status_command(const CommandContext&, CallArgs&);
shell::Reply cloud_connect_command(const CommandContext&, CallArgs&);
shell::Reply cloud_choose_folder_command(const CommandContext&, CallArgs&);
shell::Reply cloud_reveal_folder_command(const CommandContext&, CallArgs&);
shell::Reply cloud_disconnect_command(const CommandContext&, CallArgs&);
shell::Reply cloud_list_command(const CommandContext&, CallArgs&);
shell::Reply cloud_open_command(const CommandContext&, CallArgs&);
shell::Reply cloud_pick_pdf_command(const CommandContext&, CallArgs&);
shell::Reply cloud_save_command(const CommandContext&, CallArgs&);
shell::Reply cloud_create_google_doc_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
