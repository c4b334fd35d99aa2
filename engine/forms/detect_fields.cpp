/*
 * Proposes form fields where a PDF's text looks like a blank to fill in: a box mark before a
 * label, a label before underscores, or a label ending in a colon. The job opens the document,
 * refuses the kinds it cannot handle, and reads existing fields and text lines together. Each line
 * is tried against the three patterns in order and yields at most one proposal, whose rectangle is
 * estimated from the line's box. Proposals that survive the comparison with existing widgets are
 * reported after the existing fields.
 */
#include "forms/detect_fields.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "job/records.h"
#include "lib/utf8.h"

namespace tarvik {

namespace {

constexpr std::string_view kJob = "detectFormFields";

// Halves round upwards, also below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would
// give -3.
double r(double v) { return std::floor(v + 0.5); }

bool ws(uint32_t c) { return is_unicode_white_space(c); }

// Works in code points so that the patterns can index and compare whole characters without cutting
// a UTF-8 sequence.
std::vector<uint32_t> chars_of(std::string_view s) {
  std::vector<uint32_t> out;
  for (size_t pos = 0; pos < s.size();) out.push_back(next_utf8(s, pos));
  return out;
}

std::string utf8_of(const std::vector<uint32_t>& cs, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) append_utf8(out, cs[i]);
  return out;
}

// Trimmed of Unicode white space at both ends.
std::pair<size_t, size_t> trimmed(const std::vector<uint32_t>& cs, size_t from, size_t to) {
  while (from < to && ws(cs[from])) ++from;
  while (to > from && ws(cs[to - 1])) --to;
  // The range is half-open; text of white space alone gives two equal ends, which callers test
  // for.
  return {from, to};
}

// Characters above U+FFFF count as two, as they take a surrogate pair. The width estimates use
// this count, while pattern positions use code points.
uint64_t utf16_length(const std::vector<uint32_t>& cs, size_t from, size_t to) {
  uint64_t n = 0;
  for (size_t i = from; i < to; ++i) n += cs[i] > 0xFFFF ? 2 : 1;
  return n;
}

bool ascii_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(uint32_t c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }

JsonValue rect_json(double x0, double y0, double x1, double y1) {
  return JsonValue::array(
      {f64_to_json_number(x0), f64_to_json_number(y0), f64_to_json_number(x1), f64_to_json_number(y1)});
}

JsonValue proposal(const std::string& label, bool checkbox, uint64_t page, JsonValue rect) {
  JsonValue p = JsonValue::object();
  // The name is left empty to hold first place in the record; the caller sets it once the proposal
  // is in the list.
  p.append("name", JsonValue(std::string()));
  p.append("label", JsonValue(label));
  p.append("type", JsonValue(checkbox ? "checkbox" : "text"));
  p.append("page", JsonValue(page));
  p.append("rect", std::move(rect));
  p.append("defaultValue", checkbox ? JsonValue(false) : JsonValue(std::string()));
  return p;
}

}  // namespace

// Runs of other characters become one underscore, written only when a kept character follows, so
// none leads or trails. "E-mail (home)" gives e_mail_home, and the same label again gives
// e_mail_home_2. The chosen name is added to used, so callers must pass the same set throughout a
// run.
std::string unique_field_name(std::set<std::string>& used, std::string_view label, uint64_t page) {
  // Lower-cased, only the ASCII letters and digits matter: the two characters outside
  // ASCII whose lower case holds one are U+0130 (i and a combining dot) and U+212A (k).
  std::string base;
  bool gap = false;
  for (size_t pos = 0; pos < label.size();) {
    uint32_t c = next_utf8(label, pos);
    char keep = 0;
    bool dot_after = false;
    if (c >= 'A' && c <= 'Z') keep = static_cast<char>(c - 'A' + 'a');
    if (ascii_alnum(c) && !keep) keep = static_cast<char>(c);
    if (c == 0x212A) keep = 'k';
    if (c == 0x130) keep = 'i', dot_after = true;
    if (!keep) {
      gap = true;
      continue;
    }
    if (gap && !base.empty()) base += '_';
    // The combining dot after U+0130's i acts as a separator, so that letter followed by d gives
    // i_d.
    gap = dot_after;
    base += keep;
  }
  // Cutting bytes is harmless because base is ASCII, but the cut can leave an underscore at the
  // end, which the next lines strip. The numeric suffix is added later, so a name can exceed 40
  // characters.
  if (base.size() > 40) base.resize(40);
  size_t a = base.find_first_not_of('_');
  base = a == std::string::npos ? std::string() : base.substr(a, base.find_last_not_of('_') - a + 1);
  // A label without usable letters or digits, such as one in another script, is named after its
  // page: page_3_field.
  if (base.empty()) base = "page_" + std::to_string(page) + "_field";
  std::string name = base;
  for (uint64_t k = 2; used.count(name); ++k) name = base + "_" + std::to_string(k);
  used.insert(name);
  return name;
}

std::vector<JsonValue> run_detect_form_fields(const std::vector<PageTextLines>& pages) {
  std::vector<JsonValue> out;
  std::set<std::string> used;
  for (const PageTextLines& page : pages) {
    const double W = page.width, H = page.height;
    for (const TextLineBox& line : page.lines) {
      std::vector<uint32_t> all = chars_of(line.text);
      auto [b, e] = trimmed(all, 0, all.size());
      if (b == e) continue;
      std::vector<uint32_t> t(all.begin() + static_cast<std::ptrdiff_t>(b),
                              all.begin() + static_cast<std::ptrdiff_t>(e));
      size_t n = t.size();
      uint64_t L = utf16_length(t, 0, n);
      // Zero is taken as a missing measure and replaced by a default. The width default is 6 per
      // UTF-16 unit up to 220, so 20 units give 120 and 50 units give 220.
      double x = line.x == 0 ? 48 : line.x;
      double y = line.y == 0 ? 100 : line.y;
      double line_width = line.width == 0 ? std::min(6.0 * static_cast<double>(L), 220.0) : line.width;
      double h = line.height == 0 ? 16 : std::max(line.height, 14.0);
      // The rectangle reaches a little past the line but stays 18 inside the page: y 100 and
      // height 16 give 98 to 120.
      double top = std::max(r(y - 2), 18.0);
      double bottom = std::min(r(y + h + 4), H - 18);

      // 1. Check box.
      size_t mark = 0;
      if (t[0] == 0x2610 || t[0] == 0x25A1) {
        mark = 1;
      } else if (t[0] == '(' || t[0] == '[') {
        uint32_t close = t[0] == '(' ? ')' : ']';
        size_t i = 1;
        while (i < n && ws(t[i])) ++i;
        if (i < n && t[i] == close) mark = i + 1;
      }
      if (mark) {
        size_t rest = mark;
        while (rest < n && ws(t[rest])) ++rest;
        bool breaks = std::find(t.begin() + static_cast<std::ptrdiff_t>(rest), t.end(), '\n') != t.end() ||
                      std::find(t.begin() + static_cast<std::ptrdiff_t>(rest), t.end(), '\r') != t.end();
        // A mark without a label, or with a line break after it, is not a check box here and goes
        // on to the patterns below.
        if (rest < n && !breaks) {
          auto [lb, le] = trimmed(t, rest, n);
          std::string label = utf8_of(t, lb, le);
          out.push_back(
              proposal(label, true, page.page,
                       rect_json(std::max(r(x), 18.0), top, std::min(r(x + 16), W - 18), std::min(r(y + 14), H - 18))));
          out.back().set("name", JsonValue(unique_field_name(used, label, page.page)));
          continue;
        }
      }

      // 2. Label and underscores.
      bool matched = false;
      if (n >= 2) {
        bool underscore = false;
        // k is the label length being tried, shortest first, from 2 to 60. The underscore test
        // runs before the length test so that an underscore in first place is noticed too; a label
        // may not contain one.
        for (size_t k = 1; k <= std::min<size_t>(n, 60); ++k) {
          if (t[k - 1] == '_') underscore = true;
          if (k < 2) continue;
          if (underscore) break;
          size_t i = k;
          while (i < n && ws(t[i])) ++i;
          if (i < n && t[i] == ':') ++i;
          while (i < n && ws(t[i])) ++i;
          size_t u = 0;
          while (i + u < n && t[i + u] == '_') ++u;
          if (u < 3) continue;
          auto [lb, le] = trimmed(t, 0, k);
          // A label needs two characters, so "A: ___" matches with the colon inside the label;
          // this takes it off again.
          if (le > lb && t[le - 1] == ':') --le;
          std::string label = utf8_of(t, lb, le);
          double lbl = static_cast<double>(utf16_length(t, lb, le));
          // Estimates where the blank starts from the label's share of the line. For "Name: ____"
          // at x 48 and width 60, (4 + 2) / 12 is 0.5, so x0 is 78; the minimum width of 120 then
          // puts x1 at 198 on a wide page.
          double ratio = std::min((lbl + 2) / std::max(static_cast<double>(L), 12.0), 0.65);
          double x0 = std::min(r(x + line_width * ratio), W - 120);
          double x1 = std::min(std::max(r(x + line_width), x0 + 120), W - 36);
          out.push_back(proposal(label, false, page.page, rect_json(x0, top, x1, bottom)));
          out.back().set("name", JsonValue(unique_field_name(used, label, page.page)));
          matched = true;
          break;
        }
      }
      if (matched) continue;

      // 3. Label and colon.
      if (t[n - 1] == ':' && n - 1 >= 3 && n - 1 <= 49 && ascii_letter(t[0])) {
        bool ok = true;
        // Any other punctuation inside the label rules the line out. The first letter and the
        // final colon were tested above and are skipped.
        for (size_t i = 1; i + 1 < n && ok; ++i) {
          uint32_t c = t[i];
          ok = ascii_alnum(c) || ws(c) || c == '/' || c == '(' || c == ')' || c == '.' || c == ',' || c == '\'' ||
               c == '-';
        }
        if (ok) {
          auto [lb, le] = trimmed(t, 0, n - 1);
          std::string label = utf8_of(t, lb, le);
          // The field starts 8 past the line's end, as no blank is drawn to measure. "Date of
          // birth:" at x 48 and width 84 gives 140 to 320 if the page is wide enough.
          double x0 = std::min(r(x + line_width + 8), W - 150);
          double x1 = std::min(x0 + 180, W - 36);
          out.push_back(proposal(label, false, page.page, rect_json(x0, top, x1, bottom)));
          out.back().set("name", JsonValue(unique_field_name(used, label, page.page)));
        }
      }
    }
  }
  return out;
}

EngineResult<JobOutput> detect_form_fields_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JobLimits& limits = context.limits;
  TARVIK_ASSIGN(JobInputCheck check,
                check_job_input(kJob, request.input.size(), request.options, limits.max_input_bytes));
  // The input is moved out of the request here, so its size has to be read by the check before
  // this.
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::make_shared<const Bytes>(std::move(request.input)), check.password, kJob,
                                      limits.max_input_bytes, limits.max_pages, check.password_provided));
  TARVIK_ASSIGN(std::vector<uint64_t> selected, select_job_pages(request.options, opened.page_count, kJob));
  auto refuse = [&](const char* message) {
    JsonValue details = JsonValue::object();
    details.append("job", JsonValue(kJob));
    return fail(engine_error_with_details(JobErrorCode::UNSUPPORTED, message, false, std::move(details)));
  };
  // Encryption is refused even when the password has opened the document.
  if (opened.encrypted) return refuse(kFormPasswordMessage);
  if (has_xfa(opened.document)) return refuse(kXfaMessage);
  auto pages = collect_job_pages(opened.document);
  if (!pages.ok()) return fail(job_error_from_failure(kJob, pages.error(), check.password_provided));
  auto read = run_read_form(opened.document, opened.page_count, pages.value(), &selected);
  if (!read.ok()) return fail(job_error_from_failure(kJob, read.error(), check.password_provided));
  std::vector<JsonValue> proposals = run_detect_form_fields(read.value().pages);
  std::vector<JsonValue> fields = std::move(read.value().fields);
  // Names were given before this step, so a dropped proposal has used up its name: date_2 can
  // remain without date.
  std::vector<JsonValue> kept = drop_records_over_widgets(std::move(proposals), fields);
  for (JsonValue& p : kept) fields.push_back(std::move(p));
  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("fields", JsonValue::array(std::move(fields)));
  // Labels are the document's own text.
  out.report.append("contentTrust", content_trust_json());
  // Limits are checked last because they apply to the finished report, including the existing
  // fields.
  TARVIK_TRY(check_job_output(kJob, out.report, std::nullopt, limits.max_output_bytes, limits.max_output_chars,
                              check.password_provided));
  return out;
}

}  // namespace tarvik
