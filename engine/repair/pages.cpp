// The page-tree rebuild of recovery: the pages the catalog's tree still reaches (with
// their inherited attributes), orphaned pages when the tree lost a node, one flat Pages
// root, and each page cleaned of references to content, resources and annotations that
// are gone.
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "page/page.h"
#include "parser/parser.h"
#include "repair/recovery_state.h"

namespace tarvik::repair {

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

constexpr std::string_view kInheritedKeys[] = {"MediaBox", "CropBox", "Rotate", "Resources"};
// Must equal the number of keys above, because values[k] in Inherited belongs to
// kInheritedKeys[k].
constexpr size_t kInheritedCount = 4;

// At most one value per inheritable key, as written.
struct Inherited {
  // An unset value means that no node on the way down gave the key. A value may itself be a
  // reference and is passed on as one.
  std::optional<PDFObject> values[kInheritedCount];
};

// Goes with a loss record that concerns a page, carrying the missing object's number as well as
// the page's position counted from 1.
JsonValue object_and_page(uint32_t object, uint64_t page) {
  JsonValue extra = JsonValue::object();
  extra.append("objectNumber", JsonValue(object));
  extra.append("pageNumber", JsonValue(page));
  return extra;
}

// Called for a Kids reference with no object behind it and for a page object that turns out not to
// be a usable dictionary.
void lose_node(RecoveryState& s, uint32_t n) {
  add_repair_loss(s.lost, "lost-page",
                  "Page or page-tree node " + num(n) + " was missing or truncated and could not be recovered.", n);
  add_repair_loss(s.repaired, "page-tree", "Removed missing page-tree reference " + num(n) + " 0 R from /Kids.", n);
}

// Depth first, in Kids order, on an explicit stack.
void walk_recovered_page_tree(RecoveryState& s, const PDFObject& start, bool& lost_node) {
  PDFDocument& doc = s.doc;
  // Numbers already reached. A Kids entry that leads back to an ancestor, or names a node twice,
  // is passed over, which is what ends the walk on a looping tree.
  std::set<uint32_t> visited;
  std::set<uint32_t> in_list;
  struct Item {
    PDFObject node;
    // Siblings share one set of inherited values. A node that adds or overrides a value makes its
    // own copy, so its siblings do not see the change.
    std::shared_ptr<const Inherited> inherited;
  };
  std::vector<Item> stack;
  stack.push_back({start, std::make_shared<const Inherited>()});
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    std::optional<uint32_t> number;
    if (item.node.is_ref()) {
      const uint32_t n = item.node.ref().num;
      if (!visited.insert(n).second) continue;
      // Besides the record, the caller learns through lost_node that the tree is incomplete, and
      // then searches for orphaned pages.
      if (!doc.objects.count(n)) {
        lose_node(s, n);
        lost_node = true;
        continue;
      }
      number = n;
    }
    const PDFObject& node = doc.resolve(item.node);
    const Dict* d = node.entries();
    if (!d) continue;
    std::shared_ptr<const Inherited> inherited = item.inherited;
    for (size_t k = 0; k < kInheritedCount; ++k) {
      const PDFObject* v = dict_lookup(*d, kInheritedKeys[k]);
      // A value that resolves to null counts as absent, so the ancestor's value stays in force.
      if (!v || doc.resolve(*v).is_null()) continue;
      auto changed = std::make_shared<Inherited>(*inherited);
      changed->values[k] = *v;
      inherited = std::move(changed);
    }
    const bool has_kids = dict_lookup(*d, "Kids") != nullptr;
    // Type Page decides on its own, even if Kids is present. Without that type, a node with no
    // Kids counts as a page if it has a MediaBox or Contents: << /MediaBox [0 0 200 200] >> is a
    // page, while << /Type /Pages /Kids [...] >> is walked further.
    const bool is_page = dict_get(doc.objects, *d, "Type").is_name("Page") ||
                         (!has_kids && (!dict_get(doc.objects, *d, "MediaBox").is_null() ||
                                        !dict_get(doc.objects, *d, "Contents").is_null()));
    if (!is_page) {
      if (!has_kids) continue;
      const PDFObject& kids = dict_get(doc.objects, *d, "Kids");
      if (!kids.is_array()) continue;
      const Array& items = kids.array_items();
      // Pushed last to first, because the stack hands back the latest entry first. For Kids [3 0 R
      // 5 0 R], 5 is pushed before 3, so 3 is visited first and the page order holds.
      for (size_t i = items.size(); i-- > 0;) stack.push_back({items[i], inherited});
      continue;
    }
    // A page written directly inside Kids has no object number. It cannot be listed in s.pages,
    // which holds numbers, and is skipped.
    if (!number || !in_list.insert(*number).second) continue;
    PDFObject* page = get_object_mut(doc, *number);
    if (!node.is_dict() || !page || !page->is_dict()) {
      // A page read as a stream (its dictionary ran into the next object's data), or an
      // object that only refers on to one, is no page any reader can use.
      lose_node(s, *number);
      lost_node = true;
      continue;
    }
    // Inherited values are written into the page itself, because rebuild_page_tree later hangs it
    // directly under one root and the nodes between are no longer its ancestors. A key already in
    // the page is not replaced.
    Dict& entries = page->dict_entries();
    for (size_t k = 0; k < kInheritedCount; ++k)
      if (inherited->values[k] && !dict_lookup(entries, kInheritedKeys[k]))
        dict_set(entries, std::string(kInheritedKeys[k]), *inherited->values[k]);
    s.pages.push_back(*number);
  }
}

bool is_stream_object(const PDFDocument& doc, uint32_t n) {
  const PDFObject* o = doc.get(n);
  return o && o->is_stream();
}

// Keeps the streams of a Contents array; a missing or non-stream reference is a lost
// record. Returns whether anything was dropped.
bool prune_contents_array(RecoveryState& s, const Array& items, Array& kept, uint64_t p) {
  // A dropped item that is no reference, such as null or a number, gets no loss record but still
  // sets the result. With 4 a stream and 9 missing, [4 0 R 9 0 R null] keeps [4 0 R], records the
  // loss of 9 and returns true.
  bool dropped = false;
  for (const PDFObject& item : items) {
    if (item.is_stream()) {
      kept.push_back(item);
      continue;
    }
    if (item.is_ref()) {
      const uint32_t c = item.ref().num;
      if (is_stream_object(s.doc, c)) {
        kept.push_back(item);
        continue;
      }
      add_repair_loss(s.lost, "lost-page-contents",
                      "Page " + num(p) + " content stream " + num(c) + " was missing or unreadable.",
                      object_and_page(c, p));
    }
    dropped = true;
  }
  return dropped;
}

// Here n is the page's object number and p its position counted from 1, used in messages. Pages
// without Contents are left as they are.
void clean_contents(RecoveryState& s, uint32_t n, uint64_t p) {
  PDFDocument& doc = s.doc;
  const PDFObject* contents = dict_lookup(*doc.get(n)->entries(), "Contents");
  if (!contents) return;
  if (contents->is_ref()) {
    const uint32_t c = contents->ref().num;
    const PDFObject* target = doc.get(c);
    if (target && target->is_stream()) return;
    // When the reference leads to an array, the pruned copy goes into the page as a direct array.
    // The array object stays unchanged for others that refer to it. If nothing was dropped, the
    // page keeps its reference.
    if (target && target->is_array()) {
      Array kept;
      if (prune_contents_array(s, target->array_items(), kept, p)) {
        set_object_entry(doc, n, "Contents", PDFObject::array(std::move(kept)));
        add_repair_loss(s.repaired, "page-contents",
                        "Pruned missing content stream references on page " + num(p) + ".");
      }
      return;
    }
    // Removing the entry ends the use of the contents pointer, which is why the number was copied
    // into c beforehand.
    remove_object_entry(doc, n, "Contents");
    add_repair_loss(s.lost, "lost-page-contents",
                    "Page " + num(p) + " content stream " + num(c) + " was missing or unreadable.",
                    object_and_page(c, p));
    add_repair_loss(s.repaired, "page-contents",
                    "Removed dangling /Contents reference " + num(c) + " 0 R on page " + num(p) + ".", c);
    return;
  }
  if (contents->is_array()) {
    Array kept;
    // The kept array may be empty. The page then has an empty Contents array, and the entry itself
    // stays.
    if (prune_contents_array(s, contents->array_items(), kept, p)) {
      set_object_entry(doc, n, "Contents", PDFObject::array(std::move(kept)));
      add_repair_loss(s.repaired, "page-contents", "Pruned missing content stream references on page " + num(p) + ".");
    }
    return;
  }
  // Anything else (a number, a name, a dictionary the damage left) is no content a reader
  // can use.
  if (!contents->is_stream()) {
    remove_object_entry(doc, n, "Contents");
    add_repair_loss(s.repaired, "page-contents", "Pruned missing content stream references on page " + num(p) + ".");
  }
}

constexpr std::string_view kResourceCategories[] = {"Font",    "XObject", "ExtGState", "ColorSpace",
                                                    "Pattern", "Shading", "Properties"};

void clean_resources(RecoveryState& s, uint32_t n, uint64_t p) {
  PDFDocument& doc = s.doc;
  PDFObject page_ref = PDFObject::reference(n, 0);
  // The lookup goes up through Parent, so the resources found may belong to the root and not to
  // the page. The last part of this function repeats the climb to write to the right node.
  const PDFObject& resources = doc.resolve(get_inheritable(doc.objects, page_ref, "Resources"));
  const Dict* rd = resources.entries();
  if (!rd) return;
  // Categories written directly in the resources are changed in this copy, while those held by
  // reference are changed in their own object. The copy is written back only if the first case
  // arose.
  Dict copy = *rd;
  bool copy_changed = false;
  for (std::string_view category : kResourceCategories) {
    const PDFObject* value = dict_lookup(copy, category);
    if (!value) continue;
    const Dict* cd = doc.resolve(*value).entries();
    if (!cd) continue;
    Dict pruned;
    bool lost_any = false;
    for (const DictEntry& e : *cd) {
      // An entry is dropped only when its reference has no object. Direct values, and references
      // to an object of an unexpected kind, stay.
      if (e.value.is_ref() && !doc.objects.count(e.value.ref().num)) {
        const uint32_t r = e.value.ref().num;
        const std::string name = utf8_of(e.key);
        add_repair_loss(s.lost, "lost-resource",
                        "Page " + num(p) + " resource /" + std::string(category) + " /" + name + " (object " + num(r) +
                            ") was missing or corrupted.",
                        object_and_page(r, p));
        add_repair_loss(s.repaired, "page-resources",
                        "Removed dangling resource /" + std::string(category) + " /" + name + " (" + num(r) +
                            " 0 R) on page " + num(p) + ".",
                        r);
        lost_any = true;
        continue;
      }
      pruned.push_back(e);
    }
    if (!lost_any) continue;
    // The category object is pruned in place, so other pages that share it see the result. A
    // missing font in a shared Font dictionary is therefore recorded for the first page that meets
    // it and not again for the next.
    if (value->is_ref()) {
      const uint32_t target = value->ref().num;
      PDFObject* o = get_object_mut(doc, target);
      if (o && o->entries()) {
        *o->entries() = std::move(pruned);
      } else if (o) {
        *o = PDFObject::dictionary(std::move(pruned));
      }
    } else {
      dict_set(copy, std::string(category), PDFObject::dictionary(std::move(pruned)));
      copy_changed = true;
    }
  }
  if (!copy_changed) return;
  // Into the first node on the way up that has a Resources entry.
  uint32_t at = n;
  // The set and the limit of 64 steps stop the climb if the Parent references form a loop or a
  // very long chain.
  std::set<uint32_t> seen;
  for (int step = 0; step < 64 && seen.insert(at).second; ++step) {
    const PDFObject* o = doc.get(at);
    const Dict* d = o ? o->entries() : nullptr;
    if (!d) return;
    if (dict_lookup(*d, "Resources")) {
      // The pruned copy is stored as a direct dictionary. If Resources was a reference, the object
      // it named is not touched, and other users of it keep their entry.
      set_object_entry(doc, at, "Resources", PDFObject::dictionary(std::move(copy)));
      return;
    }
    const PDFObject* parent = dict_lookup(*d, "Parent");
    if (!parent || !parent->is_ref()) return;
    at = parent->ref().num;
  }
}

void clean_annotations(RecoveryState& s, uint32_t n, uint64_t p) {
  PDFDocument& doc = s.doc;
  const PDFObject* annots = dict_lookup(*doc.get(n)->entries(), "Annots");
  if (!annots) return;
  // The whole array is missing, so the entry is removed. The number is copied first because the
  // removal takes away what annots points to.
  if (annots->is_ref() && !doc.objects.count(annots->ref().num)) {
    const uint32_t a = annots->ref().num;
    remove_object_entry(doc, n, "Annots");
    add_repair_loss(s.lost, "lost-annotations", "Page " + num(p) + " annotations array " + num(a) + " was missing.",
                    object_and_page(a, p));
    add_repair_loss(s.repaired, "page-annotations",
                    "Removed dangling /Annots reference " + num(a) + " 0 R on page " + num(p) + ".", a);
    return;
  }
  const PDFObject& list = doc.resolve(*annots);
  if (!list.is_array()) return;
  Array kept;
  bool lost_any = false;
  for (const PDFObject& item : list.array_items()) {
    if (item.is_ref() && !doc.objects.count(item.ref().num)) {
      const uint32_t a = item.ref().num;
      add_repair_loss(s.lost, "lost-annotation",
                      "Page " + num(p) + " annotation object " + num(a) + " was missing or lost.",
                      object_and_page(a, p));
      lost_any = true;
      continue;
    }
    // Items that resolve to neither a dictionary nor a stream are left out of the kept list
    // without a record. They disappear only if another item was missing: with 8 gone, [7 0 R 8 0 R
    // null] becomes [7 0 R], but [7 0 R null] stays as written.
    if (doc.resolve(item).is_dict_or_stream()) kept.push_back(item);
  }
  if (!lost_any) return;
  // Written into the page as a direct array, so an array object shared with another page is not
  // altered.
  set_object_entry(doc, n, "Annots", PDFObject::array(std::move(kept)));
  add_repair_loss(s.repaired, "page-annotations", "Pruned missing annotation references on page " + num(p) + ".");
}

// Tests the shape only: an array of four or more items passes, whatever the items are. The lookup
// includes ancestors, so a box on the new root counts.
bool has_valid_media_box(const PDFDocument& doc, uint32_t n) {
  const PDFObject& box = doc.resolve(get_inheritable(doc.objects, PDFObject::reference(n, 0), "MediaBox"));
  return box.is_array() && box.array_items().size() >= 4;
}

// Whether an Encrypt entry (a dictionary or a reference) stands in the first 4 MiB.
bool mentions_encryption(ByteView file) {
  const ByteView head = file.first(std::min<size_t>(file.size(), 4194304));
  size_t from = 0;
  while (auto p = find_bytes(head, "/Encrypt", from)) {
    // The next search begins one byte further on, so each turn makes progress even when the match
    // is rejected.
    from = *p + 1;
    // Reading starts after the 8 characters of the key. "/Encrypt 12 0 R" and "/Encrypt <<" count,
    // while "/EncryptMetadata true" does not, since what follows the 8 characters is neither a
    // dictionary nor a reference.
    Lexer lex(head.data(), head.size(), *p + 8);
    lex.skip_whitespace_and_comments();
    const size_t q = lex.pos();
    if (q + 1 < head.size() && head[q] == '<' && head[q + 1] == '<') return true;
    Token a = lex.next_token();
    Token b = lex.next_token();
    Token c = lex.next_token();
    if (a.kind == TokenKind::Number && b.kind == TokenKind::Number && c.is_keyword("R")) return true;
  }
  return false;
}

}  // namespace

EngineResult<void> rebuild_page_tree(RecoveryState& s) {
  PDFDocument& doc = s.doc;
  // Needs rebuild_objects to have run, which leaves a catalog number whose object is a dictionary.
  const uint32_t catalog = *s.catalog;
  // The tree walk.
  bool lost_node = false;
  {
    const PDFObject* pages = dict_lookup(*doc.get(catalog)->entries(), "Pages");
    if (pages) {
      // The start node is copied because the walk edits objects of the document, and the pointer
      // leads into one of them.
      PDFObject start = *pages;
      walk_recovered_page_tree(s, start, lost_node);
    }
  }
  // Orphans, only when the tree lost a node or gave no page: a page that an update
  // removed from a sound tree stays removed.
  if (lost_node || s.pages.empty()) {
    std::set<uint32_t> listed(s.pages.begin(), s.pages.end());
    for (const auto& [n, e] : doc.objects) {
      if (!e.object.is_dict() || listed.count(n)) continue;
      if (!dict_get(doc.objects, e.object.dict_entries(), "Type").is_name("Page")) continue;
      // Orphans follow the pages the tree gave, in the order of the object table. They were not
      // reached through the tree, so no inherited values were written into them.
      s.pages.push_back(n);
      add_repair_loss(s.repaired, "page-tree", "Re-attached orphaned Page object " + num(n) + " to the page tree.", n);
    }
  }
  // No pages.
  if (s.pages.empty()) {
    // Asked only when no page was found, to tell the user whether the file is locked or damaged.
    if (mentions_encryption(s.file))
      return fail(repair_error("ENCRYPTED_PDF",
                               "Password-protected or encrypted PDFs cannot be repaired without unlocking them first.",
                               JobErrorCode::UNSUPPORTED));
    return fail(
        repair_error("CORRUPT_PDF", "No recoverable pages were found in this damaged PDF.", JobErrorCode::DAMAGED));
  }
  // The Pages root.
  std::set<uint32_t> listed(s.pages.begin(), s.pages.end());
  // The old Pages object is used again only if it is a dictionary and not itself a listed page. If
  // the catalog's Pages pointed straight at page 3, using it as root would make page 3 its own
  // parent.
  std::optional<uint32_t> root;
  if (const PDFObject* pages = dict_lookup(*doc.get(catalog)->entries(), "Pages"); pages && pages->is_ref()) {
    const uint32_t r = pages->ref().num;
    const PDFObject* o = doc.get(r);
    if (o && o->is_dict() && !listed.count(r)) root = r;
  }
  if (root) {
    set_object_entry(doc, *root, "Type", PDFObject::name("Pages"));
  } else {
    Dict d;
    d.push_back({"Type", PDFObject::name("Pages")});
    root = add_object(doc, PDFObject::dictionary(std::move(d))).ref().num;
    add_repair_loss(s.repaired, "page-tree", "Rebuilt missing or damaged /Pages root dictionary.");
  }
  set_object_entry(doc, catalog, "Pages", PDFObject::reference(*root, 0));
  // The old Count must be read before the new one is written at the end. The value -1 stands for a
  // missing or non-numeric Count, and a real number is truncated, so 3.7 reads as 3.
  int64_t old_count = -1;
  {
    const PDFObject* c = dict_lookup(*doc.get(*root)->entries(), "Count");
    if (c) {
      const PDFObject& v = doc.resolve(*c);
      if (v.is_integer())
        old_count = v.int_value();
      else if (v.is_real())
        old_count = truncate_to_i64(v.real_value());
    }
  }
  // Each page.
  for (size_t i = 0; i < s.pages.size(); ++i) {
    const uint32_t n = s.pages[i];
    const uint64_t p = i + 1;
    set_object_entry(doc, n, "Type", PDFObject::name("Page"));
    // Parent is set before the steps below, whose lookups climb through it. They then see the page
    // and the new root, not the nodes of the old tree.
    set_object_entry(doc, n, "Parent", PDFObject::reference(*root, 0));
    if (!has_valid_media_box(doc, n)) {
      // The default box goes on the page itself, so it does not affect its siblings.
      set_object_entry(doc, n, "MediaBox", number_array_object({0, 0, 612, 792}));
      add_repair_loss(
          s.repaired, "page-geometry",
          "Page " + num(p) + " (object " + num(n) + ") had a missing or invalid /MediaBox; defaulted to [0 0 612 792].",
          n);
    }
    // The cleaning steps use p, the position in the final list, so they have to wait until orphans
    // have been added.
    clean_contents(s, n, p);
    clean_resources(s, n, p);
    clean_annotations(s, n, p);
  }
  // Kids and Count.
  const auto k = static_cast<int64_t>(s.pages.size());
  // With 7 pages, an old Count of 10 is recorded as updated and a negative one as restored. An old
  // Count from 0 to 7 is replaced without a record.
  if (old_count > k)
    add_repair_loss(
        s.repaired, "page-tree",
        "Updated /Pages /Count from " + std::to_string(old_count) + " to " + std::to_string(k) + " recoverable pages.");
  else if (old_count < 0)
    add_repair_loss(s.repaired, "page-tree", "Restored missing /Pages /Count (" + std::to_string(k) + ").");
  Array kids;
  kids.reserve(s.pages.size());
  for (uint32_t n : s.pages) kids.push_back(PDFObject::reference(n, 0));
  // Kids now lists the pages directly, in the order of s.pages, and Count matches its length. This
  // replaces the old Kids, so intermediate nodes are no longer reached from the root.
  set_object_entry(doc, *root, "Kids", PDFObject::array(std::move(kids)));
  set_object_entry(doc, *root, "Count", PDFObject::integer(k));
  return {};
}

}  // namespace tarvik::repair
