#include "outline/read_outline.h"

#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "lib/utf8.h"
#include "page/page.h"

namespace tarvik {
namespace {

constexpr std::string_view kReadJob = "readOutline";
// The named-destination tree is walked to this depth.
constexpr uint32_t kMaxNameTreeDepth = 64;

// A named destination's key: the text string decoded, each character cut to its low
// eight bits.
std::string destination_key(const PDFObject& value) {
  std::string text = decode_text_string(value);
  std::string key;
  key.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) key.push_back(static_cast<char>(next_utf8(text, pos) & 0xFF));
  return key;
}

// What one reading shares: the page list and the named destinations, each gathered at
// most once and only when an item needs it.
class DestinationResolver {
 public:
  DestinationResolver(const PDFDocument& document, std::string_view job, bool password_provided)
      : doc_(document), job_(job), password_provided_(password_provided) {}

  // The 0-based page index of an item's destination; none when it has no page.
  EngineResult<std::optional<uint64_t>> page_of(uint32_t item_number) {
    PDFObject item = PDFObject::reference(item_number, 0);
    const PDFObject* dest = &object_get(doc_.objects, item, "Dest");
    if (dest->is_null()) {
      const PDFObject& action = object_get(doc_.objects, item, "A");
      if (!object_get(doc_.objects, action, "S").is_name("GoTo")) return std::optional<uint64_t>();
      dest = &object_get(doc_.objects, action, "D");
    }
    TARVIK_TRY(load_pages());
    const PDFObject* target = dest;
    if (dest->is_string() || dest->is_name()) {
      std::string key = dest->is_string() ? destination_key(*dest) : dest->name_bytes();
      target = find_named(key);
      if (!target) return std::optional<uint64_t>();
    }
    if (target->entries()) target = &dict_get(doc_.objects, *target->entries(), "D");
    if (!target->is_array() || target->array_items().empty()) return std::optional<uint64_t>();
    return page_index(target->array_items().front());
  }

 private:
  EngineResult<void> load_pages() {
    if (pages_loaded_) return {};
    CodedResult<std::vector<uint32_t>> pages = page_refs(doc_);
    if (!pages.ok()) return fail(job_error_from_failure(job_, pages.error(), password_provided_));
    page_count_ = pages->size();
    // A page listed twice is found at its first place, as a search of the list finds it.
    for (size_t i = 0; i < pages->size(); ++i) page_index_.emplace((*pages)[i], i);
    pages_loaded_ = true;
    return {};
  }

  // The first element of an explicit destination: a page of the list, or a whole-number
  // index. An index past the last page sends the reader nowhere, so it has no page.
  std::optional<uint64_t> page_index(const PDFObject& first) const {
    if (first.is_ref()) {
      auto it = page_index_.find(first.ref().num);
      if (it == page_index_.end()) return std::nullopt;
      return it->second;
    }
    if (first.is_integer()) {
      if (first.int_value() < 0 || static_cast<uint64_t>(first.int_value()) >= page_count_) return std::nullopt;
      return static_cast<uint64_t>(first.int_value());
    }
    if (first.is_real()) {
      double v = first.real_value();
      // The comparison is false for NaN.
      if (!(v >= 0) || v != std::trunc(v) || v >= static_cast<double>(page_count_)) return std::nullopt;
      return static_cast<uint64_t>(v);
    }
    return std::nullopt;
  }

  // The value filed under the key in the Names tree's Dests, else in the catalog's Dests
  // dictionary; nullptr when neither has it.
  const PDFObject* find_named(const std::string& key) {
    if (!names_loaded_) load_names();
    // Values are resolved here, not in the walk: most named destinations are never asked for.
    if (auto it = names_.find(key); it != names_.end()) return &doc_.resolve(*it->second);
    const Dict* catalog = catalog_dict(doc_);
    if (!catalog) return nullptr;
    const Dict* dests = dict_get(doc_.objects, *catalog, "Dests").entries();
    if (!dests) return nullptr;
    const PDFObject* value = dict_lookup(*dests, key);
    if (!value) return nullptr;
    const PDFObject& resolved = doc_.resolve(*value);
    return resolved.is_null() ? nullptr : &resolved;
  }

  // One walk of the whole tree, depth first (a node's own pairs, then its kids in order),
  // every node once; Limits are not trusted. A key filed twice keeps its last value in
  // walk order.
  void load_names() {
    names_loaded_ = true;
    const Dict* catalog = catalog_dict(doc_);
    if (!catalog) return;
    const Dict* names = dict_get(doc_.objects, *catalog, "Names").entries();
    if (!names) return;
    const PDFObject* root = dict_lookup(*names, "Dests");
    if (!root || doc_.resolve(*root).is_null()) return;
    struct Step {
      const PDFObject* node;
      uint32_t depth;
    };
    std::vector<Step> stack{{root, 0}};
    std::set<uint32_t> visited;
    while (!stack.empty()) {
      Step step = stack.back();
      stack.pop_back();
      if (step.depth > kMaxNameTreeDepth) continue;
      const Dict* node = doc_.resolve(*step.node).entries();
      if (!node) continue;
      if (step.node->is_ref() && !visited.insert(step.node->ref().num).second) continue;
      const PDFObject& pairs = dict_get(doc_.objects, *node, "Names");
      if (pairs.is_array()) {
        const Array& items = pairs.array_items();
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
          // A null value is a match too: it hides the catalog's Dests entry of that key.
          names_[destination_key(doc_.resolve(items[i]))] = &items[i + 1];
        }
      }
      const PDFObject& kids = dict_get(doc_.objects, *node, "Kids");
      if (kids.is_array()) {
        const Array& items = kids.array_items();
        for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(Step{&*it, step.depth + 1});
      }
    }
  }

  const PDFDocument& doc_;
  std::string_view job_;
  bool password_provided_;
  bool pages_loaded_ = false;
  uint64_t page_count_ = 0;
  std::unordered_map<uint32_t, uint64_t> page_index_;
  bool names_loaded_ = false;
  std::map<std::string, const PDFObject*> names_;  // the values as filed, unresolved
};

}  // namespace

std::string outline_id(uint32_t object_number) { return std::to_string(object_number) + "R"; }

std::optional<uint32_t> outline_id_number(std::string_view id) {
  if (id.size() < 2 || id.back() != 'R') return std::nullopt;
  std::string_view digits = id.substr(0, id.size() - 1);
  if (digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

Result<OutlineTree, OutlineWalkFailure> read_outline_tree(const PDFDocument& document) {
  OutlineTree tree;
  const Dict* catalog = catalog_dict(document);
  if (!catalog) return tree;
  const PDFObject* outlines = dict_lookup(*catalog, "Outlines");
  if (!outlines) return tree;
  if (outlines->is_ref()) {
    tree.outlines_is_reference = true;
    tree.outlines_object_number = outlines->ref().num;
  }
  const PDFObject* first = &NULL_PDF_OBJECT;
  if (const Dict* root = document.resolve(*outlines).entries()) {
    if (const PDFObject* f = dict_lookup(*root, "First")) first = f;
  }

  // One frame per chain being read: the entry met next, the nodes read so far, and the
  // item whose children the frame above is reading.
  struct Frame {
    const PDFObject* current;
    uint32_t depth;
    std::vector<OutlineNode> nodes;
    OutlineNode pending;
    const PDFObject* next = nullptr;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{first, 0, {}, {}, nullptr});
  for (;;) {
    Frame& frame = stack.back();
    const PDFObject& item = document.resolve(*frame.current);
    if (item.is_null()) {
      std::vector<OutlineNode> chain = std::move(frame.nodes);
      stack.pop_back();
      if (stack.empty()) {
        tree.nodes = std::move(chain);
        return tree;
      }
      Frame& parent = stack.back();
      parent.pending.children = std::move(chain);
      parent.nodes.push_back(std::move(parent.pending));
      parent.pending = OutlineNode{};
      parent.current = parent.next;
      continue;
    }
    if (!frame.current->is_ref()) return fail(OutlineWalkFailure::Unsupported);
    const Dict* entries = item.entries();
    if (!entries) return fail(OutlineWalkFailure::Unsupported);
    uint32_t number = frame.current->ref().num;
    if (!tree.visited.insert(number).second) return fail(OutlineWalkFailure::Unsupported);
    if (tree.visited.size() > kMaxOutlineItems) return fail(OutlineWalkFailure::Limit);
    const PDFObject& count = dict_get(document.objects, *entries, "Count");
    double count_value = count.is_number() ? count.number() : 0;
    const PDFObject* child = dict_lookup(*entries, "First");
    const PDFObject* next = dict_lookup(*entries, "Next");
    frame.pending.object_number = number;
    frame.pending.open = count_value >= 0;
    frame.next = next ? next : &NULL_PDF_OBJECT;
    // The children's chain is read always, an empty one too: so an item at the deepest
    // level is refused whether or not it has children.
    uint32_t depth = frame.depth + 1;
    if (depth > kMaxOutlineDepth) return fail(OutlineWalkFailure::Unsupported);
    stack.push_back(Frame{child ? child : &NULL_PDF_OBJECT, depth, {}, {}, nullptr});
  }
}

EngineError outline_structure_error(std::string_view job, OutlineWalkFailure failure, bool password_provided) {
  if (failure == OutlineWalkFailure::Limit)
    return job_error(JobErrorCode::LIMIT_EXCEEDED, job, kBookmarkLimitMessage, password_provided);
  return job_error(JobErrorCode::UNSUPPORTED, job, kUnsupportedBookmarksMessage, password_provided);
}

EngineResult<std::vector<OutlineItem>> build_outline_items(const PDFDocument& document,
                                                           const std::vector<OutlineNode>& nodes, std::string_view job,
                                                           bool password_provided) {
  DestinationResolver destinations(document, job, password_provided);
  struct Level {
    const std::vector<OutlineNode>* nodes;
    size_t index;
    std::vector<OutlineItem> items;
    std::optional<std::string> parent_id;
  };
  std::vector<Level> stack;
  stack.push_back(Level{&nodes, 0, {}, std::nullopt});
  for (;;) {
    Level& level = stack.back();
    if (level.index == level.nodes->size()) {
      std::vector<OutlineItem> items = std::move(level.items);
      stack.pop_back();
      if (stack.empty()) return items;
      stack.back().items.back().children = std::move(items);
      continue;
    }
    const OutlineNode& node = (*level.nodes)[level.index++];
    OutlineItem item;
    TARVIK_ASSIGN(std::optional<uint64_t> page, destinations.page_of(node.object_number));
    if (page) {
      item.page_known = true;
      item.page_number = static_cast<int64_t>(*page) + 1;
    }
    item.id = outline_id(node.object_number);
    item.title = decode_text_string(object_get(document.objects, PDFObject::reference(node.object_number, 0), "Title"));
    item.parent_id = level.parent_id;
    std::string id = item.id;
    level.items.push_back(std::move(item));
    if (!node.children.empty()) stack.push_back(Level{&node.children, 0, {}, std::move(id)});
  }
}

EngineResult<std::vector<OutlineItem>> read_outline(const PDFDocument& document, std::string_view job,
                                                    bool password_provided) {
  Result<OutlineTree, OutlineWalkFailure> tree = read_outline_tree(document);
  if (!tree.ok()) return fail(outline_structure_error(job, tree.error(), password_provided));
  return build_outline_items(document, tree->nodes, job, password_provided);
}

JsonValue outline_json(const std::vector<OutlineItem>& items) {
  struct Level {
    const std::vector<OutlineItem>* items;
    size_t index;
    std::vector<JsonValue> out;
  };
  std::vector<Level> stack;
  stack.push_back(Level{&items, 0, {}});
  for (;;) {
    Level& level = stack.back();
    if (level.index == level.items->size()) {
      JsonValue array = JsonValue::array(std::move(level.out));
      stack.pop_back();
      if (stack.empty()) return array;
      // The item's children come last, so they are appended once they are complete.
      stack.back().out.back().append("children", std::move(array));
      continue;
    }
    const OutlineItem& item = (*level.items)[level.index++];
    JsonValue entry = JsonValue::object();
    entry.append("id", JsonValue(item.id));
    entry.append("title", JsonValue(item.title));
    entry.append("parentId", item.parent_id ? JsonValue(*item.parent_id) : JsonValue());
    if (item.page_known) entry.append("pageNumber", JsonValue(static_cast<long long>(item.page_number)));
    level.out.push_back(std::move(entry));
    stack.push_back(Level{&item.children, 0, {}});
  }
}

std::vector<const OutlineItem*> flatten_outline_items(const std::vector<OutlineItem>& items) {
  std::vector<const OutlineItem*> out;
  std::vector<std::pair<const std::vector<OutlineItem>*, size_t>> stack{{&items, 0}};
  while (!stack.empty()) {
    auto& [level, index] = stack.back();
    if (index == level->size()) {
      stack.pop_back();
      continue;
    }
    const OutlineItem& item = (*level)[index++];
    out.push_back(&item);
    if (!item.children.empty()) stack.emplace_back(&item.children, 0);
  }
  return out;
}

EngineResult<JobOutput> read_outline_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JobLimits& limits = context.limits;
  TARVIK_ASSIGN(JobInputCheck check,
                check_job_input(kReadJob, request.input.size(), request.options, limits.max_input_bytes));
  TARVIK_ASSIGN(JobDocument opened,
                open_job_document(std::make_shared<const Bytes>(std::move(request.input)), check.password, kReadJob,
                                  limits.max_pages, check.password_provided));
  TARVIK_ASSIGN(std::vector<OutlineItem> items, read_outline(opened.document, kReadJob, check.password_provided));
  JobOutput out;
  out.report = job_report(kReadJob);
  out.report.append("outline", outline_json(items));
  TARVIK_TRY(check_job_output(kReadJob, out.report, std::nullopt, limits.max_output_bytes, limits.max_output_chars,
                              check.password_provided));
  return out;
}

}  // namespace tarvik
