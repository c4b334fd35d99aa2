// The command dispatcher: the table of the page's commands, their staging (at once on
// the main thread, or on a blocking worker), their arguments, and the commands the
// dispatcher answers itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/json.h"
#include "shell/ipc.h"
#include "shell/shell.h"

namespace tarvik::app {

// The answer of a command whose work comes with a later version.
inline constexpr std::string_view kNotAvailableYet = "This feature is not available yet.";

enum class Staging : uint8_t { Sync, Async };
// What the dispatcher reads before the command's work: JSON arguments, a raw body
// (with headers), or a framed request. Raw: nothing; the command reads its headers and
// its body itself, in the order its failure sentences need.
enum class Input : uint8_t { Json, Body, Framed, Raw };

// A command's arguments, read and checked by the dispatcher.
class CallArgs {
 public:
  // JSON arguments: the argument object with every declared key checked; a byte-array
  // argument is held packed.
  JsonValue json = JsonValue::object();
  // Body input: the raw body's bytes. Framed input: the payload.
  Bytes body;
  // Framed input: the header, any JSON value.
  JsonValue framed_header;
  const shell::Request* request = nullptr;

  // Declared text argument (required: always present).
  const std::string& text(std::string_view key) const;
  // Declared optional text argument: nothing when absent or null.
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  // Declared byte-array argument.
  const Bytes& bytes(std::string_view key) const;
  // Moves a declared byte-array argument out.
  Bytes take_bytes(std::string_view key);
  // An x-tarvik- header (see request_header).
  std::optional<std::string> header(std::string_view name) const;
};

struct CommandContext {
  shell::Window* window = nullptr;  // the calling window; use only from the main thread
  shell::App* app = nullptr;
};

using CommandWork = shell::Reply (*)(const CommandContext&, CallArgs&);

struct CommandSpec {
  std::string_view name;
  Staging staging;
  Input input;
  // Declared JSON keys, space separated: "name" text, "name:bool", "name:u32",
  // "name:bytes" (array of 0..255), "name:texts" (array of texts); a trailing "?"
  // marks a key that may be null or absent.
  std::string_view args;
  CommandWork work;  // nullptr: answers kNotAvailableYet after its arguments are read
};

// The page's commands, sorted by name.
std::span<const CommandSpec> command_table();
// Looks the name up in the table (and in the test commands of a test build).
const CommandSpec* find_command(std::string_view name);

// Reads and checks the call's arguments for the command; fails with the sentence the
// page receives.
Result<CallArgs> read_arguments(const CommandSpec& spec, const shell::Request& request);
// Reads the arguments and runs the work on this thread.
shell::Reply run_command(const CommandSpec& spec, const CommandContext& context, const shell::Request& request);

// The shell's command handler: takes the call when the name is in the table; runs a
// synchronous command at once and stages every other onto a blocking worker.
bool dispatch_command(shell::CommandCall&& call, shell::ReplyFn reply);

// The application the dispatcher hands to commands (none outside the desktop).
void set_dispatch_app(shell::App* app);

// The commands that exist only in a test build (tarvik_test_...).
std::span<const CommandSpec> test_command_table();

#ifdef TARVIK_TEST_COMMANDS
// Test builds: the page's files read from a folder in place of the embedded ones, so one
// program can be tried with several pages. Stops the program when the folder is unreadable.
shell::AssetTable test_page_assets(const std::string& folder);
#endif

}  // namespace tarvik::app
