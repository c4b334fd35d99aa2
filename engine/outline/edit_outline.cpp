#include "outline/edit_outline.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "annotations/edit_guard.h"
#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "lib/limits.h"
#include "lib/utf8.h"
#include "outline/read_outline.h"
#include "page/page.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "editOutline";

constexpr const char* kRemoveOnce = "A bookmark can be removed only once.";
constexpr const char* kRenameOnce = "A bookmark can be renamed only once.";
constexpr const char* kRenameTitle = "Choose a non-empty bookmark title.";
constexpr const char* kAddTitleOrPage = "Choose a non-empty bookmark title and a page inside this PDF.";
constexpr const char* kSavedMismatch = "The saved outline does not match the edited tree.";

EngineError edit_error(std::string message, bool password_provided) {
  return job_error(JobErrorCode::UNSUPPORTED, kJob, std::move(message), password_provided);
}

std::string not_found(std::string_view id) { return "Bookmark " + std::string(id) + " cannot be found."; }

// Empty once Unicode white space is trimmed from both ends.
bool blank_title(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (!is_unicode_white_space(next_utf8(text, pos))) return false;
  return true;
}

std::string_view string_member(const JsonValue& object, std::string_view key) {
  const JsonValue& v = object.get(key);
  return v.is_string() ? std::string_view(v.as_string()) : std::string_view();
}

// The skeleton being edited. Every node's children come after it in `nodes`: the kept
// nodes are entered in pre-order, added ones are appended.
struct EditNode {
  uint32_t number = 0;
  bool open = true;
  std::vector<size_t> children;
};

struct EditTree {
  std::vector<EditNode> nodes;
  std::vector<size_t> top;
  std::unordered_map<uint32_t, size_t> index;  // object number to node: the known ids
};

// The skeleton without the subtrees whose root is in `remove`; `removed` receives every
// item cut, descendants included.
EditTree remove_outline_subtrees(const std::vector<OutlineNode>& top, const std::set<uint32_t>& remove,
                                 std::vector<uint32_t>& removed) {
  EditTree tree;
  constexpr size_t kTop = SIZE_MAX;
  struct Step {
    const OutlineNode* node;
    size_t parent;  // kTop at the top level
    bool cut;       // an ancestor was removed
  };
  std::vector<Step> stack;
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(Step{&*it, kTop, false});
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    const OutlineNode& node = *step.node;
    bool cut = step.cut || remove.count(node.object_number) > 0;
    size_t self = kTop;
    if (cut) {
      removed.push_back(node.object_number);
    } else {
      self = tree.nodes.size();
      tree.nodes.push_back(EditNode{node.object_number, node.open, {}});
      tree.index.emplace(node.object_number, self);
      (step.parent == kTop ? tree.top : tree.nodes[step.parent].children).push_back(self);
    }
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(Step{&*it, self, cut});
  }
  return tree;
}

PDFObject ref_to(uint32_t number) { return PDFObject::reference(number, 0); }

// Parent, Prev, Next, First, Last and Count of every node, from the skeleton; returns the
// top level's visible count (the root's Count).
int64_t write_outline_links(PDFDocument& doc, const EditTree& tree, uint32_t root) {
  const std::vector<EditNode>& nodes = tree.nodes;
  // Visible descendants, children before their parents.
  std::vector<int64_t> visible(nodes.size(), 0);
  for (size_t i = nodes.size(); i-- > 0;) {
    for (size_t c : nodes[i].children) visible[i] += nodes[c].open ? visible[c] + 1 : 1;
  }
  auto link_level = [&](const std::vector<size_t>& level, uint32_t parent) {
    for (size_t j = 0; j < level.size(); ++j) {
      uint32_t c = nodes[level[j]].number;
      set_object_entry(doc, c, "Parent", ref_to(parent));
      if (j > 0)
        set_object_entry(doc, c, "Prev", ref_to(nodes[level[j - 1]].number));
      else
        remove_object_entry(doc, c, "Prev");
      if (j + 1 < level.size())
        set_object_entry(doc, c, "Next", ref_to(nodes[level[j + 1]].number));
      else
        remove_object_entry(doc, c, "Next");
    }
  };
  link_level(tree.top, root);
  for (size_t i = 0; i < nodes.size(); ++i) {
    const EditNode& node = nodes[i];
    if (node.children.empty()) {
      remove_object_entry(doc, node.number, "First");
      remove_object_entry(doc, node.number, "Last");
      remove_object_entry(doc, node.number, "Count");
      continue;
    }
    link_level(node.children, node.number);
    set_object_entry(doc, node.number, "First", ref_to(nodes[node.children.front()].number));
    set_object_entry(doc, node.number, "Last", ref_to(nodes[node.children.back()].number));
    set_object_entry(doc, node.number, "Count", PDFObject::integer(node.open ? visible[i] : -visible[i]));
  }
  int64_t total = 0;
  for (size_t c : tree.top) total += nodes[c].open ? visible[c] + 1 : 1;
  return total;
}

// The existing outline root, when the catalog named it by reference and it is a
// dictionary (or stream).
std::optional<uint32_t> reusable_outlines_object(const PDFDocument& doc, const OutlineTree& tree) {
  if (!tree.outlines_is_reference) return std::nullopt;
  const PDFObject* root = doc.get(tree.outlines_object_number);
  if (!root || !root->entries()) return std::nullopt;
  return tree.outlines_object_number;
}

// Takes the removed bookmarks out of the document, and their titles stored as objects
// of their own that no kept bookmark shares: the write keeps unreachable objects, so
// their text would otherwise stay in the file. The catalog, the outline root and the
// pages stay whatever a hostile outline made of them.
void delete_removed_items(PDFDocument& doc, const std::vector<uint32_t>& removed, const EditTree& kept,
                          const OutlineTree& old_tree) {
  if (removed.empty()) return;
  std::unordered_set<uint32_t> keep;
  if (auto root = root_object_number(doc.trailer)) keep.insert(*root);
  if (old_tree.outlines_is_reference) keep.insert(old_tree.outlines_object_number);
  for (uint32_t page : collect_page_refs(doc)) keep.insert(page);
  auto title_object = [&](uint32_t number) -> std::optional<uint32_t> {
    const PDFObject* item = doc.get(number);
    const Dict* entries = item ? item->entries() : nullptr;
    const PDFObject* title = entries ? dict_lookup(*entries, "Title") : nullptr;
    if (!title || !title->is_ref()) return std::nullopt;
    return title->ref().num;
  };
  for (const EditNode& node : kept.nodes) {
    if (auto t = title_object(node.number)) keep.insert(*t);
  }
  std::vector<uint32_t> doomed;
  for (uint32_t number : removed) {
    if (keep.count(number)) continue;
    doomed.push_back(number);
    if (auto t = title_object(number)) {
      const PDFObject* title = doc.get(*t);
      if (title && title->is_string() && !keep.count(*t)) doomed.push_back(*t);
    }
  }
  for (uint32_t number : doomed) delete_object(doc, number);
}

JsonValue removed_record(const OutlineItem& item) {
  JsonValue r = JsonValue::object();
  r.append("id", JsonValue(item.id));
  r.append("action", JsonValue("removed"));
  r.append("title", JsonValue(item.title));
  return r;
}

JsonValue added_record(const OutlineItem& item) {
  JsonValue r = JsonValue::object();
  r.append("id", JsonValue(item.id));
  r.append("action", JsonValue("added"));
  r.append("title", JsonValue(item.title));
  if (item.page_known) r.append("pageNumber", JsonValue(static_cast<long long>(item.page_number)));
  r.append("parentId", item.parent_id ? JsonValue(*item.parent_id) : JsonValue());
  return r;
}

JsonValue renamed_record(const std::string& id, const std::string& previous, const std::string& title) {
  JsonValue r = JsonValue::object();
  r.append("id", JsonValue(id));
  r.append("action", JsonValue("renamed"));
  r.append("previousTitle", JsonValue(previous));
  r.append("title", JsonValue(title));
  return r;
}

// Ids of the edited document to those of the saved one, in every record but the removed.
void remap_change_ids(std::vector<JsonValue>& changes, const std::unordered_map<std::string, std::string>& ids) {
  auto remap = [&](JsonValue* value) {
    if (!value || !value->is_string()) return;
    if (auto it = ids.find(value->as_string()); it != ids.end()) *value = JsonValue(it->second);
  };
  for (JsonValue& change : changes) {
    const JsonValue& action = change.get("action");
    if (action.is_string() && action.as_string() == "removed") continue;
    remap(change.find("id"));
    remap(change.find("parentId"));
  }
}

}  // namespace

EngineResult<JobOutput> edit_outline(Bytes input, const JsonValue& options, const JobLimits& limits) {
  TARVIK_ASSIGN(JobInputCheck check, check_job_input(kJob, input.size(), options, limits.max_input_bytes));
  const bool given = check.password_provided;
  TARVIK_ASSIGN(JobDocument opened, open_job_document(std::make_shared<const Bytes>(std::move(input)), check.password,
                                                      kJob, limits.max_pages, given));
  PDFDocument& doc = opened.document;
  TARVIK_TRY(refuse_signed_or_certified_edit(doc, kJob, given));

  Result<OutlineTree, OutlineWalkFailure> read = read_outline_tree(doc);
  if (!read.ok()) return fail(outline_structure_error(kJob, read.error(), given));
  OutlineTree old_tree = std::move(read).value();
  TARVIK_ASSIGN(std::vector<OutlineItem> old_items, build_outline_items(doc, old_tree.nodes, kJob, given));

  // Removals: no id twice, then every id a bookmark's.
  std::vector<std::string> remove_ids;
  if (const JsonValue& remove = options.get("remove"); remove.is_array()) {
    for (const JsonValue& v : remove.items())
      if (v.is_string()) remove_ids.push_back(v.as_string());
  }
  {
    std::set<std::string_view> seen;
    for (const std::string& id : remove_ids)
      if (!seen.insert(id).second) return fail(edit_error(kRemoveOnce, given));
  }
  std::set<uint32_t> remove_set;
  for (const std::string& id : remove_ids) {
    std::optional<uint32_t> number = outline_id_number(id);
    if (!number || !old_tree.visited.count(*number)) return fail(edit_error(not_found(id), given));
    remove_set.insert(*number);
  }
  std::vector<uint32_t> removed;
  EditTree tree = remove_outline_subtrees(old_tree.nodes, remove_set, removed);

  // Renames, against the bookmarks left.
  std::vector<std::pair<uint32_t, std::string>> renames;
  if (const JsonValue& rename = options.get("rename"); rename.is_array()) {
    std::set<uint32_t> accepted;
    for (const JsonValue& entry : rename.items()) {
      std::string_view id = string_member(entry, "id");
      std::optional<uint32_t> number = outline_id_number(id);
      if (!number || !tree.index.count(*number)) return fail(edit_error(not_found(id), given));
      if (!accepted.insert(*number).second) return fail(edit_error(kRenameOnce, given));
      std::string_view title = string_member(entry, "title");
      if (blank_title(title)) return fail(edit_error(kRenameTitle, given));
      renames.emplace_back(*number, std::string(title));
    }
  }

  CodedResult<uint64_t> page_count = count_pages(doc);
  if (!page_count.ok()) return fail(job_error_from_failure(kJob, page_count.error(), given));

  // Adds, in request order; each may name one added before it as its parent.
  std::optional<std::vector<uint32_t>> pages;
  size_t add_count = 0;
  if (const JsonValue& add = options.get("add"); add.is_array()) {
    for (const JsonValue& entry : add.items()) {
      ++add_count;
      std::string_view title = string_member(entry, "title");
      const JsonValue& page_number = entry.get("pageNumber");
      if (blank_title(title) || !page_number.is_integer() || page_number.as_int() < 1 ||
          page_number.as_uint() > *page_count)
        return fail(edit_error(kAddTitleOrPage, given));
      size_t parent = SIZE_MAX;
      if (std::string_view parent_id = string_member(entry, "parentId"); !parent_id.empty()) {
        std::optional<uint32_t> number = outline_id_number(parent_id);
        auto it = number ? tree.index.find(*number) : tree.index.end();
        if (it == tree.index.end())
          return fail(edit_error("Parent bookmark " + std::string(parent_id) + " cannot be found.", given));
        parent = it->second;
      }
      if (!pages) {
        CodedResult<std::vector<uint32_t>> refs = page_refs(doc);
        if (!refs.ok()) return fail(job_error_from_failure(kJob, refs.error(), given));
        pages = std::move(refs).value();
      }
      uint64_t index = page_number.as_uint() - 1;
      if (index >= pages->size())
        return fail(job_error_from_failure(kJob, CodedFailure(FailureCode::Damaged, kDamagedPageTree), given));
      Dict bookmark;
      bookmark.push_back(DictEntry{"Title", new_text_string(title, true)});
      bookmark.push_back(DictEntry{"Dest", PDFObject::array({ref_to((*pages)[index]), PDFObject::name("Fit")})});
      uint32_t number = add_object(doc, PDFObject::dictionary(std::move(bookmark))).ref().num;
      size_t self = tree.nodes.size();
      tree.nodes.push_back(EditNode{number, true, {}});
      tree.index.emplace(number, self);
      (parent == SIZE_MAX ? tree.top : tree.nodes[parent].children).push_back(self);
    }
  }
  if (tree.index.size() > kMaxOutlineItems)
    return fail(job_error(JobErrorCode::LIMIT_EXCEEDED, kJob, kBookmarkLimitMessage, given));

  for (const auto& [number, title] : renames) set_object_entry(doc, number, "Title", new_text_string(title, true));

  if (add_count > 0 || !remove_ids.empty()) {
    std::optional<uint32_t> catalog = root_object_number(doc.trailer);
    if (!tree.top.empty()) {
      std::optional<uint32_t> root = reusable_outlines_object(doc, old_tree);
      if (!root) {
        Dict outlines;
        outlines.push_back(DictEntry{"Type", PDFObject::name("Outlines")});
        root = add_object(doc, PDFObject::dictionary(std::move(outlines))).ref().num;
      }
      int64_t count = write_outline_links(doc, tree, *root);
      set_object_entry(doc, *root, "First", ref_to(tree.nodes[tree.top.front()].number));
      set_object_entry(doc, *root, "Last", ref_to(tree.nodes[tree.top.back()].number));
      set_object_entry(doc, *root, "Count", PDFObject::integer(count));
      if (catalog) set_object_entry(doc, *catalog, "Outlines", ref_to(*root));
    } else if (catalog) {
      remove_object_entry(doc, *catalog, "Outlines");
    }
    delete_removed_items(doc, removed, tree, old_tree);
  }

  read = read_outline_tree(doc);
  if (!read.ok()) return fail(outline_structure_error(kJob, read.error(), given));
  TARVIK_ASSIGN(std::vector<OutlineItem> edited_items, build_outline_items(doc, read->nodes, kJob, given));

  std::vector<const OutlineItem*> old_flat = flatten_outline_items(old_items);
  std::vector<const OutlineItem*> edited_flat = flatten_outline_items(edited_items);
  std::unordered_map<std::string, const OutlineItem*> old_by_id;
  for (const OutlineItem* item : old_flat) old_by_id.emplace(item->id, item);
  std::unordered_set<std::string> edited_ids;
  for (const OutlineItem* item : edited_flat) edited_ids.insert(item->id);
  std::vector<JsonValue> changed;
  for (const OutlineItem* item : old_flat)
    if (!edited_ids.count(item->id)) changed.push_back(removed_record(*item));
  for (const OutlineItem* item : edited_flat)
    if (!old_by_id.count(item->id)) changed.push_back(added_record(*item));
  for (const auto& [number, title] : renames) {
    auto it = old_by_id.find(outline_id(number));
    if (it != old_by_id.end() && it->second->title != title)
      changed.push_back(renamed_record(it->second->id, it->second->title, title));
  }

  CodedResult<Bytes> written =
      write_document(doc, {.compress_streams = true, .preserve_unchanged = true, .renumber = true},
                     opened.retained ? WriteEncryption::keep(*opened.retained) : WriteEncryption::none());
  if (!written.ok()) return fail(job_error_from_failure(kJob, written.error(), given));
  Bytes bytes = std::move(written).value();
  if (bytes.size() > limits.max_output_bytes)
    return fail(byte_limit_error(kJob, "maxOutputBytes", limits.max_output_bytes, bytes.size()));

  TARVIK_ASSIGN(JobDocument saved, open_job_document(ByteView(bytes), check.password, kJob, limits.max_pages, given));
  TARVIK_ASSIGN(std::vector<OutlineItem> saved_items, read_outline(saved.document, kJob, given));
  std::vector<const OutlineItem*> saved_flat = flatten_outline_items(saved_items);
  if (saved_flat.size() != edited_flat.size())
    return fail(job_error_with_details(JobErrorCode::INTERNAL, kJob, kSavedMismatch, std::nullopt, false));
  std::unordered_map<std::string, std::string> saved_ids;
  for (size_t i = 0; i < edited_flat.size(); ++i) saved_ids.emplace(edited_flat[i]->id, saved_flat[i]->id);
  remap_change_ids(changed, saved_ids);

  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("changed", JsonValue::array(std::move(changed)));
  out.report.append("dropped", JsonValue::array());
  out.report.append("outline", outline_json(saved_items));
  TARVIK_TRY(
      check_job_output(kJob, out.report, ByteView(bytes), limits.max_output_bytes, limits.max_output_chars, given));
  out.bytes = std::move(bytes);
  return out;
}

EngineResult<JobOutput> edit_outline_arm(JobContext& context) {
  return edit_outline(std::move(context.request.input), context.request.options, context.limits);
}

}  // namespace tarvik
