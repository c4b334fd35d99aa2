/*
 * Decides whether a PDF may be reorganised, and if not, which sentence the caller gets.
 * open_organise_source turns bytes into an unencrypted document or an error; check_page_management
 * then reads that document without changing it. Its checks run in a fixed order, document-wide
 * limits first, then the catalog with its form fields and actions, then each page's annotations,
 * and the first refusal ends them. Only a tagged document that passes them all goes on to the
 * structure tree analysis. Null entries mostly count as absent, which is what the helper present
 * tests.
 */
#include "organise/sources.h"

#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "crypto/security.h"
#include "page/page.h"
#include "parser/load.h"
#include "parser/parser.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "organisePages";
constexpr const char* kEncryptedMessage = "Password-protected PDFs are not supported in Organise PDF.";
constexpr const char* kNeedsRepairMessage = "This PDF needs repair before its pages can be changed safely.";

// This sentence answers both for catalog entries that are not accepted and for a document with too
// many objects, so rewording it changes both answers.
constexpr const char* kS1 = "This PDF contains document features that page management cannot preserve yet.";
constexpr const char* kS2 = "Digitally signed PDFs cannot be reorganised without invalidating their signatures.";
constexpr const char* kS3 = "This PDF has an unsupported form structure.";
constexpr const char* kS4 = "This PDF contains interactive page features that page management cannot preserve yet.";

// 300 * 1024 * 1024. The refusal for larger files spells out "300 MB", so the two must change
// together.
constexpr uint64_t kMaxSourceBytes = 314572800;
constexpr uint32_t kMaxSourceObjects = 100000;
constexpr uint32_t kMaxFieldDepth = 64;
// Compared with > before the count is raised, so 20000 field dictionaries can be examined; one
// more item on the stack after that refuses the form.
constexpr uint64_t kMaxFieldsExamined = 19999;
constexpr uint32_t kMaxChainDepth = 8;

// Being listed only gets a key past the unknown-key test in check_catalog. Perms, OCProperties,
// Collection and PieceInfo are listed and still refused when they hold a value, and others such as
// AA, Names or Threads have conditions of their own.
constexpr std::array<std::string_view, 32> kAllowedCatalogKeys = {
    "Type",       "Pages",          "Metadata",      "Lang",           "ViewerPreferences",
    "PageLayout", "PageMode",       "OutputIntents", "Version",        "Extensions",
    "URI",        "NeedsRendering", "MarkInfo",      "StructTreeRoot", "AcroForm",
    "Outlines",   "Names",          "Dests",         "PageLabels",     "OpenAction",
    "AA",         "OCProperties",   "Collection",    "PieceInfo",      "Perms",
    "AF",         "DPartRoot",      "Legal",         "Requirements",   "DSS",
    "SpiderInfo", "Threads",
};

constexpr std::array<std::string_view, 7> kAllowedNamesKeys = {"Dests", "EmbeddedFiles", "JavaScript", "AP",
                                                               "Pages", "IDS",           "URLS"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view key) {
  for (std::string_view k : list)
    if (k == key) return true;
  return false;
}

bool present(const PDFDocument& doc, const Dict& d, std::string_view key) {
  return !dict_get(doc.objects, d, key).is_null();
}

EngineError empty_input_error() {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(kJob));
  details.append("byteLength", JsonValue(0));
  return engine_error_with_details(JobErrorCode::DAMAGED, "The PDF file is empty (0 bytes).", false,
                                   std::move(details));
}

// The details carry "authenticated" only when a value is passed: a missing password reports false,
// a wrong one leaves the key out.
EngineError password_error(JobErrorCode code, std::string message, std::optional<bool> authenticated,
                           const std::string& cipher) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(kJob));
  details.append("encrypted", JsonValue(true));
  details.append("needsPassword", JsonValue(true));
  if (authenticated) details.append("authenticated", JsonValue(*authenticated));
  details.append("cipher", JsonValue(cipher));
  return engine_error_with_details(code, std::move(message), true, std::move(details));
}

// The form field walk of the AcroForm's Fields: signature fields that hold a value, and
// trees too deep or too large to be sure of.
std::optional<std::string> check_fields(const PDFDocument& doc, const Array& fields) {
  // One field still to be examined. The pointer refers into the document, which therefore must not
  // change during the walk; type is the FT in force at the parent, and depth is 0 for the entries
  // of Fields.
  struct Item {
    const PDFObject* value;
    std::optional<std::string> type;
    uint32_t depth;
  };
  std::vector<Item> stack;
  for (const PDFObject& f : fields) stack.push_back(Item{&f, std::nullopt, 0});
  // Only references are recorded, since only they can lead back to a field already visited.
  // Without this a Kids cycle would go round until the depth limit and be refused.
  std::set<uint32_t> seen;
  uint64_t examined = 0;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (item.depth > kMaxFieldDepth || examined > kMaxFieldsExamined) return kS3;
    if (item.value->is_ref() && !seen.insert(item.value->ref().num).second) continue;
    const Dict* field = doc.resolve(*item.value).entries();
    if (!field) continue;
    ++examined;
    // FT is inherited: a kid without one takes its parent's. With FT Sig on the parent and V only
    // on the kid, the kid is still recognised as a signed field. A signature field without V
    // passes.
    std::optional<std::string> type = dict_get_name(doc.objects, *field, "FT");
    if (!type) type = item.type;
    if (type && *type == "Sig" && present(doc, *field, "V")) return kS2;
    const PDFObject& kids = dict_get(doc.objects, *field, "Kids");
    if (kids.is_array()) {
      // Pushed in array order, so the last kid is examined first.
      for (const PDFObject& kid : kids.array_items()) stack.push_back(Item{&kid, type, item.depth + 1});
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_catalog(const PDFDocument& doc, const Dict& catalog) {
  if (present(doc, catalog, "Perms")) return kS2;

  const PDFObject& form = dict_get(doc.objects, catalog, "AcroForm");
  if (!form.is_null()) {
    const Dict* acroform = form.entries();
    if (!acroform) return kS3;
    const PDFObject& fields = dict_get(doc.objects, *acroform, "Fields");
    // XFA alone does not refuse the form. It passes when Fields is a non-empty array and
    // NeedsRendering is not true, because there are then ordinary fields to work with; those still
    // go through check_fields below.
    if (present(doc, *acroform, "XFA")) {
      const PDFObject& needs_rendering = dict_get(doc.objects, catalog, "NeedsRendering");
      bool renders = needs_rendering.is_bool() && needs_rendering.bool_value();
      if (renders || !fields.is_array() || fields.array_items().empty())
        return std::string("XFA forms are not supported by page management yet.");
    }
    if (!fields.is_null()) {
      if (!fields.is_array()) return kS3;
      if (auto r = check_fields(doc, fields.array_items())) return r;
    }
  }

  // Tested ahead of the key list so that layers get their own sentence; the list accepts
  // OCProperties and would not stop it.
  if (present(doc, catalog, "OCProperties"))
    return std::string("Layered PDFs are not supported by page management yet.");
  for (const DictEntry& e : catalog)
    if (!listed(kAllowedCatalogKeys, e.key)) return kS1;
  if (present(doc, catalog, "Collection") || present(doc, catalog, "PieceInfo")) return kS1;

  // One judge serves both AA and OpenAction, so an action reached from both at the same depth is
  // judged once. The values are fetched with dict_lookup, as stored, because the judge needs the
  // reference to remember a verdict by object number.
  ActionChainJudge judge(doc);
  if (const PDFObject* aa = dict_lookup(catalog, "AA"); aa && !doc.resolve(*aa).is_null()) {
    if (!judge.is_allowed_catalog_aa(*aa)) return kS1;
  }
  if (const PDFObject* open = dict_lookup(catalog, "OpenAction"); open && !doc.resolve(*open).is_null()) {
    if (!judge.is_allowed_action_chain(*open, 0)) return kS1;
  }

  const PDFObject& names = dict_get(doc.objects, catalog, "Names");
  if (!names.is_null()) {
    if (!names.entries()) return kS1;
    for (const DictEntry& e : *names.entries())
      if (!listed(kAllowedNamesKeys, e.key)) return kS1;
  }

  // These entries refuse only an untagged document. For a tagged one they are let through, and
  // check_page_management reports Legal, Requirements, DPartRoot and DSS in has_uncarried_entries.
  // An empty Threads array is harmless here; SpiderInfo needs to be a dictionary accompanied by
  // IDS or URLS in Names.
  if (!present(doc, catalog, "StructTreeRoot")) {
    for (const char* key : {"AF", "DPartRoot", "Legal", "Requirements", "DSS"})
      if (present(doc, catalog, key)) return kS1;
    const PDFObject& threads = dict_get(doc.objects, catalog, "Threads");
    if (!threads.is_null() && !(threads.is_array() && threads.array_items().empty())) return kS1;
    const PDFObject& spider = dict_get(doc.objects, catalog, "SpiderInfo");
    if (!spider.is_null() && (!spider.entries() || !has_web_capture_names(doc, names.entries()))) return kS1;
  }
  return std::nullopt;
}

// Stops at the first page or annotation that is refused. A page without Annots passes, but an
// Annots that is not an array, or an element that is not a dictionary, refuses the document.
std::optional<std::string> check_pages(const PDFDocument& doc, const std::vector<uint32_t>& pages) {
  for (uint32_t n : pages) {
    const PDFObject* page = doc.get(n);
    const Dict* entries = page ? page->entries() : nullptr;
    if (!entries) return std::string("This PDF has a damaged page dictionary.");
    if (present(doc, *entries, "AA") || present(doc, *entries, "PieceInfo")) return kS4;
    const PDFObject& annots = dict_get(doc.objects, *entries, "Annots");
    if (annots.is_null()) continue;
    if (!annots.is_array()) return kS4;
    for (const PDFObject& a : annots.array_items()) {
      const Dict* annotation = doc.resolve(a).entries();
      if (!annotation) return kS4;
      if (auto r = check_annotation_features(doc, *annotation)) return r;
    }
  }
  return std::nullopt;
}

}  // namespace

// An unencrypted document is returned as soon as it is loaded, whatever password came with it.
// Past that point every path fails, and the code below only picks the error.
EngineResult<PDFDocument> open_organise_source(SharedBuffer bytes, const std::optional<std::string>& password,
                                               bool is_primary, bool password_provided) {
  auto loaded = load_document(std::move(bytes));
  if (!loaded.ok()) {
    const LoadError& e = loaded.error();
    // Each kind has to return here, because after this block the result is unwrapped as a success.
    switch (e.kind) {
      case LoadError::Kind::EmptyInput: return fail(empty_input_error());
      case LoadError::Kind::MissingHeader:
        return fail(job_error(JobErrorCode::DAMAGED, kJob, "The file is not a valid PDF or the header is corrupt.",
                              password_provided));
      case LoadError::Kind::Message: return fail(job_error(JobErrorCode::DAMAGED, kJob, e.message, password_provided));
    }
  }
  PDFDocument doc = std::move(loaded).value();
  if (!doc.encrypted) return doc;

  std::optional<EncryptionInfo> info;
  if (auto read = read_encryption_info(doc); read.ok()) info = std::move(*read);
  std::string cipher = info ? describe_security_handler(*info) : std::string("Standard");
  // Stays false when the encryption data could not be read, or when the empty password gives an
  // access level other than 2; the caller is then asked for a password.
  bool empty_opens = false;
  if (info) {
    auto empty = authenticate_password(*info, "");
    empty_opens = empty && empty->access_level == 2;
  }

  // Must come before the password answers: a secondary source gets the plain refusal even if a
  // password was given or is needed.
  if (!is_primary) return fail(organise_error(kEncryptedMessage));
  // A wrong password is reported as such, while a correct one still ends in the refusal of
  // encrypted files. Unreadable encryption data gives the wrong-password answer too, as there is
  // nothing to check against.
  if (password_provided) {
    if (!info || !authenticate_password(*info, password.value_or("")))
      return fail(password_error(JobErrorCode::WRONG_PASSWORD, "The password is incorrect for this PDF.", std::nullopt,
                                 cipher));
    return fail(organise_error(kEncryptedMessage));
  }
  if (empty_opens) return fail(organise_error(kEncryptedMessage));
  return fail(password_error(JobErrorCode::PASSWORD_REQUIRED, "This PDF requires a password to open.", false, cipher));
}

// The flags are read from the catalog before any check runs, so they are filled in even when the
// document is refused. Without a catalog they stay false.
PageManagementCheck check_page_management(const PDFDocument& doc, uint64_t byte_length) {
  PageManagementCheck check;
  const Dict* catalog = catalog_dict(doc);
  if (catalog) {
    check.tagged = present(doc, *catalog, "StructTreeRoot");
    check.has_outlines = present(doc, *catalog, "Outlines");
    check.has_mark_info = present(doc, *catalog, "MarkInfo");
    for (const char* key : {"Legal", "Requirements", "DPartRoot", "DSS"})
      check.has_uncarried_entries = check.has_uncarried_entries || present(doc, *catalog, key);
  }

  // The order decides which sentence is seen when several apply. Size and encryption come first
  // and need no walk of the document; the catalog pointer is tested before check_catalog
  // dereferences it.
  auto refusal = [&]() -> std::optional<std::string> {
    if (byte_length > kMaxSourceBytes) return std::string("Select a PDF up to 300 MB.");
    if (doc.encrypted) return std::string(kEncryptedMessage);
    if ((doc.recovered || doc.repaired) && !is_structurally_sound(doc)) return std::string(kNeedsRepairMessage);
    std::vector<uint32_t> pages = collect_page_refs(doc);
    if (pages.empty()) return std::string("This PDF has no pages.");
    if (count_objects(doc) > kMaxSourceObjects) return std::string(kS1);
    if (!catalog) return std::string("This PDF has no document catalog.");
    if (auto r = check_catalog(doc, *catalog)) return r;
    return check_pages(doc, pages);
  };
  check.refusal = refusal();

  // The census feeds the model, so each step runs only if the one before succeeded; otherwise the
  // defaults remain.
  if (!check.refusal && check.tagged) {
    check.census = census_structure_tree(doc);
    if (check.census.analysable) {
      check.structure_model = model_structure_tree(doc, check.census);
      check.model_consistent = check.structure_model.consistent;
    }
  }
  return check;
}

// Depth starts at 0 and 8 is the last level accepted, so nine actions in a row pass and a tenth
// fails. The same limit ends a Next cycle, which is therefore refused.
bool ActionChainJudge::is_allowed_action_chain(const PDFObject& value, uint32_t depth) {
  if (depth > kMaxChainDepth) return false;
  if (!value.is_ref()) return judge(document_.resolve(value), depth);
  // Depth belongs in the key because it affects the verdict: an action with one plain Next passes
  // at depth 7 but fails at depth 8, where its Next would be at 9. Direct values have no object
  // number and are judged anew each time.
  auto key = std::make_pair(value.ref().num, depth);
  if (auto it = verdicts_.find(key); it != verdicts_.end()) return it->second;
  bool verdict = judge(document_.resolve(value), depth);
  verdicts_.emplace(key, verdict);
  return verdict;
}

// Expects a resolved value. An array is taken as an explicit destination and only has to be
// non-empty; anything else must be a dictionary with an accepted S. A Next that resolves to null
// ends the chain, and an empty Next array passes.
bool ActionChainJudge::judge(const PDFObject& action, uint32_t depth) {
  if (action.is_array()) return !action.array_items().empty();
  if (!action.is_dict()) return false;
  const Dict& d = action.dict_entries();
  auto type = dict_get_name(document_.objects, d, "S");
  static constexpr std::array<std::string_view, 7> kAllowed = {"URI",       "GoTo",       "GoToR",     "Named",
                                                               "ResetForm", "SubmitForm", "JavaScript"};
  if (!type || !listed(kAllowed, *type)) return false;
  const PDFObject* next = dict_lookup(d, "Next");
  if (!next) return true;
  const PDFObject& resolved = document_.resolve(*next);
  if (resolved.is_null()) return true;
  if (resolved.is_array()) {
    for (const PDFObject& item : resolved.array_items())
      if (!is_allowed_action_chain(item, depth + 1)) return false;
    return true;
  }
  // A single Next continues the chain one level down; at the last level it fails.
  return is_allowed_action_chain(*next, depth + 1);
}

// A single unlisted trigger or refused chain rejects the whole dictionary; an empty one passes.
bool ActionChainJudge::is_allowed_catalog_aa(const PDFObject& value) {
  const PDFObject& aa = document_.resolve(value);
  if (!aa.entries()) return false;
  static constexpr std::array<std::string_view, 5> kTriggers = {"WC", "WS", "DS", "WP", "DP"};
  for (const DictEntry& e : *aa.entries()) {
    if (!listed(kTriggers, e.key)) return false;
    if (!is_allowed_action_chain(e.value, 0)) return false;
  }
  return true;
}

// Creates a fresh judge for each call, so no verdicts carry over. Use one ActionChainJudge for
// several values of the same unchanged document.
bool is_allowed_action_chain(const PDFDocument& document, const PDFObject& value, uint32_t depth) {
  return ActionChainJudge(document).is_allowed_action_chain(value, depth);
}

bool is_allowed_catalog_aa(const PDFDocument& document, const PDFObject& value) {
  return ActionChainJudge(document).is_allowed_catalog_aa(value);
}

bool has_web_capture_names(const PDFDocument& document, const Dict* names) {
  if (!names) return false;
  return present(document, *names, "IDS") || present(document, *names, "URLS");
}

// An annotation without a Subtype is not refused for that alone; its A and AA are still judged.
std::optional<std::string> check_annotation_features(const PDFDocument& document, const Dict& annotation) {
  auto subtype = dict_get_name(document.objects, annotation, "Subtype");
  if (subtype) {
    for (const char* refused : {"3D", "Sound", "Movie", "Screen", "RichMedia"})
      if (*subtype == refused) return std::string(kS4);
  }
  const PDFObject* a = dict_lookup(annotation, "A");
  bool simple = !a || document.resolve(*a).is_null() || is_simple_link_action(document, *a);
  // Widgets return before the AA test, so a form field's additional actions do not refuse the
  // page, though its A must still be a simple link action.
  if (subtype && *subtype == "Widget") return simple ? std::nullopt : std::optional<std::string>(kS4);
  if (present(document, annotation, "AA")) return std::string(kS4);
  return simple ? std::nullopt : std::optional<std::string>(kS4);
}

// Stricter than the judge used for the catalog: any Next that is not null fails, as do JavaScript,
// SubmitForm and GoToR. Named passes only with one of the four page-turning names.
bool is_simple_link_action(const PDFDocument& document, const PDFObject& value) {
  const PDFObject& action = document.resolve(value);
  if (!action.entries()) return false;
  const Dict& d = *action.entries();
  if (!dict_get(document.objects, d, "Next").is_null()) return false;
  auto type = dict_get_name(document.objects, d, "S");
  if (!type) return false;
  if (*type == "GoTo" || *type == "URI") return true;
  if (*type != "Named") return false;
  auto n = dict_get_name(document.objects, d, "N");
  return n && (*n == "FirstPage" || *n == "LastPage" || *n == "PrevPage" || *n == "NextPage");
}

}  // namespace tarvik
