// Objects from PDF bytes, stream data located in the file, the byte searches of the
// document load (startxref, object headers, keywords), and the frame and structural
// soundness tests. Lenient throughout: malformed input shortens a container or yields no
// object; nothing here reports an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/lexer.h"
#include "model/document.h"
#include "model/names.h"
#include "model/object.h"

namespace tarvik {

// Every occurrence of one keyword in a byte buffer, found by a single forward pass that
// advances only as far as the queries need. Searches repeated once per object header or
// per update section then cost a lookup each instead of a scan of the rest of the file.
class KeywordIndex {
 public:
  KeywordIndex(ByteView bytes, std::string_view keyword);
  // First occurrence at or after `from` that lies wholly before min(to, length).
  std::optional<size_t> find(size_t from, size_t to = SIZE_MAX);
  // Last occurrence that ends at or before `end`.
  std::optional<size_t> rfind(size_t end);

 private:
  void scan_to(size_t limit);  // index every occurrence starting below `limit`

  ByteView bytes_;
  std::string keyword_;
  std::vector<size_t> positions_;  // ascending
  size_t scanned_ = 0;             // occurrences starting below this are all indexed
};

// What parse_object reads: the shared buffer behind the lexer's bytes (stream data
// become spans of it, never copies) and the index of its `endstream` keywords. One source
// serves every object read from the buffer.
class ParseSource {
 public:
  // Names read are shared through `names` (one table for a whole load), else through a
  // table of the source's own.
  explicit ParseSource(SharedBuffer buffer, NameTable* names = nullptr);
  ParseSource(const ParseSource&) = delete;
  ParseSource& operator=(const ParseSource&) = delete;

  const SharedBuffer& buffer() const { return buffer_; }
  ByteView bytes() const { return bytes_; }
  // A lexer over these bytes, positioned at `pos` (limited to the length).
  Lexer lexer(size_t pos = 0) const;
  KeywordIndex& endstreams() { return endstreams_; }
  // Element buffers the parser reuses, one per nesting depth, so that each container it
  // builds is allocated once, at its final size.
  Array& array_scratch(int depth);
  Dict& dict_scratch(int depth);
  NameTable& names();
  // The same source over other bytes, its element buffers and names kept.
  void rebind(SharedBuffer buffer);

 private:
  SharedBuffer buffer_;
  NameTable* names_;
  std::unique_ptr<NameTable> own_names_;
  ByteView bytes_;
  KeywordIndex endstreams_;
  std::vector<Array> array_scratch_;
  std::vector<Dict> dict_scratch_;
};

struct ParsedObject {
  PDFObject object;
  size_t end = 0;  // just after its last token; for a stream, after `endstream`
  // Checked but not built (parse_object_deferred): `object` is a placeholder.
  bool deferred = false;
  // Where parse_object_deferred recorded the object's references, if it could.
  uint32_t held_references = UINT32_MAX;
};

// Containers nest at most 65 levels: above depth 64 nothing is read.
inline constexpr int kMaxParseDepth = 64;

// One direct object at the lexer's position, which must read `source.bytes()` (or a
// prefix of them, to bound how far tokens are read). The
// document serves an indirect Length (its objects, else its cross-reference offsets).
// Top-level callers pass depth 0.
std::optional<ParsedObject> parse_object(Lexer& lex, ParseSource& source, const PDFDocument& doc, int depth);

// parse_object at depth 0, except that an array, dictionary or string is only checked:
// it succeeds and ends where parse_object would, but comes back `deferred`, to be read
// from its bytes when first used. Objects holding a stream are parsed. With `held`, the
// references of a deferred object are recorded there as the document's table keeps them
// (ObjectTable::held_pool).
std::optional<ParsedObject> parse_object_deferred(Lexer& lex, ParseSource& source, const PDFDocument& doc,
                                                  std::vector<uint64_t>* held = nullptr);

// Reads deferred objects for a document's table, sharing the names of `*names`, which
// the load uses for the objects it parses itself.
std::unique_ptr<DeferredReader> new_span_reader(NameTable** names);
// When `reader` is one new_span_reader made: its names, and true.
bool span_reader_names(DeferredReader* reader, NameTable** names);

std::optional<uint64_t> declared_stream_length(const Dict& stream_dict, const PDFDocument& doc, ByteView file);

struct StreamEnd {
  size_t data_end = 0;  // the stream data is [data start, data_end)
  size_t resume = 0;    // after `endstream`, or the end of the bytes
};
// `endstreams`, when given, must index `file`; without it the forward search scans.
StreamEnd find_stream_end(ByteView file, size_t data_start, std::optional<uint64_t> declared_length,
                          KeywordIndex* endstreams = nullptr);

std::optional<size_t> find_bytes(ByteView bytes, std::string_view needle, size_t from, size_t to = SIZE_MAX);
// memchr's answer, 32 bytes a round: find_bytes uses it where the C library reads fewer.
const uint8_t* find_byte_by_words(const uint8_t* data, size_t size, uint8_t byte);
std::optional<size_t> rfind_bytes(ByteView bytes, size_t end, std::string_view needle);

// The offset named by the last well-formed `startxref` in the bytes (callers pass the last
// 4,096 bytes of the file).
std::optional<uint64_t> find_startxref(ByteView bytes);

struct ObjectHeader {
  uint32_t number = 0;
  size_t offset = 0;  // of the first digit
};
std::vector<ObjectHeader> scan_object_headers(ByteView bytes);

// `N G obj` at the offset; with a number, N (truncated, limited to 0..2^32-1) must equal it.
bool is_object_header_at(ByteView file, size_t offset, std::optional<uint32_t> number);

// Quick test that the bytes look like a complete PDF: header, %%EOF, and a startxref
// that points at a cross-reference table or an object.
bool check_pdf_frame(ByteView file);

// Whether a document the load had to recover may be rewritten without repair.
bool is_structurally_sound(const PDFDocument& doc);
// A reference (outside Parent and Prev) to an object that is missing or Null.
bool has_broken_reference(const PDFDocument& doc, const PDFObject& object);
// The strict page-tree walk from node `number`; appends the pages found.
bool collect_pages_strict(const PDFDocument& doc, uint32_t number, std::set<uint32_t>& visited,
                          std::vector<uint32_t>& pages, const PDFObject* media_box);
bool has_content_operator(ByteView bytes);

}  // namespace tarvik
