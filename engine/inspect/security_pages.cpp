#include "inspect/security_pages.h"

#include <set>
#include <utility>
#include <vector>

#include "crypto/security.h"
#include "model/document.h"
#include "page/page.h"
#include "parser/load.h"

namespace tarvik {
namespace {

constexpr const char* kBadSize = "Choose a valid PDF no larger than 300 MB.";
constexpr const char* kNotPdf = "This file could not be opened as a PDF.";
constexpr const char* kNeedsPassword = "Open an unprotected original PDF to use this tool.";
constexpr const char* kDamagedTree = "This PDF has a damaged or cyclic page tree. No redacted copy was created.";
constexpr const char* kNoPages = "This PDF has no readable pages.";

Failure<SecurityRefusal> refuse(const char* code, const char* message) { return fail(SecurityRefusal{code, message}); }

// Leaves of the tree from the catalog's Pages, in document order. One pass over an
// explicit stack: whether a node is met twice and how many nodes there are does not
// depend on the order of the visit.
Result<std::vector<const Dict*>, SecurityRefusal> page_leaves(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  const PDFObject* root = catalog ? dict_lookup(*catalog, "Pages") : nullptr;
  if (!root) return refuse("PDF_UNSUPPORTED", kDamagedTree);
  std::vector<const PDFObject*> stack{root};
  std::set<uint32_t> met;
  std::vector<const Dict*> leaves;
  uint64_t nodes = 0;
  while (!stack.empty()) {
    const PDFObject* node = stack.back();
    stack.pop_back();
    if (++nodes > kSecurityMaxPageNodes) return refuse("PDF_UNSUPPORTED", kDamagedTree);
    if (node->is_ref() && !met.insert(node->ref().num).second) return refuse("PDF_UNSUPPORTED", kDamagedTree);
    const PDFObject& value = doc.resolve(*node);
    if (!value.is_dict()) return refuse("PDF_UNSUPPORTED", kDamagedTree);
    const Dict& entries = value.dict_entries();
    const PDFObject& type = dict_get(doc.objects, entries, "Type");
    const PDFObject& kids = dict_get(doc.objects, entries, "Kids");
    // The root is always a node of the tree, never a page itself.
    if (node == root || type.is_name("Pages") || (!type.is_name("Page") && kids.is_array())) {
      if (!kids.is_array()) continue;
      const Array& items = kids.array_items();
      if (nodes + stack.size() + items.size() > kSecurityMaxPageNodes) return refuse("PDF_UNSUPPORTED", kDamagedTree);
      for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
      continue;
    }
    leaves.push_back(&entries);
  }
  return leaves;
}

JsonValue number(double v) { return f64_to_json_number(v); }

}  // namespace

Result<JsonValue, SecurityRefusal> inspect_security_pages(ByteView input) {
  if (input.size() < 8 || input.size() > kSecurityMaxBytes) return refuse("INVALID_PDF", kBadSize);
  auto loaded = load_document(input);
  if (!loaded.ok()) return refuse("INVALID_PDF", kNotPdf);
  PDFDocument doc = std::move(loaded).value();
  if (doc.encrypted) {
    // Opens without a password when the empty user password unlocks it.
    auto info = read_encryption_info(doc);
    if (!info.ok() || !info->has_value()) return refuse("PDF_PASSWORD", kNeedsPassword);
    auto auth = authenticate_password(**info, "");
    if (!auth) return refuse("PDF_PASSWORD", kNeedsPassword);
    if (!decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok()) return refuse("INVALID_PDF", kNotPdf);
  }
  auto leaves = page_leaves(doc);
  if (!leaves.ok()) return fail(leaves.error());
  if (leaves->empty()) return refuse("INVALID_PDF", kNoPages);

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
