// The admission check of the exact redaction path: everything a redacted copy retains
// (catalog, page tree, pages, their resources, fonts of Type 3, forms, patterns,
// annotations) is validated against fixed lists, and anything outside them refuses with
// PDF_UNSUPPORTED (Unsupported) and its sentence. The walk is iterative and in a fixed
// order, so one document always gives the same sentence.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "redaction/redaction.h"

namespace tarvik::redaction {

inline constexpr const char* kNestedResourceData =
    "This PDF contains unvalidated nested resource data. No redacted copy was created.";
inline constexpr const char* kCatalogStructures =
    "This PDF contains document structures that redaction cannot safely preserve.";
inline constexpr const char* kExtensions = "PDF extension dictionaries are not supported by verified redaction yet.";
inline constexpr const char* kNamesActive = "Remove attachments or active document features before redacting this PDF.";
inline constexpr const char* kActiveActions = "Active document actions are not supported by redaction.";
inline constexpr const char* kUnusedXObjects =
    "This PDF contains unused image or form resources that may retain hidden content.";
inline constexpr const char* kMarkedProperties =
    "This PDF contains marked-content properties that redaction cannot safely update.";
inline constexpr const char* kPatternsUnsupported =
    "Pattern and shading resources are not supported by verified redaction yet.";
inline constexpr const char* kUnsupportedPageObject = "This PDF contains an unsupported page object.";
inline constexpr const char* kResourceHierarchy = "This PDF contains an unsupported resource hierarchy.";
inline constexpr const char* kInheritedImage = "This PDF has an unvalidated inherited image resource.";
inline constexpr const char* kAppearanceValue = "This PDF contains an invalid annotation appearance value.";
inline constexpr const char* kAppearanceHierarchy = "This PDF contains an unsupported annotation appearance hierarchy.";
inline constexpr const char* kInvalidInvocation = "This PDF has an invalid image or form invocation.";
inline constexpr const char* kAlternativeText =
    "This PDF contains alternative text that redaction cannot safely update yet.";
inline constexpr const char* kContentTooLarge = "The PDF content is too large for safe redaction.";
inline constexpr const char* kType3Glyphs =
    "This Type 3 font uses glyph drawing that the exact redaction path cannot verify.";
inline constexpr const char* kTooManyPageNodes = "This PDF contains too many page-tree nodes.";
inline constexpr const char* kPageStructures =
    "This PDF contains page structures that redaction cannot safely preserve.";
inline constexpr const char* kTransparencyGroup = "This page uses an unvalidated transparency group.";
inline constexpr const char* kGroupColourSpace = "This page uses an unvalidated transparency-group colour space.";
inline constexpr const char* kFormBounds = "This PDF has invalid form bounds. No redacted copy was created.";
inline constexpr const char* kUnmeasuredFormText = "This PDF has unmeasured form text. No redacted copy was created.";
inline constexpr const char* kUnmeasuredFormGlyph = "This PDF has unmeasured form text.";
inline constexpr const char* kGradientGeometry =
    "This gradient uses page or form geometry that cannot be verified safely.";
inline constexpr const char* kFontNames =
    "This PDF has descriptive font resource names that cannot be retained safely. No redacted copy was created.";
inline constexpr const char* kXObjectNames =
    "This PDF has descriptive XObject names that cannot be retained safely. No redacted copy was created.";
inline constexpr const char* kHiddenExtensionData =
    "This PDF contains hidden or extension data that redaction cannot safely preserve.";
inline constexpr const char* kIndexedLookup =
    "Indexed colour lookup data cannot yet be retained safely in a redacted copy.";
inline constexpr const char* kGlyphNames =
    "This PDF has descriptive or multi-character glyph names that cannot be retained safely.";
inline constexpr const char* kMalformedFont = "An embedded font is malformed. No redacted copy was created.";
inline constexpr const char* kCollectionMetadata =
    "This PDF has nonstandard font collection metadata that cannot be retained safely.";

inline constexpr const char* kSharedContents =
    "This PDF shares page content with retained data. No redacted copy was created.";

// The bounds of the walk.
inline constexpr uint64_t kMaxValidations = 200000;
inline constexpr uint32_t kMaxNesting = 256;
inline constexpr uint64_t kMaxPageTreeNodes = 10000;
inline constexpr uint64_t kMaxContentBytes = 104857600;
inline constexpr uint64_t kMaxFontProgramBytes = 33554432;   // each embedded program, decoded
inline constexpr uint64_t kMaxFontProgramTotal = 104857600;  // all of them

struct RetainedDataOptions {
  // Annotations the form-field planner keeps as widgets: they are its to validate.
  std::set<uint32_t> retained_widgets;
  // The catalog's AcroForm was validated (or removed) by the form-field planner.
  bool form_validated = false;
};

// Steps 2, 3, 4 (the invocations and marked content), 5, 7, 8 and 10 (the bounds) of the
// admission check over the catalog, the page tree and the given pages (object numbers).
CodedStatus validate_retained_data(const PDFDocument& doc, std::span<const uint32_t> pages,
                                   const RetainedDataOptions& options = {});

inline constexpr const char* kOffPageNotice =
    "Off-page text, text hidden outside a form's bounds, edge-crossing characters and text without a measurable page "
    "area were removed in full, along with hidden PDF comments on affected pages.";

struct AdmissionResult {
  std::vector<std::string> notices;    // the planner's, the font maps', then off-page text
  std::vector<size_t> off_page_pages;  // 1-based positions in `pages`
  size_t removed_fields = 0;
  size_t shared_forms = 0;    // forms drawn more than once, or on a page and in an appearance
  bool maps_planned = false;  // retained Unicode maps, rebuilt (with their notice) after the pages
  // The text of appearance forms that lies outside their bounds, for the final leak scan.
  std::vector<std::string> hidden_texts;
};

// Step 10's reading of the appearance streams of the pages' annotations: text in a font
// that could not be read, or a glyph box that is not finite, refuses; the text of glyphs
// outside the form's BBox (by more than 0.01) joins `hidden_texts`, one entry per form.
CodedStatus interpret_appearance_forms(const PDFDocument& doc, std::span<const uint32_t> pages,
                                       std::vector<std::string>& hidden_texts);

// Step 1: the Contents of the pages (object numbers) reach nothing that other retained data
// reaches.
CodedStatus check_contents_unshared(const PDFDocument& doc, std::span<const uint32_t> pages);

// The admission check over a document already opened and cleaned for redaction: the form
// planner applied, the retained data validated, off-page and clipped text planned and cut.
// `marks` are by page object in the page's default user space. Changes `doc` (the working
// copy) as it goes; a refusal leaves it half-changed.
// The text of the forms annotations draw (AP, and I, RI, IX of MK) that lies outside their
// BBox (0.01 of tolerance): one entry per line of such characters.
std::vector<std::string> hidden_form_text(const PDFDocument& doc);

CodedResult<AdmissionResult> admit_for_redaction(PDFDocument& doc, std::span<const uint32_t> pages,
                                                 const std::map<uint32_t, std::vector<Rect>>& marks,
                                                 RedactionSession& session);

// The developer driver both builds share: MARKS is the regions array ({page, rect} in user
// space). The exact path's opening and clean-up passes come first (their notices in
// "cleanupNotices"); the admitted document is written when the check admits it.
DevOutput dev_redact_admit(ByteView pdf, ByteView marks_json, bool write, bool allow_signature_removal = false);
// The same over a buffer handed over (the document keeps it without a copy).
DevOutput dev_redact_admit(SharedBuffer pdf, ByteView marks_json, bool write, bool allow_signature_removal = false);

}  // namespace tarvik::redaction
