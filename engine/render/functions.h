// PDF functions (sampled, exponential, stitching, PostScript calculator, and arrays of
// them) compiled once and evaluated with their Domain and Range clamps.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "model/document.h"

namespace tarvik::render {

inline constexpr uint64_t kMaxSampledValues = 50000000;
inline constexpr uint32_t kMaxPostScriptSteps = 100000;

class Function {
 public:
  virtual ~Function() = default;
  size_t inputs() const { return inputs_; }
  size_t outputs() const { return outputs_; }
  // Writes outputs() numbers; false when the evaluation fails (a calculator program that
  // runs too long).
  bool eval(const double* in, double* out) const;

 protected:
  virtual bool compute(const double* in, double* out) const = 0;
  size_t inputs_ = 0, outputs_ = 0;
  std::vector<double> domain_, range_;
  friend std::shared_ptr<const Function> compile_function(const PDFDocument&, const PDFObject&, uint32_t);
  friend class ArrayFunction;
};

// A function dictionary or stream, or an array of one-output functions; nothing when the
// object is not a usable function (nesting above 8, a missing Domain, bad entries).
std::shared_ptr<const Function> compile_function(const PDFDocument& doc, const PDFObject& object, uint32_t depth = 0);

}  // namespace tarvik::render
