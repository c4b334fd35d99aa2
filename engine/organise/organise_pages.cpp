/*
 * Takes a request with a primary PDF, extra PDFs and a plan, and returns the new bytes with a
 * record of what changed and what was lost. organise_pages checks sizes, opens and examines every
 * document, then parses and bounds the plan. A tagged primary whose pages all stay in place is
 * only rewritten with new rotations; any other plan gets a tag mode, is validated and goes to the
 * executor. The order of the checks decides which error a request with several problems receives.
 * The executor consumes the documents, so the report afterwards rests on the earlier check results
 * and the plan.
 */
#include "organise/organise_pages.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "job/failure.h"
#include "lib/limits.h"
#include "organise/source_ops.h"
#include "page/page.h"
#include "parser/parser.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "organisePages";
constexpr uint64_t kMaxManagedPages = 5000;
// 300 times 1,048,576 bytes, compared with the primary and all extra sources added together.
constexpr uint64_t kMaxCombinedBytes = 314572800;
constexpr double kMinBlankSize = 10;
constexpr double kMaxBlankSize = 14400;

constexpr const char* kNeedsRepair = "This PDF needs repair before its pages can be changed safely.";
constexpr const char* kManagedPages = "Page management supports PDFs with 1 to 5,000 pages.";
constexpr const char* kTaggedRotateOnly = "Tagged PDFs can be rotated, but other page changes are not supported yet.";

EngineError damaged(std::string message, bool pp) {
  return job_error(JobErrorCode::DAMAGED, kJob, std::move(message), pp);
}

// Builds an error whose details hold the job and one figure chosen by the caller, for example job
// "organisePages" with pageCount 0.
EngineError error_with(JobErrorCode code, std::string message, const char* key, uint64_t value) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(kJob));
  details.append(key, JsonValue(value));
  return engine_error_with_details(code, std::move(message), false, std::move(details));
}

// A document that was recovered or repaired on opening still passes if its structure is sound; the
// soundness check is run only for such documents.
bool needs_repair(const PDFDocument& doc) { return (doc.recovered || doc.repaired) && !is_structurally_sound(doc); }

// Moves the bytes into a shared read-only buffer instead of copying them. The request's own field
// is moved from, so organise_pages reads each length before calling this.
SharedBuffer share(Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); }

bool all_primary(const std::vector<PlanPage>& plan, uint64_t primary_pages) {
  if (plan.size() != primary_pages) return false;
  for (const PlanPage& p : plan)
    if (p.source_key != kPrimaryKey) return false;
  return true;
}

// Counts distinct indices within range, so order and repeats do not matter: for three pages, a
// plan of 2, 0, 0, 1 gives the set 0, 1, 2 and passes, while 0, 0, 2 gives two and fails.
bool keeps_every_primary_page(const std::vector<PlanPage>& plan, uint64_t primary_pages) {
  std::set<uint64_t> kept;
  for (const PlanPage& p : plan)
    if (p.source_key == kPrimaryKey && p.page_index < primary_pages) kept.insert(p.page_index);
  return kept.size() == primary_pages;
}

EngineResult<Bytes> write_output(const PDFDocument& doc, bool pp) {
  auto written = write_document(doc, {.garbage_collect = true, .compress_streams = true, .preserve_unchanged = true});
  if (!written.ok()) return fail(job_error_from_failure(kJob, written.error(), pp));
  return std::move(written).value();
}

// A tagged primary and a plan that keeps every page in place: the document is written
// again with the new rotations, everything else (structure tree, forms, bookmarks) as it was.
EngineResult<Bytes> rotate_only(const PDFDocument& primary, const std::vector<PlanPage>& plan, bool pp) {
  // This path does not go through validate_plan, so pending errors are caught here, and any of
  // them is answered with the rotation-only message instead of its own text.
  for (const PlanPage& p : plan)
    if (p.pending_error) return fail(job_error(JobErrorCode::UNSUPPORTED, kJob, kTaggedRotateOnly, pp));
  PDFDocument copy = clone_document(primary);
  std::vector<uint32_t> pages = collect_page_refs(copy);
  flatten_document_pages(copy);
  for (size_t i = 0; i < plan.size() && i < pages.size(); ++i) {
    // A page without a turn keeps its stored Rotate exactly, even one that normalising would
    // change.
    if (plan[i].rotation == 0) continue;
    const PDFObject* page = copy.get(pages[i]);
    if (!page || !page->entries()) continue;
    int64_t current = dict_get_integer(copy.objects, *page->entries(), "Rotate").value_or(0);
    // The same wrapped 32-bit sum as in the executor's build_pages, so both paths turn a page
    // alike and a huge stored value cannot overflow a signed integer.
    uint32_t sum = static_cast<uint32_t>(static_cast<uint64_t>(current)) + static_cast<uint32_t>(plan[i].rotation);
    set_object_entry(copy, pages[i], "Rotate", PDFObject::integer(normalise_rotation(static_cast<int32_t>(sum))));
  }
  remove_acroform_xfa(copy);
  return write_output(copy, pp);
}

// Establishes what the executor requires of a plan: known source keys and page indices within
// their source. The first failing entry in plan order decides the message, and an error already
// stored on an entry comes before any check of its values.
EngineResult<void> validate_plan(const std::vector<PlanPage>& plan, const std::map<std::string, uint64_t>& page_counts,
                                 bool pp) {
  for (const PlanPage& p : plan) {
    if (p.pending_error) return fail(damaged(*p.pending_error, pp));
    if (p.source_key == kBlankKey) {
      // Both limits are allowed, so 10 and 14,400 pass, while 9.9, infinity and NaN do not.
      auto ok = [](double v) { return std::isfinite(v) && v >= kMinBlankSize && v <= kMaxBlankSize; };
      if (!ok(p.width) || !ok(p.height))
        return fail(damaged("Choose a blank page size between 10 and 14,400 points.", pp));
      continue;
    }
    auto it = page_counts.find(p.source_key);
    if (it == page_counts.end() || p.page_index >= it->second) return fail(damaged(kPageNumbersMessage, pp));
  }
  return {};
}

}  // namespace

// Decides what happens to the primary's structure tree. Without extra sources a tagged primary is
// either regrouped or the plan is refused, so its tags are never lost silently. With extra sources
// nothing is refused; the tree may be dropped instead, and dropped_items_report then names the
// tags.
EngineResult<TagMode> choose_tag_mode(const PageManagementCheck& primary, uint64_t primary_pages,
                                      const std::vector<PlanPage>& plan, const std::vector<LoadedSource>& extra,
                                      const std::vector<PageManagementCheck>& extra_checks, bool pp) {
  bool tagged = primary.tagged;
  bool analysable = primary.census.analysable;
  bool consistent = primary.model_consistent;
  std::vector<uint64_t> indices;  // primary pages in plan order
  for (const PlanPage& p : plan)
    if (p.source_key == kPrimaryKey) indices.push_back(p.page_index);
  // Indices 0, 2, 2 make a set of two against a list of three, so a repeated page is detected.
  bool distinct = std::set<uint64_t>(indices.begin(), indices.end()).size() == indices.size();
  // This compares counts only. Together with `distinct` it means each primary page appears exactly
  // once, provided the indices are in range, which validate_plan checks after this function has
  // run.
  bool every_page = indices.size() == primary_pages;
  bool in_order = every_page;
  for (size_t i = 0; in_order && i < indices.size(); ++i) in_order = indices[i] == i;

  if (extra.empty()) {
    if (!tagged) return TagMode::Drop;
    if (!analysable) return fail(job_error(JobErrorCode::UNSUPPORTED, kJob, kTaggedRotateOnly, pp));
    // A consistent model allows pages to be left out as well as moved, so only a repeated page is
    // refused.
    if (consistent) {
      if (distinct) return TagMode::Regroup;
      return fail(job_error(JobErrorCode::UNSUPPORTED, kJob,
                            "This tagged PDF can be reordered, rotated, or have pages deleted or extracted; "
                            "inserting other PDFs is not supported yet.",
                            pp));
    }
    // Without a consistent model, pages can be moved but not left out. For three pages, a plan of
    // 2, 0, 1 is regrouped and a plan of 0, 1 is refused.
    if (distinct && every_page) return TagMode::Regroup;
    return fail(job_error(JobErrorCode::UNSUPPORTED, kJob,
                          "This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, "
                          "deleting and extracting pages are not supported yet.",
                          pp));
  }

  std::set<std::string> used;
  for (const PlanPage& p : plan) used.insert(p.source_key);
  for (size_t i = 0; i < extra.size() && i < extra_checks.size(); ++i) {
    // An extra source that the plan never uses has no say. One used source with tags or mark info
    // is enough to drop the primary's tree.
    if (!used.count(extra[i].key)) continue;
    if (extra_checks[i].tagged || extra_checks[i].has_mark_info) return TagMode::Drop;
  }
  // A tree that cannot be analysed cannot be regrouped, but it can be copied while all primary
  // pages keep their order. Pages of other sources may stand between them: primary 0, extra 0,
  // primary 1 still counts as in order for a primary of two pages.
  if (tagged && !analysable && in_order) return TagMode::Copy;
  if (tagged && analysable && distinct && (every_page || consistent)) return TagMode::Regroup;
  return TagMode::Drop;
}

// An empty `tag_mode` stands for the rotation-only path, which builds no new catalog and drops no
// tree.
std::vector<std::string> dropped_items_report(const PageManagementCheck& primary, uint64_t primary_pages,
                                              const std::vector<PlanPage>& plan, std::optional<TagMode> tag_mode) {
  bool kept_all = all_primary(plan, primary_pages);
  std::vector<std::string> dropped;
  if (primary.tagged && ((!primary.model_consistent && !kept_all) || tag_mode == TagMode::Drop))
    dropped.push_back("tags");
  // Only a plan that leaves a primary page out leaves bookmarks without their page: a merge or
  // inserted blank pages keep them all.
  if (primary.has_outlines && !kept_all && !keeps_every_primary_page(plan, primary_pages))
    dropped.push_back("bookmarks_to_removed_pages");
  // The executor builds a new catalog without them; the rotation-only path keeps them.
  if (primary.has_uncarried_entries && tag_mode) dropped.push_back("document_entries");
  return dropped;
}

JsonValue organise_report(const OrganiseResult& result) {
  auto texts = [](const std::vector<std::string>& list) {
    JsonValue a = JsonValue::array();
    for (const std::string& s : list) a.push_back(JsonValue(s));
    return a;
  };
  JsonValue report = job_report(kJob);
  report.append("pageCount", JsonValue(result.page_count));
  report.append("changed", texts(result.changed));
  report.append("dropped", texts(result.dropped));
  return report;
}

EngineResult<OrganiseResult> organise_pages(OrganiseRequest request, const JobLimits& limits) {
  // An empty password counts as not provided in this flag, while request.password itself is passed
  // on as it came.
  bool pp = request.password && !request.password->empty();

  uint64_t primary_length = request.primary_bytes.size();
  if (primary_length == 0)
    return fail(error_with(JobErrorCode::DAMAGED, "The PDF file is empty (0 bytes).", "byteLength", 0));
  // Checked before opening, so that an oversized file is never parsed.
  if (primary_length > limits.max_input_bytes)
    return fail(byte_limit_error(kJob, "maxInputBytes", limits.max_input_bytes, primary_length));
  TARVIK_ASSIGN(PDFDocument primary,
                open_organise_source(share(std::move(request.primary_bytes)), request.password, true, pp));

  uint64_t primary_pages = collect_page_refs(primary).size();
  if (primary_pages == 0) {
    if (needs_repair(primary)) return fail(organise_error(kNeedsRepair));
    return fail(error_with(JobErrorCode::DAMAGED, "This PDF has no readable pages.", "pageCount", 0));
  }
  if (primary_pages > limits.max_pages) return fail(page_limit_error(kJob, limits.max_pages, primary_pages));

  std::vector<LoadedSource> extra;
  extra.reserve(request.extra_sources.size());
  for (ExtraSource& source : request.extra_sources) {
    uint64_t length = source.bytes.size();
    if (length == 0) return fail(damaged("Select a PDF with up to 5,000 pages and 300 MB.", pp));
    if (length > limits.max_input_bytes)
      return fail(byte_limit_error(kJob, "maxInputBytes", limits.max_input_bytes, length));
    // Extra sources are opened without a password; the one in the request is used for the primary
    // alone.
    TARVIK_ASSIGN(PDFDocument doc, open_organise_source(share(std::move(source.bytes)), std::nullopt, false, pp));
    uint64_t pages = collect_page_refs(doc).size();
    if (pages == 0) {
      if (needs_repair(doc)) return fail(organise_error(kNeedsRepair));
      return fail(damaged("This PDF has no pages to organise.", pp));
    }
    if (pages > limits.max_pages) return fail(page_limit_error(kJob, limits.max_pages, pages));
    extra.push_back(LoadedSource{std::move(source.key), length, std::move(doc)});
  }

  PageManagementCheck primary_check = check_page_management(primary, primary_length);
  if (primary_check.refusal) return fail(organise_error(*primary_check.refusal));
  // Kept in step with `extra`, because choose_tag_mode pairs the two lists by index.
  std::vector<PageManagementCheck> extra_checks;
  extra_checks.reserve(extra.size());
  for (const LoadedSource& s : extra) {
    extra_checks.push_back(check_page_management(s.document, s.byte_length));
    if (extra_checks.back().refusal) return fail(organise_error(*extra_checks.back().refusal));
  }

  std::map<std::string, uint64_t> page_counts;
  {
    // Unlike collect_page_refs above, this reading of the page tree can fail with a message. Its
    // count is the one validate_plan later measures page indices against.
    auto refs = page_refs_checked(primary);
    if (!refs.ok()) return fail(damaged(refs.error().message, pp));
    if (primary_pages > kMaxManagedPages) return fail(damaged(kManagedPages, pp));
    page_counts[kPrimaryKey] = refs->size();
  }
  std::vector<uint64_t> extra_counts;
  for (const LoadedSource& s : extra) {
    auto refs = page_refs_checked(s.document);
    if (!refs.ok()) return fail(damaged(refs.error().message, pp));
    if (refs->size() > kMaxManagedPages) return fail(damaged(kManagedPages, pp));
    extra_counts.push_back(refs->size());
  }

  // Only noted here. The refusal comes further down, so plan and size errors are reported ahead of
  // it.
  bool broken = primary.broken_offsets;
  for (const LoadedSource& s : extra) broken = broken || s.document.broken_offsets;

  TARVIK_ASSIGN(std::vector<PlanPage> plan, parse_organise_plan(request, primary_pages, extra, pp));
  // A plan can be longer than its sources because pages may repeat and blanks may be added, so its
  // length has limits of its own.
  if (plan.empty() || plan.size() > kMaxPlanPages) return fail(damaged(kKeepPagesMessage, pp));
  if (plan.size() > limits.max_pages) return fail(page_limit_error(kJob, limits.max_pages, plan.size()));

  uint64_t total = primary_length;
  // A sum that wraps comes out smaller than `total` and is pinned to the largest value, which is
  // certain to exceed the cap. Every length is at least 1 here, so a pinned total stays pinned.
  for (const LoadedSource& s : extra) total = total + s.byte_length < total ? UINT64_MAX : total + s.byte_length;
  if (total > kMaxCombinedBytes) return fail(damaged("The combined input PDFs must be smaller than 300 MB.", pp));
  if (broken) return fail(damaged(kNeedsRepair, pp));

  // A count enters the map only once its key is known to be new. With two sources both keyed "a",
  // the second finds the first one's entry and is refused instead of replacing its count.
  for (size_t i = 0; i < extra.size(); ++i) {
    const std::string& key = extra[i].key;
    if (key.empty() || key == kPrimaryKey || key == kBlankKey || page_counts.count(key))
      return fail(damaged("Choose a unique source PDF.", pp));
    page_counts[key] = extra_counts[i];
  }

  OrganiseResult result;
  result.changed = {"page_tree", "page_order_or_rotation"};
  result.page_count = plan.size();

  if (extra.empty() && plan.size() == primary_pages && is_identity_plan(plan) && primary_check.tagged) {
    TARVIK_ASSIGN(result.bytes, rotate_only(primary, plan, pp));
    result.dropped = dropped_items_report(primary_check, primary_pages, plan, std::nullopt);
  } else {
    // Chosen before the plan is validated, so a refusal over tags is reported ahead of a bad page
    // index or blank size.
    TARVIK_ASSIGN(TagMode mode, choose_tag_mode(primary_check, primary_pages, plan, extra, extra_checks, pp));
    TARVIK_TRY(validate_plan(plan, page_counts, pp));
    // Both pointers lead into primary_check, which outlives the executor call, and not into the
    // document that is moved away. Null tells the executor that the census or the model cannot be
    // relied on.
    const StructureCensus* census = primary_check.census.analysable ? &primary_check.census : nullptr;
    const StructureModel* model = primary_check.model_consistent ? &primary_check.structure_model : nullptr;
    TARVIK_ASSIGN(result.bytes,
                  execute_organise_plan(std::move(primary), std::move(extra), plan, mode, census, model, pp));
    result.dropped = dropped_items_report(primary_check, primary_pages, plan, mode);
  }

  // The output size is known only after writing, so this limit comes last, and a result over it is
  // discarded.
  if (result.bytes.size() > limits.max_output_bytes)
    return fail(byte_limit_error(kJob, "maxOutputBytes", limits.max_output_bytes, result.bytes.size()));
  return result;
}

}  // namespace tarvik
