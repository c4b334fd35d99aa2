// Image colour spaces reduced to three colour models (and palettes for Indexed spaces).
// No ICC profiles, calibrated or Lab spaces, tint transforms or patterns are evaluated:
// samples keep whatever model the rules assign.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "content_lexer/content_lexer.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik {

enum class ColourModel : uint8_t { Gray = 0, Rgb = 1, Cmyk = 2 };

inline uint64_t model_components(ColourModel m) { return m == ColourModel::Gray ? 1 : m == ColourModel::Rgb ? 3 : 4; }
const char* colour_model_name(ColourModel m);  // "Gray", "Rgb", "Cmyk"

ColourModel colour_model_of_name(std::string_view name);

struct ImageColour {
  ColourModel model = ColourModel::Rgb;
  std::optional<Bytes> palette;  // an Indexed space's lookup bytes, as they stand
};
// The model of an image XObject's ColorSpace; never fails.
ImageColour image_colour_model(const PDFDocument& doc, const PDFObject& colour_space);

// The component count the codec paths check (0 for a space it does not know).
uint64_t colour_space_components(const PDFDocument& doc, const PDFObject& colour_space);
uint64_t components_of_name(std::string_view name);
std::optional<uint64_t> array_length_of(const PDFDocument& doc, const PDFObject& object);
// A Name's bytes as text, bytes 0x80-0xFF as their two-byte UTF-8 form.
std::optional<std::string> name_text(const PDFDocument& doc, const PDFObject& object);
std::string latin1_to_utf8(std::string_view bytes);

struct InlineColourSpace {
  ColourModel model = ColourModel::Gray;  // for Indexed: the base model
  bool indexed = false;
  Bytes palette;
  uint64_t hival = 0;
};
// The CS / ColorSpace operand of an inline image (null: none) with the ColorSpace
// resources in force (null: none). Failures begin "PDF_UNSUPPORTED:".
Result<InlineColourSpace> inline_image_colour_space(const PDFDocument& doc, const ContentOperand* operand,
                                                    const Dict* colour_spaces);

}  // namespace tarvik
