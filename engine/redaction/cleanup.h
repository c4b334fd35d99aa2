// The document clean-up before redaction rewrites any page: data that could carry hidden
// or stale copies of text (identifiers, scripts, attachments, private catalog data) leaves
// the document, each pass adding its notice only when it removed something. What a page
// shows never changes.
#pragma once

#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/redaction.h"

namespace tarvik::redaction {

inline constexpr const char* kIndexBookkeeping =
    "The redacted copy corrects PDF index bookkeeping. All original objects and stream extents were validated before "
    "redaction.";
inline constexpr const char* kIdentifiersRemoved = "Source document identifiers were removed from the redacted copy.";
inline constexpr const char* kHybridRemoved = "Embedded hybrid source documents were removed from the redacted copy.";
inline constexpr const char* kLanguageRemoved =
    "Invalid document language metadata was removed from the redacted copy.";
inline constexpr const char* kPrivateCatalog =
    "Private document metadata, article threads, associated files and job-ticket data were removed from the redacted "
    "copy.";
inline constexpr const char* kScriptsRemoved =
    "Document scripts and automatic document actions were removed from the redacted copy.";
inline constexpr const char* kPrintActionRemoved = "Automatic print actions were removed from the redacted copy.";
inline constexpr const char* kAttachmentsRemoved = "Embedded file attachments were removed from the redacted copy.";
inline constexpr const char* kSignedRefusal =
    "Changing this digitally signed PDF would invalidate its signature. Allow signature removal to redact an unsigned "
    "copy.";
inline constexpr const char* kOptionalContentLayers =
    "Optional-content layers cannot be removed safely during redaction.";
inline constexpr const char* kTouchedInFull =
    "Characters touched by a mark are removed in full. Their visible strokes may extend outside the marked area.";

struct CleanupOptions {
  bool index_repaired = false;
  bool remove_signatures = false;
  RemovedTextRecord* removed = nullptr;
  bool* signatures_removed = nullptr;  // set when the signature pass removed something
};

// The exact path's clean-up passes in their order; the notices in the order given.
CodedResult<std::vector<std::string>> run_cleanup_passes(PDFDocument& doc, const CleanupOptions& options);

// Whether a catalog Lang value (its bytes) is a language tag, and the tag as plain text.
std::optional<std::string> language_tag(const std::string& bytes);

// ---- developer driver ------------------------------------------------------------------

struct DevCleanOptions {
  bool allow_signature_removal = false;
  bool final_metadata = false;
  // The rasterise path: these pages (1-based) are left as that path leaves them (no
  // annotations, an empty content stream) and the rasterise clean-up runs instead.
  std::vector<uint32_t> rasterised;
  std::string removed_text;
};

// Opens as the exact path does, runs the clean-up passes and writes with garbage
// collection, compression and the parity options: {"ok","indexRepaired",
// "signaturesRemoved","notices"} or {"ok":false,"code","message"}.
DevOutput dev_redact_clean(ByteView pdf, const DevCleanOptions& options);
// The same over a buffer handed over (the document keeps it without a copy).
DevOutput dev_redact_clean(SharedBuffer pdf, const DevCleanOptions& options);

}  // namespace tarvik::redaction
