// The executor's stages after the page tree that give the output its document-level
// parts: catalog entries carried from the primary, the opening action and document
// actions, name trees, legacy destinations, document information and bookmarks; then
// (after the structure tree) the merged form and the page labels. Document-level data
// comes from the primary, except that bookmarks of every source are merged, extra
// sources' JavaScript and AP name trees fill gaps, and the forms of all sources combine.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "organise/executor_run.h"
#include "organise_nav/forms.h"
#include "organise_nav/outlines.h"

namespace tarvik {
namespace {

// Entries that are copied as they are. Those that can lead to pages, such as OpenAction, AA and
// Names, need remapping and are handled separately in carry_document_navigation.
constexpr std::array<const char*, 12> kCarriedCatalogKeys = {
    "Metadata",   "Lang", "ViewerPreferences", "PageLayout", "PageMode", "OutputIntents", "Version",
    "Extensions", "URI",  "NeedsRendering",    "Info",       "MarkInfo",
};

constexpr const char* kLegacyDestsMessage = "This PDF has unsupported legacy destinations.";

// Catalog entries of one source, or none.
const Dict* catalog_of(const PDFDocument& doc) { return catalog_dict(doc); }

// Accepts a null dictionary so that callers can chain lookups without checking each step. The
// value is returned unresolved.
const PDFObject* stored_entry(const Dict* d, std::string_view key) { return d ? dict_lookup(*d, key) : nullptr; }

// A dictionary of one key holding `pairs`, added to the output; its reference.
PDFObject add_tree_node(PDFDocument& output, const char* key, Array pairs) {
  Dict node;
  node.push_back(DictEntry{key, PDFObject::array(std::move(pairs))});
  return add_object(output, PDFObject::dictionary(std::move(node)));
}

// The legacy catalog Dests, remapped: every entry must be a destination to a page of the
// primary (by reference or index); those to pages the output holds are kept.
EngineResult<std::optional<PDFObject>> legacy_destinations(OrganiseRun& run, NavRemap& nav, const Dict* catalog) {
  const OrganiseSource& primary = run.sources.at(kPrimaryKey);
  const PDFDocument& doc = primary.document;
  const PDFObject* stored = stored_entry(catalog, "Dests");
  // An empty optional means there is nothing to write, which is not an error; the same goes for a
  // null Dests and for one whose pages are all gone.
  if (!stored) return std::optional<PDFObject>();
  const PDFObject& resolved = doc.resolve(*stored);
  if (resolved.is_null()) return std::optional<PDFObject>();
  auto unsupported = [&] {
    return fail(job_error(JobErrorCode::DAMAGED, "organisePages", kLegacyDestsMessage, run.password_provided));
  };
  const Dict* entries = resolved.entries();
  if (!entries) return unsupported();
  std::set<uint32_t> page_objects(primary.page_refs.begin(), primary.page_refs.end());
  auto page_count = static_cast<int64_t>(primary.page_refs.size());
  Dict kept;
  for (const DictEntry& e : *entries) {
    const PDFObject* value = &doc.resolve(e.value);
    // A destination may be the array itself or a dictionary holding it under D.
    if (value->is_dict()) value = &dict_get(doc.objects, value->dict_entries(), "D");
    if (!value->is_array() || value->array_items().size() < 2) return unsupported();
    const PDFObject& first = value->array_items()[0];
    // With three pages, indexes 0 to 2 are accepted and 3 fails the job. This test is against the
    // source's pages: a valid page that is merely not in the output passes, and its entry is left
    // out below.
    bool to_page = (first.is_ref() && page_objects.count(first.ref().num)) ||
                   (first.is_integer() && first.int_value() >= 0 && first.int_value() < page_count);
    if (!to_page) return unsupported();
    if (auto remapped = remap_destination_value(nav, run.output, e.value)) dict_set(kept, e.key, std::move(*remapped));
  }
  if (kept.empty()) return std::optional<PDFObject>();
  return std::optional<PDFObject>(PDFObject::dictionary(std::move(kept)));
}

// The outline root for the output, or 0 when it has no bookmarks. With extra sources each
// source with pages in the output gets a wrapper item holding its bookmarks; the primary
// alone is imported whole.
EngineResult<uint32_t> build_bookmarks(OrganiseRun& run) {
  PDFDocument& out = run.output;
  // Added empty because the items need its number for their Parent. It is filled in at the end, or
  // deleted if no items come of it.
  uint32_t root = add_object(out, PDFObject::dictionary()).ref().num;
  std::vector<uint32_t> items;
  if (!run.extra_keys.empty()) {
    std::vector<std::string> keys{kPrimaryKey};
    keys.insert(keys.end(), run.extra_keys.begin(), run.extra_keys.end());
    for (const std::string& key : keys) {
      SourceNavigation& navigation = run.navigation[key];
      // A source with no pages in the output gets no wrapper, even if it has bookmarks.
      if (navigation.pages.empty()) continue;
      const PDFDocument& doc = run.sources.at(key).document;
      const Dict* catalog = catalog_of(doc);
      const Dict* outlines = catalog ? dict_get(doc.objects, *catalog, "Outlines").entries() : nullptr;
      const PDFObject* first = stored_entry(outlines, "First");
      uint32_t wrapper = add_object(out, PDFObject::dictionary()).ref().num;
      NavRemap nav = run.remap(key);
      std::set<uint32_t> visited;
      TARVIK_ASSIGN(std::vector<uint32_t> children,
                    copy_outline_subtree(nav, out, first ? *first : NULL_PDF_OBJECT, wrapper, visited, 0));
      // Also reached when the source has no outline: the null object stands in for First and
      // yields no children. The wrapper had to exist earlier to serve as their parent, so it is
      // removed again.
      if (children.empty()) {
        delete_object(out, wrapper);
        continue;
      }
      Dict w;
      w.push_back(DictEntry{"Parent", PDFObject::reference(root, 0)});
      w.push_back(DictEntry{"Title", navigation.title});
      insert_object(out, wrapper, PDFObject::dictionary(std::move(w)));
      set_outline_children(out, wrapper, children, false);
      items.push_back(wrapper);
    }
    if (!items.empty()) link_outline_siblings(out, root, items);
  } else {
    const OrganiseSource& primary = run.sources.at(kPrimaryKey);
    const Dict* catalog = catalog_of(primary.document);
    const Dict* outlines = catalog ? dict_get(primary.document.objects, *catalog, "Outlines").entries() : nullptr;
    if (outlines) {
      const PDFObject* first = dict_lookup(*outlines, "First");
      NavRemap nav = run.remap(kPrimaryKey);
      // True only when the navigation records as many pages as the primary has. Leaving out one
      // page of ten makes it false.
      bool keep_unplaced = nav.navigation.pages.size() == primary.page_refs.size();
      std::set<uint32_t> visited;
      if (run.tagged_removal) {
        TARVIK_ASSIGN(items, rebuild_outline_subtree(nav, out, first ? *first : NULL_PDF_OBJECT, root, visited));
      } else {
        TARVIK_ASSIGN(items, import_outline_subtree(nav, out, first ? *first : NULL_PDF_OBJECT, root,
                                                    run.tag_mode == TagMode::Drop, keep_unplaced, visited, 0));
      }
    }
  }
  // Zero can mean "no outline" because it is never the number of a usable PDF object.
  if (items.empty()) {
    delete_object(out, root);
    return uint32_t{0};
  }
  Dict r;
  r.push_back(DictEntry{"Type", PDFObject::name("Outlines")});
  r.push_back(DictEntry{"First", PDFObject::reference(items.front(), 0)});
  r.push_back(DictEntry{"Last", PDFObject::reference(items.back(), 0)});
  r.push_back(DictEntry{"Count", PDFObject::integer(static_cast<int64_t>(outline_visible_count(out, items)))});
  insert_object(out, root, PDFObject::dictionary(std::move(r)));
  return root;
}

int64_t saturating_add(int64_t a, uint64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // b is checked before its cast, and a is compared with the room left, so no signed addition can
  // overflow. With a two below the maximum and b = 5, the result is the maximum.
  if (b > static_cast<uint64_t>(kMax) || a > kMax - static_cast<int64_t>(b)) return kMax;
  return a + static_cast<int64_t>(b);
}

// The label of every page of one source, from its PageLabels ranges (none: decimal from 1).
std::vector<PDFObject> source_page_labels(OrganiseRun& run, OrganiseSource& source) {
  const PDFDocument& doc = source.document;
  std::vector<NumberTreeEntry> ranges;
  const Dict* catalog = catalog_of(doc);
  if (const Dict* tree = catalog ? dict_get(doc.objects, *catalog, "PageLabels").entries() : nullptr)
    walk_number_tree(doc, *tree, ranges);
  // The sort is stable so that of two ranges starting on the same page the later one in the tree
  // takes effect, as the loop below applies them in order.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const NumberTreeEntry& a, const NumberTreeEntry& b) { return a.key < b.key; });

  // These values hold for pages before the first range, and for all pages when there is none:
  // plain decimal numbers from 1.
  std::optional<std::string> style = std::string("D");
  std::optional<PDFObject> prefix;
  int64_t start = 1;
  uint64_t range_start = 0;
  size_t next = 0;
  std::vector<PDFObject> labels;
  labels.reserve(source.page_refs.size());
  for (uint64_t p = 0; p < source.page_refs.size(); ++p) {
    // Ranges that begin past the last page are never reached.
    for (; next < ranges.size() && static_cast<uint64_t>(ranges[next].key) == p; ++next) {
      const Dict& range = ranges[next].entries;
      // A range without S clears the style, so its pages show the prefix alone, with no number.
      style = dict_get_name(doc.objects, range, "S");
      const PDFObject* pre = dict_lookup(range, "P");
      prefix = pre && !doc.resolve(*pre).is_null() ? std::optional<PDFObject>(*pre) : std::nullopt;
      auto st = dict_get_integer(doc.objects, range, "St");
      // A missing St, or one below 1, counts as 1.
      start = st && *st > 1 ? *st : 1;
      range_start = p;
    }
    // Each page gets a complete label of its own, so pages can later be reordered without regard
    // to their range. In a range starting at page index 4 with St 10, the page at index 6 gets St
    // 10 + (6 - 4) = 12.
    Dict label;
    if (style) {
      label.push_back(DictEntry{"S", PDFObject::name(*style)});
      label.push_back(DictEntry{"St", PDFObject::integer(saturating_add(start, p - range_start))});
    }
    if (prefix) label.push_back(DictEntry{"P", copy_through(source.graft_map, run.output, doc, *prefix)});
    labels.push_back(PDFObject::dictionary(std::move(label)));
  }
  return labels;
}

}  // namespace

EngineResult<void> carry_document_navigation(OrganiseRun& run) {
  OrganiseSource& primary = run.sources.at(kPrimaryKey);
  const PDFDocument& doc = primary.document;
  PDFDocument& out = run.output;
  NavRemap nav = run.remap(kPrimaryKey);
  auto copy = [&](const PDFObject& v) { return copy_through(primary.graft_map, out, doc, v); };
  const Dict* catalog = catalog_of(doc);
  bool merging = !run.extra_keys.empty();

  // Entries are gathered here and put into the catalog only at the end, so a failure in the legacy
  // destinations or bookmarks leaves the catalog without any of them.
  Dict entries;  // appended to the output catalog, in this order
  for (const char* key : kCarriedCatalogKeys) {
    // MarkInfo describes the document as tagged, which a merged output without tags is not.
    if (std::string_view(key) == "MarkInfo" && merging && run.tag_mode == TagMode::Drop) continue;
    const PDFObject* v = stored_entry(catalog, key);
    if (v && !doc.resolve(*v).is_null()) entries.push_back(DictEntry{key, copy(*v)});
  }

  std::optional<PDFObject> open_action;
  if (const PDFObject* v = stored_entry(catalog, "OpenAction"))
    open_action = doc.resolve(*v).is_array() ? remap_destination(nav, out, *v) : remap_action(nav, out, *v, 0);
  std::optional<PDFObject> actions;
  if (const PDFObject* v = stored_entry(catalog, "AA")) actions = remap_action_dictionary(nav, out, *v);

  // Named destinations: one node, names in byte order.
  const std::map<std::string, PDFObject>& table = named_destinations(nav.navigation, doc);
  Dict names;
  {
    Array pairs;
    for (const auto& [name, value] : table) {
      if (auto remapped = remap_destination_value(nav, out, value)) {
        pairs.push_back(PDFObject::string(name));
        pairs.push_back(std::move(*remapped));
      }
    }
    if (!pairs.empty()) names.push_back(DictEntry{"Dests", add_tree_node(out, "Names", std::move(pairs))});
  }
  const Dict* source_names = catalog ? dict_get(doc.objects, *catalog, "Names").entries() : nullptr;
  if (source_names) {
    for (const DictEntry& e : *source_names) {
      // Dests has just been rebuilt above and Pages is filtered below; copying either whole would
      // bring in entries for pages that are not in the output.
      if (e.key == "IDS" || e.key == "URLS" || e.key == "Dests" || e.key == "Pages") continue;
      PDFObject v = copy(e.value);
      if (!v.is_null()) names.push_back(DictEntry{e.key, std::move(v)});
    }
    // Page names of pages the output holds.
    if (const Dict* tree = dict_get(doc.objects, *source_names, "Pages").entries()) {
      std::map<std::string, PDFObject> found;
      std::set<uint32_t> visited;
      walk_name_tree(doc, *tree, found, visited);
      Array pairs;
      for (const auto& [name, value] : found) {
        if (!value.is_ref()) continue;
        // Maps a source page's object number to the output page that stands for it. A page without
        // an entry was not placed, and its name is dropped.
        auto target = nav.navigation.targets.find(value.ref().num);
        if (target == nav.navigation.targets.end()) continue;
        pairs.push_back(PDFObject::string(name));
        pairs.push_back(PDFObject::reference(target->second, 0));
      }
      if (!pairs.empty()) names.push_back(DictEntry{"Pages", add_tree_node(out, "Names", std::move(pairs))});
    }
  }
  // Also true when the primary had named destinations but none survived, in which case an empty
  // Names dictionary is written.
  bool have_names = !names.empty() || !table.empty();

  TARVIK_ASSIGN(std::optional<PDFObject> legacy, legacy_destinations(run, nav, catalog));

  // Document information hangs from the trailer, not the catalog, so it is set at once instead of
  // joining entries.
  if (const PDFObject* info = dict_lookup(doc.trailer, "Info")) {
    PDFObject v = copy(*info);
    if (!v.is_null()) dict_set(out.trailer, "Info", std::move(v));
  }

  // Extra sources (by key) with pages in the output fill the primary's gaps in these trees.
  for (auto& [key, source] : run.sources) {
    if (key == kPrimaryKey || run.navigation[key].pages.empty()) continue;
    const Dict* c = catalog_of(source.document);
    const Dict* n = c ? dict_get(source.document.objects, *c, "Names").entries() : nullptr;
    if (!n) continue;
    for (const char* tree : {"JavaScript", "AP"}) {
      const PDFObject* v = dict_lookup(*n, tree);
      // Trees are not merged with each other: the primary's wins, and otherwise the first extra
      // source that has one supplies it whole.
      if (!v || dict_lookup(names, tree)) continue;
      PDFObject copied = copy_through(source.graft_map, out, source.document, *v);
      if (copied.is_null()) continue;
      dict_set(names, tree, std::move(copied));
      have_names = true;
    }
  }

  if (actions) entries.push_back(DictEntry{"AA", std::move(*actions)});
  if (open_action) entries.push_back(DictEntry{"OpenAction", std::move(*open_action)});
  if (legacy) entries.push_back(DictEntry{"Dests", std::move(*legacy)});
  if (have_names) entries.push_back(DictEntry{"Names", PDFObject::dictionary(std::move(names))});

  // Runs after the other navigation is prepared, and returns 0 when there is no outline to link.
  TARVIK_ASSIGN(uint32_t outlines, build_bookmarks(run));
  if (outlines != 0) entries.push_back(DictEntry{"Outlines", PDFObject::reference(outlines, 0)});

  for (DictEntry& e : entries) set_object_entry(out, run.catalog, e.key, std::move(e.value));
  return {};
}

void merge_source_forms(OrganiseRun& run) {
  std::vector<std::string> keys{kPrimaryKey};
  keys.insert(keys.end(), run.extra_keys.begin(), run.extra_keys.end());
  std::vector<FormSource> sources;
  sources.reserve(keys.size());
  for (const std::string& key : keys) {
    auto it = run.sources.find(key);
    // A source without recorded navigation has nothing placed to attach fields to. The primary
    // comes first in the list whenever it takes part.
    if (it == run.sources.end() || !run.navigation.count(key)) continue;
    bool primary = key == kPrimaryKey;
    sources.push_back(FormSource{primary, primary && run.tagged_removal, run.remap(key), it->second.page_refs});
  }
  if (std::optional<Dict> form = merge_acroforms(run.output, sources))
    set_object_entry(run.output, run.catalog, "AcroForm", PDFObject::dictionary(std::move(*form)));
}

void write_page_labels(OrganiseRun& run) {
  // When no source defines labels none are written, and viewers then number the pages from 1 on
  // their own.
  bool labelled = false;
  for (const auto& [key, source] : run.sources) {
    const Dict* c = catalog_of(source.document);
    if (c && !dict_get(source.document.objects, *c, "PageLabels").is_null()) labelled = true;
  }
  if (!labelled) return;

  std::map<std::string, std::vector<PDFObject>> labels;
  // Labels are made for every source once one has them. A source without PageLabels keeps its own
  // numbering from 1 in the merged output.
  for (auto& [key, source] : run.sources) labels.emplace(key, source_page_labels(run, source));

  Array nums;
  nums.reserve(run.plan.size() * 2);
  // Writes one entry per output page instead of ranges, because neighbouring pages can come from
  // different sources. Keys are zero-based positions and rise with q, as a number tree requires.
  for (size_t q = 0; q < run.plan.size(); ++q) {
    const PlanPage& p = run.plan[q];
    nums.push_back(PDFObject::integer(static_cast<int64_t>(q)));
    if (p.source_key == kBlankKey) {
      Dict label;
      label.push_back(DictEntry{"S", PDFObject::name("D")});
      // A blank page shows its position in the output: at index 4 its label is 5.
      label.push_back(DictEntry{"St", PDFObject::integer(static_cast<int64_t>(q) + 1)});
      nums.push_back(PDFObject::dictionary(std::move(label)));
    } else {
      // A page placed twice carries the same label both times.
      nums.push_back(labels.at(p.source_key).at(static_cast<size_t>(p.page_index)));
    }
  }
  set_object_entry(run.output, run.catalog, "PageLabels", add_tree_node(run.output, "Nums", std::move(nums)));
}

}  // namespace tarvik
