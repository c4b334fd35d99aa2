/*
 * Exercises the planning and applying of form-field removal, mostly on one-page PDFs assembled in
 * memory from an editable description, and once on a corpus file. A test turns that description
 * into PDF text, loads it, plans against marked rectangles, and then either checks the refusal
 * sentence or applies the plan to the same document. Planning has to come first, because applying
 * compares the form with the one the plan was made from. Two of the tests finish by running the
 * retained-data walk over what is left, fed with the plan's own list of retained widgets.
 */
#include "redaction/field_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "job/pages.h"
#include "parser/load.h"
#include "redaction/admission.h"
#include "structured_text/test_pages.h"
#include "testing/pdf_builder.h"
#include "testing/testing.h"

namespace tarvik::redaction {
namespace {

// Records the removed text it is given.
class TextLog : public RemovedTextRecord {
 public:
  // Stores an owned string for each view, so the texts can still be read after the caller's buffer
  // is gone.
  void add_text(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// The editable description of a test PDF. The field list, the page's annotation list and the
// object bodies are separate, so a case can make them disagree, for example by leaving a widget
// out of the annotations while its field stays.
struct FormFile {
  std::string catalog_extra;  // AcroForm entries besides Fields and DR
  std::string fields;         // the Fields array's items
  // Object number and body. A body starting with "stream:" is split at its first bar into
  // dictionary entries and stream data; any other body is written as it stands.
  std::vector<std::pair<uint32_t, std::string>> objects;
  std::string annots = "20 0 R 21 0 R 22 0 R";
};

// Three text fields, A, B and C (objects 20 to 22, each its own widget), side by side on
// one page, with Helvetica in DR and an appearance each.
FormFile three_fields() {
  // Objects are pushed in pairs, field then appearance, so indices 0, 2 and 4 are fields A, B and
  // C and 1, 3 and 5 are their appearances. Later tests edit fields through these indices, so the
  // order must hold.
  FormFile f;
  f.fields = "20 0 R 21 0 R 22 0 R";
  const char* names[] = {"A", "B", "C"};
  for (uint32_t i = 0; i < 3; ++i) {
    // Gives x ranges 10 to 60, 70 to 120 and 130 to 180, with a gap of 10 between neighbours, so a
    // mark inside one widget neither overlaps nor touches the next.
    std::string x0 = std::to_string(10 + 60 * i), x1 = std::to_string(60 + 60 * i);
    f.objects.push_back({20 + i, "<< /FT /Tx /T (" + std::string(names[i]) + ") /V (value " + names[i] +
                                     ") /Type /Annot /Subtype /Widget /Rect [" + x0 + " 10 " + x1 +
                                     " 30] /P 100 0 R /DA (/Helv 10 Tf 0 g) /AP << /N " + std::to_string(30 + i) +
                                     " 0 R >> >>"});
    // The 50 by 20 box equals the widget's rectangle in size, so the appearance is drawn unscaled.
    f.objects.push_back({30 + i,
                         "stream:/Type /XObject /Subtype /Form /BBox [0 0 50 20] /Resources << /Font << "
                         "/Helv 10 0 R >> >>|BT /Helv 10 Tf 2 5 Td (value " +
                             std::string(names[i]) + ") Tj ET"});
  }
  return f;
}

// Wraps the described objects in a fixed frame: catalog 1, page tree 2, font 10, page 100 and its
// empty content stream 200. Described objects must use other numbers.
std::string form_pdf(const FormFile& f) {
  testing::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + f.fields +
                  "] /DR << /Font << /Helv 10 0 R >> >> /DA (/Helv 0 Tf 0 g) " + f.catalog_extra + " >> >>");
  b.object(2, "<< /Type /Pages /Kids [100 0 R] /Count 1 >>");
  b.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (const auto& [n, body] : f.objects) {
    if (body.rfind("stream:", 0) == 0) {
      // Seven is the length of "stream:". For "stream:/Subtype /Form|0 g" the dictionary part is
      // "/Subtype /Form" and the data is "0 g".
      size_t bar = body.find('|');
      b.stream(n, body.substr(7, bar - 7), body.substr(bar + 1));
    } else {
      b.object(n, body);
    }
  }
  // The page is 200 by 100 units, which is the limit the off-page case goes beyond.
  b.object(100, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Annots [" + f.annots +
                    "] /Resources << >> /Contents 200 0 R >>");
  b.stream(200, "", "");
  b.finish_classic("/Root 1 0 R");
  return b.text();
}

const std::vector<uint32_t> kPages{100};
// Keyed by page object 100. The rectangle spans x 80 to 90 and y 15 to 25, wholly inside B's
// widget at 70 to 120 by 10 to 30.
const std::map<uint32_t, std::vector<Rect>> kMarkOnB{{100, {Rect{80, 15, 90, 25}}}};

// Returns the object numbers in array order, so comparisons also check that the survivors keep
// their order. The items must be references.
std::vector<uint32_t> refs(const PDFDocument& doc, const PDFObject& array) {
  std::vector<uint32_t> out;
  for (const PDFObject& a : doc.resolve(array).array_items()) out.push_back(a.ref().num);
  return out;
}

TEST(FieldPlanner, RemovesTheMarkedFieldEverywhere) {
  PDFDocument doc = text_test::load_test_pdf(form_pdf(three_fields()));
  auto plan = plan_form_fields(doc, kPages, kMarkOnB);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->removed_fields, 1u);
  EXPECT_EQ(plan->retained_widgets, (std::set<uint32_t>{20, 22}));
  EXPECT_FALSE(plan->remove_form);
  // Planning changed nothing.
  EXPECT_EQ(refs(doc, dict_get(doc.objects, *doc.get(100)->entries(), "Annots")), (std::vector<uint32_t>{20, 21, 22}));

  TextLog log;
  auto notices = apply_field_plan(doc, kPages, *plan, &log);
  ASSERT_TRUE(notices.ok()) << notices.error().message;
  EXPECT_EQ(*notices, (std::vector<std::string>{
                          "1 interactive form field was removed with all linked widgets and values, including other "
                          "pages."}));
  const Dict& catalog = *doc.get(1)->entries();
  const Dict& form = *dict_get(doc.objects, catalog, "AcroForm").entries();
  EXPECT_EQ(refs(doc, dict_get(doc.objects, form, "Fields")), (std::vector<uint32_t>{20, 22}));
  EXPECT_EQ(refs(doc, dict_get(doc.objects, *doc.get(100)->entries(), "Annots")), (std::vector<uint32_t>{20, 22}));
  EXPECT_EQ(doc.get(21), nullptr);
  // B's value and its appearance both read "value B", so this shows the text was recorded, not
  // which of the two it came from.
  EXPECT_NE(std::find(log.texts.begin(), log.texts.end(), "value B"), log.texts.end());

  // What stays passes the retained-data walk.
  RetainedDataOptions options;
  // The walk is given the widgets the plan kept, here 20 and 22, so plan and walk must agree on
  // what remains.
  options.retained_widgets = plan->retained_widgets;
  options.form_validated = true;
  CodedStatus retained = validate_retained_data(doc, kPages, options);
  EXPECT_TRUE(retained.ok()) << retained.error().message;
}

TEST(FieldPlanner, EveryFieldMarkedRemovesTheForm) {
  PDFDocument doc = text_test::load_test_pdf(form_pdf(three_fields()));
  // The mark covers the whole page and so meets all three widgets.
  auto plan = plan_form_fields(doc, kPages, {{100, {Rect{0, 0, 200, 100}}}});
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_TRUE(plan->remove_form);
  auto notices = apply_field_plan(doc, kPages, *plan, nullptr);
  ASSERT_TRUE(notices.ok());
  EXPECT_EQ((*notices)[0],
            "3 interactive form fields were removed with all linked widgets and values, including other pages.");
  EXPECT_EQ(dict_lookup(*doc.get(1)->entries(), "AcroForm"), nullptr);
  // With no annotation left, the page loses the Annots key itself instead of keeping an empty
  // array.
  EXPECT_EQ(dict_lookup(*doc.get(100)->entries(), "Annots"), nullptr);
}

TEST(FieldPlanner, ApplyingRefusesAChangedForm) {
  PDFDocument doc = text_test::load_test_pdf(form_pdf(three_fields()));
  auto plan = plan_form_fields(doc, kPages, kMarkOnB);
  ASSERT_TRUE(plan.ok());
  // The edit is to C, which the plan keeps, so the comparison has to cover more than the fields
  // being removed.
  dict_set(*doc.objects.find(22)->second.object.entries(), "V", PDFObject::string("changed"));
  auto notices = apply_field_plan(doc, kPages, *plan, nullptr);
  ASSERT_FALSE(notices.ok());
  EXPECT_EQ(notices.error().message, kFormChanged);
  // B is still present: the refusal came before its object was deleted.
  EXPECT_NE(doc.get(21), nullptr);
}

// A branch P with kids B1 and B2 (widgets 40, 41), and a field C (object 22).
FormFile branch_form(bool mark_both) {
  // The type sits on P alone, so B1 and B2 have to inherit it. Widget 40 spans x 10 to 30; widget
  // 41 spans 31 to 50 when both are to be marked, otherwise 100 to 120.
  FormFile f;
  f.fields = "23 0 R 22 0 R";
  f.annots = "40 0 R 41 0 R 22 0 R";
  f.objects = {
      {23, "<< /FT /Tx /T (P) /Kids [24 0 R 25 0 R] >>"},
      {24, "<< /T (B1) /Parent 23 0 R /Kids [40 0 R] >>"},
      {25, "<< /T (B2) /Parent 23 0 R /Kids [41 0 R] >>"},
      {40, "<< /Type /Annot /Subtype /Widget /Parent 24 0 R /Rect [10 10 30 30] /AP << /N 31 0 R >> >>"},
      {41, "<< /Type /Annot /Subtype /Widget /Parent 25 0 R /Rect " +
               std::string(mark_both ? "[31 10 50 30]" : "[100 10 120 30]") + " /AP << /N 32 0 R >> >>"},
      {22, "<< /FT /Tx /T (C) /Type /Annot /Subtype /Widget /Rect [150 10 190 30] /AP << /N 30 0 R >> >>"},
      {30, "stream:/Subtype /Form /BBox [0 0 20 20]|0 0 1 1 re f"},
      {31, "stream:/Subtype /Form /BBox [0 0 20 20]|0 0 1 1 re f"},
      {32, "stream:/Subtype /Form /BBox [0 0 20 20]|0 0 1 1 re f"},
  };
  return f;
}

TEST(FieldPlanner, Branches) {
  // Both kids of the branch marked: the branch goes with them.
  {
    PDFDocument doc = text_test::load_test_pdf(form_pdf(branch_form(true)));
    // The mark spans x 20 to 40, so it overlaps widget 40 at 10 to 30 and widget 41 at 31 to 50,
    // but stays clear of C at 150.
    auto plan = plan_form_fields(doc, kPages, {{100, {Rect{20, 15, 40, 20}}}});
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    // Counts B1 and B2 only; the branch P is not a terminal field, yet it appears among the
    // removed nodes.
    EXPECT_EQ(plan->removed_fields, 2u);
    EXPECT_TRUE(plan->removed_nodes.count(23));
    ASSERT_TRUE(apply_field_plan(doc, kPages, *plan, nullptr).ok());
    EXPECT_EQ(refs(doc, dict_get(doc.objects, *dict_get(doc.objects, *doc.get(1)->entries(), "AcroForm").entries(),
                                 "Fields")),
              (std::vector<uint32_t>{22}));
  }
  // One kid marked: the branch is shared with a retained field.
  PDFDocument doc = text_test::load_test_pdf(form_pdf(branch_form(false)));
  // The same mark now meets only widget 40, since 41 has moved to x 100. Removing B1 alone would
  // leave P serving the retained B2, so the plan is refused.
  auto plan = plan_form_fields(doc, kPages, {{100, {Rect{20, 15, 40, 20}}}});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message, kSharedBranch);
}

// Each case makes its change to a fresh copy of the three-field form and names the exact sentence
// expected, so a refusal for some other reason fails the test.
TEST(FieldPlanner, Refusals) {
  struct Case {
    const char* what;
    FormFile file;
    const char* sentence;
  };
  std::vector<Case> cases;
  auto with = [](auto edit) {
    FormFile f = three_fields();
    edit(f);
    return f;
  };
  // The flags are zero, so the refusal comes from the field's type and not from the flags, which
  // the next case covers. C is unmarked, so retained fields are held to the rules too.
  cases.push_back({"a signature field", with([](FormFile& f) {
                     f.catalog_extra = "/SigFlags 0";
                     f.objects[4].second =
                         "<< /FT /Sig /T (C) /Type /Annot /Subtype /Widget /Rect [130 10 180 30] "
                         "/AP << /N 32 0 R >> >>";
                   }),
                   kFieldType});
  cases.push_back(
      {"signature flags set", with([](FormFile& f) { f.catalog_extra = "/SigFlags 3"; }), kSignatureControls});
  cases.push_back({"duplicate names", with([](FormFile& f) {
                     f.objects[2].second.replace(f.objects[2].second.find("/T (B)"), 6, "/T (A)");
                   }),
                   kFieldNamesDuplicate});
  // A dot separates the parts of a full field name, so a partial name containing one could be read
  // as two levels.
  cases.push_back({"a dotted name", with([](FormFile& f) {
                     f.objects[2].second.replace(f.objects[2].second.find("/T (B)"), 6, "/T (B.x)");
                   }),
                   kFieldNamesAmbiguous});
  cases.push_back({"a widget absent from every page's Annots", with([](FormFile& f) { f.annots = "20 0 R 21 0 R"; }),
                   kWidgetAbsent});
  cases.push_back(
      {"a widget listed twice", with([](FormFile& f) { f.annots = "20 0 R 21 0 R 22 0 R 22 0 R"; }), kWidgetOrphan});
  // The right edge moves from 180 to 280, past the page's width of 200.
  cases.push_back({"a widget outside the page", with([](FormFile& f) {
                     f.objects[4].second.replace(f.objects[4].second.find("[130 10 180 30]"), 15, "[130 10 280 30]");
                   }),
                   kWidgetOffPage});
  cases.push_back({"a widget without an appearance", with([](FormFile& f) {
                     f.objects[4].second.replace(f.objects[4].second.find("/AP << /N 32 0 R >>"), 19, "");
                   }),
                   kWidgetNoAppearance});
  // Inserting at 3 lands just after the opening "<< ". Annotation flag value 8 is NoZoom.
  cases.push_back(
      {"a no-zoom widget", with([](FormFile& f) { f.objects[4].second.insert(3, "/F 8 "); }), kWidgetFixed});
  cases.push_back({"an unknown form key", with([](FormFile& f) { f.catalog_extra = "/Foo 1"; }), kFormStructure});
  cases.push_back({"a scripted default appearance", with([](FormFile& f) {
                     f.objects[0].second.replace(f.objects[0].second.find("/DA (/Helv 10 Tf 0 g)"), 21,
                                                 "/DA (/Helv 10 Tf 0 g BT ET)");
                   }),
                   kFormAppearance});
  // Object 10 is the font, so the reference resolves but not to a field.
  cases.push_back({"a calculation order naming a missing field",
                   with([](FormFile& f) { f.catalog_extra = "/CO [10 0 R]"; }), kCalculationOrder});
  // B is marked and C is kept, and both take their value from object 50, so removing B's value
  // would reach into C's. Object 50 is appended last, which leaves the earlier indices unchanged.
  cases.push_back({"a value shared with a retained field", with([](FormFile& f) {
                     f.objects[2].second.replace(f.objects[2].second.find("/V (value B)"), 12, "/V 50 0 R");
                     f.objects[4].second.replace(f.objects[4].second.find("/V (value C)"), 12, "/V 50 0 R");
                     f.objects.push_back({50, "(shared)"});
                   }),
                   kRemovedFieldShares});
  for (const Case& c : cases) {
    PDFDocument doc = text_test::load_test_pdf(form_pdf(c.file));
    auto plan = plan_form_fields(doc, kPages, kMarkOnB);
    ASSERT_FALSE(plan.ok()) << c.what;
    EXPECT_EQ(plan.error().code, FailureCode::Unsupported) << c.what;
    EXPECT_EQ(plan.error().message, c.sentence) << c.what;
  }
}

// 20,001 fields, each its own widget: refused by the tree's bound, quickly.
TEST(FieldPlanner, FieldBound) {
  // One field more than kMaxFieldNodes. Names f0 to f20000 are all different and every widget is
  // listed on the page, so neither duplicate names nor missing links can cause the refusal.
  FormFile f;
  for (uint32_t i = 0; i < 20001; ++i) {
    uint32_t n = 1000 + i;
    f.fields += std::to_string(n) + " 0 R ";
    f.objects.push_back({n, "<< /FT /Tx /T (f" + std::to_string(i) +
                                ") /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /AP << /N 30 0 R >> >>"});
  }
  f.objects.push_back({30, "stream:/Subtype /Form /BBox [0 0 1 1]|"});
  f.annots = f.fields;
  PDFDocument doc = text_test::load_test_pdf(form_pdf(f));
  // No marks are given: the bound applies even when nothing would be removed.
  auto plan = plan_form_fields(doc, kPages, {});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message, kFieldTreeCyclic);
}

}  // namespace
}  // namespace tarvik::redaction

namespace tarvik::redaction {
namespace {

// A form a word processor wrote: a mark over its Birthday widget removes that field only.
TEST(FieldPlanner, WordProcessorForm) {
  std::string dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "the shared corpus is absent";
  std::string path = dir + "/py-pdf/012-libreoffice-form__libreoffice-form.pdf";
  Bytes bytes = testing::read_file_bytes(path);
  if (bytes.empty()) GTEST_SKIP() << "the corpus has no " << path;
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(bytes)));
  ASSERT_TRUE(loaded.ok());
  PDFDocument& doc = loaded.value();
  // The planner wants page objects in order, and their numbers aren't known beforehand here as
  // they are in the built PDFs.
  auto listed = collect_job_pages(doc);
  ASSERT_TRUE(listed.ok());
  std::vector<uint32_t> pages;
  for (const PageEntry& p : *listed) pages.push_back(p.object_number);
  // The Birthday widget's rectangle, within.
  std::map<uint32_t, std::vector<Rect>> marks{{pages[0], {Rect{150, 695, 160, 700}}}};
  auto plan = plan_form_fields(doc, pages, marks);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  EXPECT_EQ(plan->removed_fields, 1u);
  TextLog log;
  auto notices = apply_field_plan(doc, pages, *plan, &log);
  ASSERT_TRUE(notices.ok()) << notices.error().message;
  EXPECT_EQ(notices->front(), removed_fields_notice(1));
  EXPECT_NE(std::find(log.texts.begin(), log.texts.end(), "Birthday"), log.texts.end());
  std::vector<std::string> names;
  // The catalog is reached through the trailer, because its object number isn't fixed in this
  // file.
  const Dict& form =
      *dict_get(doc.objects, *doc.resolve(*dict_lookup(doc.trailer, "Root")).entries(), "AcroForm").entries();
  for (const PDFObject& f : dict_get(doc.objects, form, "Fields").array_items())
    names.push_back(text_object_to_utf8(dict_get(doc.objects, *doc.resolve(f).entries(), "T")));
  EXPECT_EQ(std::count(names.begin(), names.end(), "Birthday"), 0);
  // Seven other fields must survive, so a plan that took more than the marked one would fail here.
  EXPECT_EQ(names.size(), 7u);

  RetainedDataOptions options;
  options.retained_widgets = plan->retained_widgets;
  options.form_validated = true;
  CodedStatus retained = validate_retained_data(doc, pages, options);
  EXPECT_TRUE(retained.ok()) << retained.error().message;
}

// A ResetForm naming only this form's fields may name the marked one (every action goes);
// one that also names something else is data the removed field shares.
TEST(FieldPlanner, ResetFormNamingRemovedFields) {
  struct Case {
    const char* what;
    std::string fields;
    bool admitted;
  } cases[] = {
      {"the form's own fields", "20 0 R 21 0 R", true},
      {"a field and the page", "21 0 R 100 0 R", false},
  };
  for (const Case& c : cases) {
    FormFile f = three_fields();
    // Index 4 is field C. The body ends in ">>", so inserting two characters before the end puts
    // the action inside the dictionary.
    std::string& button = f.objects[4].second;  // C, retained
    button.insert(button.size() - 2, "/A << /S /ResetForm /Fields [" + c.fields + "] >> ");
    PDFDocument doc = text_test::load_test_pdf(form_pdf(f));
    auto plan = plan_form_fields(doc, kPages, kMarkOnB);
    if (!c.admitted) {
      ASSERT_FALSE(plan.ok()) << c.what;
      EXPECT_EQ(plan.error().message, kRemovedFieldShares) << c.what;
      continue;
    }
    ASSERT_TRUE(plan.ok()) << c.what << ": " << plan.error().message;
    EXPECT_EQ(plan->removed_fields, 1u) << c.what;
    ASSERT_TRUE(apply_field_plan(doc, kPages, *plan, nullptr).ok()) << c.what;
    // C itself stays but loses its action, which is why the action could name the removed B
    // without leaving a dangling reference.
    EXPECT_FALSE(dict_lookup(*doc.get(22)->entries(), "A")) << c.what;  // the action went
    EXPECT_FALSE(doc.get(21)) << c.what;
  }
}

}  // namespace
}  // namespace tarvik::redaction
