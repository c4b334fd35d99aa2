// The JSON reader on arbitrary text and what follows a parse: the value written back and
// read again must be the same value (a fraction written without a point may come back as
// an integer of the same value; non-finite fractions come back as null) and must write the
// same text; equality must hold of a value and its copy. The value then meets every job
// contract as options and as report, through the validator and the contract checks, and,
// for small inputs, serves as a schema of its own.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "job/checks.h"
#include "job/contracts.h"
#include "job/pages.h"
#include "job/validator.h"
#include "lib/json.h"

namespace {

using namespace tarvik;
using Kind = JsonValue::Kind;

void check(bool ok) {
  if (!ok) std::abort();
}

// `back` is what reading the written form of `v` gave.
bool same_after_round_trip(const JsonValue& v, const JsonValue& back) {
  if (v.is_double()) {
    double d = v.as_double();
    if (!std::isfinite(d)) return back.is_null();
    if (!back.is_number() || back.as_double() != d) return false;
    return back.is_double() || d == std::trunc(d);
  }
  if (back.is_bytes() && v.is_object()) {
    // {"$bytes":[..., -0, 1.0]} is written with integers and read back packed.
    std::vector<JsonValue> items(back.byte_data().begin(), back.byte_data().end());
    return same_after_round_trip(v, JsonValue::object({{"$bytes", JsonValue::array(std::move(items))}}));
  }
  if (v.kind() != back.kind()) return false;
  switch (v.kind()) {
    case Kind::Array:
      for (size_t i = 0; i < v.size(); ++i)
        if (!same_after_round_trip(v[i], back[i])) return false;
      return v.size() == back.size();
    case Kind::Object:
      if (v.size() != back.size()) return false;
      for (size_t i = 0; i < v.size(); ++i) {
        if (v.members()[i].first != back.members()[i].first) return false;
        if (!same_after_round_trip(v.members()[i].second, back.members()[i].second)) return false;
      }
      return true;
    default: return v == back;
  }
}

// A report shaped as the router builds it: `ok` and `job` first.
JsonValue as_report(const JsonValue& v, std::string_view job) {
  JsonValue report = JsonValue::object();
  report.append("ok", true);
  report.append("job", std::string(job));
  if (v.is_object()) {
    for (const auto& [key, value] : v.members()) report.set(key, value);
  }
  return report;
}

// Built in code on each call; the fuzzer builds them once.
const std::vector<std::pair<std::string_view, JobContract>>& contracts() {
  static const auto all = [] {
    std::vector<std::pair<std::string_view, JobContract>> out;
    for (std::string_view job : contracted_job_names()) {
      std::optional<JobContract> contract = job_contract(job);
      check(contract.has_value());
      out.emplace_back(job, std::move(*contract));
    }
    return out;
  }();
  return all;
}

// Every contract's schemas; the full checks (which build their contract on each call) for
// one job chosen by the input.
void against_contracts(const JsonValue& v, size_t pick) {
  const auto& all = contracts();
  for (const auto& [job, contract] : all) {
    (void)validate_schema(v, contract.input, "input");
    (void)validate_schema(v, contract.result, "output");
    (void)validate_schema(as_report(v, job), contract.result, "output");
  }
  std::string_view job = all[pick % all.size()].first;
  (void)check_job_input(job, 1000, v, 1u << 20);
  (void)check_job_output(job, as_report(v, job), std::nullopt, 1u << 20, 1u << 20, false);
  (void)read_pages_option(v, 20, job);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  JsonParseOptions packed;
  JsonParseOptions plain;
  plain.pack_bytes = false;
  JsonParseOptions shallow;
  shallow.max_depth = 8;
  (void)json_parse(text, shallow);
  auto parsed_plain = json_parse(text, plain);
  auto parsed = json_parse(text, packed);
  check(parsed.ok() == parsed_plain.ok());
  if (!parsed.ok()) return 0;
  const JsonValue& v = *parsed;
  check(v == *parsed_plain);

  std::string written = v.serialize();
  auto back = json_parse(written, packed);
  check(back.ok());
  check(same_after_round_trip(v, *back));
  check(back->serialize() == written);
  check(parsed_plain->serialize() == written);

  JsonValue copy = v;
  check(copy == v && json_values_equal(copy, v));
  (void)json_byte_size(v);

  against_contracts(v, size);
  // A schema from the input costs up to its size times the instance's; only small ones.
  if (size <= 4096) {
    (void)validate_schema(v, v, "input");
    if (v.is_array() && v.size() == 2) (void)validate_schema(v[0], v[1], "input");
  }
  return 0;
}
