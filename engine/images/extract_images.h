// The extractImages job: every image the selected pages draw (image XObjects and inline
// images), one record per distinct image with the image as a PNG or JPEG file, where it
// was drawn, and running totals under the job's image limits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "images/output.h"
#include "job/job.h"
#include "job/records.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

// The router's arm of the job.
EngineResult<JobOutput> extract_images_arm(JobContext& context);

// An image limit: the options' top-level number when it is finite and above 0, else the
// `limits` object's under the same test, else the default; truncated, saturating.
uint64_t read_limit(const JsonValue& options, std::string_view key, uint64_t fallback);

// Details job, reason, limit (when given), passwordProvided; the message cleaned of a
// failure prefix; retryable only for the password codes and CANCELLED.
EngineError job_limit_error(std::string_view job, JobErrorCode code, std::string_view reason, std::string_view message,
                            const std::optional<std::string>& limit, bool password_provided);
// An engine failure through the failure classifier, an image failure through
// job_limit_error.
EngineError image_job_error(std::string_view job, const ImageFailure& failure, bool password_provided);

using ImageMatrix = std::array<double, 6>;

// The unit square through the matrix: [min x, min y, max x, max y], each rounded to two
// decimals (halves up); NaN corners are ignored, non-finite results are 0.
std::array<double, 4> image_bbox(const ImageMatrix& m);
// m1 applied first, then m2.
ImageMatrix concat_image_matrix(const ImageMatrix& m1, const ImageMatrix& m2);
// User space to the page as shown (origin top-left of the visible box, y down, points).
ImageMatrix page_display_matrix(const Rect& box, int64_t rotation);
std::string sha256_hex(ByteView data);

struct ExtractionLimits {
  uint64_t max_images = 200;
  uint64_t max_image_pixels = 25000000;
  uint64_t max_decoded_pixels = 100000000;
  uint64_t max_occurrences = 2000;
  uint64_t max_output_bytes = 268435456;
};

// The text that stops the walk once the extraction holds a failure; never reported.
inline constexpr const char* kExtractStop = "__extract_stop__";

// The state of one extraction, across all selected pages: records in order of discovery,
// the index of identity and content keys, the counters and the first failure.
class ImageExtraction {
 public:
  ImageExtraction(const PDFDocument& doc, const ExtractionLimits& limits) : doc_(doc), limits_(limits) {}

  // Before each page.
  void start_page(uint64_t page_number, const ImageMatrix& page_matrix);

  // An image XObject painted by Do (object_number when reached through a reference;
  // name the resource name) and an inline image. A failure is kept as the pending
  // failure and answered with kExtractStop.
  Status on_xobject(const PDFObject& image, std::optional<uint32_t> object_number, std::string_view name,
                    const ImageFill& fill, const ImageMatrix& ctm);
  Status on_inline(const OperandDict& params, ByteView data, const Dict* colour_spaces, const ImageFill& fill,
                   const ImageMatrix& ctm);

  const std::optional<ImageFailure>& pending_failure() const { return pending_; }
  const ExtractionLimits& limits() const { return limits_; }
  uint64_t total_occurrences() const { return total_occurrences_; }
  uint64_t deduplicated_count() const { return deduplicated_; }
  uint64_t total_decoded_pixels() const { return total_pixels_; }
  uint64_t total_output_bytes() const { return total_bytes_; }
  size_t image_count() const { return records_.size(); }
  // Hands the records over (the extraction is done with them).
  std::vector<ExtractedImage> take_records() { return std::move(records_); }

 private:
  template <class Produce>
  ImageResult<void> record(const std::string& key, std::string name, const ImageMatrix& ctm, bool is_inline,
                           Produce&& produce);
  void merge(size_t position, JsonValue occurrence);
  Status stop(ImageFailure failure);
  // The fill suffix of a stencil's identity key.
  std::string fill_suffix(bool stencil, const ImageFill& fill) const;

  const PDFDocument& doc_;
  ExtractionLimits limits_;
  std::vector<ExtractedImage> records_;
  std::unordered_map<std::string, size_t> key_index_;
  std::optional<ImageFailure> pending_;
  uint64_t total_occurrences_ = 0, deduplicated_ = 0, total_pixels_ = 0, total_bytes_ = 0;
  uint64_t page_ = 0, inline_counter_ = 0;
  ImageMatrix page_matrix_ = {1, 0, 0, 1, 0, 0};
};

}  // namespace tarvik
