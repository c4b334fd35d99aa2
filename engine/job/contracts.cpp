/*
 * Builds, as JSON Schema values, the shapes that a contracted job's options and report must have.
 * A lookup by job name runs one builder, which wraps the job's own fields in two frames: a closed
 * one for the input and an open one for the result. check_job_input validates options against the
 * first, and check_job_output validates the report against the second. Small helpers at the top
 * produce the schema fragments, and nothing is cached, so each lookup returns a fresh pair. The
 * list of names at the end is kept by hand and has to match the lookup.
 */
#include "job/contracts.h"

#include <initializer_list>
#include <string>

namespace tarvik {

namespace {

using J = JsonValue;

// The elements of an initializer_list are const, so the vector copies them. A std::move at a call
// site only spares the copy into the list, not this one.
J obj(std::initializer_list<JsonMember> members) { return J::object(std::vector<JsonMember>(members)); }

// Serves both `required` lists and `enum` values. The order given is the order in the array.
J strings(std::initializer_list<const char*> values) {
  J a = J::array();
  for (const char* v : values) a.push_back(J(v));
  return a;
}

J type(const char* name) { return obj({{"type", name}}); }

// The bound is inclusive: integer_min(1) takes 1 and refuses 0, integer_min(0) takes 0 and refuses
// -1.
J integer_min(long long minimum) { return obj({{"type", "integer"}, {"minimum", minimum}}); }

// Refuses only the empty string; a single space passes.
J string_min1() { return obj({{"type", "string"}, {"minLength", 1}}); }

// Sets no length bounds, so an empty array passes.
J array_of(J items) { return obj({{"type", "array"}, {"items", std::move(items)}}); }

// Both bounds are inclusive, so equal bounds fix the length: with 4 and 4, an array of three or
// five items fails.
J bounded_array(long long min_items, long long max_items, J items) {
  return obj({{"type", "array"}, {"minItems", min_items}, {"maxItems", max_items}, {"items", std::move(items)}});
}

// Has no lower bound, so an empty list passes, unlike bounded_array(1, 10000, ...), which needs at
// least one item.
J capped_array(J items) { return obj({{"type", "array"}, {"maxItems", 10000}, {"items", std::move(items)}}); }

J string_enum(std::initializer_list<const char*> values) {
  return obj({{"type", "string"}, {"enum", strings(values)}});
}

// ---- shared pieces (each use gets its own copy) ----------------------------------

J binary_schema() { return obj({{"description", "Binary data (Uint8Array or ArrayBuffer)."}, {"x-binary", true}}); }

// None of the keys is required, so `{"limits":{}}` passes. A key that is given has to be an
// integer of at least 1, so 0 cannot be used to mean "no limit". The object is closed, and a
// misspelt key fails instead of being ignored.
J limits_schema() {
  J props = J::object();
  for (const char* key : {"maxInputBytes", "maxPages", "maxOutputBytes", "maxOutputChars", "maxRenderPixels",
                          "timeoutMs", "maxImages", "maxImagePixels", "maxDecodedPixels", "maxOccurrences"})
    props.append(key, integer_min(1));
  return obj({{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(props)}});
}

// A given list needs 1 to 10000 entries, each at least 1. Neither duplicates nor the document's
// page count are looked at here: [2,2] and [9999] both pass whatever the PDF holds.
J page_list_schema() { return bounded_array(1, 10000, integer_min(1)); }
J box_schema() { return bounded_array(4, 4, type("number")); }
J point_schema() { return bounded_array(2, 2, type("number")); }

// A closed object: `required`, `properties`, and no other keys.
J closed_object(J required, J properties) {
  // Each name in `required` has to be in `properties` too. Otherwise no object could pass: without
  // the key it is missing, with the key it is an unknown field.
  return obj({{"type", "object"},
              {"required", std::move(required)},
              {"properties", std::move(properties)},
              {"additionalProperties", false}});
}

// A reply needs a non-empty `id` and a `text`, which may be empty. `createdAt` is checked as a
// string only, not as a date.
J reply_schema() {
  return closed_object(strings({"id", "text"}), obj({{"id", string_min1()},
                                                     {"text", type("string")},
                                                     {"author", type("string")},
                                                     {"createdAt", type("string")}}));
}

// Both ends are included: 0 and 1 pass, 1.01 does not.
J number_unit_range() { return obj({{"type", "number"}, {"minimum", 0}, {"maximum", 1}}); }
// The bound itself is excluded: 0 fails, 0.01 passes.
J positive_number() { return obj({{"type", "number"}, {"exclusiveMinimum", 0}}); }

// One annotation shape: the nine common properties, then the shape's own.
J annotation_shape(std::initializer_list<JsonMember> own, std::initializer_list<const char*> required) {
  // The pattern is anchored at both ends and wants exactly six hex digits in either case:
  // "#1a2B3c" passes, "#fff" and "1a2B3c" do not.
  J props = obj({
      {"id", obj({{"type", "string"}, {"minLength", 1}, {"maxLength", 1000}})},
      {"pageNumber", integer_min(1)},
      {"colour", obj({{"type", "string"}, {"pattern", "^#[0-9a-fA-F]{6}$"}})},
      {"author", type("string")},
      {"createdAt", type("string")},
      {"modifiedAt", type("string")},
      {"note", type("string")},
      {"status", string_enum({"open", "resolved"})},
      {"replies", capped_array(reply_schema())},
  });
  // The shape is closed, so a property special to one kind has to come in through `own`; listing
  // it in `required` alone is not enough.
  for (const JsonMember& m : own) props.append(m.first, m.second);
  return closed_object(strings(required), std::move(props));
}

// `oneOf` accepts a value only when exactly one shape matches. That holds because each shape
// requires `kind` and no kind appears in two shapes. A new shape needs a kind of its own; if two
// shapes shared one, an annotation fitting both would be refused.
J annotation_schema() {
  J shapes = J::array();
  // One shape covers three kinds because their fields are the same. Each quad is exactly 8
  // numbers, so two marked lines make `quads` an array of two 8-number arrays, not one array of
  // 16.
  shapes.push_back(annotation_shape({{"kind", string_enum({"highlight", "underline", "strikeout"})},
                                     {"quads", bounded_array(1, 10000, bounded_array(8, 8, type("number")))},
                                     {"quotedText", type("string")},
                                     {"opacity", number_unit_range()}},
                                    {"id", "pageNumber", "colour", "kind", "quads", "quotedText", "opacity"}));
  // `opacity` is left out of the ink shape's `required`, so its schema names 1 as the default. The
  // highlight, underline and strikeout shape requires it and needs none.
  J ink_opacity = number_unit_range();
  ink_opacity.append("default", 1);
  // A path needs at least two points of two numbers each: [[0,0],[5,5]] passes as a path, [[0,0]]
  // does not.
  shapes.push_back(annotation_shape({{"kind", string_enum({"ink"})},
                                     {"paths", bounded_array(1, 10000, bounded_array(2, 40000, point_schema()))},
                                     {"width", positive_number()},
                                     {"opacity", ink_opacity}},
                                    {"id", "pageNumber", "colour", "kind", "paths", "width"}));
  shapes.push_back(annotation_shape({{"kind", string_enum({"comment"})}, {"at", point_schema()}},
                                    {"id", "pageNumber", "colour", "kind", "at"}));
  shapes.push_back(annotation_shape({{"kind", string_enum({"freeText"})},
                                     {"box", box_schema()},
                                     {"text", type("string")},
                                     {"fontSize", positive_number()}},
                                    {"id", "pageNumber", "colour", "kind", "box", "text", "fontSize"}));
  // `mark` is both a value of `kind` and the name of a field that picks the symbol. `text` stays
  // optional even when that field is "text".
  shapes.push_back(annotation_shape({{"kind", string_enum({"mark"})},
                                     {"mark", string_enum({"text", "cross", "check", "dot", "box", "line"})},
                                     {"box", box_schema()},
                                     {"text", type("string")}},
                                    {"id", "pageNumber", "colour", "kind", "mark", "box"}));
  shapes.push_back(annotation_shape({{"kind", string_enum({"signature"})},
                                     {"box", box_schema()},
                                     {"image", binary_schema()},
                                     {"imageType", obj({{"type", "string"}, {"const", "png"}})}},
                                    {"id", "pageNumber", "colour", "kind", "box", "image", "imageType"}));
  return obj({{"oneOf", std::move(shapes)}});
}

// ---- the two frames ------------------------------------------------------------------

struct Prop {
  // One field of a job, handed to input_schema or result_schema. `required` decides only whether
  // the name also enters the `required` list; an optional field is still checked against `schema`
  // when it is present.
  const char* name;
  J schema;
  bool required;
};

// For duplicatePages this gives `required` as bytes, pageNumbers and the properties as bytes,
// password, pageNumbers, limits. The frame is closed, so a new option has to be declared in its
// job's contract or check_job_input reports it as an unknown field. `assets` and `bytesPath` are
// not declared here and pass only because that function removes them first; it also always sets
// `bytes`, which meets the first requirement.
J input_schema(std::vector<Prop> own) {
  J required = strings({"bytes"});
  J props = obj({{"bytes", binary_schema()}, {"password", type("string")}});
  // `own` is taken by value and walked by non-const reference so that each schema can be moved
  // out.
  for (Prop& p : own) {
    if (p.required) required.push_back(J(p.name));
    props.append(p.name, std::move(p.schema));
  }
  props.append("limits", limits_schema());
  return obj({{"type", "object"},
              {"required", std::move(required)},
              {"properties", std::move(props)},
              {"additionalProperties", false}});
}

// Left open on purpose of the frame: without `additionalProperties`, a report may carry keys that
// are not listed here. The two constants tie a report to its job, so one with `ok` false or
// another job's name fails.
J result_schema(std::string_view job, std::vector<Prop> own) {
  J required = strings({"ok", "job"});
  J props = obj({{"ok", obj({{"const", true}})}, {"job", obj({{"const", job}})}});
  for (Prop& p : own) {
    if (p.required) required.push_back(J(p.name));
    props.append(p.name, std::move(p.schema));
  }
  return obj({{"type", "object"}, {"required", std::move(required)}, {"properties", std::move(props)}});
}

// Each image record has to carry all of these fields. `required` and `properties` are filled from
// the same list, so they cannot drift apart, but a field added to the list becomes mandatory at
// once. An optional field would have to be kept out of `required` separately.
J image_record_schema() {
  std::vector<std::pair<const char*, J>> props;
  props.emplace_back("index", integer_min(1));
  props.emplace_back("id", type("string"));
  props.emplace_back("resourceKey", type("string"));
  props.emplace_back("name", type("string"));
  props.emplace_back("page", integer_min(1));
  props.emplace_back("pages", array_of(integer_min(1)));
  props.emplace_back("bbox", box_schema());
  props.emplace_back("displayBbox", box_schema());
  props.emplace_back("matrix", bounded_array(6, 6, type("number")));
  props.emplace_back("occurrences", type("array"));
  props.emplace_back("width", integer_min(1));
  props.emplace_back("height", integer_min(1));
  props.emplace_back("colorSpace", type("string"));
  props.emplace_back("bitsPerComponent", integer_min(1));
  props.emplace_back("filter", type("string"));
  props.emplace_back("hasAlpha", type("boolean"));
  props.emplace_back("masked", type("boolean"));
  props.emplace_back("inline", type("boolean"));
  props.emplace_back("passthrough", type("boolean"));
  props.emplace_back("format", string_enum({"jpeg", "png"}));
  props.emplace_back("mimeType", string_enum({"image/jpeg", "image/png"}));
  props.emplace_back("fileName", type("string"));
  props.emplace_back("byteLength", integer_min(1));
  props.emplace_back("bytes", binary_schema());
  J required = J::array();
  J properties = J::object();
  for (auto& [name, schema] : props) {
    required.push_back(J(name));
    properties.append(name, std::move(schema));
  }
  return obj({{"type", "object"}, {"required", std::move(required)}, {"properties", std::move(properties)}});
}

// ---- the nine contracts ----------------------------------------------------------------

JobContract read_outline() {
  // The empty list adds no options, leaving `bytes`, `password` and `limits`. Only the array type
  // of `outline` is checked, not its items.
  return {input_schema({}), result_schema("readOutline", {{"outline", type("array"), true}})};
}

JobContract edit_outline() {
  // `parentId` is optional but may not be empty, so an item without a parent leaves the key out.
  J add_item =
      closed_object(strings({"title", "pageNumber"}),
                    obj({{"title", string_min1()}, {"pageNumber", integer_min(1)}, {"parentId", string_min1()}}));
  J rename_item = closed_object(strings({"id", "title"}), obj({{"id", string_min1()}, {"title", string_min1()}}));
  // The three lists are optional and capped separately, so one call may carry up to 30000 entries,
  // and a call with none of them passes too.
  return {input_schema({{"add", capped_array(std::move(add_item)), false},
                        {"remove", capped_array(string_min1()), false},
                        {"rename", capped_array(std::move(rename_item)), false}}),
          result_schema("editOutline", {{"bytes", binary_schema(), true},
                                        {"changed", type("array"), true},
                                        {"dropped", type("array"), true},
                                        {"outline", type("array"), true}})};
}

JobContract extract_images() {
  // The four max... options are also keys of `limits`, and the schema accepts them in both places,
  // even together.
  return {input_schema({{"pages", page_list_schema(), false},
                        {"maxImages", integer_min(1), false},
                        {"maxImagePixels", integer_min(1), false},
                        {"maxDecodedPixels", integer_min(1), false},
                        {"maxOccurrences", integer_min(1), false}}),
          result_schema("extractImages", {{"pageCount", integer_min(1), true},
                                          {"selectedPages", array_of(integer_min(1)), true},
                                          {"imageCount", integer_min(0), true},
                                          {"totalOccurrences", integer_min(0), true},
                                          {"deduplicatedCount", integer_min(0), true},
                                          {"totalDecodedPixels", integer_min(0), true},
                                          {"totalOutputBytes", integer_min(0), true},
                                          {"limits", type("object"), false},
                                          {"images", array_of(image_record_schema()), true}})};
}

JobContract duplicate_pages() {
  // The only contract with a required option of its own: without `pageNumbers` the check fails
  // with "input: missing pageNumbers".
  return {input_schema({{"pageNumbers", page_list_schema(), true}}),
          result_schema("duplicatePages", {{"bytes", binary_schema(), true},
                                           {"pageCount", type("integer"), true},
                                           {"changed", type("array"), true},
                                           {"dropped", type("array"), true}})};
}

JobContract repair_document() {
  return {input_schema({}), result_schema("repairDocument", {{"bytes", binary_schema(), true},
                                                             {"fileName", type("string"), false},
                                                             {"mimeType", type("string"), false},
                                                             {"pageCount", integer_min(1), true},
                                                             {"changed", array_of(type("string")), true},
                                                             {"dropped", array_of(type("string")), true},
                                                             {"report", type("object"), true},
                                                             {"repaired", type("array"), true},
                                                             {"lost", type("array"), true},
                                                             {"recovered", type("object"), false},
                                                             {"retained", type("object"), false},
                                                             {"knownLosses", type("array"), false},
                                                             {"unknowns", type("array"), false},
                                                             {"verification", type("object"), true}})};
}

JobContract compress_images() {
  // The three numeric options are checked for type only; no range is set here.
  return {input_schema({{"preset", string_enum({"balanced", "strong", "custom"}), false},
                        {"quality", type("number"), false},
                        {"maxDimension", type("number"), false},
                        {"targetDpi", type("number"), false},
                        {"subsampling", string_enum({"4:2:0", "4:4:4"}), false}}),
          result_schema("compressImages", {{"bytes", binary_schema(), true},
                                           {"pageCount", integer_min(1), true},
                                           {"originalSize", integer_min(1), true},
                                           {"compressedSize", integer_min(1), true},
                                           {"savedBytes", integer_min(0), true},
                                           {"savedPercent", obj({{"type", "number"}, {"minimum", 0}}), true},
                                           {"changed", type("boolean"), true},
                                           {"changedItems", array_of(type("string")), true},
                                           {"dropped", array_of(type("string")), true},
                                           {"preset", string_enum({"balanced", "strong", "custom"}), true},
                                           {"settings", type("object"), true},
                                           {"imageReport", type("object"), true}})};
}

JobContract read_annotations() {
  // Shares annotation_schema with the input of writeAnnotations, so changing a shape alters both
  // what may be reported and what may be written. The shapes stay closed even inside the open
  // result frame.
  return {input_schema({{"pages", page_list_schema(), false}}),
          result_schema("readAnnotations", {{"annotations", array_of(annotation_schema()), true}})};
}

JobContract write_annotations() {
  // `update` takes whole annotations, not patches: an entry with just `id` and `colour` fails
  // because `pageNumber`, `kind` and the shape's other required fields are missing.
  return {input_schema({{"add", capped_array(annotation_schema()), false},
                        {"update", capped_array(annotation_schema()), false},
                        {"remove", capped_array(string_min1()), false}}),
          result_schema(
              "writeAnnotations",
              {{"bytes", binary_schema(), true}, {"changed", type("array"), true}, {"dropped", type("array"), true}})};
}

JobContract detect_form_fields() {
  return {input_schema({{"pages", page_list_schema(), false}}),
          result_schema("detectFormFields", {{"fields", type("array"), true}})};
}

}  // namespace

// Names match exactly, including case, so "readoutline" finds nothing. An empty result makes
// check_job_input fail with UNSUPPORTED, while check_job_output then skips the shape check after
// measuring sizes. Each call builds the whole contract again, so callers should keep the result
// instead of asking repeatedly.
std::optional<JobContract> job_contract(std::string_view job) {
  if (job == "readOutline") return read_outline();
  if (job == "editOutline") return edit_outline();
  if (job == "extractImages") return extract_images();
  if (job == "duplicatePages") return duplicate_pages();
  if (job == "repairDocument") return repair_document();
  if (job == "compressImages") return compress_images();
  if (job == "readAnnotations") return read_annotations();
  if (job == "writeAnnotations") return write_annotations();
  if (job == "detectFormFields") return detect_form_fields();
  return std::nullopt;
}

// A job added to job_contract has to be added here as well; nothing links the two. The vector is
// built on the first call and lives until the program ends, and its views point at string
// literals, so callers may keep the reference.
const std::vector<std::string_view>& contracted_job_names() {
  static const std::vector<std::string_view> names = {
      "readOutline",    "editOutline",     "extractImages",    "duplicatePages",   "repairDocument",
      "compressImages", "readAnnotations", "writeAnnotations", "detectFormFields",
  };
  return names;
}

}  // namespace tarvik
