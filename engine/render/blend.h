// Blend modes: the separable and non-separable blend functions on channels 0..1.
#pragma once

#include <string_view>

namespace tarvik::render {

// 0 for Normal, Compatible, an empty name and any name not listed: no blend function.
int blend_mode_id(std::string_view name);
// B(backdrop, source) per channel, values 0..1.
void blend_colour(int mode, const double cb[3], const double cs[3], double out[3]);

}  // namespace tarvik::render
