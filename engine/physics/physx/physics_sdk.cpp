/*
 * Fronts the physics kit for the engine: nearly every operation is forwarded to the kit object
 * held by PhysxSdk. That object and the worlds are allocated from the service's own allocator, and
 * a counter follows the worlds made and released. Cooked objects leave as void pointers and are
 * cast back to their kit type on release, so each must return to the release operation matching
 * its creation. Visualisation parameters live in the kit's scenes and not here.
 */
#include "engine/physics/physx/physics_sdk.h"

#include "engine/physics/physics_world.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/physx_metadata.h"
#include "engine/physics/physx/physx_physics_world.h"
#include "engine/physics/physx/physx_sdk.h"
#include "foundation/collection/vector.h"
#include "foundation/error/error.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/scene.h"
#include "platform/physics/triangle_mesh.h"
#include "platform/physics/visual_debugger.h"

#include <cstdio>

namespace kelvaron {

namespace physics_sdk_internal {

// The kit's description of rows x columns samples of 4 bytes (a 16-bit height
// and a material and tessellation word) at `data`.
px::HeightFieldDesc height_field_desc(const void* data, unsigned size, unsigned rows, unsigned columns)
{
	// The description only points at the samples, so the caller's memory must stay valid until the
	// kit call that reads it returns. For 3 rows and 2 columns the data is 24 bytes.
	px::HeightFieldDesc d;
	d.nb_rows = rows;
	d.nb_columns = columns;
	d.format = px::HeightFieldFormat::S16_TM;
	d.samples.data = data;
	d.samples.stride = 4;
	d.samples_size = size;
	d.thickness = -1000.0f;
	d.convex_edge_threshold = 0.0f;
	return d;
}

// Releases a cooked object of the kit's type Kit; `is_check` is the text of
// the assertion that the object is one.
template <class Kit>
void release_cooked(void* resource, const char* is_check)
{
	// The null test is repeated because execution may go on after a failed assertion.
	KV_ASSERT(resource != nullptr, "");
	if (!resource)
		return;
	// A void pointer must first be cast to the type it was made from; only then can it be
	// converted to the base that answers the type query.
	px::Base* object = static_cast<Kit*>(resource);
	KV_ASSERT_TEXT(object->is<Kit>(), is_check, "");
	static_cast<Kit*>(resource)->release();
}

}  // namespace physics_sdk_internal

using namespace physics_sdk_internal;

PhysicsSDK::PhysicsSDK(JobManager& job_manager, const PhysicsSDKSettings& settings)
    : _allocator("physics_sdk", memory_globals::default_allocator(), true, true), _debug_draw(false),
      _debug_draw_raycasts(false), _debug_draw_overlaps(false), _debug_draw_movers(false),
      _debug_draw_vehicles(false), _log_posted_events(false), _job_manager(job_manager), _sdk(nullptr),
      _num_worlds(0)
{
	// The allocator is the first member, so it is ready before the kit is made and outlives the
	// delete in the destructor.
	_sdk = _allocator.make_new<PhysxSdk>(_allocator, &_job_manager, settings);
}

PhysicsSDK::~PhysicsSDK()
{
	_allocator.make_delete(_sdk);
	_sdk = nullptr;
}

const PhysicsSDKSettings& PhysicsSDK::settings() const { return _sdk->settings(); }

PhysicsWorld* PhysicsSDK::create_world(LineObjectDrawer& drawer, const PhysicsWorldSettings& settings)
{
	PhysicsWorld* world = make_physx_physics_world(_allocator, *this, *_sdk, drawer, _job_manager, settings);
	// Only a world that was really made is counted, which keeps the count in step with
	// release_world.
	if (world)
		++_num_worlds;
	return world;
}

void PhysicsSDK::release_world(PhysicsWorld* world)
{
	// Null is accepted and leaves the count alone, so a failed create_world result can be passed
	// back.
	if (!world)
		return;
	--_num_worlds;
	destroy_physx_physics_world(_allocator, *world);
}

float PhysicsSDK::visualization_parameter(unsigned parameter) const
{
	const px::Physics& physics = _sdk->physics();
	px::Scene* scene = nullptr;
	// At most one pointer is written. Without a scene the pointer stays null and the result is 0
	// if the assertion lets execution go on.
	const uint32_t num_scenes = physics.get_scenes(&scene, 1);
	KV_ASSERT(num_scenes > 0, "");
	return scene ? scene->get_visualization_parameter(static_cast<px::VisualizationParameter::Enum>(parameter)) : 0.0f;
}

void PhysicsSDK::set_visualization_parameter(unsigned parameter, float value)
{
	const px::Physics& physics = _sdk->physics();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Vector<px::Scene*> scenes(ta);
	// The array is sized before the call because the kit fills existing slots. The loop is bounded
	// by both counts, so it reads only slots that were filled.
	scenes.resize(physics.get_nb_scenes());
	const uint32_t num_scenes = physics.get_scenes(scenes.begin(), scenes.size());
	KV_ASSERT(num_scenes == scenes.size(), "");
	for (uint32_t i = 0; i < num_scenes && i < scenes.size(); ++i)
		scenes[i]->set_visualization_parameter(static_cast<px::VisualizationParameter::Enum>(parameter), value);
}

void PhysicsSDK::connect_to_visual_debugger(const char* host, int port)
{
	px::PvdConnectionManager* connection_manager = _sdk->physics().get_pvd_connection_manager();
	KV_ASSERT(connection_manager != nullptr, "");
	if (!connection_manager)
		return;
	px::visual_debugger_ext::create_connection(*connection_manager, host, port, 200,
	                                           px::ConnectionFlag::DEBUG | px::ConnectionFlag::PROFILE);
}

void PhysicsSDK::disconnect_from_visual_debugger()
{
	if (px::VisualDebugger* debugger = _sdk->physics().get_visual_debugger())
		debugger->disconnect();
}

void PhysicsSDK::set_visual_debugger_camera_transform(const px::Scene& scene, const Matrix4x4& tm)
{
	px::VisualDebugger* debugger = _sdk->physics().get_visual_debugger();
	// Nothing is sent unless a debugger exists and has a connection for this scene.
	if (!debugger || !debugger->get_pvd_connection(scene))
		return;
	char name[63];
	// The scene's address makes the camera name distinct for each living scene.
	snprintf(name, sizeof(name), "Scene %p", static_cast<const void*>(&scene));
	const Vector3 origin = translation(tm);
	// The kit expects origin, up and target. The engine's z axis is up and its y axis is the view
	// direction, so the target lies one y axis ahead of the origin.
	debugger->update_camera(name, pxvec3(origin), pxvec3(z_axis(tm)), pxvec3(origin + y_axis(tm)));
}

void PhysicsSDK::dump_metadata() const { physx_metadata::dump(_sdk->physics()); }

void* PhysicsSDK::create_mesh(const void* data, unsigned size)
{
	// The scope object lives until the function returns, so it covers the whole creation call.
	DisableNewDeleteAssertScope kit_allocations;
	return _sdk->physics().create_triangle_mesh(data, size);
}

void PhysicsSDK::release_mesh(void* resource)
{
	release_cooked<px::TriangleMesh>(resource, "triangle_mesh->is<PxTriangleMesh>()");
}

void* PhysicsSDK::create_convex(const void* data, unsigned size)
{
	DisableNewDeleteAssertScope kit_allocations;
	return _sdk->physics().create_convex_mesh(data, size);
}

void PhysicsSDK::release_convex(void* resource)
{
	release_cooked<px::ConvexMesh>(resource, "convex_mesh->is<PxConvexMesh>()");
}

void* PhysicsSDK::create_height_field(const void* data, unsigned size, unsigned rows, unsigned columns)
{
	DisableNewDeleteAssertScope kit_allocations;
	Profile profile("PhysicsSDK::create_height_field");
	return _sdk->physics().create_height_field(height_field_desc(data, size, rows, columns));
}

void PhysicsSDK::release_height_field(void* resource)
{
	release_cooked<px::HeightField>(resource, "height_field->is<PxHeightField>()");
}

void PhysicsSDK::update_sub_height_field(void* height_field, int start_column, int start_row, int size_x, int size_y,
                                         const void* data, unsigned size)
{
	Profile profile("PhysicsSDK::update_sub_height_field");
	// Rows come first in the description, so size_y is passed before size_x: size_x 8 and size_y 4
	// describe 4 rows of 8 samples, 128 bytes.
	const px::HeightFieldDesc d =
	    height_field_desc(data, size, static_cast<unsigned>(size_y), static_cast<unsigned>(size_x));
	// The kit takes the start column before the start row, the reverse of the description's order.
	// The pointer must be one that create_height_field returned, since the cast is unchecked.
	static_cast<px::HeightField*>(height_field)->modify_samples(start_column, start_row, d);
}

}  // namespace kelvaron
