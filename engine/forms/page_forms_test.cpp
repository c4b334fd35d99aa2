/*
 * Runs the inspect, apply and detect operations on small PDFs built in memory, and judges the
 * results by inspecting or loading the written bytes again. The shared page builder fixes objects
 * 1 to 4, with the form dictionary in object 2 and the page in object 3, and the tests add widgets
 * from object 10 up. Because applying keeps object numbers, the checks look up widgets under the
 * numbers they were created with. Helpers reduce errors, appearance streams and button states to
 * short strings, so that tables of cases can compare them directly.
 */
#include "forms/page_forms.h"

#include <gtest/gtest.h>

#include "crypto/security.h"
#include "filters/filters.h"
#include "forms/forms_test_util.h"
#include "parser/load.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using forms_test::one_page;

// Field and widget in a single object, placed on object 3, which one_page makes the page.
const char* kTextWidget = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [72 700 272 720] /P 3 0 R >>";

// Code name and message in one line, such as "UNSUPPORTED XFA forms are not supported.", so a
// table needs one expected string for both.
std::string failure_line(const EngineError& e) { return std::string(job_error_code_name(e.code)) + " " + e.message; }

// A form with one text field.
Bytes text_form() { return testing::pdf_from(one_page("10 0 R", {{10, kTextWidget}}, "<< /Fields [10 0 R] >>")); }

// The file written again under a new AES-256 handler.
Bytes encrypted_copy(const Bytes& pdf, const std::string& user, const std::string& owner) {
  // Taking both passwords lets a test pass an empty user password, which makes a file that is
  // encrypted yet opens without asking.
  auto doc = load_document(ByteView(pdf));
  EXPECT_TRUE(doc.ok());
  auto setup = setup_aes256_encryption(user, owner, -4);
  EXPECT_TRUE(setup.ok());
  auto out = write_document(*doc, {.compress_streams = true}, WriteEncryption::new_handler(*setup));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : Bytes();
}

// A failed load is recorded as a test failure and gives an empty document, so the caller still has
// a value to work with.
PDFDocument load(const Bytes& bytes) {
  auto loaded = load_document(ByteView(bytes));
  EXPECT_TRUE(loaded.ok());
  return loaded.ok() ? std::move(loaded).value() : PDFDocument{};
}

// Checks inspection against the readForm job and then feeds its text items to detection, which
// proves that the two shapes fit together.
TEST(PageForms, InspectGivesTheReadFormFieldsAndEveryPagesTextItems) {
  std::map<uint32_t, std::string> objects = one_page("10 0 R", {{10, kTextWidget}}, "<< /Fields [10 0 R] >>");
  // Replaces the builder's page to add a content stream and a font, since the plain page has no
  // text to report. The widget stays in Annots.
  objects[3] =
      "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] /Contents 5 0 R "
      "/Resources << /Font << /F1 6 0 R >> >> >>";
  std::string content = "BT /F1 12 Tf 72 740 Td (Name: ____________) Tj ET";
  objects[5] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  Bytes pdf = testing::pdf_from(objects);
  auto inspected = inspect_pdf_forms(pdf);
  ASSERT_TRUE(inspected.ok()) << failure_line(inspected.error());
  auto job = forms_test::run("readForm", pdf);
  ASSERT_TRUE(job.ok());
  const JsonValue& r = inspected.value();
  std::vector<std::string> keys;
  for (const auto& m : r.members()) keys.push_back(m.first);
  // Compared as an ordered list, so a key that is moved fails just as a missing one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"pageCount", "fields", "pagesTextItems"}));
  // Serialized text is compared, so any difference in keys, order or values between the two ways
  // of reading shows up.
  EXPECT_EQ(r.find("fields")->serialize(), job.value().report.find("fields")->serialize());
  EXPECT_EQ(r.find("pageCount")->as_int(), 1);
  const JsonValue& page = (*r.find("pagesTextItems"))[0];
  EXPECT_EQ(page.find("page")->as_int(), 1);
  EXPECT_EQ(page.find("width")->as_double(), 612);
  EXPECT_EQ(page.find("height")->as_double(), 792);
  ASSERT_EQ(page.find("items")->size(), 1u);
  const JsonValue& item = (*page.find("items"))[0];
  EXPECT_EQ(item.find("text")->as_string(), "Name: ____________");
  // View space: y downwards from the top of the page.
  EXPECT_NEAR(item.find("x")->as_double(), 72, 1);
  // The baseline at 740 lies 52 points below the top of a page 792 high. The line's y is its upper
  // edge, so it must be smaller than 52.
  EXPECT_LT(item.find("y")->as_double(), 792 - 740);
  EXPECT_GT(item.find("width")->as_double(), 50);
  // The items go back through detection as the detect job reads them.
  auto proposals = detect_flat_form_fields(*r.find("pagesTextItems"));
  ASSERT_TRUE(proposals.ok());
  ASSERT_EQ(proposals.value().size(), 1u);
  // The label is the prompt without its colon and underscores. That a proposal arises at all shows
  // the positions and sizes survived the round trip through JSON.
  EXPECT_EQ(proposals.value()[0].find("label")->as_string(), "Name");
  EXPECT_EQ(proposals.value()[0].find("page")->as_int(), 1);
}

// Each case fails at a different stage: opening, the encryption check, the XFA check or the edit.
// The two encrypted files must give the same answer although one fails to open and the other
// opens.
TEST(PageForms, ApplyRefusals) {
  Bytes plain = text_form();
  struct Case {
    const char* what;
    Bytes pdf;
    const char* changes;
    const char* expected;
  } cases[] = {
      {"needs a password", encrypted_copy(plain, "secret", "owner"), R"({"values":{"name":"x"}})",
       "UNSUPPORTED Unlock the PDF before changing its form fields."},
      {"encrypted, opens without one", encrypted_copy(plain, "", "owner"), R"({"values":{"name":"x"}})",
       "UNSUPPORTED Unlock the PDF before changing its form fields."},
      {"XFA", testing::pdf_from(one_page("", {}, "<< /Fields [] /XFA (x) >>")), R"({"values":{}})",
       "UNSUPPORTED XFA forms are not supported."},
      {"page beyond the document", plain,
       R"({"createFields":[{"name":"n","type":"text","page":"3","rect":[1,1,9,9]}]})",
       "DAMAGED Choose a page inside this PDF."},
      {"page that is no number", plain,
       R"({"createFields":[{"name":"n","type":"text","page":"two","rect":[1,1,9,9]}]})",
       "DAMAGED Choose a page inside this PDF."},
      {"signed",
       testing::pdf_from(
           one_page("", {{10, "<< /FT /Sig /T (s) /V 11 0 R >>"}, {11, "<< >>"}}, "<< /Fields [10 0 R] >>")),
       R"({"values":{}})", "DAMAGED Changing this signed PDF would invalidate its signature."},
      {"empty", Bytes{}, "{}", "DAMAGED The PDF file is empty (0 bytes)."},
  };
  // The changes are parsed afresh for each case and the file is passed by value, so no case can
  // affect the next.
  for (const Case& c : cases) {
    auto r = apply_pdf_forms(c.pdf, testing::parse_json(c.changes), *forms_test::liberation_assets());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(failure_line(r.error()), c.expected) << c.what;
  }
}

// Starts from a catalog without an AcroForm, so creating the fields has to create the form as
// well.
TEST(PageForms, ApplyWritesANewFormInlineAndReadsPageTextAsANumber) {
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is not installed";
  std::map<uint32_t, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 4 0 R >>";
  objects[3] = "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>";
  objects[5] = "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 300 400] >>";
  // Page order comes from Kids, not from object numbers: page 1 is object 3 and page 2 is object
  // 5. The pages differ in size, so a field placed with the wrong page's height would show in its
  // Rect.
  objects[4] = "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>";
  Bytes pdf = testing::pdf_from(objects);
  // The first field gives its page as text and the second as a number; both must end up on the
  // same page.
  auto r = apply_pdf_forms(pdf, testing::parse_json(R"({"createFields":[
      {"name":"Given","label":"Given name","type":"text","page":"2","rect":[10,10,110,30]},
      {"name":"Agree","type":"checkbox","page":2,"rect":[10,40,24,54]}]})"),
                           *forms_test::liberation_assets());
  ASSERT_TRUE(r.ok()) << failure_line(r.error());
  PDFDocument doc = load(r.value());
  const Dict* catalog = catalog_dict(doc);
  ASSERT_TRUE(catalog);
  // The entry is looked up without resolving references, so a form stored as a separate object
  // would be seen as a reference and fail the check below.
  const PDFObject* form = dict_lookup(*catalog, "AcroForm");
  ASSERT_TRUE(form && form->is_dict()) << "the new form is written inline in the catalog";
  const PDFObject& fields = dict_get(doc.objects, form->dict_entries(), "Fields");
  ASSERT_TRUE(fields.is_array());
  ASSERT_EQ(fields.array_items().size(), 2u);
  // Both widgets sit on page 2 (object 5), in view space of that page.
  for (const PDFObject& f : fields.array_items()) {
    const Dict* w = doc.resolve(f).entries();
    ASSERT_TRUE(w);
    // P is compared as written, so it must be the reference to page 2 itself.
    EXPECT_EQ(testing::object_text(*dict_lookup(*w, "P")), "5 0 R");
  }
  const Dict* given = doc.resolve(fields.array_items()[0]).entries();
  // The request [10,10,110,30] is in view space on a page 400 high: the lower edge is 400 - 30 =
  // 370 and the upper one 400 - 10 = 390. The 792 of page 1 would give 762 and 782 instead.
  EXPECT_EQ(testing::object_text(*dict_lookup(*given, "Rect")), "[10 370 110 390]");
  // Unchanged objects keep their numbers: nothing was renumbered.
  EXPECT_TRUE(doc.get(5) && doc.get(5)->is_dict());
  // Reads the result back through the public operation, so the new fields must be found as
  // ordinary form fields.
  auto inspected = inspect_pdf_forms(r.value());
  ASSERT_TRUE(inspected.ok());
  EXPECT_EQ(inspected.value().find("fields")->size(), 2u);
}

// Sets one value and looks for it in two places, the field itself and the drawn appearance, since
// a viewer may show either.
TEST(PageForms, ApplySetsValuesWithAppearancesAndNoReport) {
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is not installed";
  Bytes pdf = text_form();
  auto r = apply_pdf_forms(pdf, testing::parse_json(R"({"values":{"name":"Ada Lovelace"}})"),
                           *forms_test::liberation_assets());
  ASSERT_TRUE(r.ok()) << failure_line(r.error());
  auto inspected = inspect_pdf_forms(r.value());
  ASSERT_TRUE(inspected.ok());
  EXPECT_EQ((*inspected.value().find("fields"))[0].find("value")->as_string(), "Ada Lovelace");
  PDFDocument doc = load(r.value());
  // Object 10 is the widget of the original file, still under its old number.
  const Dict* w = doc.get(10)->entries();
  ASSERT_TRUE(w);
  const Dict* ap = dict_get(doc.objects, *w, "AP").entries();
  // The normal appearance of a text field has to be a stream; a button would have a dictionary of
  // states here.
  ASSERT_TRUE(ap && dict_get(doc.objects, *ap, "N").is_stream());
  // A font program missing from the assets is the asset error the page fetches on.
  auto missing = apply_pdf_forms(pdf, testing::parse_json(R"({"values":{"name":"x"}})"), AssetMap{});
  // The same change with no assets at all must fail rather than write a field whose text cannot be
  // drawn.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, JobErrorCode::ASSET_MISSING);
}

// A form as a viewer's own save leaves it: values written, NeedAppearances on, the typed
// field without an appearance, another holding a value its empty appearance predates, one
// empty field, a radio group and check boxes whose states lag behind their values, and a
// combo box whose choice is stored as an array.
std::map<uint32_t, std::string> viewer_filled_form(const std::string& need = "/NeedAppearances true") {
  // A valid appearance that draws nothing: it opens and closes a marked section with no text
  // inside. Its 11 bytes are the string the tests later look for to see that an appearance was
  // left alone.
  const std::string empty =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Length 11 >>\nstream\n/Tx BMC EMC\nendstream";
  const std::string box =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 14 14] /Length 20 >>\nstream\n0 0 0 rg 3 3 8 8 re f\nendstream";
  // `ap` is placed inside the dictionary just before its end, so it must begin with a space. An
  // empty string gives a widget with no appearance.
  auto text = [](const char* t, const char* value, const char* ap) {
    return std::string("<< /Type /Annot /Subtype /Widget /FT /Tx /T (") + t + ") /Rect [72 700 272 720] /P 3 0 R /V (" +
           value + ") /DA (/Helv 11 Tf 0 g)" + ap + " >>";
  };
  // Object 13 is the radio field without a place on the page, so it is listed in Fields and not in
  // Annots; its widgets 14 and 15 are listed the other way round. Object 14 is still on red
  // although the field's value is blue, and object 16 is Off although its value is Yes. Object 18
  // has a value but neither a state nor an appearance, so there is nothing to switch on until one
  // is made.
  return one_page(
      "10 0 R 11 0 R 12 0 R 14 0 R 15 0 R 16 0 R 17 0 R 18 0 R",
      {{10, text("name", "Grace", "")},
       {11, text("given", "Ada", " /AP << /N 20 0 R >>")},
       {12, text("empty", "", " /AP << /N 21 0 R >>")},
       {13, "<< /FT /Btn /Ff 49152 /T (colour) /V /blue /Kids [14 0 R 15 0 R] >>"},
       {14,
        "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [72 600 86 614] /P 3 0 R /AS /red "
        "/AP << /N << /red 22 0 R /Off 23 0 R >> >> >>"},
       {15,
        "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [92 600 106 614] /P 3 0 R /AS /Off "
        "/AP << /N << /blue 22 0 R /Off 23 0 R >> >> >>"},
       {16,
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [72 580 86 594] /P 3 0 R /V /Yes "
        "/AS /Off /AP << /N << /Yes 22 0 R /Off 23 0 R >> >> >>"},
       {17,
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (country) /Rect [72 550 272 570] /P 3 0 R "
        "/Opt [(France) (Germany)] /V [(Germany)] /DA (/Helv 11 Tf 0 g) >>"},
       {18, "<< /Type /Annot /Subtype /Widget /FT /Btn /T (plain) /Rect [72 520 86 534] /P 3 0 R /V /On >>"},
       {20, empty},
       {21, empty},
       {22, box},
       {23, "<< /Type /XObject /Subtype /Form /BBox [0 0 14 14] /Length 0 >>\nstream\n\nendstream"}},
      "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 16 0 R 17 0 R 18 0 R] " + need + " >>");
}

// Answers "(none)" when there is no appearance and also when N is a dictionary of states, as for
// buttons; those are checked through state_of. A stream that cannot be decoded has its own answer,
// so it is not mistaken for a missing one.
std::string normal_content(const PDFDocument& doc, uint32_t widget) {
  const Dict* ap = dict_get(doc.objects, *doc.get(widget)->entries(), "AP").entries();
  const PDFObject& n = ap ? dict_get(doc.objects, *ap, "N") : NULL_PDF_OBJECT;
  if (!n.is_stream()) return "(none)";
  auto data = decoded_stream_data(doc, n);
  return data.ok() ? std::string(data.value().begin(), data.value().end()) : "(undecodable)";
}

// The state a button shows now, which may differ from its field's value; "(none)" when the widget
// has no AS.
std::string state_of(const PDFDocument& doc, uint32_t widget) {
  return dict_get_name(doc.objects, *doc.get(widget)->entries(), "AS").value_or("(none)");
}

// Reads object 2, the form dictionary of one_page. A missing entry and an explicit false give the
// same answer, so a test that must tell them apart looks at the entry itself.
bool needs_appearances(const PDFDocument& doc) {
  const PDFObject& need = dict_get(doc.objects, *doc.get(2)->entries(), "NeedAppearances");
  return need.is_bool() && need.bool_value();
}

// Names widgets 10, 15, 16 and 17 and leaves out 11, 14 and 18, which have to be brought up to
// date because NeedAppearances covers the whole form.
TEST(PageForms, ApplyAppearancesDrawsWhatTheFormLeftToReaders) {
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is not installed";
  auto r = apply_pdf_forms(testing::pdf_from(viewer_filled_form()),
                           testing::parse_json(R"({"appearances":[10,15,16,17]})"), *forms_test::liberation_assets());
  ASSERT_TRUE(r.ok()) << failure_line(r.error());
  PDFDocument doc = load(r.value());
  // Every value is drawn, the one typed and the one the form held already; the empty
  // field keeps its own appearance.
  for (uint32_t w : {10u, 11u, 17u}) EXPECT_NE(normal_content(doc, w).find(" Tj ET"), std::string::npos) << w;
  // An empty value is no reason to redraw: the stream is still the one the file came with.
  EXPECT_EQ(normal_content(doc, 12), "/Tx BMC EMC");
  // Buttons show their field's value: the radio group's other widget goes off.
  EXPECT_EQ(state_of(doc, 14), "Off");
  EXPECT_EQ(state_of(doc, 15), "blue");
  // The value Yes was stored but the state lagged behind at Off. The state follows the value, not
  // the reverse.
  EXPECT_EQ(state_of(doc, 16), "Yes");
  // This widget came without a state or an appearance and was not named in the request, so its
  // state can come only from the value.
  EXPECT_EQ(state_of(doc, 18), "On");
  // Both widgets are 200 by 20 with the same DA, so what sets their contents apart is the text:
  // the combo box must show its own choice, stored as an array, and not the name field's value.
  EXPECT_NE(normal_content(doc, 17), normal_content(doc, 10));
  // Nothing relies on the readers any more.
  EXPECT_FALSE(needs_appearances(doc));
  auto inspected = inspect_pdf_forms(r.value());
  ASSERT_TRUE(inspected.ok());
  // Redrawing must not alter the value it draws.
  EXPECT_EQ((*inspected.value().find("fields"))[0].find("value")->as_string(), "Grace");
}

// The flag may be cleared when no widget still depends on a reader to draw it. Each case replaces
// one object of the viewer's form and states whether the flag has to survive.
TEST(PageForms, ApplyAppearancesKeepsNeedAppearancesWhileAWidgetReliesOnIt) {
  if (!forms_test::liberation_assets()) GTEST_SKIP() << "fonts-liberation2 is not installed";
  struct Case {
    const char* what;
    // 0 means that nothing is replaced, which makes the first case the form as it stands.
    uint32_t object;
    const char* body;  // replaces that object
    bool needed;
  } cases[] = {
      {"every widget drawn", 0, "", false},
      {"a value no font can show", 11,
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (given) /Rect [72 700 272 720] /P 3 0 R /V <feff4e2d> >>", true},
      {"a radio button without appearances", 15,
       "<< /Type /Annot /Subtype /Widget /Parent 13 0 R /Rect [92 600 106 614] /P 3 0 R >>", true},
      {"a push button without one", 18,
       "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (plain) /Rect [72 520 86 534] /P 3 0 R >>", true},
      {"a check box whose value has no appearance", 16,
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [72 580 86 594] /P 3 0 R /V /Yes /AS /Off "
       "/AP << /N << /Yes 99 0 R /Off 23 0 R >> >> >>",
       true},
      {"a check box set off whose off state draws nothing", 16,
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [72 580 86 594] /P 3 0 R /V /Off /AS /Yes "
       "/AP << /N << /Yes 22 0 R >> >> >>",
       false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so a replacement does not carry over into the next one.
    std::map<uint32_t, std::string> objects = viewer_filled_form();
    if (c.object) objects[c.object] = c.body;
    // Just widget 10 is named, so the replaced widgets are reached through NeedAppearances alone.
    // The call succeeds even where a widget cannot be drawn; the surviving flag is what tells.
    auto r = apply_pdf_forms(testing::pdf_from(objects), testing::parse_json(R"({"appearances":[10]})"),
                             *forms_test::liberation_assets());
    ASSERT_TRUE(r.ok()) << c.what << ": " << failure_line(r.error());
    EXPECT_EQ(needs_appearances(load(r.value())), c.needed) << c.what;
  }
  // Without NeedAppearances only the widgets named are drawn again.
  auto r = apply_pdf_forms(testing::pdf_from(viewer_filled_form("")), testing::parse_json(R"({"appearances":[10]})"),
                           *forms_test::liberation_assets());
  ASSERT_TRUE(r.ok()) << failure_line(r.error());
  PDFDocument doc = load(r.value());
  EXPECT_NE(normal_content(doc, 10).find(" Tj ET"), std::string::npos);
  // Object 11 holds the value Ada under an appearance that shows nothing, and it stays so: without
  // the flag, an outdated appearance is not searched for.
  EXPECT_EQ(normal_content(doc, 11), "/Tx BMC EMC");
  // The check box keeps its lagging state for the same reason, although its value is Yes.
  EXPECT_EQ(state_of(doc, 16), "Off");
  // Tested for absence rather than through needs_appearances, which would also accept an added
  // false. A form that never had the entry must not gain one.
  EXPECT_TRUE(dict_get(doc.objects, *doc.get(2)->entries(), "NeedAppearances").is_null());
}

// Covers the structural checks on text items, the length limit, and the empty list, which is
// valid.
TEST(PageForms, DetectRefusesMalformedItems) {
  // In order: not an array, a page below 1, a page without items, an item without text, and a page
  // that is no object.
  const char* cases[] = {
      "{}",
      R"([{"page":0,"width":100,"height":100,"items":[]}])",
      R"([{"page":1,"width":100,"height":100}])",
      R"([{"page":1,"width":100,"height":100,"items":[{"x":1}]}])",
      R"([7])",
  };
  for (const char* c : cases) {
    auto r = detect_flat_form_fields(testing::parse_json(c));
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error().code, JobErrorCode::INVALID_INPUT) << c;
  }
  // One byte over the limit of 40000, the smallest length that is refused.
  std::string long_text(40001, 'a');
  // Parsed with an empty text that is then replaced in place, which leaves the item's length as
  // the single thing wrong with the input.
  JsonValue items = testing::parse_json(R"([{"page":1,"width":100,"height":100,"items":[{"text":""}]}])");
  (*items[0].find("items"))[0].set("text", JsonValue(long_text));
  auto r = detect_flat_form_fields(items);
  ASSERT_FALSE(r.ok());
  // The message is checked as well as the failure, so a refusal for some other reason does not
  // pass.
  EXPECT_EQ(r.error().message, "Form text line is too long.");
  auto empty = detect_flat_form_fields(testing::parse_json("[]"));
  ASSERT_TRUE(empty.ok());
  // No pages means no proposals, and that is a success with an empty array rather than an error.
  EXPECT_EQ(empty.value().size(), 0u);
}

}  // namespace
}  // namespace tarvik
