// AI models served on this computer: OpenAI-compatible servers (the llama.cpp server) and
// Ollama, found by probing fixed loopback ports, listed, started when none runs, asked
// through curl and stopped when they were started here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "main/commands.h"

namespace tarvik::app {

inline constexpr std::string_view kNoLocalServer =
    "No local AI server is running on 127.0.0.1 (ports 8080, 1234, or 11434)";
inline constexpr std::string_view kLocalRequestFailed = "Local AI request failed.";
inline constexpr uint64_t kMinimumModelBytes = 104857600;
inline constexpr uint32_t kLocalChatLimitSeconds = 180;

struct LocalModel {
  std::string id;
  std::string name;
  uint16_t port = 0;
  std::string protocol;
};

struct LocalServer {
  std::string base_url;
  std::string kind;  // "openai" or "ollama"
  uint16_t port = 0;
  std::vector<LocalModel> models;
  std::string models_json() const;
};

std::string model_display_name(std::string_view id);
// The models of a /v1/models or /api/tags answer.
std::vector<LocalModel> read_openai_models(std::string_view body, uint16_t port);
std::vector<LocalModel> read_ollama_models(std::string_view body, uint16_t port);
// The listening ports of lsof's -Fn output, added to `ports` in order.
void add_lsof_ports(std::string_view output, std::vector<uint16_t>& ports);

std::optional<LocalServer> probe_local_model_servers();
std::string local_ai_dir();
std::optional<std::string> find_gguf_model();
std::optional<std::string> find_llama_server();

// Kills every server started here (with what it started) and reaps it.
void stop_local_servers();

// MemTotal of /proc/meminfo in GiB, rounded up; 0 when it cannot be read.
uint64_t system_memory_gb();

shell::Reply list_local_models_command(const CommandContext&, CallArgs&);
shell::Reply start_ollama_command(const CommandContext&, CallArgs&);
shell::Reply local_chat_command(const CommandContext&, CallArgs&);
shell::Reply stop_local_command(const CommandContext&, CallArgs&);
shell::Reply system_memory_gb_command(const CommandContext&, CallArgs&);

}  // namespace tarvik::app
