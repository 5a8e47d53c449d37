#pragma once
// The render-thread half of one world: the render-side halves of the world's
// objects in an append-only object table addressed by render handle, the
// culling lists they join, and the pool of state-reflection streams through
// which the main thread hands over their state. Each frame's stream is applied
// creations first, then every update, then the destructions.

#include "application/world/world_render_interface.h"
#include "engine/culling/cullable_objects.h"
#include "engine/culling/culling_object.h"
#include "engine/renderer/render_object.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/camera_data.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/job.h"

#include <atomic>
#include <cstdint>

namespace kelvaron {

class JobManager;
class LayerManager;
class LineObject;
class RenderCamera;
class RenderContext;
class RenderGui;
class RenderParticleWorld;
class RenderDevice;
class RenderLODObject;
class RenderLight;
class RenderLineObjectDrawer;
class RenderMeshObject;
class RenderTerrainObject;
class RenderResourceContext;
class RenderResourceSet;
class RenderShadingEnvironment;
class RenderViewport;
struct LayerConfiguration;
class ResourceGeneratorManager;
class ResourceManager;
class ShaderManager;
struct RenderPlug;
namespace shader_helper {
class ExternalVariableBinder;
}
namespace culling {
class CullingStatistics;
}

class RenderWorld : public RenderObject {
public:
	static uint32_t TYPE;

	class ObjectLookup : public RenderObjectLookup {
	public:
		void* lookup_object(Handle handle) override;
		unsigned lookup_id(Handle handle) override;
		RenderWorld* world = nullptr;
	};

	// One view of the world, as the render thread's message handler fills it.
	struct RenderParams {
		RenderDevice* device = nullptr;
		uint32_t camera_handle = RenderStateObject::NOT_INITIALIZED;
		// Used when camera_handle is NOT_INITIALIZED; may be null.
		RenderCamera* optional_camera = nullptr;
		uint32_t viewport_handle = RenderStateObject::NOT_INITIALIZED;
		uint32_t shading_env_handle = RenderStateObject::NOT_INITIALIZED;
		RenderResourceSet* global_resources = nullptr;
		shader_helper::ExternalVariableBinder* external_variables = nullptr;
		LayerManager* layer_manager = nullptr;
		ShaderManager* sm = nullptr;
		// -1 derives the aspect from the output target.
		float screen_aspect = -1.0f;
		culling::CullingStatistics* culling_stats = nullptr;
		// Runs the generators the layers name; none when null.
		ResourceGeneratorManager* resource_generators = nullptr;
	};

	// The camera of a view that names none: perspective, near 0.1, far 1000,
	// vertical field of view 1.22, at the origin.
	static const CameraData& default_camera_data();

	RenderWorld(Allocator& a, ShaderManager& shader_manager, JobManager& job_manager, ResourceManager& rm);
	~RenderWorld() override;

	// Render thread, when the world is registered and unregistered.
	void setup(RenderResourceContext* rrc);
	void shutdown(RenderResourceContext* rrc);

	// Any thread: a stream set for the main thread to fill, and back when applied.
	StateReflectionStream* new_srs();
	void release_srs(StateReflectionStream* srs);

	// Applies one frame's stream; both arrays hold at least one context, the
	// first of each receives what creations and destructions record.
	void update(float time, float dt, StateReflectionStream* srs, Array<RenderResourceContext*>& rrcs,
	            Array<RenderContext*>& rcs);
	void update_state(StateReflectionStream* srs, Array<RenderResourceContext*>& rrcs, Array<RenderContext*>& rcs);
	// One package stream; the list of updated scene graphs may be null.
	void update_state(RenderPackageStream& rps, RenderResourceContext* rrc, RenderContext* rc,
	                  Array<uint32_t>* updated_scene_graphs);

	// Draws one view (render thread).
	void render(RenderParams& params);
	// Room in the view's list for every record, sized to the cullable ones.
	void update_culling_state();
	// The visible lights of the last view into the frame lines.
	void debug_draw_lights();
	// Null clears it. While one is set, views look through it but still cull,
	// pick occluders and select lights with the camera they ask for, whose
	// frustum they draw into the frame lines: what that camera would draw is
	// seen from outside. Set between passes (the render thread idle).
	void set_frustum_inspector_camera(RenderCamera* camera) { _frustum_inspector_camera = camera; }
	RenderCamera* frustum_inspector_camera() const { return _frustum_inspector_camera; }

	// Both assert on NOT_INITIALIZED ("Handle not initialized") and on a handle
	// past the table ("Invalid handle %u"); a returning strategy gets null / -1.
	void* lookup_object(uint32_t handle);
	uint32_t lookup_id(uint32_t handle);
	void patch_scene_graph_handle(RenderSceneGraph::Handle& handle);
	ObjectLookup& object_lookup() { return _object_lookup; }

	// After shader libraries were set up again: every material binds its
	// shader anew.
	void refresh_shader_templates(ShaderManager& sm);

	// End of frame.
	void update_last_world_matrices();
	// Every GUI's flush, in creation order: immediate GUIs start empty.
	void flush_guis();

	void set_world_render_interface(WorldRenderInterface* wri) { _world_render_interface = wri; }
	WorldRenderInterface* world_render_interface() { return _world_render_interface; }

	// The object table: slot i holds the object (null once destroyed) and its
	// kind (0xFFFFFFFF once destroyed); slots are never reused.
	const Vector<void*>& objects() const { return _objects; }
	const Vector<uint32_t>& object_types() const { return _object_types; }
	const culling::CullableObjects& cullable_objects() const { return _cullable_objects; }
	const culling::CullableObjects& cullable_shadow_casters() const { return _cullable_shadow_casters; }
	const culling::CullableObjects& occluders() const { return _occluders; }
	const culling::CullableObjects& cullable_lights() const { return _cullable_lights; }
	// The lights that survived the last pass's light culling.
	const Array<RenderLight*>& visible_lights() const { return _visible_lights; }
	const culling::Objects& non_cullable_objects() const { return _non_cullable_objects; }
	const culling::Objects& non_cullable_shadow_casters() const { return _non_cullable_shadow_casters; }
	const Array<uint32_t>& updated_scene_graphs() const { return _updated_scene_graphs; }
	// The world's GUIs in creation order; each is also drawn without culling.
	const Array<RenderGui*>& guis() const { return _guis; }
	// The world's particle effects, or null: a render world holds at most one.
	RenderParticleWorld* particle_world() { return _particle_world; }
	culling::Kernel vfc_kernel() const { return _vfc_kernel; }
	LineObject* frame_lines() { return _frame_lines; }
	LineObject* permanent_lines() { return _permanent_lines; }
	ShaderManager& shader_manager() { return _shader_manager; }
	JobManager& job_manager() { return _job_manager; }
	float time() const { return _time; }
	float dt() const { return _dt; }
	// Views drawn since the world was made.
	unsigned renders() const { return _renders.load(std::memory_order_acquire); }
	// Bytes of render packages a drawn record took in the last view recorded:
	// the room each recording chunk takes in its stream before it starts.
	unsigned package_bytes_per_record() const { return _package_bytes_per_record.load(std::memory_order_relaxed); }
	void set_package_bytes_per_record(unsigned bytes)
	{
		_package_bytes_per_record.store(bytes, std::memory_order_relaxed);
	}
	// Counter ticks the recording chunks of the view being recorded took,
	// summed over the chunks, and the seconds a record took in the last view
	// recorded (0 before the first): what the next view's recording is cut by.
	void add_recording_ticks(uint64_t ticks) { _recording_ticks.fetch_add(ticks, std::memory_order_relaxed); }
	uint64_t take_recording_ticks() { return _recording_ticks.exchange(0, std::memory_order_relaxed); }
	float recording_seconds_per_record() const { return _recording_seconds_per_record.load(std::memory_order_relaxed); }
	void set_recording_seconds_per_record(float seconds)
	{
		_recording_seconds_per_record.store(seconds, std::memory_order_relaxed);
	}

	RenderWorld(const RenderWorld&) = delete;
	RenderWorld& operator=(const RenderWorld&) = delete;

private:
	friend void render_world_update_state_kernel(KernelWorkload workload);

	void create_object(const WorldRenderInterface::ObjectManagementPackage* omp, RenderResourceContext* rrc);
	void destroy_object(const WorldRenderInterface::ObjectManagementPackage* omp, RenderResourceContext* rrc);
	void create_plug(RenderPlug* plug, uint32_t slot, RenderResourceContext* rrc);
	void create_mesh(RenderMeshObject* mesh, uint32_t slot, RenderResourceContext* rrc);
	void create_light(RenderLight* light, uint32_t slot);
	void destroy_mesh(RenderMeshObject* mesh, uint32_t slot, RenderResourceContext* rrc);
	void apply_mesh_package(RenderMeshObject* mesh, uint32_t slot, uint32_t type, const RenderStatePackageHeader* package);
	void destroy_plug(RenderPlug* plug, uint32_t slot, RenderResourceContext* rrc);
	void create_lod_object(RenderLODObject* lod, uint32_t slot);
	void create_terrain(RenderTerrainObject* terrain, uint32_t slot, RenderResourceContext* rrc);
	void create_gui(RenderGui* gui, uint32_t slot, RenderResourceContext* rrc);
	void destroy_gui(RenderGui* gui, uint32_t slot, RenderResourceContext* rrc);
	// Releases the resources and leaves the lists; the caller deletes it.
	void destroy_terrain(RenderTerrainObject* terrain, uint32_t slot, RenderResourceContext* rrc);
	// A visibility package of an object in the culling lists of `flags`: the
	// mask at +8 names the lists, the byte at +12 the visibility.
	void set_visibility_by_mask(uint32_t slot, const RenderStatePackageHeader* package, uint32_t flags);
	// Adds the record to the culling lists the flags select, bound to the node.
	void join_by_flags(const culling::Object& o, RenderSceneGraph::Handle& node, uint32_t flags);
	void leave_by_flags(uint32_t slot, uint32_t flags);
	static void erase_non_cullable(culling::Objects& list, uint32_t slot);
	void delete_object(uint32_t type, void* object);
	// The generators of the view's layers, into the view's first context.
	void run_resource_generators(RenderParams& params, Array<RenderContext*>& rcs, RenderCamera& camera,
	                             RenderCamera& cull_camera, RenderViewport& viewport, RenderResourceSet& rrs,
	                             LayerConfiguration& layer_config, RenderShadingEnvironment* env,
	                             shader_helper::ExternalVariableBinder* esc);
	// The view's environment: null for none, or for a handle of another kind.
	RenderShadingEnvironment* shading_environment(uint32_t handle);
	void apply_package(uint32_t type, const RenderStatePackageHeader* header, RenderResourceContext* rrc,
	                   RenderContext* rc, Array<uint32_t>* updated_scene_graphs);

	TraceAllocator _allocator;
	ObjectLookup _object_lookup;
	float _dt;
	float _time;
	WorldRenderInterface* _world_render_interface;
	JobManager& _job_manager;
	ShaderManager& _shader_manager;
	Vector<void*> _objects;
	Vector<uint32_t> _object_types;
	Array<uint32_t> _object_lut;
	Array<uint32_t> _updated_scene_graphs;
	culling::CullableObjects _cullable_objects;
	culling::CullableObjects _cullable_shadow_casters;
	culling::CullableObjects _occluders;
	culling::Objects _non_cullable_objects;
	culling::Objects _non_cullable_shadow_casters;
	culling::Objects _visible_objects;
	Array<RenderGui*> _guis;
	RenderParticleWorld* _particle_world = nullptr;
	culling::CullableObjects _cullable_lights;
	Array<RenderLight*> _visible_lights;
	culling::Kernel _vfc_kernel;
	Array<StateReflectionStream*> _state_reflection_streams;
	Array<StateReflectionStream*> _unused_reflection_streams;
	CriticalSection _srs_cs;
	TraceAllocator _state_reflection_allocator;
	Job _render_job;
	Job _update_state_job;
	// Draws the world's own frame and permanent lines, which setup makes.
	RenderLineObjectDrawer* _line_object_drawer;
	LineObject* _frame_lines;
	LineObject* _permanent_lines;
	RenderCamera* _frustum_inspector_camera = nullptr;
	std::atomic<unsigned> _renders;
	std::atomic<unsigned> _package_bytes_per_record{0};
	std::atomic<uint64_t> _recording_ticks{0};
	std::atomic<float> _recording_seconds_per_record{0.0f};
};

}  // namespace kelvaron
