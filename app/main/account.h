// The local account profile: a name and an e-mail kept in account-profile.json. Nothing
// is sent anywhere; the profile labels the account views, makes folder detection prefer
// the folder of the same e-mail and, for Google, connects the matching Drive folder.
#pragma once

#include <string>

#include "lib/json.h"
#include "main/commands.h"

namespace tarvik::app {

std::string account_profile_path();
// {profile, providers, detectedAccounts, persistent, renewable, needsReconnect}.
JsonValue account_status();

shell::Reply account_status_command(const CommandContext&, CallArgs&);
shell::Reply account_signin_command(const CommandContext&, CallArgs&);
shell::Reply account_signout_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
