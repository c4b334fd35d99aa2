/*
 * Builds small PDFs and font programs in memory, runs the leak checks on them and compares the
 * answer with an expected word. A fixture is turned into a loaded document, a record is filled
 * with the removed runs, and the short detail in parentheses is cut out of the refusal message, so
 * the tests depend on that wording. The font builders write just enough of each format for the
 * program scans to reach the name or string under test. The annotation test runs the rounds first
 * and the final scan afterwards on the same document and record, because the rounds change both.
 */
#include "redaction/leak_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filters/encode.h"
#include "fonts/subset.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"

namespace tarvik::redaction {
namespace {

// The view borrows the string's bytes, so the string must outlive every use of it. A temporary
// passed straight into a scan call lives until that call has returned.
ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// A one-page file: its content, page resources, annotations and extra objects (from 10).
struct Fixture {
  // The default content draws only "kept" with the font in object 8, which load() always writes,
  // so an untouched fixture gives the scan nothing to find.
  std::string content = "BT /F1 12 Tf 100 700 Td (kept) Tj ET";
  std::string resources = "<< /Font << /F1 8 0 R >> >>";
  std::string annots;
  std::string catalog_extra;
  std::vector<std::pair<uint32_t, std::string>> objects;
  std::vector<std::tuple<uint32_t, std::string, std::string>> streams;
};

// Objects 1 to 4 and 8 are written here, so a fixture's own objects must use other numbers. They
// are reached by naming them in the catalog, the resources or the annotation list.
PDFDocument load(const Fixture& f) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + f.catalog_extra + " >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources " + f.resources + " /Contents 4 0 R";
  if (!f.annots.empty()) page += " /Annots [" + f.annots + "]";
  b.object(3, page + " >>");
  b.stream(4, "", f.content);
  b.object(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (const auto& [n, body] : f.objects) b.object(n, body);
  for (const auto& [n, dict, data] : f.streams) b.stream(n, dict, data);
  b.finish_classic("/Root 1 0 R");
  auto loaded = load_document(view(b.text()));
  EXPECT_TRUE(loaded.ok());
  return std::move(loaded).value();
}

RemovedText removed(std::initializer_list<const char*> runs) {
  RemovedText r;
  for (const char* run : runs) r.add_run(run);
  return r;
}

// The scan's answer: "" when it passes, else the refusal's detail.
std::string scan(PDFDocument doc, RemovedText record) {
  // Both arguments come by value because the final scan may rename fonts in the document and
  // empties the record when it passes. Each call also starts with a fresh name counter.
  NeutralNames names;
  CodedStatus status = final_leak_scan(doc, record, names);
  if (status.ok()) return "";
  const std::string& m = status.error().message;
  size_t open = m.find('('), close = m.find(')');
  // A refusal without a detail must not look like a pass, which is the empty string, so it gets a
  // mark of its own.
  if (open == std::string::npos) return "(none)";
  return m.substr(open + 1, close - open - 1);
}

// The Type 1 eexec cipher: each plain byte is XORed with the high byte of the running key, and the
// key then moves on from the cipher byte. With key 55665 (0xD971) the first zero byte becomes
// 0xD9.
Bytes eexec_encrypt(std::string_view plain, uint16_t key) {
  Bytes out;
  uint16_t r = key;
  // Four lead bytes go in front because a reader throws away the first four after decrypting;
  // without them the start of the private text would be lost. The explicit length keeps the zero
  // bytes, at which a plain literal would end.
  std::string text = std::string("\0\0\0\0", 4) + std::string(plain);
  for (char ch : text) {
    uint8_t c = uint8_t(uint8_t(ch) ^ (r >> 8));
    // The product is computed unsigned and cut to 16 bits, so the key wraps as the cipher needs.
    r = uint16_t((c + r) * 52845u + 22719u);
    out.push_back(c);
  }
  return out;
}

// Clear text, the eexec operator, the encrypted private part, then the customary trailer of 512
// zeros and cleartomark. The closefile line is encrypted with the private part, since it is what
// ends that section.
std::string type1_program(const std::string& clear, const std::string& priv) {
  Bytes enc = eexec_encrypt(priv + "mark currentfile closefile\n", 55665);
  return clear + "currentfile eexec\n" + std::string(enc.begin(), enc.end()) + "\n" + std::string(512, '0') +
         "\ncleartomark\n";
}

// A CFF of one font whose String INDEX holds `extra`.
std::string cff_program(const std::string& name, const std::string& extra) {
  std::string out("\x01\x00\x04\x01", 4);
  // Writes a CFF INDEX: a two-byte count, the offset size, one more offset than there are items,
  // then the data. Offsets start at 1, so the single item "Kept" gives 00 01 01 01 05 and its four
  // letters. One-byte offsets limit the data to 254 bytes, and an empty INDEX is the count alone.
  auto index = [](const std::vector<std::string>& items) {
    std::string s;
    s.push_back(char(items.size() >> 8));
    s.push_back(char(items.size() & 255));
    if (items.empty()) return s;
    s.push_back('\x01');
    size_t offset = 1;
    s.push_back(char(offset));
    for (const std::string& i : items) {
      offset += i.size();
      s.push_back(char(offset));
    }
    for (const std::string& i : items) s += i;
    return s;
  };
  out += index({name});
  // The INDEXes must follow in the order name, Top DICT, string, global subroutine. The one Top
  // DICT is empty, so the font has names and strings but no glyphs.
  out += index({""});
  out += index({extra});
  out += index({});
  return out;
}

std::string sfnt_program(const std::string& name_string, const std::string& post_name, uint32_t records = 1) {
  // name: `records` Macintosh Roman records (family name), all of the one string.
  std::string name("\x00\x00", 2);
  name.push_back(char(records >> 8));
  name.push_back(char(records & 255));
  // The strings start after the 6-byte header and 12 bytes for each record: 18 for one record,
  // 48006 for 4000. The field has 16 bits, so more than 5460 records would not fit.
  uint32_t storage = 6 + 12 * records;
  name.push_back(char(storage >> 8));
  name.push_back(char(storage & 255));
  for (uint32_t i = 0; i < records; ++i) {
    name += std::string("\x00\x01\x00\x00\x00\x00\x00\x01", 8);
    name.push_back(char(name_string.size() >> 8));
    name.push_back(char(name_string.size() & 255));
    // Every record points at offset 0 of the storage, which is how thousands of records share one
    // string.
    name += std::string("\x00\x00", 2);
  }
  name += name_string;
  std::string post("\x00\x02\x00\x00", 4);
  post += std::string(28, '\0');
  post += std::string("\x00\x02\x00\x00\x01\x02", 6);  // two glyphs: .notdef, then the first custom name
  // Custom glyph names are stored with a length byte in front, so a name can have at most 255
  // characters.
  post.push_back(char(post_name.size()));
  post += post_name;
  std::string head(54, '\0');
  // The table entries only view the three local strings, which stay alive until the font has been
  // assembled.
  std::vector<SfntTable> tables = {{"head", view(head)}, {"name", view(name)}, {"post", view(post)}};
  Bytes b = assemble_sfnt(tables);
  return std::string(b.begin(), b.end());
}

// Each fixture differs from the default in one place, so the detail shows which check found the
// text. Two cases hold names or numbers that are not the removed text and must pass.
TEST(FinalLeakScan, LeakTable) {
  struct Case {
    const char* name;
    Fixture fixture;
    std::string detail;  // "" passes
  };
  Fixture clean;
  Fixture field_value;
  field_value.catalog_extra = "/AcroForm << /Fields [10 0 R] >>";
  field_value.objects = {{10, "<< /FT /Tx /T (file) /V (see smith.pdf) >>"}};
  Fixture comment;
  comment.content = "% drafted by Smith\nBT /F1 12 Tf 100 700 Td (kept) Tj ET";
  Fixture xobject_name;
  xobject_name.resources = "<< /Font << /F1 8 0 R >> /XObject << /Smith 10 0 R >> >>";
  xobject_name.streams = {{10, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m"}};
  Fixture neutral_names;
  neutral_names.resources = "<< /Font << /F1 8 0 R >> /XObject << /Fm12 10 0 R >> >>";
  neutral_names.streams = {{10, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m"}};
  Fixture kerning;
  // The numbers are character codes placed between unrelated letters: 83, 109, 105, 116, 104 and
  // 115 read "Smiths". The scan has to join them across the strings of the TJ array to see the
  // word.
  kerning.content = "BT /F1 12 Tf 100 700 Td [(a) 83 (b) 109 (c) 105 (d) 116 (e) 104 (f) 115] TJ ET";
  Fixture name_value;
  // The removed word is the value of a key here, not a resource name, and the object is reached
  // through the catalog.
  name_value.objects = {{10, "<< /Kind /Smith >>"}};
  name_value.catalog_extra = "/Extra 10 0 R";
  Fixture stored;
  stored.catalog_extra = "/Metadata 10 0 R";
  stored.streams = {{10, "/Type /Metadata /Subtype /XML", "<x>Smithsonian</x>"}};
  Fixture info_string;
  info_string.catalog_extra = "/Extra (written by Mr Smith)";

  Case cases[] = {
      {"nothing repeats", clean, ""},
      {"a retained field value", field_value, "string"},
      {"a content comment", comment, "content comment"},
      {"an XObject name", xobject_name, "name:Smith"},
      {"neutral resource names", neutral_names, ""},
      {"numeric TJ kerning", kerning, ""},  // "Smiths" is not the removed text: see below
      {"a name value", name_value, "name:Smith"},
      {"a string", info_string, "string"},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(load(c.fixture), removed({"Smith"})), c.detail) << c.name;
  // Stream bytes meet long needles of six characters or more only.
  EXPECT_EQ(scan(load(stored), removed({"Smithsonian"})), "stored stream bytes");
  // Kerning numbers that spell six removed characters.
  EXPECT_EQ(scan(load(kerning), removed({"Smiths"})), "numeric paint");
}

// A two-letter removed word counts in a string, where it stands as a word of its own, but not in a
// name, where short matches would refuse too many ordinary files. "Al" also finds "al", so case
// does not matter.
TEST(FinalLeakScan, ShortNeedlesHitStringsNotNames) {
  Fixture string_word;
  string_word.catalog_extra = "/Extra (see al here)";
  Fixture name_word;
  name_word.objects = {{10, "<< /Kind /al >>"}};
  name_word.catalog_extra = "/Extra 10 0 R";
  EXPECT_EQ(scan(load(string_word), removed({"Al"})), "string");
  EXPECT_EQ(scan(load(name_word), removed({"Al"})), "");
}

TEST(FinalLeakScan, FilteredStreamsAreReadDecoded) {
  Fixture f;
  // Once deflated, the word is no longer readable in the raw bytes, so only a scan of the decoded
  // data can report it. The detail therefore differs from the one for an unfiltered stream.
  Bytes deflated = deflate_zlib(view(std::string("<x>Smithsonian</x>")), 6);
  f.catalog_extra = "/Metadata 10 0 R";
  f.streams = {{10, "/Type /Metadata /Filter /FlateDecode", std::string(deflated.begin(), deflated.end())}};
  EXPECT_EQ(scan(load(f), removed({"Smithsonian"})), "decoded stream bytes");
  Fixture broken;
  broken.catalog_extra = "/Metadata 10 0 R";
  // The removed word is nowhere in this file. The refusal comes only from the failed decoding, as
  // a stream that cannot be read cannot be shown to be free of the text.
  broken.streams = {{10, "/Type /Metadata /Filter /FlateDecode", "not deflate"}};
  EXPECT_EQ(scan(load(broken), removed({"Smith"})), "undecodable stream");
}

TEST(FinalLeakScan, FontPrograms) {
  RemovedText record = removed({"Smith"});
  // Cuts out the detail as scan() does, but a message without parentheses comes back whole: the
  // start wraps from npos to 0 and the length stays at its maximum.
  auto detail = [](CodedStatus s) {
    if (s.ok()) return std::string();
    const std::string& m = s.error().message;
    return m.substr(m.find('(') + 1, m.find(')') - m.find('(') - 1);
  };
  std::string header = "%!PS-AdobeFont-1.0: Kept 001\n/FontName /Kept def\n";
  // The private part defines RD, the operator that the glyph case below uses to read its four
  // bytes, and sets lenIV to 4. Neither this text nor the header holds the removed word, so each
  // case adds it in one place.
  std::string priv =
      "dup /Private 8 dict dup begin /RD{string currentfile exch readstring pop}executeonly def\n"
      "/lenIV 4 def end\n";
  // The scans run while the table is being built, when the temporary programs behind the views
  // still exist. Only the statuses are kept.
  struct Case {
    const char* name;
    CodedStatus status;
    std::string detail;
  } cases[] = {
      {"a clean Type 1", scan_type1_program(view(type1_program(header, priv)), record), ""},
      {"a Type 1 clear-text comment",
       scan_type1_program(view(type1_program(header + "%Copyright Smith\n", priv)), record), "font program comment"},
      {"a Type 1 clear-text string",
       scan_type1_program(view(type1_program(header + "/Notice (Smith type) def\n", priv)), record),
       "font program string"},
      {"a Type 1 private comment", scan_type1_program(view(type1_program(header, priv + "% Smith\n")), record),
       "type1 comment"},
      {"a Type 1 glyph name",
       scan_type1_program(view(type1_program(header, priv + "/CharStrings 1 dict dup begin /Smith 4 RD abcd ND\n")),
                          record),
       "type1 glyph name"},
      {"a Type 1 without eexec", scan_type1_program(view(header), record), "type1 eexec"},
      {"a CFF Name INDEX entry", scan_cff_program(view(cff_program("ABCDEF+Smith", "x")), record), "font program name"},
      {"a CFF String INDEX entry", scan_cff_program(view(cff_program("Kept", "Smithson")), record),
       "font program string"},
      {"a clean CFF", scan_cff_program(view(cff_program("Kept", "Regular")), record), ""},
      {"a TrueType name record", scan_sfnt_program(view(sfnt_program("Smith Sans", "kept")), record),
       "font name table"},
      {"a post glyph name", scan_sfnt_program(view(sfnt_program("Kept", "Smith")), record), "post glyph name Smith"},
      {"a clean TrueType", scan_sfnt_program(view(sfnt_program("Kept", "kept")), record), ""},
      // Thousands of records of one string are read once (the scan stays quick) and alike.
      {"many records of one name", scan_sfnt_program(view(sfnt_program("Smith Sans", "kept", 4000)), record),
       "font name table"},
      {"many records of a clean name", scan_sfnt_program(view(sfnt_program("Kept", "kept", 4000)), record), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(detail(c.status), c.detail) << c.name;
}

// Real Type 1 programs pass the scan, their OtherSubrs exempt as one of the standard sets
// (the names inside them would otherwise be tested as tokens).
TEST(FinalLeakScan, StandardType1ProgramsPass) {
  std::filesystem::path dir = "/usr/share/fonts/type1/urw-base35";
  // The fonts come from the system, so the test is skipped where they are not installed.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  // Besides "Smith", the removed words include names used inside the OtherSubrs code, so a program
  // that carries them passes only if the exemption works.
  RemovedText record = removed({"Smith", "strtlck", "startlock"});
  size_t fonts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".t1") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CodedStatus status = scan_type1_program(view(bytes), record);
    EXPECT_TRUE(status.ok()) << entry.path() << ": " << (status.ok() ? "" : status.error().message);
    ++fonts;
  }
  // Keeps the test from passing without having scanned anything, for instance when the folder is
  // empty or the extension differs.
  EXPECT_GT(fonts, 30u);
}

TEST(FinalLeakScan, FontNamesRenamedOrRefused) {
  Fixture simple;
  simple.resources = "<< /Font << /F1 10 0 R >> >>";
  simple.objects = {{10,
                     "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Smith-Regular /FirstChar 32 /LastChar 32 "
                     "/Widths [250] /Encoding /WinAnsiEncoding >>"}};
  // The document stays in a local variable, unlike in scan(), because the new font name has to be
  // read from it afterwards.
  PDFDocument doc = load(simple);
  RemovedText record = removed({"Smith"});
  NeutralNames names;
  ASSERT_TRUE(final_leak_scan(doc, record, names).ok());
  // The counter starts at zero and the first neutral name is R1. It replaces the whole name,
  // subset prefix included.
  EXPECT_EQ(dict_get_name(doc.objects, *doc.get(10)->entries(), "BaseFont").value_or(""), "R1");
  // A name that also sits in an embedded program cannot follow without the program.
  Fixture embedded = simple;
  embedded.objects = {{10,
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Smith /FirstChar 32 /LastChar 32 "
                       "/Widths [250] /FontDescriptor 11 0 R >>"},
                      {11, "<< /Type /FontDescriptor /FontName /Smith /FontFile 12 0 R >>"}};
  embedded.streams = {{12, "", "%!"}};
  EXPECT_EQ(scan(load(embedded), removed({"Smith"})), "font name");
}

TEST(FinalLeakScan, BoundedRecordAndObjectGraph) {
  RemovedText record;
  // 2097153 is 2 to the power of 21, plus one. One-letter glyphs are enough, as it is their number
  // that takes the record over its limit.
  std::vector<RemovedGlyph> glyphs(2097153);
  for (RemovedGlyph& g : glyphs) {
    g.text = "a";
    g.code = 'a';
  }
  record.add(nullptr, glyphs);
  ASSERT_TRUE(record.over_limit());
  // An overfull record can no longer prove that the text is gone, so even a file without any
  // repeat is refused, with no detail in the message.
  EXPECT_EQ(scan(load(Fixture()), std::move(record)), "(none)");
}

// Of five annotations four must go: 10 for its contents, whatever the case, 11 because it is the
// popup of 10, 12 for its /NM string and 13 for its address. Only 14 is unrelated.
TEST(AnnotationLeakRounds, RemovesWhatRepeatsTheText) {
  Fixture f;
  f.annots = "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R";
  f.objects = {
      {10, "<< /Type /Annot /Subtype /Text /Rect [10 10 20 20] /Contents (Dear Mr SMITH) /AP << /N 15 0 R >> >>"},
      {11, "<< /Type /Annot /Subtype /Popup /Rect [30 30 90 90] /Parent 10 0 R >>"},
      {12, "<< /Type /Annot /Subtype /Text /Rect [10 30 20 40] /NM (smith-note) >>"},
      {13, "<< /Type /Annot /Subtype /Link /Rect [10 50 20 60] /A << /S /URI /URI (https://example.org/smith) >> >>"},
      {14, "<< /Type /Annot /Subtype /Text /Rect [10 70 20 80] /Contents (unrelated) >>"},
  };
  // The appearance of annotation 10 draws words found nowhere else, so finding "grove" in the
  // record later shows that drawn text is collected as well as strings.
  f.streams = {{15, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /F1 8 0 R >> >>",
                "BT /F1 12 Tf (Orange Grove) Tj ET"}};
  PDFDocument doc = load(f);
  RemovedText record = removed({"Smith"});
  auto over = annotation_leak_rounds(doc, record);
  ASSERT_TRUE(over.ok()) << over.error().message;
  ASSERT_EQ(over->size(), 4u);
  // The entries follow the order of the page's list, so the link, fourth there, is at index 3 and
  // has its own reason.
  EXPECT_EQ((*over)[0].reason, kAnnotationRepeatsText);
  EXPECT_EQ((*over)[3].reason, kLinkRepeatsText);
  const PDFObject& annots = dict_get(doc.objects, *doc.get(3)->entries(), "Annots");
  ASSERT_TRUE(annots.is_array());
  ASSERT_EQ(annots.array_items().size(), 1u);
  EXPECT_EQ(annots.array_items()[0].ref().num, 14u);
  // What the removed annotations held and drew joined the record.
  EXPECT_TRUE(record.text_test("grove"));
  EXPECT_TRUE(record.text_test("dear mr"));
  // The removed text joined the record: the rest of the scan passes.
  NeutralNames names;
  // If an annotation with the marked text were still in the document, its string would be a hit
  // here.
  EXPECT_TRUE(final_leak_scan(doc, record, names).ok());

  Fixture no_rect;
  no_rect.annots = "10 0 R";
  // This annotation repeats the text but has no /Rect. The rounds then refuse the file instead of
  // removing it.
  no_rect.objects = {{10, "<< /Type /Annot /Subtype /Text /Contents (Smith) >>"}};
  PDFDocument bad = load(no_rect);
  RemovedText r2 = removed({"Smith"});
  auto refused = annotation_leak_rounds(bad, r2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "This PDF has an annotation without verifiable bounds.");
}

}  // namespace
}  // namespace tarvik::redaction
