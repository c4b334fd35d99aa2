// The tolerant object parser of repair: keeps what can be read where the document
// loader gives up, and marks every guess with a damage flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "lexer/lexer.h"
#include "model/object.h"

namespace tarvik::repair {

struct ScannedObject {
  uint32_t generation = 0;
  uint64_t offset = 0;  // of the header's first digit
};
// Object number to the last header of that number in file order.
using ScannedMap = std::map<uint32_t, ScannedObject>;

// Sorted positions of every "endstream" in a buffer, found once: every stream of a
// recovery then finds its end by bisection, however many share one far marker.
class EndstreamIndex {
 public:
  explicit EndstreamIndex(ByteView bytes);
  std::optional<size_t> first_at_or_after(size_t pos) const;

 private:
  std::vector<size_t> positions_;
};

// Shared by every parse of one buffer.
struct RecoveryContext {
  ByteView bytes;
  // The buffer `bytes` lies in, when shared: stream data become spans of it.
  SharedBuffer buffer;
  // Sorted offsets where a damaged stream's data may be cut; may be empty.
  const std::vector<size_t>* boundaries = nullptr;
  // For indirect Length values; may be absent.
  const ScannedMap* scanned = nullptr;
  // Without an index, a failed search from p rules out later searches from p onward.
  const EndstreamIndex* endstreams = nullptr;
  std::optional<size_t> endstream_memo;
  bool damaged = false;
};

// Containers nest at most this deep; a deeper value reads as nothing.
inline constexpr int kMaxRecoveryDepth = 128;

// One object at the reader's position, or nothing; may set the damage flag. The reader
// must read `context.bytes` (a prefix of them bounds how far tokens are read).
std::optional<PDFObject> parse_object_recovering(Lexer& reader, RecoveryContext& context, int depth = 0);

// The dictionary or stream at `position` in a fresh context (no boundaries, no memo), or
// nothing for any other object.
std::optional<PDFObject> parse_dictionary_at(ByteView bytes, size_t position, const ScannedMap* scanned);

// After a whole non-negative number: whether "G R" follows; on success the reader stands
// after R and `generation` holds G (at most 65,535).
bool read_reference_tail(Lexer& reader, uint16_t& generation);

// An indirect Length read straight from the file at the object's scanned header.
std::optional<uint64_t> length_from_object_header(const RecoveryContext& context, uint32_t object_number);

// The first boundary greater than `position`, else `file_length`.
size_t next_boundary_after(const std::vector<size_t>& boundaries, size_t position, size_t file_length);

bool is_regular_char(uint8_t byte);

// ASCII letter, digit or underscore.
inline bool is_identifier_byte(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace tarvik::repair
