/*
 * Exercises PDF redaction from two sides: RedactOperation stepped by hand through start, step and
 * finish, and run_worker_redaction, which goes through the phases itself and reports them to
 * hooks. Both tests feed small PDFs built in memory by two_pages and marks given as JSON. The
 * Liberation fonts are read from disk once and shared, and both tests are skipped when the regular
 * sans face is absent. The checks cover the order of steps and events as well as the results, so a
 * change in the number of passes shows up here.
 */
#include "redaction_worker/redaction_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "assets/assets.h"
#include "parser/load.h"
#include "testing/objects.h"
#include "testing/testing.h"

namespace tarvik {
namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/liberation2";

StandardFonts& liberation() {
  // The lambda runs on the first call and later calls reuse its result. The object is never
  // deleted, so references to it stay good until the process ends.
  static StandardFonts* fonts = [] {
    auto* f = new StandardFonts();
    for (std::string_view name : kStandardFontFiles) {
      std::ifstream in(std::string(kFontDir) + "/" + std::string(name), std::ios::binary);
      // A face that is not installed is left out and the rest still load; the tests themselves
      // check for one file only.
      if (!in) continue;
      Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      f->put(standard_font_asset_name(name), std::move(bytes));
    }
    return f;
  }();
  return *fonts;
}

// Two pages of Helvetica text; `extra` goes into page 1's content after its text.
Bytes two_pages(const std::string& extra = "") {
  // The text starts at x 72 on baseline 700, so a mark with a left edge of 71 and a height from
  // 696 to 712 covers the start of the line.
  std::string one = "BT /F1 12 Tf 72 700 Td (Zanzibar is here) Tj ET\n" + extra;
  std::string two = "BT /F1 12 Tf 72 700 Td (Quux stays too) Tj ET\n";
  // Each stream's Length counts the content alone; the newline put before endstream is not part of
  // it. Both pages share font object 5.
  return testing::pdf_from({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
       "/Contents 6 0 R >>"},
      {4,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
       "/Contents 7 0 R >>"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {6, "<< /Length " + std::to_string(one.size()) + " >>\nstream\n" + one + "\nendstream"},
      {7, "<< /Length " + std::to_string(two.size()) + " >>\nstream\n" + two + "\nendstream"},
  });
}

JsonValue marks(const std::string& json) { return testing::parse_json(json); }

TEST(RedactOperation, SteppedPassByPass) {
  if (!std::filesystem::exists(std::string(kFontDir) + "/LiberationSans-Regular.ttf"))
    GTEST_SKIP() << "the Liberation fonts are not installed";
  Bytes pdf = two_pages();
  // Page 2 is marked before page 1 on purpose: the expected pages and boxes below follow the order
  // of the marks, not of the document.
  JsonValue regions = marks(R"([{"page":2,"rect":[71,696,100,712]},{"page":1,"rect":[71,696,128,712]}])");
  for (const char* fallback : {"none", "rasterise"}) {
    SCOPED_TRACE(fallback);
    redaction::RedactRequest request;
    request.fallback = fallback;
    request.fonts = &liberation();
    auto started = redaction::RedactOperation::start(ByteView(pdf), regions, request);
    ASSERT_TRUE(started.ok()) << started.error().message;
    redaction::RedactOperation op = std::move(started).value();
    EXPECT_EQ(op.total(), 2u);
    std::vector<uint64_t> pages;
    size_t steps = 0;
    while (!op.done()) {
      auto stepped = op.step();
      ASSERT_TRUE(stepped.ok()) << stepped.error().message;
      // A step that finishes no page succeeds with an empty value, so steps can outnumber pages:
      // with "none", 5 steps yield 2 pages.
      if (*stepped) pages.push_back((*stepped)->page);
      // Ends the test if done() never turns true, instead of looping for ever.
      ASSERT_LT(++steps, 10u);
    }
    // The exact path's passes (clean-up, admission, fonts and leaks) around its pages.
    EXPECT_EQ(steps, std::string(fallback) == "none" ? 5u : 2u);
    EXPECT_EQ(pages, (std::vector<uint64_t>{2, 1}));
    auto finished = op.finish();
    ASSERT_TRUE(finished.ok()) << finished.error().message;
    EXPECT_TRUE(load_document(ByteView(finished->bytes)).ok());
    ASSERT_EQ(finished->boxes.size(), 2u);
    EXPECT_EQ(finished->boxes[0].page, 2u);
    // Once finished, the operation is over.
    auto again = op.step();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "This redaction has already ended.");
  }
  // A failed step ends the operation too; dropping one midway releases it (the sanitizer
  // build checks for leaks).
  redaction::RedactRequest request;
  auto started = redaction::RedactOperation::start(ByteView(pdf), regions, request);
  ASSERT_TRUE(started.ok());
  redaction::RedactOperation half = std::move(started).value();
  ASSERT_TRUE(half.step().ok());
  // done() has not been reached, so finish must give an error and not a partly redacted file.
  auto early = half.finish();
  ASSERT_FALSE(early.ok());
}

TEST(WorkerRedaction, PhasesAndFallback) {
  if (!std::filesystem::exists(std::string(kFontDir) + "/LiberationSans-Regular.ttf"))
    GTEST_SKIP() << "the Liberation fonts are not installed";
  struct Case {
    const char* name;
    Bytes pdf;
    std::vector<std::string> events;
    std::string fallback;
  };
  // A filtered inline image: the exact path does not normalise it, the rasterise path draws it.
  std::string inline_image = "q 20 0 0 20 300 300 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /AHx ID 00FF00FF> EI Q\n";
  // The image has 2 x 2 samples of 8 bits, hence 4 bytes or 8 hex digits. It is drawn from 300 to
  // 320 on both axes, well away from the mark, so its mere presence on the page causes the
  // fallback.
  std::vector<Case> cases = {
      {"plain", two_pages(), {"removing", "progress 1", "checking", "verdict verified"}, "none"},
      {"inline image",
       two_pages(inline_image),
       {"removing", "fallback PDF_UNSUPPORTED", "removing", "progress 1", "checking", "verdict verified"},
       "rasterise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hooks below append to this one list, which lets a single comparison check the order
    // across phases, progress, fallback and verdict.
    std::vector<std::string> events;
    WorkerRedactionHooks hooks;
    hooks.on_phase = [&](const char* phase) { events.push_back(phase); };
    hooks.on_progress = [&](const redaction::RedactProgress& p) {
      events.push_back("progress " + std::to_string(p.page));
    };
    hooks.on_verdict = [&](const std::string& v) { events.push_back("verdict " + v); };
    hooks.on_fallback = [&](const std::string& code, const std::string& verdict) {
      // Code and verdict are joined without a space, so the expected entry matches only if the
      // verdict adds no text.
      events.push_back("fallback " + code + verdict);
    };
    WorkerRedactionOptions options;
    options.fonts = &liberation();
    auto answer =
        run_worker_redaction(ByteView(c.pdf), marks(R"([{"page":1,"rect":[71,696,128,712]}])"), options, hooks);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(answer->fallback, c.fallback);
    EXPECT_EQ(answer->proof.verdict, "verified");
    EXPECT_FALSE(answer->proof.html.empty());
  }
  // A refusal that is not about the PDF's content is the answer: no second attempt.
  std::vector<std::string> phases;
  WorkerRedactionHooks hooks;
  hooks.on_phase = [&](const char* phase) { phases.push_back(phase); };
  // The document has two pages, so a mark on page 3 is refused. The first phase has been announced
  // by then, which is why one event is still expected.
  auto refused = run_worker_redaction(ByteView(two_pages()), marks(R"([{"page":3,"rect":[0,0,10,10]}])"), {}, hooks);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "INVALID_REGION");
  EXPECT_EQ(phases, std::vector<std::string>{"removing"});
}

}  // namespace
}  // namespace tarvik
