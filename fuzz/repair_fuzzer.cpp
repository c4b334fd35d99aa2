// The repair job's road on arbitrary bytes: the recovering scan and rebuild, the write of
// the rebuilt document, and the load of what was written (which must not need recovery);
// then the whole job, with its two assessments sharing the streams' decoded sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "parser/load.h"
#include "repair/repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvik;
  if (size == 0) return 0;
  auto recovered = recover_document(ByteView(data, size));
  if (!recovered.ok()) return 0;
  auto written = write_repaired_document(recovered->document);
  if (!written.ok()) return 0;
  auto reopened = load_document(ByteView(*written));
  // A rebuilt document always has a catalog and a page: its written form must load.
  if (!reopened.ok()) std::abort();
  (void)run_repair_document("repairDocument", std::make_shared<const Bytes>(data, data + size), JsonValue::object(),
                            JobLimits{});
  return 0;
}
