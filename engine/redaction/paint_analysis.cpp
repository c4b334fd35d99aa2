/*
 * Runs a page's contents through recording devices to learn what is painted under the marks.
 * AnalysisDevice keeps a stack of clip boxes, flags the marks that paths, shadings and images
 * touch, and collects the touched images; its first failure sticks and analyse_paint turns it into
 * a refusal. MarkedImageDevice is a lighter pass that only gathers object numbers of images for
 * fingerprinting. Positions are judged by bounding boxes, so a mark may be flagged although the
 * exact shape misses it.
 */
#include "redaction/paint_analysis.h"

#include <algorithm>
#include <cmath>

#include "crypto/sha2.h"
#include "images/images.h"
#include "redaction/rewrite.h"
#include "render/device.h"
#include "render/page_render.h"

namespace tarvik::redaction {
namespace {

// Limits for one analysis. Going past one refuses the page instead of returning a partial answer.
constexpr uint64_t kMaxEvents = 200000;
constexpr size_t kMaxTouchedImages = 256;
constexpr uint64_t kMaxTouchedSamples = 20000000;

// Boxes that do not meet give an inverted result, which test() rejects: 0 to 10 and 20 to 30 yield
// x0 20 and x1 10.
Rect meet(const Rect& a, const Rect& b) {
  return Rect{std::fmax(a.x0, b.x0), std::fmax(a.y0, b.y0), std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1)};
}

bool finite_rect(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

std::string hex_digest(ByteView data) {
  static constexpr char kHex[] = "0123456789abcdef";
  Sha256Digest d = sha256(data);
  std::string out;
  for (uint8_t b : d) {
    // High half first, so the byte 0xa5 is written as a5 and the 32 bytes of the digest give 64
    // characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

class AnalysisDevice : public Device {
 public:
  AnalysisDevice(const std::vector<Rect>& marks, const Rect& page) : marks_(marks), page_(page) {
    // One flag per mark, in the order of marks.
    result.painted.assign(marks.size(), false);
  }

  PaintAnalysis result;
  std::optional<std::string> failure;

  // Colour and opacity are not looked at: a white or fully transparent fill counts as painted too.
  void fill_path(const Path& path, bool, const Matrix& ctm, const DeviceColour&, double) override {
    if (!event()) return;
    test_subpaths(path, nullptr, ctm);
  }
  void stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm, const DeviceColour&,
                   double) override {
    if (!event()) return;
    test_subpaths(path, &stroke, ctm);
  }
  void paint_pattern_path(const Path& path, bool, const Matrix& ctm) override {
    if (!event()) return;
    test_subpaths(path, nullptr, ctm);
  }
  void clip_path(const Path& path, bool, const Matrix& ctm) override {
    if (!event()) return;
    // The clip callbacks push one box each, even an empty one, so that pop_clip takes off the box
    // that belongs to it.
    push(path.bounds(nullptr, ctm));
  }
  void clip_stroke_path(const Path& path, const StrokeState& stroke, const Matrix& ctm) override {
    if (!event()) return;
    push(path.bounds(&stroke, ctm));
  }
  void clip_text(const Text& text, const Matrix& ctm) override {
    if (!event()) return;
    push(text.bounds(ctm));
  }
  void clip_stroke_text(const Text& text, const StrokeState&, const Matrix& ctm) override {
    if (!event()) return;
    push(text.bounds(ctm));
  }
  void clip_image_mask(const Image&, const Matrix& ctm) override {
    if (!event()) return;
    // Images and image masks fill the unit square, which the matrix places on the page.
    push(transform_rect_bounds(Rect{0, 0, 1, 1}, ctm));
  }
  void pop_clip() override {
    if (!event()) return;
    if (!clips_.empty()) clips_.pop_back();
  }
  // Text counts towards the event limit but flags no mark.
  void fill_text(const Text&, const Matrix&, const DeviceColour&, double) override { event(); }
  void stroke_text(const Text&, const StrokeState&, const Matrix&, const DeviceColour&, double) override { event(); }
  void ignore_text(const Text&, const Matrix&) override { event(); }
  void fill_shade(const ShadeCall& shade, const Matrix& ctm, double) override {
    if (!event()) return;
    // A shading has no outline of its own; without a clip or a bbox its extent is unknown and the
    // page is refused.
    if (!shade.clip && !shade.bbox) return fail(kShadingUnsupported);
    Rect bounds = clip();
    if (shade.clip) bounds = meet(bounds, *shade.clip);
    // The bbox goes through the matrix, while the clip is taken as it stands.
    if (shade.bbox) bounds = meet(bounds, transform_rect_bounds(*shade.bbox, ctm));
    if (!finite_rect(bounds)) return fail(kShadingUnsupported);
    test(bounds);
  }
  void fill_image(const Image& image, const Matrix& ctm, double) override { paint_image(image, ctm); }
  void fill_image_mask(const Image& image, const Matrix& ctm, const DeviceColour&, double) override {
    paint_image(image, ctm);
  }
  void begin_mask(const MaskCall& mask) override {
    if (!event()) return;
    const Rect& b = mask.box;
    // A mask is acceptable only with a finite box of positive size that stays clear of the marks;
    // for an unusable box that cannot be decided, so it is refused as well.
    if (!finite_rect(b) || !(b.x1 > b.x0) || !(b.y1 > b.y0)) return fail(kMaskUnsupported);
    for (const Rect& m : marks_)
      if (rect_touches(b, m, 0.001)) return fail(kMaskUnsupported);
  }
  void end_mask() override { event(); }
  void begin_group(const Rect&, bool, bool, std::string_view, double) override { event(); }
  void end_group() override { event(); }

 private:
  bool event() {
    // Once a failure is set, later callbacks do nothing. Clips are then no longer tracked, which
    // does not matter because the result is dropped.
    if (failure) return false;
    if (++events_ > kMaxEvents) {
      fail(kPageTooComplex);
      return false;
    }
    return true;
  }
  void fail(const char* message) {
    // Keeps the first reason; later ones do not replace it.
    if (!failure) failure = message;
  }
  Rect clip() const { return clips_.empty() ? page_ : clips_.back(); }
  // Stores the intersection with the current clip, so the top of the stack is the whole clip in
  // force. On a page 600 wide, a clip from 100 to 300 and then one from 200 to 400 leave 200 to
  // 300, and a pop brings back 100 to 300.
  void push(const Rect& bounds) { clips_.push_back(meet(clip(), bounds)); }

  // Marks every mark the bounds touch; whether any was touched.
  bool test(const Rect& bounds) {
    Rect b = meet(bounds, clip());
    // Written as a negated comparison so that NaN is rejected together with boxes that are too
    // thin or inverted.
    if (!(b.x1 - b.x0 > 0.001) || !(b.y1 - b.y0 > 0.001)) return false;
    bool any = false;
    for (size_t i = 0; i < marks_.size(); ++i) {
      if (rect_touches(b, marks_[i], 0.001)) {
        result.painted[i] = true;
        any = true;
      }
    }
    return any;
  }

  // One box around the whole path would cover the gaps between its parts. With squares at 0 to 10
  // and 90 to 100 and a mark at 40 to 50, that box touches the mark but neither square does.
  void test_subpaths(const Path& path, const StrokeState* stroke, const Matrix& ctm) {
    // Subpath by subpath: a Move starts the next one.
    const auto& verbs = path.verbs();
    const auto& points = path.points();
    // Index into the flat coordinate list: a Move or Line uses two numbers, a Curve six and a
    // Close none, so it must advance exactly so to stay in step with the verbs.
    size_t p = 0;
    Path piece;
    auto flush = [&]() {
      if (!piece.empty()) test(piece.bounds(stroke, ctm));
      piece.clear();
    };
    for (Path::Verb v : verbs) {
      switch (v) {
        case Path::Verb::Move:
          flush();
          piece.move_to(points[p], points[p + 1]);
          p += 2;
          break;
        case Path::Verb::Line:
          piece.line_to(points[p], points[p + 1]);
          p += 2;
          break;
        case Path::Verb::Curve:
          piece.curve_to(points[p], points[p + 1], points[p + 2], points[p + 3], points[p + 4], points[p + 5]);
          p += 6;
          break;
        case Path::Verb::Close: piece.close(); break;
      }
    }
    // The last subpath has no Move after it and is tested here.
    flush();
  }

  void paint_image(const Image& image, const Matrix& ctm) {
    if (!event()) return;
    // Comes before the look-up, so that a repeated image still flags the marks under its new
    // position although it is listed once.
    if (!test(transform_rect_bounds(Rect{0, 0, 1, 1}, ctm))) return;
    for (const TouchedImage& t : result.images)
      if (t.pointer == image.pointer()) return;
    if (result.images.size() + 1 > kMaxTouchedImages) return fail(kTooManyTouchedImages);
    // Widened before multiplying, so that large dimensions do not overflow 32 bits. The sum runs
    // over the page's listed images.
    uint64_t samples = uint64_t(image.width()) * image.height();
    touched_samples_ += samples;
    if (touched_samples_ > kMaxTouchedSamples) return fail(kTooManyTouchedImages);
    // An image the image module does not decode (an inline CCITT mask of a Type 3 glyph)
    // is touched all the same; it has no pixels to digest.
    const auto& picture = image.picture();
    std::shared_ptr<const Picture> pixels;
    if (picture.ok()) {
      const Picture& pic = **picture;
      // The decoded picture is measured on its own, apart from the dimensions the image declares.
      if (uint64_t(pic.width) * pic.height > kMaxTouchedSamples) return fail(kImageTooLargeToDigest);
      pixels = *picture;
    }
    result.images.push_back(TouchedImage{image.pointer(), std::move(pixels)});
  }

  // A reference: the vector of marks must outlive the device.
  const std::vector<Rect>& marks_;
  Rect page_;
  std::vector<Rect> clips_;
  uint64_t events_ = 0;
  uint64_t touched_samples_ = 0;
};

// The images under the marks, as the page paints them.
class MarkedImageDevice : public Device {
 public:
  explicit MarkedImageDevice(const std::vector<Rect>& marks) : marks_(marks) {}
  // Object numbers in the order they are first painted, without repeats.
  std::vector<uint32_t> objects;

  void fill_image(const Image& image, const Matrix& ctm, double) override {
    // Stencil masks are left out, and the list stops growing at the page's limit.
    if (image.is_mask() || objects.size() >= kMaxFingerprintsPerPage) return;
    Rect b = transform_rect_bounds(Rect{0, 0, 1, 1}, ctm);
    bool touched = false;
    for (const Rect& m : marks_)
      if (std::fmin(b.x1, m.x1) - std::fmax(b.x0, m.x0) > 0.001 &&
          std::fmin(b.y1, m.y1) - std::fmax(b.y0, m.y0) > 0.001)
        touched = true;
    // Inline images have no object (pointer 0): a copy's images are objects.
    if (!touched || image.pointer() == 0 || image.pointer() > UINT32_MAX) return;
    uint32_t number = uint32_t(image.pointer());
    if (std::find(objects.begin(), objects.end(), number) == objects.end()) objects.push_back(number);
  }

 private:
  const std::vector<Rect>& marks_;
};

}  // namespace

std::optional<ImageFingerprint> image_fingerprint(const PDFDocument& doc, const PDFObject& image) {
  auto decoded = decode_image(doc, image, 0, kMaxFingerprintSamples);
  // An image that does not decode, or is larger than the sample limit, has no fingerprint.
  if (!decoded.ok() || decoded->width * decoded->height > kMaxFingerprintSamples) return std::nullopt;
  // The dimensions are part of the value, so equal bytes in a 2 by 6 and a 3 by 4 image do not
  // match.
  return ImageFingerprint{decoded->width, decoded->height, hex_digest(ByteView(decoded->pixels))};
}

void fingerprint_marked_images(const PDFDocument& doc, uint32_t page_object, const std::vector<Rect>& marks,
                               StandardFonts* fonts, std::set<uint32_t>& seen, std::set<ImageFingerprint>& out) {
  MarkedImageDevice device(marks);
  (void)run_page_contents(doc, page_object, device, kIdentityMatrix, fonts);  // what it painted before a failure
  for (uint32_t number : device.objects) {
    // seen belongs to the caller, so an image shared by several pages is decoded once. It is
    // entered even if no fingerprint comes of it.
    if (!seen.insert(number).second) continue;
    const PDFObject* image = doc.get(number);
    if (!image || !image->is_stream() || !dict_get(doc.objects, image->stream_value().dict, "Subtype").is_name("Image"))
      continue;
    if (auto fingerprint = image_fingerprint(doc, *image)) out.insert(std::move(*fingerprint));
  }
}

std::string touched_digest(const TouchedImage& image) {
  // An empty string says the image was touched but had no decoded pixels. Otherwise a 4 by 2
  // picture gives 4:2: followed by the 64 hex digits.
  if (!image.picture) return {};
  const Picture& pic = *image.picture;
  std::string digest = std::to_string(pic.width);
  digest += ':';
  digest += std::to_string(pic.height);
  digest += ':';
  digest += hex_digest(ByteView(pic.pixels));
  return digest;
}

CodedResult<PaintAnalysis> analyse_paint(const PDFDocument& doc, uint32_t page_object, const std::vector<Rect>& marks,
                                         StandardFonts* fonts) {
  const PDFObject* page = doc.get(page_object);
  // An absent page gives a default PaintAnalysis, not a failure.
  if (!page || !page->entries()) return PaintAnalysis{};
  PageView view = page_view(doc, *page->entries());
  AnalysisDevice device(marks, Rect{0, 0, view.width, view.height});
  auto ran = run_page_contents(doc, page_object, device, kIdentityMatrix, fonts);
  // The device's failure is tested first because its callbacks return nothing: the run may end
  // well even though the device gave up halfway.
  if (device.failure) return fail(CodedFailure(FailureCode::Unsupported, *device.failure));
  if (!ran.ok()) return fail(CodedFailure(FailureCode::Unsupported, ran.error().message));
  return std::move(device.result);
}

}  // namespace tarvik::redaction
