// The developer drivers: the same run natively and in the page engine, so that their
// outputs can be compared byte for byte.
#include <algorithm>
#include <cmath>
#include <map>

#include "crypto/security.h"
#include "page/page.h"
#include "parser/load.h"
#include "redaction/admission.h"
#include "redaction/leak_driver.h"
#include "redaction/paint_analysis.h"
#include "redaction/redaction.h"
#include "render/page_render.h"
#include "writer/writer.h"

namespace tarvik::redaction {
namespace {

constexpr const char* kNoReadablePages = "This PDF has no readable pages.";

std::string missing_page(size_t number) {
  std::string message = "This PDF has no readable page ";
  message += std::to_string(number);
  message += ".";
  return message;
}

// A count of 1 gives "This PDF has 1 page.", any other count the plural.
std::string too_few_pages(size_t count) {
  std::string message = "This PDF has ";
  message += std::to_string(count);
  message += count == 1 ? " page." : " pages.";
  return message;
}

// Every refusal of both drivers comes out in this form, with the same code and no PDF bytes, so
// only the message tells the cases apart.
DevOutput failure_output(const std::string& message) {
  DevOutput out;
  JsonValue v = JsonValue::object();
  v.append("ok", false);
  v.append("code", "PDF_UNSUPPORTED");
  v.append("message", message);
  out.json = v.serialize();
  return out;
}

// Sets error only when it returns nothing. An encrypted document is opened with the empty password
// alone, and a caller gets it back decrypted.
std::optional<PDFDocument> open_document(ByteView pdf, std::string& error) {
  auto loaded = load_document(pdf);
  if (!loaded.ok()) {
    error = load_error_message(loaded.error());
    return std::nullopt;
  }
  PDFDocument doc = std::move(loaded).value();
  if (doc.encrypted) {
    auto info = read_encryption_info(doc);
    std::optional<AuthResult> auth;
    if (info.ok() && info->has_value()) auth = authenticate_password(**info, "");
    // Unreadable or absent encryption data, a rejected password and a failed decryption all end in
    // the one message. The info is dereferenced only when auth is set, which implies that it was
    // read.
    if (!auth || !decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok()) {
      error = "This PDF is password-protected.";
      return std::nullopt;
    }
  }
  return doc;
}

JsonValue rect_json(const Rect& r) {
  JsonValue a = JsonValue::array();
  // Rounded to six decimals: 1.23456789 becomes 1.234568.
  for (double v : {r.x0, r.y0, r.x1, r.y1}) a.push_back(std::round(v * 1e6) / 1e6);
  return a;
}

// Both drivers write through here, so their files differ by content and not by write options.
CodedResult<Bytes> write_out(const PDFDocument& doc) {
  WriteOptions options;
  options.garbage_collect = true;
  options.compress_streams = true;
  options.parity_serialisation = true;
  options.parity_deflate = true;
  return write_document(doc, options);
}

}  // namespace

// Runs in phases: read and check all marks, analyse every marked page, redact page by page, run
// the optional leak checks, then write. A failure at any point returns only the message, since the
// document is a local copy and is written last.
DevOutput dev_apply_redactions(ByteView pdf, ByteView marks_json, const DevRedactOptions& options) {
  std::string error;
  auto doc = open_document(pdf, error);
  if (!doc) return failure_output(error);
  auto marks = json_parse(std::string_view(reinterpret_cast<const char*>(marks_json.data()), marks_json.size()));
  if (!marks.ok() || !marks->is_array()) return failure_output("Pass the marks as an array of { page, rect }.");
  std::vector<uint32_t> pages = collect_page_refs(*doc);
  if (pages.empty()) return failure_output(kNoReadablePages);
  // Keyed by the page number counted from 1. Marks of one page are gathered whatever their order
  // in the input, and the pages are later handled in ascending order.
  std::map<uint64_t, std::vector<Rect>> by_page;  // user space
  for (size_t i = 0; i < marks->size(); ++i) {
    const JsonValue& m = (*marks)[i];
    auto page = m.get("page").get_number();
    const JsonValue& rect = m.get("rect");
    // Page must be a whole number from 1: 2.5 truncates to 2 and is refused.
    if (!page || *page < 1 || std::trunc(*page) != *page || !rect.is_array() || rect.size() != 4)
      return failure_output("Pass the marks as an array of { page, rect }.");
    // Compared as a double before the cast below, because converting a number too large for
    // uint64_t would be undefined.
    if (*page > double(pages.size())) return failure_output(too_few_pages(pages.size()));
    Rect r{};
    double* out[4] = {&r.x0, &r.y0, &r.x1, &r.y1};
    for (size_t k = 0; k < 4; ++k) {
      auto v = rect[k].get_number();
      if (!v || !std::isfinite(*v)) return failure_output("Pass the marks as an array of { page, rect }.");
      *out[k] = *v;
    }
    by_page[uint64_t(*page)].push_back(r);
  }

  // Admission is decided before anything in the document changes.
  if (options.leak_checks) {
    CodedStatus admitted = check_leak_admission(*doc);
    if (!admitted.ok()) return failure_output(admitted.error().message);
  }
  RedactionSession session;
  // Read while the forms are still as loaded; the leak checks get the same session after the pages
  // have been redacted.
  if (options.leak_checks) session.hidden_texts = hidden_form_text(*doc);
  PageRedactionOptions page_options;
  page_options.scrub = options.scrub;
  page_options.image_mode = options.image_mode;
  page_options.line_art_mode = options.line_art_mode;
  page_options.text_mode = options.text_mode;
  JsonValue page_list = JsonValue::array();
  bool fonts_rebuilt = false;
  // The marks in device space, and the paint analysis of every marked page before any change.
  std::map<uint64_t, std::vector<Rect>> device_marks;
  std::map<uint64_t, std::vector<std::string>> touched_digests;
  // Kept apart from the redaction loop because pages can share objects: redacting page 1 first
  // could change what the analysis of page 2 finds.
  for (auto& [number, rects] : by_page) {
    uint32_t page_object = pages[number - 1];
    const PDFObject* page = doc->get(page_object);
    if (!page || !page->is_dict()) return failure_output(missing_page(size_t(number)));
    PageView view = page_view(*doc, *page->entries());
    std::vector<Rect>& device = device_marks[number];
    // The marks arrive in user space and the analysis takes device space, so each one becomes the
    // bounds of its transformed rectangle. The user space originals stay in by_page for the Redact
    // annotations.
    for (const Rect& r : rects) device.push_back(transform_rect_bounds(r, view.transform));
    auto analysis = analyse_paint(*doc, page_object, device, options.fonts);
    if (!analysis.ok()) return failure_output(analysis.error().message);
    std::vector<std::string>& digests = touched_digests[number];
    for (const TouchedImage& image : analysis->images)
      if (std::string d = touched_digest(image); !d.empty()) digests.push_back(std::move(d));
  }
  for (auto& [number, rects] : by_page) {
    uint32_t page_object = pages[number - 1];
    if (!device_marks.count(number)) continue;
    const std::vector<Rect>& device = device_marks[number];
    // Must come before Annots is read below, so that the list rebuilt there starts from the
    // annotations that remain.
    auto crossed = remove_crossed_annotations(*doc, page_object, device, &session.removed);
    if (!crossed.ok()) return failure_output(crossed.error().message);
    // One Redact annotation per mark, read back by the page's redaction.
    Array annots;
    if (const PDFObject* existing = dict_lookup(*doc->get(page_object)->entries(), "Annots")) {
      const PDFObject& value = doc->resolve(*existing);
      if (value.is_array()) annots = value.array_items();
    }
    for (const Rect& r : rects) {
      Dict annot;
      dict_set(annot, "Type", PDFObject::name("Annot"));
      dict_set(annot, "Subtype", PDFObject::name("Redact"));
      dict_set(annot, "Rect", number_array_object({r.x0, r.y0, r.x1, r.y1}));
      annots.push_back(add_object(*doc, PDFObject::dictionary(std::move(annot))));
    }
    // The page gets a direct array with the remaining annotations first and the new ones after
    // them. If Annots was missing or not an array, it holds the new ones alone.
    set_object_entry(*doc, page_object, "Annots", PDFObject::array(std::move(annots)));
    // One session passes through all pages, so what it gathers is there for the leak checks at the
    // end.
    auto applied = apply_redactions(*doc, page_object, page_options, session);
    if (!applied.ok()) return failure_output(applied.error().message);
    fonts_rebuilt = fonts_rebuilt || applied->fonts_rebuilt;

    JsonValue record = JsonValue::object();
    record.append("page", static_cast<unsigned long long>(number));
    JsonValue boxes = JsonValue::array();
    for (const RedactionBox& b : applied->boxes) boxes.push_back(rect_json(b.rect));
    record.append("boxes", std::move(boxes));
    JsonValue notices = JsonValue::array();
    for (const std::string& n : applied->notices) notices.push_back(n);
    record.append("notices", std::move(notices));
    JsonValue over = JsonValue::array();
    // overRemovals joins two sources in a fixed order: annotations that crossed a mark, then what
    // the page redaction itself reports.
    for (const OverRemoval& o : *crossed) {
      JsonValue item = JsonValue::object();
      item.append("kind", o.kind);
      item.append("rect", rect_json(o.bounds));
      item.append("reason", o.reason);
      over.push_back(std::move(item));
    }
    for (const OverRemoval& o : applied->over_removals) {
      JsonValue item = JsonValue::object();
      item.append("kind", o.kind);
      item.append("rect", rect_json(o.bounds));
      item.append("reason", o.reason);
      over.push_back(std::move(item));
    }
    record.append("overRemovals", std::move(over));
    JsonValue touched = JsonValue::array();
    for (const std::string& digest : touched_digests[number]) touched.push_back(digest);
    record.append("touchedImages", std::move(touched));
    page_list.push_back(std::move(record));
  }
  JsonValue beyond_marks = JsonValue::array();
  LeakCheckReport report;
  if (options.leak_checks) {
    // Runs once over the whole document after the last page and before writing, so a failed check
    // leaves no PDF in the output.
    CodedStatus checked = run_leak_checks(*doc, session, report);
    if (!checked.ok()) return failure_output(checked.error().message);
    for (const OverRemoval& o : report.beyond) {
      JsonValue item = JsonValue::object();
      item.append("kind", o.kind);
      item.append("rect", rect_json(o.bounds));
      item.append("reason", o.reason);
      beyond_marks.push_back(std::move(item));
    }
  }
  auto written = write_out(*doc);
  if (!written.ok()) return failure_output(written.error().message);
  DevOutput out;
  out.ok = true;
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  v.append("pages", std::move(page_list));
  v.append("fontsRebuilt", fonts_rebuilt);
  // These three keys appear only when the checks ran; without them the JSON ends at fontsRebuilt.
  if (options.leak_checks) {
    v.append("removedBeyondMarks", std::move(beyond_marks));
    v.append("fonts", std::move(report.fonts));
    JsonValue notices = JsonValue::array();
    for (const std::string& n : report.notices) notices.push_back(n);
    v.append("notices", std::move(notices));
  }
  out.json = v.serialize();
  out.pdf = std::move(written).value();
  return out;
}

// Plans and applies one page at a time, so each plan sees the changes made to the pages before it.
// The session is shared by all pages, and a document without pages is written with an empty
// changedPages.
DevOutput dev_off_page_text(ByteView pdf) {
  std::string error;
  auto doc = open_document(pdf, error);
  if (!doc) return failure_output(error);
  std::vector<uint32_t> pages = collect_page_refs(*doc);
  RedactionSession session;
  JsonValue changed = JsonValue::array();
  for (size_t i = 0; i < pages.size(); ++i) {
    auto plan = plan_off_page_text(*doc, pages[i], session);
    if (!plan.ok()) return failure_output(plan.error().message);
    if (!plan->changed) continue;
    CodedStatus applied = plan->apply();
    if (!applied.ok()) return failure_output(applied.error().message);
    // Reported from 1: index 0 is page 1.
    changed.push_back(static_cast<unsigned long long>(i + 1));
  }
  auto written = write_out(*doc);
  if (!written.ok()) return failure_output(written.error().message);
  DevOutput out;
  out.ok = true;
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  v.append("changedPages", std::move(changed));
  out.json = v.serialize();
  out.pdf = std::move(written).value();
  return out;
}

}  // namespace tarvik::redaction
