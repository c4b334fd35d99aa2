#include "text/extract_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "job/pages.h"
#include "lib/limits.h"
#include "lib/utf8.h"
#include "page/page.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "extractText";
constexpr std::string_view kCursorPrefix = "offset:";

// A page's width or height: nothing below 0, null for what is not a number or infinite.
JsonValue size_json(double v) {
  if (std::isnan(v) || v == std::numeric_limits<double>::infinity()) return JsonValue();
  return JsonValue(v < 0 ? 0.0 : v);
}

JsonValue box_json(double x0, double y0, double x1, double y1) {
  JsonValue box = JsonValue::array();
  box.items().reserve(4);
  box.push_back(JsonValue(x0));
  box.push_back(JsonValue(y0));
  box.push_back(JsonValue(x1));
  box.push_back(JsonValue(y1));
  return box;
}

JsonValue line_box_json(const TextLine& line) {
  if (!line.bbox) return box_json(0, 0, 0, 0);
  const Rect& b = *line.bbox;
  return box_json(b.x0, b.y0, b.x1, b.y1);
}

JsonValue flags_json(bool no_text, bool unmapped, bool hidden) {
  JsonValue flags = JsonValue::object();
  flags.append("noText", JsonValue(no_text));
  flags.append("unmappedCharacters", JsonValue(unmapped));
  flags.append("hiddenOrClippedText", JsonValue(hidden));
  return flags;
}

EngineError invalid_cursor(const std::string& quoted) {
  std::string message = "Invalid pagination cursor: " + quoted;
  JsonValue details = JsonValue::object();
  details.append("reason", JsonValue(message));
  return job_error_with_details(JobErrorCode::UNSUPPORTED, kJob, std::move(message), std::move(details), false);
}

EngineError output_limit(uint64_t limit) {
  JsonValue details = JsonValue::object();
  details.append("limit", JsonValue("maxOutputChars"));
  details.append("maxOutputChars", JsonValue(limit));
  return job_error_with_details(JobErrorCode::LIMIT_EXCEEDED, kJob,
                                "Extracted text length exceeds the limit of " + std::to_string(limit) + " characters.",
                                std::move(details), false);
}

// The line records of a page, and its word records in line order.
void page_lines_json(const StructuredText& text, JsonValue& lines, JsonValue& words) {
  std::vector<size_t> word;
  for (const TextLine& line : text.lines) {
    JsonValue line_words = JsonValue::array();
    std::string line_text;
    for (size_t i : line_reading_order(line)) {
      const std::string& c = line.chars[i];
      line_text += c;
      if (is_blank_text(c)) {
        page_words_json(line, word, line_words, words);
      } else {
        word.push_back(i);
      }
    }
    page_words_json(line, word, line_words, words);
    JsonValue record = JsonValue::object();
    record.append("text", JsonValue(std::move(line_text)));
    record.append("bbox", line_box_json(line));
    record.append("words", std::move(line_words));
    lines.push_back(std::move(record));
  }
}

}  // namespace

void page_words_json(const TextLine& line, std::vector<size_t>& indices, JsonValue& line_words, JsonValue& page_words) {
  if (indices.empty()) return;
  std::string text;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
  for (size_t i : indices) {
    text += line.chars[i];
    auto q = line_char_quad(line, i);
    for (size_t k = 0; k < 8; k += 2) {
      if (q[k] < x0) x0 = q[k];
      if (q[k] > x1) x1 = q[k];
      if (q[k + 1] < y0) y0 = q[k + 1];
      if (q[k + 1] > y1) y1 = q[k + 1];
    }
  }
  auto first = line_char_quad(line, indices.front());
  auto last = line_char_quad(line, indices.back());
  JsonValue quad = JsonValue::array();
  quad.items().reserve(8);
  for (double v : {first[0], first[1], last[2], last[3], first[4], first[5], last[6], last[7]})
    quad.push_back(JsonValue(v));
  JsonValue record = JsonValue::object();
  record.members().reserve(3);
  record.append("text", JsonValue(std::move(text)));
  record.append("bbox", std::isfinite(x0) ? box_json(x0, y0, x1, y1) : box_json(0, 0, 0, 0));
  record.append("quad", std::move(quad));
  line_words.push_back(record);
  page_words.push_back(std::move(record));
  indices.clear();
}

EngineResult<JsonValue> run_extract_text(SharedBuffer input, const JsonValue& options, const JobLimits& limits) {
  bool provided = has_job_password(options);
  const JsonValue* include = options.is_object() ? options.find("includeWords") : nullptr;
  bool include_words = !(include && include->is_bool() && !include->as_bool());
  std::optional<std::string> password = job_password_option(options);

  TARVIK_ASSIGN(JobDocument opened, open_document_for_job(std::move(input), password, kJob, limits.max_input_bytes,
                                                          limits.max_pages, provided));
  const PDFDocument& doc = opened.document;
  TARVIK_ASSIGN(std::vector<uint64_t> selection, select_job_pages(options, opened.page_count, kJob));

  size_t start = 0;
  JobCursor cursor = read_cursor_option(options, kCursorPrefix);
  if (cursor.state == JobCursor::State::Invalid) return fail(invalid_cursor(cursor.quoted));
  if (cursor.state == JobCursor::State::Value) {
    if (cursor.value < 0 || static_cast<uint64_t>(cursor.value) >= selection.size()) {
      return fail(invalid_cursor(json_scalar_text(options.get("cursor"))));
    }
    start = static_cast<size_t>(cursor.value);
  }
  auto chunk = json_positive_integer(options.is_object() ? options.find("chunkSize") : nullptr, selection.size());
  auto budget = json_positive_integer(options.is_object() ? options.find("maxChars") : nullptr, 0);

  auto listed = collect_job_pages(doc);
  if (!listed.ok()) return fail(job_error_from_failure(kJob, listed.error(), provided));
  const std::vector<PageEntry>& pages = *listed;

  StructuredTextReader reader(doc);
  JsonValue records = JsonValue::array();
  std::string joined;
  uint64_t total = 0;
  bool any_no_text = false, any_unmapped = false, any_hidden = false;
  // The index of the first page not returned, when the walk stopped before the end.
  size_t next = SIZE_MAX;
  for (size_t index = start;; ++index) {
    if (index >= selection.size()) break;
    if (records.size() >= chunk.second) {
      next = index;
      break;
    }
    uint64_t p = selection[index];
    if (p > pages.size()) return fail(job_error_from_failure(kJob, kDamagedPageTree, provided));
    const Dict& page = pages[p - 1].entries;
    DisplaySpace display = display_space(page_geometry(doc.objects, page));
    auto text = reader.read(page);
    if (!text.ok()) return fail(job_error_from_failure(kJob, text.error(), provided));
    std::string raw = lines_to_text(text->lines);
    std::string trimmed(trim_engine_white_space(raw));
    uint64_t n = utf16_units_of_utf8(trimmed);

    // A page past the budget is left for the next call (the first page of a report always
    // comes), before the output limit is asked about it.
    if (budget.first && !records.items().empty() && total + n > budget.second) {
      next = index;
      break;
    }
    if (total + n > limits.max_output_chars) return fail(output_limit(limits.max_output_chars));

    JsonValue words = JsonValue::array();
    JsonValue lines = JsonValue::array();
    if (include_words) page_lines_json(*text, lines, words);
    bool no_text = trimmed.empty() || text->no_text;
    bool unmapped = text->unmapped_characters || raw.find("\xEF\xBF\xBD") != std::string::npos;
    bool hidden = text->hidden_or_clipped_text;

    if (!records.items().empty()) joined += "\n\n";
    joined += trimmed;
    total += n;
    JsonValue record = JsonValue::object();
    record.members().reserve(10);
    record.append("page", JsonValue(p));
    record.append("width", size_json(display.width));
    record.append("height", size_json(display.height));
    record.append("text", JsonValue(std::move(trimmed)));
    record.append("rawText", JsonValue(std::move(raw)));
    record.append("words", std::move(words));
    record.append("lines", std::move(lines));
    record.append("flags", flags_json(no_text, unmapped, hidden));
    record.append("untrustedData", JsonValue(true));
    record.append("dataRole", JsonValue("document_data"));
    records.push_back(std::move(record));
    any_no_text = any_no_text || no_text;
    any_unmapped = any_unmapped || unmapped;
    any_hidden = any_hidden || hidden;
  }
  bool has_more = next < selection.size();

  JsonValue report = job_report(kJob);
  report.append("pageCount", JsonValue(opened.page_count));
  report.append("text", JsonValue(std::move(joined)));
  report.append("pages", std::move(records));
  report.append("flags", flags_json(any_no_text, any_unmapped, any_hidden));
  report.append("hasMore", JsonValue(has_more));
  report.append("nextCursor", has_more ? JsonValue(std::string(kCursorPrefix) + std::to_string(next)) : JsonValue());
  JsonValue trust = content_trust_json();
  JsonValue trust_flags = JsonValue::object();
  trust_flags.append("hasPagesWithNoText", JsonValue(any_no_text));
  trust_flags.append("hasUnmappedCharacters", JsonValue(any_unmapped));
  trust_flags.append("hasHiddenOrClippedText", JsonValue(any_hidden));
  trust.append("flags", std::move(trust_flags));
  report.append("contentTrust", std::move(trust));
  return report;
}

EngineResult<JobOutput> extract_text_arm(JobContext& context) {
  JobRequest& request = context.request;
  auto input = std::make_shared<const Bytes>(std::move(request.input));
  TARVIK_ASSIGN(JsonValue report, run_extract_text(std::move(input), request.options, context.limits));
  return JobOutput{std::move(report), std::nullopt};
}

}  // namespace tarvik
