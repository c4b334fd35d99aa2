/*
 * Checks form filling in two ways. Refusals and the report go through the whole job, from bytes
 * and JSON options to a result or a coded error, while the written entries are checked by running
 * the edit directly on an in-memory document and reading its objects back as text. The direct runs
 * share one helper that builds the document, runs the edit and finishes the embedded fonts, so a
 * test only has to compare entries of numbered objects. Tests that draw text need the Liberation
 * fonts and skip themselves when these are absent.
 */
#include "forms/fill_form.h"

#include <gtest/gtest.h>

#include "forms/field_access.h"
#include "forms/forms_test_util.h"
#include "forms/read_form.h"

namespace tarvik {
namespace {

using forms_test::one_page;

// Joins the code name and the message, so one comparison pins both; a change to either the code or
// the wording fails the test.
std::string error_line(const EngineResult<JobOutput>& r) {
  if (r.ok()) return "ok";
  return std::string(job_error_code_name(r.error().code)) + " " + r.error().message;
}

// Runs the edit on a document with the Liberation fonts; the values and fields as JSON.
struct Edited {
  PDFDocument doc;
  std::optional<FormEditFailure> failure;
};
// The object map is taken by value and a new document is built from it, so a test can run several
// edits on one fixture without one run seeing the results of another.
Edited edit(std::map<uint32_t, std::string> objects, const std::string& values_json,
            const std::string& create_json = "[]", bool flatten = false) {
  Edited out{testing::document_from(objects), std::nullopt};
  JsonValue values = testing::parse_json(values_json);
  JsonValue create = testing::parse_json(create_json);
  FieldValues map;
  // The map holds pointers into the parsed JSON, so `values` has to stay alive and unchanged until
  // edit_form returns.
  for (const auto& [k, v] : values.members()) map[k] = &v;
  WidgetTextContext ctx{{}, forms_test::liberation_assets(), "fillForm", false};
  // The page count is fixed at 1, so fixtures for this helper must have exactly one page.
  auto r = edit_form(out.doc, 1, map, create.items(), flatten, ctx);
  if (!r.ok()) out.failure = r.error();
  // Fonts gathered in the context during the edit are completed only here, after all text is
  // written; the loop also runs when the edit failed.
  for (EmbeddedFont& f : ctx.fonts) finish_embedded_font(f, out.doc);
  return out;
}

// Reads an entry of one object as text without following references: an indirect value shows as
// its reference. "-" stands for a missing object, a non-dictionary or a missing key alike, which
// keeps an absent entry distinct from an empty string, shown as "()".
std::string entry(const PDFDocument& doc, uint32_t number, std::string_view key) {
  const PDFObject* o = doc.get(number);
  const PDFObject* v = o && o->entries() ? dict_lookup(*o->entries(), key) : nullptr;
  return v ? testing::object_text(*v) : "-";
}

// Each row is meant to break one rule, and some also pin the order of checks: the blank name and
// "constructor" come without a rect, yet the name message wins. "Applicant.Name" clashes with a
// widget whose full name is joined from its parent's, and which is reachable through the page
// only, as the form lists no fields. A signature field refuses the edit only once it has a value.
TEST(FillForm, RefusalsThroughTheJob) {
  struct Case {
    std::string annots;
    std::map<uint32_t, std::string> objects;
    std::string options;
    std::string acroform;
    const char* expected;
  } cases[] = {
      {"", {}, "{}", "<< /XFA (x) >>", "UNSUPPORTED XFA forms are not supported in Zurez Ovazu."},
      {"10 0 R",
       {{10, "<< /Subtype /Widget /FT /Btn /T (c) >>"}},
       R"({"values":{"c":"yes"}})",
       "<< >>",
       "DAMAGED Checkbox values must be true or false."},
      {"",
       {{10, "<< /FT /Sig /V 11 0 R >>"}, {11, "<< >>"}},
       "{}",
       "<< /Fields [10 0 R] >>",
       "DAMAGED Changing this signed PDF would invalidate its signature."},
      {"", {{10, "<< /FT /Sig >>"}}, "{}", "<< /Fields [10 0 R] >>", "ok"},
      {"", {}, R"({"createFields":[{"name":"   "}]})", "<< >>", "DAMAGED Choose a unique, non-empty form field name."},
      {"10 0 R",
       {{10, "<< /Subtype /Widget /T (Name) /Parent 11 0 R >>"}, {11, "<< /T (Applicant) >>"}},
       R"({"createFields":[{"name":"Applicant.Name","rect":[1,1,2,2]}]})",
       "<< >>",
       "DAMAGED Choose a unique, non-empty form field name."},
      {"",
       {},
       R"({"createFields":[{"name":"a","rect":[1,1,2,2]},{"name":"a","rect":[1,1,2,2]}]})",
       "<< >>",
       "DAMAGED Choose a unique, non-empty form field name."},
      {"",
       {},
       R"({"createFields":[{"name":"constructor"}]})",
       "<< >>",
       "DAMAGED Choose a unique, non-empty form field name."},
      {"",
       {},
       R"({"createFields":[{"name":"a","page":0,"rect":[1,1,2,2]}]})",
       "<< >>",
       "DAMAGED Choose a page inside this PDF."},
      {"",
       {},
       R"({"createFields":[{"name":"a","page":1.5,"rect":[1,1,2,2]}]})",
       "<< >>",
       "DAMAGED Choose a page inside this PDF."},
      {"",
       {},
       R"({"createFields":[{"name":"a","page":2,"rect":[1,1,2,2]}]})",
       "<< >>",
       "DAMAGED Choose a page inside this PDF."},
      {"",
       {},
       R"({"createFields":[{"name":"a","rect":[10,10,10,20]}]})",
       "<< >>",
       "DAMAGED Keep the form field inside the visible page."},
      {"",
       {},
       R"({"createFields":[{"name":"a","rect":[10,10,613,20]}]})",
       "<< >>",
       "DAMAGED Keep the form field inside the visible page."},
      {"",
       {},
       R"({"createFields":[{"name":"a","type":"checkbox","rect":[1,1,20,20]}],"values":{"a":null}})",
       "<< >>",
       "DAMAGED Checkbox values must be true or false."},
  };
  for (const Case& c : cases) {
    Bytes pdf = testing::pdf_from(one_page(c.annots, c.objects, c.acroform));
    // The options are printed on a mismatch to identify the row, and the loop goes on to the
    // remaining rows.
    EXPECT_EQ(error_line(forms_test::run("fillForm", pdf, c.options)), c.expected) << c.options;
  }
  // Perms in the catalog.
  auto objects = one_page("", {});
  // This catalog has no AcroForm, so the refusal must come from Perms alone, not from a signature
  // field.
  objects[1] = "<< /Type /Catalog /Pages 4 0 R /Perms << /DocMDP 5 0 R >> >>";
  objects[5] = "<< >>";
  EXPECT_EQ(error_line(forms_test::run("fillForm", testing::pdf_from(objects))),
            "DAMAGED Changing this signed or certified PDF would invalidate its signature.");
  // More than 1,000 fields are refused before any name is read.
  std::string many = R"({"createFields":[)";
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "1";
  many += "]}";
  EXPECT_EQ(error_line(forms_test::run("fillForm", testing::pdf_from(one_page("", {})), many)),
            "DAMAGED Create no more than 1,000 fields at a time.");
  // A field tree of 20,001 nodes.
  std::map<uint32_t, std::string> wide = one_page("", {});
  std::string kids;
  // Numbers start at 100 to stay clear of the fixture's own low-numbered objects.
  for (uint32_t i = 0; i < 20001; ++i) kids += std::to_string(100 + i) + " 0 R ";
  for (uint32_t i = 0; i < 20001; ++i) wide[100 + i] = "<< /T (k) >>";
  wide[2] = "<< /Fields [" + kids + "] >>";
  EXPECT_EQ(error_line(forms_test::run("fillForm", testing::pdf_from(wide))),
            "DAMAGED This PDF form structure is too complex.");
}

// One box starts with no appearance at all and the other starts checked with both states, so the
// run covers turning on a bare widget and turning off a complete one.
TEST(FillForm, ReportAndCheckboxesWithoutFonts) {
  Bytes pdf = testing::pdf_from(
      one_page("10 0 R 11 0 R", {{10, "<< /Subtype /Widget /FT /Btn /T (c) /Rect [0 0 20 10] >>"},
                                 {11,
                                  "<< /Subtype /Widget /FT /Btn /T (d) /V /Yes /AS /Yes /Rect [0 0 20 10] /AP << /N "
                                  "<< /Yes 12 0 R /Off 12 0 R >> >> >>"},
                                 {12, "<< /Length 0 >> stream\n\nendstream"}}));
  auto r = forms_test::run("fillForm", pdf, R"({"values":{"c":true,"d":false}})");
  ASSERT_TRUE(r.ok()) << testing::describe_error(r.error());
  EXPECT_EQ(
      r.value().report.serialize(),
      R"({"ok":true,"job":"fillForm","flatten":false,"changed":["form_values","widget_appearances"],"dropped":[]})");
  // The output is fed to the reading job, which proves that the serialised file holds the values,
  // not just that the report says so.
  auto read = forms_test::run("readForm", *r.value().bytes);
  ASSERT_TRUE(read.ok());
  const auto& fields = read.value().report.get("fields").items();
  EXPECT_EQ(fields[0].get("value").serialize() + fields[1].get("value").serialize(), "truefalse");
}

TEST(FillForm, CreatedFieldsThenValues) {
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is absent";
  auto objects = one_page("", {});
  // Without an AcroForm the edit has to make the form itself; as inline_new_form is left false, it
  // becomes an object of its own, and the reference read from the catalog below relies on that.
  objects[1] = "<< /Type /Catalog /Pages 4 0 R >>";
  objects[3] = "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Rotate 90 >>";
  // The value for "t" can only land if creation runs before values are set. The odd inputs pin the
  // lenient side: a label that is not a string is dropped, a numeric default becomes text, a
  // leading space in a name is kept, and a page given as a string puts the field on the only page.
  Edited e = edit(objects, R"({"t":"Hello"})",
                  R"([{"name":"t","rect":[0,0,100,50],"label":"Tip"},{"name":" c","type":"checkbox",
                      "rect":[10,10,30,30],"defaultValue":true,"label":0},{"name":"n","defaultValue":12,
                      "rect":[40,40,60,60],"page":"2"}])");
  ASSERT_FALSE(e.failure.has_value());
  const Dict& catalog = *catalog_dict(e.doc);
  uint32_t form = dict_lookup(catalog, "AcroForm")->ref().num;
  EXPECT_EQ(entry(e.doc, form, "NeedAppearances"), "true");
  EXPECT_EQ(entry(e.doc, form, "DA"), "(/Helv 10 Tf 0 g)");
  const PDFObject& fields = dict_get(e.doc.objects, *e.doc.get(form)->entries(), "Fields");
  // Stops the test here on a wrong count, since the next lines index three items, in the order of
  // the request.
  ASSERT_EQ(fields.array_items().size(), 3u);
  uint32_t t = fields.array_items()[0].ref().num, c = fields.array_items()[1].ref().num,
           n = fields.array_items()[2].ref().num;
  // Request rectangles are measured from the top left of the page as displayed. With a rotation of
  // 90 that corner is the page's own origin and the axes swap, so 100 wide by 50 high becomes 50
  // by 100.
  EXPECT_EQ(entry(e.doc, t, "Rect"), "[0 0 50 100]");
  EXPECT_EQ(entry(e.doc, t, "TU"), "(Tip)");
  EXPECT_EQ(entry(e.doc, t, "V"), "(Hello)");
  EXPECT_NE(entry(e.doc, t, "AP"), "-");
  EXPECT_EQ(entry(e.doc, c, "T"), "( c)");
  EXPECT_EQ(entry(e.doc, c, "TU"), "-");
  EXPECT_EQ(entry(e.doc, c, "V") + entry(e.doc, c, "AS"), "/Yes/Yes");
  EXPECT_EQ(entry(e.doc, n, "V"), "(12)");
  EXPECT_EQ(dict_get(e.doc.objects, *e.doc.get(3)->entries(), "Annots").array_items().size(), 3u);

  // On an unrotated page.
  Edited flat = edit(one_page("", {}), "{}", R"([{"name":"a","rect":[10,20,110,40]}])");
  ASSERT_FALSE(flat.failure.has_value());
  const PDFObject& f2 = dict_get(flat.doc.objects, *flat.doc.get(2)->entries(), "Fields");
  // Only the vertical axis flips here: on a page 792 high, 20 and 40 from the top become 772 and
  // 752 from the bottom.
  EXPECT_EQ(entry(flat.doc, f2.array_items()[0].ref().num, "Rect"), "[10 752 110 772]");
  EXPECT_EQ(entry(flat.doc, f2.array_items()[0].ref().num, "V"), "()");
}

TEST(FillForm, RadioAndChoiceValues) {
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is absent";
  std::map<uint32_t, std::string> objects =
      one_page("21 0 R 22 0 R 30 0 R 31 0 R 40 0 R",
               {
                   {20, "<< /FT /Btn /Ff 32768 /T (r) /V /A /Kids [21 0 R 22 0 R] >>"},
                   {21, "<< /Subtype /Widget /Parent 20 0 R /AS /A /AP << /N << /A 9 0 R /Off 9 0 R >> >> >>"},
                   {22, "<< /Subtype /Widget /Parent 20 0 R /AS /Off /AP << /N << /B 9 0 R /Off 9 0 R >> >> >>"},
                   {30,
                    "<< /Subtype /Widget /FT /Ch /Ff 131072 /T (combo) /Opt [[(x) (Apple)] [(y) (Pear)]] /V (x) /I [0] "
                    "/Rect [0 0 100 20] >>"},
                   {31, "<< /Subtype /Widget /FT /Ch /Ff 2097152 /T (list) /Opt [(a) (b) (c)] /Rect [0 0 100 40] >>"},
                   {40, "<< /Subtype /Widget /FT /Tx /T (ro) /Ff 1 /V (keep) >>"},
                   {9, "<< /Length 0 >> stream\n\nendstream"},
               });
  Edited e = edit(objects, R"({"r":"B","combo":"Pear","list":["c","a"],"ro":"changed"})");
  ASSERT_FALSE(e.failure.has_value());
  // The value sits on the parent while each widget carries its own state: 21 has no state B and
  // goes to Off, 22 takes B.
  EXPECT_EQ(entry(e.doc, 20, "V") + entry(e.doc, 21, "AS") + entry(e.doc, 22, "AS"), "/B/Off/B");
  // "Pear" is the display text, so its export value y is stored; the old index 0 pointed at Apple
  // and has to go.
  EXPECT_EQ(entry(e.doc, 30, "V") + entry(e.doc, 30, "I"), "(y)-");
  // The values keep the order given, c then a, while the indices are sorted ascending.
  EXPECT_EQ(entry(e.doc, 31, "V") + entry(e.doc, 31, "I"), "[(c) (a)][0 2]");
  // A read-only field is passed over without failing the edit.
  EXPECT_EQ(entry(e.doc, 40, "V"), "(keep)");
  Edited off = edit(objects, R"({"r":"Off"})");
  EXPECT_EQ(entry(off.doc, 20, "V") + entry(off.doc, 21, "AS") + entry(off.doc, 22, "AS"), "/Off/Off/Off");
  Edited none = edit(objects, R"({"r":"Z"})");
  // No widget has a state Z, so the group keeps its old value and states instead of ending up with
  // nothing selected.
  EXPECT_EQ(entry(none.doc, 20, "V") + entry(none.doc, 21, "AS"), "/A/A");
}

TEST(FillForm, UnsupportedCharacterAndFlatten) {
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is absent";
  auto objects = one_page("10 0 R", {{10, "<< /Subtype /Widget /FT /Tx /T (t) /Rect [0 0 100 20] /AP 11 0 R >>"},
                                     {11, "<< /N 12 0 R >>"},
                                     {12, "<< /Length 0 >> stream\n\nendstream"}});
  // U+4E2D is a character the Liberation fonts lack. Without flattening the edit still succeeds:
  // the stale appearance goes and NeedAppearances leaves the drawing to the reader.
  Edited e = edit(objects, R"({"t":"\u4e2d"})");
  ASSERT_FALSE(e.failure.has_value());
  EXPECT_EQ(entry(e.doc, 10, "AP"), "-");
  EXPECT_EQ(entry(e.doc, 2, "NeedAppearances"), "true");
  EXPECT_EQ(e.doc.get(12), nullptr) << "the replaced appearance is deleted";
  // The same value is fatal when flattening, because no field remains for a reader to draw later.
  Edited f = edit(objects, R"({"t":"\u4e2d"})", "[]", true);
  ASSERT_TRUE(f.failure.has_value());
  EXPECT_EQ(f.failure->message.value_or(""), kFlattenUnsupportedMessage);
  Edited ok = edit(objects, R"({"t":"x"})", "[]", true);
  ASSERT_FALSE(ok.failure.has_value());
  EXPECT_EQ(entry(ok.doc, 3, "Annots"), "-");
  EXPECT_EQ(entry(ok.doc, 1, "AcroForm"), "-");
  // The trailing space in the search keeps a longer name such as TkFlat10 from matching.
  EXPECT_NE(entry(ok.doc, 3, "Resources").find("/TkFlat1 "), std::string::npos);
}

}  // namespace
}  // namespace tarvik
