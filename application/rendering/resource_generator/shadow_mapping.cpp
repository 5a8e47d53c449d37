/*
 * Draws the shadow casters of a world into depth targets, as seen from a light. The light form
 * binds and clears the target in a context of its own, builds a camera for the spot cone or for
 * each of six cube faces, and hands each camera to the camera form. That one culls the casters,
 * splits the survivors into chunks and runs render_world_kernel on them as a job, with a render
 * context for each chunk. The recorded contexts are appended to io.output for the caller to
 * dispatch, while the resource contexts are dispatched here. The caller's scratch pad holds the
 * visible list and is overwritten by every view, so views that share one must run one after
 * another.
 */
#include "application/rendering/resource_generator/shadow_mapping.h"

#include "application/gui/render_gui.h"
#include "application/particle/particle_system.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/render_lod_object.h"
#include "application/terrain/render_terrain_object.h"
#include "application/world/render_plug_interface.h"
#include "application/world/render_world.h"
#include "engine/culling/culling_statistics.h"
#include "engine/culling/frustum_culling.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/render_target.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_line_object_drawer.h"
#include "engine/scene/render_mesh_object.h"
#include "engine/scene/renderable.h"
#include "foundation/error/log.h"
#include "foundation/math/matrix4x4i.h"
#include "foundation/math/vector4i.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kelvaron::shadow_mapping {

namespace shadow_mapping_internal {

// Slots of the kernel's data. render_shadows fills them and render_world_kernel reads them by the
// same names, so the type stored in a slot and the type read from it must change together.
enum CasterStreams : unsigned { OBJECTS = 0, CONSTANTS = 1, OBJECT_TABLE = 2, CHUNK_RC = 3, CHUNK_RRC = 4, ESC = 5 };

constexpr unsigned CASTERS_PER_CHUNK = 128;
constexpr unsigned ANY_SWAP_CHAIN = 0xFFFFFFFFu;
constexpr unsigned WANTED_OCCLUDERS = 15;
constexpr float MIN_OCCLUDER_EDGE = 2.0f;
constexpr float LIGHT_NEAR = 0.1f;
// A quarter turn in radians: six square views of 90 degrees meet at their edges and cover every
// direction around the light without overlap.
constexpr float OMNI_FACE_FOV = 1.5707964f;
// The limit for width and for height; a caster is dropped only when neither exceeds it.
constexpr float CONTRIBUTION_CULL_PIXELS = 4.0f;
// Omni lights open their marker under this name; the marker_name given by the caller is used for
// spot lights only.
const char* const OMNI_MARKER = "deferred_shadow_casters";

// Camera axes of the cube faces: forward, up, right.
const Vector3 FACE_AXES[6][3] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, -1}, {1, 0, 0}},
    {{0, -1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},  {{0, 0, -1}, {0, 1, 0}, {-1, 0, 0}},
};

float saturate(float v) { return std::min(1.0f, std::max(0.0f, v)); }

float lod_object_multiplier()
{
	const RenderSettings* settings = render_globals::render_settings();
	return settings ? (*settings)["lod_object_multiplier"] || 1.0f : 1.0f;
}

// Shadows need the world and, from a light, the viewer's camera; a run made
// outside any world has neither and draws no shadow. Said once per process.
bool has_view(const ResourceGeneratorIO& io, bool needs_camera)
{
	// The camera form passes needs_camera as false, so it can run without a cull camera; the
	// kernel then leaves out LOD objects.
	if (io.world && io.device && io.job_manager && io.output && io.resource_set && io.layer_config &&
	    (io.cull_camera || !needs_camera))
		return true;
	// The exchange lets a single thread see false, so threads that get here together still log one
	// warning.
	static std::atomic<bool> reported{false};
	if (!reported.exchange(true))
		logging::warning("ResourceGenerator", "Shadows are rendered without a %s: nothing is drawn",
		                 io.world ? "camera" : "world");
	return false;
}

// Data whose shaders have no pass in it still gets the context: its casters
// then draw nothing, as none of their shaders serves it.
unsigned shadow_caster_context(const ResourceGeneratorIO& io)
{
	return io.shader_manager ? io.shader_manager->context_id(IdString32("shadow_caster"), true) : 0u;
}

// The context belongs to the caller, who must pass it on: render_light appends it to io.output on
// every path after this call, even when the light draws nothing.
RenderContext* new_light_context(ResourceGeneratorIO& io)
{
	RenderContext* rc = io.device->new_context();
	rc->set_shader_context(shadow_caster_context(io));
	rc->setup(*io.layer_config, *io.resource_set);
	return rc;
}

// The particle systems of the world that cast shadows, as its particle
// world's last update listed them; none without a particle world.
const culling::Object* particle_shadow_casters(RenderWorld& world, uint32_t* n)
{
	RenderParticleWorld* pw = world.particle_world();
	const ParticleCullingObjects casters = pw ? pw->shadow_culling_objects() : ParticleCullingObjects{nullptr, 0};
	*n = casters.count;
	return casters.objects;
}

// The eight colour slots unbound and the depth target bound at `slice`.
void bind_depth_only(RenderContext* rc, RenderTarget* depth, unsigned slice)
{
	for (unsigned slot = 0; slot < 8; ++slot)
		rc->set_render_target(slot, nullptr, 0, 0);
	rc->set_depth_stencil_target(depth, RenderContext::SurfaceInfo{0, slice, 0});
}

// The light form; true when it wrote `world_to_sm`.
bool render_light(uint64_t* sort_key, RenderTarget& target, const RenderLight& light, ResourceGeneratorIO& io,
                  Matrix4x4* world_to_sm, const char* marker_name, Array<culling::Object>& scratch_pad,
                  const RenderContext::Viewport& viewport, const Matrix4x4& post_project, ClearDepthFlag clear_flag)
{
	// Spot lights read sort_key[0]; omni lights read sort_key[0] to sort_key[5], so the caller
	// must supply six keys for them. The result tells whether the matrix was written in this call,
	// which is the case only for a spot light with an open cone and a non-null world_to_sm.
	Profile p("render_shadows");
	if (!has_view(io, true))
		return false;
	RenderContext* rc = new_light_context(io);
	RenderTarget* depth = io.device->render_target(&target, ANY_SWAP_CHAIN);
	const Vector2 rt_size = vector2(float(target.format.width), float(target.format.height));
	const LightData& ld = light.light_data();
	bool written = false;
	if (ld.type == LightData::SPOT) {
		rc->begin_state_command(sort_key[0]);
		rc->set_viewports(1, &viewport);
		bind_depth_only(rc, depth, 0);
		if (clear_flag == CLEAR)
			rc->clear(RenderContext::CLEAR_DEPTH);
		rc->push_marker(marker_name);
		rc->end_state_command();
		// A cone of zero angle has no usable projection. Its map has been cleared by now if that
		// was asked for, so it ends up without casters, and the matrix stays as it was.
		if (ld.spot_angle_end > 0.0f) {
			const CameraData cd{LIGHT_NEAR, ld.falloff_end, ld.spot_angle_end, 0, 0, 0, 0,
			                    CameraData::PERSPECTIVE_PROJECTION};
			RenderCamera camera(cd, light.world());
			// The post projection is set before update, and view and projection are read after it.
			// The same camera then culls and draws, so the matrix handed out matches the map's
			// contents.
			camera.set_post_projection_transform(post_project);
			camera.update(1.0f, 1.0f, 1.0f);
			if (world_to_sm) {
				*world_to_sm = camera.view() * camera.projection();
				written = true;
			}
			// The cull camera goes along as the scene camera, which picks levels of detail. Light
			// maps take neither particles nor occlusion culling.
			render_shadows(sort_key[0], io.cull_camera, &camera, io, rt_size, false, false, scratch_pad);
		}
	} else if (ld.type == LightData::OMNI) {
		// Only the light's position is used: the faces look along the world axes, so turning an
		// omni light does not change its map.
		const Vector3 position = translation(light.world());
		const CameraData cd{LIGHT_NEAR, ld.falloff_end, OMNI_FACE_FOV, 0, 0, 0, 0, CameraData::PERSPECTIVE_PROJECTION};
		Matrix4x4 at = matrix4x4_identity();
		translation(at) = position;
		RenderCamera camera(cd, at);
		// Each face is a view of its own, with its own key, depth slice, clear and caster job. The
		// camera is shared and moved from face to face, which works because render_shadows waits
		// for its job before it returns.
		for (unsigned face = 0; face < 6; ++face) {
			rc->begin_state_command(sort_key[face]);
			if (face == 0)
				rc->push_marker(OMNI_MARKER);
			for (unsigned slot = 0; slot < 8; ++slot)
				rc->set_render_target(slot, nullptr, 0, 0);
			rc->set_viewports(1, &viewport);
			rc->set_depth_stencil_target(depth, RenderContext::SurfaceInfo{0, face, 0});
			if (clear_flag == CLEAR)
				rc->clear(RenderContext::CLEAR_DEPTH);
			rc->end_state_command();
			// The new orientation must be in place before update, or the face would be culled and
			// drawn with the previous face's view.
			camera.set_world(cube_face_world(face, position));
			camera.update(1.0f, 1.0f, 1.0f);
			render_shadows(sort_key[face], io.cull_camera, &camera, io, rt_size, false, false, scratch_pad);
		}
	}
	// A directional light has no map of its own here; its context still goes.
	io.output->push_back(rc);
	return written;
}

}  // namespace shadow_mapping_internal

using namespace shadow_mapping_internal;

// Maps clip space to a rectangle of texture space, for row vectors with the translation in the
// fourth row; y is flipped because texture rows run downwards. With 0, 0, 1, 1, clip x from -1 to
// 1 becomes 0 to 1 and clip y from 1 to -1 becomes 0 to 1. With x = 0.5 and w = 0.5, clip x from
// -1 to 1 becomes 0.5 to 1.
Matrix4x4 scale_offset_matrix(float x, float y, float w, float h)
{
	Matrix4x4 m = matrix4x4_identity();
	element(m, 0, 0) = 0.5f * w;
	element(m, 1, 1) = -0.5f * h;
	element(m, 3, 0) = 0.5f * w + x;
	element(m, 3, 1) = 0.5f * h + y;
	return m;
}

// A camera's world matrix holds right in x, forward in y and up in z, so the table's columns are
// picked in the order 2, 0, 1. Face 0 gets x = (0, 0, -1), y = (1, 0, 0) and z = (0, 1, 0). A face
// past 5 wraps round: 7 is face 1.
Matrix4x4 cube_face_world(unsigned face, const Vector3& position)
{
	Matrix4x4 m = matrix4x4_identity();
	x_axis(m) = FACE_AXES[face % 6][2];
	y_axis(m) = FACE_AXES[face % 6][0];
	z_axis(m) = FACE_AXES[face % 6][1];
	translation(m) = position;
	return m;
}

// The visible list passes through frustum culling, optional particles and optional occlusion
// culling before the casters exempt from culling are added. The call blocks until the kernel has
// recorded everything. A null scene_camera is allowed, a null light_camera draws nothing.
void render_shadows(uint64_t sort_key, RenderCamera* scene_camera, RenderCamera* light_camera, ResourceGeneratorIO& io,
                    const Vector2& rt_size, bool render_particles, bool occlusion_culling,
                    Array<culling::Object>& scratch_pad)
{
	Profile p("render_shadows");
	if (!has_view(io, false) || !light_camera)
		return;
	StepProfile step;
	RenderWorld& world = *io.world;
	JobManager& jobs = *io.job_manager;

	step.step("setup");
	const culling::Objects& casters = world.cullable_shadow_casters().objects();
	Array<culling::Object>& visible = scratch_pad;
	// Sized for the case that every caster survives; what earlier views left in the scratch pad is
	// overwritten.
	visible.resize(casters.size());
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Matrix4x4I* view_proj = ta.make_new<Matrix4x4I>(matrix4x4i(light_camera->view() * light_camera->projection()));

	step.step("kick cull");
	const TaskId cull =
	    culling::camera_frustum_cull(visible.begin(), casters.begin(), casters.size(), view_proj, jobs, world.vfc_kernel());
	step.step("wait cull");
	jobs.wait(cull);
	step.step("remove culled");
	// The survivors are moved to the front, and the list is cut to their number.
	visible.resize(uint32_t(culling::remove_culled_objects(visible.begin(), visible.end()) - visible.begin()));

	uint32_t n_effects = 0;
	if (render_particles) {
		step.step("cull effects");
		const culling::Object* effects = particle_shadow_casters(world, &n_effects);
		if (n_effects) {
			// The effects come from another source list, so they are culled in an array of their
			// own. Their survivors join the list before the occlusion step and are tested there
			// like the other casters.
			Array<culling::Object> culled(ta);
			culled.resize(n_effects);
			jobs.wait(culling::camera_frustum_cull(culled.begin(), effects, n_effects, view_proj, jobs,
			                                       world.vfc_kernel()));
			culling::Object* end = culling::remove_culled_objects(culled.begin(), culled.end());
			for (culling::Object* o = culled.begin(); o != end; ++o)
				visible.push_back(*o);
		}
	}
	if (io.culling_stats) {
		io.culling_stats->add_counter("SC Total: ", casters.size() + n_effects);
		io.culling_stats->add_counter("SC Survived VFC:", visible.size());
	}

	step.step("occlusion_culling");
	culling::PrepareOccludersIO* occluders = ta.make_new<culling::PrepareOccludersIO>();
	// Without occlusion culling the structure stays zeroed, and the kernel still hands it to the
	// terrain as a valid pointer that lists no occluders.
	memset(static_cast<void*>(occluders), 0, sizeof(*occluders));
	Array<char> occluder_scratch(ta);
	uint32_t offset = 0;
	const culling::Objects& world_occluders = world.occluders().objects();
	if (occlusion_culling && !world_occluders.empty()) {
		occluders->scratch_pad = &occluder_scratch;
		occluders->src_occluders = world_occluders.begin();
		occluders->n_src_occluders = world_occluders.size();
		occluders->n_wanted_occluders = WANTED_OCCLUDERS;
		occluders->min_edge_length = MIN_OCCLUDER_EDGE;
		occluders->occluders =
		    static_cast<culling::Occluder*>(ta.allocate(sizeof(culling::Occluder) * WANTED_OCCLUDERS, 16));
		occluders->vfc_cull_kernel = world.vfc_kernel();
		occluders->camera_view_projection = *view_proj;
		occluders->camera_world = matrix4x4i(light_camera->world());
		jobs.wait(culling::prepare_occluders(occluders, jobs));
		// The survivors go to the second half; the first stays, undrawn.
		const uint32_t n = visible.size();
		// With 100 casters the list grows to 200 and the results are written from 100 on. If 30
		// survive, the list is cut to 130 and offset becomes 100, so 30 are drawn. The pointers
		// passed on are taken after the resize, which may move the storage.
		visible.resize(2 * n);
		culling::OcclusionCullIO oc = culling::occlusion_cull_io(visible.begin() + n, visible.begin(), n, *occluders);
		// The job works on the local oc, so it must end before this block does.
		jobs.wait(culling::occlusion_cull(&oc, jobs));
		culling::Object* end = culling::remove_culled_objects(visible.begin() + n, visible.end());
		visible.resize(uint32_t(end - visible.begin()));
		offset = n;
	}
	if (io.culling_stats)
		io.culling_stats->add_counter("SC Survived Occl:", visible.size() - offset);

	step.step("finalize");
	// Added after the last cull and after the statistics, so these casters are in none of the
	// three counters above. The kernel still checks their visibility flag.
	for (const culling::Object& o : world.non_cullable_shadow_casters())
		visible.push_back(o);
	const uint32_t count = visible.size() - offset;
	if (count > 0) {
		step.step("render");
		// The job gets only the address of this local, which is why the wait on the job must stay
		// inside this block.
		RenderConstants constants{scene_camera,
		                          light_camera,
		                          nullptr,
		                          &world,
		                          io.device,
		                          io.resource_set,
		                          sort_key,
		                          lod_object_multiplier(),
		                          &jobs,
		                          occluders,
		                          rt_size,
		                          vector2(CONTRIBUTION_CULL_PIXELS, CONTRIBUTION_CULL_PIXELS),
		                          io.culling_stats};
		Job job("render_kernel");
		job.set_kernel(&render_world_kernel);
		job.set_count(count);
		job.set_input(OBJECTS, visible.begin() + offset, count);
		job.set_inline_constant(CONSTANTS, &constants);
		job.set_inline_constant(OBJECT_TABLE, const_cast<void**>(world.objects().begin()));
		job.set_inline_constant(ESC, io.external_shader_constants);
		const SliceSettings slices = slice_settings(0, CASTERS_PER_CHUNK, 1);
		const unsigned n_chunks = num_chunks(count, slices);
		const unsigned context = shadow_caster_context(io);
		// The output may already hold contexts of other passes, so the position where this job's
		// begin is remembered.
		const unsigned first = io.output->size();
		Array<RenderResourceContext*> rrcs(ta);
		// Each chunk gets a render context and a resource context to itself, so chunks that run in
		// parallel do not record into the same one.
		for (unsigned i = 0; i < n_chunks; ++i) {
			RenderContext* rc = io.device->new_context();
			rc->setup(*io.layer_config, *io.resource_set);
			rc->set_shader_context(context);
			io.output->push_back(rc);
			rrcs.push_back(io.device->new_resource_context());
		}
		// The address is taken only after the last push_back, since growing the output may move
		// it. For the same reason nothing may be appended to io.output until the job has ended.
		job.set_per_chunk_data(CHUNK_RC, io.output->begin() + first, n_chunks);
		job.set_per_chunk_data(CHUNK_RRC, rrcs.begin(), n_chunks);
		const TaskId render = jobs.run_job(job, slices);
		step.step("wait render_kernel");
		jobs.wait(render);
		step.step("dispatch rrcs");
		// The resource contexts go out now, ahead of the render contexts that the caller
		// dispatches later, so resource updates recorded by the kernel precede the draws that use
		// them.
		io.device->dispatch(rrcs.size(), rrcs.begin());
		for (RenderResourceContext* rrc : rrcs)
			io.device->release_resource_context(rrc);
	}
	// The occluder array is reached through the structure and so goes before it. Both are freed
	// only after the wait, as the kernel reads them.
	ta.deallocate(occluders->occluders);
	ta.make_delete(occluders);
	ta.make_delete(view_proj);
}

// Draws into the given viewport and clears only on CLEAR. The matrix is left in the light's clip
// space; moving it to texture space is up to the caller.
bool render_shadows(uint64_t* sort_key, RenderTarget& target, const RenderLight& light, ResourceGeneratorIO& io,
                    Matrix4x4* world_to_sm, const char* marker_name, Array<culling::Object>& scratch_pad,
                    const RenderContext::Viewport& viewport, const Matrix4x4& post_project, ClearDepthFlag clear_flag)
{
	return render_light(sort_key, target, light, io, world_to_sm, marker_name, scratch_pad, viewport, post_project,
	             clear_flag);
}

void render_shadows(uint64_t* sort_key, RenderTarget& target, const RenderLight& light, ResourceGeneratorIO& io,
                    Matrix4x4* world_to_sm, const char* marker_name, Array<culling::Object>& scratch_pad)
{
	const RenderContext::Viewport whole{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	// Only a matrix made now is moved to texture space: one left from an
	// earlier frame already was.
	if (render_light(sort_key, target, light, io, world_to_sm, marker_name, scratch_pad, whole, matrix4x4_identity(),
	                 CLEAR))
		*world_to_sm = *world_to_sm * scale_offset_matrix(0.0f, 0.0f, 1.0f, 1.0f);
}

// Runs once for each chunk, possibly at the same time as others. It writes to its chunk's contexts
// and its own locals; the constants, object table and world are shared.
void render_world_kernel(KernelWorkload workload)
{
	const culling::Object* objects = workload.input<culling::Object>(OBJECTS);
	const RenderConstants* c = workload.inline_constant<const RenderConstants*>(CONSTANTS);
	void** table = workload.inline_constant<void**>(OBJECT_TABLE);
	RenderContext* const* rc = workload.per_chunk<RenderContext*>(CHUNK_RC);
	RenderResourceContext* const* rrc = workload.per_chunk<RenderResourceContext*>(CHUNK_RRC);
	const shader_helper::ExternalVariableBinder* esc =
	    workload.inline_constant<const shader_helper::ExternalVariableBinder*>(ESC);
	// The resource context is not required here: only GUIs take it, and they are passed null
	// without one.
	if (!objects || !c || !table || !rc)
		return;

	RenderPlugInterface::RenderParameters plug_params;
	plug_params.rc = *rc;
	plug_params.camera = c->light_camera;
	plug_params.cull_camera = c->scene_camera;
	plug_params.device = c->device;
	plug_params.rrs = c->rrs;
	plug_params.sort_key = c->sort_key;
	plug_params.external_constants = const_cast<shader_helper::ExternalVariableBinder*>(esc);

	RenderTerrainObject::RenderParams terrain_params;
	terrain_params.rc = *rc;
	terrain_params.device = c->device;
	terrain_params.rrs = c->rrs;
	// The terrain is seen and culled from the light, but its detail follows the scene camera, so
	// that the shadow fits the terrain the viewer sees.
	terrain_params.view_camera = c->light_camera;
	terrain_params.cull_camera = c->light_camera;
	terrain_params.lod_camera = c->scene_camera;
	terrain_params.sort_key = c->sort_key;
	terrain_params.external_constants = esc;
	terrain_params.job_manager = c->job_manager;
	terrain_params.occlusion_culling = c->occlusion_culling;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<unsigned> selected(ta);
	// The default matrix is never used, because LOD objects are skipped without a scene camera.
	const Matrix4x4I scene_view_proj =
	    c->scene_camera ? matrix4x4i(c->scene_camera->view() * c->scene_camera->projection()) : Matrix4x4I();
	const Vector<uint32_t>& types = c->world->object_types();

	uint32_t skipped = 0;
	for (unsigned i = 0; i < workload.count(); ++i) {
		const culling::Object& o = objects[i];
		if (!(o.visibility_flag & VISIBILITY_TEST))
			continue;
		if (!(o.visibility_flag & culling::ALWAYS_VISIBLE)) {
			// The extents hold the minimum in x and y and the maximum in z and w, from -1 to 1.
			// Clamping leaves out what lies beyond the map. On a map 1024 wide, x from 0 to 0.005
			// becomes 0.5 to 0.5025, or 2.56 pixels.
			const Vector4I& e = o.screen_extents_ndc;
			const float w = c->rt_size.x * (saturate(get_z(e) * 0.5f + 0.5f) - saturate(get_x(e) * 0.5f + 0.5f));
			const float h = c->rt_size.y * (saturate(get_w(e) * 0.5f + 0.5f) - saturate(get_y(e) * 0.5f + 0.5f));
			// Both sides must be within the limit: a caster of 2.56 by 3 pixels is dropped, while
			// one of 2.56 by 40 stays, so long thin shadows are kept.
			if (w <= c->contribution_cull_limit.x && h <= c->contribution_cull_limit.y) {
				++skipped;
				continue;
			}
		}
		// A particle system's id indexes the particle world's playing systems.
		if (o.type == ParticleSystem::TYPE) {
			// This has to come before the object table is read, since the id would pick an
			// unrelated object there. The continue below holds for a missing system too.
			RenderParticleWorld* pw = c->world->particle_world();
			ParticleSystem* system = pw ? pw->lookup_particle_system()[o.id] : nullptr;
			if (system && c->rrs)
				system->render(*rc, c->scene_camera ? c->scene_camera : c->light_camera, c->light_camera, *c->device,
				               *c->rrs, c->sort_key | TRANSPARENT_LAYER, esc, true);
			continue;
		}
		// An empty slot in the table is passed over.
		void* object = table[o.id];
		if (!object)
			continue;
		if (o.type == RenderMeshObject::TYPE) {
			if (c->rrs)
				static_cast<const RenderMeshObject*>(object)->render(*rc, c->light_camera, *c->device, *c->rrs,
				                                                     c->sort_key, esc);
		} else if (o.type == RenderLineObjectDrawer::TYPE) {
			static_cast<const RenderLineObjectDrawer*>(object)->render(*rc, c->light_camera);
		} else if (o.type == RenderLODObject::TYPE) {
			if (!c->scene_camera || !c->rrs)
				continue;
			// Emptied for each object, so that slots chosen for the one before are not drawn
			// again.
			selected.resize(0);
			static_cast<const RenderLODObject*>(object)->select(&scene_view_proj, selected,
			                                                    c->setting_lod_object_multiplier);
			for (unsigned slot : selected) {
				// The selection gives bare slot numbers, so range, type and presence are checked
				// before the cast to a mesh.
				if (slot >= types.size() || types[slot] != RenderMeshObject::TYPE || !table[slot])
					continue;
				const RenderMeshObject& mesh = *static_cast<const RenderMeshObject*>(table[slot]);
				// The list held the LOD object and not this mesh, so the mesh's own caster flag
				// and shadow visibility are tested here.
				if ((mesh.flags() & renderable::SHADOW_CASTER) &&
				    (mesh.visibility_contexts() & renderable::SHADOW_CASTER_CONTEXT))
					mesh.render(*rc, c->light_camera, *c->device, *c->rrs, c->sort_key, esc);
			}
		} else if (o.type == RenderTerrainObject::TYPE) {
			static_cast<RenderTerrainObject*>(object)->render(&terrain_params);
		} else if (o.type == RenderPlugInterface::TYPE) {
			RenderPlug* plug = static_cast<RenderPlug*>(object);
			// The render callback is optional; a plug without one draws nothing.
			if (plug->plug_interface.render)
				plug->plug_interface.render(plug->user_data, &plug_params);
		} else if (o.type == RenderGui::TYPE) {
			// Shadow passes have no viewport: a screen GUI takes the whole map.
			static_cast<RenderGui*>(object)->render(*rc, rrc ? *rrc : nullptr, c->light_camera, c->viewport, c->device,
			                                        c->rrs, c->sort_key, esc);
		}
	}
	// Counted locally and added once per chunk, not once per caster.
	if (c->culling_stats)
		c->culling_stats->add_counter("Contribution Culled Shadow Casters", skipped);
}

}  // namespace kelvaron::shadow_mapping
