// The in-memory PDF: trailer, numbered objects, what the load learned of the file's
// cross-reference data, and the bytes it came from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/object.h"

namespace tarvik {

struct ObjStmLocation {
  uint32_t stream = 0;  // object number of the object stream
  uint32_t index = 0;   // index of the object within it
};

using OffsetTable = std::map<uint32_t, uint64_t>;
using PDFGraftMap = std::map<uint32_t, uint32_t>;

struct PDFDocument {
  Dict trailer;
  SharedBuffer source;
  OffsetTable xref_offsets;
  std::map<uint32_t, ObjStmLocation> objstm_locations;
  std::set<uint32_t> xref_stream_numbers;
  ObjectTable objects;
  uint32_t next_object_number = 1;
  bool recovered = false;
  bool repaired = false;
  bool broken_offsets = false;
  bool encrypted = false;

  // Borrowed lookup by number; nullptr when absent.
  const PDFObject* get(uint32_t num) const {
    auto it = objects.find(num);
    return it == objects.end() ? nullptr : &it->second.object;
  }
  const PDFObject& resolve(const PDFObject& o) const { return tarvik::resolve(objects, o); }
};

// ---- building and numbering ------------------------------------------------
PDFDocument new_document();
// The next object number, past any in xref_stream_numbers (which every write leaves out);
// once the numbers are used up to 2^32 - 1, the lowest number that holds nothing.
PDFObject add_object(PDFDocument& doc, PDFObject object);
// Raises the next object number above `number` (it stays at 2^32 - 1 once there).
void note_object_number(PDFDocument& doc, uint32_t number);
void insert_object(PDFDocument& doc, uint32_t number, PDFObject object);
void insert_parsed_object(PDFDocument& doc, uint32_t number, uint16_t generation, PDFObject object,
                          std::optional<SourceSpan> span);

// ---- access ----------------------------------------------------------------------
// Marks the entry dirty and drops its span, even if the caller changes nothing.
PDFObject* get_object_mut(PDFDocument& doc, uint32_t number);
void set_object_entry(PDFDocument& doc, uint32_t number, std::string_view key, PDFObject value);
void remove_object_entry(PDFDocument& doc, uint32_t number, std::string_view key);
void delete_object(PDFDocument& doc, uint32_t number);
const Dict* catalog_dict(const PDFDocument& doc);
std::optional<uint32_t> root_object_number(const Dict& trailer);
uint32_t count_objects(const PDFDocument& doc);
std::optional<std::string> field_partial_name(const PDFDocument& doc, uint32_t number);
struct MissingReference {
  std::string key;
  uint32_t number;
};
std::optional<MissingReference> missing_reference_target(const PDFDocument& doc, const DictEntry& entry);

// ---- copying between documents -----------------------------------------------
// Deep copy valid in the target; references are remapped through the graft map, each
// source object copied once (cycles and shared objects meet the one copy).
PDFObject copy_object_graph(PDFGraftMap& graft, PDFDocument& target, const PDFDocument& source,
                            const PDFObject& object);

// ---- name and number trees ------------------------------------------------------
// Number-tree levels read below the node a walk starts at (the navigation copy and the
// structure model's ParentTree reader agree on it).
inline constexpr uint32_t kNumberTreeMaxDepth = 64;
void walk_name_tree(const PDFDocument& doc, const Dict& node, std::map<std::string, PDFObject>& out,
                    std::set<uint32_t>& visited);

// ---- reachability and offsets (used by the load and the writer) -----------------
// Depth-first from each start in turn: at a reference, stop when the number is 0, a
// cross-reference or object stream, already visited, or its object is missing or Null;
// otherwise append it and walk its value. Returns the numbers in discovery order.
// `met`, when given, receives every number the walk met past the first two tests,
// whether or not its object exists.
std::vector<uint32_t> collect_reachable(const PDFDocument& doc, const std::vector<const PDFObject*>& starts,
                                        std::set<uint32_t>* met = nullptr);
void record_offset(OffsetTable& table, uint32_t number, uint64_t offset);

}  // namespace tarvik
