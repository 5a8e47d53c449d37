#pragma once
// Stand-in for the physics kit's foundation: the allocator and error callbacks
// every other kit object reports through. One foundation exists at a time;
// while it lives, the kit's own objects and everything the rigid-body library
// underneath allocates come from its allocator callback.

#include <cstddef>
#include <cstdint>

namespace platform::physics {

// The kit version a caller names at set-up (3.2.4).
constexpr uint32_t KIT_VERSION = 0x03020400;

// Codes of ErrorCallback::report_error.
struct ErrorCode {
	enum Enum : int {
		NO_ERROR = 0,
		DEBUG_INFO = 1,
		DEBUG_WARNING = 2,
		INVALID_PARAMETER = 4,
		INVALID_OPERATION = 8,
		OUT_OF_MEMORY = 16,
		INTERNAL_ERROR = 32,
		ABORT = 64,
		PERF_WARNING = 128,
	};
};

// Memory for the kit. allocate must return 16-byte aligned memory (null only
// when out of memory) and both calls must be safe from any thread: the
// simulation allocates on the dispatcher's worker threads.
class AllocatorCallback {
public:
	virtual ~AllocatorCallback() = default;
	virtual void* allocate(size_t size, const char* type_name, const char* file, int line) = 0;
	virtual void deallocate(void* ptr) = 0;
};

// Receives every error and warning of the kit, possibly from worker threads.
class ErrorCallback {
public:
	virtual ~ErrorCallback() = default;
	virtual void report_error(int code, const char* message, const char* file, int line) = 0;
};

class Foundation {
public:
	// Fails with an invalid-operation report while physics objects made on it
	// still exist.
	void release();
	AllocatorCallback& get_allocator_callback() { return _allocator; }
	ErrorCallback& get_error_callback() { return _errors; }

	Foundation(AllocatorCallback& allocator, ErrorCallback& errors) : _allocator(allocator), _errors(errors) {}

private:
	friend class Physics;
	AllocatorCallback& _allocator;
	ErrorCallback& _errors;
	uint32_t _num_physics = 0;
};

// The foundation, or null when the version is not KIT_VERSION or a foundation
// already exists.
Foundation* create_foundation(uint32_t version, AllocatorCallback& allocator, ErrorCallback& errors);

// Test hook: reports through the foundation's error callback as the kit itself
// would, so that a caller's handling of every code can be driven.
void report_error_for_test(Foundation& foundation, int code, const char* message, const char* file, int line);

// Test hook: names each set-up and shut-down call of the kit to the observer as
// it is made ("create_foundation", "create_profile_zone_manager",
// "create_base_physics", "register_height_fields", "init_extensions",
// "default_cpu_dispatcher_create", "DefaultCpuDispatcher::release",
// "close_extensions", "Physics::release", "ProfileZoneManager::release",
// "Foundation::release"), so that a caller's order can be checked. Null stops it.
using KitCallObserver = void (*)(const char* call, void* user);
void observe_kit_calls_for_test(KitCallObserver observer, void* user);

}  // namespace platform::physics
