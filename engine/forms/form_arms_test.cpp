// The form jobs through the router: their refusals with their exact details, the reports'
// keys, and detection against the fields already there.
#include <gtest/gtest.h>

#include "crypto/security.h"
#include "dispatch/answer.h"
#include "forms/forms_test_util.h"
#include "lib/numfmt.h"
#include "parser/load.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

// Success and failure both become one string, so a test can compare a whole answer at once or
// print it when an assertion fails.
std::string answer_of(const EngineResult<JobOutput>& r) {
  return r.ok() ? r.value().report.serialize() : job_failure_answer(r.error()).serialize();
}

// Joins the member names with single spaces in the order the object holds them, so a comparison
// checks the order of the keys as well as their presence: a report of ok, then job, gives "ok
// job". An empty object gives an empty string.
std::string keys_of(const JsonValue& v) {
  std::string out;
  for (const auto& m : v.members()) out += (out.empty() ? "" : " ") + m.first;
  return out;
}

// Reads the file and writes it again under a new AES-256 handler, because the test PDFs are built
// as plain text objects and encryption needs the real writer. The owner password is fixed here;
// the caller chooses the user password, the one the jobs must be given.
Bytes encrypted_copy(const Bytes& pdf, const std::string& user) {
  auto doc = load_document(ByteView(pdf));
  EXPECT_TRUE(doc.ok());
  auto setup = setup_aes256_encryption(user, "owner", -4);
  EXPECT_TRUE(setup.ok());
  auto out = write_document(*doc, {.compress_streams = true}, WriteEncryption::new_handler(*setup));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : Bytes();
}

// Two pages of printed prompts ("Name: ____" on page 1, "Email:" on page 2) with the
// given widgets on page 1, and the catalog's AcroForm.
Bytes flat_form(const std::string& widgets = "", const std::string& acroform = "<< /Fields [] >>") {
  // Keyed by object number, so the order of the assignments below does not matter, but the
  // references inside the strings must agree with these keys.
  std::map<uint32_t, std::string> o;
  // Length is computed from the finished stream text, so a prompt can change freely: "Email:"
  // makes a stream of 37 bytes. The prompt goes into a PDF literal string unescaped, so it must
  // hold no backslash or unbalanced parenthesis.
  auto content = [](const std::string& text) {
    std::string s = "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
    return "<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "\nendstream";
  };
  o[1] = "<< /Type /Catalog /Pages 4 0 R /AcroForm " + acroform + " >>";
  // Annots is present either way, empty without widgets. It refers to the single object 20, so
  // `widgets` has to be the body of one widget and not a list.
  o[3] =
      "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >>"
      " /Annots [" +
      std::string(widgets.empty() ? "" : "20 0 R") + "] >>";
  o[6] =
      "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Contents 8 0 R /Resources << /Font << /F1 7 0 R >> >> >>";
  o[4] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>";
  o[5] = content("Name: ____________");
  o[8] = content("Email:");
  o[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  // Object 20 exists exactly when page 3 refers to it. The Fields array is the caller's part: a
  // widget passed without "20 0 R" in `acroform` would be on the page but not listed in the form.
  if (!widgets.empty()) o[20] = widgets;
  return testing::pdf_from(o);
}

// Compares complete answers where details matter, since readForm and fillForm carry a reason in
// theirs while detectFormFields carries the job alone.
TEST(FormArms, RefusalsCarryTheirDetails) {
  Bytes plain = flat_form();
  Bytes locked = encrypted_copy(plain, "secret");
  Bytes xfa = flat_form("", "<< /Fields [] /XFA (x) >>");
  const std::string password_message = "Password-protected PDFs are not supported in Zurez Ovazu yet.";
  // `expected` has two forms: a string beginning with a brace is the entire serialized answer, and
  // any other is just the message of an UNSUPPORTED failure.
  struct Case {
    const char* job;
    const Bytes* pdf;
    const char* options;
    std::string expected;
  } cases[] = {
      // Opened with its password, still refused: the form jobs do not write encrypted files.
      {"readForm", &locked, R"({"password":"secret"})",
       R"({"ok":false,"code":"UNSUPPORTED","message":")" + password_message +
           R"(","retryable":false,"details":{"job":"readForm","reason":")" + password_message + R"("}})"},
      {"fillForm", &locked, R"({"password":"secret","values":{}})",
       R"({"ok":false,"code":"UNSUPPORTED","message":")" + password_message +
           R"(","retryable":false,"details":{"job":"fillForm","reason":")" + password_message + R"("}})"},
      {"detectFormFields", &locked, R"({"password":"secret"})",
       R"({"ok":false,"code":"UNSUPPORTED","message":")" + password_message +
           R"(","retryable":false,"details":{"job":"detectFormFields"}})"},
      {"detectFormFields", &xfa, "{}",
       R"({"ok":false,"code":"UNSUPPORTED","message":"XFA forms are not supported in Zurez Ovazu.",)"
       R"("retryable":false,"details":{"job":"detectFormFields"}})"},
      // The contract is checked before the file is read.
      {"detectFormFields", &plain, R"({"colour":1})", "input: unknown field colour"},
      {"readAnnotations", &plain, R"({"pages":"all"})", "input.pages: must be an array"},
  };
  for (const Case& c : cases) {
    std::string got = answer_of(forms_test::run(c.job, *c.pdf, c.options));
    if (c.expected.front() == '{') {
      EXPECT_EQ(got, c.expected) << c.job << " " << c.options;
    } else {
      // The closing quote is part of the text searched for, so a longer message that merely begins
      // with the expected one does not match. The rest of the answer is left open.
      EXPECT_NE(got.find("\"code\":\"UNSUPPORTED\",\"message\":\"" + c.expected + "\""), std::string::npos)
          << c.job << " " << got;
    }
  }
  // Without its password the opening answers first.
  auto needs = forms_test::run("readForm", locked);
  ASSERT_FALSE(needs.ok());
  // The code differs from the UNSUPPORTED of the cases above: a caller can tell a file that still
  // needs its password from one that is refused even when unlocked.
  EXPECT_EQ(needs.error().code, JobErrorCode::PASSWORD_REQUIRED);
}

// Pins the order of each report's keys, fillForm's lists of what changed and was dropped, and
// which jobs hand back a file.
TEST(FormArms, ReportKeys) {
  // The fillForm cases draw text and are given the Liberation programs, so the whole test is
  // skipped where these are not installed.
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is not installed";
  Bytes pdf = flat_form("<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [300 300 400 320] /P 3 0 R >>",
                        "<< /Fields [20 0 R] >>");
  struct Case {
    const char* job;
    const char* options;
    const char* keys;
    const char* lists;  // fillForm's changed and dropped
  } cases[] = {
      {"readForm", "{}", "ok job pageCount fields hasXfa contentTrust", ""},
      {"detectFormFields", "{}", "ok job fields contentTrust", ""},
      {"readAnnotations", "{}", "ok job annotations contentTrust", ""},
      {"fillForm", R"({"values":{"a":"x"}})", "ok job flatten changed dropped",
       R"(["form_values","widget_appearances"] [])"},
      {"fillForm", R"({"values":{"a":"x"},"flatten":true})", "ok job flatten changed dropped",
       R"(["form_values","flattened_annotations"] ["interactive_form_fields"])"},
  };
  for (const Case& c : cases) {
    JsonValue options = testing::parse_json(c.options);
    std::string with_assets = c.options;
    // The runner takes its options as text, so the font programs are appended to the parsed
    // options and the result is serialized again. The other jobs keep their options exactly as
    // written in the table.
    if (std::string(c.job) == "fillForm") {
      JsonValue assets = JsonValue::object();
      for (const auto& [name, data] : *forms_test::liberation_assets()) assets.append(name, JsonValue::bytes(data));
      options.append("assets", std::move(assets));
      with_assets = options.serialize();
    }
    auto r = forms_test::run(c.job, pdf, with_assets);
    ASSERT_TRUE(r.ok()) << c.job << " " << answer_of(r);
    const JsonValue& report = r.value().report;
    EXPECT_EQ(keys_of(report), c.keys) << c.job;
    EXPECT_EQ(report.get("job").as_string(), c.job);
    // An empty string marks a job whose lists are not compared. For fillForm the two arrays are
    // joined by a space, which is why the table holds them as one string.
    if (*c.lists) {
      EXPECT_EQ(report.get("changed").serialize() + " " + report.get("dropped").serialize(), c.lists) << c.options;
    }
    // Checks both directions: fillForm must return bytes, and the three reading jobs must return
    // none.
    EXPECT_EQ(r.value().bytes.has_value(), std::string(c.job) == "fillForm") << c.job;
  }
}

// Detects once on the bare form to learn where the proposals lie, then places a widget relative to
// the first one. Taking the edges from the answer keeps the cases valid if the detector's geometry
// shifts.
TEST(FormArms, DetectionKeepsExistingFieldsAndDropsProposalsOverThem) {
  auto flat = forms_test::run("detectFormFields", flat_form());
  ASSERT_TRUE(flat.ok()) << answer_of(flat);
  const JsonValue& proposals = flat.value().report.get("fields");
  ASSERT_EQ(proposals.size(), 2u);
  // Two serialized page numbers side by side: "12" means the first proposal is on page 1 and the
  // second on page 2.
  EXPECT_EQ(proposals[0].get("page").serialize() + proposals[1].get("page").serialize(), "12");
  const JsonValue& rect = proposals[0].get("rect");
  double x0 = rect[0].as_double(), y0 = rect[1].as_double(), x1 = rect[2].as_double(), y1 = rect[3].as_double();
  // A widget rectangle in page space from view-space edges (the page is 792 high).
  auto widget = [](double a, double b, double c, double d) {
    // View space counts y downwards and a PDF Rect counts it upwards, so the edges swap: view
    // edges b = 80 and d = 92 become 700 and 712, with the lower edge written first.
    return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (given) /P 3 0 R /Rect [" + format_json_number(a) + " " +
           format_json_number(792 - d) + " " + format_json_number(c) + " " + format_json_number(792 - b) + "] >>";
  };
  // The overlap cases bracket the tolerance: half a point in one direction leaves the proposal
  // standing, while one point in both removes it. The page cases show that the selection filters
  // existing fields as well as proposals, so "given" is absent when page 2 alone is chosen.
  struct Case {
    const char* what;
    std::string widget;
    const char* options;
    const char* names;  // the fields answered, in order
  } cases[] = {
      {"a widget in the same place", widget(x0, y0, x1, y1), "{}", "given email"},
      {"overlapping by 0.5 point across", widget(x1 - 0.5, y0, x1 + 100, y1), "{}", "given name email"},
      {"overlapping by 0.5 point down", widget(x0, y1 - 0.5, x1, y1 + 40), "{}", "given name email"},
      {"overlapping by a point both ways", widget(x1 - 1, y1 - 1, x1 + 100, y1 + 40), "{}", "given email"},
      {"page 2 selected", widget(x0, y0, x1, y1), R"({"pages":[2]})", "email"},
      {"page 1 selected", widget(x0, y0, x1, y1), R"({"pages":[1]})", "given"},
  };
  for (const Case& c : cases) {
    auto r = forms_test::run("detectFormFields", flat_form(c.widget, "<< /Fields [20 0 R] >>"), c.options);
    ASSERT_TRUE(r.ok()) << c.what << " " << answer_of(r);
    std::string names;
    // The names are joined in answer order, so the existing field has to come before the
    // proposals, not just be among them.
    for (const JsonValue& f : r.value().report.get("fields").items())
      names += (names.empty() ? "" : " ") + f.get("name").as_string();
    EXPECT_EQ(names, c.names) << c.what;
  }
}

}  // namespace
}  // namespace tarvik
