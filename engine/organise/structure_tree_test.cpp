// The structure tree through the executor, with census and model values built by hand
// (the analysis that makes them for real documents is a stand-in for now).
#include <gtest/gtest.h>

#include <memory>

#include "organise/executor.h"
#include "organise/organise_test_support.h"

namespace tarvik {
namespace {

using namespace organise_testing;

std::string keys_of(const Dict& d) {
  std::string s;
  for (const DictEntry& e : d) s += e.key + " ";
  return s;
}

// Three pages with StructParents 0, 1, 2 under a Document element (71): a paragraph and a
// link element on page 1, a paragraph holding a link annotation on page 2, a paragraph
// on page 3. Page 1's two links go to page 3, with structure destinations into page 2's
// paragraph, one of them through an action stored as an object of its own.
Spec tagged_document(const std::string& more_kids = "", std::map<uint32_t, std::string> more = {}) {
  Spec s;
  s.catalog_extra = "/StructTreeRoot 70 0 R /MarkInfo << /Marked true >>";
  s.page_extra = [](int i) {
    std::string annots = i == 0 ? "/Annots [51 0 R 52 0 R] " : i == 1 ? "/Annots [50 0 R] " : "";
    return annots + "/StructParents " + std::to_string(i);
  };
  s.more = {
      {70, "<< /Type /StructTreeRoot /K 71 0 R /ParentTree 80 0 R /IDTree 81 0 R /ParentTreeNextKey 5 >>"},
      {71, "<< /Type /StructElem /S /Document /P 70 0 R /K [72 0 R 75 0 R 73 0 R 74 0 R " + more_kids + "] >>"},
      {72, "<< /Type /StructElem /S /P /P 71 0 R /Pg 10 0 R /K 0 /ID (p1) >>"},
      {75, "<< /Type /StructElem /S /Link /P 71 0 R /Pg 10 0 R /K [1 << /Type /OBJR /Obj 51 0 R >>] >>"},
      {73, "<< /Type /StructElem /S /P /P 71 0 R /Pg 11 0 R /K [0 << /Type /OBJR /Obj 50 0 R >>] /ID (p2) >>"},
      {74, "<< /Type /StructElem /S /P /P 71 0 R /Pg 12 0 R /K 0 /ID (p3) >>"},
      {50, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (x) >> /StructParent 3 >>"},
      {51,
       "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [12 0 R /Fit] /SD [73 0 R] >> "
       "/StructParent 4 >>"},
      {52, "<< /Type /Annot /Subtype /Link /Rect [0 0 2 2] /A 53 0 R >>"},
      {53, "<< /S /GoTo /D [12 0 R /Fit] /SD [73 0 R] >>"},
      {80, "<< /Nums [0 76 0 R 1 77 0 R 2 78 0 R 3 73 0 R 4 75 0 R] >>"},
      {76, "[72 0 R 75 0 R]"},
      {77, "[73 0 R]"},
      {78, "[74 0 R]"},
      {81, "<< /Names [(p1) 72 0 R (p2) 73 0 R (p3) 74 0 R] >>"},
  };
  for (auto& [n, body] : more) s.more[n] = std::move(body);
  return s;
}

CensusEntry whole(uint32_t element) {
  CensusEntry e;
  e.element = PDFObject::reference(element);
  return e;
}

StructureCensus census_of(std::map<uint64_t, std::vector<CensusEntry>> by_page) {
  StructureCensus c;
  c.analysable = true;
  c.container = 71;
  c.by_page = std::move(by_page);
  return c;
}

StructureCensus plain_census() { return census_of({{0, {whole(72), whole(75)}}, {1, {whole(73)}}, {2, {whole(74)}}}); }

StructureModel plain_model() {
  StructureModel m;
  m.consistent = true;
  m.parents = {{0, PDFObject::reference(76)},
               {1, PDFObject::reference(77)},
               {2, PDFObject::reference(78)},
               {3, PDFObject::reference(73)},
               {4, PDFObject::reference(75)}};
  m.page_keys = {{0, 0}, {1, 1}, {2, 2}};
  m.annot_keys = {{3, {1, 50}}, {4, {0, 51}}};
  return m;
}

std::vector<PlanPage> plan_of(std::vector<int> indices) {
  std::vector<PlanPage> plan;
  for (int i : indices) {
    PlanPage p;
    if (i < 0) {
      p.source_key = kBlankKey;
    } else {
      p.page_index = static_cast<uint64_t>(i);
    }
    plan.push_back(p);
  }
  return plan;
}

// The output of the executor on the document, after qpdf --check found nothing.
struct Tree : Output {
  Tree(const Spec& spec, const std::vector<int>& plan, TagMode mode, const StructureCensus* census,
       const StructureModel* model)
      : Output(execute(spec, plan, mode, census, model)) {}

  static EngineResult<OrganiseResult> execute(const Spec& spec, const std::vector<int>& plan, TagMode mode,
                                              const StructureCensus* census, const StructureModel* model) {
    auto loaded = load_document(std::make_shared<const Bytes>(pdf(spec)));
    EXPECT_TRUE(loaded.ok());
    auto bytes = execute_organise_plan(std::move(loaded).value(), {}, plan_of(plan), mode, census, model, false);
    if (!bytes.ok()) return std::move(bytes).failure();
    EXPECT_EQ(qpdf_check(*bytes), "");
    OrganiseResult r;
    r.bytes = std::move(bytes).value();
    return r;
  }

  const Dict& root() const { return *doc.resolve(*dict_lookup(*catalog_dict(doc), "StructTreeRoot")).entries(); }
  const Dict& container() const { return *doc.resolve(*dict_lookup(root(), "K")).entries(); }
  // Each element of a K list by its ID, or its S when it has none; split shares with /.
  std::string name(const PDFObject& e) const {
    const Dict* d = doc.resolve(e).entries();
    if (!d) return object_text(e);
    const PDFObject& id = get(*d, "ID");
    return id.is_string() ? id.string_bytes() : get(*d, "S").name_bytes();
  }
  std::string top() const {
    std::string s;
    for (const PDFObject& e : get(container(), "K").array_items()) s += name(e) + " ";
    return s;
  }
  std::string ids() const {
    const PDFObject& tree = get(root(), "IDTree");
    if (!tree.entries()) return "none";
    std::string s;
    const Array& names = get(*tree.entries(), "Names").array_items();
    for (size_t i = 0; i + 1 < names.size(); i += 2) s += names[i].string_bytes() + "=" + name(names[i + 1]) + " ";
    return s;
  }
  std::string parent_keys() const {
    std::string s;
    const Array& nums = get(*get(root(), "ParentTree").entries(), "Nums").array_items();
    for (size_t i = 0; i + 1 < nums.size(); i += 2) s += std::to_string(nums[i].int_value()) + " ";
    return s;
  }
  // The structure destination of each link on an output page: "SD" or "-".
  std::string destinations(size_t page) const {
    std::string s;
    for (const Dict* a : annots(page)) s += get(*get(*a, "A").entries(), "SD").is_array() ? "SD " : "- ";
    return s;
  }
};

TEST(StructureTree, RegroupedInPlanOrder) {
  Spec spec = tagged_document();
  StructureCensus census = plain_census();
  StructureModel model = plain_model();
  Tree out(spec, {2, -1, 0, 1}, TagMode::Regroup, &census, &model);
  ASSERT_EQ(out.pages.size(), 4u);
  // A blank page contributes nothing; nothing removed, nothing pruned.
  EXPECT_EQ(out.top(), "p3 p1 Link p2 ");
  EXPECT_EQ(out.ids(), "p1=p1 p2=p2 p3=p3 ");
  EXPECT_EQ(out.parent_keys(), "0 1 2 3 4 ");
  EXPECT_EQ(object_text(out.get(out.page(0), "StructParents")), "2");
  EXPECT_EQ(out.destinations(2), "SD SD ");
  EXPECT_TRUE(dict_get(out.doc.objects, *catalog_dict(out.doc), "MarkInfo").is_dict());
}

TEST(StructureTree, PrunedWhenPagesAreRemoved) {
  Spec spec = tagged_document();
  StructureCensus census = plain_census();
  StructureModel model = plain_model();
  Tree out(spec, {0, 2}, TagMode::Regroup, &census, &model);
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_EQ(out.top(), "p1 Link p3 ");
  EXPECT_EQ(out.ids(), "p1=p1 p3=p3 ");
  // The removed page's key and that of its annotation are gone; page 1's link stays.
  EXPECT_EQ(out.parent_keys(), "0 2 4 ");
  EXPECT_EQ(object_text(out.get(out.root(), "ParentTreeNextKey")), "5");
  // Both links lose their structure destination into the removed paragraph, also the one
  // whose action is an object of its own.
  EXPECT_EQ(out.destinations(0), "- - ");
  for (const auto& [n, entry] : out.doc.objects) {
    const Dict* d = entry.object.entries();
    const PDFObject* id = d ? dict_lookup(*d, "ID") : nullptr;
    EXPECT_FALSE(id && id->is_string() && id->string_bytes() == "p2") << "object " << n;
  }

  // Without the model nothing is pruned: the removed paragraph's name and keys stay.
  Tree unpruned(spec, {0, 2}, TagMode::Regroup, &census, nullptr);
  EXPECT_EQ(unpruned.top(), "p1 Link p3 ");
  EXPECT_EQ(unpruned.ids(), "p1=p1 p2=p2 p3=p3 ");
  EXPECT_EQ(unpruned.destinations(0), "SD SD ");
}

TEST(StructureTree, SplitElementsKeepTheirFirstShare) {
  // A table marked on pages 1 and 3 under its own Pg, and a section whose children are on
  // pages 1 and 3.
  Spec spec =
      tagged_document("79 0 R 90 0 R", {{79,
                                         "<< /Type /StructElem /S /Table /P 71 0 R /Pg 10 0 R /Lang (en) /T (tab) "
                                         "/A << /O /Layout >> /X 1 /K [<< /Type /MCR /MCID 2 /Pg 10 0 R >> "
                                         "<< /Type /MCR /MCID 3 /Pg 12 0 R >>] >>"},
                                        {90, "<< /Type /StructElem /S /Sect /P 71 0 R /K [91 0 R 92 0 R] >>"},
                                        {91, "<< /Type /StructElem /S /Span /P 90 0 R /Pg 10 0 R /K 4 >>"},
                                        {92, "<< /Type /StructElem /S /Span /P 90 0 R /Pg 12 0 R /K 1 >>"}});
  Bytes unused = pdf(spec);  // the MCR dictionaries as the census hands them
  PDFDocument doc = std::move(load_document(ByteView(unused))).value();
  const Array& table_kids = dict_get(doc.objects, *doc.get(79)->entries(), "K").array_items();
  auto share = [](uint32_t element, Array parts, bool first, bool inherits) {
    CensusEntry e = whole(element);
    e.parts = std::move(parts);
    e.keeps_identity = first;
    e.inherits_page = inherits;
    return e;
  };
  StructureCensus census = census_of({
      {0, {whole(72), share(79, {table_kids[0]}, true, true), share(90, {PDFObject::reference(91)}, true, false)}},
      {2, {whole(74), share(79, {table_kids[1]}, false, true), share(90, {PDFObject::reference(92)}, false, false)}},
  });
  Tree out(spec, {2, 0}, TagMode::Regroup, &census, nullptr);
  ASSERT_EQ(out.pages.size(), 2u);
  EXPECT_EQ(out.top(), "p3 Table Sect p1 Table Sect ");
  const Array& k = out.get(out.container(), "K").array_items();
  // The table's share on page 3 is a new element with the element's keys, its own page
  // and its marked content as plain numbers; its first share keeps the element.
  const Dict& later = *out.doc.resolve(k[1]).entries();
  EXPECT_EQ(keys_of(later), "Type S P A Lang T Pg K ");
  EXPECT_EQ(out.page_of(*dict_lookup(later, "Pg")), 0);
  EXPECT_EQ(object_text(out.get(later, "K")), "[3]");
  const Dict& first = *out.doc.resolve(k[4]).entries();
  EXPECT_EQ(object_text(out.get(first, "K")), "[2]");
  EXPECT_EQ(out.page_of(*dict_lookup(first, "Pg")), 1);
  EXPECT_TRUE(dict_lookup(first, "X"));
  // The section's later share holds its child, which names the share as its parent.
  const Dict& section = *out.doc.resolve(k[2]).entries();
  EXPECT_EQ(keys_of(section), "Type S P K ");
  const PDFObject& span = out.get(section, "K").array_items()[0];
  EXPECT_EQ(dict_lookup(*out.doc.resolve(span).entries(), "P")->ref().num, k[2].ref().num);
}

TEST(StructureTree, CopiedAsItIsOtherwise) {
  Spec spec = tagged_document();
  StructureCensus census = plain_census();
  StructureModel model = plain_model();
  // Tag mode 1 with a page removed: the tree as it was; the removed page's elements name a
  // null page, which the writer leaves out.
  Tree copied(spec, {0, 2}, TagMode::Copy, &census, &model);
  EXPECT_EQ(copied.top(), "p1 Link p2 p3 ");
  const Dict& p2 = *copied.doc.resolve(copied.get(copied.container(), "K").array_items()[2]).entries();
  EXPECT_EQ(dict_lookup(p2, "Pg"), nullptr);
  EXPECT_EQ(copied.ids(), "p1=p1 p2=p2 p3=p3 ");
  // Tag mode 2 without a census: copied the same way.
  Tree uncensused(spec, {2, 1, 0}, TagMode::Regroup, nullptr, nullptr);
  EXPECT_EQ(uncensused.top(), "p1 Link p2 p3 ");
  // Tag mode 0: no tree, no StructParents.
  Tree dropped(spec, {0, 1, 2}, TagMode::Drop, nullptr, nullptr);
  EXPECT_TRUE(dict_get(dropped.doc.objects, *catalog_dict(dropped.doc), "StructTreeRoot").is_null());
  EXPECT_EQ(dict_lookup(dropped.page(0), "StructParents"), nullptr);
  EXPECT_EQ(dict_lookup(*dropped.annots(0)[0], "StructParent"), nullptr);
}

}  // namespace
}  // namespace tarvik
