/*
 * Brings the physics kit up in dependency order and routes its memory and messages into the
 * engine. The constructor starts with the foundation, which takes the two callbacks, and ends with
 * the CPU dispatcher. If the foundation or the physics object cannot be made it stops there and
 * leaves the later pointers null. The destructor first counts what is still alive on the physics
 * object, then releases the parts so that none outlives what it was built on, testing each pointer
 * because set-up may have stopped early.
 */
#include "engine/physics/physx/physx_sdk.h"

#include "engine/mover/vehicle.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"

#include <cstring>

namespace kelvaron {

PhysxAllocatorCallback::PhysxAllocatorCallback(Allocator& backing) : _allocator("physics", backing, true, true) {}

// The type name, file and line the kit passes are dropped; only the size reaches the trace
// allocator.
void* PhysxAllocatorCallback::allocate(size_t size, const char*, const char*, int) { return _allocator.allocate(size, 16); }

void PhysxAllocatorCallback::deallocate(void* ptr) { _allocator.deallocate(ptr); }

// Sorts a report by its code. The first three codes log and return at once; the others set a kind,
// and in two cases a harmless text, for the decision after the switch.
void PhysxErrorCallback::report_error(int code, const char* message, const char* file, int line)
{
	const char* kind = nullptr;
	// A message of the kind that is known to be harmless: a warning only.
	const char* harmless = nullptr;
	switch (code) {
	case px::ErrorCode::DEBUG_INFO:
		logging::info("PhysX", "PhysX: %s %s %i", message, file, line);
		return;
	case px::ErrorCode::DEBUG_WARNING:
		logging::warning("PhysX", "PhysX: %s %s %i", message, file, line);
		return;
	case px::ErrorCode::PERF_WARNING:
		logging::warning("PhysX", "PhysX: [performance warning] %s %s %i", message, file, line);
		return;
	case px::ErrorCode::INVALID_PARAMETER:
		kind = "invalid parameter";
		harmless = "This asset contains regular collision volumes and new ones.";
		break;
	case px::ErrorCode::INVALID_OPERATION: kind = "invalid operation"; break;
	case px::ErrorCode::OUT_OF_MEMORY: kind = "out of memory"; break;
	case px::ErrorCode::INTERNAL_ERROR:
		kind = "internal error";
		harmless = "Dropping contacts in sphere vs mesh";
		break;
	case px::ErrorCode::ABORT: kind = "abort"; break;
	default: kind = "unknown error"; break;
	}
	// A substring match, so text the kit puts around the known phrase does not matter. Codes
	// without such a phrase leave harmless null and go straight to the error.
	if (harmless && strstr(message, harmless))
		logging::warning("PhysX", "PhysX: %s %s %i", message, file, line);
	else
		KV_ERROR("PhysX: [%s] %s %s %i", kind, message, file, line);
}

PhysxSdk::PhysxSdk(Allocator& allocator, JobManager*, const PhysicsSDKSettings& settings)
    : _allocator_callback(allocator), _error_callback(), _foundation(nullptr),
      _profile_zone_manager(nullptr), _physics(nullptr), _cpu_dispatcher(nullptr), _settings(settings)
{
	// The kit is a library of its own: its set-up may use the standard
	// library's allocations (its worker threads among them).
	DisableNewDeleteAssertScope kit_allocations;
	// The kit keeps using both callbacks until the foundation is released. They are members, so
	// they are destroyed only after the destructor's body has done that.
	_foundation = px::create_foundation(px::KIT_VERSION, _allocator_callback, _error_callback);
	KV_ASSERT_TEXT(_foundation != nullptr, "_foundation != nullptr", "");
	if (!_foundation)
		return;
	_profile_zone_manager = px::create_profile_zone_manager(_foundation);
	_physics = px::create_base_physics(px::KIT_VERSION, *_foundation, px::TolerancesScale(), false,
	                                   _profile_zone_manager);
	KV_ASSERT_TEXT(_physics != nullptr, "_physics != nullptr", "");
	if (!_physics)
		return;
	// The base physics object comes without the optional height field support, so it has to be
	// registered here before any scene uses one.
	px::register_height_fields(*_physics);
	const bool success = px::init_extensions(*_physics);
	KV_ASSERT(success, "Failed to initialize Physx Extensions library.");
	Vehicle::physx_init(*_physics);
	// A count the kit cannot run (a negative one among them) is reported by it.
	_cpu_dispatcher = px::default_cpu_dispatcher_create(static_cast<uint32_t>(_settings.cpu_dispatcher_threads));
}

PhysxSdk::~PhysxSdk()
{
	DisableNewDeleteAssertScope kit_allocations;
	// The vehicle library was set up on the physics object, so it closes while that object still
	// exists.
	Vehicle::physx_close();
	KV_ASSERT_TEXT(_foundation != nullptr, "_foundation != nullptr", "");
	KV_ASSERT_TEXT(_physics != nullptr, "_physics != nullptr", "");
	// The counts are read from the physics object, so they must come before its release below.
	if (_physics) {
		KV_ASSERT_TEXT(_physics->get_nb_scenes() == 0, "_physics->getNbScenes() == 0",
		               "Found active PxScenes. Did you forget to release a World?");
		KV_ASSERT_TEXT(_physics->get_nb_convex_meshes() == 0, "_physics->getNbConvexMeshes() == 0",
		               "Convex meshes still exist at shutdown of PhysicsSDK");
		KV_ASSERT_TEXT(_physics->get_nb_height_fields() == 0, "_physics->getNbHeightFields() == 0",
		               "Height fields still exist at shutdown of PhysicsSDK");
		KV_ASSERT_TEXT(_physics->get_nb_triangle_meshes() == 0, "_physics->getNbTriangleMeshes() == 0",
		               "Triangle meshes still exist at shutdown of PhysicsSDK");
		KV_ASSERT_TEXT(_physics->get_nb_cloth_fabrics() == 0, "_physics->getNbClothFabrics() == 0",
		               "Cloths still exist at shutdown of PhysicsSDK");
		KV_ASSERT_TEXT(_physics->get_nb_materials() == 0, "_physics->getNbMaterials() == 0",
		               "Materials still exist at shutdown of PhysicsSDK");
	}
	// No scene should be left by now, so no step can still be handing work to these threads.
	if (_cpu_dispatcher) {
		_cpu_dispatcher->release();
		_cpu_dispatcher = nullptr;
	}
	if (_physics) {
		// The extensions were initialised on the physics object and have to close before it goes.
		px::close_extensions();
		_physics->release();
		_physics = nullptr;
	}
	if (_profile_zone_manager) {
		_profile_zone_manager->release();
		_profile_zone_manager = nullptr;
	}
	// Last, because everything above was created on it and allocates through its callback.
	if (_foundation) {
		_foundation->release();
		_foundation = nullptr;
	}
}

// Usable only once construction has made the foundation; the reference ends with this object.
px::Foundation& PhysxSdk::foundation()
{
	KV_ASSERT_TEXT(_foundation != nullptr, "_foundation != nullptr", "");
	return *_foundation;
}

const px::Foundation& PhysxSdk::foundation() const
{
	KV_ASSERT_TEXT(_foundation != nullptr, "_foundation != nullptr", "");
	return *_foundation;
}

// Needs a constructor that got past creating the physics object, which a failed foundation also
// prevents.
px::Physics& PhysxSdk::physics()
{
	KV_ASSERT_TEXT(_physics != nullptr, "_physics != nullptr", "");
	return *_physics;
}

const px::Physics& PhysxSdk::physics() const
{
	KV_ASSERT_TEXT(_physics != nullptr, "_physics != nullptr", "");
	return *_physics;
}

}  // namespace kelvaron
