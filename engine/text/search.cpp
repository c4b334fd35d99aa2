/*
 * Finds a query in the selected pages and reports a window of the matches. Each page is read into
 * structured text and flattened into case-folded units that remember their characters, so that a
 * hit can be turned back into a box. Matches of all pages go into one list, whose indices are what
 * the cursor counts. Every selected page is searched even when it lies outside the window, because
 * the total needs it; snippets, which need a second search over tidied text, are made only for the
 * window.
 */
#include "text/search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "job/pages.h"
#include "lib/limits.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "structured_text/structured_text.h"
#include "text/lower_case.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "search";
constexpr std::string_view kCursorPrefix = "match:";
// Counted in UTF-16 units, on each side of the match.
constexpr size_t kSnippetContext = 40;

// The page number counts from 1. The snippet stays empty unless fill_snippets reaches this match.
struct Match {
  uint64_t page = 0;
  std::array<double, 4> box{};  // x0, y0, x1, y1
  std::string snippet;
};

// A page's text as matching reads it: each character's lower-cased units in reading order,
// a space closing each line, and for each unit the record it came from.
struct Haystack {
  // These two run in parallel, one record index per unit, so a character that lower-cases to two
  // units has its index twice. `quads` and `line_end` are parallel in the same way, per record.
  std::u16string units;
  std::vector<uint32_t> record_of_unit;
  // Per record: its quad with the upper corners raised; line ends have none.
  std::vector<std::array<double, 8>> quads;
  std::vector<uint8_t> line_end;
};

Haystack page_haystack(const StructuredText& text) {
  Haystack h;
  for (const TextLine& line : text.lines) {
    for (size_t i : line_reading_order(line)) {
      auto q = line_char_quad(line, i);
      std::array<double, 8> raised;
      std::copy(q.begin(), q.end(), raised.begin());
      // The quad holds the two upper corners first and the lower ones four places on. An upper y
      // of 40 over a lower y of 50 becomes 40 + 0.22 * (40 - 50) = 37.8.
      for (size_t k = 0; k < 4; ++k) raised[k] = q[k] + 0.22 * (q[k] - q[k + 4]);
      auto record = static_cast<uint32_t>(h.quads.size());
      size_t before = h.units.size();
      const std::string& c = line.chars[i];
      size_t pos = 0;
      while (pos < c.size()) append_search_case(next_utf8(c, pos), h.units);
      h.record_of_unit.insert(h.record_of_unit.end(), h.units.size() - before, record);
      h.quads.push_back(raised);
      h.line_end.push_back(0);
    }
    // The line end gets a record of its own, with an empty quad, so that a query with a space can
    // match across two lines without adding a point to the box.
    h.record_of_unit.push_back(static_cast<uint32_t>(h.quads.size()));
    h.units.push_back(u' ');
    h.quads.push_back({});
    h.line_end.push_back(1);
  }
  return h;
}

// The matches of one page, in text order: non-overlapping occurrences, each the rectangle
// around the characters it covers (line ends aside).
std::vector<Match> page_matches(const StructuredText& text, const UnitSearcher& query, uint64_t page) {
  std::vector<Match> out;
  Haystack h = page_haystack(text);
  size_t m = query.size();
  if (m > h.units.size()) return out;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // `at` never passes the end of the units, since a hit ends within them, so the unsigned
  // subtraction cannot wrap. Continuing at the end of the hit keeps matches apart: "aa" is found
  // in "aaaa" at 0 and 2, not at 1.
  for (size_t at = 0; h.units.size() - at >= m;) {
    size_t found = query.find(h.units, at);
    if (found == std::u16string::npos) break;
    at = found + m;
    uint32_t first = h.record_of_unit[found], last = h.record_of_unit[found + m - 1];
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    bool any = false;
    for (uint32_t r = first; r <= last; ++r) {
      if (h.line_end[r]) continue;
      any = true;
      const auto& q = h.quads[r];
      for (size_t k = 0; k < 8; k += 2) {
        if (q[k] < x0) x0 = q[k];
        if (q[k] > x1) x1 = q[k];
        if (q[k + 1] < y0) y0 = q[k + 1];
        if (q[k + 1] > y1) y1 = q[k + 1];
      }
    }
    // A hit made of line ends alone has no box and is not counted; `at` has already moved on, so
    // the loop still advances.
    if (!any) continue;
    Match match;
    match.page = page;
    match.box = {x0, y0, x1, y1};
    out.push_back(std::move(match));
  }
  return out;
}

// The snippet text of a page (white space runs as one space, trimmed) as units, its
// lower-cased form, and for each lower-cased unit the unit of the snippet text it came from.
struct SnippetText {
  std::u16string text;
  std::u16string lower;
  std::vector<uint32_t> source;
};

SnippetText snippet_text(const StructuredText& st) {
  std::string plain = lines_to_text(st.lines);
  std::string collapsed;
  collapsed.reserve(plain.size());
  bool in_space = false;
  for (size_t pos = 0; pos < plain.size();) {
    size_t start = pos;
    uint32_t c = next_utf8(plain, pos);
    if (is_engine_white_space(c)) {
      in_space = true;
      continue;
    }
    // The space is written only when a further character follows, which trims both ends and makes
    // a run of any length one space.
    if (in_space && !collapsed.empty()) collapsed.push_back(' ');
    in_space = false;
    collapsed.append(plain, start, pos - start);
  }
  SnippetText s;
  s.text = utf8_to_units(collapsed);
  s.lower.reserve(s.text.size());
  for (size_t i = 0; i < s.text.size();) {
    uint32_t u = s.text[i];
    size_t width = 1;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.text.size() && s.text[i + 1] >= 0xDC00 && s.text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s.text[i + 1] - 0xDC00u);
      width = 2;
    }
    size_t before = s.lower.size();
    append_search_case(u, s.lower);
    // Every lowered unit points at the start of its source character. If U+0130 stands at unit 5,
    // its two lowered units both record 5, and later units are still traced to the right place.
    s.source.insert(s.source.end(), s.lower.size() - before, static_cast<uint32_t>(i));
    i += width;
  }
  return s;
}

// The snippets of the page's matches from `first` to `last` (indices into `matches`, all
// of one page whose matches begin at `page_first`): each found in the lowered snippet text
// after the one before, cut from the snippet text around the place found.
void fill_snippets(const StructuredText& st, const UnitSearcher& query, size_t query_length,
                   const std::string& query_text, std::vector<Match>& matches, size_t page_first, size_t first,
                   size_t last) {
  // The search starts at the page's first match even when the window begins later, because the
  // k-th match is paired with the k-th occurrence by counting.
  SnippetText s = snippet_text(st);
  size_t position = 0;
  for (size_t k = page_first; k <= last; ++k) {
    size_t found = query.find(s.lower, position);
    bool wanted = k >= first;
    if (found == std::u16string::npos) {
      // A match can be missing here: a query with two spaces in a row may match the page's
      // characters but not the collapsed text. The query itself then serves as the snippet.
      // `position` stays put, so the page's later matches fall back likewise.
      if (wanted) matches[k].snippet = query_text;
      continue;
    }
    position = found + std::max<size_t>(query_length, 1);
    if (!wanted) continue;
    // `found` is an index into the lowered text and must be mapped back before cutting. A six-unit
    // match at 61 is cut from 21 up to 107, or to the end of a shorter text.
    size_t at = s.source[found];
    size_t from = at > kSnippetContext ? at - kSnippetContext : 0;
    size_t to = std::min(at + query_length + kSnippetContext, s.text.size());
    matches[k].snippet = units_to_utf8(std::u16string_view(s.text).substr(from, to - from));
  }
}

EngineError invalid_cursor(const std::string& quoted) {
  std::string message = "Invalid search cursor: " + quoted;
  JsonValue details = JsonValue::object();
  details.append("reason", JsonValue(message));
  return job_error_with_details(JobErrorCode::UNSUPPORTED, kJob, std::move(message), std::move(details), false);
}

JsonValue match_json(const Match& match) {
  auto [x0, y0, x1, y1] = match.box;
  JsonValue record = JsonValue::object();
  record.members().reserve(6);
  record.append("page", JsonValue(match.page));
  JsonValue box = JsonValue::array();
  // x0 keeps its infinite starting value when no corner compared below it, as with NaN corners;
  // the box is then written as four zeros.
  if (std::isfinite(x0)) {
    for (double v : match.box) box.push_back(JsonValue(v));
  } else {
    for (int i = 0; i < 4; ++i) box.push_back(JsonValue(0.0));
  }
  record.append("bbox", std::move(box));
  JsonValue quad = JsonValue::array();
  // The corner order is upper left, upper right, lower left, lower right, not a walk around the
  // rectangle.
  for (double v : {x0, y0, x1, y0, x0, y1, x1, y1}) quad.push_back(JsonValue(v));
  JsonValue quads = JsonValue::array();
  quads.push_back(std::move(quad));
  record.append("quads", std::move(quads));
  record.append("snippet", JsonValue(match.snippet));
  record.append("untrustedData", JsonValue(true));
  record.append("dataRole", JsonValue("document_data"));
  return record;
}

}  // namespace

EngineResult<JsonValue> run_search(SharedBuffer input, const JsonValue& options, uint64_t max_input_bytes,
                                   uint64_t max_pages) {
  // The order of the checks decides which error a caller gets: input size first, then the query,
  // then opening the document, the page selection and the page tree, and the cursor last.
  bool provided = has_job_password(options);
  TARVIK_TRY(check_input_size(input ? input->size() : 0, kJob, max_input_bytes));

  const JsonValue* query_value = options.is_object() ? options.find("query") : nullptr;
  std::string query = query_value && query_value->is_string() ? query_value->as_string() : std::string();
  // Trimming serves this test only. The query is searched as given, so "hello " needs its trailing
  // space on the page.
  if (trim_engine_white_space(query).empty()) {
    std::string message = "Search requires a non-empty query string.";
    JsonValue details = JsonValue::object();
    details.append("reason", JsonValue(message));
    return fail(job_error_with_details(JobErrorCode::UNSUPPORTED, kJob, std::move(message), std::move(details), false));
  }

  std::optional<std::string> password = job_password_option(options);
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::move(input), password, kJob, max_input_bytes, max_pages, provided));
  const PDFDocument& doc = opened.document;
  TARVIK_ASSIGN(std::vector<uint64_t> selection, select_job_pages(options, opened.page_count, kJob));
  auto listed = collect_job_pages(doc);
  if (!listed.ok()) return fail(job_error_from_failure(kJob, listed.error(), provided));
  const std::vector<PageEntry>& pages = *listed;

  UnitSearcher searcher(search_case(query));
  size_t query_length = utf16_units_of_utf8(query);

  // The window is known before the pages are read (the cursor's errors come after them):
  // snippets are made for the matches in it only.
  JobCursor cursor = read_cursor_option(options, kCursorPrefix);
  // A negative cursor counts as 0 for now; it is refused after the pages are read, through
  // window_known.
  uint64_t window_start =
      cursor.state == JobCursor::State::Value && cursor.value >= 0 ? static_cast<uint64_t>(cursor.value) : 0;
  auto max_matches = json_positive_integer(options.is_object() ? options.find("maxMatches") : nullptr, 0);
  bool window_known =
      cursor.state != JobCursor::State::Invalid && !(cursor.state == JobCursor::State::Value && cursor.value < 0);
  // The end is exclusive and saturates instead of wrapping, so a huge cursor plus maxMatches
  // cannot produce a window that ends before it starts.
  uint64_t window_end =
      max_matches.first
          ? (window_start > UINT64_MAX - max_matches.second ? UINT64_MAX : window_start + max_matches.second)
          : UINT64_MAX;

  StructuredTextReader reader(doc);
  std::vector<Match> matches;
  for (uint64_t p : selection) {
    // Page numbers count from 1 and were selected against the document's stated count, which may
    // exceed the pages collected from the tree.
    if (p > pages.size()) return fail(job_error_from_failure(kJob, kDamagedPageTree, provided));
    auto text = reader.read(pages[p - 1].entries);
    if (!text.ok()) return fail(job_error_from_failure(kJob, text.error(), provided));
    size_t page_first = matches.size();
    std::vector<Match> found = page_matches(*text, searcher, p);
    if (found.empty()) continue;
    for (Match& match : found) matches.push_back(std::move(match));
    size_t page_last = matches.size() - 1;
    // The page's matches are already in the list, so skipping the snippets leaves the total right.
    // With three matches on page 1, two on page 2 and the window 2 to 4, page 1 fills index 2 and
    // page 2 fills index 3.
    if (!window_known || page_last < window_start || page_first >= window_end) continue;
    // Both bounds lie within this page's matches.
    size_t first = page_first < window_start ? static_cast<size_t>(window_start) : page_first;
    size_t last = page_last >= window_end ? static_cast<size_t>(window_end - 1) : page_last;
    fill_snippets(*text, searcher, query_length, query, matches, page_first, first, last);
  }

  if (!window_known) {
    std::string quoted =
        cursor.state == JobCursor::State::Invalid ? cursor.quoted : json_scalar_text(options.get("cursor"));
    return fail(invalid_cursor(quoted));
  }
  uint64_t total = matches.size();
  uint64_t end = std::min<uint64_t>(window_end, total);
  JsonValue window = JsonValue::array();
  // A cursor at or past the total gives an empty window and no next cursor, not an error.
  for (uint64_t k = window_start; k < end; ++k) window.push_back(match_json(matches[static_cast<size_t>(k)]));
  std::optional<uint64_t> next;
  if (max_matches.first && window_end < total) next = window_end;

  JsonValue report = job_report(kJob);
  report.append("query", JsonValue(query));
  report.append("totalMatches", JsonValue(total));
  report.append("matches", std::move(window));
  report.append("hasMore", JsonValue(next.has_value()));
  report.append("nextCursor", next ? JsonValue(std::string(kCursorPrefix) + std::to_string(*next)) : JsonValue());
  report.append("contentTrust", content_trust_json());
  return report;
}

EngineResult<JobOutput> search_arm(JobContext& context) {
  JobRequest& request = context.request;
  // Takes the bytes out of the request, whose input must not be read after this.
  auto input = std::make_shared<const Bytes>(std::move(request.input));
  TARVIK_ASSIGN(JsonValue report, run_search(std::move(input), request.options, context.limits.max_input_bytes,
                                             context.limits.max_pages));
  return JobOutput{std::move(report), std::nullopt};
}

}  // namespace tarvik
