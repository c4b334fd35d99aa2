/*
 * Edits the document in place, in stages whose order matters. Form fields are decided first, the
 * annotation stage then uses the set of removed fields, the trailer and catalog are cut down next,
 * and last a walk from the trailer visits what is still reachable. That walk fails the clean-up if
 * it meets an original content stream, so the references that had to go must be cut before it
 * starts. Stored values are compared with the removed text through one shared set of tests. The
 * result is the list of notices for what was changed, or a failure, which undoes none of the edits
 * made before it.
 */
#include "redaction/cleanup_raster.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "job/signatures.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "redaction/cleanup.h"
#include "redaction/cleanup_final.h"
#include "redaction/cleanup_passes.h"
#include "redaction/leak_scan.h"

namespace tarvik::redaction {
namespace {

// Counts each entry of Fields and Kids that is looked at, repeated ones included; entry 20,001
// refuses the document.
constexpr size_t kMaxFields = 20000;
// Counts steps down from a trailer value, which has depth 0; following a reference adds no step of
// its own. Depth 256 still passes and 257 is refused.
constexpr size_t kMaxDepth = 256;
constexpr size_t kMaxObjects = 500000;

CodedFailure unsupported(const char* message) { return CodedFailure(FailureCode::Unsupported, message); }

// The removed text: runs compared as they stand, and the redaction's record (its text
// and byte tests) when the caller has one.
struct Removed {
  std::vector<std::string> runs;
  // Borrowed from the caller and null when there is none, so each use tests the pointer first.
  const RemovedText* record = nullptr;
  bool empty() const { return runs.empty() && (!record || record->empty()); }
};

// Runs match as plain substrings, byte for byte: the run "Gone" hits "Gone fishing" but not
// "gone". The record's own test gets the value as sanitised UTF-8 instead of the stored bytes.
bool repeats(const std::string& value, const Removed& removed) {
  // An empty run would be found in every value, so it is skipped.
  for (const std::string& run : removed.runs)
    if (!run.empty() && value.find(run) != std::string::npos) return true;
  return removed.record && !removed.record->empty() && removed.record->text_test(sanitize_utf8(value));
}

// Looks through references before choosing by type. A number, a boolean or a dictionary gives no
// hit.
bool value_repeats(const PDFDocument& doc, const PDFObject& stored, const Removed& removed) {
  const PDFObject& v = doc.resolve(stored);
  if (v.is_string() && removed.record && !removed.record->empty() && string_hits(*removed.record, v, true)) return true;
  if (v.is_string()) return repeats(v.string_bytes(), removed);
  if (v.is_name()) return repeats(v.name_bytes(), removed);
  if (v.is_array())
    for (const PDFObject& item : v.array_items()) {
      const PDFObject& i = doc.resolve(item);
      if (i.is_string() && (repeats(i.string_bytes(), removed) ||
                            (removed.record && !removed.record->empty() && string_hits(*removed.record, i, true))))
        return true;
      // One nested level is enough for a choice field's Opt, whose items may be pairs of an export
      // value and a label.
      if (i.is_array())
        for (const PDFObject& j : i.array_items())
          if (doc.resolve(j).is_string() && repeats(doc.resolve(j).string_bytes(), removed)) return true;
    }
  // Rich text such as RV may be stored as a stream, so its decoded bytes are tested, not the
  // stored ones.
  if (v.is_stream()) {
    auto data = decoded_stream_data(doc, v);
    if (data.ok()) {
      if (removed.record && !removed.record->empty() && removed.record->byte_test(ByteView(*data))) return true;
      return repeats(std::string(data->begin(), data->end()), removed);
    }
  }
  return false;
}

bool entry_repeats(const PDFDocument& doc, const Dict& d, std::initializer_list<const char*> keys,
                   const Removed& removed) {
  for (const char* key : keys)
    if (const PDFObject* v = dict_lookup(d, key))
      if (value_repeats(doc, *v, removed)) return true;
  return false;
}

// A language tag of two or three letters and parts of 1 to 8 letters or digits.
bool loose_language_tag(const std::string& s) {
  size_t part = 0, length = 0;
  // The loop runs one step past the last character so that the final part is checked by the same
  // branch as the others. For "en-US" the checks fall at 2 and 5. "en-" fails at 3, where the
  // second part has length 0, and an empty string fails at once.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-') {
      if (part == 0 ? (length < 2 || length > 3) : (length < 1 || length > 8)) return false;
      ++part;
      length = 0;
      continue;
    }
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Digits count only after the first part: "es-419" passes, "e1" does not.
    if (!letter && !(part > 0 && c >= '0' && c <= '9')) return false;
    ++length;
  }
  return true;
}

}  // namespace

CodedResult<std::vector<std::string>> rasterise_cleanup(PDFDocument& doc, const RasterCleanup& input) {
  std::vector<std::string> notices;
  Removed removed;
  removed.runs = input.removed_runs;
  // The whole text is one more run, so it hits only where a value holds all of it in one piece.
  if (!input.removed_text.empty()) removed.runs.push_back(input.removed_text);
  removed.record = input.record;
  // The catalog must be an indirect dictionary, because the later stages rewrite it under its
  // object number.
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  if (!root || !root->is_ref() || !doc.get(root->ref().num) || !doc.get(root->ref().num)->is_dict())
    return fail(unsupported(kRasterGraph));
  uint32_t catalog = root->ref().num;
  // Noted now because the catalog loses both entries further down, while the notice is given at
  // the very end.
  bool had_structure = dict_lookup(doc.get(catalog)->dict_entries(), "StructTreeRoot") ||
                       dict_lookup(doc.get(catalog)->dict_entries(), "MarkInfo");
  std::set<uint32_t> detached(input.detached.begin(), input.detached.end());

  // ---- form fields ----
  std::set<uint32_t> removed_fields;
  bool fields_changed = false;
  const PDFObject& form_value = dict_get(doc.objects, doc.get(catalog)->dict_entries(), "AcroForm");
  if (form_value.is_dict()) {
    // Walk the tree: each field decided, kept fields' Kids filtered, then the arrays rebuilt.
    struct Frame {
      // Points into the document, which stays unchanged until this walk is over.
      const PDFObject* array;
      // The type found above this level, since a field without its own FT takes its parent's.
      std::string inherited;
      size_t depth;
    };
    std::vector<Frame> work;
    const PDFObject& fields = dict_get(doc.objects, form_value.dict_entries(), "Fields");
    if (fields.is_array()) work.push_back(Frame{&fields, "", 0});
    std::set<uint32_t> met;
    std::vector<uint32_t> kept;
    size_t visited = 0;
    while (!work.empty()) {
      Frame f = work.back();
      work.pop_back();
      for (const PDFObject& item : f.array->array_items()) {
        // Counted before the duplicate test, so a list that repeats one field many times also runs
        // into the limit. The top Fields array has depth 0, and depth 65 is refused.
        if (++visited > kMaxFields || f.depth > 64) return fail(unsupported(kUnsupportedFormStructure));
        if (!item.is_ref() || !met.insert(item.ref().num).second) continue;
        const PDFObject* field = doc.get(item.ref().num);
        if (!field || !field->is_dict()) continue;
        const Dict& d = field->dict_entries();
        const PDFObject& ft = dict_get(doc.objects, d, "FT");
        std::string type = ft.is_name() ? ft.name_bytes() : f.inherited;
        const PDFObject* page = dict_lookup(d, "P");
        // A field belongs to a page image if it was among that page's annotations or if its P
        // names the page.
        bool on_image = detached.count(item.ref().num) ||
                        (page && page->is_ref() &&
                         std::find(input.pages.begin(), input.pages.end(), page->ref().num) != input.pages.end());
        bool gone = on_image || entry_repeats(doc, d, {"T", "TU", "TM", "V", "DV", "RV", "Opt"}, removed) ||
                    (input.remove_signatures && type == "Sig");
        // The Kids of a removed field are not walked. A widget whose Parent is this field is
        // dropped by the annotation stage.
        if (gone) {
          removed_fields.insert(item.ref().num);
          continue;
        }
        kept.push_back(item.ref().num);
        const PDFObject& kids = dict_get(doc.objects, d, "Kids");
        if (kids.is_array()) work.push_back(Frame{&kids, type, f.depth + 1});
      }
    }
    // Kids that went take their parents along when nothing is left (bottom up: kept in
    // walk order, so children come after parents).
    auto filtered = [&](const PDFObject& array) {
      Array out;
      std::set<uint32_t> seen;
      for (const PDFObject& item : array.array_items()) {
        // Repeated references go as well as removed ones: [7 7 8] with 8 removed becomes [7]. The
        // set is captured by reference, so parents added during the loop below count too.
        if (item.is_ref() && (removed_fields.count(item.ref().num) || !seen.insert(item.ref().num).second)) continue;
        out.push_back(item);
      }
      return out;
    };
    // Say 10 holds only 11, which holds only 12, and 12 is removed. Going backwards, 11 is met
    // first, is left empty and joins the removed set; then 10 is left empty and follows. Forwards,
    // 10 would be checked while 11 still counted as kept.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      const PDFObject* field = doc.get(*it);
      const PDFObject* kids = dict_lookup(field->dict_entries(), "Kids");
      if (kids) {
        const PDFObject& k = doc.resolve(*kids);
        if (k.is_array()) {
          Array left = filtered(k);
          // Only a list that the removals emptied takes its field along; one that was empty from
          // the start does not.
          if (left.empty() && !k.array_items().empty()) {
            removed_fields.insert(*it);
            continue;
          }
          // The filter only leaves items out, so an equal size means an unchanged list and needs
          // no write.
          if (left.size() != k.array_items().size()) set_object_entry(doc, *it, "Kids", PDFObject::array(left));
        }
      }
      for (const char* key : {"A", "AA"})
        if (dict_lookup(doc.get(*it)->dict_entries(), key)) remove_object_entry(doc, *it, key);
    }
    // The form dictionary itself.
    Dict form = dict_get(doc.objects, doc.get(catalog)->dict_entries(), "AcroForm").dict_entries();
    const PDFObject& old_fields = dict_get(doc.objects, form, "Fields");
    // Must come before Fields is overwritten, because old_fields may lie inside this very
    // dictionary.
    Array left = old_fields.is_array() ? filtered(old_fields) : Array{};
    fields_changed = !removed_fields.empty();
    // XFA holds the form a second time as XML, and CO lists fields by reference, which could keep
    // removed ones reachable.
    dict_remove(form, "XFA");
    dict_remove(form, "CO");
    dict_set(form, "Fields", PDFObject::array(left));
    const PDFObject* stored = dict_lookup(doc.get(catalog)->dict_entries(), "AcroForm");
    if (left.empty()) {
      remove_object_entry(doc, catalog, "AcroForm");
    } else if (stored->is_ref()) {
      // An indirect form is written back under its own number, so the catalog's reference stays
      // valid.
      insert_object(doc, stored->ref().num, PDFObject::dictionary(std::move(form)));
    } else {
      set_object_entry(doc, catalog, "AcroForm", PDFObject::dictionary(std::move(form)));
    }
  }
  if (input.remove_signatures && fields_changed) notices.push_back(kSignaturesRemoved);
  if (fields_changed) notices.push_back(kRasterFields);

  // ---- annotations of the other pages ----
  bool annotations_changed = false;
  // Starts with the page images' annotations, so that links to them from kept annotations are cut
  // as well.
  std::set<uint32_t> removed_annots(detached.begin(), detached.end());
  std::vector<uint32_t> pages = collect_page_refs(doc);
  for (uint32_t page : pages) {
    const PDFObject* p = doc.get(page);
    const PDFObject& annots = p && p->entries() ? dict_get(doc.objects, *p->entries(), "Annots") : NULL_PDF_OBJECT;
    if (!annots.is_array()) continue;
    Array kept;
    bool dropped = false;
    for (const PDFObject& a : annots.array_items()) {
      const PDFObject& annot = doc.resolve(a);
      const Dict* d = annot.is_dict() ? annot.entries() : nullptr;
      if (!d) {
        kept.push_back(a);
        continue;
      }
      const PDFObject& subtype = dict_get(doc.objects, *d, "Subtype");
      const PDFObject* parent = dict_lookup(*d, "Parent");
      // A field and its widget may be one object, found by its own number, or two, found through
      // the widget's Parent.
      bool field_gone = (a.is_ref() && removed_fields.count(a.ref().num)) ||
                        (parent && parent->is_ref() && removed_fields.count(parent->ref().num));
      // These kinds can carry files or media and go whatever their text says.
      bool kind = subtype.is_name("FileAttachment") || subtype.is_name("RichMedia") || subtype.is_name("Movie") ||
                  subtype.is_name("Sound") || subtype.is_name("Screen") || subtype.is_name("3D");
      bool text =
          entry_repeats(doc, *d, {"Contents", "RC", "T", "Subj", "NM", "DA", "DS", "M", "CreationDate"}, removed);
      const PDFObject& action = dict_get(doc.objects, *d, "A");
      if (!text && action.is_dict()) text = entry_repeats(doc, action.dict_entries(), {"URI"}, removed);
      if (field_gone || kind || text) {
        if (a.is_ref()) removed_annots.insert(a.ref().num);
        dropped = true;
        continue;
      }
      kept.push_back(a);
    }
    if (dropped) {
      // A list the removals emptied goes with them.
      if (kept.empty())
        remove_object_entry(doc, page, "Annots");
      else
        set_object_entry(doc, page, "Annots", PDFObject::array(std::move(kept)));
      annotations_changed = true;
    }
  }
  // A second round, because the set of removed annotations must be complete: a reply on page 1 may
  // point to a note dropped on page 5.
  for (uint32_t page : pages) {
    const PDFObject* p = doc.get(page);
    const PDFObject& annots = p && p->entries() ? dict_get(doc.objects, *p->entries(), "Annots") : NULL_PDF_OBJECT;
    if (!annots.is_array()) continue;
    // Collected first, because the edits below change the document while annots still points into
    // it.
    std::vector<uint32_t> numbers;
    for (const PDFObject& a : annots.array_items())
      if (a.is_ref()) numbers.push_back(a.ref().num);
    for (uint32_t n : numbers) {
      // A reference to nothing, or to no dictionary, holds nothing to clean.
      const PDFObject* annot = doc.get(n);
      if (!annot || !annot->is_dict()) continue;
      const Dict& d = annot->dict_entries();
      const PDFObject& action = dict_get(doc.objects, d, "A");
      // Only web links and jumps within the document stay; other actions go, as does an A that is
      // no dictionary.
      bool plain = action.is_dict() && (dict_get(doc.objects, action.dict_entries(), "S").is_name("URI") ||
                                        dict_get(doc.objects, action.dict_entries(), "S").is_name("GoTo"));
      if (dict_lookup(d, "A") && !plain) remove_object_entry(doc, n, "A");
      // A plain action was not removed by the line above, so the reference to it still holds. Next
      // could chain further actions of other kinds.
      if (plain && dict_lookup(action.dict_entries(), "Next")) {
        PDFObject copy = action;
        dict_remove(copy.dict_entries(), "Next");
        const PDFObject* stored = dict_lookup(doc.get(n)->dict_entries(), "A");
        if (stored->is_ref()) {
          insert_object(doc, stored->ref().num, std::move(copy));
        } else {
          set_object_entry(doc, n, "A", std::move(copy));
        }
      }
      for (const char* key : {"AA", "FS", "ExData", "AF"})
        if (dict_lookup(doc.get(n)->dict_entries(), key)) remove_object_entry(doc, n, key);
      for (const char* key : {"Parent", "IRT", "Popup"}) {
        const PDFObject* v = dict_lookup(doc.get(n)->dict_entries(), key);
        if (v && v->is_ref() && removed_annots.count(v->ref().num)) remove_object_entry(doc, n, key);
      }
    }
  }
  if (annotations_changed) notices.push_back(kRasterAnnotations);

  // ---- document data ----
  for (const char* key : {"Info", "ID", "AdditionalStreams"}) dict_remove(doc.trailer, key);
  {
    // The catalog is rebuilt from a list of keys to keep, so entries not named here, such as
    // Names, Outlines or OpenAction, go without being looked at.
    Dict kept;
    const Dict& c = doc.get(catalog)->dict_entries();
    for (const DictEntry& e : c) {
      const std::string& k = e.key;
      bool keep = k == "Type" || k == "Version" || k == "Pages" || k == "PageLabels" || k == "PageLayout" ||
                  k == "ViewerPreferences" || k == "AcroForm" || k == "OutputIntents" || k == "OCProperties";
      // The outlines themselves are dropped, so a viewer must not be told to open their panel.
      if (k == "PageMode") keep = !dict_get(doc.objects, c, "PageMode").is_name("UseOutlines");
      if (k == "Lang") {
        const PDFObject& lang = doc.resolve(e.value);
        keep = lang.is_string() && loose_language_tag(lang.string_bytes()) && !repeats(lang.string_bytes(), removed);
      }
      if (keep) kept.push_back(e);
    }
    // Replaced only after the loop, which still reads the old dictionary through c.
    insert_object(doc, catalog, PDFObject::dictionary(std::move(kept)));
  }
  TARVIK_TRY(remove_page_label_prefixes(doc));

  // ---- everything reachable ----
  std::set<uint32_t> originals(input.original_content.begin(), input.original_content.end());
  std::vector<std::pair<const PDFObject*, size_t>> work;
  for (const DictEntry& e : doc.trailer) work.emplace_back(&e.value, 0);
  std::set<uint32_t> met;
  // Removals wait until the walk ends, since the work list holds pointers into the document.
  std::vector<std::pair<uint32_t, std::string>> drops;
  std::vector<uint32_t> contents;  // streams whose marked content is looked at
  while (!work.empty()) {
    auto [stored, depth] = work.back();
    work.pop_back();
    if (depth > kMaxDepth) return fail(unsupported(kRasterGraph));
    if (stored->is_ref()) {
      uint32_t n = stored->ref().num;
      // Something kept still refers to a page image's original content. The clean-up fails here
      // instead of leaving that stream in the result.
      if (originals.count(n)) return fail(unsupported(kRasterShared));
      // Ends cycles, such as a page's Parent leading back to the Kids that list the page.
      if (!met.insert(n).second) continue;
      if (met.size() > kMaxObjects) return fail(unsupported(kRasterGraph));
    }
    const PDFObject& value = doc.resolve(*stored);
    if (value.is_array()) {
      for (const PDFObject& item : value.array_items()) work.emplace_back(&item, depth + 1);
      continue;
    }
    const Dict* d = value.entries();
    if (!d) continue;
    if (stored->is_ref()) {
      // StructParent and StructParents are keys into the structure tree, which has left with the
      // old catalog.
      for (const char* key : {"Metadata", "PieceInfo", "Thumb", "StructParent", "StructParents"})
        if (dict_lookup(*d, key)) drops.emplace_back(stored->ref().num, key);
      for (const char* key : {"ActualText", "Alt", "E"})
        if (const PDFObject* v = dict_lookup(*d, key))
          if (value_repeats(doc, *v, removed)) drops.emplace_back(stored->ref().num, key);
      if (value.is_stream()) contents.push_back(stored->ref().num);
    }
    for (const DictEntry& e : *d) {
      // For a numbered object these are already marked for removal, so what only they lead to does
      // not count as retained.
      if (e.key == "Metadata" || e.key == "PieceInfo" || e.key == "Thumb") continue;
      work.emplace_back(&e.value, depth + 1);
    }
  }
  for (const auto& [n, key] : drops) remove_object_entry(doc, n, key);
  // Marked content whose alternate texts repeat the removed text.
  if (!removed.empty()) {
    for (uint32_t n : contents) {
      const PDFObject* stream = doc.get(n);
      if (!stream || !stream->is_stream()) continue;
      const Dict& sd = stream->stream_value().dict;
      const PDFObject& subtype = dict_get(doc.objects, sd, "Subtype");
      // Image samples and metadata are no content operations and are not to be parsed as such.
      if (subtype.is_name("Image") || dict_get(doc.objects, sd, "Type").is_name("Metadata")) continue;
      auto data = decoded_stream_data(doc, *stream);
      if (!data.ok()) continue;
      auto parsed = parse_content(ByteView(*data), size_t(256) << 20);
      if (!parsed.ok() || !parsed->parsed) continue;
      Bytes out;
      size_t from = 0;
      bool changed = false;
      for (const ContentOperation& op : parsed->parsed->operations) {
        // Only a dictionary written in the content itself is examined here; an operand that names
        // an entry of the Properties resources holds no text.
        if ((op.op != "BDC" && op.op != "DP") || op.operands.size() != 2 || !op.operands[1].is_dict()) continue;
        // An OC mark ties content to a layer, and a plain Span in its place would lose that tie.
        if (op.operands[0].is_name() && op.operands[0].bytes == "OC") continue;
        bool hit = false;
        for (const OperandDictEntry& e : op.operands[1].dict)
          if ((e.key == "ActualText" || e.key == "Alt" || e.key == "E" || e.key == "T") && e.value.is_str() &&
              repeats(e.value.bytes, removed))
            hit = true;
        if (!hit) continue;
        // Copies what lies between the previous replaced operation and this one; from then moves
        // past the operation, so its bytes never reach the output.
        out.insert(out.end(), data->begin() + long(from), data->begin() + long(op.start));
        // A BDC must still open a level for its EMC, so it becomes a BMC without properties,
        // whereas DP marks a single point and can vanish. The newlines keep neighbouring tokens
        // apart.
        std::string_view with = op.op == "BDC" ? "\n/Span BMC\n" : "\n\n";
        out.insert(out.end(), with.begin(), with.end());
        from = op.end;
        changed = true;
      }
      if (!changed) continue;
      out.insert(out.end(), data->begin() + long(from), data->end());
      Dict dict = sd;
      // The new bytes are plain content, so the old filter entries would make a reader decode them
      // wrongly, and the old Length no longer fits.
      for (const char* key : {"Filter", "DecodeParms", "Length"}) dict_remove(dict, key);
      insert_object(doc, n, PDFObject::stream(std::move(dict), StreamData(std::move(out))));
    }
  }
  if (had_structure) notices.push_back(kAccessibilityRemoved);
  return notices;
}

}  // namespace tarvik::redaction
