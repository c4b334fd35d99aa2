/*
 * Runs the text extraction job: it opens the document, picks the pages and reads them one at a
 * time into a JSON report. A single page walk serves both ways of delivery, because it talks only
 * to ReportOut, which either builds one value or writes JSON text to a sink as it goes. The walk
 * calls begin once, then text and page for each page, then end. It can stop early for a page count
 * or a character budget, and then gives a cursor from which the next call goes on.
 */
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
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "text/number_texts.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "extractText";
constexpr std::string_view kCursorPrefix = "offset:";

// A page's width or height: nothing below 0, null for what is not a number or infinite.
JsonValue size_json(double v) {
  // Negative infinity passes this test and comes out as 0 below.
  if (std::isnan(v) || v == std::numeric_limits<double>::infinity()) return JsonValue();
  return JsonValue(v < 0 ? 0.0 : v);
}

// Used for each page and for the whole report, so both carry the same keys.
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
  // Copied into the details first, because the return line moves the message away.
  details.append("reason", JsonValue(message));
  return job_error_with_details(JobErrorCode::UNSUPPORTED, kJob, std::move(message), std::move(details), false);
}

// For the job's own limit, which fails the call; running over the caller's maxChars ends the page
// list instead and never comes here.
EngineError output_limit(uint64_t limit) {
  JsonValue details = JsonValue::object();
  details.append("limit", JsonValue("maxOutputChars"));
  details.append("maxOutputChars", JsonValue(limit));
  return job_error_with_details(JobErrorCode::LIMIT_EXCEEDED, kJob,
                                "Extracted text length exceeds the limit of " + std::to_string(limit) + " characters.",
                                std::move(details), false);
}

void append_numbers(std::string& out, std::initializer_list<double> values, NumberTexts& numbers) {
  out.push_back('[');
  for (double v : values) {
    // Right after the opening bracket no comma is due; number texts do not end in a bracket, so
    // the last character tells.
    if (out.back() != '[') out.push_back(',');
    numbers.append(out, v);
  }
  out.push_back(']');
}

// Declared ahead so that the four-argument overload below, which has external linkage, can call
// this one.
void page_words_json(const TextLine& line, std::vector<size_t>& indices, std::string& line_words,
                     std::string& page_words, NumberTexts& numbers);

}  // namespace

void page_words_json(const TextLine& line, std::vector<size_t>& indices, std::string& line_words,
                     std::string& page_words) {
  // The number texts live for this call only; page_lines_json shares one object over a whole page
  // instead.
  NumberTexts numbers;
  page_words_json(line, indices, line_words, page_words, numbers);
}

namespace {

// Ends the word made of `indices`: appends its record to both lists and empties `indices` for the
// next word. Both lists must already begin with their opening bracket.
void page_words_json(const TextLine& line, std::vector<size_t>& indices, std::string& line_words,
                     std::string& page_words, NumberTexts& numbers) {
  // Several blanks in a row, or a blank at the end of a line, come here with nothing collected and
  // must not make empty words.
  if (indices.empty()) return;
  std::string text;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Inverted infinities let the first real corner set every bound. A NaN coordinate fails all
  // comparisons and leaves the box as it was.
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
  std::string record = "{\"text\":";
  json_quote(record, text);
  record += ",\"bbox\":";
  if (std::isfinite(x0)) {
    append_numbers(record, {x0, y0, x1, y1}, numbers);
  } else {
    append_numbers(record, {0, 0, 0, 0}, numbers);
  }
  record += ",\"quad\":";
  // Points 0 and 2 come from the first character, points 1 and 3 from the last. With quads 0,0 5,0
  // 0,10 5,10 and 20,0 25,0 20,10 25,10 the word gets 0,0 25,0 0,10 25,10, which follows slanted
  // text where the box cannot.
  append_numbers(record, {first[0], first[1], last[2], last[3], first[4], first[5], last[6], last[7]}, numbers);
  record.push_back('}');
  for (std::string* list : {&line_words, &page_words}) {
    // A size of 1 is the bracket alone, so the first record gets no comma.
    if (list->size() > 1) list->push_back(',');
    *list += record;
  }
  indices.clear();
}

// The line records of a page and its word records in line order, as the JSON text of the
// two lists: a long document has millions of words, and a value per number would take
// several times the report's own size.
void page_lines_json(const StructuredText& text, std::string& lines, std::string& words) {
  std::vector<size_t> word;
  std::string line_words, line_text;
  NumberTexts numbers;
  // Assigned a character at a time: g++ 12 takes an assigned literal here for an
  // overlapping copy.
  lines.assign(1, '[');
  words.assign(1, '[');
  for (const TextLine& line : text.lines) {
    line_words.assign(1, '[');
    line_text.clear();
    for (size_t i : line_reading_order(line)) {
      const std::string& c = line.chars[i];
      line_text += c;
      if (is_blank_text(c)) {
        // A blank character ends the word; it stays in the line's text but belongs to no word.
        page_words_json(line, word, line_words, words, numbers);
      } else {
        word.push_back(i);
      }
    }
    // The line's end closes a word as well. Without this call its indices would be applied to the
    // next line's characters.
    page_words_json(line, word, line_words, words, numbers);
    line_words.push_back(']');
    if (lines.size() > 1) lines.push_back(',');
    lines += "{\"text\":";
    json_quote(lines, line_text);
    lines += ",\"bbox\":";
    if (line.bbox) {
      append_numbers(lines, {line.bbox->x0, line.bbox->y0, line.bbox->x1, line.bbox->y1}, numbers);
    } else {
      append_numbers(lines, {0, 0, 0, 0}, numbers);
    }
    lines += ",\"words\":";
    lines += line_words;
    lines.push_back('}');
  }
  lines.push_back(']');
  words.push_back(']');
}

}  // namespace

namespace {

// Where the page walk hands the report on: its opening members, the pieces of the joined
// text (in order), each page's record, and its closing members.
class ReportOut {
 public:
  // Each call returns false when the report could not be passed on, and the page walk then stops
  // with an error.
  virtual ~ReportOut() = default;
  virtual bool begin(JsonValue head) = 0;
  virtual bool text(std::string_view piece) = 0;
  virtual bool page(JsonValue record) = 0;
  virtual bool end(JsonValue tail) = 0;
};

// The report as one value.
class ValueOut : public ReportOut {
 public:
  bool begin(JsonValue head) override {
    // Replaces the whole report, so it has to come before anything is appended.
    report_ = std::move(head);
    return true;
  }
  bool text(std::string_view piece) override {
    joined_ += piece;
    return true;
  }
  bool page(JsonValue record) override {
    records_.push_back(std::move(record));
    return true;
  }
  bool end(JsonValue tail) override {
    // Text, pages and then the tail's members: the same order in which SinkOut writes them.
    report_.append("text", JsonValue(std::move(joined_)));
    report_.append("pages", std::move(records_));
    for (JsonMember& member : tail.members()) report_.append(std::move(member.first), std::move(member.second));
    return true;
  }
  // Moves the report out, so it is meant to be called once, after end().
  JsonValue take() { return std::move(report_); }

 private:
  JsonValue report_;
  std::string joined_;
  JsonValue records_ = JsonValue::array();
};

// The same report's text written into a sink as it is produced: the joined text into the
// head, each page's record into the tail as soon as its page is read, so no more than a
// page is held. Each value goes through the one serializer, so the text is the value's.
class SinkOut : public ReportOut {
 public:
  explicit SinkOut(ReportSink& sink) : sink_(sink) {}
  bool begin(JsonValue head) override {
    std::string text = head.serialize();
    // The head needs at least one member, since a comma follows: {"a":1} becomes {"a":1,"text":"
    // with the string left open for the pieces.
    text.pop_back();  // its closing brace: the text and the pages follow
    text += ",\"text\":\"";
    return sink_.write(ReportSink::Part::Head, text);
  }
  bool text(std::string_view piece) override {
    // A JSON string escapes each byte alone, so the pieces' escapes join into the whole's.
    quoted_.clear();
    json_quote(quoted_, piece);
    // Cuts off the quotes json_quote puts around each piece; the string's real ones are written by
    // begin() and end().
    return sink_.write(ReportSink::Part::Head, std::string_view(quoted_).substr(1, quoted_.size() - 2));
  }
  bool page(JsonValue record) override {
    quoted_.clear();
    // Counts pages as they are written, so that a comma precedes each one but the first.
    if (pages_++) quoted_.push_back(',');
    record.serialize_to(quoted_);
    return sink_.write(ReportSink::Part::Tail, quoted_);
  }
  bool end(JsonValue tail) override {
    std::string text = tail.serialize();
    // {"a":1} becomes ,"a":1} and its closing brace ends the report. An empty tail would leave a
    // stray comma.
    text[0] = ',';  // the tail's members follow the pages
    // Closes the text and opens the page list at the end of the head part; the records already lie
    // in the tail part, which reads on from there.
    return sink_.write(ReportSink::Part::Head, "\",\"pages\":[") && sink_.write(ReportSink::Part::Tail, "]") &&
           sink_.write(ReportSink::Part::Tail, text);
  }

 private:
  ReportSink& sink_;
  std::string quoted_;
  size_t pages_ = 0;
};

EngineError unwritten_report() {
  return simple_job_error(JobErrorCode::INTERNAL, kJob, std::string("The report could not be written."));
}

EngineResult<void> extract_text(SharedBuffer input, const JsonValue& options, const JobLimits& limits, ReportOut& out) {
  bool provided = has_job_password(options);
  const JsonValue* include = options.is_object() ? options.find("includeWords") : nullptr;
  // Words are left out only for an explicit boolean false; a missing option, null or the string
  // "false" keeps them.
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
    // The cursor is an index into the selected pages, not a page number: with pages 5, 8 and 9
    // selected, offset:1 starts at page 8 and offset:3 is refused.
    if (cursor.value < 0 || static_cast<uint64_t>(cursor.value) >= selection.size()) {
      return fail(invalid_cursor(json_scalar_text(options.get("cursor"))));
    }
    start = static_cast<size_t>(cursor.value);
  }
  // Without a chunkSize the fallback is the whole selection, so the count never cuts the walk
  // short. The fallback of 0 for maxChars is not a budget; `budget.first` tells whether one
  // applies.
  auto chunk = json_positive_integer(options.is_object() ? options.find("chunkSize") : nullptr, selection.size());
  auto budget = json_positive_integer(options.is_object() ? options.find("maxChars") : nullptr, 0);

  auto listed = collect_job_pages(doc);
  if (!listed.ok()) return fail(job_error_from_failure(kJob, listed.error(), provided));
  const std::vector<PageEntry>& pages = *listed;

  JsonValue head = job_report(kJob);
  head.append("pageCount", JsonValue(opened.page_count));
  // The checks above run before anything is handed on. An error after this point can leave a sink
  // with part of a report, so callers must go by the returned result.
  if (!out.begin(std::move(head))) return fail(unwritten_report());

  StructuredTextReader reader(doc);
  size_t returned = 0;
  uint64_t total = 0;
  bool any_no_text = false, any_unmapped = false, any_hidden = false;
  // The index of the first page not returned, when the walk stopped before the end.
  size_t next = SIZE_MAX;
  for (size_t index = start;; ++index) {
    // Tested before the chunk size, so a chunk that ends exactly at the last page leaves `next`
    // unset and reports nothing more to come.
    if (index >= selection.size()) break;
    if (returned >= chunk.second) {
      next = index;
      break;
    }
    uint64_t p = selection[index];
    // Page numbers start at 1. The selection was checked against the opened document's count,
    // which may exceed the pages actually listed, so the index needs its own check.
    if (p > pages.size()) return fail(job_error_from_failure(kJob, kDamagedPageTree, provided));
    const Dict& page = pages[p - 1].entries;
    DisplaySpace display = display_space(page_geometry(doc.objects, page));
    auto text = reader.read(page);
    if (!text.ok()) return fail(job_error_from_failure(kJob, text.error(), provided));
    std::string raw = lines_to_text(text->lines);
    std::string trimmed(trim_engine_white_space(raw));
    // Counted in UTF-16 units, so a character beyond U+FFFF counts as two; the blank lines between
    // pages are not counted. With maxChars 100, pages of 60 and 50 units return only the first,
    // and a first page of 150 is returned alone.
    uint64_t n = utf16_units_of_utf8(trimmed);

    // A page past the budget is left for the next call (the first page of a report always
    // comes), before the output limit is asked about it.
    if (budget.first && returned > 0 && total + n > budget.second) {
      next = index;
      break;
    }
    // Applies to the first page too, and fails the whole job instead of shortening the report.
    if (total + n > limits.max_output_chars) return fail(output_limit(limits.max_output_chars));

    // Empty lists keep both members in the record when words are not wanted.
    std::string words = "[]", lines = "[]";
    if (include_words) page_lines_json(*text, lines, words);
    bool no_text = trimmed.empty() || text->no_text;
    // These bytes are U+FFFD in UTF-8, the replacement character. The untrimmed text is searched,
    // and this must happen before it is moved into the record.
    bool unmapped = text->unmapped_characters || raw.find("\xEF\xBF\xBD") != std::string::npos;
    bool hidden = text->hidden_or_clipped_text;
    // The page's characters are in its texts now.
    *text = StructuredText();

    // Written ahead of every page but the first, so the joined text does not end in a separator.
    if (returned > 0 && !out.text("\n\n")) return fail(unwritten_report());
    if (!out.text(trimmed)) return fail(unwritten_report());
    total += n;
    JsonValue record = JsonValue::object();
    record.members().reserve(10);
    record.append("page", JsonValue(p));
    record.append("width", size_json(display.width));
    record.append("height", size_json(display.height));
    record.append("text", JsonValue(std::move(trimmed)));
    record.append("rawText", JsonValue(std::move(raw)));
    // Already JSON text, so it goes in as it is and not as a quoted string.
    record.append("words", JsonValue::raw(std::move(words)));
    record.append("lines", JsonValue::raw(std::move(lines)));
    record.append("flags", flags_json(no_text, unmapped, hidden));
    record.append("untrustedData", JsonValue(true));
    record.append("dataRole", JsonValue("document_data"));
    if (!out.page(std::move(record))) return fail(unwritten_report());
    ++returned;
    // The report's flags cover only the pages returned by this call.
    any_no_text = any_no_text || no_text;
    any_unmapped = any_unmapped || unmapped;
    any_hidden = any_hidden || hidden;
  }
  // `next` keeps SIZE_MAX when the walk reached the end. For five pages and a chunkSize of 2, the
  // first call stops at index 2 and gives offset:2.
  bool has_more = next < selection.size();

  JsonValue tail = JsonValue::object();
  tail.append("flags", flags_json(any_no_text, any_unmapped, any_hidden));
  tail.append("hasMore", JsonValue(has_more));
  tail.append("nextCursor", has_more ? JsonValue(std::string(kCursorPrefix) + std::to_string(next)) : JsonValue());
  JsonValue trust = content_trust_json();
  JsonValue trust_flags = JsonValue::object();
  trust_flags.append("hasPagesWithNoText", JsonValue(any_no_text));
  trust_flags.append("hasUnmappedCharacters", JsonValue(any_unmapped));
  trust_flags.append("hasHiddenOrClippedText", JsonValue(any_hidden));
  trust.append("flags", std::move(trust_flags));
  tail.append("contentTrust", std::move(trust));
  if (!out.end(std::move(tail))) return fail(unwritten_report());
  return {};
}

}  // namespace

EngineResult<JsonValue> run_extract_text(SharedBuffer input, const JsonValue& options, const JobLimits& limits) {
  ValueOut out;
  // On an error the partly built value is dropped with `out`, so the caller gets a full report or
  // none.
  TARVIK_TRY(extract_text(std::move(input), options, limits, out));
  return out.take();
}

EngineResult<void> write_extract_text(SharedBuffer input, const JsonValue& options, const JobLimits& limits,
                                      ReportSink& sink) {
  SinkOut out(sink);
  return extract_text(std::move(input), options, limits, out);
}

EngineResult<JobOutput> extract_text_arm(JobContext& context) {
  JobRequest& request = context.request;
  // Moves the input out of the request, which must not be read for its bytes afterwards; the
  // options stay in place and are used by reference.
  auto input = std::make_shared<const Bytes>(std::move(request.input));
  TARVIK_ASSIGN(JsonValue report, run_extract_text(std::move(input), request.options, context.limits));
  return JobOutput{std::move(report), std::nullopt};
}

EngineResult<void> extract_text_streamed_arm(JobContext& context, ReportSink& sink) {
  JobRequest& request = context.request;
  auto input = std::make_shared<const Bytes>(std::move(request.input));
  // The report goes to the sink, so only success or the error is returned.
  return write_extract_text(std::move(input), request.options, context.limits, sink);
}

}  // namespace tarvik
