/*
 * Checks the date conversions against tables of known pairs. Parsed values are compared as ISO
 * text, so format_iso_time is part of what the two parser tests measure, while FormatIsoTime pins
 * that formatter alone from literal milliseconds. CivilDays exercises the day arithmetic in both
 * directions, and Digits covers the readers of digit runs. AgreementRule goes through a real
 * document, because agreed_record_date reads its two keys from an annotation dictionary.
 */
#include "annotations/dates.h"

#include <gtest/gtest.h>

#include "annotations/test_docs.h"

namespace tarvik {
namespace {

// Fields out of range are carried, not refused. In "D:20240101239999" the hour is 23, the minute
// 99 and the second 99: 23:00 plus 99 minutes is 00:39 on the next day, and 99 seconds more make
// 00:40:39. A field with a non-digit falls back to its own default while the fields after it are
// still read from their fixed places, which is why "D:2024031x101112" keeps its time.
TEST(AnnotationDates, ParsePdfDate) {
  struct Case {
    const char* text;
    const char* iso;
  };
  const Case cases[] = {
      {"D:20240229", "2024-02-29T00:00:00.000Z"},
      {"D:2024", "2024-01-01T00:00:00.000Z"},
      {"20241301", "2025-01-01T00:00:00.000Z"},                 // month 13
      {"D:19991231235959+05'00'", "1999-12-31T23:59:59.000Z"},  // zone ignored
      {"D:24", "1970-01-01T00:00:00.000Z"},
      {"", "1970-01-01T00:00:00.000Z"},
      {"D:", "1970-01-01T00:00:00.000Z"},
      {"D", "1970-01-01T00:00:00.000Z"},
      {"D:2024x5", "2024-01-01T00:00:00.000Z"},  // a broken month alone takes its default
      {"D:2024031x101112", "2024-03-01T10:11:12.000Z"},
      {"D:20240300", "2024-02-29T00:00:00.000Z"},  // day 0: the last of the month before
      {"D:20240132", "2024-02-01T00:00:00.000Z"},
      {"D:20240101250000", "2024-01-02T01:00:00.000Z"},
      {"D:20240101239999", "2024-01-02T00:40:39.000Z"},
      {"D:2024010112", "2024-01-01T12:00:00.000Z"},
      {"d:20240101", "1970-01-01T00:00:00.000Z"},  // only "D:" is dropped
      {"D:00000101", "0000-01-01T00:00:00.000Z"},
      {"D:20240101120000Z", "2024-01-01T12:00:00.000Z"},
  };
  // Both sides are compared by content, as one of them is a std::string. The input is printed on
  // failure because the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(format_iso_time(parse_pdf_date(c.text)), c.iso) << c.text;
}

// The values sit on the edges where the output changes shape. 253402300799999 is the last
// millisecond of year 9999, and one more needs the signed six-digit year. -1 must give
// 23:59:59.999 of the day before, which only floor division yields. The two values of 8.64e15 are
// 100,000,000 days of 86,400,000 ms on either side of 1970.
TEST(AnnotationDates, FormatIsoTime) {
  struct Case {
    int64_t ms;
    const char* iso;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {253402300800000, "+010000-01-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {-62198755200000, "-000001-01-01T00:00:00.000Z"},
      {-62167219200000, "0000-01-01T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1714558830456, "2024-05-01T10:20:30.456Z"},
      {8640000000000000, "+275760-09-13T00:00:00.000Z"},
      {-8640000000000000, "-271821-04-20T00:00:00.000Z"},
  };
  // These cases pin exact text; the two checks after them ask only that some text comes back for
  // the extremes.
  for (const Case& c : cases) EXPECT_EQ(format_iso_time(c.ms), c.iso) << c.ms;
  // The extremes of the type do not overflow.
  EXPECT_FALSE(format_iso_time(INT64_MIN).empty());
  EXPECT_FALSE(format_iso_time(INT64_MAX).empty());
}

// Unlike the PDF form, this one refuses most fields out of range, yet a day up to 31 passes in any
// month and rolls over: 2024-02-31 is two days past February 29, so March 2. A zone is subtracted
// to reach UTC, so 10:20:30+0530 becomes 04:50:30. The zone +99:99 is 100 hours 39 minutes, or 4
// days 4:39, which takes May 1 10:00 back to April 27 05:21.
TEST(AnnotationDates, ParseIsoTime) {
  struct Case {
    const char* text;
    const char* utc;  // nullptr: refused
  };
  // The byte-order mark stands in a literal of its own because a hex escape takes in as many hex
  // digits as follow; joined to "2024", the last escape would swallow the year.
  const Case cases[] = {
      {"2024-05-01", "2024-05-01T00:00:00.000Z"},
      {"2024", "2024-01-01T00:00:00.000Z"},
      {"2024-05", "2024-05-01T00:00:00.000Z"},
      {"2024-05-01T10:20", "2024-05-01T10:20:00.000Z"},
      {"2024-05-01 10:20:30,5", "2024-05-01T10:20:30.500Z"},
      {"2024-05-01t10:20:30.123456", "2024-05-01T10:20:30.123Z"},  // cut, not rounded
      {"2024-05-01T24:00:00Z", "2024-05-02T00:00:00.000Z"},
      {"+002024-05-01T00:00:00Z", "2024-05-01T00:00:00.000Z"},
      {"-000001-01-01", "-000001-01-01T00:00:00.000Z"},
      {"2024-05-01T10:20:30+0530", "2024-05-01T04:50:30.000Z"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00.000Z"},
      {"2024-05-01T10:00:00-02:30", "2024-05-01T12:30:00.000Z"},
      {"2024-05-01T10:00z", "2024-05-01T10:00:00.000Z"},
      {"2024-05-01T10:00+99:99", "2024-04-27T05:21:00.000Z"},  // zone not range-checked
      {"2024-02-31", "2024-03-02T00:00:00.000Z"},
      {" \t2024-05-01\xE2\x80\x83\n", "2024-05-01T00:00:00.000Z"},  // Unicode space trimmed
      {"2024T10:20", "2024-01-01T10:20:00.000Z"},
      {"2024-5-01", nullptr},
      {"2024-05-01T10", nullptr},
      {"2024-05-01T10:20:30.", nullptr},
      {"2024-05-01T10:20Zx", nullptr},
      {"2024-13-01", nullptr},
      {"2024-00-01", nullptr},
      {"2024-05-00", nullptr},
      {"2024-05-32", nullptr},
      {"2024-05-01T25:00", nullptr},
      {"2024-05-01T10:60", nullptr},
      {"2024-05-01T10:20:60", nullptr},
      {"2024-05-01x", nullptr},
      {"2024-05-01Z", nullptr},  // a zone only after a time
      {"24-05-01", nullptr},
      {"+2024-05-01", nullptr},
      {"2024-05-01T10:20+05", nullptr},
      {"2024-05-01T10:20.5", nullptr},  // a fraction only after seconds
      {"2024-05-01T1020", nullptr},
      {"", nullptr},
      {"\xEF\xBB\xBF"
       "2024",
       nullptr},  // a byte-order mark is not white space
      {"+275760-09-13T00:00:00Z", "+275760-09-13T00:00:00.000Z"},
      {"+275760-09-13T00:00:00.001Z", nullptr},  // beyond 8.64e15 ms
      {"-271821-04-20", "-271821-04-20T00:00:00.000Z"},
      {"-271821-04-19T23:59Z", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<int64_t> ms = parse_iso_time(c.text);
    // A refused case ends here, since there is no value to format.
    if (!c.utc) {
      EXPECT_FALSE(ms) << c.text;
      continue;
    }
    // ASSERT leaves the whole test on failure, so the dereference below cannot touch an empty
    // optional.
    ASSERT_TRUE(ms) << c.text;
    EXPECT_EQ(format_iso_time(*ms), c.utc) << c.text;
  }
}

// Milliseconds are dropped towards the past, not towards zero: -1 is written as 23:59:59 of the
// day before.
TEST(AnnotationDates, FormatPdfDate) {
  struct Case {
    int64_t ms;
    const char* pdf;
  };
  const Case cases[] = {
      {0, "D:19700101000000Z"},
      {-1, "D:19691231235959Z"},
      {1714558830456, "D:20240501102030Z"},
      {951782400000, "D:20000229000000Z"},
      {-62167219200000, "D:00000101000000Z"},
  };
  for (const Case& c : cases) {
    // The expected value of the round trip is the start of the second that holds ms. The %
    // operator keeps the sign of its left side, so 1000 is added and the remainder taken again:
    // for -1 that gives 999, and -1 - 999 is -1000.
    EXPECT_EQ(format_pdf_date(c.ms), c.pdf) << c.ms;
    // Read back to the second.
    EXPECT_EQ(parse_pdf_date(format_pdf_date(c.ms)), c.ms - ((c.ms % 1000) + 1000) % 1000);
  }
}

TEST(AnnotationDates, CivilDays) {
  // Every day over 800 years, both ways, with the day count stepping by one.
  int64_t expected = days_from_civil_ms(1700, 0, 1, 0, 0, 0, 0) / 86400000;
  // 800 Gregorian years are two cycles of 146,097 days, 292,194 in all, so the loop ends a few
  // days into 2500. The range holds the leap year 2000 and the common years 1700, 1800 and 1900.
  // The start is a midnight, so the division by 86400000 above is exact although the count is
  // negative.
  for (int64_t days = expected; days < expected + 292200; ++days) {
    CivilDate d = civil_from_days(days);
    // CivilDate counts months from 1 and days_from_civil_ms from 0, hence the minus one.
    ASSERT_EQ(days_from_civil_ms(d.year, d.month - 1, d.day, 0, 0, 0, 0), days * 86400000) << days;
    ASSERT_GE(d.month, 1);
    ASSERT_LE(d.month, 12);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, 31);
  }
  // Months carry into the year by floor division; days, hours and the rest roll over.
  EXPECT_EQ(days_from_civil_ms(2024, -1, 1, 0, 0, 0, 0), days_from_civil_ms(2023, 11, 1, 0, 0, 0, 0));
  // Floor division of -13 by 12 is -2 with remainder 11: two years back from 2024, in December.
  EXPECT_EQ(days_from_civil_ms(2024, -13, 1, 0, 0, 0, 0), days_from_civil_ms(2022, 11, 1, 0, 0, 0, 0));
  EXPECT_EQ(days_from_civil_ms(2024, 24, 1, 0, 0, 0, 0), days_from_civil_ms(2026, 0, 1, 0, 0, 0, 0));
  EXPECT_EQ(days_from_civil_ms(1970, 0, 1, 0, 0, 0, -1), -1);
  // 3,600,000 for the hour, 120,000 for two minutes, 3,000 for three seconds, and 4.
  EXPECT_EQ(days_from_civil_ms(1970, 0, 1, 1, 2, 3, 4), 3723004);
  EXPECT_EQ(days_from_civil_ms(1970, 0, 1, 0, 0, -1, 0), -1000);
  CivilDate d = civil_from_days(-1);
  EXPECT_EQ(d.year, 1969);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  // Any input, however absurd, is arithmetic without overflow.
  (void)days_from_civil_ms(INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX);
  (void)civil_from_days(INT64_MIN);
  (void)civil_from_days(INT64_MAX);
}

// A parsed number cannot be negative, so -1 stands clearly for none. A count of zero succeeds at
// the very end of the text with value 0, but a position past the end is refused even then.
TEST(AnnotationDates, Digits) {
  EXPECT_EQ(parse_digits("ab1234", 2, 4).value_or(-1), 1234);
  EXPECT_EQ(parse_digits("0042", 0, 4).value_or(-1), 42);
  EXPECT_FALSE(parse_digits("12", 1, 2));
  EXPECT_FALSE(parse_digits("12", 3, 0));
  EXPECT_FALSE(parse_digits("1a", 0, 2));
  EXPECT_FALSE(parse_digits("+1", 0, 2));
  EXPECT_EQ(parse_digits("12", 2, 0).value_or(-1), 0);
  size_t cursor = 1;
  EXPECT_EQ(read_fixed_digits("x123", cursor, 2).value_or(-1), 12);
  EXPECT_EQ(cursor, 3u);
  // Only one character is left at cursor 3, so the read fails and must leave the cursor where it
  // was.
  EXPECT_FALSE(read_fixed_digits("x123", cursor, 2));
  EXPECT_EQ(cursor, 3u);
}

// 10:20:30.456+02:00 is 08:20:30.456 in UTC and shares its second with the first PDF key, so the
// private text comes back unchanged, zone and fraction included. When the PDF key is a second
// later it wins, rewritten in ISO form. Half a second before 1970 is -500 ms, which floors to
// second -1; truncation would give 0 and wrongly match D:19700101.
TEST(AnnotationDates, AgreementRule) {
  struct Case {
    const char* entries;
    const char* value;  // nullptr: no key
  };
  const Case cases[] = {
      {"/QuenlowcreatedAt (2024-05-01T10:20:30.456+02:00) /CreationDate (D:20240501082030Z)",
       "2024-05-01T10:20:30.456+02:00"},
      {"/QuenlowcreatedAt (2024-05-01T10:20:30.456+02:00) /CreationDate (D:20240501082031Z)",
       "2024-05-01T08:20:31.000Z"},
      {"/CreationDate (D:20240501082031Z)", "2024-05-01T08:20:31.000Z"},
      {"/QuenlowcreatedAt () /CreationDate (D:2024)", "2024-01-01T00:00:00.000Z"},
      {"/QuenlowcreatedAt (not a date) /CreationDate (D:2024)", "2024-01-01T00:00:00.000Z"},
      {"/QuenlowcreatedAt (not a date)", nullptr},
      {"", nullptr},
      // Without the PDF key the private text agrees only with the instant 0.
      {"/QuenlowcreatedAt (1970-01-01T00:00:00.999Z)", "1970-01-01T00:00:00.999Z"},
      {"/QuenlowcreatedAt (1970-01-01T00:00:01Z)", nullptr},
      // Seconds are compared by floor division, also before 1970.
      {"/QuenlowcreatedAt (1969-12-31T23:59:59.500Z) /CreationDate (D:19691231235959)", "1969-12-31T23:59:59.500Z"},
      {"/QuenlowcreatedAt (1969-12-31T23:59:59.500Z) /CreationDate (D:19700101)", "1970-01-01T00:00:00.000Z"},
      {"/CreationDate 5", "1970-01-01T00:00:00.000Z"},  // present but not text
      {"/CreationDate 99 0 R", nullptr},                // a reference to nothing
  };
  for (const Case& c : cases) {
    // Object 10 plays the annotation, in a fresh document for each case.
    PDFDocument doc = annotations_test::one_page("", {{10, std::string("<< ") + c.entries + " >>"}});
    std::optional<std::string> v = agreed_record_date(doc, *doc.get(10)->entries(), "QuenlowcreatedAt", "CreationDate");
    if (c.value)
      EXPECT_EQ(v.value_or("<none>"), c.value) << c.entries;
    else
      EXPECT_FALSE(v) << c.entries << " gave " << v.value_or("");
  }
}

}  // namespace
}  // namespace tarvik
