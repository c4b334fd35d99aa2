/*
 * Builds the copy in stages: a page dictionary, an empty object reserved for each annotation to be
 * copied, the annotations themselves, the extra content that draws the widgets, and last the page
 * tree. Widgets go through pin_widget_appearance and, when that finds nothing,
 * generate_widget_appearance; other annotations go through copy_annotation_tree. PageTreeState
 * carries the page order from one call to the next, so unless every_copy is set the caller fills
 * order before the first call and runs finish_page_tree after the last. The set of annotation
 * names is shared by the calls in the same way and grows with each copied annotation.
 */
#include "duplicate/page_copy.h"

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "duplicate/annotation_copy.h"
#include "duplicate/widget_appearance.h"
#include "job/failure.h"
#include "job/pages.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "page/page.h"

namespace tarvik {
namespace {

// Limits the part taken from the source's name; the ".copy-" suffix and any counter come on top of
// it.
constexpr size_t kNameUnits = 900;
// The position of a key is its bit in the mask from chain_keys, so an 8-bit mask has room for at
// most eight keys.
constexpr std::array<std::string_view, 4> kTreeKeys = {"MediaBox", "CropBox", "Rotate", "Resources"};

// Leaves "object" out when no number is given. A direct annotation is recorded with 0, the value
// element_number returns for it.
JsonValue record(std::string_view feature, std::optional<uint32_t> object, std::string_view reason) {
  JsonValue r = JsonValue::object();
  r.append("feature", JsonValue(feature));
  if (object) r.append("object", JsonValue(*object));
  r.append("reason", JsonValue(reason));
  return r;
}

// Asked once when placeholders are reserved and again in the main loop. The two answers must
// agree, because direct annotations are matched to their placeholders by order alone.
bool is_widget(const PDFDocument& doc, const PDFObject& element) {
  const PDFObject& a = doc.resolve(element);
  if (!a.is_dict_or_stream()) return false;
  std::optional<std::string> subtype = dict_get_name(doc.objects, *a.entries(), "Subtype");
  return subtype && *subtype == "Widget";
}

// F as a whole number: a Real truncated toward zero, anything but a number 0.
int64_t annotation_flags(const PDFDocument& doc, const PDFObject& element) {
  const PDFObject& f = object_get(doc.objects, element, "F");
  if (f.is_integer()) return f.int_value();
  if (f.is_real()) return truncate_to_i64(f.real_value());
  return 0;
}

// The form's default resources as stored; nullptr when they are not a dictionary.
const PDFObject* form_resources(const PDFDocument& doc) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return nullptr;
  const PDFObject& form = dict_get(doc.objects, *catalog, "AcroForm");
  const PDFObject* dr = form.is_dict() ? dict_lookup(form.dict_entries(), "DR") : nullptr;
  return dr && doc.resolve(*dr).is_dict() ? dr : nullptr;
}

uint32_t element_number(const PDFObject& element) { return element.is_ref() ? element.ref().num : 0; }

// Step of the tree rewrite for one page: its own inheritable attributes, then its Parent.
void settle_page(PDFDocument& doc, uint32_t page, const PDFObject& node) {
  const PDFObject* object = doc.get(page);
  if (!object || !object->entries()) {
    set_object_entry(doc, page, "Parent", node);
    return;
  }
  for (std::string_view key : kTreeKeys) {
    // Looked up afresh in each round because set_object_entry below writes to this same page
    // object.
    const PDFObject* own = dict_lookup(*doc.get(page)->entries(), key);
    // A key that is present but resolves to null counts as missing and is replaced by the
    // inherited value.
    if (own && !doc.resolve(*own).is_null()) continue;
    PDFObject inherited = get_inheritable(doc.objects, PDFObject::reference(page), key);
    if (!inherited.is_null()) set_object_entry(doc, page, key, std::move(inherited));
  }
  set_object_entry(doc, page, "Parent", node);
}

// One bit for each key the node supplies, itself or by inheritance. A node that gives MediaBox
// (bit 0) and Rotate (bit 2) yields 1 | 4 = 5.
uint8_t chain_keys(const PDFDocument& doc, uint32_t node) {
  uint8_t mask = 0;
  for (size_t k = 0; k < kTreeKeys.size(); ++k)
    if (!get_inheritable(doc.objects, PDFObject::reference(node), kTreeKeys[k]).is_null()) mask |= uint8_t(1u << k);
  return mask;
}

PDFObject kids_array(const std::vector<uint32_t>& order) {
  Array kids;
  kids.reserve(order.size());
  for (uint32_t n : order) kids.push_back(PDFObject::reference(n));
  return PDFObject::array(std::move(kids));
}

// The catalog's Pages node, made when the catalog holds none by reference.
EngineResult<uint32_t> pages_node(PDFDocument& doc, std::string_view job, bool password_provided) {
  std::optional<uint32_t> root = root_object_number(doc.trailer);
  if (!root) return fail(job_error_from_message(job, kDamagedPageTree, password_provided));
  // A Pages entry held directly, or a reference to something that is not a dictionary, falls
  // through to a new node, since each page's Parent needs a numbered object to point to.
  if (const PDFObject* catalog = doc.get(*root); catalog && catalog->entries())
    if (const PDFObject* pages = dict_lookup(*catalog->entries(), "Pages"); pages && pages->is_ref())
      if (const PDFObject* node = doc.get(pages->ref().num); node && node->is_dict_or_stream()) return pages->ref().num;
  // Starts with Type alone; rewrite_page_tree adds Kids and Count.
  PDFObject node = add_object(doc, PDFObject::dictionary(Dict{{"Type", PDFObject::name("Pages")}}));
  set_object_entry(doc, *root, "Pages", node);
  return node.ref().num;
}

EngineResult<void> rewrite_page_tree(PDFDocument& doc, PageTreeState& tree, uint32_t source, uint32_t copy,
                                     std::string_view job, bool password_provided) {
  TARVIK_ASSIGN(uint32_t node, pages_node(doc, job, password_provided));
  PDFObject node_ref = PDFObject::reference(node);
  uint8_t mask = chain_keys(doc, node);
  // The mask test asks whether the node now supplies a key it did not supply at the last full
  // pass. With chain_mask 1 and mask 9, 9 & ~1 = 8: Resources is new and pages without their own
  // would start to inherit it, so all of them are settled again. A key that has gone needs no
  // pass, because the pages were already given their own value.
  if (tree.every_copy || !tree.flat || (mask & ~tree.chain_mask)) {
    // Runs before Kids is replaced and covers the new copy too, which the caller has already put
    // into the order.
    for (uint32_t page : tree.order) settle_page(doc, page, node_ref);
    set_object_entry(doc, node, "Type", PDFObject::name("Pages"));
    set_object_entry(doc, node, "Kids", kids_array(tree.order));
    tree.flat = true;
    // Taken after the rewrite, so that the next call compares against the state the pages were
    // settled under.
    tree.chain_mask = chain_keys(doc, node);
  } else {
    // Every other page was settled by an earlier pass and nothing since gave it anything
    // to inherit: only the source (whose resources a copy may add) and the copy change.
    settle_page(doc, source, node_ref);
    settle_page(doc, copy, node_ref);
    set_object_entry(doc, node, "Type", PDFObject::name("Pages"));
  }
  // Written on both paths, while the short path leaves Kids alone. Count therefore runs ahead of
  // Kids until the next full pass or finish_page_tree.
  set_object_entry(doc, node, "Count", PDFObject::integer(static_cast<int64_t>(tree.order.size())));
  return {};
}

// Ties an entry of the source's Annots to the number of the empty dictionary that will become its
// copy.
struct Placeholder {
  PDFObject element;
  uint32_t number = 0;
};

}  // namespace

std::string utf16_prefix(std::string_view utf8, size_t units) {
  std::string out;
  size_t pos = 0, used = 0;
  while (pos < utf8.size() && used < units) {
    uint32_t cp = next_utf8(utf8, pos);
    size_t need = cp >= 0x10000 ? 2 : 1;
    // With units = 3, "ab" followed by U+1F600 has used 2 and needs 2 more, so the character is
    // replaced by U+FFFD. That takes one unit, and at least one is still free here, so the result
    // stays within the limit.
    if (used + need > units) {
      append_utf8(out, 0xFFFD);
      break;
    }
    append_utf8(out, cp);
    used += need;
  }
  return out;
}

EngineResult<DuplicatedPage> duplicate_pages(PDFDocument& doc, uint64_t source_index, uint64_t insert_index,
                                             AnnotationNameSet& names, WidgetTextContext& context,
                                             bool password_provided, PageTreeState& tree) {
  const std::string& job = context.job;
  // With every_copy the order is read back from the document on each call. Otherwise tree.order
  // must already hold the pages, as nothing here fills it; an empty order fails the range check
  // below.
  if (tree.every_copy) {
    auto refs = page_refs(doc);
    if (!refs.ok()) return fail(job_error_from_message(job, refs.error().message, password_provided));
    tree.order = std::move(refs).value();
  }
  if (source_index >= tree.order.size()) return fail(job_error_from_message(job, kDamagedPageTree, password_provided));
  const uint32_t source = tree.order[source_index];
  const PDFObject source_ref = PDFObject::reference(source);

  // A. The new page object.
  Dict page;
  if (const PDFObject* object = doc.get(source); object && object->entries())
    for (const DictEntry& e : *object->entries()) {
      // Annots is rebuilt in step D and Parent is set by settle_page. B and StructParents would
      // tie the copy to the source's article beads and structure entries; their loss is recorded
      // at the end of step D.
      if (e.key == "B" || e.key == "ID" || e.key == "Annots" || e.key == "Parent" || e.key == "StructParents") continue;
      dict_set(page, e.key, e.value);
    }
  // The copy has no Parent yet, so what the source inherits has to be looked up from the source
  // and stored in the copy itself.
  for (std::string_view key : {"MediaBox", "CropBox", "Rotate", "Resources", "UserUnit"}) {
    PDFObject v = get_inheritable(doc.objects, source_ref, key);
    if (!v.is_null()) dict_set(page, std::string(key), std::move(v));
  }
  // A direct Contents or Resources value is moved into an object of its own and both pages are
  // pointed at it. If the source holds a direct array [5 0 R 6 0 R], the array becomes, say,
  // object 40 and both pages hold 40 0 R. Step C relies on this, as it accepts Resources only by
  // reference.
  for (std::string_view key : {"Contents", "Resources"}) {
    const PDFObject* v = dict_lookup(page, key);
    if (!v || v->is_ref() || doc.resolve(*v).is_null()) continue;
    PDFObject hoisted = add_object(doc, *v);
    set_object_entry(doc, source, key, hoisted);
    dict_set(page, std::string(key), std::move(hoisted));
  }
  const PDFObject page_ref = add_object(doc, PDFObject::dictionary(std::move(page)));
  const uint32_t page_number = page_ref.ref().num;

  // B. The annotations: a placeholder for each one that is copied.
  Array elements;
  if (const PDFObject& annots = object_get(doc.objects, source_ref, "Annots"); annots.is_array())
    elements = annots.array_items();
  std::vector<Placeholder> pairs;
  {
    std::unordered_set<uint32_t> met;
    for (const PDFObject& element : elements) {
      if (is_widget(doc, element)) continue;
      // A reference listed twice gets one placeholder, and by_number later leads both listings to
      // it.
      if (element.is_ref() && !met.insert(element.ref().num).second) continue;
      pairs.push_back({element, add_object(doc, PDFObject::dictionary()).ref().num});
    }
  }
  AnnotationCopyContext copy_context;
  copy_context.job = job;
  copy_context.password_provided = password_provided;
  std::unordered_map<uint32_t, uint32_t> by_number;
  std::vector<uint32_t> direct_pairs;
  for (const Placeholder& p : pairs) {
    if (p.element.is_ref()) {
      // Filled for all annotations before the first one is copied, so that a link from one
      // annotation to a later one, such as Popup or IRT, can already be mapped to the copy's
      // number.
      copy_context.copies.emplace(p.element.ref().num, PDFObject::reference(p.number));
      by_number.emplace(p.element.ref().num, p.number);
    } else {
      // A direct annotation has no number to look up, so the main loop takes these in order: the
      // second direct non-widget gets the second entry.
      direct_pairs.push_back(p.number);
    }
  }
  PDFObject resources;
  if (const PDFObject* r = dict_lookup(doc.get(page_number)->dict_entries(), "Resources")) resources = *r;

  // C. Each annotation: widgets flattened, the others copied.
  DuplicatedPage out;
  out.page_object = page_number;
  Array new_annots;
  std::vector<std::string> snippets;
  size_t direct_seen = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const PDFObject& element = elements[i];
    if (is_widget(doc, element)) {
      std::optional<PinnedAppearance> pinned = pin_widget_appearance(doc, element);
      if (!pinned) {
        // May write a new appearance into the source's own widget. It can also succeed without
        // making one, which is why the widget is pinned a second time.
        TARVIK_TRY(generate_widget_appearance(doc, element, context));
        pinned = pin_widget_appearance(doc, element);
      }
      // Comes before the flags are looked at, so a hidden widget without a usable appearance also
      // ends the copy.
      if (!pinned) return fail(job_error(JobErrorCode::UNSUPPORTED, job, kFlattenAppearanceMessage, password_provided));
      // F = 34 gives 34 & 35 = 34, so the widget is not drawn; F = 4 gives 0 and it is. Either way
      // it is left out of the copy's Annots and recorded below.
      const bool hidden = (annotation_flags(doc, element) & (1 | 2 | 32)) != 0;
      if (!hidden) {
        // When neither page has resources, one new dictionary is given to both, so that they go on
        // sharing. The variable is kept for the widgets that follow.
        if (doc.resolve(resources).is_null()) {
          resources = add_object(doc, PDFObject::dictionary());
          set_object_entry(doc, source, "Resources", resources);
          set_object_entry(doc, page_number, "Resources", resources);
        }
        // The snippet would name an XObject that could not be stored.
        if (!resources.is_ref() || !doc.resolve(resources).is_dict())
          return fail(job_error(JobErrorCode::UNSUPPORTED, job, kFlattenAppearanceMessage, password_provided));
        const PDFObject* raw = dict_lookup(doc.resolve(resources).dict_entries(), "XObject");
        // Kept as stored, reference or direct value, because that decides further down where the
        // extended list is written back.
        PDFObject raw_xobject = raw ? *raw : PDFObject();
        Dict list;
        if (const PDFObject& xobjects = doc.resolve(raw_xobject); xobjects.is_dict_or_stream())
          list = *xobjects.entries();
        // The dictionary may be shared with the source and with earlier copies, so the name is
        // built from the page number and the index: page 40 and the third annotation end in 40_2.
        // Underscores are added until the name is unused.
        std::string name = "QuenlowWidget" + std::to_string(page_number) + "_" + std::to_string(i);
        for (;;) {
          const PDFObject& xobjects = doc.resolve(raw_xobject);
          if (!xobjects.is_dict_or_stream() || dict_get(doc.objects, *xobjects.entries(), name).is_null()) break;
          name += "_";
        }
        TARVIK_ASSIGN(PDFObject appearance, copy_annotation_tree(doc, copy_context, pinned->appearance, 0));
        // Drawn from page content the copy must be a Form XObject in full: viewers forgive
        // an appearance stream without Subtype, and one without resources of its own draws
        // with the form's default resources, but only while it is a live widget.
        if (appearance.is_ref() &&
            !(pinned->appearance.is_ref() && pinned->appearance.ref().num == appearance.ref().num))
          if (PDFObject* drawn = get_object_mut(doc, appearance.ref().num); drawn && drawn->is_stream()) {
            // Reached only when the copied stream has a number different from the source's, so the
            // keys added here do not alter the live widget's appearance.
            Dict& sd = drawn->stream_value().dict;
            if (!dict_lookup(sd, "Subtype")) sd.push_back({"Subtype", PDFObject::name("Form")});
            if (!dict_lookup(sd, "Resources"))
              if (const PDFObject* dr = form_resources(doc)) {
                sd.push_back({"Resources", *dr});
              }
          }
        dict_set(list, name, std::move(appearance));
        // A referenced XObject dictionary is replaced inside its own object, so other resources
        // that point to it see the same list. A direct or missing one is stored in the resources
        // object.
        PDFObject* target = raw_xobject.is_ref() ? get_object_mut(doc, raw_xobject.ref().num) : nullptr;
        if (target && target->is_dict_or_stream())
          *target = PDFObject::dictionary(std::move(list));
        else
          set_object_entry(doc, resources.ref().num, "XObject", PDFObject::dictionary(std::move(list)));
        // A matrix of 1 0 0 1 72 700 gives "q 1 0 0 1 72 700 cm /name Do Q". The q and Q keep one
        // widget's matrix from moving the next.
        std::string snippet = "q";
        for (double m : pinned->matrix) {
          snippet += ' ';
          snippet += format_js_number(m);
        }
        snippet += " cm /" + name + " Do Q";
        snippets.push_back(std::move(snippet));
      }
      out.dropped.push_back(record("form_widget", element_number(element), "appearance_flattened"));
      continue;
    }

    uint32_t target = 0;
    if (element.is_ref()) {
      if (auto it = by_number.find(element.ref().num); it != by_number.end()) target = it->second;
    } else if (direct_seen < direct_pairs.size()) {
      target = direct_pairs[direct_seen++];
    }
    if (target == 0) continue;  // not reached: every copied element has its placeholder
    const PDFObject& annotation = doc.resolve(element);
    if (annotation.is_dict_or_stream()) {
      const Dict& entries = *annotation.entries();
      for (const DictEntry& e : entries) {
        // P still names the source page and is set to the copy below. StructParent is left out
        // because the copy is untagged, which is recorded further down.
        if (e.key == "StructParent" || e.key == "P") continue;
        TARVIK_ASSIGN(PDFObject copy, copy_annotation_tree(doc, copy_context, e.value, 0));
        set_object_entry(doc, target, e.key, std::move(copy));
      }
    }
    set_object_entry(doc, target, "P", page_ref);
    std::string nm = decode_text_string(object_get(doc.objects, element, "NM"));
    // The name "note" copied to object 52 becomes "note.copy-52", and an annotation without a name
    // becomes "52R". If that is in use, ".1", ".2" and so on are tried.
    std::string base =
        nm.empty() ? std::to_string(target) + "R" : utf16_prefix(nm, kNameUnits) + ".copy-" + std::to_string(target);
    std::string candidate = base;
    for (uint64_t counter = 1; names.count(candidate); ++counter) candidate = base + "." + std::to_string(counter);
    set_object_entry(doc, target, "NM", new_text_string(candidate, false));
    // Keeps later annotations and later copies from choosing the same name; it works across calls
    // because the set belongs to the caller.
    names.insert(std::move(candidate));
    if (!object_get(doc.objects, element, "StructParent").is_null())
      out.dropped.push_back(record("annotation_structure_entry", element_number(element), "copy_is_untagged"));
    new_annots.push_back(PDFObject::reference(target));
  }

  // D. Finishing the copy.
  for (JsonValue& r : copy_context.dropped) out.dropped.push_back(std::move(r));
  // Counts the entries of the new Annots, so flattened widgets are not included.
  out.annotations_copied = new_annots.size();
  if (!new_annots.empty()) set_object_entry(doc, page_number, "Annots", PDFObject::array(std::move(new_annots)));
  if (!snippets.empty()) {
    Array contents;
    // The source's content must not gain the widgets, so the copy gets a new array that refers to
    // the same streams and ends with one more. Contents 12 0 R becomes, for example, [12 0 R 41 0
    // R]. Being last, the widgets are painted over the page.
    const PDFObject* stored = dict_lookup(doc.get(page_number)->dict_entries(), "Contents");
    PDFObject own = stored ? *stored : PDFObject();
    if (const PDFObject& resolved = doc.resolve(own); resolved.is_array())
      contents = resolved.array_items();
    else if (!own.is_null())
      contents.push_back(own);
    std::string joined;
    for (size_t k = 0; k < snippets.size(); ++k) {
      if (k) joined += "\n";
      joined += snippets[k];
    }
    Dict sd{{"Length", PDFObject::integer(static_cast<int64_t>(joined.size()))}};
    contents.push_back(
        add_object(doc, PDFObject::stream(std::move(sd), StreamData(Bytes(joined.begin(), joined.end())))));
    PDFObject array = add_object(doc, PDFObject::array(std::move(contents)));
    set_object_entry(doc, page_number, "Contents", std::move(array));
  }
  if (!object_get(doc.objects, source_ref, "StructParents").is_null())
    out.dropped.push_back(record("structure_tree_entries", std::nullopt, "copy_is_untagged"));
  if (!object_get(doc.objects, source_ref, "B").is_null())
    out.dropped.push_back(record("article_thread_beads", std::nullopt, "copy_has_no_article_membership"));

  // E. The page tree, one level deep.
  size_t at = insert_index < tree.order.size() ? static_cast<size_t>(insert_index) : tree.order.size();
  // Inserted before the rewrite, which takes Kids and Count from this order. The shift in
  // positions does no harm to the source, which is held by object number from here on.
  tree.order.insert(tree.order.begin() + static_cast<std::ptrdiff_t>(at), page_number);
  TARVIK_TRY(rewrite_page_tree(doc, tree, source, page_number, job, password_provided));
  return out;
}

void finish_page_tree(PDFDocument& doc, const PageTreeState& tree) {
  // With every_copy the last pass has already written Kids, and without a first pass the tree was
  // not touched. In the remaining case Kids may lack the copies made on the short path.
  if (tree.every_copy || !tree.flat) return;
  std::optional<uint32_t> root = root_object_number(doc.trailer);
  if (!root) return;
  const PDFObject* catalog = doc.get(*root);
  const PDFObject* pages = catalog && catalog->entries() ? dict_lookup(*catalog->entries(), "Pages") : nullptr;
  if (pages && pages->is_ref() && doc.get(pages->ref().num))
    set_object_entry(doc, pages->ref().num, "Kids", kids_array(tree.order));
}

}  // namespace tarvik
