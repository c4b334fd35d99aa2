#include "inspect/inspect.h"

#include <gtest/gtest.h>

#include "dispatch/router.h"
#include "inspect/test_docs.h"
#include "job/options.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using inspect_test::Doc;
using inspect_test::encrypted;
using inspect_test::Obj;
using inspect_test::pdf_bytes;

// What the stand-in for the nested readForm run answers, and what it was asked.
struct NestedStandIn {
  // When set, nested() returns this error and ignores `report`.
  std::optional<EngineError> error;
  JsonValue report = JsonValue::object();
  // Counts runs since the last reset; 0 shows that inspect gave up before the nested job.
  int calls = 0;
  JsonValue options;
};
// Static because NestedJobRunner is a plain function pointer, which cannot carry state of its own.
NestedStandIn& stand_in() {
  static NestedStandIn s;
  return s;
}

// Records the request before it answers, so a test can check the options even when the answer is
// an error.
EngineResult<JobOutput> nested(JobRequest request) {
  NestedStandIn& s = stand_in();
  ++s.calls;
  s.options = request.options;
  EXPECT_EQ(request.job, "readForm");
  if (s.error) return fail(*s.error);
  JobOutput out;
  out.report = s.report;
  return out;
}

// Runs inspect with the stand-in answering `fields` (a JSON array text) or the error.
JsonValue inspect(const Bytes& input, const std::string& options = "{}", const std::string& fields = "[]",
                  std::optional<EngineError> error = std::nullopt) {
  // A fresh object clears the calls, options and error of the run before.
  stand_in() = NestedStandIn{};
  stand_in().error = std::move(error);
  stand_in().report = testing::parse_json(R"({"ok":true,"job":"readForm","fields":)" + fields + "}");
  // The limits of 2^30 bytes and 10000 pages are high enough that these documents do not reach
  // them.
  EngineResult<JsonValue> r = inspect_document(input, testing::parse_json(options), 1 << 30, 10000, nested);
  // An error comes back as a text and a report as an object, so is_object() tells a test which one
  // it got.
  if (!r.ok()) return JsonValue(testing::describe_error(r.error()));
  return std::move(r).value();
}

JsonValue inspect(const Doc& doc, const std::string& options = "{}", const std::string& fields = "[]",
                  std::optional<EngineError> error = std::nullopt) {
  return inspect(pdf_bytes(doc), options, fields, std::move(error));
}

// Compares as serialised text, which pins the order of the members as well as their values.
std::string capability(const JsonValue& report, const char* tool) {
  return report.get("capabilities").get(tool).serialize();
}

// Fixes the names and the order of the report's members, and the values of a plain document
// without a form.
TEST(Inspect, ReportLayout) {
  JsonValue r =
      inspect(Doc{.pages = {"/MediaBox [0 0 595.5 842] /CropBox [10 10 400 500]", "/Rotate 90"},
                  .trailer = "/Info 100 0 R",
                  .objects = {{100, "<< /Title (T\\351) /Author <FEFF0041> /ModDate (D:2024) /Creator 7 >>"}}});
  ASSERT_TRUE(r.is_object()) << r.serialize();
  std::string keys;
  for (const JsonMember& m : r.members()) keys += m.first + " ";
  EXPECT_EQ(keys,
            "ok job byteLength pageCount pages encryption forms tags signatures bookmarks metadata capabilities "
            "contentTrust ");
  EXPECT_EQ(r.get("pageCount").serialize(), "2");
  // Page 1 takes its size from the CropBox: 400 - 10 = 390 and 500 - 10 = 490. Page 2 is 612 by
  // 792 with its sides swapped by the quarter turn.
  EXPECT_EQ(r.get("pages").serialize(), R"([{"pageNumber":1,"width":390,"height":490,"rotation":0},)"
                                        R"({"pageNumber":2,"width":792,"height":612,"rotation":90}])");
  EXPECT_EQ(r.get("encryption").serialize(),
            R"({"encrypted":false,"needsPassword":false,"authenticated":true,"cipher":"None"})");
  // The title's \351 is an octal escape for é, and the author's FEFF marks UTF-16, in which 0041
  // is A. The Creator is a number, not a text, and so comes out empty.
  EXPECT_EQ(r.get("metadata").serialize(),
            R"({"format":"","title":"Té","author":"A","subject":"","keywords":"","creator":"","producer":"",)"
            R"("creationDate":"","modificationDate":"D:2024"})");
  std::string tools;
  for (const JsonMember& m : r.get("capabilities").members()) tools += m.first + " ";
  EXPECT_EQ(tools,
            "inspect extractText search renderPage replaceText redact protect unprotect compress organisePages "
            "readForm fillForm searchablePdf ");
  EXPECT_EQ(capability(r, "unprotect"), R"({"supported":false,"reason":"This PDF is not password-protected."})");
  EXPECT_EQ(capability(r, "protect"), R"({"supported":true})");
  EXPECT_EQ(capability(r, "organisePages"),
            R"({"supported":true,"rotationOnly":false,"limitedChanges":false,"subsetSupported":true})");
  // Neither page has any text, so there is nothing to edit and the refusal speaks of OCR.
  EXPECT_EQ(capability(r, "replaceText"),
            R"({"supported":false,"reason":"This page has no editable text. Scanned pages require OCR."})");
  EXPECT_EQ(r.get("contentTrust").serialize(), content_trust_json().serialize());
  // No Info: every metadata text is empty.
  JsonValue bare = inspect(Doc{});
  for (const JsonMember& m : bare.get("metadata").members()) EXPECT_EQ(m.second.serialize(), "\"\"") << m.first;
}

TEST(Inspect, InputErrors) {
  EXPECT_EQ(inspect(Bytes{}).as_string(),
            R"(DAMAGED The PDF file is empty (0 bytes). {"job":"inspect","byteLength":0})");
  // Called directly, as the helper has a fixed size limit and this case needs one of 100 bytes.
  EngineResult<JsonValue> big = inspect_document(pdf_bytes(Doc{}), JsonValue::object(), 100, 10000, nested);
  ASSERT_FALSE(big.ok());
  // Only the start of the message is compared, so the size of the built file does not matter.
  EXPECT_EQ(big.error().message.substr(0, 16), "Input PDF size (");
  EXPECT_EQ(inspect(Bytes{'x', 'y'}).as_string().substr(0, 8), "DAMAGED ");
  // A page tree too deep to walk, under a root Count of one: the page cannot be found.
  std::vector<Obj> chain;
  // Objects 100 to 399 are 300 nested Pages nodes with one kid each, and the page itself is object
  // 400. The root's Count of 1 still makes inspect ask for one page.
  for (uint32_t n = 100; n < 400; ++n)
    chain.push_back({n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>"});
  chain.push_back({400, "<< /Type /Page /MediaBox [0 0 10 10] >>"});
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [100 0 R] /Count 1 >>");
  for (const Obj& o : chain) b.object(o.number, o.body);
  b.finish_classic("/Root 1 0 R");
  Bytes deep(b.text().begin(), b.text().end());
  EXPECT_EQ(inspect(deep).as_string().substr(0, 42), "DAMAGED This PDF has a damaged page tree. ");
}

// With the right password the file opens and gives a full report; without it, or with a wrong one,
// the open step's error is the answer.
TEST(Inspect, EncryptedFile) {
  Bytes input = encrypted(Doc{.contents = {"BT (x) Tj ET"}}, "u");
  // The code is UNSUPPORTED, not one of the password codes, so only the words "Password-protected"
  // in the message make read_form ignore it.
  EngineError refusal = job_error(JobErrorCode::UNSUPPORTED, "readForm",
                                  "Password-protected PDFs are not supported in Zurez Ovazu yet.", true);
  JsonValue r = inspect(input, R"({"password":"u"})", "[]", refusal);
  ASSERT_TRUE(r.is_object()) << r.serialize();
  EXPECT_EQ(r.get("encryption").serialize(),
            R"({"encrypted":true,"needsPassword":false,"authenticated":true,"cipher":"Standard V5 R6 256-bit AES"})");
  EXPECT_EQ(capability(r, "unprotect"), R"({"supported":true})");
  EXPECT_EQ(capability(r, "organisePages"),
            R"({"supported":false,"reason":"Password-protected PDFs are not supported in Organise PDF."})");
  EXPECT_EQ(capability(r, "replaceText"),
            R"({"supported":false,"reason":"Encrypted PDFs are not supported in text edit."})");
  // Supported although the nested job failed, because that failure was ignored; fillForm is
  // refused all the same, as no fields were read.
  EXPECT_EQ(capability(r, "readForm"), R"({"supported":true})");
  EXPECT_EQ(capability(r, "fillForm"), R"({"supported":false,"reason":"This PDF has no editable AcroForm fields."})");
  // The page list is computed again, in whole numbers.
  EXPECT_EQ(r.get("pages").serialize(), R"([{"pageNumber":1,"width":612,"height":792,"rotation":0}])");
  // The nested job received the password and nothing else.
  EXPECT_EQ(stand_in().options.serialize(), R"({"password":"u"})");
  // Without the password: the open step's answer.
  EXPECT_EQ(inspect(input).as_string().substr(0, 56), "PASSWORD_REQUIRED This PDF requires a password to open. ");
  EXPECT_EQ(inspect(input, R"({"password":"no"})").as_string().substr(0, 55),
            "WRONG_PASSWORD The password is incorrect for this PDF. ");
}

TEST(Inspect, PasswordOption) {
  // A number counts as given but opens nothing; the nested run gets no password.
  Bytes input = encrypted(Doc{}, "");
  JsonValue r = inspect(input, R"({"password":7})");
  ASSERT_TRUE(r.is_object()) << r.serialize();
  EXPECT_EQ(stand_in().options.serialize(), "{}");
  // An empty text does not count as given, yet it is still a text and is passed on to the nested
  // job.
  r = inspect(input, R"({"password":""})");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(stand_in().options.serialize(), R"({"password":""})");
  // Not given: errors carry passwordProvided false; a number: true.
  Bytes needs = encrypted(Doc{}, "secret");
  // The number is not tried as a password, so the answer is that one is required, not that it was
  // wrong.
  EXPECT_NE(inspect(needs, R"({"password":7})").as_string().find("PASSWORD_REQUIRED"), std::string::npos);
}

// Each case pairs the nested job's answer with the three parts of the report that depend on it:
// forms, readForm and fillForm.
TEST(Inspect, FormsFromTheNestedRun) {
  struct Case {
    const char* what;
    // Extra entries for the document's catalog, used here to add an AcroForm.
    std::string catalog;
    std::string fields;
    std::optional<EngineError> error;
    const char* forms;
    const char* read_form;
    const char* fill_form;
  };
  // Some cases point into this string through c_str(), so it must stay alive and unchanged until
  // the loop is done.
  const std::string no_editable = R"({"supported":false,"reason":"This PDF has no editable AcroForm fields."})";
  // In the first case {"name":"b"} has no readOnly and 7 is no object; both count as editable,
  // which gives 3 of 3. In the second only the boolean true excludes a field, so 1 of 2 remains.
  const std::vector<Case> cases = {
      {"editable fields", "", R"([{"name":"a","readOnly":false},{"name":"b"},7])", std::nullopt,
       R"({"hasForm":true,"fieldCount":3,"editableFieldCount":3,"hasXfa":false,)"
       R"("fields":[{"name":"a","readOnly":false},{"name":"b"},7]})",
       R"({"supported":true})", R"({"supported":true})"},
      {"read-only fields", "", R"([{"readOnly":true},{"readOnly":"yes"}])", std::nullopt,
       R"({"hasForm":true,"fieldCount":2,"editableFieldCount":1,"hasXfa":false,)"
       R"("fields":[{"readOnly":true},{"readOnly":"yes"}]})",
       R"({"supported":true})", R"({"supported":true})"},
      {"all read-only", "", R"([{"readOnly":true}])", std::nullopt,
       R"({"hasForm":true,"fieldCount":1,"editableFieldCount":0,"hasXfa":false,"fields":[{"readOnly":true}]})",
       R"({"supported":true})", no_editable.c_str()},
      {"XFA without fields", "/AcroForm << /XFA 100 0 R /Fields [] >>", "[]", std::nullopt,
       R"({"hasForm":true,"fieldCount":0,"editableFieldCount":0,"hasXfa":true,"fields":[]})", R"({"supported":true})",
       R"({"supported":false,"reason":"XFA forms are not supported."})"},
      {"a failure that stands", "", "[]", job_error(JobErrorCode::DAMAGED, "readForm", "Bad form.", false),
       R"({"hasForm":false,"fieldCount":0,"editableFieldCount":0,"hasXfa":false,"fields":[]})",
       R"({"supported":false,"reason":"Bad form."})", R"({"supported":false,"reason":"Bad form."})"},
      {"XFA before the failure", "/AcroForm << /XFA [(a) 100 0 R] >>", "[]",
       job_error(JobErrorCode::DAMAGED, "readForm", "Bad form.", false),
       R"({"hasForm":true,"fieldCount":0,"editableFieldCount":0,"hasXfa":true,"fields":[]})",
       R"({"supported":false,"reason":"Bad form."})", R"({"supported":false,"reason":"XFA forms are not supported."})"},
      {"a wrong password is ignored", "", "[]",
       job_error(JobErrorCode::WRONG_PASSWORD, "readForm", "The password is incorrect for this PDF.", true),
       R"({"hasForm":false,"fieldCount":0,"editableFieldCount":0,"hasXfa":false,"fields":[]})", R"({"supported":true})",
       no_editable.c_str()},
  };
  for (const Case& c : cases) {
    // Object 100 is there for the XFA entries to refer to; a reference that resolved to null would
    // count as no XFA.
    JsonValue r = inspect(Doc{.catalog = c.catalog, .objects = {{100, "<< /Length 0 >>"}}}, "{}", c.fields, c.error);
    ASSERT_TRUE(r.is_object()) << c.what << r.serialize();
    EXPECT_EQ(r.get("forms").serialize(), c.forms) << c.what;
    EXPECT_EQ(capability(r, "readForm"), c.read_form) << c.what;
    EXPECT_EQ(capability(r, "fillForm"), c.fill_form) << c.what;
  }
}

// The second page has 2000001 characters, one over the bound, so both form tools are refused with
// the same reason.
TEST(Inspect, TooMuchTextSkipsTheNestedRun) {
  std::string text = "BT (" + std::string(2000001, 'a') + ") Tj ET";
  JsonValue r = inspect(Doc{.pages = {"", ""}, .contents = {"BT (x) Tj ET", text}}, "{}", R"([{"name":"x"}])");
  ASSERT_TRUE(r.is_object());
  // Zero calls prove that the text was weighed before the nested job could start.
  EXPECT_EQ(stand_in().calls, 0);
  const char* refusal = R"({"supported":false,"reason":"This page has too much text to process safely."})";
  EXPECT_EQ(capability(r, "readForm"), refusal);
  EXPECT_EQ(capability(r, "fillForm"), refusal);
  EXPECT_EQ(r.get("forms").get("fields").serialize(), "[]");
  // The first page's text is within bounds: text editing is judged on it alone.
  EXPECT_EQ(capability(r, "replaceText"), R"({"supported":true})");
  // At the bound the run happens.
  JsonValue at = inspect(Doc{.contents = {"BT (" + std::string(2000000, 'a') + ") Tj ET"}});
  EXPECT_EQ(stand_in().calls, 1);
  EXPECT_EQ(capability(at, "readForm"), R"({"supported":true})");
}

// Widgets 100, 101, 103 and 105 count as signed. The other three fail for different reasons: 102
// has no value, 104 has another type, and 106 has only a text as its value.
TEST(Inspect, Signatures) {
  const std::string annots = "/Annots [100 0 R 101 0 R 102 0 R 103 0 R 104 0 R 105 0 R]";
  JsonValue r =
      inspect(Doc{.pages = {annots, "/Annots [106 0 R]"},
                  .objects = {
                      {100, "<< /Subtype /Widget /FT /Sig /T (First) /V << /Type /Sig >> >>"},
                      {101, "<< /Subtype /Widget /FT /Sig /V << >> >>"},  // no name: "Signature_2"
                      {102, "<< /Subtype /Widget /FT /Sig >>"},           // not signed
                      {103, "<< /Subtype /Widget /Parent 110 0 R >>"},    // type and value on the field above
                      {104, "<< /Subtype /Widget /FT /Tx /V << >> >>"},
                      {105, "<< /Subtype /Widget /Parent 111 0 R >>"},                     // value two fields up
                      {106, "<< /Subtype /Widget /FT /Sig /Parent 112 0 R /V (text) >>"},  // a text V is no signature
                      {110, "<< /FT /Sig /T (Parent) /V 120 0 R >>"},
                      {111, "<< /FT /Sig /Parent 113 0 R >>"},
                      {112, "<< /Parent 112 0 R >>"},
                      {113, "<< /T (Top) /V << >> >>"},
                      {120, "<< /Type /Sig >>"},
                  }});
  ASSERT_TRUE(r.is_object()) << r.serialize();
  // The fourth widget gets its type from 111 and its value from 113. The name "Top" on 113 is not
  // used, because names are looked for only on the widget and its direct parent. Object 112 is its
  // own parent, so the search for a value above 106 ends only because a reference met twice stops
  // it.
  EXPECT_EQ(r.get("signatures").serialize(),
            R"({"signed":true,"signatureCount":4,"fieldNames":["First","Signature_2","Parent","Signature_4"]})");
  JsonValue none = inspect(Doc{});
  EXPECT_EQ(none.get("signatures").serialize(), R"({"signed":false,"signatureCount":0,"fieldNames":[]})");
}

// Tags and bookmarks depend on what catalog entries resolve to: MarkInfo refers to an object that
// is null, so `marked` stays false.
TEST(Inspect, TagsAndBookmarks) {
  JsonValue r = inspect(Doc{.catalog = "/StructTreeRoot 100 0 R /MarkInfo 101 0 R /Outlines 102 0 R",
                            .objects = {{100, "<< /Type /StructTreeRoot >>"},
                                        {101, "null"},
                                        {102, "<< /First 103 0 R >>"},
                                        {103, "<< /Title (a) /Next 104 0 R >>"},
                                        {104, "<< /Title (b) /Next 105 0 R >>"},
                                        {105, "<< /Title (c) /Next 103 0 R >>"}}});
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r.get("tags").serialize(), R"({"tagged":true,"marked":false})");
  // The loop back to the first counts each item once.
  EXPECT_EQ(r.get("bookmarks").serialize(), R"({"hasBookmarks":true,"topLevelCount":3})");
  // Tagged, so page management keeps the tree as it is: rotation only.
  EXPECT_EQ(capability(r, "organisePages"),
            R"({"supported":true,"rotationOnly":true,"limitedChanges":true,"subsetSupported":false})");
  // First is a direct dictionary here, so it has no reference number to remember. It counts as one
  // item, object 100 as the second and the number 7 as the third.
  JsonValue direct = inspect(
      Doc{.catalog = "/Outlines << /First << /Next 100 0 R >> >>", .objects = {{100, "<< /Title (x) /Next 7 >>"}}});
  // A Next that resolves to a number still counts; it has no successor.
  EXPECT_EQ(direct.get("bookmarks").serialize(), R"({"hasBookmarks":true,"topLevelCount":3})");
}

// Asks page_rotation directly for values outside 0 to 359, fractions, a text and a reference, then
// checks inheritance through a whole report.
TEST(Inspect, PageRotation) {
  struct Case {
    const char* rotate;
    int64_t rotation;
  };
  // -540 leaves -180, and adding 360 makes it 180. 90.5 is no exact quarter turn and "(90)" is a
  // text, so both give 0. The last case refers to object 100, which holds -90.
  const Case cases[] = {{"450", 90},    {"-90", 270}, {"45", 0},   {"180", 180}, {"-540", 180},
                        {"270.0", 270}, {"90.5", 0},  {"(90)", 0}, {"720", 0},   {"100 0 R", 270}};
  for (const Case& c : cases) {
    PDFDocument doc = inspect_test::load(Doc{.pages = {std::string("/Rotate ") + c.rotate}, .objects = {{100, "-90"}}});
    // 10 is the object number of the first page in the documents that the helper builds.
    EXPECT_EQ(page_rotation(doc, 10), c.rotation) << c.rotate;
  }
  // Inherited from the tree.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // Rotate stands on the Pages node only. The page of 100 by 200 takes it over and is reported as
  // 200 by 100.
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 270 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>");
  b.finish_classic("/Root 1 0 R");
  JsonValue r = inspect(Bytes(b.text().begin(), b.text().end()));
  EXPECT_EQ(r.get("pages").serialize(), R"([{"pageNumber":1,"width":200,"height":100,"rotation":270}])");
}

// Runs one document through both sources of page sizes: encrypted for the computed whole numbers,
// then plain for the sizes of the page check.
TEST(Inspect, RecomputedSizesAreWholeNumbers) {
  // Encrypted, so the page list is computed again: halves away from zero, below 2 as 1.
  Doc doc{.pages = {"/MediaBox [0 0 100.5 0.4]", "/MediaBox [0 0 1.5 2.5]",
                    "/MediaBox [0 0 3.49 1000000000000000000000000000000]"}};
  JsonValue r = inspect(encrypted(doc, ""));
  ASSERT_TRUE(r.is_object()) << r.serialize();
  // 100.5 becomes 101, 1.5 becomes 2, 2.5 becomes 3 and 3.49 becomes 3. The height of 0.4 rounds
  // to 0 and is raised to 1, and the huge height stops at the largest int64_t.
  EXPECT_EQ(r.get("pages").serialize(), R"([{"pageNumber":1,"width":101,"height":1,"rotation":0},)"
                                        R"({"pageNumber":2,"width":2,"height":3,"rotation":0},)"
                                        R"({"pageNumber":3,"width":3,"height":9223372036854775807,"rotation":0}])");
  // Unencrypted: the check's sizes as they are (the huge height as a fraction).
  JsonValue plain = inspect(doc);
  // Here fractions survive, even 0.4, which is below the minimum of the computed sizes. The last
  // height is the double 2^63 in its shortest decimal form.
  EXPECT_EQ(plain.get("pages").serialize(),
            R"([{"pageNumber":1,"width":100.5,"height":0.4,"rotation":0},)"
            R"({"pageNumber":2,"width":1.5,"height":2.5,"rotation":0},)"
            R"({"pageNumber":3,"width":3.49,"height":9223372036854776000,"rotation":0}])");
}

TEST(Inspect, ThroughTheRouter) {
  JobRequest request;
  request.job = "inspect";
  request.input = pdf_bytes(Doc{.contents = {"BT (x) Tj ET"}});
  // An output limit of 1 byte does no harm, since the job returns a report and no output bytes.
  request.options = testing::parse_json(R"({"limits":{"maxOutputBytes":1}})");
  EngineResult<JobOutput> out = run_job(std::move(request));
  ASSERT_TRUE(out.ok()) << testing::describe_error(out.error());
  EXPECT_FALSE(out->bytes.has_value());
  // The nested readForm run goes through the router too: a page without fields reads.
  EXPECT_EQ(capability(out->report, "readForm"), R"({"supported":true})");
  JobRequest limited;
  limited.job = "inspect";
  limited.input = pdf_bytes(Doc{.pages = {"", ""}});
  // Two pages against a limit of one end in an error instead of a report cut to the first page.
  limited.options = testing::parse_json(R"({"limits":{"maxPages":1}})");
  EngineResult<JobOutput> refused = run_job(std::move(limited));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, JobErrorCode::LIMIT_EXCEEDED);
}

}  // namespace
}  // namespace tarvik
