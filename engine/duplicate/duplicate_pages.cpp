/*
 * Checks the request, opens the document and refuses what it can before the first edit. It then
 * draws missing widget appearances if a requested page has widgets, and copies pages in ascending
 * source order. The set of annotation names, the widget text context and the page-tree state are
 * shared by all copies of a run, so a later copy sees the names and fonts of earlier ones. The
 * tree has to be finished before the final count, and the fonts before the write.
 */
#include "duplicate/duplicate_pages.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annotations/edit_guard.h"
#include "assets/assets.h"
#include "duplicate/page_copy.h"
#include "duplicate/widget_appearance.h"
#include "fonts/embedded_font.h"
#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "page/page.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "duplicatePages";
constexpr const char* kMaxPagesMessage = "Duplicated PDF exceeds maxPages.";

// A JSON number as a whole page number: fraction dropped, negative 0, too large the
// largest value; anything else 0.
uint64_t page_number_of(const JsonValue& v) {
  // Integers are split off first so that large ones do not lose digits by going through a double.
  // For fractions, 2.9 gives 2.
  if (v.is_integer()) return v.as_double() < 0 ? 0 : v.as_uint();
  if (!v.is_number()) return 0;
  double d = v.as_double();
  // Written as a negation so that NaN, which fails each comparison, also gives 0. The next check
  // keeps the cast defined, since a double of 2^64 or more does not fit a uint64_t.
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(std::trunc(d));
}

bool page_has_widget(const PDFDocument& doc, uint32_t page) {
  const PDFObject& annots = object_get(doc.objects, PDFObject::reference(page), "Annots");
  if (!annots.is_array()) return false;
  for (const PDFObject& element : annots.array_items()) {
    const PDFObject& a = doc.resolve(element);
    if (!a.is_dict_or_stream()) continue;
    std::optional<std::string> subtype = dict_get_name(doc.objects, *a.entries(), "Subtype");
    if (subtype && *subtype == "Widget") return true;
  }
  return false;
}

// A page count, or its failure message as the job's error.
EngineResult<uint64_t> map_engine_failure(const CodedResult<uint64_t>& count, bool password_provided) {
  if (!count.ok()) return fail(job_error_from_message(kJob, count.error().message, password_provided));
  return count.value();
}

}  // namespace

PDFObject clone_acroform(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return PDFObject();
  return dict_get(doc.objects, *catalog, "AcroForm");
}

EngineResult<JobOutput> run_duplicate_pages(Bytes input, const JsonValue& options, const JobLimits& limits,
                                            bool rewrite_every_copy) {
  // The size is read here because the next statement moves `input` away.
  TARVIK_ASSIGN(JobInputCheck check, check_job_input(kJob, input.size(), options, limits.max_input_bytes));
  const bool given = check.password_provided;
  TARVIK_ASSIGN(JobDocument opened, open_job_document(std::make_shared<const Bytes>(std::move(input)), check.password,
                                                      kJob, limits.max_pages, given));
  PDFDocument& doc = opened.document;

  // Request order and repeats are kept, so the range check below names the first bad page as the
  // caller listed it.
  std::vector<uint64_t> numbers;
  if (const JsonValue& list = options.get("pageNumbers"); list.is_array())
    for (const JsonValue& v : list.items()) numbers.push_back(page_number_of(v));
  AssetMap assets = read_assets_option(options);
  WidgetTextContext context{{}, &assets, std::string(kJob), given};

  TARVIK_TRY(refuse_signed_or_certified_edit(doc, kJob, given));
  TARVIK_ASSIGN(uint64_t page_count, map_engine_failure(count_pages(doc), given));
  for (uint64_t n : numbers)
    if (n > page_count)
      return fail(job_error(JobErrorCode::UNSUPPORTED, kJob, "Page " + std::to_string(n) + " is out of range.", given));
  // Repeats count one by one: 3 pages and [1,1] make 5, which a limit of 4 refuses.
  if (page_count + numbers.size() > limits.max_pages)
    return fail(job_error(JobErrorCode::LIMIT_EXCEEDED, kJob, kMaxPagesMessage, given));
  // Without a catalog reference the copies could not enter the page tree.
  if (!root_object_number(doc.trailer)) return fail(job_error_from_message(kJob, kDamagedPageTree, given));

  // The page list once; positions past its end read as a damaged page tree.
  auto refs = page_refs(doc);
  if (!refs.ok()) return fail(job_error_from_message(kJob, refs.error().message, given));
  std::vector<uint32_t> all_pages = std::move(refs).value();
  if (all_pages.size() < page_count) return fail(job_error_from_message(kJob, kDamagedPageTree, given));
  // Copied rather than moved, since `all_pages` goes whole into the tree state later. With the
  // range check above, `pages[n - 1]` stays inside this list for any n of at least 1.
  std::vector<uint32_t> pages(all_pages.begin(), all_pages.begin() + static_cast<std::ptrdiff_t>(page_count));

  AnnotationNameSet names;
  for (uint32_t page : pages) {
    const PDFObject& annots = object_get(doc.objects, PDFObject::reference(page), "Annots");
    if (!annots.is_array()) continue;
    for (const PDFObject& element : annots.array_items()) {
      std::string nm = decode_text_string(object_get(doc.objects, element, "NM"));
      // An annotation without a name reserves its object number and "R", e.g. "11R"; one stored
      // directly in the array gives "0R". Pages that are not copied count too, because new names
      // must not meet theirs.
      names.insert(nm.empty() ? std::to_string(element.is_ref() ? element.ref().num : 0) + "R" : std::move(nm));
    }
  }

  PDFObject acroform = clone_acroform(doc);
  std::vector<JsonValue> changed, dropped;
  bool widgets_requested = false;
  for (uint64_t n : numbers)
    if (n >= 1 && page_has_widget(doc, pages[n - 1])) {
      widgets_requested = true;
      break;
    }
  if (widgets_requested) {
    // The pass gets the whole page list, not just the requested pages, and runs before the copies
    // so that they draw the pinned appearances.
    TARVIK_ASSIGN(std::optional<JsonValue> pinned, pin_document_widget_appearances(doc, acroform, pages, context));
    if (pinned) changed.push_back(std::move(*pinned));
  }

  // The ordered map merges repeats and sorts the sources: [1,3,1] becomes 1 twice, then 3 once.
  // The position arithmetic below relies on this ascending order.
  std::map<uint64_t, uint64_t> copies_of;
  for (uint64_t n : numbers)
    if (n >= 1) ++copies_of[n];
  PageTreeState tree;
  tree.every_copy = rewrite_every_copy;
  if (!rewrite_every_copy) tree.order = std::move(all_pages);
  uint64_t inserted = 0;
  for (const auto& [p, k] : copies_of) {
    // Zero-based place of the source after the earlier insertions. For [3,1], page 1 has s = 0 and
    // its copy is page 2; then inserted is 1, page 3 has s = 3 and its copy is page 5.
    const uint64_t s = inserted + p - 1;
    for (uint64_t j = 0; j < k; ++j) {
      TARVIK_ASSIGN(DuplicatedPage copy, duplicate_pages(doc, s, s + j + 1, names, context, given, tree));
      const uint64_t position = s + j + 2;
      JsonValue record = JsonValue::object();
      record.append("action", JsonValue("duplicated"));
      record.append("sourcePageNumber", JsonValue(static_cast<unsigned long long>(p)));
      record.append("pageNumber", JsonValue(static_cast<unsigned long long>(position)));
      record.append("object", JsonValue(copy.page_object));
      record.append("annotationsCopied", JsonValue(static_cast<unsigned long long>(copy.annotations_copied)));
      changed.push_back(std::move(record));
      for (JsonValue& d : copy.dropped) {
        if (!d.is_object()) continue;
        // The copy step does not know the final page number, so it is added to its records here.
        d.append("pageNumber", JsonValue(static_cast<unsigned long long>(position)));
        dropped.push_back(std::move(d));
      }
    }
    inserted += k;
  }
  finish_page_tree(doc, tree);

  TARVIK_ASSIGN(uint64_t final_count, map_engine_failure(count_pages(doc), given));
  // The pinning pass and each copy share these fonts, so they are finished once, after the last
  // use and before the write.
  for (EmbeddedFont& font : context.fonts) finish_embedded_font(font, doc);
  CodedResult<Bytes> written =
      write_document(doc, {.compress_streams = true, .preserve_unchanged = true, .renumber = true},
                     opened.retained ? WriteEncryption::keep(*opened.retained) : WriteEncryption::none());
  if (!written.ok()) return fail(job_error_from_failure(kJob, written.error(), given));
  Bytes bytes = std::move(written).value();

  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("pageCount", JsonValue(static_cast<unsigned long long>(final_count)));
  out.report.append("changed", JsonValue::array(std::move(changed)));
  out.report.append("dropped", JsonValue::array(std::move(dropped)));
  TARVIK_TRY(
      check_job_output(kJob, out.report, ByteView(bytes), limits.max_output_bytes, limits.max_output_chars, given));
  out.bytes = std::move(bytes);
  return out;
}

EngineResult<JobOutput> duplicate_pages_arm(JobContext& context) {
  return run_duplicate_pages(std::move(context.request.input), context.request.options, context.limits);
}

}  // namespace tarvik
