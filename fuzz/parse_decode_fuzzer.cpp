// The parser and the stream filters on arbitrary bytes: the frame test, the byte searches,
// every object found by scanning (as the load does for a damaged file), every stream's
// filter chain, objects read back from decoded data, and the soundness test. Separately,
// the input's tail through each filter with parameters taken from its first bytes. Each
// stream's size-only decode is checked against its whole decode.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "filters/filters.h"
#include "model/document.h"
#include "parser/parser.h"

namespace {

using namespace tarvik;

constexpr size_t kMaxObjects = 500;  // each may parse to the end of the input
constexpr size_t kMaxDecodedObjects = 200;

void read_objects(ByteView decoded) {
  ParseSource source(std::make_shared<const Bytes>(decoded.begin(), decoded.end()));
  Lexer lex = source.lexer();
  PDFDocument scratch;
  for (size_t i = 0; i < kMaxDecodedObjects; ++i) {
    size_t before = lex.pos();
    auto r = parse_object(lex, source, scratch, 0);
    if (!r && lex.pos() == before) break;
  }
  has_content_operator(decoded);
}

void same_size(const PDFDocument& doc, const PDFObject& stream) {
  Result<Bytes> whole = decoded_stream_data(doc, stream);
  Result<uint64_t> size = decoded_stream_size(doc, stream);
  if (size.ok() != whole.ok() || (size.ok() && *size != whole->size())) __builtin_trap();
}

void filters_with_parameters(const uint8_t* data, size_t size) {
  if (size < 6) return;
  Dict params;
  dict_set(params, "Predictor", PDFObject::integer(data[0] % 3 == 0 ? 2 : 10 + data[0] % 6));
  dict_set(params, "Colors", PDFObject::integer(static_cast<int8_t>(data[1])));
  dict_set(params, "BitsPerComponent", PDFObject::integer(data[2] % 20));
  dict_set(params, "Columns", PDFObject::integer(static_cast<int64_t>(data[3]) << (data[4] % 40)));
  ByteView rest(data + 6, size - 6);
  PDFDocument doc;
  apply_predictor(Bytes(rest.begin(), rest.end()), params, doc);
  switch (data[5] % 5) {
    case 0: (void)lzw_decode(rest, static_cast<int8_t>(data[1])); break;
    case 1: (void)run_length_decode(rest); break;
    case 2: (void)ascii85_decode(rest); break;
    case 3: (void)ascii_hex_decode(rest); break;
    case 4: (void)flate_decode(rest); break;
  }
  // The size-only decode answers as the whole decode does.
  Dict dict;
  dict_set(dict, "Filter", PDFObject::name("FlateDecode"));
  dict_set(dict, "DecodeParms", PDFObject::dictionary(params));
  same_size(doc, PDFObject::stream(std::move(dict), StreamData(Bytes(rest.begin(), rest.end()))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = std::make_shared<const Bytes>(data, data + size);
  ByteView bytes(*buffer);
  check_pdf_frame(bytes);
  find_startxref(bytes.subspan(size > 4096 ? size - 4096 : 0));

  PDFDocument doc;
  doc.source = buffer;
  doc.recovered = doc.repaired = true;
  ParseSource source(buffer);
  std::vector<ObjectHeader> headers = scan_object_headers(bytes);
  for (size_t i = 0; i < headers.size() && i < kMaxObjects; ++i)
    doc.xref_offsets[headers[i].number] = headers[i].offset;
  for (const auto& [num, offset] : doc.xref_offsets) {
    if (!is_object_header_at(bytes, offset, num)) continue;
    Lexer lex = source.lexer(offset);
    for (int i = 0; i < 3; ++i) lex.next_token();
    auto r = parse_object(lex, source, doc, 0);
    if (r) insert_parsed_object(doc, num, 0, std::move(r->object), std::nullopt);
  }
  if (auto t = rfind_bytes(bytes, size, "trailer")) {
    Lexer lex = source.lexer(*t + 7);
    PDFDocument scratch;
    if (auto r = parse_object(lex, source, scratch, 0); r && r->object.is_dict())
      doc.trailer = r->object.dict_entries();
  }
  for (const auto& [num, entry] : doc.objects) {
    if (!entry.object.is_stream()) continue;
    auto decoded = decoded_stream_data(doc, entry.object);
    if (decoded.ok()) read_objects(*decoded);
    same_size(doc, entry.object);
  }
  is_structurally_sound(doc);

  filters_with_parameters(data, size);
  return 0;
}
