/*
 * Keeps the local account profile in one JSON file and answers the status, sign-in and sign-out
 * commands from it. Sign-in settles provider, email and name, writes the file under its lock, then
 * connects a detected Google folder. Each command ends by building the status anew, which reads
 * the file and detects folders again, so the answer reflects what is on disk at that moment.
 */
#include "main/account.h"

#include <unistd.h>

#include "main/cloud.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

using shell::Reply;

// Changes A..Z alone, so the bytes of non-ASCII UTF-8 letters pass through untouched.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) { return lower_ascii(a) == lower_ascii(b); }

// A null value stands for "no profile" and covers a missing file, bad JSON, a non-object and an
// object without a string email.
JsonValue read_profile() {
  FILE* f = std::fopen(account_profile_path().c_str(), "rb");
  if (!f) return JsonValue();
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  JsonParseOptions options;
  options.pack_bytes = false;
  auto parsed = json_parse(text, options);
  if (!parsed.ok() || !parsed->is_object()) return JsonValue();
  const JsonValue* email = parsed->find("email");
  if (!email || !email->is_string()) return JsonValue();
  return std::move(parsed).value();
}

JsonValue available(bool yes) {
  JsonValue v = JsonValue::object();
  v.append("available", yes);
  return v;
}

}  // namespace

std::string account_profile_path() { return path_join(app_data_dir(), "account-profile.json"); }

JsonValue account_status() {
  JsonValue profile = read_profile();
  std::vector<CloudAccount> detected = detect_cloud_folders("google");
  JsonValue providers = JsonValue::object();
  providers.append("google", available(!detected.empty()));
  providers.append("apple", available(false));
  providers.append("email", available(true));
  JsonValue s = JsonValue::object();
  s.append("profile", std::move(profile));
  s.append("providers", std::move(providers));
  s.append("detectedAccounts", cloud_accounts_to_json(detected));
  s.append("persistent", true);
  s.append("renewable", true);
  s.append("needsReconnect", false);
  return s;
}

Reply account_status_command(const CommandContext&, CallArgs&) {
  return Reply::json_text(account_status().serialize());
}

Reply account_signin_command(const CommandContext&, CallArgs& args) {
  const std::string& given = args.text("provider");
  // Any other provider name, an empty one included, counts as "google".
  std::string provider = given == "apple" || given == "email" ? given : std::string("google");
  std::string email = trim_unicode_space(args.optional_text("email").value_or(""));
  if (email.empty() && provider == "google") {
    auto detected = detect_cloud_folders("google");
    if (!detected.empty()) email = detected.front().email;
  }
  if (email.empty() || email.find('@') == std::string::npos) return Reply::error("Please enter a valid email address.");
  std::string name = trim_unicode_space(args.optional_text("name").value_or(""));
  // "Ann@Host" without a name gives the name "Ann".
  if (name.empty()) name = email.substr(0, email.find('@'));
  JsonValue profile = JsonValue::object();
  profile.append("provider", provider);
  // The subject is lower-cased while the email keeps its typed case: "Ann@Host" gives
  // "email:ann@host".
  profile.append("subject", provider + ":" + lower_ascii(email));
  profile.append("email", email);
  profile.append("name", name);
  {
    std::string path = account_profile_path();
    OwnedFileLock lock(path);
    std::string text = profile.serialize();
    (void)write_private_file(path, as_bytes(text));
  }
  if (provider == "google") {
    auto detected = detect_cloud_folders("google");
    if (!detected.empty()) {
      // The first folder is the fallback; a folder with the profile's email, compared without
      // case, replaces it.
      const CloudAccount* chosen = &detected.front();
      for (const CloudAccount& a : detected)
        if (equal_ignoring_case(a.email, email)) {
          chosen = &a;
          break;
        }
      connect_cloud_account("google", *chosen);
    }
  }
  JsonValue out = JsonValue::object();
  out.append("ok", true);
  out.append("status", account_status());
  return Reply::json_text(out.serialize());
}

Reply account_signout_command(const CommandContext&, CallArgs&) {
  {
    // Removes the profile alone; a folder connected at sign-in is not touched here.
    std::string path = account_profile_path();
    OwnedFileLock lock(path);
    (void)::unlink(path.c_str());
  }
  return Reply::json_text(account_status().serialize());
}

}  // namespace tarvik::app
