#include "render/draw_device.h"
namespace tarvik {
void DrawDevice::fill_text(const Text&, const Matrix&, const DeviceColour&, double) {}
void DrawDevice::stroke_text(const Text&, const StrokeState&, const Matrix&, const DeviceColour&, double) {}
void DrawDevice::clip_text(const Text&, const Matrix&) {}
void DrawDevice::clip_stroke_text(const Text&, const StrokeState&, const Matrix&) {}
void DrawDevice::fill_shade(const ShadeCall&, const Matrix&, double) {}
void DrawDevice::fill_image(const Image&, const Matrix&, double) {}
void DrawDevice::fill_image_mask(const Image&, const Matrix&, const DeviceColour&, double) {}
void DrawDevice::clip_image_mask(const Image&, const Matrix&) {}
std::unique_ptr<PatternCell> DrawDevice::begin_pattern_cell(const PatternCellSpec&) { return nullptr; }
void DrawDevice::end_pattern_cell(std::unique_ptr<PatternCell>, double) {}
}  // namespace tarvik
