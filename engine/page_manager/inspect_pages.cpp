/*
 * Opens a PDF, works out which page changes it allows and describes the answer as JSON.
 * open_pages_document loads and, where possible, decrypts the bytes; inspect_pages_document turns
 * the page check into refusal or limitation sentences; page_inspection_json writes them out. A
 * document that loads but cannot be worked on is a successful inspection with an unsupported
 * reason, while damaged input is a failed Result. The page editor runs the same open and inspect
 * steps, so its decisions rest on the same rules.
 */
#include <memory>

#include "crypto/security.h"
#include "inspect/page_check.h"
#include "page/page.h"
#include "page_manager/page_manager_internal.h"
#include "parser/load.h"

namespace tarvik {
namespace {

constexpr uint64_t kMinBytes = 5;
// Used only to pick the right message after the page check has failed.
constexpr uint64_t kMaxPages = 5000;

constexpr const char* kPageCountMessage = "Page management supports PDFs with 1 to 5,000 pages.";
constexpr const char* kFormStructureMessage = "This PDF has an unsupported form structure.";
constexpr const char* kReorderDeleteMessage =
    "This tagged PDF can be reordered, rotated, or have pages deleted or extracted; inserting other PDFs is not "
    "supported yet.";
constexpr const char* kReorderBlankMessage =
    "This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, deleting and extracting "
    "pages are not supported yet.";

// There is no default label, so compilers that warn about unhandled enumerators can point out a
// new one. The final return covers values outside the enumeration.
const char* refusal_sentence(PageRefusal refusal) {
  switch (refusal) {
    case PageRefusal::NeedsRepair: return "This PDF needs repair before its pages can be changed safely.";
    case PageRefusal::Signed:
      return "Digitally signed PDFs cannot be reorganised without invalidating their signatures.";
    case PageRefusal::FormStructure: return kFormStructureMessage;
    case PageRefusal::Xfa: return "XFA forms are not supported by page management yet.";
    case PageRefusal::Layers: return "Layered PDFs are not supported by page management yet.";
    case PageRefusal::DocumentFeatures:
    case PageRefusal::UnknownCatalogKey:
      return "This PDF contains document features that page management cannot preserve yet.";
    case PageRefusal::PageFeatures:
      return "This PDF contains interactive page features that page management cannot preserve yet.";
  }
  return "This PDF contains document features that page management cannot preserve yet.";
}

}  // namespace

bool page_manager_size_ok(uint64_t length) { return length >= kMinBytes && length <= kPageManagerMaxBytes; }

// Fails only when loading fails. Encryption that cannot be opened is reported through locked,
// leaving the caller to decide what to do with it.
Result<PagesDocument> open_pages_document(Bytes bytes, const std::optional<std::string>& password) {
  // Read before the bytes are moved into the loader.
  uint64_t length = bytes.size();
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(bytes)));
  if (!loaded.ok()) return fail(load_error_message(loaded.error()));
  PagesDocument opened{std::move(loaded).value(), length, false, false};
  if (!opened.doc.encrypted) return opened;
  opened.encrypted = true;
  auto info = read_encryption_info(opened.doc);
  if (!info.ok() || !info->has_value()) {
    opened.locked = true;
    return opened;
  }
  const EncryptionInfo& handler = **info;
  // The empty password comes first, so a file that opens without one still opens when the caller
  // supplies a wrong one.
  std::optional<AuthResult> auth = authenticate_password(handler, "");
  if (!auth && password) auth = authenticate_password(handler, *password);
  // A missing auth short-circuits the test, so auth->key is read only when it exists. A decryption
  // that fails also leaves the document locked.
  if (!auth || !decrypt_document(opened.doc, auth->key, handler.encrypt_object_number).ok()) opened.locked = true;
  return opened;
}

Result<PageInspection> inspect_pages_document(const PagesDocument& opened) {
  PageInspection out;
  // Returns before any page is examined, so the result carries no page sizes.
  if (opened.locked) {
    out.unsupported_reason = kPageManagerEncryptedMessage;
    return out;
  }
  const PDFDocument& doc = opened.doc;
  std::optional<InspectPageCheck> check = inspect_page_management(doc, opened.length);
  if (!check) {
    // The check fails for a page count it cannot use, a page tree it cannot walk, or a
    // field tree too deep.
    CodedResult<uint64_t> count = count_pages(doc);
    // Finds the cause by elimination: first the count, then the walk, and what remains is put down
    // to the form. A tree that declares 10 pages but yields 8 is reported as damaged.
    if (!count.ok() || *count < 1 || *count > kMaxPages) return fail(kPageCountMessage);
    CodedResult<std::vector<uint32_t>> pages = page_refs(doc);
    if (!pages.ok()) return fail(pages.error().message);
    if (pages->size() < *count) return fail("This PDF has a damaged page tree.");
    return fail(kFormStructureMessage);
  }
  // The count is taken before the sizes are moved away. Both are set ahead of the refusal test, so
  // a refused document still reports its pages.
  out.page_count = check->page_sizes.size();
  out.pages = std::move(check->page_sizes);
  if (check->refusal) {
    out.unsupported_reason = refusal_sentence(*check->refusal);
    return out;
  }
  // Rotation-only wins when both flags are set, so at most one of the two reasons is filled.
  if (check->rotation_only) {
    out.rotation_only_reason = kPageManagerRotateOnlyMessage;
  } else if (check->reorder_only) {
    out.reorder_only_reason = check->subset_supported ? kReorderDeleteMessage : kReorderBlankMessage;
    out.tagged_subset_supported = check->subset_supported;
    const Dict* catalog = catalog_dict(doc);
    out.article_flow_preserved = catalog && !dict_get(doc.objects, *catalog, "Threads").is_null();
  }
  return out;
}

JsonValue page_inspection_json(const PageInspection& inspection) {
  JsonValue out = JsonValue::object();
  out.append("pageCount", JsonValue(inspection.page_count));
  JsonValue pages = JsonValue::array();
  for (const auto& [width, height] : inspection.pages) {
    JsonValue page = JsonValue::object();
    page.append("width", f64_to_json_number(width));
    page.append("height", f64_to_json_number(height));
    pages.push_back(std::move(page));
  }
  out.append("pages", std::move(pages));
  // Optional keys are left out rather than written as null. The subset flag accompanies either
  // limitation, and articleFlowPreserved appears only when true.
  if (inspection.unsupported_reason) out.append("unsupportedReason", JsonValue(*inspection.unsupported_reason));
  if (inspection.rotation_only_reason) out.append("rotationOnlyReason", JsonValue(*inspection.rotation_only_reason));
  if (inspection.reorder_only_reason) out.append("reorderOnlyReason", JsonValue(*inspection.reorder_only_reason));
  if (inspection.rotation_only_reason || inspection.reorder_only_reason)
    out.append("taggedSubsetSupported", JsonValue(inspection.tagged_subset_supported));
  if (inspection.article_flow_preserved) out.append("articleFlowPreserved", JsonValue(true));
  return out;
}

Result<PageInspection> inspect_pdf_pages(ByteView bytes, const std::optional<std::string>& password) {
  // The size is tested before the view is copied; the copy is needed because opening takes
  // ownership of its bytes.
  if (!page_manager_size_ok(bytes.size())) return fail(kPageManagerSizeMessage);
  TARVIK_ASSIGN(PagesDocument opened, open_pages_document(Bytes(bytes.begin(), bytes.end()), password));
  return inspect_pages_document(opened);
}

}  // namespace tarvik
