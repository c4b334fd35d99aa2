/*
 * Runs the later clean-up passes over the object table and the catalog: graphics-state flags, font
 * descriptors, sampled functions, the omissions notice and the final removal of document metadata.
 * The passes walk the document first and collect object numbers, then edit by number, so that no
 * edit happens under a running iterator. Removals that may touch shared data are first put to
 * check_ancillary_removal as edges, with a boundary test for values that stay. omissions_pass only
 * reads, so it has to run while the entries that remove_final_metadata takes are still there.
 */
#include "redaction/cleanup_final.h"

#include <map>
#include <set>
#include <utility>

#include "filters/filters.h"
#include "page/page.h"
#include "redaction/ancillary.h"

namespace tarvik::redaction {
namespace {

// Bounds of tree_leaves. 10,000 nodes are still accepted, and the root has depth 0, so 64 levels
// of Kids below it are read.
constexpr size_t kMaxTreeNodes = 10000;
constexpr size_t kMaxTreeDepth = 64;
// Compared with the size of the object table before the descriptor walks start, not with a running
// count.
constexpr size_t kMaxDescriptorVisits = 500000;

CodedFailure unsupported(const char* message) { return CodedFailure(FailureCode::Unsupported, message); }

// True for a page or a page-tree node. Type is read as stored, without following a reference, so a
// Type kept in an object of its own does not count.
bool is_page(const PDFObject& value) {
  const Dict* d = value.is_dict() ? value.entries() : nullptr;
  if (!d) return false;
  const PDFObject* type = dict_lookup(*d, "Type");
  return type && (type->is_name("Page") || type->is_name("Pages"));
}

// The numbers of objects whose dictionary (or stream dictionary) satisfies `test`.
template <class Test>
std::vector<uint32_t> objects_where(const PDFDocument& doc, Test test) {
  // Numbers are returned rather than pointers, so that the caller can edit the table after the
  // walk. Objects without a dictionary never reach `test`.
  std::vector<uint32_t> out;
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (d && test(*d, entry.object)) out.push_back(number);
  }
  return out;
}

// Empty when Root is missing, direct, dangling or no dictionary. Both callers then report success
// and change nothing, because they edit the catalog by its number.
std::optional<uint32_t> catalog_number(const PDFDocument& doc) {
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  if (!root || !root->is_ref() || !doc.get(root->ref().num) || !doc.get(root->ref().num)->is_dict())
    return std::nullopt;
  return root->ref().num;
}

// The leaves (name or number tree) with their values, from a tree's root; false past the
// node bound, the depth or a repeated node.
bool tree_leaves(const PDFDocument& doc, const PDFObject& root, const char* leaf_key,
                 std::vector<std::pair<const PDFObject*, const PDFObject*>>& leaves, std::vector<uint32_t>* nodes_out,
                 std::vector<const Dict*>* direct_out) {
  // Depth-first with an explicit stack, so a deep tree costs no call stack. The last kid comes off
  // first, hence leaves of later kids stand before those of earlier ones. The leaves are pointers
  // into the document, or into `root` itself when that is direct, and must be used before either
  // is edited.
  std::vector<std::pair<const PDFObject*, size_t>> work{{&root, 0}};
  std::set<uint32_t> met;
  size_t nodes = 0;
  while (!work.empty()) {
    auto [stored, depth] = work.back();
    work.pop_back();
    if (++nodes > kMaxTreeNodes || depth > kMaxTreeDepth) return false;
    // A node reached twice through references is refused, not skipped; this also ends loops.
    // Direct nodes have no number and are held only by the node and depth bounds.
    if (stored->is_ref() && !met.insert(stored->ref().num).second) return false;
    const PDFObject& node = doc.resolve(*stored);
    // A kid that is no dictionary has already counted against the node bound, but adds no leaves.
    if (!node.is_dict()) continue;
    if (stored->is_ref() && nodes_out) nodes_out->push_back(stored->ref().num);
    if (!stored->is_ref() && direct_out) direct_out->push_back(&node.dict_entries());
    const PDFObject& items = dict_get(doc.objects, node.dict_entries(), leaf_key);
    if (items.is_array()) {
      const Array& a = items.array_items();
      // Items alternate between key and value. An odd last item has no partner and is left out:
      // five items give the pairs (0,1) and (2,3).
      for (size_t i = 0; i + 1 < a.size(); i += 2) leaves.emplace_back(&a[i], &a[i + 1]);
    }
    const PDFObject& kids = dict_get(doc.objects, node.dict_entries(), "Kids");
    if (kids.is_array())
      for (const PDFObject& kid : kids.array_items()) work.emplace_back(&kid, depth + 1);
  }
  return true;
}

}  // namespace

// Gathers the numbers of indirect ExtGState dictionaries first and edits them afterwards. The set
// makes sure that a state shared by many resource dictionaries is handled once.
CodedStatus producer_flags_pass(PDFDocument& doc, std::vector<std::string>& notices) {
  // Every ExtGState dictionary: the values of ExtGState entries of resources.
  std::set<uint32_t> states;
  std::vector<std::pair<uint32_t, std::string>> direct;  // resource object, state name
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d) continue;
    // Each object is itself tried as a resource dictionary, which covers indirect Resources.
    // Direct Resources and DR values have no number and would be missed by the outer loop, so they
    // are added here; indirect ones get their own turn.
    std::vector<const Dict*> resources{d};
    for (const char* key : {"Resources", "DR"}) {
      const PDFObject& r = dict_get(doc.objects, *d, key);
      if (r.is_dict() && !dict_lookup(*d, key)->is_ref()) resources.push_back(&r.dict_entries());
    }
    for (const Dict* r : resources) {
      const PDFObject* gs = dict_lookup(*r, "ExtGState");
      if (!gs) continue;
      const PDFObject& dict = doc.resolve(*gs);
      if (!dict.is_dict()) continue;
      for (const DictEntry& e : dict.dict_entries()) {
        if (e.value.is_ref()) states.insert(e.value.ref().num);
      }
    }
  }
  bool changed = false;
  for (uint32_t number : states) {
    const PDFObject* state = doc.get(number);
    if (!state || !state->is_dict()) continue;
    // Only a boolean counts as the flag; an entry of another type stays.
    const PDFObject& flag = dict_get(doc.objects, state->dict_entries(), "AAPL:AA");
    if (flag.is_bool()) {
      remove_object_entry(doc, number, "AAPL:AA");
      changed = true;
    }
    // The state is fetched again by number, since the removal above may have changed what `state`
    // points to.
    const PDFObject* ht = dict_lookup(doc.get(number)->dict_entries(), "HT");
    const PDFObject& screen = ht ? doc.resolve(*ht) : NULL_PDF_OBJECT;
    const Dict* sd = screen.entries();
    if (sd && dict_get(doc.objects, *sd, "HalftoneType").is_integer() &&
        dict_get(doc.objects, *sd, "HalftoneType").int_value() == 1) {
      RemovalEdge edge;
      edge.parent = doc.get(number);
      edge.key = "HT";
      // A spot function given by name and the transfer function Identity are predefined names, not
      // data of this halftone, so the check may stop there. Everything else below HT is left for
      // the check to judge.
      auto boundary = [&](std::string_view key, const PDFObject&, const PDFObject& value) {
        if (value.is_dict() && dict_get(doc.objects, value.dict_entries(), "Type").is_name("Halftone")) return false;
        return (key == "SpotFunction" && value.is_name()) || (key == "TransferFunction" && value.is_name("Identity"));
      };
      // Comes before the removal, so a refused halftone is still in its state when the pass
      // returns the failure.
      TARVIK_TRY(check_ancillary_removal(doc, {edge}, boundary));
      remove_object_entry(doc, number, "HT");
      changed = true;
    }
  }
  if (changed) notices.push_back(kProducerFlags);
  return {};
}

// Two walks: the first finds the descriptors whose fonts bring their own outlines, the second
// edits descriptors. CIDSet goes from both kinds. FontFamily goes only from the outlined ones,
// because a viewer may need it to pick a substitute for a font that is not embedded; CharSet
// follows the same rule.
CodedStatus font_descriptor_pass(PDFDocument& doc, std::vector<std::string>& notices) {
  if (doc.objects.size() > kMaxDescriptorVisits)
    return fail(unsupported("This PDF has an unsupported font metadata hierarchy."));
  bool families = false, cid_sets = false;
  // Descriptors of fonts with their own outlines: the embedded programs, or Type 3.
  std::set<uint32_t> outlined;
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.is_dict() ? entry.object.entries() : nullptr;
    if (!d || !dict_get(doc.objects, *d, "Type").is_name("Font")) continue;
    const PDFObject* descriptor = dict_lookup(*d, "FontDescriptor");
    if (!descriptor || !descriptor->is_ref()) continue;
    const PDFObject& fd = doc.resolve(*descriptor);
    // The glyphs of a Type 3 font are content streams in the document, so it needs no font file to
    // count as outlined.
    bool own = dict_get(doc.objects, *d, "Subtype").is_name("Type3");
    if (fd.is_dict())
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) own = own || dict_lookup(fd.dict_entries(), key);
    // One qualifying font is enough when several fonts share a descriptor.
    if (own) outlined.insert(descriptor->ref().num);
  }
  std::vector<uint32_t> descriptors = objects_where(doc, [&](const Dict& d, const PDFObject& o) {
    return o.is_dict() && dict_get(doc.objects, d, "Type").is_name("FontDescriptor");
  });
  for (uint32_t number : descriptors) {
    // `d` and the edges point into the document; once the removals below begin, only `keys` and
    // `number` are used.
    const Dict& d = doc.get(number)->dict_entries();
    std::vector<RemovalEdge> edges;
    std::vector<std::string> keys;
    std::vector<std::string> candidates{"CIDSet"};
    if (outlined.count(number)) {
      candidates.push_back("FontFamily");
      candidates.push_back("CharSet");
    }
    for (const std::string& key : candidates) {
      if (!dict_lookup(d, key)) continue;
      keys.push_back(key);
      RemovalEdge edge;
      edge.parent = doc.get(number);
      edge.key = key;
      edges.push_back(std::move(edge));
    }
    if (keys.empty()) continue;
    CodedStatus checked = check_ancillary_removal(doc, edges, nullptr);
    if (!checked.ok()) {
      // The general hierarchy message is replaced by one that speaks of fonts; other failures pass
      // through unchanged.
      if (checked.error().message == kAncillaryHierarchy)
        return fail(unsupported("This PDF has an unsupported font metadata hierarchy."));
      return checked;
    }
    // CIDSet has a notice of its own, while FontFamily and CharSet share one.
    for (const std::string& key : keys) {
      remove_object_entry(doc, number, key);
      (key == "CIDSet" ? cid_sets : families) = true;
    }
  }
  if (families) notices.push_back(kFontFamilies);
  if (cid_sets) notices.push_back(kCidSets);
  return {};
}

// Works in two sieves. The first takes filtered streams of FunctionType 0 without DecodeParms, the
// second those with one input whose decoded length agrees exactly with the dictionary. A stream
// that fails either sieve stays as it is and does not fail the pass.
CodedStatus sampled_functions_pass(PDFDocument& doc, std::vector<std::string>& notices) {
  static const std::set<std::string> kKeys = {"FunctionType", "Domain", "Range",  "Size",   "BitsPerSample",
                                              "Order",        "Encode", "Decode", "Length", "Filter"};
  std::vector<uint32_t> candidates;
  for (const auto& [number, entry] : doc.objects) {
    if (!entry.object.is_stream()) continue;
    const Dict& d = entry.object.stream_value().dict;
    const PDFObject& type = dict_get(doc.objects, d, "FunctionType");
    if (!type.is_integer() || type.int_value() != 0 || !dict_lookup(d, "Filter") || dict_lookup(d, "DecodeParms"))
      continue;
    bool plain = true;
    // A single key outside the list rules the stream out, as the pass cannot tell what that key
    // means for the samples.
    for (const DictEntry& e : d) plain = plain && kKeys.count(e.key) > 0;
    if (plain) candidates.push_back(number);
  }
  bool changed = false;
  for (uint32_t number : candidates) {
    const PDFObject* stream = doc.get(number);
    const Dict& d = stream->stream_value().dict;
    const PDFObject& domain = dict_get(doc.objects, d, "Domain");
    const PDFObject& range = dict_get(doc.objects, d, "Range");
    const PDFObject& size = dict_get(doc.objects, d, "Size");
    const PDFObject& bits = dict_get(doc.objects, d, "BitsPerSample");
    // One input means two Domain numbers and one Size. Range holds a pair for each output, so its
    // length must be even and not zero.
    if (!domain.is_array() || domain.array_items().size() != 2 || !range.is_array() || range.array_items().empty() ||
        range.array_items().size() % 2 || !size.is_array() || size.array_items().size() != 1 || !bits.is_integer())
      continue;
    int64_t b = bits.int_value();
    if (b != 1 && b != 2 && b != 4 && b != 8 && b != 12 && b != 16 && b != 24 && b != 32) continue;
    const PDFObject& samples = doc.resolve(size.array_items()[0]);
    // The sample count is capped before it is multiplied, which keeps the product below from
    // growing out of range.
    if (!samples.is_integer() || samples.int_value() < 1 || samples.int_value() > 16777216) continue;
    uint64_t outputs = range.array_items().size() / 2;
    // Total bits rounded up to whole bytes. 256 samples of 3 outputs at 8 bits give (6144 + 7) / 8
    // = 768; 3 samples of 1 output at 4 bits give (12 + 7) / 8 = 2.
    uint64_t expected = (uint64_t(samples.int_value()) * outputs * uint64_t(b) + 7) / 8;
    if (expected > 16777216) continue;
    auto data = decoded_stream_data(doc, *stream);
    if (!data.ok() || data->size() != expected) continue;
    // Copied because `d` lies inside the object that is about to be replaced. Filter and Length
    // describe the encoded bytes and would be wrong for the plain samples.
    Dict dict = d;
    dict_remove(dict, "Filter");
    dict_remove(dict, "Length");
    insert_object(doc, number, PDFObject::stream(std::move(dict), StreamData(std::move(data).value())));
    changed = true;
  }
  if (changed) notices.push_back(kSampledFunctions);
  return {};
}

// Builds one sentence from the entries present, without changing the document. Info and Outlines
// alone give "The redacted copy omits document information, bookmarks."; when no part is found, no
// notice is added.
CodedStatus omissions_pass(const PDFDocument& doc, std::vector<std::string>& notices) {
  const Dict* catalog = catalog_dict(doc);
  if (!catalog) return {};
  std::vector<std::string> parts;
  if (dict_lookup(doc.trailer, "Info") || dict_lookup(*catalog, "Info")) parts.push_back("document information");
  if (dict_lookup(*catalog, "Outlines")) parts.push_back("bookmarks");
  const PDFObject& names = dict_get(doc.objects, *catalog, "Names");
  if (dict_lookup(*catalog, "Dests") || (names.is_dict() && dict_lookup(names.dict_entries(), "Dests")))
    parts.push_back("named-destination labels");
  if (const PDFObject* labels = dict_lookup(*catalog, "PageLabels")) {
    std::vector<std::pair<const PDFObject*, const PDFObject*>> leaves;
    // The label tree is read under the same bounds as in remove_page_label_prefixes, so a tree
    // that the removal would refuse already fails here.
    if (!tree_leaves(doc, *labels, "Nums", leaves, nullptr, nullptr))
      return fail(unsupported("This PDF has too many page-label references to remove safely."));
    for (const auto& [key, value] : leaves) {
      const PDFObject& label = doc.resolve(*value);
      if (label.is_dict() && dict_lookup(label.dict_entries(), "P")) {
        parts.push_back("page-label prefixes");
        break;
      }
    }
  }
  bool thumbs = false, pieces = false;
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d) continue;
    thumbs = thumbs || dict_lookup(*d, "Thumb");
    pieces = pieces || dict_lookup(*d, "PieceInfo");
  }
  if (thumbs) parts.push_back("page thumbnails");
  if (pieces) parts.push_back("private editing data");
  if (parts.empty()) return {};
  std::string notice = "The redacted copy omits ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) notice += ", ";
    notice += parts[i];
  }
  notice += ".";
  notices.push_back(std::move(notice));
  return {};
}

// Labels that are objects of their own lose P by number. Direct labels have no number and are
// reached through the Nums array of the node that holds them. Only P goes; the rest of a label
// stays.
CodedStatus remove_page_label_prefixes(PDFDocument& doc) {
  auto catalog = catalog_number(doc);
  if (!catalog) return {};
  if (const PDFObject* labels = dict_lookup(doc.get(*catalog)->dict_entries(), "PageLabels")) {
    std::vector<std::pair<const PDFObject*, const PDFObject*>> leaves;
    // When the tree root is direct, the leaves point into this copy, so it has to outlive them.
    PDFObject copy = *labels;
    if (!tree_leaves(doc, copy, "Nums", leaves, nullptr, nullptr))
      return fail(unsupported("This PDF has an unsupported page-label tree."));
    // Gathered before any removal, because `leaves` points into the objects that the removals
    // edit.
    std::vector<uint32_t> with_prefix;
    bool direct = false;
    for (const auto& [key, value] : leaves) {
      if (value->is_ref()) {
        const PDFObject* label = doc.get(value->ref().num);
        if (label && label->is_dict() && dict_lookup(label->dict_entries(), "P"))
          with_prefix.push_back(value->ref().num);
      } else if (value->is_dict() && dict_lookup(value->dict_entries(), "P")) {
        direct = true;
      }
    }
    for (uint32_t n : with_prefix) remove_object_entry(doc, n, "P");
    if (direct) {
      // Direct label dictionaries live in the tree's nodes: those nodes are rewritten.
      std::vector<uint32_t> nodes;
      std::vector<std::pair<const PDFObject*, const PDFObject*>> again;
      // Walked again for the node numbers, since the removals above may have invalidated the first
      // pointers. The structure has not changed, so the tree that met the bounds above meets them
      // here.
      tree_leaves(doc, *dict_lookup(doc.get(*catalog)->dict_entries(), "PageLabels"), "Nums", again, &nodes, nullptr);
      // Values stand at the odd places: in an array of four items, labels are looked for at 1 and
      // 3.
      auto strip = [](PDFObject& nums) {
        if (!nums.is_array()) return;
        for (size_t i = 1; i < nums.array_items().size(); i += 2)
          if (Dict* d = nums.array_items()[i].is_dict() ? nums.array_items()[i].entries() : nullptr)
            dict_remove(*d, "P");
      };
      for (uint32_t n : nodes) {
        PDFObject* node = get_object_mut(doc, n);
        if (!node || !node->entries()) continue;
        for (DictEntry& e : *node->entries())
          if (e.key == "Nums") strip(e.value);
      }
      // A root stored directly in the catalog is not among `nodes`, so it is reached through the
      // catalog's own entry.
      PDFObject* cat = get_object_mut(doc, *catalog);
      for (DictEntry& e : *cat->entries()) {
        if (e.key != "PageLabels" || !e.value.is_dict()) continue;
        for (DictEntry& k : *e.value.entries())
          if (k.key == "Nums") strip(k.value);
      }
    }
  }
  return {};
}

// The order matters. Names are replaced by explicit destinations while the Names and Dests tables
// still exist; then the tables go with the other catalog entries, then label prefixes, then
// entries of single objects, and last the Resources that page-tree nodes hold for nobody.
CodedStatus remove_final_metadata(PDFDocument& doc) {
  auto catalog = catalog_number(doc);
  if (!catalog) return {};
  // Named destinations: every name an annotation or the open action uses, made explicit.
  std::map<std::string, PDFObject> named;
  // The tables are read on the first name met, and once only; a document without named uses never
  // walks its name tree here.
  bool names_read = false;
  auto read_names = [&]() -> CodedStatus {
    names_read = true;
    const Dict& c = doc.get(*catalog)->dict_entries();
    const PDFObject& names = dict_get(doc.objects, c, "Names");
    if (names.is_dict()) {
      if (const PDFObject* dests = dict_lookup(names.dict_entries(), "Dests")) {
        std::vector<std::pair<const PDFObject*, const PDFObject*>> leaves;
        if (!tree_leaves(doc, *dests, "Names", leaves, nullptr, nullptr))
          return fail(unsupported("This PDF has an unsupported named-destination tree."));
        for (const auto& [key, value] : leaves) {
          const PDFObject& k = doc.resolve(*key);
          // The map owns its values, so they survive later edits. emplace keeps the first value
          // for a name: the name tree is read before the older Dests dictionary and wins when both
          // define it.
          if (k.is_string()) named.emplace(k.string_bytes(), doc.resolve(*value));
        }
      }
    }
    const PDFObject& old = dict_get(doc.objects, c, "Dests");
    if (old.is_dict())
      for (const DictEntry& e : old.dict_entries()) named.emplace(e.key, doc.resolve(e.value));
    return {};
  };
  // The explicit destination for a name; none for an unknown name.
  auto explicit_of = [&](const PDFObject& name) -> CodedResult<std::optional<PDFObject>> {
    if (!names_read) TARVIK_TRY(read_names());
    std::string key = name.is_string() ? name.string_bytes() : name.name_bytes();
    auto it = named.find(key);
    // An unknown name is no failure: the callers remove the entry, as no table says where it
    // leads.
    if (it == named.end()) return std::optional<PDFObject>();
    const PDFObject& dest = it->second;
    // A destination is the array itself or a dictionary with the array under D. A known name that
    // yields no array, or an empty one, fails the removal.
    const PDFObject& array = dest.is_dict() ? dict_get(doc.objects, dest.dict_entries(), "D") : dest;
    if (!array.is_array() || array.array_items().empty())
      return fail(unsupported("This PDF has a named destination without a physical page target."));
    return std::optional<PDFObject>(array);
  };
  struct Use {
    uint32_t object;
    bool in_action;  // A/D rather than Dest
  };
  // Collected before the edits, which change the annotations being read. An annotation with names
  // in both Dest and its action gives two entries.
  std::vector<Use> uses;
  for (uint32_t page : collect_page_refs(doc)) {
    const PDFObject* p = doc.get(page);
    const PDFObject& annots = p && p->entries() ? dict_get(doc.objects, *p->entries(), "Annots") : NULL_PDF_OBJECT;
    if (!annots.is_array()) continue;
    for (const PDFObject& a : annots.array_items()) {
      if (!a.is_ref()) continue;
      const PDFObject* annot = doc.get(a.ref().num);
      if (!annot || !annot->is_dict()) continue;
      const PDFObject& dest = dict_get(doc.objects, annot->dict_entries(), "Dest");
      if (dest.is_name() || dest.is_string()) uses.push_back(Use{a.ref().num, false});
      const PDFObject& action = dict_get(doc.objects, annot->dict_entries(), "A");
      const PDFObject& d = action.is_dict() ? dict_get(doc.objects, action.dict_entries(), "D") : NULL_PDF_OBJECT;
      if (d.is_name() || d.is_string()) uses.push_back(Use{a.ref().num, true});
    }
  }
  for (const Use& use : uses) {
    const Dict& annot = doc.get(use.object)->dict_entries();
    if (!use.in_action) {
      TARVIK_ASSIGN(std::optional<PDFObject> dest, explicit_of(dict_get(doc.objects, annot, "Dest")));
      if (dest) {
        set_object_entry(doc, use.object, "Dest", *dest);
      } else {
        remove_object_entry(doc, use.object, "Dest");
      }
      continue;
    }
    const PDFObject* stored = dict_lookup(annot, "A");
    PDFObject action = doc.resolve(*stored);
    TARVIK_ASSIGN(std::optional<PDFObject> dest, explicit_of(dict_get(doc.objects, action.dict_entries(), "D")));
    if (dest) {
      dict_set(action.dict_entries(), "D", *dest);
    } else {
      dict_remove(action.dict_entries(), "D");
    }
    // An action with an object of its own is replaced under the same number, which keeps
    // references to it valid; a direct one is put back into the annotation.
    if (stored->is_ref()) {
      insert_object(doc, stored->ref().num, std::move(action));
    } else {
      set_object_entry(doc, use.object, "A", std::move(action));
    }
  }
  {
    const PDFObject& open = dict_get(doc.objects, doc.get(*catalog)->dict_entries(), "OpenAction");
    if (open.is_name() || open.is_string()) {
      TARVIK_ASSIGN(std::optional<PDFObject> dest, explicit_of(open));
      if (dest) {
        set_object_entry(doc, *catalog, "OpenAction", *dest);
      } else {
        remove_object_entry(doc, *catalog, "OpenAction");
      }
    }
  }
  // Then the document-level data.
  std::vector<RemovalEdge> edges;
  std::vector<std::string> catalog_keys;
  // PageLabels is not in the list: the labels stay and lose only their prefixes further down.
  for (const char* key : {"Info", "Metadata", "Outlines", "Names", "Dests"}) {
    if (!dict_lookup(doc.get(*catalog)->dict_entries(), key)) continue;
    catalog_keys.push_back(key);
    RemovalEdge edge;
    edge.parent = doc.get(*catalog);
    edge.key = key;
    edges.push_back(std::move(edge));
  }
  // An edge needs an object as its parent, and the trailer is a bare dictionary. Info therefore
  // moves into `holder` for the check, and `holder` must live until the check is done.
  Dict taken;
  if (const PDFObject* info = dict_lookup(doc.trailer, "Info")) {
    dict_set(taken, "Info", *info);
    dict_remove(doc.trailer, "Info");
  }
  PDFObject holder = PDFObject::dictionary(taken);
  if (!taken.empty()) {
    RemovalEdge edge;
    edge.parent = &holder;
    edge.key = "Info";
    edges.push_back(std::move(edge));
  }
  // Outlines and destinations lead to pages, which stay. The listed names are the PDF format's
  // ways to fit a page in the window and carry no data of the document.
  auto boundary = [&](std::string_view, const PDFObject&, const PDFObject& value) {
    if (is_page(value)) return true;
    return value.is_name() &&
           (value.is_name("XYZ") || value.is_name("Fit") || value.is_name("FitH") || value.is_name("FitV") ||
            value.is_name("FitR") || value.is_name("FitB") || value.is_name("FitBH") || value.is_name("FitBV"));
  };
  CodedStatus checked = check_ancillary_removal(doc, edges, boundary);
  if (!checked.ok()) {
    // Info left the trailer before the check, so a refusal puts it back.
    for (const DictEntry& e : taken) dict_set(doc.trailer, e.key, e.value);
    return checked;
  }
  for (const std::string& key : catalog_keys) remove_object_entry(doc, *catalog, key);
  // This mode asks the viewer to open the bookmark panel, and the bookmarks have just gone.
  if (dict_get(doc.objects, doc.get(*catalog)->dict_entries(), "PageMode").is_name("UseOutlines"))
    remove_object_entry(doc, *catalog, "PageMode");
  TARVIK_TRY(remove_page_label_prefixes(doc));
  // Every object's Metadata, PieceInfo and Thumb, and the Title of property lists.
  std::vector<std::pair<uint32_t, std::string>> removals;
  for (const auto& [number, entry] : doc.objects) {
    const Dict* d = entry.object.entries();
    if (!d) continue;
    for (const char* key : {"Metadata", "PieceInfo", "Thumb"})
      if (dict_lookup(*d, key)) removals.emplace_back(number, key);
    const PDFObject& properties = dict_get(doc.objects, *d, "Properties");
    if (properties.is_dict() && dict_lookup(*d, "Properties")->is_ref())
      for (const DictEntry& e : properties.dict_entries())
        if (e.value.is_ref()) {
          const PDFObject* list = doc.get(e.value.ref().num);
          if (list && list->is_dict() && dict_lookup(list->dict_entries(), "Title"))
            removals.emplace_back(e.value.ref().num, "Title");
        }
  }
  for (const auto& [number, key] : removals) {
    // The same pair can be listed twice, for instance when two resource dictionaries share a
    // property list, so the entry is looked up again before each removal.
    const PDFObject* o = doc.get(number);
    if (o && o->entries() && dict_lookup(*o->entries(), key)) remove_object_entry(doc, number, key);
  }
  // Resources of intermediate page-tree nodes that no page inherits.
  std::vector<const PDFObject*> work;
  if (const PDFObject* pages = dict_lookup(doc.get(*catalog)->dict_entries(), "Pages")) work.push_back(pages);
  std::set<uint32_t> met;
  std::vector<uint32_t> unused;
  while (!work.empty()) {
    const PDFObject* node = work.back();
    work.pop_back();
    // A repeated node is skipped, which ends loops. Past 200,000 nodes the rest is skipped as
    // well, without a failure, and keeps its Resources.
    if (!node->is_ref() || !met.insert(node->ref().num).second || met.size() > 200000) continue;
    const PDFObject* value = doc.get(node->ref().num);
    if (!value || !value->is_dict() || !dict_get(doc.objects, value->dict_entries(), "Type").is_name("Pages")) continue;
    const PDFObject& kids = dict_get(doc.objects, value->dict_entries(), "Kids");
    bool inherited = false;
    if (kids.is_array()) {
      // A kid inherits when it (or, for a node, any page below it) has no Resources of its own;
      // a kid node is looked at in its own turn, so only pages decide here.
      for (const PDFObject& kid : kids.array_items()) {
        const PDFObject& k = doc.resolve(kid);
        if (!k.is_dict()) continue;
        if (dict_get(doc.objects, k.dict_entries(), "Type").is_name("Pages")) {
          // A kid node without Resources counts as inheriting even if its pages all have their
          // own, so this errs towards keeping. A kid node with Resources hides this node's from
          // everything below it.
          inherited = inherited || !dict_lookup(k.dict_entries(), "Resources");
          work.push_back(&kid);
        } else if (!dict_lookup(k.dict_entries(), "Resources")) {
          inherited = true;
        }
      }
    }
    if (!inherited && dict_lookup(value->dict_entries(), "Resources")) unused.push_back(node->ref().num);
  }
  for (uint32_t n : unused) remove_object_entry(doc, n, "Resources");
  return {};
}

}  // namespace tarvik::redaction
