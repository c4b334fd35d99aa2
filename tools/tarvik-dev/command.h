// Subcommand registry of the developer tool. Each cmd_*.cpp registers its commands
// with a static DevCommand object; main() looks the name up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::dev {

using Args = std::vector<std::string>;
// Returns the process exit status: 0 success, 1 failure, 2 bad arguments.
using CommandFn = int (*)(const Args& args);

struct DevCommand {
  DevCommand(const char* name, const char* usage, CommandFn fn);
};

// Helpers shared by the subcommands.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error);
bool read_stdin(std::vector<uint8_t>& out);
bool write_stdout(const uint8_t* data, size_t size);
int usage_error(const char* usage);

}  // namespace tarvik::dev
