#include "inspect/security_pages.h"

#include <set>
#include <utility>
#include <vector>

#include "model/document.h"
#include "page/page.h"
#include "redaction/open_for_redaction.h"

namespace tarvik {
namespace {

JsonValue number(double v) { return f64_to_json_number(v); }

}  // namespace

// The read-only opening of the redaction tools, with its refusals.
Result<JsonValue, SecurityRefusal> inspect_security_pages(ByteView input) {
  auto opened = redaction::open_for_redaction(input, redaction::OpeningChoice::ReadOnly);
  if (!opened.ok()) return fail(SecurityRefusal{opened.error().code, opened.error().message});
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
    entry.append("page", JsonValue(static_cast<unsigned long long>(++index)));
    entry.append("bounds", std::move(bounds));
    entry.append("rotation", JsonValue(static_cast<long long>(geometry.rotation)));
    entry.append("text", JsonValue::array());
    entry.append("words", JsonValue::array());
    pages.push_back(std::move(entry));
  }
  JsonValue out = JsonValue::object();
  out.append("pageCount", JsonValue(static_cast<unsigned long long>(index)));
  out.append("pages", std::move(pages));
  out.append("notices", JsonValue::array());
  return out;
}

}  // namespace tarvik
