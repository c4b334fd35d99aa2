/*
 * Checks saving and reading of marks end to end: small PDFs are built as text, saved with marks
 * given as JSON, loaded again and compared entry by entry. Several tests chain saves, feeding one
 * result in as the next input, because updating, deleting and recognising a mark depend on what an
 * earlier save left in the file. The helpers turn entries and content streams into plain text, so
 * an expectation reads like the PDF itself. Tests that save marks skip themselves when no font
 * file was found; the number tests and the reading tests need none.
 */
#include "page_marks/page_marks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "annotations/test_docs.h"
#include "filters/filters.h"
#include "lib/numfmt.h"
#include "page_marks/mark_document.h"
#include "page_marks/markup.h"
#include "parser/load.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using annotations_test::Obj;

// One second after the createdAt of 1700000000000 that shape() writes, so CreationDate and M
// differ and a mix-up of the two would show.
constexpr int64_t kNow = 1700000001000;  // D:20231114221321Z

// Built once, on first use, and shared by the tests. A font file that yields no bytes is left out,
// so on a machine without these fonts the map is empty, which is what the tests look at before
// they skip.
const AssetMap& fonts() {
  static const AssetMap m = [] {
    AssetMap out;
    for (std::string_view f : kStandardFontFiles) {
      std::string path = "/usr/share/fonts/truetype/liberation2/" + std::string(f);
      Bytes b = testing::read_file_bytes(path);
      if (!b.empty()) out[standard_font_asset_name(f)] = std::move(b);
    }
    return out;
  }();
  return m;
}

// Two pages: the first with a foreign square (object 7), the second turned 90° with a
// CropBox offset and no Annots.
std::string two_pages() {
  // Marks count pages from 0, so "page":0 is object 3 and "page":1 is object 4. The square's name,
  // theirs, has no prefix of this program, which makes it the probe for whether foreign
  // annotations survive a save.
  return annotations_test::pdf_text(
      "3 0 R 4 0 R",
      {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [7 0 R] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [20 30 600 780] /Rotate 90 >>"},
       {7, "<< /Type /Annot /Subtype /Square /Rect [300 300 350 350] /NM (theirs) >>"}});
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The input is copied into the call, so the same bytes can start several saves. The default scale
// parses to a JSON null, which removes a stored scale.
EngineResult<Bytes> save(const std::string& marks, const Bytes& input, const std::string& scale = "null") {
  return add_pdf_underlines(input, testing::parse_json(marks), "", testing::parse_json(scale), fonts(), kNow);
}

// A file that does not load marks the test as failed, yet an empty document is still returned
// because EXPECT does not leave the function.
PDFDocument load(const Bytes& b) {
  auto loaded = load_document(ByteView(b.data(), b.size()));
  EXPECT_TRUE(loaded.ok());
  return loaded.ok() ? std::move(loaded).value() : PDFDocument();
}

// The form depends on the type: a string is decoded, a name gets its slash, an array reads like
// [92 92 208 158]. A lone number gives (other), so a test that cares about its value has to read
// it directly. A missing key gives (absent), which keeps it apart from an empty string.
std::string text_of(const PDFDocument& doc, const Dict& d, std::string_view key) {
  const PDFObject* v = dict_lookup(d, key);
  if (!v) return "(absent)";
  const PDFObject& r = doc.resolve(*v);
  if (r.is_string()) return decode_text_string(r);
  if (r.is_name()) return "/" + r.name_bytes();
  if (r.is_array()) {
    std::string out = "[";
    for (const PDFObject& e : r.array_items()) {
      const PDFObject& x = doc.resolve(e);
      if (out.size() > 1) out += " ";
      out += x.is_name() ? "/" + x.name_bytes() : format_js_number(x.number());
    }
    return out + "]";
  }
  return "(other)";
}

// The annotations of a page (index from 0), as dictionaries with their numbers.
std::vector<std::pair<uint32_t, Dict>> annotations(const PDFDocument& doc, size_t page) {
  // Only the Kids of the top Pages node are looked at, which suits the flat page trees built here.
  // The dictionaries are copies, and an annotation written directly into the array has no object
  // number, so it is listed as 0.
  std::vector<std::pair<uint32_t, Dict>> out;
  const Dict& pages = *doc.resolve(*dict_lookup(*catalog_dict(doc), "Pages")).entries();
  const PDFObject& kid = doc.resolve(*dict_lookup(pages, "Kids")).array_items()[page];
  const PDFObject* annots = dict_lookup(*doc.resolve(kid).entries(), "Annots");
  if (!annots) return out;
  for (const PDFObject& e : doc.resolve(*annots).array_items())
    out.emplace_back(e.is_ref() ? e.ref().num : 0, *doc.resolve(e).entries());
  return out;
}

// annotations() returns a temporary list, so the match is copied into the caller's keep before its
// address is handed out. It is a deque because push_back leaves pointers to its elements valid;
// with a vector, a second call could make the first result dangle.
const Dict* by_name(const PDFDocument& doc, size_t page, const std::string& nm, std::deque<Dict>* keep) {
  for (auto& [n, d] : annotations(doc, page))
    if (text_of(doc, d, "NM") == nm) {
      keep->push_back(d);
      return &keep->back();
    }
  return nullptr;
}

// Follows AP and its N entry to the normal appearance and decodes the stream, so that tests
// compare drawing operators and not stored bytes. Both entries have to exist, as they are
// dereferenced without a test.
std::string appearance(const PDFDocument& doc, const Dict& d) {
  const PDFObject& ap = doc.resolve(*dict_lookup(d, "AP"));
  const PDFObject& n = doc.resolve(*dict_lookup(*ap.entries(), "N"));
  auto data = decoded_stream_data(doc, n);
  return data.ok() ? std::string(data.value().begin(), data.value().end()) : std::string("(undecodable)");
}

size_t count_subtype(const PDFDocument& doc, size_t page, const std::string& subtype) {
  size_t c = 0;
  for (auto& [n, d] : annotations(doc, page))
    if (text_of(doc, d, "Subtype") == "/" + subtype) ++c;
  return c;
}

// data_extra is placed behind the other data keys, so it must begin with a comma. It may repeat a
// key: with ,"width":1.5 the data holds width 2 and then 1.5, and the later value takes effect, as
// the dashed line in ShapeEntriesAndContent shows.
std::string shape(const std::string& id, const std::string& type, const std::string& data_extra,
                  const std::string& rect = "[100,100,200,150]", int page = 0) {
  return R"({"id":")" + id + R"(","type":")" + type + R"(","page":)" + std::to_string(page) +
         R"(,"color":"#3366cc","text":"","note":"n","createdAt":1700000000000,"data":{"rect":)" + rect +
         R"(,"points":[[100,100],[200,150]],"width":2,"opacity":1,"fill":"","dashed":false)" + data_extra + "}}";
}

// Ties go away from zero, but the exact binary value decides what is a tie: 0.125 is one and gives
// 0.13, while 1.005 and 999.9999995 are stored slightly below and round down. A negative number
// that rounds to zero keeps its sign, yet negative zero itself shows none. At 1e21 the exponent
// form takes over.
TEST(MarkNumbers, ToFixedIsJavaScripts) {
  const struct {
    double v;
    int digits;
    const char* text;
  } cases[] = {
      {0.5, 0, "1"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {1.005, 2, "1.00"},  // 1.005 is below
      {0.125, 2, "0.13"},
      {-1e-7, 6, "-0.000000"},
      {0, 6, "0.000000"},
      {-0.0, 6, "0.000000"},
      {100, 6, "100.000000"},
      {0.1, 20, "0.10000000000000000555"},
      {1e21, 2, "1e+21"},
      {123.4567895, 6, "123.456789"},
      {999.9999996, 6, "1000.000000"},
      {999.9999995, 6, "999.999999"},
      {NAN, 6, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_fixed(c.v, c.digits), c.text) << c.v;
  EXPECT_EQ(format_js_number(4.5), "4.5");
  EXPECT_EQ(format_js_number(3), "3");
}

// Dates are cut to the second toward the past, so -1 ms is 23:59:59 on the last day of 1969.
// 8.64e15 ms is the latest time a JavaScript Date can hold; one more falls back to the epoch, as
// NaN does.
TEST(MarkNumbers, DatesAndTextStrings) {
  EXPECT_EQ(mark_pdf_date(1700000000000), "D:20231114221320Z");
  EXPECT_EQ(mark_pdf_date(-1), "D:19691231235959Z");
  EXPECT_EQ(mark_pdf_date(NAN), "D:19700101000000Z");
  EXPECT_EQ(mark_pdf_date(8.64e15 + 1), "D:19700101000000Z");
  // U+0085 as one byte would read back as an ellipsis.
  PDFObject s = mark_text_string("a\xC2\x85");
  // The length 6 is given because the literal contains zero bytes, at which a plain C string would
  // end. FE FF marks big-endian UTF-16, then 00 61 and 00 85 follow. The text in the next check
  // fits one byte per character, so it carries no marker and its last letter is the single byte
  // E9.
  EXPECT_EQ(s.string_bytes(), std::string("\xFE\xFF\x00\x61\x00\x85", 6));
  EXPECT_EQ(mark_text_string("caf\xC3\xA9").string_bytes(), "caf\xE9");
}

// Five shapes in one save, each showing another trait: a plain stroke, dashes, a filled outline, a
// fill sent with a line, and an arrow head.
TEST(PageMarks, ShapeEntriesAndContent) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  const Bytes input = bytes_of(two_pages());
  const std::string marks = "[" + shape("r", "rectangle", "") + "," +
                            shape("l", "line", R"(,"width":1.5,"dashed":true)") + "," +
                            shape("e", "ellipse", R"(,"fill":"#ff0000")") + "," +
                            shape("f", "line", R"(,"fill":"#00ff00")") + "," + shape("a", "arrow", "") + "]";
  auto saved = save(marks, input);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  PDFDocument doc = load(saved.value());
  std::deque<Dict> keep;
  const Dict* r = by_name(doc, 0, "QuenlowPDF-markup:r", &keep);
  ASSERT_TRUE(r);
  // The mark's [100,100,200,150] grown by 8 on each side. A stroke of width 2 reaches 1 beyond its
  // path, so it stays inside this box.
  EXPECT_EQ(text_of(doc, *r, "Rect"), "[92 92 208 158]");
  EXPECT_EQ(text_of(doc, *r, "Subtype"), "/Square");
  EXPECT_EQ(text_of(doc, *r, "M"), "D:20231114221321Z");
  EXPECT_EQ(text_of(doc, *r, "CreationDate"), "D:20231114221320Z");
  EXPECT_EQ(text_of(doc, *r, "IC"), "(absent)");
  // The colour #3366cc is 51, 102 and 204 out of 255, hence 0.2 0.4 0.8. The re operator takes a
  // corner, a width and a height, so a rect from 100,100 to 200,150 becomes 100 by 50. With an
  // empty fill the path is only stroked with S, and no rg appears.
  EXPECT_EQ(appearance(doc, *r),
            "q /GS gs 0.200000 0.400000 0.800000 RG  2.000000 w [] 0 d 100.000000 100.000000 100.000000 50.000000 re S "
            "Q");
  const Dict* l = by_name(doc, 0, "QuenlowPDF-markup:l", &keep);
  ASSERT_TRUE(l);
  const Dict& bs = *doc.resolve(*dict_lookup(*l, "BS")).entries();
  EXPECT_EQ(text_of(doc, bs, "S"), "/D");
  // At width 1.5 the dash is three times and the gap twice the width. The same pair is expected in
  // the content stream below, so that the border style and the drawn line agree.
  EXPECT_EQ(text_of(doc, bs, "D"), "[4.5 3]");
  EXPECT_EQ(text_of(doc, *l, "LE"), "[/None /None]");
  EXPECT_EQ(text_of(doc, *l, "L"), "[100 100 200 150]");
  EXPECT_NE(appearance(doc, *l).find(" 1.500000 w [4.5 3] 0 d 100.000000 100.000000 m 200.000000 150.000000 l S Q"),
            std::string::npos);
  const Dict* e = by_name(doc, 0, "QuenlowPDF-markup:e", &keep);
  ASSERT_TRUE(e);
  const std::string ec = appearance(doc, *e);
  // h closes the outline, and B fills and strokes it in one step. The fill colour is set by the
  // lower-case rg, next to the RG of the stroke.
  EXPECT_EQ(ec.substr(ec.size() - 5), "h B Q");
  EXPECT_NE(ec.find("RG 1.000000 0.000000 0.000000 rg 2.000000 w"), std::string::npos);
  const Dict* f = by_name(doc, 0, "QuenlowPDF-markup:f", &keep);
  ASSERT_TRUE(f);
  // A line is stroked with S even when a fill was sent; the fill colour is still kept in IC, where
  // #00ff00 reads [0 1 0].
  EXPECT_EQ(appearance(doc, *f).substr(appearance(doc, *f).size() - 3), "S Q");
  EXPECT_EQ(text_of(doc, *f, "IC"), "[0 1 0]");
  const Dict* a = by_name(doc, 0, "QuenlowPDF-markup:a", &keep);
  ASSERT_TRUE(a);
  EXPECT_EQ(text_of(doc, *a, "LE"), "[/None /OpenArrow]");
  // The stored text is the mark as sent.
  const std::string stored = text_of(doc, *r, "QuenlowMarkup");
  // Both sides are parsed and serialized again, so a difference in spacing alone cannot fail the
  // comparison.
  EXPECT_EQ(testing::parse_json(stored).serialize(), testing::parse_json(shape("r", "rectangle", "")).serialize());
  // The foreign square stays.
  EXPECT_TRUE(by_name(doc, 0, "theirs", &keep));
}

// Four saves in a row: the same marks twice must not pile up, an edit must reach the stored
// comment, and a deletion must clear both named marks. The rectangle and the comment are
// recognised by NM, the underline by its quads, colour and note.
TEST(PageMarks, SecondSaveUpdatesAndDeleteRemoves) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  const std::string underline =
      R"({"id":"u","type":"underline","page":0,"color":"#ff0000","note":"x","createdAt":0,"data":{"quadPoints":[100,710,150,710,100,690,150,690]}})";
  const std::string comment =
      R"({"id":"c","type":"comment","page":1,"color":"#ff0000","note":"hi","createdAt":0,"data":{"rect":[50,50,70,70]}})";
  const std::string marks = "[" + shape("r", "rectangle", "") + "," + underline + "," + comment + "]";
  auto first = save(marks, bytes_of(two_pages()));
  ASSERT_TRUE(first.ok()) << first.error().message;
  // A later save with another clock: the comment is unchanged, so its M stays.
  auto second = add_pdf_underlines(first.value(), testing::parse_json(marks), "", JsonValue(), fonts(), kNow + 5000);
  ASSERT_TRUE(second.ok()) << second.error().message;
  PDFDocument doc = load(second.value());
  EXPECT_EQ(count_subtype(doc, 0, "Square"), 2u);  // ours and theirs
  EXPECT_EQ(count_subtype(doc, 0, "Underline"), 1u);
  EXPECT_EQ(count_subtype(doc, 1, "Text"), 1u);
  std::deque<Dict> keep;
  const Dict* c = by_name(doc, 1, "QuenlowPDF-comment:c", &keep);
  ASSERT_TRUE(c);
  EXPECT_EQ(text_of(doc, *c, "M"), "D:20231114221321Z");
  EXPECT_EQ(text_of(doc, *c, "Name"), "/Comment");
  EXPECT_EQ(text_of(doc, *c, "F"), "(other)");
  const Dict* r = by_name(doc, 0, "QuenlowPDF-markup:r", &keep);
  ASSERT_TRUE(r);
  // Unlike the unchanged comment, the rectangle is written anew in the second save, so the clock
  // of kNow + 5000 moves its M from second 21 to second 26.
  EXPECT_EQ(text_of(doc, *r, "M"), "D:20231114221326Z");
  // A changed note does update the comment.
  std::string moved = comment;
  // 4 is the length of "hi" with its quotes, so the note changes and the rect does not. The save
  // that follows runs at kNow + 9000, which is 22:13:30.
  moved.replace(moved.find("\"hi\""), 4, "\"hello\"");
  auto third =
      add_pdf_underlines(second.value(), testing::parse_json("[" + moved + "]"), "", JsonValue(), fonts(), kNow + 9000);
  ASSERT_TRUE(third.ok());
  PDFDocument doc3 = load(third.value());
  const Dict* c3 = by_name(doc3, 1, "QuenlowPDF-comment:c", &keep);
  ASSERT_TRUE(c3);
  EXPECT_EQ(text_of(doc3, *c3, "Contents"), "hello");
  EXPECT_EQ(text_of(doc3, *c3, "M"), "D:20231114221330Z");

  // Deleted marks: gone, with nothing left of their texts.
  std::string del_r = shape("r", "rectangle", R"(,"deleted":true)");
  std::string del_c = comment;
  del_c.replace(del_c.find("\"rect\""), 6, "\"deleted\":true,\"rect\"");
  auto gone = save("[" + del_r + "," + del_c + "]", third.value());
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  PDFDocument doc4 = load(gone.value());
  EXPECT_EQ(count_subtype(doc4, 0, "Square"), 1u);
  EXPECT_EQ(count_subtype(doc4, 1, "Text"), 0u);
  // Goes over the objects of the whole file and not just the pages' Annots, because an annotation
  // taken off its page could still lie in the file with its text. The only NM allowed is the
  // foreign one, so this also shows that the stored underline has no name.
  for (const auto& [n, entry] : doc4.objects) {
    const PDFObject& o = entry.object;
    if (!o.is_dict()) continue;
    EXPECT_EQ(dict_lookup(*o.entries(), "QuenlowMarkup"), nullptr) << n;
    const PDFObject* nm = dict_lookup(*o.entries(), "NM");
    if (nm) {
      EXPECT_EQ(decode_text_string(doc4.resolve(*nm)), "theirs");
    }
  }
}

// Shapes send nativeId as a number, whereas write_comment wants text such as 8R. The count of
// squares tells whether a mark was matched or created: 3 after the first save (theirs, a and b), 4
// once c is added, and still 4 after b is updated and after d takes over object 7.
TEST(PageMarks, StaleNativeIdNeverTakesAnotherMark) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  auto first = save("[" + shape("a", "rectangle", "") + "," + shape("b", "rectangle", "", "[300,300,400,400]") + "]",
                    bytes_of(two_pages()));
  ASSERT_TRUE(first.ok());
  PDFDocument doc = load(first.value());
  uint32_t a_number = 0;
  for (auto& [n, d] : annotations(doc, 0))
    if (text_of(doc, d, "NM") == "QuenlowPDF-markup:a") a_number = n;
  ASSERT_NE(a_number, 0u);
  // Mark c carries a's object number: a is another mark, so c is created, a stays.
  auto second = save("[" + shape("c", "rectangle", R"(,"nativeId":)" + std::to_string(a_number)) + "]", first.value());
  ASSERT_TRUE(second.ok());
  PDFDocument doc2 = load(second.value());
  EXPECT_EQ(count_subtype(doc2, 0, "Square"), 4u);
  // b sent with a's number is still found by its own NM.
  auto third =
      save("[" + shape("b", "rectangle", R"(,"nativeId":)" + std::to_string(a_number), "[310,310,400,400]") + "]",
           second.value());
  ASSERT_TRUE(third.ok());
  PDFDocument doc3 = load(third.value());
  EXPECT_EQ(count_subtype(doc3, 0, "Square"), 4u);
  std::deque<Dict> keep;
  // Had b been written over a, this would read [302 302 408 408], which is b's new rect grown by
  // 8.
  EXPECT_EQ(text_of(doc3, *by_name(doc3, 0, "QuenlowPDF-markup:a", &keep), "Rect"), "[92 92 208 158]");
  // A foreign annotation found by its number is taken over.
  auto fourth = save("[" + shape("d", "rectangle", R"(,"nativeId":7)") + "]", third.value());
  ASSERT_TRUE(fourth.ok());
  PDFDocument doc4 = load(fourth.value());
  EXPECT_EQ(count_subtype(doc4, 0, "Square"), 4u);
  // Object 7 now carries d's name, so a search for the old one finds nothing.
  EXPECT_FALSE(by_name(doc4, 0, "theirs", &keep));
}

// A pin saved earlier, reopened without the page's own record: the page knows it only by
// object number, under an id of its own. Moving, editing and deleting it must act on it.
TEST(PageMarks, TakenOverPinIsUpdatedInPlace) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  const std::string saved_pin =
      R"({"id":"c","type":"comment","page":1,"color":"#ffd84d","note":"hi","createdAt":0,"data":{"rect":[50,50,70,70]}})";
  auto first = save("[" + saved_pin + "]", bytes_of(two_pages()));
  ASSERT_TRUE(first.ok()) << first.error().message;
  PDFDocument doc = load(first.value());
  uint32_t pin = 0;
  for (auto& [n, d] : annotations(doc, 1))
    if (text_of(doc, d, "NM") == "QuenlowPDF-comment:c") pin = n;
  ASSERT_NE(pin, 0u);
  const std::string ref = std::to_string(pin) + "R";
  // nativeRect is the place the icon covers, [50,50,70,70], and not the stored Rect, which is [50
  // 30 70 50] on this turned page, so the match goes through pin_place. The id differs from c, so
  // the lookup by name finds nothing, and the object number with the note and rect seen decides.
  auto taken = [&](const std::string& note, const std::string& rect, const std::string& seen_note,
                   const std::string& extra = "") {
    return R"({"id":"pdf-comment:1:)" + ref + R"(","type":"comment","page":1,"color":"#ffd84d","note":")" + note +
           R"(","createdAt":0,"data":{"rect":)" + rect + R"(,"nativeId":")" + ref + R"(","nativeNote":")" + seen_note +
           R"(","nativeRect":[50,50,70,70])" + extra + "}}";
  };
  struct Case {
    const char* what;
    std::string marks;
    size_t texts;          // Text annotations on page 2 after the save
    const char* contents;  // of the pin named for c, when it stays
  };
  // The counts follow from whether the pin is taken over. Moved and edited rewrites it, leaving 1;
  // deleted removes it, leaving 0; stale claims to have seen the note other where the file holds
  // hi, so a second pin is added; claimed leaves c to its own mark and adds a second pin too. In
  // the last two cases c still says hi.
  const Case cases[] = {
      {"moved and edited", "[" + taken("moved", "[80,80,100,100]", "hi") + "]", 1, "moved"},
      {"deleted", "[" + taken("hi", "[50,50,70,70]", "hi", R"(,"deleted":true)") + "]", 0, nullptr},
      // The file no longer holds what the page saw: a stale number, so a pin of its own.
      {"stale", "[" + taken("moved", "[80,80,100,100]", "other") + "]", 2, "hi"},
      // The save also carries the pin's own mark: its name is claimed.
      {"claimed", "[" + saved_pin + "," + taken("moved", "[80,80,100,100]", "hi") + "]", 2, "hi"},
  };
  for (const Case& c : cases) {
    // Each case starts from the bytes of the first save, so no case depends on what another one
    // wrote.
    auto out = save(c.marks, first.value());
    ASSERT_TRUE(out.ok()) << c.what << ": " << out.error().message;
    PDFDocument after = load(out.value());
    EXPECT_EQ(count_subtype(after, 1, "Text"), c.texts) << c.what;
    std::deque<Dict> keep;
    const Dict* named = by_name(after, 1, "QuenlowPDF-comment:c", &keep);
    // A null contents stands for a deleted pin: its name must be gone, and there is nothing more
    // to compare.
    if (!c.contents) {
      EXPECT_EQ(named, nullptr) << c.what;
      continue;
    }
    ASSERT_TRUE(named) << c.what;
    EXPECT_EQ(text_of(after, *named, "Contents"), c.contents) << c.what;
  }
}

// On the page turned 90°, a pin is pinned at its area's top-left view corner, flagged to
// stay upright (viewers draw it from that corner); the area comes back as the pin's place.
TEST(PageMarks, CommentPinsStandAtTheirPlaceOnATurnedPage) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  auto pin = [](const std::string& id, const std::string& rect, const std::string& extra = "") {
    return R"({"id":")" + id +
           R"(","type":"comment","page":1,"color":"#ffd84d","note":"hi","createdAt":0,"data":{"rect":)" + rect + extra +
           "}}";
  };
  auto first = save("[" + pin("c", "[50,50,70,70]") + "]", bytes_of(two_pages()));
  ASSERT_TRUE(first.ok()) << first.error().message;
  PDFDocument doc = load(first.value());
  std::deque<Dict> keep;
  const Dict* saved = by_name(doc, 1, "QuenlowPDF-comment:c", &keep);
  ASSERT_TRUE(saved);
  // The area's top-left view corner is its page corner (50, 50); the icon stands 20 down.
  EXPECT_EQ(text_of(doc, *saved, "Rect"), "[50 30 70 50]");
  // Read with int_value because text_of would only give (other) for a number.
  EXPECT_EQ(doc.resolve(*dict_lookup(*saved, "F")).int_value(), 28);
  // Saved again as it is: left alone (its M and object as they were).
  auto again = save("[" + pin("c", "[50,50,70,70]") + "]", first.value());
  ASSERT_TRUE(again.ok());
  // Comparing the whole file, not single entries, shows that a save with nothing to change hands
  // back the input bytes.
  EXPECT_EQ(again.value(), first.value());

  // A pin an older save wrote covering its area (F 28 there too): one whose mark is where
  // it was is rewritten pinned at its place, once; one taken over reads as what the file
  // shows, the Rect or the upright icon's place.
  std::string older = annotations_test::pdf_text(
      "3 0 R 4 0 R",
      {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
       {4,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [20 30 600 780] /Rotate 90 "
        "/Annots [8 0 R 9 0 R] >>"},
       {8,
        "<< /Type /Annot /Subtype /Text /F 28 /Rect [50 50 70 70] /NM (QuenlowPDF-comment:old) /Contents (hi) "
        "/C [1 0.847 0.302] >>"},
       {9,
        "<< /Type /Annot /Subtype /Text /F 4 /Rect [200 200 220 220] /NM (QuenlowPDF-comment:four) /Contents (hi) "
        "/C [1 0.847 0.302] >>"}});
  // Object 8 is flagged upright while its Rect covers the area itself, so its icon stands at
  // [50,70,70,90] and not at the mark's [50,50,70,70]. write_comment sees the two places differ
  // and rewrites Rect to [50 30 70 50].
  auto moved = save("[" + pin("old", "[50,50,70,70]") + "]", bytes_of(older));
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  PDFDocument m = load(moved.value());
  const Dict* rewritten = by_name(m, 1, "QuenlowPDF-comment:old", &keep);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(text_of(m, *rewritten, "Rect"), "[50 30 70 50]");
  auto settled = save("[" + pin("old", "[50,50,70,70]") + "]", moved.value());
  ASSERT_TRUE(settled.ok());
  // After the one rewrite the pin's place and its mark agree, so the next save takes the unchanged
  // path. If pinned_rect and pin_place disagreed, the pin would be rewritten again here and the
  // bytes would differ.
  EXPECT_EQ(settled.value(), moved.value());
  // An F 4 pin covers its Rect: a mark there is unchanged.
  auto four = save("[" + pin("four", "[200,200,220,220]") + "]", bytes_of(older));
  ASSERT_TRUE(four.ok());
  PDFDocument f = load(four.value());
  const Dict* same = by_name(f, 1, "QuenlowPDF-comment:four", &keep);
  ASSERT_TRUE(same);
  EXPECT_EQ(text_of(f, *same, "Rect"), "[200 200 220 220]");
  // An absent M shows that write_comment returned before it touched the pin. The stored C of [1
  // 0.847 0.302] counts as #ffd84d because 216/255 is 0.8471 and 77/255 is 0.3020, both within
  // 0.001.
  EXPECT_EQ(text_of(f, *same, "M"), "(absent)");
  // Taken over under the page's id, known by the place the page read (or the bare Rect).
  for (const char* seen : {"[50,50,70,70]", "[50,70,70,90]"}) {
    const std::string taken = R"({"id":"pdf-comment:1:8R","type":"comment","page":1,"color":"#ffd84d","note":"moved",)"
                              R"("createdAt":0,"data":{"rect":[100,100,120,120],"nativeId":"8R","nativeNote":"hi",)"
                              R"("nativeRect":)" +
                              std::string(seen) + "}}";
    auto out = save("[" + taken + "]", bytes_of(older));
    ASSERT_TRUE(out.ok()) << seen;
    PDFDocument after = load(out.value());
    // Two pins before and two after: object 8 was changed in place, and no pin was added under the
    // id pdf-comment:1:8R.
    EXPECT_EQ(count_subtype(after, 1, "Text"), 2u) << seen;
    const Dict* kept = by_name(after, 1, "QuenlowPDF-comment:old", &keep);
    ASSERT_TRUE(kept) << seen;
    EXPECT_EQ(text_of(after, *kept, "Contents"), "moved") << seen;
    // The new area's page corner (100, 100) is its top-left corner as viewed, and the Rect hangs
    // 20 below that point in page space, from 100 down to 80.
    EXPECT_EQ(text_of(after, *kept, "Rect"), "[100 80 120 100]") << seen;
  }
}

// Three boxes start from the same rect of 20 by 20 points and are sized or styled by different
// data. In the first, the carriage return and newline together count as one break, so its text has
// three lines and not four.
TEST(PageMarks, FreeTextBoxAndFont) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  auto freetext = [](const std::string& id, const std::string& text, const std::string& extra) {
    return R"({"id":")" + id + R"(","type":"freetext","page":0,"color":"#000000","text":")" + text +
           R"(","note":"","createdAt":0,"data":{"rect":[100,500,120,520])" + extra + "}}";
  };
  const std::string marks = "[" + freetext("three", "a\\nb\\r\\nc", R"(,"fontSize":12)") + "," +
                            freetext("wide", "a line much longer than twenty points", R"(,"fontSize":100)") + "," +
                            freetext("nan", "x", R"(,"fontSize":"big","textFont":"handwriting","textBold":true)") + "]";
  auto saved = save(marks, bytes_of(two_pages()));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  PDFDocument doc = load(saved.value());
  std::deque<Dict> keep;
  const Dict* three = by_name(doc, 0, "QuenlowPDF-markup:three", &keep);
  ASSERT_TRUE(three);
  // 3 × 12 × 1.25 + 6 = 51, down from the top edge.
  EXPECT_EQ(text_of(doc, *three, "Rect"), "[100 469 120 520]");
  EXPECT_EQ(text_of(doc, *three, "DA"), "/Helvetica 12.000000 Tf 0.000000 0.000000 0.000000 rg");
  EXPECT_EQ(text_of(doc, *three, "QuenlowKind"), "freetext");
  const Dict& dr = *doc.resolve(*dict_lookup(*three, "DR")).entries();
  const Dict& dr_fonts = *doc.resolve(*dict_lookup(dr, "Font")).entries();
  ASSERT_EQ(dr_fonts.size(), 2u);
  EXPECT_EQ(dr_fonts[0].key, "F0");
  EXPECT_EQ(dr_fonts[1].key, "Helvetica");
  const Dict* wide = by_name(doc, 0, "QuenlowPDF-markup:wide", &keep);
  ASSERT_TRUE(wide);
  // Size 100 was asked for and 96 is used. The stored mark is changed along with DA, so the box
  // reads back with the size it was drawn in.
  EXPECT_EQ(text_of(doc, *wide, "DA").substr(0, 24), "/Helvetica 96.000000 Tf ");
  JsonValue stored = testing::parse_json(text_of(doc, *wide, "QuenlowMarkup"));
  EXPECT_EQ(stored.get("data").get("fontSize").as_double(), 96);
  std::vector<double> r;
  for (const PDFObject& e : doc.resolve(*dict_lookup(*wide, "Rect")).array_items()) r.push_back(e.number());
  // The long line at size 96 cannot fit into the 20 points given, so the box widens to the right
  // while its left edge stays at 100. The loose bound keeps exact glyph widths out of the test.
  EXPECT_GT(r[2], 1000);  // grown right
  EXPECT_EQ(r[0], 100);
  const Dict* nan = by_name(doc, 0, "QuenlowPDF-markup:nan", &keep);
  ASSERT_TRUE(nan);
  // The size "big" is not a number, so 12 is used, both here and in the stored data. The
  // handwriting font with bold comes out as Times-BoldItalic, while textItalic is stored as false:
  // the slant comes from the chosen font and not from the mark's own setting.
  EXPECT_EQ(text_of(doc, *nan, "DA").substr(0, 30), "/Times-BoldItalic 12.000000 Tf");
  JsonValue nan_stored = testing::parse_json(text_of(doc, *nan, "QuenlowMarkup"));
  EXPECT_EQ(nan_stored.get("data").serialize(),
            R"({"rect":[100,500,120,520],"fontSize":12,"textFont":"handwriting","textBold":true,"annotationType":3,)"
            R"("color":[0,0,0],"value":"x","textItalic":false,"pageIndex":0,"rotation":0})");
  // Blank text removes the stored box.
  auto blank = save("[" + freetext("three", "  \\t ", "") + "]", saved.value());
  ASSERT_TRUE(blank.ok());
  PDFDocument doc2 = load(blank.value());
  EXPECT_FALSE(by_name(doc2, 0, "QuenlowPDF-markup:three", &keep));
  // The box named wide was not part of this save. Leaving a mark out does not delete it; for a
  // text box, sending blank text does.
  EXPECT_TRUE(by_name(doc2, 0, "QuenlowPDF-markup:wide", &keep));
}

TEST(PageMarks, StampAndStrikeout) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  // A 2 × 2 grey-and-alpha PNG.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAQAAADYv8WvAAAAEElEQVR4nGNoONFwggFEAAAZGgUhXlYyaQAAAABJRU5ErkJggg==";
  const std::string stamp = shape("s", "stamp", R"(,"image":")" + png + "\"", "[100,400,150,450]");
  const std::string strike =
      R"({"id":"k","type":"strikeout","page":0,"color":"#ff0000","text":"","note":"","createdAt":0,"data":{"rect":[100,690,150,710],"quadPoints":[100,710,150,710,100,690,150,690,0,10,5,10,0,0,5,0]}})";
  auto saved = save("[" + stamp + "," + strike + "]", bytes_of(two_pages()));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  PDFDocument doc = load(saved.value());
  std::deque<Dict> keep;
  const Dict* s = by_name(doc, 0, "QuenlowPDF-markup:s", &keep);
  ASSERT_TRUE(s);
  // A stamp keeps its rect as sent, where a rectangle's would be grown by 8 on each side.
  EXPECT_EQ(text_of(doc, *s, "Rect"), "[100 400 150 450]");
  EXPECT_EQ(text_of(doc, *s, "Name"), "/Custom");
  // A PDF image fills the unit square, so cm scales it to 50 by 50 and moves its lower left corner
  // to 100, 400.
  EXPECT_EQ(appearance(doc, *s), "q /GS gs 50.000000 0 0 50.000000 100.000000 400.000000 cm /Im Do Q");
  const Dict* k = by_name(doc, 0, "QuenlowPDF-markup:k", &keep);
  ASSERT_TRUE(k);
  // Each quad gives one stroke at half its height: between 710 and 690 the line runs at 700 from
  // 100 to 150, and between 10 and 0 it runs at 5 from 0 to 5.
  EXPECT_EQ(appearance(doc, *k),
            "q 1.000000 0.000000 0.000000 RG 1 w 100.000000 700.000000 m 150.000000 700.000000 l 0.000000 5.000000 m "
            "5.000000 5.000000 l S Q");
  EXPECT_EQ(text_of(doc, *k, "M"), "(absent)");
  // Replacing the stamp's picture leaves no old image behind.
  const size_t objects_before = doc.objects.size();
  auto again = save("[" + stamp + "]", saved.value());
  ASSERT_TRUE(again.ok());
  // The second save writes the picture again, so an equal count means that the stored one was
  // given up for it. Had the old image stayed behind, the file would hold more objects.
  EXPECT_EQ(load(again.value()).objects.size(), objects_before);
}

// On a turned page the picture is turned back, so it stands upright as the page is shown.
TEST(PageMarks, StampPictureUprightOnTurnedPages) {
  // The matrix a b c d e f sends (0,0) to (e, f) and (1,1) to (a + c + e, b + d + f). For the
  // first page that gives (152, 400) and (100, 580), the corners that a turn of 90 degrees shows
  // at the lower left and upper right. A /Rotate of 45 is no multiple of 90, and its picture is
  // drawn as on an unturned page.
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAQAAADYv8WvAAAAEElEQVR4nGNoONFwggFEAAAZGgUhXlYyaQAAAABJRU5ErkJggg==";
  const std::string pdf = annotations_test::pdf_text(
      "3 0 R 4 0 R 5 0 R 6 0 R", {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>"},
                                  {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 180 >>"},
                                  {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate -90 >>"},
                                  {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 45 >>"}});
  // Each maps the picture's corners (0,0) and (1,1) onto the rectangle's as shown.
  const struct {
    int page;
    const char* rect;
    const char* content;
  } cases[] = {
      {0, "[100,400,152,580]", "q /GS gs 0 180.000000 -52.000000 0 152.000000 400.000000 cm /Im Do Q"},
      {1, "[100,400,280,452]", "q /GS gs -180.000000 0 0 -52.000000 280.000000 452.000000 cm /Im Do Q"},
      {2, "[100,400,152,580]", "q /GS gs 0 -180.000000 52.000000 0 100.000000 580.000000 cm /Im Do Q"},
      {3, "[100,400,280,452]", "q /GS gs 180.000000 0 0 52.000000 100.000000 400.000000 cm /Im Do Q"},
  };
  std::string marks = "[";
  for (const auto& c : cases) {
    if (marks.size() > 1) marks += ",";
    marks += shape("s" + std::to_string(c.page), "stamp", R"(,"image":")" + png + "\"", c.rect, c.page);
  }
  auto saved = save(marks + "]", bytes_of(pdf));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  PDFDocument doc = load(saved.value());
  for (const auto& c : cases) {
    std::deque<Dict> keep;
    const Dict* s = by_name(doc, c.page, "QuenlowPDF-markup:s" + std::to_string(c.page), &keep);
    ASSERT_TRUE(s) << c.page;
    EXPECT_EQ(appearance(doc, *s), c.content) << c.page;
  }
}

// Page, type and colour are checked in add_pdf_underlines before a writer is called, which is why
// the first three cases share one message. The other messages come from the writer of the mark's
// type and so show how far the mark got.
TEST(PageMarks, Refusals) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  const std::string jpeg_b64 = "/9j/4AAQSkZJRgABAQ==";
  // Several values sit just past a limit: page 2 in a file whose pages are 0 and 1, 12 numbers
  // where a multiple of 8 is wanted, 1000001 against a bound of 1000000, and a rect [5,5,5,9] that
  // has no width.
  const struct {
    std::string marks;
    const char* message;
  } cases[] = {
      {"[" + shape("p", "rectangle", "").replace(shape("p", "rectangle", "").find("\"page\":0"), 8, "\"page\":2") + "]",
       "A page annotation contains invalid reading data."},
      {R"([{"id":"x","type":"blob","page":0,"color":"#000000"}])", "A page annotation contains invalid reading data."},
      {R"([{"id":"x","type":"underline","page":0,"color":"red"}])", "A page annotation contains invalid reading data."},
      {R"([{"id":"x","type":"underline","page":0,"color":"#000000","data":{}}])",
       "An underline contains invalid reading data."},
      {R"([{"id":"x","type":"underline","page":0,"color":"#000000","data":{"quadPoints":[1,2,3,4,5,6,7,8,9,10,11,12]}}])",
       "An underline contains invalid coordinates."},
      {R"([{"id":"x","type":"underline","page":0,"color":"#000000","data":{"quadPoints":[1,2,3,4,5,6,7,1000001]}}])",
       "An underline contains invalid coordinates."},
      {R"([{"id":"x","type":"comment","page":0,"color":"#000000","createdAt":0,"data":{"rect":[5,5,5,9]}}])",
       "A comment contains invalid reading data."},
      {R"([{"id":"x","type":"comment","page":0,"color":"#000000","createdAt":0,"data":{"rect":[1,1,5,9],"nativeId":"R5"}}])",
       "A comment contains invalid reading data."},
      {"[" + shape("r", "rectangle", "", "[200,100,100,150]") + "]", "Invalid shape annotation."},
      {"[" + shape("", "rectangle", "") + "]", "Invalid shape annotation."},
      {"[" + shape("w", "rectangle", R"(,"width":25)") + "]", "Invalid shape style."},
      {"[" + shape("o", "rectangle", R"(,"opacity":0.05)") + "]", "Invalid shape style."},
      {"[" + shape("fi", "rectangle", R"(,"fill":"blue")") + "]", "Invalid shape style."},
      {"[" + shape("j", "stamp", R"(,"image":")" + jpeg_b64 + "\"") + "]", "Invalid stamp image."},
      {"[" + shape("j", "stamp", "") + "]", "Invalid stamp image."},
      {R"([{"id":"k","type":"strikeout","page":0,"color":"#000000","data":{"rect":[1,1,2,2],"quadPoints":[1,2]}}])",
       "Invalid strikeout annotation."},
      // Written, it would not read back: a strike-out rect out of order, a bad date.
      {R"([{"id":"k","type":"strikeout","page":0,"color":"#000000","text":"","note":"","createdAt":0,"data":{"rect":[2,2,1,1],"quadPoints":[1,2,3,4,5,6,7,8]}}])",
       "Invalid strikeout annotation."},
      {R"([{"id":"k","type":"strikeout","page":0,"color":"#000000","text":"","note":"","createdAt":9e15,"data":{"rect":[1,1,2,2],"quadPoints":[1,2,3,4,5,6,7,8]}}])",
       "Invalid strikeout annotation."},
      {R"([{"id":"t","type":"freetext","page":0,"color":"#000000","text":5,"data":{"rect":[1,1,2,2]}}])",
       "Invalid text box annotation."},
  };
  const Bytes input = bytes_of(two_pages());
  for (const auto& c : cases) {
    auto saved = save(c.marks, input);
    ASSERT_FALSE(saved.ok()) << c.marks;
    EXPECT_EQ(saved.error().message, c.message) << c.marks;
    // These refusals carry a message but no code; GlyphFailureCarriesItsCode covers one that has
    // both.
    EXPECT_FALSE(mark_error_code(saved.error())) << c.marks;
  }
  // Sizes.
  EXPECT_EQ(save("[]", Bytes()).error().message, "This PDF is too large to save with underlines.");
  std::string many = "[";
  // Makes 10001 zeros, one more than kMaxMarks. A 0 is not an object and would be refused as
  // invalid reading data, so getting the size message proves that the count is checked before any
  // mark is looked at.
  for (int i = 0; i < 10001; ++i) many += i ? ",0" : "0";
  EXPECT_EQ(save(many + "]", input).error().message, "This PDF is too large to save with underlines.");
  // The mark list is empty, so the message can only come from opening the input.
  EXPECT_EQ(save("[]", bytes_of("not a pdf")).error().message,
            "This PDF could not be processed. It may be damaged. The original file has not changed.");
}

TEST(PageMarks, GlyphFailureCarriesItsCode) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  auto saved = save(
      R"([{"id":"t","type":"freetext","page":0,"color":"#000000","text":"\u4e2d","note":"","createdAt":0,"data":{"rect":[1,1,20,20]}}])",
      bytes_of(two_pages()));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message, "This free text contains a glyph that is not supported by the available fonts.");
  EXPECT_EQ(mark_error_code(saved.error()).value_or(""), "PDF_UNSUPPORTED");
}

TEST(PageMarks, CatalogScale) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  const std::string with_scale =
      annotations_test::pdf_text("3 0 R", {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}});
  std::string text = with_scale;
  // 14 is the length of /Type /Catalog. The insertion shifts the bytes behind it, so the test
  // first makes sure that the file still loads; a failure of the save below then has another
  // cause.
  text.replace(text.find("/Type /Catalog"), 14, "/Type /Catalog /QuenlowPDFMeasureScale (x)");
  auto loaded = load_document(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(loaded.ok());
  auto saved = save("[]", bytes_of(text), "null");
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  PDFDocument doc = load(saved.value());
  // A null scale removes the stored key even when no marks are sent, and whatever it held: x is
  // not replaced or reported.
  EXPECT_EQ(dict_lookup(*catalog_dict(doc), "QuenlowPDFMeasureScale"), nullptr);
}

TEST(PageMarks, ReadingChecks) {
  // Marks stored by hand: one good, one whose JSON names another id, one too long.
  auto annot = [](uint32_t n, const std::string& nm, const std::string& json) {
    std::string escaped;
    for (char c : json) {
      // Parentheses and backslashes have a meaning inside a PDF literal string, so they are
      // escaped; the double quotes of the JSON need nothing.
      if (c == '(' || c == ')' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return Obj{n,
               "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /NM (" + nm + ") /QuenlowMarkup (" + escaped + ") >>"};
  };
  const std::string good = shape("g", "rectangle", "");
  const std::string other = shape("h", "rectangle", "");
  std::string huge = shape("big", "rectangle", R"(,"pad":")" + std::string(200001, 'x') + "\"");
  const std::string pdf = annotations_test::pdf_text(
      "3 0 R", {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R] >>"},
                annot(10, "QuenlowPDF-markup:g", good),
                annot(11, "QuenlowPDF-markup:x", other),
                annot(12, "QuenlowPDF-markup:big", huge)});
  auto read = read_pdf_page_markup(bytes_of(pdf), "");
  ASSERT_TRUE(read.ok()) << read.error().message;
  // The two marks that do not qualify are passed over and the read still succeeds, so one bad
  // entry does not hide the others.
  ASSERT_EQ(read.value().size(), 1u);
  const JsonValue& mark = read.value()[0];
  EXPECT_EQ(mark.get("id").as_string(), "g");
  // Reading adds the annotation's object number in two forms: 10 as a number, which shapes send
  // back as nativeId, and 10R as text, the form write_comment accepts.
  EXPECT_EQ(mark.get("data").get("nativeId").as_uint(), 10u);
  EXPECT_EQ(mark.get("data").get("nativeRef").as_string(), "10R");
}

// A read stops at 10000 marks and still succeeds, whereas add_pdf_underlines refuses a list of
// 10001. The ids m0 to m10000 follow the order of Annots, so m9999 in the last place shows that
// the surplus mark was dropped from the end.
TEST(PageMarks, ReadStopsAtTenThousand) {
  std::vector<Obj> objects;
  std::string annots;
  for (uint32_t i = 0; i < 10001; ++i) {
    const std::string id = "m" + std::to_string(i);
    std::string json = shape(id, "rectangle", "");
    objects.push_back({10 + i, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /NM (QuenlowPDF-markup:" + id +
                                   ") /QuenlowMarkup (" + json + ") >>"});
    annots += std::to_string(10 + i) + " 0 R ";
  }
  // The page object is added after the loop because its Annots text is complete only then.
  objects.insert(objects.begin(),
                 Obj{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>"});
  auto read = read_pdf_page_markup(bytes_of(annotations_test::pdf_text("3 0 R", objects)), "");
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value().size(), 10000u);
  EXPECT_EQ(read.value()[9999].get("id").as_string(), "m9999");
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

// Both pages point to one array, object 8. Appending to it in place would put r on the second page
// as well, so the first page must end up with a list of its own: 2 entries there and still 1 on
// the other page.
TEST(PageMarks, SharedAnnotsArrayGainsNothingOnTheOtherPage) {
  if (fonts().empty()) GTEST_SKIP() << "fonts-liberation2 is absent";
  const std::string pdf = annotations_test::pdf_text(
      "3 0 R 4 0 R", {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>"},
                      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 8 0 R >>"},
                      {7, "<< /Type /Annot /Subtype /Square /Rect [300 300 350 350] /NM (theirs) >>"},
                      {8, "[7 0 R]"}});
  auto saved = save("[" + shape("r", "rectangle", "") + "]", bytes_of(pdf));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  PDFDocument doc = load(saved.value());
  EXPECT_EQ(annotations(doc, 0).size(), 2u);
  EXPECT_EQ(annotations(doc, 1).size(), 1u);
}

}  // namespace
}  // namespace tarvik
