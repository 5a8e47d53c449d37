/*
 * Turns scene lights into two outputs: packed 64-byte records for shaders, and debug lines. The
 * packing pass skips lights that cannot contribute, then precomputes reciprocal fades and cone
 * cosines. The debug pass makes no such selection and draws whichever light it is given, with a
 * shape only for omni and spot types. Both read the light's world matrix, whose y axis is the
 * direction a spot points in.
 */
#include "application/world/render_world_lights.h"

#include "application/world/render_world_jobs.h"
#include "engine/scene/light_data.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "engine/scene/render_light.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvaron::render_world_internal {

namespace render_world_lights_internal {

constexpr float AXIS_LENGTH = 0.25f;
constexpr int SHAPE_SEGMENTS = 20;
constexpr int SPHERE_PARTS = 2;
constexpr int CONE_BARS = 10;
// The narrowest fade band between a spot's inner and outer cones. Equal
// angles would divide by zero and an outer angle inside the inner one would
// turn the cone inside out; both become a hard edge at the inner angle.
constexpr float MIN_SPOT_FADE_BAND = 1e-6f;

// Writes exactly three floats, so the scalar that follows each triple in ShaderRawLight is left
// alone.
void copy3(float* to, const Vector3& v)
{
	to[0] = v.x;
	to[1] = v.y;
	to[2] = v.z;
}

}  // namespace render_world_lights_internal

using namespace render_world_lights_internal;

void fill_frustum_light_data(Vector<Matrix4x4>* out, const Array<RenderLight*>& lights)
{
	out->reserve(out->size() + lights.size());
	for (const RenderLight* light : lights) {
		const LightData& ld = light->light_data();
		if ((ld.flags & LightData::DISABLED) || ld.intensity == 0.0f || ld.color.x + ld.color.y + ld.color.z == 0.0f ||
		    ld.falloff_end == 0.0f || ld.falloff_start > ld.falloff_end ||
		    (ld.type != LightData::OMNI && ld.type != LightData::SPOT))
			continue;
		const bool spot = ld.type == LightData::SPOT;
		const Matrix4x4& world = light->world();
		ShaderRawLight raw{};
		copy3(raw.position, translation(world));
		raw.type = spot ? 1.0f : 0.0f;
		copy3(raw.direction, y_axis(world));
		// Spot angles are full cone angles, hence the halving: 60 degrees inner gives cos 30 =
		// 0.866 and a spot_start of 0.134.
		const float cos_start = std::cos(ld.spot_angle_start * 0.5f);
		const float cos_end = std::cos(ld.spot_angle_end * 0.5f);
		raw.spot_start = spot ? 1.0f - cos_start : 0.0f;
		raw.falloff_start = ld.falloff_start;
		raw.falloff_inv_fade = 1.0f / (ld.falloff_end - ld.falloff_start);
		raw.falloff_exponent = ld.falloff_exponent;
		// Cosine falls as the angle grows, so a proper band is negative and min keeps it at least
		// the minimum width. Inner 60 and outer 90 degrees give 0.707 - 0.866 = -0.159, and an
		// inverse fade of about 7.3.
		const float band = std::min(cos_end - cos_start, -MIN_SPOT_FADE_BAND);
		raw.spot_inv_fade = spot ? 1.0f - 1.0f / band : 0.0f;
		copy3(raw.color, ld.color * ld.intensity);
		Matrix4x4 m;
		memcpy(m.v, &raw, sizeof(raw));
		out->push_back(m);
	}
}

void debug_draw_light(const RenderLight& light, LineObject& lines)
{
	const LightData& ld = light.light_data();
	const uint32_t color = debug_light_color(ld.color.x, ld.color.y, ld.color.z);
	const Matrix4x4& world = light.world();
	const Vector3& position = translation(world);
	for (const Vector3& axis : {x_axis(world), y_axis(world), z_axis(world)})
		line_object::line(lines, color, position, position + axis * AXIS_LENGTH);
	if (ld.type == LightData::OMNI) {
		line_object::sphere(lines, color, position, ld.falloff_end, SHAPE_SEGMENTS, SPHERE_PARTS);
	} else if (ld.type == LightData::SPOT) {
		// The outer angle sets the cone's base: 90 degrees at a falloff end of 10 gives a radius
		// of 10.
		const float radius = ld.falloff_end * std::tan(ld.spot_angle_end * 0.5f);
		line_object::cone(lines, color, position, position + y_axis(world) * ld.falloff_end, radius,
		                         SHAPE_SEGMENTS, CONE_BARS);
	}
}

}  // namespace kelvaron::render_world_internal
