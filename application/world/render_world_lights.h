#pragma once
// The lights of one view of a render world: the visible omni and spot lights
// packed for the shaders' "frustum_lights" array, and the debug drawing of
// every visible light.

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"

namespace kelvaron {

class LineObject;
class RenderLight;

namespace render_world_internal {

// One light of the "frustum_lights" array, 64 bytes read by shaders as a 4x4
// matrix: position and type (0 omni, 1 spot), direction (the light's y axis)
// and the spot's start, falloff start, inverse fade and exponent, the spot's
// inverse fade, colour times intensity.
struct ShaderRawLight {
	float position[3];
	float type;
	float direction[3];
	float spot_start;
	float falloff_start;
	float falloff_inv_fade;
	float falloff_exponent;
	float spot_inv_fade;
	float color[3];
	float unused;
};
static_assert(sizeof(ShaderRawLight) == sizeof(Matrix4x4), "a light is one matrix of the shaders' array");

// Appends a record per light that can light anything: disabled lights, lights
// without intensity, colour or range, lights whose falloff starts past its
// end and directional lights are left out.
void fill_frustum_light_data(Vector<Matrix4x4>* out, const Array<RenderLight*>& lights);

// The light's axes (0.25 long) from its position, then its falloff sphere
// (omni) or cone (spot), in the colour of debug_light_color.
void debug_draw_light(const RenderLight& light, LineObject& lines);

}  // namespace render_world_internal

}  // namespace kelvaron
