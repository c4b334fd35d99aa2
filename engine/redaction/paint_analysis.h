// The paint analysis of a marked page, run before any change: the page drawn into a
// device that draws nothing and tests what would be painted against the marks. It finds
// the images the marks touch (each with its decoded pixels) and, per mark, whether
// any paint touches it; shadings and soft masks it cannot bound are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/failure.h"
#include "model/document.h"
#include "render/device.h"
#include "render/font_face.h"

namespace tarvik::redaction {

inline constexpr const char* kTooManyTouchedImages = "The marked images exceed this page's safe processing limit.";
inline constexpr const char* kShadingUnsupported = "Shaded artwork is not supported by redaction yet.";
inline constexpr const char* kMaskUnsupported = "Transparency masks are not supported by redaction yet.";
inline constexpr const char* kPageTooComplex = "This page is too complex for safe redaction.";
inline constexpr const char* kImageTooLargeToDigest = "An image is too large for safe redaction.";

struct TouchedImage {
  uint64_t pointer = 0;                    // the image object's number, or the run's own counter (inline images)
  std::shared_ptr<const Picture> picture;  // null when its pixels cannot be decoded
};

// width:height:sha256 of a touched image's pixels; empty when they cannot be decoded. Apart
// from the analysis: a caller that refuses the page's images anyway digests nothing.
std::string touched_digest(const TouchedImage& image);

struct PaintAnalysis {
  std::vector<TouchedImage> images;
  std::vector<bool> painted;  // per mark
};

// Marks in device space (the page transform's).
CodedResult<PaintAnalysis> analyse_paint(const PDFDocument& doc, uint32_t page_object, const std::vector<Rect>& marks,
                                         StandardFonts* fonts);

// An image the rasterise path's marks touch, read as a redacted copy's images are read
// back: the image object's decoded samples.
struct ImageFingerprint {
  uint64_t width = 0, height = 0;
  std::string sha256;  // lower-case hex of the samples
  bool operator<(const ImageFingerprint& o) const {
    return width != o.width ? width < o.width : height != o.height ? height < o.height : sha256 < o.sha256;
  }
};

inline constexpr uint64_t kMaxFingerprintSamples = 20000000;
inline constexpr size_t kMaxFingerprintsPerPage = 256;

// The image objects a page paints with their own colours (stencil masks aside) whose unit
// square overlaps a mark (device space, clips aside), each object once over the calls that
// share `seen`. Nothing is refused: images that do not decode, that exceed
// kMaxFingerprintSamples, or that come after kMaxFingerprintsPerPage on the page, have no
// fingerprint (the page was already drawn whole; this only reads what it painted).
void fingerprint_marked_images(const PDFDocument& doc, uint32_t page_object, const std::vector<Rect>& marks,
                               StandardFonts* fonts, std::set<uint32_t>& seen, std::set<ImageFingerprint>& out);

// The fingerprint of an image stream's decoded samples; none when they do not decode
// within kMaxFingerprintSamples.
std::optional<ImageFingerprint> image_fingerprint(const PDFDocument& doc, const PDFObject& image);

}  // namespace tarvik::redaction
