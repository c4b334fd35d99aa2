// Stream decoding: the stream dictionary's filter chain run over the stored bytes.
// Flate, LZW, ASCII base-85, ASCII hexadecimal and run length are decoded, with PNG and
// TIFF predictors; image filters (DCT, CCITT fax, JBIG2, JPX) and Crypt pass their data
// through unchanged for the image code to recognise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"
#include "model/document.h"
#include "model/object.h"

namespace tarvik {

// No decode step produces more than this. A step that would fails the whole decode, so a
// few kilobytes of hostile data cannot demand gigabytes; in a chain each step's output
// is held to it separately.
inline constexpr size_t kMaxDecodedStepBytes = 104857600;

struct FilterStep {
  std::string name;              // as written: full or abbreviated
  const Dict* params = nullptr;  // its DecodeParms dictionary, borrowed from the stream or document
};

// The steps of a stream dictionary's Filter entry, with their DecodeParms.
std::vector<FilterStep> filter_chain(const Dict& stream_dict, const ObjectTable& objects);

// The decoded bytes of stream data, or the failure message of the step that failed (no
// partial data). Without filters the data comes back as a copy.
Result<Bytes> decode_stream(ByteView data, const Dict& stream_dict, const PDFDocument& doc);
// decode_stream with `work` as the room inflate grows its output in (platform::inflate),
// kept by a caller that decodes many streams in a row.
Result<Bytes> decode_stream(ByteView data, const Dict& stream_dict, const PDFDocument& doc, Bytes& work);
// The bytes of a Stream object (its span or owned bytes) through decode_stream.
Result<Bytes> decoded_stream_data(const PDFDocument& doc, const PDFObject& stream);

// zlib, else raw DEFLATE, else both again without trailing NUL/TAB/LF/CR/space bytes.
// Fails with "Failed to decompress Flate stream".
Result<Bytes> flate_decode(ByteView data);
Result<Bytes> flate_decode(ByteView data, Bytes* work);
// Undoes a PNG (Predictor 10 and above) or TIFF (Predictor 2, 8-bit) predictor; other
// predictors and unusable row layouts return the data unchanged.
Bytes apply_predictor(Bytes data, const Dict& params, const PDFDocument& doc);
// The size apply_predictor gives data of `size` bytes.
uint64_t predicted_size(uint64_t size, const Dict& params, const PDFDocument& doc);
// The size decoded_stream_data gives the stream, or its failure; data that only a Flate
// step changes are inflated without keeping the output, data no step changes not copied.
Result<uint64_t> decoded_stream_size(const PDFDocument& doc, const PDFObject& stream);

// The general filters below never fail on malformed data (they stop and keep what they
// decoded); they fail only when their output would pass kMaxDecodedStepBytes.
Result<Bytes> lzw_decode(ByteView data, int64_t early_change);
Result<Bytes> ascii85_decode(ByteView data);
Result<Bytes> ascii_hex_decode(ByteView data);
Result<Bytes> run_length_decode(ByteView data);

}  // namespace tarvik
