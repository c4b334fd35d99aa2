/*
 * Builds small PDFs as text with chosen object numbers, runs the job on them, then loads the
 * written bytes again and looks at pages, annotations and the report. The writer renumbers
 * objects, so checks on the written file compare references with one another. Numbers in the
 * report, and names made from them, date from before that step and can be given exactly. Adding an
 * object to a test document therefore shifts the expected numbers. Two tests call the annotation
 * copy and the widget pinning directly, without the job around them.
 */
#include "duplicate/duplicate_pages.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/router.h"
#include "duplicate/annotation_copy.h"
#include "duplicate/page_copy.h"
#include "duplicate/widget_appearance.h"
#include "filters/filters.h"
#include "page/page.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

// Whether `data` is set decides the kind of object: with it, even if empty, a stream is written;
// without it `body` is written as it stands and may be any object, such as a plain number.
struct Obj {
  uint32_t number;
  std::string body;                                // a dictionary, or a stream's dictionary entries
  std::optional<std::string> data = std::nullopt;  // stream data
};

std::string build(const std::vector<Obj>& objects, const std::string& trailer = "/Root 1 0 R") {
  testing::PdfBuilder b;
  for (const Obj& o : objects) {
    if (o.data)
      b.stream(o.number, o.body, *o.data);
    else
      b.object(o.number, o.body);
  }
  b.finish_classic(trailer);
  return b.text();
}

// Catalog 1 (with `catalog` entries), page tree 2 over pages 3, 4 and 5 with contents 6, 7
// and 8; page entries and further objects as given.
std::string three_pages(const std::vector<std::string>& page_extra, const std::vector<Obj>& more,
                        const std::string& catalog = "") {
  // Numbers 1 to 8 are taken here, so objects in `more` start at 9. `page_extra` may be shorter
  // than three; the pages left over get no further entries.
  std::vector<Obj> objects = {{1, "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>"}};
  for (uint32_t i = 0; i < 3; ++i)
    objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(6 + i) + " 0 R " +
                                  (i < page_extra.size() ? page_extra[i] : "") + " >>"});
  // The content is a PDF comment line. It draws nothing but survives the copy, so it tells which
  // source a written page came from.
  for (uint32_t i = 0; i < 3; ++i) objects.push_back({6 + i, "", "% page " + std::to_string(i + 1) + "\n"});
  for (const Obj& o : more) objects.push_back(o);
  return build(objects);
}

struct Outcome {
  std::string error;  // "CODE message"; empty on success
  JsonValue report;
  Bytes bytes;
};

Outcome run(const std::string& pdf, const std::string& options, bool every_copy = false) {
  // The limits come from the same options text the job gets, so a case can set maxPages in its
  // JSON.
  JobLimits limits = read_job_limits(testing::parse_json(options));
  auto out = run_duplicate_pages(Bytes(pdf.begin(), pdf.end()), testing::parse_json(options), limits, every_copy);
  Outcome r;
  if (!out.ok()) {
    std::string e = testing::describe_error(out.error());
    // Drops the details that follow the message from the first " {" on, leaving "CODE message".
    // Without such a part, find gives npos and the whole text is kept.
    r.error = e.substr(0, e.find(" {"));
    return r;
  }
  r.report = std::move(out->report);
  r.bytes = std::move(*out->bytes);
  return r;
}

PDFDocument load(const Bytes& bytes) {
  auto loaded = load_document(ByteView(bytes));
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a function
  // that returns one. After a failed load the caller goes on with an empty document.
  EXPECT_TRUE(loaded.ok());
  return loaded.ok() ? std::move(loaded).value() : PDFDocument();
}

// The content of each page of the written file, by page order ("% page 2" ...).
std::vector<std::string> page_texts(const Bytes& bytes) {
  PDFDocument doc = load(bytes);
  std::vector<std::string> out;
  for (uint32_t page : collect_page_refs(doc)) {
    Bytes content = page_contents_of(doc, page);
    std::string text(content.begin(), content.end());
    // Just the first line is kept, so anything drawn after the marker, such as flattened widgets,
    // does not disturb the comparison.
    out.push_back(text.substr(0, text.find('\n')));
  }
  return out;
}

const Dict& page_dict(const PDFDocument& doc, size_t index) {
  // `index` counts from 0 in page order. at() throws when the written tree has fewer pages, which
  // fails the test instead of reading past the end. The result points into `doc`, which has to
  // outlive it.
  return *doc.get(collect_page_refs(doc).at(index))->entries();
}

// Joins one member of all the records with spaces, for example "3 4". Values are serialized as
// JSON, so a string keeps its quotes and expected texts have to include them.
std::string field(const JsonValue& records, const char* key) {
  std::string out;
  for (const JsonValue& r : records.items()) {
    if (!out.empty()) out += " ";
    out += r.get(key).serialize();
  }
  return out;
}

// Whatever order the request has, records and pages come out by source page. For [3,1] the copy of
// page 1 lands at 2, which moves page 3 to 4 and its copy to 5. For [2,2] both copies follow page
// 2, at 3 and 4.
TEST(DuplicatePages, CopiesFollowTheirSourcesInAscendingOrder) {
  std::string pdf = three_pages({}, {});
  struct Case {
    const char* numbers;
    std::vector<std::string> order;
    const char* sources;
    const char* positions;
  } cases[] = {
      {"[2,2]", {"% page 1", "% page 2", "% page 2", "% page 2", "% page 3"}, "2 2", "3 4"},
      {"[3,1]", {"% page 1", "% page 1", "% page 2", "% page 3", "% page 3"}, "1 3", "2 5"},
      {"[3]", {"% page 1", "% page 2", "% page 3", "% page 3"}, "3", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers);
    Outcome r = run(pdf, std::string("{\"pageNumbers\":") + c.numbers + "}");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(page_texts(r.bytes), c.order);
    EXPECT_EQ(r.report.get("pageCount").as_uint(), c.order.size());
    EXPECT_EQ(field(r.report.get("changed"), "sourcePageNumber"), c.sources);
    EXPECT_EQ(field(r.report.get("changed"), "pageNumber"), c.positions);
    // These pages have no widgets, so the pass that pins appearances does not run and must leave
    // no record.
    EXPECT_EQ(field(r.report.get("changed"), "action").find("pinned"), std::string::npos);
    EXPECT_EQ(r.report.get("dropped").serialize(), "[]");
  }
}

// Each case gives the expected "CODE message", or an empty text where the job must succeed.
// Accepted neighbours stand beside refused ones: with maxPages 4, one copy of a three-page
// document fits and two do not.
TEST(DuplicatePages, Refusals) {
  std::string plain = three_pages({}, {});
  // The signature field sits on page 1 while the case asks for page 2: the refusal concerns the
  // document, not the page copied.
  std::string signed_form =
      three_pages({"/Annots [10 0 R]"}, {{10, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /Rect [0 0 10 10] >>"}},
                  "/AcroForm << /Fields [10 0 R] >>");
  std::string xfa = three_pages({"/Annots [10 0 R]"}, {{10, "<< /Subtype /Widget /FT /Tx /T (t) /Rect [0 0 10 10] >>"}},
                                "/AcroForm << /Fields [10 0 R] /NeedAppearances true /XFA (x) >>");
  std::string radio =
      three_pages({"/Annots [10 0 R]"}, {{10, "<< /Subtype /Widget /FT /Btn /Ff 32768 /T (r) /Rect [0 0 10 10] >>"}},
                  "/AcroForm << /Fields [10 0 R] /NeedAppearances true >>");
  // Differs from `radio` just in lacking NeedAppearances. With the flag the document pass meets
  // the widget first and says "retained"; without it the page copy meets it and says "flattened".
  // The two messages thus show which step refused.
  std::string radio_no_pass =
      three_pages({"/Annots [10 0 R]"}, {{10, "<< /Subtype /Widget /FT /Btn /Ff 32768 /T (r) /Rect [0 0 10 10] >>"}},
                  "/AcroForm << /Fields [10 0 R] >>");
  // A widget drawn on a page whose Resources is a number: the snippet would name nothing.
  std::string bad_resources =
      three_pages({"/Annots [10 0 R] /Resources 12 0 R"},
                  {{10, "<< /Subtype /Widget /FT /Tx /T (t) /Rect [0 0 10 10] /AP << /N 11 0 R >> >>"},
                   {11, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g"},
                   {12, "7"}});
  std::string direct_root = build(
      {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}},
      "/Root << /Type /Catalog /Pages 2 0 R >>");
  // The documents are held by pointer because several cases share one; the strings above outlive
  // the table.
  struct Case {
    const std::string* pdf;
    const char* options;
    const char* error;
  } cases[] = {
      {&plain, R"({"pageNumbers":[4]})", "UNSUPPORTED Page 4 is out of range."},
      {&plain, R"({"pageNumbers":[1,9,4]})", "UNSUPPORTED Page 9 is out of range."},
      {&plain, R"({"pageNumbers":[3]})", ""},
      {&plain, R"({"pageNumbers":[1],"limits":{"maxPages":4}})", ""},
      {&plain, R"({"pageNumbers":[1,1],"limits":{"maxPages":4}})", "LIMIT_EXCEEDED Duplicated PDF exceeds maxPages."},
      {&plain, R"({"pageNumbers":[]})", "UNSUPPORTED input.pageNumbers: array length out of range"},
      {&plain, R"({"pageNumbers":[0]})", "UNSUPPORTED input.pageNumbers[0]: number out of range"},
      {&signed_form, R"({"pageNumbers":[2]})", "UNSUPPORTED Editing a signed PDF is not supported."},
      {&xfa, R"({"pageNumbers":[1]})", "UNSUPPORTED Dynamic XFA widget appearances cannot be flattened safely."},
      {&xfa, R"({"pageNumbers":[2]})", ""},  // no widget on page 2: the pass does not run
      {&radio, R"({"pageNumbers":[1]})", "UNSUPPORTED A form widget has no appearance that can be retained safely."},
      {&radio_no_pass, R"({"pageNumbers":[1]})",
       "UNSUPPORTED A form widget has no appearance that can be flattened safely."},
      {&bad_resources, R"({"pageNumbers":[1]})",
       "UNSUPPORTED A form widget has no appearance that can be flattened safely."},
      // The load gives a trailer without a catalog reference a catalog object of its own.
      {&direct_root, R"({"pageNumbers":[1]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Outcome r = run(*c.pdf, c.options);
    EXPECT_EQ(r.error, c.error);
  }
}

// Page 1 inherits MediaBox, Rotate and Resources from an intermediate node; the catalog
// holds its Pages node directly, so the copies make one.
std::string inherited_pdf() {
  // Page 3 inherits everything but its contents and annotation, and its direct Contents array
  // needs an object of its own before it can be shared. Page 4 overrides MediaBox alone. Page 5
  // hangs directly under the root node, has no Parent, and carries the structure and bead entries
  // that a copy must lose.
  return build({{1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [2 0 R 5 0 R] /Count 3 >> >>"},
                {2,
                 "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] /Rotate 90 "
                 "/Resources << /Font << >> >> >>"},
                {3, "<< /Type /Page /Parent 2 0 R /Contents [6 0 R] /Annots [9 0 R] >>"},
                {4, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R /MediaBox [0 0 50 50] >>"},
                {5, "<< /Type /Page /Contents 8 0 R /MediaBox [0 0 60 60] /StructParents 3 /B [10 0 R] >>"},
                {6, "", "% page 1\n"},
                {7, "", "% page 2\n"},
                {8, "", "% page 3\n"},
                {9, "<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /NM (n) >>"},
                {10, "<< /Type /Bead >>"}});
}

TEST(DuplicatePages, TheTreeIsOneLevelWithExplicitAttributes) {
  // The request is out of order and repeats page 1: two copies of page 1 and one each of pages 2
  // and 3 make seven pages.
  Outcome r = run(inherited_pdf(), R"({"pageNumbers":[1,3,1,2]})");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(page_texts(r.bytes), (std::vector<std::string>{"% page 1", "% page 1", "% page 1", "% page 2", "% page 2",
                                                           "% page 3", "% page 3"}));
  PDFDocument doc = load(r.bytes);
  const PDFObject& root_pages = dict_get(doc.objects, *catalog_dict(doc), "Pages");
  EXPECT_EQ(dict_get_integer(doc.objects, *root_pages.entries(), "Count"), 7);
  for (size_t i = 0; i < 7; ++i) {
    const Dict& page = page_dict(doc, i);
    // A parent without a Parent of its own is the root, so this proves for each page that no
    // intermediate node is left above it.
    EXPECT_TRUE(dict_get(doc.objects, *doc.resolve(*dict_lookup(page, "Parent")).entries(), "Parent").is_null());
    EXPECT_TRUE(dict_lookup(page, "MediaBox"));
    // The first three pages are page 1 and its two copies. Rotate has to be on the page itself
    // here, since the node that held it no longer lies above.
    if (i < 3) {
      EXPECT_EQ(dict_get_integer(doc.objects, page, "Rotate"), 90);
      // The source and its copies share one contents array and one resources object.
      EXPECT_TRUE(dict_lookup(page, "Resources")->is_ref());
      // References are compared with those of page 0, not with numbers from the input, because the
      // writer has renumbered the objects.
      EXPECT_EQ(dict_lookup(page, "Resources")->ref().num, dict_lookup(page_dict(doc, 0), "Resources")->ref().num);
      EXPECT_EQ(dict_lookup(page, "Contents")->ref().num, dict_lookup(page_dict(doc, 0), "Contents")->ref().num);
    }
  }
  // The copy of the tagged page with beads leaves both behind.
  const Dict& copy3 = page_dict(doc, 6);
  EXPECT_FALSE(dict_lookup(copy3, "StructParents"));
  EXPECT_FALSE(dict_lookup(copy3, "B"));
  // Page 3 is copied last, after three insertions, so its copy is page 7. That is the number the
  // job adds to both records.
  EXPECT_EQ(r.report.get("dropped").serialize(),
            R"([{"feature":"structure_tree_entries","reason":"copy_is_untagged","pageNumber":7},)"
            R"({"feature":"article_thread_beads","reason":"copy_has_no_article_membership","pageNumber":7}])");
  // Each copy of page 1 carries its own annotation copy, named apart.
  EXPECT_EQ(field(r.report.get("changed"), "annotationsCopied"), "1 1 0 0");
}

// The reports are compared as well as the bytes. They hold object numbers, so both ways have to
// add their objects in the same order. The first request mixes repeats with a source that lies
// directly under the root; the second is a single copy.
TEST(DuplicatePages, KeepingTheOrderInMemoryWritesTheSameBytes) {
  for (const char* options : {R"({"pageNumbers":[1,3,1,2,3,3]})", R"({"pageNumbers":[2]})"}) {
    SCOPED_TRACE(options);
    Outcome fast = run(inherited_pdf(), options);
    Outcome slow = run(inherited_pdf(), options, true);
    ASSERT_EQ(fast.error, "");
    ASSERT_EQ(slow.error, "");
    EXPECT_EQ(fast.report.serialize(), slow.report.serialize());
    EXPECT_TRUE(fast.bytes == slow.bytes);
  }
}

// The annotation names of the copies of page 1 (whose annotations are 10, 11, 12).
std::vector<std::string> copy_names(const std::string& nm_10, const std::string& other_names, const char* numbers) {
  // `nm_10` is a whole dictionary entry, such as "/NM (note)", or empty for no name. `other_names`
  // holds references for the Annots array of page 2. The name of annotation 12 is UTF-16 with a
  // byte order mark and reads as "é".
  std::string pdf = three_pages({"/Annots [10 0 R 11 0 R 12 0 R]", "/Annots [" + other_names + "]"},
                                {{10, "<< /Subtype /Text /Rect [0 0 5 5] " + nm_10 + " >>"},
                                 {11, "<< /Subtype /Square /Rect [0 0 5 5] >>"},
                                 {12, "<< /Subtype /Text /Rect [0 0 5 5] /NM <FEFF00E9> >>"}});
  Outcome r = run(pdf, std::string("{\"pageNumbers\":") + numbers + "}");
  EXPECT_EQ(r.error, "");
  std::vector<std::string> out;
  if (!r.error.empty()) return out;
  PDFDocument doc = load(r.bytes);
  for (size_t i = 0; i < collect_page_refs(doc).size(); ++i) {
    const PDFObject& annots = dict_get(doc.objects, page_dict(doc, i), "Annots");
    // Index 1 is the first copy of page 1, directly behind its source; the other pages are passed
    // over.
    if (i != 1 || !annots.is_array()) continue;
    for (const PDFObject& a : annots.array_items()) out.push_back(decode_text_string(object_get(doc.objects, a, "NM")));
  }
  return out;
}

// A named annotation's copy gets the old name, ".copy-" and the number of its placeholder object;
// one without a name gets that number and "R". If the result is in use, ".1", ".2" and so on
// follow until it is free.
TEST(DuplicatePages, CopiedAnnotationsGetNamesNotInUse) {
  // Objects 1 to 12 exist: the copy is object 13 and its placeholders 14, 15 and 16.
  EXPECT_EQ(copy_names("/NM (note)", "", "[1]"), (std::vector<std::string>{"note.copy-14", "15R", "\xC3\xA9.copy-16"}));
  // Names taken by the other page's annotations push the counter on. Objects 1 to 15
  // exist: the first copy is object 16 with placeholders 17, 18 and 19.
  {
    // "note.copy-17" and "note.copy-17.1" are both taken on page 2, so the first copy has to reach
    // ".2". "18R" is taken once and gives "18R.1", while 19 is free and stays plain.
    std::string pdf = three_pages({"/Annots [10 0 R 11 0 R 12 0 R]", "/Annots [13 0 R 14 0 R 15 0 R]"},
                                  {{10, "<< /Subtype /Text /Rect [0 0 5 5] /NM (note) >>"},
                                   {11, "<< /Subtype /Square /Rect [0 0 5 5] >>"},
                                   {12, "<< /Subtype /Text /Rect [0 0 5 5] >>"},
                                   {13, "<< /Subtype /Text /Rect [0 0 5 5] /NM (note.copy-17) >>"},
                                   {14, "<< /Subtype /Text /Rect [0 0 5 5] /NM (note.copy-17.1) >>"},
                                   {15, "<< /Subtype /Text /Rect [0 0 5 5] /NM (18R) >>"}});
    Outcome r = run(pdf, R"({"pageNumbers":[1,1]})");
    ASSERT_EQ(r.error, "");
    PDFDocument doc = load(r.bytes);
    std::vector<std::string> names;
    // Indices 1 and 2 are the two copies of page 1. Names of the second start again from the
    // source's name, giving "note.copy-21" and not a suffix on a suffix.
    for (size_t i : {1, 2}) {
      const PDFObject& annots = dict_get(doc.objects, page_dict(doc, i), "Annots");
      ASSERT_TRUE(annots.is_array());
      for (const PDFObject& a : annots.array_items())
        names.push_back(decode_text_string(object_get(doc.objects, a, "NM")));
    }
    // The second copy is object 20 with placeholders 21 to 23.
    EXPECT_EQ(names, (std::vector<std::string>{"note.copy-17.2", "18R.1", "19R", "note.copy-21", "22R", "23R"}));
  }
  // A long name is cut to 900 UTF-16 units before the suffix; a pair cut in half is U+FFFD.
  std::string long_nm(1000, 'a');
  std::vector<std::string> cut = copy_names("/NM (" + long_nm + ")", "", "[1]");
  // Stops here if the job failed, since `copy_names` then returns an empty list and cut[0] would
  // not exist.
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut[0], std::string(900, 'a') + ".copy-14");
  // The last character takes two UTF-16 units, so the text has four. A prefix of 3 ends between
  // them and the lone half becomes U+FFFD; a prefix of 4 keeps it whole.
  EXPECT_EQ(utf16_prefix("ab\xF0\x9F\x98\x80", 3), "ab\xEF\xBF\xBD");
  EXPECT_EQ(utf16_prefix("ab\xF0\x9F\x98\x80", 4), "ab\xF0\x9F\x98\x80");
}

// The annotation tree here has shared, cyclic and dangling references at once: the markup is
// listed twice, markup and popup point at each other, object 16 points at itself, and object 99
// does not exist. The copy has to end and keep the shape of these links.
TEST(DuplicatePages, LinksBetweenAnnotationsLeadToTheCopies) {
  // Markup 10 with its popup 11 (and the popup's Parent back); an appearance whose
  // resources share a font and copy an image; a link to page 2; a tagged markup.
  std::string pdf = three_pages(
      {"/Annots [10 0 R 11 0 R 10 0 R 14 0 R]"},
      {{10, "<< /Subtype /Text /Rect [0 0 5 5] /Popup 11 0 R /StructParent 4 /AP << /N 12 0 R >> /P 3 0 R >>"},
       {11, "<< /Subtype /Popup /Rect [0 0 5 5] /Parent 10 0 R >>"},
       {12,
        "/Type /XObject /Subtype /Form /BBox [0 0 5 5] /StructParents 9 /Resources << /Font << /F 13 0 R >> "
        "/XObject << /I 15 0 R >> >>",
        "q Q"},
       {13, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {14, "<< /Subtype /Link /Rect [0 0 5 5] /Dest [4 0 R /Fit] /Self 16 0 R /Missing 99 0 R >>"},
       {15, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x"},
       {16, "<< /Me 16 0 R >>"}});
  Outcome r = run(pdf, R"({"pageNumbers":[1]})");
  ASSERT_EQ(r.error, "");
  // Counts entries of the Annots array, not distinct objects: the markup listed twice counts
  // twice. Its dropped StructParent is likewise reported twice below, while the appearance, copied
  // once, is reported once.
  EXPECT_EQ(field(r.report.get("changed"), "annotationsCopied"), "4");
  EXPECT_EQ(r.report.get("dropped").serialize(),
            R"([{"feature":"annotation_structure_entry","object":10,"reason":"copy_is_untagged","pageNumber":2},)"
            R"({"feature":"annotation_structure_entry","object":10,"reason":"copy_is_untagged","pageNumber":2},)"
            R"({"feature":"appearance_structure_entry","object":12,"key":"StructParents","reason":"copy_is_untagged",)"
            R"("pageNumber":2}])");
  PDFDocument doc = load(r.bytes);
  std::vector<uint32_t> pages = collect_page_refs(doc);
  // Both arrays are references into `doc`. Index 0 is the source page and index 1 its copy; the
  // old page 2 has moved to index 2.
  const Array& src = dict_get(doc.objects, page_dict(doc, 0), "Annots").array_items();
  const Array& copy = dict_get(doc.objects, page_dict(doc, 1), "Annots").array_items();
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[0].ref().num, copy[2].ref().num);  // one copy for the twice-listed markup
  const Dict& markup = *doc.resolve(copy[0]).entries();
  const Dict& popup = *doc.resolve(copy[1]).entries();
  // The popup link is checked in both directions, so neither copy may lead back to a source
  // annotation.
  EXPECT_EQ(dict_lookup(markup, "Popup")->ref().num, copy[1].ref().num);
  EXPECT_EQ(dict_lookup(popup, "Parent")->ref().num, copy[0].ref().num);
  // P named the source page and must now name the copied one.
  EXPECT_EQ(dict_lookup(markup, "P")->ref().num, pages[1]);
  EXPECT_FALSE(dict_lookup(markup, "StructParent"));
  EXPECT_NE(copy[0].ref().num, src[0].ref().num);
  // The appearance is copied without StructParents; the font is shared, the image copied.
  const PDFObject& ap_src = dict_get(doc.objects, *doc.resolve(src[0]).entries(), "AP");
  const PDFObject& ap_copy = dict_get(doc.objects, markup, "AP");
  uint32_t n_src = dict_lookup(*ap_src.entries(), "N")->ref().num;
  uint32_t n_copy = dict_lookup(*ap_copy.entries(), "N")->ref().num;
  EXPECT_NE(n_src, n_copy);
  const Dict& stream_copy = doc.get(n_copy)->stream_value().dict;
  EXPECT_FALSE(dict_lookup(stream_copy, "StructParents"));
  const Dict& res_src = *dict_get(doc.objects, doc.get(n_src)->stream_value().dict, "Resources").entries();
  const Dict& res_copy = *dict_get(doc.objects, stream_copy, "Resources").entries();
  // Gives the object number behind one named resource. It needs that entry to be a reference, as
  // numbers are what shows sharing or copying.
  auto sub = [&](const Dict& res, const char* kind, const char* name) {
    return dict_lookup(*dict_get(doc.objects, res, kind).entries(), name)->ref().num;
  };
  EXPECT_EQ(sub(res_src, "Font", "F"), sub(res_copy, "Font", "F"));
  EXPECT_NE(sub(res_src, "XObject", "I"), sub(res_copy, "XObject", "I"));
  // The link still leads to page 2; its self-referring dictionary is copied once.
  const Dict& link = *doc.resolve(copy[3]).entries();
  // Pages are not copied through a link, so the destination is still the original page 2, now at
  // index 2.
  EXPECT_EQ(dict_get(doc.objects, link, "Dest").array_items()[0].ref().num, pages[2]);
  uint32_t self = dict_lookup(link, "Self")->ref().num;
  // The copy's own entry has to lead to the copy. Had the object been registered after its
  // contents were copied, the self-reference would not have found it.
  EXPECT_EQ(dict_lookup(*doc.get(self)->entries(), "Me")->ref().num, self);
  EXPECT_NE(self, dict_lookup(*doc.resolve(src[3]).entries(), "Self")->ref().num);
}

// The outermost array has depth 0, so inside 64 arrays the integer has depth 64, the last one
// allowed. A 65th array puts it at 65 and the copy fails: plain values count as a level just as
// containers do.
TEST(AnnotationCopy, NestingIsCutBelowSixtyFourLevels) {
  for (uint32_t levels : {64u, 65u}) {
    SCOPED_TRACE(levels);
    PDFDocument doc = new_document();
    // `levels` arrays, one inside the other, around an integer.
    PDFObject value = PDFObject::integer(7);
    for (uint32_t i = 0; i < levels; ++i) value = PDFObject::array(Array{std::move(value)});
    // The values are given by position: dropped records, copies, job name, password flag. A new or
    // moved field in the context has to be followed here.
    AnnotationCopyContext context{{}, {}, "duplicatePages", false};
    auto copied = copy_annotation_tree(doc, context, value, 0);
    if (levels == 64) {
      ASSERT_TRUE(copied.ok());
    } else {
      ASSERT_FALSE(copied.ok());
      // 49 characters are exactly the code and the message; the details after them are not
      // compared.
      EXPECT_EQ(testing::describe_error(copied.error()).substr(0, 49),
                "LIMIT_EXCEEDED Annotation nesting limit exceeded.");
    }
  }
}

// The rectangle is 100 by 20 at (100, 100), so a 50 by 10 box is scaled by 2. A box starting at
// (10, 5) needs the offsets 100 - 2*10 = 80 and 100 - 2*5 = 90. The rotated 10 by 50 box spans x
// from -50 to 0, hence the offset 100 + 2*50 = 200. A box of no width cannot be scaled and gives
// no result.
TEST(WidgetAppearance, PinningPlacesTheBoxOnTheRectangle) {
  PDFDocument doc = new_document();
  struct Case {
    std::vector<double> bbox;
    std::vector<double> matrix;  // empty: none
    std::optional<std::array<double, 6>> expected;
  } cases[] = {
      {{0, 0, 50, 10}, {}, std::array<double, 6>{2, 0, 0, 2, 100, 100}},
      {{0, 0, 0, 10}, {}, std::nullopt},
      {{10, 5, 60, 15}, {}, std::array<double, 6>{2, 0, 0, 2, 80, 90}},
      {{0, 0, 10, 50}, {0, 1, -1, 0, 0, 0}, std::array<double, 6>{2, 0, 0, 2, 200, 100}},
  };
  for (const Case& c : cases) {
    Dict sd;
    dict_set(sd, "BBox", number_array_object(c.bbox));
    if (!c.matrix.empty()) dict_set(sd, "Matrix", number_array_object(c.matrix));
    PDFObject ap = add_object(doc, PDFObject::stream(std::move(sd), StreamData(Bytes{})));
    Dict w;
    dict_set(w, "Rect", number_array_object({100, 100, 200, 120}));
    dict_set(w, "AP", PDFObject::dictionary(Dict{{"N", ap}}));
    std::optional<PinnedAppearance> pinned = pin_widget_appearance(doc, PDFObject::dictionary(std::move(w)));
    ASSERT_EQ(pinned.has_value(), c.expected.has_value());
    if (pinned) {
      EXPECT_EQ(pinned->matrix, *c.expected);
      // Pinning refers to the appearance object that the widget already has and makes no copy.
      EXPECT_EQ(pinned->appearance.ref().num, ap.ref().num);
    }
  }
}

// Page 1 holds widgets 10 (text, with an appearance), 11 (hidden, with one), 12 (a check box
// without one, V as given) and 13 (a check box with AS but no appearance), and a note; its
// resources (17) already name an XObject as the first widget's would be.
std::string form_pdf(const std::string& check_value, const std::string& need = "/NeedAppearances true") {
  // The array order matters: 10, 14, 11, 12, 13 put the first check box at index 3 and the second
  // at 4, and the later checks and drawing names use these indices. Object 16 claims a name
  // containing 22, the number the copied page gets; adding objects here would shift that number
  // and lose the clash.
  return three_pages({"/Annots [10 0 R 14 0 R 11 0 R 12 0 R 13 0 R] /Resources 17 0 R"},
                     {{10, "<< /Subtype /Widget /FT /Tx /T (a) /Rect [100 100 200 120] /AP << /N 15 0 R >> >>"},
                      {11, "<< /Subtype /Widget /FT /Tx /T (b) /F 2 /Rect [0 0 10 10] /AP << /N 15 0 R >> >>"},
                      {12, "<< /Subtype /Widget /FT /Btn /T (c) /Rect [0 0 20 10] " + check_value + " >>"},
                      {13, "<< /Subtype /Widget /FT /Btn /T (d) /Rect [0 0 20 10] /AS /Yes >>"},
                      {14, "<< /Subtype /Text /Rect [0 0 5 5] >>"},
                      {15, "/Type /XObject /Subtype /Form /BBox [0 0 50 10]", "0 0 1 rg 0 0 50 10 re f"},
                      {16, "<< /QuenlowWidget22_0 15 0 R >>"},
                      {17, "<< /XObject 16 0 R >>"}},
                     "/AcroForm << /Fields [10 0 R 11 0 R 12 0 R 13 0 R] " + need + " >>");
}

TEST(WidgetAppearance, TheFormPassGeneratesAndTheCopyDrawsFlattenedWidgets) {
  Outcome r = run(form_pdf("/V /On"), R"({"pageNumbers":[1]})");
  ASSERT_EQ(r.error, "");
  // Just the check boxes are generated, since 10 and 11 have appearances already. The pinning
  // record comes first, so the record of the copy is at index 1.
  EXPECT_EQ(r.report.get("changed")[0].serialize(),
            R"({"action":"pinned_widget_appearances","generated":[12,13],"needAppearancesBefore":true,)"
            R"("needAppearancesAfter":false})");
  EXPECT_EQ(r.report.get("changed")[1].get("annotationsCopied").as_uint(), 1u);
  // The hidden widget is reported too: none of the four stays a live annotation on the copy, drawn
  // or not.
  EXPECT_EQ(field(r.report.get("dropped"), "object"), "10 11 12 13");
  PDFDocument doc = load(r.bytes);
  EXPECT_EQ(dict_get(doc.objects, *dict_get(doc.objects, *catalog_dict(doc), "AcroForm").entries(), "NeedAppearances")
                .bool_value(),
            false);
  // The check box is on under its own value's name; the one with AS keeps it.
  const Array& src = dict_get(doc.objects, page_dict(doc, 0), "Annots").array_items();
  ASSERT_EQ(src.size(), 5u);
  const Dict& check = *doc.resolve(src[3]).entries();
  EXPECT_EQ(*dict_get_name(doc.objects, check, "AS"), "On");
  const Dict& states = *dict_get(doc.objects, *dict_get(doc.objects, check, "AP").entries(), "N").entries();
  // The on state is stored first and Off second; the next test also relies on this order.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].key, "On");
  EXPECT_EQ(states[1].key, "Off");
  EXPECT_EQ(*dict_get_name(doc.objects, *doc.resolve(src[4]).entries(), "AS"), "Yes");
  // The copy keeps only the text annotation live and draws three widgets (not the hidden
  // one); the page's XObject name already in use is passed by.
  const Dict& copy = page_dict(doc, 1);
  EXPECT_EQ(dict_get(doc.objects, copy, "Annots").array_items().size(), 1u);
  Bytes content = page_contents_of(doc, collect_page_refs(doc)[1]);
  std::string text(content.begin(), content.end());
  EXPECT_NE(text.find("% page 1\n"), std::string::npos);
  uint32_t object = static_cast<uint32_t>(r.report.get("changed")[1].get("object").as_uint());
  // Objects 1 to 17 come from the input and 18 to 21 are taken before the copy, so the page is
  // object 22. The names below are built from it.
  ASSERT_EQ(object, 22u);
  // The last number in a name is the widget's index in the source's Annots, so index 1, the note,
  // and index 2, the hidden widget, leave gaps. Widget 10 scales a 50 by 10 box to 100 by 20,
  // hence the factor 2 and the offset 100; the generated boxes fit their rectangles unscaled.
  EXPECT_NE(text.find("q 2 0 0 2 100 100 cm /QuenlowWidget22_0_ Do Q\nq 1 0 0 1 0 0 cm /QuenlowWidget22_3 Do Q\n"
                      "q 1 0 0 1 0 0 cm /QuenlowWidget22_4 Do Q"),
            std::string::npos)
      << text;
  const Dict& xobjects =
      *dict_get(doc.objects, *dict_get(doc.objects, copy, "Resources").entries(), "XObject").entries();
  for (const char* name : {"QuenlowWidget22_0", "QuenlowWidget22_0_", "QuenlowWidget22_3", "QuenlowWidget22_4"})
    EXPECT_TRUE(dict_get(doc.objects, xobjects, name).is_stream()) << name;
  // The hidden widget would have had index 2, so its name must be absent.
  EXPECT_TRUE(dict_get(doc.objects, xobjects, "QuenlowWidget22_2").is_null());
}

// A name other than No and Off, such as On, becomes the name of the on state and turns the box on.
// No, Off or an absent value leave it off, with the on state called Yes. A string is no usable
// state name, so the box is on under Yes.
TEST(WidgetAppearance, CheckBoxStatesFollowTheValue) {
  struct Case {
    const char* value;
    const char* on;
    const char* as;
  } cases[] = {{"/V /No", "Yes", "Off"},
               {"/V /Off", "Yes", "Off"},
               {"", "Yes", "Off"},
               {"/V /On", "On", "On"},
               {"/V (text)", "Yes", "Yes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Outcome r = run(form_pdf(c.value), R"({"pageNumbers":[1]})");
    ASSERT_EQ(r.error, "");
    PDFDocument doc = load(r.bytes);
    const Dict& check = *doc.resolve(dict_get(doc.objects, page_dict(doc, 0), "Annots").array_items()[3]).entries();
    EXPECT_EQ(dict_get_name(doc.objects, check, "AS").value_or(""), c.as);
    // Entry 0 is the on state, which is present even when the box is off.
    EXPECT_EQ(dict_get(doc.objects, *dict_get(doc.objects, check, "AP").entries(), "N").entries()->at(0).key, c.on);
  }
  // No pass unless NeedAppearances is the boolean true: the copy still generates what it
  // draws, and nothing is reported as pinned.
  Outcome r = run(form_pdf("/V /On", "/NeedAppearances 1"), R"({"pageNumbers":[1]})");
  ASSERT_EQ(r.error, "");
  // One record and nothing before it; the quotes are there because `field` serializes the string.
  EXPECT_EQ(field(r.report.get("changed"), "action"), "\"duplicated\"");
}

// The Helvetica program as the job's font asset, when fonts-liberation2 is installed.
std::optional<JsonValue> helvetica_asset() {
  const char* path = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  // An absent font gives no value and the caller skips its test, so the suite also runs on
  // machines without the package.
  if (!std::filesystem::exists(path)) return std::nullopt;
  JsonValue assets = JsonValue::object();
  assets.append("fonts/standard/LiberationSans-Regular.ttf", JsonValue::bytes(testing::read_file_bytes(path)));
  return assets;
}

std::string normal_content(const PDFDocument& doc, const PDFObject& widget) {
  // Gives an empty text when N is not a stream, for example a dictionary of states, or when it
  // cannot be decoded. The data is decoded because the job writes compressed streams.
  const PDFObject& n = object_get(doc.objects, object_get(doc.objects, widget, "AP"), "N");
  if (!n.is_stream()) return "";
  auto data = decoded_stream_data(doc, n);
  return data.ok() ? std::string(data.value().begin(), data.value().end()) : "";
}

TEST(WidgetAppearance, AValueTheFormLeftToReadersIsDrawnBeforeTheFlagGoesOff) {
  // A text field holding a value beside an appearance that draws nothing (an office suite
  // writes them so, with NeedAppearances): readers draw the value while the flag is on, so it
  // is drawn into the widget before the flag goes off, on the page and on its copy. An
  // empty field keeps its appearance; a value no font can show keeps the old one and the flag.
  std::optional<JsonValue> assets = helvetica_asset();
  if (!assets) GTEST_SKIP() << "fonts-liberation2 is absent";
  struct Case {
    const char* value;
    const char* generated;
    bool flag_after;
  } cases[] = {{"(Alice)", "[10]", false}, {"<feff4e2d>", "[]", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string pdf =
        three_pages({"/Annots [10 0 R 11 0 R]"},
                    {{10, std::string("<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V ") + c.value +
                              " /DA (/Helv 11 Tf 0 g) /Rect [20 150 120 170] /AP << /N 15 0 R >> >>"},
                     {11,
                      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (b) /DA (/Helv 11 Tf 0 g) /Rect [20 120 120 140] "
                      "/AP << /N 15 0 R >> >>"},
                     {15, "/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "/Tx BMC EMC"}},
                    "/AcroForm << /Fields [10 0 R 11 0 R] /NeedAppearances true >>");
    // The font goes in as a bytes value, which JSON text cannot carry. That is why this test calls
    // the job itself and not `run`, which takes its options as text.
    JsonValue options = testing::parse_json(R"({"pageNumbers":[1]})");
    options.append("assets", *assets);
    auto out = run_duplicate_pages(Bytes(pdf.begin(), pdf.end()), options, read_job_limits(options), false);
    ASSERT_TRUE(out.ok()) << testing::describe_error(out.error());
    const JsonValue& record = out->report.get("changed")[0];
    // The pinning record is present in both cases. With the value that cannot be shown its list is
    // empty and the flag stays true, so readers may still draw the value themselves.
    EXPECT_EQ(record.get("generated").serialize(), c.generated);
    EXPECT_EQ(record.get("needAppearancesAfter").as_bool(), c.flag_after);
    PDFDocument doc = load(*out->bytes);
    EXPECT_EQ(dict_get(doc.objects, *dict_get(doc.objects, *catalog_dict(doc), "AcroForm").entries(), "NeedAppearances")
                  .bool_value(),
              c.flag_after);
    const Array& annots = dict_get(doc.objects, page_dict(doc, 0), "Annots").array_items();
    std::string own = normal_content(doc, annots[0]);
    // Text drawing ends in " Tj ET", which the old appearance lacks. It has to be there exactly
    // when the flag has gone off, otherwise the value would vanish from view.
    EXPECT_EQ(own.find(" Tj ET") != std::string::npos, !c.flag_after) << own;
    EXPECT_EQ(normal_content(doc, annots[1]), "/Tx BMC EMC");
    // The copy draws what the page's widget now shows.
    const Dict& xobjects =
        *dict_get(doc.objects, *dict_get(doc.objects, page_dict(doc, 1), "Resources").entries(), "XObject").entries();
    // The page has no resources of its own, so the first XObject on the copy is the one for widget
    // 10, the first in the array.
    const PDFObject& drawn = dict_get(doc.objects, xobjects, xobjects[0].key);
    ASSERT_TRUE(drawn.is_stream());
    auto data = decoded_stream_data(doc, drawn);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(std::string(data.value().begin(), data.value().end()), own);
  }
}

TEST(WidgetAppearance, AStateWithoutAppearanceDrawsNothing) {
  // Check boxes whose state dictionary lacks the current state (or holds a dictionary
  // there) show nothing in viewers: that state is given an empty appearance, the on
  // state's own is kept.
  for (const char* states : {"<< /Yes 11 0 R >>", "<< /Yes 11 0 R /Off << >> >>"}) {
    SCOPED_TRACE(states);
    std::string pdf = three_pages(
        {"/Annots [10 0 R]"},
        {{10, std::string("<< /Subtype /Widget /FT /Btn /T (c) /Rect [0 0 20 10] /AS /Off /V /Off /AP << /N ") +
                  states + " >> >>"},
         {11, "/Type /XObject /Subtype /Form /BBox [0 0 20 10]", "0 0 20 10 re f"}},
        "/AcroForm << /Fields [10 0 R] /NeedAppearances true >>");
    Outcome r = run(pdf, R"({"pageNumbers":[1]})");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.report.get("changed")[0].get("generated").serialize(), "[10]");
    PDFDocument doc = load(r.bytes);
    const Dict& widget = *doc.resolve(dict_get(doc.objects, page_dict(doc, 0), "Annots").array_items()[0]).entries();
    const Dict& n = *dict_get(doc.objects, *dict_get(doc.objects, widget, "AP").entries(), "N").entries();
    const PDFObject& yes = dict_get(doc.objects, n, "Yes");
    const PDFObject& off = dict_get(doc.objects, n, "Off");
    ASSERT_TRUE(yes.is_stream() && off.is_stream());
    // 14 is the length of "0 0 20 10 re f", so the on state still holds its own data, unfiltered
    // as in the input.
    EXPECT_EQ(yes.stream_value().data.size(), 14u);
    // The copy draws the empty Off appearance.
    Bytes content = page_contents_of(doc, collect_page_refs(doc)[1]);
    // The empty state is still placed like any other: the copy names and draws a form that has no
    // marks.
    EXPECT_NE(std::string(content.begin(), content.end()).find("cm /QuenlowWidget"), std::string::npos);
  }
}

TEST(WidgetAppearance, AFlattenedAppearanceIsAWholeFormXObject) {
  // The widget's appearance has neither Subtype nor resources: as a live widget it draws
  // with the form's default resources; its copy in the page content carries them itself.
  std::string pdf = three_pages({"/Annots [10 0 R]"},
                                {{10, "<< /Subtype /Widget /FT /Tx /T (t) /Rect [0 0 50 10] /AP << /N 11 0 R >> >>"},
                                 {11, "/BBox [0 0 50 10]", "BT /Helv 9 Tf 2 2 Td (ABC) Tj ET"},
                                 {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                                "/AcroForm << /Fields [10 0 R] /DR << /Font << /Helv 12 0 R >> >> >>");
  // The form has no NeedAppearances flag, so what is seen here comes from the page copy and not
  // from the document pass.
  Outcome r = run(pdf, R"({"pageNumbers":[1]})");
  ASSERT_EQ(r.error, "");
  PDFDocument doc = load(r.bytes);
  const Dict& resources = *dict_get(doc.objects, page_dict(doc, 1), "Resources").entries();
  const Dict& xobjects = *dict_get(doc.objects, resources, "XObject").entries();
  ASSERT_EQ(xobjects.size(), 1u);
  const Dict& form = doc.resolve(xobjects[0].value).stream_value().dict;
  // The input stream has no Subtype, and page content can draw it as a form only with one, so the
  // copy has to add it.
  EXPECT_EQ(dict_get_name(doc.objects, form, "Subtype").value_or(""), "Form");
  const PDFObject& fonts = dict_get(doc.objects, *dict_get(doc.objects, form, "Resources").entries(), "Font");
  ASSERT_TRUE(fonts.is_dict());
  // The text names its font /Helv, which the form's DR alone defines. Page content does not look
  // there, so the entry has to be in the resources of the flattened form.
  EXPECT_EQ(dict_get_name(doc.objects, *dict_get(doc.objects, fonts.dict_entries(), "Helv").entries(), "BaseFont")
                .value_or(""),
            "Helvetica");
  // The live widget's own appearance is left as it was.
  const Dict& live = *doc.resolve(dict_get(doc.objects, page_dict(doc, 0), "Annots").array_items()[0]).entries();
  const Dict& own = dict_get(doc.objects, *dict_get(doc.objects, live, "AP").entries(), "N").stream_value().dict;
  // Shows that the added entries went into a separate form object: had the copy changed the shared
  // stream, the source widget would carry them too.
  EXPECT_FALSE(dict_lookup(own, "Subtype"));
  EXPECT_FALSE(dict_lookup(own, "Resources"));
}

}  // namespace
}  // namespace tarvik
