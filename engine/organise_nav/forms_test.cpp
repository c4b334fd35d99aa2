/*
 * Checks the form merge on small two-page documents written out as object text. FormDoc builds a
 * source together with the page maps that normally come from placing its pages, `merge` runs a
 * list of such sources with the first as primary, and `describe` turns the resulting form into one
 * line to compare. The last test calls select_field_subtree directly, to look at the recording
 * order and the depth limit. A merge writes into the graft map of its sources, so each FormDoc
 * here serves a single merge.
 */
#include "organise_nav/forms.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/objects.h"

namespace tarvik {
namespace {

using testing::document_from;
using testing::object_text;

// A source of two pages (objects 3 and 4) with a form; `kept` lists the page indices the
// output holds, on output pages 40 + index.
struct FormDoc {
  // By default page 3 lists widget 20 and page 4 lists nothing. An empty `form` leaves AcroForm
  // out of the catalog altogether.
  FormDoc(const std::string& form, const std::map<uint32_t, std::string>& extra, std::vector<uint64_t> kept,
          const std::string& page_annots = "/Annots [20 0 R]", const std::string& second_annots = "") {
    std::map<uint32_t, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + (form.empty() ? std::string() : "/AcroForm " + form) + " >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R " + page_annots + " >>"},
        {4, "<< /Type /Page /Parent 2 0 R " + second_annots + " >>"},
    };
    // Assigned last, so a test could also replace one of the four base objects.
    for (const auto& [n, body] : extra) objects[n] = body;
    doc = document_from(objects);
    page_refs = {3, 4};
    for (uint64_t i : kept) {
      navigation.pages[i] = static_cast<uint32_t>(40 + i);
      navigation.targets[page_refs[i]] = static_cast<uint32_t>(40 + i);
      // Maps the source page to its output page up front, so copying a field that names the page
      // leads to 40 or 41 instead of a copied page.
      graft[page_refs[i]] = static_cast<uint32_t>(40 + i);
    }
  }
  // The source refers to this object's page_refs and graft map rather than owning them, so the
  // FormDoc has to outlive the merge.
  FormSource source(bool primary) { return FormSource{primary, false, NavRemap{doc, graft, navigation}, page_refs}; }

  PDFDocument doc;
  std::vector<uint32_t> page_refs;
  PDFGraftMap graft;
  SourceNavigation navigation;
};

// The output form's Fields as their names, then its other keys.
std::string describe(const PDFDocument& out, const std::optional<Dict>& form) {
  // "no form" stands for an absent result, which differs from "[]", a form with no fields.
  if (!form) return "no form";
  std::string s = "[";
  for (const PDFObject& f : dict_lookup(*form, "Fields")->array_items()) {
    // A field without a T shows as "-", so it still counts in the list.
    const PDFObject& t = dict_get(out.objects, *out.resolve(f).entries(), "T");
    s += (s.size() > 1 ? " " : "") + (t.is_string() ? t.string_bytes() : std::string("-"));
  }
  s += "]";
  // Keys appear in the order the merge wrote them, so the expected strings fix that order too. DR
  // and CO show only that they are present; the tests inspect their contents separately.
  for (const DictEntry& e : *form)
    if (e.key != "Fields") s += " " + e.key + "=" + (e.key == "DR" || e.key == "CO" ? "" : object_text(e.value));
  return s;
}

std::string merge(std::vector<FormDoc*> docs, PDFDocument& out) {
  std::vector<FormSource> sources;
  for (size_t i = 0; i < docs.size(); ++i) sources.push_back(docs[i]->source(i == 0));
  return describe(out, merge_acroforms(out, sources));
}

TEST(MergeAcroForms, RenamesClashingTopLevelFields) {
  const std::map<uint32_t, std::string> two = {
      {20, "<< /Subtype /Widget /FT /Tx /T (Name) /P 3 0 R /Rect [0 0 1 1] >>"},
      {21, "<< /Subtype /Widget /FT /Tx /T (Name_2) /P 3 0 R /Rect [0 0 1 1] >>"},
      {22, "<< /Subtype /Widget /FT /Tx /T (Name) /P 3 0 R /Rect [0 0 1 1] >>"}};
  // The second Name becomes Name_2, which is then taken as well, so the third becomes Name_3.
  // Objects 21 and 22 are in the documents but neither Fields nor Annots names them, so they add
  // no field.
  FormDoc a("<< /Fields [20 0 R] >>", two, {0});
  FormDoc b("<< /Fields [20 0 R] >>", two, {0});
  FormDoc c("<< /Fields [20 0 R] >>", two, {0});
  PDFDocument out = new_document();
  EXPECT_EQ(merge({&a, &b, &c}, out), "[Name Name_2 Name_3]");

  // Name is taken: with Name_2 of its own, a later source's Name becomes Name_3; two
  // roots both named Name become the same Name_2.
  FormDoc d("<< /Fields [20 0 R] >>", two, {0});
  // New documents for each output: the graft maps filled above hold object numbers of `out`.
  FormDoc e("<< /Fields [20 0 R 21 0 R] >>", two, {0}, "/Annots [20 0 R 21 0 R]");
  FormDoc g("<< /Fields [20 0 R 22 0 R] >>", two, {0}, "/Annots [20 0 R 22 0 R]");
  PDFDocument out2 = new_document();
  EXPECT_EQ(merge({&d, &e}, out2), "[Name Name_3 Name_2]");
  FormDoc h("<< /Fields [20 0 R] >>", two, {0});
  PDFDocument out3 = new_document();
  EXPECT_EQ(merge({&h, &g}, out3), "[Name Name_2 Name_2]");

  // The first source that contributes fields keeps its names, primary or not.
  FormDoc none("<< /Fields [20 0 R] >>", two, {1});  // its widget's page is not in the output
  FormDoc f("<< /Fields [20 0 R] >>", two, {0});
  PDFDocument out4 = new_document();
  EXPECT_EQ(merge({&none, &f}, out4), "[Name]");
}

TEST(MergeAcroForms, FormWideEntries) {
  const std::map<uint32_t, std::string> widget = {
      {20, "<< /Subtype /Widget /FT /Tx /T (a) /P 3 0 R /Rect [0 0 1 1] >>"},
      {30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}};
  // Object 9 in CO is not a kept field. This form has no DA or Q, which leaves both to the second
  // source.
  FormDoc a("<< /Fields [20 0 R] /SigFlags 1 /DR << /Font << /Helv 30 0 R >> >> /XFA [(x) 5] /CO [20 0 R 9 0 R] >>",
            widget, {0});
  FormDoc b(
      "<< /Fields [20 0 R] /SigFlags 2 /NeedAppearances true /DA (/Helv 0 Tf 0 g) /Q 1 "
      "/DR << /Font << /Helv 31 0 R /Cour 31 0 R >> /Encoding << >> >> >>",
      widget, {0});
  PDFDocument out = new_document();
  // Built by hand instead of through `merge`, because the form itself is examined afterwards.
  std::vector<FormSource> sources{a.source(true), b.source(false)};
  std::optional<Dict> form = merge_acroforms(out, sources);
  EXPECT_EQ(describe(out, form), "[a a_2] DR= DA=(/Helv 0 Tf 0 g) Q=1 NeedAppearances=true SigFlags=3 CO=");
  // The first source's Helv stays; Cour comes from the second; no XFA.
  const Dict& fonts = *dict_lookup(*dict_lookup(*form, "DR")->entries(), "Font")->entries();
  EXPECT_EQ(object_text(*dict_lookup(*out.resolve(*dict_lookup(fonts, "Helv")).entries(), "BaseFont")), "/Helvetica");
  EXPECT_EQ(object_text(*dict_lookup(*out.resolve(*dict_lookup(fonts, "Cour")).entries(), "BaseFont")), "/Courier");
  EXPECT_EQ(dict_lookup(*form, "CO")->array_items().size(), 1u);  // only the kept field
  // A top-level field of a later source gets its form's DA and Q.
  const Dict& second = *out.resolve(dict_lookup(*form, "Fields")->array_items()[1]).entries();
  // The defaults are written onto the field itself, beside the same values in the merged form.
  EXPECT_EQ(object_text(*dict_lookup(second, "DA")), "(/Helv 0 Tf 0 g)");
  EXPECT_EQ(object_text(*dict_lookup(second, "Q")), "1");
  const Dict& first = *out.resolve(dict_lookup(*form, "Fields")->array_items()[0]).entries();
  // The primary's field is left without a DA of its own, although the merged form now has one from
  // the second source.
  EXPECT_EQ(dict_lookup(first, "DA"), nullptr);
}

// Each case merges one primary source. The widget without a page gives "[]" rather than "no form":
// neither page lists a widget, so the primary's form is kept though its one field is refused.
TEST(MergeAcroForms, WhatSurvivesOfOneSource) {
  struct Case {
    const char* name;
    std::string form;
    std::map<uint32_t, std::string> objects;
    std::vector<uint64_t> kept;
    std::string annots, second_annots;
    const char* expected;
  } cases[] = {
      {"a field whose only widget is on a removed page",
       "<< /Fields [20 0 R 21 0 R] >>",
       {{20, "<< /Subtype /Widget /FT /Tx /T (a) /P 3 0 R >>"}, {21, "<< /Subtype /Widget /FT /Tx /T (b) /P 4 0 R >>"}},
       {0},
       "/Annots [20 0 R]",
       "/Annots [21 0 R]",
       "[a]"},
      {"a pure field without a page stays",
       "<< /Fields [22 0 R] >>",
       {{22, "<< /FT /Tx /T (pure) >>"}},
       {1},
       "",
       "",
       "[pure]"},
      {"a primary form without widgets stays, empty", "<< /Fields [] >>", {}, {0}, "", "", "[]"},
      {"the field list read from Field",
       "<< /Field [20 0 R] >>",
       {{20, "<< /Subtype /Widget /FT /Tx /T (a) /P 3 0 R >>"}},
       {0},
       "/Annots [20 0 R]",
       "",
       "[a]"},
      {"a widget that Fields does not list reaches the form through its topmost field",
       "<< /Fields [] >>",
       {{20, "<< /Subtype /Widget /Parent 23 0 R /P 3 0 R >>"}, {23, "<< /FT /Tx /T (top) /Kids [20 0 R] >>"}},
       {0},
       "/Annots [20 0 R]",
       "",
       "[top]"},
      {"a widget without a page is no pure field",
       "<< /Fields [24 0 R] >>",
       {{24, "<< /Subtype /Widget /FT /Tx /T (w) >>"}},
       {0},
       "",
       "",
       "[]"},
      {"no form, no widget", "", {}, {0}, "", "", "no form"},
  };
  for (const Case& c : cases) {
    FormDoc a(c.form, c.objects, c.kept, c.annots, c.second_annots);
    PDFDocument out = new_document();
    EXPECT_EQ(merge({&a}, out), c.expected) << c.name;
  }
}

// Widget 31 lies on kept page 3 and brings its parent 30 along; widget 32 names page 4, which is
// not kept, so the field survives with one kid.
TEST(MergeAcroForms, RadioKeepsTheWidgetsOfKeptPages) {
  FormDoc a("<< /Fields [30 0 R] >>",
            {{30, "<< /FT /Btn /Ff 49152 /T (choice) /Kids [31 0 R 32 0 R] /V /One >>"},
             {31, "<< /Subtype /Widget /Parent 30 0 R /P 3 0 R /AS /One >>"},
             {32, "<< /Subtype /Widget /Parent 30 0 R /P 4 0 R /AS /Off >>"}},
            {0}, "/Annots [31 0 R]", "/Annots [32 0 R]");
  PDFDocument out = new_document();
  std::vector<FormSource> sources{a.source(true)};
  std::optional<Dict> form = merge_acroforms(out, sources);
  ASSERT_EQ(describe(out, form), "[choice]");
  const Dict& field = *out.resolve(dict_lookup(*form, "Fields")->array_items()[0]).entries();
  const Array& kids = dict_lookup(field, "Kids")->array_items();
  ASSERT_EQ(kids.size(), 1u);
  const Dict& widget = *out.resolve(kids[0]).entries();
  EXPECT_EQ(object_text(*dict_lookup(widget, "AS")), "/One");
  // Page 3 has index 0, so its output page is 40 + 0.
  EXPECT_EQ(object_text(*dict_lookup(widget, "P")), "40 0 R");
  // The widget of the removed page became a null placeholder in the map.
  EXPECT_TRUE(out.get(a.graft.at(32))->is_null());
}

TEST(SelectFieldSubtree, LoopsAndDepthEndAtOnce) {
  // Kids that lead back to their parents, many times over.
  std::string kids;
  // Gives each of the two fields 4000 references back into the loop. Without the visited set the
  // walk would enter them again and again down to the depth limit.
  for (int i = 0; i < 2000; ++i) kids += "21 0 R 20 0 R ";
  std::map<uint32_t, std::string> objects = {{20, "<< /T (a) /Kids [" + kids + "] >>"},
                                             {21, "<< /T (b) /Kids [" + kids + " 22 0 R] >>"},
                                             {22, "<< /Subtype /Widget /P 3 0 R >>"}};
  // A chain of 70 nested fields whose last holds a widget on a kept page.
  for (uint32_t i = 0; i < 70; ++i)
    objects[100 + i] =
        i < 69 ? "<< /Kids [" + std::to_string(101 + i) + " 0 R] >>" : std::string("<< /Subtype /Widget /P 3 0 R >>");
  FormDoc a("<< /Fields [20 0 R 100 0 R] >>", objects, {0}, "/Annots [22 0 R]");
  FieldSelection selection(a.doc, a.navigation.targets);
  // Filled by hand, as merge_acroforms would from the Annots arrays.
  selection.widget_set = {22};
  EXPECT_TRUE(select_field_subtree(selection, PDFObject::reference(20)));
  // Kids are recorded before their parents: 22 is accepted first, which accepts 21 and then 20.
  // The looping references add nothing, since each field is recorded once.
  EXPECT_EQ(selection.kept_list, (std::vector<uint32_t>{22, 21, 20}));
  // Too deep below its Fields entry: not selected.
  EXPECT_FALSE(select_field_subtree(selection, PDFObject::reference(100)));
  // Needs a fresh selection: the first one has already visited 110 without keeping it and would
  // answer false from that. In the failed walk 100 lies at depth 0 and 164 at depth 64, so 165 is
  // refused and widget 169 is never reached.
  FieldSelection lower(a.doc, a.navigation.targets);
  EXPECT_TRUE(select_field_subtree(lower, PDFObject::reference(110)));
  // Counted from 110 the widget lies at depth 59, within the limit. widget_set is empty here, so
  // its Widget subtype and P alone lead to output page 40.
  EXPECT_EQ(lower.widget_pages.at(169), 40u);
}

}  // namespace
}  // namespace tarvik
