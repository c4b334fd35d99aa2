// The generic AI request bridge: one request from the page to a hosted or user-configured
// AI endpoint, checked against a fixed address rule and run with curl. Credentials travel
// in a -K configuration file; loopback requests run without proxies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "main/commands.h"

namespace tarvik::app {

inline constexpr std::string_view kDisallowedEndpoint = "Disallowed AI endpoint";
inline constexpr std::string_view kUnsupportedMethod = "Unsupported request method";
inline constexpr std::string_view kStatusMarker = "\n__TARVIK_HTTP_STATUS__:";
inline constexpr uint32_t kBridgeRunLimitSeconds = 190;  // curl's own limit is 180 s

struct BridgeRequest {
  std::string url;  // the normalised address
  std::string method;
  bool loopback = false;
};

// The endpoint rule and the method check, before anything starts.
Result<BridgeRequest> check_ai_request(std::string_view url, std::string_view method);

// The curl arguments of a checked request (the program first).
std::vector<std::string> ai_request_arguments(const BridgeRequest& request, const std::string* config_path);

// Splits curl's output at the last status marker: (status, body).
std::pair<uint16_t, std::string> split_status_marker(std::string_view output);

// The sentence for a failed request.
std::string ai_failure_sentence(std::string_view body, std::string_view stderr_text, uint16_t status);

Result<std::string> http_post_json(std::string_view url, std::string_view method, std::string_view body,
                                   const std::optional<std::string>& auth_header,
                                   const std::vector<std::string>& extra_headers);

shell::Reply http_post_json_command(const CommandContext&, CallArgs&);

// The other AI service's API key: {action: "status"|"get"|"set"|"clear", key?} answered
// with {hasKey, persistent} (and `key` for "get"). The key lives in the Secret Service;
// without one it is kept in memory until the program ends, never in a file.
shell::Reply other_ai_key_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
