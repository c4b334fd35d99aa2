// The working state of one recover_document call, shared by its stages: the file scan
// with its cross-reference checks, the object rebuild and the page-tree rebuild.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "lib/errors.h"
#include "repair/decoded_sizes.h"
#include "repair/recovering_parser.h"
#include "repair/repair.h"

namespace tarvik::repair {

// Object numbers above this are not scanned: a header that claims one refuses the job.
inline constexpr uint32_t kMaxScannedObjectNumber = 100000;
// All the stream data one recovery may decode.
inline constexpr uint64_t kMaxRecoveryDecodedBytes = 268435456;

struct ObjectStreamEntry {
  PDFObject stream;
  uint64_t offset = 0;                  // of its object header
  std::optional<SharedBuffer> decoded;  // once decoded; null when decoding failed
};

struct RecoveryState {
  SharedBuffer buffer;
  ByteView file;

  std::optional<size_t> header_position;
  ScannedMap scanned;
  std::vector<size_t> header_offsets;  // accepted headers, in file order
  // Whole-word keyword positions, ascending.
  std::vector<size_t> trailer_words;
  std::vector<size_t> xref_words;
  std::vector<size_t> boundaries;
  std::optional<EndstreamIndex> endstreams;

  // Object stream number to the members a cross-reference stream lists in it.
  std::map<uint32_t, std::set<uint32_t>> membership;
  std::optional<Dict> trailer;
  bool xref_usable = true;

  RepairLossList repaired;
  RepairLossList lost;

  PDFDocument doc;
  std::map<uint32_t, ObjectStreamEntry> object_streams;
  // Where each object of the document was read: its header, or its object stream's
  // header. Of two versions of a number the later in the file wins.
  std::map<uint32_t, uint64_t> positions;
  uint64_t decoded_bytes = 0;
  DecodedSizes* sizes = nullptr;  // the job's, when it keeps them

  std::optional<uint32_t> catalog;
  std::vector<uint32_t> pages;

  RecoveryContext context() {
    RecoveryContext c;
    c.bytes = file;
    c.buffer = buffer;
    c.boundaries = &boundaries;
    c.scanned = &scanned;
    c.endstreams = endstreams ? &*endstreams : nullptr;
    return c;
  }
};

// Steps of recover_document, in order.
EngineResult<void> scan_file(RecoveryState& state);
EngineResult<void> rebuild_objects(RecoveryState& state);
EngineResult<void> rebuild_page_tree(RecoveryState& state);
void remove_dangling_references(RecoveryState& state);

// Decoding against the recovery's budget. A stream that fails still costs what its steps
// produced before they failed, so a file of decompression bombs meets the budget too.
// The inner result is the decode's own outcome.
EngineResult<Result<Bytes>> decode_counted(RecoveryState& state, const PDFObject& stream);
// The same when only the outcome matters: data that no filter changes is not copied. The
// data of a single Flate step that break off (a stream cut short or overwritten near its
// end) keep what inflates before the break, as the outside repairers keep it.
struct StreamTest {
  enum class Outcome : uint8_t { Decodes, Prefix, Fails };
  Outcome outcome = Outcome::Fails;
  Bytes prefix;  // Prefix: the data inflated before the break
};
EngineResult<StreamTest> test_decode(RecoveryState& state, const PDFObject& stream);

std::string utf8_of(std::string_view bytes);

}  // namespace tarvik::repair
