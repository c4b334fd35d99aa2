// The clean-up passes that rewrite content streams. They read streams through the run's
// decoded-stream cache and drop it when they write one.
#pragma once

#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/rewrite.h"

namespace tarvik::redaction {

class DecodedStreamCache;  // cleanup_tools.h

inline constexpr const char* kJoinedContents =
    "Page content stored as several streams was joined into one stream at token boundaries.";
inline constexpr const char* kInlineImagesNormalised =
    "Canonical unfiltered inline page images were normalized for verified pixel redaction; unsupported inline "
    "formats remain refused.";
inline constexpr const char* kMarkedContentRemoved =
    "Marked-content properties and alternate text were removed from all pages and appearances in the redacted copy; "
    "optional-content layers remain unsupported.";

// Pass 13: a page's Contents array of two or more streams becomes one stream, the parts
// joined by line feeds where they meet at white space.
CodedStatus joined_contents_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices);
// Pass 14: canonical unfiltered inline images become image XObjects named QuenlowInline
// with a counter.
CodedStatus inline_images_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices);
inline constexpr const char* kUnusedXObjects =
    "Image and form resources that no page paints were removed from the redacted copy.";
// Passes 15 and 17: XObjects that no content invokes leave the pages' (and appearances')
// resource dictionaries, forms only or all of them; the text the deleted forms draw joins
// `removed` (may be null).
CodedStatus unused_xobjects_pass(PDFDocument& doc, bool forms_only, RemovedTextRecord* removed,
                                 DecodedStreamCache& cache, std::vector<std::string>& notices);
// Pass 16: marked-content operators and Properties dictionaries removed.
CodedStatus marked_content_pass(PDFDocument& doc, DecodedStreamCache& cache, std::vector<std::string>& notices);

}  // namespace tarvik::redaction
