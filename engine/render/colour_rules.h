// Colour spaces to RGB for shadings, patterns, soft-mask backdrops and colours in spaces
// other than the device ones: ICC spaces through their Alternate (else by N), Lab through
// XYZ to sRGB, Indexed through its lookup, Separation and DeviceN through their tint
// transforms (results cached by tints quantised to 8 bits).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "model/document.h"
#include "render/functions.h"

namespace tarvik::render {

struct CompiledSpace;

class ColourRules {
 public:
  ColourRules();
  ~ColourRules();
  // RGB 0..1 of values in the space; nothing for a Pattern space or one that cannot be read.
  std::optional<std::array<double, 3>> to_rgb(const PDFDocument& doc, const PDFObject& space,
                                              std::span<const double> values, const Dict* resources);
  // The compiled space (cached by the object), or nothing.
  const CompiledSpace* compile(const PDFDocument& doc, const PDFObject& space, const Dict* resources);
  std::optional<std::array<double, 3>> eval(const CompiledSpace& space, std::span<const double> values) const;
  // Components of a compiled space; the default decode range of its component i.
  static size_t components(const CompiledSpace& space);
  static std::array<double, 2> default_range(const CompiledSpace& space, size_t i);
  static bool is_separation_like(const CompiledSpace& space);
  static bool is_lab(const CompiledSpace& space);
  static bool is_indexed(const CompiledSpace& space);
  static const CompiledSpace* indexed_base(const CompiledSpace& space);

 private:
  const CompiledSpace* compile_at(const PDFDocument& doc, const PDFObject& space, const Dict* resources,
                                  uint32_t depth);
  std::unordered_map<const PDFObject*, std::unique_ptr<CompiledSpace>> compiled_;
  std::unordered_map<std::string, std::unique_ptr<CompiledSpace>> named_;
};

}  // namespace tarvik::render
