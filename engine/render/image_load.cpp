/*
 * Turns PDF image XObjects and inline images into Picture objects whose samples are gray, RGB or
 * CMYK bytes. The XObject path decodes the image, replaces Separation or Lab samples by RGB
 * through the colour rules, and then attaches the mask. The inline path first tries to present fax
 * or JBIG2 data as an image stream and send it down the XObject path; other data goes to the
 * inline decoder. Failures come back as sentences fit to record, with the decoder's refusal prefix
 * removed.
 */
#include "render/image_load.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "lib/memory_budget.h"

namespace tarvik::render {
namespace {

// Bounds the memory of the Lab cache. Once it is full, new triples are still converted but no
// longer stored.
constexpr size_t kMaxLabResults = 16384;

// rfind with position 0 tests only the start of the message, so the same words further in are
// kept.
std::string without_prefix(std::string message) {
  if (message.rfind(kRefusalPrefix, 0) == 0) message.erase(0, kRefusalPrefix.size());
  return message;
}

Picture::Kind kind_of(ColourModel m) {
  return m == ColourModel::Gray   ? Picture::Kind::Gray
         : m == ColourModel::Cmyk ? Picture::Kind::Cmyk
                                  : Picture::Kind::Rgb;
}

// The family of a colour space array or name, and of an Indexed space's base.
std::string family(const PDFDocument& doc, const PDFObject& space) {
  // An object that is neither a name nor an array led by a name gives an empty string, which
  // matches none of the families compared by the callers.
  const PDFObject& s = doc.resolve(space);
  if (s.is_name()) return s.name_bytes();
  if (s.is_array() && !s.array_items().empty()) {
    const PDFObject& first = doc.resolve(s.array_items()[0]);
    if (first.is_name()) return first.name_bytes();
  }
  return std::string();
}

// Samples of one component as tints through a Separation space: 256 results.
void tints_to_rgb(const Bytes& grey, ColourRules& rules, const CompiledSpace& space, Bytes& out) {
  // One colour per possible byte, three bytes each. Sample 128 is tint 128/255, about 0.502, and
  // its RGB sits at lut[384] to lut[386]. A tint the rules cannot evaluate becomes black.
  std::array<uint8_t, 768> lut{};
  for (int v = 0; v < 256; ++v) {
    double tint = v / 255.0;
    auto rgb = rules.eval(space, std::span<const double>(&tint, 1));
    for (int k = 0; k < 3; ++k) lut[3 * v + k] = clamp_byte(rgb ? (*rgb)[k] * 255 : 0);
  }
  out.resize(grey.size() * 3);
  for (size_t i = 0; i < grey.size(); ++i) std::copy_n(lut.data() + 3 * grey[i], 3, out.data() + 3 * i);
}

// Lab samples (each byte over the space's default decode range), cached by sample triple.
void lab_to_rgb(const Bytes& lab, ColourRules& rules, const CompiledSpace& space, Bytes& out) {
  std::unordered_map<uint32_t, std::array<uint8_t, 3>> cache;
  // The output has the input's length, and bytes after the last whole triple stay zero.
  out.resize(lab.size());
  std::array<double, 2> ranges[3];
  for (size_t k = 0; k < 3; ++k) ranges[k] = ColourRules::default_range(space, k);
  for (size_t i = 0; i + 2 < lab.size(); i += 3) {
    // The three bytes pack into one key without collisions: 1, 2, 3 becomes 0x010203.
    uint32_t key = uint32_t{lab[i]} << 16 | uint32_t{lab[i + 1]} << 8 | lab[i + 2];
    auto hit = cache.find(key);
    std::array<uint8_t, 3> rgb;
    if (hit != cache.end()) {
      rgb = hit->second;
    } else {
      double v[3];
      // Byte 0 maps to the low end of the component's range and 255 to the high end. With a range
      // of -100 to 100, byte 51 gives -100 + 0.2 * 200 = -60.
      for (size_t k = 0; k < 3; ++k) v[k] = ranges[k][0] + lab[i + k] / 255.0 * (ranges[k][1] - ranges[k][0]);
      auto c = rules.eval(space, std::span<const double>(v, 3));
      for (int k = 0; k < 3; ++k) rgb[k] = clamp_byte(c ? (*c)[k] * 255 : 0);
      if (cache.size() < kMaxLabResults) cache.emplace(key, rgb);
    }
    std::copy(rgb.begin(), rgb.end(), out.begin() + static_cast<ptrdiff_t>(i));
  }
}

// Moves the pixels out of the decoded image, so d.pixels must not be read afterwards; d.mask is
// left in place for the caller.
std::shared_ptr<Picture> picture_of(DecodedImage& d) {
  auto p = std::make_shared<Picture>();
  p->width = static_cast<uint32_t>(d.width);
  p->height = static_cast<uint32_t>(d.height);
  p->n = static_cast<uint32_t>(d.components);
  p->kind = kind_of(d.colour_model);
  p->pixels = std::move(d.pixels);
  return p;
}

}  // namespace

Result<std::shared_ptr<const Picture>> load_xobject_picture(const PDFDocument& doc, const PDFObject& image,
                                                            const Dict* resources, ColourRules& rules) {
  const Dict* dict = image.entries();
  if (!dict) return fail("This PDF has an image that cannot be read.");
  const PDFObject& cs = dict_get(doc.objects, *dict, "ColorSpace");
  bool image_mask =
      dict_get(doc.objects, *dict, "ImageMask").is_bool() && dict_get(doc.objects, *dict, "ImageMask").bool_value();
  // A stencil mask gets an empty family, so a ColorSpace entry on it plays no part in the checks
  // below.
  std::string fam = image_mask ? std::string() : family(doc, cs);
  std::string base_family;
  if (fam == "Indexed" || fam == "I") {
    const PDFObject& s = doc.resolve(cs);
    if (s.is_array() && s.array_items().size() > 1) base_family = family(doc, s.array_items()[1]);
  }
  // Tested before decoding, so no work is spent on an image that will be refused.
  if (fam == "DeviceN" || base_family == "DeviceN")
    return fail("This PDF has an image in a DeviceN colour space that cannot be drawn.");
  auto decoded = decode_image(doc, image, 0, kMaxImagePixels);
  if (!decoded.ok()) {
    // The decoder's refusal speaks of redaction; the skipped record says what was not drawn.
    if (is_image_format_refusal(decoded.error())) return fail(undrawable_image_sentence(doc, image));
    return fail(without_prefix(std::move(decoded).error()));
  }
  DecodedImage& d = decoded.value();
  auto pic = picture_of(d);
  // A stencil leaves here: its samples say where to paint, not which colour, so neither colour
  // conversion nor a further mask applies.
  if (image_mask) {
    pic->is_mask = true;
    pic->kind = Picture::Kind::Gray;
    return std::shared_ptr<const Picture>(pic);
  }
  bool separation = fam == "Separation" || base_family == "Separation";
  bool lab = fam == "Lab" || base_family == "Lab";
  if (separation || lab) {
    const CompiledSpace* space = nullptr;
    // For an Indexed image the pixels are evaluated in the base space, so they are taken as base
    // components and not as palette indices.
    if (fam == "Indexed" || fam == "I") {
      const CompiledSpace* indexed = rules.compile(doc, cs, resources);
      space = indexed ? ColourRules::indexed_base(*indexed) : nullptr;
    } else {
      space = rules.compile(doc, cs, resources);
    }
    if (space) {
      Bytes rgb;
      // The component count must fit the space, one for Separation and three for Lab. Otherwise
      // the decoded pixels stay as they are.
      if (separation && pic->n == 1) {
        tints_to_rgb(pic->pixels, rules, *space, rgb);
      } else if (lab && pic->n == 3) {
        lab_to_rgb(pic->pixels, rules, *space, rgb);
      }
      // Pixels, n and kind change together, since the device reads the bytes by them.
      if (!rgb.empty()) {
        pic->pixels = std::move(rgb);
        pic->n = 3;
        pic->kind = Picture::Kind::Rgb;
      }
    }
  }
  // The mask chain: the first mask kept for drawing (soft: grey opacities; stencil: a
  // sample other than 0 hides).
  if (d.mask) {
    DecodedImage& m = *d.mask;
    auto mask = picture_of(m);
    mask->is_mask = m.is_mask;
    // Keeps the first component of each mask pixel. With n = 3, pixel 2 is read from index 6.
    if (mask->n > 1) {
      Bytes first(static_cast<size_t>(mask->width) * mask->height);
      for (size_t i = 0; i < first.size(); ++i) first[i] = mask->pixels[i * mask->n];
      mask->pixels = std::move(first);
      mask->n = 1;
    }
    mask->kind = Picture::Kind::Gray;
    pic->mask = mask;
  }
  return std::shared_ptr<const Picture>(pic);
}

namespace {

// The inline decoder takes DCT alone among the image codecs; fax and JBIG2 data (one codec,
// the last filter) is drawn as the image XObject the dictionary describes instead.
std::optional<PDFObject> inline_codec_image(const PDFDocument& doc, const OperandDict& params, ByteView data,
                                            const Dict* spaces) {
  const ContentOperand* filter = inline_image_entry(params, "F", "Filter");
  if (!filter) return std::nullopt;
  std::vector<std::string> names;
  // A filter that is neither a name nor an array leaves names empty, and the image then goes to
  // the inline decoder.
  if (filter->is_name()) {
    names.push_back(expand_filter_abbreviation(filter->bytes));
  } else if (filter->is_array()) {
    for (const ContentOperand& e : filter->array) {
      if (!e.is_name()) return std::nullopt;
      names.push_back(expand_filter_abbreviation(e.bytes));
    }
  }
  if (names.empty() || (names.back() != "CCITTFaxDecode" && names.back() != "JBIG2Decode")) return std::nullopt;
  // Filters ahead of the codec may only be plain data filters. DCTDecode followed by
  // CCITTFaxDecode is turned away here.
  for (size_t k = 0; k + 1 < names.size(); ++k)
    if (names[k] == "CCITTFaxDecode" || names[k] == "JBIG2Decode" || names[k] == "DCTDecode" || names[k] == "JPXDecode")
      return std::nullopt;

  Dict d;
  Array filters;
  for (std::string& n : names) filters.push_back(PDFObject::name(std::move(n)));
  dict_set(d, "Filter", PDFObject::array(std::move(filters)));
  // Entries are stored under their full names, because the XObject path looks up only those.
  const struct {
    const char* abbreviation;
    const char* full;
  } keys[] = {{"W", "Width"},      {"H", "Height"}, {"BPC", "BitsPerComponent"},
              {"IM", "ImageMask"}, {"D", "Decode"}, {"DP", "DecodeParms"}};
  for (const auto& k : keys)
    if (const ContentOperand* v = inline_image_entry(params, k.abbreviation, k.full))
      dict_set(d, k.full, operand_to_pdf_object(*v));
  if (const ContentOperand* cs = inline_image_entry(params, "CS", "ColorSpace")) {
    PDFObject space = operand_to_pdf_object(*cs);
    // A name other than a device space's is a key of the ColorSpace resources.
    if (cs->is_name() && spaces && !colour_space_components(doc, space)) {
      if (const PDFObject* named = dict_lookup(*spaces, cs->bytes)) space = *named;
    }
    dict_set(d, "ColorSpace", std::move(space));
  }
  // The bytes are copied, so the stream object owns its data and does not depend on the caller's
  // view.
  return PDFObject::stream(std::move(d), StreamData(Bytes(data.begin(), data.end())));
}

}  // namespace

Result<std::shared_ptr<const Picture>> load_inline_picture(const PDFDocument& doc, const OperandDict& params,
                                                           ByteView data, const Dict* resources, ColourRules& rules) {
  const Dict* spaces = resources ? dict_get(doc.objects, *resources, "ColorSpace").entries() : nullptr;
  if (std::optional<PDFObject> image = inline_codec_image(doc, params, data, spaces))
    return load_xobject_picture(doc, *image, resources, rules);
  auto decoded = decode_inline_image(doc, params, data, spaces);
  if (!decoded.ok()) return fail(without_prefix(std::move(decoded).error()));
  DecodedInlineImage& d = decoded.value();
  // saturating_mul keeps a huge width times height from wrapping round to a small number that
  // would pass the cap.
  if (saturating_mul(d.width, d.height) > kMaxImagePixels) return fail(kImageTooLarge);
  auto p = std::make_shared<Picture>();
  p->width = static_cast<uint32_t>(d.width);
  p->height = static_cast<uint32_t>(d.height);
  p->n = static_cast<uint32_t>(d.components);
  p->kind = kind_of(d.colour_model);
  p->pixels = std::move(d.samples);
  p->is_mask = d.stencil;
  // Overrides the colour model, so a stencil has the same kind here as on the XObject path.
  if (d.stencil) p->kind = Picture::Kind::Gray;
  return std::shared_ptr<const Picture>(p);
}

}  // namespace tarvik::render
