/*
 * Merges the form fields of several source documents into one AcroForm dictionary for the output.
 * For a source with pages in the output, merge_acroforms works in two phases: selection marks the
 * surviving fields in a FieldSelection, then those fields are copied through the source's graft
 * map and their Kids, P and navigation entries are rewritten. Selection has to be finished before
 * the first copy, because the widgets left out are mapped to nulls in between. Names, resources
 * and form-wide defaults accumulate in processing order, so an earlier source wins a conflict.
 */
#include "organise_nav/forms.h"

#include <functional>
#include <string_view>
#include <utility>

namespace tarvik {
namespace {

// A widget and the ancestors climbed above it: the widget and at most this many more.
constexpr size_t kMaxClimb = kMaxFieldLevels + 1;

bool is_widget(const PDFDocument& doc, const Dict& d) {
  auto subtype = dict_get_name(doc.objects, d, "Subtype");
  return subtype && *subtype == "Widget";
}

// Climbs the Parent chain from a field, calling `met` for each parent reached, and
// answers the topmost dictionary reached. Stops at a parent already met on this climb,
// after 64 parents, and at anything that is not a dictionary or not a reference.
uint32_t climb_parents(const PDFDocument& doc, uint32_t start, const std::function<void(uint32_t)>& met) {
  std::set<uint32_t> seen{start};
  uint32_t current = start;
  uint32_t top = start;
  while (true) {
    const PDFObject* object = doc.get(current);
    const Dict* entries = object ? object->entries() : nullptr;
    if (!entries) break;
    // Moves only onto dictionaries: a Parent that leads to something else leaves the field below
    // it as the top, although `met` has already been called with its number.
    top = current;
    const PDFObject* parent = dict_lookup(*entries, "Parent");
    if (!parent || !parent->is_ref()) break;
    uint32_t p = parent->ref().num;
    if (seen.count(p) || seen.size() >= kMaxClimb) break;
    seen.insert(p);
    if (met) met(p);
    current = p;
  }
  return top;
}

// A field without kids (or with an empty Kids): a widget on a kept page, or a pure field.
bool select_leaf(FieldSelection& selection, std::optional<uint32_t> g, const Dict& field) {
  const PDFDocument& doc = selection.source;
  // merge_acroforms records the widgets of kept pages before it walks Fields, so for those the
  // page that lists them decides and their own P is not consulted.
  if (g && selection.kept_set.count(*g)) return true;
  bool listed_widget = g && selection.widget_set.count(*g);
  // A pure field shows none of three signs: listed by a page, Widget subtype, a P entry. A widget
  // that lacks only its P falls through and is refused below, since no page can be told for it.
  if (!listed_widget && !is_widget(doc, field) && dict_get(doc.objects, field, "P").is_null()) {
    if (g) record_kept_field(selection, *g);
    return true;
  }
  const PDFObject* page = dict_lookup(field, "P");
  if (!page || !page->is_ref()) return false;
  auto target = selection.targets.find(page->ref().num);
  if (target == selection.targets.end()) return false;
  // A field stored inline has no number to record, so only the verdict reports it; the copy phase
  // decides it again when it filters the Kids holding it.
  if (g) {
    record_kept_field(selection, *g);
    selection.widget_pages.emplace(*g, target->second);
  }
  return true;
}

}  // namespace

void record_kept_field(FieldSelection& selection, uint32_t number) {
  // The set guards the list: a field reached both by climbing and by walking keeps its first
  // position and is copied once.
  if (selection.kept_set.insert(number).second) selection.kept_list.push_back(number);
}

// Depth-first walk in which `enter` decides a leaf, a repeated reference or a refused value at
// once and pushes a frame for a field with kids. A frame that runs out of kids hands its verdict
// to the frame beneath, so the walk records a field after what lies below it, and deep nesting
// costs no call stack.
bool select_field_subtree(FieldSelection& selection, const PDFObject& field, uint32_t depth) {
  // A field with kids is decided once all of them are: on an explicit stack, deepest last.
  struct Frame {
    std::optional<uint32_t> g;
    const Array* kids;
    size_t next;
    uint32_t depth;
    bool accepted;
  };
  std::vector<Frame> stack;
  const PDFDocument& doc = selection.source;

  // The verdict of a field decided at once, or nothing when a frame was pushed for it.
  auto enter = [&](const PDFObject& value, uint32_t d) -> std::optional<bool> {
    const Dict* entries = doc.resolve(value).entries();
    // The depth test comes before the visited mark, so a field refused here as too deep can still
    // be examined when a shorter path reaches it.
    if (!entries || d > kMaxFieldLevels) return false;
    std::optional<uint32_t> g;
    if (value.is_ref()) {
      g = value.ref().num;
      // A reference met again answers with what is recorded so far. For a loop back to a field
      // still on the stack that is false unless the field was recorded beforehand; its remaining
      // kids can still get it accepted.
      if (selection.visited.count(*g)) return selection.kept_set.count(*g) > 0;
      selection.visited.insert(*g);
    }
    const PDFObject& kids = dict_get(doc.objects, *entries, "Kids");
    if (kids.is_array() && !kids.array_items().empty()) {
      stack.push_back(Frame{g, &kids.array_items(), 0, d, false});
      return std::nullopt;
    }
    return select_leaf(selection, g, *entries);
  };

  if (std::optional<bool> verdict = enter(field, depth)) return *verdict;
  while (true) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      bool verdict;
      if (f.accepted) {
        if (f.g) record_kept_field(selection, *f.g);
        verdict = true;
      } else {
        // With no kid accepted, the field may still have been recorded beforehand as an ancestor
        // of a placed widget that its own Kids does not list. It then counts as surviving.
        verdict = f.g && selection.kept_set.count(*f.g);
      }
      stack.pop_back();
      if (stack.empty()) return verdict;
      stack.back().accepted = stack.back().accepted || verdict;
      continue;
    }
    const PDFObject& kid = (*f.kids)[f.next++];
    // Read before `enter` runs, because a push can reallocate the stack and leave `f` dangling.
    uint32_t d = f.depth + 1;
    // When enter decides at once it pushed nothing, so the back is still this frame.
    if (std::optional<bool> verdict = enter(kid, d)) stack.back().accepted = stack.back().accepted || *verdict;
  }
}

// Field objects are added to the output, and numbers to each source's graft map, as side effects;
// the form dictionary itself is only returned, not stored in the output's catalog.
std::optional<Dict> merge_acroforms(PDFDocument& output, std::vector<FormSource>& sources) {
  Array fields;
  std::set<std::string> used_names;
  bool have_fields = false;
  Dict resources;
  bool resources_used = false;
  std::optional<PDFObject> da, q;
  bool need_appearances = false;
  uint64_t sig_flags = 0;
  Array calculation_order;
  bool keep_empty_form = false;

  for (FormSource& s : sources) {
    NavRemap& nav = s.nav;
    const PDFDocument& doc = nav.source;
    SourceNavigation& navigation = nav.navigation;
    // A source with no page in the output contributes nothing, not even its pure fields or
    // form-wide entries.
    if (navigation.pages.empty()) continue;
    auto copy = [&](const PDFObject& v) { return copy_through(nav.graft_map, output, doc, v); };

    const Dict* catalog = catalog_dict(doc);
    const Dict* form = catalog ? dict_get(doc.objects, *catalog, "AcroForm").entries() : nullptr;

    // The widgets every page lists, and those of kept pages with their output page.
    FieldSelection selection(doc, navigation.targets);
    std::vector<std::pair<uint32_t, uint32_t>> placed;
    for (size_t i = 0; i < s.page_refs.size(); ++i) {
      const PDFObject* page = doc.get(s.page_refs[i]);
      if (!page || !page->entries()) continue;
      const PDFObject& annots = dict_get(doc.objects, *page->entries(), "Annots");
      if (!annots.is_array()) continue;
      auto kept = navigation.pages.find(i);
      for (const PDFObject& a : annots.array_items()) {
        // Selection and the graft map work by object number, so an annotation stored inline in
        // Annots is not collected.
        if (!a.is_ref()) continue;
        const Dict* annot = doc.resolve(a).entries();
        if (!annot || !is_widget(doc, *annot)) continue;
        selection.widget_set.insert(a.ref().num);
        if (kept != navigation.pages.end()) placed.emplace_back(a.ref().num, kept->second);
      }
    }

    // Widgets can exist without an AcroForm. `f` is then empty, the lookups in it find nothing,
    // and the placed widgets come in through their topmost ancestors.
    if (!form && placed.empty()) continue;
    const Dict no_form;
    const Dict& f = form ? *form : no_form;
    // Counts the widgets of removed pages too: a primary form that had widgets but lost them all
    // is not kept as an empty form.
    if (form && s.primary && selection.widget_set.empty()) keep_empty_form = true;

    // Has to precede the walk over Fields, which relies on these records for its verdicts.
    for (const auto& [w, p] : placed) {
      record_kept_field(selection, w);
      selection.widget_pages.emplace(w, p);
      climb_parents(doc, w, [&](uint32_t parent) { record_kept_field(selection, parent); });
    }

    std::vector<uint32_t> roots;
    std::set<uint32_t> root_set;
    Array inline_roots;
    const PDFObject* list = &dict_get(doc.objects, f, "Fields");
    // The fallback applies only when Fields is not an array; an empty Fields array is taken as it
    // is.
    if (!list->is_array()) list = &dict_get(doc.objects, f, "Field");
    if (list->is_array()) {
      for (const PDFObject& e : list->array_items()) {
        if (!select_field_subtree(selection, e, 0)) continue;
        // References are listed once even when Fields repeats them; inline entries have no number
        // to compare and are all taken.
        if (!e.is_ref())
          inline_roots.push_back(e);
        else if (root_set.insert(e.ref().num).second)
          roots.push_back(e.ref().num);
      }
    }
    // Widgets on kept pages whose field Fields does not list: their topmost ancestor.
    for (const auto& [w, p] : placed) {
      // Visited widgets were already reached from Fields. For the others root_set keeps the
      // ancestor unique: two unlisted widgets under one field add one root.
      if (selection.visited.count(w)) continue;
      uint32_t top = climb_parents(doc, w, nullptr);
      if (root_set.insert(top).second) roots.push_back(top);
    }

    // Widgets of pages left out: a copy that reaches one meets a null instead.
    for (uint32_t w : selection.widget_set) {
      // Runs once kept_set is settled and before the first copy below. A widget already in the map
      // has its output object and keeps it.
      if (selection.kept_set.count(w) || nav.graft_map.count(w)) continue;
      nav.graft_map[w] = add_object(output, PDFObject::null()).ref().num;
    }

    std::vector<uint32_t> kept_list = std::move(selection.kept_list);
    std::set<uint32_t> kept_set = std::move(selection.kept_set);
    std::map<uint32_t, uint32_t> widget_pages = std::move(selection.widget_pages);
    std::set<uint32_t> widget_set = std::move(selection.widget_set);

    std::map<uint32_t, uint32_t> copied;  // kept source field to its output object
    std::vector<uint32_t> named_roots;
    for (uint32_t field : kept_list) {
      const PDFObject* stored = doc.get(field);
      const Dict* entries = stored ? stored->entries() : nullptr;
      if (!entries) continue;
      // The copies of one source share its graft map, so a field already pulled in through another
      // field's Parent or Kids comes back as the same output object, and the rewrites below reach
      // it there.
      PDFObject reference = copy_object_graph(nav.graft_map, output, doc, PDFObject::reference(field, 0));
      uint32_t o = reference.ref().num;
      copied.emplace(field, o);

      const PDFObject& kids = dict_get(doc.objects, *entries, "Kids");
      // Kids is rebuilt from the source's list, so widgets left out disappear from it instead of
      // staying as references to null.
      if (kids.is_array()) {
        Array carried;
        for (const PDFObject& kid : kids.array_items()) {
          bool carry;
          if (kid.is_ref()) {
            carry = kept_set.count(kid.ref().num) > 0;
          } else {
            // An inline kid cannot be looked up in kept_set, so its survival is worked out again.
            // The scratch selection starts with no visited fields and is thrown away, leaving
            // kept_list unchanged during the loop over it.
            FieldSelection inline_kid(doc, navigation.targets);
            inline_kid.kept_set = kept_set;
            inline_kid.widget_set = widget_set;
            carry = select_field_subtree(inline_kid, kid, 0);
          }
          if (carry) carried.push_back(copy(kid));
        }
        set_object_entry(output, o, "Kids", PDFObject::array(std::move(carried)));
      }

      auto on_page = widget_pages.find(field);
      if (on_page != widget_pages.end()) {
        set_object_entry(output, o, "P", PDFObject::reference(on_page->second, 0));
      } else {
        // Fields not placed on a page can still carry a P; it is pointed at the output page, or
        // dropped when that page is not in the output.
        const PDFObject* out = output.get(o);
        if (out && out->entries() && !dict_get(output.objects, *out->entries(), "P").is_null()) {
          const PDFObject* page = dict_lookup(*entries, "P");
          auto target = page && page->is_ref() ? navigation.targets.find(page->ref().num) : navigation.targets.end();
          if (target != navigation.targets.end())
            set_object_entry(output, o, "P", PDFObject::reference(target->second, 0));
          else
            remove_object_entry(output, o, "P");
        }
      }

      // Widgets of other sources on kept pages had their navigation remapped with their page.
      if ((s.primary && !s.actions_as_stored) || (!s.primary && on_page == widget_pages.end())) {
        // Works from the value stored in the source and overwrites the plain copy; a key whose
        // remapping yields nothing is removed.
        auto remap = [&](const char* key, auto&& how) {
          const PDFObject* v = dict_lookup(*entries, key);
          if (!v || doc.resolve(*v).is_null()) return;
          if (std::optional<PDFObject> remapped = how(*v))
            set_object_entry(output, o, key, std::move(*remapped));
          else
            remove_object_entry(output, o, key);
        };
        remap("Dest", [&](const PDFObject& v) { return remap_destination(nav, output, v); });
        remap("A", [&](const PDFObject& v) { return remap_action(nav, output, v, 0); });
        remap("AA", [&](const PDFObject& v) { return remap_action_dictionary(nav, output, v); });
      }

      const PDFObject* parent = dict_lookup(*entries, "Parent");
      // Only fields without a kept parent go on: they alone take form defaults and take part in
      // renaming.
      if (parent && parent->is_ref() && kept_set.count(parent->ref().num)) continue;
      const PDFObject* out = output.get(o);
      const Dict* out_entries = out ? out->entries() : nullptr;
      if (!out_entries) continue;
      if (!s.primary) {
        // The merged form has one DA and one Q, taken from the first source that has them. A later
        // source's own defaults are therefore written onto its top fields, unless these set the
        // key themselves.
        for (const char* key : {"DA", "Q"}) {
          if (!dict_get(output.objects, *out_entries, key).is_null()) continue;
          const PDFObject* v = dict_lookup(f, key);
          if (v && !doc.resolve(*v).is_null()) set_object_entry(output, o, key, copy(*v));
          out_entries = output.get(o)->entries();
        }
      }
      if (!dict_get(output.objects, *out_entries, "T").is_null()) named_roots.push_back(o);
    }

    std::vector<uint32_t> new_roots;
    for (const PDFObject& r : inline_roots) {
      PDFObject c = copy(r);
      bool named = c.entries() && !dict_get(output.objects, *c.entries(), "T").is_null();
      // An object of its own lets the field be renamed by number and listed by reference.
      uint32_t n = add_object(output, std::move(c)).ref().num;
      new_roots.push_back(n);
      if (named) named_roots.push_back(n);
    }

    // Top-level names: a later source's names that earlier sources took get "_k".
    std::set<std::string> own;
    std::vector<std::pair<uint32_t, std::string>> named;
    for (uint32_t r : named_roots) {
      if (std::optional<std::string> name = field_partial_name(output, r)) {
        own.insert(*name);
        named.emplace_back(r, std::move(*name));
      }
    }
    if (have_fields) {
      std::map<std::string, std::string> replaced;
      for (const auto& [r, name] : named) {
        if (!used_names.count(name)) continue;
        // Roots that share a name within one source share the replacement too, so they still carry
        // the same name.
        auto it = replaced.find(name);
        if (it == replaced.end()) {
          std::string fresh;
          // A candidate must be free among earlier sources and in this source. With a and a_2 used
          // and a_3 among this source's own names, a becomes a_4.
          for (uint64_t k = 2;; ++k) {
            fresh = name + "_" + std::to_string(k);
            if (!used_names.count(fresh) && !own.count(fresh)) break;
          }
          own.insert(fresh);
          it = replaced.emplace(name, std::move(fresh)).first;
        }
        set_object_entry(output, r, "T", new_text_string(it->second, true));
      }
    }
    // Added only after the renaming; otherwise the source's names would clash with themselves.
    used_names.insert(own.begin(), own.end());

    bool appended = false;
    for (uint32_t r : roots) {
      auto c = copied.find(r);
      if (c == copied.end()) continue;  // not a dictionary: nothing to list
      fields.push_back(PDFObject::reference(c->second, 0));
      appended = true;
    }
    for (uint32_t n : new_roots) {
      fields.push_back(PDFObject::reference(n, 0));
      appended = true;
    }
    if (appended || !named_roots.empty()) have_fields = true;

    const PDFObject& co = dict_get(doc.objects, f, "CO");
    // Calculation orders are joined in source order, without the entries whose fields did not
    // survive.
    if (co.is_array()) {
      for (const PDFObject& e : co.array_items())
        if (e.is_ref() && kept_set.count(e.ref().num)) calculation_order.push_back(copy(e));
    }

    if (const Dict* dr = dict_get(doc.objects, f, "DR").entries()) {
      for (const DictEntry& e : *dr) {
        const PDFObject& v = doc.resolve(e.value);
        if (v.is_dict()) {
          // A resource name an earlier source put into the category keeps that source's resource.
          Dict category;
          const PDFObject* existing = dict_lookup(resources, e.key);
          if (existing && existing->is_dict()) category = existing->dict_entries();
          for (const DictEntry& r : v.dict_entries()) {
            if (dict_lookup(category, r.key)) continue;
            category.push_back(DictEntry{r.key, copy(r.value)});
            // Set only when something is really added, so a DR made up of empty categories is not
            // written.
            resources_used = true;
          }
          dict_set(resources, e.key, PDFObject::dictionary(std::move(category)));
        } else if (!dict_lookup(resources, e.key)) {
          // Values other than dictionaries cannot be merged name by name, so the first source's
          // value is taken whole.
          dict_set(resources, e.key, copy(e.value));
          resources_used = true;
        }
      }
    }

    auto first_wins = [&](const char* key, std::optional<PDFObject>& slot) {
      const PDFObject* v = dict_lookup(f, key);
      // An entry that resolves to null does not take the slot, so a later source can still fill
      // it.
      if (!slot && v && !doc.resolve(*v).is_null()) slot = copy(*v);
    };
    first_wins("DA", da);
    first_wins("Q", q);
    const PDFObject& needs = dict_get(doc.objects, f, "NeedAppearances");
    if (needs.is_bool() && needs.bool_value()) need_appearances = true;
    const PDFObject& flags = dict_get(doc.objects, f, "SigFlags");
    // Bits are united over the sources: 1 and 2 give 3.
    if (flags.is_integer()) sig_flags |= static_cast<uint64_t>(flags.int_value());
  }

  // Without fields the other collected entries are dropped as well, unless the primary's empty
  // form is to be kept.
  if (fields.empty() && !keep_empty_form) return std::nullopt;
  Dict out;
  out.push_back(DictEntry{"Fields", PDFObject::array(std::move(fields))});
  if (resources_used) out.push_back(DictEntry{"DR", PDFObject::dictionary(std::move(resources))});
  if (da) out.push_back(DictEntry{"DA", std::move(*da)});
  if (q) out.push_back(DictEntry{"Q", std::move(*q)});
  if (need_appearances) out.push_back(DictEntry{"NeedAppearances", PDFObject::boolean(true)});
  if (sig_flags != 0) out.push_back(DictEntry{"SigFlags", PDFObject::integer(static_cast<int64_t>(sig_flags))});
  if (!calculation_order.empty()) out.push_back(DictEntry{"CO", PDFObject::array(std::move(calculation_order))});
  return out;
}

}  // namespace tarvik
