/*
 * Runs the compress job on PDFs built in memory and pins the exact refusals, reports and rewritten
 * bytes that come back, then calls its helper functions directly at the edges of their limits. The
 * job tests pass bytes and JSON options to run, and outcome flattens the result so that code,
 * message and details compare as one string. The rewrite tests reload what the job returned and
 * compare decoded page content through page_texts, so a smaller file with altered pages fails.
 * Each test builds its own inputs, and none depends on another having run.
 */
#include "dispatch/compress.h"

#include <gtest/gtest.h>

#include "dispatch/test_fixtures.h"
#include "page/page.h"
#include "testing/pdf_builder.h"

namespace tarvik {
namespace {

using namespace dispatch_test;

// Builds the flattened error text for refusals whose details repeat the message as the reason.
// refusal("DAMAGED", "Invalid PDF buffer") gives the code, the message, then
// {"job":"compress","reason":"Invalid PDF buffer","passwordProvided":false}. The message goes into
// the JSON unescaped, so it must hold no quotes or backslashes.
std::string refusal(const char* code, const std::string& message, bool provided = false) {
  return std::string(code) + " " + message + " {\"job\":\"compress\",\"reason\":\"" + message +
         "\",\"passwordProvided\":" + (provided ? "true" : "false") + "}";
}

// Each row is one input that must be turned away, with the error that wins. Rows differ in their
// details object: size and page limits carry their numbers, while the rows built by refusal carry
// a reason and whether a password was given.
TEST(Compress, InputRefusals) {
  struct {
    const char* label;
    Bytes input;
    const char* options;
    // A prefix of the outcome, not necessarily all of it: the maxInputBytes row stops at the open
    // bracket so that it doesn't depend on the fixture's size.
    std::string expected;
  } cases[] = {
      {"empty", {}, "{}", "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"compress\",\"byteLength\":0}"},
      {"empty with a password", {}, R"({"password":"x","limits":{"maxInputBytes":0}})",
       "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"compress\",\"byteLength\":0}"},
      {"over maxInputBytes", fixture_pdf(), R"({"limits":{"maxInputBytes":100}})", "LIMIT_EXCEEDED Input PDF size ("},
      {"short", bytes_of("%PDF-1."), "{}", refusal("DAMAGED", "Invalid PDF buffer")},
      {"no header", bytes_of("plain text, long enough"), R"({"password":"p"})",
       refusal("DAMAGED", "Missing %PDF- header", true)},
      {"no pages", fixture_pdf({0}), "{}",
       "DAMAGED This PDF has no readable pages. {\"job\":\"compress\",\"pageCount\":0}"},
      {"over maxPages", fixture_pdf({3}), R"({"limits":{"maxPages":2}})",
       "LIMIT_EXCEEDED PDF page count (3) exceeds the limit of 2 pages. "
       "{\"job\":\"compress\",\"limit\":\"maxPages\",\"maxPages\":2,\"actualPages\":3}"},
      {"2,001 pages", fixture_pdf({2001}), "{}", refusal("UNSUPPORTED", "This PDF is too complex for local compression.")},
      {"unsound", bytes_of("%PDF-1.7\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                           "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                           "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 9 9]/Contents 4 0 R>> endobj\n"
                           "4 0 obj <</Length 9>>stream\n% nothing\nendstream endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n"),
       "{}", refusal("UNSUPPORTED", "This PDF needs repair before it can be compressed safely.")},
      {"signed three levels down",
       fixture_pdf({2, "", "/AcroForm << /Fields [9000 0 R] >>",
                    {{9000, "<< /FT /Sig /T (a) /Kids [9001 0 R] >>"}, {9001, "<< /T (b) /Kids [9002 0 R] >>"},
                     {9002, "<< /T (c) /Kids [9003 0 R] >>"}, {9003, "<< /T (d) /V << /Type /Sig >> >>"}}}),
       "{}", refusal("DAMAGED", "Compressing this digitally signed PDF would invalidate its signature.")},
      {"catalog Perms", fixture_pdf({2, "", "/Perms << /UR3 << /Type /Sig >> >>", {}}), "{}",
       refusal("DAMAGED", "Compressing this digitally signed PDF would invalidate its signature.")},
      // Words after %%EOF: the file loads without recovery but does not pass the frame test.
      {"text after %%EOF", [] {
         Bytes b = fixture_pdf();
         for (char c : std::string("trailing words\n")) b.push_back(uint8_t(c));
         return b;
       }(),
       "{}", refusal("UNSUPPORTED", "This PDF could not be compressed while preserving its document structures.")},
  };
  for (const auto& c : cases) {
    std::string got = outcome(run("compress", c.input, c.options));
    // Cutting the outcome to the length of the expected text makes this a prefix test. An outcome
    // shorter than that is left whole by substr and so still fails; the full text is printed for
    // either case.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.label << ": " << got;
  }
}

TEST(Compress, ThreeHundredMegabytes) {
  // One byte over 300 * 1024 * 1024 = 314572800. The options raise maxInputBytes to 400000000 so
  // that the job's own ceiling answers, and the bytes are all spaces, which shows that this answer
  // comes before the one for a missing header.
  Bytes big(314572801, ' ');
  std::string got = outcome(run("compress", big, R"({"limits":{"maxInputBytes":400000000}})"));
  EXPECT_EQ(got, refusal("LIMIT_EXCEEDED", "Files up to 300 MB can be compressed locally."));
}

// Encrypted files are refused even when they open; the password only decides which error is given.
// An empty password counts as none provided, and a wrong one is reported even for the file whose
// empty user password would have opened it.
TEST(Compress, EncryptedInputs) {
  Bytes plain = fixture_pdf();
  Bytes open_user = encrypt(plain, "", "owner");
  Bytes locked = encrypt(plain, "user", "owner");
  const std::string choose = "Choose an unprotected PDF for compression.";
  const std::string required =
      "PASSWORD_REQUIRED This PDF requires a password to open. {\"job\":\"compress\",\"encrypted\":true,"
      "\"needsPassword\":true,\"authenticated\":false,\"cipher\":\"Standard V5 R6 256-bit AES\"} retryable";
  const std::string wrong =
      "WRONG_PASSWORD The password is incorrect for this PDF. {\"job\":\"compress\",\"encrypted\":true,"
      "\"needsPassword\":true,\"cipher\":\"Standard V5 R6 256-bit AES\"} retryable";
  struct {
    // Points at the locals above instead of holding a copy, so those buffers must outlive the
    // table.
    const Bytes* input;
    const char* options;
    std::string expected;
  } cases[] = {
      {&open_user, "{}", refusal("DAMAGED", choose)},
      {&open_user, R"({"password":""})", refusal("DAMAGED", choose)},
      {&open_user, R"({"password":"owner"})", refusal("DAMAGED", choose, true)},
      {&open_user, R"({"password":"nope"})", wrong},
      {&locked, "{}", required},
      // Only the top-level password counts for compress.
      {&locked, R"({"currentPassword":"user"})", required},
      {&locked, R"({"password":"nope"})", wrong},
      {&locked, R"({"password":"user"})", refusal("DAMAGED", choose, true)},
      {&locked, R"({"password":"owner"})", refusal("DAMAGED", choose, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run("compress", *c.input, c.options)), c.expected) << c.options;
}

// Decoded content of each page, in page order.
std::vector<Bytes> page_texts(const Bytes& pdf) {
  // Uses EXPECT rather than ASSERT because ASSERT returns without a value and so can't be used in
  // a function that returns one. A file that fails to load is recorded as a failure and yields an
  // empty list.
  auto doc = load_document(ByteView(pdf));
  EXPECT_TRUE(doc.ok());
  std::vector<Bytes> out;
  if (!doc.ok()) return out;
  // The unchecked page walk is needed here: WrongCountIsRebuiltEvenWhenLarger passes a file that
  // page_refs_checked rejects and still needs its pages' content.
  for (uint32_t n : collect_page_refs(*doc)) out.push_back(page_contents_of(*doc, n));
  return out;
}

// Compresses a fixture, then feeds the result back in. The second run must return its input byte
// for byte and report nothing changed, so repeated compression settles after one pass.
TEST(Compress, RewritesThenReturnsTheInputOnceNothingIsGained) {
  Bytes input = fixture_pdf({5});
  auto first = run("compress", input);
  ASSERT_TRUE(first.ok()) << outcome(first);
  ASSERT_TRUE(first->bytes);
  const JsonValue& r = first->report;
  EXPECT_EQ(r.get("changed").serialize(), "true");
  EXPECT_EQ(r.get("originalSize").as_uint(), input.size());
  EXPECT_EQ(r.get("compressedSize").as_uint(), first->bytes->size());
  // Checked before the subtraction below, which is unsigned and would wrap to a huge value if the
  // output were larger.
  EXPECT_LT(first->bytes->size(), input.size());
  EXPECT_EQ(r.get("savedBytes").as_uint(), input.size() - first->bytes->size());
  EXPECT_EQ(r.get("changedItems").serialize(), R"(["compressed_streams","compacted_xref","deduplicated_objects"])");
  EXPECT_EQ(r.get("dropped").serialize(), R"(["unreferenced_objects","duplicate_objects","metadata_pieceinfo"])");
  // Joins the member names in report order, each followed by a comma, so an added, missing or
  // reordered key fails the comparison.
  std::string keys;
  for (const JsonMember& m : r.members()) keys += m.first + ",";
  EXPECT_EQ(keys, "ok,job,originalSize,compressedSize,savedBytes,savedPercent,changed,changedItems,dropped,");
  EXPECT_EQ(page_texts(*first->bytes), page_texts(input));

  auto second = run("compress", *first->bytes);
  ASSERT_TRUE(second.ok()) << outcome(second);
  EXPECT_EQ(*second->bytes, *first->bytes);
  EXPECT_EQ(second->report.serialize(),
            "{\"ok\":true,\"job\":\"compress\",\"originalSize\":" + std::to_string(first->bytes->size()) +
                ",\"compressedSize\":" + std::to_string(first->bytes->size()) +
                ",\"savedBytes\":0,\"savedPercent\":0,\"changed\":false,\"changedItems\":[],\"dropped\":[]}");

  // Only the first 32 characters are compared, which is the length of the expected text up to its
  // bracket; the size that follows varies with the writer.
  EXPECT_EQ(outcome(run("compress", input, R"({"limits":{"maxOutputBytes":100}})")).substr(0, 32),
            "LIMIT_EXCEEDED Output PDF size (");
}

// A wrong page count must be repaired even if that saves no bytes, so the job may not hand the
// input back merely because its rewrite isn't smaller.
TEST(Compress, WrongCountIsRebuiltEvenWhenLarger) {
  // The compressed form of the fixture, then its Count made wrong: nothing left to gain.
  auto compact = run("compress", fixture_pdf({3}));
  ASSERT_TRUE(compact.ok());
  std::string text(compact->bytes->begin(), compact->bytes->end());
  // Searches the raw bytes, so it relies on the writer leaving the Pages dictionary as plain text
  // outside any compressed stream.
  size_t at = text.find("/Count 3");
  ASSERT_NE(at, std::string::npos);
  // Eight characters replace eight, so every later byte keeps its offset and the cross-reference
  // data still fits.
  text.replace(at, 8, "/Count 5");
  Bytes wrong = bytes_of(text);
  auto doc = load_document(ByteView(wrong));
  ASSERT_TRUE(doc.ok());
  // These two assertions set up the case: the file loads without recovery, yet its page tree fails
  // the checked walk. Otherwise the test would exercise a different path.
  ASSERT_FALSE(doc->recovered);
  ASSERT_FALSE(page_refs_checked(*doc).ok());

  auto r = run("compress", wrong);
  ASSERT_TRUE(r.ok()) << outcome(r);
  EXPECT_EQ(r->report.get("changed").serialize(), "true");
  // The report gives zero savings alongside changed being true, so callers can't infer from
  // savedBytes whether the file was rewritten.
  EXPECT_EQ(r->report.get("savedBytes").as_uint(), 0u);
  EXPECT_EQ(r->report.get("savedPercent").serialize(), "0");
  auto fixed = load_document(ByteView(*r->bytes));
  ASSERT_TRUE(fixed.ok());
  auto pages = page_refs_checked(*fixed);
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages->size(), 3u);
  EXPECT_EQ(count_pages(*fixed).value(), 3u);
  // Every page must hang directly from object 2, so the rebuilt tree is flat.
  for (uint32_t n : *pages) EXPECT_EQ(dict_lookup(*fixed->get(n)->entries(), "Parent")->ref().num, 2u);
  EXPECT_EQ(page_texts(*r->bytes), page_texts(wrong));
}

TEST(Compress, LongOutlineChainsAreWalked) {
  // 200 outline items linked by Next and Prev, each pointing back at the outline root.
  FixtureOptions o{2, "", "/Outlines 8999 0 R", {{8999, "<< /Type /Outlines /First 9000 0 R /Last 9199 0 R /Count 200 >>"}}};
  // Items take numbers 9000 to 9199. The first has no Prev and the last no Next; item 1, for
  // example, links back to 9000 and on to 9002.
  for (uint32_t i = 0; i < 200; ++i) {
    std::string item = "<< /Title (Item " + std::to_string(i) + ") /Parent 8999 0 R /Dest [10 0 R /Fit]";
    if (i > 0) item += " /Prev " + std::to_string(9000 + i - 1) + " 0 R";
    if (i < 199) item += " /Next " + std::to_string(9000 + i + 1) + " 0 R";
    o.objects.emplace_back(9000 + i, item + " >>");
  }
  Bytes input = fixture_pdf(o);
  auto r = run("compress", input);
  ASSERT_TRUE(r.ok()) << outcome(r);
  EXPECT_EQ(r->report.get("changed").serialize(), "true");
  std::string text(r->bytes->begin(), r->bytes->end());
  // The last item is 199 Next links from the first, so finding its title shows that the whole
  // chain was kept.
  EXPECT_NE(text.find("(Item 199)"), std::string::npos);
}

// Damaged files in which an object stands under the number of a cross-reference stream:
// the Pages node, given that number by the stream's own entries in an object stream, or a
// page tree made for a scanned file while the stream held the next free number. The job
// compresses them with their pages instead of failing the check of its own output.
TEST(Compress, ObjectsUnderCrossReferenceStreamNumbers) {
  const std::string content = "BT /F1 12 Tf 10 10 Td (Kept) Tj ET";
  testing::PdfBuilder in_stream;
  in_stream.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>");
  in_stream.stream(4, "", content);
  in_stream.stream(5, "", std::string(2000, 'x'));  // unreferenced: the rewrite is smaller
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  // The object stream's index: object 1 at offset 0 and object 2 just past the catalog and one
  // space. The catalog is 33 characters, so this reads "1 0 2 34 " and First is 9.
  const std::string header = "1 0 2 " + std::to_string(catalog.size() + 1) + " ";
  in_stream.stream(10, "/Type /ObjStm /N 2 /First " + std::to_string(header.size()),
                   header + catalog + " << /Type /Pages /Kids [3 0 R] /Count 1 >>");
  in_stream.compressed(1, 10, 0).compressed(2, 10, 1);
  // Writes the cross-reference stream as object 2, the same number its entries give to the Pages
  // node in stream 10.
  in_stream.finish_xref_stream(2, "/Root 1 0 R");

  testing::PdfBuilder scanned;
  scanned.object(2, "<< /Type /Page /MediaBox [0 0 200 100] /Contents 3 0 R >>");
  scanned.stream(3, "", content);
  scanned.object(4, "<< /Type /Page /MediaBox [0 0 200 100] /Contents 3 0 R >>");
  // Root names object 8, which doesn't exist, and there is no Pages node, so the pages must be
  // found by scanning. The seven zero bytes make one entry of widths 1 + 4 + 2. scanned.size() is
  // evaluated before raw appends, so startxref gets the offset at which object 5 begins.
  scanned.raw("5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 8 0 R /Length 7 >>\nstream\n" + std::string(7, '\0') +
              "\nendstream\nendobj\nstartxref\n" + std::to_string(scanned.size()) + "\n%%EOF\n");

  const std::pair<const char*, std::string> cases[] = {{"Pages in an object stream", in_stream.text()},
                                                       {"scanned pages", scanned.text()}};
  for (const auto& [label, text] : cases) {
    const Bytes input = bytes_of(text);
    auto r = run("compress", input);
    ASSERT_TRUE(r.ok()) << label << ": " << outcome(r);
    EXPECT_EQ(r->report.get("changed").serialize(), "true") << label;
    auto written = load_document(ByteView(*r->bytes));
    ASSERT_TRUE(written.ok()) << label;
    // The inputs are damaged, but the output must load without recovery.
    EXPECT_FALSE(written->recovered) << label;
    EXPECT_EQ(page_texts(*r->bytes), page_texts(input)) << label;  // every page, in order
  }
}

// EXPECT_EQ compares doubles exactly, so each result must be the very double the literal denotes.
// 1 of 800 is 0.125 percent, a true tie, and gives 0.13 where rounding half to even would give
// 0.12.
TEST(CompressSavedPercent, HalfAwayFromZero) {
  EXPECT_EQ(compress_saved_percent(667, 1000), 66.7);
  EXPECT_EQ(compress_saved_percent(1, 3), 33.33);
  EXPECT_EQ(compress_saved_percent(2, 3), 66.67);
  EXPECT_EQ(compress_saved_percent(1, 800), 0.13);  // 0.125
  EXPECT_EQ(compress_saved_percent(1, 200001), 0);
  EXPECT_EQ(compress_saved_percent(0, 10), 0);
  EXPECT_EQ(compress_saved_percent(10, 10), 100);
}

TEST(ObjectGraphWalkable, Limits) {
  // Builds objects 1 to length, each an array holding a reference to the next, with an integer at
  // the end. chain(257) therefore has 256 hops and passes; chain(258) has 257 and fails.
  auto chain = [](uint32_t length) {
    PDFDocument doc = new_document();
    for (uint32_t n = 1; n < length; ++n) insert_object(doc, n, PDFObject::array({PDFObject::reference(n + 1)}));
    insert_object(doc, length, PDFObject::integer(1));
    dict_set(doc.trailer, "Root", PDFObject::reference(1));
    return doc;
  };
  // Each hop is one level (the array item; its object stands at the item's depth).
  EXPECT_TRUE(object_graph_walkable(chain(257)));
  EXPECT_FALSE(object_graph_walkable(chain(258)));

  PDFDocument wide = new_document();
  Array items(200000, PDFObject::integer(0));
  insert_object(wide, 1, PDFObject::array(items));
  dict_set(wide.trailer, "Root", PDFObject::reference(1));
  EXPECT_TRUE(object_graph_walkable(wide));
  items.push_back(PDFObject::integer(0));
  // Inserting under number 1 again replaces the first array, now with 200,001 items, one over the
  // limit for a single array.
  insert_object(wide, 1, PDFObject::array(items));
  EXPECT_FALSE(object_graph_walkable(wide));

  // At most 1,000,000 values: a reference and the object it leads to are two, and so is
  // every array item; the trailer's Root is the first.
  PDFDocument many = new_document();
  Array refs;
  for (uint32_t n = 11; n <= 15; ++n) refs.push_back(PDFObject::reference(n));
  insert_object(many, 10, PDFObject::array(refs));
  // The Root reference and object 10 make 2 values, the five references and their arrays 10 more,
  // and the items 4 * 200,000 + 199,988 = 999,988, which totals exactly 1,000,000.
  for (uint32_t n = 11; n <= 15; ++n)
    insert_object(many, n, PDFObject::array(Array(n < 15 ? 200000 : 199988, PDFObject::integer(0))));
  dict_set(many.trailer, "Root", PDFObject::reference(10));
  EXPECT_TRUE(object_graph_walkable(many));
  // Array 15 grows to 199,989 items, still under the array limit, so only the total of 1,000,001
  // can cause the refusal.
  get_object_mut(many, 15)->array_items().push_back(PDFObject::integer(0));
  EXPECT_FALSE(object_graph_walkable(many));

  // Cycles, missing objects and Info are walked; shared objects once.
  PDFDocument doc = new_document();
  // Object 1 refers to object 2, to itself and to object 9, which is absent; object 2 refers back
  // to 1 and is also Info. A walk that didn't remember visited objects would run round this loop
  // until it hit a limit.
  insert_object(doc, 1, PDFObject::array({PDFObject::reference(2), PDFObject::reference(1), PDFObject::reference(9)}));
  insert_object(doc, 2, PDFObject::array({PDFObject::reference(1)}));
  dict_set(doc.trailer, "Root", PDFObject::reference(1));
  dict_set(doc.trailer, "Info", PDFObject::reference(2));
  EXPECT_TRUE(object_graph_walkable(doc));
}

// Starts from a good file and breaks one property at a time. Output that can't be loaded is
// DAMAGED, while output that loads but differs from the input or needed recovery is INTERNAL.
TEST(VerifyCompressedOutput, Failures) {
  Bytes pdf = fixture_pdf({2});
  auto doc = load_document(ByteView(pdf));
  ASSERT_TRUE(doc.ok());
  auto verify = [&](const Bytes& written) {
    auto r = verify_compressed_output(*doc, std::make_shared<const Bytes>(written));
    return r.ok() ? std::string("ok")
                  : std::string(job_error_code_name(r.error().code)) + " " + r.error().message + " " +
                        r.error().details.serialize();
  };
  EXPECT_EQ(verify(pdf), "ok");
  EXPECT_EQ(verify(bytes_of("not a pdf")),
            "DAMAGED Compressed PDF could not be reopened. {\"job\":\"compress\"}");
  EXPECT_EQ(verify(fixture_pdf({3})),
            "INTERNAL Compressed PDF failed structural verification (pages 2 vs 3). {\"job\":\"compress\"}");
  std::string other(pdf.begin(), pdf.end());
  // The replacement is also 13 characters, so offsets and stream length hold and only the decoded
  // content of page 2 differs.
  other.replace(other.find("Page 2 line 3"), 13, "Page 2 line X");
  EXPECT_EQ(verify(bytes_of(other)), "INTERNAL Compressed PDF failed structural verification. {\"job\":\"compress\"}");
  std::string recovered(pdf.begin(), pdf.end());
  // Skips the 10 characters of "startxref\n" to overwrite the first digit of the last offset. The
  // pages are still readable, but only through recovery, and that alone must fail the check.
  recovered.replace(recovered.rfind("startxref\n") + 10, 1, "9");
  EXPECT_EQ(verify(bytes_of(recovered)),
            "INTERNAL Compressed PDF failed structural verification (repaired). {\"job\":\"compress\"}");
}

}  // namespace
}  // namespace tarvik
