/*
 * Looks for signatures and XFA data by starting at the catalog and going on to its AcroForm.
 * document_is_signed settles the cheap case first, a Perms entry, then walks the field tree on an
 * explicit stack, handing each field's type down to its Kids. The first signed field ends the
 * walk. A document without a catalog or form counts as unsigned and without XFA.
 */
#include "job/signatures.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvik {

namespace {

constexpr uint32_t kMaxFieldSteps = 20000;
constexpr uint32_t kMaxFieldDepth = 64;

}  // namespace

CodedResult<bool> document_is_signed(const PDFDocument& document, FieldOrder order) {
  const Dict* catalog = catalog_dict(document);
  if (!catalog) return false;
  if (!dict_get(document.objects, *catalog, "Perms").is_null()) return true;
  const Dict* form = dict_get(document.objects, *catalog, "AcroForm").entries();
  if (!form) return false;
  const PDFObject& fields = dict_get(document.objects, *form, "Fields");
  if (!fields.is_array()) return false;

  struct Step {
    const PDFObject* node;
    std::optional<std::string> inherited;  // the field type of the parent
    uint32_t depth;
  };
  std::vector<Step> stack;
  // The stack's top is walked next.
  auto push_all = [&](const Array& items, const std::optional<std::string>& type, uint32_t depth) {
    if (order == FieldOrder::FirstFieldFirst) {
      // Pushed back to front, because the entry pushed last is popped first.
      for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(Step{&*it, type, depth});
    } else {
      for (const PDFObject& item : items) stack.push_back(Step{&item, type, depth});
    }
  };
  push_all(fields.array_items(), std::nullopt, 0);
  std::set<uint32_t> visited;
  uint32_t steps = 0;
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    // Each popped entry costs a step, repeated references and non-dictionaries included. Depth
    // starts at 0, so a field at depth 64 is still examined and one at 65 fails.
    if (++steps > kMaxFieldSteps || step.depth > kMaxFieldDepth)
      return fail(CodedFailure(FailureCode::Unsupported, kUnsupportedFormStructure));
    // Without this, a Kids array pointing back at an ancestor would be walked until a limit turned
    // it into a failure. Direct objects have no number to remember.
    if (step.node->is_ref() && !visited.insert(step.node->ref().num).second) continue;
    const Dict* field = document.resolve(*step.node).entries();
    if (!field) continue;
    std::optional<std::string> type = dict_get_name(document.objects, *field, "FT");
    if (!type) type = step.inherited;
    if (type && *type == "Sig" && !dict_get(document.objects, *field, "V").is_null()) return true;
    const PDFObject& kids = dict_get(document.objects, *field, "Kids");
    if (kids.is_array()) push_all(kids.array_items(), type, step.depth + 1);
  }
  return false;
}

bool has_xfa(const PDFDocument& document) {
  const Dict* catalog = catalog_dict(document);
  if (!catalog) return false;
  const Dict* form = dict_get(document.objects, *catalog, "AcroForm").entries();
  return form && !dict_get(document.objects, *form, "XFA").is_null();
}

}  // namespace tarvik
