// Opening a document for the security tools: the read-only opening of the page lists, the
// raster opening of the rasterise path and the strict opening of the exact path share one
// set of checks and sentences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/result.h"
#include "model/document.h"

namespace tarvik::redaction {

enum class OpeningChoice { ReadOnly, Raster, Exact };

// The tools' code (INVALID_PDF, PDF_PASSWORD, PDF_UNSUPPORTED) and the sentence to show.
struct OpeningRefusal {
  std::string code;
  std::string message;
};

inline constexpr uint64_t kOpeningMaxBytes = 314572800;
inline constexpr uint64_t kOpeningMaxPageNodes = 200000;

inline constexpr const char* kBadSize = "Choose a valid PDF no larger than 300 MB.";
inline constexpr const char* kNotPdf = "This file could not be opened as a PDF.";
inline constexpr const char* kNeedsPassword = "Open an unprotected original PDF to use this tool.";
inline constexpr const char* kNeedsRepair = "This PDF needs repair before it can be changed safely.";
inline constexpr const char* kDamagedTree = "This PDF has a damaged or cyclic page tree. No redacted copy was created.";
inline constexpr const char* kNoPages = "This PDF has no readable pages.";
inline constexpr const char* kTooComplex = "This PDF is too complex for this tool.";
inline constexpr const char* kMalformedObjects = "This PDF has malformed object syntax. No redacted copy was created.";
// An owner-password-only original opens without a password and is written unencrypted:
// said first, so that the lost restrictions never pass unnoticed.
inline constexpr const char* kOwnerPasswordDropped =
    "The original's owner password and permission restrictions were not carried over; the redacted copy is not "
    "encrypted.";

struct RedactionOpening {
  PDFDocument doc;
  bool index_repaired = false;       // the exact opening rewrote the trailer's Size and startxref
  bool had_encryption = false;       // an Encrypt dictionary opened with the empty password
  std::vector<std::string> notices;  // the raster and exact openings' notices, first of all
  size_t page_count = 0;
};

Result<RedactionOpening, OpeningRefusal> open_for_redaction(ByteView input, OpeningChoice choice);
// The same over a buffer the caller hands over, which the document keeps without a copy.
Result<RedactionOpening, OpeningRefusal> open_for_redaction(SharedBuffer input, OpeningChoice choice);

// The leaves of the page tree from the catalog's Pages in document order, as the read-only
// and raster openings walk it (a node that is not a dictionary, met twice, or past
// kOpeningMaxPageNodes nodes: the damaged-tree refusal).
Result<std::vector<const Dict*>, OpeningRefusal> walk_page_leaves(const PDFDocument& doc);

// The exact path's page-tree check: indirect nodes met once with their Parent, Pages nodes
// with Kids and a true Count, 1 to 2,000 pages in the order of the document's page lookup.
bool strict_page_tree(const PDFDocument& doc);

}  // namespace tarvik::redaction
