// Secrets in the desktop's Secret Service (libsecret): one item per purpose under the
// schema "app.tarvik.Secret", told apart by its `item` attribute. Every call gives up
// after 30 s, so a service that never answers counts as one that is not there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvik::app {

inline constexpr std::string_view kSecretSchemaName = "app.tarvik.Secret";
inline constexpr std::string_view kChatGptSessionItem = "chatgpt-session";
inline constexpr std::string_view kOtherAiKeyItem = "other-ai-key";
inline constexpr uint32_t kSecretCallLimitMs = 30000;

struct SecretLookup {
  enum class State : uint8_t { Found, Missing, Unavailable };
  State state = State::Unavailable;
  std::string value;
};

// Unavailable: no session bus, no service, a locked store that stays locked, or no
// answer within the limit.
SecretLookup secret_lookup(std::string_view item);
// True when the service holds the value now.
bool secret_store(std::string_view item, std::string_view label, std::string_view value);
// True when the service answered: the item is gone (or was never there).
bool secret_clear(std::string_view item);

// Runs the task on a blocking worker; wait_for_secret_tasks waits until every task
// started so far has ended (test drivers, before they exit).
void run_secret_task(std::function<void()> task);
void wait_for_secret_tasks();

}  // namespace tarvik::app
