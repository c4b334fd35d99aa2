// Copies of an annotation's object tree inside the same document, for a page copy: every
// array, dictionary and stream reached is copied once (shared and cyclic objects meet the
// one copy), pages, page-tree nodes and fonts stay shared, and structure-tree links are
// dropped and reported.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

inline constexpr const char* kAnnotationNestingMessage = "Annotation nesting limit exceeded.";
inline constexpr uint32_t kAnnotationCopyMaxDepth = 64;

struct AnnotationCopyContext {
  // Dropped-item records made by the copy.
  std::vector<JsonValue> dropped;
  // Source object number (generation ignored) to what stands for its copy, normally a
  // reference to the copy's object.
  std::map<uint32_t, PDFObject> copies;
  std::string job;
  bool password_provided = false;
};

// The value to store in the copy for `value` (as stored, e.g. a reference) at `depth` (0
// for a top-level value). Fails with LIMIT_EXCEEDED past 64 levels below the top-level
// value; objects added before that stay in the document.
EngineResult<PDFObject> copy_annotation_tree(PDFDocument& doc, AnnotationCopyContext& context, const PDFObject& value,
                                             uint32_t depth = 0);

}  // namespace tarvik
