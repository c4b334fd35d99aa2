/*
 * Opens a PDF once and builds a JSON report of what it holds and which tools can work on it.
 * inspect_document drives everything: it checks the input size, opens the document, lists the
 * pages, then gathers signatures, bookmarks and form fields before it writes the report. One
 * PageLookup is shared by the steps that go page by page, so the page tree is walked a single
 * time. A failed page lookup ends the job, whereas a failed form reading or text check only turns
 * into a refusal reason under the capabilities.
 */
#include "inspect/inspect.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "inspect/page_check.h"
#include "inspect/text_check.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "lib/limits.h"
#include "page/page.h"
#include "repair/repair.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "inspect";
// The bound holds for each page on its own, not for the sum over the document.
constexpr uint64_t kMaxPageChars = 2000000;
constexpr uint64_t kMaxOutlineCount = 1000000;
// Parents above the widget itself, so has_signature_value looks at up to 65 objects.
constexpr int kMaxParentSteps = 64;

// The page list, walked once, read by position as page_object_at reads it.
class PageLookup {
 public:
  explicit PageLookup(const PDFDocument& doc) : doc_(doc) {}
  // The first call walks the page tree and keeps the result, be it a list or a failure; later
  // calls answer from it, so a failed walk is not tried again.
  CodedResult<uint32_t> at(uint64_t index) {
    if (!pages_) pages_.emplace(page_refs(doc_));
    if (!pages_->ok()) return fail(pages_->error());
    const std::vector<uint32_t>& pages = **pages_;
    // The caller's page count comes from the open step, not from this list, so an index below that
    // count can still lie beyond the pages found.
    if (index >= pages.size()) return fail(CodedFailure(FailureCode::Damaged, kDamagedPageTree));
    return pages[index];
  }

 private:
  // Held by reference: the document must outlive the lookup.
  const PDFDocument& doc_;
  // Empty until the first call of at(), then either the page object numbers in page order or the
  // failure.
  std::optional<CodedResult<std::vector<uint32_t>>> pages_;
};

// A key whose value resolves to null counts as absent, even though the dictionary has an entry for
// it.
bool present(const PDFDocument& doc, const Dict& d, std::string_view key) {
  return !dict_get(doc.objects, d, key).is_null();
}

// A size computed again, as a whole number: halves away from zero, saturated, NaN 0, and
// anything below 2 written as 1.
JsonValue whole_size(double v) {
  double r = std::round(v);
  int64_t n;
  // NaN and values out of range are sorted out before the cast, which is undefined for them. The
  // upper literal becomes 2^63 as a double, one more than int64_t holds, hence the >= test.
  if (std::isnan(r))
    n = 0;
  else if (r >= 9223372036854775807.0)
    n = std::numeric_limits<int64_t>::max();
  else if (r <= -9223372036854775808.0)
    n = std::numeric_limits<int64_t>::min();
  else
    n = static_cast<int64_t>(r);
  // Applies to NaN and negative sizes too: 0.4 rounds to 0 and is written as 1, while 1.5 rounds
  // to 2 and stays.
  if (n < 2) n = 1;
  return JsonValue(static_cast<long long>(n));
}

// `index` counts from 0 and pageNumber from 1. The sizes arrive as finished JSON values because
// the caller writes them with fractions or as whole numbers, depending on their source.
JsonValue page_entry(uint64_t index, JsonValue width, JsonValue height, int64_t rotation) {
  JsonValue entry = JsonValue::object();
  entry.append("pageNumber", JsonValue(static_cast<unsigned long long>(index + 1)));
  entry.append("width", std::move(width));
  entry.append("height", std::move(height));
  entry.append("rotation", JsonValue(static_cast<long long>(rotation)));
  return entry;
}

// A value on the widget or on a field above it: a dictionary V, the Parent chain
// followed at most 64 steps, each object once.
bool has_signature_value(const PDFDocument& doc, const PDFObject& widget) {
  const PDFObject* node = &widget;
  std::set<uint32_t> met;
  for (int step = 0; step <= kMaxParentSteps; ++step) {
    // Only references have a number to remember; a chain of direct objects is stopped by the step
    // limit alone.
    if (node->is_ref() && !met.insert(node->ref().num).second) return false;
    const Dict* d = doc.resolve(*node).entries();
    if (!d) return false;
    // A V that is no dictionary, such as a text, does not end the search; the field above may
    // still hold one.
    if (dict_get(doc.objects, *d, "V").entries()) return true;
    // dict_lookup leaves a reference unresolved, which lets the next round record its number.
    node = dict_lookup(*d, "Parent");
    if (!node) return false;
  }
  return false;
}

// count and names grow together, one name for each signed widget, so the number of names also
// serves to number the unnamed ones.
struct SignatureScan {
  uint64_t count = 0;
  std::vector<JsonValue> names;
};

// Signed signature widgets on every page, in page and Annots order.
EngineResult<SignatureScan> scan_signatures(const PDFDocument& doc, PageLookup& pages, uint64_t page_count,
                                            bool password_provided) {
  SignatureScan scan;
  for (uint64_t i = 0; i < page_count; ++i) {
    CodedResult<uint32_t> page = pages.at(i);
    // A page that cannot be found fails the whole job here, unlike in read_form, which passes over
    // it.
    if (!page.ok()) return fail(job_error_from_failure(kJob, page.error(), password_provided));
    const PDFObject& annots = object_get(doc.objects, PDFObject::reference(*page, 0), "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& stored : annots.array_items()) {
      const Dict* entry = doc.resolve(stored).entries();
      if (!entry) continue;
      const PDFObject& parent = dict_get(doc.objects, *entry, "Parent");
      const PDFObject& own_type = dict_get(doc.objects, *entry, "FT");
      // The widget's own type wins if it is a name that is not empty; otherwise only the direct
      // parent is asked. has_signature_value, by contrast, climbs further for the value.
      const PDFObject* type = nullptr;
      if (own_type.is_name() && !own_type.name_bytes().empty())
        type = &own_type;
      else if (const PDFObject& parent_type = object_get(doc.objects, parent, "FT"); parent_type.is_name())
        type = &parent_type;
      if (!type || type->name_bytes() != "Sig" || !has_signature_value(doc, stored)) continue;
      ++scan.count;
      std::string name = decode_text_string(dict_get(doc.objects, *entry, "T"));
      if (name.empty()) name = decode_text_string(object_get(doc.objects, parent, "T"));
      // The number is the position among all signed widgets, named ones included: an unnamed
      // widget after one called "First" becomes Signature_2.
      if (name.empty()) name = "Signature_" + std::to_string(scan.names.size() + 1);
      scan.names.emplace_back(std::move(name));
    }
  }
  return scan;
}

// The top level of the outline, counted along Next; a reference met again ends it.
uint64_t top_level_bookmarks(const PDFDocument& doc, const Dict* catalog) {
  if (!catalog) return 0;
  const Dict* outlines = dict_get(doc.objects, *catalog, "Outlines").entries();
  if (!outlines) return 0;
  // Kept unresolved, as the loop needs the reference number to notice an item it has met.
  const PDFObject* current = dict_lookup(*outlines, "First");
  std::set<uint32_t> met;
  uint64_t count = 0;
  while (current && count < kMaxOutlineCount) {
    const PDFObject& item = doc.resolve(*current);
    if (item.is_null()) break;
    // Tested before the item is counted, so a chain a, b, c that leads back to a gives 3.
    if (current->is_ref() && !met.insert(current->ref().num).second) break;
    ++count;
    // An item that is no dictionary has been counted but has no Next, so the chain ends after it.
    current = item.entries() ? dict_lookup(*item.entries(), "Next") : nullptr;
  }
  return count;
}

// What the nested readForm run gave: its fields, or the failure that stands.
struct FormOutcome {
  std::vector<JsonValue> fields;
  std::optional<std::string> failure;
};

// Weighs the text of the pages first and starts the nested job only if no page is over the bound.
// Both members of the outcome may come back empty: that means no fields and no objection.
FormOutcome read_form(const PDFDocument& doc, PageLookup& pages, uint64_t page_count, const SharedBuffer& input,
                      const JsonValue& password, NestedJobRunner run_nested) {
  FormOutcome outcome;
  for (uint64_t i = 0; i < page_count; ++i) {
    CodedResult<uint32_t> page = pages.at(i);
    if (!page.ok()) continue;
    // Exactly 2000000 characters still pass.
    if (count_string_chars(page_contents_of(doc, *page)) > kMaxPageChars) {
      outcome.failure = "This page has too much text to process safely.";
      return outcome;
    }
  }
  JobRequest request;
  request.job = "readForm";
  request.input = *input;
  request.options = JsonValue::object();
  // A password that is no text is left out, and no other option of the outer job is handed on.
  if (password.is_string()) request.options.append("password", password);
  EngineResult<JobOutput> run = run_nested(std::move(request));
  if (run.ok()) {
    const JsonValue& fields = run->report.get("fields");
    if (fields.is_array()) outcome.fields = fields.items();
    return outcome;
  }
  const EngineError& error = run.error();
  // The document is already open at this point, so a password refusal of the nested job is not
  // taken as a fault of the form. The message is searched as well because such a refusal can carry
  // another code, such as UNSUPPORTED.
  bool ignored = error.code == JobErrorCode::PASSWORD_REQUIRED || error.code == JobErrorCode::WRONG_PASSWORD ||
                 error.message.find("Password-protected") != std::string::npos;
  if (!ignored) outcome.failure = error.message;
  return outcome;
}

JsonValue supported() {
  JsonValue entry = JsonValue::object();
  entry.append("supported", JsonValue(true));
  return entry;
}

JsonValue refused(std::string reason) {
  JsonValue entry = JsonValue::object();
  entry.append("supported", JsonValue(false));
  entry.append("reason", JsonValue(std::move(reason)));
  return entry;
}

// No reason means supported; the text of a reason is passed on as it is.
JsonValue verdict(const std::optional<std::string>& reason) { return reason ? refused(*reason) : supported(); }

}  // namespace

int64_t page_rotation(const PDFDocument& doc, uint32_t page) {
  const PDFObject& rotate = doc.resolve(get_inheritable(doc.objects, PDFObject::reference(page, 0), "Rotate"));
  double r = rotate.is_number() ? rotate.number() : 0;
  // The inner fmod keeps the sign, so 360 is added and the remainder taken again: -90 becomes 270
  // and stays, 450 becomes 90, then 450, then 90.
  r = std::fmod(std::fmod(r, 360) + 360, 360);
  if (r == 90) return 90;
  if (r == 180) return 180;
  if (r == 270) return 270;
  return 0;
}

EngineResult<JsonValue> inspect_document(Bytes input, const JsonValue& options, uint64_t max_input_bytes,
                                         uint64_t max_pages, NestedJobRunner run_nested) {
  const JsonValue& password_value = options.get("password");
  // The two password values can disagree: 7 sets `given` but leaves `password` empty, while ""
  // sets `password` but not `given`.
  const bool given = !password_value.is_null() && !(password_value.is_string() && password_value.as_string().empty());
  std::optional<std::string> password;
  if (password_value.is_string()) password = password_value.as_string();

  // Taken before the bytes are moved into the shared buffer, since the page check and the report
  // need it later.
  const uint64_t length = input.size();
  if (length == 0) {
    JsonValue further = JsonValue::object();
    further.append("byteLength", JsonValue(0));
    return fail(
        job_error_with_details(JobErrorCode::DAMAGED, kJob, "The PDF file is empty (0 bytes).", further, false));
  }
  if (length > max_input_bytes) return fail(byte_limit_error(kJob, "maxInputBytes", max_input_bytes, length));
  SharedBuffer buffer = std::make_shared<const Bytes>(std::move(input));
  TARVIK_ASSIGN(JobDocument opened, open_job_document(buffer, password, kJob, max_pages, given));
  const PDFDocument& doc = opened.document;
  const uint64_t page_count = opened.page_count;

  std::optional<InspectPageCheck> check;
  // For an encrypted document `check` stays empty; the sizes are then computed below and
  // organisePages is refused.
  if (!opened.encrypted) check = inspect_page_management(doc, length);

  PageLookup pages(doc);
  std::vector<JsonValue> page_entries;
  page_entries.reserve(page_count);
  for (uint64_t i = 0; i < page_count; ++i) {
    CodedResult<uint32_t> page = pages.at(i);
    if (!page.ok()) return fail(job_error_from_failure(kJob, page.error(), given));
    int64_t rotation = page_rotation(doc, *page);
    // The check may list fewer sizes than there are pages; those beyond its end take the computed
    // path.
    if (check && i < check->page_sizes.size()) {
      const auto& [width, height] = check->page_sizes[i];
      page_entries.push_back(page_entry(i, f64_to_json_number(width), f64_to_json_number(height), rotation));
      continue;
    }
    PageGeometry view = page_view_box(doc.objects, *page);
    double width = view.box.x1 - view.box.x0;
    double height = view.box.y1 - view.box.y0;
    // Displayed size: a box of 100 by 200 turned by 90 degrees is reported as 200 by 100.
    if (view.rotation == 90 || view.rotation == 270) std::swap(width, height);
    page_entries.push_back(page_entry(i, whole_size(width), whole_size(height), rotation));
  }

  const Dict* catalog = catalog_dict(doc);
  bool tagged = false, marked = false, has_bookmarks = false, has_xfa = false;
  if (catalog) {
    tagged = present(doc, *catalog, "StructTreeRoot");
    marked = present(doc, *catalog, "MarkInfo");
    has_bookmarks = present(doc, *catalog, "Outlines");
    if (const Dict* form = dict_get(doc.objects, *catalog, "AcroForm").entries()) has_xfa = present(doc, *form, "XFA");
  }

  // Runs before read_form and stops the job on a failed page lookup.
  TARVIK_ASSIGN(SignatureScan signatures, scan_signatures(doc, pages, page_count, given));
  uint64_t top_level = top_level_bookmarks(doc, catalog);
  FormOutcome form = read_form(doc, pages, page_count, buffer, password_value, run_nested);
  std::optional<std::string> text_editing = inspect_text_editing(doc, opened.encrypted);

  // Counted now because the fields are moved into the report further down.
  uint64_t field_count = form.fields.size();
  uint64_t editable = 0;
  for (const JsonValue& field : form.fields) {
    const JsonValue* read_only = field.is_object() ? field.find("readOnly") : nullptr;
    // Only a readOnly that is the boolean true makes a field not editable; a missing one, the text
    // "yes" or an entry that is no object counts as editable.
    if (!(read_only && read_only->is_bool() && read_only->as_bool())) ++editable;
  }

  // Members appear in the report in the order they are appended, and the tests compare that order.
  JsonValue report = job_report(kJob);
  report.append("byteLength", JsonValue(static_cast<unsigned long long>(length)));
  report.append("pageCount", JsonValue(static_cast<unsigned long long>(page_count)));
  report.append("pages", JsonValue::array(std::move(page_entries)));

  JsonValue encryption = JsonValue::object();
  encryption.append("encrypted", JsonValue(opened.encrypted));
  // Constant, like `authenticated`, because a document that could not be opened has already ended
  // the job with an error.
  encryption.append("needsPassword", JsonValue(false));
  encryption.append("authenticated", JsonValue(true));
  encryption.append("cipher", JsonValue(opened.security));
  report.append("encryption", std::move(encryption));

  JsonValue forms = JsonValue::object();
  // An XFA entry alone makes a form, so hasForm can be true with a fieldCount of 0.
  forms.append("hasForm", JsonValue(field_count > 0 || has_xfa));
  forms.append("fieldCount", JsonValue(static_cast<unsigned long long>(field_count)));
  forms.append("editableFieldCount", JsonValue(static_cast<unsigned long long>(editable)));
  forms.append("hasXfa", JsonValue(has_xfa));
  forms.append("fields", JsonValue::array(std::move(form.fields)));
  report.append("forms", std::move(forms));

  JsonValue tags = JsonValue::object();
  tags.append("tagged", JsonValue(tagged));
  tags.append("marked", JsonValue(marked));
  report.append("tags", std::move(tags));

  JsonValue signed_ = JsonValue::object();
  signed_.append("signed", JsonValue(signatures.count > 0));
  signed_.append("signatureCount", JsonValue(static_cast<unsigned long long>(signatures.count)));
  signed_.append("fieldNames", JsonValue::array(std::move(signatures.names)));
  report.append("signatures", std::move(signed_));

  JsonValue bookmarks = JsonValue::object();
  // Tells that an Outlines entry exists; it can be true while topLevelCount is 0.
  bookmarks.append("hasBookmarks", JsonValue(has_bookmarks));
  bookmarks.append("topLevelCount", JsonValue(static_cast<unsigned long long>(top_level)));
  report.append("bookmarks", std::move(bookmarks));

  JsonValue metadata = JsonValue::object();
  metadata.append("format", JsonValue(""));
  const Dict* info = dict_get(doc.objects, doc.trailer, "Info").entries();
  // Report key on the left, key of the Info dictionary on the right.
  static constexpr std::pair<const char*, const char*> kInfoKeys[] = {
      {"title", "Title"},
      {"author", "Author"},
      {"subject", "Subject"},
      {"keywords", "Keywords"},
      {"creator", "Creator"},
      {"producer", "Producer"},
      {"creationDate", "CreationDate"},
      {"modificationDate", "ModDate"},
  };
  // Without an Info dictionary the keys are still written, with empty texts. Dates stay in their
  // PDF form, such as D:2024.
  for (const auto& [key, entry] : kInfoKeys)
    metadata.append(key, JsonValue(info ? decode_text_string(dict_get(doc.objects, *info, entry)) : std::string()));
  report.append("metadata", std::move(metadata));

  JsonValue capabilities = JsonValue::object();
  capabilities.append("inspect", supported());
  capabilities.append("extractText", supported());
  capabilities.append("search", supported());
  capabilities.append("renderPage", supported());
  capabilities.append("replaceText", verdict(text_editing));
  capabilities.append("redact", supported());
  capabilities.append("protect", supported());
  capabilities.append("unprotect", opened.encrypted ? supported() : refused("This PDF is not password-protected."));
  capabilities.append("compress", supported());
  // Encryption is asked first, as `check` was not filled for such a document.
  capabilities.append("organisePages", opened.encrypted
                                           ? refused("Password-protected PDFs are not supported in Organise PDF.")
                                           : organise_pages_capability(check));
  capabilities.append("readForm", verdict(form.failure));
  // The first reason that applies wins: XFA, then the form's failure, then no editable field. A
  // password refusal ignored by read_form leaves no fields and so ends in the last one.
  std::optional<std::string> fill;
  if (has_xfa)
    fill = "XFA forms are not supported.";
  else if (form.failure)
    fill = form.failure;
  else if (editable == 0)
    fill = "This PDF has no editable AcroForm fields.";
  capabilities.append("fillForm", verdict(fill));
  capabilities.append("searchablePdf", supported());
  report.append("capabilities", std::move(capabilities));
  report.append("contentTrust", content_trust_json());
  return report;
}

}  // namespace tarvik
