// The compressImages job: a document's raster images re-encoded as baseline JPEG (and
// downsampled where they carry more pixels than needed), written only when that helps,
// and the written file read back and checked before it is returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec_images/recompress.h"
#include "job/job.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// The router's arm of the job.
EngineResult<JobOutput> compress_images_arm(JobContext& context);

// ---- the steps, for tests ----------------------------------------------------------

// The preset's values overridden by the options; the error is the job's.
EngineResult<CompressSettings> read_compress_settings(const JsonValue& options, bool password_provided);
// Pages checked by the read-back: first, middle and last (0-based, no repeats).
std::vector<uint64_t> compress_page_sample(uint64_t page_count);
// The page count of the re-read document as the structure check compares it.
uint64_t readback_page_count(const PDFDocument& doc);
// The refusals that depend on the document's form, signatures and actions; empty when
// the document may be rewritten.
std::optional<EngineError> compress_images_safety_refusal(const PDFDocument& doc, bool password_provided);

}  // namespace tarvik
