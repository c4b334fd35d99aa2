/*
 * Tests job contracts in two ways: the schema trees are compared key by key, and sample documents
 * are run through them. The structural tests read a contract with keys and texts, whose results
 * keep document order, so moving a property fails a test just as removing one does. The
 * behavioural table goes through validate, which picks one side of a contract and turns the
 * outcome into a single text to compare. The BYTES, HIGHLIGHT and INK macros supply the common
 * parts of those sample documents.
 */
#include "job/contracts.h"

#include <gtest/gtest.h>

#include <string>

#include "job/validator.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::parse_json;

// Runs one sample against one side of a contract and flattens the outcome to text: "ok" or the
// validator's message. The root name passed along, "input" or "output", is what opens the path in
// messages such as "input.limits.timeoutMs: number out of range".
std::string validate(std::string_view job, bool input, std::string_view instance) {
  std::optional<JobContract> c = job_contract(job);
  // No row of the tables expects this text, so a misspelt job name shows up as a failed comparison
  // instead of an empty optional being dereferenced.
  if (!c) return "no contract";
  SchemaResult r = validate_schema(parse_json(instance), input ? c->input : c->result, input ? "input" : "output", 0);
  return r.ok() ? "ok" : r.error().message;
}

// Member names in the order the object holds them. Callers compare the whole vector, so a schema
// with the right keys in another order does not match.
std::vector<std::string> keys(const JsonValue& object) {
  std::vector<std::string> out;
  for (const JsonMember& m : object.members()) out.push_back(m.first);
  return out;
}

std::vector<std::string> texts(const JsonValue& array) {
  std::vector<std::string> out;
  for (const JsonValue& v : array.items()) out.push_back(v.as_string());
  return out;
}

using Names = std::vector<std::string>;

// The count is fixed on purpose: a tenth contract must change this number, and it also needs its
// own row in FramesOfEverySchema, because that test walks its own table and not
// contracted_job_names().
TEST(JobContract, ExactlyNineNamesMatchedByCase) {
  for (std::string_view name : contracted_job_names()) EXPECT_TRUE(job_contract(name).has_value()) << name;
  EXPECT_EQ(contracted_job_names().size(), 9u);
  // Near misses differ from readOutline by letter case or one trailing space, which shows that
  // names are neither folded nor trimmed. The empty name has no contract either.
  for (const char* name : {"readoutline", "ReadOutline", "readOutline ", "search", "inspect", "protect", "compress",
                           "unprotect", "readForm", "fillForm", "extractText", "organisePages", ""})
    EXPECT_FALSE(job_contract(name).has_value()) << name;
}

// Pins the outer frame of both schemas for each job in the table. Input objects are closed, so an
// option missing from input_properties would be refused at run time, and the order of the names
// counts as well.
TEST(JobContract, FramesOfEverySchema) {
  struct {
    const char* job;
    Names input_properties;
    Names input_required;
    Names result_properties;
    // Equal to result_properties except in two rows: extractImages may leave out limits, and
    // repairDocument may leave out fileName, mimeType, recovered, retained, knownLosses and
    // unknowns. A key moved into this list makes reports without it invalid.
    Names result_required;
  } expected[] = {
      {"readOutline", {"bytes", "password", "limits"}, {"bytes"}, {"ok", "job", "outline"}, {"ok", "job", "outline"}},
      {"editOutline",
       {"bytes", "password", "add", "remove", "rename", "limits"},
       {"bytes"},
       {"ok", "job", "bytes", "changed", "dropped", "outline"},
       {"ok", "job", "bytes", "changed", "dropped", "outline"}},
      {"extractImages",
       {"bytes", "password", "pages", "maxImages", "maxImagePixels", "maxDecodedPixels", "maxOccurrences", "limits"},
       {"bytes"},
       {"ok", "job", "pageCount", "selectedPages", "imageCount", "totalOccurrences", "deduplicatedCount",
        "totalDecodedPixels", "totalOutputBytes", "limits", "images"},
       {"ok", "job", "pageCount", "selectedPages", "imageCount", "totalOccurrences", "deduplicatedCount",
        "totalDecodedPixels", "totalOutputBytes", "images"}},
      {"duplicatePages",
       {"bytes", "password", "pageNumbers", "limits"},
       {"bytes", "pageNumbers"},
       {"ok", "job", "bytes", "pageCount", "changed", "dropped"},
       {"ok", "job", "bytes", "pageCount", "changed", "dropped"}},
      {"repairDocument",
       {"bytes", "password", "limits"},
       {"bytes"},
       {"ok", "job", "bytes", "fileName", "mimeType", "pageCount", "changed", "dropped", "report", "repaired", "lost",
        "recovered", "retained", "knownLosses", "unknowns", "verification"},
       {"ok", "job", "bytes", "pageCount", "changed", "dropped", "report", "repaired", "lost", "verification"}},
      {"compressImages",
       {"bytes", "password", "preset", "quality", "maxDimension", "targetDpi", "subsampling", "limits"},
       {"bytes"},
       {"ok", "job", "bytes", "pageCount", "originalSize", "compressedSize", "savedBytes", "savedPercent", "changed",
        "changedItems", "dropped", "preset", "settings", "imageReport"},
       {"ok", "job", "bytes", "pageCount", "originalSize", "compressedSize", "savedBytes", "savedPercent", "changed",
        "changedItems", "dropped", "preset", "settings", "imageReport"}},
      {"readAnnotations",
       {"bytes", "password", "pages", "limits"},
       {"bytes"},
       {"ok", "job", "annotations"},
       {"ok", "job", "annotations"}},
      {"writeAnnotations",
       {"bytes", "password", "add", "update", "remove", "limits"},
       {"bytes"},
       {"ok", "job", "bytes", "changed", "dropped"},
       {"ok", "job", "bytes", "changed", "dropped"}},
      {"detectFormFields",
       {"bytes", "password", "pages", "limits"},
       {"bytes"},
       {"ok", "job", "fields"},
       {"ok", "job", "fields"}},
  };
  for (const auto& e : expected) {
    // The checks below print no job name of their own, so this trace tells which row failed.
    SCOPED_TRACE(e.job);
    std::optional<JobContract> c = job_contract(e.job);
    // Must be an ASSERT: the lines below dereference the optional. A missing contract therefore
    // ends the test, and later rows are not checked.
    ASSERT_TRUE(c);
    EXPECT_EQ(keys(c->input), (Names{"type", "required", "properties", "additionalProperties"}));
    EXPECT_EQ(keys(c->input.get("properties")), e.input_properties);
    EXPECT_EQ(texts(c->input.get("required")), e.input_required);
    EXPECT_TRUE(json_values_equal(c->input.get("additionalProperties"), JsonValue(false)));
    // Reports may carry keys the contract does not list.
    EXPECT_EQ(keys(c->result), (Names{"type", "required", "properties"}));
    EXPECT_EQ(keys(c->result.get("properties")), e.result_properties);
    EXPECT_EQ(texts(c->result.get("required")), e.result_required);
    // The job property accepts only the contract's own name, for example {"const":"readOutline"},
    // so a report cannot pass under another job's contract.
    EXPECT_EQ(c->result.get("properties").get("job").serialize(), std::string("{\"const\":\"") + e.job + "\"}");
    // The exported text reads back as the same schema.
    EXPECT_TRUE(json_values_equal(parse_json(c->input.serialize()), c->input));
    EXPECT_TRUE(json_values_equal(parse_json(c->result.serialize()), c->result));
  }
}

TEST(JobContract, SharedPieces) {
  // extractImages serves as the sample because its input holds bytes, pages and limits together
  // and its report has a list of detailed items.
  std::optional<JobContract> c = job_contract("extractImages");
  ASSERT_TRUE(c);
  const JsonValue& in = c->input.get("properties");
  EXPECT_EQ(in.get("bytes").serialize(),
            "{\"description\":\"Binary data (Uint8Array or ArrayBuffer).\",\"x-binary\":true}");
  EXPECT_EQ(in.get("pages").serialize(),
            "{\"type\":\"array\",\"minItems\":1,\"maxItems\":10000,\"items\":{\"type\":\"integer\",\"minimum\":1}}");
  // The last four names also exist as top-level options of extractImages; inside limits they are
  // accepted for other jobs too, as a compressImages row in EdgeCases shows.
  EXPECT_EQ(keys(in.get("limits").get("properties")),
            (Names{"maxInputBytes", "maxPages", "maxOutputBytes", "maxOutputChars", "maxRenderPixels", "timeoutMs",
                   "maxImages", "maxImagePixels", "maxDecodedPixels", "maxOccurrences"}));
  const JsonValue& image = c->result.get("properties").get("images").get("items");
  // Same names in the same order on both sides means that no image property is optional; the next
  // check fixes their number at 24.
  EXPECT_EQ(texts(image.get("required")), keys(image.get("properties")));
  EXPECT_EQ(keys(image.get("properties")).size(), 24u);
  EXPECT_FALSE(image.contains("additionalProperties"));

  std::optional<JobContract> w = job_contract("writeAnnotations");
  ASSERT_TRUE(w);
  const JsonValue& shapes = w->input.get("properties").get("add").get("items").get("oneOf");
  // Stops here on a wrong count: the loop below would pass without checking anything on an empty
  // list, and shapes[1] is read by index afterwards.
  ASSERT_EQ(shapes.size(), 6u);
  const Names common = {"id", "pageNumber", "colour", "author", "createdAt", "modifiedAt", "note", "status", "replies"};
  for (const JsonValue& shape : shapes.items()) {
    Names k = keys(shape.get("properties"));
    // The nine common fields open each shape in this order, and the fields of its own kind, such
    // as opacity, come after them.
    EXPECT_EQ(Names(k.begin(), k.begin() + 9), common);
    EXPECT_TRUE(json_values_equal(shape.get("additionalProperties"), JsonValue(false)));
  }
  // Compared as text, so the order of the keywords and the way numbers are written count too.
  EXPECT_EQ(shapes[1].get("properties").get("opacity").serialize(),
            "{\"type\":\"number\",\"minimum\":0,\"maximum\":1,\"default\":1}");
}

// One row of EdgeCases. input chooses the side of the contract, and expected is the complete text
// from validate, path included, not just a part of it.
struct Case {
  const char* job;
  bool input;
  const char* instance;
  const char* expected;
};

// A member without surrounding braces, pasted into a row by joining string literals. An object
// with a "$bytes" list stands for binary data here; a plain string in its place is refused with
// "must be binary data".
#define BYTES "\"bytes\":{\"$bytes\":[]}"
// A valid record left open: the row adds "}" itself, or first adds more members, such as paths, to
// make the record fit no shape.
#define HIGHLIGHT                                                                                                \
  "{\"id\":\"h1\",\"pageNumber\":1,\"colour\":\"#ff0000\",\"kind\":\"highlight\",\"quads\":[[0,0,1,0,0,1,1,1]]," \
  "\"quotedText\":\"x\",\"opacity\":0.5"
// Left open in the same way. Some rows repeat a member that is already set, and their results rely
// on the last value counting: INK followed by "colour":"red" is refused although the first colour,
// #00FF00, is valid.
#define INK \
  "{\"id\":\"i1\",\"pageNumber\":2,\"colour\":\"#00FF00\",\"kind\":\"ink\",\"paths\":[[[0,0],[1,1]]],\"width\":1"

// Fixes which inputs pass and the exact message for those that don't. For whole numbers two
// messages must be kept apart: a string, the fraction 2.5 and 9007199254740992 (2 to the power 53)
// all give "must be a finite number", while 0 is a whole number below the minimum and gives
// "number out of range". 5.0 counts as whole and passes.
TEST(JobContract, EdgeCases) {
  // Indexes in paths start at 0, so the bad entry of pageNumbers [1,0] is reported at
  // pageNumbers[1]. Repeated pages such as [2,2.0,2] are accepted. Constants are compared without
  // conversion, so 1 does not pass for true. The type of changed depends on the job: the
  // compressImages report gives true and puts its list in changedItems, while the repairDocument
  // row gives a list of strings.
  const Case cases[] = {
      // Undeclared options are refused before any PDF is read.
      {"readOutline", true, "{" BYTES ",\"pages\":[1]}", "input: unknown field pages"},
      {"readOutline", true, "{" BYTES ",\"password\":\"x\"}", "ok"},
      {"readOutline", true, "{\"password\":\"x\"}", "input: missing bytes"},
      {"readOutline", true, "{\"bytes\":\"%PDF\"}", "input.bytes: must be binary data"},
      {"readOutline", true, "{" BYTES ",\"password\":5}", "input.password: must be a string"},
      // Limits: ten keys, each a whole number of at least 1.
      {"readOutline", true, "{" BYTES ",\"limits\":{\"timeoutMs\":5000}}", "ok"},
      {"readOutline", true, "{" BYTES ",\"limits\":{\"timeoutMs\":0}}", "input.limits.timeoutMs: number out of range"},
      {"readOutline", true, "{" BYTES ",\"limits\":{\"maxPages\":2.5}}",
       "input.limits.maxPages: must be a finite number"},
      {"readOutline", true, "{" BYTES ",\"limits\":{\"maxPages\":5.0}}", "ok"},
      {"readOutline", true, "{" BYTES ",\"limits\":{\"maxWidgets\":5}}", "input.limits: unknown field maxWidgets"},
      {"readOutline", true, "{" BYTES ",\"limits\":[]}", "input.limits: must be an object"},
      // extractImages takes its four image limits at the top level and inside limits.
      {"extractImages", true,
       "{" BYTES ",\"maxImages\":1,\"maxImagePixels\":2,\"maxDecodedPixels\":3,\"maxOccurrences\":4}", "ok"},
      {"extractImages", true,
       "{" BYTES ",\"limits\":{\"maxImages\":1,\"maxImagePixels\":2,\"maxDecodedPixels\":3,\"maxOccurrences\":4}}",
       "ok"},
      {"extractImages", true, "{" BYTES ",\"maxImages\":0}", "input.maxImages: number out of range"},
      {"compressImages", true, "{" BYTES ",\"maxImages\":1}", "input: unknown field maxImages"},
      {"compressImages", true, "{" BYTES ",\"limits\":{\"maxImages\":1}}", "ok"},
      // Page lists.
      {"duplicatePages", true, "{" BYTES "}", "input: missing pageNumbers"},
      {"duplicatePages", true, "{" BYTES ",\"pageNumbers\":[]}", "input.pageNumbers: array length out of range"},
      {"duplicatePages", true, "{" BYTES ",\"pageNumbers\":[1,0]}", "input.pageNumbers[1]: number out of range"},
      {"duplicatePages", true, "{" BYTES ",\"pageNumbers\":[2,\"3\"]}",
       "input.pageNumbers[1]: must be a finite number"},
      {"duplicatePages", true, "{" BYTES ",\"pageNumbers\":[2,2.0,2]}", "ok"},
      {"readAnnotations", true, "{" BYTES ",\"pages\":[1,9007199254740992]}",
       "input.pages[1]: must be a finite number"},
      // compressImages: enums are checked, numeric ranges are the job's business.
      {"compressImages", true, "{" BYTES ",\"preset\":\"ultra\"}", "input.preset: unexpected value"},
      {"compressImages", true, "{" BYTES ",\"preset\":\"custom\",\"quality\":500,\"targetDpi\":-3}", "ok"},
      {"compressImages", true, "{" BYTES ",\"subsampling\":\"4:2:2\"}", "input.subsampling: unexpected value"},
      {"compressImages", true, "{" BYTES ",\"quality\":\"high\"}", "input.quality: must be a finite number"},
      // editOutline items are closed objects.
      {"editOutline", true, "{" BYTES ",\"add\":[{\"title\":\"T\",\"pageNumber\":1,\"parentId\":\"o1\"}]}", "ok"},
      {"editOutline", true, "{" BYTES ",\"add\":[{\"title\":\"T\"}]}", "input.add[0]: missing pageNumber"},
      {"editOutline", true, "{" BYTES ",\"add\":[{\"title\":\"\",\"pageNumber\":1}]}",
       "input.add[0].title: string length out of range"},
      {"editOutline", true, "{" BYTES ",\"rename\":[{\"id\":\"a\",\"title\":\"b\",\"x\":1}]}",
       "input.rename[0]: unknown field x"},
      {"editOutline", true, "{" BYTES ",\"remove\":[\"a\",\"\"]}", "input.remove[1]: string length out of range"},
      // Annotation shapes: one shape or a single oneOf failure at the record's own path.
      {"writeAnnotations", true, "{" BYTES ",\"add\":[" HIGHLIGHT "}]}", "ok"},
      {"writeAnnotations", true, "{" BYTES ",\"add\":[" INK "}]}", "ok"},
      {"writeAnnotations", true, "{" BYTES ",\"add\":[" HIGHLIGHT ",\"paths\":[[[0,0],[1,1]]]}]}",
       "input.add[0]: does not match exactly one permitted shape"},
      {"writeAnnotations", true, "{" BYTES ",\"add\":[" INK "}," INK ",\"width\":0}," INK "}]}",
       "input.add[1]: does not match exactly one permitted shape"},
      {"writeAnnotations", true, "{" BYTES ",\"update\":[" INK ",\"opacity\":1.5}]}",
       "input.update[0]: does not match exactly one permitted shape"},
      {"writeAnnotations", true,
       "{" BYTES ",\"add\":[{\"id\":\"s\",\"pageNumber\":1,\"colour\":\"#000000\",\"kind\":\"signature\","
       "\"box\":[0,0,10,10],\"image\":{\"$bytes\":[137,80]},\"imageType\":\"png\"}]}",
       "ok"},
      {"writeAnnotations", true,
       "{" BYTES ",\"add\":[{\"id\":\"s\",\"pageNumber\":1,\"colour\":\"#000000\",\"kind\":\"signature\","
       "\"box\":[0,0,10,10],\"image\":\"iVBOR\",\"imageType\":\"png\"}]}",
       "input.add[0]: does not match exactly one permitted shape"},
      {"writeAnnotations", true,
       "{" BYTES ",\"add\":[{\"id\":\"c\",\"pageNumber\":1,\"colour\":\"#000000\",\"kind\":\"comment\",\"at\":[1,2],"
       "\"status\":\"resolved\",\"replies\":[{\"id\":\"r\",\"text\":\"ok\",\"author\":\"me\"}]}]}",
       "ok"},
      {"writeAnnotations", true,
       "{" BYTES ",\"add\":[{\"id\":\"c\",\"pageNumber\":1,\"colour\":\"#000000\",\"kind\":\"comment\",\"at\":[1,2],"
       "\"status\":\"Open\"}]}",
       "input.add[0]: does not match exactly one permitted shape"},
      {"writeAnnotations", true, "{" BYTES ",\"remove\":[\"a\"],\"add\":{}}", "input.add: must be an array"},
      // Reports.
      {"readOutline", false, "{\"ok\":true,\"job\":\"readOutline\",\"outline\":[],\"extra\":1}", "ok"},
      {"readOutline", false, "{\"ok\":false,\"job\":\"readOutline\",\"outline\":[]}", "output.ok: unexpected constant"},
      {"readOutline", false, "{\"ok\":1,\"job\":\"readOutline\",\"outline\":[]}", "output.ok: unexpected constant"},
      {"readOutline", false, "{\"ok\":true,\"job\":\"editOutline\",\"outline\":[]}", "output.job: unexpected constant"},
      {"readOutline", false, "{\"ok\":true,\"job\":\"readOutline\"}", "output: missing outline"},
      {"readAnnotations", false, "{\"ok\":true,\"job\":\"readAnnotations\",\"annotations\":[" HIGHLIGHT "}]}", "ok"},
      {"readAnnotations", false,
       "{\"ok\":true,\"job\":\"readAnnotations\",\"annotations\":[" INK ",\"colour\":\"#AbCdEf\"}]}", "ok"},
      {"readAnnotations", false,
       "{\"ok\":true,\"job\":\"readAnnotations\",\"annotations\":[" INK "}," INK ",\"colour\":\"#abcd\"}]}",
       "output.annotations[1]: does not match exactly one permitted shape"},
      {"readAnnotations", false,
       "{\"ok\":true,\"job\":\"readAnnotations\",\"annotations\":[" INK ",\"colour\":\"red\"}]}",
       "output.annotations[0]: does not match exactly one permitted shape"},
      {"duplicatePages", false,
       "{\"ok\":true,\"job\":\"duplicatePages\",\"pageCount\":3,\"changed\":[],\"dropped\":[]}",
       "output: missing bytes"},
      {"repairDocument", false,
       "{\"ok\":true,\"job\":\"repairDocument\",\"bytes\":{\"$bytes\":[]},\"pageCount\":1,\"changed\":[\"xref\"],"
       "\"dropped\":[3],\"report\":{},\"repaired\":[],\"lost\":[],\"verification\":{}}",
       "output.dropped[0]: must be a string"},
      {"compressImages", false,
       "{\"ok\":true,\"job\":\"compressImages\",\"bytes\":{\"$bytes\":[]},\"pageCount\":1,\"originalSize\":10,"
       "\"compressedSize\":9,\"savedBytes\":1,\"savedPercent\":10.0,\"changed\":true,\"changedItems\":[],\"dropped\":[]"
       ","
       "\"preset\":\"balanced\",\"settings\":{},\"imageReport\":{}}",
       "ok"},
      {"extractImages", false,
       "{\"ok\":true,\"job\":\"extractImages\",\"pageCount\":1,\"selectedPages\":[1],\"imageCount\":0,"
       "\"totalOccurrences\":0,\"deduplicatedCount\":0,\"totalDecodedPixels\":0,\"totalOutputBytes\":0,"
       "\"images\":[{\"index\":1}]}",
       "output.images[0]: missing id"},
  };
  // The left side is a std::string, so the texts are compared by content and not by pointer. A
  // failing row prints its job and instance, and the remaining rows still run.
  for (const Case& c : cases) EXPECT_EQ(validate(c.job, c.input, c.instance), c.expected) << c.job << " " << c.instance;
}

TEST(JobContract, EveryCallBuildsFreshSchemas) {
  std::optional<JobContract> a = job_contract("readOutline");
  ASSERT_TRUE(a);
  // Spoils the first copy before asking for the second. If the two calls shared one stored schema,
  // b would read "array" below.
  a->input.set("type", JsonValue("array"));
  std::optional<JobContract> b = job_contract("readOutline");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->input.get("type").as_string(), "object");
}

}  // namespace
}  // namespace tarvik
