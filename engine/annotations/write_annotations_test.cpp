/*
 * Drives the writeAnnotations job end to end through run_job, over small PDFs assembled as text by
 * pages_pdf, and checks its error strings, its change report and the bytes it returns. A typical
 * test builds a document, sends JSON options through write, then reads the result back with the
 * readAnnotations job or loads its objects directly. Reading back shows the records a client would
 * see, while the loaded objects and the raw text show what was left in the file. The tests share
 * no document; the font assets are the one cached value and are passed where a test asks for them.
 */
#include "annotations/write_annotations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "annotations/read_annotations.h"
#include "annotations/test_docs.h"
#include "assets/assets.h"
#include "dispatch/router.h"
#include "parser/load.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using annotations_test::Obj;
using annotations_test::pdf_text;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The twelve Liberation programs as the `assets` option, when fonts-liberation2 is installed.
const JsonValue* font_assets() {
  // The initializer runs once per process, so the font files are read a single time. One missing
  // file yields a null value, which the object check below turns into nullptr, so a partial set is
  // not handed out.
  static JsonValue assets = [] {
    JsonValue m = JsonValue::object();
    for (std::string_view f : kStandardFontFiles) {
      std::string path = "/usr/share/fonts/truetype/liberation2/" + std::string(f);
      if (!std::filesystem::exists(path)) return JsonValue();
      m.append(standard_font_asset_name(f), JsonValue::bytes(testing::read_file_bytes(path)));
    }
    return m;
  }();
  return assets.is_object() ? &assets : nullptr;
}

// Outcome of one job run in the forms the tests compare. error() joins the code name and the
// message with a space and gives "ok" on success. report(), changed() and output() read the
// result's value, so they need a run that succeeded.
struct JobRun {
  EngineResult<JobOutput> result;
  std::string error() const {
    return result.ok() ? "ok" : std::string(job_error_code_name(result.error().code)) + " " + result.error().message;
  }
  const JsonValue& report() const { return result.value().report; }
  std::string changed() const { return report().get("changed").serialize(); }
  const Bytes& output() const { return *result.value().bytes; }
};

// Goes through the router rather than calling write_annotations, so the tests take the path a
// request takes. With `fonts` the assets are appended to the parsed options; if they are not
// installed, the request goes out without them.
JobRun write(const Bytes& pdf, const std::string& options, bool fonts = false) {
  JobRequest request;
  request.job = "writeAnnotations";
  request.input = pdf;
  request.options = testing::parse_json(options);
  if (fonts && font_assets()) request.options.append("assets", *font_assets());
  return JobRun{run_job(std::move(request))};
}

// A failed read is recorded as a test failure and gives an empty list, so indexing the result
// relies on the read having worked.
std::vector<JsonValue> read_back(const Bytes& pdf) {
  JobRequest request;
  request.job = "readAnnotations";
  request.input = pdf;
  auto r = run_job(std::move(request));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  if (!r.ok()) return {};
  return r.value().report.get("annotations").items();
}

// A failed load is recorded and an empty document returned, so the caller's later checks still
// run.
PDFDocument load(const Bytes& pdf) {
  auto loaded = load_document(ByteView(pdf));
  EXPECT_TRUE(loaded.ok());
  return loaded.ok() ? std::move(loaded).value() : PDFDocument();
}

// Pages 3.. with the given page entries (each without Type and Parent).
Bytes pages_pdf(const std::vector<std::string>& pages, const std::vector<Obj>& more = {}) {
  std::string kids;
  std::vector<Obj> objects;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Page objects are numbered from 3 in list order, so five pages take 3 to 7. Objects passed in
    // `more` must use higher numbers; the tests start theirs at 10.
    const uint32_t n = static_cast<uint32_t>(3 + i);
    kids += (kids.empty() ? "" : " ") + std::to_string(n) + " 0 R";
    objects.push_back({n, "<< /Type /Page /Parent 2 0 R " + pages[i] + " >>"});
  }
  objects.insert(objects.end(), more.begin(), more.end());
  return bytes_of(pdf_text(kids, objects));
}

const char* kLetter = "/MediaBox [0 0 612 792]";

// Every kind but the signature, with integral view coordinates, for one page whose view
// is at least 300 × 300.
std::vector<std::string> records_for(int page) {
  // Ids carry the page number, for example p2-hl, because ids must be unique in the whole document
  // and the same set is sent for several pages.
  const std::string p = std::to_string(page), id = "p" + p + "-";
  const std::string head = "\"pageNumber\":" + p + ",";
  // The set varies what must survive a round trip: a timestamp with milliseconds and an offset,
  // one with Z, two quads, two ink paths, a comment with a dated and an undated reply, and
  // opacities from 0.25 to 1.
  std::vector<std::string> r = {
      "{\"id\":\"" + id + "hl\"," + head +
          R"("colour":"#ff8000","kind":"highlight","author":"Ann","note":"see","status":"open","createdAt":"2024-05-01T10:20:30.456+02:00","quads":[[10,10,110,10,10,30,110,30]],"quotedText":"quoted","opacity":0.5})",
      "{\"id\":\"" + id + "ul\"," + head +
          R"("colour":"#0000ff","kind":"underline","quads":[[10,40,110,40,10,56,110,56],[10,60,50,60,10,76,50,76]],"quotedText":"","opacity":1})",
      "{\"id\":\"" + id + "so\"," + head +
          R"("colour":"#00ff00","kind":"strikeout","modifiedAt":"2023-01-02T03:04:05Z","quads":[[120,10,220,10,120,30,220,30]],"quotedText":"x","opacity":0.25})",
      "{\"id\":\"" + id + "ink\"," + head +
          R"("colour":"#123456","kind":"ink","paths":[[[20,100],[60,140],[90,110]],[[30,150],[31,151]]],"width":2,"opacity":0.75})",
      "{\"id\":\"" + id + "cm\"," + head +
          R"("colour":"#ffd933","kind":"comment","note":"a comment","status":"resolved","at":[200,200],"replies":[{"id":")" +
          id + R"(r1","text":"first","author":"Bo","createdAt":"2024-05-01T10:00:00+02:00"},{"id":")" + id +
          R"(r2","text":"second"}]})",
      "{\"id\":\"" + id + "ft\"," + head +
          R"("colour":"#000000","kind":"freeText","note":"a note","box":[150,40,290,90],"text":"Free text here","fontSize":12})",
  };
  // The boxes are 28 wide and start 30 apart, so the six marks run from x 10 to 188 without
  // touching. The text mark is the one that carries a `text` member.
  const char* marks[] = {"text", "cross", "check", "dot", "box", "line"};
  int x = 10;
  for (const char* mark : marks) {
    std::string box = "[" + std::to_string(x) + ",200," + std::to_string(x + 28) + ",230]";
    std::string extra = std::string(mark) == "text" ? R"(,"text":"T")" : "";
    r.push_back("{\"id\":\"" + id + "mk-" + mark + "\"," + head + R"("colour":"#aa0000","kind":"mark","mark":")" +
                mark + R"(","box":)" + box + extra + "}");
    x += 30;
  }
  return r;
}

// `key` picks the edit list, so the same records can be sent as additions or as updates.
std::string add_options(const std::vector<std::string>& records, const char* key = "add") {
  std::string out = std::string("{\"") + key + "\":[";
  for (size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]}";
}

TEST(WriteAnnotations, EveryKindOnRotatedPagesReadsBackAsSent) {
  // The set includes free text and a text mark and is sent with the font assets, so the test is
  // skipped where those are not installed.
  if (!font_assets()) GTEST_SKIP() << "fonts-liberation2 is absent";
  // Four rotations of a 612 × 792 page, then a page whose CropBox does not start at the origin.
  // That view is 512 × 672, still above the 300 × 300 that records_for needs.
  const Bytes pdf =
      pages_pdf({kLetter, std::string(kLetter) + " /Rotate 90", std::string(kLetter) + " /Rotate 180",
                 std::string(kLetter) + " /Rotate 270", "/MediaBox [0 0 612 792] /CropBox [50 60 562 732]"});
  // Twelve records on each of five pages, 60 in all, in page order. The comparisons below go by
  // index, so they also check that the report and the read-back keep this order.
  std::vector<std::string> all;
  for (int p = 1; p <= 5; ++p)
    for (std::string& r : records_for(p)) all.push_back(std::move(r));
  JobRun added = write(pdf, add_options(all), true);
  ASSERT_TRUE(added.result.ok()) << added.error();
  const std::vector<JsonValue>& changed = added.report().get("changed").items();
  ASSERT_EQ(changed.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    JsonValue sent = testing::parse_json(all[i]);
    // Comparing the serialized text also pins the member order (id, action, pageNumber) and the
    // absence of further members.
    EXPECT_EQ(changed[i].serialize(),
              JsonValue::object(
                  {{"id", sent.get("id")}, {"action", JsonValue("added")}, {"pageNumber", sent.get("pageNumber")}})
                  .serialize());
  }
  EXPECT_EQ(added.report().get("dropped").serialize(), "[]");

  std::vector<JsonValue> read = read_back(added.output());
  ASSERT_EQ(read.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(read[i], testing::parse_json(all[i])) << read[i].serialize();

  // The records as read, sent back as updates, change nothing.
  std::vector<std::string> again;
  for (const JsonValue& r : read) again.push_back(r.serialize());
  JobRun same = write(added.output(), add_options(again, "update"), true);
  ASSERT_TRUE(same.result.ok()) << same.error();
  // An update equal to what is stored is left out of the report rather than listed as updated.
  EXPECT_EQ(same.changed(), "[]");

  // Removing the comment and the free text takes them, their replies and their objects out.
  JobRun removed = write(added.output(), R"({"remove":["p1-cm","p1-ft"]})", true);
  ASSERT_TRUE(removed.result.ok()) << removed.error();
  EXPECT_EQ(removed.changed(),
            R"([{"id":"p1-cm","action":"removed","pageNumber":1},{"id":"p1-ft","action":"removed","pageNumber":1}])");
  // Replies are nested in their comment's record, so the count falls by two although four
  // annotations go.
  std::vector<JsonValue> after = read_back(removed.output());
  EXPECT_EQ(after.size(), all.size() - 2);
  PDFDocument doc = load(removed.output());
  // Load the objects that no page reaches as well, so that a removed annotation left behind as an
  // orphan would be found.
  doc.objects.read_all();
  for (const auto& [n, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d) continue;
    const std::string nm = decode_text_string(dict_get(doc.objects, *d, "NM"));
    EXPECT_TRUE(nm != "p1-cm" && nm != "p1-r1" && nm != "p1-r2" && nm != "p1-ft") << nm;
  }
}

TEST(WriteAnnotations, RefusalsChangeNothing) {
  // Page 1 holds comment a with reply r, comment b with reply s, and a direct annotation without
  // NM. Page 2 has no annotations and gives the out-of-view case a valid page.
  const Bytes pdf = pages_pdf(
      {std::string(kLetter) + " /Annots [10 0 R 11 0 R 12 0 R 13 0 R << /Subtype /Text /Rect [0 0 5 5] >>]", kLetter},
      {{10, "<< /Subtype /Text /NM (a) /Rect [0 0 16 16] >>"},
       {11, "<< /Subtype /Text /NM (r) /IRT 10 0 R /Rect [0 0 16 16] >>"},
       {12, "<< /Subtype /Text /NM (b) /Rect [0 0 16 16] >>"},
       {13, "<< /Subtype /Text /NM (s) /IRT 12 0 R /Rect [0 0 16 16] >>"}});
  const std::string c = R"("pageNumber":1,"colour":"#000000","kind":"comment","at":[1,1])";
  // Several cases fix which check answers. Adding a while also removing it is refused, because ids
  // are checked against the document as opened. Page 3 is reported ahead of the unknown removal x.
  // The reply id s is refused on a because it belongs to b. The id 0R-1-1 is answered with "cannot
  // be updated" rather than "cannot be found", so it is known but not editable. At x 700 a comment
  // lies outside the 612-wide page.
  struct Case {
    std::string options;
    std::string expected;
  } cases[] = {
      {R"({"update":[{"id":"a",)" + c + R"(}],"remove":["a"]})", "UNSUPPORTED Annotation a occurs in multiple edits."},
      {R"({"update":[{"id":"nope",)" + c + "}]}", "UNSUPPORTED Annotation nope cannot be found."},
      {R"({"remove":["nope"]})", "UNSUPPORTED Annotation nope cannot be found."},
      {R"({"add":[{"id":"a",)" + c + R"(}],"remove":["a"]})", "UNSUPPORTED Annotation a cannot be added twice."},
      {R"({"add":[{"id":"r",)" + c + "}]}", "UNSUPPORTED Annotation r cannot be added twice."},
      {R"({"add":[{"id":"n","pageNumber":3,"colour":"#000000","kind":"comment","at":[1,1]}],"remove":["x"]})",
       "UNSUPPORTED Page 3 is out of range."},
      {R"({"add":[{"id":"n",)" + c + R"(,"replies":[{"id":"n","text":""}]}]})",
       "UNSUPPORTED Reply id n is already in use."},
      {R"({"update":[{"id":"a",)" + c + R"(,"replies":[{"id":"s","text":""}]}]})",
       "UNSUPPORTED Reply id s is already in use."},
      {R"({"add":[{"id":"n",)" + c + R"(,"replies":[{"id":"m","text":"","createdAt":"soon"}]}]})",
       "UNSUPPORTED Invalid reply date."},
      {R"({"update":[{"id":"0R-1-1",)" + c + "}]}", "UNSUPPORTED Annotation 0R-1-1 cannot be updated."},
      {R"({"remove":["0R-1-1"]})", "UNSUPPORTED Annotation 0R-1-1 cannot be removed."},
      {R"({"add":[{"id":"g","pageNumber":1,"colour":"#000000","kind":"signature","box":[0,0,9,9],"image":{"$bytes":[1]},"imageType":"png"}]})",
       "UNSUPPORTED The signature image must be a PNG."},
      {R"({"add":[{"id":"n","pageNumber":1,"colour":"#000000","kind":"mark","mark":"box","box":[5,5,5,9]}]})",
       "UNSUPPORTED An annotation box must have positive dimensions."},
      {R"({"add":[{"id":"n","pageNumber":2,"colour":"#000000","kind":"comment","at":[700,1]}]})",
       "UNSUPPORTED Keep annotations inside the visible page."},
      {R"({"add":[{"id":"n","pageNumber":1,"colour":"#000000","kind":"comment","at":[1,1],"createdAt":"2024-02-30x"}]})",
       "UNSUPPORTED Invalid annotation createdAt."},
  };
  for (const Case& k : cases) {
    JobRun r = write(pdf, k.options);
    EXPECT_EQ(r.error(), k.expected) << k.options;
    // Guarded so that an edit accepted by mistake fails the comparison above without its absent
    // error being read.
    if (!r.result.ok()) {
      EXPECT_EQ(r.result.error().retryable, false);
    }
  }
  // Keeping an annotation's own reply ids is allowed; adding to a page with a direct
  // annotation is too.
  JobRun kept = write(pdf, R"({"update":[{"id":"a",)" + c + R"(,"replies":[{"id":"r","text":"again"}]}]})");
  ASSERT_TRUE(kept.result.ok()) << kept.error();
  EXPECT_EQ(kept.changed(), R"([{"id":"a","action":"updated","pageNumber":1}])");
  JobRun beside = write(pdf, R"({"add":[{"id":"new",)" + c + "}]}");
  EXPECT_TRUE(beside.result.ok()) << beside.error();

  // Two pages each hold an annotation named d. Even empty options are refused, because the
  // uniqueness check covers the opened document and not just the edits.
  const Bytes twice =
      pages_pdf({std::string(kLetter) + " /Annots [10 0 R]", std::string(kLetter) + " /Annots [11 0 R]"},
                {{10, "<< /Subtype /Text /NM (d) >>"}, {11, "<< /Subtype /Text /NM (d) >>"}});
  EXPECT_EQ(write(twice, "{}").error(), "UNSUPPORTED Annotation ids must be unique across the document.");
}

TEST(WriteAnnotations, AnnotsUpkeep) {
  // Page 1: an indirect Annots with a comment (popup, two replies) and a page mark the
  // records cannot describe. Page 2: no Annots. Pages 3 and 4 share one Annots array.
  const Bytes pdf =
      pages_pdf({std::string(kLetter) + " /Annots 20 0 R", kLetter, std::string(kLetter) + " /Annots 30 0 R",
                 std::string(kLetter) + " /Annots 30 0 R"},
                {{20, "[10 0 R 11 0 R 12 0 R 13 0 R 14 0 R]"},
                 {10, "<< /Subtype /Text /NM (c) /Rect [0 0 16 16] /Popup 11 0 R /Contents (secret words) >>"},
                 {11, "<< /Subtype /Popup /Parent 10 0 R /Rect [0 0 50 50] >>"},
                 {12, "<< /Subtype /Text /NM (r1) /IRT 10 0 R /Contents (reply one) >>"},
                 {13, "<< /Subtype /Text /NM (r2) /IRT 10 0 R /Contents (reply two) >>"},
                 {14, "<< /Subtype /Polygon /QuenlowMarkup (shape) /NM (mark) /Rect [1 1 2 2] >>"},
                 {30, "[]"}});
  const std::string c = R"("colour":"#000000","kind":"comment","at":[1,1])";
  // One write covers three cases: removing from an indirect array, creating the first Annots of
  // page 2, and adding to an array that page 4 also uses.
  JobRun r = write(
      pdf, R"({"remove":["c"],"add":[{"id":"n2","pageNumber":2,)" + c + R"(},{"id":"n3","pageNumber":3,)" + c + "}]}");
  ASSERT_TRUE(r.result.ok()) << r.error();
  EXPECT_EQ(r.changed(), R"([{"id":"c","action":"removed","pageNumber":1},)"
                         R"({"id":"n2","action":"added","pageNumber":2},{"id":"n3","action":"added","pageNumber":3}])");
  PDFDocument doc = load(r.output());
  auto pages = page_refs(doc);
  ASSERT_TRUE(pages.ok());
  const std::vector<uint32_t> p = pages.value();
  // dict_lookup gives the entry as stored, so the reference itself can be checked before it is
  // resolved.
  const PDFObject* stored = dict_lookup(*doc.get(p[0])->entries(), "Annots");
  ASSERT_TRUE(stored && stored->is_ref());  // the indirect array keeps its reference
  const PDFObject& first = doc.resolve(*stored);
  ASSERT_EQ(first.array_items().size(), 1u);  // the page mark alone
  // The extra key shows that the Polygon itself survived, not merely that one entry is left.
  EXPECT_EQ(decode_text_string(object_get(doc.objects, first.array_items()[0], "QuenlowMarkup")), "shape");
  EXPECT_EQ(object_get(doc.objects, PDFObject::reference(p[1]), "Annots").array_items().size(), 1u);
  // Pages 3 and 4 started with the same array, so one entry here and none on page 4 means page 3
  // got an array of its own instead of the shared one being appended to.
  EXPECT_EQ(object_get(doc.objects, PDFObject::reference(p[2]), "Annots").array_items().size(), 1u);
  EXPECT_EQ(object_get(doc.objects, PDFObject::reference(p[3]), "Annots").array_items().size(), 0u);
  // The comment, its popup and its replies are gone from the file.
  const std::string text(r.output().begin(), r.output().end());
  EXPECT_EQ(text.find("secret words"), std::string::npos);
  EXPECT_EQ(text.find("reply one"), std::string::npos);
  // The text search covers the contents; this pass over the loaded objects covers the popup, whose
  // dictionary holds no text to search for.
  doc.objects.read_all();
  for (const auto& [n, entry] : doc.objects)
    if (const Dict* d = entry.object.entries()) {
      EXPECT_FALSE(dict_get(doc.objects, *d, "Subtype").is_name("Popup"));
    }
}

TEST(WriteAnnotations, UpdateMovesToTheEndOrToAnotherPage) {
  const Bytes pdf = pages_pdf({std::string(kLetter) + " /Annots [10 0 R 11 0 R]", kLetter},
                              {{10, "<< /Subtype /Text /NM (a) /Rect [0 776 16 792] /C [0 0 0] /Name /Comment >>"},
                               {11, "<< /Subtype /Text /NM (b) /Rect [0 776 16 792] >>"}});
  // Starting from the record as read means the update differs from the stored annotation in its
  // note alone.
  std::vector<JsonValue> read = read_back(pdf);
  ASSERT_EQ(read.size(), 2u);
  JsonValue a = read[0];
  a.set("note", JsonValue("new"));
  JobRun same_page = write(pdf, "{\"update\":[" + a.serialize() + "]}");
  ASSERT_TRUE(same_page.result.ok()) << same_page.error();
  EXPECT_EQ(same_page.changed(), R"([{"id":"a","action":"updated","pageNumber":1}])");
  std::vector<JsonValue> after = read_back(same_page.output());
  ASSERT_EQ(after.size(), 2u);
  // b now comes first: an updated annotation goes to the end of its page's list, even when the
  // page stays the same.
  EXPECT_EQ(after[0].get("id").as_string(), "b");
  EXPECT_EQ(after[1], a);

  // This update starts from `pdf` again, not from the result above, so it moves a from page 1
  // straight to page 2. The report names the new page.
  a.set("pageNumber", JsonValue(2));
  JobRun moved = write(pdf, "{\"update\":[" + a.serialize() + "]}");
  ASSERT_TRUE(moved.result.ok()) << moved.error();
  EXPECT_EQ(moved.changed(), R"([{"id":"a","action":"updated","pageNumber":2}])");
  // Page 1 keeps b alone, so index 1 is the annotation on page 2.
  EXPECT_EQ(read_back(moved.output())[1], a);
  EXPECT_EQ(write(pdf, "{}").changed(), "[]");
}

TEST(WriteAnnotations, TenThousandAddsInOneRequest) {
  const Bytes pdf = pages_pdf({kLetter});
  std::string options = "{\"add\":[";
  // The remainders keep the points inside the 612 × 792 page: x stays at or below 499 and y at or
  // below 699. Points repeat after 3500 entries, ids do not.
  for (int i = 0; i < 10000; ++i)
    options += (i ? "," : "") + std::string(R"({"id":"k)") + std::to_string(i) +
               R"(","pageNumber":1,"colour":"#000000","kind":"comment","at":[)" + std::to_string(i % 500) + "," +
               std::to_string(i % 700) + "]}";
  JobRun r = write(pdf, options + "]}");
  ASSERT_TRUE(r.result.ok()) << r.error();
  // The report is checked for its length alone. The point is one request carrying many edits; no
  // time limit is asserted.
  EXPECT_EQ(r.report().get("changed").items().size(), 10000u);
}

}  // namespace
}  // namespace tarvik
