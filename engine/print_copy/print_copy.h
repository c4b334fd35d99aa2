// Print copies: a new PDF whose pages are printer sheets, each holding one or more pages
// of a document scaled, turned upright and centred in the cells of a grid, with optional
// cell borders and the document's visible annotations drawn or left out. The page's
// print dialog previews the copy and hands it to the printer. Options arrive as the
// page's JSON and are read as the page reads them (numbers through Number(), unknown
// choices falling back to their defaults).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"
#include "model/document.h"
#include "widget_text/field_fonts.h"

namespace tarvik {

struct PrintPaperSize {
  std::string_view name;
  double width;  // portrait, in points
  double height;
};

inline constexpr std::array<PrintPaperSize, 5> PRINT_PAPER_SIZES = {{
    {"A4", 595, 842},
    {"Letter", 612, 792},
    {"Legal", 612, 1008},
    {"A3", 842, 1191},
    {"A5", 420, 595},
}};

struct PrintNupGrid {
  int pages;  // pages per sheet
  int columns;
  int rows;
};

inline constexpr std::array<PrintNupGrid, 6> PRINT_NUP_GRIDS = {{
    {1, 1, 1},
    {2, 2, 1},
    {4, 2, 2},
    {6, 3, 2},
    {9, 3, 3},
    {16, 4, 4},
}};

inline constexpr uint64_t kMaxPrintSheets = 10000;
inline constexpr size_t kMaxPageRangeChars = 4096;

inline constexpr const char* kRangeExample = "Enter a page range, for example 1-3, 7.";
inline constexpr const char* kRangeTooLong = "Enter a shorter page range.";
inline constexpr const char* kNoPagesToPrint = "This document has no pages to print.";
inline constexpr const char* kNoPagesMatch = "No pages match this choice.";
inline constexpr const char* kScaleOutOfRange = "Enter a scale between 1% and 1000%.";
inline constexpr const char* kChooseThePages = "Choose the pages to print.";
inline constexpr const char* kChosenPageMissing = "A chosen page is not in this document.";
inline constexpr const char* kTooManySheets = "This print job has too many sheets.";

// The tables as the page sees them: {"A4":{"width":595,"height":842},...} and
// {"1":{"columns":1,"rows":1},...}.
JsonValue print_paper_sizes_json();
JsonValue print_nup_grids_json();

// The pages a range text names, in its order with its repeats ("5-3" counts down), or the
// sentence that refuses it. `total` is the document's page count.
Result<std::vector<uint64_t>> parsePrintPageRanges(std::string_view text, double total);

// The pages a print choice names: {total, mode "all" | "current" | "range", range,
// currentPage, parity "all" | "odd" | "even", reverse}.
Result<std::vector<uint64_t>> selectPrintPages(const JsonValue& choice);

struct PrintCopyResult {
  Bytes bytes;
  uint64_t sheets = 0;
  double paper[2] = {0, 0};
  bool landscape = false;
  double scale = 1;  // of the first page placed
};

// Builds the print copy of a PDF: {pages, paper, paperSize, orientation, sizing {mode,
// scale}, nup, order, border, markups}. Fails with a sentence; nothing partial is given.
// `assets` (may be null) holds the font programs generated field appearances need.
Result<PrintCopyResult> buildPrintCopy(SharedBuffer bytes, const JsonValue& options, const AssetMap* assets);

// The page count of a PDF opened as buildPrintCopy opens it (the drivers' default total).
Result<uint64_t> print_page_count(SharedBuffer bytes);

// The options the page's print worker builds with: the chosen pages and the layout keys
// of its request (paperSize is not passed on).
JsonValue print_worker_build_options(const JsonValue& request, const std::vector<uint64_t>& pages);

// One annotation drawn on a print copy: its appearance stream as stored (usually a
// reference) and the matrix that maps the stream's box onto the annotation's Rect.
struct PlacedAppearance {
  PDFObject appearance;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

// The normal appearance an annotation shows now and its placement (the rule pages copied
// within a document use for widgets); none without a stream, a Rect or a BBox, or when the
// box is empty.
std::optional<PlacedAppearance> appearance_placement(const PDFDocument& doc, const PDFObject& annotation);

// The appearances of a page's annotations a print copy draws, in Annots order: none for
// "document-only"; never popups, links or hidden, invisible and no-view ones; only widgets
// for "form-fields-only". A widget without an appearance gets one generated first (the
// document changes); one whose generation fails, or that still has none, is left out. One
// flagged NoRotate on a turned page is placed upright, as viewers draw it.
std::vector<PlacedAppearance> printable_annotations(PDFDocument& doc, const Dict& page, std::string_view markups,
                                                    WidgetTextContext& context);

// The report of the drivers: {"pages":[...],"sheets":N,"paper":[w,h],"landscape":B,"scale":S}.
JsonValue print_copy_report(const JsonValue& pages, const PrintCopyResult& copy);

// A content-stream number: snapped to the nearest multiple of 0.0001 (ties upward),
// negative zero as 0, in its shortest decimal form.
std::string print_number(double value);

}  // namespace tarvik
