/*
 * Decides whether the pages of a loaded PDF can be rearranged, and measures each page on the way.
 * inspect_page_management walks the form fields, asks catalog_refusal about document-wide
 * features, reads the structure tree of a tagged document and then visits the pages in order. Two
 * outcomes are kept apart: an empty optional means that no judgement could be made, while a
 * refusal is stored in the check and the first one stays. One ActionRules object serves the whole
 * run, so a verdict reached at the catalog can be reused for an annotation.
 */
#include "inspect/page_check.h"

#include <array>
#include <string_view>

#include "organise_tags/catalog_names.h"
#include "organise_tags/organise_tags.h"
#include "page/page.h"
#include "parser/parser.h"

namespace tarvik {
namespace {

constexpr uint64_t kMinInputBytes = 5;
// Equal to 300 * 1024 * 1024. The bound is inclusive, so an input of exactly this size still
// passes.
constexpr uint64_t kMaxInputBytes = 314572800;
constexpr uint32_t kMaxFieldDepth = 64;
// An exclusive bound, unlike kMaxFieldDepth: level 17 is already refused, whereas a field at depth
// 64 is still walked.
constexpr uint32_t kMaxActionLevels = 17;
constexpr size_t kMaxNextEntries = 64;
constexpr uint64_t kMaxPages = 5000;

constexpr std::array<std::string_view, 7> kAllowedActions = {"GoTo",       "GoToR",     "URI",       "Named",
                                                             "JavaScript", "ResetForm", "SubmitForm"};
// The narrower list for annotations other than widgets. JavaScript and the two form actions pass
// on a widget but not on a link.
constexpr std::array<std::string_view, 4> kLinkActions = {"URI", "GoTo", "GoToR", "Named"};
constexpr std::array<std::string_view, 5> kDocumentTriggers = {"WC", "WS", "DS", "WP", "DP"};
constexpr std::array<std::string_view, 5> kMediaSubtypes = {"Screen", "Movie", "Sound", "RichMedia", "3D"};

// A key whose reference leads to no object counts as absent, just like a missing key, because the
// test is made on the resolved value.
bool present(const PDFDocument& doc, const Dict& d, std::string_view key) {
  return !dict_get(doc.objects, d, key).is_null();
}

// The refusals of the catalog (steps after the form walk): signatures, forms, layers and
// document features, then, for an untagged document, its keys.
std::optional<PageRefusal> catalog_refusal(const PDFDocument& doc, const Dict& catalog, const PDFObject& form,
                                           const PDFObject& fields, bool is_signed, ActionRules& actions) {
  if (is_signed || present(doc, catalog, "Perms")) return PageRefusal::Signed;
  if (!form.is_null()) {
    const Dict* acroform = form.entries();
    if (!acroform) return PageRefusal::FormStructure;
    if (present(doc, *acroform, "XFA")) {
      const PDFObject& needs_rendering = dict_get(doc.objects, catalog, "NeedsRendering");
      bool renders = needs_rendering.is_bool() && needs_rendering.bool_value();
      // XFA is tolerated only beside a non-empty field array and without NeedsRendering true. A
      // NeedsRendering that is not a boolean counts as false.
      if (renders || !fields.is_array() || fields.array_items().empty()) return PageRefusal::Xfa;
    }
  }
  if (present(doc, catalog, "OCProperties")) return PageRefusal::Layers;

  bool tagged = present(doc, catalog, "StructTreeRoot");
  if (!tagged) {
    // These keys refuse only an untagged document; with a StructTreeRoot the same DSS entry
    // passes, and so do SpiderInfo and Threads below.
    for (const char* key : {"AF", "DPartRoot", "Legal", "Requirements", "DSS"})
      if (present(doc, catalog, key)) return PageRefusal::DocumentFeatures;
    const PDFObject& spider = dict_get(doc.objects, catalog, "SpiderInfo");
    if (!spider.is_null() && (!spider.entries() || present(doc, *spider.entries(), "Unsupported")))
      return PageRefusal::DocumentFeatures;
    const PDFObject& threads = dict_get(doc.objects, catalog, "Threads");
    // An empty Threads array holds nothing to lose and passes; a value of another type is refused
    // along with a filled array.
    if (!threads.is_null() && (!threads.is_array() || !threads.array_items().empty()))
      return PageRefusal::DocumentFeatures;
  }
  if (present(doc, catalog, "Collection")) return PageRefusal::DocumentFeatures;
  if (const Dict* names = dict_get(doc.objects, catalog, "Names").entries())
    if (has_unknown_name_tree(*names)) return PageRefusal::DocumentFeatures;
  if (!actions.has_allowed_document_actions(dict_get(doc.objects, catalog, "AA"))) return PageRefusal::DocumentFeatures;
  if (present(doc, catalog, "PieceInfo")) return PageRefusal::DocumentFeatures;
  const PDFObject& open = dict_get(doc.objects, catalog, "OpenAction");
  if (!open.is_null() && !open.is_array()) {
    // The stored value is passed on instead of the resolved one, so that a reference keeps its
    // object number for the verdict map. The lookup finds the key because open is not null here.
    const PDFObject* stored = dict_lookup(catalog, "OpenAction");
    if (!actions.is_allowed_action(*stored, 0)) return PageRefusal::DocumentFeatures;
  }
  // Runs last so that a key with a rule of its own gets the more specific refusal. It also catches
  // keys that present() takes as absent, such as an OCProperties with a dangling reference.
  if (!tagged && has_unknown_catalog_key(catalog)) return PageRefusal::UnknownCatalogKey;
  return std::nullopt;
}

// An annotation page management cannot carry over.
bool annotation_problem(const PDFDocument& doc, const PDFObject& entry, ActionRules& actions) {
  const PDFObject& subtype = object_get(doc.objects, entry, "Subtype");
  std::string_view kind = subtype.is_name() ? std::string_view(subtype.name_bytes()) : std::string_view();
  if (!kind.empty() && name_in_list(kind, kMediaSubtypes)) return true;
  const PDFObject& action = object_get(doc.objects, entry, "A");
  // Widgets leave here: their action may use the full list and Next chains, and their AA is not
  // looked at. The stricter tests below are for the other kinds.
  if (subtype.is_name("Widget")) return !actions.is_allowed_action(action, 0);
  if (!object_get(doc.objects, entry, "AA").is_null()) return true;
  if (action.is_null()) return false;
  const PDFObject& s = object_get(doc.objects, action, "S");
  if (!s.is_name() || !name_in_list(s.name_bytes(), kLinkActions)) return true;
  return !object_get(doc.objects, action, "Next").is_null();
}

}  // namespace

bool ActionRules::is_allowed_action(const PDFObject& value, uint32_t level) {
  if (!value.is_ref()) return judge(document_.resolve(value), level);
  // The level is part of the key because the same action can pass near the start of a chain and
  // fail deeper down, where fewer levels remain.
  auto key = std::make_pair(value.ref().num, level);
  if (auto it = verdicts_.find(key); it != verdicts_.end()) return it->second;
  bool verdict = judge(document_.resolve(value), level);
  verdicts_.emplace(key, verdict);
  return verdict;
}

// Recursion is bounded by the 17 levels; the verdicts keep shared chains from being
// judged more than once per level.
bool ActionRules::judge(const PDFObject& action, uint32_t level) {
  // Null is tested before the level, so an action at level 16 whose Next array holds a null still
  // passes.
  if (action.is_null()) return true;
  const Dict* d = action.entries();
  if (!d) return false;
  if (level >= kMaxActionLevels) return false;
  const PDFObject& s = dict_get(document_.objects, *d, "S");
  if (!s.is_name() || !name_in_list(s.name_bytes(), kAllowedActions)) return false;
  const PDFObject* next = dict_lookup(*d, "Next");
  if (!next) return true;
  const PDFObject& resolved = document_.resolve(*next);
  if (resolved.is_null()) return true;
  if (resolved.is_array()) {
    if (resolved.array_items().size() > kMaxNextEntries) return false;
    for (const PDFObject& item : resolved.array_items())
      if (!is_allowed_action(item, level + 1)) return false;
    return true;
  }
  // Hands over the unresolved value so that a reference is remembered by its number. A loop of
  // references still ends, since the level rises with each step until judge refuses level 17.
  return is_allowed_action(*next, level + 1);
}

bool ActionRules::has_allowed_document_actions(const PDFObject& value) {
  const PDFObject& aa = document_.resolve(value);
  if (aa.is_null()) return true;
  const Dict* d = aa.entries();
  if (!d) return false;
  for (const DictEntry& e : *d) {
    if (!name_in_list(e.key, kDocumentTriggers)) return false;
    if (!is_allowed_action(e.value, 0)) return false;
  }
  return true;
}

std::optional<bool> find_signed_field(const PDFDocument& document, const PDFObject& field, bool inherited_sig,
                                      std::set<uint32_t>& visited) {
  struct Step {
    const PDFObject* node;
    bool inherited_sig;
    uint32_t depth;
  };
  // Depth first in Kids order, as a recursive walk would go: the visited set makes the
  // order matter, since a field reached again is not walked again.
  std::vector<Step> stack{{&field, inherited_sig, 0}};
  // Stays true once set, but the loop goes on: the remaining fields must still be checked for
  // depth.
  bool found = false;
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    if (step.depth > kMaxFieldDepth) return std::nullopt;
    // Only references have a number to remember; a field written directly inside its parent is
    // walked wherever it occurs.
    if (step.node->is_ref() && !visited.insert(step.node->ref().num).second) continue;
    const PDFObject& type = object_get(document.objects, *step.node, "FT");
    // A field's own type wins over the inherited one. Under a Sig parent, a kid with FT Tx and a
    // value is not a signature, while a kid without FT is.
    bool sig = type.is_name() ? type.name_bytes() == "Sig" : step.inherited_sig;
    if (sig && !object_get(document.objects, *step.node, "V").is_null()) {
      found = true;
      continue;
    }
    const PDFObject& kids = object_get(document.objects, *step.node, "Kids");
    if (!kids.is_array()) continue;
    const Array& items = kids.array_items();
    // Pushed in reverse because the stack pops the last entry first: kids A, B, C go in as C, B, A
    // and are walked as A, B, C.
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(Step{&*it, sig, step.depth + 1});
  }
  return found;
}

std::optional<InspectPageCheck> inspect_page_management(const PDFDocument& doc, uint64_t input_length) {
  if (input_length < kMinInputBytes || input_length > kMaxInputBytes) return std::nullopt;
  InspectPageCheck check;
  if ((doc.recovered || doc.repaired) && !is_structurally_sound(doc)) check.refusal = PageRefusal::NeedsRepair;

  ActionRules actions(doc);
  if (const Dict* catalog = catalog_dict(doc)) {
    const PDFObject& form = dict_get(doc.objects, *catalog, "AcroForm");
    const PDFObject* fields = &object_get(doc.objects, form, "Fields");
    // Any Fields value that is not an array, including a missing one, gives way to the key Field.
    if (!fields->is_array()) fields = &object_get(doc.objects, form, "Field");
    bool is_signed = false;
    if (fields->is_array()) {
      // Every walk runs: a tree too deep anywhere fails the check, signed or not.
      std::set<uint32_t> visited;
      for (const PDFObject& field : fields->array_items()) {
        // Runs even when NeedsRepair is already set, because a failed check outranks a refusal.
        std::optional<bool> walk = find_signed_field(doc, field, false, visited);
        if (!walk) return std::nullopt;
        is_signed = is_signed || *walk;
      }
    }
    if (!check.refusal) check.refusal = catalog_refusal(doc, *catalog, form, *fields, is_signed, actions);
    if (!check.refusal && present(doc, *catalog, "StructTreeRoot")) {
      StructureCensus census = census_structure_tree(doc);
      if (!census.analysable) {
        // Without a usable census neither reordering nor subsets can be vouched for, which leaves
        // rotation.
        check.rotation_only = true;
      } else {
        check.reorder_only = true;
        check.subset_supported = model_structure_tree(doc, census).consistent;
      }
    }
  }

  CodedResult<uint64_t> count = count_pages(doc);
  if (!count.ok() || *count < 1 || *count > kMaxPages) return std::nullopt;
  CodedResult<std::vector<uint32_t>> pages = page_refs(doc);
  // A list longer than the count is accepted, and only its first *count entries are used; a
  // shorter one would make the index below run past the end.
  if (!pages.ok() || pages->size() < *count) return std::nullopt;
  check.page_sizes.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    uint32_t page = (*pages)[i];
    PageGeometry view = page_view_box(doc.objects, page);
    double width = view.box.x1 - view.box.x0;
    double height = view.box.y1 - view.box.y0;
    if (view.rotation == 90 || view.rotation == 270) std::swap(width, height);
    check.page_sizes.emplace_back(width, height);
    // Sits after the size is stored: a refusal ends the annotation tests, but page_sizes must
    // still get an entry for each page.
    if (check.refusal) continue;
    const PDFObject& annots = object_get(doc.objects, PDFObject::reference(page, 0), "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& entry : annots.array_items()) {
      if (annotation_problem(doc, entry, actions)) {
        check.refusal = PageRefusal::PageFeatures;
        break;
      }
    }
  }
  // A tagged document may have set these flags before one of its annotations was refused, so they
  // are cleared at the end.
  if (check.refusal) check.rotation_only = check.reorder_only = check.subset_supported = false;
  return check;
}

JsonValue organise_pages_capability(const std::optional<InspectPageCheck>& check) {
  // These defaults are the answer for a failure or a refusal, so subsetSupported reads true there
  // even though supported is false. Callers have to look at supported first.
  bool supported = false, rotation_only = false, limited = false, subset = true;
  if (check && !check->refusal) {
    supported = true;
    rotation_only = check->rotation_only;
    limited = check->rotation_only || check->reorder_only;
    subset = check->rotation_only ? false : check->reorder_only ? check->subset_supported : true;
  }
  JsonValue entry = JsonValue::object();
  entry.append("supported", JsonValue(supported));
  entry.append("rotationOnly", JsonValue(rotation_only));
  entry.append("limitedChanges", JsonValue(limited));
  entry.append("subsetSupported", JsonValue(subset));
  return entry;
}

}  // namespace tarvik
