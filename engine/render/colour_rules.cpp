/*
 * Turns PDF colour space objects into CompiledSpace records and evaluates component values in them
 * as RGB from 0 to 1. compile_at reads a name or an array and recurses for alternates and base
 * spaces; eval then follows the same links, from a palette index or a tint down to a space it can
 * convert directly. Named device spaces are cached by name and arrays by the address of the
 * resolved object, so a ColourRules object depends on those objects staying in place. Callers
 * receive pointers to spaces held in its caches and must not outlive it. Evaluation is const but
 * still fills the tint cache inside the space.
 */
#include "render/colour_rules.h"

#include <algorithm>
#include <cmath>

#include "content_lexer/content_walker.h"
#include "filters/filters.h"

namespace tarvik::render {

struct CompiledSpace {
  enum class Kind : uint8_t { Gray, Rgb, Cmyk, Lab, Indexed, Tint, None, Pattern };
  Kind kind = Kind::Rgb;
  size_t components = 3;
  // Lab.
  double white[3] = {0.9505, 1, 1.089};
  double range[4] = {-100, 100, -100, 100};
  // Indexed.
  const CompiledSpace* base = nullptr;
  uint32_t hival = 0;
  Bytes lookup;
  // Separation and DeviceN.
  std::shared_ptr<const Function> function;
  // Mutable because eval takes the space as const and stores results here. Each space has its own
  // map, so keys from different spaces cannot meet.
  mutable std::unordered_map<uint32_t, std::array<double, 3>> tints;
};

namespace {

constexpr uint32_t kMaxSpaceDepth = 8;
constexpr size_t kMaxTintResults = 16384;

// NaN and both infinities become 0, so an infinite value gives 0 and not 1. std::clamp alone would
// let NaN through.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

double srgb(double v) {
  v = clamp01(v);
  // The linear piece near black and the power curve meet at about 0.0405.
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

std::array<double, 3> lab_to_rgb(const CompiledSpace& s, double l, double a, double b) {
  l = std::clamp(std::isfinite(l) ? l : 0, 0.0, 100.0);
  a = std::clamp(std::isfinite(a) ? a : 0, s.range[0], s.range[1]);
  b = std::clamp(std::isfinite(b) ? b : 0, s.range[2], s.range[3]);
  // Inverse of the Lab cube root, with a straight line at or below 6/29; both pieces give about
  // 0.00886 there.
  auto g = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
  double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  double x = s.white[0] * g(fx), y = s.white[1] * g(fy), z = s.white[2] * g(fz);
  double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  double gg = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  double bb = 0.0557 * x - 0.204 * y + 1.057 * z;
  return {srgb(r), srgb(gg), srgb(bb)};
}

CompiledSpace device(CompiledSpace::Kind kind, size_t n) {
  CompiledSpace s;
  s.kind = kind;
  s.components = n;
  return s;
}

std::optional<CompiledSpace::Kind> device_kind(std::string_view name, size_t& n) {
  // The calibrated families are treated as their device counterparts, so their dictionaries are
  // not read. The short names are the ones inline images use.
  if (name == "DeviceGray" || name == "G" || name == "CalGray") {
    n = 1;
    return CompiledSpace::Kind::Gray;
  }
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") {
    n = 3;
    return CompiledSpace::Kind::Rgb;
  }
  if (name == "DeviceCMYK" || name == "CMYK") {
    n = 4;
    return CompiledSpace::Kind::Cmyk;
  }
  if (name == "Pattern") {
    // A pattern has no components of its own; eval gives no colour for this kind.
    n = 0;
    return CompiledSpace::Kind::Pattern;
  }
  return std::nullopt;
}

}  // namespace

// Defined here because CompiledSpace is only declared in the header, and destroying the maps'
// unique_ptr values needs the full type.
ColourRules::ColourRules() = default;
ColourRules::~ColourRules() = default;

size_t ColourRules::components(const CompiledSpace& space) { return space.components; }
bool ColourRules::is_separation_like(const CompiledSpace& space) {
  return space.kind == CompiledSpace::Kind::Tint || space.kind == CompiledSpace::Kind::None;
}
bool ColourRules::is_lab(const CompiledSpace& space) { return space.kind == CompiledSpace::Kind::Lab; }
bool ColourRules::is_indexed(const CompiledSpace& space) { return space.kind == CompiledSpace::Kind::Indexed; }
const CompiledSpace* ColourRules::indexed_base(const CompiledSpace& space) { return space.base; }

std::array<double, 2> ColourRules::default_range(const CompiledSpace& space, size_t i) {
  if (space.kind == CompiledSpace::Kind::Lab) {
    if (i == 0) return {0, 100};
    // The range holds a's limits and then b's, so component 2 reads entries 2 and 3.
    return {space.range[2 * (i - 1)], space.range[2 * (i - 1) + 1]};
  }
  if (space.kind == CompiledSpace::Kind::Indexed) return {0, static_cast<double>(space.hival)};
  return {0, 1};
}

const CompiledSpace* ColourRules::compile(const PDFDocument& doc, const PDFObject& space, const Dict* resources) {
  return compile_at(doc, space, resources, 0);
}

const CompiledSpace* ColourRules::compile_at(const PDFDocument& doc, const PDFObject& object, const Dict* resources,
                                             uint32_t depth) {
  // Depths 0 to 8 are read. Without a cap, a space that refers to itself would recurse without
  // end.
  if (depth > kMaxSpaceDepth) return nullptr;
  const PDFObject& space = doc.resolve(object);
  if (space.is_name()) {
    const std::string& name = space.name_bytes();
    size_t n = 0;
    // Device names are tried before the resources, so a resource entry under one of these names is
    // not consulted.
    if (auto kind = device_kind(name, n)) {
      auto it = named_.find(name);
      if (it == named_.end()) it = named_.emplace(name, std::make_unique<CompiledSpace>(device(*kind, n))).first;
      return it->second.get();
    }
    const PDFObject& named = lookup_resource(doc, resources, "ColorSpace", name);
    if (named.is_null() || &named == &space) return nullptr;
    return compile_at(doc, named, resources, depth + 1);
  }
  if (!space.is_array() || space.array_items().empty()) return nullptr;
  auto hit = compiled_.find(&space);
  if (hit != compiled_.end()) return hit->second.get();
  const Array& items = space.array_items();
  const PDFObject& first = doc.resolve(items[0]);
  std::string family = first.is_name() ? first.name_bytes() : std::string();
  // Entries past the end of a short array read as null, so the branches below can ask for them
  // without checking the size first.
  auto item = [&](size_t i) -> const PDFObject& { return i < items.size() ? doc.resolve(items[i]) : NULL_PDF_OBJECT; };
  auto out = std::make_unique<CompiledSpace>();
  size_t n = 0;
  if (auto kind = device_kind(family, n)) {
    *out = device(*kind, n);
  } else if (family == "ICCBased") {
    const Dict* profile = item(1).entries();
    const CompiledSpace* alternate = nullptr;
    if (profile) {
      if (const PDFObject* alt = dict_lookup(*profile, "Alternate"))
        alternate = compile_at(doc, *alt, resources, depth + 1);
    }
    // A readable Alternate wins over N. The copy takes over its base, function and lookup, but
    // starts with an empty tint cache.
    if (alternate && alternate->kind != CompiledSpace::Kind::Pattern) {
      *out = *alternate;
      out->tints.clear();
    } else {
      auto count = profile ? dict_get_number(doc.objects, *profile, "N") : std::nullopt;
      // A count other than 1 or 4, or a missing one, is taken as RGB.
      int c = count ? static_cast<int>(*count) : 3;
      *out = c == 1   ? device(CompiledSpace::Kind::Gray, 1)
             : c == 4 ? device(CompiledSpace::Kind::Cmyk, 4)
                      : device(CompiledSpace::Kind::Rgb, 3);
    }
  } else if (family == "Lab") {
    out->kind = CompiledSpace::Kind::Lab;
    out->components = 3;
    if (const Dict* d = item(1).entries()) {
      const PDFObject& wp = dict_get(doc.objects, *d, "WhitePoint");
      if (wp.is_array() && wp.array_items().size() >= 3) {
        for (int i = 0; i < 3; ++i) {
          const PDFObject& v = doc.resolve(wp.array_items()[i]);
          // Entries are checked one by one; a bad one keeps its default while its neighbours are
          // still used.
          if (v.is_number() && std::isfinite(v.number())) out->white[i] = v.number();
        }
      }
      const PDFObject& range = dict_get(doc.objects, *d, "Range");
      if (range.is_array() && range.array_items().size() >= 4) {
        for (int i = 0; i < 4; ++i) {
          const PDFObject& v = doc.resolve(range.array_items()[i]);
          if (v.is_number() && std::isfinite(v.number())) out->range[i] = v.number();
        }
      }
    }
  } else if (family == "Indexed" || family == "I") {
    if (items.size() < 4) return nullptr;
    const CompiledSpace* base = compile_at(doc, items[1], resources, depth + 1);
    // A palette entry must lead to a real colour, so patterns and other palettes are refused as
    // the base.
    if (!base || base->kind == CompiledSpace::Kind::Pattern || base->kind == CompiledSpace::Kind::Indexed)
      return nullptr;
    out->kind = CompiledSpace::Kind::Indexed;
    out->components = 1;
    out->base = base;
    const PDFObject& hival = item(2);
    double h = hival.is_number() && std::isfinite(hival.number()) ? std::trunc(hival.number()) : 0;
    // Limits the index to a byte's range: 300.7 is cut to 300 and then held at 255.
    out->hival = static_cast<uint32_t>(std::clamp(h, 0.0, 255.0));
    const PDFObject& lookup = item(3);
    if (lookup.is_string()) {
      const std::string& b = lookup.string_bytes();
      out->lookup.assign(b.begin(), b.end());
    } else if (lookup.is_stream()) {
      auto data = decoded_stream_data(doc, lookup);
      // If the stream cannot be decoded the table stays empty, and eval reads 0 for the missing
      // bytes.
      if (data.ok()) out->lookup = std::move(data).value();
    }
  } else if (family == "Separation" || family == "DeviceN") {
    out->kind = CompiledSpace::Kind::Tint;
    const PDFObject& names = item(1);
    if (family == "Separation") {
      out->components = 1;
      if (names.is_name("None")) out->kind = CompiledSpace::Kind::None;
    } else {
      // The ceiling of 32 matches the fixed arrays in eval.
      out->components = names.is_array() ? std::clamp<size_t>(names.array_items().size(), 1, 32) : 1;
      if (names.is_array()) {
        bool all_none = !names.array_items().empty();
        // One real colorant among the names is enough to keep the space a tint; an empty list does
        // not count as all None.
        for (const PDFObject& nm : names.array_items()) all_none = all_none && doc.resolve(nm).is_name("None");
        if (all_none) out->kind = CompiledSpace::Kind::None;
      }
    }
    if (items.size() > 2) {
      const CompiledSpace* base = compile_at(doc, items[2], resources, depth + 1);
      // Without a usable alternate the space still compiles, and eval falls back to grey.
      if (base && base->kind != CompiledSpace::Kind::Pattern) out->base = base;
    }
    if (items.size() > 3) out->function = compile_function(doc, items[3]);
  } else if (family == "Pattern") {
    *out = device(CompiledSpace::Kind::Pattern, 0);
  } else {
    return nullptr;
  }
  const CompiledSpace* result = out.get();
  compiled_.emplace(&space, std::move(out));
  return result;
}

std::optional<std::array<double, 3>> ColourRules::eval(const CompiledSpace& s, std::span<const double> values) const {
  // Missing and non-finite components count as 0, so a short list of values is accepted.
  auto v = [&](size_t i) { return i < values.size() && std::isfinite(values[i]) ? values[i] : 0.0; };
  switch (s.kind) {
    case CompiledSpace::Kind::Gray: {
      double g = clamp01(v(0));
      return std::array<double, 3>{g, g, g};
    }
    case CompiledSpace::Kind::Rgb: return std::array<double, 3>{clamp01(v(0)), clamp01(v(1)), clamp01(v(2))};
    case CompiledSpace::Kind::Cmyk: {
      // Black scales the other inks and is then added: a cyan of 0.2 with a black of 0.5 gives 0.2
      // * 0.5 + 0.5 = 0.6, so red is 0.4.
      double k = clamp01(v(3));
      return std::array<double, 3>{1 - std::min(1.0, clamp01(v(0)) * (1 - k) + k),
                                   1 - std::min(1.0, clamp01(v(1)) * (1 - k) + k),
                                   1 - std::min(1.0, clamp01(v(2)) * (1 - k) + k)};
    }
    case CompiledSpace::Kind::Lab: return lab_to_rgb(s, v(0), v(1), v(2));
    case CompiledSpace::Kind::Indexed: {
      if (!s.base) return std::nullopt;
      // Rounds to the nearest entry, then keeps it within 0 to hival.
      double idx = std::clamp(std::floor(v(0) + 0.5), 0.0, static_cast<double>(s.hival));
      size_t nb = s.base->components;
      double comps[32];
      for (size_t k = 0; k < nb && k < 32; ++k) {
        // Entries are packed one after another: with a three-component base, entry 2 occupies
        // bytes 6 to 8. Positions past the end of the table read as 0.
        size_t at = static_cast<size_t>(idx) * nb + k;
        double byte = at < s.lookup.size() ? s.lookup[at] / 255.0 : 0;
        if (s.base->kind == CompiledSpace::Kind::Lab) {
          auto r = default_range(*s.base, k);
          // Lab components do not run from 0 to 1, so the byte is spread over the component's
          // range: 128 on -100 to 100 becomes about 0.39.
          byte = r[0] + byte * (r[1] - r[0]);
        }
        comps[k] = byte;
      }
      return eval(*s.base, std::span<const double>(comps, std::min<size_t>(nb, 32)));
    }
    case CompiledSpace::Kind::None: return std::array<double, 3>{1, 1, 1};
    case CompiledSpace::Kind::Tint: {
      // Each component takes 8 bits of the key: (1, 0.5) packs to 255 * 256 + 128 = 65408 before
      // the count is added at bit 30. Four components fill the whole key, and their count shifts
      // out without touching them. Tints that round to the same bytes share the colour computed
      // first.
      uint32_t key = 0;
      bool cacheable = s.components <= 4;
      if (cacheable) {
        for (size_t i = 0; i < s.components; ++i)
          key = key << 8 | static_cast<uint32_t>(std::floor(clamp01(v(i)) * 255 + 0.5));
        key |= static_cast<uint32_t>(s.components) << 30;
        auto hit = s.tints.find(key);
        if (hit != s.tints.end()) return hit->second;
      }
      std::array<double, 3> rgb;
      double out[32];
      double in[32];
      for (size_t i = 0; i < s.components && i < 32; ++i) in[i] = v(i);
      // A function wanting more inputs than the space has would read unset entries of `in`, so it
      // is not run.
      if (s.base && s.function && s.function->inputs() <= s.components && s.function->eval(in, out)) {
        auto r = eval(*s.base, std::span<const double>(out, std::min<size_t>(s.function->outputs(), 32)));
        if (!r) return std::nullopt;
        rgb = *r;
      } else {
        // With no working transform the first tint is shown as grey, where more ink is darker:
        // 0.25 gives 0.75.
        double g = 1 - clamp01(v(0));
        rgb = {g, g, g};
      }
      // Once the map is full, new tints are computed each time and nothing is evicted. The grey
      // fallback is cached too, but a base that gives no colour returns before this point.
      if (cacheable && s.tints.size() < kMaxTintResults) s.tints.emplace(key, rgb);
      return rgb;
    }
    case CompiledSpace::Kind::Pattern: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::array<double, 3>> ColourRules::to_rgb(const PDFDocument& doc, const PDFObject& space,
                                                         std::span<const double> values, const Dict* resources) {
  const CompiledSpace* s = compile(doc, space, resources);
  if (!s) return std::nullopt;
  return eval(*s, values);
}

}  // namespace tarvik::render
