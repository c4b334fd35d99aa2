// The writeAnnotations job: annotations added, updated and removed by id, with their
// replies, in one write of the document. Every edit is validated against the document as
// it was opened before anything changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotations/records.h"
#include "job/job.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// The router's arm: write_annotations with the request's input, options and limits.
EngineResult<JobOutput> write_annotations_arm(JobContext& context);

EngineResult<JobOutput> write_annotations(Bytes input, const JsonValue& options, const JobLimits& limits);

// A copy of the array under `key`; empty when absent or not an array.
std::vector<JsonValue> option_array(const JsonValue& options, std::string_view key);

// The first entry whose annotation_id is `id`.
const AnnotationEntry* find_annotation_entry(const PDFDocument& doc, const std::vector<AnnotationEntry>& entries,
                                             std::string_view id);

// A new placeholder annotation (Type, Subtype Text, F 28, Rect [0 0 20 20], P) appended
// to the page's Annots (an indirect Annots array keeps its reference); its number.
uint32_t add_page_annotation(PDFDocument& doc, uint32_t page);

// Takes the annotations `numbers` and their popups (the one each names, and any whose
// Parent is one of them) out of the page's Annots, in one pass; the numbers of the popups
// taken out are appended to `popups_out` when given. Direct annotations are never taken
// out.
void unlink_annotations(PDFDocument& doc, uint32_t page, const std::vector<uint32_t>& numbers,
                        std::vector<uint32_t>* popups_out = nullptr);

// One annotation, as unlink_annotations.
void unlink_annotation(PDFDocument& doc, uint32_t page, uint32_t number);

// A copy of `key` as stored in object `number` (a reference stays one); Null when the
// object is not a dictionary or stream or lacks the key.
PDFObject dict_entry_raw(const PDFDocument& doc, uint32_t number, std::string_view key);

inline constexpr const char* kUniqueIdsMessage = "Annotation ids must be unique across the document.";
inline constexpr const char* kInvalidReplyDateMessage = "Invalid reply date.";

}  // namespace tarvik
