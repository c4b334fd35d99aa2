/*
 * Turns a JSON page plan, one primary PDF and optional extra PDFs into a single new PDF.
 * edit_pdf_pages checks sizes, then opens and inspects each source. A plan that may only turn
 * pages ends in rotate_in_place; other plans become PlanPage entries, a TagMode and notices for
 * execute_organise_plan. Tagged documents decide most branches, since their structure tree must be
 * analysed before pages can move, go or merge. Analyses and notices have to be finished before the
 * documents are moved into the executor.
 */
#include <cmath>
#include <map>
#include <set>

#include "organise/executor.h"
#include "organise/request.h"
#include "organise/source_ops.h"
#include "organise/sources.h"
#include "organise_nav/outlines.h"
#include "organise_tags/organise_tags.h"
#include "page/page.h"
#include "page_manager/page_manager_internal.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr const char* kOriginalId = "original";
constexpr const char* kBlankId = "blank";
// Counts plan entries, so blank pages and repeated pages use up the allowance too.
constexpr size_t kMaxPlanEntries = 5000;
constexpr double kMinBlankSize = 10;
constexpr double kMaxBlankSize = 14400;

constexpr const char* kKeepPagesSentence = "Keep between 1 and 5,000 pages in the PDF.";
constexpr const char* kCombinedSentence = "The combined input PDFs must be smaller than 300 MB.";
constexpr const char* kUniqueSourceSentence = "Choose a unique source PDF.";
constexpr const char* kValidPagesSentence = "Choose valid PDF pages.";
constexpr const char* kRotationSentence = "Choose a valid page rotation.";
constexpr const char* kBlankSizeSentence = "Choose a blank page size between 10 and 14,400 points.";
constexpr const char* kPageNumbersSentence = "Choose valid page numbers from the source PDF.";
constexpr const char* kDuplicationSentence = "This document does not support safe page duplication.";
constexpr const char* kTagsRemovalSentence =
    "This tagged PDF has accessibility or article structures that cannot be safely removed yet.";
constexpr const char* kContentsSentence = "This PDF has page contents that cannot be safely checked for removal.";
constexpr size_t kMaxContentsEntries = 100000;
constexpr const char* kTooLargeSentence = "The resulting PDF is larger than 300 MB. Use fewer pages or smaller files.";

constexpr const char* kXfaNotice = "XFA form data was removed; standard PDF form fields and values were kept.";
constexpr const char* kTagsNotice = "Accessibility tags were removed when merging PDFs.";
constexpr const char* kJobTicketNotice = "Prepress job ticket data was removed.";
constexpr const char* kWebCaptureNotice = "Web Capture metadata was removed.";

// One opened input. The plan names it by id and the executor by key, which stays empty for the
// primary. The document is moved out of opened before execution, while inspection remains
// readable.
struct EditSource {
  std::string id;
  std::string key;  // the executor's key
  PagesDocument opened;
  PageInspection inspection;
};

// A missing dictionary and an entry that reads as null both count as absent.
bool present(const PDFDocument& doc, const Dict* d, std::string_view key) {
  return d && !dict_get(doc.objects, *d, key).is_null();
}

bool has_xfa(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return false;
  const PDFObject& form = dict_get(doc.objects, *catalog, "AcroForm");
  return form.entries() && present(doc, form.entries(), "XFA");
}

// Wider than the inspection reasons: a MarkInfo or StructTreeRoot entry in the catalog is enough,
// so a source can be tagged here without being limited to rotating or reordering.
bool tagged_like(const EditSource& s) {
  const Dict* catalog = catalog_dict(s.opened.doc);
  return s.inspection.rotation_only_reason || s.inspection.reorder_only_reason ||
         present(s.opened.doc, catalog, "StructTreeRoot") || present(s.opened.doc, catalog, "MarkInfo");
}

// A whole number as the plan gives it, or nothing.
std::optional<int64_t> whole_number(const JsonValue* v) {
  if (!v) return std::nullopt;
  // The bound is tested before the cast because converting an out-of-range double to an integer is
  // undefined. 9e15 lies below 2^53, where doubles still hold each whole number exactly. So 3.0
  // gives 3, while 2.5 and 1e16 give nothing.
  std::optional<double> d = v->get_number();
  if (!d || !std::isfinite(*d) || std::floor(*d) != *d || std::fabs(*d) > 9e15) return std::nullopt;
  return static_cast<int64_t>(*d);
}

// 0 when absent; nothing for anything but a quarter turn.
std::optional<int32_t> plan_rotation(const JsonValue& entry) {
  const JsonValue* r = entry.find("rotate");
  if (!r) return 0;
  std::optional<int64_t> n = whole_number(r);
  // Turns are not normalised: -90 and 360 are refused, although they equal 270 and 0. A rotate
  // entry that is present but not a number is refused as well, unlike an absent one.
  if (!n || (*n != 0 && *n != 90 && *n != 180 && *n != 270)) return std::nullopt;
  return static_cast<int32_t>(*n);
}

Result<Bytes> save(const PDFDocument& doc) {
  auto written = write_document(doc, {.garbage_collect = true, .compress_streams = true, .preserve_unchanged = true});
  if (!written.ok()) return fail(written.error());
  // The size is known only once the document has been written, so the limit is tested on the
  // finished bytes.
  if (written->size() > kPageManagerMaxBytes) return fail(kTooLargeSentence);
  return std::move(written).value();
}

// A tagged document whose tree cannot follow other changes: the pages stay where they
// are and only turn.
Result<EditedPdf> rotate_in_place(EditSource& primary, const JsonValue& plan, const std::string& refusal) {
  // The whole plan is checked before the document is touched, and each mismatch returns the same
  // refusal, which explains the document's limit rather than the faulty entry.
  const std::vector<JsonValue>& entries = plan.items();
  if (entries.size() != primary.inspection.page_count) return fail(refusal);
  std::vector<int32_t> turns;
  turns.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const JsonValue& e = entries[i];
    if (!e.is_object()) return fail(refusal);
    std::optional<std::string_view> id = e.get("sourceId").get_string();
    std::optional<int64_t> page = whole_number(e.find("page"));
    std::optional<int32_t> turn = plan_rotation(e);
    // Entry i must name page i + 1. An empty optional compares unequal to a number, so a missing
    // or fractional page is refused by the same test.
    if (!id || *id != kOriginalId || page != static_cast<int64_t>(i + 1) || !turn) return fail(refusal);
    turns.push_back(*turn);
  }
  PDFDocument& doc = primary.opened.doc;
  std::vector<uint32_t> pages = collect_page_refs(doc);
  // Two bounds, because turns was sized against the inspected page count while pages comes from a
  // separate walk of the tree.
  for (size_t i = 0; i < turns.size() && i < pages.size(); ++i) {
    // A zero turn leaves the page object untouched.
    if (turns[i] == 0) continue;
    const PDFObject* page = doc.get(pages[i]);
    if (!page || !page->entries()) continue;
    PageGeometry view = page_view_box(doc.objects, pages[i]);
    // The turn is added to the rotation the page already shows: 270 plus 180 is 450, stored as 90.
    // The second modulo brings a negative sum back into range, so -90 becomes 270. The value goes
    // on the page's own object, so siblings that inherit Rotate from a shared parent keep theirs.
    int32_t r = ((static_cast<int32_t>(view.rotation) + turns[i]) % 360 + 360) % 360;
    set_object_entry(doc, pages[i], "Rotate", PDFObject::integer(r));
  }
  EditedPdf out;
  // This path bypasses the executor, so the XFA entry has to be removed here before saving.
  if (has_xfa(doc)) {
    remove_acroform_xfa(doc);
    out.notices.push_back(kXfaNotice);
  }
  TARVIK_ASSIGN(out.bytes, save(doc));
  return out;
}

// The plan names every page of the primary once, in order, and nothing else.
bool is_identity_plan(const JsonValue& plan, uint64_t page_count) {
  // Turns are not looked at. A bad one still passes here and is refused by rotate_in_place, which
  // parses them.
  const std::vector<JsonValue>& entries = plan.items();
  if (entries.size() != page_count) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const JsonValue& e = entries[i];
    if (!e.is_object()) return false;
    std::optional<std::string_view> id = e.get("sourceId").get_string();
    if (!id || *id != kOriginalId || whole_number(e.find("page")) != static_cast<int64_t>(i + 1)) return false;
  }
  return true;
}

// What a plan does with the primary's pages.
struct PrimaryUse {
  // Not range-checked: it may hold repeats and numbers beyond the last page.
  std::vector<int64_t> order;  // primary page numbers in plan order
  bool repeated = false;
  bool other_source = false;  // an entry names neither the primary nor a blank page
  // Ignores order and repeats. Distinct whole numbers, as many as there are pages, with lowest 1
  // and highest page_count, can only be the full range. With 3 pages, 3,1,2 passes, while 1,2,4
  // has the right count but fails on its highest number. The empty test comes first because
  // begin() of an empty set must not be dereferenced.
  bool all_kept(uint64_t page_count) const {
    std::set<int64_t> kept(order.begin(), order.end());
    return kept.size() == page_count && (kept.empty() || (*kept.begin() == 1 && *kept.rbegin() == int64_t(page_count)));
  }
};

// A tolerant first reading that never fails. It exists because the tree checks need the plan's
// overall shape before edit_pdf_pages validates each entry and reports errors.
PrimaryUse primary_use(const JsonValue& plan) {
  PrimaryUse use;
  std::set<int64_t> seen;
  for (const JsonValue& e : plan.items()) {
    std::optional<std::string_view> id = e.is_object() ? e.get("sourceId").get_string() : std::nullopt;
    if (!id || *id != kOriginalId) {
      // An entry that is no object or has no string sourceId also lands here and counts as another
      // source.
      if (!id || *id != kBlankId) use.other_source = true;
      continue;
    }
    std::optional<int64_t> n = whole_number(e.find("page"));
    if (!n) continue;
    use.order.push_back(*n);
    if (!seen.insert(*n).second) use.repeated = true;
  }
  return use;
}

// The census and, when pages go, the model of a primary whose tree is to be regrouped;
// nothing when either does not hold.
struct TreeAnalysis {
  StructureCensus census;
  StructureModel model;
};
std::optional<TreeAnalysis> analyse_tree(const PDFDocument& doc, bool pages_removed) {
  TreeAnalysis a;
  // The model is built on the census, so an unusable census ends the analysis first.
  a.census = census_structure_tree(doc);
  if (!a.census.analysable) return std::nullopt;
  a.model = model_structure_tree(doc, a.census);
  // An inconsistent model is tolerated while all pages stay, as regrouping can then run on the
  // census alone; edit_pdf_pages passes a null model in that case.
  if (pages_removed && !a.model.consistent) return std::nullopt;
  return a;
}

// Before pages of a tagged primary go: every page's contents are streams of their own
// (so that what a removed page leaves behind can be told from what a kept page uses).
bool page_contents_checkable(const PDFDocument& doc) {
  for (uint32_t page : collect_page_refs(doc)) {
    const PDFObject* p = doc.get(page);
    const Dict* d = p ? p->entries() : nullptr;
    const PDFObject* contents = d ? dict_lookup(*d, "Contents") : nullptr;
    // A page without contents has nothing to tell apart, so it passes.
    if (!contents || doc.resolve(*contents).is_null()) continue;
    const PDFObject& resolved = doc.resolve(*contents);
    if (!resolved.is_array()) {
      // The contents must be an indirect stream, since removed_objects identifies streams by
      // object number and a direct value has none.
      if (!contents->is_ref() || !resolved.is_stream()) return false;
      continue;
    }
    // Tested before the walk, so an oversized array is refused without resolving its entries.
    if (resolved.array_items().size() > kMaxContentsEntries) return false;
    for (const PDFObject& e : resolved.array_items())
      if (!e.is_ref() || !doc.resolve(e).is_stream()) return false;
  }
  return true;
}

// The page objects of the removed pages and the content streams that only they use (the
// contents already checked to be streams of their own).
std::set<uint32_t> removed_objects(const PDFDocument& doc, const std::vector<int64_t>& kept_pages) {
  std::vector<uint32_t> pages = collect_page_refs(doc);
  // Plan numbers start at 1 and this vector at 0, so page 1 sets kept[0]. Numbers outside the
  // document are skipped, because the plan's ranges have not been validated when this runs.
  std::vector<bool> kept(pages.size(), false);
  for (int64_t n : kept_pages)
    if (n >= 1 && static_cast<uint64_t>(n) <= pages.size()) kept[static_cast<size_t>(n - 1)] = true;
  // Adds the object numbers of a page's content streams to the given set, for a single stream or
  // an array of them.
  auto contents_of = [&](uint32_t page, std::set<uint32_t>& into) {
    const PDFObject* p = doc.get(page);
    const PDFObject* contents = p && p->entries() ? dict_lookup(*p->entries(), "Contents") : nullptr;
    if (!contents) return;
    if (contents->is_ref() && doc.resolve(*contents).is_stream()) into.insert(contents->ref().num);
    const PDFObject& resolved = doc.resolve(*contents);
    if (!resolved.is_array()) return;
    for (const PDFObject& e : resolved.array_items())
      if (e.is_ref()) into.insert(e.ref().num);
  };
  // Kept pages are gathered first so that shared streams survive. If kept page object 4 uses
  // stream 10 and removed page object 5 uses 10 and 11, the result is 5 and 11.
  std::set<uint32_t> kept_objects, removed;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!kept[i]) continue;
    kept_objects.insert(pages[i]);
    contents_of(pages[i], kept_objects);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    if (kept[i]) continue;
    std::set<uint32_t> own{pages[i]};
    contents_of(pages[i], own);
    for (uint32_t n : own)
      if (!kept_objects.count(n)) removed.insert(n);
  }
  return removed;
}

}  // namespace

std::string joined_notices(const std::vector<std::string>& notices) {
  std::string out;
  for (const std::string& n : notices) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

// Carries the byte length, not the bytes. The notices array is present even when empty, whereas
// the joined notice string appears only when there is something to say.
JsonValue edited_pdf_json(const EditedPdf& edited) {
  JsonValue out = JsonValue::object();
  out.append("byteLength", JsonValue(static_cast<uint64_t>(edited.bytes.size())));
  JsonValue notices = JsonValue::array();
  for (const std::string& n : edited.notices) notices.push_back(JsonValue(n));
  out.append("notices", std::move(notices));
  if (!edited.notices.empty()) out.append("notice", JsonValue(joined_notices(edited.notices)));
  return out;
}

JsonValue page_manager_failure_json(const std::string& message) {
  JsonValue out = JsonValue::object();
  out.append("error", JsonValue(message));
  return out;
}

// Takes ownership of all input bytes. Each failure returns one sentence meant for display, so the
// order of the checks decides which sentence a plan with several faults produces.
Result<EditedPdf> edit_pdf_pages(Bytes primary_bytes, std::vector<PageEditSource> sources, const JsonValue& plan,
                                 const PageEditOptions& options) {
  // Input.
  uint64_t total = primary_bytes.size();
  if (!page_manager_size_ok(primary_bytes.size())) return fail(kPageManagerSizeMessage);
  for (const PageEditSource& s : sources) {
    if (!page_manager_size_ok(s.data.size())) return fail(kPageManagerSizeMessage);
    total += s.data.size();
  }
  if (!plan.is_array() || plan.size() < 1 || plan.size() > kMaxPlanEntries) return fail(kKeepPagesSentence);
  if (total > kPageManagerMaxBytes) return fail(kCombinedSentence);

  // Sources, the primary first; each is inspected as the page inspects it. Protection is
  // never dropped on the way: an encrypted source is written only when asked to remove it.
  auto add = [&](std::string id, Bytes bytes, const std::optional<std::string>& password) -> Result<EditSource> {
    TARVIK_ASSIGN(PagesDocument opened, open_pages_document(std::move(bytes), password));
    TARVIK_ASSIGN(PageInspection inspection, inspect_pages_document(opened));
    // A source that could not be unlocked already carries an unsupported reason and stops here, so
    // the encryption test that follows concerns files that did open.
    if (inspection.unsupported_reason) return fail(*inspection.unsupported_reason);
    if (opened.encrypted && !options.remove_security) return fail(kPageManagerEncryptedMessage);
    return EditSource{std::move(id), {}, std::move(opened), std::move(inspection)};
  };
  TARVIK_ASSIGN(EditSource primary, add(kOriginalId, std::move(primary_bytes), options.password));
  std::vector<EditSource> extras;
  extras.reserve(sources.size());
  // Seeding the set with the primary's id stops an extra from claiming it. The blank id is refused
  // separately, since the plan loop would read it as an empty page.
  std::set<std::string> ids{kOriginalId};
  for (PageEditSource& s : sources) {
    if (s.id.empty() || s.id == kBlankId || !ids.insert(s.id).second) return fail(kUniqueSourceSentence);
    // An extra without its own password is tried with the one given for the primary.
    TARVIK_ASSIGN(EditSource added, add(s.id, std::move(s.data), s.password ? s.password : options.password));
    // Numbered by position, so the first extra is "source 1" whatever id the caller chose.
    added.key = "source " + std::to_string(extras.size() + 1);
    extras.push_back(std::move(added));
  }

  const PageInspection& pi = primary.inspection;
  // Without extras, a rotation-only document accepts nothing but an in-place plan. A reorder-only
  // one takes this route just for the identity order, which spares its tree from being regrouped.
  if (extras.empty() && pi.rotation_only_reason) return rotate_in_place(primary, plan, *pi.rotation_only_reason);
  if (extras.empty() && pi.reorder_only_reason && is_identity_plan(plan, pi.page_count))
    return rotate_in_place(primary, plan, kPageManagerRotateOnlyMessage);

  // A tree the census divides follows the plan: regrouped in plan order, and pruned when
  // pages go, which needs the model to hold.
  PrimaryUse use = primary_use(plan);
  bool all_kept = use.all_kept(pi.page_count);
  // Declared at this level because the executor receives pointers into both, so they must outlive
  // the branch that fills them.
  std::optional<TreeAnalysis> tree;
  std::optional<TaggedRemoval> removal;
  if (extras.empty() && pi.reorder_only_reason) {
    // A regrouped tree has to place each page once, so a repeated page is refused. With no extras,
    // other_source means an unknown or missing id.
    if ((!all_kept && !pi.tagged_subset_supported) || use.other_source || use.repeated)
      return fail(*pi.reorder_only_reason);
    // When pages go, the model must be consistent too, and the contents and outline checks below
    // must pass before the removal set is computed.
    tree = analyse_tree(primary.opened.doc, !all_kept);
    if (!tree) return fail(all_kept ? *pi.reorder_only_reason : std::string(kTagsRemovalSentence));
    if (!all_kept) {
      if (!page_contents_checkable(primary.opened.doc)) return fail(kContentsSentence);
      auto outline = check_plain_outline(primary.opened.doc, collect_page_refs(primary.opened.doc));
      if (!outline.ok()) return fail(outline.error().message);
      removal = TaggedRemoval{removed_objects(primary.opened.doc, use.order)};
    }
  }

  // The plan, entry by entry.
  std::map<std::string, const EditSource*> by_id;
  // The map points into extras, so that vector must not grow or be reordered from here on.
  for (const EditSource& s : extras) by_id.emplace(s.id, &s);
  std::vector<PlanPage> pages;
  pages.reserve(plan.size());
  std::set<std::pair<std::string, int64_t>> placed;
  std::set<std::string> used;
  std::vector<int64_t> primary_order;
  // Derived from the primary alone, but it forbids repeats from each source in the plan.
  bool limited = pi.rotation_only_reason || pi.reorder_only_reason;
  for (const JsonValue& e : plan.items()) {
    std::optional<std::string_view> id = e.is_object() ? e.get("sourceId").get_string() : std::nullopt;
    if (!id) return fail(kValidPagesSentence);
    // Parsed before the blank branch, so blank pages are held to the same quarter turns.
    std::optional<int32_t> turn = plan_rotation(e);
    if (!turn) return fail(kRotationSentence);
    PlanPage p;
    p.rotation = *turn;
    if (*id == kBlankId) {
      std::optional<double> w = e.get("width").get_number(), h = e.get("height").get_number();
      // Both bounds are inclusive: 10 and 14,400 pass, 9.5 does not. The missing-value test comes
      // first, which keeps the dereferences valid.
      auto fits = [](std::optional<double> v) {
        return v && std::isfinite(*v) && *v >= kMinBlankSize && *v <= kMaxBlankSize;
      };
      if (!fits(w) || !fits(h)) return fail(kBlankSizeSentence);
      p.source_key = kBlankKey;
      p.width = *w;
      p.height = *h;
      pages.push_back(std::move(p));
      continue;
    }
    const EditSource* source = nullptr;
    if (*id == kOriginalId) {
      source = &primary;
    } else if (auto it = by_id.find(std::string(*id)); it != by_id.end()) {
      source = it->second;
    }
    // The lower bound is tested before the cast to unsigned, where a negative number would wrap to
    // a huge one. A valid page 1 becomes page_index 0 below.
    std::optional<int64_t> n = whole_number(e.find("page"));
    if (!source || !n || *n < 1 || static_cast<uint64_t>(*n) > source->inspection.page_count)
      return fail(kPageNumbersSentence);
    if (!placed.insert({source->id, *n}).second && limited) return fail(kDuplicationSentence);
    p.source_key = source == &primary ? std::string(kPrimaryKey) : source->key;
    p.page_index = static_cast<uint64_t>(*n - 1);
    if (source == &primary) primary_order.push_back(*n);
    used.insert(source->id);
    pages.push_back(std::move(p));
  }

  // Tags: a merge keeps the primary's tree only when it holds its pages in order and no
  // tagged source joins it; otherwise every source loses its tags.
  EditedPdf out;
  // Drop covers both untagged input and tags given up in a merge; strip merely decides whether the
  // user is told.
  TagMode mode = TagMode::Drop;
  bool strip = false;
  std::vector<TreeAnalysis> extra_trees;
  std::vector<MergedTree> merged;
  if (!extras.empty()) {
    // Extras that the plan never names have no say in what happens to the tags.
    bool used_tagged_extra = false;
    for (const EditSource& s : extras)
      if (used.count(s.id) && tagged_like(s)) used_tagged_extra = true;
    // Only the primary's own pages are compared. For a two-page primary, original 1, an extra's
    // page, original 2 still counts as in order.
    bool in_order = primary_order.size() == pi.page_count;
    for (size_t i = 0; in_order && i < primary_order.size(); ++i)
      in_order = primary_order[i] == static_cast<int64_t>(i + 1);
    if (used_tagged_extra) {
      // Tagged sources merge when every tree involved divides among its pages and is held
      // by its model; the primary's tree is the one the others join, or a new one when the
      // primary brings no tagged page.
      bool primary_joins = tagged_like(primary) && !use.order.empty();
      bool ok = !primary_joins || (pi.reorder_only_reason && pi.tagged_subset_supported && !use.repeated);
      if (ok && primary_joins) {
        // Asks for a consistent model even when no page goes, as merging trees depends on it.
        tree = analyse_tree(primary.opened.doc, true);
        ok = tree.has_value();
      }
      extra_trees.reserve(extras.size());
      for (size_t i = 0; ok && i < extras.size(); ++i) {
        const EditSource& s = extras[i];
        // Unused and untagged extras contribute no tree and do not block the merge.
        if (!used.count(s.id) || !tagged_like(s)) continue;
        const Dict* c = catalog_dict(s.opened.doc);
        ok = s.inspection.reorder_only_reason && s.inspection.tagged_subset_supported &&
             !present(s.opened.doc, c, "Threads");
        std::optional<TreeAnalysis> analysed = ok ? analyse_tree(s.opened.doc, true) : std::nullopt;
        ok = ok && analysed.has_value();
        if (!ok) break;
        extra_trees.push_back(std::move(*analysed));
        // The last number follows the position in extras, not in merged: if the first extra is
        // untagged and the second tagged, the second gets 3 although it is merged[0]. The null
        // pointers are filled in after the loop.
        merged.push_back(MergedTree{s.key, nullptr, nullptr, static_cast<uint32_t>(i + 2)});
      }
      if (ok) {
        mode = TagMode::Regroup;
        // Pointers are taken once extra_trees has stopped growing, so no reallocation can leave
        // them dangling.
        for (size_t i = 0; i < merged.size(); ++i) {
          merged[i].census = &extra_trees[i].census;
          merged[i].model = &extra_trees[i].model;
        }
      } else {
        // One unsuitable tree gives up the tags of all sources, rather than producing a partly
        // tagged result.
        strip = true;
        merged.clear();
      }
    } else if (tagged_like(primary)) {
      if (in_order && pi.rotation_only_reason) {
        mode = TagMode::Copy;
      } else if (pi.reorder_only_reason && !use.repeated && (all_kept || pi.tagged_subset_supported)) {
        // Here a failed analysis costs the tags, with a notice; without extras the same failure
        // refuses the edit.
        tree = analyse_tree(primary.opened.doc, !all_kept);
        if (tree)
          mode = TagMode::Regroup;
        else
          strip = true;
      } else {
        strip = true;
      }
    }
  } else if (tree) {
    mode = TagMode::Regroup;
  }

  // These reads must come before the moves below, which empty the documents that catalog and names
  // point into.
  const PDFDocument& pdoc = primary.opened.doc;
  const Dict* catalog = catalog_dict(pdoc);
  // XFA is looked for in each source the plan uses, job tickets and Web Capture data in the
  // primary alone.
  bool xfa = has_xfa(pdoc);
  for (const EditSource& s : extras)
    if (used.count(s.id) && has_xfa(s.opened.doc)) xfa = true;
  if (xfa) out.notices.push_back(kXfaNotice);
  if (strip) out.notices.push_back(kTagsNotice);
  if (catalog && dict_lookup(*catalog, "JT")) out.notices.push_back(kJobTicketNotice);
  const Dict* names = catalog ? dict_get(pdoc.objects, *catalog, "Names").entries() : nullptr;
  if ((catalog && dict_lookup(*catalog, "SpiderInfo")) || has_web_capture_names(pdoc, names))
    out.notices.push_back(kWebCaptureNotice);

  std::vector<LoadedSource> loaded;
  loaded.reserve(extras.size());
  for (EditSource& s : extras) {
    uint64_t length = s.opened.length;
    loaded.push_back(LoadedSource{s.key, length, std::move(s.opened.doc), s.id});
  }
  // A tree analysed before the merge was abandoned may still be set, so the mode is tested as
  // well. The model is withheld when inconsistent, which analyse_tree allows only if all pages
  // stay.
  const StructureCensus* census = mode == TagMode::Regroup && tree ? &tree->census : nullptr;
  const StructureModel* model = mode == TagMode::Regroup && tree && tree->model.consistent ? &tree->model : nullptr;
  auto built = execute_organise_plan(std::move(primary.opened.doc), std::move(loaded), pages, mode, census, model,
                                     false, std::move(merged), removal ? &*removal : nullptr);
  if (!built.ok()) return fail(built.error().message);
  // Input limits do not bound the output, which may repeat pages, so the result is measured again.
  if (built->size() > kPageManagerMaxBytes) return fail(kTooLargeSentence);
  out.bytes = std::move(built).value();
  return out;
}

}  // namespace tarvik
