// tarvik-dev frame FILE: the frame test and the structural soundness test of a file, with
// what they rest on. Soundness is reported as the load leaves the document, and as it
// would be judged had the load recovered it (for a document loaded without recovery it
// holds without checks).
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "parser/parser.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

const char* yes_no(bool v) { return v ? "yes" : "no"; }

int run(const Args& args) {
  if (args.size() != 1) return usage_error("frame FILE");
  Bytes bytes;
  std::string error;
  if (!read_file(args[0], bytes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto file = std::make_shared<const Bytes>(std::move(bytes));
  ByteView view(*file);
  std::optional<uint64_t> startxref = find_startxref(view.subspan(view.size() > 4096 ? view.size() - 4096 : 0));
  size_t headers = scan_object_headers(view).size();
  bool frame = check_pdf_frame(view);

  auto loaded = load_document(view);
  if (!loaded.ok()) {
    std::printf("frame: %s\nload failed: %s\n", yes_no(frame), load_error_message(loaded.error()).c_str());
    return 1;
  }
  PDFDocument& doc = loaded.value();
  bool sound = is_structurally_sound(doc);
  bool was_recovered = doc.recovered;
  doc.recovered = true;
  bool sound_if_recovered = is_structurally_sound(doc);

  std::printf("frame: %s\n", yes_no(frame));
  if (startxref)
    std::printf("startxref: %llu\n", static_cast<unsigned long long>(*startxref));
  else
    std::printf("startxref: none\n");
  std::printf("object headers: %zu\n", headers);
  std::printf("objects located by: %s\n", doc.repaired ? "scanning" : "cross-reference table");
  std::printf("recovered: %s\n", yes_no(was_recovered));
  std::printf("structurally sound: %s\n", yes_no(sound));
  std::printf("structurally sound if recovered: %s\n", yes_no(sound_if_recovered));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const DevCommand kFrame("frame", "frame FILE", run);

}  // namespace
}  // namespace tarvik::dev
