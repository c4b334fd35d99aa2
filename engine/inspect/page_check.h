// Whether page management (reordering, rotating, inserting, deleting and extracting
// pages) can work on a document, and with what restrictions, judged from its structure;
// on the way, every page's displayed size. The inspect job reports it for files without
// encryption; the page manager's inspection uses the same rules. The document is only
// read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// The rule that refused page management, the first in the order the rules run. The
// inspect report only says that one did; the page manager gives each its own sentence.
enum class PageRefusal : uint8_t {
  NeedsRepair,        // recovered or repaired while loading, and not structurally sound
  Signed,             // a catalog Perms, or a signature field with a value
  FormStructure,      // an AcroForm that is not a dictionary
  Xfa,                // XFA the viewer must render, or XFA without a non-empty field list
  Layers,             // optional content
  DocumentFeatures,   // catalog entries, name trees, document actions, an OpenAction
  UnknownCatalogKey,  // an untagged catalog's key outside the known names
  PageFeatures,       // an annotation of a page: its kind or its actions
};

struct InspectPageCheck {
  // (width, height) per page in page order: the visible box, exchanged for 90 and 270.
  std::vector<std::pair<double, double>> page_sizes;
  std::optional<PageRefusal> refusal;
  // Tagged documents only; all three cleared when refused.
  bool rotation_only = false;
  bool reorder_only = false;
  bool subset_supported = false;
};

// None when the check fails: an input outside 5 to 314,572,800 bytes, a form field tree
// deeper than 64 levels, a page count that cannot be established or lies outside 1 to
// 5,000, a page that cannot be found by its position.
std::optional<InspectPageCheck> inspect_page_management(const PDFDocument& document, uint64_t input_length);

// The inspect report's `organisePages` entry for the check's outcome: supported,
// rotationOnly, limitedChanges, subsetSupported. A failure reads as a refusal.
JsonValue organise_pages_capability(const std::optional<InspectPageCheck>& check);

// The action rules of the check. Verdicts are remembered per (object number, level), so
// actions shared along Next arrays are judged once per level however often they recur.
class ActionRules {
 public:
  explicit ActionRules(const PDFDocument& document) : document_(document) {}
  // A null value passes; otherwise a chain of at most 17 actions (levels 0 to 16) of the
  // kinds GoTo, GoToR, URI, Named, JavaScript, ResetForm and SubmitForm, Next arrays of
  // at most 64 entries.
  bool is_allowed_action(const PDFObject& value, uint32_t level);
  // The catalog's AA: null passes; else a dictionary whose keys are WC, WS, DS, WP and DP
  // and whose actions pass.
  bool has_allowed_document_actions(const PDFObject& value);

 private:
  bool judge(const PDFObject& action, uint32_t level);
  const PDFDocument& document_;
  std::map<std::pair<uint32_t, uint32_t>, bool> verdicts_;
};

// Whether the field subtree holds a signature field (its own FT, else the inherited one,
// Sig) with a value; none when the tree goes deeper than 64. `visited` is shared by all
// the walks of one check: a field reached again is not walked again.
std::optional<bool> find_signed_field(const PDFDocument& document, const PDFObject& field, bool inherited_sig,
                                      std::set<uint32_t>& visited);

}  // namespace tarvik
