// tarvik-dev recover FILE [-o OUT.pdf]: the repair job's rebuild alone. Prints one line of
// JSON: inputRepaired, the repaired and lost records, the object numbers of the rebuilt
// document (ascending) and its page list; with -o also writes the rebuilt document as the
// job writes it. On a refusal prints the error in the engine bridge's failure shape and
// exits 1.
#include <cstdio>
#include <string>

#include "command.h"
#include "dispatch/answer.h"
#include "repair/repair.h"

namespace tarvik::dev {
namespace {

const char* kUsage = "recover FILE [-o OUT.pdf]";

bool print_line(const std::string& text) {
  std::string line = text + "\n";
  return write_stdout(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

int run(const Args& args) {
  if (args.size() != 1 && !(args.size() == 3 && args[1] == "-o")) return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (data.empty()) {
    std::fprintf(stderr, "%s is empty\n", args[0].c_str());
    return 1;
  }
  EngineResult<RecoveredDocument> recovered = recover_document(std::make_shared<const Bytes>(std::move(data)));
  if (!recovered.ok()) {
    print_line(job_failure_answer(recovered.error()).serialize());
    return 1;
  }
  const RecoveredDocument& r = *recovered;
  if (args.size() == 3) {
    CodedResult<Bytes> written = write_repaired_document(r.document);
    if (!written.ok()) {
      std::fprintf(stderr, "write failed: %s\n", written.error().message.c_str());
      return 1;
    }
    FILE* f = std::fopen(args[2].c_str(), "wb");
    bool ok = f && std::fwrite(written->data(), 1, written->size(), f) == written->size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", args[2].c_str());
      return 1;
    }
  }
  JsonValue objects = JsonValue::array();
  for (const auto& [n, e] : r.document.objects) objects.push_back(JsonValue(n));
  JsonValue pages = JsonValue::array();
  for (uint32_t p : r.pages) pages.push_back(JsonValue(p));
  JsonValue out = JsonValue::object();
  out.append("inputRepaired", JsonValue(r.input_repaired));
  out.append("repaired", JsonValue::array(r.repaired.records));
  out.append("lost", JsonValue::array(r.lost.records));
  out.append("objects", std::move(objects));
  out.append("pages", std::move(pages));
  return print_line(out.serialize()) ? 0 : 1;
}

const DevCommand kRecover("recover", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
