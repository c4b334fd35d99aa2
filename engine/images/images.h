// Image XObjects and inline images to 8-bit samples in one of three colour models, with
// their soft, stencil and colour-key masks. No colour conversion and no resampling; DCT
// data goes through the JPEG decoder, CCITT fax and JBIG2 (MMR) data through theirs,
// JPEG 2000 is inspected and refused.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ccitt/ccitt.h"
#include "content_lexer/content_lexer.h"
#include "images/colour_space.h"
#include "jpeg_decode/jpeg_decode.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

struct DecodedImage {
  Bytes pixels;  // width x height x components, rows from the top
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t components = 0;  // that of colour_model
  std::unique_ptr<DecodedImage> mask;
  // On the image: its ImageMask. On a mask record: false for an SMask, true for a Mask
  // stream or a colour key.
  bool is_mask = false;
  ColourModel colour_model = ColourModel::Gray;
};

// The refusal texts carry this prefix, so callers can tell a refusal from damage.
inline constexpr std::string_view kRefusalPrefix = "PDF_UNSUPPORTED:";

// Decodes the image XObject stream `image`; depth is 0 for an image drawn on a page.
// `max_pixels` is the caller's per-image pixel cap, applied to every level it decodes
// (the image, each mask level, a JPEG frame); what one call holds at once is held to
// kDecodeBudgetBytes. Both fail with "This PDF has an image too large to draw safely."
// (a JPEG frame over the cap with "Invalid typed array length").
Result<DecodedImage> decode_image(const PDFDocument& doc, const PDFObject& image, uint32_t depth, uint64_t max_pixels);

// Whether a decode_image failure is its refusal of the image's format (JPEG 2000, and the
// CCITT and JBIG2 data it does not decode), whose sentence speaks of redaction.
bool is_image_format_refusal(std::string_view failure);
// What a renderer says of an image it could not draw because of that refusal: the kind of
// image and, for JBIG2, what in it is not decoded.
std::string undrawable_image_sentence(const PDFDocument& doc, const PDFObject& image);

struct ImageCodec {
  std::string name;
  PDFObject params;  // Null when there are none
};
std::optional<ImageCodec> find_image_codec(const PDFDocument& doc, const Dict& image_dict);

// A number entry wrapped to 32 bits the way a script engine does it (missing, not a
// number or not finite: 0).
int32_t dict_get_int32(const PDFDocument& doc, const Dict& dict, std::string_view key);

struct ListedNumber {
  bool present = false;
  double value = 0;
};
std::vector<ListedNumber> read_number_list(const PDFDocument& doc, const PDFObject& array, size_t n);
std::vector<double> collect_present_numbers(const std::vector<ListedNumber>& list);

// The samples of a codec-encoded image as its codec gives them, for callers that write
// the samples back (redaction): DCT at the frame's size and component count (the
// DecodeParms ColorTransform honoured, else automatic), CCITT and JBIG2 as 1-bit rows.
// JPEG 2000 and anything without an image codec are refused.
struct CodecSamples {
  std::string codec;  // DCTDecode, CCITTFaxDecode, JBIG2Decode
  Bytes samples;
  uint64_t width = 0, height = 0, components = 0, bits_per_component = 0;
};
Result<CodecSamples> decode_image_codec_samples(const PDFDocument& doc, const PDFObject& image, uint64_t max_pixels);

// ---- inline images -------------------------------------------------------------

// A parameter by its abbreviation first, its full key when the abbreviation is absent.
const ContentOperand* inline_image_entry(const OperandDict& params, std::string_view abbreviation,
                                         std::string_view full);
// The number operands of an array operand, in order; other operands are skipped.
std::vector<double> inline_numbers(const ContentOperand& array);
Result<JpegImage> inline_jpeg_result(Result<JpegImage, JpegError> result);
// The decoded data of a stream object; nothing when there is none or decoding fails.
std::optional<Bytes> optional_stream_bytes(const PDFDocument& doc, const PDFObject* object);

// 32-bit dimension of an inline image: absent or null 0, booleans 1 / 0, numbers
// truncated and wrapped to signed 32 bits; other kinds and non-finite values 0.
int64_t inline_dimension(const ContentOperand* operand);

struct DecodedInlineImage {
  Bytes samples;  // width x height x components
  uint64_t width = 0, height = 0, components = 0;
  bool stencil = false;
  ColourModel colour_model = ColourModel::Gray;
};
// `colour_spaces`: the ColorSpace resources in force, or null.
Result<DecodedInlineImage> decode_inline_image(const PDFDocument& doc, const OperandDict& params, ByteView data,
                                               const Dict* colour_spaces);

}  // namespace tarvik
