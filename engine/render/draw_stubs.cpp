/*
 * Answers pattern cell requests with null and drops cells handed back.
 */
#include "render/draw_device.h"
namespace tarvik {
std::unique_ptr<PatternCell> DrawDevice::begin_pattern_cell(const PatternCellSpec&) { return nullptr; }
void DrawDevice::end_pattern_cell(std::unique_ptr<PatternCell>, double) {}
}  // namespace tarvik
