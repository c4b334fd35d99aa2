// The file scan and the cross-reference checks of recovery, through recover_document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "repair/recovery_state.h"
#include "repair/test_support.h"

namespace tarvik::repair_test {
namespace {

using testing::PdfBuilder;

// The baseline for the tests below: a file whose header, table, trailer and end marker agree
// yields neither a repair nor a loss. The page list holds object numbers, not positions, so the
// single page appears as 3.
TEST(RepairScan, SoundFileGivesNoRecord) {
  RecoveredDocument r = recover_ok(sound_pdf());
  EXPECT_TRUE(r.repaired.empty()) << records_text(r);
  EXPECT_TRUE(r.lost.empty()) << records_text(r);
  EXPECT_FALSE(r.input_repaired);
  EXPECT_EQ(r.pages, std::vector<uint32_t>{3});
}

TEST(RepairScan, Header) {
  const std::string pdf = sound_pdf();
  // Shifted by 7 bytes: the offsets are all wrong too, which the table check reports.
  RecoveredDocument shifted = recover_ok("GARBAGE" + pdf);
  // The header record is expected at index 0, ahead of the offset records that the same shift
  // causes.
  EXPECT_EQ(details_of(shifted.repaired)[0], "PDF header was shifted to byte offset 7.");
  EXPECT_TRUE(shifted.input_repaired);

  // Beyond byte 1,019 the header counts as missing; the objects are still found.
  RecoveredDocument late = recover_ok(std::string(1020, ' ') + pdf);
  EXPECT_EQ(details_of(late.repaired)[0], "Missing %PDF- header; recovered PDF objects by scanning.");
  // The five bytes of %PDF- placed at 1019 end at byte 1023, so this is the last start at which
  // they fit whole into the first 1,024 bytes. One more space, as in the case above, and the
  // header counts as missing.
  RecoveredDocument at_1019 = recover_ok(std::string(1019, ' ') + pdf);
  EXPECT_EQ(details_of(at_1019.repaired)[0], "PDF header was shifted to byte offset 1019.");

  // With neither header nor objects there is nothing to rebuild from, so recovery fails instead of
  // giving an empty document.
  EngineError none = recover_fails("just some text, no objects");
  EXPECT_EQ(none.message, "This file is not a valid PDF or has no recoverable PDF objects.");
  EXPECT_EQ(reason_of(none), "CORRUPT_PDF");
  EXPECT_EQ(none.code, JobErrorCode::DAMAGED);
}

// The header scan as a reading of every byte in turn, to hold the scan (which starts from
// each "obj") to it: offset and number of each header, up to one past the number limit.
std::vector<std::pair<size_t, uint64_t>> headers_byte_by_byte(const std::string& f) {
  std::vector<std::pair<size_t, uint64_t>> out;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (size_t i = 0; i < f.size(); ++i) {
    if (!digit(f[i])) continue;
    // A header starts the file or follows white space, so in "123 0 obj" the digits 2 and 3 start
    // no header of their own. strchr also matches the terminator of its list, which makes a zero
    // byte count as white space here.
    if (i > 0 && !std::strchr("\t\n\v\f\r ", f[i - 1])) continue;
    size_t k = i;
    std::string number;
    while (k < f.size() && digit(f[k])) number += f[k++];
    const size_t gap = k;
    while (k < f.size() && blank(f[k])) ++k;
    // At least one space or tab must part the two numbers. A line break is no blank in this sense,
    // so "9\n0 obj" gives no header.
    if (k == gap || k == f.size() || !digit(f[k])) continue;
    while (k < f.size() && digit(f[k])) ++k;
    const size_t gap2 = k;
    while (k < f.size() && blank(f[k])) ++k;
    // k may equal the file's size here. compare accepts that position and finds an empty run,
    // which differs from "obj".
    if (k == gap2 || f.compare(k, 3, "obj") != 0) continue;
    // The keyword has to end after its third letter, so "obje" is another word. At the very end of
    // the file nothing follows and the header counts.
    if (k + 3 < f.size() && repair::is_identifier_byte(static_cast<uint8_t>(f[k + 3]))) continue;
    // Nineteen digits make at most 9999999999999999999, which fits 64 bits, so stoull below cannot
    // throw.
    if (number.size() > 19) continue;  // overflowing (the cases below stay far under it)
    const uint64_t n = std::stoull(number);
    // A break and not a continue: headers before the first number over the limit stay in the list,
    // and later ones must be absent from both readings.
    if (n > repair::kMaxScannedObjectNumber) break;  // the scan refuses the file there
    if (n != 0) out.emplace_back(i, n);
  }
  return out;
}

// Compares two independent readings of the same random text: the scan's header offsets and the
// plain loop above. A difference shows a header that one of them missed or invented.
TEST(RepairScan, HeadersFoundFromEachObjAsByteByByte) {
  // Header-like runs with each part varied, and filler, joined at random.
  const char* fillers[] = {"1", "23", " ", "\t", "\n", "\0", "obj", "x", "(", "<<", "endobj\n", "%", "\v", "\f"};
  const char* fronts[] = {"", "\n", " ", "\r", "x", "\0", "\t", "\v", "\f", "%", "9"};
  const char* numbers[] = {"1", "23", "0", "007", "123456", "4", "100001"};
  const char* gaps[] = {" ", "\t", " \t ", "", "\n", "  "};
  const char* generations[] = {"0", "12", "", "65535"};
  const char* ends[] = {"obj", "objx", "obj\n", "ob", "obj<<", "obj(", "obj/", "obj1", "Obj"};
  // The fixed seed makes each run build the same files, so the round number printed on a failure
  // is enough to get the failing text again.
  uint64_t seed = 12345;
  auto next = [&] {
    // A linear congruential step modulo 2 to the 64, through unsigned wraparound. The low bits of
    // such a generator repeat after short periods, hence the shift that keeps the upper 31.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(seed >> 33);
  };
  // The list is taken by reference and so stays an array, which lets sizeof give its element
  // count.
  auto pick = [&](const auto& list) { return list[next() % (sizeof list / sizeof *list)]; };
  for (int round = 0; round < 400; ++round) {
    // Odd rounds begin with a PDF header and even ones do not; the object headers found must match
    // in both.
    std::string f = round % 2 ? "%PDF-1.7\n" : "";
    const size_t count = 5 + next() % 100;
    for (size_t i = 0; i < count; ++i) {
      // About one piece in three is loose filler. The others run through all six parts of a
      // header, whose empty or wrong variants make near misses.
      if (next() % 3 == 0) {
        f += pick(fillers);
        continue;
      }
      f += pick(fronts);
      f += pick(numbers);
      f += pick(gaps);
      f += pick(generations);
      f += pick(gaps);
      f += pick(ends);
    }
    repair::RecoveryState s;
    // The buffer goes into the state before the view is built over it, and the state holds both
    // for as long as the scan needs them.
    s.buffer = buffer_of(f);
    s.file = ByteView(*s.buffer);
    (void)repair::scan_file(s);
    // The scan's result is not looked at: a text containing object 100001 is refused, yet the
    // headers noted up to that point must still match.
    std::vector<std::pair<size_t, uint64_t>> found;
    // The state lists offsets alone, so the number is read again from the digits at each offset;
    // "007" gives 7 on both sides.
    for (size_t offset : s.header_offsets) {
      size_t k = offset;
      uint64_t n = 0;
      while (k < f.size() && f[k] >= '0' && f[k] <= '9') n = n * 10 + static_cast<uint64_t>(f[k++] - '0');
      found.emplace_back(offset, n);
    }
    ASSERT_EQ(found, headers_byte_by_byte(f)) << round;
    // One number can head several objects while the lookup is by number, so the entry's offset is
    // held to the file's length and not to this header's offset.
    for (const auto& [offset, n] : found) EXPECT_LE(s.scanned.at(static_cast<uint32_t>(n)).offset, f.size());
  }
}

// Each raw line bends one part of "number generation obj". The strings in the bodies tell which
// variant it is, and the checks below use them where two objects share a number.
TEST(RepairScan, ObjectHeaderRules) {
  PdfBuilder b = one_page();
  b.raw("x6 0 obj (letter before) endobj\n");
  b.raw("7 0 obje (keyword runs on) endobj\n");
  b.raw("8\t0\tobj (tabs) endobj\n");
  b.raw("9\n0 obj (line break) endobj\n");
  b.raw("0 0 obj (number zero) endobj\n");
  b.raw("10 0 obj (first ten) endobj\n");
  b.raw("10 0 obj (second ten) endobj\n");
  // The size of the generation does not matter to the scan: twenty digits still give object 11.
  b.raw("11 99999999999999999999 obj (huge generation) endobj\n");
  // A number too long for 64 bits is passed over and the file still recovers, unlike 100001 in the
  // next test, which refuses the whole file.
  b.raw("99999999999999999999 0 obj (overflowing number) endobj\n");
  b.finish_classic("/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  const ObjectTable& objects = r.document.objects;
  EXPECT_FALSE(objects.count(6));
  EXPECT_FALSE(objects.count(7));
  EXPECT_TRUE(objects.count(8));
  EXPECT_FALSE(objects.count(9));
  EXPECT_FALSE(objects.count(0));
  ASSERT_TRUE(objects.count(10));
  // Of two objects with the same number the later one in the file wins.
  EXPECT_EQ(objects.at(10).object.string_bytes(), "second ten");
  EXPECT_TRUE(objects.count(11));
}

// Pins both sides of the limit: 100000 is kept, and 100001 refuses the document as a whole instead
// of dropping that one object.
TEST(RepairScan, ObjectNumberAboveTheLimitRefuses) {
  PdfBuilder b = one_page();
  b.object(100000, "(the largest number kept)");
  b.finish_classic("/Root 1 0 R");
  EXPECT_TRUE(recover_ok(b.text()).document.objects.count(100000));

  PdfBuilder big = one_page();
  big.object(100001, "(one too many)");
  big.finish_classic("/Root 1 0 R");
  EngineError e = recover_fails(big.text());
  EXPECT_EQ(e.message, "This PDF has too many objects to repair safely.");
  EXPECT_EQ(reason_of(e), "REPAIR_LIMIT");
  EXPECT_EQ(e.code, JobErrorCode::LIMIT_EXCEEDED);
}

TEST(RepairScan, EndOfFile) {
  const std::string pdf = sound_pdf();  // ends "%%EOF\n"
  const std::string eof_record = "Missing %%EOF marker at the end of the file; scanned for surviving objects.";
  struct Case {
    std::string text;
    bool record;
  };
  // Each text is cut from the end of the sound file: dropping one byte removes the final line
  // feed, dropping six removes the whole marker. White space after the marker is accepted, while
  // any other byte, here an x, makes it count as missing.
  const Case cases[] = {
      {pdf, false},
      {pdf.substr(0, pdf.size() - 1) + "\r\n \t", false},
      {pdf.substr(0, pdf.size() - 1) + " x", true},
      {pdf.substr(0, pdf.size() - 6), true},
  };
  for (const Case& c : cases) {
    RecoveredDocument r = recover_ok(c.text);
    EXPECT_EQ(has_detail(r.repaired, "truncated-eof", eof_record), c.record) << records_text(r);
  }
}

TEST(RepairScan, Startxref) {
  PdfBuilder b = one_page();
  // The builder returns the offset of the table it wrote, which is the value a correct startxref
  // must carry.
  const size_t table = b.finish_classic("/Root 1 0 R");
  const std::string pdf = b.text();
  const size_t at = pdf.rfind("startxref\n");
  // The head keeps the objects, table and trailer, so each case differs from a sound file in its
  // tail alone.
  const std::string head = pdf.substr(0, at);
  auto with_tail = [&](const std::string& tail) { return recover_ok(head + tail); };

  // The number on the next line reads; of two keywords the last counts.
  EXPECT_TRUE(with_tail("startxref\r\n\r\n" + std::to_string(table) + "\n%%EOF\n").repaired.empty());
  EXPECT_TRUE(with_tail("startxref\n1\n%%EOF\nstartxref\n" + std::to_string(table) + "\n%%EOF\n").repaired.empty());

  struct Case {
    std::string tail;
    std::string kind;
    std::string detail;
  };
  // A keyword with its digits glued on counts as a missing pointer. A value that is zero, not a
  // plain number or too large is a broken one, quoted as it stands in the file. Offset 20 lies
  // inside the file but at no table, which gives a third message.
  const Case cases[] = {
      {"%%EOF\n", "startxref", "Missing startxref pointer; rebuilt cross-reference table by scanning objects."},
      {"startxref" + std::to_string(table) + "\n%%EOF\n", "startxref",
       "Missing startxref pointer; rebuilt cross-reference table by scanning objects."},
      {"startxref\n0\n%%EOF\n", "broken-startxref",
       "Broken startxref offset (0); rebuilt cross-reference table by scanning objects."},
      {"startxref\n12a\n%%EOF\n", "broken-startxref",
       "Broken startxref offset (12a); rebuilt cross-reference table by scanning objects."},
      {"startxref\n99999999999999999999999\n%%EOF\n", "broken-startxref",
       "Broken startxref offset (99999999999999999999999); rebuilt cross-reference table by scanning objects."},
      {"startxref\n20\n%%EOF\n", "startxref", "startxref offset 20 did not point to a valid xref table."},
  };
  for (const Case& c : cases) {
    RecoveredDocument r = with_tail(c.tail);
    EXPECT_TRUE(has_detail(r.repaired, c.kind, c.detail)) << c.tail << ": " << records_text(r);
    EXPECT_TRUE(r.input_repaired);
  }
  // A value equal to the file's length is broken.
  std::string self = head + "startxref\n";
  // The offset must equal a length that includes its own digits, so the total is raised until both
  // agree. With 593 bytes before the digits it starts at 600 and stops at 603, since 593 + 3 + 7 =
  // 603.
  size_t total = self.size() + 7;  // and "\n%%EOF\n" after the digits
  while (std::to_string(total).size() + self.size() + 7 != total) ++total;
  self += std::to_string(total) + "\n%%EOF\n";
  ASSERT_EQ(self.size(), total);
  RecoveredDocument r = recover_ok(self);
  EXPECT_EQ(kinds_of(r.repaired)[0], "broken-startxref");
}

TEST(RepairScan, ClassicTableChecks) {
  PdfBuilder b = one_page();
  b.object(5, "(listed at a wrong offset)");
  b.finish_classic("/Root 1 0 R");
  std::string pdf = b.text();
  // The leading line feed in the search keeps it from matching the end of the word startxref.
  const size_t xref = pdf.rfind("\nxref\n") + 1;
  // Object 5's entry points 3 bytes early; object 6 is listed but absent; object 7 is in
  // the body but not in the table.
  char wrong[32];
  // An entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a space
  // and a line feed. Replacing 20 bytes by 20 keeps the other entries where they are.
  std::snprintf(wrong, sizeof wrong, "%010zu 00000 n \n", b.offset_of(5));
  char early[32];
  std::snprintf(early, sizeof early, "%010zu 00000 n \n", b.offset_of(5) - 3);
  std::string table = pdf.substr(xref);
  table.replace(table.find(wrong), 20, early);
  // The subsection count must grow together with the entry inserted next, or the table would be
  // read as damaged syntax and no offsets would be compared.
  table.replace(table.find("0 6\n"), 4, "0 7\n");
  table.insert(table.find("trailer"), "0000000042 00000 n \n");
  // Object 7 takes the place where the table began. The table moves back by its length, and
  // startxref has to follow.
  std::string body = pdf.substr(0, xref) + "7 0 obj (unlisted) endobj\n";
  const size_t shift = body.size() - xref;
  // The 10 skips the length of "startxref\n", so just the digits are replaced.
  table.replace(table.find("startxref\n") + 10, std::to_string(xref).size(), std::to_string(xref + shift));
  RecoveredDocument r = recover_ok(body + table);
  EXPECT_TRUE(has_detail(r.repaired, "wrong-xref-offsets",
                         "Object 5 cross-reference offset " + std::to_string(b.offset_of(5) - 3) +
                             " was wrong; relocated to scanned offset " + std::to_string(b.offset_of(5)) + "."))
      << records_text(r);
  EXPECT_TRUE(has_detail(r.repaired, "wrong-xref-offsets",
                         "Cross-reference entry for object 6 pointed to missing object at offset 42."));
  EXPECT_TRUE(has_detail(r.repaired, "xref-table",
                         "Object 7 at offset " + std::to_string(xref) + " was missing from cross-reference table."));
  // Each record here concerns one particular object, so each must name it.
  for (const JsonValue& rec : r.repaired.records) EXPECT_TRUE(rec.contains("objectNumber")) << rec.serialize();

  // A damaged table: its syntax record, no comparisons.
  std::string damaged = pdf;
  // Changes the type letter of the last entry. The full list is compared because one record for
  // the table as a whole has to replace the reports on single objects.
  damaged.replace(damaged.rfind(" n \n"), 4, " q \n");
  RecoveredDocument d = recover_ok(damaged);
  EXPECT_EQ(details_of(d.repaired),
            std::vector<std::string>{
                "Damaged cross-reference table syntax; rebuilt cross-reference table by scanning objects."});
  EXPECT_TRUE(d.input_repaired);

  // A trailer without Root.
  PdfBuilder nr = one_page();
  nr.finish_classic("");
  // Two records come from the one fault: the entry that was missing, and the catalog found among
  // the scanned objects to fill it.
  RecoveredDocument no_root = recover_ok(nr.text());
  EXPECT_TRUE(has_detail(no_root.repaired, "trailer",
                         "Trailer dictionary was missing /Root; reconstructed catalog reference."));
  EXPECT_TRUE(has_detail(no_root.repaired, "trailer", "Recovered catalog object 1 for missing or damaged trailer."));
}

// A sound file and an incremental update of it: page 5 added, the catalog rewritten.
std::string incremental(bool delete_page) {
  // The first revision already holds pages 3 and 5. The update writes the Pages node 2 again and
  // either drops page 5 from Kids, leaving its object in the file, or adds page 6.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
  size_t first = b.finish_classic("/Root 1 0 R");
  b.start_update();
  if (delete_page) {
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  } else {
    b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>");
    b.object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>");
  }
  // Passes the first table's offset as Prev, which links the two tables into one chain.
  b.finish_classic("/Root 1 0 R", static_cast<long long>(first));
  return b.text();
}

TEST(RepairScan, IncrementalUpdatesAreFollowed) {
  RecoveredDocument added = recover_ok(incremental(false));
  EXPECT_TRUE(added.repaired.empty()) << records_text(added);
  EXPECT_FALSE(added.input_repaired);
  EXPECT_EQ(added.pages, (std::vector<uint32_t>{3, 5, 6}));

  // A page the update removed stays removed: the tree lost no node.
  RecoveredDocument deleted = recover_ok(incremental(true));
  EXPECT_TRUE(deleted.repaired.empty()) << records_text(deleted);
  // Object 5 is still in the file's bytes, so this holds only if recovery goes by the newest Pages
  // node and does not take back loose page objects.
  EXPECT_EQ(deleted.pages, std::vector<uint32_t>{3});

  // A Prev that leads nowhere damages the chain.
  std::string broken = incremental(false);
  size_t prev = broken.rfind("/Prev ") + 6;
  // The trailer follows its table, so a shorter Prev value moves none of the offsets the tables
  // list, and startxref still points at the newer table.
  broken.replace(prev, broken.find(' ', prev) - prev, "77");
  RecoveredDocument b = recover_ok(broken);
  EXPECT_TRUE(has_detail(b.repaired, "xref-table",
                         "Damaged cross-reference table syntax; rebuilt cross-reference table by scanning objects."))
      << records_text(b);
}

TEST(RepairScan, CrossReferenceStream) {
  PdfBuilder b = one_page();
  b.finish_xref_stream(9, "/Root 1 0 R");
  RecoveredDocument r = recover_ok(b.text());
  EXPECT_TRUE(r.repaired.empty()) << records_text(r);
  EXPECT_FALSE(r.document.objects.count(9));  // the file's own cross-reference stream is not kept

  // W [1 2 1] without Index: one subsection from 0 to Size. Object 3's offset is off by one.
  PdfBuilder w = one_page();
  std::string body = w.text();
  std::string data;
  // One row is four bytes: a type, a two-byte big-endian offset and a one-byte generation. An
  // offset must stay below 65536 to fit.
  auto row = [&](int type, size_t f2, int f3) {
    data.push_back(static_cast<char>(type));
    data.push_back(static_cast<char>((f2 >> 8) & 0xFF));
    data.push_back(static_cast<char>(f2 & 0xFF));
    data.push_back(static_cast<char>(f3));
  };
  row(0, 0, 255);
  row(1, w.offset_of(1), 0);
  row(1, w.offset_of(2), 0);
  // The single wrong row. Object 9 has no row either, as Size 5 ends at object 4, and the one
  // expected record shows that this is not reported.
  row(1, w.offset_of(3) + 1, 0);
  row(1, w.offset_of(4), 0);
  const size_t at = body.size();
  body += "9 0 obj\n<< /Type /XRef /Size 5 /W [1 2 1] /Root 1 0 R /Length " + std::to_string(data.size()) +
          " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  RecoveredDocument s = recover_ok(body);
  EXPECT_EQ(details_of(s.repaired),
            std::vector<std::string>{"Object 3 XRef stream offset " + std::to_string(w.offset_of(3) + 1) +
                                     " did not match actual offset " + std::to_string(w.offset_of(3)) + "."});

  // startxref at an object that is not a cross-reference stream.
  std::string other = w.text() + "startxref\n" + std::to_string(w.offset_of(2)) + "\n%%EOF\n";
  RecoveredDocument o = recover_ok(other);
  EXPECT_TRUE(has_detail(
      o.repaired, "startxref",
      "startxref offset " + std::to_string(w.offset_of(2)) + " did not point to a valid xref table or XRef stream."))
      << records_text(o);
}

TEST(RepairScan, CrossReferenceDataThatFreesLiveObjects) {
  // A cross-reference stream whose data read as zeros: every entry free, the catalog
  // among them. The data decode, yet cannot stand for the file.
  PdfBuilder w = one_page();
  std::string body = w.text();
  // Five rows of four zero bytes, where type 0 marks a free entry. The Length of 20 is right, so
  // nothing but the meaning of the rows is at odds with the file.
  const std::string zeros(5 * 4, '\0');
  const size_t at = body.size();
  body += "9 0 obj\n<< /Type /XRef /Size 5 /W [1 2 1] /Root 1 0 R /Length 20 >>\nstream\n" + zeros +
          "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  RecoveredDocument r = recover_ok(body);
  EXPECT_EQ(
      details_of(r.repaired),
      std::vector<std::string>{"Damaged cross-reference stream; rebuilt cross-reference table by scanning objects."});
  EXPECT_TRUE(r.input_repaired);

  // In a table, a free entry for an object of the body counts as listed only under a newer
  // generation (an update that deleted it).
  for (const char* generation : {"00000", "00001"}) {
    PdfBuilder b = one_page();
    b.object(5, "(deleted or not)");
    b.finish_classic("/Root 1 0 R");
    std::string pdf = b.text();
    char in_use[32];
    std::snprintf(in_use, sizeof in_use, "%010zu 00000 n \n", b.offset_of(5));
    // The free entry is also 20 bytes long, so every other offset in the table stays correct.
    pdf.replace(pdf.find(in_use), 20, std::string("0000000000 ") + generation + " f \n");
    RecoveredDocument t = recover_ok(pdf);
    // Generation 00000 is the one the object in the body carries, so a free entry with it cannot
    // be a later deletion and the object is reported. With 00001 the entry is newer, and the file
    // passes as sound.
    const bool fresh = std::string(generation) == "00000";
    EXPECT_EQ(
        has_detail(t.repaired, "xref-table",
                   "Object 5 at offset " + std::to_string(b.offset_of(5)) + " was missing from cross-reference table."),
        fresh)
        << records_text(t);
    EXPECT_EQ(t.input_repaired, fresh);
  }
}

TEST(RepairScan, TrailerSearchTakesTheLastReadable) {
  PdfBuilder b = one_page();
  b.object(7, "<< /Title (old) >>");
  b.object(8, "<< /Title (new) >>");
  // No table and no startxref are written, so the trailer must be found by searching the text.
  b.raw("trailer\n<< /Root 1 0 R /Info 7 0 R >>\n");
  b.raw("trailer\n<< /Root 1 0 R /Info 8 0 R >>\n");
  b.raw("trailer\n]]\n");  // unreadable: not a dictionary
  RecoveredDocument r = recover_ok(b.text());
  const PDFObject* info = dict_lookup(r.document.trailer, "Info");
  ASSERT_TRUE(info && info->is_ref());
  // The last trailer is no dictionary, so the search falls back to the one before it, not to the
  // first.
  EXPECT_EQ(info->ref().num, 8u);
}

TEST(RepairScan, EncryptedTrailerRefuses) {
  // The document is otherwise sound, so the refusal comes from the trailer's Encrypt entry.
  PdfBuilder b = one_page();
  b.object(9, "<< /Filter /Standard /V 4 >>");
  b.finish_classic("/Root 1 0 R /Encrypt 9 0 R");
  EngineError e = recover_fails(b.text());
  EXPECT_EQ(reason_of(e), "ENCRYPTED_PDF");
  EXPECT_EQ(e.message, "Password-protected or encrypted PDFs cannot be repaired without unlocking them first.");
  EXPECT_EQ(e.code, JobErrorCode::UNSUPPORTED);
}

}  // namespace
}  // namespace tarvik::repair_test
