// The organisePages request read from the job's options, and the plan made from it: the
// output pages in order, each naming a source page (or a blank page) with its size and
// rotation. Wrong page numbers and rotations do not fail here; they travel on the page as
// a pending error that the job raises when it validates the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// Source keys: the job's input, a new blank page; any other text names an extra source.
inline constexpr const char* kPrimaryKey = "primary";
inline constexpr const char* kBlankKey = "blank";

// One element of `plan` (or `pages`).
struct PlanPageSpec {
  std::optional<double> width;
  std::optional<double> height;
  std::string source_key = kPrimaryKey;
  uint64_t page_index = 0;  // 0-based page of the source
  int32_t rotation = 0;     // degrees added to the page's own
};

struct OrganiseRequest {
  std::optional<int64_t> rotation;  // for the "rotate" action
  Bytes primary_bytes;
  std::vector<ExtraSource> extra_sources;
  std::optional<std::string> password;
  // Absent: the plan comes from `action`; present (even empty): the plan as given.
  std::optional<std::vector<PlanPageSpec>> plan_pages;
  std::optional<std::string> action;
  std::optional<std::vector<int64_t>> page_numbers;
  std::optional<std::vector<int64_t>> order;
};

// Absent or not an array: nothing. An array of whole numbers in the signed 64-bit range:
// those numbers (an empty array an empty list). Any other element makes the whole list
// [-1], which no page number matches.
std::optional<std::vector<int64_t>> parse_page_numbers(const JsonValue* value);

// Reads the options (a value that is not an object counts as {}); the input bytes, the
// extra sources and the password are moved in. Malformed plan entries are INVALID_INPUT,
// found before any document is opened.
EngineResult<OrganiseRequest> read_organise_request(const JsonValue& options, Bytes primary,
                                                    std::vector<ExtraSource> extra_sources,
                                                    std::optional<std::string> password);

// An opened extra source.
struct LoadedSource {
  std::string key;
  uint64_t byte_length = 0;
  PDFDocument document;
  // The wrapper bookmark's text when the document has no Info Title; the key when empty.
  std::string fallback_title = {};
};

// One output page.
struct PlanPage {
  std::string source_key = kPrimaryKey;
  uint64_t page_index = 0;  // not used for blank pages
  double width = 612;       // blank pages only
  double height = 792;
  // "Choose a valid page rotation." or "Choose valid page numbers from the source PDF.".
  std::optional<std::string> pending_error;
  int32_t rotation = 0;  // degrees added to the page's own
};

inline constexpr const char* kKeepPagesMessage = "Keep between 1 and 5,000 pages in the PDF.";
inline constexpr const char* kRotationMessage = "Choose a valid page rotation.";
inline constexpr const char* kPageNumbersMessage = "Choose valid page numbers from the source PDF.";
inline constexpr size_t kMaxPlanPages = 5000;

// The plan: the pages as given, or the one the action makes over the primary's
// `primary_pages` pages (and, for "merge", every page of each extra source).
EngineResult<std::vector<PlanPage>> parse_organise_plan(const OrganiseRequest& request, uint64_t primary_pages,
                                                        const std::vector<LoadedSource>& sources,
                                                        bool password_provided);

// Every primary page in order.
std::vector<PlanPage> identity_plan(uint64_t primary_pages);
// The 1-based numbers as 0-based indices, nothing for a number outside 1..primary_pages;
// a list outside 1..5,000 entries is refused.
EngineResult<std::vector<std::optional<uint64_t>>> page_number_indices(const std::vector<int64_t>& numbers,
                                                                       uint64_t primary_pages, bool password_provided);
// One primary page per index, repeats kept; a missing index becomes a page with the
// page-numbers error pending.
std::vector<PlanPage> plan_from_indices(const std::vector<std::optional<uint64_t>>& indices);
// The primary's pages in order without the given 1-based numbers.
std::vector<PlanPage> plan_without_pages(const std::vector<int64_t>& numbers, uint64_t primary_pages);

// Every page names the primary with its own position as page index.
bool is_identity_plan(const std::vector<PlanPage>& plan);

}  // namespace tarvik
