/*
 * Turns a stored PNG stream into the normal appearance of an annotation. The objects are added
 * from the inside out, because each needs the reference of the one before: first the image, then
 * the form that names it as Im0, then the AP entry of the annotation. The form is laid out in a
 * box turned with the page, and its Matrix brings that box back onto the rectangle.
 */
#include "annotations/signature_appearance.h"

#include <string>
#include <utility>

#include "annotations/build_annotation.h"
#include "annotations/helpers.h"
#include "annotations/png_image.h"
#include "filters/filters.h"
#include "lib/numfmt.h"

namespace tarvik {

EngineResult<void> build_signature_appearance(PDFDocument& doc, uint32_t number, const Rect& rect, int64_t rotation,
                                              const PDFObject& image, const WidgetTextContext& context,
                                              uint64_t max_pixels) {
  auto not_png = [&] {
    return fail(job_error(JobErrorCode::UNSUPPORTED, context.job, kSignaturePngMessage, context.password_provided));
  };
  Result<Bytes> png = decoded_stream_data(doc, image);
  if (!png.ok()) return not_png();
  Result<PngPicture, PngFailure> picture = read_png_picture(png.value(), max_pixels);
  if (!picture.ok()) {
    if (picture.error() == PngFailure::NotPng) return not_png();
    // The file's own images never passed the check made when a signature is stored.
    return fail(
        job_error(JobErrorCode::LIMIT_EXCEEDED, context.job, kSignaturePixelsMessage, context.password_provided));
  }
  const PDFObject image_ref = add_png_image(doc, picture.value());

  const double w0 = rect.x1 - rect.x0, h0 = rect.y1 - rect.y0;
  const bool sideways = rotation == 90 || rotation == 270;
  const double fw = sideways ? h0 : w0, fh = sideways ? w0 : h0;
  Dict form{{"Type", PDFObject::name("XObject")},
            {"Subtype", PDFObject::name("Form")},
            {"BBox", number_array_object({0, 0, fw, fh})}};
  // With w0 200, h0 100 and rotation 90 the box is 100 wide and 200 high, and (x, y) lands on (200
  // - y, x), so (100, 200) goes to (0, 100). The offsets keep the turned box in positive
  // coordinates.
  if (rotation == 90)
    form.push_back({"Matrix", number_array_object({0, 1, -1, 0, w0, 0})});
  else if (rotation == 180)
    form.push_back({"Matrix", number_array_object({-1, 0, 0, -1, w0, h0})});
  else if (rotation == 270)
    form.push_back({"Matrix", number_array_object({0, -1, 1, 0, 0, h0})});
  form.push_back(
      {"Resources", PDFObject::dictionary(Dict{{"XObject", PDFObject::dictionary(Dict{{"Im0", image_ref}})}})});
  // PDF draws an image in the unit square, so cm scales it to the whole box without keeping the
  // picture's proportions.
  const std::string content = "q " + format_js_number(fw) + " 0 0 " + format_js_number(fh) + " 0 0 cm /Im0 Do Q";
  const PDFObject ref = add_plain_stream(doc, Bytes(content.begin(), content.end()), std::move(form));
  set_object_entry(doc, number, "AP", PDFObject::dictionary(Dict{{"N", ref}}));
  return {};
}

}  // namespace tarvik
