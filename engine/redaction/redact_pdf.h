// redactPdfDetailed: a new PDF without what was drawn inside the marked areas, on one of
// two paths. The exact path rewrites page content (text stays selectable), the rasterise
// path turns each marked page into one image. Both refuse with a code and a sentence
// rather than guess. The operation is stepped a pass or a page at a time, so that the
// page engine can check its abort signal, report progress and yield between steps.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"
#include "model/document.h"
#include "render/font_face.h"

namespace tarvik::redaction {

inline constexpr const char* kRedactLayout = "Choose a supported redaction layout.";
inline constexpr const char* kRedactFallback = "Choose a supported redaction fallback.";
inline constexpr const char* kRedactOperation = "Choose a supported PDF operation.";
inline constexpr const char* kMarkCount = "Mark between 1 and 1000 areas to redact.";
inline constexpr const char* kMarkInvalid = "A marked area is invalid.";
inline constexpr const char* kMarkOutside = "A marked area lies outside its page.";
inline constexpr const char* kMultipleImages =
    "Redaction of images in documents with multiple images cannot yet be verified safely. Redact the whole page "
    "with the rasterise fallback, or mark text only.";
inline constexpr const char* kDamagedXref =
    "This PDF has a damaged cross-reference table and cannot be redacted safely.";
inline constexpr const char* kTooManyImages = "This PDF has too many images to verify redaction.";
inline constexpr const char* kImageTooLarge = "An image is too large for safe redaction.";
inline constexpr const char* kNoVerifiedAreas =
    "The redaction engine did not return verified output areas. No redacted copy was created.";
inline constexpr const char* kTextRemained = "Text remained in a marked area. No redacted copy was created.";
inline constexpr const char* kRepairedUnverified =
    "The repaired redacted copy could not be verified. No copy was created.";
inline constexpr const char* kRepairedTextRemained =
    "Text remained in the repaired redacted copy. No copy was created.";
inline constexpr const char* kImageReused =
    "A marked image is reused elsewhere in the PDF. No copy was created; redact all copies or use a separate "
    "document.";
inline constexpr const char* kSignedNeedsConsent =
    "Changing this digitally signed PDF would invalidate its signature. Allow signature removal to redact an "
    "unsigned copy.";
inline constexpr const char* kRenderSkipped = "Some content could not be rendered for the page image.";
inline constexpr const char* kPageTooLargeForImage =
    "This page is too large to convert to an image. No redacted copy was created.";

inline constexpr size_t kMaxMarks = 1000;
inline constexpr double kRasterScale = 200.0 / 72.0;
inline constexpr double kMaxRasterPixels = 30000000;

// A refusal: INVALID_REQUEST, INVALID_PDF, PDF_PASSWORD, PDF_UNSUPPORTED, PDF_SIGNED,
// INVALID_REGION or REDACTION_UNSAFE, and the sentence.
struct RedactError {
  std::string code;
  std::string message;
};

struct RedactRequest {
  std::string layout = "keep";
  std::string fallback = "none";  // none: the exact path; rasterise
  bool allow_signature_removal = false;
  StandardFonts* fonts = nullptr;  // the standard programs pages are drawn with
  // The page engine's serialisation and compressor, so that both builds write the same bytes.
  bool parity = false;
};

struct RedactedBox {
  uint64_t page = 0;
  Rect rect;                   // user space
  std::array<double, 8> quad;  // user space
};

struct RemovedBeyondMarks {
  uint64_t page = 0;
  Rect rect;  // user space
  std::string kind;
  std::string reason;
};

struct RedactResult {
  Bytes bytes;
  std::vector<RedactedBox> boxes;
  std::string layout;
  std::string fallback;
  std::vector<std::string> notices;
  std::vector<RemovedBeyondMarks> removed_beyond_marks;
  std::vector<uint64_t> rasterised_pages;
};

// After each marked page.
struct RedactProgress {
  uint64_t completed = 0;
  uint64_t total = 0;  // marked pages
  uint64_t page = 0;
};

struct RedactState;

// One redaction. start() validates the request and opens the document; step() until done()
// (each step a pass or a marked page; progress after a page); finish() writes and checks the
// copy. A failure of any call ends the operation: the document is released.
class RedactOperation {
 public:
  RedactOperation();
  RedactOperation(RedactOperation&&) noexcept;
  RedactOperation& operator=(RedactOperation&&) noexcept;
  ~RedactOperation();

  // `regions` is the array of {page, rect: [x0, y0, x1, y1]} in user space.
  static Result<RedactOperation, RedactError> start(ByteView bytes, const JsonValue& regions,
                                                    const RedactRequest& request);
  bool done() const;
  uint64_t total() const;  // marked pages
  // One step; the progress when it finished a marked page.
  Result<std::optional<RedactProgress>, RedactError> step();
  Result<RedactResult, RedactError> finish();

 private:
  std::unique_ptr<RedactState> state_;
};

// The whole operation in one call: start, every step (progress after each marked page),
// finish.
Result<RedactResult, RedactError> redact_pdf_detailed(
    ByteView bytes, const JsonValue& regions, const RedactRequest& request,
    const std::function<void(const RedactProgress&)>& on_progress = {});
// The same, only the bytes.
Result<Bytes, RedactError> redact_pdf(ByteView bytes, const JsonValue& regions, const RedactRequest& request);

// The result without its bytes: {"boxes":[{page, rect, quad}], "layout", "fallback", "notices",
// "removedBeyondMarks":[{page, rect, kind, reason}], "rasterisedPages"}.
JsonValue redact_result_json(const RedactResult& result);

// The marking screen's text of one page (structured text without hidden text, in user
// space): {"text":[{text, rect}], "words":[{text, rect}]}; both empty when the page's text
// cannot be read.
JsonValue marking_text(const PDFDocument& doc, const Dict& page);

}  // namespace tarvik::redaction
