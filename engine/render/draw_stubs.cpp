#include "render/draw_device.h"
namespace tarvik {
void DrawDevice::fill_shade(const ShadeCall&, const Matrix&, double) {}
std::unique_ptr<PatternCell> DrawDevice::begin_pattern_cell(const PatternCellSpec&) { return nullptr; }
void DrawDevice::end_pattern_cell(std::unique_ptr<PatternCell>, double) {}
}  // namespace tarvik
