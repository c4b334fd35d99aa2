// tarvik-dev cmapdata FILE: parses decoded CMap stream data and prints what it maps, as
// JSON: writing mode, code space ranges, CID ranges and characters, and every Unicode
// mapping ([code, text], ascending). A parse failure prints its message and exits 1.
#include <cstdio>
#include <string>

#include "cmap_json.h"
#include "command.h"
#include "fontdata/cmap.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

int run(const Args& args) {
  if (args.size() != 1) return usage_error("cmapdata FILE");
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return print_cmap(data);
}

const DevCommand kCMapData("cmapdata", "cmapdata FILE", run);

}  // namespace
}  // namespace tarvik::dev
