// The annotations of one output page. They follow their page; a link that would lead to a
// page not in the output is left out; references between annotations are kept only when
// their target is carried too; and on a page placed a second time, form widgets become
// stamps of their visible state so that the form gains no second field.
#include <map>
#include <set>

#include "organise/executor_run.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "organisePages";

// Subtype may be stored as a reference, which dict_get_name follows. A missing Subtype, or one
// that is not a name, counts as no match.
bool has_subtype(const PDFDocument& doc, const Dict& d, std::string_view subtype) {
  auto s = dict_get_name(doc.objects, d, "Subtype");
  return s && *s == subtype;
}

// Present and resolving to something other than null.
const PDFObject* counted(const PDFDocument& doc, const Dict& d, std::string_view key) {
  // Returns the value as stored, not its resolved form, so that the remapping functions still see
  // a reference where the source has one.
  const PDFObject* v = dict_lookup(d, key);
  if (!v || doc.resolve(*v).is_null()) return nullptr;
  return v;
}

// The copy of an indirect primary annotation met for the first time, built with its page
// and its remapped destination in place: the same dictionary that copying it and then
// setting P, Dest and the action's D would give, without copying those values twice
// (documents hold tens of thousands of links).
PDFObject copy_new_annotation(OrganiseRun& run, OrganiseSource& source, uint32_t number, const Dict& annot,
                              uint32_t output_page, bool strip_tags, std::optional<PDFObject>& dest,
                              std::optional<PDFObject>& go_to_dest) {
  const PDFDocument& doc = source.document;
  auto copy = [&](const PDFObject& v) { return copy_through(source.graft_map, run.output, doc, v); };
  // The number is claimed with a null object and entered in graft_map before any value is copied.
  // A popup or reply that points back to this annotation then finds the new number instead of
  // starting another copy.
  uint32_t n = add_object(run.output, PDFObject()).ref().num;
  source.graft_map[number] = n;
  Dict built;
  built.reserve(annot.size() + 1);
  // A Dict can hold a key twice, so only the first entry of each kind takes the replacement. The
  // flags are needed because an optional still tests true after its value has been moved out.
  bool page_set = false, dest_set = false, action_set = false;
  const PDFObject* action_ref = nullptr;
  for (const DictEntry& e : annot) {
    if (strip_tags && e.key == "StructParent") continue;
    // A P stored as null is not replaced in place; page_set stays false and the entry is appended
    // after the loop.
    if (e.key == "P" && !page_set && !e.value.is_null()) {
      built.push_back(DictEntry{e.key, PDFObject::reference(output_page, 0)});
      page_set = true;
      continue;
    }
    if (e.key == "Dest" && dest && !dest_set) {
      built.push_back(DictEntry{e.key, std::move(*dest)});
      dest_set = true;
      continue;
    }
    if (e.key == "A" && go_to_dest && !action_set) {
      action_set = true;
      // A direct action is rebuilt here with D swapped in its old position. An indirect one is
      // copied as a reference below, and its D is set once the annotation is stored.
      if (e.value.is_dict()) {
        Dict action;
        action.reserve(e.value.dict_entries().size());
        bool d_set = false;
        for (const DictEntry& a : e.value.dict_entries()) {
          if (a.key == "D" && !d_set) {
            action.push_back(DictEntry{a.key, std::move(*go_to_dest)});
            d_set = true;
            continue;
          }
          PDFObject v = copy(a.value);
          if (!v.is_null()) action.push_back(DictEntry{a.key, std::move(v)});
        }
        built.push_back(DictEntry{e.key, PDFObject::dictionary(std::move(action))});
        continue;
      }
      if (e.value.is_ref()) action_ref = &e.value;
    }
    PDFObject v = copy(e.value);
    if (!v.is_null()) built.push_back(DictEntry{e.key, std::move(v)});
  }
  if (!page_set) built.push_back(DictEntry{"P", PDFObject::reference(output_page, 0)});
  PDFObject copied_action;
  // Read before built is moved into the output, since the lookup would find nothing afterwards.
  if (action_ref) copied_action = *dict_lookup(built, "A");
  insert_object(run.output, n, PDFObject::dictionary(std::move(built)));
  if (action_ref && go_to_dest) set_entry_by_reference(run.output, copied_action, "D", std::move(*go_to_dest));
  return PDFObject::reference(n, 0);
}

// For each annotation this settles the destination first, because a link whose page is gone must
// be dropped before anything of it is copied. Elements that are not dictionaries are skipped.
// Array order is kept.
Array primary_first_placement(OrganiseRun& run, const Array& elements, uint32_t output_page, bool strip_tags) {
  OrganiseSource& source = run.sources.at(kPrimaryKey);
  NavRemap nav = run.remap(kPrimaryKey);
  const PDFDocument& doc = source.document;
  Array out;
  for (const PDFObject& element : elements) {
    const Dict* annot = doc.resolve(element).entries();
    if (!annot) continue;
    bool link = has_subtype(doc, *annot, "Link");

    std::optional<PDFObject> dest;
    std::optional<PDFObject> go_to_dest;
    const PDFObject* stored_dest = dict_lookup(*annot, "Dest");
    // Dest takes precedence: the action is looked at only when there is no Dest or it is null.
    // Only a link is dropped when remapping fails; other annotations stay on the page.
    if (stored_dest && !stored_dest->is_null()) {
      dest = remap_destination(nav, run.output, *stored_dest);
      if (link && !dest) continue;
    } else {
      const Dict* action = dict_get(doc.objects, *annot, "A").entries();
      auto type = action ? dict_get_name(doc.objects, *action, "S") : std::nullopt;
      const PDFObject* d = action ? dict_lookup(*action, "D") : nullptr;
      // Only GoTo actions with a D lead to a page of this document. Others, such as a URI action,
      // are left to the ordinary copy.
      if (type && *type == "GoTo" && d) {
        go_to_dest = remap_destination(nav, run.output, *d);
        if (link && !go_to_dest) continue;
      }
    }

    // The one-pass build is for annotations that have no copy yet. The pointer comparison also
    // requires the reference to lead straight to the dictionary: if object 5 only refers to object
    // 6, entries() of 5 is not annot and the general path below is taken.
    if (element.is_ref() && !source.graft_map.count(element.ref().num) && doc.get(element.ref().num) &&
        doc.get(element.ref().num)->entries() == annot) {
      out.push_back(
          copy_new_annotation(run, source, element.ref().num, *annot, output_page, strip_tags, dest, go_to_dest));
      continue;
    }

    PDFObject copy = copy_through(source.graft_map, run.output, doc, element);
    // The copy may already have been made, for instance through another annotation's Popup or IRT,
    // so its page and destination are patched in the output object instead of being set while
    // building.
    if (copy.is_ref()) {
      uint32_t c = copy.ref().num;
      const PDFObject* stored = run.output.get(c);
      if (stored && stored->entries()) {
        Dict& entries = *get_object_mut(run.output, c)->entries();
        dict_set(entries, "P", PDFObject::reference(output_page, 0));
        if (strip_tags) dict_remove(entries, "StructParent");
      }
      if (dest) set_entry_by_reference(run.output, copy, "Dest", std::move(*dest));
      if (go_to_dest) {
        // Fetched again because the object may have been written to since stored was read.
        const PDFObject* copied = run.output.get(c);
        const PDFObject* a = copied && copied->entries() ? dict_lookup(*copied->entries(), "A") : nullptr;
        if (a && a->is_ref()) {
          set_entry_by_reference(run.output, *a, "D", std::move(*go_to_dest));
        } else if (a && a->is_dict()) {
          // a points into the output object that is about to change, so the edit is made on a
          // separate copy, which then replaces the A entry.
          PDFObject action = *a;
          dict_set(action.dict_entries(), "D", std::move(*go_to_dest));
          set_entry_by_reference(run.output, copy, "A", std::move(action));
        }
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

Array other_first_placement(OrganiseRun& run, const std::string& key, const Array& elements, uint32_t output_page,
                            std::vector<ReservedReference>& reserved_refs) {
  OrganiseSource& source = run.sources.at(key);
  NavRemap nav = run.remap(key);
  const PDFDocument& doc = source.document;
  // Maps a source annotation's number to the output number set aside for it. A source without any
  // gets an empty map, and its IRT and Popup entries are then all left out.
  const std::map<uint32_t, uint32_t>& targets = run.annot_targets[key];
  Array out;
  for (const PDFObject& element : elements) {
    const Dict* annot = doc.resolve(element).entries();
    if (!annot) continue;
    bool link = has_subtype(doc, *annot, "Link");
    bool widget = has_subtype(doc, *annot, "Widget");

    // counted treats a null Dest or A as absent. Otherwise a link with such an entry would be
    // taken for one whose target is gone and be dropped.
    const PDFObject* stored_dest = counted(doc, *annot, "Dest");
    const PDFObject* stored_action = counted(doc, *annot, "A");
    std::optional<PDFObject> dest = stored_dest ? remap_destination(nav, run.output, *stored_dest) : std::nullopt;
    std::optional<PDFObject> action = stored_action ? remap_action(nav, run.output, *stored_action, 0) : std::nullopt;
    if (link && ((stored_dest && !dest) || (stored_action && !action))) continue;

    // A holder of 0 means no number was set aside, and the annotation is then stored directly in
    // the array.
    auto reserved = element.is_ref() ? targets.find(element.ref().num) : targets.end();
    uint32_t holder = reserved != targets.end() ? reserved->second : 0;

    Dict built;
    built.reserve(annot->size() + 1);
    for (const DictEntry& e : *annot) {
      // A, P and Dest are added after the loop in remapped form. StructParent is always dropped
      // here, whereas the primary's annotations lose it only when strip_tags is set.
      if (e.key == "A" || e.key == "P" || e.key == "Dest" || e.key == "StructParent") continue;
      if (e.key == "AA") {
        if (auto aa = remap_action_dictionary(nav, run.output, e.value))
          built.push_back(DictEntry{e.key, std::move(*aa)});
        continue;
      }
      // A widget's Parent is its form field, not another annotation, so it goes through the
      // ordinary copy. For the rest, an entry that is not a reference or whose target has no
      // reserved number is left out.
      if (e.key == "IRT" || e.key == "Popup" || (e.key == "Parent" && !widget)) {
        if (!e.value.is_ref()) continue;
        auto t = targets.find(e.value.ref().num);
        if (t == targets.end()) continue;
        built.push_back(DictEntry{e.key, PDFObject::reference(t->second, 0)});
        // The target's number may still be empty now: its annotation can come later or be dropped
        // as a dead link. This record says where the entry was written, so it can be checked
        // against filled_annotations afterwards.
        ReservedReference ref;
        ref.holder = holder;
        ref.page = output_page;
        // The annotation is pushed only after its entries are done, so the current size is the
        // index it will get. For a direct annotation, page and index are the only way back to it.
        ref.annots_index = out.size();
        ref.key = e.key;
        ref.target = t->second;
        reserved_refs.push_back(std::move(ref));
        continue;
      }
      built.push_back(DictEntry{e.key, copy_through(source.graft_map, run.output, doc, e.value)});
    }
    built.push_back(DictEntry{"P", PDFObject::reference(output_page, 0)});
    if (dest) built.push_back(DictEntry{"Dest", std::move(*dest)});
    if (action) built.push_back(DictEntry{"A", std::move(*action)});

    if (holder != 0) {
      insert_object(run.output, holder, PDFObject::dictionary(std::move(built)));
      run.filled_annotations.insert(holder);
      out.push_back(PDFObject::reference(holder, 0));
    } else {
      out.push_back(PDFObject::dictionary(std::move(built)));
    }
  }
  return out;
}

// The visible state of a widget: its normal appearance stream, or the one its AS picks.
const PDFObject* widget_appearance(const PDFDocument& doc, const Dict& widget) {
  const Dict* ap = dict_get(doc.objects, widget, "AP").entries();
  if (!ap) return nullptr;
  const PDFObject* n = dict_lookup(*ap, "N");
  if (!n) return nullptr;
  // N is either the stream itself or a dictionary of states. With AS /Yes, the entry named Yes is
  // chosen; without AS or a matching stream there is no visible state. The stored value is
  // returned, so a reference stays one when copied.
  const PDFObject& resolved = doc.resolve(*n);
  if (resolved.is_stream()) return n;
  if (!resolved.is_dict()) return nullptr;
  auto state = dict_get_name(doc.objects, widget, "AS");
  if (!state) return nullptr;
  const PDFObject* chosen = dict_lookup(resolved.dict_entries(), *state);
  if (!chosen || !doc.resolve(*chosen).is_stream()) return nullptr;
  return chosen;
}

// Works in two passes: every annotation first gets a new object of its own, even one stored
// directly in the source, and then references among them are pointed at the new objects. An
// invalid element is an error here, where a first placement skips it.
EngineResult<Array> repeat_placement(OrganiseRun& run, const std::string& key, const Array& elements,
                                     uint32_t output_page, bool strip_tags) {
  // Dropped from widgets only. Other annotations keep theirs, and their Parent is corrected in the
  // second pass.
  static const std::set<std::string_view> kFieldKeys = {"Parent", "Kids", "FT", "Ff", "V", "DV",
                                                        "T",      "TU",   "TM", "AA", "A"};
  OrganiseSource& source = run.sources.at(key);
  const PDFDocument& doc = source.document;
  struct Made {
    uint32_t number;
    // Points into the source document, which must stay unchanged until the second pass has read
    // it.
    const Dict* source_annotation;
    bool remembered;
    bool widget;
  };
  std::vector<Made> made;
  std::map<uint32_t, uint32_t> copies;  // source annotation number to its new object
  Array out;
  for (const PDFObject& element : elements) {
    const Dict* annot = doc.resolve(element).entries();
    if (!annot) return fail(job_error(JobErrorCode::DAMAGED, kJob, "Invalid page annotation.", false));
    bool widget = has_subtype(doc, *annot, "Widget");
    Dict built;
    built.reserve(annot->size() + 1);
    for (const DictEntry& e : *annot) {
      if (e.key == "P" || (widget && kFieldKeys.count(e.key)) || (strip_tags && e.key == "StructParent")) continue;
      built.push_back(DictEntry{e.key, copy_through(source.graft_map, run.output, doc, e.value)});
    }
    if (widget) {
      const PDFObject* appearance = widget_appearance(doc, *annot);
      if (!appearance)
        return fail(
            job_error(JobErrorCode::DAMAGED, kJob, "The form field has no visible appearance to duplicate.", false));
      // The new AP holds only the chosen stream, so AS goes too: there are no states left for it
      // to select.
      Dict ap;
      ap.push_back(DictEntry{"N", copy_through(source.graft_map, run.output, doc, *appearance)});
      dict_set(built, "Subtype", PDFObject::name("Stamp"));
      dict_set(built, "AP", PDFObject::dictionary(std::move(ap)));
      dict_remove(built, "AS");
    }
    dict_set(built, "P", PDFObject::reference(output_page, 0));
    uint32_t number = add_object(run.output, PDFObject::dictionary(std::move(built))).ref().num;
    if (element.is_ref()) copies[element.ref().num] = number;
    made.push_back(Made{number, annot, element.is_ref(), widget});
    out.push_back(PDFObject::reference(number, 0));
  }
  // This waits until copies is complete, since a reply can come before its parent in the array. If
  // source annotation 12 became 90, a reply's IRT of 12 is set to 90. A target not on this page
  // has its entry removed, so the reply does not attach to the first placement. Stamps and direct
  // annotations are skipped.
  for (const Made& m : made) {
    if (m.widget || !m.remembered) continue;
    for (const char* k : {"IRT", "Popup", "Parent"}) {
      const PDFObject* v = dict_lookup(*m.source_annotation, k);
      if (!v || !v->is_ref()) continue;
      auto c = copies.find(v->ref().num);
      if (c != copies.end())
        set_object_entry(run.output, m.number, k, PDFObject::reference(c->second, 0));
      else
        remove_object_entry(run.output, m.number, k);
    }
  }
  return out;
}

}  // namespace

EngineResult<Array> build_page_annotations(OrganiseRun& run, const std::string& key, const Dict* source_page,
                                           uint32_t output_page, bool first_placement, bool strip_tags,
                                           std::vector<ReservedReference>& reserved_refs) {
  if (!source_page) return Array{};
  const PDFDocument& doc = run.sources.at(key).document;
  const PDFObject& annots = dict_get(doc.objects, *source_page, "Annots");
  if (!annots.is_array()) return Array{};
  // The elements stay where they are: the source copy is not changed while its pages are
  // copied.
  const Array& elements = annots.array_items();
  // Tested before the source key, so a primary page placed again also gets new objects. Only the
  // last branch adds to reserved_refs.
  if (!first_placement) return repeat_placement(run, key, elements, output_page, strip_tags);
  if (key == kPrimaryKey) return primary_first_placement(run, elements, output_page, strip_tags);
  return other_first_placement(run, key, elements, output_page, reserved_refs);
}

}  // namespace tarvik
