#pragma once
// Textures of the sample and the drawing tests, written as "texture"
// resources: a checker of two colours with its whole mip chain, and a height
// map of 32-bit floats.

#include "tools/datagen/texture_resource.h"

#include <array>
#include <cstdint>

namespace datagen {

using Rgba = std::array<uint8_t, 4>;  // red, green, blue, alpha

// The texel at (x, y) of a checker of size x size texels in squares of
// `square` texels: colour a where the square's row and column add up even.
Rgba checker_texel(uint32_t x, uint32_t y, uint32_t square, Rgba a, Rgba b);

// The pixel data of a size x size checker (size a power of two) in the
// linear layout, blue, green, red and alpha bytes, with every level down to
// 1 x 1, each texel the average of the 2 x 2 above it rounded half up; its
// level count in *levels.
Bytes checker_pixels(uint32_t size, uint32_t square, Rgba a, Rgba b, uint32_t* levels);
// The texture resource of that checker.
Bytes checker_texture(uint32_t size, uint32_t square, Rgba a, Rgba b, uint32_t category);

// Heights from 0 to 1 over a terrain at (u, v) in 0..1: two crossing waves
// over a slope, smooth enough that neighbouring texels of a 64-texel map
// differ little.
float height_at(float u, float v);
// A size x size map of height_at at the texels' centres, one 32-bit float
// each, one level.
Bytes height_map_texture(uint32_t size, uint32_t category);

}  // namespace datagen
