// The proof's words for people: the summary sentence, the HTML report, the JSON record.
#include <array>
#include <cstdlib>
#include <string>

#include "redaction_proof/proof_internal.h"
#include "redaction_proof/redaction_proof.h"

namespace tarvik {

// Works in one pass over the input, so the entities it writes are not escaped again. Calling it
// twice on the same text would do so: "<" becomes "&lt;" and then "&amp;lt;". Both quote
// characters are covered, so the result also fits inside a quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Turns "2024-03-05" into "5 March 2024". Input of another shape comes back unchanged, so the
// caller always has something to print and needs no error path.
std::string british_date(std::string_view iso) {
  static constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
  // The length test must come first: it makes the fixed positions read here and below valid.
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::string(iso);
  // Checks the eight digit positions, skipping the dashes at 4 and 7. Without it atoi would accept
  // signs and spaces, as in "+3".
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (iso[i] < '0' || iso[i] > '9') return std::string(iso);
  // atoi reads decimal, so "08" gives 8 and the leading zero disappears from the printed day as
  // well.
  int month = std::atoi(std::string(iso.substr(5, 2)).c_str());
  int day = std::atoi(std::string(iso.substr(8, 2)).c_str());
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::string(iso);
  // The range check above keeps this index between 0 and 11.
  return std::to_string(day) + " " + kMonths[static_cast<size_t>(month - 1)] + " " + std::string(iso.substr(0, 4));
}

namespace proof {
namespace {

// Only exactly 1 takes the singular, so zero reads "0 words".
std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An unrecognised verdict falls through to the last title, so a new or misspelt value can never
// read as a success.
const char* verdict_title(const std::string& verdict) {
  if (verdict == "verified") return "Redaction verified";
  if (verdict == "failed") return "Redaction failed";
  return "Redaction could not be verified";
}

// The separator goes before every part but the first, so one part stands alone and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The title is inserted as it stands and must already be valid HTML, while the items are escaped
// here and must not be escaped by the caller.
void list_section(std::string& html, const char* title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  html += "<div class=\"section\"><h2>";
  html += title;
  html += "</h2><ul>";
  for (const std::string& item : items) html += "<li>" + html_escape(item) + "</li>";
  html += "</ul></div>\n";
}

}  // namespace

// For a "verified" verdict with 3 distinct words, 1 marked page, none still inside, none elsewhere
// and no date, this gives "Redaction verified: 3 words removed on 1 page, 0 found afterwards."
std::string summary_sentence(const std::string& verdict, const SummaryCounts& c, const std::string& date) {
  std::string s = verdict_title(verdict);
  s += ": " + plural(c.distinct_words, "word", "words") + " removed on " + plural(c.pages_with_marks, "page", "pages");
  s += ", " + std::to_string(c.words_still_inside) + " found afterwards";
  // This clause is informative only: the verdict is passed in and is not altered by words that
  // appear outside the marks.
  if (c.occurrences_elsewhere > 0) {
    std::vector<std::string> pages;
    for (uint64_t p : c.pages_elsewhere) pages.push_back(std::to_string(p));
    s += ", " + std::to_string(c.occurrences_elsewhere) +
         (c.occurrences_elsewhere == 1 ? " occurrence of the same word still appears"
                                       : " occurrences of the same words still appear") +
         " elsewhere in the document (" + join(pages, ", ") + ")";
  }
  if (!date.empty()) s += ", checked on " + british_date(date);
  s += ".";
  return s;
}

// Builds one self-contained page with its styles inline, so it can be saved and opened without
// other files. The verdict is taken as given and not worked out again from the checks.
std::string html_report(const std::string& verdict, const std::string& summary, const std::vector<ProofCheck>& checks,
                        const ReportLists& lists, const SummaryCounts& counts, const std::string& date) {
  // The unverified colours and wording are the starting point, and only the exact strings
  // "verified" and "failed" replace them. This matches the fallback in verdict_title, so heading
  // and explanation agree.
  const char* bg = "#fff3d6";
  const char* fg = "#6d4c07";
  const char* meaning =
      "The check could not be completed for every area. Anything not checked is listed below and must not be treated "
      "as passed.";
  if (verdict == "verified") {
    bg = "#e3f6e8";
    fg = "#114a22";
    meaning =
        "The redacted copy was read back and checked: every word under the marked areas is gone from the visible "
        "text, from the raw file bytes, from every decompressed stream, from images and from the document's hidden "
        "places, and everything outside the marks survived.";
  } else if (verdict == "failed") {
    bg = "#fde5e5";
    fg = "#7c1d1d";
    meaning =
        "The redacted copy was read back and something marked is still present, or something outside the marks "
        "changed. See the failed checks below for where.";
  }
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Redaction proof</title>\n<style>\n"
      ":root{color-scheme:light dark;--bg:#ffffff;--fg:#1f1f1f;--line:#d0d0d0;--muted:#5f5f5f}\n"
      "@media (prefers-color-scheme:dark){:root{--bg:#1b1b1b;--fg:#e8e8e8;--line:#444444;--muted:#b0b0b0}}\n"
      "body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.5 system-ui,sans-serif}\n"
      "div.page{max-width:52rem;margin:0 auto;padding:1.5rem}\n"
      "div.verdict{border-radius:8px;padding:1rem 1.25rem;background:";
  // The literal above stops in the middle of a style rule so that the two verdict colours can be
  // spliced in. Background and text colour are set as a pair, which keeps the box readable in dark
  // mode, where the rest of the page follows the variables.
  html += bg;
  html += ";color:";
  html += fg;
  html +=
      "}\ndiv.verdict h1{margin:0 0 .25rem;font-size:1.4rem}\n"
      "table{border-collapse:collapse;width:100%}th,td{border-bottom:1px solid var(--line);padding:.4rem;"
      "text-align:left;vertical-align:top}\n"
      ".pass{color:#1c7c33}.fail{color:#b3261e}.not-checked{color:#8a6d00}\n"
      "div.footer{margin-top:2rem;color:var(--muted);font-size:.85rem}\n</style>\n</head>\n<body>\n<div "
      "class=\"page\">\n"
      "<div class=\"verdict\"><h1>";
  html += verdict_title(verdict);
  html += "</h1><p>" + html_escape(summary) + "</p></div>\n";
  html += "<div class=\"section\"><h2>What this means</h2><p>";
  html += meaning;
  html +=
      "</p></div>\n<div class=\"section\"><table>\n<thead><tr><th>Result</th><th>What was checked</th>"
      "<th>What was found</th></tr></thead>\n<tbody>\n";
  // Counted while the rows are written, so the footer totals always add up to the number of rows
  // in the table.
  uint64_t passed = 0, failed = 0, unchecked = 0;
  for (const ProofCheck& c : checks) {
    // Defaults for a status other than "pass" or "fail", which is shown and counted as not
    // checked.
    const char* mark = "&#8211;";
    const char* word = "Not checked";
    if (c.status == "pass") {
      mark = "&#10003;";
      word = "Pass";
      ++passed;
    } else if (c.status == "fail") {
      mark = "&#10007;";
      word = "Fail";
      ++failed;
    } else {
      ++unchecked;
    }
    // The status doubles as the CSS class, so it has to match .pass, .fail or .not-checked in the
    // stylesheet to get its colour.
    html += "<tr><td class=\"" + c.status + "\">" + mark + " " + word + "</td><td>" + html_escape(c.title) +
            "</td><td>" + html_escape(c.detail) + "</td></tr>\n";
  }
  html += "</tbody>\n</table></div>\n";
  if (counts.occurrences_elsewhere > 0) {
    std::vector<std::string> pages;
    for (uint64_t p : counts.pages_elsewhere) pages.push_back(std::to_string(p));
    html += "<div class=\"section\"><h2>Where the same words still appear</h2><p>" +
            html_escape(std::to_string(counts.occurrences_elsewhere) +
                        " occurrence(s) of the marked word(s) also appear outside the marked areas, on page(s) " +
                        join(pages, ", ") +
                        ". This can be legitimate when a common word was marked in one place but also occurs "
                        "elsewhere. Nothing was removed outside the marks.") +
            "</p></div>\n";
  }
  list_section(html, "Removed as a side effect", lists.side_effects);
  list_section(html, "Not checked (does not count as passed)", lists.not_checked);
  list_section(html, "Limits of this proof", lists.limitations);
  // \xC2\xB7 is the UTF-8 form of a middle dot, which html_escape passes through byte by byte. The
  // space after each one matters: a hex digit there would be read as part of the escape.
  html += "<div class=\"footer\">" +
          html_escape("Produced by the Tarvik redaction proof on " + british_date(date) + " \xC2\xB7 " +
                      std::to_string(passed) + " check(s) passed, " + std::to_string(failed) + " failed, " +
                      std::to_string(unchecked) + " not checked \xC2\xB7 " + std::to_string(counts.marks) +
                      " mark(s) on " + std::to_string(counts.pages_with_marks) +
                      " page(s) \xC2\xB7 This report contains no redacted words.") +
          "</div>\n</div>\n</body>\n</html>\n";
  return html;
}

}  // namespace proof

// Text goes in without HTML escaping, since this record is data and not markup. The check titles
// are left out, so a reader identifies a check by its id.
JsonValue proof_result_json(const ProofResult& r) {
  JsonValue out = JsonValue::object();
  out.append("verdict", JsonValue(r.verdict));
  out.append("summary", JsonValue(r.summary));
  JsonValue reasons = JsonValue::array();
  for (const std::string& s : r.reasons) reasons.push_back(JsonValue(s));
  out.append("reasons", std::move(reasons));
  // A negative duration is clamped to 0 before the unsigned cast, where a negative integer would
  // wrap to a huge number.
  out.append("durationMs", JsonValue(static_cast<uint64_t>(r.duration_ms < 0 ? 0 : r.duration_ms)));
  JsonValue checks = JsonValue::array();
  for (const ProofCheck& c : r.checks) {
    JsonValue o = JsonValue::object();
    o.append("id", JsonValue(c.id));
    o.append("status", JsonValue(c.status));
    o.append("severity", JsonValue(c.severity));
    o.append("detail", JsonValue(c.detail));
    JsonValue ev = JsonValue::array();
    for (const std::string& e : c.evidence) ev.push_back(JsonValue(e));
    // The evidence array is moved into its check, and the check into the list, so each must be
    // complete before this point.
    o.append("evidence", std::move(ev));
    checks.push_back(std::move(o));
  }
  out.append("checks", std::move(checks));
  return out;
}

}  // namespace tarvik
