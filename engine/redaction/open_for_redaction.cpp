/*
 * Opens a PDF for redaction under one of several choices and answers with the loaded document or
 * with a refusal code and message. It loads the file, decrypts it if the empty password works,
 * repairs the index if an exact opening needs that, and then counts pages and objects against
 * limits. An exact opening demands a page tree that is right in every link and count, while the
 * others accept any tree that can be walked within bounds. A read-only opening ends as soon as the
 * pages are counted, before the size limits.
 */
#include "redaction/open_for_redaction.h"

#include <set>
#include <utility>

#include "crypto/security.h"
#include "page/page.h"
#include "parser/load.h"
#include "redaction/index_repair.h"

namespace tarvik::redaction {
namespace {

// These three bound the strict check: distinct nodes in the whole tree, Pages nodes open at once,
// and kids of one node.
constexpr size_t kStrictMaxNodes = 10000;
constexpr size_t kStrictMaxDepth = 64;
constexpr size_t kStrictMaxKids = 2000;
constexpr size_t kExactMaxPages = 2000;
constexpr size_t kExactMaxObjects = 100000;
// Used for every choice but Exact. A read-only opening returns before they are tested and is bound
// only by the node limit of the walk.
constexpr size_t kRasterMaxPages = 5000;
constexpr size_t kRasterMaxObjects = 200000;

Failure<OpeningRefusal> refuse(const char* code, const char* message) { return fail(OpeningRefusal{code, message}); }

}  // namespace

// One pass over an explicit stack: whether a node is met twice and how many nodes there
// are does not depend on the order of the visit.
Result<std::vector<const Dict*>, OpeningRefusal> walk_page_leaves(const PDFDocument& doc) {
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
    if (++nodes > kOpeningMaxPageNodes) return refuse("PDF_UNSUPPORTED", kDamagedTree);
    // A reference met twice means a loop or a shared page, and either refuses the tree. Nodes
    // written directly in Kids have no number, so only the node count bounds them.
    if (node->is_ref() && !met.insert(node->ref().num).second) return refuse("PDF_UNSUPPORTED", kDamagedTree);
    const PDFObject& value = doc.resolve(*node);
    if (!value.is_dict()) return refuse("PDF_UNSUPPORTED", kDamagedTree);
    const Dict& entries = value.dict_entries();
    const PDFObject& type = dict_get(doc.objects, entries, "Type");
    const PDFObject& kids = dict_get(doc.objects, entries, "Kids");
    // The root is always a node of the tree, never a page itself.
    if (node == root || type.is_name("Pages") || (!type.is_name("Page") && kids.is_array())) {
      // A Pages node without a Kids array adds no pages and is passed over, not refused.
      if (!kids.is_array()) continue;
      const Array& items = kids.array_items();
      // Counts visited, waiting and new nodes before pushing, so one huge Kids array cannot swell
      // the stack first.
      if (nodes + stack.size() + items.size() > kOpeningMaxPageNodes) return refuse("PDF_UNSUPPORTED", kDamagedTree);
      // Pushed in reverse so that the first kid is popped first: for [A B], B goes on, then A, and
      // the leaves come out in page order.
      for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
      continue;
    }
    // Whatever is not a tree node counts as a page, even a dictionary with neither Type nor Kids.
    leaves.push_back(&entries);
  }
  return leaves;
}

// Each node must be an indirect object met once, name its true Parent and, if a Pages node, hold a
// Count equal to the pages below it. The first departure gives false.
bool strict_page_tree(const PDFDocument& doc) {
  const PDFObject* root_ref = dict_lookup(doc.trailer, "Root");
  if (!root_ref || !root_ref->is_ref()) return false;
  const PDFObject* catalog = doc.get(root_ref->ref().num);
  if (!catalog || !catalog->is_dict() || !dict_get(doc.objects, catalog->dict_entries(), "Type").is_name("Catalog"))
    return false;
  const PDFObject* pages_ref = dict_lookup(catalog->dict_entries(), "Pages");
  if (!pages_ref || !pages_ref->is_ref()) return false;

  struct Frame {
    uint32_t number;
    const Array* kids;
    size_t next = 0;
    // Pages recorded before this node was entered. With 3 then and 5 at its end, its Count must be
    // 2.
    size_t leaves_before = 0;
    int64_t count = 0;
  };
  std::vector<uint32_t> pages;
  std::set<uint32_t> met;
  std::vector<Frame> stack;
  // Enters a Pages node (its Parent checked by the caller) or records a page.
  auto enter = [&](const PDFObject& ref, std::optional<uint32_t> parent) -> bool {
    if (!ref.is_ref() || !met.insert(ref.ref().num).second || met.size() > kStrictMaxNodes) return false;
    const PDFObject* node = doc.get(ref.ref().num);
    if (!node || !node->is_dict()) return false;
    const Dict& d = node->dict_entries();
    const PDFObject* up = dict_lookup(d, "Parent");
    if (parent) {
      if (!up || !up->is_ref() || up->ref().num != *parent) return false;
    } else if (up) {
      return false;
    }
    const PDFObject& type = dict_get(doc.objects, d, "Type");
    // A Page without a parent would be the root itself. It falls through to the next test and
    // fails there.
    if (type.is_name("Page") && parent) {
      pages.push_back(ref.ref().num);
      return pages.size() <= kExactMaxPages;
    }
    if (!type.is_name("Pages") || stack.size() >= kStrictMaxDepth) return false;
    const PDFObject& kids = dict_get(doc.objects, d, "Kids");
    const PDFObject& count = dict_get(doc.objects, d, "Count");
    if (!kids.is_array() || kids.array_items().empty() || kids.array_items().size() > kStrictMaxKids ||
        !count.is_integer())
      return false;
    stack.push_back(Frame{ref.ref().num, &kids.array_items(), 0, pages.size(), count.int_value()});
    return true;
  };
  if (!enter(*pages_ref, std::nullopt) || stack.empty()) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.kids->size()) {
      if (top.count < 0 || uint64_t(top.count) != pages.size() - top.leaves_before) return false;
      stack.pop_back();
      continue;
    }
    const PDFObject& kid = (*top.kids)[top.next++];
    // Entering a kid may push a frame and move the stack's storage, so `top` must not be used
    // after this call.
    if (!enter(kid, top.number)) return false;
  }
  if (pages.empty() || pages.size() > kExactMaxPages) return false;
  // The page collector must find the same pages in the same order.
  return pages == collect_page_refs(doc);
}

Result<RedactionOpening, OpeningRefusal> open_for_redaction(ByteView input, OpeningChoice choice) {
  // The size is tested before the bytes are copied, so an oversized input costs no memory.
  if (input.size() < 8 || input.size() > kOpeningMaxBytes) return refuse("INVALID_PDF", kBadSize);
  return open_for_redaction(std::make_shared<const Bytes>(input.begin(), input.end()), choice);
}

Result<RedactionOpening, OpeningRefusal> open_for_redaction(SharedBuffer file, OpeningChoice choice) {
  // A null buffer becomes an empty one, which the size test then refuses.
  if (!file) file = std::make_shared<const Bytes>();
  const ByteView input(*file);
  if (input.size() < 8 || input.size() > kOpeningMaxBytes) return refuse("INVALID_PDF", kBadSize);
  auto loaded = load_document(file);
  if (!loaded.ok()) return refuse("INVALID_PDF", kNotPdf);
  RedactionOpening out;
  out.doc = std::move(loaded).value();
  PDFDocument& doc = out.doc;
  if (doc.encrypted) {
    // Opens without a password when the empty user password unlocks it.
    auto info = read_encryption_info(doc);
    if (!info.ok() || !info->has_value()) return refuse("PDF_PASSWORD", kNeedsPassword);
    auto auth = authenticate_password(**info, "");
    if (!auth) return refuse("PDF_PASSWORD", kNeedsPassword);
    if (!decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok()) return refuse("INVALID_PDF", kNotPdf);
    out.had_encryption = true;
    if (choice != OpeningChoice::ReadOnly) out.notices.push_back(kOwnerPasswordDropped);
  }
  if (doc.recovered && choice == OpeningChoice::Exact) {
    // Only the index bookkeeping may be repaired, and the repaired file must open cleanly.
    auto repaired = repair_index(input);
    if (!repaired) return refuse("PDF_UNSUPPORTED", kNeedsRepair);
    auto again = load_document(ByteView(*repaired));
    if (!again.ok()) return refuse("PDF_UNSUPPORTED", kNeedsRepair);
    PDFDocument fixed = std::move(again).value();
    if (fixed.recovered || fixed.encrypted || fixed.broken_offsets || dict_lookup(fixed.trailer, "Encrypt") ||
        !strict_page_tree(fixed))
      return refuse("PDF_UNSUPPORTED", kNeedsRepair);
    // Every number in the repaired index must lead to an object. Number 0 is exempt, as it heads
    // the list of free entries.
    for (const auto& [number, offset] : fixed.xref_offsets)
      if (number != 0 && !fixed.get(number)) return refuse("PDF_UNSUPPORTED", kNeedsRepair);
    // `doc` refers to the result's document, so this replaces what the caller receives.
    doc = std::move(fixed);
    out.index_repaired = true;
  }
  size_t page_count = 0;
  if (choice != OpeningChoice::Exact) {
    auto leaves = walk_page_leaves(doc);
    if (!leaves.ok()) return fail(leaves.error());
    if (leaves->empty()) return refuse("INVALID_PDF", kNoPages);
    page_count = leaves->size();
    if (choice == OpeningChoice::ReadOnly) {
      out.page_count = page_count;
      return out;
    }
  } else {
    // Too many pages is said as such, not as the damaged tree the strict check would report.
    page_count = collect_page_refs(doc).size();
    if (page_count > kExactMaxPages) return refuse("PDF_UNSUPPORTED", kTooComplex);
    if (!strict_page_tree(doc)) return refuse("PDF_UNSUPPORTED", kDamagedTree);
  }
  size_t max_pages = choice == OpeningChoice::Exact ? kExactMaxPages : kRasterMaxPages;
  size_t max_objects = choice == OpeningChoice::Exact ? kExactMaxObjects : kRasterMaxObjects;
  if (page_count < 1 || page_count > max_pages || count_objects(doc) > max_objects)
    return refuse("PDF_UNSUPPORTED", kTooComplex);
  // Only an exact opening refuses broken offsets, and it does so last, so a file that is also too
  // large is reported as too complex.
  if (choice == OpeningChoice::Exact && doc.broken_offsets) return refuse("PDF_UNSUPPORTED", kMalformedObjects);
  out.page_count = page_count;
  return out;
}

}  // namespace tarvik::redaction
