/*
 * Checks the field lookups on small documents written as object text, including loops and very
 * deep Parent chains. The widget tests then write through a WidgetRef and compare the stored
 * objects, which shows where a change lands. The last test fixes the exact output of the
 * converters.
 */
#include "forms/field_access.h"

#include <gtest/gtest.h>

#include "forms/forms_test_util.h"
#include "forms/read_form.h"

namespace tarvik {
namespace {

using forms_test::one_page;

PDFDocument doc_of(std::map<uint32_t, std::string> objects) {
  // emplace leaves an object 1 given by the test as it is and adds a plain catalog otherwise.
  objects.emplace(1, "<< /Type /Catalog >>");
  return testing::document_from(objects);
}

TEST(FieldAccess, WalksEndOnLoopsAndReadInheritedValues) {
  // Objects 5 and 6 are each other's Parent. From 7, which has no T, the walk reads A and then B
  // and stops on meeting 5 again, giving B.A.
  PDFDocument doc = doc_of({{5, "<< /T (A) /Parent 6 0 R >>"},
                            {6, "<< /T (B) /Parent 5 0 R >>"},
                            {7, "<< /Subtype /Widget /Parent 5 0 R >>"}});
  const Dict& w = *doc.get(7)->entries();
  EXPECT_EQ(field_full_name(doc, w, true, 7), "B.A");
  EXPECT_TRUE(inherited_field_attribute(doc, w, true, 7, "FT").is_null());
  EXPECT_EQ(terminal_field(doc, w, true, 7).number, 5u);
  EXPECT_EQ(field_kind(doc, w, true, 7), FieldKind::Text);

  // A chain of 100,000 parents stops after 65 nodes.
  std::map<uint32_t, std::string> chain;
  for (uint32_t i = 2; i <= 100001; ++i) chain[i] = "<< /T (n) /Parent " + std::to_string(i + 1) + " 0 R >>";
  chain[100002] = "<< /T (top) /FT /Ch >>";
  PDFDocument deep = doc_of(chain);
  const Dict& leaf = *deep.get(2)->entries();
  // 65 names of one letter and the 64 dots between them make 129 characters. The FT at the top of
  // the chain lies beyond the limit and is not found.
  EXPECT_EQ(field_full_name(deep, leaf, true, 2).size(), 65u * 2 - 1);
  EXPECT_TRUE(inherited_field_attribute(deep, leaf, true, 2, "FT").is_null());
}

// The cases cover both button bits at once, flags that wrap to negative values, a fraction that is
// dropped, and an FT given as a string, which does not count as a name.
TEST(FieldAccess, KindsFlagsAndStates) {
  struct Case {
    const char* dict;
    FieldKind kind;
    int32_t flags;
    const char* state;
  } cases[] = {
      {"<< /FT /Btn /Ff 98304 >>", FieldKind::PushButton, 98304, ""},
      {"<< /FT /Btn /Ff 32768 /V /B2 >>", FieldKind::RadioButton, 32768, "B2"},
      {"<< /FT /Btn /AS /Yes >>", FieldKind::Checkbox, 0, "Yes"},
      {"<< /FT /Tx /Ff 4294967295.0 >>", FieldKind::Text, -1, ""},
      {"<< /FT /Tx /Ff 2147483648 >>", FieldKind::Text, INT32_MIN, ""},
      {"<< /FT /Sig >>", FieldKind::Signature, 0, ""},
      {"<< /FT (Ch) /V (x) >>", FieldKind::Text, 0, "x"},
      {"<< /FT /Ch /Ff 3.9 >>", FieldKind::Choice, 3, ""},
  };
  for (const Case& c : cases) {
    PDFDocument doc = doc_of({{5, c.dict}});
    const Dict& w = *doc.get(5)->entries();
    EXPECT_EQ(field_kind(doc, w, true, 5), c.kind) << c.dict;
    EXPECT_EQ(field_flags(doc, w, true, 5), c.flags) << c.dict;
    EXPECT_EQ(field_state_text(doc, w, true, 5), c.state) << c.dict;
  }
}

TEST(FieldAccess, WidgetsInlineAndByReference) {
  PDFDocument doc = testing::document_from(one_page("", {{5, "[6 0 R << /Subtype /Widget /T (in) >> 9 0 R 7 0 R]"},
                                                         {6, "<< /Subtype /Widget /T (a) >>"},
                                                         {7, "<< /Subtype /Link >>"}}));
  // The page holds its Annots by reference.
  set_object_entry(doc, 3, "Annots", PDFObject::reference(5));
  PageEntry page{*doc.get(3)->entries(), 3};
  auto widgets = page_widgets(doc, page);
  // Four entries yield two widgets: object 9 does not exist and object 7 is a link. The inline
  // widget still has index 1, its place in the full array.
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_TRUE(widgets[0].indirect);
  EXPECT_FALSE(widgets[1].indirect);
  EXPECT_EQ(widgets[1].annots_index, 1u);
  set_widget_entry(doc, widgets[1], "V", PDFObject::string("new"));
  // The new V appears inside object 5, the shared array, and the entries around it are unchanged.
  EXPECT_EQ(testing::object_text(*doc.get(5)), "[6 0 R <</Subtype /Widget/T (in)/V (new)>> 9 0 R 7 0 R]");
  EXPECT_EQ(widget_on_state(doc, widgets[0]), "Yes");
}

// The widget carries its own old V, so both it and the field must end up with the new value. Its
// on-state is Checked although Off is listed first.
TEST(FieldAccess, ValuesLiveOnTheFieldAndOnStates) {
  PDFDocument doc = doc_of({{5, "<< /T (f) /Kids [6 0 R] >>"},
                            {6,
                             "<< /Subtype /Widget /Parent 5 0 R /V (old) /AP << /N << /Off 8 0 R "
                             "/Checked 8 0 R >> >> >>"},
                            {8, "<< >>"}});
  WidgetRef ref{true, 6, 0, 0};
  set_field_value(doc, ref, PDFObject::string("x"));
  EXPECT_EQ(testing::object_text(*dict_lookup(*doc.get(5)->entries(), "V")), "(x)");
  EXPECT_EQ(testing::object_text(*dict_lookup(*doc.get(6)->entries(), "V")), "(x)");
  EXPECT_EQ(widget_on_state(doc, ref), "Checked");
}

TEST(FieldAccess, Converters) {
  JsonValue v = testing::parse_json(R"([1, [2, 3], null, "x"])");
  EXPECT_EQ(json_value_to_text(v), "1,2,3,,x");
  EXPECT_EQ(json_value_to_text(testing::parse_json("2.5")), "2.5");
  EXPECT_EQ(json_value_to_text(testing::parse_json("{}")), "[object Object]");
  EXPECT_EQ(json_value_to_text(testing::parse_json("null")), "");
  EXPECT_EQ(json_value_to_text(testing::parse_json("false")), "false");
  EXPECT_EQ(testing::object_text(form_number_array({0, 12.5, 1e15})), "[0 12.5 1e+15]");
  // The second character is U+20AC, of which the low byte AC remains.
  EXPECT_EQ(latin1_bytes("\xc3\xa9\xe2\x82\xac"), "\xe9\xac");
}

}  // namespace
}  // namespace tarvik
