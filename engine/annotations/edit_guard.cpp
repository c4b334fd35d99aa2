/*
 * Refuses an edit by looking at the catalog first and at the form's field tree second. The tree is
 * walked with an explicit stack, so nesting in the document does not consume call stack. Each
 * field popped goes through the depth, repeat and type checks in that order, and its kids are
 * pushed only after it passes; this order decides which refusal is reported.
 */
#include "annotations/edit_guard.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvik {
namespace {

constexpr uint32_t kMaxFieldDepth = 64;

EngineError refusal(std::string_view job, const char* message, bool password_provided) {
  return job_error(JobErrorCode::UNSUPPORTED, job, message, password_provided);
}

}  // namespace

EngineResult<void> refuse_signed_or_certified_edit(const PDFDocument& document, std::string_view job,
                                                   bool password_provided) {
  const Dict* catalog = catalog_dict(document);
  if (!catalog) return {};
  if (!dict_get(document.objects, *catalog, "Perms").is_null())
    return fail(refusal(job, kCertifiedEditMessage, password_provided));
  // A missing AcroForm needs no test of its own: the lookup of Fields then gives no array, and the
  // guard allows the edit.
  const PDFObject& form = dict_get(document.objects, *catalog, "AcroForm");
  const PDFObject& fields = object_get(document.objects, form, "Fields");
  if (!fields.is_array()) return {};

  struct Step {
    // Kept unresolved because the repeat check needs the reference's object number. The pointer
    // owns nothing, so the arrays must stay in place during the walk.
    const PDFObject* field;  // as stored in its parent's Kids (or in Fields)
    bool inherited_sig;
    uint32_t depth;
  };
  // Depth first in array order: the stack's top is the next field, so each array is
  // pushed last element first. Every field is checked before its kids.
  std::vector<Step> stack;
  const Array& top = fields.array_items();
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(Step{&*it, false, 0});
  // Numbers are never taken out again, so a field shared by two parents counts as cyclic too.
  // Fields written directly in an array have no number and are not recorded.
  std::set<uint32_t> visited;
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    if (step.depth > kMaxFieldDepth) return fail(refusal(job, kFieldTreeTooDeepMessage, password_provided));
    if (step.field->is_ref() && !visited.insert(step.field->ref().num).second)
      return fail(refusal(job, kFieldTreeCyclicMessage, password_provided));
    const PDFObject& type = object_get(document.objects, *step.field, "FT");
    bool sig = type.is_name() ? type.name_bytes() == "Sig" : step.inherited_sig;
    if (sig) return fail(refusal(job, kSignedEditMessage, password_provided));
    const PDFObject& kids = object_get(document.objects, *step.field, "Kids");
    if (!kids.is_array()) continue;
    const Array& items = kids.array_items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(Step{&*it, sig, step.depth + 1});
  }
  return {};
}

}  // namespace tarvik
