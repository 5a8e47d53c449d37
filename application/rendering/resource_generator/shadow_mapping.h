#pragma once
// Shadow casters drawn into a depth target as a light sees them: culled
// against the light's camera (frustum, optionally occluders and particle
// effects), then recorded on the pool workers in chunks of 128 objects, each
// chunk into a render context of its own that is appended to the run's
// output. The light forms bind the target, set the viewport and clear for one
// spot light or the six cube faces of an omni light and build the light's
// camera(s). Used by the cascaded and atlased shadow maps and by deferred
// shading of local lights.

#include "application/rendering/resource_generator/resource_generator_io.h"
#include "engine/culling/culling_object.h"
#include "engine/renderer/device/render_context.h"
#include "foundation/collection/array.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/thread/workload.h"

#include <cstdint>

namespace kelvaron {

class RenderCamera;
class RenderLight;
class RenderViewport;
class RenderTarget;
namespace culling {
class CullingStatistics;
struct PrepareOccludersIO;
}  // namespace culling

namespace shadow_mapping {

// Bits 44 and 45 of a shadow pass's key order its work: the casters (0),
// particle systems drawn into the shadow (1), the state command a cascade
// restores the view with (2).
enum ShadowMappingBatchSorting : uint32_t { N_SHADOW_BITS = 2, SHADOW_START_BIT = 44 };
constexpr uint64_t TRANSPARENT_LAYER = uint64_t(1) << SHADOW_START_BIT;

enum ClearDepthFlag : uint32_t { CLEAR = 0, DONT_CLEAR = 1 };

// An object is drawn when its flag holds either bit.
constexpr uint32_t VISIBILITY_TEST = culling::VISIBLE | culling::PASSED_CULLING;

// What every chunk of one call's caster job reads.
struct RenderConstants {
	RenderCamera* scene_camera;  // chooses level-of-detail steps
	RenderCamera* light_camera;  // renders and culls
	RenderViewport* viewport;  // none in shadow rendering
	RenderWorld* world;
	RenderDevice* device;
	RenderResourceSet* rrs;
	uint64_t sort_key;
	float setting_lod_object_multiplier;
	JobManager* job_manager;
	culling::PrepareOccludersIO* occlusion_culling;
	Vector2 rt_size;  // pixels of the whole target
	Vector2 contribution_cull_limit;  // objects at most this many pixels each way are skipped
	culling::CullingStatistics* culling_stats;
};

// Culls the world's shadow casters against the light camera and records the
// survivors under `sort_key` with the shader context "shadow_caster", one new
// render context per chunk appended to the IO's output. Binds no target: the
// caller does, in a state command under the same key. `scratch_pad` is the
// caller's long-lived working array. A run without a world records nothing.
void render_shadows(uint64_t sort_key, RenderCamera* scene_camera, RenderCamera* light_camera, ResourceGeneratorIO& io,
                    const Vector2& rt_size, bool render_particles, bool occlusion_culling,
                    Array<culling::Object>& scratch_pad);

// One local light's shadow map into `target`: a spot light under sort_key[0]
// (and `world_to_sm`, when given, receives its view x projection, the
// projection including `post_project`), an omni light's six cube faces under
// sort_key[0..5]; a directional light records nothing. Pushes the GPU marker
// and leaves it open for the caller to pop. The light's render context goes to
// the IO's output after those of its caster jobs, in every case. A run without
// a world or a culling camera records nothing. True when `world_to_sm` was
// written (a spot light with a cone); otherwise it holds what it held.
bool render_shadows(uint64_t* sort_key, RenderTarget& target, const RenderLight& light, ResourceGeneratorIO& io,
                    Matrix4x4* world_to_sm, const char* marker_name, Array<culling::Object>& scratch_pad,
                    const RenderContext::Viewport& viewport, const Matrix4x4& post_project, ClearDepthFlag clear_flag);

// The same over the whole target, cleared; `world_to_sm` then maps world
// positions to the shadow map's texture coordinates.
void render_shadows(uint64_t* sort_key, RenderTarget& target, const RenderLight& light, ResourceGeneratorIO& io,
                    Matrix4x4* world_to_sm, const char* marker_name, Array<culling::Object>& scratch_pad);

// The caster job's kernel. Streams: 0 the culled objects (input), 1 the
// RenderConstants, 2 the world's object table, 3 and 4 the chunk's render
// context and render resource context (per chunk), 5 the external constants.
void render_world_kernel(KernelWorkload workload);

// Maps clip x and y in [-1, 1] onto the rectangle (x, y, w, h) of texture
// space, y pointing down (row vectors).
Matrix4x4 scale_offset_matrix(float x, float y, float w, float h);

// The world matrix of an omni light's cube face `face` (0 to 5) at `position`.
Matrix4x4 cube_face_world(unsigned face, const Vector3& position);

}  // namespace shadow_mapping

}  // namespace kelvaron
