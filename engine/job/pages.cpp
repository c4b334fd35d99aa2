/*
 * Decides which pages a job works on and finds their dictionaries in the page tree. Both selectors
 * try read_page_list first and fall back to page_range when it has nothing to say; they differ in
 * that fallback and in how they quote a refused element. Page numbers are 1-based there, while
 * page_object_at takes a 0-based index. collect_job_pages sets up the state of a walk and
 * walk_page_tree fills its list.
 */
#include "job/pages.h"

#include <cmath>
#include <optional>
#include <string>

#include "job/options.h"
#include "job/validator.h"
#include "lib/limits.h"
#include "lib/numfmt.h"
#include "page/page.h"

namespace tarvik {

namespace {

bool is_whole(double v) { return std::isfinite(v) && v == std::trunc(v); }

// How a refused element of `pages` is written in the error's texts.
enum class Quote : uint8_t { ScalarText, JsonText };

// The page numbers of a non-empty `pages` array, each a whole number from 1 to
// page_count; nothing when the option is absent, not an array or empty.
std::optional<EngineResult<std::vector<uint64_t>>> read_page_list(const JsonValue& options, uint64_t page_count,
                                                                  std::string_view job, Quote quote) {
  const JsonValue* list = options.find("pages");
  // An empty optional means "no list, use the fallback"; once there is a list, the optional holds
  // either the pages or the failure.
  if (!list || !list->is_array() || list->size() == 0) return std::nullopt;
  std::vector<uint64_t> pages;
  pages.reserve(list->size());
  for (const JsonValue& element : list->items()) {
    if (element.is_number()) {
      double v = element.as_double();
      // With a page_count of 5, the element 5.0 becomes page 5, while 0, 6 and 2.5 drop out to the
      // error below. The whole-number and range tests come before the cast, which is undefined for
      // a double out of range.
      if (is_whole(v) && v >= 1 && v <= static_cast<double>(page_count) && std::fabs(v) <= kSchemaMaxSafeInteger) {
        pages.push_back(static_cast<uint64_t>(v));
        continue;
      }
    }
    // A string is refused even when it spells a valid page, and is quoted without its quotation
    // marks: "2" reads as "Page 2".
    std::string text = element.is_string()        ? element.as_string()
                       : quote == Quote::JsonText ? element.serialize()
                                                  : json_scalar_text(element);
    std::string count = std::to_string(page_count);
    JsonValue further = JsonValue::object();
    further.append("reason", JsonValue("Page " + text + " is out of range (1.." + count + ")."));
    further.append("pageCount", JsonValue(page_count));
    // The first refused element ends the job's selection; the pages gathered before it are
    // dropped.
    return fail(job_error_with_details(JobErrorCode::UNSUPPORTED, job,
                                       "Page " + text + " is out of range for a " + count + "-page PDF.", further,
                                       false));
  }
  return pages;
}

std::vector<uint64_t> page_range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> pages;
  if (first > last) return pages;
  // The reservation stops at 65536 entries, so a huge count does not claim its memory up front;
  // the vector still grows past that when needed.
  pages.reserve(last - first + 1 < 65536 ? last - first + 1 : 65536);
  for (uint64_t p = first; p <= last; ++p) pages.push_back(p);
  return pages;
}

}  // namespace

EngineResult<std::vector<uint64_t>> select_job_pages(const JsonValue& options, uint64_t page_count,
                                                     std::string_view job) {
  if (auto listed = read_page_list(options, page_count, job, Quote::ScalarText)) return std::move(*listed);

  std::pair<bool, double> start{true, 1.0};
  std::pair<bool, double> end{true, static_cast<double>(page_count)};
  // A key that is present replaces the default even when its value is null: null converts to 0,
  // which then fails the start >= 1 test.
  if (const JsonValue* s = options.find("startPage")) start = is_number_like_json(*s);
  if (const JsonValue* e = options.find("endPage")) end = is_number_like_json(*e);
  // The end needs no lower bound of its own, as it may not be below a start of at least 1. With a
  // page_count of 0 the default range is 1..0 and is refused.
  bool valid = start.first && end.first && is_whole(start.second) && start.second >= 1 && is_whole(end.second) &&
               end.second <= static_cast<double>(page_count) && start.second <= end.second;
  if (!valid) {
    std::string a = start.first ? format_json_number(start.second) : "NaN";
    std::string b = end.first ? format_json_number(end.second) : "NaN";
    JsonValue further = JsonValue::object();
    further.append("reason", JsonValue("Invalid page range " + a + ".." + b + "."));
    further.append("pageCount", JsonValue(page_count));
    return fail(job_error_with_details(
        JobErrorCode::UNSUPPORTED, job,
        "Invalid page range " + a + ".." + b + " for a " + std::to_string(page_count) + "-page PDF.", further, false));
  }
  return page_range(static_cast<uint64_t>(start.second), static_cast<uint64_t>(end.second));
}

EngineResult<std::vector<uint64_t>> read_pages_option(const JsonValue& options, uint64_t page_count,
                                                      std::string_view job) {
  if (auto listed = read_page_list(options, page_count, job, Quote::JsonText)) return std::move(*listed);
  // Unlike select_job_pages, a document of no pages gives an empty list here, since page_range
  // returns nothing for 1..0.
  return page_range(1, page_count);
}

CodedResult<std::vector<PageEntry>> collect_job_pages(const PDFDocument& document) {
  std::vector<PageEntry> out;
  const Dict* catalog = catalog_dict(document);
  // A missing catalog or Pages entry is an empty list, not a failure.
  if (!catalog) return out;
  const PDFObject* pages = dict_lookup(*catalog, "Pages");
  if (!pages || !document.resolve(*pages).is_dict_or_stream()) return out;
  std::set<uint32_t> path;
  uint64_t nodes = 0;
  CodedStatus walked = walk_page_tree(document, *pages, 0, path, nodes, out);
  if (!walked.ok()) return std::move(walked).failure();
  return out;
}

CodedStatus walk_page_tree(const PDFDocument& document, const PDFObject& node, uint32_t depth, std::set<uint32_t>& path,
                           uint64_t& nodes, std::vector<PageEntry>& out) {
  const PageTreeWalk rules{.max_depth = kPageTreeMaxDepth, .media_box_resolved = true, .object_zero_as_direct = true};
  std::vector<PageNode> met;
  bool complete = walk_page_nodes(document.objects, node, depth, rules, path, nodes, met);
  out.reserve(out.size() + met.size());
  // A page's dictionary is copied into its entry, so the list holds its own entries.
  for (const PageNode& page : met)
    out.push_back(PageEntry{*page.entries, page.node->is_ref() ? page.node->ref().num : 0});
  // The pages met before the walk stopped are already in out at this point; collect_job_pages
  // discards them by returning the failure.
  if (!complete) return fail(CodedFailure(FailureCode::Damaged, kDamagedPageTree));
  return {};
}

CodedResult<uint32_t> page_object_at(const PDFDocument& document, uint64_t index) {
  TARVIK_ASSIGN(std::vector<uint32_t> pages, page_refs(document));
  if (index < pages.size()) return pages[index];
  return fail(CodedFailure(FailureCode::Damaged, kDamagedPageTree));
}

}  // namespace tarvik
