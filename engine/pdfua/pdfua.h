// Accessibility of a PDF for the page's PDF/UA dialog: an audit against the main
// requirements of universal accessibility (identification, tags, title, language, figure
// descriptions, tab order, annotation descriptions, fonts) and the preparation of an
// accessible copy (metadata, tab order, descriptions, and either a structure tree built
// from the page layout or the gaps of an existing one repaired). The page engine's, no job.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tarvik {

// A refusal: the page's code (INVALID_PDF, PDF_PASSWORD, PDF_UNSUPPORTED, PDF_SIGNED,
// PDF_NEEDS_OCR, PDF_UNTAGGED) and the sentence to show.
struct PdfUaError {
  std::string code;
  std::string message;
};

inline constexpr uint64_t kPdfUaMinBytes = 8;
inline constexpr uint64_t kPdfUaMaxBytes = 314572800;

struct PdfUaLanguage {
  std::string_view code;
  std::string_view label;
};

inline constexpr std::array<PdfUaLanguage, 11> PDFUA_LANGUAGES = {{
    {"en-GB", "English (UK)"},
    {"en-US", "English (US)"},
    {"tr-TR",
     "T\xC3\xBCrk\xC3\xA7"
     "e (tr-TR)"},
    {"de-DE", "Deutsch (de-DE)"},
    {"fr-FR",
     "Fran\xC3\xA7"
     "ais (fr-FR)"},
    {"es-ES", "Espa\xC3\xB1ol (es-ES)"},
    {"pt-PT", "Portugu\xC3\xAAs (pt-PT)"},
    {"ru-RU", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 (ru-RU)"},
    {"ar", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 (ar)"},
    {"zh-CN", "\xE4\xB8\xAD\xE6\x96\x87 (zh-CN)"},
    {"ja-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E (ja-JP)"},
}};

// The audit: the report (keys in the dialog's order) or a refusal. Options: fileName
// (for the suggested title); title and language are read by nobody here.
Result<JsonValue, PdfUaError> inspectPdfUa(ByteView bytes, const JsonValue& options);

struct PdfUaPrepared {
  Bytes bytes;
  // {before, after, fixesApplied, actions, notices, stats}
  JsonValue report;
};

// The accessible copy. `now` is the metadata date (ISO 8601 UTC without fractions, ending
// in Z), which the caller supplies: the engine reads no clock.
Result<PdfUaPrepared, PdfUaError> preparePdfUa(ByteView bytes, const JsonValue& options, std::string_view now);

// {"error": message, "code": code}: the drivers' and bindings' form of a refusal.
JsonValue pdfua_error_json(const PdfUaError& error);

// ---- parts, for the tests -------------------------------------------------------------

// A token of page content: its kind ("string", "dictStart", "dictEnd", "hex", "[", "]",
// "name", "inlineImage", "number", "word") and its span.
struct PdfUaToken {
  enum class Kind : uint8_t { String, DictStart, DictEnd, Hex, ArrayStart, ArrayEnd, Name, InlineImage, Number, Word };
  Kind kind;
  size_t start;
  size_t end;
};

inline constexpr size_t kPdfUaMaxTokens = 1000000;
inline constexpr size_t kPdfUaMaxContentChars = 8388608;

// The tokens of content, or none when it cannot be tokenised (an unbalanced string, a hex
// string without its end, a stray delimiter, an inline image without EI, too many tokens).
std::optional<std::vector<PdfUaToken>> tokenize_pdfua_content(std::string_view content);

// What the metadata packet says.
struct XmpFacts {
  std::string pdfua_part;  // empty when none
  std::string title;
  std::string language;
  std::string create_date;
  std::string pdfa_part;
  std::string pdfa_conformance;
};
XmpFacts read_xmp_facts(std::string_view xmp);

struct XmpPacketFields {
  std::string title, language, author, subject, keywords, producer, creator;
  std::string create_date, modify_date;
  std::string pdfa_part, pdfa_conformance;  // carried from the old packet when it had them
};
std::string build_xmp_packet(const XmpPacketFields& fields);

// A PDF date (D:YYYYMMDDHHmmSSOHH'mm') in ISO 8601 form; empty when it cannot be read.
std::string pdf_date_to_iso(std::string_view date);

}  // namespace tarvik
