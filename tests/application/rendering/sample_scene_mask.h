#pragma once
// Where the sample scene's cube must show in a frame drawn through the scene
// unit's camera: the face nearest the camera bounds a square around the
// frame's centre. Tests that draw the scene count the pixels inside and
// outside that square (a band along its edge is left out) that do not look as
// they must.

#include "tools/datagen/sample_scene.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kelvaron::sample_scene {

struct MaskCount {
	unsigned inside = 0;
	unsigned outside = 0;
	unsigned wrong_inside = 0;
	unsigned wrong_outside = 0;
};

// Whether a pixel's red, green and blue bytes are each within 2 of a colour's.
inline bool near_colour(const uint8_t* rgb, const unsigned char* want)
{
	for (int c = 0; c < 3; ++c)
		if (std::abs(int(rgb[c]) - int(want[c])) > 2)
			return false;
	return true;
}

// Checks each pixel of a w x h frame of red, green and blue bytes with
// `inside_ok` or `outside_ok` by where it lies. The camera's field of view is
// vertical, so the square's size follows the frame's height.
template <class Inside, class Outside>
MaskCount check_cube_mask(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, Inside inside_ok,
                          Outside outside_ok)
{
	const float half_extent = datagen::SCENE_CUBE_HALF_SIZE /
	                          ((datagen::SCENE_CUBE_DISTANCE - datagen::SCENE_CUBE_HALF_SIZE) *
	                           std::tan(datagen::SCENE_CAMERA_FOV * 0.5f)) *
	                          h * 0.5f;
	constexpr float TOLERANCE = 2.5f;
	MaskCount n;
	for (uint32_t y = 0; y < h; ++y) {
		for (uint32_t x = 0; x < w; ++x) {
			const float dx = std::fabs(x + 0.5f - w * 0.5f), dy = std::fabs(y + 0.5f - h * 0.5f);
			const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
			if (dx < half_extent - TOLERANCE && dy < half_extent - TOLERANCE) {
				++n.inside;
				n.wrong_inside += !inside_ok(p);
			} else if (dx > half_extent + TOLERANCE || dy > half_extent + TOLERANCE) {
				++n.outside;
				n.wrong_outside += !outside_ok(p);
			}
		}
	}
	return n;
}

}  // namespace kelvaron::sample_scene
