// The stages after the page tree: catalog entries, document actions, name trees, legacy
// destinations, document information, bookmarks, the form and the page labels. Every
// output passes qpdf --check.
#include <gtest/gtest.h>

#include "organise/organise_test_support.h"

namespace tarvik {
namespace {

using namespace organise_testing;

// Every key is followed by a space, the last one too, so expected strings end in a space and an
// empty dictionary gives an empty string. The keys stand in the order the dictionary holds them,
// so a comparison also fixes the order in which the output is written.
std::string keys(const Dict& d) {
  std::string s;
  for (const DictEntry& e : d) s += e.key + " ";
  return s;
}

// The output, loaded again, after qpdf --check found nothing.
struct Checked : Output {
  // A failed run is passed to the base class alone, since there are no bytes to check. The check
  // is an EXPECT, so a complaint from qpdf marks the test as failed but the comparisons after it
  // still run.
  explicit Checked(const EngineResult<OrganiseResult>& r) : Output(r) {
    if (r.ok()) {
      EXPECT_EQ(qpdf_check(r->bytes), "");
    }
  }
  const Dict& catalog() const { return *catalog_dict(doc); }
  // The tests rely on a missing key coming back as a null object: is_null() then holds and
  // entries() is null, so they can ask about an absent entry without looking it up first.
  const PDFObject& in_catalog(const char* key) const { return get(catalog(), key); }
  // The names of a one-node name tree, each with the output page its value names (-1 for
  // none).
  std::string tree(const PDFObject& node) const {
    // The node is used as handed in, so a caller that holds a reference resolves it first. "none"
    // means there is no dictionary here, while a tree with an empty Names array gives an empty
    // string.
    if (!node.entries()) return "none";
    std::string s;
    const Array& names = get(*node.entries(), "Names").array_items();
    // Names alternates name and value, so the loop moves by two. Nothing is sorted here: the text
    // shows the order of the output, and a name tree has to be sorted by name.
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
      int page = page_of(names[i + 1]);  // a page itself, or a destination to one
      const PDFObject& v = doc.resolve(names[i + 1]);
      // Tried only when the value is not itself a page. A destination is either an array or a
      // dictionary with that array under D, and its first element is the page. For << /D [12 0 R
      // /FitH 5] >> the D array is taken, then 12 0 R.
      const PDFObject& d = v.is_dict() && page < 0 ? get(v.dict_entries(), "D") : v;
      if (page < 0 && d.is_array() && !d.array_items().empty()) page = page_of(d.array_items()[0]);
      s += names[i].string_bytes() + "=" + std::to_string(page) + " ";
    }
    return s;
  }
  // "title(children) ..." of the bookmarks.
  std::string bookmarks() const {
    // The shape of the tree is written as text, so one string comparison covers titles, order,
    // nesting and targets. Pages count from 1 here, but from 0 in tree().
    const PDFObject& root = in_catalog("Outlines");
    if (!root.entries()) return "none";
    return items(dict_lookup(*root.entries(), "First"));
  }
  std::string items(const PDFObject* first) const {
    std::string s;
    // Follows the Next chain and goes down through First by recursion. The entries are read
    // unresolved because the object number is needed, and a value that is not a reference ends the
    // chain.
    for (const PDFObject* k = first; k && k->is_ref();) {
      const Dict& item = *doc.get(k->ref().num)->entries();
      if (!s.empty()) s += " ";
      s += decode_text_string(get(item, "Title"));
      const PDFObject& dest = get(item, "Dest");
      // Only a Dest array adds a page. An item that reaches its page through an action, or a
      // wrapper without a target, shows its title alone, and a target outside the output would
      // show as "@0" if page_of gives -1 for it.
      if (dest.is_array()) s += "@" + std::to_string(page_of(dest.array_items()[0]) + 1);
      if (const PDFObject* child = dict_lookup(item, "First")) s += "(" + items(child) + ")";
      k = dict_lookup(item, "Next");
    }
    return s;
  }
  // One label per output page: prefix, style and start ("r2", "A-D1", "P-", "-").
  std::string labels() const {
    const PDFObject& tree = in_catalog("PageLabels");
    if (!tree.entries()) return "none";
    std::string s;
    // Nums alternates the index of a page, from 0, and its label dictionary. "0:r3 1:r2" thus
    // means that the first page is labelled with style r at 3 and the second with style r at 2.
    const Array& nums = get(*tree.entries(), "Nums").array_items();
    for (size_t i = 0; i + 1 < nums.size(); i += 2) {
      const Dict& label = *doc.resolve(nums[i + 1]).entries();
      std::string one;
      // The start is written only together with a style, since a label without S shows no number.
      // A dictionary with neither P nor S becomes "-", which keeps it apart from a page that has
      // no entry at all.
      if (const PDFObject* p = dict_lookup(label, "P")) one += doc.resolve(*p).string_bytes();
      if (const PDFObject* st = dict_lookup(label, "S"))
        one += st->name_bytes() + std::to_string(get(label, "St").int_value());
      s += (s.empty() ? "" : " ") + std::to_string(nums[i].int_value()) + ":" + (one.empty() ? "-" : one);
    }
    return s;
  }
};

// ---- catalog and document navigation ---------------------------------------------------------

TEST(DocumentNavigation, CatalogEntriesInTheirOrder) {
  // The source lists its entries in a different order from the expected one, so the test fails if
  // they are merely copied through. The three pages are objects 10, 11 and 12; after the reversal
  // they have the indices 2, 1 and 0, from which the page numbers expected below follow.
  Spec s;
  s.catalog_extra =
      "/PageLabels << /Nums [0 << /S /r >>] >> /Outlines 40 0 R /Names << /JavaScript 44 0 R /Dests 45 0 R >> "
      "/Dests << /old [10 0 R /Fit] >> /OpenAction [11 0 R /Fit] /AA << /WC << /S /JavaScript /JS (x) >> >> "
      "/MarkInfo << /Marked true >> /PageMode /UseOutlines /ViewerPreferences << /HideToolbar true >> /Lang (en) "
      "/Version /1.7 /AcroForm << /Fields [] >>";
  s.more = {{40, "<< /Type /Outlines /First 41 0 R /Last 41 0 R /Count 1 >>"},
            {41, "<< /Title (one) /Parent 40 0 R /Dest [12 0 R /Fit] >>"},
            {44, "<< /Names [(init) 46 0 R] >>"},
            {45, "<< /Names [(b) [11 0 R /Fit] (a) [10 0 R /XYZ 0 0 null]] >>"},
            {46, "<< /S /JavaScript /JS (app.alert(1)) >>"},
            {47, "<< /Title (The title) /Producer (p) >>"}};
  s.trailer_extra = "/Info 47 0 R";
  Checked out(run(pdf(s), R"({"action":"reverse"})"));
  EXPECT_EQ(keys(out.catalog()),
            "Type Pages Lang ViewerPreferences PageMode Version MarkInfo AA OpenAction Dests Names Outlines AcroForm "
            "PageLabels ");
  EXPECT_EQ(out.page_of(out.in_catalog("OpenAction").array_items()[0]), 1);
  EXPECT_EQ(keys(*out.in_catalog("Names").entries()), "Dests JavaScript ");
  // The source has (b) before (a), and the output must be sorted. Page 10 is now last, so a=2, and
  // page 11 stays in the middle, so b=1.
  EXPECT_EQ(out.tree(out.get(*out.in_catalog("Names").entries(), "Dests")), "a=2 b=1 ");
  EXPECT_EQ(out.page_of(out.get(*out.in_catalog("Dests").entries(), "old").array_items()[0]), 2);
  EXPECT_EQ(out.bookmarks(), "one@1");
  // The source has one range for the whole document. After the reversal its numbers run backwards,
  // which a single range cannot express, so each page gets its own entry.
  EXPECT_EQ(out.labels(), "0:r3 1:r2 2:r1");
  const Dict& info = *out.doc.resolve(*dict_lookup(out.doc.trailer, "Info")).entries();
  EXPECT_EQ(object_text(*dict_lookup(info, "Title")), "(The title)");
}

// Each case is one catalog and one selection of pages. In the tree of two kids, page 2 goes and
// (c) with it; (a) names its page by the index 2, which is the third page and becomes index 1, as
// does (b). The kids end up in one sorted node: "a=1 b=1 z=0 ".
TEST(DocumentNavigation, WhatTheRemovedPagesTakeAlong) {
  struct Case {
    const char* name;
    std::string catalog;
    std::map<uint32_t, std::string> more;
    const char* options;
    // The catalog's keys after Pages, then the named destinations and page names.
    const char* keys;
    // "none" stands for no destinations found and "empty" for a Names dictionary that is present
    // without entries. The two differ on purpose: a Names whose destinations all went stays behind
    // empty, whereas a legacy Dests in the same position disappears from the catalog.
    const char* dests;
  } cases[] = {
      {"an OpenAction to the removed last page",
       "/OpenAction [12 0 R /Fit]",
       {},
       R"({"action":"delete","pageNumbers":[3]})",
       "",
       "none"},
      {"an OpenAction GoTo to a kept page",
       "/OpenAction << /S /GoTo /D [12 0 R /Fit] >>",
       {},
       R"({"action":"delete","pageNumbers":[1]})",
       "OpenAction ",
       "none"},
      {"named destinations of a tree of two kids",
       "/Names << /Dests 40 0 R >>",
       {{40, "<< /Kids [41 0 R 42 0 R] >>"},
        {41, "<< /Names [(z) [10 0 R /Fit] (b) 43 0 R] /Limits [(b) (z)] >>"},
        {42, "<< /Names [(c) [11 0 R /Fit] (a) [2 /Fit]] >>"},
        {43, "<< /D [12 0 R /FitH 5] /Extra true >>"}},
       R"({"action":"delete","pageNumbers":[2]})",
       "Names ",
       "a=1 b=1 z=0 "},
      {"every named destination to a removed page",
       "/Names << /Dests << /Names [(x) [11 0 R /Fit]] >> >>",
       {},
       R"({"action":"delete","pageNumbers":[2]})",
       "Names ",
       "empty"},
      {"page names of kept pages",
       "/Names << /Pages << /Names [(one) 10 0 R (two) 11 0 R (three) 12 0 R] >> >>",
       {},
       R"({"action":"extract","pageNumbers":[3,2]})",
       "Names ",
       "pages three=0 two=1 "},
      {"web capture name trees are not carried",
       "/Names << /IDS << /Names [] >> /URLS << /Names [] >> >>",
       {},
       R"({"action":"reverse"})",
       "",
       "none"},
      {"legacy destinations of removed pages",
       "/Dests << /one [10 0 R /Fit] /two << /D [1 /Fit] >> >>",
       {},
       R"({"action":"delete","pageNumbers":[2]})",
       "Dests ",
       "legacy one"},
      {"legacy destinations all removed",
       "/Dests << /two [11 0 R /Fit] >>",
       {},
       R"({"action":"delete","pageNumbers":[2]})",
       "",
       "none"},
      {"document actions whose targets are gone",
       "/AA << /WC << /S /GoTo /D [11 0 R /Fit] >> >>",
       {},
       R"({"action":"delete","pageNumbers":[2]})",
       "",
       "none"},
  };
  for (const Case& c : cases) {
    Spec s;
    s.catalog_extra = c.catalog;
    s.more = c.more;
    Checked out(run(pdf(s), c.options));
    // What follows reads the catalog of the output, so a case that produced no pages is left here
    // and the remaining cases still run.
    if (out.pages.empty()) continue;
    std::string got;
    bool past_pages = false;
    for (const DictEntry& e : out.catalog()) {
      if (past_pages) got += e.key + " ";
      // Set after the append, so that Pages itself does not end up in the collected keys.
      past_pages = past_pages || e.key == "Pages";
    }
    EXPECT_EQ(got, c.keys) << c.name;
    std::string dests = "none";
    if (const Dict* names = out.in_catalog("Names").entries()) {
      if (names->empty()) dests = "empty";
      // The reference is resolved first because tree() asks its argument directly for entries. The
      // checks overwrite one another: page names win over named destinations, and legacy
      // destinations below win over both.
      if (const PDFObject* d = dict_lookup(*names, "Dests")) dests = out.tree(out.doc.resolve(*d));
      if (const PDFObject* p = dict_lookup(*names, "Pages")) dests = "pages " + out.tree(out.doc.resolve(*p));
    }
    if (const Dict* legacy = out.in_catalog("Dests").entries()) dests = "legacy " + keys(*legacy).substr(0, 3);
    EXPECT_EQ(dests, c.dests) << c.name;
  }
}

TEST(DocumentNavigation, LegacyDestinationsMustNameAPage) {
  const std::string refused =
      "DAMAGED This PDF has unsupported legacy destinations. {\"job\":\"organisePages\",\"reason\":\"This PDF has "
      "unsupported legacy destinations.\",\"passwordProvided\":false}";
  // One bad entry is enough to refuse the whole job, even when a good one stands beside it and no
  // page is removed. The cases are a reference to an annotation instead of a page, the index 3
  // where three pages end at 2, an array without a view after the page, and a Dests that is no
  // dictionary.
  for (const char* dests : {"/Dests << /used [10 0 R /Fit] /note [50 0 R /Fit] >>", "/Dests << /far [3 /Fit] >>",
                            "/Dests << /short [10 0 R] >>", "/Dests [1 2]"}) {
    Spec s;
    s.catalog_extra = dests;
    // Only the first case refers to this object. It exists and is a dictionary, so the refusal
    // comes from its not being a page and not from a dangling reference.
    s.more = {{50, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"}};
    EXPECT_EQ(describe(run(pdf(s), R"({"action":"reverse"})")), refused) << dests;
  }
}

TEST(DocumentNavigation, NameTreesAndMarkInfoWhenMerging) {
  Spec js;
  js.pages = 1;
  // The AP tree is empty here while the primary's holds one pair, so the size of the tree in the
  // output tells which of the two was taken.
  js.catalog_extra = "/Names << /JavaScript << /Names [(x) 40 0 R] >> /AP << /Names [] >> >>";
  js.more = {{40, "<< /S /JavaScript /JS (mine) >>"}};
  Spec primary;
  primary.catalog_extra = "/MarkInfo << /Marked true >> /Names << /AP << /Names [(own) 41 0 R] >> >>";
  primary.more = {{41, "<< /Type /XObject >>"}};
  {
    // The unused source z sorts after the others; b is used and gives JavaScript; the
    // primary's AP wins. MarkInfo goes with the merge.
    Checked out(
        run(pdf(primary), R"({"plan":[{"page":1},{"sourceKey":"b","page":1}]})", {{"z", pdf(js)}, {"b", pdf(js)}}));
    const Dict& names = *out.in_catalog("Names").entries();
    EXPECT_EQ(keys(names), "AP JavaScript ");
    // One name and its value make two elements. The empty tree of the extra source would give 0.
    EXPECT_EQ(out.get(*out.get(names, "AP").entries(), "Names").array_items().size(), 2u);
    EXPECT_TRUE(out.in_catalog("MarkInfo").is_null());
  }
  {
    // Only a source without pages in the output has the tree: nothing comes of it.
    Checked out(run(pdf(Spec{}), R"({"plan":[{"page":1}]})", {{"b", pdf(js)}}));
    EXPECT_TRUE(out.in_catalog("Names").is_null());
  }
  // The counterpart to the merge: with a single source the same MarkInfo must be kept, so its
  // absence above is due to the merge and not to the stage dropping it in general.
  Checked alone(run(pdf(primary), R"({"action":"reverse"})"));
  EXPECT_TRUE(alone.in_catalog("MarkInfo").is_dict());
}

TEST(DocumentNavigation, EntriesNoCatalogCarriesAreReported) {
  Spec s;
  s.catalog_extra = "/StructTreeRoot << /Type /StructTreeRoot >> /Legal << >> /DSS << >>";
  // The result is kept in a variable because it is read twice, once as a document by Checked and
  // once for its report.
  auto merged = run(pdf(s), R"({"action":"merge"})", {{"b", pdf(Spec{})}});
  Checked out(merged);
  // Legal and DSS are two entries but are reported under one name, and the structure tree has a
  // name of its own.
  EXPECT_EQ(organise_report(*merged).get("dropped").serialize(), "[\"tags\",\"document_entries\"]");
  EXPECT_TRUE(out.in_catalog("Legal").is_null());
  // Rotated in place, the document keeps them, and nothing is reported.
  auto rotated = run(pdf(s), R"({"action":"rotate","rotation":90})");
  Checked kept(rotated);
  EXPECT_EQ(organise_report(*rotated).get("dropped").serialize(), "[]");
  EXPECT_TRUE(kept.in_catalog("Legal").is_dict());
}

// ---- bookmarks ------------------------------------------------------------------------------

// Bookmarks to each page of a three-page document: "A" (pages 1, with child "A1" to page
// 2), "B" (page 3); `title` is its Info Title.
Spec with_bookmarks(const std::string& prefix, const std::string& title = "") {
  // The prefix keeps the titles of two merged sources apart. A1 reaches its page through a GoTo
  // action and the others through Dest, so both ways of naming a target are covered.
  Spec s;
  s.catalog_extra = "/Outlines 40 0 R";
  s.more = {{40, "<< /Type /Outlines /First 41 0 R /Last 43 0 R /Count 3 >>"},
            {41, "<< /Title (" + prefix +
                     "A) /Parent 40 0 R /Dest [10 0 R /Fit] /Next 43 0 R /First 42 0 R "
                     "/Last 42 0 R /Count 1 /C [1 0 0] /F 1 /SE << /S /P >> >>"},
            {42, "<< /Title (" + prefix + "A1) /Parent 41 0 R /A << /S /GoTo /D [11 0 R /Fit] >> >>"},
            {43, "<< /Title (" + prefix + "B) /Parent 40 0 R /Prev 41 0 R /Dest [12 0 R /Fit] >>"}};
  // Without a title the document has no Info at all, which makes the merge fall back to another
  // name for the source's wrapper.
  if (!title.empty()) {
    s.more[47] = "<< /Title (" + title + ") >>";
    s.trailer_extra = "/Info 47 0 R";
  }
  return s;
}

TEST(Bookmarks, ImportedFromTheOnlySource) {
  Bytes a = pdf(with_bookmarks(""));
  struct Case {
    const char* options;
    const char* expected;
  } cases[] = {
      {R"({"action":"reverse"})", "A@3(A1) B@1"},
      {R"({"action":"delete","pageNumbers":[2]})", "A@1 B@2"},
      {R"({"action":"extract","pageNumbers":[2]})", "A(A1)"},  // A's Dest is gone, its child keeps it
      {R"({"action":"extract","pageNumbers":[3,3]})", "B@1"},
  };
  // Reversing moves A from page 1 to 3 and B from 3 to 1. Deleting page 2 takes A1, whose only
  // target it was. With page 3 placed twice, B leads to the first copy and is not doubled.
  for (const Case& c : cases) {
    Checked out(run(a, c.options));
    EXPECT_EQ(out.bookmarks(), c.expected) << c.options;
  }
  Checked out(run(a, R"({"action":"delete","pageNumbers":[2]})"));
  const Dict& first = *out.doc.resolve(*dict_lookup(*out.in_catalog("Outlines").entries(), "First")).entries();
  // Every entry carried but the structure element (no tree in the output).
  EXPECT_EQ(keys(first), "Title Dest C F Parent Next ");
  EXPECT_EQ(keys(*out.in_catalog("Outlines").entries()), "Type First Last Count ");
  // Count is worked out anew: A and B remain, while the source said 3.
  EXPECT_EQ(object_text(out.get(*out.in_catalog("Outlines").entries(), "Count")), "2");

  // All targets gone: no Outlines.
  Spec only;
  only.catalog_extra = "/Outlines << /First 41 0 R >>";
  only.more = {{41, "<< /Title (x) /Dest [11 0 R /Fit] >>"}};
  Checked none(run(pdf(only), R"({"action":"delete","pageNumbers":[2]})"));
  EXPECT_TRUE(none.in_catalog("Outlines").is_null());
  // A First written directly: no bookmarks.
  Spec direct;
  direct.catalog_extra = "/Outlines << /First << /Title (x) >> >>";
  Checked nothing(run(pdf(direct), R"({"action":"reverse"})"));
  EXPECT_TRUE(nothing.in_catalog("Outlines").is_null());
}

TEST(Bookmarks, MergedUnderOneItemPerSource) {
  Bytes a = pdf(with_bookmarks("a", "First file"));
  Bytes b = pdf(with_bookmarks("b"));
  Bytes plain = pdf(Spec{});
  {
    Checked out(run(a, R"({"action":"merge"})", {{"b", b}}));
    // Each wrapper is titled with the Info Title of its source, or with the source's key when
    // there is none, as for b. The pages of the second source follow the three of the first, so
    // its pages 1 and 3 become 4 and 6.
    EXPECT_EQ(out.bookmarks(), "First file(aA@1(aA1) aB@3) b(bA@4(bA1) bB@6)");
    const Dict& wrapper = *out.doc.resolve(*dict_lookup(*out.in_catalog("Outlines").entries(), "First")).entries();
    EXPECT_EQ(keys(wrapper), "Parent Title First Last Count Next ");
    const Dict& item = *out.doc.resolve(*dict_lookup(wrapper, "First")).entries();
    EXPECT_EQ(keys(item), "Parent Title C F Dest First Last Count Next ");
    // All open items at all levels count: two wrappers and three bookmarks from each source make
    // 8.
    EXPECT_EQ(object_text(out.get(*out.in_catalog("Outlines").entries(), "Count")), "8");
  }
  {
    // Only the second of three has bookmarks; the plan drops page 2 of it.
    Checked out(run(plain,
                    R"({"plan":[{"page":1},{"sourceKey":"b","page":1},{"sourceKey":"b","page":3},)"
                    R"({"sourceKey":"c","page":1}]})",
                    {{"b", b}, {"c", plain}}));
    // The first source has no bookmarks and c has none either, so neither gets a wrapper. Page 2
    // of b is not in the plan, which removes bA1 and leaves bA without children.
    EXPECT_EQ(out.bookmarks(), "b(bA@2 bB@3)");
  }
  {
    // Extra sources handed to the job but no page of them used: still the merge form.
    Checked out(run(b, R"({"action":"reverse"})", {{"c", a}}));
    // The primary has neither an Info Title nor a key, so its wrapper gets a fixed title.
    EXPECT_EQ(out.bookmarks(), "Original PDF(bA@3(bA1) bB@1)");
  }
  {
    // A source whose pages are not in the output has no wrapper.
    Checked out(run(plain, R"({"plan":[{"page":1}]})", {{"b", b}}));
    EXPECT_EQ(out.bookmarks(), "none");
  }
}

TEST(Bookmarks, NestingDeeperThanTheLimitRefuses) {
  // Builds a chain in which each item is the only child of the one before: object 1000 holds 1001,
  // and so on. The last one has no First, so nested(1) is a single bookmark without children.
  auto nested = [](int levels) {
    Spec s;
    s.pages = 1;
    s.catalog_extra = "/Outlines << /First 1000 0 R >>";
    for (int i = 0; i < levels; ++i)
      s.more[1000 + i] = "<< /Title (l) /Dest [10 0 R /Fit]" +
                         (i + 1 < levels ? " /First " + std::to_string(1001 + i) + " 0 R" : std::string()) + " >>";
    return pdf(s);
  };
  const std::string refused =
      "DAMAGED This PDF has an unsupported bookmark structure. {\"job\":\"organisePages\",\"reason\":\"This PDF has an "
      "unsupported bookmark structure.\",\"passwordProvided\":false}";
  Checked ok(run(nested(64), R"({"action":"reverse"})"));
  // Built from the inside out: the innermost item first, then 63 more around it, which makes the
  // 64 levels of the source.
  std::string deep = "l@1";
  for (int i = 1; i < 64; ++i) deep = "l@1(" + deep + ")";
  EXPECT_EQ(ok.bookmarks(), deep);
  // The wrapper of a merge adds a level above the bookmarks but does not count towards the limit,
  // so 64 levels still pass and 65 are refused in both forms.
  Checked merged(run(nested(64), R"({"action":"merge"})", {{"b", nested(1)}}));
  EXPECT_EQ(describe(run(nested(65), R"({"action":"reverse"})")), refused);
  EXPECT_EQ(describe(run(nested(65), R"({"action":"merge"})", {{"b", nested(1)}})), refused);
}

// ---- forms --------------------------------------------------------------------------------

// A form on three pages: Name on page 2, a radio group with a widget on pages 1 and 2, a
// checkbox on page 3 with an action, a pure field; DR, DA, NeedAppearances, XFA.
Spec with_form() {
  Spec s;
  s.catalog_extra =
      "/AcroForm << /Fields [50 0 R 51 0 R 54 0 R 56 0 R] /NeedAppearances true /DA (/Helv 0 Tf 0 g) "
      "/DR << /Font << /Helv 4 0 R >> >> /XFA [(template) 60 0 R] >>";
  // The index counts from 0. The radio group has one widget on page 1 and one on page 2, so
  // removing either page must shrink the group without removing it.
  s.page_extra = [](int i) {
    return std::string(i == 0 ? "/Annots [52 0 R]" : i == 1 ? "/Annots [50 0 R 53 0 R]" : "/Annots [54 0 R]");
  };
  s.more = {
      {50, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [0 0 10 10] /P 11 0 R /AP << /N 61 0 R >> >>"},
      {51, "<< /FT /Btn /Ff 49152 /T (Choice) /Kids [52 0 R 53 0 R] /V /One >>"},
      {52,
       "<< /Type /Annot /Subtype /Widget /Parent 51 0 R /Rect [0 0 10 10] /P 10 0 R /AS /One "
       "/AP << /N << /One 61 0 R /Off 61 0 R >> >> >>"},
      {53,
       "<< /Type /Annot /Subtype /Widget /Parent 51 0 R /Rect [0 0 10 10] /P 11 0 R /AS /Off "
       "/AP << /N << /Two 61 0 R /Off 61 0 R >> >> >>"},
      {54,
       "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Check) /Rect [0 0 10 10] /P 12 0 R /AS /Off "
       "/AP << /N << /Yes 61 0 R /Off 61 0 R >> >> /AA << /U << /S /GoTo /D [11 0 R /Fit] >> "
       "/D << /S /GoTo /D [10 0 R /Fit] >> >> >>"},
      {56, "<< /FT /Tx /T (Hidden) /V (kept) >>"},
      {60, "<< >>"},
  };
  s.streams = {{61, {"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f"}}};
  return s;
}

// Each field of the output form: full name and the output pages (1-based) of its widgets.
std::string form_fields(const Checked& out) {
  const PDFObject& form = out.in_catalog("AcroForm");
  if (!form.entries()) return "none";
  std::string s;
  // Shared by the whole walk and not by one branch, so each numbered object is visited once
  // however many Kids arrays name it.
  std::set<uint32_t> seen;  // kids that lead back are not walked again
  // Held in a std::function so that the lambda can call itself through the captured reference.
  std::function<void(const PDFObject&, const std::string&)> walk = [&](const PDFObject& f, const std::string& up) {
    if (f.is_ref() && !seen.insert(f.ref().num).second) return;
    const Dict& d = *out.doc.resolve(f).entries();
    const PDFObject& t = out.get(d, "T");
    // A kid without T is a widget of its parent and takes the parent's name, so the two widgets of
    // Choice appear as "Choice" twice. A kid with T is a field of its own and is joined with a
    // dot, as in "a.b".
    std::string name = t.is_string() ? (up.empty() ? "" : up + ".") + t.string_bytes() : up;
    const PDFObject& kids = out.get(d, "Kids");
    if (kids.is_array() && !kids.array_items().empty()) {
      for (const PDFObject& k : kids.array_items()) walk(k, name);
      return;
    }
    const PDFObject* page = dict_lookup(d, "P");
    // Without a P the number is 0, which is how Hidden, a field without a widget, shows up.
    s += name + "@" + std::to_string(page ? out.page_of(*page) + 1 : 0) + " ";
  };
  for (const PDFObject& f : out.get(*form.entries(), "Fields").array_items()) walk(f, "");
  return s;
}

TEST(Forms, FieldsFollowTheirWidgets) {
  Bytes a = pdf(with_form());
  {
    Checked out(run(a, R"({"action":"delete","pageNumbers":[2]})"));
    // Name had its only widget on page 2 and goes entirely. Choice keeps the widget on page 1,
    // Check moves from page 3 to 2, and Hidden stays because it depended on no page.
    EXPECT_EQ(form_fields(out), "Choice@1 Check@2 Hidden@0 ");
    const Dict& form = *out.in_catalog("AcroForm").entries();
    // XFA is not carried over, although the source has it.
    EXPECT_EQ(keys(form), "Fields DR DA NeedAppearances ");
    // The checkbox's action to the removed page is gone; the one to page 1 stays.
    const Dict& check = *out.annots(1)[0];
    EXPECT_EQ(keys(*out.get(check, "AA").entries()), "D ");
    // The two D keys mean different things: the outer one is the event within AA, the inner one
    // the destination of the GoTo action. That destination begins with page 1, which has index 0.
    EXPECT_EQ(out.page_of(out.get(*out.get(*out.get(check, "AA").entries(), "D").entries(), "D").array_items()[0]), 0);
  }
  {
    Checked out(run(a, R"({"action":"reverse"})"));
    // The fields keep the order of the source's Fields and do not follow the new page order, so
    // the page numbers here are not ascending.
    EXPECT_EQ(form_fields(out), "Name@2 Choice@3 Choice@2 Check@1 Hidden@0 ");
  }
  {
    // Merged with itself: twice the widgets, the second copy's fields renamed.
    Checked out(run(a, R"({"action":"merge"})", {{"b", a}}));
    EXPECT_EQ(form_fields(out),
              "Name@2 Choice@1 Choice@2 Check@3 Hidden@0 Name_2@5 Choice_2@4 Choice_2@5 Check_2@6 Hidden_2@0 ");
    EXPECT_EQ(keys(*out.in_catalog("AcroForm").entries()), "Fields DR DA NeedAppearances ");
  }
  {
    // A page placed twice: the copy's widgets are stamps, the form keeps one set of fields.
    Checked out(run(a, R"({"action":"extract","pageNumbers":[3,3]})"));
    EXPECT_EQ(form_fields(out), "Check@1 Hidden@0 ");
    EXPECT_EQ(object_text(out.get(*out.annots(1)[0], "Subtype")), "/Stamp");
  }
}

TEST(Forms, LoopingKidsAndSharedActionChainsEndAtOnce) {
  Spec s;
  s.pages = 1;
  std::string kids;
  // Field 70 and its kid 71 each name 71 and 70 five hundred times, so a walk that did not
  // remember where it has been would never end. The one real way down is 70, 71, 72.
  for (int i = 0; i < 500; ++i) kids += "71 0 R 70 0 R ";
  s.catalog_extra = "/AcroForm << /Fields [70 0 R] >>";
  s.page_extra = [](int) { return std::string("/Annots [72 0 R]"); };
  s.more = {{70, "<< /T (a) /Kids [" + kids + "71 0 R] /AA << /K 200 0 R >> >>"},
            {71, "<< /T (b) /Parent 70 0 R /Kids [" + kids + "72 0 R] >>"},
            {72, "<< /Type /Annot /Subtype /Widget /FT /Tx /Parent 71 0 R /Rect [0 0 1 1] /P 10 0 R >>"}};
  // Eight levels, each naming the next one 64 times, are only nine objects but 64 to the power of
  // 8 paths. Following every path would not finish in any useful time, so the job has to stop by a
  // budget.
  for (uint32_t level = 0; level < 8; ++level) {
    std::string next;
    for (int i = 0; i < 64; ++i) next += std::to_string(201 + level) + " 0 R ";
    s.more[200 + level] = "<< /S /JavaScript /JS (x) /Next [" + next + "] >>";
  }
  s.more[208] = "<< /S /JavaScript /JS (leaf) >>";
  Bytes a = pdf(s);
  Checked out(run(a, R"({"action":"merge"})", {{"b", a}}));
  EXPECT_EQ(form_fields(out), "a.b@1 a_2.b@2 ");
  const Dict& field =
      *out.doc.resolve(out.get(*out.in_catalog("AcroForm").entries(), "Fields").array_items()[0]).entries();
  EXPECT_EQ(dict_lookup(field, "AA"), nullptr);  // its chain is past the budget
  // The kids that lead back are fields the output keeps: carried as the source has them.
  EXPECT_EQ(out.get(field, "Kids").array_items().size(), 1001u);
}

// ---- page labels ----------------------------------------------------------------------------

TEST(PageLabels, EveryOutputPageKeepsItsLabel) {
  // Each case states its label ranges as the content of Nums, so that the table shows the source
  // ranges next to the labels they must give.
  auto labelled = [](const std::string& nums, int pages = 3) {
    Spec s;
    s.pages = pages;
    s.catalog_extra = "/PageLabels << /Nums [" + nums + "] >>";
    return pdf(s);
  };
  Bytes decimal = labelled("0 << /S /D >>");
  Bytes roman = labelled("0 << /S /r >>", 2);
  Bytes plain = pdf(Spec{});
  struct Case {
    const char* name;
    Bytes primary;
    const char* options;
    std::vector<ExtraSource> extra;
    const char* expected;
  } cases[] = {
      {"a page removed", decimal, R"({"action":"delete","pageNumbers":[2]})", {}, "0:D1 1:D3"},
      {"a source without labels after one with",
       roman,
       R"({"action":"merge"})",
       {{"b", plain}},
       "0:r1 1:r2 2:D1 3:D2 4:D3"},
      {"a blank third page",
       decimal,
       R"({"plan":[{"page":3},{"page":2},{"source":"blank","width":100,"height":100},{"page":1}]})",
       {},
       "0:D3 1:D2 2:D3 3:D1"},
      {"start 0 and negative starts count from 1",
       labelled("0 << /S /D /St 0 >> 2 << /S /A /St -4 >>"),
       R"({"action":"reverse"})",
       {},
       "0:A1 1:D2 2:D1"},
      {"a prefix alone, and nothing at all",
       labelled("0 << /P (x-) >> 1 << >> 2 << /S /R /St 7 /P (p) >>"),
       R"({"action":"reverse"})",
       {},
       "0:pR7 1:- 2:x-"},
      {"the later of two ranges at one start",
       labelled("1 << /S /r >> 1 << /S /A /St 3 >>"),
       R"({"action":"reverse"})",
       {},
       "0:A4 1:A3 2:D1"},
      {"only an extra source has labels", plain, R"({"action":"merge"})", {{"b", roman}}, "0:D1 1:D2 2:D3 3:r1 4:r2"},
      {"a range that starts beyond the pages",
       labelled("0 << /S /a >> 9 << /S /D >>"),
       R"({"action":"reverse"})",
       {},
       "0:a3 1:a2 2:a1"},
      {"no source has labels", plain, R"({"action":"reverse"})", {}, "none"},
  };
  // Pages before the first range, or of a source without labels, count in decimal from 1 within
  // their source. The blank page at index 2 gets D3. A start of 0 or -4 becomes 1, the later of
  // two ranges at one start wins, and a range at index 9 of three pages has no effect.
  for (const Case& c : cases) {
    Checked out(run(c.primary, c.options, c.extra));
    EXPECT_EQ(out.labels(), c.expected) << c.name;
  }
  Checked out(run(labelled("0 << /S /r /St 2 /P (a) >>"), R"({"action":"reverse"})"));
  const Dict& label =
      *out.doc.resolve(out.get(*out.in_catalog("PageLabels").entries(), "Nums").array_items()[1]).entries();
  EXPECT_EQ(keys(label), "S St P ");
  EXPECT_EQ(keys(*out.in_catalog("PageLabels").entries()), "Nums ");
}

// The check above would pass anything if qpdf did not run.
TEST(QpdfCheck, NoticesADamagedFile) {
  // Skipped where qpdf cannot be found, because the test below could then say nothing about
  // damaged files.
  if (std::system("command -v qpdf >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  Bytes damaged = pdf(Spec{});
  // A PDF has its cross-reference data and the pointer to it at the end, so cutting off the second
  // half removes what a reader needs first.
  damaged.resize(damaged.size() / 2);
  EXPECT_NE(qpdf_check(damaged), "");
}

}  // namespace
}  // namespace tarvik
