/*
 * Reads, changes and detects form fields for the page, on top of the same form functions the jobs
 * use. Inspecting opens a PDF and returns its fields with the text lines of its pages; those lines
 * can be handed to detection later, which checks them again because they come back from outside.
 * Applying opens the file, refuses encrypted and XFA documents, edits the form, optionally redraws
 * appearances, finishes the fonts and writes new bytes. No state is kept between calls: the
 * document and its drawing context live for one call, and failures come back as errors that name
 * the operation.
 */
#include "forms/page_forms.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "forms/detect_fields.h"
#include "forms/fill_form.h"
#include "forms/read_form.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/signatures.h"
#include "writer/writer.h"

namespace tarvik {

namespace {

// These names go into the errors, so a caller can see which operation failed.
constexpr std::string_view kInspect = "inspectPdfForms";
constexpr std::string_view kApply = "applyPdfForms";
constexpr std::string_view kDetect = "detectFlatFormFields";

// Text items crossing back from the page: as many as a document's pages could carry.
constexpr uint64_t kMaxTextPages = 10000;
// Counted over all pages together, not for each page.
constexpr uint64_t kMaxTextItems = 1000000;
constexpr size_t kMaxItemText = 40000;  // UTF-8 bytes of one line (10,000 UTF-16 units)

// The same sentence serves as the message and as the reason in the details, as the form jobs' own
// refusals do.
EngineError refusal(std::string_view job, const char* message) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(job));
  details.append("reason", JsonValue(message));
  return engine_error_with_details(JobErrorCode::UNSUPPORTED, message, false, std::move(details));
}

// The reason is built from the message before the message is moved into the error. In the reverse
// order the details could receive an emptied string.
EngineError invalid_items(std::string message) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(kDetect));
  details.append("reason", JsonValue(message));
  return engine_error_with_details(JobErrorCode::INVALID_INPUT, std::move(message), false, std::move(details));
}

// The keys written here are the ones detect_flat_form_fields looks up by name. Renaming one on
// this side alone would be refused for page, items or text, but a renamed size or position would
// silently fall back to a default there.
JsonValue text_items_json(const std::vector<PageTextLines>& pages) {
  JsonValue out = JsonValue::array();
  for (const PageTextLines& page : pages) {
    JsonValue items = JsonValue::array();
    for (const TextLineBox& line : page.lines) {
      JsonValue item = JsonValue::object();
      item.append("text", JsonValue(line.text));
      item.append("x", f64_to_json_number(line.x));
      item.append("y", f64_to_json_number(line.y));
      item.append("width", f64_to_json_number(line.width));
      item.append("height", f64_to_json_number(line.height));
      items.push_back(std::move(item));
    }
    JsonValue record = JsonValue::object();
    record.append("page", JsonValue(page.page));
    record.append("width", f64_to_json_number(page.width));
    record.append("height", f64_to_json_number(page.height));
    record.append("items", std::move(items));
    out.push_back(std::move(record));
  }
  return out;
}

// The page converts a new field's page to a number before use: "2" is page 2.
JsonValue page_as_number(const JsonValue& entry) {
  // An entry that is no object, or whose page is missing or not text, passes through unchanged and
  // is left to the edit's own checks.
  if (!entry.is_object()) return entry;
  const JsonValue* page = entry.find("page");
  if (!page || !page->is_string()) return entry;
  const std::string& text = page->as_string();
  // Surrounding white space is ignored: " 2 " has b = 1 and e = 1, which leaves "2". Text of
  // nothing but spaces has no first character to find and becomes empty.
  size_t b = text.find_first_not_of(" \t\n\r\f\v");
  size_t e = text.find_last_not_of(" \t\n\r\f\v");
  std::string core = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  double value = core.empty() ? 0 : std::nan("");
  // The character check comes first because strtod also accepts "inf", "nan" and hexadecimal such
  // as "0x10", none of which may count as a page. Exponents do pass, so "1e0" is page 1.
  if (!core.empty() && core.find_first_not_of("0123456789.+-eE") == std::string::npos) {
    // Overflow is reported through errno, which strtod does not clear on success, so a value left
    // by an earlier call would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    double parsed = std::strtod(core.c_str(), &end);
    // The whole text must be consumed: "2-3" passes the character check, but parsing stops at the
    // minus sign and the value stays NaN.
    if (end == core.c_str() + core.size() && errno == 0) value = parsed;
  }
  // Works on a copy, since the entry belongs to the caller's changes.
  JsonValue out = entry;
  // A page that reads as no number (NaN) is no page: 0, which the page check refuses.
  out.set("page", f64_to_json_number(std::isfinite(value) ? value : 0));
  return out;
}

}  // namespace

EngineResult<JsonValue> inspect_pdf_forms(Bytes input) {
  JobLimits limits;
  TARVIK_ASSIGN(JobDocument opened, open_document_for_job(std::make_shared<const Bytes>(std::move(input)), std::nullopt,
                                                          kInspect, limits.max_input_bytes, limits.max_pages, false));
  // A file can be encrypted and still open without a password, when its user password is empty. It
  // is refused here all the same.
  if (opened.encrypted) return fail(smart_forms_password_error(kInspect));
  auto pages = collect_pages_checked(opened.document, opened.page_count);
  if (!pages.ok()) return fail(job_error_from_failure(kInspect, pages.error(), false));
  // One read supplies both the fields and the text lines used below.
  auto read = run_read_form(opened.document, opened.page_count, pages.value(), nullptr);
  if (!read.ok()) return fail(job_error_from_failure(kInspect, read.error(), false));
  JsonValue out = JsonValue::object();
  out.append("pageCount", JsonValue(opened.page_count));
  out.append("fields", JsonValue::array(std::move(read.value().fields)));
  out.append("pagesTextItems", text_items_json(read.value().pages));
  return out;
}

EngineResult<Bytes> apply_pdf_forms(Bytes input, const JsonValue& changes, const AssetMap& assets) {
  JobLimits limits;
  // The result is kept and examined instead of being passed straight on, because both password
  // failures have to become the same refusal as an encrypted file that did open.
  auto opened_result = open_document_for_job(std::make_shared<const Bytes>(std::move(input)), std::nullopt, kApply,
                                             limits.max_input_bytes, limits.max_pages, false);
  if (!opened_result.ok()) {
    JobErrorCode code = opened_result.error().code;
    if (code == JobErrorCode::PASSWORD_REQUIRED || code == JobErrorCode::WRONG_PASSWORD)
      return fail(refusal(kApply, kPageFormsUnlockMessage));
    return fail(std::move(opened_result).error());
  }
  JobDocument opened = std::move(opened_result).value();
  if (opened.encrypted) return fail(refusal(kApply, kPageFormsUnlockMessage));
  auto pages = collect_pages_checked(opened.document, opened.page_count);
  if (!pages.ok()) return fail(job_error_from_failure(kApply, pages.error(), false));
  // Tested before the changes are looked at, so an XFA form is refused even when there is nothing
  // to change.
  if (has_xfa(opened.document)) return fail(refusal(kApply, kPageFormsXfaMessage));

  // Holds pointers to the values inside `changes`, not copies, so `changes` must stay alive and
  // unmodified until edit_form returns.
  FieldValues values;
  std::vector<JsonValue> create;
  // Unset means no refresh was asked for. An empty list is different: the set then exists but is
  // empty, and the refresh still runs.
  std::optional<std::set<uint32_t>> refresh;
  if (changes.is_object()) {
    if (const JsonValue* v = changes.find("values"); v && v->is_object())
      for (const auto& [key, value] : v->members()) values[key] = &value;
    if (const JsonValue* c = changes.find("createFields"); c && c->is_array())
      for (const JsonValue& entry : c->items()) create.push_back(page_as_number(entry));
    if (const JsonValue* a = changes.find("appearances"); a && a->is_array()) {
      refresh.emplace();
      // Keeps whole numbers from 1 to 4294967295 and skips the rest without an error: 10 is kept,
      // while 0, 10.5 and "10" are dropped. The range is tested before the cast because converting
      // a double that does not fit uint32_t is undefined.
      for (const JsonValue& n : a->items())
        if (n.is_number() && n.as_double() >= 1 && n.as_double() <= 4294967295.0 &&
            n.as_double() == std::trunc(n.as_double()))
          refresh->insert(static_cast<uint32_t>(n.as_double()));
    }
  }
  // One context serves both the edit and the refresh, so the fonts used by either are gathered in
  // the same list.
  WidgetTextContext context{{}, &assets, std::string(kApply), false};
  PDFDocument& doc = opened.document;
  auto edited = edit_form(doc, opened.page_count, values, create, false, context, true);
  // Runs after a successful edit, so the appearances are drawn from the new values. A failed edit
  // keeps its own error.
  if (edited.ok() && refresh) edited = refresh_form_appearances(doc, opened.page_count, *refresh, context);
  if (!edited.ok()) {
    const FormEditFailure& f = edited.error();
    // A complete error is passed on with its own code; a bare message is first turned into an
    // error under this operation's name.
    if (f.error) return fail(*f.error);
    return fail(job_error_from_failure(kApply, f.message.value_or(""), false));
  }
  // Comes after the last drawing step and before writing: the fonts are finished in the document
  // itself, which the writer then serializes.
  for (EmbeddedFont& font : context.fonts) finish_embedded_font(font, doc);
  auto written = write_document(doc, {.compress_streams = true, .parity_serialisation = true, .parity_deflate = true});
  if (!written.ok()) return fail(job_error_from_failure(kApply, written.error(), false));
  return std::move(written).value();
}

EngineResult<JsonValue> detect_flat_form_fields(const JsonValue& pages_text_items) {
  if (!pages_text_items.is_array()) return fail(invalid_items("pagesTextItems must be an array."));
  if (pages_text_items.size() > kMaxTextPages) return fail(invalid_items("pagesTextItems has too many pages."));
  // Lenient on purpose for sizes and positions: a missing, non-numeric or non-finite value becomes
  // the fallback instead of an error.
  auto number = [](const JsonValue* v, double fallback) {
    return v && v->is_number() && std::isfinite(v->as_double()) ? v->as_double() : fallback;
  };
  std::vector<PageTextLines> pages;
  uint64_t total = 0;
  for (const JsonValue& record : pages_text_items.items()) {
    if (!record.is_object()) return fail(invalid_items("Each page of pagesTextItems must be an object."));
    PageTextLines page;
    double n = number(record.find("page"), 0);
    // The fallback 0 fails this test, so a missing page or one given as text is refused, as is
    // 2.5. The upper bound keeps the number exactly representable in a double and the cast in
    // range.
    if (!(n >= 1 && n == std::trunc(n) && n <= 1e15)) return fail(invalid_items("A page number must be 1 or more."));
    page.page = static_cast<uint64_t>(n);
    // Sizes are never below 1: a missing width, 0 and -5 all give 1, while 612 stays 612.
    page.width = std::max(number(record.find("width"), 1), 1.0);
    page.height = std::max(number(record.find("height"), 1), 1.0);
    const JsonValue* items = record.find("items");
    if (!items || !items->is_array()) return fail(invalid_items("Each page needs an items array."));
    // The page's items are counted before any is copied, so a list over the limit is refused
    // without first being built up in memory.
    total += items->size();
    if (total > kMaxTextItems) return fail(invalid_items("pagesTextItems has too many items."));
    for (const JsonValue& item : items->items()) {
      // An item that is no object has no text either, so both faults share one check and one
      // message.
      const JsonValue* text = item.is_object() ? item.find("text") : nullptr;
      if (!text || !text->is_string()) return fail(invalid_items("Each text item needs its text."));
      if (text->as_string().size() > kMaxItemText) return fail(invalid_items(kFormLineTooLong));
      page.lines.push_back(TextLineBox{text->as_string(), number(item.find("x"), 0), number(item.find("y"), 0),
                                       number(item.find("width"), 0), number(item.find("height"), 0)});
    }
    pages.push_back(std::move(page));
  }
  return JsonValue::array(run_detect_form_fields(pages));
}

}  // namespace tarvik
