// Annotation dates: PDF date texts, ISO texts and milliseconds since 1970-01-01T00:00Z,
// on the proleptic Gregorian calendar. Nothing here is range-checked unless said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/document.h"

namespace tarvik {

struct CivilDate {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// Months outside 0..11 carry into the year; day 0 and day 32 roll into the neighbours.
int64_t days_from_civil_ms(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute, int64_t second,
                           int64_t millisecond);
CivilDate civil_from_days(int64_t days);

// `count` ASCII digits at `pos` as a number; none when the text is shorter or a byte is
// not a digit.
std::optional<int64_t> parse_digits(std::string_view text, size_t pos, size_t count);
// parse_digits at the cursor, which advances by `count` on success.
std::optional<int64_t> read_fixed_digits(std::string_view text, size_t& cursor, size_t count);

// "D:YYYYMMDDHHmmSS…", every field after the year optional, any zone ignored (read as
// UTC); without a four-digit year 0.
int64_t parse_pdf_date(std::string_view text);
// "2024-05-01T10:20:30.456Z"; years before 0 or after 9999 with a sign and six digits.
std::string format_iso_time(int64_t ms);
// The ISO forms a caller may send: year, month, day, time to minutes, seconds, fraction
// and zone each optional in that order; none for any other text.
std::optional<int64_t> parse_iso_time(std::string_view text);
// "D:YYYYMMDDHHmmSSZ" in UTC.
std::string format_pdf_date(int64_t ms);

// A record date from the private key (the caller's exact text, while it agrees with the
// PDF key to the second) or from the PDF key; none when neither is there.
std::optional<std::string> agreed_record_date(const PDFDocument& doc, const Dict& annotation,
                                              std::string_view private_key, std::string_view pdf_key);

}  // namespace tarvik
