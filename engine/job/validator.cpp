/*
 * Checks JSON values against a small set of JSON Schema keywords and measures how large a value
 * is. validate_schema handles the keywords that apply to any value, then hands over to a helper
 * chosen by type; the array and object helpers call back into it with a longer path and a depth
 * one higher. The first failure travels up unchanged, carrying the path of the offending value.
 * Inside oneOf, a branch's mismatch is merely counted, while an exceeded nesting limit still ends
 * the validation. schema_error_to_job_error later maps that distinction to a job error code.
 */
#include "job/validator.h"

#include <cmath>
#include <limits>

#include "assets/assets.h"
#include "lib/utf8.h"

namespace tarvik {

namespace {

// With the path job.pages[2] and the text \"must be an array\", the message is \"job.pages[2]:
// must be an array\".
SchemaResult failure_at(std::string_view path, std::string_view text) {
  SchemaFailure f;
  f.message.reserve(path.size() + 2 + text.size());
  f.message.append(path);
  f.message += ": ";
  f.message.append(text);
  return fail(std::move(f));
}

// The key is joined on directly, so the text must bring its own trailing space, as \"missing \"
// and \"unknown field \" do.
SchemaResult failure_at(std::string_view path, std::string_view text, std::string_view key) {
  std::string t(text);
  t += key;
  return failure_at(path, t);
}

std::string child_path(std::string_view path, std::string_view key) {
  std::string p;
  p.reserve(path.size() + 1 + key.size());
  p.append(path);
  p.push_back('.');
  p.append(key);
  return p;
}

std::string index_path(std::string_view path, size_t index) {
  std::string p(path);
  p.push_back('[');
  p += std::to_string(index);
  p.push_back(']');
  return p;
}

// A count keyword (minItems, maxLength, ...) counts only as a non-negative integer.
const JsonValue* count_keyword(const JsonValue& schema, std::string_view key) {
  const JsonValue* v = schema.find(key);
  return v && v->kind() == JsonValue::Kind::UInt ? v : nullptr;
}

// A keyword that is absent or not a number gives the fallback. Callers pass an infinity for a
// bound that should then never apply.
double number_keyword(const JsonValue& schema, std::string_view key, double fallback) {
  const JsonValue* v = schema.find(key);
  return v && v->is_number() ? v->as_double() : fallback;
}

SchemaResult validate_array(const JsonValue& instance, const JsonValue& schema, std::string_view path, unsigned depth) {
  if (!instance.is_array()) return failure_at(path, "must be an array");
  uint64_t n = instance.size();
  const JsonValue* min_items = count_keyword(schema, "minItems");
  const JsonValue* max_items = count_keyword(schema, "maxItems");
  // Both bounds are inclusive. They are tested before the elements, so an array of the wrong
  // length fails without being walked.
  if ((min_items && n < min_items->as_uint()) || (max_items && n > max_items->as_uint()))
    return failure_at(path, "array length out of range");
  const JsonValue* items = schema.find("items");
  if (!items) return {};
  for (size_t i = 0; i < instance.size(); ++i) {
    SchemaResult r = validate_schema(instance[i], *items, index_path(path, i), depth + 1);
    if (!r.ok()) return r;
  }
  return {};
}

SchemaResult validate_number(const JsonValue& instance, const JsonValue& schema, std::string_view path, bool integer) {
  if (!instance.is_number()) return failure_at(path, "must be a finite number");
  double v = instance.as_double();
  // Decided by value, not by the JSON kind: 3.0 passes as an integer and 2.5 does not. NaN fails
  // too, since it differs from its own truncation, and an infinity fails the magnitude test.
  if (integer && (v != std::trunc(v) || std::fabs(v) > kSchemaMaxSafeInteger))
    return failure_at(path, "must be a finite number");
  double minimum = number_keyword(schema, "minimum", -std::numeric_limits<double>::infinity());
  double maximum = number_keyword(schema, "maximum", std::numeric_limits<double>::infinity());
  if (v < minimum || v > maximum) return failure_at(path, "number out of range");
  // Here the bound itself is refused: with exclusiveMinimum 0, the value 0 fails and 0.5 passes. A
  // value that is not a number, such as true, is ignored.
  if (const JsonValue* ex = schema.find("exclusiveMinimum"); ex && ex->is_number() && v <= ex->as_double())
    return failure_at(path, "number out of range");
  return {};
}

SchemaResult validate_string(const JsonValue& instance, const JsonValue& schema, std::string_view path) {
  if (!instance.is_string()) return failure_at(path, "must be a string");
  // Length is measured in UTF-16 units, not bytes or characters. One character above U+FFFF takes
  // four bytes in UTF-8 and counts as 2, so a maxLength of 1 refuses it.
  uint64_t units = utf16_units_of_utf8(instance.as_string());
  const JsonValue* min_length = count_keyword(schema, "minLength");
  const JsonValue* max_length = count_keyword(schema, "maxLength");
  // A schema without a usable maxLength still gets a limit, so no value of type string passes with
  // unbounded length.
  uint64_t max = max_length ? max_length->as_uint() : kSchemaDefaultMaxLength;
  if ((min_length && units < min_length->as_uint()) || units > max)
    return failure_at(path, "string length out of range");
  if (const JsonValue* pattern = schema.find("pattern"); pattern && pattern->is_string())
    if (!matches_colour_pattern(pattern->as_string(), instance.as_string()))
      return failure_at(path, "invalid string format");
  return {};
}

SchemaResult validate_object(const JsonValue& instance, const JsonValue& schema, std::string_view path,
                             unsigned depth) {
  // A binary value may be written as an object, {\"$bytes\":[...]}, so the object test alone would
  // let it through.
  if (!instance.is_object() || is_binary_json(instance)) return failure_at(path, "must be an object");
  // Runs before the members are looked at, so a missing key is reported ahead of a bad value in
  // another one.
  if (const JsonValue* required = schema.find("required"); required && required->is_array()) {
    for (const JsonValue& name : required->items())
      if (name.is_string() && !instance.contains(name.as_string()))
        return failure_at(path, "missing ", name.as_string());
  }
  const JsonValue* properties = schema.find("properties");
  // Treated as absent when it is not an object; each member then falls to additionalProperties.
  if (properties && !properties->is_object()) properties = nullptr;
  const JsonValue* additional = schema.find("additionalProperties");
  for (const JsonMember& entry : instance.members()) {
    const JsonValue* property = properties ? properties->find(entry.first) : nullptr;
    if (property) {
      SchemaResult r = validate_schema(entry.second, *property, child_path(path, entry.first), depth + 1);
      if (!r.ok()) return r;
    } else if (additional) {
      // For a member that properties does not list, false refuses it and an object is the schema
      // it must meet. With true, or without the keyword, it is accepted unexamined.
      if (additional->is_bool() && !additional->as_bool()) return failure_at(path, "unknown field ", entry.first);
      if (additional->is_object()) {
        SchemaResult r = validate_schema(entry.second, *additional, child_path(path, entry.first), depth + 1);
        if (!r.ok()) return r;
      }
    }
  }
  return {};
}

}  // namespace

SchemaResult validate_schema(const JsonValue& instance, const JsonValue& schema, std::string_view path,
                             unsigned depth) {
  // Comes first so that recursion stops whatever the schema holds. The limit flag sets this
  // failure apart from a mismatch, which oneOf and schema_error_to_job_error rely on.
  if (depth > kSchemaMaxDepth) return fail(SchemaFailure{true, "Schema nesting limit exceeded."});
  if (!schema.is_object()) return {};

  // The presence of the key decides, not its value, and the schema's other keywords are not read.
  if (schema.contains("x-binary")) {
    if (is_binary_json(instance)) return {};
    return failure_at(path, "must be binary data");
  }

  if (const JsonValue* one_of = schema.find("oneOf"); one_of && one_of->is_array()) {
    size_t passed = 0;
    for (const JsonValue& branch : one_of->items()) {
      // A branch uses up one level of depth although the instance and path stay the same, so
      // nested oneOf schemas are bounded too.
      SchemaResult r = validate_schema(instance, branch, path, depth + 1);
      if (r.ok()) {
        ++passed;
      } else if (r.error().limit) {
        // Counting this as a mismatch would let another branch pass and hide that the limit was
        // reached.
        return r;
      }
    }
    // Two matching branches fail just as none does. Either way the result is final, and keywords
    // beside oneOf are not read.
    if (passed == 1) return {};
    return failure_at(path, "does not match exactly one permitted shape");
  }

  // A match on const or enum does not end the check; the type keyword below must hold as well.
  if (const JsonValue* c = schema.find("const"); c && !json_values_equal(*c, instance))
    return failure_at(path, "unexpected constant");

  if (const JsonValue* e = schema.find("enum"); e && e->is_array()) {
    bool found = false;
    for (const JsonValue& option : e->items()) {
      if (json_values_equal(option, instance)) {
        found = true;
        break;
      }
    }
    if (!found) return failure_at(path, "unexpected value");
  }

  const JsonValue* type = schema.find("type");
  // Without a type, const and enum were the whole check. Bounds such as minimum or maxItems take
  // effect just through the type that reads them.
  if (!type || !type->is_string()) return {};
  const std::string& t = type->as_string();
  if (t == "boolean") return instance.is_bool() ? SchemaResult() : failure_at(path, "must be a boolean");
  if (t == "array") return validate_array(instance, schema, path, depth);
  if (t == "integer") return validate_number(instance, schema, path, true);
  if (t == "number") return validate_number(instance, schema, path, false);
  if (t == "string") return validate_string(instance, schema, path);
  if (t == "object") return validate_object(instance, schema, path, depth);
  return {};
}

bool json_values_equal(const JsonValue& a, const JsonValue& b) {
  // JsonValue's own equality has exactly these rules (a packed byte array equals its
  // {"$bytes":[...]} form, which is the same JSON).
  return a == b;
}

bool matches_colour_pattern(std::string_view pattern, std::string_view candidate) {
  // The pattern is compared as text, not run as a regular expression. This one is enforced by hand
  // below; with another pattern every candidate matches.
  if (pattern != "^#[0-9a-fA-F]{6}$") return true;
  // One # and six digits make 7 characters: #1a2B3c passes, while #12345 has 6 and fails.
  if (candidate.size() != 7 || candidate[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    char c = candidate[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Adds up the payload of the scalar values; keys and punctuation count nothing. For
// {\"a\":[1,\"hé\"]} the number gives 8 bytes and the string 3 bytes and 2 chars, so the total is
// 11 bytes and 2 chars.
JsonByteSize json_byte_size(const JsonValue& value) {
  // Iterative: report values can nest as deep as their producer made them.
  JsonByteSize total;
  std::vector<const JsonValue*> stack{&value};
  while (!stack.empty()) {
    const JsonValue* v = stack.back();
    stack.pop_back();
    switch (v->kind()) {
      case JsonValue::Kind::Null: break;
      case JsonValue::Kind::Bool: total.bytes += 1; break;
      case JsonValue::Kind::UInt:
      case JsonValue::Kind::NegInt:
      case JsonValue::Kind::Double: total.bytes += 8; break;
      case JsonValue::Kind::String:
        total.bytes += v->as_string().size();
        total.chars += utf16_units_of_utf8(v->as_string());
        break;
      case JsonValue::Kind::Bytes: total.bytes += v->byte_data().size(); break;
      case JsonValue::Kind::Raw:  // counted as its text, escapes and all
        total.bytes += v->raw_text().size();
        total.chars += utf16_units_of_utf8(v->raw_text());
        break;
      case JsonValue::Kind::Array:
        // The stack holds pointers into the value, so nothing is copied. Items are popped in
        // reverse, which does not change a sum.
        for (const JsonValue& item : v->items()) stack.push_back(&item);
        break;
      case JsonValue::Kind::Object:
        if (is_binary_json(*v)) {
          // The length of the array is the byte count. Walking it like other arrays would charge 8
          // bytes for each element.
          total.bytes += v->members()[0].second.size();
          break;
        }
        for (const JsonMember& m : v->members()) stack.push_back(&m.second);
        break;
    }
  }
  return total;
}

// The limit flag alone picks the code, and the message is moved on unchanged. Reaching the nesting
// limit gives LIMIT_EXCEEDED, while a value that does not fit the schema gives UNSUPPORTED.
EngineError schema_error_to_job_error(std::string_view job, SchemaFailure&& failure, bool password_provided) {
  return job_error(failure.limit ? JobErrorCode::LIMIT_EXCEEDED : JobErrorCode::UNSUPPORTED, job,
                   std::move(failure.message), password_provided);
}

}  // namespace tarvik
