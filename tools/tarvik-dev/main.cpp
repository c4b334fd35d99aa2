#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "command.h"
#include "job/failure.h"

namespace tarvik::dev {
namespace {

struct Entry {
  const char* usage;
  CommandFn fn;
};

std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}

}  // namespace

DevCommand::DevCommand(const char* name, const char* usage, CommandFn fn) { registry()[name] = Entry{usage, fn}; }

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  if (path == "-") return read_stdin(out);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  out.clear();
  // Read at the file's size in one go where it is known (no growing copies).
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long size = std::ftell(f);
    if (size > 0) out.reserve(static_cast<size_t>(size));
    std::fseek(f, 0, SEEK_SET);
  }
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) error = "cannot read " + path;
  return !bad;
}

bool read_stdin(std::vector<uint8_t>& out) {
  out.clear();
  uint8_t buf[1 << 16];
  ssize_t n;
  while ((n = ::read(0, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return n == 0;
}

bool write_stdout(const uint8_t* data, size_t size) {
  // An empty result may come with a null pointer, which fwrite must not see.
  if (size > 0 && std::fwrite(data, 1, size, stdout) != size) return false;
  return std::fflush(stdout) == 0;
}

int usage_error(const char* usage) {
  std::fprintf(stderr, "usage: tarvik-dev %s\n", usage);
  return 2;
}

}  // namespace tarvik::dev

int main(int argc, char** argv) {
  auto& commands = tarvik::dev::registry();
  if (argc < 2 || !commands.count(argv[1])) {
    std::fprintf(stderr, "usage: tarvik-dev COMMAND ...\ncommands:\n");
    for (auto& [name, e] : commands) std::fprintf(stderr, "  %s\n", e.usage);
    return 2;
  }
  // The lower layers are called directly here, without the job boundary that turns an
  // allocation failure into a job error: the tool says it and fails.
  try {
    tarvik::dev::Args args(argv + 2, argv + argc);
    return commands[argv[1]].fn(args);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fprintf(stderr, "%s\n", std::string(tarvik::kOutOfMemoryMessage).c_str());
  return 1;
}
