// The page's redaction operations: applying the marks of its Redact annotations
// (applyRedactions), the off-page text clean-up (planOffPageText), the annotation step,
// and the developer drivers that run them over a file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "lib/json.h"
#include "model/document.h"
#include "redaction/removed_text.h"
#include "redaction/rewrite.h"
#include "render/font_face.h"

namespace tarvik::redaction {

inline constexpr const char* kAnnotationNoBounds = "This PDF has an annotation without verifiable bounds.";
inline constexpr const char* kFixedAnnotation =
    "A marked annotation has a fixed-size or rotated appearance. Remove it before redacting this area.";
inline constexpr const char* kLinkRemoved = "A link that the mark crosses was removed whole.";
inline constexpr const char* kAnnotationRemoved = "An annotation that the mark crosses was removed whole.";

struct PageRedactionOptions {
  bool scrub = true;
  int image_mode = 2;
  int line_art_mode = 2;
  int text_mode = 0;
  std::string layout = "keep";
};

struct RedactionBox {
  Rect rect;                   // device space
  std::array<double, 8> quad;  // its corners (x0 y0, x1 y0, x1 y1, x0 y1), device space
};

struct PageRedaction {
  std::vector<RedactionBox> boxes;
  std::vector<std::string> notices;
  std::vector<OverRemoval> over_removals;
  bool fonts_rebuilt = false;
};

// What one redaction keeps across its pages: the removed-text record, and the number of
// times each form object is drawn in the document (counted once, when first needed).
struct RedactionSession {
  RemovedText removed;
  std::optional<std::map<uint32_t, uint32_t>> form_uses;
  // The text of appearance forms that lies outside their bounds, for the final leak scan.
  std::vector<std::string> hidden_texts;
  bool font_cache = false;  // a redaction's font rebuild runs after its pages
  // planOffPageText's apply() takes the plan's analysis while the page still lines up
  // with it; false analyses again (the two give the same result).
  bool reuse_analysis = true;
};

// How often each form XObject is drawn (page content, forms, annotation appearances);
// counts stop at 2.
std::map<uint32_t, uint32_t> count_form_uses(const PDFDocument& doc);

// The device-space marks of the page's Redact annotations, which leave Annots (Annots
// goes when it becomes empty).
std::vector<Rect> take_redaction_marks(PDFDocument& doc, uint32_t page_object);

// applyRedactions on one page (an object number).
CodedResult<PageRedaction> apply_redactions(PDFDocument& doc, uint32_t page_object, const PageRedactionOptions& options,
                                            RedactionSession& session);

// The annotation step: the page's annotations that the marks (device space) cross are
// removed; their over-removals are returned.
CodedResult<std::vector<OverRemoval>> remove_crossed_annotations(PDFDocument& doc, uint32_t page_object,
                                                                 const std::vector<Rect>& marks,
                                                                 RemovedTextRecord* removed = nullptr);

// planOffPageText: whether the page holds text outside the page or its clip, and the
// rewrite that removes it.
struct OffPagePlan {
  bool changed = false;
  std::function<CodedStatus()> apply;
};
CodedResult<OffPagePlan> plan_off_page_text(PDFDocument& doc, uint32_t page_object, RedactionSession& session);

// ---- developer drivers (tarvik-dev and the page engine's development bindings) ----------

struct DevOutput {
  bool ok = false;
  std::string json;  // one line, without its line feed
  Bytes pdf;         // the written file when ok
};

struct DevRedactOptions {
  int image_mode = 2, line_art_mode = 2, text_mode = 0;
  bool scrub = true;
  StandardFonts* fonts = nullptr;  // the standard programs the paint analysis draws with
  bool leak_checks = false;        // the annotation leak rounds and the final leak scan
};

// MARKS is the regions array ({page, rect} in user space).
DevOutput dev_apply_redactions(ByteView pdf, ByteView marks_json, const DevRedactOptions& options);
DevOutput dev_off_page_text(ByteView pdf);

}  // namespace tarvik::redaction
