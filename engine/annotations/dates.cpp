/*
 * Converts between millisecond times counted from 1970 in UTC, ISO text and PDF date text. Both
 * parsers go through days_from_civil_ms and both formatters through civil_from_days, which undo
 * each other. The ISO parser is strict and refuses what it cannot read in full, while the PDF
 * parser falls back to defaults. agreed_record_date combines them to choose between a private ISO
 * text and the PDF entry beside it.
 */
#include "annotations/dates.h"

#include <cstdio>

#include "annotations/records.h"
#include "lib/utf8.h"

namespace tarvik {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// 100,000,000 days of 86,400,000 ms on either side of 1970.
constexpr int64_t kMaxIsoMs = 8640000000000000;

// Callers may pass any field values; arithmetic wraps instead of overflowing.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Rounds down where C++ division rounds towards zero, so times before 1970 fall in the right day:
// -1 ms is day -1, not day 0. Callers here pass a positive divisor.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// Exact even where floor_div(a, b) * b alone would overflow: the true result is in 0..b-1.
int64_t floor_mod(int64_t a, int64_t b) { return wrap_sub(a, wrap_mul(floor_div(a, b), b)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Steps by whole UTF-8 characters, so multi-byte spaces are handled too. It records the start of
// the first non-space and the end of the last, leaving inner spaces alone; text made only of
// spaces leaves end at 0 and gives an empty view.
std::string_view trim_unicode_space(std::string_view s) {
  size_t pos = 0, begin = s.size(), end = 0;
  while (pos < s.size()) {
    size_t at = pos;
    if (!is_unicode_white_space(next_utf8(s, pos))) {
      if (begin == s.size()) begin = at;
      end = pos;
    }
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

// printf counts a minus sign in the width, which is why format_iso_time writes the sign itself and
// passes the magnitude.
void append_padded(std::string& out, int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out += buf;
}

}  // namespace

// Returns milliseconds, not days. month0 counts from 0, and values outside 0..11 carry into the
// year.
int64_t days_from_civil_ms(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute, int64_t second,
                           int64_t millisecond) {
  int64_t y = wrap_add(year, floor_div(month0, 12));
  const int64_t m = floor_mod(month0, 12) + 1;  // 1..12
  // Years are counted from March, which puts the leap day last. January and February belong to the
  // year before.
  if (m <= 2) y = wrap_add(y, -1);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = floor_mod(y, 400);  // year of the era, 0..399
  const int64_t mp = (m + 9) % 12;        // March is 0
  // (153 * mp + 2) / 5 is the number of days before the month: 0 for March, 31 for April, 61 for
  // May. A day past the month's end runs into the next month.
  const int64_t doy = wrap_add((153 * mp + 2) / 5, wrap_add(day, -1));
  const int64_t doe = wrap_add(yoe * 365 + yoe / 4 - yoe / 100, doy);
  // An era is 400 years or 146097 days, and 719468 moves day 0 to 1 January 1970. For 29 February
  // 2024, era 5 and doe 8765 give 730485 + 8765 - 719468 = 19782.
  const int64_t days = wrap_add(wrap_add(wrap_mul(era, 146097), doe), -719468);
  int64_t ms = wrap_add(wrap_mul(days, 24), hour);
  ms = wrap_add(wrap_mul(ms, 60), minute);
  ms = wrap_add(wrap_mul(ms, 60000), wrap_mul(second, 1000));
  return wrap_add(ms, millisecond);
}

// Reverses the count above. Day 19782 gives era 5, doe 8765, yoe 23, doy 365 and mp 11, hence 29
// February 2024.
CivilDate civil_from_days(int64_t days) {
  const int64_t z = wrap_add(days, 719468);
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = floor_mod(z, 146097);  // day of the era
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = wrap_add(wrap_add(yoe, wrap_mul(era, 400)), out.month <= 2 ? 1 : 0);
  return out;
}

std::optional<int64_t> parse_digits(std::string_view text, size_t pos, size_t count) {
  // Comparing by subtraction after the first test avoids overflow in pos + count.
  if (pos > text.size() || text.size() - pos < count) return std::nullopt;
  int64_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The cursor moves only on success.
std::optional<int64_t> read_fixed_digits(std::string_view text, size_t& cursor, size_t count) {
  std::optional<int64_t> v = parse_digits(text, cursor, count);
  if (v) cursor += count;
  return v;
}

// Without a four-digit year the result is 0, the start of 1970. Each later field falls back
// separately, so "D:2024" means midnight on 1 January 2024.
int64_t parse_pdf_date(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "D:") text.remove_prefix(2);
  std::optional<int64_t> year = parse_digits(text, 0, 4);
  if (!year) return 0;
  auto field = [&](size_t pos, int64_t fallback) { return parse_digits(text, pos, 2).value_or(fallback); };
  return days_from_civil_ms(*year, field(4, 1) - 1, field(6, 1), field(8, 0), field(10, 0), field(12, 0), 0);
}

// Years outside 0..9999 get a sign and six digits, the form parse_iso_time reads back.
std::string format_iso_time(int64_t ms) {
  const int64_t days = floor_div(ms, kMsPerDay);
  const int64_t rest = floor_mod(ms, kMsPerDay);
  const CivilDate date = civil_from_days(days);
  std::string out;
  if (date.year < 0) {
    out += '-';
    // The magnitude of the most negative year still fits: days are at most ms / 86,400,000.
    append_padded(out, -date.year, 6);
  } else if (date.year > 9999) {
    out += '+';
    append_padded(out, date.year, 6);
  } else {
    append_padded(out, date.year, 4);
  }
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  out += 'T';
  append_padded(out, rest / 3600000, 2);
  out += ':';
  append_padded(out, rest / 60000 % 60, 2);
  out += ':';
  append_padded(out, rest / 1000 % 60, 2);
  out += '.';
  append_padded(out, rest % 1000, 3);
  out += 'Z';
  return out;
}

// Reads left to right with one cursor. Month, day, time, seconds, fraction and zone are optional,
// but a separator must be followed by its digits; a time without a zone counts as UTC.
std::optional<int64_t> parse_iso_time(std::string_view original) {
  const std::string_view t = trim_unicode_space(original);
  size_t at = 0;
  auto peek = [&](char c) { return at < t.size() && t[at] == c; };

  int64_t year = 0;
  if (peek('+') || peek('-')) {
    const bool negative = t[at] == '-';
    ++at;
    std::optional<int64_t> y = read_fixed_digits(t, at, 6);
    if (!y) return std::nullopt;
    year = negative ? -*y : *y;
  } else {
    std::optional<int64_t> y = read_fixed_digits(t, at, 4);
    if (!y) return std::nullopt;
    year = *y;
  }

  int64_t month = 1, day = 1;
  if (peek('-')) {
    ++at;
    std::optional<int64_t> m = read_fixed_digits(t, at, 2);
    if (!m) return std::nullopt;
    month = *m;
    if (peek('-')) {
      ++at;
      std::optional<int64_t> d = read_fixed_digits(t, at, 2);
      if (!d) return std::nullopt;
      day = *d;
    }
  }

  int64_t hour = 0, minute = 0, second = 0, millisecond = 0, zone_minutes = 0;
  if (peek(' ') || peek('T') || peek('t')) {
    ++at;
    std::optional<int64_t> h = read_fixed_digits(t, at, 2);
    if (!h || !peek(':')) return std::nullopt;
    ++at;
    std::optional<int64_t> mi = read_fixed_digits(t, at, 2);
    if (!mi) return std::nullopt;
    hour = *h;
    minute = *mi;
    if (peek(':')) {
      ++at;
      std::optional<int64_t> s = read_fixed_digits(t, at, 2);
      if (!s) return std::nullopt;
      second = *s;
      if (peek('.') || peek(',')) {
        ++at;
        size_t digits = 0;
        int64_t fraction = 0;
        while (at < t.size() && is_digit(t[at])) {
          // Only three fraction digits count, so ".98765" is 987 ms; the rest are skipped and
          // cannot overflow. Shorter fractions are scaled up below, ".5" to 500.
          if (digits < 3) fraction = fraction * 10 + (t[at] - '0');
          ++digits;
          ++at;
        }
        if (digits == 0) return std::nullopt;
        for (size_t i = digits; i < 3; ++i) fraction *= 10;
        millisecond = fraction;
      }
    }
    if (peek('Z') || peek('z')) {
      ++at;
    } else if (peek('+') || peek('-')) {
      const bool east = t[at] == '+';
      ++at;
      std::optional<int64_t> zh = read_fixed_digits(t, at, 2);
      if (!zh) return std::nullopt;
      if (peek(':')) ++at;
      std::optional<int64_t> zm = read_fixed_digits(t, at, 2);
      if (!zm) return std::nullopt;
      // East is positive and is subtracted later: 12:00+02:30 is 150 minutes ahead, so 09:30 UTC.
      zone_minutes = (*zh * 60 + *zm) * (east ? 1 : -1);
    }
  }
  if (at != t.size()) return std::nullopt;

  // Hour 24 is accepted, and 24:00 becomes midnight of the next day.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) return std::nullopt;
  const int64_t ms = days_from_civil_ms(year, month - 1, day, hour, minute, second, millisecond) - zone_minutes * 60000;
  if (ms > kMaxIsoMs || ms < -kMaxIsoMs) return std::nullopt;
  return ms;
}

// Drops the milliseconds by rounding down, also before 1970.
std::string format_pdf_date(int64_t ms) {
  const int64_t days = floor_div(ms, kMsPerDay);
  const int64_t rest = floor_mod(ms, kMsPerDay);
  const CivilDate date = civil_from_days(days);
  std::string out = "D:";
  append_padded(out, date.year, 4);
  append_padded(out, date.month, 2);
  append_padded(out, date.day, 2);
  append_padded(out, rest / 3600000, 2);
  append_padded(out, rest / 60000 % 60, 2);
  append_padded(out, rest / 1000 % 60, 2);
  out += 'Z';
  return out;
}

std::optional<std::string> agreed_record_date(const PDFDocument& doc, const Dict& annotation,
                                              std::string_view private_key, std::string_view pdf_key) {
  const PDFObject& pdf_value = dict_get(doc.objects, annotation, pdf_key);
  const std::string pdf_text = decode_text_string(pdf_value);
  std::string own = annotation_text(doc, annotation, private_key);
  if (!own.empty()) {
    // Compares whole seconds because the PDF date holds no milliseconds. Rounding down matters: -1
    // ms and its PDF form -1000 ms both give second -1. If another program has changed the PDF
    // date, the two differ and the PDF date is used.
    if (std::optional<int64_t> ms = parse_iso_time(own);
        ms && floor_div(*ms, 1000) == floor_div(parse_pdf_date(pdf_text), 1000))
      return own;
  }
  if (pdf_value.is_null()) return std::nullopt;
  return format_iso_time(parse_pdf_date(pdf_text));
}

}  // namespace tarvik
