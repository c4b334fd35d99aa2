// The object and page-tree rebuild of recovery, through recover_document.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "repair/test_support.h"

namespace tarvik::repair_test {
namespace {

using testing::PdfBuilder;

// The iterator pair keeps zero bytes, which deflated data can contain and which a C string
// conversion would cut at.
std::string deflated(const std::string& s) {
  Bytes z = platform::deflate_zlib_stream(as_bytes(s), 6);
  return std::string(z.begin(), z.end());
}

// Gives null when the recovered document holds no object n. The tests below use that both ways:
// EXPECT_FALSE shows an object was dropped, and ASSERT_TRUE guards a dereference. The pointer is
// good as long as r lives.
const PDFObject* object(const RecoveredDocument& r, uint32_t n) { return r.document.get(n); }

// Packs one kind of damage into each of objects 5 to 11 and checks that a single bad object does
// not take its neighbours with it. A kept but mended object gives a repaired record, and a dropped
// stream or a cut last object gives both a lost and a repaired record.
TEST(RepairObjects, BodyObjectsKeptRepairedOrDropped) {
  PdfBuilder b = one_page();
  // The parser meets endobj where a key belongs, puts it back and closes the dictionary, so /A and
  // /B both survive and the object counts as damaged.
  b.raw("5 0 obj\n<< /A 1 /B (two)\nendobj\n");  // missing ">>"
  b.stream(6, "/Filter /FlateDecode", "this is not zlib data");
  // The /Length of 3 covers abc, but the token after it is the 8 of the next object and not
  // endstream. No later end marker exists in this file either, so the data is taken up to the next
  // object and the stream counts as damaged.
  b.raw("7 0 obj\n<< /Length 3 >>\nstream\nabc");  // no endstream before the next object
  b.raw("\n8 0 obj\n(kept) endobj\n");
  // At endobj the parser gives no value and puts the keyword back, so there is nothing to keep
  // under number 9.
  b.raw("9 0 obj\nendobj\n");    // nothing to parse
  b.raw("10 0 obj\n[1 2 3]\n");  // no endobj, followed by more of the file
  b.raw("trailer\n<< /Root 1 0 R >>\n");
  // This has to be the last thing written: the message for object 11 is the one for an object cut
  // off by the end of the file.
  b.raw("11 0 obj\n<< /Cut (at the end");
  RecoveredDocument r = recover_ok(b.text());

  ASSERT_TRUE(object(r, 5));
  EXPECT_TRUE(has_detail(r.repaired, "object-syntax", "Recovered object 5 with minor syntax damage."));
  EXPECT_FALSE(object(r, 6));
  EXPECT_TRUE(has_detail(r.lost, "corrupted-stream",
                         "Stream object 6 had corrupted compressed data and could not be decoded."));
  EXPECT_TRUE(has_detail(r.repaired, "corrupted-stream", "Removed unreadable stream object 6."));
  EXPECT_FALSE(object(r, 7));
  EXPECT_TRUE(has_detail(r.lost, "truncated-object",
                         "Stream object 7 was truncated or unreadable and could not be recovered."));
  EXPECT_TRUE(has_detail(r.repaired, "truncated-object", "Removed truncated stream object 7."));
  ASSERT_TRUE(object(r, 8));
  // Object 8 directly follows the stream without an end marker, so its exact value shows that
  // reading resumed at the right place.
  EXPECT_EQ(object(r, 8)->string_bytes(), "kept");
  EXPECT_FALSE(object(r, 9));
  EXPECT_TRUE(has_detail(r.lost, "corrupted-object", "Object 9 could not be parsed and was lost."));
  ASSERT_TRUE(object(r, 10));
  EXPECT_TRUE(has_detail(r.repaired, "object-syntax", "Recovered object 10 with minor syntax damage."));
  EXPECT_FALSE(object(r, 11));
  EXPECT_TRUE(has_detail(r.lost, "truncated-object",
                         "Object 11 at end of truncated file was incomplete and could not be recovered."));
  EXPECT_TRUE(has_detail(r.repaired, "truncated-object", "Removed incomplete trailing object 11."));
  // The losses here concern objects, so a caller must be able to find the number in the record
  // without taking the message apart.
  for (const JsonValue& rec : r.lost.records) EXPECT_TRUE(rec.contains("objectNumber")) << rec.serialize();
}

TEST(RepairObjects, AStreamWhoseEndMarkerWasLost) {
  // Object 5's "endstream" is gone; the next one in the file is object 7's. Object 5 is
  // dropped as truncated, not given the bytes of the objects after it.
  PdfBuilder b = one_page();
  // The /Length points ahead to object 6, whose value 6 fits the six bytes of abcdef. The token
  // that follows them is endobj, so the length is not accepted and the search for an end marker
  // begins.
  b.raw("5 0 obj\n<< /Length 6 0 R >>\nstream\nabcdef\n\n   \nendobj\n");
  b.object(6, "6");
  b.stream(7, "", "other stream");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_FALSE(object(r, 5));
  EXPECT_TRUE(
      has_detail(r.lost, "truncated-object", "Stream object 5 was truncated or unreadable and could not be recovered."))
      << records_text(r);
  ASSERT_TRUE(object(r, 7));
  // Object 7 must still have its own data, although the search for the end of object 5 runs into
  // its end marker.
  EXPECT_EQ(std::string(as_chars(object(r, 7)->stream_value().data.bytes())), "other stream");
}

// A deflate stream cut in the middle still yields its first part. The test expects that part to be
// stored as plain data instead of the whole stream being dropped.
TEST(RepairObjects, FlateDataThatBreakOffKeepWhatInflates) {
  std::string content;
  // The lines differ in number and height, from 700 down to 232, so a kept part from a wrong place
  // could not pass as the beginning of the content.
  for (int i = 0; i < 40; ++i)
    content += "BT /F1 12 Tf 20 " + std::to_string(700 - 12 * i) + " Td (line " + std::to_string(i) + ") Tj ET\n";
  std::string z = deflated(content);
  std::string cut = z.substr(0, z.size() / 2);  // the data end half way
  PdfBuilder b = one_page();
  b.stream(5, "/Filter /FlateDecode", cut);
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  ASSERT_TRUE(object(r, 5)) << records_text(r);
  const StreamObject& s = object(r, 5)->stream_value();
  // The kept bytes are already inflated. With /Filter left in place a reader would try to inflate
  // plain text.
  EXPECT_FALSE(dict_lookup(s.dict, "Filter"));
  const std::string kept(as_chars(s.data.bytes()));
  // How many bytes come out of the cut data depends on the block layout zlib chose, so the test
  // fixes no length: some bytes must be kept, and they must match the start.
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(content.compare(0, kept.size(), kept), 0);  // a prefix of the content
  EXPECT_TRUE(has_detail(r.repaired, "object-syntax", "Recovered object 5 with minor syntax damage."));
}

// An object stream holding `members` (number, body) at object `number`.
std::string object_stream(uint32_t number, const std::vector<std::pair<uint32_t, std::string>>& members,
                          const std::string& header_override = "", int n_override = -1) {
  // The offsets count from the start of the body, and /First is the length of the header. Members
  // 2 with ab and 3 with c give the header "2 0 3 3 " and the body "ab c ", so /First is 8 and
  // member 3 starts at offset 3.
  std::string header, body;
  for (const auto& [m, text] : members) {
    header += std::to_string(m) + " " + std::to_string(body.size()) + " ";
    body += text + " ";
  }
  // Replacing the header before /First is computed keeps the body where /First says it is. The
  // damage is then confined to the number and offset pairs.
  if (!header_override.empty()) header = header_override;
  const std::string data = header + body;
  // Zero is a value the tests need to write as /N, so a negative number stands for no override.
  const int n = n_override >= 0 ? n_override : static_cast<int>(members.size());
  // The /Length written below is the size after deflating, while /First counts bytes of the
  // inflated data.
  const std::string z = deflated(data);
  return std::to_string(number) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(n) + " /First " +
         std::to_string(header.size()) + " /Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" +
         z + "\nendstream\nendobj\n";
}

// Covers two things at once: members of an intact object stream become ordinary objects, and a
// header with too few pairs still gives the members it names.
TEST(RepairObjects, ObjectStreamMembers) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The page tree root and the page exist only in this stream. The page list checked below can
  // come out right only if members are unpacked before the page tree is rebuilt.
  b.raw(object_stream(20, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] >>"},
                           {4, "(member)"}}));
  // Object 4 is also a member of stream 20, but this copy stands later in the file and must
  // replace it.
  b.raw("4 0 obj (body, later) endobj\n");
  // The body is "(five) (six) (seven) ", so 6 really starts at offset 7 and both given pairs are
  // right. /N still says 3, and nothing in the header tells where object 7 begins.
  b.raw(object_stream(21, {{5, "(five)"}, {6, "(six)"}, {7, "(seven)"}}, "5 0 6 7 "));  // N 3, two readable pairs
  b.raw("trailer << /Root 1 0 R >>\n");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_EQ(r.pages, std::vector<uint32_t>{3});
  EXPECT_FALSE(object(r, 20));  // object streams are unpacked, not kept
  ASSERT_TRUE(object(r, 4));
  EXPECT_EQ(object(r, 4)->string_bytes(), "body, later");
  EXPECT_EQ(object(r, 5)->string_bytes(), "five");
  EXPECT_EQ(object(r, 6)->string_bytes(), "six");
  EXPECT_FALSE(object(r, 7));
  EXPECT_TRUE(has_detail(r.repaired, "corrupted-object-stream",
                         "Object stream 21 had a damaged member offset table; recovered 2 header entries."))
      << records_text(r);
  // Object 7 is not named by the damaged header, so the damage is reported for the table of stream
  // 21 and not as the loss of a member.
  for (const std::string& k : kinds_of(r.lost)) EXPECT_NE(k, "corrupted-object-stream-member");
}

// The reverse of the case of object 4 above: there the later copy stood in the body, here it
// stands in an object stream. Together they show that position in the file decides and not the way
// an object is stored.
TEST(RepairObjects, TheLaterVersionWinsBetweenBodyAndObjectStream) {
  // The update stores a new page dictionary in an object stream after the old body one.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.raw(object_stream(30, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 222 222] >>"}}));
  b.raw("trailer << /Root 1 0 R >>\n");
  RecoveredDocument r = recover_ok(b.text());
  const PDFObject& box = r.document.resolve(*dict_lookup(object(r, 3)->dict_entries(), "MediaBox"));
  ASSERT_TRUE(box.is_array());
  // Item 2 is the right edge of the box, 100 in the old page dictionary and 222 in the update.
  EXPECT_EQ(box.array_items()[2].number(), 222);
}

// Four object streams are damaged at different depths: an unusable /N, data that does not inflate,
// one member that does not parse, and one offset beyond the data.
TEST(RepairObjects, DamagedObjectStreams) {
  PdfBuilder b = one_page();
  b.raw(object_stream(40, {{41, "(a)"}}, "", 0));  // N 0
  b.raw(
      "42 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length 5 >>\nstream\nxxxxx\nendstream\nendobj\n");
  // Member 45 ends after a key, with neither a value nor a closing mark. Member 44 before it is
  // intact and must be kept.
  b.raw(object_stream(43, {{44, "(a)"}, {45, "<< /Broken"}}));
  // The body is "(a) ", four bytes long, so offset 99 points past its end.
  b.raw(object_stream(46, {{47, "(a)"}}, "47 99 "));
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_TRUE(has_detail(r.repaired, "corrupted-object-stream",
                         "Object stream 40 had invalid /N or /First header entries and was bypassed."));
  EXPECT_TRUE(has_detail(r.lost, "corrupted-object-stream", "Object stream 40 header was damaged."));
  EXPECT_TRUE(has_detail(r.repaired, "corrupted-object-stream",
                         "Object stream 42 was corrupted and bypassed during recovery."));
  // The member numbers are inside the data that cannot be inflated, so the loss can be stated for
  // the stream as a whole but not by object.
  EXPECT_TRUE(has_detail(r.lost, "corrupted-object-stream",
                         "Object stream 42 could not be decompressed; objects stored only inside it were lost."));
  // One unreadable member must not cost the others in the same stream.
  EXPECT_TRUE(object(r, 44));
  EXPECT_TRUE(has_detail(r.lost, "corrupted-object-stream-member",
                         "Object 45 inside object stream 43 was corrupted and lost."));
  EXPECT_TRUE(has_detail(r.repaired, "corrupted-object-stream", "Skipped corrupted member 45 in object stream 43."));
  EXPECT_TRUE(has_detail(r.lost, "corrupted-object-stream-member",
                         "Object 47 in object stream 46 had an out-of-range offset and was lost."));
}

// The cross-reference stream places 51 and 52 in stream 50. That lets the losses be named object
// by object although stream 50 itself cannot be inflated.
TEST(RepairObjects, MembersListedByTheCrossReferenceStreamButLost) {
  PdfBuilder b = one_page();
  b.raw(
      "50 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length 5 >>\nstream\nxxxxx\nendstream\nendobj\n");
  // Stream 50 declares /N 1, yet two members are listed here and both are expected as lost, so the
  // records follow the cross-reference entries and not the count in the stream.
  b.compressed(51, 50, 0).compressed(52, 50, 1);
  b.finish_xref_stream(60, "/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_TRUE(has_detail(r.lost, "lost-object-stream-member", "Object 51 in corrupted object stream 50 was lost."))
      << records_text(r);
  EXPECT_TRUE(has_detail(r.lost, "lost-object-stream-member", "Object 52 in corrupted object stream 50 was lost."));
}

TEST(RepairObjects, CatalogAndInfo) {
  // No catalog and no dictionary with Pages: one is synthesized; the Root named is missing.
  PdfBuilder b;
  b.object(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  // The dictionary has no /Type. Its /Title and /Author are what it can be recognized by once the
  // /Info reference proves to lead nowhere.
  b.object(5, "<< /Title (The title) /Author (Someone) >>");
  // Neither 1 nor 9 is written to the file, so each reference in the trailer must give a loss of
  // its own besides the repair that makes up for it.
  b.finish_classic("/Root 1 0 R /Info 9 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_TRUE(has_detail(r.lost, "lost-catalog", "Referenced catalog object 1 was missing from the file."));
  EXPECT_TRUE(has_detail(r.lost, "lost-info", "Referenced info object 9 was missing from the file."));
  EXPECT_TRUE(has_detail(r.repaired, "catalog", "Synthesized missing Catalog dictionary."));
  EXPECT_TRUE(has_detail(r.repaired, "trailer", "Recovered document Info dictionary at object 5."));
  EXPECT_EQ(r.pages, std::vector<uint32_t>{3});  // an orphan: there was no tree at all

  // A typeless dictionary with Pages becomes the catalog.
  PdfBuilder t;
  t.object(1, "<< /Pages 2 0 R >>");
  t.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  t.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  t.finish_classic("");
  RecoveredDocument tr = recover_ok(t.text());
  EXPECT_TRUE(has_detail(tr.repaired, "trailer", "Recovered catalog dictionary at object 1."));
  // The entry was absent from object 1, so the repair must write it and not merely point the
  // trailer at the dictionary.
  EXPECT_TRUE(dict_lookup(tr.document.get(1)->dict_entries(), "Type")->is_name("Catalog"));
}

// A dictionary entry whose value is a reference to a missing object is removed. An entry holding
// an array with such a reference stays.
TEST(RepairObjects, DanglingReferences) {
  PdfBuilder b = one_page("/Outlines 77 0 R /Extra [77 0 R]");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  const Dict& catalog = object(r, 1)->dict_entries();
  EXPECT_FALSE(dict_lookup(catalog, "Outlines"));
  ASSERT_TRUE(dict_lookup(catalog, "Extra"));
  EXPECT_TRUE(has_detail(r.repaired, "dangling-reference", "Removed dangling reference /Outlines -> 77 0 R."));
  // The record carries the number of the missing target, not that of the catalog that referred to
  // it. It is the last one because recover_document removes dangling references after the other
  // steps.
  EXPECT_EQ(r.repaired.records.back().get("objectNumber").as_uint(), 77u);
}

// ---- page tree ----------------------------------------------------------------------------

TEST(RepairPages, InheritanceAndOneLevel) {
  // The tree is 2, then 5, then page 3 twice. Recovery flattens it to one level, so what the page
  // inherited from node 5 has to be written into the page itself.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>");
  b.object(5, "<< /Type /Pages /Kids [3 0 R 3 0 R] /MediaBox [0 0 123 456] /Parent 2 0 R >>");
  b.object(3, "<< /Type /Page /Parent 5 0 R >>");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_EQ(r.pages, std::vector<uint32_t>{3});  // reached twice, listed once
  const Dict& page = object(r, 3)->dict_entries();
  // The page had no box of its own. The 456 comes from node 5, which is no longer above the page
  // after the rebuild.
  EXPECT_EQ(r.document.resolve(*dict_lookup(page, "MediaBox")).array_items()[3].number(), 456);
  // Parent and Kids must change together: the page now names the root 2, and the root lists the
  // page once.
  EXPECT_EQ(dict_lookup(page, "Parent")->ref().num, 2u);
  EXPECT_EQ(dict_lookup(object(r, 2)->dict_entries(), "Kids")->array_items().size(), 1u);
}

// Whether an unreferenced page is taken back depends on the tree having lost a node. Both sides of
// that rule are checked here.
TEST(RepairPages, MissingNodesAndOrphans) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 8 0 R 4 0 R] /Count 3 >>");
  b.object(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  b.object(4, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  b.object(6, "<< /Type /Page /MediaBox [0 0 10 10] >>");  // under the lost node 8
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  // The pages the tree still reaches keep their order, and the orphan comes after them.
  EXPECT_EQ(r.pages, (std::vector<uint32_t>{3, 4, 6}));
  EXPECT_TRUE(
      has_detail(r.lost, "lost-page", "Page or page-tree node 8 was missing or truncated and could not be recovered."));
  EXPECT_TRUE(has_detail(r.repaired, "page-tree", "Removed missing page-tree reference 8 0 R from /Kids."));
  EXPECT_TRUE(has_detail(r.repaired, "page-tree", "Re-attached orphaned Page object 6 to the page tree."));
  // Three kids were declared and three pages came back, though not the same three. An unchanged
  // count must not be reported as updated.
  EXPECT_FALSE(has_detail(r.repaired, "page-tree", "Updated /Pages /Count from 3 to 3 recoverable pages."));

  // With nothing lost from the tree an unreferenced page stays out.
  PdfBuilder s;
  s.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The /Count of 5 is wrong but no kid is missing, so the wrong number alone must not bring in
  // page 6.
  s.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 5 >>");
  s.object(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  s.object(6, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  s.finish_classic("/Root 1 0 R");
  RecoveredDocument sr = recover_ok(s.text());
  EXPECT_EQ(sr.pages, std::vector<uint32_t>{3});
  EXPECT_TRUE(has_detail(sr.repaired, "page-tree", "Updated /Pages /Count from 5 to 1 recoverable pages."));
}

// The catalog names a page where the root of the tree should be. That page must be kept and a new
// root built above it, with /Count 1.
TEST(RepairPages, RootThatIsAPageAndCounts) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 3 0 R >>");
  b.object(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_EQ(r.pages, std::vector<uint32_t>{3});
  EXPECT_TRUE(has_detail(r.repaired, "page-tree", "Rebuilt missing or damaged /Pages root dictionary."));
  EXPECT_TRUE(has_detail(r.repaired, "page-tree", "Restored missing /Pages /Count (1)."));

  // A Count below the pages found is corrected without a record.
  PdfBuilder c;
  c.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  c.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>");
  c.object(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  c.object(4, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  c.finish_classic("/Root 1 0 R");
  RecoveredDocument cr = recover_ok(c.text());
  // Compare the count of 5 for one page above, which is recorded: too high a number hints at lost
  // pages, while here both pages were found.
  EXPECT_TRUE(cr.repaired.empty()) << records_text(cr);
  EXPECT_EQ(dict_lookup(object(cr, 2)->dict_entries(), "Count")->int_value(), 2);
}

// A kid must be a page or node dictionary itself; an object that is just another reference counts
// as missing.
TEST(RepairPages, AKidThatOnlyRefersOnToAPage) {
  // Object 4 holds nothing but a reference to the page dictionary 5.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  b.object(4, "5 0 R");
  b.object(5, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  // ASSERT stops the test before r.pages[0] is read from an empty list.
  ASSERT_FALSE(r.pages.empty());
  EXPECT_EQ(r.pages[0], 3u);
  // The test leaves open whether page 5 comes back as an orphan, and requires just that 4 is not
  // listed as a page.
  for (uint32_t p : r.pages) EXPECT_NE(p, 4u);
  EXPECT_TRUE(has_detail(r.lost, "lost-page",
                         "Page or page-tree node 4 was missing or truncated and could not be recovered."))
      << records_text(r);
}

// Three pages with broken references of different kinds. Messages count pages from 1 in tree
// order, so pages 1, 2 and 3 are objects 3, 4 and 5. Objects 90 to 94 do not exist.
TEST(RepairPages, PageCleanUp) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  // The page has no /MediaBox and no ancestor that supplies one, which calls for the default box.
  // Its arrays mix good and missing references, so they must be pruned and not removed.
  b.object(3,
           "<< /Type /Page /Contents [10 0 R 90 0 R 11 0 R] /Resources << /Font << /F1 12 0 R /F2 91 0 R >> >> "
           "/Annots [13 0 R 92 0 R 5] >>");
  b.object(4, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 93 0 R /Annots 94 0 R >>");
  // Object 12 exists but is a font dictionary, so checking that the reference resolves is not
  // enough.
  b.object(5, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 12 0 R >>");
  b.stream(10, "", "q Q");
  b.stream(11, "", "q Q");
  b.object(12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.object(13, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  const Dict& p1 = object(r, 3)->dict_entries();
  const Array& contents = dict_lookup(p1, "Contents")->array_items();
  ASSERT_EQ(contents.size(), 2u);
  // The order of the remaining parts matters, because content streams of a page are read as one
  // sequence.
  EXPECT_EQ(contents[0].ref().num, 10u);
  EXPECT_EQ(contents[1].ref().num, 11u);
  EXPECT_TRUE(has_detail(r.lost, "lost-page-contents", "Page 1 content stream 90 was missing or unreadable."));
  EXPECT_TRUE(has_detail(r.repaired, "page-contents", "Pruned missing content stream references on page 1."));
  EXPECT_TRUE(has_detail(r.repaired, "page-geometry",
                         "Page 1 (object 3) had a missing or invalid /MediaBox; defaulted to [0 0 612 792]."));
  EXPECT_TRUE(has_detail(r.lost, "lost-resource", "Page 1 resource /Font /F2 (object 91) was missing or corrupted."));
  EXPECT_TRUE(has_detail(r.repaired, "page-resources", "Removed dangling resource /Font /F2 (91 0 R) on page 1."));
  const Dict& fonts = dict_lookup(dict_lookup(p1, "Resources")->dict_entries(), "Font")->dict_entries();
  EXPECT_TRUE(dict_lookup(fonts, "F1"));
  EXPECT_FALSE(dict_lookup(fonts, "F2"));
  const Array& annots = dict_lookup(p1, "Annots")->array_items();
  ASSERT_EQ(annots.size(), 1u);  // the number 5 resolves to no dictionary and goes with the pruning
  EXPECT_TRUE(has_detail(r.lost, "lost-annotation", "Page 1 annotation object 92 was missing or lost."));
  EXPECT_TRUE(has_detail(r.repaired, "page-annotations", "Pruned missing annotation references on page 1."));

  const Dict& p2 = object(r, 4)->dict_entries();
  // A single dangling reference leaves nothing to prune, so the whole entry goes, unlike the
  // arrays on page 1.
  EXPECT_FALSE(dict_lookup(p2, "Contents"));
  EXPECT_FALSE(dict_lookup(p2, "Annots"));
  EXPECT_TRUE(has_detail(r.repaired, "page-contents", "Removed dangling /Contents reference 93 0 R on page 2."));
  EXPECT_TRUE(has_detail(r.lost, "lost-annotations", "Page 2 annotations array 94 was missing."));
  EXPECT_TRUE(has_detail(r.repaired, "page-annotations", "Removed dangling /Annots reference 94 0 R on page 2."));
  // A Contents reference to a non-stream is removed as well.
  EXPECT_TRUE(has_detail(r.lost, "lost-page-contents", "Page 3 content stream 12 was missing or unreadable."));

  for (const JsonValue& rec : r.lost.records) {
    // The losses of this file all belong to a page. The number comes last because add_repair_loss
    // appends the extra members after kind and detail in the order given.
    EXPECT_TRUE(rec.contains("pageNumber")) << rec.serialize();
    EXPECT_EQ(rec.members().back().first, "pageNumber");
  }
}

// The values here parse well but have a type that is of no use where they stand: a number as
// /Contents and a stream as a page.
TEST(RepairPages, ValuesNoReaderCanUse) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 42 >>");
  // A page dictionary that runs into a stream keyword reads as a stream.
  b.raw("4 0 obj\n<< /Type /Page /MediaBox [0 0 10 10] >>\nstream\nq Q\nendstream\nendobj\n");
  // Not listed in /Kids, so it can enter the page list only as an orphan.
  b.object(5, "<< /Type /Page /MediaBox [0 0 10 10] >>");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_FALSE(dict_lookup(object(r, 3)->dict_entries(), "Contents"));
  EXPECT_TRUE(has_detail(r.repaired, "page-contents", "Pruned missing content stream references on page 1."));
  EXPECT_TRUE(
      has_detail(r.lost, "lost-page", "Page or page-tree node 4 was missing or truncated and could not be recovered."));
  EXPECT_EQ(r.pages, (std::vector<uint32_t>{3, 5}));  // the tree lost a node: the orphan comes back
}

// A file without a single page is refused with an error and not returned as an empty document.
TEST(RepairPages, NoPages) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.finish_classic("/Root 1 0 R");
  EngineError none = recover_fails(b.text());
  EXPECT_EQ(none.message, "No recoverable pages were found in this damaged PDF.");
  EXPECT_EQ(reason_of(none), "CORRUPT_PDF");

  // Only an encryption dictionary is left: refused as encrypted, not as damaged.
  PdfBuilder e;
  e.object(1, "<< /Type /Catalog >>");
  e.object(2, "(junk)");
  e.raw("<< /Encrypt 7 0 R >>\n");  // no trailer keyword: only the page search sees it
  EngineError enc = recover_fails(e.text());
  // The reason is what tells the two refusals apart; the message is printed just to help when the
  // check fails.
  EXPECT_EQ(reason_of(enc), "ENCRYPTED_PDF") << enc.message;
}

}  // namespace
}  // namespace tarvik::repair_test
