// The repairDocument job as a whole: refusals, the choice of output, and the report.
#include <gtest/gtest.h>

#include "crypto/security.h"
#include "parser/load.h"
#include "platform/platform.h"
#include "repair/test_support.h"
#include "writer/writer.h"

namespace tarvik::repair_test {
namespace {

using testing::PdfBuilder;

EngineResult<JobOutput> run(const std::string& pdf, const std::string& options = "{}") {
  auto parsed = json_parse(options);
  EXPECT_TRUE(parsed.ok());
  return run_repair_document("repairDocument", buffer_of(pdf), *parsed, read_job_limits(*parsed));
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One page whose content is long and uncompressed: the rewrite compresses it.
std::string compressible() {
  std::string content;
  for (int i = 0; i < 200; ++i) content += "BT /F1 12 Tf 20 700 Td (the same line again and again) Tj ET\n";
  PdfBuilder b = one_page("", content);
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

// The table's entries zeroed (startxref still names its keyword).
std::string zeroed_table(std::string pdf) {
  const size_t xref = pdf.rfind("\nxref\n") + 5;
  const size_t trailer = pdf.find("trailer", xref);
  for (size_t i = xref; i < trailer; ++i) pdf[i] = '\0';
  return pdf;
}

TEST(RepairDocument, IntactFileComesBackUnchangedUnlessTheRewriteIsSmaller) {
  // An already small file: the rewrite is not smaller, so the input is returned.
  PdfBuilder b;
  b.object(1, "<<\n/Type /Catalog /Pages 2 0 R>>");
  b.object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
  b.object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>");
  b.finish_classic("/Root 1 0 R");
  const std::string small = b.text();
  auto r = run(small);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(text_of(*r->bytes), small);
  const JsonValue& report = r->report;
  EXPECT_EQ(report.get("changed").serialize(), "[]");
  EXPECT_EQ(report.get("report").get("changed").serialize(), "false");
  EXPECT_EQ(report.get("report").get("inputRepaired").serialize(), "false");
  EXPECT_EQ(report.get("repaired").serialize(), "[]");

  // A file the rewrite shrinks comes back rewritten, still with nothing repaired.
  const std::string big = compressible();
  auto w = run(big);
  ASSERT_TRUE(w.ok()) << w.error().message;
  EXPECT_LT(w->bytes->size(), big.size());
  EXPECT_EQ(w->report.get("changed").serialize(), "[]");
  EXPECT_EQ(w->report.get("report").get("changed").serialize(), "true");
  EXPECT_EQ(w->report.get("report").get("inputRepaired").serialize(), "false");
}

TEST(RepairDocument, DamagedFileAlwaysGivesTheWrittenFile) {
  PdfBuilder b;
  b.object(1, "<</Type/Catalog/Pages 2 0 R>>");
  b.object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
  b.object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>");
  b.finish_classic("/Root 1 0 R");
  const std::string damaged = zeroed_table(b.text());
  auto r = run(damaged);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_NE(text_of(*r->bytes), damaged);
  const JsonValue& report = r->report;
  EXPECT_EQ(report.get("report").get("inputRepaired").serialize(), "true");
  EXPECT_EQ(report.get("changed").serialize(), "[\"xref-table\"]");
  EXPECT_EQ(report.get("report").get("changed").serialize(), "true");
  // The written file reads back without recovery.
  auto reopened = load_document(ByteView(*r->bytes));
  ASSERT_TRUE(reopened.ok());
  EXPECT_FALSE(reopened->recovered || reopened->repaired);
}

TEST(RepairDocument, ReportShape) {
  auto r = run(zeroed_table(compressible()));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const JsonValue& report = r->report;
  std::string keys;
  for (const JsonMember& m : report.members()) keys += m.first + " ";
  EXPECT_EQ(keys,
            "ok job fileName mimeType pageCount changed dropped report repaired lost recovered retained knownLosses "
            "unknowns verification ");
  std::string inner;
  for (const JsonMember& m : report.get("report").members()) inner += m.first + " ";
  EXPECT_EQ(inner,
            "pageCount originalSize repairedSize changed inputRepaired repaired lost recovered retained knownLosses "
            "unknowns verification ");
  EXPECT_EQ(report.get("fileName").as_string(), "repaired.pdf");
  EXPECT_EQ(report.get("mimeType").as_string(), "application/pdf");
  EXPECT_EQ(report.get("unknowns").serialize(), "[]");
  EXPECT_EQ(report.get("report").get("unknowns").serialize(), "[]");
  EXPECT_EQ(report.get("verification").serialize(),
            "{\"verified\":true,\"reopened\":true,\"openedCleanly\":true,\"engineRenderedPages\":1,"
            "\"pageCountMatched\":true,\"textMatched\":true,\"extractedCharsBefore\":0,\"extractedCharsAfter\":0}");
  EXPECT_EQ(report.get("report").get("originalSize").as_uint(), zeroed_table(compressible()).size());
  EXPECT_EQ(report.get("report").get("repairedSize").as_uint(), r->bytes->size());
  EXPECT_EQ(report.get("recovered").serialize(), report.get("report").get("recovered").serialize());
}

TEST(RepairDocument, VerificationCountsThePageTexts) {
  // A damaged two-page file with text: both sides of the comparison read the same texts.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (uint32_t n : {4u, 6u}) {
    b.object(n,
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> "
             "/Contents " +
                 std::to_string(n + 1) + " 0 R >>");
  }
  b.stream(5, "", "BT /F1 12 Tf 20 250 Td (First page) Tj ET");
  b.stream(7, "", "BT /F1 12 Tf 20 250 Td (Second) Tj 0 -14 Td (page here) Tj ET");
  b.finish_classic("/Root 1 0 R");
  auto r = run(zeroed_table(b.text()));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const JsonValue& v = r->report.get("verification");
  EXPECT_EQ(v.get("extractedCharsBefore").as_uint(), 10u + 16u);
  EXPECT_EQ(v.get("extractedCharsAfter").as_uint(), 10u + 16u);
  EXPECT_EQ(v.get("textMatched").serialize(), "true");
  EXPECT_EQ(r->report.get("verification").serialize(), r->report.get("report").get("verification").serialize());
}

TEST(RepairDocument, PasswordOption) {
  const std::string pdf = sound_pdf();
  EXPECT_TRUE(run(pdf, R"({"password":""})").ok());
  auto refused = run(pdf, R"({"password":"secret"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, JobErrorCode::UNSUPPORTED);
  EXPECT_EQ(refused.error().message, "Encrypted or password-protected PDFs cannot be repaired.");
  EXPECT_EQ(refused.error().details.serialize(), R"({"job":"repairDocument","reason":"ENCRYPTED_PDF"})");
  // Refused before the input is looked at.
  auto empty_input =
      run_repair_document("repairDocument", buffer_of("not a pdf"), *json_parse(R"({"password":"x"})"), JobLimits{});
  EXPECT_EQ(empty_input.error().message, "Encrypted or password-protected PDFs cannot be repaired.");
  // The contract admits only text passwords.
  EXPECT_FALSE(run(pdf, R"({"password":5})").ok());
}

TEST(RepairDocument, EncryptedInputIsRefused) {
  auto doc = load_document(as_bytes(sound_pdf()));
  ASSERT_TRUE(doc.ok());
  auto setup = setup_aes256_encryption("", "owner", -4);
  ASSERT_TRUE(setup.ok());
  auto enc =
      write_document(*doc, {.garbage_collect = true, .compress_streams = true}, WriteEncryption::new_handler(*setup));
  ASSERT_TRUE(enc.ok());
  for (const std::string& options : {std::string("{}"), std::string(R"({"password":""})")}) {
    auto r = run(text_of(*enc), options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Password-protected or encrypted PDFs cannot be repaired without unlocking them first.");
    EXPECT_EQ(r.error().details.serialize(),
              R"({"job":"repairDocument","reason":"ENCRYPTED_PDF","passwordProvided":false})");
    EXPECT_FALSE(r.error().retryable);
  }
}

TEST(RepairDocument, InputChecks) {
  auto empty = run("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "The PDF file is empty (0 bytes).");
  auto limited = run(sound_pdf(), R"({"limits":{"maxInputBytes":10}})");
  EXPECT_EQ(limited.error().code, JobErrorCode::LIMIT_EXCEEDED);
  auto output_limited = run(sound_pdf(), R"({"limits":{"maxOutputBytes":10}})");
  EXPECT_EQ(output_limited.error().code, JobErrorCode::LIMIT_EXCEEDED);
}

TEST(RepairDocument, RefusalsReachTheJob) {
  PdfBuilder b = one_page("/OpenAction << /S /JavaScript /JS (app.alert(1)) >>");
  b.finish_classic("/Root 1 0 R");
  auto r = run(b.text());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(reason_of(r.error()), "ACTIVE_PDF");
}

TEST(RepairDocument, DecompressionBombsMeetTheBudget) {
  // Many small streams that each inflate to 40 MB; the recovery stops once 256 MiB have
  // been decoded, well before it has inflated them all.
  Bytes zeros(40000000, 0);
  Bytes z = platform::deflate_zlib_stream(ByteView(zeros), 9);
  PdfBuilder b = one_page();
  for (uint32_t n = 10; n < 60; ++n) b.stream(n, "/Filter /FlateDecode", std::string(z.begin(), z.end()));
  b.finish_classic("/Root 1 0 R");
  auto r = run(b.text());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "This PDF decodes to too many stream bytes to repair safely in memory.");
  EXPECT_EQ(reason_of(r.error()), "REPAIR_LIMIT");
  EXPECT_EQ(r.error().code, JobErrorCode::LIMIT_EXCEEDED);

  // Bombs above the decoder's own step limit fail to decode, and still count.
  Bytes more(120000000, 0);
  Bytes zm = platform::deflate_zlib_stream(ByteView(more), 9);
  PdfBuilder over = one_page();
  for (uint32_t n = 10; n < 40; ++n) over.stream(n, "/Filter /FlateDecode", std::string(zm.begin(), zm.end()));
  over.finish_classic("/Root 1 0 R");
  auto o = run(over.text());
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().message, "This PDF decodes to too many stream bytes to repair safely in memory.");
}

TEST(RepairRecords, DuplicatesAndCollections) {
  RepairLossList list;
  add_repair_loss(list, "page-tree", "Removed it.", 5u);
  add_repair_loss(list, "page-tree", "Removed it.", 5u);
  add_repair_loss(list, "page-tree", "Removed it.", 6u);
  add_repair_loss(list, "page-tree", "Removed it.");
  add_repair_loss(list, "page-tree", "Removed it.");
  EXPECT_EQ(list.size(), 3u);
  std::vector<JsonValue> records = list.records;
  records.push_back(JsonValue(3));
  records.push_back(JsonValue::object());
  EXPECT_EQ(collect_kinds(records).serialize(), R"(["page-tree","page-tree","page-tree",null,null])");
  EXPECT_EQ(collect_details(records).serialize(), R"(["Removed it.","Removed it.","Removed it.",null,null])");
  EXPECT_EQ(list.records[0].serialize(), R"({"kind":"page-tree","detail":"Removed it.","objectNumber":5})");
}

}  // namespace
}  // namespace tarvik::repair_test
