#include "images/extract_images.h"

#include <algorithm>
#include <cmath>

#include "content_lexer/content_walker.h"
#include "crypto/sha2.h"
#include "job/checks.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/pages.h"
#include "page/page.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "extractImages";

double round2(double v) {
  if (!std::isfinite(v)) return 0;
  const double r = std::floor(v * 100 + 0.5) / 100;
  return std::isfinite(r) ? r : 0;
}

JsonValue number_list(const double* values, size_t n) {
  JsonValue out = JsonValue::array();
  out.items().reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(JsonValue(values[i]));
  return out;
}

std::string file_name(uint64_t page, size_t index, const std::string& format) {
  std::string number = std::to_string(index);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return "image-p" + std::to_string(page) + "-" + number + (format == "jpeg" ? ".jpg" : ".png");
}

// The JSON record of a new image, without its pages, occurrences and bytes.
JsonValue image_record(size_t index, const std::string& resource_key, const JsonValue& occurrence,
                       const ImageOutput& out, bool is_inline) {
  JsonValue r = JsonValue::object();
  r.members().reserve(23);
  r.append("index", JsonValue(uint64_t(index)));
  r.append("id", JsonValue("img-" + std::to_string(index)));
  r.append("resourceKey", JsonValue(resource_key));
  r.append("name", occurrence.get("name"));
  r.append("page", occurrence.get("page"));
  r.append("pages", JsonValue());
  r.append("bbox", occurrence.get("bbox"));
  r.append("displayBbox", occurrence.get("displayBbox"));
  r.append("matrix", occurrence.get("matrix"));
  r.append("occurrences", JsonValue());
  r.append("width", JsonValue(out.width));
  r.append("height", JsonValue(out.height));
  r.append("colorSpace", JsonValue(out.colour_space));
  r.append("bitsPerComponent", JsonValue(static_cast<long long>(out.bits_per_component)));
  r.append("filter", JsonValue(out.filter));
  r.append("hasAlpha", JsonValue(out.has_alpha));
  r.append("masked", JsonValue(out.masked));
  r.append("inline", JsonValue(is_inline));
  r.append("passthrough", JsonValue(out.passthrough));
  r.append("format", JsonValue(out.format));
  r.append("mimeType", JsonValue(out.format == "jpeg" ? "image/jpeg" : "image/png"));
  r.append("fileName", JsonValue(file_name(occurrence.get("page").as_uint(), index, out.format)));
  r.append("byteLength", JsonValue(uint64_t(out.bytes.size())));
  return r;
}

ImageFailure limit_failure(std::string reason, std::string limit, std::string message) {
  return ImageFailure::image(JobErrorCode::LIMIT_EXCEEDED, std::move(reason), std::move(message), std::move(limit));
}

bool truthy_stencil(const PDFDocument& doc, const PDFObject& image) {
  const PDFObject& s = doc.resolve(image);
  if (!s.is_stream()) return false;
  const PDFObject& im = dict_get(doc.objects, s.stream_value().dict, "ImageMask");
  return im.is_bool() && im.bool_value();
}

}  // namespace

uint64_t read_limit(const JsonValue& options, std::string_view key, uint64_t fallback) {
  auto accepted = [&](const JsonValue& holder) -> std::optional<uint64_t> {
    if (!holder.is_object()) return std::nullopt;
    const JsonValue* v = holder.find(key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->as_double();
    if (!std::isfinite(d) || !(d > 0)) return std::nullopt;
    if (v->kind() == JsonValue::Kind::UInt) return v->as_uint();
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(d);
  };
  if (auto top = accepted(options)) return *top;
  if (options.is_object())
    if (auto nested = accepted(options.get("limits"))) return *nested;
  return fallback;
}

EngineError job_limit_error(std::string_view job, JobErrorCode code, std::string_view reason, std::string_view message,
                            const std::optional<std::string>& limit, bool password_provided) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(job));
  details.append("reason", JsonValue(reason));
  if (limit) details.append("limit", JsonValue(*limit));
  details.append("passwordProvided", JsonValue(password_provided));
  const bool retryable = code == JobErrorCode::PASSWORD_REQUIRED || code == JobErrorCode::WRONG_PASSWORD ||
                         code == JobErrorCode::CANCELLED;
  return engine_error_with_details(code, strip_failure_prefix(message), retryable, std::move(details));
}

EngineError image_job_error(std::string_view job, const ImageFailure& failure, bool password_provided) {
  if (failure.engine) return job_error_from_failure(job, failure.message, password_provided);
  return job_limit_error(job, failure.code, failure.reason, failure.message, failure.limit, password_provided);
}

std::array<double, 4> image_bbox(const ImageMatrix& m) {
  const double xs[4] = {m[4], m[0] + m[4], m[2] + m[4], m[0] + m[2] + m[4]};
  const double ys[4] = {m[5], m[1] + m[5], m[3] + m[5], m[1] + m[3] + m[5]};
  auto bounds = [](const double(&v)[4], double& lo, double& hi) {
    lo = NAN;
    hi = NAN;
    for (double x : v) {
      if (std::isnan(x)) continue;
      if (std::isnan(lo) || x < lo) lo = x;
      if (std::isnan(hi) || x > hi) hi = x;
    }
  };
  double x0, x1, y0, y1;
  bounds(xs, x0, x1);
  bounds(ys, y0, y1);
  return {round2(x0), round2(y0), round2(x1), round2(y1)};
}

ImageMatrix concat_image_matrix(const ImageMatrix& a, const ImageMatrix& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

ImageMatrix page_display_matrix(const Rect& box, int64_t rotation) {
  switch (rotation) {
    case 90: return {0, 1, 1, 0, -box.y0, -box.x0};
    case 180: return {-1, 0, 0, 1, box.x1, -box.y0};
    case 270: return {0, -1, -1, 0, box.y1, box.x1};
    default: return {1, 0, 0, -1, -box.x0, box.y1};
  }
}

std::string sha256_hex(ByteView data) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Sha256Digest d = sha256(data);
  std::string out;
  out.reserve(64);
  for (uint8_t b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

void ImageExtraction::start_page(uint64_t page_number, const ImageMatrix& page_matrix) {
  page_ = page_number;
  page_matrix_ = page_matrix;
  inline_counter_ = 0;
}

std::string ImageExtraction::fill_suffix(bool stencil, const ImageFill& fill) const {
  if (!stencil) return {};
  const Rgba c = stencil_fill_rgba(doc_, fill);
  return ":fill:" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
         std::to_string(c[3]);
}

Status ImageExtraction::stop(ImageFailure failure) {
  pending_ = std::move(failure);
  return fail(kExtractStop);
}

void ImageExtraction::merge(size_t position, JsonValue occurrence) {
  ExtractedImage& image = records_[position];
  image.occurrences.push_back(std::move(occurrence));
  auto at = std::lower_bound(image.pages.begin(), image.pages.end(), page_);
  if (at == image.pages.end() || *at != page_) image.pages.insert(at, page_);
  ++deduplicated_;
}

template <class Produce>
ImageResult<void> ImageExtraction::record(const std::string& key, std::string name, const ImageMatrix& ctm,
                                          bool is_inline, Produce&& produce) {
  // 1. Every placement counts, merged or not.
  ++total_occurrences_;
  if (total_occurrences_ > limits_.max_occurrences)
    return fail(
        limit_failure("IMAGE_OCCURRENCE_LIMIT_EXCEEDED", "maxOccurrences",
                      "This PDF draws more than " + std::to_string(limits_.max_occurrences) + " image placements."));
  // 2. The occurrence.
  const std::array<double, 4> bbox = image_bbox(ctm);
  const std::array<double, 4> display = image_bbox(concat_image_matrix(ctm, page_matrix_));
  double matrix[6];
  for (size_t i = 0; i < 6; ++i) matrix[i] = round2(ctm[i]);
  JsonValue occurrence = JsonValue::object();
  occurrence.append("page", JsonValue(page_));
  occurrence.append("bbox", number_list(bbox.data(), 4));
  occurrence.append("displayBbox", number_list(display.data(), 4));
  occurrence.append("matrix", number_list(matrix, 6));
  occurrence.append("name", JsonValue(std::move(name)));
  occurrence.append("inline", JsonValue(is_inline));
  // 3. An image already recorded under this identity.
  if (auto found = key_index_.find(key); found != key_index_.end()) {
    merge(found->second, std::move(occurrence));
    return {};
  }
  // 4. Room for one more image.
  if (records_.size() >= limits_.max_images)
    return fail(limit_failure("IMAGE_COUNT_LIMIT_EXCEEDED", "maxImages",
                              "This PDF contains more than " + std::to_string(limits_.max_images) + " unique images."));
  // 5. The image file.
  ImageResult<ImageOutput> produced = produce();
  if (!produced.ok()) return std::move(produced).failure();
  ImageOutput out = std::move(produced).value();
  // 6. The totals keep what was added, even when they fail.
  total_pixels_ = out.pixel_count > UINT64_MAX - total_pixels_ ? UINT64_MAX : total_pixels_ + out.pixel_count;
  if (total_pixels_ > limits_.max_decoded_pixels)
    return fail(limit_failure("IMAGE_TOTAL_PIXEL_LIMIT_EXCEEDED", "maxDecodedPixels",
                              "Total decoded image pixels (" + group_thousands(total_pixels_) +
                                  ") exceed the limit of " + group_thousands(limits_.max_decoded_pixels) + " pixels."));
  total_bytes_ += out.bytes.size();
  if (total_bytes_ > limits_.max_output_bytes)
    return fail(limit_failure("IMAGE_OUTPUT_BYTES_LIMIT_EXCEEDED", "maxOutputBytes",
                              "Total extracted image bytes (" + group_thousands(total_bytes_) +
                                  ") exceed the limit of " + group_thousands(limits_.max_output_bytes) + " bytes."));
  // 7. Images without an object number are known by their content as well.
  std::string resource_key = key;
  if (key.rfind("xobj:", 0) != 0) {
    resource_key = "hash:" + out.format + ":" + std::to_string(out.width) + "x" + std::to_string(out.height) + ":" +
                   sha256_hex(out.bytes);
    if (auto found = key_index_.find(resource_key); found != key_index_.end()) {
      const size_t position = found->second;
      merge(position, std::move(occurrence));
      key_index_.emplace(key, position);
      return {};
    }
  }
  // 8. A new record.
  const size_t position = records_.size();
  ExtractedImage image;
  image.record = image_record(position + 1, resource_key, occurrence, out, is_inline);
  image.bytes = std::move(out.bytes);
  image.pages = {page_};
  image.occurrences.push_back(std::move(occurrence));
  records_.push_back(std::move(image));
  key_index_.emplace(key, position);
  if (resource_key != key) key_index_.emplace(std::move(resource_key), position);
  return {};
}

Status ImageExtraction::on_xobject(const PDFObject& image, std::optional<uint32_t> object_number, std::string_view name,
                                   const ImageFill& fill, const ImageMatrix& ctm) {
  const std::string suffix = fill_suffix(truthy_stencil(doc_, image), fill);
  std::string key;
  std::string shown(name);
  if (object_number) {
    auto entry = doc_.objects.find(*object_number);
    const uint16_t generation = entry == doc_.objects.end() ? 0 : entry->second.generation;
    key = "xobj:" + std::to_string(*object_number) + ":" + std::to_string(generation) + suffix;
    if (shown.empty()) shown = "Obj" + std::to_string(*object_number);
  } else {
    const PDFObject& s = doc_.resolve(image);
    key = "direct-xobj:" + sha256_hex(s.is_stream() ? s.stream_value().data.bytes() : ByteView()) + suffix;
    if (shown.empty()) shown = "Image";
  }
  auto result = record(key, std::move(shown), ctm, false,
                       [&] { return xobject_image_output(doc_, limits_.max_image_pixels, image, fill); });
  if (!result.ok()) return stop(std::move(result).error());
  return {};
}

Status ImageExtraction::on_inline(const OperandDict& params, ByteView data, const Dict* colour_spaces,
                                  const ImageFill& fill, const ImageMatrix& ctm) {
  ++inline_counter_;
  const ContentOperand* im = inline_image_entry(params, "IM", "ImageMask");
  const bool stencil = im && im->kind == OperandKind::Bool && im->boolean;
  const std::string key = "inline:" + std::to_string(inline_dimension(inline_image_entry(params, "W", "Width"))) + "x" +
                          std::to_string(inline_dimension(inline_image_entry(params, "H", "Height"))) + ":" +
                          sha256_hex(data) + fill_suffix(stencil, fill);
  auto result = record(key, "Inline" + std::to_string(inline_counter_), ctm, true, [&] {
    return inline_image_output(doc_, limits_.max_image_pixels, params, data, colour_spaces, fill);
  });
  if (!result.ok()) return stop(std::move(result).error());
  return {};
}

namespace {

// The walk's side of the extraction: images go to it, everything else is passed over
// (forms are entered, so their images are found).
class ExtractionVisitor final : public ContentVisitor {
 public:
  ExtractionVisitor(const PDFDocument& doc, ImageExtraction& extraction) : doc_(doc), extraction_(extraction) {}

  Status on_image(const ImageEvent& event) override {
    return extraction_.on_xobject(event.xobject, event.object_number, event.name, event.fill, event.ctm);
  }
  Status on_inline_image(const InlineImageEvent& event) override {
    const Dict* colour_spaces =
        event.resources ? dict_get(doc_.objects, *event.resources, "ColorSpace").entries() : nullptr;
    return extraction_.on_inline(event.dict, event.data, colour_spaces, event.fill, event.ctm);
  }
  bool skip_form(const PDFDocument&, const PDFObject&, const Dict*) override { return false; }

 private:
  const PDFDocument& doc_;
  ImageExtraction& extraction_;
};

JsonValue number_array(const std::vector<uint64_t>& values) {
  JsonValue out = JsonValue::array();
  out.items().reserve(values.size());
  for (uint64_t v : values) out.push_back(JsonValue(v));
  return out;
}

}  // namespace

EngineResult<JobOutput> extract_images_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JobLimits& limits = context.limits;
  const JsonValue& options = request.options;
  TARVIK_ASSIGN(JobInputCheck check, check_job_input(kJob, request.input.size(), options, limits.max_input_bytes));
  const bool provided = check.password_provided;
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::make_shared<const Bytes>(std::move(request.input)), check.password, kJob,
                                      limits.max_input_bytes, limits.max_pages, provided));
  TARVIK_ASSIGN(std::vector<uint64_t> selected, select_job_pages(options, opened.page_count, kJob));
  if (opened.encrypted) {
    JsonValue details = JsonValue::object();
    details.append("job", JsonValue(kJob));
    details.append("reason", JsonValue("ENCRYPTED_PDF"));
    return fail(engine_error_with_details(JobErrorCode::UNSUPPORTED,
                                          "Encrypted PDFs are not supported in extractImages. Unlock the PDF first.",
                                          false, std::move(details)));
  }
  const ExtractionLimits image_limits{.max_images = read_limit(options, "maxImages", 200),
                                      .max_image_pixels = read_limit(options, "maxImagePixels", 25000000),
                                      .max_decoded_pixels = read_limit(options, "maxDecodedPixels", 100000000),
                                      .max_occurrences = read_limit(options, "maxOccurrences", 2000),
                                      .max_output_bytes = limits.max_output_bytes};
  const PDFDocument& doc = opened.document;
  if (doc.recovered)
    return fail(job_limit_error(
        kJob, JobErrorCode::DAMAGED, "DAMAGED_PDF",
        "This PDF has damaged cross-references or objects. Run repairDocument before extracting images.", std::nullopt,
        provided));
  auto collected = collect_job_pages(doc);
  if (!collected.ok()) return fail(job_error_from_failure(kJob, collected.error(), provided));
  const std::vector<PageEntry> pages = std::move(collected).value();

  ImageExtraction extraction(doc, image_limits);
  ExtractionVisitor visitor(doc, extraction);
  // One walk state for the job: fonts and parsed forms are kept from page to page.
  WalkState walk(doc, false);
  for (uint64_t n : selected) {
    if (n - 1 >= pages.size()) return fail(job_error_from_failure(kJob, std::string_view(kDamagedPageTree), provided));
    const Dict& page = pages[n - 1].entries;
    const PageBox geometry = page_geometry(doc.objects, page);
    extraction.start_page(n, page_display_matrix(geometry.box, geometry.rotation));
    const std::optional<Dict> resources = page_resources(doc.objects, page);
    auto content = page_contents(doc, page);
    if (!content.ok()) return fail(job_error_from_failure(kJob, std::string_view(content.error()), provided));
    Status walked = walk_content(walk, *content, resources ? &*resources : nullptr, kIdentityMatrix, visitor);
    if (!walked.ok()) {
      if (extraction.pending_failure()) return fail(image_job_error(kJob, *extraction.pending_failure(), provided));
      return fail(job_error_from_failure(kJob, std::string_view(walked.error()), provided));
    }
  }

  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("pageCount", JsonValue(opened.page_count));
  out.report.append("selectedPages", number_array(selected));
  out.report.append("imageCount", JsonValue(uint64_t(extraction.image_count())));
  out.report.append("totalOccurrences", JsonValue(extraction.total_occurrences()));
  out.report.append("deduplicatedCount", JsonValue(extraction.deduplicated_count()));
  out.report.append("totalDecodedPixels", JsonValue(extraction.total_decoded_pixels()));
  out.report.append("totalOutputBytes", JsonValue(extraction.total_output_bytes()));
  JsonValue limits_json = JsonValue::object();
  limits_json.append("maxImages", JsonValue(image_limits.max_images));
  limits_json.append("maxImagePixels", JsonValue(image_limits.max_image_pixels));
  limits_json.append("maxDecodedPixels", JsonValue(image_limits.max_decoded_pixels));
  limits_json.append("maxOccurrences", JsonValue(image_limits.max_occurrences));
  limits_json.append("maxOutputBytes", JsonValue(image_limits.max_output_bytes));
  out.report.append("limits", std::move(limits_json));
  out.report.append("images", JsonValue::array(image_records_json(extraction.take_records())));
  TARVIK_TRY(
      check_job_output(kJob, out.report, std::nullopt, limits.max_output_bytes, limits.max_output_chars, provided));
  return out;
}

}  // namespace tarvik
