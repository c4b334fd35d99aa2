/*
 * Applies the add, update and remove lists of a job to a PDF's annotations and returns the new
 * bytes with a report of what changed. The job reads the existing annotations, validates the edits
 * against them, unlinks what is removed or replaced, and then builds the new annotations. A second
 * reading, compared with the first, gives the report, so the report reflects the document and not
 * the request. An update is a removal followed by a fresh build under a new object. The order of
 * these phases matters: ids and page indexes describe the document before the first edit and would
 * be wrong if used later.
 */
#include "annotations/write_annotations.h"

#include <array>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "annotations/appearance.h"
#include "annotations/build_annotation.h"
#include "annotations/dates.h"
#include "annotations/edit_guard.h"
#include "annotations/helpers.h"
#include "annotations/read_annotations.h"
#include "assets/assets.h"
#include "fonts/embedded_font.h"
#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "lib/numfmt.h"
#include "model/unreferenced.h"
#include "page/page.h"
#include "widget_text/field_fonts.h"
#include "writer/writer.h"

namespace tarvik {

namespace {

constexpr std::string_view kJob = "writeAnnotations";

// Accepts a bare string as well as an object with an id, so a removal can be listed either way. An
// id that is not a string becomes the empty string.
std::string entry_id(const JsonValue& entry) {
  const JsonValue& id = entry.is_string() ? entry : entry.get("id");
  return id.is_string() ? id.as_string() : std::string();
}

// The entry as stored, borrowed (Annots arrays grow to many thousands of elements).
const PDFObject& stored_entry(const PDFDocument& doc, uint32_t number, std::string_view key) {
  const PDFObject* o = doc.get(number);
  const PDFObject* v = o && o->is_dict_or_stream() ? dict_lookup(*o->entries(), key) : nullptr;
  return v ? *v : NULL_PDF_OBJECT;
}

// Gives a new annotation an object number before its real entries are known. In the PDF flags, 28
// is Print (4) plus NoZoom (8) plus NoRotate (16).
PDFObject placeholder(uint32_t page) {
  return PDFObject::dictionary(Dict{{"Type", PDFObject::name("Annot")},
                                    {"Subtype", PDFObject::name("Text")},
                                    {"F", PDFObject::integer(28)},
                                    {"Rect", number_array_object({0, 0, 20, 20})},
                                    {"P", PDFObject::reference(page, 0)}});
}

// Appends `element` to the page's Annots in place. `own_copy`: the page's indirect Annots
// array is shared with another page, which must not gain the annotation too.
void append_to_annots(PDFDocument& doc, uint32_t page, PDFObject element, bool own_copy) {
  const PDFObject& stored = stored_entry(doc, page, "Annots");
  if (stored.is_ref() && !own_copy) {
    // The number is copied out first because `stored` is borrowed from the document, which is
    // about to be modified.
    const uint32_t number = stored.ref().num;
    const PDFObject* target = doc.get(number);
    if (target && target->is_array()) {
      get_object_mut(doc, number)->array_items().push_back(std::move(element));
      return;
    }
  }
  if (stored.is_array()) {
    PDFObject* p = get_object_mut(doc, page);
    if (PDFObject* annots = dict_lookup_mut(*p->entries(), "Annots")) {
      annots->array_items().push_back(std::move(element));
      return;
    }
  }
  // Reached when Annots is missing, does not lead to an array, or is shared. If two pages hold
  // object 12 with [5 0 R 6 0 R], adding object 9 gives this page a direct [5 0 R 6 0 R 9 0 R] and
  // leaves object 12 as it was.
  const PDFObject& resolved = doc.resolve(stored);
  Array items = resolved.is_array() ? resolved.array_items() : Array{};
  items.push_back(std::move(element));
  set_object_entry(doc, page, "Annots", PDFObject::array(std::move(items)));
}

uint32_t add_annotation_to_page(PDFDocument& doc, uint32_t page, bool own_copy) {
  PDFObject ref = add_object(doc, placeholder(page));
  append_to_annots(doc, page, ref, own_copy);
  return ref.ref().num;
}

// Writes the list back where it came from: an indirect array keeps its object number and the page
// keeps its reference, so the holder counts taken in write_annotations stay right.
void store_page_annots(PDFDocument& doc, uint32_t page, const PDFObject& stored, Array items) {
  if (stored.is_ref()) {
    const PDFObject* target = doc.get(stored.ref().num);
    if (target && target->is_array()) {
      get_object_mut(doc, stored.ref().num)->array_items() = std::move(items);
      return;
    }
  }
  set_object_entry(doc, page, "Annots", PDFObject::array(std::move(items)));
}

bool is_ref_to(const PDFObject* o, const std::unordered_set<uint32_t>& numbers) {
  return o && o->is_ref() && numbers.count(o->ref().num);
}

// What one page's annotations looked like when the job opened the document: where each
// id is, and which annotations reply to which.
struct PageIndex {
  std::unordered_map<std::string, std::vector<uint32_t>> by_id;  // in page order
  std::unordered_map<uint32_t, std::vector<uint32_t>> replies;   // parent -> replies, in page order
  std::vector<uint32_t> unlink;                                  // numbers to take out
  // Holds the same numbers as `unlink`, for quick lookup, so that an object reached both by its
  // own id and as a reply is queued once.
  std::unordered_set<uint32_t> taken;
};

// Describes the page as it is at the time of the call, so it has to run before that page's Annots
// is rewritten. Annotations written directly into the array are listed under number 0, which the
// users of the index skip.
PageIndex index_page(const PDFDocument& doc, uint32_t page) {
  PageIndex index;
  for (const AnnotationEntry& e : page_annotation_entries(doc, page)) {
    index.by_id[annotation_id(doc, e.entries, e.object_number)].push_back(e.object_number);
    const PDFObject* irt = dict_lookup(e.entries, "IRT");
    if (irt && irt->is_ref()) index.replies[irt->ref().num].push_back(e.object_number);
  }
  return index;
}

EngineError unsupported(std::string message, bool provided) {
  return job_error(JobErrorCode::UNSUPPORTED, kJob, std::move(message), provided);
}

std::string cannot_be(const std::string& id, const char* what) {
  return "Annotation " + id + " cannot be " + what + ".";
}

}  // namespace

std::vector<JsonValue> option_array(const JsonValue& options, std::string_view key) {
  const JsonValue* v = options.find(key);
  if (!v || !v->is_array()) return {};
  return v->items();
}

// The result points into `entries`, so it is valid only as long as that vector is alive and
// unchanged. When an id occurs twice, the first entry wins.
const AnnotationEntry* find_annotation_entry(const PDFDocument& doc, const std::vector<AnnotationEntry>& entries,
                                             std::string_view id) {
  for (const AnnotationEntry& e : entries)
    if (annotation_id(doc, e.entries, e.object_number) == id) return &e;
  return nullptr;
}

// Returns a copy, so the value survives later changes to the document, and leaves a reference
// unresolved so that callers can see its number. A missing object or key gives a null object.
PDFObject dict_entry_raw(const PDFDocument& doc, uint32_t number, std::string_view key) {
  const PDFObject* o = doc.get(number);
  if (!o || !o->is_dict_or_stream()) return PDFObject();
  const PDFObject* v = dict_lookup(*o->entries(), key);
  return v ? *v : PDFObject();
}

uint32_t add_page_annotation(PDFDocument& doc, uint32_t page) { return add_annotation_to_page(doc, page, false); }

// Changes only the Annots array; the annotation objects themselves stay in the document until the
// caller prunes them. Numbers of popups dropped along the way are appended to `popups_out`, so the
// caller can prune those as well.
void unlink_annotations(PDFDocument& doc, uint32_t page, const std::vector<uint32_t>& numbers,
                        std::vector<uint32_t>* popups_out) {
  std::unordered_set<uint32_t> gone, popups;
  for (uint32_t n : numbers) {
    // Zero stands for an annotation without an object of its own, which no reference can match.
    if (n == 0) continue;
    gone.insert(n);
    const PDFObject popup = dict_entry_raw(doc, n, "Popup");
    if (popup.is_ref() && popup.ref().num != 0) popups.insert(popup.ref().num);
  }
  if (gone.empty()) return;
  const PDFObject stored = dict_entry_raw(doc, page, "Annots");
  const PDFObject& annots = doc.resolve(stored);
  if (!annots.is_array()) return;
  Array kept;
  kept.reserve(annots.array_items().size());
  for (const PDFObject& element : annots.array_items()) {
    if (is_ref_to(&element, gone)) continue;
    const PDFObject& a = doc.resolve(element);
    if (const Dict* d = a.entries()) {
      const PDFObject* subtype = dict_lookup(*d, "Subtype");
      const PDFObject& s = subtype ? doc.resolve(*subtype) : NULL_PDF_OBJECT;
      // The link between a popup and its annotation may be recorded at either end, so both are
      // checked. The Subtype test keeps an ordinary annotation in place even if a removed one
      // names it as its Popup.
      if (s.is_name("Popup") && (is_ref_to(&element, popups) || is_ref_to(dict_lookup(*d, "Parent"), gone))) {
        if (popups_out && element.is_ref()) popups_out->push_back(element.ref().num);
        continue;
      }
    }
    kept.push_back(element);
  }
  store_page_annots(doc, page, stored, std::move(kept));
}

void unlink_annotation(PDFDocument& doc, uint32_t page, uint32_t number) { unlink_annotations(doc, page, {number}); }

// The document is local to this call, so an error at any step, even with half of the edits
// applied, returns no bytes.
EngineResult<JobOutput> write_annotations(Bytes input, const JsonValue& options, const JobLimits& limits) {
  // 1. Input and opening.
  TARVIK_ASSIGN(JobInputCheck check, check_job_input(kJob, input.size(), options, limits.max_input_bytes));
  const bool given = check.password_provided;
  // The input is moved away here, so its size had to be checked before this step.
  TARVIK_ASSIGN(JobDocument opened, open_job_document(std::make_shared<const Bytes>(std::move(input)), check.password,
                                                      kJob, limits.max_pages, given));
  PDFDocument& doc = opened.document;
  // 2. The job context.
  AssetMap assets = read_assets_option(options);
  WidgetTextContext context{{}, &assets, std::string(kJob), given};
  // 3. The edit guard.
  TARVIK_TRY(refuse_signed_or_certified_edit(doc, kJob, given));

  // 4. The annotations as they are.
  std::vector<uint64_t> all_pages;
  for (uint64_t p = 1; p <= opened.page_count; ++p) all_pages.push_back(p);
  TARVIK_ASSIGN(std::vector<JsonValue> existing, run_read_annotations(doc, all_pages, kJob, given));
  std::map<std::string, size_t> existing_map;
  // Covers reply ids as well as top-level ones, while `existing_map` holds top-level ids alone,
  // since those are what an edit can name.
  std::unordered_set<std::string> used;
  for (size_t i = 0; i < existing.size(); ++i) {
    // emplace keeps the first record of an id, so duplicates show up as a smaller map: ids a, b, a
    // give 2 entries for 3 records, and the job is refused below.
    existing_map.emplace(existing[i].get("id").as_string(), i);
    used.insert(existing[i].get("id").as_string());
    if (const JsonValue* replies = existing[i].find("replies"))
      for (const JsonValue& r : replies->items()) used.insert(r.get("id").as_string());
  }
  if (existing_map.size() < existing.size()) return fail(unsupported(kUniqueIdsMessage, given));

  auto refs = page_refs(doc);
  if (!refs.ok()) return fail(job_error_from_failure(kJob, refs.error(), given));
  const std::vector<uint32_t> page_objects = std::move(refs).value();
  // Guarantees that indexing `page_objects` by page stays in range in the loop that follows.
  if (page_objects.size() < opened.page_count) return fail(job_error_from_message(kJob, kDamagedPageTree, given));

  // Annotations written straight into Annots have no object to take out or replace.
  std::unordered_set<std::string> direct_ids;
  // Indirect Annots arrays that more than one page holds.
  std::unordered_map<uint32_t, uint32_t> annots_holders;
  for (uint64_t p = 0; p < opened.page_count; ++p) {
    const uint32_t page = page_objects[p];
    // Read unresolved, because the reference itself is what tells whether two pages share one
    // array: if both hold 12 0 R, the count for 12 becomes 2.
    const PDFObject& stored = stored_entry(doc, page, "Annots");
    if (stored.is_ref()) ++annots_holders[stored.ref().num];
    if (!doc.resolve(stored).is_array()) continue;
    for (const AnnotationEntry& e : page_annotation_entries(doc, page))
      if (e.object_number == 0) direct_ids.insert(annotation_entry_id(doc, e, p + 1));
  }

  const std::vector<JsonValue> adds = option_array(options, "add"), updates = option_array(options, "update"),
                               removes = option_array(options, "remove");

  // 5. Validation of every edit before anything changes.
  std::unordered_set<std::string> edited;
  // Checks one entry and records its ids, so later entries are judged against earlier ones too.
  // Nothing in the document is touched.
  auto validate = [&](const JsonValue& entry, int kind) -> EngineResult<void> {  // 0 add, 1 update, 2 remove
    const std::string id = entry_id(entry);
    // `edited` spans the three lists, so an id that is both updated and removed fails here.
    if (!edited.insert(id).second) return fail(unsupported("Annotation " + id + " occurs in multiple edits.", given));
    const JsonValue* old = nullptr;
    if (kind != 0) {
      auto it = existing_map.find(id);
      if (it == existing_map.end()) return fail(unsupported(cannot_be(id, "found"), given));
      if (direct_ids.count(id)) return fail(unsupported(cannot_be(id, kind == 1 ? "updated" : "removed"), given));
      if (kind == 2) return {};
      old = &existing[it->second];
    } else if (used.count(id)) {
      return fail(unsupported(cannot_be(id, "added twice"), given));
    }
    // Only the upper bound is an error here. A missing number or one below 1 passes, and put_in
    // places the annotation on the first page.
    if (const JsonValue& page = entry.get("pageNumber"); page.is_number() && page.as_double() > opened.page_count)
      return fail(unsupported("Page " + format_js_number(page.as_double()) + " is out of range.", given));
    // An update may keep the replies of the annotation it replaces. If note a has reply r1, an
    // update of a may list r1 again, but an edit of note b that lists r1 is refused.
    std::unordered_set<std::string> own_replies;
    if (old)
      if (const JsonValue* replies = old->find("replies"))
        for (const JsonValue& r : replies->items()) own_replies.insert(r.get("id").as_string());
    if (const JsonValue* replies = entry.find("replies"); replies && replies->is_array())
      for (const JsonValue& reply : replies->items()) {
        const std::string reply_id = entry_id(reply);
        if (reply_id == id || (used.count(reply_id) && !own_replies.count(reply_id)))
          return fail(unsupported("Reply id " + reply_id + " is already in use.", given));
        used.insert(reply_id);
      }
    used.insert(id);
    return {};
  };
  for (const JsonValue& e : adds) TARVIK_TRY(validate(e, 0));
  for (const JsonValue& e : updates) TARVIK_TRY(validate(e, 1));
  for (const JsonValue& e : removes) TARVIK_TRY(validate(e, 2));

  // 6. Application: every annotation that leaves a page first (removals, then the old
  // forms of updates), each page's Annots rewritten once, then the new annotations.
  std::unordered_map<uint32_t, PageIndex> indexes;
  std::vector<uint32_t> touched_pages;
  // Only queues object numbers. The document stays unchanged while the queues fill, so an index
  // built for the first edit on a page still holds for the next ones.
  auto take_out = [&](const std::string& id) {
    const JsonValue& record = existing[existing_map.at(id)];
    const uint64_t page_number = record.get("pageNumber").as_uint();
    if (page_number == 0 || page_number > page_objects.size()) return;
    const uint32_t page = page_objects[page_number - 1];
    // try_emplace tells whether the page is new, so each page is indexed once however many edits
    // it has. `touched_pages` keeps the order of first use, which the hash map would not.
    auto [it, fresh] = indexes.try_emplace(page);
    if (fresh) {
      it->second = index_page(doc, page);
      touched_pages.push_back(page);
    }
    PageIndex& index = it->second;
    auto found = index.by_id.find(id);
    if (found == index.by_id.end()) return;
    for (uint32_t n : found->second) {
      if (n == 0 || index.taken.count(n)) continue;
      // Direct replies leave with their parent, as they would otherwise point to an annotation
      // that is gone. Note 5 with replies 7 and 8 queues 7, 8, 5.
      if (auto replies = index.replies.find(n); replies != index.replies.end())
        for (uint32_t r : replies->second)
          if (r != 0 && index.taken.insert(r).second) index.unlink.push_back(r);
      index.taken.insert(n);
      index.unlink.push_back(n);
      return;
    }
  };
  for (const JsonValue& e : removes) take_out(entry_id(e));
  for (const JsonValue& e : updates) take_out(entry_id(e));
  std::vector<uint32_t> removed_objects;
  for (uint32_t page : touched_pages) {
    PageIndex& index = indexes[page];
    if (index.unlink.empty()) continue;
    removed_objects.insert(removed_objects.end(), index.unlink.begin(), index.unlink.end());
    // `removed_objects` also collects the popups found here, so that they are pruned with their
    // annotations.
    unlink_annotations(doc, page, index.unlink, &removed_objects);
  }

  // Builds one annotation and its replies, for updates and adds alike. The new object goes to the
  // end of the page's Annots, so an updated annotation moves behind those left untouched.
  auto put_in = [&](const JsonValue& entry) -> EngineResult<void> {
    const JsonValue& page_value = entry.get("pageNumber");
    // Page 3 becomes index 2; a missing number, or one below 1, becomes index 0.
    const uint64_t index = page_value.is_number() && page_value.as_double() >= 1 ? page_value.as_uint() - 1 : 0;
    if (index >= page_objects.size()) return fail(job_error_from_message(kJob, kDamagedPageTree, given));
    const uint32_t page = page_objects[index];
    const PageGeometry geometry = page_view_box(doc.objects, page);
    const PDFObject& stored = stored_entry(doc, page, "Annots");
    // Decided before the add, which may replace the entry that `stored` borrows. With two pages on
    // object 12, the first add gives its page a private copy and lowers the count to 1, so a later
    // add on the other page edits object 12 in place.
    const bool shared = stored.is_ref() && annots_holders[stored.ref().num] > 1;
    if (shared) annots_holders[stored.ref().num] -= 1;  // this page now has its own
    const uint32_t n = add_annotation_to_page(doc, page, shared);
    TARVIK_TRY(build_annotation(doc, geometry, entry, n, context, limits.max_render_pixels));
    const JsonValue* replies = entry.find("replies");
    if (!replies || !replies->is_array()) return {};
    for (const JsonValue& reply : replies->items()) {
      // Needs no sharing check: the page's array had a single holder or was copied when the parent
      // was added.
      const uint32_t r = add_page_annotation(doc, page);
      set_object_entry(doc, r, "NM", new_text_string(entry_id(reply), false));
      const JsonValue& body = reply.get("text");
      set_object_entry(doc, r, "Contents", new_text_string(body.is_string() ? body.as_string() : "", false));
      remove_object_entry(doc, r, "RC");
      // Uses the parent's entries as build_annotation left them, so the parent has to be built
      // first.
      const std::array<double, 4> box = comment_view_box(doc, *doc.get(n)->entries(), geometry);
      set_rect_from_view_box(doc, r, geometry, {box[0], box[1], box[2], box[3]});
      // IRT with RT set to R marks a reply in PDF, and index_page finds replies through the same
      // IRT reference.
      set_object_entry(doc, r, "IRT", PDFObject::reference(n, 0));
      set_object_entry(doc, r, "RT", PDFObject::name("R"));
      // Flag value 2 is Hidden in PDF, so viewers do not draw the reply on the page.
      set_object_entry(doc, r, "F", PDFObject::integer(2));
      if (const JsonValue& author = reply.get("author"); author.is_string())
        set_object_entry(doc, r, "T", new_text_string(author.as_string(), false));
      if (const JsonValue& created = reply.get("createdAt"); created.is_string()) {
        // The time is stored twice: as a PDF date in CreationDate and, under a key of its own, as
        // the exact text given. A text that does not parse fails the whole job.
        std::optional<int64_t> ms = parse_iso_time(created.as_string());
        if (!ms) return fail(unsupported(kInvalidReplyDateMessage, given));
        set_object_entry(doc, r, "CreationDate", new_text_string(format_pdf_date(*ms), false));
        set_object_entry(doc, r, kQuenlowCreatedAt, new_text_string(created.as_string(), false));
      }
      // Comes last, when the reply's rectangle, text and flags are in place.
      TARVIK_TRY(build_annotation_appearance(doc, r, geometry.rotation, context, limits.max_render_pixels));
    }
    return {};
  };
  // Updates go in before adds, so on a shared page the replaced annotations precede the new ones
  // in Annots.
  for (const JsonValue& e : updates) TARVIK_TRY(put_in(e));
  for (const JsonValue& e : adds) TARVIK_TRY(put_in(e));

  // 7–8. What changed, from a second reading.
  TARVIK_ASSIGN(std::vector<JsonValue> now, run_read_annotations(doc, all_pages, kJob, given));
  std::unordered_map<std::string, size_t> now_map;
  for (size_t i = 0; i < now.size(); ++i) now_map.emplace(now[i].get("id").as_string(), i);
  // The page number comes from the record passed in: the old one for a removal, the new one
  // otherwise, so an annotation moved from page 1 to page 2 is reported on page 2.
  auto change = [](const std::string& id, const char* action, const JsonValue& record) {
    JsonValue c = JsonValue::object();
    c.append("id", JsonValue(id));
    c.append("action", JsonValue(action));
    const JsonValue* page = record.find("pageNumber");
    c.append("pageNumber", page ? *page : JsonValue());
    return c;
  };
  std::vector<JsonValue> changed;
  for (const JsonValue& record : existing) {
    const std::string& id = record.get("id").as_string();
    // Records are compared by their serialized text, so an update that leaves the record identical
    // is not reported. Replies are part of their parent's record, so a new reply counts as an
    // update of the parent.
    auto it = now_map.find(id);
    if (it == now_map.end())
      changed.push_back(change(id, "removed", record));
    else if (record.serialize() != now[it->second].serialize())
      changed.push_back(change(id, "updated", now[it->second]));
  }
  for (const JsonValue& record : now) {
    const std::string& id = record.get("id").as_string();
    if (!existing_map.count(id)) changed.push_back(change(id, "added", record));
  }

  // What was taken out is not written: a removed comment or replaced image must not be
  // recoverable from the output.
  delete_unreferenced_objects(doc, removed_objects);

  // 9–10. The fonts, then the one write.
  for (EmbeddedFont& font : context.fonts) finish_embedded_font(font, doc);
  // Fonts have to be finished before this point, because the writer takes the document as it
  // stands. A file opened with retained encryption is written with it again; otherwise the output
  // is not encrypted.
  CodedResult<Bytes> written =
      write_document(doc, {.compress_streams = true, .preserve_unchanged = true, .renumber = true},
                     opened.retained ? WriteEncryption::keep(*opened.retained) : WriteEncryption::none());
  if (!written.ok()) return fail(job_error_from_failure(kJob, written.error(), given));
  Bytes bytes = std::move(written).value();

  // 11. The report.
  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("changed", JsonValue::array(std::move(changed)));
  out.report.append("dropped", JsonValue::array());
  TARVIK_TRY(
      check_job_output(kJob, out.report, ByteView(bytes), limits.max_output_bytes, limits.max_output_chars, given));
  // Moved only after the check above, which looks at `bytes` through a view.
  out.bytes = std::move(bytes);
  return out;
}

// Moves the input out of the request, so the request's bytes must not be used after this call.
EngineResult<JobOutput> write_annotations_arm(JobContext& context) {
  return write_annotations(std::move(context.request.input), context.request.options, context.limits);
}

}  // namespace tarvik
