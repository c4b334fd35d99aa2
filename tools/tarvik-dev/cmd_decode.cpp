// tarvik-dev decode FILE OBJNUM: the decoded bytes of stream object OBJNUM on stdout.
// tarvik-dev decode FILE --all DIR: every stream object decoded into DIR/N (or its failure
// message into DIR/N.error), one line per stream on stdout: "N ok SIZE FILTERS..." or
// "N error FILTERS...".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "command.h"
#include "filters/filters.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

// Loads a PDF once, then either sends one decoded stream to standard output or walks the object
// table and gives each stream a file of its own. In the bulk walk a stream that fails to decode is
// recorded and the walk goes on, leaving the exit status at 0. A file that can't be written ends
// the walk with 1. Object numbers are checked before the PDF is read.
bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// The filter names of a stream, one word each (bytes outside visible ASCII as #XX).
std::string filter_names(const PDFDocument& doc, const PDFObject& stream) {
  std::string out;
  for (const FilterStep& step : filter_chain(stream.stream_value().dict, doc.objects)) {
    if (!out.empty()) out.push_back(' ');
    for (char ch : step.name) {
      auto c = static_cast<unsigned char>(ch);
      // Escaping the space keeps each name one word in the output line, and escaping '#' itself
      // keeps the escapes unambiguous: "A B" becomes "A#20B" and "A#" becomes "A#23".
      if (c > 0x20 && c < 0x7F && c != '#') {
        out.push_back(ch);
      } else {
        static const char* hex = "0123456789ABCDEF";
        out.push_back('#');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
  }
  // The dash keeps the filter column filled when the chain is empty.
  return out.empty() ? "-" : out;
}

int decode_all(const PDFDocument& doc, const std::string& dir) {
  // An existing directory is accepted, so a run can be repeated into it, replacing files of the
  // same name. Missing parent directories are not created.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  for (const auto& [num, entry] : doc.objects) {
    if (!entry.object.is_stream()) continue;
    std::string base = dir + "/" + std::to_string(num);
    std::string filters = filter_names(doc, entry.object);
    auto data = decoded_stream_data(doc, entry.object);
    bool written = data.ok() ? write_file(base, data->data(), data->size())
                             : write_file(base + ".error", reinterpret_cast<const uint8_t*>(data.error().data()),
                                          data.error().size());
    if (!written) {
      std::fprintf(stderr, "cannot write %s: %s\n", base.c_str(), std::strerror(errno));
      return 1;
    }
    if (data.ok())
      std::printf("%u ok %zu %s\n", num, data->size(), filters.c_str());
    else
      std::printf("%u error %s\n", num, filters.c_str());
  }
  // The lines printed above may still sit in the stdio buffer, so a failed write may only show at
  // this flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run(const Args& args) {
  const char* usage = "decode FILE OBJNUM | decode FILE --all DIR";
  bool all = args.size() == 3 && args[1] == "--all";
  if (args.size() != 2 && !all) return usage_error(usage);
  uint32_t num = 0;
  if (!all) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(args[1].c_str(), &end, 10);
    // An empty argument needs its own test, because strtoul then leaves end on the terminator just
    // as a full parse does. "12x" stops at the x, and errno, cleared above, reports overflow. The
    // upper bound matters where unsigned long has 64 bits: 4294967296 would otherwise be cast to
    // object 0.
    if (args[1].empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul) return usage_error(usage);
    num = static_cast<uint32_t>(v);
  }
  Bytes bytes;
  std::string error;
  if (!read_file(args[0], bytes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto loaded = load_document(bytes);
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  const PDFDocument& doc = loaded.value();
  if (all) return decode_all(doc, args[2]);

  const PDFObject* object = doc.get(num);
  if (!object) {
    std::fprintf(stderr, "object %u not found\n", num);
    return 1;
  }
  if (!object->is_stream()) {
    std::fprintf(stderr, "object %u is not a stream\n", num);
    return 1;
  }
  auto data = decoded_stream_data(doc, *object);
  if (!data.ok()) {
    std::fprintf(stderr, "%s\n", data.error().c_str());
    return 1;
  }
  return write_stdout(data->data(), data->size()) ? 0 : 1;
}

const DevCommand kDecode("decode", "decode FILE OBJNUM | decode FILE --all DIR", run);

}  // namespace
}  // namespace tarvik::dev
