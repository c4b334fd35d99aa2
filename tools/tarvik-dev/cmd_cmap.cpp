// tarvik-dev cmap FILE OBJNUM: the mappings of the CMap stream OBJNUM of a PDF (loaded and
// decoded by the engine), as JSON; see cmap_json.h.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmap_json.h"
#include "command.h"
#include "filters/filters.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

int run(const Args& args) {
  const char* usage = "cmap FILE OBJNUM";
  if (args.size() != 2) return usage_error(usage);
  char* end = nullptr;
  errno = 0;
  unsigned long num = std::strtoul(args[1].c_str(), &end, 10);
  if (args[1].empty() || *end || errno || num > 0xFFFFFFFFul) return usage_error(usage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto loaded = load_document(data);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  const PDFObject* object = loaded->get(static_cast<uint32_t>(num));
  if (!object || !object->is_stream()) {
    std::fprintf(stderr, "object %lu is not a stream\n", num);
    return 1;
  }
  auto decoded = decoded_stream_data(*loaded, *object);
  if (!decoded.ok()) {
    std::fprintf(stderr, "%s\n", decoded.error().c_str());
    return 1;
  }
  return print_cmap(*decoded);
}

const DevCommand kCMap("cmap", "cmap FILE OBJNUM", run);

}  // namespace
}  // namespace tarvik::dev
