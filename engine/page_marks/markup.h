// The page's markup marks (shapes, image stamps, strike-outs, free text) written as
// annotations that also carry the mark's JSON text, and the checks a stored mark must pass
// to be read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/errors.h"
#include "lib/json.h"
#include "page_marks/mark_document.h"

namespace tarvik {

inline constexpr std::string_view kMarkupPrefix = "QuenlowPDF-markup:";
inline constexpr const char* kInvalidShapeMessage = "Invalid shape annotation.";
inline constexpr const char* kInvalidShapeStyleMessage = "Invalid shape style.";
inline constexpr const char* kInvalidStampMessage = "Invalid stamp image.";
inline constexpr const char* kInvalidStrikeoutMessage = "Invalid strikeout annotation.";
inline constexpr const char* kInvalidTextBoxMessage = "Invalid text box annotation.";
inline constexpr const char* kReadAnnotationsPasswordMessage = "The PDF password is required to read annotations.";

// Longest QuenlowMarkup text that is read back, in UTF-16 units.
inline constexpr size_t kMaxMarkupText = 200000;
// Marks one read returns.
inline constexpr size_t kMaxReadMarks = 10000;

// rectangle, ellipse, line, arrow, stamp.
bool is_shape_type(std::string_view type);
// The annotation Subtype a markup type is stored as; none for other types.
std::optional<std::string_view> markup_subtype(std::string_view type);

EngineResult<void> write_pdf_page_markup(MarkDocument& md, const JsonValue& mark);
EngineResult<void> write_pdf_free_text(MarkDocument& md, const JsonValue& mark);
EngineResult<void> write_pdf_strikeout(MarkDocument& md, const JsonValue& mark);

// The reading checks of a stored mark's own fields (the annotation's NM and Subtype and
// the read's count are the caller's).
bool markup_reads_back(const JsonValue& mark);

// The mark's JSON text without data.nativeId and data.nativeRef.
std::string stored_mark_text(const JsonValue& mark);

// Every markup mark stored in the document, as a JSON array.
JsonValue read_markup_marks(const MarkDocument& md);

}  // namespace tarvik
