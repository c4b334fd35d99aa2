// Reading forms: the fields of every page's widgets with their positions in view space,
// and the text lines of the same pages (what field detection looks at). The readForm job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forms/field_access.h"
#include "job/job.h"
#include "job/pages.h"
#include "job/signatures.h"
#include "lib/errors.h"
#include "lib/failure.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

inline constexpr const char* kFormPasswordMessage = "Password-protected PDFs are not supported in Zurez Ovazu yet.";
inline constexpr const char* kXfaMessage = "XFA forms are not supported in Zurez Ovazu.";
inline constexpr const char* kFormLineTooLong = "Form text line is too long.";

struct TextLineBox {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
};

struct PageTextLines {
  std::vector<TextLineBox> lines;
  uint64_t page = 0;
  double width = 1, height = 1;
};

struct ReadFormResult {
  std::vector<JsonValue> fields;
  std::vector<PageTextLines> pages;
};

EngineResult<JobOutput> read_form_arm(JobContext& context);

// The fields of the pages (all, or the selected page numbers) and their text lines.
CodedResult<ReadFormResult> run_read_form(const PDFDocument& doc, uint64_t page_count,
                                          const std::vector<PageEntry>& pages, const std::vector<uint64_t>* selection);

// collect_job_pages, failing as a damaged page tree when it lists fewer pages.
CodedResult<std::vector<PageEntry>> collect_pages_checked(const PDFDocument& doc, uint64_t expected);
// UNSUPPORTED, details job and reason.
EngineError smart_forms_password_error(std::string_view job);
// has_xfa (the catalog's AcroForm has an XFA entry) is the job frame's (job/signatures.h).

// A widget's Rect (0 0 0 0 when unreadable) as view-space bounds on its page.
Rect widget_view_rect(const PDFDocument& doc, const Dict& widget, const Dict& page);

}  // namespace tarvik
