/*
 * Builds the JSON page list from a PDF opened read-only. The opening yields the document, the page
 * tree walk yields its leaves, and each leaf becomes one entry with its box and rotation. Both
 * public functions run the same builder and differ in whether it adds text. A refusal from the
 * opening or the walk goes out with its code and message unchanged, and no partial list goes with
 * it.
 */
#include "inspect/security_pages.h"

#include <set>
#include <utility>
#include <vector>

#include "model/document.h"
#include "page/page.h"
#include "redaction/cleanup.h"
#include "redaction/open_for_redaction.h"
#include "redaction/redact_pdf.h"

namespace tarvik {
namespace {

JsonValue number(double v) { return f64_to_json_number(v); }

// The read-only opening of the redaction tools, with its refusals; `text` adds each page's
// lines and words for marking.
Result<JsonValue, SecurityRefusal> security_pages(ByteView input, bool text) {
  auto opened = redaction::open_for_redaction(input, redaction::OpeningChoice::ReadOnly);
  if (!opened.ok()) return fail(SecurityRefusal{opened.error().code, opened.error().message});
  // `doc` is a reference into `opened`, so `opened` has to live until the last page is read.
  const PDFDocument& doc = opened->doc;
  auto leaves = redaction::walk_page_leaves(doc);
  if (!leaves.ok()) return fail(SecurityRefusal{leaves.error().code, leaves.error().message});

  JsonValue pages = JsonValue::array();
  uint64_t index = 0;
  for (const Dict* leaf : *leaves) {
    PageBox geometry = page_geometry(doc.objects, *leaf);
    JsonValue bounds = JsonValue::array();
    bounds.push_back(number(geometry.box.x0));
    bounds.push_back(number(geometry.box.y0));
    bounds.push_back(number(geometry.box.x1));
    bounds.push_back(number(geometry.box.y1));
    JsonValue entry = JsonValue::object();
    // The increment comes first, so pages count from 1 and `index` holds the page count after the
    // loop.
    entry.append("page", JsonValue(static_cast<unsigned long long>(++index)));
    entry.append("bounds", std::move(bounds));
    entry.append("rotation", JsonValue(static_cast<long long>(geometry.rotation)));
    if (text) {
      JsonValue marking = redaction::marking_text(doc, *leaf);
      entry.append("text", marking.get("text"));
      entry.append("words", marking.get("words"));
    } else {
      // Both keys stay in the entry as empty arrays, so its shape is the same with and without
      // text.
      entry.append("text", JsonValue::array());
      entry.append("words", JsonValue::array());
    }
    pages.push_back(std::move(entry));
  }
  JsonValue out = JsonValue::object();
  out.append("pageCount", JsonValue(static_cast<unsigned long long>(index)));
  out.append("pages", std::move(pages));
  JsonValue notices = JsonValue::array();
  if (text) notices.push_back(JsonValue(redaction::kTouchedInFull));
  out.append("notices", std::move(notices));
  return out;
}

}  // namespace

Result<JsonValue, SecurityRefusal> inspect_security_pages(ByteView input) { return security_pages(input, false); }

Result<JsonValue, SecurityRefusal> inspect_security_pdf(ByteView input, std::string_view operation) {
  // Checked before the input is opened: an unknown operation gives INVALID_REQUEST whatever the
  // bytes are.
  if (operation != "redact" && operation != "protect")
    return fail(SecurityRefusal{"INVALID_REQUEST", redaction::kRedactOperation});
  return security_pages(input, operation == "redact");
}

}  // namespace tarvik
