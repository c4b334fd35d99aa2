#include "redaction/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "parser/load.h"
#include "redaction/cleanup_content.h"
#include "redaction/cleanup_passes.h"
#include "redaction/cleanup_tools.h"
#include "redaction/open_for_redaction.h"
#include "redaction/removed_text.h"
#include "structured_text/test_pages.h"
#include "testing/pdf_builder.h"

namespace tarvik::redaction {
namespace {

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(RedactionCleanup, LanguageTags) {
  struct Case {
    std::string bytes;
    std::optional<std::string> tag;
  } cases[] = {
      {"en", "en"},
      {"deu", "deu"},
      {"en-US", "en-US"},
      {"zh-Hant", "zh-Hant"},
      {"zh-Hant-TW", "zh-Hant-TW"},
      {"es-419", "es-419"},
      {"\xEF\xBB\xBF"
       "fr-CA",
       "fr-CA"},
      {std::string("\xFE\xFF\0e\0n\0-\0G\0B", 12), "en-GB"},
      {"e", std::nullopt},
      {"engl", std::nullopt},
      {" en", std::nullopt},
      {"en ", std::nullopt},
      {"en-", std::nullopt},
      {"en-U", std::nullopt},
      {"en-USA", std::nullopt},
      {"en-41", std::nullopt},
      {"en_US", std::nullopt},
      {"en-Latn-US-x", std::nullopt},
      {std::string("\xFE\xFF\0e\0", 5), std::nullopt},
      {std::string(73, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(language_tag(c.bytes), c.tag);
  }
}

// A one-page file with the pages node's extra entries and the page's Parent.
std::string tree(const std::string& pages_extra, const std::string& parent = "2 0 R", const std::string& kids = "3 0 R",
                 const std::string& count = "1") {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + count + pages_extra + " >>");
  b.object(3, "<< /Type /Page /Parent " + parent + " /MediaBox [0 0 600 800] >>");
  b.object(4, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>");
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

TEST(RedactionOpening, StrictPageTree) {
  struct Case {
    const char* name;
    std::string file;
    bool exact_ok;
  } cases[] = {
      {"a sound tree", tree(""), true},
      {"a wrong Count", tree("", "2 0 R", "3 0 R", "2"), false},
      {"a root with a Parent", tree(" /Parent 1 0 R"), false},
      {"a page whose Parent is another node", tree("", "4 0 R"), false},
      {"a page met twice", tree("", "2 0 R", "3 0 R 3 0 R", "2"), false},
      {"no kids", tree("", "2 0 R", "", "0"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exact = open_for_redaction(view(c.file), OpeningChoice::Exact);
    EXPECT_EQ(exact.ok(), c.exact_ok);
    // Even no pages at all is a damaged tree here: the check wants one to 2,000 kids.
    if (!exact.ok()) {
      EXPECT_EQ(exact.error().code, "PDF_UNSUPPORTED");
    }
    // The raster opening takes whatever pages the breadth of the tree gives.
    auto raster = open_for_redaction(view(c.file), OpeningChoice::Raster);
    bool raster_ok = c.file.find("3 0 R 3 0 R") == std::string::npos && c.file.find("/Count 0") == std::string::npos;
    EXPECT_EQ(raster.ok(), raster_ok) << (raster.ok() ? "" : raster.error().message);
  }
}

// Objects 1-6: a dictionary sharing 3 twice, a stream (4) of 10 bytes, a cycle 5 <-> 6.
PDFDocument copy_fixture() {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /A 3 0 R /B [3 0 R 4 0 R] /N (name) >>");
  b.object(3, "<< /Shared true >>");
  b.stream(4, "/Filter /FlateDecode", "0123456789");
  b.object(5, "<< /Next 6 0 R >>");
  b.object(6, "<< /Next 5 0 R >>");
  b.stream(7, "", "0 0 1 1 re f");
  b.finish_classic("/Root 1 0 R");
  std::string text = b.text();
  auto loaded = load_document(view(text));
  EXPECT_TRUE(loaded.ok());
  return std::move(loaded).value();
}

TEST(RedactionCleanupTools, DeepCopyOfSharedData) {
  PDFDocument doc = copy_fixture();
  uint32_t before = doc.next_object_number;
  DeepCopy copy;
  auto copied = deep_copy_shared(doc, PDFObject::reference(2), copy, nullptr);
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  ASSERT_TRUE(copied->is_ref());
  const PDFObject* top = doc.get(copied->ref().num);
  ASSERT_TRUE(top && top->is_dict());
  // Shared structure stays shared: A and B's first item are one new object.
  const PDFObject* a = dict_lookup(top->dict_entries(), "A");
  const PDFObject* b = dict_lookup(top->dict_entries(), "B");
  ASSERT_TRUE(a && b && a->is_ref() && b->is_array());
  EXPECT_GE(a->ref().num, before);
  EXPECT_EQ(b->array_items()[0].ref().num, a->ref().num);
  const PDFObject* stream = doc.get(b->array_items()[1].ref().num);
  ASSERT_TRUE(stream && stream->is_stream());
  EXPECT_FALSE(dict_lookup(stream->stream_value().dict, "Length"));
  EXPECT_TRUE(dict_get(doc.objects, stream->stream_value().dict, "Filter").is_name("FlateDecode"));
  EXPECT_EQ(stream->stream_value().data.size(), 10u);
  // The memo carries over: the same source copied again is the same copy (and counts
  // only the reference itself).
  uint64_t nodes = copy.nodes;
  auto again = deep_copy_shared(doc, PDFObject::reference(3), copy, nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->ref().num, a->ref().num);
  EXPECT_EQ(copy.nodes, nodes + 1);
  copy.nodes = nodes;

  // Refusals, each leaving no object behind; the budgets at their boundaries.
  struct Case {
    const char* name;
    PDFObject value;
    std::function<bool(uint32_t)> forbidden;
    DeepCopyLimits limits;
    const char* message;  // null: copied
  } cases[] = {
      {"a cycle", PDFObject::reference(5), nullptr, {}, kCopyCycle},
      {"a forbidden object", PDFObject::reference(2), [](uint32_t n) { return n == 4; }, {}, kCopyForbidden},
      {"ten stream bytes within ten", PDFObject::reference(4), nullptr, {100, 10, 256}, nullptr},
      {"ten stream bytes past nine", PDFObject::reference(4), nullptr, {100, 9, 256}, kCopyTooManyBytes},
      {"the nodes within their count", PDFObject::reference(2), nullptr, {copy.nodes, 100, 256}, nullptr},
      {"the nodes past one less", PDFObject::reference(2), nullptr, {copy.nodes - 1, 100, 256}, kCopyTooLarge},
      {"depth past its limit", PDFObject::reference(2), nullptr, {100, 100, 1}, kCopyTooLarge},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDFDocument fresh = copy_fixture();
    uint32_t count = count_objects(fresh);
    DeepCopy memo;
    auto result = deep_copy_shared(fresh, c.value, memo, c.forbidden, c.limits);
    if (!c.message) {
      EXPECT_TRUE(result.ok()) << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().code, FailureCode::Unsupported);
    EXPECT_EQ(count_objects(fresh), count);
  }
}

TEST(RedactionCleanupTools, NeutralNames) {
  for (const char* name : {"Im1", "Im123456", "Fm0", "X", "x9", "MWFOForm12", "QuenlowInline0", "REI", "RE2", "Obj7",
                           "Image", "i", "a123"})
    EXPECT_TRUE(is_neutral_resource_name(name)) << name;
  for (const char* name : {"Im1234567", "Logo", "ImA", "Secret1", "", "QuenlowInlineX", "Formula"})
    EXPECT_FALSE(is_neutral_resource_name(name)) << name;
}

// What the clean-up removes whole joins the record: an orphaned widget's entries and the
// text its appearance draws, and the text of a form no content paints; what stays does not.
TEST(RedactionCleanup, RemovedWidgetsAndFormsJoinTheRecord) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Annots [6 0 R] "
           "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 8 0 R >> >> >>");
  b.stream(4, "", "BT /F1 12 Tf 100 700 Td (Retained) Tj ET");
  b.object(5, font);
  b.object(6,
           "<< /Type /Annot /Subtype /Widget /Rect [0 0 90 20] /Parent 3 0 R /P 3 0 R /T (Fieldname) "
           "/V /Choiceone /AP << /N 7 0 R >> >>");
  b.stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 90 20] /Resources << /Font << /F1 5 0 R >> >>",
           "BT /F1 10 Tf 2 5 Td (Widgetsecret) Tj ET");
  b.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 90 20] /Resources << /Font << /F1 9 0 R >> >>",
           "BT /F1 10 Tf 2 5 Td (Formsecret) Tj ET");
  b.object(9, font);             // its own: a font the page shares would keep the form's removal from passing its check
  b.object(10, "[/Helvetica]");  // a font entry that is no font dictionary
  b.finish_classic("/Root 1 0 R");
  auto loaded = load_document(view(b.text()));
  ASSERT_TRUE(loaded.ok());
  RemovedText record;
  CleanupOptions options;
  options.removed = &record;
  auto notices = run_cleanup_passes(*loaded, options);
  ASSERT_TRUE(notices.ok()) << notices.error().message;
  EXPECT_NE(std::find(notices->begin(), notices->end(), kOrphanWidgets), notices->end());
  EXPECT_NE(std::find(notices->begin(), notices->end(), kUnusedXObjects), notices->end());
  for (const char* removed : {"Widgetsecret", "Fieldname", "Choiceone", "Formsecret"})
    EXPECT_TRUE(record.text_test(removed)) << removed;
  EXPECT_FALSE(record.text_test("Retained"));
  // A widget whose appearance draws in a font that cannot be read is refused: what it
  // draws cannot be known.
  std::string unreadable = b.text();
  size_t at = unreadable.find("/Font << /F1 5 0 R >> >>", unreadable.find("7 0 obj"));
  unreadable.replace(at, 24, "/Font << /F1 10 0 R >>>>");
  auto broken = load_document(view(unreadable));
  ASSERT_TRUE(broken.ok());
  RemovedText again;
  options.removed = &again;
  auto refused = run_cleanup_passes(*broken, options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kUnreadableFont);
}

// The content passes read through the run's cache, and a stream one of them rewrites is
// never read from it as it was.
TEST(RedactionCleanup, ContentPassesShareTheDecodedStreamCache) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << >> >>");
  b.stream(4, "/Filter /ASCIIHexDecode",
           "2F50203C3C2F4D4349442030203E3E2042444320302030203130203130207265206620454D43>");
  b.finish_classic("/Root 1 0 R");
  auto loaded = load_document(view(b.text()));
  ASSERT_TRUE(loaded.ok());
  PDFDocument& doc = *loaded;
  DecodedStreamCache cache(doc);
  std::vector<std::string> notices;
  // Nothing to change: what the pass read stays for the next one.
  ASSERT_TRUE(inline_images_pass(doc, cache, notices).ok());
  EXPECT_TRUE(notices.empty());
  ASSERT_GT(cache.held(), 0u);
  auto read = cache.bytes(4);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), "/P <</MCID 0 >> BDC 0 0 10 10 re f EMC");
  ASSERT_TRUE(unused_xobjects_pass(doc, true, nullptr, cache, notices).ok());
  auto again = cache.bytes(4);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), read->get());  // decoded once for both passes
  // The marked-content pass rewrites the stream: the cache gives the new bytes.
  ASSERT_TRUE(marked_content_pass(doc, cache, notices).ok());
  EXPECT_EQ(notices, std::vector<std::string>{kMarkedContentRemoved});
  auto after = cache.bytes(4);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(std::string((*after)->begin(), (*after)->end()), "\n 0 0 10 10 re f \n");
}

// An image drawn without resources of its own is no content to read: samples that spell
// an invocation keep no unused form, and samples that do not lex stop nothing.
TEST(RedactionCleanup, UnusedFormsPastImageSamples) {
  for (const std::string samples : {"/Fm1 Do", "<< /A [ ) "}) {
    SCOPED_TRACE(samples);
    testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R "
             "/Resources << /XObject << /Im0 5 0 R /Fm1 6 0 R >> >> >>");
    b.stream(4, "", "q 10 0 0 10 0 0 cm /Im0 Do Q");
    b.stream(5,
             "/Type /XObject /Subtype /Image /Width " + std::to_string(samples.size()) +
                 " /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
             samples);
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    b.finish_classic("/Root 1 0 R");
    auto loaded = load_document(view(b.text()));
    ASSERT_TRUE(loaded.ok());
    DecodedStreamCache cache(*loaded);
    std::vector<std::string> notices;
    ASSERT_TRUE(unused_xobjects_pass(*loaded, true, nullptr, cache, notices).ok());
    EXPECT_EQ(notices, std::vector<std::string>{kUnusedXObjects});
    const PDFObject* page = loaded->get(3);
    ASSERT_TRUE(page && page->entries());
    const PDFObject& resources = loaded->resolve(*dict_lookup(*page->entries(), "Resources"));
    const PDFObject& xobjects = loaded->resolve(*dict_lookup(resources.dict_entries(), "XObject"));
    EXPECT_TRUE(dict_lookup(xobjects.dict_entries(), "Im0"));
    EXPECT_FALSE(dict_lookup(xobjects.dict_entries(), "Fm1"));
  }
}

TEST(RedactionCleanupTools, DecodedStreamCache) {
  PDFDocument doc = copy_fixture();
  DecodedStreamCache cache(doc);
  auto first = cache.bytes(7);
  auto second = cache.bytes(7);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());  // decoded once
  EXPECT_EQ(cache.held(), (*first)->size());
  auto ops = cache.operations(7);
  ASSERT_TRUE(ops.ok());
  ASSERT_TRUE(*ops);
  EXPECT_EQ((*ops)->operations.size(), 2u);
  EXPECT_FALSE(cache.bytes(3).ok());  // not a stream
  cache.drop();
  EXPECT_EQ(cache.held(), 0u);
  auto after = cache.bytes(7);
  ASSERT_TRUE(after.ok());
  EXPECT_NE(after->get(), first->get());
}

// The rasterise clean-up meets an annotation reference that names no object on a page it
// keeps: nothing to strip there, and the clean-up goes on.
TEST(RedactionCleanup, RasteriseSkipsDanglingAnnotations) {
  text_test::TestPage image, kept;
  image.content = "BT /F1 10 Tf 20 50 Td (Gone) Tj ET";
  kept.content = "BT /F1 10 Tf 20 50 Td (Kept) Tj ET";
  kept.entries = "/MediaBox [0 0 200 100] /Annots [99 0 R]";
  std::string pdf = text_test::test_pdf({image, kept});
  DevCleanOptions options;
  options.rasterised = {1};
  options.removed_text = "Gone";
  DevOutput out = dev_redact_clean(view(pdf), options);
  EXPECT_TRUE(out.ok) << out.json;
}

}  // namespace
}  // namespace tarvik::redaction
