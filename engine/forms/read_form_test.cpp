#include "forms/read_form.h"

#include <gtest/gtest.h>

#include "forms/forms_test_util.h"
#include "structured_text/test_pages.h"

namespace tarvik {
namespace {

using forms_test::one_page;

std::string field_summary(const JsonValue& f) {
  std::string s = f.get("name").as_string() + "|" + f.get("label").as_string() + "|" + f.get("type").as_string() + "|" +
                  f.get("value").serialize() + "|" + f.get("options").serialize() + "|" +
                  std::to_string(f.get("widgets").size());
  if (const JsonValue* m = f.find("maxLength")) s += "|max " + m->serialize();
  return s;
}

TEST(ReadForm, FieldRecords) {
  Bytes pdf = testing::pdf_from(one_page(
      "10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 21 0 R 22 0 R 23 0 R 18 0 R",
      {
          {10, "<< /Subtype /Widget /FT /Tx /T (name) /TU () /MaxLen 10 /Rect [10 20 110 40] /V (Ann) /Ff 4099 >>"},
          {11, "<< /Subtype /Widget /FT /Tx /T (zero) /TU (Zero field) /MaxLen 0 >>"},
          {12, "<< /Subtype /Widget /FT /Btn /T (cb) /V /Off /Rect [0 0 10 10] >>"},
          {13, "<< /Subtype /Widget /FT /Btn /T (cb2) /AS /Checked >>"},
          {14, "<< /Subtype /Widget /FT /Btn /T (cb3) >>"},
          {15, "<< /Subtype /Widget /FT /Sig /T (sig) >>"},
          {16, "<< /Subtype /Widget /FT /Btn /Ff 65536 /T (push) >>"},
          {17, "<< /Subtype /Widget /FT /Ch /T (fruit) /Opt [[(a) (Apple)] (Banana)] /V (a) >>"},
          {20, "<< /FT /Btn /Ff 32768 /T (radio) /V /B2 /Kids [21 0 R 22 0 R 23 0 R] >>"},
          {21, "<< /Subtype /Widget /Parent 20 0 R /AP << /N << /B1 9 0 R /Off 9 0 R >> >> >>"},
          {22, "<< /Subtype /Widget /Parent 20 0 R /AP << /N << /Off 9 0 R /B2 9 0 R >> >> >>"},
          {23, "<< /Subtype /Widget /Parent 20 0 R /AP << /N << /B1 9 0 R >> >> >>"},
          {18, "<< /Subtype /Widget /FT /Tx >>"},
          {9, "<< >>"},
      }));
  auto r = forms_test::run("readForm", pdf);
  ASSERT_TRUE(r.ok()) << testing::describe_error(r.error());
  const JsonValue& report = r.value().report;
  std::string keys;
  for (const auto& m : report.members()) keys += m.first + " ";
  EXPECT_EQ(keys, "ok job pageCount fields hasXfa contentTrust ");
  const auto& fields = report.get("fields").items();
  std::vector<std::string> got;
  for (const JsonValue& f : fields) got.push_back(field_summary(f));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(name|name|text|"Ann"|[]|1|max 10)",
                     R"(zero|Zero field|text|""|[]|1)",
                     R"(cb|cb|checkbox|false|[]|1)",
                     R"(cb2|cb2|checkbox|true|[]|1)",
                     R"(cb3|cb3|checkbox|""|[]|1)",
                     R"(sig|sig|text|""|[]|1)",
                     R"(fruit|fruit|dropdown|"a"|["Apple","Banana"]|1)",
                     R"(radio|radio|radio|"B2"|["B1","B2"]|3)",
                 }));
  EXPECT_EQ(fields[0].get("rect").serialize(), "[10,752,110,772]");
  EXPECT_EQ(fields[0].get("readOnly").serialize() + fields[0].get("required").serialize() +
                fields[0].get("multiline").serialize(),
            "truetruetrue");
  EXPECT_EQ(fields[1].get("widgets")[0].serialize(),
            R"({"page":1,"rect":[0,792,0,792],"u":0,"v":1,"width":0,"height":0,"hidden":false})");
  EXPECT_EQ(report.get("hasXfa").serialize(), "false");
}

TEST(ReadForm, XfaRotationAndPages) {
  std::map<uint32_t, std::string> objects = {
      {1, "<< /Type /Catalog /Pages 4 0 R /AcroForm << /XFA [(a) 9 0 R] >> >>"},
      {3, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Rotate 90 /Annots [10 0 R] >>"},
      {5, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Annots [11 0 R] >>"},
      {4, "<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 2 >>"},
      {9, "<< >>"},
      {10, "<< /Subtype /Widget /FT /Tx /T (t) /Rect [0 0 50 100] >>"},
      {11, "<< /Subtype /Widget /FT /Tx /T (t) /Rect [0 0 10 10] >>"},
  };
  auto r = forms_test::run("readForm", testing::pdf_from(objects));
  ASSERT_TRUE(r.ok()) << testing::describe_error(r.error());
  const JsonValue& f = r.value().report.get("fields")[0];
  EXPECT_EQ(f.get("page").serialize(), "1");
  EXPECT_EQ(f.get("widgets").size(), 2u);
  EXPECT_EQ(f.get("widgets")[1].get("rect").serialize(), "[0,0,100,50]");
  EXPECT_EQ(r.value().report.get("hasXfa").serialize(), "true");
  EXPECT_EQ(r.value().report.get("pageCount").serialize(), "2");
}

TEST(ReadForm, PageTextLines) {
  using text_test::TestPage;
  std::string text = text_test::test_pdf({
      TestPage{"BT /F1 12 Tf 20 50 Td (  Name: ________  ) Tj ET BT /F1 10 Tf 30 20 Td (Second) Tj ET"},
      TestPage{"BT /F1 12 Tf 10 50 Td (    ) Tj ET", "/Font << /F1 10 0 R >>", "/MediaBox [0 0 300 150] /Rotate 90"},
  });
  PDFDocument doc = text_test::load_test_pdf(text);
  std::vector<PageEntry> pages = text_test::test_pages(doc);
  auto r = run_read_form(doc, 2, pages, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& out = r.value().pages;
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].lines.size(), 2u);
  EXPECT_EQ(out[0].lines[0].text, "Name: ________");
  EXPECT_EQ(out[0].lines[1].text, "Second");
  // View space: y downwards from the top of the 100-point page.
  EXPECT_GT(out[0].lines[0].x, 19.9);
  EXPECT_LT(out[0].lines[0].y, 50);
  EXPECT_GT(out[0].lines[0].y + out[0].lines[0].height, 50);
  EXPECT_GT(out[0].lines[1].y, out[0].lines[0].y);
  // A page of white space only still gives its record, with the rotated view size.
  EXPECT_TRUE(out[1].lines.empty());
  EXPECT_EQ(out[1].page, 2u);
  EXPECT_EQ(out[1].width, 150);
  EXPECT_EQ(out[1].height, 300);

  // A line of 10,000 UTF-16 code units is read; one more fails the whole job.
  for (size_t n : {10'000u, 10'001u}) {
    std::string pdf = text_test::test_pdf({TestPage{"BT /F1 0.01 Tf 5 50 Td (" + std::string(n, 'a') + ") Tj ET"}});
    auto job = forms_test::run("readForm", Bytes(pdf.begin(), pdf.end()));
    if (n == 10'000u) {
      EXPECT_TRUE(job.ok()) << testing::describe_error(job.error());
    } else {
      ASSERT_FALSE(job.ok());
      EXPECT_EQ(job.error().code, JobErrorCode::DAMAGED);
      EXPECT_EQ(job.error().message, "Form text line is too long.");
    }
  }
}

}  // namespace
}  // namespace tarvik
