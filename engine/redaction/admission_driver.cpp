/*
 * Takes a PDF and a JSON list of marks through the opening, the signature check, the clean-up
 * passes and the admission check, then reports the outcome as JSON and, on request, returns the
 * written file. Both dev_redact_admit overloads lead to the redact_admit template, so a view and a
 * shared buffer follow the same path. A step that fails ends the run through refused(). One
 * RedactionSession serves clean-up and admission, so both record what they remove in the same
 * place.
 */
#include <cmath>

#include "job/signatures.h"
#include "page/page.h"
#include "redaction/admission.h"
#include "redaction/cleanup.h"
#include "redaction/open_for_redaction.h"
#include "writer/writer.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kMarksShape = "Pass the marks as an array of { page, rect }.";

// The default code serves the refusals that pass on only a sentence. `ok` is not set here; it
// becomes true only at the end of redact_admit.
DevOutput refused(const std::string& message, const char* code = "PDF_UNSUPPORTED") {
  DevOutput out;
  JsonValue v = JsonValue::object();
  v.append("ok", false);
  v.append("code", code);
  v.append("message", message);
  out.json = v.serialize();
  return out;
}

// A mark past the last page.
std::string page_count_sentence(size_t count) {
  std::string message = "This PDF has ";
  message += std::to_string(count);
  // A count of 1 gives "This PDF has 1 page."; 0 and 2 both take the plural.
  message += count == 1 ? " page." : " pages.";
  return message;
}

// `pdf`: a ByteView or a SharedBuffer, as open_for_redaction takes them.
template <class Input>
DevOutput redact_admit(Input pdf, ByteView marks_json, bool write, bool allow_signature_removal) {
  auto marks = json_parse(std::string_view(reinterpret_cast<const char*>(marks_json.data()), marks_json.size()));
  if (!marks.ok() || !marks->is_array()) return refused(kMarksShape, "INVALID_INPUT");
  // The exact path's opening, then its clean-up passes, as redaction runs them.
  auto opened = open_for_redaction(std::move(pdf), OpeningChoice::Exact);
  if (!opened.ok()) return refused(opened.error().message, opened.error().code.c_str());
  PDFDocument& doc = opened->doc;
  // Asked before the clean-up passes, which may remove the signatures this looks for.
  auto signed_doc = document_is_signed(doc, FieldOrder::FirstFieldFirst);
  if (!signed_doc.ok()) return refused(signed_doc.error().message);
  if (*signed_doc && !allow_signature_removal) return refused(kSignedRefusal, "PDF_SIGNED");
  std::vector<uint32_t> pages = collect_page_refs(doc);
  std::map<uint32_t, std::vector<Rect>> by_page;
  for (size_t i = 0; i < marks->size(); ++i) {
    const JsonValue& m = (*marks)[i];
    auto page = m.get("page").get_number();
    const JsonValue& rect = m.get("rect");
    // The page must be a whole number from 1 up: 2.5 is refused because trunc gives 2, and NaN
    // because it never equals itself.
    if (!page || *page < 1 || std::trunc(*page) != *page || !rect.is_array() || rect.size() != 4)
      return refused(kMarksShape, "INVALID_INPUT");
    // Compared as a double before the cast to size_t below, since a value such as 1e300 would not
    // fit that type.
    if (*page > double(pages.size())) return refused(page_count_sentence(pages.size()), "INVALID_INPUT");
    Rect r{};
    double* out[4] = {&r.x0, &r.y0, &r.x1, &r.y1};
    for (size_t k = 0; k < 4; ++k) {
      auto v = rect[k].get_number();
      if (!v || !std::isfinite(*v)) return refused(kMarksShape, "INVALID_INPUT");
      *out[k] = *v;
    }
    // Pages count from 1 in the JSON and from 0 in `pages`, so page 1 is pages[0]. The key is the
    // page's object number, and several marks on one page gather in its vector.
    by_page[pages[size_t(*page) - 1]].push_back(r);
  }
  RedactionSession session;
  CleanupOptions cleanup;
  cleanup.index_repaired = opened->index_repaired;
  // Can be true only if the caller allowed it, because a signed file without that permission was
  // refused above.
  cleanup.remove_signatures = *signed_doc;
  cleanup.removed = &session.removed;
  auto cleaned = run_cleanup_passes(doc, cleanup);
  if (!cleaned.ok()) return refused(cleaned.error().message);
  // Notices of the opening come before those of the clean-up, and both are reported apart from the
  // admission notices.
  std::vector<std::string> cleanup_notices = opened->notices;
  cleanup_notices.insert(cleanup_notices.end(), cleaned->begin(), cleaned->end());
  auto admitted = admit_for_redaction(doc, pages, by_page, session);
  if (!admitted.ok()) return refused(admitted.error().message);

  DevOutput out;
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  JsonValue notices = JsonValue::array();
  for (const std::string& n : admitted->notices) notices.push_back(n);
  v.append("notices", std::move(notices));
  JsonValue off = JsonValue::array();
  for (size_t p : admitted->off_page_pages) off.push_back(static_cast<unsigned long long>(p));
  v.append("offPageTextPages", std::move(off));
  v.append("removedFields", static_cast<unsigned long long>(admitted->removed_fields));
  v.append("sharedForms", static_cast<unsigned long long>(admitted->shared_forms));
  JsonValue cleanup_list = JsonValue::array();
  for (const std::string& n : cleanup_notices) cleanup_list.push_back(n);
  v.append("cleanupNotices", std::move(cleanup_list));
  out.json = v.serialize();
  // Writes the document as clean-up and admission left it; the marks themselves have not been
  // applied.
  if (write) {
    WriteOptions options;
    options.garbage_collect = true;
    options.compress_streams = true;
    options.parity_serialisation = true;
    options.parity_deflate = true;
    auto bytes = write_document(doc, options);
    // A failed write returns a new refusal, and the success JSON built above is dropped with
    // `out`.
    if (!bytes.ok()) return refused(bytes.error().message);
    out.pdf = std::move(bytes).value();
  }
  out.ok = true;
  return out;
}

}  // namespace

DevOutput dev_redact_admit(ByteView pdf, ByteView marks_json, bool write, bool allow_signature_removal) {
  return redact_admit(pdf, marks_json, write, allow_signature_removal);
}

DevOutput dev_redact_admit(SharedBuffer pdf, ByteView marks_json, bool write, bool allow_signature_removal) {
  return redact_admit(std::move(pdf), marks_json, write, allow_signature_removal);
}

}  // namespace tarvik::redaction
