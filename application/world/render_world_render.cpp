// The render world's view: one world through one camera into one viewport,
// culled on the job system and recorded by the render job into render
// contexts that the pass dispatches and releases before it returns.

#include "application/world/render_world.h"
#include "application/particle/render_particle_world.h"
#include "application/rendering/render_shading_environment.h"
#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "application/world/render_world_jobs.h"
#include "application/world/render_world_lights.h"
#include "engine/culling/culling_debug_draw.h"
#include "engine/culling/culling_statistics.h"
#include "engine/culling/frustum_culling.h"
#include "engine/culling/occlusion_culling.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/external_variable_binder.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/resources/texture.h"
#include "engine/renderer/viewport.h"
#include "engine/scene/camera_frustum.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "engine/scene/render_camera.h"
#include "engine/scene/render_light.h"
#include "engine/scene/render_line_object_drawer.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/job_manager.h"

namespace kelvaron {

namespace render_world_render_internal {

// The occluder array in render() is allocated with ten entries more than this, 25 in all, so
// changing the value resizes the array with it.
constexpr unsigned WANTED_OCCLUDERS = 15;
constexpr float MIN_OCCLUDER_EDGE = 2.0f;
constexpr uint32_t CULLING_BOX_COLOR = 0xFFFF00FFu;
constexpr uint32_t LIGHT_BOX_COLOR = 0xFF00FFFFu;
constexpr uint32_t INSPECTED_FRUSTUM_COLOR = 0xFFFF0000u;

// The camera of a view that names none: made once, on first use.
RenderCamera& default_camera()
{
	// One instance shared by every caller. render() updates it to the size of its own output
	// before it reads any matrix from it, so nothing may rely on what an earlier pass left there.
	static RenderCamera camera(RenderWorld::default_camera_data(), matrix4x4_identity());
	return camera;
}

}  // namespace render_world_render_internal

using namespace render_world_render_internal;

const CameraData& RenderWorld::default_camera_data()
{
	static const CameraData data{0.1f, 1000.0f, 1.22f, 0.0f, 0.0f, 0.0f, 0.0f, CameraData::PERSPECTIVE_PROJECTION};
	return data;
}
using namespace render_world_internal;

// The visible lists and the render job are members that each pass overwrites, so two passes of one
// world must not overlap. Both early returns come before the first job is started and the first
// context is made, so they leave nothing to wait for or release.
void RenderWorld::render(RenderParams& params)
{
	// Counted ahead of the early returns, so a pass that draws nothing still adds one.
	_renders.fetch_add(1, std::memory_order_acq_rel);
	RenderCamera& fallback_camera = default_camera();
	// Jobs read and write memory taken from this allocator while the pass goes on. That holds only
	// because every job started below has been waited for, directly or as a dependency, before the
	// function returns.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	const unsigned shader_context = params.sm ? params.sm->context_id(IdString32("default")) : 0u;

	RenderViewport* viewport = static_cast<RenderViewport*>(lookup_object(params.viewport_handle));
	KV_ASSERT(viewport, "A view needs a viewport (handle %u)", params.viewport_handle);
	if (!viewport || !params.global_resources || !params.layer_manager)
		return;
	const ViewportData& vd = viewport->viewport_data();

	RenderResourceSet* rrs = ta.make_new<RenderResourceSet>(ta);
	rrs->register_external(params.global_resources);
	rrs->register_external(&viewport->resource_set());
	// The viewport's own name for its target is looked up in the set assembled just above, so both
	// sets must be registered first. Users of the set can then ask for the fixed name whatever the
	// viewport calls the target.
	if (rrs->has_resource(vd.output_rt))
		rrs->register_external(IdString32("output_rt"), rrs->resource(vd.output_rt));
	if (rrs->has_resource(vd.output_dst))
		rrs->register_external(IdString32("output_dst"), rrs->resource(vd.output_dst));

	// A camera handle takes precedence over optional_camera, which is considered only when the
	// handle is NOT_INITIALIZED. A handle that finds no object ends at the default camera, even if
	// an optional one was passed.
	RenderCamera* camera = &fallback_camera;
	if (params.camera_handle == RenderStateObject::NOT_INITIALIZED) {
		if (params.optional_camera)
			camera = params.optional_camera;
	} else if (RenderCamera* c = static_cast<RenderCamera*>(lookup_object(params.camera_handle))) {
		camera = c;
	}
	// From here on there are two cameras: `camera` decides what is culled and `view_camera` is the
	// one drawn through. They differ only while a frustum is inspected, which lets the culled
	// result be seen from outside its own frustum.
	RenderCamera* view_camera = _frustum_inspector_camera ? _frustum_inspector_camera : camera;

	LayerConfiguration& layer_config = params.layer_manager->layer_config(vd.layer_config);

	const Texture* output = static_cast<const Texture*>(params.global_resources->resource(vd.output_rt));
	if (!output)
		return;
	const float width = static_cast<float>(output->format.width);
	const float height = static_cast<float>(output->format.height);
	// A screen_aspect of -1 means take the ratio from the target: 1920 by 1080 gives about 1.78,
	// while a passed 2.0 is used as it is. The viewport may still adjust either one through
	// aspect_ratio().
	const float aspect = params.screen_aspect != -1.0f ? params.screen_aspect : width / height;
	// Must come before the view-projection matrix is built below, which would otherwise hold the
	// camera's previous size and aspect.
	camera->update(width, height, viewport->aspect_ratio(aspect));
	if (_frustum_inspector_camera)
		_frustum_inspector_camera->update(width, height, viewport->aspect_ratio(aspect));

	// Cleared before the occluder job is given these lines to draw into. The permanent lines are
	// left alone and carry over from pass to pass.
	if (_frame_lines)
		_frame_lines->reset();
	update_culling_state();

	// The culling jobs get a pointer to this matrix, not a copy, so it must stay unchanged until
	// the last of them has finished.
	Matrix4x4I* view_projection = static_cast<Matrix4x4I*>(ta.allocate(sizeof(Matrix4x4I), 64));
	*view_projection = matrix4x4i(camera->view() * camera->projection());

	// Reset even when the world has no occluders: the light test below reads n_occluders and the
	// render job receives the struct, whether or not a task has filled it.
	culling::PrepareOccludersIO* occluder_io = ta.make_new<culling::PrepareOccludersIO>();
	*occluder_io = culling::PrepareOccludersIO{};
	TaskId occluder_task = NO_TASK;
	if (!_occluders.objects().empty()) {
		occluder_io->scratch_pad = ta.make_new<Array<char>>(ta);
		occluder_io->src_occluders = _occluders.objects().begin();
		occluder_io->n_src_occluders = _occluders.objects().size();
		occluder_io->n_wanted_occluders = WANTED_OCCLUDERS;
		occluder_io->min_edge_length = MIN_OCCLUDER_EDGE;
		occluder_io->occluders = static_cast<culling::Occluder*>(
		    ta.allocate(sizeof(culling::Occluder) * (WANTED_OCCLUDERS + 10), alignof(culling::Occluder)));
		occluder_io->vfc_cull_kernel = _vfc_kernel;
		occluder_io->camera_view_projection = *view_projection;
		occluder_io->camera_world = matrix4x4i(camera->world());
		occluder_io->debug_draw_occluders = render_globals::debug_draw_occluders();
		occluder_io->debug_draw_occludees = render_globals::debug_draw_occludees();
		occluder_io->debug_lines = _frame_lines;
		occluder_io->debug_permanent_lines = _permanent_lines;
		occluder_task = culling::prepare_occluders(occluder_io, _job_manager);
	}
	// The particle world's records: its systems, kept apart from the world's
	// own objects (their ids index its playing systems), culled and compacted
	// at once, and its lights, which lead the view's light list; the world's
	// own lights are culled behind them while the pass goes on.
	culling::Objects* effects = ta.make_new<culling::Objects>(ta);
	culling::Objects* lights = ta.make_new<culling::Objects>(ta);
	if (_particle_world) {
		const ParticleCullingObjects records = _particle_world->culling_objects();
		if (records.count) {
			// The cull writes through begin(), so the array needs its full size before the job
			// starts.
			effects->resize(records.count);
			_job_manager.wait(culling::camera_frustum_cull(effects->begin(), records.objects, records.count,
			                                               view_projection, _job_manager, _vfc_kernel));
			compact(*effects);
		}
		const ParticleCullingObjects particle_lights = _particle_world->light_culling_objects();
		if (particle_lights.count) {
			lights->resize(particle_lights.count);
			// Waited for at once because the resize for the world's lights may move the array, and
			// a cull still running would write into the old storage. The list is not compacted
			// yet, so its size remains the full particle light count.
			_job_manager.wait(culling::camera_frustum_cull(lights->begin(), particle_lights.objects,
			                                               particle_lights.count, view_projection, _job_manager,
			                                               _vfc_kernel));
		}
	}
	const uint32_t n_particle_lights = lights->size();
	const uint32_t n_world_lights = _cullable_lights.objects().size();
	TaskId light_task = NO_TASK;
	if (n_world_lights) {
		// With 3 particle lights and 5 world lights the array grows to 8, and the second cull
		// fills slots 3 to 7. Nothing may resize or read the array until light_task is done.
		lights->resize(n_particle_lights + n_world_lights);
		light_task = culling::camera_frustum_cull(lights->begin() + n_particle_lights, _cullable_lights.objects().begin(),
		                                          n_world_lights, view_projection, _job_manager, _vfc_kernel);
	}

	// Both lists come from the world's allocator, not from `ta`, and are deleted by hand at the
	// end of the pass.
	Array<RenderContext*>* rcs = _allocator.make_new<Array<RenderContext*>>(_allocator);
	Array<RenderResourceContext*>* rrcs = _allocator.make_new<Array<RenderResourceContext*>>(_allocator);
	RenderContext* rc = params.device->new_context();
	rc->set_shader_context(shader_context);
	// Being first in the list, this context stands ahead of those added later by the generators
	// and the render job, and run_resource_generators() relies on finding it at index 0.
	rcs->push_back(rc);
	rc->setup(layer_config, *rrs);
	params.layer_manager->make_layer_state_rc(*rc, *params.device, *rrs, layer_config, *viewport);

	if (params.sm) {
		shader_helper::PerViewVariableBinder::UpdateInput input;
		input.camera = view_camera;
		input.back_buffer_size = Vector2{width, height};
		input.time = _time;
		input.dt = _dt;
		params.sm->update_global_constant_buffers(input, rc);
	}
	// The occlusion test on the lights reads what this task produces, as may the render job later,
	// so it must be complete here.
	_job_manager.wait(occluder_task);
	{
		Profile pl("wait_for_light_culling");
		_job_manager.wait(light_task);
		// Compacted only now that both ranges are written. Doing it earlier would shift the slots
		// the world light cull was started on.
		compact(*lights);
		if (!lights->empty() && occluder_io->n_occluders > 0)
			occlusion_cull(*lights, *occluder_io, _job_manager);
		_visible_lights.resize(lights->size());
		// The particle world's lights are its own, rebuilt every update; views
		// only read them.
		RenderLight* particle_light_table =
		    _particle_world ? const_cast<RenderLight*>(_particle_world->lookup_light()) : nullptr;
		for (uint32_t i = 0; i < lights->size(); ++i) {
			const culling::Object& o = (*lights)[i];
			// The record's type selects the table its id indexes: id 3 is entry 3 of the particle
			// lights for a particle record, and _objects[3] for any other. The cast relies on
			// _cullable_lights holding nothing but lights. Without a particle world the table is
			// null, but then no particle lights were added above.
			_visible_lights[i] = o.type == RenderParticleWorld::TYPE ? &particle_light_table[o.id]
			                                                          : static_cast<RenderLight*>(_objects[o.id]);
		}
	}
	const uint32_t n_cullable = _cullable_objects.objects().size();
	const unsigned n_culled_chunks = culling::cull_chunks(n_cullable);
	culling::CulledChunk* culled_chunks = static_cast<culling::CulledChunk*>(
	    ta.allocate(sizeof(culling::CulledChunk) * n_culled_chunks, alignof(culling::CulledChunk)));
	// Started but not waited for: the render job takes it as its dependency, so the environment
	// setup and the generators run alongside it. Until then _visible_objects and culled_chunks
	// belong to the cull and must not be touched.
	const TaskId object_task =
	    culling::camera_frustum_cull_packed(_visible_objects.begin(), _cullable_objects.objects().begin(), n_cullable,
	                                        view_projection, _job_manager, _vfc_kernel, culled_chunks);

	RenderShadingEnvironment* environment = shading_environment(params.shading_env_handle);
	if (environment) {
		Vector<Matrix4x4>* packed = ta.make_new<Vector<Matrix4x4>>(ta);
		fill_frustum_light_data(packed, _visible_lights);
		shader_helper::ExternalVariableBinder& constants = *environment->shader_constants();
		// The count given to the shaders is what the binder reports as stored, not the number of
		// lights packed, so it matches the array even if fewer were taken.
		const unsigned stored = constants.set_matrix4x4_array(IdString32("frustum_lights"), *packed);
		constants.set_scalar(IdString32("n_frustum_lights"), static_cast<float>(stored));
	}
	shader_helper::ExternalVariableBinder* esc = environment ? environment->shader_constants() : nullptr;
	shader_helper::ExternalVariableBinder* own_esc = nullptr;
	if (params.external_variables) {
		// A separate binder keeps the caller's variables out of the environment's own constants.
		// Both sources are added before build(), and values are copied after it. The light
		// constants were set above, in time for this copy. own_esc stays null when the
		// environment's binder is used directly, so the cleanup never deletes a binder this pass
		// does not own.
		esc = own_esc = ta.make_new<shader_helper::ExternalVariableBinder>(ta);
		esc->add(*params.external_variables);
		if (environment)
			esc->add(*environment->shader_constants());
		esc->build();
		esc->populate_from(*params.external_variables);
		if (environment)
			esc->populate_from(*environment->shader_constants());
	}

	// The generators run before the objects are recorded, on the lights this
	// pass kept (the shading and shadow generators read them).
	if (params.resource_generators) {
		Profile pg("run_resource_generators");
		run_resource_generators(params, *rcs, *view_camera, *camera, *viewport, *rrs, layer_config, environment, esc);
	}

	// Filled by position: a member added to or moved within RenderInput has to be matched here.
	RenderInput* input = ta.make_new<RenderInput>();
	*input = RenderInput{view_camera,   camera,         viewport,    params.device, rrs,
	                     &_job_manager, &layer_config,  esc,         this,          shader_context,
	                     occluder_io,   params.culling_stats, culled_chunks, n_culled_chunks};
	culling::CullingStatistics* own_stats = nullptr;
	// Gives the render job somewhere to count when the caller wants no statistics. The generators
	// have already run with the caller's pointer, null or not.
	if (!input->culling_stats) {
		own_stats = ta.make_new<culling::CullingStatistics>(ta);
		input->culling_stats = own_stats;
	}
	// The slot numbers are an agreement with render_culled_scene, so both sides must change
	// together. The job has a single item.
	_render_job.set_kernel(&render_culled_scene);
	_render_job.set_inline_constant(0, &_visible_objects);
	_render_job.set_inline_constant(1, &_non_cullable_objects);
	_render_job.set_inline_constant(2, input);
	_render_job.set_inline_constant(3, _objects.begin());
	_render_job.set_inline_constant(4, rcs);
	_render_job.set_inline_constant(5, rrcs);
	_render_job.set_inline_constant(6, effects);
	_render_job.set_count(1);
	_render_job.set_dependent_task(object_task);
	_job_manager.wait(_job_manager.run_job(_render_job, slice_settings(1, 1, 1)));
	// The job object is reused by the next pass, which must not inherit a dependency on this
	// pass's cull.
	_render_job.set_dependent_task(NO_TASK);

	if (_frustum_inspector_camera && _frame_lines) {
		Vector3 corners[8];
		// Uses the culling camera, so the lines outline the volume that was culled against, as
		// seen through the inspector camera.
		camera::find_frustum_corners(corners, *camera);
		camera::debug_draw_frustum(*_frame_lines, corners, INSPECTED_FRUSTUM_COLOR);
	}
	{
		Profile pd("debug_draw");
		if (render_globals::debug_draw_lights() && _frame_lines)
			debug_draw_lights();
		if (render_globals::debug_draw_culling() && _frame_lines) {
			Profile pc("debug_draw_culling");
			// Draws the boxes of all cullable objects and lights, not only of those that passed
			// the culling.
			culling::debug_draw(_cullable_objects.objects(), *_frame_lines, CULLING_BOX_COLOR);
			culling::debug_draw(_cullable_lights.objects(), *_frame_lines, LIGHT_BOX_COLOR);
		}
		// Drawn only while the particles console command has switched it on.
		if (_particle_world && _frame_lines)
			_particle_world->debug_draw(*_frame_lines);
		if (_frame_lines) {
			// Has to follow everything above that adds lines. They are recorded into the last
			// context of the list, behind the scene.
			_line_object_drawer->dispatch(*_frame_lines);
			_line_object_drawer->dispatch(*_permanent_lines);
			_line_object_drawer->render(rcs->back(), view_camera);
		}
	}
	{
		Profile pr("dispatch rrcs");
		// Resource contexts are dispatched ahead of the render contexts. This list may be empty,
		// whereas the render list below holds at least the context made in this pass.
		if (!rrcs->empty())
			params.device->dispatch(rrcs->size(), rrcs->begin());
		for (RenderResourceContext* c : *rrcs)
			params.device->release_resource_context(c);
	}
	{
		Profile pr("dispatch rcs");
		params.device->dispatch(rcs->size(), rcs->begin());
		for (RenderContext* c : *rcs)
			params.device->release_context(c);
	}
	_allocator.make_delete(rcs);
	_allocator.make_delete(rrcs);
	ta.make_delete(own_stats);
	ta.make_delete(own_esc);
	ta.make_delete(rrs);
}

void RenderWorld::update_culling_state()
{
	Profile p("update_culling");
	// Sized for the cullable objects, because the cull writes through begin(), with spare capacity
	// for the rest. With 100 cullable and 20 non-cullable objects, size is 100 and 20 more can be
	// appended without moving the storage.
	_visible_objects.reserve(_cullable_objects.objects().size() + _non_cullable_objects.size());
	_visible_objects.resize(_cullable_objects.objects().size());
}

RenderShadingEnvironment* RenderWorld::shading_environment(uint32_t handle)
{
	if (handle == RenderStateObject::NOT_INITIALIZED)
		return nullptr;
	const uint32_t id = lookup_id(handle);
	// The range check must come first, as it guards the read of the type, and the type check
	// guards the cast. A handle to any other kind of object counts as no environment.
	if (id < _object_types.size() && _object_types[id] == RenderShadingEnvironment::TYPE)
		return static_cast<RenderShadingEnvironment*>(_objects[id]);
	return nullptr;
}

void RenderWorld::run_resource_generators(RenderParams& params, Array<RenderContext*>& rcs, RenderCamera& camera,
                                          RenderCamera& cull_camera, RenderViewport& viewport, RenderResourceSet& rrs,
                                          LayerConfiguration& layer_config, RenderShadingEnvironment* env,
                                          shader_helper::ExternalVariableBinder* esc)
{
	Vector<RenderContext*> output(_allocator);
	// The generators start with the pass's first context in their output list and may append more.
	output.push_back(rcs[0]);
	const RenderContext::Viewport v = viewport.rc_viewport();
	ResourceGeneratorIO io;
	io.device = params.device;
	io.job_manager = &_job_manager;
	io.output = &output;
	io.resource_set = &rrs;
	io.layer_config = &layer_config;
	io.camera = &camera;
	io.cull_camera = &cull_camera;
	io.world = this;
	io.viewport = {v.x, v.y, v.width, v.height, v.min_depth, v.max_depth};
	io.shading_environment = env;
	io.external_shader_constants = esc;
	io.modifier_registry = &viewport.viewport_registry();
	io.shader_manager = params.sm;
	io.culling_stats = params.culling_stats;
	resource_generator::run_resource_generators(layer_config, *params.resource_generators, io);
	// Starts at 1 because entry 0 is already in `rcs`; adding it again would dispatch and release
	// it twice. An output of three contexts adds two. render() dispatches and releases them with
	// the others.
	for (unsigned i = 1; i < output.size(); ++i)
		rcs.push_back(output[i]);
}

void RenderWorld::debug_draw_lights()
{
	Profile p("debug_draw_lights");
	if (!_frame_lines)
		return;
	// Shows only the lights the current pass kept, so it must run after render() has refilled
	// _visible_lights.
	for (const RenderLight* light : _visible_lights)
		debug_draw_light(*light, *_frame_lines);
}

}  // namespace kelvaron
