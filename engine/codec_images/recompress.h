// The image pass of compressImages: how large each image XObject is drawn, which image
// objects may be re-encoded, the downscale, the baseline JPEG and the object replacement.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "images/images.h"
#include "job/pages.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "model/document.h"

namespace tarvik {

struct CompressSettings {
  std::string preset = "balanced";
  int32_t quality = 75;
  double max_dimension = 2000;
  std::optional<double> target_dpi;
  std::string subsampling = "4:2:0";
};

struct CompressImageLimits {
  uint64_t max_images = 500;
  uint64_t max_image_pixels = 36000000;
  uint64_t max_decoded_pixels = 150000000;
};

struct CompressImageItem {
  uint32_t object_number = 0;
  std::string status;
  uint64_t original_width = 0, original_height = 0;
  uint64_t output_width = 0, output_height = 0;
  uint64_t original_bytes = 0, compressed_bytes = 0;
};

struct ImageRecompressionReport {
  uint64_t total_images = 0, recompressed_images = 0, downsampled_images = 0;
  uint64_t skipped_masked_images = 0, skipped_small_images = 0, kept_original_images = 0;
  uint64_t original_image_bytes = 0, compressed_image_bytes = 0;
  std::vector<CompressImageItem> items;
};

// Object number -> the largest displayed (width, height) in points.
using ImageUsageMap = std::map<uint32_t, std::pair<double, double>>;

// Decodes, downsamples, re-encodes and replaces the document's image objects. Fails with
// the job's error (the count and pixel limits, an encoder failure).
EngineResult<ImageRecompressionReport> recompress_images(PDFDocument& doc, const CompressSettings& settings,
                                                         const CompressImageLimits& limits,
                                                         const std::vector<PageEntry>& pages, bool password_provided);

// ---- the steps, for tests ----------------------------------------------------------

// The largest displayed size of every image XObject the pages draw (forms entered).
ImageUsageMap measure_image_usage(const PDFDocument& doc, const std::vector<PageEntry>& pages);
bool is_gray_colour_space(const PDFDocument& doc, const PDFObject& colour_space);
// Whether the decoder gives this image's colours as they are shown: the device spaces,
// the calibrated gray and RGB, ICCBased with 1, 3 or 4 components, Indexed over those,
// with the default Decode or its plain inversion.
bool image_colours_kept_by_decoding(const PDFDocument& doc, const Dict& image);
Bytes to_gray_or_rgb(const DecodedImage& image, bool gray);
Bytes downscale_area_average(ByteView pixels, uint64_t width, uint64_t height, uint64_t samples, uint64_t target_width,
                             uint64_t target_height);
// The size an image of w x h is written at (w, h when it keeps its size).
std::pair<uint64_t, uint64_t> recompress_target_size(uint64_t w, uint64_t h, const CompressSettings& settings,
                                                     const std::pair<double, double>* usage);
JsonValue image_item_json(const CompressImageItem& item);
JsonValue image_report_json(const ImageRecompressionReport& report);

}  // namespace tarvik
