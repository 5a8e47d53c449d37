#pragma once
// The physics kit's foundation and SDK objects, and the maker of physics
// worlds. No kit is wired yet: the SDK keeps its settings and makes worlds that
// simulate nothing.

#include "engine/physics/physics_world_settings.h"
#include "foundation/memory/trace_allocator.h"

namespace kelvaron {

class JobManager;
class LineObjectDrawer;
class PhysicsWorld;

// A cooked triangle or convex mesh made by the SDK. No kit is wired: it keeps
// the size of the cooked data it was made from.
struct PhysicsMesh {
	unsigned num_bytes;
	bool convex;
};

class PhysicsSDK {
public:
	PhysicsSDK(JobManager& job_manager, const PhysicsSDKSettings& settings);
	// Every world it made must have been released.
	~PhysicsSDK();

	const PhysicsSDKSettings& settings() const { return _settings; }

	// A world owned by the caller until release_world.
	PhysicsWorld* create_world(LineObjectDrawer& drawer, const PhysicsWorldSettings& settings);
	void release_world(PhysicsWorld* world);
	unsigned num_worlds() const { return _num_worlds; }

	// Meshes from cooked data, owned by the caller until released.
	PhysicsMesh* create_mesh(const void* data, unsigned size);
	PhysicsMesh* create_convex(const void* data, unsigned size);
	void release_mesh(PhysicsMesh* mesh);
	void release_convex(PhysicsMesh* mesh);
	unsigned num_meshes() const { return _num_meshes; }

	PhysicsSDK(const PhysicsSDK&) = delete;
	PhysicsSDK& operator=(const PhysicsSDK&) = delete;

private:
	JobManager& _job_manager;
	PhysicsSDKSettings _settings;
	TraceAllocator _allocator;
	unsigned _num_worlds;
	unsigned _num_meshes;
};

}  // namespace kelvaron
