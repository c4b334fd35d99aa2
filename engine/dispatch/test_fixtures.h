// Small documents and a job runner shared by this module's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto/security.h"
#include "dispatch/router.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"
#include "writer/writer.h"

namespace tarvik::dispatch_test {

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct FixtureOptions {
  // Not explicit, so a bare page count converts: fixture_pdf(3) builds three pages with the other
  // options at their defaults.
  FixtureOptions(int pages = 2, std::string count = {}, std::string catalog_extra = {},
                 std::vector<std::pair<uint32_t, std::string>> objects = {})
      : pages(pages), count(std::move(count)), catalog_extra(std::move(catalog_extra)), objects(std::move(objects)) {}
  int pages;
  std::string count;                                      // the root's Count; the real number when empty
  std::string catalog_extra;                              // further catalog entries
  std::vector<std::pair<uint32_t, std::string>> objects;  // further objects, numbered from 9000 on
};

// Pages 10.. under one Pages node (2), each with its own text content (from 5000).
inline Bytes fixture_pdf(const FixtureOptions& o = {}) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + o.catalog_extra + " >>");
  std::string kids;
  for (int i = 0; i < o.pages; ++i) kids += std::to_string(10 + i) + " 0 R ";
  // A given count goes in as raw text, so a test can make Count disagree with Kids or not be a
  // number at all.
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + (o.count.empty() ? std::to_string(o.pages) : o.count) +
                  " >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Page i is object 10 + i and its content 5000 + i. Up to 4000 pages the last content is 8999,
  // just below the further objects from 9000.
  for (int i = 0; i < o.pages; ++i) {
    b.object(10 + i,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> "
             "/Contents " +
                 std::to_string(5000 + i) + " 0 R >>");
  }
  // Nothing else written here refers to these objects; catalog_extra or another of them has to,
  // for the catalog to lead there.
  for (const auto& [number, body] : o.objects) b.object(number, body);
  for (int i = 0; i < o.pages; ++i) {
    std::string text;
    for (int line = 0; line < 4; ++line)
      text += "BT /F1 12 Tf 20 " + std::to_string(250 - 20 * line) + " Td (Page " + std::to_string(i + 1) + " line " +
              std::to_string(line) + " of the fixture) Tj ET\n";
    b.stream(5000 + i, "", text);
  }
  // The ID is fixed, so equal options give equal trailer entries from run to run.
  b.finish_classic(
      "/Root 1 0 R /Info << /Title (Fixture) >> "
      "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
  return bytes_of(b.text());
}

// The file written again under a new AES-256 handler.
inline Bytes encrypt(const Bytes& pdf, const std::string& user, const std::string& owner) {
  auto doc = load_document(ByteView(pdf));
  EXPECT_TRUE(doc.ok());
  auto setup = setup_aes256_encryption(user, owner, -4);
  EXPECT_TRUE(setup.ok());
  auto out = write_document(*doc, {.garbage_collect = true, .compress_streams = true, .compress_override = false},
                            WriteEncryption::new_handler(*setup));
  EXPECT_TRUE(out.ok());
  // A failed write has already failed the test; empty bytes let it carry on.
  return out.ok() ? *out : Bytes();
}

inline EngineResult<JobOutput> run(const std::string& job, const Bytes& input, std::string_view options = "{}") {
  JobRequest req;
  req.job = job;
  // Copied, because run_job consumes its request and the caller may use the same document again.
  req.input = input;
  auto parsed = json_parse(options);
  EXPECT_TRUE(parsed.ok()) << options;
  // Options that do not parse fail the test above, and the job still runs with an empty object.
  req.options = parsed.ok() ? std::move(parsed).value() : JsonValue::object();
  return run_job(std::move(req));
}

// "CODE message details" of a failure, or the report of a success.
inline std::string outcome(const EngineResult<JobOutput>& r) {
  // Only the report is shown; output bytes have to be checked separately.
  if (r.ok()) return r->report.serialize();
  return std::string(job_error_code_name(r.error().code)) + " " + r.error().message + " " +
         r.error().details.serialize() + (r.error().retryable ? " retryable" : "");
}

}  // namespace tarvik::dispatch_test
