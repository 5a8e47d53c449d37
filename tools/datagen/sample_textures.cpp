/*
 * Computes texture pixels in code and wraps them as texture resources. The checker is built level
 * by level in memory, and its level count goes into the descriptor; the height map samples one
 * smooth function once a texel. Both append rows from y = 0 to a single byte buffer.
 */
#include "tools/datagen/sample_textures.h"

#include <cmath>

namespace datagen {

Rgba checker_texel(uint32_t x, uint32_t y, uint32_t square, Rgba a, Rgba b)
{
	return ((x / square + y / square) % 2 == 0) ? a : b;
}

Bytes checker_pixels(uint32_t size, uint32_t square, Rgba a, Rgba b, uint32_t* levels)
{
	// Level 0 in red, green, blue, alpha; each level after it from the one above.
	std::vector<Rgba> level(size_t(size) * size);
	for (uint32_t y = 0; y < size; ++y)
		for (uint32_t x = 0; x < size; ++x)
			level[size_t(y) * size + x] = checker_texel(x, y, square, a, b);
	Bytes out;
	uint32_t n = 0;
	// Needs a size of at least 1. A size of 4 writes 16, 4 and 1 texels, 84 bytes, and n ends at
	// 3.
	for (uint32_t w = size;; w /= 2) {
		// Red and blue swap only on output, so the averaging below can read `level` unswapped.
		for (const Rgba& t : level)
			for (uint8_t c : {t[2], t[1], t[0], t[3]})
				put_u8(out, c);
		++n;
		if (w == 1)
			break;
		std::vector<Rgba> next(size_t(w / 2) * (w / 2));
		for (uint32_t y = 0; y < w / 2; ++y)
			for (uint32_t x = 0; x < w / 2; ++x)
				for (int c = 0; c < 4; ++c) {
					uint32_t sum = level[size_t(2 * y) * w + 2 * x][c] + level[size_t(2 * y) * w + 2 * x + 1][c] +
					               level[size_t(2 * y + 1) * w + 2 * x][c] + level[size_t(2 * y + 1) * w + 2 * x + 1][c];
					// Two texels of 255 and two of 0 sum to 510, and 512 / 4 gives 128.
					next[size_t(y) * (w / 2) + x][c] = static_cast<uint8_t>((sum + 2) / 4);
				}
		level.swap(next);
	}
	*levels = n;
	return out;
}

Bytes checker_texture(uint32_t size, uint32_t square, Rgba a, Rgba b, uint32_t category)
{
	TextureDescriptor d;
	d.format = FORMAT_B8G8R8A8_UNORM;
	d.width = size;
	d.height = size;
	// Must run before texture_resource, since it fills d.mip_levels.
	Bytes pixels = checker_pixels(size, square, a, b, &d.mip_levels);
	return texture_resource(d, pixels, category);
}

float height_at(float u, float v)
{
	const float pi = 3.14159265f;
	// At (0.25, 0) this is 0.0875 + 0 + 0.25 + 0.25 = 0.5875.
	float h = 0.35f * u + 0.15f * v + 0.25f * std::sin(2.0f * pi * u) * std::cos(pi * v) + 0.25f;
	return h < 0.0f ? 0.0f : (h > 1.0f ? 1.0f : h);
}

Bytes height_map_texture(uint32_t size, uint32_t category)
{
	TextureDescriptor d;
	d.format = FORMAT_R32_FLOAT;
	d.width = size;
	d.height = size;
	Bytes pixels;
	for (uint32_t y = 0; y < size; ++y)
		for (uint32_t x = 0; x < size; ++x)
			put_f32(pixels, height_at((x + 0.5f) / float(size), (y + 0.5f) / float(size)));
	return texture_resource(d, pixels, category);
}

}  // namespace datagen
