// The redaction of hostile files: one mark over the middle of page 1 applied as the
// developer driver applies it (paint analysis, annotation step, rewrite, write), and the
// document clean-up (the exact opening, every pass and the final removal; the rasterise
// clean-up with page 1 as an image), and the admission check after the exact clean-up with
// the same mark. Never a crash; either a written file that loads again or a refusal, and a
// refusal writes nothing. Last, the security worker's policy with the same mark and a short
// proof limit: a verdict of the proof's three, or a coded refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "page/page.h"
#include "parser/load.h"
#include "redaction/admission.h"
#include "redaction/cleanup.h"
#include "redaction/redaction.h"
#include "redaction_worker/redaction_worker.h"
#include "render/page_render.h"

using namespace tarvik;

namespace {

void clean(ByteView input, const redaction::DevCleanOptions& options) {
  redaction::DevOutput out = redaction::dev_redact_clean(input, options);
  if (!out.ok) {
    if (!out.pdf.empty()) std::abort();
    return;
  }
  if (!load_document(ByteView(out.pdf)).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView input(data, size);
  redaction::DevCleanOptions exact;
  exact.final_metadata = true;
  exact.allow_signature_removal = size % 2 == 0;
  clean(input, exact);
  redaction::DevCleanOptions raster;
  raster.rasterised = {1};
  raster.removed_text = "the";
  clean(input, raster);
  auto loaded = load_document(input);
  if (!loaded.ok()) return 0;
  std::vector<uint32_t> pages = collect_page_refs(*loaded);
  if (pages.empty()) return 0;
  const PDFObject* page = loaded->get(pages[0]);
  if (!page || !page->entries()) return 0;
  PageView view = page_view(*loaded, *page->entries());
  const Rect& b = view.box;
  double w = b.x1 - b.x0, h = b.y1 - b.y0;
  if (!(w > 0) || !(h > 0) || w > 1e6 || h > 1e6) return 0;
  std::string marks = "[{\"page\":1,\"rect\":[" + std::to_string(b.x0 + w / 3) + "," + std::to_string(b.y0 + h / 3) +
                      "," + std::to_string(b.x0 + 2 * w / 3) + "," + std::to_string(b.y0 + 2 * h / 3) + "]}]";
  ByteView mark_bytes(reinterpret_cast<const uint8_t*>(marks.data()), marks.size());
  redaction::DevOutput admitted = redaction::dev_redact_admit(input, mark_bytes, true, size % 2 == 0);
  if (!admitted.ok && !admitted.pdf.empty()) std::abort();
  if (admitted.ok && !load_document(ByteView(admitted.pdf)).ok()) std::abort();
  redaction::DevRedactOptions options;
  options.leak_checks = true;  // the font maps, the annotation rounds and the final scan too
  redaction::DevOutput out = redaction::dev_apply_redactions(input, mark_bytes, options);
  if (!out.ok) {
    if (!out.pdf.empty()) std::abort();
  } else if (!load_document(ByteView(out.pdf)).ok()) {
    std::abort();
  }

  auto regions = json_parse(marks);
  if (!regions.ok()) std::abort();
  WorkerRedactionOptions worker;
  worker.proof_time_limit_ms = 2000;
  auto answer = run_worker_redaction(input, *regions, worker);
  if (!answer.ok()) {
    static const std::set<std::string> kCodes = {"",
                                                 "INVALID_REQUEST",
                                                 "INVALID_PDF",
                                                 "PDF_PASSWORD",
                                                 "PDF_UNSUPPORTED",
                                                 "PDF_SIGNED",
                                                 "INVALID_REGION",
                                                 "REDACTION_UNSAFE"};
    if (!kCodes.count(answer.error().code) || answer.error().message.empty()) std::abort();
    return 0;
  }
  const std::string& verdict = answer->proof.verdict;
  if (verdict != "verified" && verdict != "failed" && verdict != "could-not-verify") std::abort();
  if (answer->fallback == "none" && verdict != "verified") std::abort();
  if (!load_document(ByteView(answer->bytes)).ok()) std::abort();
  return 0;
}
