// The page list the protect and redact tools of the page start from: the document opened
// read-only (recovered files accepted, never repaired), its pages with their visible box in
// user space and rotation. Nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tarvik {

// A refusal: the page tools' code (INVALID_PDF, PDF_PASSWORD, PDF_UNSUPPORTED) and the
// sentence to show.
struct SecurityRefusal {
  std::string code;
  std::string message;
};

inline constexpr uint64_t kSecurityMaxBytes = 314572800;
inline constexpr uint64_t kSecurityMaxPageNodes = 200000;

// {"pageCount", "pages": [{"page", "bounds": [x0, y0, x1, y1], "rotation", "text": [],
// "words": []}], "notices": []}, pages in document order. Refused: an input outside 8 to
// kSecurityMaxBytes bytes or one that does not load (INVALID_PDF), a file that needs a
// password (PDF_PASSWORD), a page tree with a node that is not a dictionary, a node met
// twice or more than kSecurityMaxPageNodes nodes (PDF_UNSUPPORTED), no pages (INVALID_PDF).
Result<JsonValue, SecurityRefusal> inspect_security_pages(ByteView input);

// inspectSecurityPdf: `operation` "redact" gives each page's text lines and words (user
// space, hidden text left out) and the notice that touched characters go whole; "protect"
// the page list alone; anything else INVALID_REQUEST "Choose a supported PDF operation.".
Result<JsonValue, SecurityRefusal> inspect_security_pdf(ByteView input, std::string_view operation);

}  // namespace tarvik
