// The opened document the page's mark writers share during one save: its pages, a
// per-page index of annotations by NM and by object number, the save's clock and fonts,
// and what was taken out (deleted before the one write when nothing refers to it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assets/assets.h"
#include "crypto/security.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "lib/numfmt.h"
#include "lib/utf8.h"
#include "model/document.h"
#include "page/page.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

inline constexpr const char* kMarkDamagedMessage =
    "This PDF could not be processed. It may be damaged. The original file has not changed.";
inline constexpr std::string_view kMarkNamePrefix = "QuenlowPDF-";

// One page's annotations as the mark writers see them (Widget, Link and Popup left out,
// direct dictionaries too: they have no object to update).
struct MarkPageIndex {
  bool built = false;
  // Subtype + '\0' + NM text → object numbers in Annots order.
  std::unordered_map<std::string, std::vector<uint32_t>> by_name;
  struct Entry {
    std::string subtype;
    std::string name;
  };
  // Object number → its Subtype and NM.
  std::unordered_map<uint32_t, Entry> by_number;
  // Numbers taken out of Annots at the save (with their popups).
  std::vector<uint32_t> unlink;
};

struct MarkDocument {
  PDFDocument doc;
  std::optional<RetainedEncryption> retained;
  std::vector<uint32_t> pages;  // page object numbers, index 0 first
  std::vector<MarkPageIndex> index;
  int64_t now_ms = 0;
  WidgetTextContext fonts;
  // Indirect Annots arrays → how many pages hold them; a page that gains an annotation
  // takes its own copy of a shared one first.
  std::unordered_map<uint32_t, uint32_t> annots_holders;
  // Objects taken out by the writers: removed annotations, replaced appearance streams
  // and images. Deleted before the write when nothing else refers to them.
  std::vector<uint32_t> removed;
};

// The error of a mark operation: the sentence alone, or with a code (the glyph failure's
// "PDF_UNSUPPORTED").
EngineError mark_error(std::string message, std::string_view code = {});
// The code a mark error carries; none for the plain sentences.
std::optional<std::string> mark_error_code(const EngineError& error);

// Opens the bytes with `password` (empty when none). An encrypted document the password
// does not open fails with `password_message`; bytes that do not load, with the damaged
// sentence. `fonts` must outlive the document.
EngineResult<MarkDocument> open_mark_document(Bytes input, std::string_view password, const char* password_message,
                                              const AssetMap& fonts, int64_t now_ms);

PageGeometry mark_page_geometry(const MarkDocument& md, size_t page);

// The stored annotation of a mark among the page's annotations of `subtype`: the first
// whose NM is `name`; when none, the one whose object number is `native_id` (a number, or
// a text of digits with "R" and optional digits) unless its NM is another mark's
// "QuenlowPDF-" name. 0 when none.
uint32_t find_mark_annotation(MarkDocument& md, size_t page, std::string_view subtype, std::string_view name,
                              const JsonValue* native_id);

// The page's indexed annotation `native_id` names (see find_mark_annotation), with its
// Subtype and NM; nullptr when none.
const MarkPageIndex::Entry* native_mark_entry(MarkDocument& md, size_t page, const JsonValue* native_id,
                                              uint32_t* number);

// A new annotation (Type, Subtype, F 28 for Text else 4, Rect [0 0 20 20], P) appended to
// the page's Annots; its number.
uint32_t create_mark_annotation(MarkDocument& md, size_t page, std::string_view subtype);

// Takes the annotation (and, at the save, its popups) off the page; its objects are
// deleted when nothing else refers to them.
void remove_mark_annotation(MarkDocument& md, size_t page, uint32_t number);

// Records NM of a created or updated annotation in the page's index.
void note_mark_name(MarkDocument& md, size_t page, uint32_t number, std::string_view subtype, std::string_view name);

// Sets `key` of the annotation to a new value; a stream it referred to before (an old
// appearance, image) joins the removed objects.
void replace_mark_entry(MarkDocument& md, uint32_t number, std::string_view key, PDFObject value);

// Calls build_annotation_appearance with the document's fonts; the old AP streams join
// the removed objects.
EngineResult<void> update_mark_appearance(MarkDocument& md, size_t page, uint32_t number);

// "D:YYYYMMDDHHmmSSZ" in UTC; a value that is not a valid date gives D:19700101000000Z.
std::string mark_pdf_date(double ms);
// True when `ms` is a time the platform's Date holds (finite, |ms| ≤ 8.64e15).
bool valid_mark_date(double ms);

// JavaScript toFixed(digits) (digits 0..20): the exact value, ties away from zero,
// "-0.000000" kept; a magnitude of 1e21 or more and non-finite values as String().
std::string to_fixed(double value, int digits);

// A text string: PDFDocEncoding bytes when every character maps to itself and none is
// U+0080..U+009F, else FE FF and UTF-16BE.
PDFObject mark_text_string(std::string_view utf8);

// Finishes the fonts, takes the removed annotations out of Annots, deletes what nothing
// refers to, and writes with stream compression and the document's own encryption.
EngineResult<Bytes> save_mark_document(MarkDocument& md);

// "#" and six hexadecimal digits.
bool valid_mark_color(const JsonValue& color);
// The colour's three components, each pair / 255.
std::array<double, 3> mark_color(const std::string& color);

}  // namespace tarvik
