/*
 * Tests the reading of annotations on small PDFs built in memory, mostly by comparing whole
 * serialised records, so that key order counts as well as values. read_all, read_page and
 * record_of run the read and turn a failure into a line of text, which lets one kind of comparison
 * serve records and refusals alike. Other tests call run_read_annotations themselves when they
 * need error details, limits or single keys, and the last goes through run_job to cover the
 * options and the report. On an unrotated, uncropped page 792 points high, an expected y is 792
 * minus the PDF y.
 */
#include "annotations/read_annotations.h"

#include <gtest/gtest.h>

#include "annotations/test_docs.h"
#include "dispatch/router.h"
#include "job/options.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using annotations_test::load_pdf;
using annotations_test::Obj;
using annotations_test::one_page;
using annotations_test::pdf_text;

// Joins the keys in stored order, so comparing the result fixes their order as well as their
// presence.
std::string keys(const JsonValue& record) {
  std::string out;
  for (const JsonMember& m : record.members()) out += (out.empty() ? "" : " ") + m.first;
  return out;
}

// Reads every page; the records as one JSON text, or the failure as "CODE: message".
std::string read_all(const PDFDocument& doc, std::vector<uint64_t> pages = {1}) {
  // The job name and the password flag are fixed here; they show up in error details, which this
  // text form leaves out.
  EngineResult<std::vector<JsonValue>> r = run_read_annotations(doc, pages, "readAnnotations", false);
  if (!r.ok()) return std::string(job_error_code_name(r.error().code)) + ": " + r.error().message;
  return JsonValue::array(std::move(r).value()).serialize();
}

// One page (object 3, 612 × 792) whose Annots holds `annots`, with the objects given.
std::string read_page(const std::string& annots, const std::vector<Obj>& objects) {
  return read_all(one_page("/Annots [" + annots + "]", objects));
}

// The record of a single annotation (object 10) on an unrotated letter page.
std::string record_of(const std::string& body, const std::vector<Obj>& more = {}) {
  // Objects in `more` can be referred to by the annotation but are not listed in Annots, so they
  // give no records themselves.
  std::vector<Obj> objects = {{10, body}};
  objects.insert(objects.end(), more.begin(), more.end());
  std::string all = read_page("10 0 R", objects);
  // Strips the array's brackets from the record. A failure text does not start with a bracket and
  // comes back whole, and so does "[]", which has nothing inside.
  if (all.size() > 2 && all.front() == '[' && all.back() == ']') return all.substr(1, all.size() - 2);
  return all;
}

// Tests the two steps apart: finding the size text in a DA string, then turning that text into a
// number. Text such as "1.2.3" passes the first step and fails the second.
TEST(ReadAnnotations, FreeTextFontSize) {
  struct Case {
    const char* da;
    const char* size;  // nullptr: none
  };
  // In "/F /G 5 Tf" the name F is followed by a slash where a size should be, so the scan goes on
  // and matches from /G. In "/Helv 12 " the text ends just where "Tf" is looked up, and in "/Helv
  // 12 T" one letter too soon. Literals are split after a hex escape where the next character is a
  // digit, which would otherwise be read as part of the escape.
  const Case cases[] = {
      {"0 g /Helv 12 Tf", "12"},
      {"/Helv 12 Tf", "12"},
      {"/Helv 0 Tf", "0"},
      {"/Helv 10.5 Tf 0 g", "10.5"},
      {"/Helv12 Tf", nullptr},        // no space after the name
      {"/Helv 12Tf", nullptr},        // no space before Tf
      {"/Helv 12 Tx /F2 9 Tf", "9"},  // the first match
      {"/Helv 12", nullptr},
      {"/Helv 12 ", nullptr},
      {"/Helv 12 T", nullptr},
      {"/Helv -12 Tf", nullptr},  // a sign is not a size character
      {"/Helv 1.2.3 Tf", "1.2.3"},
      {"x/Helv 12 Tf", nullptr},  // "/" must follow white space
      {"x/Helv 12 Tf /F 7 Tf", "7"},
      {"/ 12 Tf", nullptr},  // a name of at least one character
      {"//F 12 Tf", "12"},   // the name is "/F"
      {"/F\t\n12\r\n Tfx", "12"},
      {"/F\xC2\xA0"
       "12\xE2\x80\x83Tf",
       "12"},  // Unicode white space
      {"/F\xEF\xBB\xBF"
       "12 Tf",
       nullptr},  // a byte-order mark is not white space
      {"/F /G 5 Tf", "5"},
      {"", nullptr},
      {"/", nullptr},
      {"/F .5 Tf", ".5"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = free_text_font_size_text(c.da);
    if (c.size)
      EXPECT_EQ(got.value_or("<none>"), c.size) << c.da;
    else
      EXPECT_FALSE(got) << c.da << " gave " << got.value_or("");
  }

  struct Number {
    const char* text;
    const char* json;
  };
  // Going through a double normalises the text, so "007" gives 7 and ".5" gives 0.5. Two points, a
  // lone point and empty text all give null.
  const Number numbers[] = {{"12", "12"}, {"10.5", "10.5"},  {".5", "0.5"}, {"5.", "5"},
                            {"007", "7"}, {"1.2.3", "null"}, {".", "null"}, {"", "null"}};
  for (const Number& c : numbers) EXPECT_EQ(free_text_font_size(c.text).serialize(), c.json) << c.text;
}

// Pins the record of each kind, including what becomes of missing, malformed or referenced values.
// Keys shared by all kinds come first, then those of the kind.
TEST(ReadAnnotations, RecordsPerKind) {
  struct Case {
    const char* body;
    const char* record;
  };
  // The highlight has nine QuadPoints numbers: eight make one quad, with 792 - 700 = 92 for the
  // upper y, and the ninth is dropped. The underline has seven and gets no quad. The ink list has
  // four elements: the first loses its odd fifth number, the string is skipped, the empty array
  // stays as an empty path, and object 12 is followed to [1,790]. Without a Rect the box is
  // [0,792,0,792], the PDF origin seen from the top of the page. A dictionary without Subtype
  // reads as a comment.
  const Case cases[] = {
      {"<< /Subtype /Highlight /Rect [0 0 1 1] /QuadPoints [10 700 20 700 10 690 20 690 5] /C [1 1 0] /CA 0.5 "
       "/T (Ann) /Contents (Look) /QuenlowQuotedText (quoted) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffff00","kind":"highlight","author":"Ann","note":"Look",)"
       R"("quads":[[10,92,20,92,10,102,20,102]],"quotedText":"quoted","opacity":0.5})"},
      {"<< /Subtype /Underline /QuadPoints [1 2 3 4 5 6 7] >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"underline","quads":[],"quotedText":"","opacity":1})"},
      {"<< /Subtype /StrikeOut /QuadPoints 11 0 R /NM (s-1) >>",
       R"({"id":"s-1","pageNumber":1,"colour":"#ffd933","kind":"strikeout","quads":[[1,791,2,790,3,789,4,788]],)"
       R"("quotedText":"","opacity":1})"},
      {"<< /Subtype /Ink /InkList [[10 10 20 30 5] (x) [] 12 0 R] /Border [0 0 2.5] /C [0] >>",
       R"({"id":"10R","pageNumber":1,"colour":"#000000","kind":"ink","paths":[[[10,782],[20,762]],[],[[1,790]]],)"
       R"("width":2.5,"opacity":1})"},
      {"<< /Subtype /Ink >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"ink","paths":[],"width":1,"opacity":1})"},
      {"<< /Rect [100 600 120 620] /Contents <FEFF00E9> /Name /Comment >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","note":")"
       "\xC3\xA9"
       R"(","at":[100,172]})"},
      {"<< /Subtype /Square /Rect [100 600 200 700] /QuenlowStatus (open) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"mark","status":"open","box":[100,92,200,192],)"
       R"("mark":"box"})"},
      {"<< /Subtype /Circle /QuenlowMark (check) /QuenlowText (yes) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"mark","box":[0,792,0,792],"mark":"check","text":"yes"})"},
      {"<< /Subtype /Line /QuenlowText 99 0 R >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"mark","box":[0,792,0,792],"mark":"line"})"},
      {"<< /Subtype /Polygon /QuenlowKind (mark) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"mark","box":[0,792,0,792]})"},
      {"<< /Subtype /Stamp /QuenlowKind (signature) /QuenlowImage 13 0 R /Rect [0 0 10 10] >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"signature","box":[0,782,10,792],)"
       R"("image":{"$bytes":[137,80,78,71]},"imageType":"png"})"},
      {"<< /Subtype /Stamp /QuenlowKind (signature) /QuenlowImage 14 0 R >>",  // undecodable: no bytes
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"signature","box":[0,792,0,792],)"
       R"("image":{"$bytes":[]},"imageType":"png"})"},
      {"<< /Subtype /Text /QuenlowKind (sticker) /Contents (n) >>",  // outside the model: shared keys only
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"sticker","note":"n"})"},
      {"<< /Subtype /Text /Contents 5 /T /Name >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","author":"Name","note":"","at":[0,792]})"},
      {"<< /Subtype /Text /CreationDate (D:20240501082030Z) /M (D:2024) "
       "/QuenlowmodifiedAt (2024-01-01T00:00:00.250+00:00) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","createdAt":"2024-05-01T08:20:30.000Z",)"
       R"("modifiedAt":"2024-01-01T00:00:00.250+00:00","at":[0,792]})"},
  };
  // 11 and 12 stand in for an array written in place, to show that references are followed. 13 has
  // no filter, so its four bytes come out unchanged as 137, 80, 78, 71. 14 claims a filter its
  // data does not satisfy, which must give an image without bytes and not a failure.
  const std::vector<Obj> more = {
      {11, "[1 1 2 2 3 3 4 4]"},
      {12, "[1 2]"},
      {13, "stream:|\x89PNG"},
      {14, "stream:/Filter /FlateDecode|not deflate data"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_of(c.body, more), c.record) << c.body;
}

// Covers the steps that run after the keys of the kind are set: replacing the note of a free text,
// and letting a review state decide the status. Both affect key order, which the expected text
// pins.
TEST(ReadAnnotations, FreeTextKeysAndStatus) {
  struct Case {
    const char* body;
    const char* record;
  };
  // In the first case the keys before the removal are id, pageNumber, colour, kind, author, note,
  // status, box, text, fontSize. Removing note moves fontSize into its place, and the private note
  // is then added last. The second case has no Contents, so no note is removed and fontSize stays
  // at the end. In the mark case the last key is text, so that is the one that moves up. With
  // StateModel Marked, Completed is ignored and the private status stays; Accepted sets no status
  // at all.
  const Case cases[] = {
      // The note from Contents is replaced by the last key, and QuenlowNote comes at the end.
      {"<< /Subtype /FreeText /Rect [100 600 200 700] /T (Ann) /Contents (Body) /QuenlowStatus (open) "
       "/DA (/Helv 12 Tf 0 g) /QuenlowNote (the note) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"freeText","author":"Ann","fontSize":12,)"
       R"("status":"open","box":[100,92,200,192],"text":"Body","note":"the note"})"},
      {"<< /Subtype /FreeText /DA (/Helv 9 Tf) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"freeText","box":[0,792,0,792],"text":"",)"
       R"("fontSize":9})"},
      {"<< /Subtype /FreeText /DA (/Helv 0 Tf) /Contents (x) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"freeText","fontSize":0,"box":[0,792,0,792],)"
       R"("text":"x"})"},
      {"<< /Subtype /FreeText /DA (/Helv 1.2.3 Tf) /Contents (x) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"freeText","fontSize":null,"box":[0,792,0,792],)"
       R"("text":"x"})"},
      {"<< /Subtype /FreeText /QuenlowKind (freetext) /DA (/Helv 12 Tf) /Contents (t) /QuenlowNote (n) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"freeText","fontSize":12,"box":[0,792,0,792],)"
       R"("text":"t","note":"n"})"},
      // A mark written as free text keeps its text in Contents.
      {"<< /Subtype /FreeText /QuenlowKind (mark) /QuenlowMark (text) /Contents (label) /QuenlowText (other) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"mark","text":"label","box":[0,792,0,792],)"
       R"("mark":"text"})"},
      // Review states: Completed wins over the private status; None is open; an added
      // status comes after the kind keys.
      {"<< /Subtype /Text /QuenlowStatus (open) /StateModel /Review /State /Completed >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","status":"resolved","at":[0,792]})"},
      {"<< /Subtype /Text /StateModel (Review) /State (Completed) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792],"status":"resolved"})"},
      {"<< /Subtype /Text /State /None >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792],"status":"open"})"},
      {"<< /Subtype /Text /StateModel /Marked /State /Completed /QuenlowStatus (resolved) >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","status":"resolved","at":[0,792]})"},
      {"<< /Subtype /Text /StateModel /Review /State /Accepted >>",
       R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_of(c.body), c.record) << c.body;
}

// Lists annotations that make the whole read fail, with the message for each, and then looks at
// the structured details of one such error.
TEST(ReadAnnotations, Refusals) {
  struct Case {
    const char* body;
    const char* failure;
  };
  // An empty QuenlowKind counts as no kind, so the Polygon is refused by its subtype. "/Helv12 Tf"
  // has a name but no separate size. A QuenlowImage that is a string is treated like a missing
  // one, because the image must be a stream.
  const Case cases[] = {
      {"<< /Subtype /Stamp >>", "UNSUPPORTED: Reading Stamp annotations is not supported."},
      {"<< /Subtype /Polygon /QuenlowKind () >>", "UNSUPPORTED: Reading Polygon annotations is not supported."},
      {"<< /Subtype /FreeText /DA (/Helv12 Tf) >>",
       "UNSUPPORTED: Free text without a readable font size is not supported."},
      {"<< /Subtype /FreeText >>", "UNSUPPORTED: Free text without a readable font size is not supported."},
      {"<< /Subtype /Stamp /QuenlowKind (signature) /QuenlowImage (png) >>",
       "UNSUPPORTED: Signature image source is not available."},
      {"<< /Subtype /Stamp /QuenlowKind (signature) >>", "UNSUPPORTED: Signature image source is not available."},
  };
  for (const Case& c : cases) EXPECT_EQ(record_of(c.body), c.failure) << c.body;

  // The error carries the job, the reason and whether a password was given.
  PDFDocument doc = one_page("/Annots [10 0 R]", {{10, "<< /Subtype /Stamp >>"}});
  // Uses another job name and a true password flag, so the details below show that both come from
  // the caller.
  auto r = run_read_annotations(doc, {1}, "writeAnnotations", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().details.serialize(),
      R"({"job":"writeAnnotations","reason":"Reading Stamp annotations is not supported.","passwordProvided":true})");
  EXPECT_FALSE(r.error().retryable);
}

// Separates what is silently left out from what is refused. The same Polygon is skipped when it
// carries a private page key and fails the read when it does not.
TEST(ReadAnnotations, PageMarksAndSkippedSubtypes) {
  // Links, popups and widgets, and the page's own marks of kinds the records cannot
  // describe, are passed over; a readable page mark is read.
  std::string got = read_page("10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R",
                              {{10, "<< /Subtype /Link >>"},
                               {11, "<< /Subtype /Popup /Parent 16 0 R >>"},
                               {12, "<< /Subtype /Widget /FT /Tx >>"},
                               {13, "<< /Subtype /Stamp /NM (QuenlowPDF-markup:a) /QuenlowMarkup ({}) >>"},
                               {14, "<< /Subtype /Polygon /IT /PolygonDimension /QuenlowMeasure ({}) >>"},
                               {15, "<< /Subtype /Square /QuenlowMarkup (x) /QuenlowKind (shape) >>"},
                               {16, "<< /Subtype /Square /NM (QuenlowPDF-markup:b) /QuenlowMarkup ({}) >>"},
                               {17, "(not a dictionary)"}});
  // Eight elements give one record. 10 to 12 go by subtype, 13 and 14 are page marks without a
  // kind, 15 is a page mark whose kind "shape" is not a record kind, and 17 has no entries. 16 is
  // a page mark too, but a Square has the readable kind mark.
  EXPECT_EQ(got, R"([{"id":"QuenlowPDF-markup:b","pageNumber":1,"colour":"#ffd933","kind":"mark",)"
                 R"("box":[0,792,0,792],"mark":"box"}])");
  // Annotations of other producers keep the refusal.
  EXPECT_EQ(read_page("10 0 R", {{10, "<< /Subtype /Polygon /IT /PolygonDimension >>"}}),
            "UNSUPPORTED: Reading Polygon annotations is not supported.");
  // No Annots, an Annots that is not an array, only links and widgets.
  EXPECT_EQ(read_all(one_page("")), "[]");
  // Object 10 would be readable as an annotation, yet it is not an array, so the page counts as
  // having none.
  EXPECT_EQ(read_all(one_page("/Annots 10 0 R", {{10, "<< /Subtype /Text >>"}})), "[]");
  EXPECT_EQ(read_page("10 0 R 11 0 R", {{10, "<< /Subtype /Link >>"}, {11, "<< /Subtype /Widget >>"}}), "[]");
  // Annots by reference, elements that are streams.
  EXPECT_EQ(read_all(one_page("/Annots 10 0 R", {{10, "[11 0 R]"}, {11, "stream:/Subtype /Text /NM (s)|x"}})),
            R"([{"id":"s","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792]}])");
}

// Covers how replies find their parent through IRT, first when it works and then each way it can
// fail.
TEST(ReadAnnotations, Replies) {
  // Two replies in Annots order, one with a private date, one with a PDF date; a reply
  // comes after the annotations of its page and under its parent's keys.
  std::string got =
      read_page("20 0 R 10 0 R 21 0 R 11 0 R",
                {{10, "<< /Subtype /Text /NM (parent) >>"},
                 {11, "<< /Subtype /Highlight /QuadPoints [0 0 1 0 0 1 1 1] >>"},
                 {20,
                  "<< /Subtype /Text /IRT 10 0 R /Contents (first) /T (Bo) "
                  "/QuenlowcreatedAt (2024-05-01T10:00:00+02:00) /CreationDate (D:2020) >>"},
                 {21,
                  "<< /Subtype /Stamp /IRT 10 0 R /Contents (second) /CreationDate (D:20240102) /StateModel /Review "
                  "/State /Completed >>"}});
  // Object 20 stands before its parent in Annots and is still attached, because replies wait until
  // the page's records exist. Its private date is used although CreationDate says 2020. Object 21
  // is a Stamp, which is no obstacle for a reply, and its review state does not give the parent a
  // status.
  EXPECT_EQ(got,
            R"([{"id":"parent","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792],"replies":[)"
            R"({"id":"20R","text":"first","author":"Bo","createdAt":"2024-05-01T10:00:00+02:00"},)"
            R"({"id":"21R","text":"second","createdAt":"2024-01-02T00:00:00.000Z"}]},)"
            R"({"id":"11R","pageNumber":1,"colour":"#ffd933","kind":"highlight","quads":[[0,792,1,792,0,791,1,791]],)"
            R"("quotedText":"","opacity":1}])");

  // One message serves every refused case below, whether the parent is missing, filtered out, on
  // another page or a reply itself.
  const char* nested = "UNSUPPORTED: Nested or orphaned annotation replies are not supported.";
  // A reply to a reply.
  EXPECT_EQ(read_page("10 0 R 20 0 R 21 0 R", {{10, "<< /Subtype /Text >>"},
                                               {20, "<< /Subtype /Text /IRT 10 0 R >>"},
                                               {21, "<< /Subtype /Text /IRT 20 0 R >>"}}),
            nested);
  // A missing parent, and a parent that is a popup.
  EXPECT_EQ(read_page("20 0 R", {{20, "<< /Subtype /Text /IRT 10 0 R >>"}, {10, "<< /Subtype /Text >>"}}), nested);
  // The popup is dropped before numbers are collected, so the reply finds no entry numbered 10
  // although the object exists and is listed.
  EXPECT_EQ(read_page("10 0 R 20 0 R", {{10, "<< /Subtype /Popup >>"}, {20, "<< /Subtype /Text /IRT 10 0 R >>"}}),
            nested);
  // An IRT that is no reference (here null-valued through a missing object) is no reply.
  EXPECT_EQ(read_page("20 0 R", {{20, "<< /Subtype /Text /IRT 99 0 R >>"}}),
            R"([{"id":"20R","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792]}])");
  // A parent on another page.
  PDFDocument two = load_pdf("3 0 R 4 0 R", {{3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R] >>"},
                                             {4, "<< /Type /Page /Parent 2 0 R /Annots [20 0 R] >>"},
                                             {10, "<< /Subtype /Text >>"},
                                             {20, "<< /Subtype /Text /IRT 10 0 R >>"}});
  // Page 1 reads well by itself, but parents are looked up within a page, and the failure on page
  // 2 also discards the record already made for page 1.
  EXPECT_EQ(read_all(two, {1, 2}), nested);
  EXPECT_EQ(read_all(two, {1}), R"([{"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792]}])");
}

// Compares the same rectangle with and without the NoRotate flag, which has the value 16 in /F: it
// is part of 28 and absent from 4.
TEST(ReadAnnotations, UprightPinsReadAtTheirCorner) {
  // A pin flagged NoRotate stands upright from its Rect's top-left corner on a turned page
  // (this program's pins, F 28); any other covers its Rect (older pins, F 4).
  PDFDocument doc = load_pdf("3 0 R 4 0 R", {{3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R 11 0 R] >>"},
                                             {4,
                                              "<< /Type /Page /Parent 2 0 R /Annots [12 0 R 13 0 R 14 0 R] "
                                              "/Rotate 90 >>"},
                                             {10, "<< /NM (a) /F 28 /Rect [10 20 30 40] >>"},
                                             {11, "<< /NM (b) /F 4 /Rect [10 20 30 40] >>"},
                                             {12, "<< /NM (c) /F 28 /Rect [10 20 30 40] >>"},
                                             {13, "<< /NM (d) /F 16.0 /Rect [30 40 10 20] >>"},
                                             {14, "<< /NM (e) /F 4 /Rect [10 20 30 40] >>"}});
  // On the upright page both pins start at x 10 and y 792 - 40 = 752, so the flag makes no
  // difference. Turned by 90 degrees, a PDF point (x, y) is seen at (y, x). The flagged pins keep
  // the Rect's own top-left corner (10, 40), seen at [40,10]. The unflagged pin takes the corner
  // of the turned box, which runs from 20 to 40 across and 10 to 30 down, so [20,10]. Pin d shows
  // that a real-number flag and a Rect with swapped corners give the same result.
  EXPECT_EQ(read_all(doc, {1, 2}), R"([{"id":"a","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[10,752]},)"
                                   R"({"id":"b","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[10,752]},)"
                                   R"({"id":"c","pageNumber":2,"colour":"#ffd933","kind":"comment","at":[40,10]},)"
                                   R"({"id":"d","pageNumber":2,"colour":"#ffd933","kind":"comment","at":[40,10]},)"
                                   R"({"id":"e","pageNumber":2,"colour":"#ffd933","kind":"comment","at":[20,10]}])");
}

// Covers where ids come from, how far they must be unique, and which pages are read in which
// order.
TEST(ReadAnnotations, IdsAndPages) {
  // The same id twice on one page fails; on two pages it is accepted, and a page asked
  // for twice is read twice.
  EXPECT_EQ(read_page("10 0 R 11 0 R", {{10, "<< /NM (a) >>"}, {11, "<< /NM (a) >>"}}),
            "UNSUPPORTED: Duplicate annotation id a.");
  // The same object listed twice yields the same id from its number, so it is refused like a
  // repeated NM.
  EXPECT_EQ(read_page("10 0 R 10 0 R", {{10, "<< >>"}}), "UNSUPPORTED: Duplicate annotation id 10R.");
  PDFDocument two = load_pdf("3 0 R 4 0 R", {{3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R] >>"},
                                             {4, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] /Rotate 90 >>"},
                                             {10, "<< /NM (a) /Rect [10 20 30 40] >>"},
                                             {11, "<< /NM (a) /Rect [10 20 30 40] >>"}});
  EXPECT_EQ(read_all(two, {1, 2}), R"([{"id":"a","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[10,752]},)"
                                   R"({"id":"a","pageNumber":2,"colour":"#ffd933","kind":"comment","at":[20,10]}])");
  // Records follow the order of the request, not of the document. Reading page 2 twice is not a
  // duplicate, because ids are collected anew for each page read.
  EXPECT_EQ(read_all(two, {2, 2, 1}),
            R"([{"id":"a","pageNumber":2,"colour":"#ffd933","kind":"comment","at":[20,10]},)"
            R"({"id":"a","pageNumber":2,"colour":"#ffd933","kind":"comment","at":[20,10]},)"
            R"({"id":"a","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[10,752]}])");

  // Direct annotations without NM get ids of their own, counted in Annots order; one with
  // NM keeps it, a direct link is passed over without a number.
  EXPECT_EQ(read_page("<< /Subtype /Text >> << /Subtype /Link >> << /NM (n) >> 10 0 R << /Subtype /Square >>",
                      {{10, "<< >>"}}),
            R"([{"id":"0R-1-1","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792]},)"
            R"({"id":"n","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792]},)"
            R"({"id":"10R","pageNumber":1,"colour":"#ffd933","kind":"comment","at":[0,792]},)"
            R"({"id":"0R-1-2","pageNumber":1,"colour":"#ffd933","kind":"mark","box":[0,792,0,792],"mark":"box"}])");

  // A page past the page tree's end reads as a damaged page tree.
  PDFDocument short_tree = load_pdf("3 0 R", {{3, "<< /Type /Page /Parent 2 0 R >>"}});
  // The tree holds one page and page 2 is asked for. The read reports this itself, since nothing
  // before it has checked the number here.
  EXPECT_EQ(read_all(short_tree, {2}), "DAMAGED: This PDF has a damaged page tree.");
  // With no page requested the page tree is not looked at, and the result is an empty list.
  EXPECT_EQ(read_all(short_tree, {}), "[]");
}

// Checks the view transform on one rectangle under different rotations and crop boxes, using a
// comment for its corner and a square for its box.
TEST(ReadAnnotations, RotatedAndCroppedPages) {
  struct Case {
    const char* page;
    const char* at;
    const char* box;
  };
  // The rectangle is x 100 to 200, y 600 to 700. At 180 degrees x starts at 612 - 200 = 412 and y
  // at 600. At -90 x starts at 792 - 700 = 92 and y at 412. A rotation of 45 is treated as none.
  // With the crop box the origin moves: x is 100 - 50 = 50 and y is 742 - 700 = 42. A crop box
  // that misses the media box, or one on a page without its own MediaBox, leaves the result as if
  // there were none.
  const Case cases[] = {
      {"", "[100,92]", "[100,92,200,192]"},
      {"/Rotate 90", "[600,100]", "[600,100,700,200]"},
      {"/Rotate 180", "[412,600]", "[412,600,512,700]"},
      {"/Rotate -90", "[92,412]", "[92,412,192,512]"},
      {"/Rotate 45", "[100,92]", "[100,92,200,192]"},
      {"/MediaBox [0 0 612 792] /CropBox [50 50 562 742]", "[50,42]", "[50,42,150,142]"},
      {"/MediaBox [0 0 612 792] /CropBox [50 50 562 742] /Rotate 90", "[550,50]", "[550,50,650,150]"},
      {"/MediaBox [0 0 612 792] /CropBox [700 700 800 800]", "[100,92]", "[100,92,200,192]"},  // no overlap
      {"/CropBox [50 50 562 742]", "[100,92]", "[100,92,200,192]"},  // only with a valid MediaBox
  };
  for (const Case& c : cases) {
    PDFDocument doc =
        one_page(std::string("/Annots [10 0 R 11 0 R] ") + c.page,
                 {{10, "<< /Rect [100 600 200 700] >>"}, {11, "<< /Subtype /Square /Rect [100 600 200 700] >>"}});
    EngineResult<std::vector<JsonValue>> r = run_read_annotations(doc, {1}, "readAnnotations", false);
    ASSERT_TRUE(r.ok()) << c.page;
    // Records keep the order of Annots, so index 0 is the comment and index 1 the square. The
    // comment's corner equals the first two numbers of the box in each case.
    EXPECT_EQ(r.value()[0].get("at").serialize(), c.at) << c.page;
    EXPECT_EQ(r.value()[1].get("box").serialize(), c.box) << c.page;
  }
}

// Builds one page with 30,000 annotations in all: 10,000 direct ones, 10,000 parents and a reply
// to each parent.
TEST(ReadAnnotations, ManyAnnotations) {
  // 20,000 direct annotations and replies on one page: ids, threading and order hold.
  std::string annots;
  for (int i = 0; i < 10000; ++i) annots += "<< /NM (p" + std::to_string(i) + ") >> ";
  // Object 3 is the page itself. Its body is filled in after the loop, once `annots` is complete.
  std::vector<Obj> objects = {{3, ""}};
  for (int i = 0; i < 10000; ++i) {
    // Lists each reply just before its parent. Replies use the numbers 100 to 10099 and parents
    // 20100 to 30099, so the two ranges do not meet.
    annots += std::to_string(100 + i) + " 0 R ";
    objects.push_back({static_cast<uint32_t>(100 + i), "<< /IRT " + std::to_string(20100 + i) + " 0 R >>"});
    objects.push_back({static_cast<uint32_t>(20100 + i), "<< /NM (q" + std::to_string(i) + ") >>"});
    annots += std::to_string(20100 + i) + " 0 R ";
  }
  objects[0].body = "<< /Type /Page /Parent 2 0 R /Annots [" + annots + "] >>";
  PDFDocument doc = load_pdf("3 0 R", objects);
  EngineResult<std::vector<JsonValue>> r = run_read_annotations(doc, {1}, "readAnnotations", false);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Replies are not records of their own, so 20,000 remain: indexes 0 to 9999 are the direct
  // annotations and 10000 onwards the parents.
  ASSERT_EQ(r.value().size(), 20000u);
  EXPECT_EQ(r.value()[0].get("id").as_string(), "p0");
  EXPECT_EQ(r.value()[10000].get("id").as_string(), "q0");
  // The replies key comes last because it is added after the record is finished.
  EXPECT_EQ(keys(r.value()[10000]), "id pageNumber colour kind at replies");
  // The last parent is answered by object 100 + 9999 = 10099.
  EXPECT_EQ(r.value()[19999].get("replies")[0].get("id").as_string(), "10099R");
}

// Checks when the early stop sets in and which of the two limits its error names.
TEST(ReadAnnotations, OutputLimitStopsTheRead) {
  // Three pages share one Annots array of 100 annotations: 300 records. A limit that 300
  // records cannot fit stops the read with the output check's own error.
  std::string annots;
  // An empty dictionary reads as a comment, the smallest annotation that still gives a record.
  for (int i = 0; i < 100; ++i) annots += "<< >> ";
  const std::string page = "<< /Type /Page /Parent 2 0 R /Annots 10 0 R >>";
  PDFDocument doc = load_pdf("3 0 R 3 0 R 3 0 R", {{3, page}, {10, "[" + annots + "]"}});
  struct Case {
    RecordLimits limits;
    const char* outcome;  // nullptr: read
  };
  // Limits are written as multiples of 51, the least length the read assumes for a record, and one
  // more record than the quotient is allowed. 300 * 51 characters allow 301 records, so all 300
  // are read. 200 * 51 allow 201, so the read stops partway through page 3. In the last two cases
  // the smaller limit allows 101 and is the one named.
  const Case cases[] = {
      {{}, nullptr},
      {{UINT64_MAX, 300 * 51}, nullptr},  // 300 records may still fit
      {{UINT64_MAX, 200 * 51}, "maxOutputChars"},
      {{100 * 51, 200 * 51}, "maxOutputBytes"},
      {{200 * 51, 100 * 51}, "maxOutputChars"},
  };
  for (const Case& c : cases) {
    auto r = run_read_annotations(doc, {1, 2, 3}, "readAnnotations", false, c.limits);
    if (!c.outcome) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value().size(), 300u);
      // The count of direct annotations starts again on each page, so the last record is the
      // hundredth of page 3.
      EXPECT_EQ(r.value()[299].get("id").as_string(), "0R-3-100");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, JobErrorCode::LIMIT_EXCEEDED);
    EXPECT_EQ(r.error().message, "Job output exceeds its data limit.");
    // Holds the limit's name but no password flag, unlike the details of a refused annotation.
    EXPECT_EQ(r.error().details.serialize(), std::string(R"({"job":"readAnnotations","limit":")") + c.outcome + "\"}");
  }
}

// Runs the job as a caller would, from raw bytes and JSON options to the finished report, to show
// that options and limits reach the read.
TEST(ReadAnnotations, ThroughTheRouter) {
  // Pages 1 and 2 share one Annots array with a highlight; page 3 holds a stamp.
  const std::string text = pdf_text(
      "3 0 R 3 0 R 4 0 R", {{3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R] >>"},
                            {4, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] >>"},
                            {10, "<< /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [0 10 10 10 0 0 10 0] >>"},
                            {11, "<< /Subtype /Stamp /Rect [0 0 10 10] >>"}});
  // Fills a new request from `text` on each call, because run_job takes the request by move.
  auto run = [&](const char* options) {
    JobRequest request;
    request.job = "readAnnotations";
    request.input.assign(text.begin(), text.end());
    request.options = testing::parse_json(options);
    return run_job(std::move(request));
  };
  // Succeeds because page 3 with its stamp is not requested. The pages are given in reverse to
  // show that the report keeps the order asked for.
  auto read = run(R"({"pages":[2,1]})");
  ASSERT_TRUE(read.ok()) << testing::describe_error(read.error());
  const JsonValue& report = read.value().report;
  EXPECT_EQ(keys(report), "ok job annotations contentTrust");
  EXPECT_EQ(report.get("job").as_string(), "readAnnotations");
  EXPECT_EQ(report.get("contentTrust").serialize(), content_trust_json().serialize());
  ASSERT_EQ(report.get("annotations").size(), 2u);
  EXPECT_EQ(report.get("annotations")[0].get("pageNumber").serialize(), "2");
  EXPECT_EQ(report.get("annotations")[1].get("pageNumber").serialize(), "1");
  // This job gives back a report and no output file.
  EXPECT_FALSE(read.value().bytes.has_value());

  struct Case {
    const char* options;
    JobErrorCode code;
    const char* message;
  };
  // Without a pages option the whole document is read, so the stamp on page 3 fails the job. With
  // 101 characters, 101 / 51 + 1 allows two records, which pages 1 and 2 use up, and the limit is
  // tested before the stamp is read.
  const Case cases[] = {
      {"{}", JobErrorCode::UNSUPPORTED, "Reading Stamp annotations is not supported."},
      // The caller's limits reach the read: no third record fits in 101 characters, so
      // the read stops before it meets the stamp.
      {R"({"limits":{"maxOutputChars":101}})", JobErrorCode::LIMIT_EXCEEDED, "Job output exceeds its data limit."},
      // The contract's checks come before the file is read.
      {R"({"pages":"1"})", JobErrorCode::UNSUPPORTED, "input.pages: must be an array"},
  };
  for (const Case& c : cases) {
    auto r = run(c.options);
    ASSERT_FALSE(r.ok()) << c.options;
    EXPECT_EQ(r.error().code, c.code) << c.options << ": " << testing::describe_error(r.error());
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace tarvik
