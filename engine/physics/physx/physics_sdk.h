#pragma once
// The program's one physics service: it owns the physics kit (through
// PhysxSdk), makes and releases the physics worlds of the game worlds and the
// cooked kit objects of actor and scene resources, and holds the switches and
// developer operations of the physics console command. Cooked objects travel as
// opaque pointers; every one of them and every world must be released before
// the service goes, which it checks.

#include "engine/physics/physics_world_settings.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/trace_allocator.h"

namespace platform::physics {
class Scene;
}

namespace kelvaron {

class JobManager;
class LineObjectDrawer;
class PhysicsWorld;
class PhysxSdk;

class PhysicsSDK {
public:
	PhysicsSDK(JobManager& job_manager, const PhysicsSDKSettings& settings);
	// Fatal when a world, a cooked object or a material is still alive.
	~PhysicsSDK();

	const PhysicsSDKSettings& settings() const;
	PhysxSdk& physx() { return *_sdk; }
	Allocator& allocator() { return _allocator; }

	// A world owned by the caller until release_world.
	PhysicsWorld* create_world(LineObjectDrawer& drawer, const PhysicsWorldSettings& settings);
	void release_world(PhysicsWorld* world);
	unsigned num_worlds() const { return _num_worlds; }

	// The kit's visualisation parameters: read from the first scene (there must
	// be one), written to every scene.
	float visualization_parameter(unsigned parameter) const;
	void set_visualization_parameter(unsigned parameter, float value);
	void connect_to_visual_debugger(const char* host, int port);
	void disconnect_from_visual_debugger();
	void set_visual_debugger_camera_transform(const platform::physics::Scene& scene, const Matrix4x4& tm);
	// Sends the kit's serialisation metadata to the connected console clients.
	void dump_metadata() const;

	// Cooked kit objects from `size` bytes of cooked data (a height field from
	// rows x columns samples of 4 bytes), or null when the kit refuses the data
	// (it reports why). Each must be given back to its release operation.
	void* create_mesh(const void* data, unsigned size);
	void release_mesh(void* resource);
	void* create_convex(const void* data, unsigned size);
	void release_convex(void* resource);
	void* create_height_field(const void* data, unsigned size, unsigned rows, unsigned columns);
	void release_height_field(void* resource);
	// Replaces size_y rows of size_x samples from (start_row, start_column) on.
	static void update_sub_height_field(void* height_field, int start_column, int start_row, int size_x, int size_y,
	                                    const void* data, unsigned size);

	bool debug_draw() const { return _debug_draw; }
	void set_debug_draw(bool on) { _debug_draw = on; }
	bool debug_draw_raycasts() const { return _debug_draw_raycasts; }
	void set_debug_draw_raycasts(bool on) { _debug_draw_raycasts = on; }
	bool debug_draw_overlaps() const { return _debug_draw_overlaps; }
	void set_debug_draw_overlaps(bool on) { _debug_draw_overlaps = on; }
	bool debug_draw_movers() const { return _debug_draw_movers; }
	void set_debug_draw_movers(bool on) { _debug_draw_movers = on; }
	bool debug_draw_vehicles() const { return _debug_draw_vehicles; }
	void set_debug_draw_vehicles(bool on) { _debug_draw_vehicles = on; }
	bool log_posted_events() const { return _log_posted_events; }
	void set_log_posted_events(bool on) { _log_posted_events = on; }

	PhysicsSDK(const PhysicsSDK&) = delete;
	PhysicsSDK& operator=(const PhysicsSDK&) = delete;

private:
	TraceAllocator _allocator;
	bool _debug_draw;
	bool _debug_draw_raycasts;
	bool _debug_draw_overlaps;
	bool _debug_draw_movers;
	bool _debug_draw_vehicles;
	bool _log_posted_events;
	JobManager& _job_manager;
	PhysxSdk* _sdk;
	unsigned _num_worlds;
};

}  // namespace kelvaron
