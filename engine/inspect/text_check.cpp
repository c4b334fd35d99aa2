/*
 * Puts a document through a chain of rules and returns the sentence of the first one it breaks, so
 * the order of the checks decides which reason is given. The document's state comes first, then
 * the first page's rotation and marks, the form, signatures, tags, and last the first page's
 * content. Form fields are walked with an explicit stack, and the walks share one visited set and
 * one node count. A document that breaks no rule gives no sentence.
 */
#include "inspect/text_check.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "page/page.h"
#include "parser/parser.h"
#include "repair/repair.h"

namespace tarvik {
namespace {

// The node limit holds for all top-level fields together, while kMaxFields bounds a single Fields
// or Kids array. Depth starts at 0 for a top-level field, so a chain of 65 fields passes and one
// of 66 does not.
constexpr uint32_t kMaxFieldNodes = 20000;
constexpr size_t kMaxFields = 20000;
constexpr uint32_t kMaxFieldDepth = 64;
constexpr uint64_t kMaxPageChars = 2000000;

constexpr const char* kEncrypted = "Encrypted PDFs are not supported in text edit.";
constexpr const char* kNeedsRepair = "This PDF needs repair before its text can be changed safely.";
constexpr const char* kRotated = "Text editing currently supports unrotated PDF pages.";
constexpr const char* kRedactions = "Apply or remove existing redaction marks before editing text.";
constexpr const char* kFormStructure = "This PDF has an unsupported form structure.";
constexpr const char* kXfa = "XFA forms are not supported for text editing.";
constexpr const char* kSigned = "Digitally signed PDFs are not supported for text editing.";
constexpr const char* kTagged =
    "Editing text in tagged PDFs is unavailable to protect reading order and accessibility.";
constexpr const char* kTooMuchText = "This page has too much text to process safely.";
constexpr const char* kNoText = "This page has no editable text. Scanned pages require OCR.";

// Rotate inherited and taken as a number (anything else 0), normalised to 0 up to 360.
double first_page_rotation(const PDFDocument& doc, uint32_t page) {
  const PDFObject& rotate = doc.resolve(get_inheritable(doc.objects, PDFObject::reference(page, 0), "Rotate"));
  double r = rotate.is_number() ? rotate.number() : 0;
  // fmod keeps the sign of its input, so 360 is added before the second one: -90 gives 270, 450
  // gives 90, and 360 gives 0.
  return std::fmod(std::fmod(r, 360) + 360, 360);
}

// A plain scan of adjacent bytes for a text-showing operator.
bool has_text_operator(std::string_view content) {
  if (content.size() < 2) return false;
  for (size_t i = 0; i + 1 < content.size(); ++i) {
    char a = content[i], b = content[i + 1];
    // The quote operators count only straight after a space: `(a) '` matches, `(a)'` does not. TJ
    // and Tj match after any byte.
    if ((a == 'T' && (b == 'J' || b == 'j')) || (a == ' ' && (b == '"' || b == '\''))) return true;
  }
  return false;
}

}  // namespace

// The caller passes the same `visited` and `nodes` for each top-level field, which is how a field
// listed twice is caught. Finding a signature does not end the walk: the remaining nodes are still
// checked, and a malformed one turns the answer into none.
std::optional<bool> find_signed_field_strict(const PDFDocument& doc, const PDFObject& field,
                                             std::set<uint32_t>& visited, uint32_t& nodes) {
  struct Step {
    const PDFObject* node;
    bool inherited_sig;
    uint32_t depth;
  };
  // Depth first in Kids order, as a recursive walk would go: the node count and the
  // visited set make the order matter.
  std::vector<Step> stack{{&field, false, 0}};
  bool found = false;
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    if (++nodes > kMaxFieldNodes) return std::nullopt;
    const Dict* d = doc.resolve(*step.node).entries();
    if (!d || step.depth > kMaxFieldDepth) return std::nullopt;
    // Only references are recorded, as a direct dictionary has no object number to meet again. The
    // second insert of a number fails, which also stops cycles.
    if (step.node->is_ref() && !visited.insert(step.node->ref().num).second) return std::nullopt;
    const PDFObject& type = dict_get(doc.objects, *d, "FT");
    const PDFObject& kids = dict_get(doc.objects, *d, "Kids");
    if (!type.is_null() && !type.is_name()) return std::nullopt;
    if (!kids.is_null() && (!kids.is_array() || kids.array_items().size() > kMaxFields)) return std::nullopt;
    // A field's own FT wins over its parent's. Under a parent with FT Sig, a kid that holds only V
    // therefore counts as signed.
    bool sig = type.is_name() ? type.name_bytes() == "Sig" : step.inherited_sig;
    if (sig && !dict_get(doc.objects, *d, "V").is_null()) {
      found = true;
      // The kids of a signed field are not walked, so they neither add to `nodes` nor get checked.
      continue;
    }
    if (kids.is_null()) continue;
    const Array& items = kids.array_items();
    // Pushed from last to first, so the first kid is popped next.
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(Step{&*it, sig, step.depth + 1});
  }
  return found;
}

// Presence is enough: an empty K array counts. A root that is not a dictionary, such as an array,
// has no content.
bool struct_tree_root_has_content(const PDFDocument& doc, const PDFObject& root) {
  const Dict* d = root.entries();
  if (!d) return false;
  for (const char* key : {"Type", "K", "ParentTree"})
    if (!dict_get(doc.objects, *d, key).is_null()) return true;
  return false;
}

std::optional<std::string> inspect_text_editing(const PDFDocument& doc, bool encrypted) {
  if (encrypted) return kEncrypted;
  // A recovered or repaired document still goes on when its structure is sound.
  if ((doc.recovered || doc.repaired) && !is_structurally_sound(doc)) return kNeedsRepair;
  // A first page that cannot be found has no rotation, marks or content of its own.
  std::optional<uint32_t> first_page;
  if (CodedResult<std::vector<uint32_t>> pages = page_refs(doc); pages.ok() && !pages->empty())
    first_page = pages->front();
  if (first_page) {
    if (first_page_rotation(doc, *first_page) != 0) return kRotated;
    const PDFObject& annots = object_get(doc.objects, PDFObject::reference(*first_page, 0), "Annots");
    if (annots.is_array()) {
      for (const PDFObject& entry : annots.array_items())
        if (object_get(doc.objects, entry, "Subtype").is_name("Redact")) return kRedactions;
    }
  }
  const Dict* catalog = catalog_dict(doc);
  // Form, signature, tag and text rules are all skipped without a catalog, and the answer is
  // "supported".
  if (!catalog) return std::nullopt;

  const PDFObject& form = dict_get(doc.objects, *catalog, "AcroForm");
  const PDFObject& fields = object_get(doc.objects, form, "Fields");
  if ((!form.is_null() && !form.entries()) ||
      (!fields.is_null() && (!fields.is_array() || fields.array_items().size() > kMaxFields)))
    return kFormStructure;
  if (!object_get(doc.objects, form, "XFA").is_null()) return kXfa;
  bool is_signed = false;
  if (fields.is_array()) {
    std::set<uint32_t> visited;
    uint32_t nodes = 0;
    for (const PDFObject& field : fields.array_items()) {
      std::optional<bool> walk = find_signed_field_strict(doc, field, visited, nodes);
      // Returns at once, so a malformed field outranks a signed one found before it. For the same
      // reason `is_signed` is judged only after the loop.
      if (!walk) return kFormStructure;
      is_signed = is_signed || *walk;
    }
  }
  // Perms in the catalog counts as signed by its presence, whatever it holds.
  if (is_signed || !dict_get(doc.objects, *catalog, "Perms").is_null()) return kSigned;
  const PDFObject& tree = dict_get(doc.objects, *catalog, "StructTreeRoot");
  // Only a StructTreeRoot that is present but has none of the three keys is refused. A tree with
  // any of them goes on to the text checks.
  if (!tree.is_null() && !struct_tree_root_has_content(doc, tree)) return kTagged;

  // With no first page the content is empty, and the check for a text operator then ends in
  // kNoText.
  Bytes content = first_page ? page_contents_of(doc, *first_page) : Bytes();
  if (count_string_chars(content) > kMaxPageChars) return kTooMuchText;
  if (!has_text_operator(as_chars(content))) return kNoText;
  return std::nullopt;
}

}  // namespace tarvik
