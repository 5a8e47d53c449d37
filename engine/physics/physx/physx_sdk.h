#pragma once
// The physics kit's program-wide objects: the foundation with the engine's
// allocator and error callbacks, the profile zone manager, the physics object
// with its extensions and height fields, the vehicle library and the CPU
// dispatcher whose workers run every scene's steps. Made once by the physics
// SDK; its destructor checks that every kit object made on it was released.

#include "engine/physics/physics_world_settings.h"
#include "foundation/memory/trace_allocator.h"
#include "platform/physics/cpu_dispatcher.h"
#include "platform/physics/foundation.h"
#include "platform/physics/physics.h"

#include <cstddef>

namespace kelvaron {

class JobManager;

namespace px = platform::physics;

// The kit's memory: 16-byte aligned blocks from a thread-safe "physics" trace
// allocator, which names what was left when it goes; the backing allocator
// must be thread-safe itself, as the kit's threads allocate too.
class PhysxAllocatorCallback : public px::AllocatorCallback {
public:
	explicit PhysxAllocatorCallback(Allocator& backing);
	void* allocate(size_t size, const char* type_name, const char* file, int line) override;
	void deallocate(void* ptr) override;
	TraceAllocator& allocator() { return _allocator; }

private:
	TraceAllocator _allocator;
};

// The kit's errors, from any of its threads: debug information, warnings and
// performance warnings are logged ("PhysX"), as are two invalid-parameter and
// internal-error reports known to be harmless; everything else is fatal.
class PhysxErrorCallback : public px::ErrorCallback {
public:
	void report_error(int code, const char* message, const char* file, int line) override;
};

class PhysxSdk {
public:
	// The job manager is accepted and not used: the kit has workers of its own.
	PhysxSdk(Allocator& allocator, JobManager* job_manager, const PhysicsSDKSettings& settings);
	// Fatal when a scene, cooked object, cloth or material made on the kit is
	// still alive.
	~PhysxSdk();

	px::Foundation& foundation();
	const px::Foundation& foundation() const;
	px::Physics& physics();
	const px::Physics& physics() const;
	// The allocator callback's "physics" trace allocator.
	TraceAllocator& allocator() { return _allocator_callback.allocator(); }
	PhysxAllocatorCallback& allocator_callback() { return _allocator_callback; }
	PhysxErrorCallback& error_callback() { return _error_callback; }
	const PhysicsSDKSettings& settings() const { return _settings; }
	// The dispatcher the worlds give their scenes.
	px::DefaultCpuDispatcher* cpu_dispatcher() { return _cpu_dispatcher; }

	PhysxSdk(const PhysxSdk&) = delete;
	PhysxSdk& operator=(const PhysxSdk&) = delete;

private:
	PhysxAllocatorCallback _allocator_callback;
	PhysxErrorCallback _error_callback;
	px::Foundation* _foundation;
	px::ProfileZoneManager* _profile_zone_manager;
	px::Physics* _physics;
	px::DefaultCpuDispatcher* _cpu_dispatcher;
	PhysicsSDKSettings _settings;
};

}  // namespace kelvaron
