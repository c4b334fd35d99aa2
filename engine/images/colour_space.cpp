#include "images/colour_space.h"

#include <cmath>

#include "filters/filters.h"

namespace tarvik {
namespace {

// The N of an ICC profile stream (or dictionary) given as `object`.
std::optional<double> icc_n(const PDFDocument& doc, const PDFObject& object) {
  const PDFObject& resolved = doc.resolve(object);
  const Dict* entries = resolved.entries();
  if (!entries) return std::nullopt;
  return dict_get_number(doc.objects, *entries, "N");
}

ColourModel model_of_icc_n(std::optional<double> n) {
  if (n && *n == 1) return ColourModel::Gray;
  if (n && *n == 4) return ColourModel::Cmyk;
  return ColourModel::Rgb;
}

// The first element of an array as a name's text; empty when it is not a name.
std::string first_name(const PDFDocument& doc, const Array& items) {
  if (items.empty()) return {};
  return name_text(doc, items[0]).value_or(std::string());
}

Bytes palette_bytes(const PDFDocument& doc, const PDFObject& object) {
  const PDFObject& lookup = doc.resolve(object);
  if (lookup.is_string()) return Bytes(lookup.string_bytes().begin(), lookup.string_bytes().end());
  if (lookup.is_stream()) {
    auto data = decoded_stream_data(doc, lookup);
    if (data.ok()) return std::move(data).value();
  }
  return {};
}

}  // namespace

const char* colour_model_name(ColourModel m) {
  switch (m) {
    case ColourModel::Gray: return "Gray";
    case ColourModel::Rgb: return "Rgb";
    default: return "Cmyk";
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> name_text(const PDFDocument& doc, const PDFObject& object) {
  const PDFObject& resolved = doc.resolve(object);
  if (!resolved.is_name()) return std::nullopt;
  return latin1_to_utf8(resolved.name_bytes());
}

ColourModel colour_model_of_name(std::string_view name) {
  if (name == "G" || name == "DeviceGray" || name == "CalGray" || name == "Separation") return ColourModel::Gray;
  if (name == "CMYK" || name == "DeviceCMYK") return ColourModel::Cmyk;
  return ColourModel::Rgb;
}

ImageColour image_colour_model(const PDFDocument& doc, const PDFObject& colour_space) {
  const PDFObject& cs = doc.resolve(colour_space);
  if (cs.is_name()) return {colour_model_of_name(latin1_to_utf8(cs.name_bytes())), std::nullopt};
  if (!cs.is_array() || cs.array_items().empty()) return {};
  const Array& items = cs.array_items();
  std::string first = first_name(doc, items);
  if ((first == "Indexed" || first == "I") && items.size() >= 4) {
    const PDFObject& base = doc.resolve(items[1]);
    std::string base_name;
    if (base.is_name())
      base_name = latin1_to_utf8(base.name_bytes());
    else if (base.is_array())
      base_name = first_name(doc, base.array_items());
    else
      base_name = "DeviceRGB";
    ColourModel model = ColourModel::Rgb;
    if (base_name == "G" || base_name == "CalGray" || base_name == "Separation" || base_name == "DeviceGray")
      model = ColourModel::Gray;
    else if (base_name == "CMYK" || base_name == "DeviceCMYK")
      model = ColourModel::Cmyk;
    else if (base_name == "ICCBased" && base.is_array() && base.array_items().size() >= 2)
      model = model_of_icc_n(icc_n(doc, base.array_items()[1]));
    return {model, palette_bytes(doc, items[3])};
  }
  if (first == "ICCBased" && items.size() >= 2) return {model_of_icc_n(icc_n(doc, items[1])), std::nullopt};
  if (first == "CalGray" || first == "Separation") return {ColourModel::Gray, std::nullopt};
  return {};
}

uint64_t components_of_name(std::string_view name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return 1;
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB" || name == "Lab") return 3;
  if (name == "DeviceCMYK" || name == "CMYK") return 4;
  return 0;
}

std::optional<uint64_t> array_length_of(const PDFDocument& doc, const PDFObject& object) {
  const PDFObject& resolved = doc.resolve(object);
  if (!resolved.is_array()) return std::nullopt;
  return resolved.array_items().size();
}

uint64_t colour_space_components(const PDFDocument& doc, const PDFObject& colour_space) {
  const PDFObject& cs = doc.resolve(colour_space);
  if (cs.is_name()) return components_of_name(latin1_to_utf8(cs.name_bytes()));
  if (!cs.is_array() || cs.array_items().empty()) return 0;
  const Array& items = cs.array_items();
  std::string first = first_name(doc, items);
  if (first == "I" || first == "Indexed" || first == "Separation") return 1;
  if (first == "DeviceN") return items.size() >= 2 ? array_length_of(doc, items[1]).value_or(0) : 0;
  if (first == "ICCBased") {
    if (items.size() < 2) return 0;
    std::optional<double> n = icc_n(doc, items[1]);
    if (!n || !(*n > 0)) return 0;
    return static_cast<uint64_t>(truncate_to_i64(*n));
  }
  return components_of_name(first);
}

// ---- inline images -----------------------------------------------------------------

namespace {

constexpr const char kUnsupported[] = "PDF_UNSUPPORTED:";
// Resource spaces that only name another: followed this many times at most.
constexpr int kMaxAliases = 16;

std::string operand_name_text(const ContentOperand& op) { return latin1_to_utf8(op.bytes); }

const PDFObject& lookup_colour_space(const PDFDocument& doc, const Dict* colour_spaces, std::string_view name) {
  if (!colour_spaces) return NULL_PDF_OBJECT;
  const PDFObject* entry = dict_lookup(*colour_spaces, name);
  return entry ? doc.resolve(*entry) : NULL_PDF_OBJECT;
}

Result<InlineColourSpace> model_only(ColourModel m) {
  InlineColourSpace r;
  r.model = m;
  return r;
}

// A colour-space name of an inline image: the device names, else a ColorSpace resource.
Result<InlineColourSpace> inline_name(const PDFDocument& doc, std::string text, const Dict* colour_spaces) {
  for (int hop = 0;; ++hop) {
    if (text == "G" || text == "DeviceGray" || text == "CalGray") return model_only(ColourModel::Gray);
    if (text == "RGB" || text == "DeviceRGB" || text == "CalRGB") return model_only(ColourModel::Rgb);
    if (text == "CMYK" || text == "DeviceCMYK") return model_only(ColourModel::Cmyk);
    const PDFObject& res = hop < kMaxAliases ? lookup_colour_space(doc, colour_spaces, text) : NULL_PDF_OBJECT;
    if (res.is_name()) {
      text = latin1_to_utf8(res.name_bytes());
      continue;
    }
    if (res.is_array()) {
      const Array& items = res.array_items();
      const PDFObject& first = items.empty() ? NULL_PDF_OBJECT : doc.resolve(items[0]);
      if (items.size() >= 4 && (first.is_name("I") || first.is_name("Indexed"))) {
        InlineColourSpace r;
        r.indexed = true;
        const PDFObject& base = doc.resolve(items[1]);
        r.model = base.is_name() ? colour_model_of_name(latin1_to_utf8(base.name_bytes())) : ColourModel::Rgb;
        const PDFObject& hival = doc.resolve(items[2]);
        double h = hival.is_number() ? hival.number() : 0;
        r.hival = h > 0 ? static_cast<uint64_t>(truncate_to_i64(h)) : 0;
        r.palette = palette_bytes(doc, items[3]);
        return r;
      }
      return fail(std::string(kUnsupported) + "inline image colour space " + text +
                  " (named resource spaces are not supported by the wasm engine)");
    }
    return fail(std::string(kUnsupported) + "inline image colour space " + text);
  }
}

// hival of an inline Indexed array: numbers, booleans and null count; others give 0.
uint64_t inline_hival(const ContentOperand& op) {
  double v;
  if (op.kind == OperandKind::Num)
    v = op.num;
  else if (op.kind == OperandKind::Bool)
    v = op.boolean ? 1 : 0;
  else if (op.kind == OperandKind::Null)
    v = 0;
  else
    return 0;
  if (!std::isfinite(v)) return 0;
  // Truncated and wrapped to 32 bits, as the dimensions are.
  int64_t t = truncate_to_i64(v);
  int32_t w = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t)));
  return w < 1 ? 0 : static_cast<uint64_t>(w);
}

}  // namespace

Result<InlineColourSpace> inline_image_colour_space(const PDFDocument& doc, const ContentOperand* operand,
                                                    const Dict* colour_spaces) {
  // Indexed arrays wrap a base space; only the outermost one's hival and lookup count.
  std::optional<InlineColourSpace> outer;
  const ContentOperand* cur = operand;
  InlineColourSpace inner;
  while (true) {
    if (!cur || cur->kind == OperandKind::Null) {
      inner = InlineColourSpace{};
      break;
    }
    if (cur->is_name()) {
      TARVIK_ASSIGN(inner, inline_name(doc, operand_name_text(*cur), colour_spaces));
      break;
    }
    if (!cur->is_array() || cur->array.empty()) return fail(std::string(kUnsupported) + "inline image colour space");
    const OperandArray& items = cur->array;
    std::string first = items[0].is_name() ? operand_name_text(items[0]) : std::string();
    if ((first == "I" || first == "Indexed") && items.size() >= 4) {
      if (!outer) {
        InlineColourSpace o;
        o.indexed = true;
        o.hival = inline_hival(items[2]);
        if (items[3].is_str()) {
          o.palette = Bytes(items[3].bytes.begin(), items[3].bytes.end());
        } else if (items[3].is_name()) {
          const PDFObject& res = lookup_colour_space(doc, colour_spaces, items[3].bytes);
          if (res.is_stream()) {
            auto data = decoded_stream_data(doc, res);
            if (data.ok()) o.palette = std::move(data).value();
          }
        }
        outer = std::move(o);
      }
      cur = &items[1];
      continue;
    }
    if (items.size() == 1) {
      cur = &items[0];
      continue;
    }
    if (first == "DeviceGray" || first == "G" || first == "CalGray") {
      inner = InlineColourSpace{};
      inner.model = ColourModel::Gray;
      break;
    }
    if (first == "DeviceRGB" || first == "RGB" || first == "CalRGB") {
      inner = InlineColourSpace{};
      inner.model = ColourModel::Rgb;
      break;
    }
    if (first == "DeviceCMYK" || first == "CMYK") {
      inner = InlineColourSpace{};
      inner.model = ColourModel::Cmyk;
      break;
    }
    if (first == "Separation" || first == "DeviceN" || first == "Lab" || first == "ICCBased")
      return fail(std::string(kUnsupported) + "inline image colour space " + first);
    return fail(std::string(kUnsupported) + "inline image colour space");
  }
  if (!outer) return inner;
  outer->model = inner.model;  // an Indexed base keeps its own base model
  return std::move(*outer);
}

}  // namespace tarvik
