/*
 * Checks the searches, the keyword index, stream ends, startxref, object headers and the frame
 * check. Most tests are tables whose rows hold a label, an input and the wanted result, and the
 * label is printed on failure. The word search and KeywordIndex are instead compared with plainer
 * searches over generated data. Wanted offsets are counted by hand from 0 in the row's own text,
 * so a change to that text means counting them again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "parser/parser.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

using testing::to_bytes;

TEST(Search, FindAndRfind) {
  // In these 11 bytes "abc" starts at 2 and at 7, and the last x is at 10. The second "abc" fills
  // 7 to 9, so 10 is the smallest `to` or `end` that admits it.
  const Bytes b = to_bytes("xxabcxxabcx");
  EXPECT_EQ(find_bytes(b, "abc", 0), 2u);
  EXPECT_EQ(find_bytes(b, "abc", 3), 7u);
  EXPECT_EQ(find_bytes(b, "abc", 3, 9), std::nullopt);  // must lie wholly before `to`
  EXPECT_EQ(find_bytes(b, "abc", 3, 10), 7u);
  EXPECT_EQ(find_bytes(b, "abc", 8), std::nullopt);
  EXPECT_EQ(find_bytes(b, "abc", 100), std::nullopt);
  EXPECT_EQ(rfind_bytes(b, b.size(), "abc"), 7u);
  EXPECT_EQ(rfind_bytes(b, 9, "abc"), 2u);  // must end at or before `end`
  EXPECT_EQ(rfind_bytes(b, 10, "abc"), 7u);
  EXPECT_EQ(rfind_bytes(b, 4, "abc"), std::nullopt);
  // An `end` beyond the buffer is cut to its size.
  EXPECT_EQ(rfind_bytes(b, 1000, "x"), 10u);
}

// The word search answers what memchr answers: every length up to a few rounds of 32
// bytes, the byte at each position (first, last, across word and round boundaries),
// alone, with later copies, with near misses (bytes one bit away), and absent.
TEST(Search, FindByteByWordsMatchesMemchr) {
  // These values strain the zero-byte test: with 0x00 the XOR leaves the data as it is, 0x80 and
  // 0x7F set the top bit against the other seven, 0xFF has all bits set and 0x01 only the lowest.
  const uint8_t wanted[] = {'t', 0x00, 0x80, 0xFF, 0x7F, 0x01};
  for (uint8_t byte : wanted) {
    for (size_t size = 0; size <= 100; ++size) {
      std::vector<uint8_t> data(size);
      // Each filler byte is the wanted one with a single bit flipped, so none can match: for 't',
      // 0x74, the first two are 0x75 and 0x76.
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(byte ^ (1u << (i % 8)));
      ASSERT_EQ(find_byte_by_words(data.data(), size, byte), nullptr) << int(byte) << " " << size;
      for (size_t at = 0; at < size; ++at) {
        std::vector<uint8_t> one = data;
        one[at] = byte;
        // The second copy falls one or two words after the first, so returning any match but the
        // first one is caught.
        if (at + 9 < size) one[at + 9] = byte;
        // Both searches return pointers into the same buffer, so comparing them checks the exact
        // position.
        const void* want = std::memchr(one.data(), byte, size);
        ASSERT_EQ(find_byte_by_words(one.data(), size, byte), want) << int(byte) << " " << size << " " << at;
        // A start inside the buffer, past the first bytes.
        if (at >= 3) {
          // Starting 3 bytes in moves the words to other addresses and regroups the same bytes.
          // The match at `at` is still inside, as `at` is 3 or more.
          const void* later = std::memchr(one.data() + 3, byte, size - 3);
          ASSERT_EQ(find_byte_by_words(one.data() + 3, size - 3, byte), later) << size << " " << at;
        }
      }
    }
  }
}

TEST(Search, FindBytesAtTheEdges) {
  struct Case {
    const char* what;
    std::string text, needle;
    size_t from, to;
    std::optional<size_t> want;
  };
  // 70 is two rounds of 32 and 6 bytes more, so a match behind the padding lies past the full
  // rounds where the word search is used. "trailer" has 7 bytes, so behind the padding it ends at
  // 77: a `to` of 77 admits it and 76 does not.
  const std::string pad(70, 'x');
  const Case cases[] = {
      {"the last bytes", pad + "trailer", "trailer", 0, SIZE_MAX, 70},
      {"cut by the end", pad + "traile", "trailer", 0, SIZE_MAX, std::nullopt},
      {"cut by `to`", pad + "trailer", "trailer", 0, 76, std::nullopt},
      {"ends at `to`", pad + "trailer", "trailer", 0, 77, 70},
      {"the first bytes", "trailer" + pad, "trailer", 0, SIZE_MAX, 0},
      {"at `from`", pad + "trailer", "trailer", 70, SIZE_MAX, 70},
      {"before `from`", "trailer" + pad, "trailer", 1, SIZE_MAX, std::nullopt},
      {"after a near miss", pad + "trailetrailer", "trailer", 0, SIZE_MAX, 76},
      {"one byte, last", pad + "%", "%", 0, SIZE_MAX, 70},
      {"one byte, absent", pad, "%", 0, SIZE_MAX, std::nullopt},
      {"across a round", std::string(29, 'x') + "startxref" + pad, "startxref", 0, SIZE_MAX, 29},
  };
  for (const Case& c : cases) EXPECT_EQ(find_bytes(to_bytes(c.text), c.needle, c.from, c.to), c.want) << c.what;
}

// The index answers exactly what the plain searches answer, whatever the order of queries.
TEST(Search, KeywordIndexMatchesPlainSearches) {
  // A fixed seed repeats the same texts and queries, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    // The longer texts take several of the index's 65536-byte scan steps, so keywords can fall on
    // or near a step's edge.
    size_t len = 1000 + rng() % 200000;
    while (text.size() < len) {
      // Only the first piece holds an `a`, so the others add near misses and gaps but can never
      // complete a keyword, even where they join.
      switch (rng() % 4) {
        case 0: text += "endstream"; break;
        case 1: text += "endst"; break;
        case 2: text.push_back("endstrm"[rng() % 7]); break;
        default: text.append(rng() % 3000, 'q'); break;
      }
    }
    const Bytes b = to_bytes(text);
    KeywordIndex index(b, "endstream");
    for (int q = 0; q < 200; ++q) {
      // Positions run up to 19 past the end, and `to` may fall below `from`, so empty and outlying
      // ranges come up as well.
      size_t from = rng() % (b.size() + 20);
      size_t to = rng() % 4 ? SIZE_MAX : rng() % (b.size() + 20);
      // find and rfind take turns on one index, so each also works from positions that the other
      // has recorded.
      ASSERT_EQ(index.find(from, to), find_bytes(b, "endstream", from, to)) << from << " " << to;
      size_t end = rng() % (b.size() + 20);
      ASSERT_EQ(index.rfind(end), rfind_bytes(b, end, "endstream")) << end;
    }
  }
  Bytes empty;
  KeywordIndex none(empty, "endstream");
  EXPECT_EQ(none.find(0), std::nullopt);
  EXPECT_EQ(none.rfind(10), std::nullopt);
}

TEST(Search, FindStreamEnd) {
  // `data_end` is where the stream's data stops, and `resume` is just past the endstream keyword.
  // With no keyword both are the end of the file.
  struct Case {
    const char* what;
    std::string file;
    size_t start;
    std::optional<uint64_t> length;
    size_t data_end, resume;
  };
  // In these rows a declared length stands when only white space separates the data from the
  // keyword. Otherwise the keyword is searched for and at most one end of line before it is cut:
  // "abc\nendstream" gives 3 for a length of 1 and of 100 alike. In the last row length 2 leads to
  // "endstreax", so the data runs on to the real keyword at 13, including the space before it.
  const Case cases[] = {
      {"length, then white space", "abc \r\n endstream", 0, 3, 3, 16},
      {"length at once", "abcendstream", 0, 3, 3, 12},
      {"length beyond the file", "abc\nendstream", 0, 100, 3, 13},
      {"huge length saturates", "abc\nendstream", 0, UINT64_MAX, 3, 13},
      {"length short of the keyword", "abc\nendstream", 0, 1, 3, 13},
      {"no length, CR LF cut", "abc\r\nendstream", 0, std::nullopt, 3, 14},
      {"only one end of line cut", "abc\n\nendstream", 0, std::nullopt, 4, 14},
      {"LF CR: only the LF", "abc\n\rendstream", 0, std::nullopt, 4, 14},
      {"nothing before the start is cut", "x\nendstream", 2, std::nullopt, 2, 11},
      {"a CR before the start is not cut", "x\r\nendstream", 2, std::nullopt, 2, 12},
      {"no endstream", "abcdef", 1, std::nullopt, 6, 6},
      {"a near miss after the length", "ab endstreax endstream", 0, 2, 13, 22},
  };
  for (const Case& c : cases) {
    Bytes b = to_bytes(c.file);
    KeywordIndex index(b, "endstream");
    // Each row runs without an index and with one, and the answers must agree.
    for (KeywordIndex* idx : {static_cast<KeywordIndex*>(nullptr), &index}) {
      StreamEnd e = find_stream_end(b, c.start, c.length, idx);
      EXPECT_EQ(e.data_end, c.data_end) << c.what;
      EXPECT_EQ(e.resume, c.resume) << c.what;
    }
  }
}

TEST(Search, Startxref) {
  struct Case {
    const char* what;
    std::string tail;
    std::optional<uint64_t> offset;
  };
  // 18446744073709551615 is the largest 64-bit value; one more is refused as if the keyword were
  // not there, which is why the 7 of an earlier startxref can stand. Leading zeros never count as
  // overflow, as the value stays 0 while they are read.
  const Case cases[] = {
      {"plain", "startxref\n123\n%%EOF", 123},
      {"spaces and CR", "startxref \r 123 \r\n%%EOF\n", 123},
      {"no white space after the keyword", "startxref123\n%%EOF", std::nullopt},
      {"no white space after the digits", "startxref\n123%%EOF", std::nullopt},
      {"no %%EOF", "startxref\n123\n", std::nullopt},
      {"no digits", "startxref\n\n%%EOF", std::nullopt},
      {"the later of two", "startxref\n1\n%%EOF\nstartxref\n2\n%%EOF", 2},
      {"a later bad one does not count", "startxref\n1\n%%EOF startxref\nx\n%%EOF", 1},
      {"leading zeros beyond 16 digits", "startxref\n00000000000000000042\n%%EOF", 42},
      {"largest value", "startxref\n18446744073709551615\n%%EOF", UINT64_MAX},
      {"overflow does not count", "startxref\n18446744073709551616\n%%EOF", std::nullopt},
      {"overflow falls back to an earlier one", "startxref 7 %%EOF startxref 99999999999999999999 %%EOF", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(find_startxref(to_bytes(c.tail)), c.offset) << c.what;
}

TEST(Search, ObjectHeaders) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<uint32_t, size_t>> headers;
  };
  // "1 0 obj%" and its line feed take 9 bytes, so the headers in the third row stand 9 apart, and
  // the sixth ends the text. The NUL row passes its length, 8, because a plain literal would stop
  // at the NUL; the literal is split so that the 5 is not read as part of the octal escape.
  const Case cases[] = {
      {"one at the start", "1 0 obj<<>>", {{1, 0}}},
      {"tabs and several spaces", "x\n12\t 0  \tobj\n", {{12, 2}}},
      {"followed by each allowed byte",
       "1 0 obj%\n2 0 obj(\n3 0 obj/\n4 0 obj<\n5 0 obj[\n6 0 obj",
       {{1, 0}, {2, 9}, {3, 18}, {4, 27}, {5, 36}, {6, 45}}},
      {"obj followed by a letter", "1 0 objx 2 0 obj]", {}},
      {"line break between the parts", "1\n0 obj 2 0\nobj", {}},
      {"digits after a regular byte", "x1 0 obj", {}},
      {"the second of three numbers", "7 8 9 obj", {{8, 2}}},
      {"a header after a failed one", "1 2 0 obj", {{2, 2}}},
      {"number overflow is not listed", "4294967296 0 obj 4294967295 0 obj", {{4294967295u, 17}}},
      {"duplicates kept in file order", "3 0 obj\n1 0 obj\n3 0 obj", {{3, 0}, {1, 8}, {3, 16}}},
      {"NUL counts as white space",
       std::string("\0"
                   "5 0 obj",
                   8),
       {{5, 1}}},
      {"endobj does not start one", "1 0 obj 5 endobj 2 0 obj", {{1, 0}, {2, 17}}},
  };
  for (const Case& c : cases) {
    // The headers are copied into pairs so that one comparison covers numbers, offsets, order and
    // duplicates.
    std::vector<std::pair<uint32_t, size_t>> got;
    for (const ObjectHeader& h : scan_object_headers(to_bytes(c.bytes))) got.push_back({h.number, h.offset});
    EXPECT_EQ(got, c.headers) << c.what;
  }
}

TEST(Search, ObjectHeaderAt) {
  // The numbers that open each group stand at 5 (12), 19 (3), 27 (-4), 36 (5) and 42 (4294967296);
  // the unclosed string opens at 59.
  const Bytes b = to_bytes("junk 12 0 obj\n% c\n 3 0 obj -4 0 obj 5 0 R 4294967296 0 obj (x");
  EXPECT_TRUE(is_object_header_at(b, 5, std::nullopt));
  EXPECT_TRUE(is_object_header_at(b, 5, 12));
  EXPECT_TRUE(is_object_header_at(b, 4, 12));  // white space first
  EXPECT_TRUE(is_object_header_at(b, 13, 3));  // and a comment
  EXPECT_FALSE(is_object_header_at(b, 5, 13));
  EXPECT_FALSE(is_object_header_at(b, 0, std::nullopt));
  EXPECT_TRUE(is_object_header_at(b, 27, 0));              // a negative number counts as 0
  EXPECT_FALSE(is_object_header_at(b, 36, std::nullopt));  // 5 0 R
  EXPECT_TRUE(is_object_header_at(b, 42, 4294967295u));    // limited to 32 bits
  EXPECT_FALSE(is_object_header_at(b, 59, std::nullopt));  // a string
  EXPECT_FALSE(is_object_header_at(b, 1000, std::nullopt));
}

TEST(Search, PdfFrame) {
  // The first line takes 9 bytes: the object header is at 9, its preceding line feed at 8, and
  // offset 3 falls inside "%PDF-".
  const std::string body = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
  // Text appended to `body` starts at this offset, so the rows that add an xref table right there
  // can point at it.
  const std::string xref_at = std::to_string(body.size());
  struct Case {
    const char* what;
    std::string file;
    bool frame;
  };
  const Case cases[] = {
      {"xref table", body + "xref\n0 1\n0000000000 65535 f \ntrailer<<>>\nstartxref\n" + xref_at + "\n%%EOF", true},
      {"white space after %%EOF", body + "xref\nstartxref\n" + xref_at + "\n%%EOF\r\n \0", true},
      {"trailing bytes", body + "xref\nstartxref\n" + xref_at + "\n%%EOF\ngarbage", false},
      {"xref followed by a letter", body + "xrefs\nstartxref\n" + xref_at + "\n%%EOF", false},
      {"xref followed by a delimiter", body + "xref<<\nstartxref\n" + xref_at + "\n%%EOF", true},
      {"pointing at an object", body + "startxref\n9\n%%EOF", true},
      {"pointing at white space before an object", body + "startxref\n8\n%%EOF", true},
      {"pointing at nothing", body + "startxref\n3\n%%EOF", false},
      {"pointing beyond the file", body + "startxref\n99999\n%%EOF", false},
      {"no startxref", body + "%%EOF", false},
      {"no header", "%PDx" + body.substr(4) + "startxref\n9\n%%EOF", false},
      {"too short", "%PDF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_pdf_frame(to_bytes(c.file)), c.frame) << c.what;

  // Only the last 4,096 bytes are searched for startxref.
  std::string far = body + "startxref\n9\n%%EOF\n%" + std::string(5000, 'x') + "\n%%EOF";
  EXPECT_FALSE(check_pdf_frame(to_bytes(far)));
  std::string near = body + "startxref\n9\n%%EOF\n%" + std::string(4000, 'x') + "\n%%EOF";
  // From startxref to the end this string has 19 + 4000 + 6 = 4025 bytes, which fits in 4,096.
  // With 5,000 x the same stretch is 5,025 bytes, so the keyword lies outside the tail although
  // the closing %%EOF is still there.
  EXPECT_TRUE(check_pdf_frame(to_bytes(near)));
}

}  // namespace
}  // namespace tarvik
