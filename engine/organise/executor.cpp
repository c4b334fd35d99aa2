/*
 * Turns a page plan and its source PDFs into the bytes of one new document. Output numbers are
 * settled before any content is copied: each planned source page gets an object, each page left
 * out gets a Null one, and both go into that source's graft map. The page dictionaries are then
 * copied through those maps, so a reference to a page that comes later in the plan already has its
 * target. The page tree and the navigation, structure, form and label stages follow, sharing one
 * OrganiseRun. An optional reachability check comes last before the write.
 */
#include "organise/executor.h"

#include <set>

#include "job/failure.h"
#include "organise/executor_run.h"
#include "organise/source_ops.h"
#include "page/page.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr const char* kOriginalTitle = "Original PDF";

void add_source(OrganiseRun& run, const std::string& key, PDFDocument document, std::string fallback_title) {
  OrganiseSource s;
  s.key = key;
  s.fallback_title = fallback_title.empty() ? key : std::move(fallback_title);
  s.document = std::move(document);
  // Flattened before any page is copied: build_pages drops Parent and copies only the entries a
  // page dictionary holds itself, so an inherited MediaBox or Resources would otherwise be lost.
  flatten_document_pages(s.document);
  s.page_refs = collect_page_refs(s.document);
  run.sources.insert_or_assign(key, std::move(s));
}

// The Annots of a page as a list of the references among its elements.
std::vector<uint32_t> annotation_refs(const PDFDocument& doc, uint32_t page) {
  std::vector<uint32_t> out;
  const PDFObject* p = doc.get(page);
  if (!p || !p->entries()) return out;
  const PDFObject& annots = dict_get(doc.objects, *p->entries(), "Annots");
  if (!annots.is_array()) return out;
  // An annotation held directly in the array has no object number, so there is nothing to reserve
  // or map for it.
  for (const PDFObject& a : annots.array_items())
    if (a.is_ref()) out.push_back(a.ref().num);
  return out;
}

// Gives each distinct pair of source and page index one empty dictionary in the output, which
// build_pages fills later. A plan of primary pages 2, 0, 2 reserves two objects here; the second
// placement of page 2 gets its own object in build_pages.
EngineResult<void> reserve_kept_pages(OrganiseRun& run) {
  for (const PlanPage& p : run.plan) {
    if (p.source_key == kBlankKey) continue;
    auto pair = std::make_pair(p.source_key, p.page_index);
    if (run.kept_pages.count(pair)) continue;
    auto it = run.sources.find(p.source_key);
    // The job validates the plan first; this keeps a plan it did not validate harmless.
    if (it == run.sources.end() || p.page_index >= it->second.page_refs.size())
      return fail(job_error(JobErrorCode::DAMAGED, "organisePages", kPageNumbersMessage, run.password_provided));
    OrganiseSource& s = it->second;
    uint32_t n = s.page_refs[static_cast<size_t>(p.page_index)];
    uint32_t o = add_object(run.output, PDFObject::dictionary()).ref().num;
    // If the page tree lists one object at two planned indices, each index keeps its own output
    // page in kept_pages, but the graft map holds one number, that of the index planned later.
    s.graft_map[n] = o;
    run.kept_pages.emplace(std::move(pair), o);
  }
  return {};
}

// Fills each source's navigation record and makes everything a copy could reach of a
// dropped page land on a Null placeholder.
void record_navigation(OrganiseRun& run) {
  for (auto& [key, source] : run.sources) {
    SourceNavigation nav;
    bool primary = key == kPrimaryKey;
    const PDFObject& info = source.document.resolve(
        dict_lookup(source.document.trailer, "Info") ? *dict_lookup(source.document.trailer, "Info") : NULL_PDF_OBJECT);
    const PDFObject& title =
        info.entries() ? dict_get(source.document.objects, *info.entries(), "Title") : NULL_PDF_OBJECT;
    // A Title that is absent, not a string or empty falls back: to the fixed name for the primary,
    // and for an extra source to its fallback title, which add_source has already replaced by the
    // key if it was empty.
    if (title.is_string() && !title.string_bytes().empty())
      nav.title = title;
    else
      nav.title = new_text_string(primary ? std::string(kOriginalTitle) : source.fallback_title, true);

    std::map<uint32_t, uint32_t>& targets = run.annot_targets[key];
    // Annotations listed by kept pages keep their mapping even when a dropped page lists
    // them too.
    std::set<uint32_t> kept_annotations;
    std::set<uint32_t> kept_page_objects;
    // Kept pages go through first, and completely, because the second loop has to know every kept
    // page object and kept annotation, whatever their page order.
    for (size_t i = 0; i < source.page_refs.size(); ++i) {
      uint32_t n = source.page_refs[i];
      auto kept = run.kept_pages.find(std::make_pair(key, static_cast<uint64_t>(i)));
      if (kept == run.kept_pages.end()) continue;
      nav.pages.emplace(i, kept->second);
      nav.targets.emplace(n, kept->second);
      kept_page_objects.insert(n);
      for (uint32_t a : annotation_refs(source.document, n)) {
        kept_annotations.insert(a);
        // Only extra sources reserve annotation objects here. An annotation listed by two kept
        // pages is reserved once, and the graft map entry lets references to it be copied before
        // the annotation itself is built.
        if (primary || targets.count(a)) continue;
        uint32_t d = add_object(run.output, PDFObject::dictionary()).ref().num;
        targets.emplace(a, d);
        source.graft_map[a] = d;
      }
    }
    for (size_t i = 0; i < source.page_refs.size(); ++i) {
      uint32_t n = source.page_refs[i];
      if (run.kept_pages.count(std::make_pair(key, static_cast<uint64_t>(i)))) continue;
      // A page object that the tree lists twice stays the kept page it also is.
      if (kept_page_objects.count(n) || source.graft_map.count(n)) continue;
      // One Null object stands for the page and for those of its annotations that have no mapping
      // yet. With pages 0, 1, 2 and a plan of 0 and 2, page 1 gets it. A dropped page listed twice
      // is mapped on the first visit and skipped on the second.
      uint32_t z = add_object(run.output, PDFObject::null()).ref().num;
      source.graft_map[n] = z;
      for (uint32_t a : annotation_refs(source.document, n)) {
        if (kept_annotations.count(a) || source.graft_map.count(a)) continue;
        source.graft_map[a] = z;
      }
    }
    // The lookup above created an empty entry for the primary too; it goes, so that the map holds
    // extra sources only.
    if (primary) run.annot_targets.erase(key);
    run.navigation.insert_or_assign(key, std::move(nav));
  }
}

// Builds one page object for each plan entry and appends its number to run.kids in plan order.
// Annotations may point at reserved objects that are not filled yet, so those references are
// collected on the way and settled after the last page.
EngineResult<void> build_pages(OrganiseRun& run) {
  std::set<std::pair<std::string, uint64_t>> placed;
  std::vector<ReservedReference> reserved_refs;
  for (const PlanPage& p : run.plan) {
    if (p.source_key == kBlankKey) {
      Dict page;
      page.push_back(DictEntry{"Type", PDFObject::name("Page")});
      page.push_back(DictEntry{"Parent", PDFObject::reference(run.pages, 0)});
      page.push_back(DictEntry{"MediaBox", PDFObject::array({PDFObject::integer(0), PDFObject::integer(0),
                                                             PDFObject::real(p.width), PDFObject::real(p.height)})});
      page.push_back(DictEntry{"Rotate", PDFObject::integer(normalise_rotation(p.rotation))});
      page.push_back(DictEntry{"Resources", PDFObject::dictionary()});
      run.kids.push_back(add_object(run.output, PDFObject::dictionary(std::move(page))).ref().num);
      continue;
    }

    OrganiseSource& source = run.sources.at(p.source_key);
    uint32_t n = source.page_refs[static_cast<size_t>(p.page_index)];
    auto pair = std::make_pair(p.source_key, p.page_index);
    // Only the first placement takes the reserved object, which is where copied references lead.
    // For a plan of A0, B3, A0 the third insert finds the pair present, so that page gets a new
    // object and Kids never names one page twice.
    bool first = placed.insert(pair).second;
    uint32_t o = first ? run.kept_pages.at(pair) : add_object(run.output, PDFObject::dictionary()).ref().num;
    // StructParents is a key into the ParentTree of the page's own document. It is kept only for
    // primary pages whose tree is carried over; elsewhere the number would point at nothing or at
    // another page's entry.
    bool strip_tags = p.source_key != kPrimaryKey || run.tag_mode == TagMode::Drop || run.new_structure_tree;

    const PDFObject* stored = source.document.get(n);
    const Dict* src = stored ? stored->entries() : nullptr;
    Dict page;
    if (src) {
      page.reserve(src->size() + 2);
      for (const DictEntry& e : *src) {
        // Parent is set to the output's Pages node below, and Annots is rebuilt by
        // build_page_annotations, so neither may be copied from the source.
        if (e.key == "Parent" || e.key == "Annots" || (strip_tags && e.key == "StructParents")) continue;
        page.push_back(DictEntry{e.key, copy_through(source.graft_map, run.output, source.document, e.value)});
      }
    }
    dict_set(page, "Parent", PDFObject::reference(run.pages, 0));

    // 32-bit arithmetic as the page's own rotation is read: wrapped, never overflowing.
    int64_t current = src ? dict_get_integer(source.document.objects, *src, "Rotate").value_or(0) : 0;
    // A stored -90 becomes 4294967206 as unsigned; adding a turn of 180 wraps round to 90.
    uint32_t sum = static_cast<uint32_t>(static_cast<uint64_t>(current)) + static_cast<uint32_t>(p.rotation);
    int32_t r = normalise_rotation(static_cast<int32_t>(sum));
    bool had_rotate = src && dict_lookup(*src, "Rotate");
    // A result of 0 still has to be written if the source page had a Rotate, because the old value
    // was copied into the dictionary above.
    if (r != 0 || had_rotate) dict_set(page, "Rotate", PDFObject::integer(r));

    TARVIK_ASSIGN(Array annots, build_page_annotations(run, p.source_key, src, o, first, strip_tags, reserved_refs));
    if (!annots.empty()) dict_set(page, "Annots", PDFObject::array(std::move(annots)));

    insert_object(run.output, o, PDFObject::dictionary(std::move(page)));
    run.kids.push_back(o);
  }

  // Reserved annotations that stayed empty (links left out) are not written: keys that
  // named them go, and any other reference to them reads as null.
  for (const ReservedReference& ref : reserved_refs) {
    // Decided only now that all pages are built, since an annotation may point at one that a later
    // page filled.
    if (run.filled_annotations.count(ref.target)) continue;
    if (ref.holder != 0) {
      remove_object_entry(run.output, ref.holder, ref.key);
      continue;
    }
    // An inline annotation has no object number and is found by its position in the page's Annots.
    // Only a key is removed from it, never the element, so the other recorded positions stay
    // valid.
    PDFObject* page = get_object_mut(run.output, ref.page);
    PDFObject* annots = page && page->entries() ? dict_lookup_mut(*page->entries(), "Annots") : nullptr;
    if (!annots || !annots->is_array() || ref.annots_index >= annots->array_items().size()) continue;
    if (Dict* d = annots->array_items()[ref.annots_index].entries()) dict_remove(*d, ref.key);
  }
  for (const auto& [key, targets] : run.annot_targets) {
    for (const auto& [a, d] : targets)
      if (!run.filled_annotations.count(d)) insert_object(run.output, d, PDFObject::null());
  }
  return {};
}

// Writes a flat tree with every page directly under the one Pages node. Count can use the plan's
// size because a successful build_pages adds exactly one kid for each plan entry.
void build_page_tree(OrganiseRun& run) {
  Array kids;
  kids.reserve(run.kids.size());
  for (uint32_t k : run.kids) kids.push_back(PDFObject::reference(k, 0));
  set_object_entry(run.output, run.pages, "Kids", PDFObject::array(std::move(kids)));
  set_object_entry(run.output, run.pages, "Count", PDFObject::integer(static_cast<int64_t>(run.plan.size())));
}

// Bounds on the distinct objects visited and on their distance from the trailer. Going past either
// refuses the job, so an output that was checked only in part is not returned.
constexpr size_t kMaxReferenceVisits = 2000000;
constexpr uint32_t kMaxReferenceDepth = 256;
constexpr const char* kUncheckableMessage = "This PDF has references that cannot be safely checked for page removal.";
constexpr const char* kStillReferencedMessage =
    "A removed page or its content is still referenced elsewhere in this PDF. The copy was not saved.";

// Every object the output reaches from its trailer, breadth first (so that an object's
// depth is its fewest references from the trailer): none may be the copy or placeholder of
// a removed primary object.
EngineResult<void> prove_removed_unreachable(const OrganiseRun& run, const std::set<uint32_t>& removed) {
  const OrganiseSource& primary = run.sources.at(kPrimaryKey);
  std::set<uint32_t> guarded;
  // A removed object without a graft map entry has no output number to look for. If none has one,
  // there is nothing to prove.
  for (uint32_t n : removed)
    if (auto it = primary.graft_map.find(n); it != primary.graft_map.end()) guarded.insert(it->second);
  if (guarded.empty()) return {};
  auto refuse = [&](const char* message) {
    return job_error(JobErrorCode::UNSUPPORTED, "organisePages", message, run.password_provided);
  };

  std::set<uint32_t> seen;
  std::vector<uint32_t> level, next_level;
  std::vector<const PDFObject*> values;
  // The references held by one object's value, direct containers walked on a stack.
  auto scan = [&](const PDFObject& root, uint32_t depth) -> EngineResult<void> {
    values.assign(1, &root);
    while (!values.empty()) {
      const PDFObject* v = values.back();
      values.pop_back();
      if (v->is_ref()) {
        uint32_t n = v->ref().num;
        if (guarded.count(n)) return fail(refuse(kStillReferencedMessage));
        // Each object is queued once, which also ends cycles such as a page and its Parent
        // pointing at each other.
        if (!seen.insert(n).second) continue;
        // The trailer is depth 0, so an object found while scanning depth 255 is still accepted,
        // and a new one found from depth 256 is refused.
        if (seen.size() > kMaxReferenceVisits || depth + 1 > kMaxReferenceDepth)
          return fail(refuse(kUncheckableMessage));
        next_level.push_back(n);
      } else if (v->is_array()) {
        for (const PDFObject& e : v->array_items()) values.push_back(&e);
      } else if (const Dict* d = v->entries()) {
        for (const DictEntry& e : *d) values.push_back(&e.value);
      }
    }
    return {};
  };
  const PDFObject trailer = PDFObject::dictionary(run.output.trailer);
  TARVIK_TRY(scan(trailer, 0));
  for (uint32_t depth = 1; !next_level.empty(); ++depth) {
    level.swap(next_level);
    next_level.clear();
    for (uint32_t n : level)
      if (const PDFObject* o = run.output.get(n)) TARVIK_TRY(scan(*o, depth));
  }
  return {};
}

}  // namespace

EngineResult<Bytes> execute_organise_plan(PDFDocument primary, std::vector<LoadedSource> extra_sources,
                                          const std::vector<PlanPage>& plan, TagMode tag_mode,
                                          const StructureCensus* census, const StructureModel* model,
                                          bool password_provided) {
  // The empty list selects the longer overload, whose `removal` defaults to null, so no
  // reachability check runs.
  return execute_organise_plan(std::move(primary), std::move(extra_sources), plan, tag_mode, census, model,
                               password_provided, {});
}

EngineResult<Bytes> execute_organise_plan(PDFDocument primary, std::vector<LoadedSource> extra_sources,
                                          const std::vector<PlanPage>& plan, TagMode tag_mode,
                                          const StructureCensus* census, const StructureModel* model,
                                          bool password_provided, std::vector<MergedTree> merged,
                                          const TaggedRemoval* removal) {
  OrganiseRun run(plan, tag_mode, census, model, password_provided);
  run.tagged_removal = removal != nullptr;
  // The merged trees are used in two cases, which exclude each other through `census`: joining the
  // primary's tree when both census and model are given, or forming a new tree when there is no
  // census. Otherwise the list is ignored.
  if (tag_mode == TagMode::Regroup && census && model) run.merged = std::move(merged);
  if (tag_mode == TagMode::Regroup && !census && !merged.empty()) {
    run.merged = std::move(merged);
    run.new_structure_tree = true;
  }

  run.output = new_document();
  run.catalog = *root_object_number(run.output.trailer);
  run.pages = dict_lookup(*catalog_dict(run.output), "Pages")->ref().num;

  add_source(run, kPrimaryKey, std::move(primary), {});
  for (LoadedSource& s : extra_sources) {
    // run.sources is sorted by key, so the request order has to be kept separately.
    run.extra_keys.push_back(s.key);
    add_source(run, s.key, std::move(s.document), std::move(s.fallback_title));
  }

  // These steps depend on each other: record_navigation tells kept pages from dropped ones by
  // kept_pages, and build_pages copies through the graft maps that both have filled.
  TARVIK_TRY(reserve_kept_pages(run));
  record_navigation(run);
  TARVIK_TRY(build_pages(run));
  build_page_tree(run);
  TARVIK_TRY(carry_document_navigation(run));
  carry_structure_tree(run);
  regroup_structure_tree(run);
  TARVIK_TRY(merge_structure_trees(run));
  merge_source_forms(run);
  write_page_labels(run);
  // Placed after the last stage that can add a reference and before the write, so a refusal
  // returns no bytes.
  if (removal) TARVIK_TRY(prove_removed_unreachable(run, removal->objects));

  auto written =
      write_document(run.output, {.garbage_collect = true, .compress_streams = true, .preserve_unchanged = true});
  if (!written.ok()) return fail(job_error_from_failure("organisePages", written.error(), password_provided));
  return std::move(written).value();
}

}  // namespace tarvik
