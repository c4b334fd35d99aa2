// organisePages: the options become an OrganiseRequest before anything is opened, so a
// malformed plan is refused without touching the documents.
#include "dispatch/organise_pages.h"

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace tarvik {
namespace {

constexpr std::string_view kJob = "organisePages";

// Integers that fit 64 signed bits; a larger non-negative number does not count.
std::optional<int64_t> as_i64(const JsonValue& v) {
  if (v.kind() == JsonValue::Kind::NegInt) return v.as_int();
  if (v.kind() == JsonValue::Kind::UInt && v.as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v.as_uint());
  return std::nullopt;
}

// The value of the first key the object has, whatever its kind.
const JsonValue* first_present(const JsonValue& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (const JsonValue* v = obj.find(k)) return v;
  return nullptr;
}

EngineError invalid_page_spec() {
  return simple_job_error(JobErrorCode::INVALID_INPUT, kJob, std::string("Invalid page specification in pages[]."));
}

EngineResult<PlanPageSpec> read_plan_page(const JsonValue& el) {
  if (!el.is_object()) return fail(invalid_page_spec());
  PlanPageSpec spec;

  spec.source = "primary";
  const JsonValue* source = first_present(el, {"sourceId", "source", "sourceKey"});
  if (source && source->is_string() && !source->as_string().empty() && source->as_string() != "original")
    spec.source = source->as_string();

  if (spec.source != "blank") {
    const JsonValue* index = el.find("pageIndex");
    if (index && index->kind() == JsonValue::Kind::UInt) {
      spec.page_index = index->as_uint();
    } else if (index && index->kind() == JsonValue::Kind::NegInt) {
      return fail(invalid_page_spec());
    } else if (const JsonValue* page = first_present(el, {"page", "sourcePageNumber", "pageNumber"})) {
      // 1-based here; fractions, texts and oversized numbers fall back to the first page.
      if (auto n = as_i64(*page)) {
        if (*n <= 0) return fail(invalid_page_spec());
        spec.page_index = static_cast<uint64_t>(*n - 1);
      }
    }
  }

  if (const JsonValue* rot = first_present(el, {"rotationDelta", "rotation", "rotate"}))
    if (auto n = as_i64(*rot)) spec.rotation = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*n)));

  if (const JsonValue* w = el.find("width"); w && w->is_number()) spec.width = w->as_double();
  if (const JsonValue* h = el.find("height"); h && h->is_number()) spec.height = h->as_double();
  return spec;
}

}  // namespace

std::optional<std::vector<int64_t>> parse_page_numbers(const JsonValue* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<int64_t> out;
  out.reserve(value->size());
  for (const JsonValue& item : value->items()) {
    auto n = as_i64(item);
    if (!n) return std::vector<int64_t>{-1};
    out.push_back(*n);
  }
  return out;
}

EngineResult<OrganiseRequest> read_organise_request(const JsonValue& options, std::vector<uint8_t> primary,
                                                    std::vector<ExtraSource> extra_sources,
                                                    std::optional<std::string> password) {
  OrganiseRequest req;
  req.primary = std::move(primary);
  req.extra_sources = std::move(extra_sources);
  req.password = std::move(password);
  if (!options.is_object()) return req;

  if (const JsonValue* plan = first_present(options, {"plan", "pages"})) {
    if (!plan->is_array())
      return fail(simple_job_error(JobErrorCode::INVALID_INPUT, kJob, std::string("pages must be an array.")));
    req.plan.reserve(plan->size());
    for (const JsonValue& el : plan->items()) {
      TARVIK_ASSIGN(PlanPageSpec spec, read_plan_page(el));
      req.plan.push_back(std::move(spec));
    }
  }

  if (const JsonValue* action = options.find("action"); action && action->is_string()) req.action = action->as_string();
  req.page_numbers = parse_page_numbers(options.find("pageNumbers"));
  req.order = parse_page_numbers(options.find("order"));
  if (const JsonValue* rot = first_present(options, {"rotation", "rotate", "angle"})) req.rotation = as_i64(*rot);
  return req;
}

EngineResult<void> check_organise_request(JobContext& context) {
  JobRequest& r = context.request;
  EngineResult<OrganiseRequest> request =
      read_organise_request(r.options, std::move(r.input), std::move(r.extra_sources), context.password);
  if (!request.ok()) return std::move(request).failure();
  return {};
}

}  // namespace tarvik
