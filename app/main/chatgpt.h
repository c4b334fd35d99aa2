// ChatGPT under the user's own plan: the browser sign-in (OAuth 2.0 authorisation code
// with PKCE, the redirect received on a loopback listener), the stored session and the
// installation's host record, token renewal, the model list and streamed answers.
// Tokens reach curl only in a -K configuration file and live in the Secret Service when
// the desktop has one (the session file then keeps only the rest).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "main/child_process.h"
#include "main/commands.h"
#include "main/curl.h"

namespace tarvik::app {

inline constexpr std::string_view kChatGptScope =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr std::string_view kPlanScope = "chatgpt.tokens.use.direct";
inline constexpr std::string_view kAuthorizePath = "/api/accounts/authorize";
inline constexpr std::string_view kTokenPath = "/api/accounts/oauth/token";
inline constexpr uint16_t kSignInPort = 1455;
inline constexpr uint64_t kSignInLimitMs = 180000;
inline constexpr uint64_t kDefaultTokenLifetimeMs = 3600000;
inline constexpr uint64_t kRenewalMarginMs = 60000;
inline constexpr std::string_view kTokenStoreKey = "tokenStore";
inline constexpr std::string_view kTokenStoreSecretService = "secret-service";

inline constexpr std::string_view kNotSignedIn = "Continue with ChatGPT to use your plan in Tarvik.";
inline constexpr std::string_view kSignInEnded = "Your ChatGPT sign-in has ended. Continue with ChatGPT to reconnect.";
inline constexpr std::string_view kKeyringUnreadable =
    "Couldn't read your ChatGPT sign-in from the system keyring. Unlock it and try again.";
inline constexpr std::string_view kSignInCancelled = "Sign-in was cancelled.";

// Where the sign-in service, the API and the usage page live (build settings), and the
// sign-in's time limit.
struct ChatGptEndpoints {
  std::string auth_origin;         // https origin of the sign-in service
  std::string api_base;            // https origin of the API + "/v1"
  std::string usage_url;           // the plan's usage settings page
  std::string register_client_id;  // the sign-in service's identifier for self-registering clients
  uint64_t signin_limit_ms = kSignInLimitMs;
};

ChatGptEndpoints chatgpt_endpoints();
// Test drivers: another service origin (loopback) and a shorter sign-in limit for the run.
void set_chatgpt_endpoints_for_test_driver(ChatGptEndpoints endpoints);

std::string chatgpt_host_path();
std::string chatgpt_tokens_path();

// The host record, created and written first when missing or damaged.
JsonValue read_chatgpt_host();
// The session file as stored (the tokens may be empty there), when it is a sign-in.
std::optional<JsonValue> read_chatgpt_tokens();
std::vector<std::string> read_scope_list(const JsonValue* value);
JsonValue decode_id_token_claims(std::string_view token);
// The ChatGptStatus JSON text.
std::string chatgpt_status();

std::atomic<bool>& chatgpt_sign_in_cancelled();
Result<std::string> chatgpt_sign_in();

// A usable access token, renewed first when it is about to expire or when forced.
Result<std::string> refresh_chatgpt_token(bool force);

struct PreparedCurl {
  ChildCommand command;
  TempConfigFile config;
};
Result<PreparedCurl> chatgpt_get_command(std::string_view access_token);
Result<PreparedCurl> chatgpt_stream_command(std::string_view access_token);

using CurlBuilder = Result<PreparedCurl> (*)(std::string_view access_token);
Result<HttpResult> chatgpt_request(CurlBuilder builder, std::string_view address, std::optional<ByteView> body);

struct ChatGptModel {
  std::string id;
  std::string name;
};
Result<std::vector<ChatGptModel>> list_chatgpt_models();
std::vector<ChatGptModel> read_model_list(const JsonValue& body);

std::pair<std::string, std::string> parse_openai_error(std::string_view body);
std::string chatgpt_error_message(std::string_view code, std::string_view param, uint16_t status);
// The joined answer of a whole event stream, or its sentence.
Result<std::string> read_answer_stream(std::string_view stream);
// The compact request body of one answer.
std::string chatgpt_answer_body(std::string_view model, std::string_view system, std::string_view input,
                                std::string_view image_base64);

shell::Reply chatgpt_signin_command(const CommandContext&, CallArgs&);
shell::Reply chatgpt_status_command(const CommandContext&, CallArgs&);
shell::Reply chatgpt_signout_command(const CommandContext&, CallArgs&);
shell::Reply chatgpt_welcome_seen_command(const CommandContext&, CallArgs&);
shell::Reply chatgpt_models_command(const CommandContext&, CallArgs&);
shell::Reply chatgpt_ask_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
