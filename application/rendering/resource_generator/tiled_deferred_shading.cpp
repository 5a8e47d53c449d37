/*
 * Turns a list of lights into constant-buffer arrays for a compute shader and records one dispatch
 * sized to the output target. The shorter render requires a world and a camera, then passes the
 * world's visible lights to the longer one, which binds the shader, sizes the job, limits the
 * light count, fills the arrays and records the job. load comes before either, as it supplies the
 * shader template and the target's name. The job and the report-once flags live in the object and
 * carry over from frame to frame.
 */
#include "application/rendering/resource_generator/tiled_deferred_shading.h"

#include "application/rendering/resource_generator/generator_config.h"
#include "application/rendering/resource_generator/generator_shader.h"
#include "application/rendering/resource_generator/generator_targets.h"
#include "application/world/render_world.h"
#include "engine/renderer/device/render_context.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "foundation/config/const_config.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4.h"

#include <cmath>
#include <cstring>

namespace kelvaron::resource_generator {

namespace tiled_deferred_shading_internal {

constexpr float TILE_SCALE = 0.0625f;  // one group per 16 pixels
// Added to the depth before the division, so a point at view depth exactly 0 does not divide by
// zero.
constexpr float DEPTH_EPSILON = 1e-7f;
constexpr float SPHERE_OFFSET = 8.0f;  // view-space units along x and z
// Array elements in a constant buffer start on 16-byte boundaries, so value 3 lies 48 bytes past
// the array's offset, although a Vector3 does not fill its slot.
constexpr unsigned ARRAY_STRIDE = 16;

// Value i of every offset of the handle.
void store(const shader_helper::ConstantHandle& h, unsigned i, const Vector3& v)
{
	// The offsets end at the first ~0u or after MAX_CONSTANT_BUFFERS entries, and each one before
	// that receives its own copy of the value.
	for (unsigned k = 0; k < shader_helper::MAX_CONSTANT_BUFFERS && h.offsets[k] != ~0u; ++k)
		memcpy(static_cast<char*>(h.data) + h.offsets[k] + ARRAY_STRIDE * i, &v, sizeof(v));
}

// A view-space point's place on the screen, from the projection's scales.
void project(const Vector3& v, const Matrix4x4& q, float* x, float* y)
{
	// View space has its depth along y, so y is the divisor while x and z become the screen's x
	// and y. The absolute value keeps the division from flipping signs for a point behind the
	// camera.
	const float d = std::fabs(v.y + DEPTH_EPSILON);
	*x = v.x * element(q, 0, 0) / d;
	*y = v.z * element(q, 2, 1) / d;
}

}  // namespace tiled_deferred_shading_internal

using namespace tiled_deferred_shading_internal;

CSTiledDeferredShading::CSTiledDeferredShading(Allocator& allocator)
    : ModifierBase(CS_TILED_DEFERRED_SHADING), _shader(allocator), _job(allocator), _missing_view_reported(false),
      _too_many_lights_reported(false)
{
}

CSTiledDeferredShading::~CSTiledDeferredShading() { _shader.release(); }

void CSTiledDeferredShading::load(const ConstConfigItem& config, ShaderManager& shader_manager)
{
	const IdString32 shader = required_name(config["shader"]);
	if (!shader.empty())
		shader_manager.init_shader_template(shader, &_shader);
	_dest_rt = required_name(config["output"]);
}

void CSTiledDeferredShading::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io)
{
	if (!io.world || !io.camera) {
		// A run outside any world has no lights and no view to bound them in.
		report_missing_view(_missing_view_reported, "Tiled deferred shading runs without a %s: nothing is dispatched",
		                    io.world ? "camera" : "world");
		return;
	}
	render(rc, sort_key, io, io.world->visible_lights());
}

void CSTiledDeferredShading::render(RenderContext* rc, uint64_t sort_key, ResourceGeneratorIO& io,
                                    const Array<RenderLight*>& lights)
{
	// Binding comes first because the lookups below search the resources of the context it
	// returns.
	const ShaderTemplate::Context* bound = generator_shader::bind(rc, _shader, nullptr, io);
	if (!bound)
		return;
	const ShaderTemplate::Context& sc = *bound;

	const RenderTarget* target = generator_targets::resolve(io, _dest_rt);
	if (target) {
		// Rounded up so that a partly covered tile still gets a group: 1920 x 1080 pixels give 120
		// x 68 groups, the 68 coming from 67.5.
		_job.compute_info.thread_count[0] = unsigned(std::ceil(float(target->format.width) * TILE_SCALE));
		_job.compute_info.thread_count[1] = unsigned(std::ceil(float(target->format.height) * TILE_SCALE));
		_job.compute_info.thread_count[2] = 1;
	}

	const shader_helper::ConstantHandle count = shader_helper::lookup("Lights", "n_lights", sc.resources);
	const shader_helper::ConstantHandle positions = shader_helper::lookup("Lights", "light_positions", sc.resources);
	const shader_helper::ConstantHandle spheres = shader_helper::lookup("Lights", "light_screen_spheres", sc.resources);
	const shader_helper::ConstantHandle colors = shader_helper::lookup("Lights", "light_colors", sc.resources);
	// The arrays hold what the shader declares: more lights than that are
	// left out rather than written past them.
	uint32_t n = lights.size();
	// Each valid array can lower n further, so the smallest one decides: 100 lights against arrays
	// of 128, 64 and 64 elements leave n at 64. An invalid handle sets no limit, and its array is
	// not filled below.
	for (const shader_helper::ConstantHandle* h : {&positions, &spheres, &colors}) {
		if (is_valid(*h) && n > h->elements) {
			if (!_too_many_lights_reported) {
				logging::warning("ResourceGenerator",
				                 "%u visible lights, the tiled shader takes %u: the rest are left out", lights.size(),
				                 unsigned(h->elements));
				_too_many_lights_reported = true;
			}
			n = h->elements;
		}
	}
	if (is_valid(count)) {
		// The bytes copied are those of a float, so the shader has to read the count as one.
		const float value = float(n);
		for (unsigned k = 0; k < shader_helper::MAX_CONSTANT_BUFFERS && count.offsets[k] != ~0u; ++k)
			memcpy(static_cast<char*>(count.data) + count.offsets[k], &value, sizeof(value));
	}
	if (is_valid(positions))
		for (uint32_t i = 0; i < n; ++i)
			store(positions, i, translation(lights[i]->world()));
	// The camera is tested again because a caller can pass its own lights straight to this
	// overload in a run that has none.
	if (is_valid(spheres) && io.camera) {
		const Matrix4x4& view = io.camera->view();
		const Matrix4x4& q = io.camera->projection();
		for (uint32_t i = 0; i < n; ++i) {
			const Vector3 v = transform(view, translation(lights[i]->world()));
			// The circle's radius is the screen distance from the projected centre to a point 8
			// units away along both x and z, the same offset for every light. With projection
			// scales of 1, a light at view position (0, 16, 0) has its centre at (0, 0) and its
			// edge at (0.5, 0.5), which gives a radius of about 0.71.
			const Vector3 edge = v + Vector3{SPHERE_OFFSET, 0.0f, SPHERE_OFFSET};
			float cx, cy, ex, ey;
			project(v, q, &cx, &cy);
			project(edge, q, &ex, &ey);
			store(spheres, i, Vector3{cx, cy, std::sqrt((cx - ex) * (cx - ex) + (cy - ey) * (cy - ey))});
		}
	}
	if (is_valid(colors))
		for (uint32_t i = 0; i < n; ++i)
			store(colors, i, lights[i]->light_data().color);

	rc->render(_job, sc, sort_key, 0, 0.0f);
}

}  // namespace kelvaron::resource_generator
