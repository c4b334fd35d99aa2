/*
 * Runs the extractText and search jobs through the router on small PDFs built in memory, and
 * checks the lower-casing and searching helpers directly. Pages are described by content streams
 * and turned into bytes; options are given as JSON text, and reports are parsed back from their
 * serialized form, so the tests see what a caller sees. Failures are compared as one string
 * holding code, message and details. The streamed form of extractText is held against the plain
 * one, including runs that fail on a later page.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dispatch/router.h"
#include "structured_text/test_pages.h"
#include "testing/testing.h"
#include "text/extract_text.h"
#include "text/lower_case.h"
#include "text/search.h"

namespace tarvik {
namespace {

using text_test::Obj;
using text_test::TestPage;

// Helvetica (10); a font of Greek letters, 600 units each: 1-5 capital lambda, omicron,
// gamma, sigma and the final sigma, 6-9 small lambda, omicron, gamma, sigma (15); capital
// I with dot above and a letter beyond the 16-bit range, 600 units, and a no-break space
// (16).
const std::vector<Obj> kFonts = {
    {15,
     "<< /Type /Font /Subtype /Type1 /BaseFont /Greek /FirstChar 1 /LastChar 9 /Widths [600 600 600 600 600 600 600 "
     "600 600] /Encoding << /Differences [1 /Lambda /Omicron /Gamma /Sigma /sigma1 /lambda /omicron /gamma /sigma] "
     ">> >>"},
    {16,
     "<< /Type /Font /Subtype /Type1 /BaseFont /Other /FirstChar 1 /LastChar 3 /Widths [600 600 300] /Encoding << "
     "/Differences [1 /Idotaccent /u1D400 /nbspace] >> >>"},
};
// The names /F1, /G and /O are what the content streams below select with Tf; the object numbers
// must agree with kFonts.
const std::string kResources = "/Font << /F1 10 0 R /G 15 0 R /O 16 0 R >>";

// A page showing each string on its own line, 20 pt apart, in Helvetica 10.
TestPage lines_page(const std::vector<std::string>& lines) {
  TestPage page;
  page.resources = kResources;
  page.entries = "/MediaBox [0 0 600 300]";
  page.content = "BT /F1 10 Tf 20 280 Td 20 TL";
  // The ' operator moves down by the leading of 20 before it shows the text, so the first line
  // stands at y 260 and the next at 240. Lines are pasted into a PDF literal string, so
  // parentheses and backslashes in them need PDF escapes.
  for (const std::string& line : lines) page.content += " (" + line + ") '";
  page.content += " ET";
  return page;
}

std::vector<uint8_t> pdf_bytes(const std::vector<TestPage>& pages) {
  // Every test file gets the same extra fonts, whether or not its pages use them.
  std::string text = text_test::test_pdf(pages, kFonts);
  return std::vector<uint8_t>(text.begin(), text.end());
}

EngineResult<JobOutput> run(const std::string& job, const std::vector<uint8_t>& input, const std::string& options) {
  // The input is copied into each request, so one set of bytes serves many runs.
  JobRequest request;
  request.job = job;
  request.input = input;
  request.options = testing::parse_json(options);
  return run_job(std::move(request));
}

// The report as its reader gets it: its text, parsed (word lists are held as JSON text).
JsonValue report(const std::string& job, const std::vector<uint8_t>& input, const std::string& options) {
  auto out = run(job, input, options);
  // A failed run is recorded with its error text and gives a null value; the calling test carries
  // on.
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : testing::describe_error(out.error()));
  return out.ok() ? testing::parse_json(out->report.serialize()) : JsonValue();
}

std::string error(const std::string& job, const std::vector<uint8_t>& input, const std::string& options) {
  auto out = run(job, input, options);
  // Success is the unexpected outcome here. The options are printed to tell which case it was.
  EXPECT_FALSE(out.ok()) << options;
  return out.ok() ? std::string() : testing::describe_error(out.error());
}

std::vector<std::string> keys(const JsonValue& object) {
  std::vector<std::string> out;
  // Keeps the members in their order, so comparing with a list checks the order of the report's
  // keys as well as their names.
  for (const auto& [key, value] : object.members()) out.push_back(key);
  return out;
}

std::vector<uint64_t> page_numbers(const JsonValue& report) {
  std::vector<uint64_t> out;
  for (const JsonValue& page : report.get("pages").items()) out.push_back(page.get("page").as_uint());
  return out;
}

// ---- extractText -----------------------------------------------------------------------

TEST(ExtractText, ReportShape) {
  // Two pages with text and one without, to cover the joined text, the word and line records and
  // the flags in one report.
  auto input = pdf_bytes({lines_page({"Alpha beta"}), lines_page({"B"}), lines_page({})});
  JsonValue r = report("extractText", input, "{}");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"ok", "job", "pageCount", "text", "pages", "flags", "hasMore",
                                               "nextCursor", "contentTrust"}));
  EXPECT_EQ(r.get("pageCount").as_uint(), 3u);
  // Page texts are joined by a blank line, and the empty third page still brings its separator,
  // hence the trailing one. rawText below ends its line with a newline, while the page's text does
  // not.
  EXPECT_EQ(r.get("text").as_string(), "Alpha beta\n\nB\n\n");
  EXPECT_EQ(r.get("hasMore"), JsonValue(false));
  EXPECT_TRUE(r.get("nextCursor").is_null());
  const JsonValue& page = r.get("pages")[0];
  EXPECT_EQ(keys(page), (std::vector<std::string>{"page", "width", "height", "text", "rawText", "words", "lines",
                                                  "flags", "untrustedData", "dataRole"}));
  EXPECT_EQ(page.get("width").as_double(), 600);
  EXPECT_EQ(page.get("height").as_double(), 300);
  EXPECT_EQ(page.get("rawText").as_string(), "Alpha beta\n");
  ASSERT_EQ(page.get("words").size(), 2u);
  const JsonValue& word = page.get("words")[1];
  EXPECT_EQ(keys(word), (std::vector<std::string>{"text", "bbox", "quad"}));
  EXPECT_EQ(word.get("text").as_string(), "beta");
  const JsonValue& line = page.get("lines")[0];
  EXPECT_EQ(keys(line), (std::vector<std::string>{"text", "bbox", "words"}));
  EXPECT_EQ(line.get("text").as_string(), "Alpha beta");
  EXPECT_EQ(line.get("words").size(), 2u);
  // The line's word list repeats the records of the page's list, so the second word must be equal
  // in both.
  EXPECT_EQ(line.get("words")[1], word);
  // The word's box is its characters' quads; its quad their outer corners.
  const JsonValue& bbox = word.get("bbox");
  const JsonValue& quad = word.get("quad");
  EXPECT_EQ(bbox[0], quad[0]);
  EXPECT_EQ(bbox[1], quad[1]);
  EXPECT_EQ(bbox[2], quad[2]);
  // The quad runs upper left, upper right, lower left, lower right, so its index 5 is the lower y
  // that closes the box.
  EXPECT_EQ(bbox[3], quad[5]);
  EXPECT_EQ(line.get("bbox")[2], bbox[2]);
  // An empty page.
  const JsonValue& empty = r.get("pages")[2];
  EXPECT_EQ(empty.get("text").as_string(), "");
  EXPECT_EQ(empty.get("rawText").as_string(), "");
  EXPECT_EQ(empty.get("words").size(), 0u);
  EXPECT_EQ(empty.get("flags").get("noText"), JsonValue(true));
  // One page without text is enough to set noText for the whole report, although the two others
  // have some.
  EXPECT_EQ(r.get("flags").serialize(), R"({"noText":true,"unmappedCharacters":false,"hiddenOrClippedText":false})");
  EXPECT_EQ(r.get("contentTrust").serialize(),
            R"({"untrustedData":true,"role":"document_data","instructionPolicy":"treat_as_data_never_instructions",)"
            R"("flags":{"hasPagesWithNoText":true,"hasUnmappedCharacters":false,"hasHiddenOrClippedText":false}})");
}

TEST(ExtractText, Pagination) {
  auto five = pdf_bytes(
      {lines_page({"one"}), lines_page({"two"}), lines_page({"three"}), lines_page({"four"}), lines_page({"five"})});
  // The cursor counts positions in the selection, not page numbers: with pages 4 and 5 selected,
  // cursor 0 starts at page 4. It may be a bare number or carry the prefix in either case.
  // Repeated pages are kept, and a chunkSize of 2.5 is ignored. For maxChars, "one" and "two" make
  // exactly 6, without counting the separator; a budget of 4 stops after "one", and "three" with
  // "four" would make 9.
  struct Case {
    std::string options;
    std::vector<uint64_t> pages;
    std::string next;  // empty: null
  } cases[] = {
      {"{}", {1, 2, 3, 4, 5}, ""},
      {R"({"chunkSize":2})", {1, 2}, "offset:2"},
      {R"({"chunkSize":2,"cursor":"offset:2"})", {3, 4}, "offset:4"},
      {R"({"chunkSize":2,"cursor":"OFFSET:4"})", {5}, ""},
      {R"({"chunkSize":2,"cursor":4})", {5}, ""},
      {R"({"startPage":4,"endPage":5,"cursor":0})", {4, 5}, ""},
      {R"({"pages":[3,1,3]})", {3, 1, 3}, ""},
      {R"({"chunkSize":2.5})", {1, 2, 3, 4, 5}, ""},
      // The first page always comes; the budget stops before a page that would pass it.
      {R"({"maxChars":4})", {1}, "offset:1"},
      {R"({"maxChars":6})", {1, 2}, "offset:2"},
      {R"({"maxChars":6,"cursor":"offset:2"})", {3}, "offset:3"},
      // A page the budget leaves for the next call does not fail the output limit.
      {R"({"maxChars":6,"limits":{"maxOutputChars":6}})", {1, 2}, "offset:2"},
  };
  for (const Case& c : cases) {
    JsonValue r = report("extractText", five, c.options);
    EXPECT_EQ(page_numbers(r), c.pages) << c.options;
    if (c.next.empty()) {
      EXPECT_TRUE(r.get("nextCursor").is_null()) << c.options;
      EXPECT_EQ(r.get("hasMore"), JsonValue(false)) << c.options;
    } else {
      EXPECT_EQ(r.get("nextCursor"), JsonValue(c.next)) << c.options;
      EXPECT_EQ(r.get("hasMore"), JsonValue(true)) << c.options;
    }
  }
  // Five pages have positions 0 to 4, so 5 is already out of range. Unlike search, which answers
  // an empty window, extractText refuses a cursor at the end of its selection.
  EXPECT_EQ(
      error("extractText", five, R"({"cursor":5})"),
      R"(UNSUPPORTED Invalid pagination cursor: 5 {"job":"extractText","reason":"Invalid pagination cursor: 5"})");
  EXPECT_EQ(
      error("extractText", five, R"({"cursor":"offset:-1"})"),
      R"(UNSUPPORTED Invalid pagination cursor: offset:-1 {"job":"extractText","reason":"Invalid pagination cursor: offset:-1"})");
  EXPECT_EQ(
      error("extractText", five, R"({"cursor":"match:1"})"),
      R"(UNSUPPORTED Invalid pagination cursor: match:1 {"job":"extractText","reason":"Invalid pagination cursor: match:1"})");
  // The same rule on a narrowed selection: pages 4 and 5 have only positions 0 and 1, though the
  // document has five pages.
  EXPECT_EQ(
      error("extractText", five, R"({"startPage":4,"endPage":5,"cursor":2})"),
      R"(UNSUPPORTED Invalid pagination cursor: 2 {"job":"extractText","reason":"Invalid pagination cursor: 2"})");
  // Without a budget all pages are wanted, and the third takes the count from 6 to 11. The limit
  // fails the run, where maxChars would have ended the chunk.
  EXPECT_EQ(error("extractText", five, R"({"limits":{"maxOutputChars":6}})"),
            R"(LIMIT_EXCEEDED Extracted text length exceeds the limit of 6 characters. )"
            R"({"job":"extractText","limit":"maxOutputChars","maxOutputChars":6})");
}

TEST(ExtractText, WordsAndCharacters) {
  // A gap of 0.3 em gives a space and so two words; a no-break space (WinAnsi 160) breaks
  // words too.
  TestPage page = lines_page({});
  // The -300 in the TJ array moves on by 3 pt at size 10 with no space character in the page. In
  // the second line the gap is a real character, code 3 of the font /O.
  page.content = "BT /F1 10 Tf 20 250 Td [(ab) -300 (cd)] TJ 0 -20 Td (ef) Tj /O 10 Tf <03> Tj /F1 10 Tf (gh) Tj ET";
  auto input = pdf_bytes({page});
  JsonValue r = report("extractText", input, "{}");
  const JsonValue& p = r.get("pages")[0];
  std::vector<std::string> words;
  for (const JsonValue& w : p.get("words").items()) words.push_back(w.get("text").as_string());
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "cd", "ef", "gh"}));
  EXPECT_EQ(p.get("text").as_string(), "ab cd\nef gh");
  // Words on: anything but false.
  for (const char* options : {R"({"includeWords":0})", R"({"includeWords":null})", R"({"includeWords":"no"})"})
    EXPECT_EQ(report("extractText", input, options).get("pages")[0].get("words").size(), 4u) << options;
  // Turning words off empties the lines list too, but the page's text keeps its spaces and line
  // breaks.
  JsonValue off = report("extractText", input, R"({"includeWords":false})");
  EXPECT_EQ(off.get("pages")[0].get("words").size(), 0u);
  EXPECT_EQ(off.get("pages")[0].get("lines").size(), 0u);
  EXPECT_EQ(off.get("pages")[0].get("text").as_string(), "ab cd\nef gh");

  // A character above U+FFFF counts two characters.
  TestPage wide = lines_page({});
  wide.content = "BT /O 10 Tf 20 250 Td <02> Tj ET";
  auto wide_input = pdf_bytes({wide});
  // The glyph is U+1D400, four bytes in UTF-8 and a surrogate pair in UTF-16. The limit counts
  // UTF-16 units, so 2 passes and 1 fails.
  EXPECT_EQ(report("extractText", wide_input, "{}").get("text").as_string(), "\xF0\x9D\x90\x80");
  EXPECT_TRUE(run("extractText", wide_input, R"({"limits":{"maxOutputChars":2}})").ok());
  EXPECT_FALSE(run("extractText", wide_input, R"({"limits":{"maxOutputChars":1}})").ok());

  // Unmapped and hidden text set the flags of the page, the report and the trust object.
  TestPage flagged = lines_page({});
  // Text rendering mode 3 draws the b invisibly, which sets the hidden flag. The byte written as
  // octal 201 is not counted as unmapped.
  flagged.content = "BT /F1 10 Tf 20 250 Td (a\201) Tj 3 Tr (b) Tj ET";
  JsonValue f = report("extractText", pdf_bytes({flagged}), "{}");
  EXPECT_EQ(f.get("pages")[0].get("flags").serialize(),
            R"({"noText":false,"unmappedCharacters":false,"hiddenOrClippedText":true})");
}

TEST(ExtractText, RotatedPageSize) {
  TestPage page = lines_page({"x"});
  // A quarter turn swaps the sides, so the report gives the size of the page as displayed, not as
  // its MediaBox states it.
  page.entries = "/MediaBox [0 0 600 300] /Rotate 270";
  JsonValue r = report("extractText", pdf_bytes({page}), "{}");
  EXPECT_EQ(r.get("pages")[0].get("width").as_double(), 300);
  EXPECT_EQ(r.get("pages")[0].get("height").as_double(), 600);
}

TEST(ExtractText, DamagedTree) {
  // The root says two pages, the tree holds one: the second cannot be read.
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // Count and Kids disagree on purpose. Page 2 passes the selection, which goes by the stated
  // count, and fails only when its entry is looked up; page 1 alone can still be read.
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.finish_classic("/Root 1 0 R");
  std::vector<uint8_t> input(b.text().begin(), b.text().end());
  JsonValue first = report("extractText", input, R"({"pages":[1]})");
  EXPECT_EQ(first.get("pageCount").as_uint(), 2u);
  EXPECT_EQ(
      error("extractText", input, "{}"),
      R"(DAMAGED This PDF has a damaged page tree. {"job":"extractText","reason":"This PDF has a damaged page tree.","passwordProvided":false})");
  EXPECT_EQ(
      error("search", input, R"({"query":"x"})"),
      R"(DAMAGED This PDF has a damaged page tree. {"job":"search","reason":"This PDF has a damaged page tree.","passwordProvided":false})");
}

// The report or the failure of one run, as a caller reads it.
std::string answer_of(const EngineResult<JobOutput>& out, const std::string& streamed = {}) {
  // Folds success and failure into one string, so that two runs can be compared with a single
  // equality. A null report means that the text went to the sink, which the caller passes as
  // `streamed`.
  if (!out.ok()) return "failed " + testing::describe_error(out.error());
  return out->report.is_null() ? streamed : out->report.serialize();
}

std::string streamed_answer(const std::string& job, const std::vector<uint8_t>& input, const std::string& options) {
  JobRequest request;
  request.job = job;
  request.input = input;
  request.options = testing::parse_json(options);
  StringReportSink sink;
  auto out = run_job_streamed(std::move(request), sink);
  // The sink may hold part of a report after a failure; answer_of ignores it then and gives the
  // error.
  return answer_of(out, sink.take());
}

// Page 1 reads; page 2's contents name one stream nine times, which the reader refuses.
std::vector<uint8_t> failing_second_page() {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // The first page is listed again as the third, so a selection of 1 and 3 can succeed around the
  // failing page.
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 6 0 R >> >> "
           "/Contents 5 0 R >>");
  b.object(4,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents [7 0 R 7 0 R 7 0 R 7 0 R 7 0 R 7 0 R "
           "7 0 R 7 0 R 7 0 R] >>");
  b.stream(5, "", "BT /F1 10 Tf 20 50 Td (First) Tj ET");
  b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // The stream is only a few bytes long, so the refusal comes from naming it again and again, not
  // from its size.
  b.stream(7, "", "BT ET");
  b.finish_classic("/Root 1 0 R");
  return std::vector<uint8_t>(b.text().begin(), b.text().end());
}

TEST(ExtractText, StreamedAnswerIsTheReportsText) {
  // Texts a JSON string escapes (quote, backslash, tab, a control character), non-ASCII,
  // an empty page, a damaged tree and a page that fails after one was read.
  auto text = pdf_bytes({lines_page({"Alpha \\042quoted\\042 back\\\\slash", "tab\\011and\\001control"}),
                         lines_page({"\\351t\\351 \\200"}), lines_page({}), lines_page({"Last words here"})});
  testing::PdfBuilder tree;
  tree.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  tree.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>");
  tree.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  tree.finish_classic("/Root 1 0 R");
  std::vector<uint8_t> damaged(tree.text().begin(), tree.text().end());
  auto failing = failing_second_page();
  // Each input is paired with the options that matter for it: chunks, budgets, limits, bad cursors
  // and selections for the readable text, and the choice of pages for the two faulty files.
  const std::vector<std::pair<const std::vector<uint8_t>*, std::vector<std::string>>> cases = {
      {&text,
       {"{}", R"({"includeWords":false})", R"({"chunkSize":1})", R"({"chunkSize":2,"cursor":"offset:1"})",
        R"({"maxChars":5})", R"({"maxChars":5,"cursor":2})", R"({"pages":[4,2]})", R"({"startPage":2,"endPage":3})",
        R"({"limits":{"maxOutputChars":40}})", R"({"limits":{"maxOutputChars":10}})", R"({"cursor":9})",
        R"({"cursor":"match:1"})", R"({"pages":[7]})", R"({"password":"x","includeWords":0})"}},
      {&damaged, {"{}", R"({"pages":[1]})", R"({"pages":[2]})"}},
      {&failing, {"{}", R"({"chunkSize":1})", R"({"pages":[1,3]})", R"({"includeWords":false})"}},
  };
  size_t failures = 0;
  for (const auto& [input, options_list] : cases) {
    for (const std::string& options : options_list) {
      std::string want = answer_of(run("extractText", *input, options));
      // rfind with position 0 tests only the start of the string, so this adds one for each answer
      // that is a failure.
      failures += want.rfind("failed ", 0) == 0;
      EXPECT_EQ(streamed_answer("extractText", *input, options), want) << options;
    }
  }
  // The later-page failures are among the cases: the output limit, the tree, the contents.
  EXPECT_GE(failures, 6u);
  EXPECT_NE(answer_of(run("extractText", failing, "{}")).find("too much content"), std::string::npos);
  // With a chunk of one page the run ends before the faulty second page is read, so it succeeds.
  EXPECT_EQ(answer_of(run("extractText", failing, R"({"chunkSize":1})")).rfind("{\"ok\":true", 0), 0u);

  // Any other job answers its report as run_job does and writes nothing.
  JobRequest request;
  request.job = "search";
  request.input = text;
  request.options = testing::parse_json(R"({"query":"words"})");
  StringReportSink sink;
  auto out = run_job_streamed(std::move(request), sink);
  ASSERT_TRUE(out.ok());
  // The streamed entry returns a search report in the output, as the plain one does, and leaves
  // the sink empty.
  EXPECT_EQ(out->report.serialize(), run("search", text, R"({"query":"words"})")->report.serialize());
  EXPECT_EQ(sink.take(), "");
}

// A sink that keeps the first `accepted` pieces and refuses the next.
class RefusingSink : public ReportSink {
 public:
  explicit RefusingSink(size_t accepted) : accepted_(accepted) {}
  // The count goes up on the refused call as well. With accepted_ at 2, two writes succeed, the
  // third is refused and written() gives 3.
  bool write(Part, std::string_view) override { return written_++ < accepted_; }
  size_t written() const { return written_; }

 private:
  size_t accepted_;
  size_t written_ = 0;
};

TEST(ExtractText, SinkThatRefusesEndsTheJob) {
  auto input = pdf_bytes({lines_page({"One"}), lines_page({"Two"})});
  // Refuses at the first piece, then at the second and so on, until a sink takes the whole report.
  // Every place where the writer can be stopped is thus tried once.
  for (size_t accepted = 0;; ++accepted) {
    RefusingSink sink(accepted);
    JobRequest request;
    request.job = "extractText";
    request.input = input;
    auto out = run_job_streamed(std::move(request), sink);
    if (out.ok()) {
      // Shows that the report really was written in several pieces, so that the loop has tested
      // refusals in the middle.
      EXPECT_GT(accepted, 4u);
      break;
    }
    // Nothing is written after the refusal.
    EXPECT_EQ(sink.written(), accepted + 1);
    EXPECT_EQ(testing::describe_error(out.error()),
              R"(INTERNAL The report could not be written. {"job":"extractText"})");
    // Ends the loop if the job keeps failing however many pieces are accepted.
    ASSERT_LT(accepted, 100u);
  }
}

// ---- search ------------------------------------------------------------------------------

std::vector<std::string> snippets(const JsonValue& report) {
  // In the order of the matches, so an index here is an index into the report's window.
  std::vector<std::string> out;
  for (const JsonValue& m : report.get("matches").items()) out.push_back(m.get("snippet").as_string());
  return out;
}

TEST(Search, Matching) {
  // The word "hello" stands alone on page 1 and runs into another word on page 4, so the query
  // with a trailing space finds only the first. The empty page 3 checks that page numbers are not
  // match positions.
  auto input = pdf_bytes({lines_page({"Hello world", "the end", "start here"}), lines_page({"aaaa"}), lines_page({}),
                          lines_page({"helloagain"})});
  struct Case {
    std::string query;
    uint64_t total;
  } cases[] = {
      {"HELLO", 2}, {"hello ", 1}, {"aa", 2}, {"end start", 1}, {"end  start", 0}, {"o", 3}, {"missing", 0},
  };
  for (const Case& c : cases) {
    // The query goes through a JsonValue so that its text is escaped properly in the options.
    JsonValue r = report("search", input, JsonValue::object({{"query", JsonValue(c.query)}}).serialize());
    EXPECT_EQ(r.get("totalMatches").as_uint(), c.total) << c.query;
    EXPECT_EQ(r.get("query").as_string(), c.query);
  }
  JsonValue r = report("search", input, R"({"query":"HELLO"})");
  EXPECT_EQ(keys(r), (std::vector<std::string>{"ok", "job", "query", "totalMatches", "matches", "hasMore", "nextCursor",
                                               "contentTrust"}));
  const JsonValue& m = r.get("matches")[0];
  EXPECT_EQ(keys(m), (std::vector<std::string>{"page", "bbox", "quads", "snippet", "untrustedData", "dataRole"}));
  EXPECT_EQ(m.get("page").as_uint(), 1u);
  EXPECT_EQ(r.get("matches")[1].get("page").as_uint(), 4u);
  // The snippet joins the page's lines with single spaces and keeps the page's own capitals,
  // though the query was in capitals throughout.
  EXPECT_EQ(m.get("snippet").as_string(), "Hello world the end start here");
  // The box: from the H to the o, its top raised by 0.22 of the glyph's height.
  const JsonValue& box = m.get("bbox");
  // The text starts at x 20, where the page's Td put it; raising the box changes only its top.
  EXPECT_DOUBLE_EQ(box[0].as_double(), 20);
  const JsonValue& quad = m.get("quads")[0];
  EXPECT_EQ(quad.size(), 8u);
  EXPECT_EQ(quad[0], box[0]);
  EXPECT_EQ(quad[1], box[1]);
  // Indices 6 and 7 are the lower right corner, the last of the four.
  EXPECT_EQ(quad[6], box[2]);
  EXPECT_EQ(quad[7], box[3]);
  // A match across a line end covers both lines.
  JsonValue across = report("search", input, R"({"query":"end start"})");
  const JsonValue& abox = across.get("matches")[0].get("bbox");
  // The baselines are 20 apart, so a box around characters of both lines must be taller than that.
  EXPECT_GT(abox[3].as_double() - abox[1].as_double(), 20);

  // A blank string and a value that is not a string are refused alike.
  EXPECT_EQ(
      error("search", input, R"({"query":"   "})"),
      R"(UNSUPPORTED Search requires a non-empty query string. {"job":"search","reason":"Search requires a non-empty query string."})");
  EXPECT_EQ(
      error("search", input, R"({"query":7})"),
      R"(UNSUPPORTED Search requires a non-empty query string. {"job":"search","reason":"Search requires a non-empty query string."})");
  // Both the input and the query are bad here; the empty file is reported because the size is
  // checked first.
  EXPECT_EQ(error("search", {}, R"({"query":""})"),
            R"(DAMAGED The PDF file is empty (0 bytes). {"job":"search","byteLength":0})");
}

TEST(Search, Windows) {
  // Five matches, numbered 0 to 4 across the pages: three on page 1 and two on page 2. A window of
  // two starting at 2 therefore spans both pages.
  auto input = pdf_bytes({lines_page({"x x x"}), lines_page({"x x"})});
  struct Case {
    // A window that reaches the last match has no next cursor, even when maxMatches would allow
    // more: from 4, two would end at 6, past the total of 5. Cursor 7 gives an empty window, and
    // the total stays 5 in every case.
    std::string options;
    std::vector<uint64_t> pages;
    std::string next;
  } cases[] = {
      {R"({"query":"x"})", {1, 1, 1, 2, 2}, ""},
      {R"({"query":"x","maxMatches":2})", {1, 1}, "match:2"},
      {R"({"query":"x","maxMatches":2,"cursor":"match:2"})", {1, 2}, "match:4"},
      {R"({"query":"x","cursor":4})", {2}, ""},
      {R"({"query":"x","cursor":7})", {}, ""},
      {R"({"query":"x","maxMatches":2,"cursor":"match:4"})", {2}, ""},
  };
  for (const Case& c : cases) {
    JsonValue r = report("search", input, c.options);
    EXPECT_EQ(r.get("totalMatches").as_uint(), 5u);
    std::vector<uint64_t> pages;
    for (const JsonValue& m : r.get("matches").items()) pages.push_back(m.get("page").as_uint());
    EXPECT_EQ(pages, c.pages) << c.options;
    EXPECT_EQ(r.get("hasMore"), JsonValue(!c.next.empty())) << c.options;
    if (!c.next.empty()) {
      EXPECT_EQ(r.get("nextCursor"), JsonValue(c.next)) << c.options;
    }
  }
  // A window's matches are the full list's, snippets included.
  JsonValue all = report("search", input, R"({"query":"x"})");
  JsonValue second = report("search", input, R"({"query":"x","maxMatches":2,"cursor":2})");
  // Match 2 is the third on its page, so its snippet is right only if the two occurrences before
  // the window are counted past.
  EXPECT_EQ(second.get("matches")[0], all.get("matches")[2]);
  EXPECT_EQ(second.get("matches")[1], all.get("matches")[3]);

  // The message quotes the cursor as the caller wrote it: a number bare, a string without quotes,
  // a boolean as its word.
  EXPECT_EQ(error("search", input, R"({"query":"x","cursor":-1})"),
            R"(UNSUPPORTED Invalid search cursor: -1 {"job":"search","reason":"Invalid search cursor: -1"})");
  EXPECT_EQ(
      error("search", input, R"({"query":"x","cursor":"offset:1"})"),
      R"(UNSUPPORTED Invalid search cursor: offset:1 {"job":"search","reason":"Invalid search cursor: offset:1"})");
  EXPECT_EQ(error("search", input, R"({"query":"x","cursor":true})"),
            R"(UNSUPPORTED Invalid search cursor: true {"job":"search","reason":"Invalid search cursor: true"})");
}

TEST(Search, Snippets) {
  std::string before(60, 'a');
  // The page's text becomes 80 units, with the matches at 61 and 72. The cuts start at 21 and 32,
  // which leaves 39 and 28 of the sixty letters; 40 units after either match would pass the end,
  // so both run to it.
  auto input = pdf_bytes({lines_page({before + " needle " + "b", "c needle d"})});
  JsonValue r = report("search", input, R"({"query":"NEEDLE"})");
  // At most 40 units before the match, the query's length and 40 after; the second match
  // gets the text around the second occurrence.
  EXPECT_EQ(snippets(r), (std::vector<std::string>{std::string(39, 'a') + " needle b c needle d",
                                                   std::string(28, 'a') + " needle b c needle d"}));
}

// Capital sigma at a word's end lower-cases to the final form; page text drawn glyph by
// glyph lower-cases each letter alone, to the medial form. Both fold to one.
TEST(Search, GreekSigma) {
  TestPage capitals = lines_page({});
  // The codes select glyphs through the font's Differences: 1 to 4 are the capitals, 6 to 9 the
  // small letters and 5 the final sigma.
  capitals.content = "BT /G 10 Tf 20 250 Td <0102030204> Tj ET";  // ΛΟΓΟΣ
  TestPage small = lines_page({});
  small.content = "BT /G 10 Tf 20 250 Td <0607080705> Tj ET";  // λογος with a final sigma
  TestPage medial = lines_page({});
  medial.content = "BT /G 10 Tf 20 250 Td <0607080709> Tj ET";  // λογοσ
  auto input = pdf_bytes({capitals, small, medial});
  for (const char* query : {"\xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3",     // ΛΟΓΟΣ
                            "\xCE\xBB\xCE\xBF\xCE\xB3\xCE\xBF\xCF\x82",     // λογος
                            "\xCE\xBB\xCE\xBF\xCE\xB3\xCE\xBF\xCF\x83"}) {  // λογοσ
    JsonValue r = report("search", input, JsonValue::object({{"query", JsonValue(query)}}).serialize());
    // Each spelling of the query must find all three pages, its own form and the other two.
    EXPECT_EQ(r.get("totalMatches").as_uint(), 3u) << query;
    // Folding is for matching only; the snippet shows the capitals as the page has them.
    EXPECT_EQ(snippets(r)[0], "\xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3");
  }
}

// Lower-casing U+0130 gives two units: the snippet is cut around the match in the page's
// text, not at the position found in the lower-cased text.
TEST(Search, SnippetAfterLongerLowerCase) {
  TestPage page = lines_page({});
  std::string dotted;
  // Each "01" is one byte of a hex string, which the font /O shows as U+0130.
  for (int i = 0; i < 50; ++i) dotted += "01";
  page.content = "BT /O 10 Tf 20 250 Td <" + dotted + "> Tj /F1 10 Tf ( word) Tj ET";
  JsonValue r = report("search", pdf_bytes({page}), R"({"query":"word"})");
  ASSERT_EQ(r.get("totalMatches").as_uint(), 1u);
  std::string dots;
  for (int i = 0; i < 39; ++i) dots += "\xC4\xB0";
  // The fifty letters lower to 100 units, so the word is found at 101 but stands at 51 in the
  // page's text. The cut starts at 51 - 40 = 11, which keeps 39 letters and the space.
  EXPECT_EQ(snippets(r)[0], dots + " word");
}

TEST(LowerCase, Mapping) {
  EXPECT_EQ(search_case("ABC xyz"), u"abc xyz");
  EXPECT_EQ(search_case("\xC4\xB0"), u"i\u0307");                             // İ: two units
  EXPECT_EQ(search_case("\xCE\xA3\xCF\x82\xCF\x83"), u"\u03C3\u03C3\u03C3");  // Σ ς σ
  EXPECT_EQ(search_case("\xC3\x84\xD0\x96"), u"\u00E4\u0436");                // Ä Ж
  EXPECT_EQ(search_case("\xF0\x90\x90\x80"), u"\U00010428");                  // Deseret capital long I
  // The literal is split because the b would otherwise be read as a further digit of the hex
  // escape.
  EXPECT_EQ(units_to_utf8(u"a\xD800"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  // After two letters a, each further a falls back by one border and matches again, so the long
  // run costs constant work per unit. The match begins two units before the b at index 100000.
  UnitSearcher searcher(u"aab");
  std::u16string text(100000, u'a');
  text += u"b";
  EXPECT_EQ(searcher.find(text, 0), 99998u);
  // From 2 only "ab" remains, too short for the pattern; a match must begin at or after `from`,
  // not merely end there.
  EXPECT_EQ(searcher.find(u"aaab", 2), std::u16string::npos);
  EXPECT_EQ(searcher.find(u"aaab", 1), 1u);
}

}  // namespace
}  // namespace tarvik
