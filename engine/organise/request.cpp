/*
 * Turns the job's JSON options into a request and later, when the primary's page count is known,
 * the request into an ordered list of output pages. Reading comes first and opens no document: a
 * malformed page entry fails there as INVALID_INPUT, while an unusable action, rotation or number
 * list is dropped or replaced. Planning prefers an explicit page list to the action and refuses a
 * list with too few or too many entries. A bad page number or rotation does not stop planning; it
 * is stored as pending_error on the page concerned.
 */
#include "organise/request.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <set>
#include <string_view>

#include "page/page.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "organisePages";

// A whole number (written without fraction or exponent) in the signed 64-bit range.
std::optional<int64_t> whole_i64(const JsonValue& v) {
  // An unsigned value can reach 2^64 - 1, hence the upper bound on that kind: 9223372036854775808
  // gives nothing instead of wrapping to a negative number.
  if (v.kind() == JsonValue::Kind::NegInt) return v.as_int();
  if (v.kind() == JsonValue::Kind::UInt && v.as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v.as_uint());
  return std::nullopt;
}

// The value of the first key the object has, whatever its kind.
const JsonValue* first_present(const JsonValue& obj, std::initializer_list<std::string_view> keys) {
  // The order of `keys` is the priority, not the order in the object. A present key with an
  // unusable value still wins: {"rotation":"90","rotate":90} yields the string, and the request
  // ends up with no rotation.
  for (std::string_view k : keys)
    if (const JsonValue* v = obj.find(k)) return v;
  return nullptr;
}

EngineError invalid_page_spec() {
  return simple_job_error(JobErrorCode::INVALID_INPUT, kJob, std::string("Invalid page specification in pages[]."));
}

// A missing, non-string or empty value and "original" all mean the primary. The match is
// case-sensitive, so "Original" stays as the key of an extra source.
std::string source_key_of(const JsonValue* value) {
  if (!value || !value->is_string()) return kPrimaryKey;
  const std::string& s = value->as_string();
  if (s.empty() || s == "original") return kPrimaryKey;
  return s;
}

// Reads one plan element, leaving the struct's defaults where a value is absent or of an unusable
// kind. Whether the source and page exist is not checked, as no page count is known at this point.
EngineResult<PlanPageSpec> read_plan_page(const JsonValue& el) {
  if (!el.is_object()) return fail(invalid_page_spec());
  PlanPageSpec spec;
  spec.source_key = source_key_of(first_present(el, {"sourceId", "sourceKey", "source"}));

  // A blank page has no source page, so its page fields are not read: {"source":"blank","page":0}
  // is accepted although page 0 fails for other sources.
  if (spec.source_key != kBlankKey) {
    const JsonValue* index = el.find("pageIndex");
    // A whole pageIndex is 0-based and decides alone; a negative one fails even beside a good
    // "page". With a fraction or another kind the 1-based keys are tried:
    // {"pageIndex":2.5,"page":3} gives index 2.
    if (index && index->kind() == JsonValue::Kind::UInt) {
      spec.page_index = index->as_uint();
    } else if (index && index->kind() == JsonValue::Kind::NegInt) {
      return fail(invalid_page_spec());
    } else if (const JsonValue* page = first_present(el, {"page", "sourcePageNumber", "pageNumber"})) {
      // 1-based here; a fraction (2.0 included) or another kind means the first page.
      if (page->kind() == JsonValue::Kind::UInt) {
        // Zero must be refused before the subtraction, which would wrap to 2^64 - 1.
        if (page->as_uint() == 0) return fail(invalid_page_spec());
        spec.page_index = page->as_uint() - 1;
      } else if (page->kind() == JsonValue::Kind::NegInt) {
        return fail(invalid_page_spec());
      }
    }
  }

  // Any whole number, taken modulo 2^32 as a signed 32-bit value.
  if (const JsonValue* rot = first_present(el, {"rotationDelta", "rotation", "rotate"})) {
    // Casting through unsigned types keeps the low 32 bits without signed overflow: 4294967386 is
    // 2^32 + 90 and becomes 90. A fraction or string leaves the rotation at 0.
    if (rot->kind() == JsonValue::Kind::UInt)
      spec.rotation = static_cast<int32_t>(static_cast<uint32_t>(rot->as_uint()));
    else if (rot->kind() == JsonValue::Kind::NegInt)
      spec.rotation = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rot->as_int())));
  }

  // Numbers are taken as they come, negative ones included. Another kind leaves the field empty,
  // and planning then fills in 612 or 792.
  if (const JsonValue* w = el.find("width"); w && w->is_number()) spec.width = w->as_double();
  if (const JsonValue* h = el.find("height"); h && h->is_number()) spec.height = h->as_double();
  return spec;
}

EngineError keep_pages_error(bool password_provided) {
  return job_error(JobErrorCode::DAMAGED, kJob, kKeepPagesMessage, password_provided);
}

// C++ gives a remainder the sign of the dividend, so 360 is added before the second modulo: -450 %
// 360 is -90, which becomes 270.
int64_t positive_mod_360(int64_t v) { return ((v % 360) + 360) % 360; }

bool is_quarter_turn(int64_t m) { return m == 0 || m == 90 || m == 180 || m == 270; }

PlanPage primary_page(uint64_t index) {
  PlanPage p;
  p.page_index = index;
  return p;
}

}  // namespace

std::optional<std::vector<int64_t>> parse_page_numbers(const JsonValue* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<int64_t> out;
  out.reserve(value->size());
  for (const JsonValue& item : value->items()) {
    auto n = whole_i64(item);
    // One bad element replaces the whole list instead of being skipped. [1,2.5] becomes [-1], so
    // "extract" gives a single page with a pending error and "delete" removes nothing.
    if (!n) return std::vector<int64_t>{-1};
    out.push_back(*n);
  }
  return out;
}

EngineResult<OrganiseRequest> read_organise_request(const JsonValue& options, Bytes primary,
                                                    std::vector<ExtraSource> extra_sources,
                                                    std::optional<std::string> password) {
  OrganiseRequest req;
  req.primary_bytes = std::move(primary);
  req.extra_sources = std::move(extra_sources);
  req.password = std::move(password);
  if (!options.is_object()) return req;

  if (const JsonValue* plan = first_present(options, {"plan", "pages"})) {
    if (!plan->is_array())
      return fail(simple_job_error(JobErrorCode::INVALID_INPUT, kJob, std::string("pages must be an array.")));
    std::vector<PlanPageSpec> specs;
    specs.reserve(plan->size());
    for (const JsonValue& el : plan->items()) {
      TARVIK_ASSIGN(PlanPageSpec spec, read_plan_page(el));
      specs.push_back(std::move(spec));
    }
    // Set for an empty list too, so that parse_organise_plan refuses it instead of falling back to
    // the action.
    req.plan_pages = std::move(specs);
  }

  if (const JsonValue* action = options.find("action"); action && action->is_string()) req.action = action->as_string();
  req.page_numbers = parse_page_numbers(options.find("pageNumbers"));
  req.order = parse_page_numbers(options.find("order"));
  if (const JsonValue* rot = first_present(options, {"rotation", "rotate", "angle"})) req.rotation = whole_i64(*rot);
  return req;
}

std::vector<PlanPage> identity_plan(uint64_t primary_pages) {
  std::vector<PlanPage> plan;
  // The reservation stops at 10,000 entries, so a huge page count does not decide the first
  // allocation; a longer plan still grows in the loop.
  plan.reserve(static_cast<size_t>(std::min<uint64_t>(primary_pages, kMaxPlanPages * 2)));
  for (uint64_t i = 0; i < primary_pages; ++i) plan.push_back(primary_page(i));
  return plan;
}

EngineResult<std::vector<std::optional<uint64_t>>> page_number_indices(const std::vector<int64_t>& numbers,
                                                                       uint64_t primary_pages, bool password_provided) {
  // The limit counts entries, repeats included, not distinct pages.
  if (numbers.empty() || numbers.size() > kMaxPlanPages) return fail(keep_pages_error(password_provided));
  std::vector<std::optional<uint64_t>> out;
  out.reserve(numbers.size());
  for (int64_t v : numbers) {
    if (v >= 1 && static_cast<uint64_t>(v) <= primary_pages)
      out.push_back(static_cast<uint64_t>(v - 1));
    else
      out.push_back(std::nullopt);
  }
  return out;
}

std::vector<PlanPage> plan_from_indices(const std::vector<std::optional<uint64_t>>& indices) {
  std::vector<PlanPage> plan;
  plan.reserve(indices.size());
  for (const auto& index : indices) {
    // An unusable number gets index 0 as a placeholder, which means nothing without the pending
    // error set beside it.
    PlanPage p = primary_page(index.value_or(0));
    if (!index) p.pending_error = kPageNumbersMessage;
    plan.push_back(std::move(p));
  }
  return plan;
}

std::vector<PlanPage> plan_without_pages(const std::vector<int64_t>& numbers, uint64_t primary_pages) {
  std::set<int64_t> removed(numbers.begin(), numbers.end());
  std::vector<PlanPage> plan;
  for (uint64_t i = 0; i < primary_pages; ++i) {
    // The bound is tested before the cast to int64_t. Repeated numbers and numbers that match no
    // page have no effect on the result.
    if (i + 1 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
        removed.count(static_cast<int64_t>(i + 1)))
      continue;
    plan.push_back(primary_page(i));
  }
  return plan;
}

bool is_identity_plan(const std::vector<PlanPage>& plan) {
  for (size_t i = 0; i < plan.size(); ++i) {
    // Rotation, size and pending error are not compared, so a plan that turns pages still counts
    // as identity. So does an empty plan or one that stops before the primary's last page; a
    // caller that cares must compare these itself.
    if (plan[i].source_key != kPrimaryKey || plan[i].page_index != i) return false;
  }
  return true;
}

EngineResult<std::vector<PlanPage>> parse_organise_plan(const OrganiseRequest& request, uint64_t primary_pages,
                                                        const std::vector<LoadedSource>& sources,
                                                        bool password_provided) {
  if (request.plan_pages) {
    const std::vector<PlanPageSpec>& specs = *request.plan_pages;
    if (specs.empty() || specs.size() > kMaxPlanPages) return fail(keep_pages_error(password_provided));
    std::vector<PlanPage> plan;
    plan.reserve(specs.size());
    for (const PlanPageSpec& spec : specs) {
      PlanPage p;
      p.source_key = spec.source_key.empty() || spec.source_key == "original" ? kPrimaryKey : spec.source_key;
      p.page_index = spec.page_index;
      p.width = spec.width.value_or(612);
      p.height = spec.height.value_or(792);
      int64_t m = positive_mod_360(spec.rotation);
      if (is_quarter_turn(m)) {
        p.rotation = static_cast<int32_t>(m);
      } else {
        // The value is kept unreduced beside the error: 45 stays 45, while 630 took the other
        // branch and became 270.
        p.rotation = spec.rotation;
        p.pending_error = kRotationMessage;
      }
      plan.push_back(std::move(p));
    }
    return plan;
  }

  const std::string action = request.action.value_or("reorder");
  if (action == "reorder") {
    if (request.order && !request.order->empty()) {
      TARVIK_ASSIGN(auto indices, page_number_indices(*request.order, primary_pages, password_provided));
      return plan_from_indices(indices);
    }
    return identity_plan(primary_pages);
  }
  if (action == "reverse") {
    std::vector<PlanPage> plan = identity_plan(primary_pages);
    std::reverse(plan.begin(), plan.end());
    return plan;
  }
  if (action == "delete") {
    if (request.page_numbers && !request.page_numbers->empty()) {
      // Deleting fails when no page would remain; an absent or empty list deletes nothing.
      std::vector<PlanPage> plan = plan_without_pages(*request.page_numbers, primary_pages);
      if (plan.empty()) return fail(keep_pages_error(password_provided));
      return plan;
    }
    return identity_plan(primary_pages);
  }
  if (action == "extract") {
    // An absent list is passed on as an empty one, which page_number_indices refuses: extract has
    // no default selection, unlike delete and reorder.
    TARVIK_ASSIGN(auto indices, page_number_indices(request.page_numbers.value_or(std::vector<int64_t>{}),
                                                    primary_pages, password_provided));
    return plan_from_indices(indices);
  }
  if (action == "merge") {
    std::vector<PlanPage> plan = identity_plan(primary_pages);
    // Extra sources follow the primary in the order of the vector, each with its page indices
    // starting again at 0.
    for (const LoadedSource& source : sources) {
      size_t count = collect_page_refs(source.document).size();
      for (size_t i = 0; i < count; ++i) {
        PlanPage p;
        p.source_key = source.key;
        p.page_index = i;
        plan.push_back(std::move(p));
      }
    }
    return plan;
  }
  if (action == "rotate") {
    int64_t c = request.rotation.value_or(90);
    int64_t m = positive_mod_360(c);
    bool valid = is_quarter_turn(m);
    if (valid) c = m;
    std::set<int64_t> selected;
    bool all = !request.page_numbers || request.page_numbers->empty();
    if (!all) selected.insert(request.page_numbers->begin(), request.page_numbers->end());
    std::vector<PlanPage> plan = identity_plan(primary_pages);
    for (size_t i = 0; i < plan.size(); ++i) {
      // The selection holds 1-based numbers. A wrong rotation marks the selected pages alone, so
      // 45 with pageNumbers [99] on a three-page document leaves a plan without errors.
      if (!all && !selected.count(static_cast<int64_t>(i + 1))) continue;
      plan[i].rotation = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(c)));
      if (!valid) plan[i].pending_error = kRotationMessage;
    }
    return plan;
  }
  // An unknown action keeps the pages as they are. Names are case-sensitive, so "Rotate" ends here
  // too.
  return identity_plan(primary_pages);
}

}  // namespace tarvik
