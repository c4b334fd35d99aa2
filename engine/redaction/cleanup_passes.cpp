/*
 * Runs the passes that remove signatures, accessibility structure, provenance keys, orphan
 * widgets, empty forms and object metadata. They collect object numbers or places in arrays, put
 * removals that may reach shared data to check_ancillary_removal with a boundary for values that
 * stay, and then edit. Most start from the catalog and do nothing without one; metadata_pass goes
 * through the object table. Widget texts are read before the widgets go and recorded after the
 * check has passed, if the caller gave a record. A pass that rewrites a stream known to the
 * DecodedStreamCache must drop the cache.
 */
#include "redaction/cleanup_passes.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "content_lexer/content_parse.h"
#include "filters/filters.h"
#include "fontdata/std14.h"
#include "job/signatures.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "redaction/ancillary.h"
#include "redaction/cleanup_tools.h"
#include "redaction/scrub_fonts.h"

namespace tarvik::redaction {
namespace {

// Bounds of the signature pass: 20,000 array items over the whole field tree, repeated and skipped
// ones included, at levels 0 to 63.
constexpr size_t kMaxFields = 20000;
constexpr size_t kMaxFieldDepth = 64;
constexpr size_t kMaxOutlineItems = 100000;
constexpr size_t kMaxTreeNodes = 10000;
constexpr size_t kMaxIccTags = 64;

CodedFailure unsupported(std::string message) { return CodedFailure(FailureCode::Unsupported, std::move(message)); }

// The value at which most boundaries below stop: removed data often points back to pages, and
// those stay. Type is read as stored, so one held behind a reference does not count.
bool is_page(const PDFObject& value) {
  const Dict* d = value.is_dict() ? value.entries() : nullptr;
  if (!d) return false;
  const PDFObject* type = dict_lookup(*d, "Type");
  return type && (type->is_name("Page") || type->is_name("Pages"));
}

// Type is optional in an annotation, so Subtype together with Rect is taken as proof too.
bool is_annotation(const PDFDocument& doc, const PDFObject& value) {
  const Dict* d = value.is_dict() ? value.entries() : nullptr;
  if (!d) return false;
  return dict_get(doc.objects, *d, "Type").is_name("Annot") || (dict_lookup(*d, "Subtype") && dict_lookup(*d, "Rect"));
}

// Where an array or dictionary lives: an indirect object, and the keys of direct
// dictionaries below it.
struct Place {
  // The indirect object to start from. With no keys, the place is that object itself.
  uint32_t object = 0;
  std::vector<std::string> keys;
  // An order for use as a map key, so that all items dropped from one array meet in one entry.
  bool operator<(const Place& o) const { return object != o.object ? object < o.object : keys < o.keys; }
};

// Follows stored values and never a reference. That is enough because child() starts a new Place
// at each reference. Null when a key on the path is missing.
const PDFObject* at(const PDFDocument& doc, const Place& place) {
  const PDFObject* o = doc.get(place.object);
  for (const std::string& key : place.keys) {
    if (!o || !o->entries()) return nullptr;
    o = dict_lookup(*o->entries(), key);
  }
  return o;
}

// The same walk through get_object_mut, for writing. Null means that the path leads nowhere;
// drop_items and remove_key then do nothing.
PDFObject* at_mut(PDFDocument& doc, const Place& place) {
  PDFObject* o = get_object_mut(doc, place.object);
  for (const std::string& key : place.keys) {
    if (!o || !o->entries()) return nullptr;
    PDFObject* next = nullptr;
    for (DictEntry& e : *o->entries())
      if (e.key == key) next = &e.value;
    o = next;
  }
  return o;
}

// The place of `key` below `parent`: its own object when the entry is a reference.
std::optional<Place> child(const PDFDocument& doc, const Place& parent, const std::string& key) {
  // With a direct AcroForm in catalog object 1, its direct Fields has the place {1, [AcroForm,
  // Fields]}. If AcroForm is a reference to object 7, the place is {7, [Fields]}.
  const PDFObject* holder = at(doc, parent);
  if (!holder || !holder->entries()) return std::nullopt;
  const PDFObject* value = dict_lookup(*holder->entries(), key);
  if (!value) return std::nullopt;
  if (value->is_ref()) return Place{value->ref().num, {}};
  Place p = parent;
  p.keys.push_back(key);
  return p;
}

// Takes all indices of an array at once, because they count positions in the old array and single
// removals would shift the rest. Dropping {0, 2} from [a b c d] leaves [b d].
void drop_items(PDFDocument& doc, const Place& place, const std::set<size_t>& items) {
  PDFObject* array = at_mut(doc, place);
  if (!array || !array->is_array()) return;
  Array kept;
  const Array& old = array->array_items();
  for (size_t i = 0; i < old.size(); ++i)
    if (!items.count(i)) kept.push_back(old[i]);
  *array = PDFObject::array(std::move(kept));
}

// An entry of the object itself goes through remove_object_entry; a direct dictionary further down
// is edited in place.
void remove_key(PDFDocument& doc, const Place& place, std::string_view key) {
  if (place.keys.empty()) {
    remove_object_entry(doc, place.object, key);
    return;
  }
  PDFObject* holder = at_mut(doc, place);
  if (holder && holder->entries()) dict_remove(*holder->entries(), key);
}

// Empty unless Root refers to an existing dictionary. The passes that call this then succeed
// without a change, as they need the catalog's number.
std::optional<uint32_t> catalog_of(const PDFDocument& doc) {
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  if (!root || !root->is_ref() || !doc.get(root->ref().num) || !doc.get(root->ref().num)->is_dict())
    return std::nullopt;
  return root->ref().num;
}

// A name as text: UTF-8 when it is, else Latin-1.
std::string name_text(const std::string& bytes) {
  // A Latin-1 byte equals its code point: E9 alone is no valid UTF-8 and becomes U+00E9. The cast
  // to uint8_t matters where char is signed, since E9 would otherwise be negative.
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (char c : bytes) append_utf8(out, uint8_t(c));
  return out;
}

}  // namespace

// Gathers what a field or widget says, from string and name values, and then what its appearance
// draws. Only the entries of `d` itself are read, so the caller passes a field and its widgets one
// by one. A failure to read the appearance fails the calling pass.
CodedStatus removed_widget_texts(const PDFDocument& doc, const Dict& d, std::vector<std::string>& texts) {
  for (const char* key : {"T", "TU", "TM", "V", "DV", "Contents"}) {
    const PDFObject& v = dict_get(doc.objects, d, key);
    if (v.is_string()) texts.push_back(decode_text_string(v));
    if (v.is_name()) texts.push_back(name_text(v.name_bytes()));
  }
  TARVIK_ASSIGN(std::string drawn, appearance_text(doc, d));
  if (!drawn.empty()) texts.push_back(std::move(drawn));
  return {};
}

namespace {

void add_texts(RemovedTextRecord* removed, const std::vector<std::string>& texts) {
  if (!removed) return;
  for (const std::string& text : texts) removed->add_text(text);
}

}  // namespace

// ---- pass 2 --------------------------------------------------------------------------------

CodedStatus signatures_pass(PDFDocument& doc, RemovedTextRecord* removed, std::vector<std::string>& notices,
                            bool& signatures_removed) {
  // Three searches feed one list of edges: Perms and DSS in the catalog, fields of type Sig in the
  // field tree, and the page annotations that belong to those fields. The edges are checked
  // together because these items refer to each other, and nothing is edited before the check has
  // passed.
  auto catalog = catalog_of(doc);
  if (!catalog) return {};
  Place root{*catalog, {}};
  std::vector<RemovalEdge> edges;
  std::vector<std::string> catalog_keys;
  for (const char* key : {"Perms", "DSS"}) {
    if (!dict_lookup(*doc.get(*catalog)->entries(), key)) continue;
    catalog_keys.push_back(key);
    RemovalEdge edge;
    edge.parent = doc.get(*catalog);
    edge.key = key;
    edges.push_back(std::move(edge));
  }
  // The field tree: every field of type Sig goes whole, from the array that holds it.
  std::map<Place, std::set<size_t>> drops;
  // Removed fields and their indirect kids. The page walk uses the set to recognise annotations,
  // and the boundary uses it to tell a parent that goes from one that stays.
  std::set<uint32_t> signature_fields;
  std::vector<std::string> texts;  // what the removed fields say and draw
  std::optional<Place> form = child(doc, root, "AcroForm");
  std::optional<Place> fields = form ? child(doc, *form, "Fields") : std::nullopt;
  struct Visit {
    // `inherited` is the FT of the nearest ancestor that names one, as fields may leave it to
    // their parent. A field's own FT comes first.
    Place array;
    std::string inherited;
    size_t depth;
  };
  std::vector<Visit> work;
  if (fields) work.push_back(Visit{*fields, "", 0});
  std::set<uint32_t> met;
  size_t visited = 0;
  while (!work.empty()) {
    Visit v = std::move(work.back());
    work.pop_back();
    const PDFObject* array = at(doc, v.array);
    if (!array || !array->is_array()) continue;
    const Array& items = array->array_items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (++visited > kMaxFields || v.depth >= kMaxFieldDepth) return fail(unsupported(kUnsupportedFormStructure));
      // Fields are tracked by number, so a direct dictionary is refused. Other direct items, such
      // as null, are passed over.
      if (!items[i].is_ref()) {
        if (doc.resolve(items[i]).is_dict()) return fail(unsupported(kUnsupportedFormStructure));
        continue;
      }
      uint32_t number = items[i].ref().num;
      // Each field is looked into once, which ends loops through Kids.
      if (!met.insert(number).second) continue;
      const PDFObject* field = doc.get(number);
      if (!field || !field->is_dict()) continue;
      const Dict& d = field->dict_entries();
      const PDFObject& ft = dict_get(doc.objects, d, "FT");
      std::string type = ft.is_name() ? ft.name_bytes() : v.inherited;
      if (type == "Sig") {
        // Only the index is noted. The array must stay as it is until the check, because the edges
        // point into it and the loop still reads it.
        drops[v.array].insert(i);
        signature_fields.insert(number);
        RemovalEdge edge;
        edge.parent = array;
        edge.index = i;
        edge.is_index = true;
        edges.push_back(std::move(edge));
        if (removed) TARVIK_TRY(removed_widget_texts(doc, d, texts));
        // The kids of a signature field go with it and are not searched for further fields. Their
        // numbers are kept so that the page walk finds them in Annots.
        const PDFObject& kids = dict_get(doc.objects, d, "Kids");
        if (kids.is_array())
          for (const PDFObject& kid : kids.array_items()) {
            const PDFObject& widget = doc.resolve(kid);
            if (removed && widget.is_dict()) TARVIK_TRY(removed_widget_texts(doc, widget.dict_entries(), texts));
            if (kid.is_ref()) signature_fields.insert(kid.ref().num);
          }
        continue;
      }
      if (auto kids = child(doc, Place{number, {}}, "Kids")) work.push_back(Visit{*kids, type, v.depth + 1});
    }
  }
  // The pages' annotations that are such fields or their widgets.
  for (uint32_t page : collect_page_refs(doc)) {
    std::optional<Place> annots = child(doc, Place{page, {}}, "Annots");
    const PDFObject* array = annots ? at(doc, *annots) : nullptr;
    if (!array || !array->is_array()) continue;
    const Array& items = array->array_items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_ref()) continue;
      const PDFObject* annot = doc.get(items[i].ref().num);
      const PDFObject* parent = annot && annot->is_dict() ? dict_lookup(annot->dict_entries(), "Parent") : nullptr;
      // An annotation goes when it is the field itself, with field and widget merged in one
      // object, when it is a kid of the field, or when its Parent names the field.
      bool theirs = signature_fields.count(items[i].ref().num) ||
                    (parent && parent->is_ref() && signature_fields.count(parent->ref().num));
      if (!theirs) continue;
      drops[*annots].insert(i);
      RemovalEdge edge;
      edge.parent = array;
      edge.index = i;
      edge.is_index = true;
      edges.push_back(std::move(edge));
    }
  }
  // SigFlags alone is enough for the pass to act, even when no signature was found.
  bool sig_flags =
      form && at(doc, *form) && at(doc, *form)->entries() && dict_lookup(*at(doc, *form)->entries(), "SigFlags");
  // With nothing to do there is no notice, and signatures_removed keeps the value the caller gave
  // it.
  if (edges.empty() && !sig_flags) return {};
  // The check stops at values that stay: pages, and a Parent outside the removed set, since the
  // field above a signature may have other kids.
  auto boundary = [&](std::string_view key, const PDFObject& stored, const PDFObject& value) {
    if (is_page(value)) return true;
    if (key == "Parent" && stored.is_ref() && !signature_fields.count(stored.ref().num)) return true;
    // A widget's appearance shares its font with the form's default resources more often
    // than not; the font stays with them.
    return value.is_dict() && dict_get(doc.objects, value.dict_entries(), "Type").is_name("Font");
  };
  TARVIK_TRY(check_ancillary_removal(doc, edges, boundary));
  // From here on the edges are spent, because the arrays they point into are replaced.
  for (const std::string& key : catalog_keys) remove_object_entry(doc, *catalog, key);
  for (const auto& [place, items] : drops) drop_items(doc, place, items);
  if (sig_flags) remove_key(doc, *form, "SigFlags");
  // Recorded only now, so a refused removal reports no text as removed.
  add_texts(removed, texts);
  signatures_removed = true;
  notices.push_back(kSignaturesRemoved);
  return {};
}

// ---- pass 6 --------------------------------------------------------------------------------

CodedStatus accessibility_pass(PDFDocument& doc, std::vector<std::string>& notices) {
  // The structure tree goes from the catalog first, then the entries that lead into it:
  // StructParent and StructParents of pages, annotations and XObjects, and SE of outline items.
  // These go even when the catalog had no tree.
  auto catalog = catalog_of(doc);
  if (!catalog) return {};
  bool changed = false;
  std::vector<RemovalEdge> edges;
  std::vector<std::string> keys;
  for (const char* key : {"StructTreeRoot", "MarkInfo"}) {
    if (!dict_lookup(*doc.get(*catalog)->entries(), key)) continue;
    keys.push_back(key);
    RemovalEdge edge;
    edge.parent = doc.get(*catalog);
    edge.key = key;
    edges.push_back(std::move(edge));
  }
  if (!edges.empty()) {
    // Structure elements name the content they describe. Pages stay wherever they are met,
    // annotations only when reached through Obj.
    auto boundary = [&](std::string_view key, const PDFObject&, const PDFObject& value) {
      return is_page(value) || (key == "Obj" && is_annotation(doc, value));
    };
    TARVIK_TRY(check_ancillary_removal(doc, edges, boundary));
    for (const std::string& key : keys) remove_object_entry(doc, *catalog, key);
    changed = true;
  }
  // The structure's back references: pages, annotations, form and image XObjects.
  std::vector<std::pair<uint32_t, std::string>> back;
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d) continue;
    // Limits the removal to the kinds of object in which these keys have their structure meaning;
    // the same key in another dictionary stays.
    bool holder = is_page(entry.object) || is_annotation(doc, entry.object) ||
                  (entry.object.is_stream() && (dict_get(doc.objects, *d, "Subtype").is_name("Form") ||
                                                dict_get(doc.objects, *d, "Subtype").is_name("Image")));
    if (!holder) continue;
    for (const char* key : {"StructParent", "StructParents"})
      if (dict_lookup(*d, key)) back.emplace_back(number, key);
  }
  for (const auto& [number, key] : back) remove_object_entry(doc, number, key);
  changed = changed || !back.empty();
  // SE of outline items, along First and Next.
  const PDFObject* outlines = dict_lookup(*doc.get(*catalog)->entries(), "Outlines");
  std::vector<const PDFObject*> items;
  if (outlines) items.push_back(outlines);
  std::set<uint32_t> met;
  std::vector<uint32_t> with_se;
  while (!items.empty()) {
    const PDFObject* item = items.back();
    items.pop_back();
    // Editing needs a number, so direct items are passed over. An item met before is skipped,
    // which ends loops through First and Next; too many distinct items fail the pass.
    if (!item->is_ref() || !met.insert(item->ref().num).second) continue;
    if (met.size() > kMaxOutlineItems)
      return fail(unsupported("This PDF has too many accessibility outline references."));
    const PDFObject* value = doc.get(item->ref().num);
    if (!value || !value->is_dict()) continue;
    if (dict_lookup(value->dict_entries(), "SE")) with_se.push_back(item->ref().num);
    for (const char* key : {"First", "Next"})
      if (const PDFObject* next = dict_lookup(value->dict_entries(), key)) items.push_back(next);
  }
  for (uint32_t number : with_se) remove_object_entry(doc, number, "SE");
  changed = changed || !with_se.empty();
  if (changed) notices.push_back(kAccessibilityRemoved);
  return {};
}

// ---- pass 7 --------------------------------------------------------------------------------

std::optional<Bytes> without_check_glyphs(ByteView content) {
  // Cuts text blocks that match one exact sequence: BT, perhaps rg, then Tf, Td, Tj and ET with
  // the operands tested below. Any other operator in between keeps the block. Returns nothing when
  // the content does not parse or holds no such block, so the caller rewrites a stream only if it
  // changes.
  auto parsed = parse_content(content, 64u << 20);
  if (!parsed.ok() || !parsed->parsed) return std::nullopt;
  const std::vector<ContentOperation>& ops = parsed->parsed->operations;
  auto is = [](const ContentOperation& op, std::string_view name) { return op.op == name; };
  auto numbers = [](const ContentOperation& op, size_t n) {
    if (op.operands.size() != n) return false;
    for (const ContentOperand& o : op.operands)
      if (!o.is_num()) return false;
    return true;
  };
  std::vector<std::pair<size_t, size_t>> cuts;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (!is(ops[i], "BT") || !ops[i].operands.empty()) continue;
    size_t k = i + 1;
    if (k < ops.size() && is(ops[k], "rg") && numbers(ops[k], 3)) ++k;
    // Four operations must remain from k on. With BT at 0 and rg at 1, k is 2 and ET stands at 5,
    // so at least six operations are needed.
    if (k + 3 >= ops.size()) continue;
    const ContentOperation& tf = ops[k];
    const ContentOperation& td = ops[k + 1];
    const ContentOperation& tj = ops[k + 2];
    const ContentOperation& et = ops[k + 3];
    bool font = is(tf, "Tf") && tf.operands.size() == 2 && tf.operands[0].is_name() && tf.operands[0].bytes.empty() &&
                tf.operands[1].is_num();
    bool moved = is(td, "Td") && numbers(td, 2) && td.operands[0].num == 1 && td.operands[1].num == 1;
    bool glyph = is(tj, "Tj") && tj.operands.size() == 1 && tj.operands[0].is_str() &&
                 (tj.operands[0].bytes == "4" || tj.operands[0].bytes == "l");
    if (font && moved && glyph && is(et, "ET") && et.operands.empty()) {
      // A cut is a byte range from the start of BT to the end of ET. The jump of `i` to ET keeps
      // the cuts in ascending order and apart, which the copying below depends on.
      cuts.emplace_back(ops[i].start, et.end);
      i = k + 3;
    }
  }
  if (cuts.empty()) return std::nullopt;
  Bytes out;
  size_t from = 0;
  // Copies what lies between the cuts. Cuts 10 to 40 and 60 to 90 in 100 bytes keep 0 to 10, 40 to
  // 60 and, after the loop, 90 to 100.
  for (const auto& [start, end] : cuts) {
    out.insert(out.end(), content.begin() + long(from), content.begin() + long(start));
    from = end;
  }
  out.insert(out.end(), content.begin() + long(from), content.end());
  return out;
}

// Four jobs, each with its own notice: extra keys on pages, ITXT on page-tree nodes, links to
// pages that are not in the page tree, and marks drawn by the ticked appearance of unticked
// checkboxes.
CodedStatus provenance_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices) {
  auto catalog = catalog_of(doc);
  if (!catalog) return {};
  std::vector<uint32_t> pages = collect_page_refs(doc);
  std::set<uint32_t> page_set(pages.begin(), pages.end());
  bool page_keys = false;
  for (uint32_t page : pages) {
    for (const char* key : {"LastModified", "PZ", "pdftk_PageNum"}) {
      // Fetched again for each key, as removing the previous one may have changed the object.
      const PDFObject* p = doc.get(page);
      if (p && p->entries() && dict_lookup(*p->entries(), key)) {
        remove_object_entry(doc, page, key);
        page_keys = true;
      }
    }
  }
  // Page-tree nodes and their ITXT.
  bool tree_keys = false;
  const PDFObject* root_pages = dict_lookup(*doc.get(*catalog)->entries(), "Pages");
  std::vector<const PDFObject*> nodes;
  if (root_pages) nodes.push_back(root_pages);
  std::set<uint32_t> met;
  std::vector<uint32_t> with_itxt;
  while (!nodes.empty()) {
    const PDFObject* node = nodes.back();
    nodes.pop_back();
    if (!node->is_ref()) continue;
    // Here a node met twice is refused rather than skipped. Pages count against the bound too,
    // because numbers are entered before Type is looked at.
    if (!met.insert(node->ref().num).second || met.size() > kMaxTreeNodes)
      return fail(unsupported("This PDF has an unsupported page-tree provenance hierarchy."));
    const PDFObject* value = doc.get(node->ref().num);
    if (!value || !value->is_dict() || !dict_get(doc.objects, value->dict_entries(), "Type").is_name("Pages")) continue;
    if (dict_lookup(value->dict_entries(), "ITXT")) with_itxt.push_back(node->ref().num);
    const PDFObject& kids = dict_get(doc.objects, value->dict_entries(), "Kids");
    if (kids.is_array())
      for (const PDFObject& kid : kids.array_items()) nodes.push_back(&kid);
  }
  for (uint32_t number : with_itxt) remove_object_entry(doc, number, "ITXT");
  tree_keys = !with_itxt.empty();

  // Unticked checkboxes and links to absent pages.
  bool checks = false, links = false;
  std::set<uint32_t> edited;
  for (uint32_t page : pages) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    const PDFObject& annots = dict_get(doc.objects, *p->entries(), "Annots");
    if (!annots.is_array()) continue;
    // The numbers are copied out because the loop below edits annotations, while `annots` points
    // into the document.
    std::vector<uint32_t> numbers;
    for (const PDFObject& a : annots.array_items())
      if (a.is_ref()) numbers.push_back(a.ref().num);
    for (uint32_t number : numbers) {
      const PDFObject* annot = doc.get(number);
      if (!annot || !annot->is_dict()) continue;
      const Dict& d = annot->dict_entries();
      const PDFObject& subtype = dict_get(doc.objects, d, "Subtype");
      if (subtype.is_name("Link")) {
        const PDFObject& action = dict_get(doc.objects, d, "A");
        if (!action.entries() || !dict_get(doc.objects, *action.entries(), "S").is_name("GoTo")) continue;
        const PDFObject& dest = dict_get(doc.objects, *action.entries(), "D");
        // Only an explicit destination that starts with a reference can be compared with the page
        // set. The link annotation stays and loses just its action.
        if (!dest.is_array() || dest.array_items().empty() || !dest.array_items()[0].is_ref()) continue;
        if (page_set.count(dest.array_items()[0].ref().num)) continue;
        remove_object_entry(doc, number, "A");
        links = true;
        continue;
      }
      if (!subtype.is_name("Widget")) continue;
      // The field's own entries, or its parent's.
      auto inherited = [&](const char* key) -> const PDFObject& {
        const PDFObject& own = dict_get(doc.objects, d, key);
        if (!own.is_null()) return own;
        const PDFObject& parent = dict_get(doc.objects, d, "Parent");
        return parent.entries() ? dict_get(doc.objects, *parent.entries(), key) : NULL_PDF_OBJECT;
      };
      if (!inherited("FT").is_name("Btn")) continue;
      // The box counts as unticked only if its value, its default value and its shown state are
      // all Off.
      if (!inherited("V").is_name("Off") || !inherited("DV").is_name("Off") ||
          !dict_get(doc.objects, d, "AS").is_name("Off"))
        continue;
      const PDFObject& ap = dict_get(doc.objects, d, "AP");
      const PDFObject& normal = ap.entries() ? dict_get(doc.objects, *ap.entries(), "N") : NULL_PDF_OBJECT;
      if (!normal.is_dict()) continue;
      const PDFObject* yes = dict_lookup(normal.dict_entries(), "Yes");
      const PDFObject* off = dict_lookup(normal.dict_entries(), "Off");
      // Yes must be a reference, since its stream is replaced by number. Off must be a stream, so
      // the box still has an appearance for the state it shows.
      if (!yes || !off || !yes->is_ref() || !doc.resolve(*off).is_stream()) continue;
      uint32_t stream_number = yes->ref().num;
      const PDFObject* stream = doc.get(stream_number);
      // Several widgets can share one Yes stream; it is rewritten at most once.
      if (!stream || !stream->is_stream() || edited.count(stream_number)) continue;
      auto data = cache.bytes(stream_number);
      if (!data.ok()) continue;
      auto cleaned = without_check_glyphs(ByteView(**data));
      if (!cleaned) continue;
      // The dictionary is copied while `stream` still points to the old object. The new bytes are
      // plain, so the entries describing the encoding go.
      Dict dict = stream->stream_value().dict;
      dict_remove(dict, "Filter");
      dict_remove(dict, "DecodeParms");
      dict_remove(dict, "Length");
      insert_object(doc, stream_number, PDFObject::stream(std::move(dict), StreamData(std::move(*cleaned))));
      // The cache still holds the old decoded bytes under this number, and a later reader would
      // get them. `data` must not be used after this.
      cache.drop();
      edited.insert(stream_number);
      checks = true;
    }
  }
  if (page_keys) notices.push_back(kPageProvenance);
  if (tree_keys) notices.push_back(kTreeProvenance);
  if (checks) notices.push_back(kCheckMarksRemoved);
  if (links) notices.push_back(kBrokenLinks);
  return {};
}

// ---- pass 8 --------------------------------------------------------------------------------

CodedStatus orphan_widgets_pass(PDFDocument& doc, RemovedTextRecord* removed, std::vector<std::string>& notices) {
  // Acts only when there is no AcroForm, when the page annotations are without exception indirect
  // widgets, and when at least one of them has a Parent that cannot be a field. The Annots arrays
  // then go whole; a single link or note anywhere leaves the document as it is.
  auto catalog = catalog_of(doc);
  if (!catalog || dict_lookup(*doc.get(*catalog)->entries(), "AcroForm")) return {};
  std::vector<uint32_t> pages = collect_page_refs(doc);
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> with_widgets;
  bool orphan = false;
  for (uint32_t page : pages) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    const PDFObject& annots = dict_get(doc.objects, *p->entries(), "Annots");
    if (!annots.is_array() || annots.array_items().empty()) continue;
    std::vector<uint32_t> widgets;
    for (const PDFObject& a : annots.array_items()) {
      const PDFObject& annot = doc.resolve(a);
      if (!a.is_ref() || !annot.is_dict() || !dict_get(doc.objects, annot.dict_entries(), "Subtype").is_name("Widget"))
        return {};  // every page annotation must be a widget
      widgets.push_back(a.ref().num);
      const PDFObject& parent = dict_get(doc.objects, annot.dict_entries(), "Parent");
      const Dict* pd = parent.entries();
      if (!pd) continue;
      const PDFObject& type = dict_get(doc.objects, *pd, "Type");
      // Pages, XObjects, fonts and form streams cannot be form fields. One such parent is enough
      // for the widgets of all pages to go.
      if (type.is_name("Pages") || type.is_name("Page") || type.is_name("XObject") || type.is_name("Font") ||
          (parent.is_stream() && dict_get(doc.objects, *pd, "Subtype").is_name("Form")))
        orphan = true;
    }
    with_widgets.emplace_back(page, std::move(widgets));
  }
  if (!orphan) return {};
  // The boundary compares addresses, so these must be the document's own objects and not copies.
  // They let a widget share a page's Resources, which stay with the page.
  std::set<const PDFObject*> page_resources;
  for (uint32_t page : pages) {
    const PDFObject* p = doc.get(page);
    if (p && p->entries()) page_resources.insert(&doc.resolve(dict_get(doc.objects, *p->entries(), "Resources")));
  }
  // Read while the widgets still have all their entries.
  std::vector<std::string> texts;
  for (const auto& [page, widgets] : with_widgets)
    for (uint32_t w : widgets)
      if (const PDFObject* o = doc.get(w); o && removed)
        TARVIK_TRY(removed_widget_texts(doc, o->dict_entries(), texts));
  // The widgets first lose their ties to the pages, so that only what they own goes.
  for (const auto& [page, widgets] : with_widgets) {
    for (uint32_t w : widgets) {
      remove_object_entry(doc, w, "Parent");
      remove_object_entry(doc, w, "P");
    }
  }
  std::vector<RemovalEdge> edges;
  for (const auto& [page, widgets] : with_widgets) {
    RemovalEdge edge;
    edge.parent = doc.get(page);
    edge.key = "Annots";
    edges.push_back(std::move(edge));
  }
  auto boundary = [&](std::string_view, const PDFObject&, const PDFObject& value) {
    if (is_page(value) || page_resources.count(&value)) return true;
    const Dict* d = value.is_dict() ? value.entries() : nullptr;
    if (!d || !dict_get(doc.objects, *d, "Type").is_name("Font")) return false;
    // A font stays only if it is a standard one by name and has no descriptor, since it then
    // brings no embedded program. The check judges other fonts like any other data below the
    // widgets.
    const PDFObject& base = dict_get(doc.objects, *d, "BaseFont");
    const PDFObject& descriptor = dict_get(doc.objects, *d, "FontDescriptor");
    return base.is_name() && standard_font_name(base.name_bytes()) && descriptor.is_null();
  };
  TARVIK_TRY(check_ancillary_removal(doc, edges, boundary));
  for (const auto& [page, widgets] : with_widgets) remove_object_entry(doc, page, "Annots");
  add_texts(removed, texts);
  notices.push_back(kOrphanWidgets);
  return {};
}

// ---- pass 8, empty forms ----------------------------------------------------------------------

namespace {

// A form XObject that only draws paths in plain colours: numbers and these operators.
bool simple_drawing(DecodedStreamCache& cache, uint32_t form) {
  // Accepts a form only when its content proves to be path drawing. Failure to decode or parse
  // means no, because the answer lets the stream stay in the redacted copy.
  constexpr size_t kMaxFootprint = size_t(64) << 20;
  auto data = cache.bytes(form);
  if (!data.ok() || (*data)->size() > 67108864) return false;
  // A comment can hold text but is no operation, so the list below would not show it. A percent
  // sign anywhere refuses the form.
  for (uint8_t c : **data)
    if (c == '%') return false;
  auto parsed = cache.operations(form, kMaxFootprint);
  if (!parsed.ok() || !*parsed) return false;
  // Text, images, other XObjects, shadings, graphics-state dictionaries and marked content have
  // operators outside this list and are refused. Operands must be numbers, so no string or name
  // can pass.
  static const std::set<std::string_view> kAllowed = {"q",  "Q", "cm", "w",  "J", "j", "M",  "d",  "i",  "m", "l",  "c",
                                                      "v",  "y", "h",  "re", "S", "s", "f",  "F",  "f*", "B", "B*", "b",
                                                      "b*", "n", "W",  "W*", "g", "G", "rg", "RG", "k",  "K"};
  for (const ContentOperation& op : (*parsed)->operations) {
    if (!kAllowed.count(op.op)) return false;
    for (const ContentOperand& o : op.operands)
      if (!o.is_num()) return false;
  }
  return true;
}

}  // namespace

// Removes an AcroForm without fields; a missing Fields entry counts as empty. A form that has
// fields is left alone with success, while a malformed form or a widget on a page beside an empty
// form is a failure.
CodedStatus empty_form_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices) {
  auto catalog = catalog_of(doc);
  if (!catalog) return {};
  const PDFObject* stored = dict_lookup(doc.get(*catalog)->dict_entries(), "AcroForm");
  if (!stored) return {};
  const PDFObject& form = doc.resolve(*stored);
  if (!form.is_dict()) return fail(unsupported("This PDF has an unsupported interactive form dictionary."));
  const PDFObject* fields = dict_lookup(form.dict_entries(), "Fields");
  const PDFObject& list = fields ? doc.resolve(*fields) : NULL_PDF_OBJECT;
  if (fields && !list.is_array()) return fail(unsupported("This PDF has an unsupported interactive form field list."));
  if (list.is_array() && !list.array_items().empty()) return {};  // the admission check's
  std::vector<uint32_t> pages = collect_page_refs(doc);
  if (pages.empty() || pages.size() > 2000 || count_objects(doc) > 100000)
    return fail(unsupported("This PDF has a form structure that exceeds the safe processing limit."));
  for (uint32_t page : pages) {
    const PDFObject* p = doc.get(page);
    const PDFObject* annots = p && p->entries() ? dict_lookup(*p->entries(), "Annots") : nullptr;
    if (!annots) continue;
    const PDFObject& a = doc.resolve(*annots);
    if (!a.is_array() || a.array_items().size() > 50000)
      return fail(unsupported("This PDF has an unsupported annotation list beside its empty form."));
    for (const PDFObject& item : a.array_items()) {
      const PDFObject& annot = doc.resolve(item);
      if (!annot.is_dict())
        return fail(unsupported("This PDF has an unsupported annotation structure beside its empty form."));
      // No field owns this widget, as the list is empty. orphan_widgets_pass acts only on
      // documents without any AcroForm, so the case is refused here.
      if (dict_get(doc.objects, annot.dict_entries(), "Subtype").is_name("Widget"))
        return fail(unsupported("This PDF has an orphan form widget that cannot be removed safely."));
    }
  }
  // Noted now, because `form` points into data that the removal takes.
  bool xfa = dict_lookup(form.dict_entries(), "XFA") != nullptr;
  RemovalEdge edge;
  edge.parent = doc.get(*catalog);
  edge.key = "AcroForm";
  // Fonts and simple drawings may stay with the retained content that shares them.
  auto boundary = [&](std::string_view, const PDFObject& stored, const PDFObject& value) {
    if (is_page(value)) return true;
    const Dict* d = value.entries();
    if (!d) return false;
    if (value.is_dict() && dict_get(doc.objects, *d, "Type").is_name("Font")) return true;
    // Streams are indirect objects: a stored value is their reference.
    return value.is_stream() && stored.is_ref() && dict_get(doc.objects, *d, "Subtype").is_name("Form") &&
           simple_drawing(cache, stored.ref().num);
  };
  CodedStatus checked = check_ancillary_removal(doc, {edge}, boundary);
  // Refusals are reworded for forms: the hierarchy message becomes one about form data, and every
  // other failure is reported as sharing with content that stays.
  if (!checked.ok()) {
    if (checked.error().message == kAncillaryHierarchy)
      return fail(unsupported("This PDF has a form data hierarchy that cannot be removed safely."));
    return fail(
        unsupported("This PDF shares empty form data with retained document content. No redacted copy was "
                    "created."));
  }
  remove_object_entry(doc, *catalog, "AcroForm");
  notices.push_back(kEmptyFormRemoved);
  if (xfa) notices.push_back(kXfaRemoved);
  return {};
}

// ---- pass 9 --------------------------------------------------------------------------------

namespace {

// Reads a big-endian number, as ICC profiles store them: 00 00 00 0C gives 12. Past the end the
// result is 0 and not a failure, so callers check their ranges themselves.
uint32_t be32(const Bytes& b, size_t at) {
  return at + 4 <= b.size()
             ? (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3])
             : 0;
}

// Keeps the low byte of each UTF-16 unit: 00 47 00 6F gives "Go". One unit with a high byte other
// than zero makes the whole result empty, so it matches no known text.
std::string utf16_ascii(const Bytes& b, size_t at, size_t length) {
  std::string out;
  for (size_t i = at; i + 1 < at + length && i + 1 < b.size(); i += 2) {
    if (b[i] != 0) return std::string();
    out += char(b[i + 1]);
  }
  return out;
}

// Matches whole strings only: a 12-character prefix with exactly 32 upper-case hexadecimal digits,
// or one with exactly four decimal digits. A text that says anything more stays.
bool google_text(const std::string& s) {
  if (s.rfind("Google/Skia/", 0) == 0 && s.size() == 12 + 32) {
    for (size_t i = 12; i < s.size(); ++i)
      if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
    return true;
  }
  if (s.rfind("Google Inc. ", 0) == 0 && s.size() == 16) {
    for (size_t i = 12; i < 16; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  }
  return false;
}

// Padding by zero bytes and spaces at the end is ignored; after that the text must equal a listed
// one in full.
bool srgb_stock_text(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
  return s == "Copyright (c) 1998 Hewlett-Packard Company" || s == "sRGB IEC61966-2.1" ||
         s == "IEC 61966-2.1 Default RGB colour space - sRGB" || s == "Reference Viewing Condition in IEC61966-2.1" ||
         s == "IEC http://www.iec.ch";
}

// The stock texts of an ICC profile blanked and its ID zeroed; false when it is no profile.
bool clean_icc(Bytes& b) {
  // A profile has a 128-byte header with "acsp" at byte 36, then the tag count at 128 and the
  // table from 132. Changes are made in place and never alter a length, so the offsets in the
  // table stay right.
  if (b.size() < 132 || std::string_view(reinterpret_cast<const char*>(b.data()) + 36, 4) != "acsp") return false;
  uint32_t count = be32(b, 128);
  // Each table entry takes 12 bytes: signature, offset and size. Two tags end the table at 132 +
  // 24 = 156; a table that runs past the data is refused.
  if (count > kMaxIccTags || 132 + size_t(count) * 12 > b.size()) return false;
  for (uint32_t t = 0; t < count; ++t) {
    size_t entry = 132 + size_t(t) * 12;
    std::string sig(reinterpret_cast<const char*>(b.data()) + entry, 4);
    size_t offset = be32(b, entry + 4), size = be32(b, entry + 8);
    if (sig != "desc" && sig != "cprt" && sig != "dmnd" && sig != "dmdd" && sig != "vued") continue;
    // A tag that reaches past the data, or is too short for its type and reserved bytes, is
    // skipped; the other tags are still handled.
    if (offset + size > b.size() || size < 8) continue;
    std::string type(reinterpret_cast<const char*>(b.data()) + offset, 4);
    if (type == "mluc" && size >= 16) {
      uint32_t records = be32(b, offset + 8), record_size = be32(b, offset + 12);
      // A record needs 12 bytes, as its length is read at 4 and its offset at 8. The product is
      // taken in 64 bits so that it cannot wrap: two records of 12 bytes need 16 + 24 = 40 bytes
      // of the tag.
      if (record_size < 12 || 16 + uint64_t(records) * record_size > size) continue;
      for (uint32_t r = 0; r < records; ++r) {
        size_t rec = offset + 16 + size_t(r) * record_size;
        // String offsets count from the start of the tag, not of the profile. A string that leaves
        // its tag is skipped.
        size_t len = be32(b, rec + 4), at = offset + be32(b, rec + 8);
        if (at + len > offset + size) continue;
        if (!google_text(utf16_ascii(b, at, len))) continue;
        // Each unit becomes 00 20, a UTF-16 space, so the string keeps its length and its record
        // stays valid.
        for (size_t i = at; i + 1 < at + len; i += 2) {
          b[i] = 0;
          b[i + 1] = ' ';
        }
      }
    } else if (type == "desc" || type == "text") {
      // The text follows the type and four reserved bytes; in a "desc" tag a four-byte length
      // comes first, hence 12 instead of 8.
      size_t from = offset + (type == "desc" ? 12 : 8);
      if (from > offset + size) continue;
      std::string_view text(reinterpret_cast<const char*>(b.data()) + from, offset + size - from);
      size_t nul = text.find('\0');
      // Compares the text up to the first zero byte, or to the end of the tag if there is none.
      if (!srgb_stock_text(text.substr(0, nul))) continue;
      for (size_t i = offset + 8; i < offset + size; ++i)
        if (b[i] != 0) b[i] = ' ';
    }
  }
  // The profile ID is a checksum over the profile and would no longer fit the changed bytes; zero
  // means that none was computed. It is cleared even if no text matched, so a profile that had an
  // ID counts as changed.
  for (size_t i = 84; i < 100; ++i) b[i] = 0;
  return true;
}

}  // namespace

// Works in two parts: Metadata goes from all objects in one checked set, then each stream is
// handled by its kind. Forms and images lose their provenance keys, and other streams are tried as
// ICC profiles.
CodedStatus metadata_pass(PDFDocument& doc, std::vector<std::string>& notices) {
  bool changed = false;
  std::vector<RemovalEdge> edges;
  std::vector<uint32_t> with_metadata;
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d || !dict_lookup(*d, "Metadata")) continue;
    with_metadata.push_back(number);
    RemovalEdge edge;
    // Points into the object table, so nothing may be edited between this walk and the check.
    edge.parent = &entry.object;
    edge.key = "Metadata";
    edges.push_back(std::move(edge));
  }
  if (!edges.empty()) {
    auto boundary = [](std::string_view, const PDFObject&, const PDFObject& value) { return is_page(value); };
    TARVIK_TRY(check_ancillary_removal(doc, edges, boundary));
    for (uint32_t number : with_metadata) remove_object_entry(doc, number, "Metadata");
    changed = true;
  }
  const Dict* catalog = catalog_dict(doc);
  bool has_layers = catalog && dict_lookup(*catalog, "OCProperties");
  // Listed beforehand, because the loop below replaces objects in the table.
  std::vector<uint32_t> streams;
  for (const auto& [number, entry] : doc.objects)
    if (entry.object.is_stream()) streams.push_back(number);
  for (uint32_t number : streams) {
    const PDFObject* stream = doc.get(number);
    const Dict& d = stream->stream_value().dict;
    const PDFObject& subtype = dict_get(doc.objects, d, "Subtype");
    // Worked out before the edits: `d` and `subtype` point into the stream and may not hold after
    // a removal, which is why the dictionary is fetched again for each key below.
    bool form = subtype.is_name("Form"), image = subtype.is_name("Image");
    if (form || image) {
      for (const char* key : {"PieceInfo", "LastModified", "PTEX.FileName", "PTEX.PageNumber", "PTEX.InfoDict"}) {
        if (!dict_lookup(doc.get(number)->stream_value().dict, key)) continue;
        remove_object_entry(doc, number, key);
        changed = true;
      }
      if (image && dict_lookup(doc.get(number)->stream_value().dict, "ID")) {
        remove_object_entry(doc, number, "ID");
        changed = true;
      }
      // With OCProperties in the catalog, OC may decide what is shown, so it stays. Without it, OC
      // goes only from a form whose membership dictionary names a single group marked as a header
      // or footer.
      if (form && !has_layers) {
        const PDFObject& oc = dict_get(doc.objects, doc.get(number)->stream_value().dict, "OC");
        const Dict* md = oc.entries();
        if (md && dict_get(doc.objects, *md, "Type").is_name("OCMD")) {
          const PDFObject& ocgs = dict_get(doc.objects, *md, "OCGs");
          // OCGs may be one group or an array. An array of one counts as its group; a longer array
          // has no entries of its own, so the tests below fail and OC stays.
          const PDFObject& one =
              ocgs.is_array() && ocgs.array_items().size() == 1 ? doc.resolve(ocgs.array_items()[0]) : ocgs;
          const Dict* g = one.entries();
          const PDFObject& usage = g ? dict_get(doc.objects, *g, "Usage") : NULL_PDF_OBJECT;
          const PDFObject& element =
              usage.entries() ? dict_get(doc.objects, *usage.entries(), "PageElement") : NULL_PDF_OBJECT;
          if (element.entries() && dict_get(doc.objects, *element.entries(), "Subtype").is_name("HF")) {
            remove_object_entry(doc, number, "OC");
            changed = true;
          }
        }
      }
      continue;
    }
    // N is the component count that an ICC profile stream must have, but other streams may carry
    // it too, so clean_icc decides by the content. A stream that cannot be decoded is left alone.
    if (!dict_get(doc.objects, d, "N").is_integer()) continue;
    auto data = decoded_stream_data(doc, *stream);
    if (!data.ok()) continue;
    Bytes bytes = std::move(data).value();
    // Kept for comparison, so that a profile without changes keeps its encoded stream and causes
    // no notice.
    Bytes before = bytes;
    if (!clean_icc(bytes) || bytes == before) continue;
    Dict dict = d;
    dict_remove(dict, "Filter");
    dict_remove(dict, "DecodeParms");
    dict_remove(dict, "Length");
    insert_object(doc, number, PDFObject::stream(std::move(dict), StreamData(std::move(bytes))));
    changed = true;
  }
  if (changed) notices.push_back(kImageFormProvenance);
  return {};
}

}  // namespace tarvik::redaction
