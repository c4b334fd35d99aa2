// The compress job: a whole rewrite with garbage collection and stream compression,
// checked against the input before it is returned.
#pragma once

#include <cstdint>
#include <vector>

#include "job/job.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "model/document.h"

namespace tarvik {

// The router's arm of the job.
EngineResult<JobOutput> compress_arm(JobContext& context);

// True when the document is signed (a catalog Perms entry, or a signature field with a
// value; the field tree walked last field first); the error is a form structure too deep
// or too large to walk.
EngineResult<bool> compress_preflight(const PDFDocument& document, bool password_given);

// Whether everything reachable from the trailer's Root and then Info can be walked
// within the depth, value and array-size limits.
bool object_graph_walkable(const PDFDocument& document);

// References (generation 0) to the objects, in the same order.
PDFObject page_refs_as_array(const std::vector<uint32_t>& pages);

// savedBytes as a percentage of the input, rounded half away from zero to 2 decimals.
double compress_saved_percent(uint64_t saved, uint64_t length);

// Reloads the written file and compares its page count and each page's decoded content
// with the input document's. The buffer is only read.
EngineResult<void> verify_compressed_output(const PDFDocument& input, SharedBuffer written);

}  // namespace tarvik
