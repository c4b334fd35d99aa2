// The form-field planner of the admission check: the field tree is read strictly, the
// fields whose widgets a mark overlaps or touches are planned for removal with all their
// widgets (on every page), and everything else in the form must be what the exact path can
// keep. Planning reads only; applying re-checks that the form is unchanged first.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/rewrite.h"

namespace tarvik::redaction {

inline constexpr const char* kSignatureControls = "Signature form controls remain unsupported by redaction.";
inline constexpr const char* kFormAppearance = "This PDF has an unsupported default form appearance.";
inline constexpr const char* kFormMarkInvalid = "A form redaction area is invalid.";
inline constexpr const char* kFieldTreeCyclic = "This PDF has an unsupported or cyclic form field tree.";
inline constexpr const char* kFieldTreeShared = "This PDF has a shared or cyclic form field tree.";
inline constexpr const char* kFieldParents = "This PDF has inconsistent form parent links.";
inline constexpr const char* kFieldType = "This PDF has an unsupported form field type.";
inline constexpr const char* kFieldNamesAmbiguous = "This PDF has ambiguous form field names.";
inline constexpr const char* kFieldNamespace = "This PDF has an unsupported form field namespace.";
inline constexpr const char* kFieldNamesDuplicate = "This PDF has duplicate form field names.";
inline constexpr const char* kInheritedValues = "Inherited values on branching form fields remain unsupported.";
inline constexpr const char* kMixedKids = "This PDF mixes field nodes and widget children ambiguously.";
inline constexpr const char* kFieldWithoutType = "This PDF has a field without a supported inherited type.";
inline constexpr const char* kFieldWithoutWidget =
    "Fields without linked page widgets remain unsupported by redaction.";
inline constexpr const char* kWidgetRect = "This PDF has a widget with an unsupported rectangle.";
inline constexpr const char* kWidgetNoAppearance = "This PDF has a widget without a normal appearance.";
inline constexpr const char* kWidgetUnbounded = "This PDF has an unbounded widget appearance.";
inline constexpr const char* kWidgetTransform = "This PDF has an unsupported widget appearance transform.";
inline constexpr const char* kWidgetFixed = "Fixed-size or no-rotate form widgets remain unsupported.";
inline constexpr const char* kWidgetOrphan = "This PDF has an orphan, duplicate, or unlinked form widget.";
inline constexpr const char* kWidgetAbsent = "This PDF has a field widget absent from the page annotation lists.";
inline constexpr const char* kWidgetPageLink = "This PDF has inconsistent widget page links.";
inline constexpr const char* kWidgetOffPage = "Off-page form widgets remain unsupported by redaction.";
inline constexpr const char* kSharedBranch =
    "A marked field shares a hierarchical form branch with retained fields. No redacted copy was created.";
inline constexpr const char* kCalculationOrder = "This PDF has an unsupported form calculation order.";
inline constexpr const char* kFormActions = "This PDF has a form action hierarchy that cannot be removed safely.";
inline constexpr const char* kRemovedFieldShares =
    "A removed form field or XFA packet shares data with retained document content. No redacted copy was created.";
inline constexpr const char* kFormOwnership = "This PDF has a form ownership hierarchy that cannot be proved safe.";
inline constexpr const char* kFormStructure = "This PDF has an unsupported interactive form structure.";
inline constexpr const char* kFormTooMuchData = "This PDF has too much form data to validate safely.";
inline constexpr const char* kFormTooMuchText = "This PDF has too much form text to validate safely.";
inline constexpr const char* kFormChanged = "The PDF form changed after validation.";
inline constexpr const char* kFieldActionsRemoved =
    "Interactive form field actions and scripts were removed from the redacted copy.";
inline constexpr const char* kXfaRemoved = "XFA form data was removed from the redacted copy.";

inline constexpr uint64_t kMaxFieldNodes = 20000;

struct FieldPlan {
  bool applies = false;              // a form with a non-empty Fields array
  std::set<uint32_t> removed_nodes;  // fields (terminal and branches) and their widgets
  std::set<uint32_t> removed_widgets;
  std::set<uint32_t> retained_widgets;
  size_t removed_fields = 0;  // terminal fields
  bool remove_form = false;   // every field goes
  bool actions = false;       // some field or widget holds A or AA
  bool xfa = false;
  std::string fingerprint;  // of the form as planned
};

// Plans the removal. `pages` are the page objects in order; `marks` are by page object,
// in the page's default user space.
CodedResult<FieldPlan> plan_form_fields(const PDFDocument& doc, std::span<const uint32_t> pages,
                                        const std::map<uint32_t, std::vector<Rect>>& marks);

// Applies a plan: the form must be as it was planned. The removed fields' text goes to
// `removed`; the notices are returned in their order.
CodedResult<std::vector<std::string>> apply_field_plan(PDFDocument& doc, std::span<const uint32_t> pages,
                                                       const FieldPlan& plan, RemovedTextRecord* removed);

// "{n} interactive form field was removed ..." or its plural.
std::string removed_fields_notice(size_t n);

}  // namespace tarvik::redaction
