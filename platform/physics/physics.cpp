/*
 * Creates the one physics object, hands out the objects it owns and tears them all down again.
 * Creation goes through a global pointer that admits a single instance until release clears it.
 * Objects are kept in per-type lists, which serve the counts and getters and tell release what is
 * still alive. An object that goes earlier takes itself off its list through forget, so the lists
 * hold no dangling pointers.
 */
#include "platform/physics/physics.h"

#include "platform/physics/constraint.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/height_field.h"
#include "platform/physics/material.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/triangle_mesh.h"
#include "platform/physics/visual_debugger.h"

namespace platform::physics {

namespace physics_internal {

// Set by create_base_physics and cleared by Physics::release; while it isn't null, another
// creation is refused.
Physics* the_physics = nullptr;

// Copies one page of a list. With 5 entries, start 3 and room for 4, it copies entries 3 and 4 and
// returns 2; a start at or past the end returns 0.
template <class T>
uint32_t copy_out(const detail::KitArray<T*>& from, T** buffer, uint32_t buffer_size, uint32_t start)
{
	uint32_t n = 0;
	for (uint32_t i = start; i < from.size() && n < buffer_size; ++i)
		buffer[n++] = from[i];
	return n;
}

// Searches the list linearly. An index at or past the size means the object isn't there, and the
// list stays as it is.
template <class T>
void drop(detail::KitArray<T*>& list, T* object)
{
	uint32_t i = list.find(object);
	if (i < list.size())
		list.remove(i);
}

}  // namespace physics_internal

void ProfileZoneManager::release()
{
	detail::kit_call("ProfileZoneManager::release");
	detail::destroy(this);
}

ProfileZoneManager* create_profile_zone_manager(Foundation* foundation)
{
	detail::kit_call("create_profile_zone_manager");
	// A null foundation, or one that isn't the current one, gives null without a report.
	if (!foundation || foundation != detail::current_foundation())
		return nullptr;
	return detail::make<ProfileZoneManager>("ProfileZoneManager");
}

Physics* create_base_physics(uint32_t version, Foundation& foundation, const TolerancesScale& scale,
                             bool track_outstanding_allocations, ProfileZoneManager* profile_zones)
{
	detail::kit_call("create_base_physics");
	if (version != KIT_VERSION) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "create_base_physics: the kit version does not match");
		return nullptr;
	}
	if (!scale.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "create_base_physics: the tolerances scale is not valid");
		return nullptr;
	}
	if (physics_internal::the_physics) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_OPERATION, "create_base_physics: a physics object already exists");
		return nullptr;
	}
	// If the allocation gives null, the global stays null too, so a later call may try again.
	Physics* p = detail::make<Physics>("Physics", foundation, scale);
	physics_internal::the_physics = p;
	return p;
}

Physics::Physics(Foundation& foundation, const TolerancesScale& scale) : _foundation(foundation), _scale(scale)
{
	// Paired with the decrement in the destructor, so the foundation must outlive this object.
	++_foundation._num_physics;
}

Physics::~Physics() { --_foundation._num_physics; }

void Physics::release()
{
	detail::kit_call("Physics::release");
	// Scenes take their actors with them; then the actors never added to a
	// scene; then the joints, which no actor holds any more; then nothing uses
	// the shared objects any more.
	while (!_scenes.empty())
		_scenes.back()->release();
	// These loops end only because each release shortens the list by way of forget.
	while (!_actors.empty())
		_actors.back()->release();
	while (!_constraints.empty())
		_constraints.back()->release();
	// Shared objects are destroyed directly, whatever references are left, and each is taken off
	// its list first so that the list never holds a destroyed object.
	while (!_materials.empty()) {
		Material* m = _materials.back();
		_materials.pop_back();
		detail::destroy(m);
	}
	while (!_triangle_meshes.empty()) {
		TriangleMesh* m = _triangle_meshes.back();
		_triangle_meshes.pop_back();
		detail::destroy(m);
	}
	while (!_convex_meshes.empty()) {
		ConvexMesh* m = _convex_meshes.back();
		_convex_meshes.pop_back();
		detail::destroy(m);
	}
	while (!_height_fields.empty()) {
		HeightField* h = _height_fields.back();
		_height_fields.pop_back();
		detail::destroy(h);
	}
	while (!_cloth_fabrics.empty())
		_cloth_fabrics.back()->release();
	detail::destroy(_visual_debugger);
	detail::destroy(_pvd);
	_scenes.free();
	_materials.free();
	_triangle_meshes.free();
	_convex_meshes.free();
	_height_fields.free();
	_cloth_fabrics.free();
	_actors.free();
	// Cleared before the object goes, so that create_base_physics can succeed again. Nothing may
	// touch a member after the destroy below.
	physics_internal::the_physics = nullptr;
	detail::destroy(this);
}

uint32_t Physics::get_scenes(Scene** buffer, uint32_t buffer_size, uint32_t start) const
{
	return physics_internal::copy_out(_scenes, buffer, buffer_size, start);
}

uint32_t Physics::get_materials(Material** buffer, uint32_t buffer_size, uint32_t start) const
{
	return physics_internal::copy_out(_materials, buffer, buffer_size, start);
}

uint32_t Physics::get_triangle_meshes(TriangleMesh** buffer, uint32_t buffer_size, uint32_t start) const
{
	return physics_internal::copy_out(_triangle_meshes, buffer, buffer_size, start);
}

uint32_t Physics::get_convex_meshes(ConvexMesh** buffer, uint32_t buffer_size, uint32_t start) const
{
	return physics_internal::copy_out(_convex_meshes, buffer, buffer_size, start);
}

uint32_t Physics::get_height_fields(HeightField** buffer, uint32_t buffer_size, uint32_t start) const
{
	return physics_internal::copy_out(_height_fields, buffer, buffer_size, start);
}

Scene* Physics::create_scene(const SceneDesc& desc)
{
	if (!desc.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Physics::create_scene: the scene description is not valid");
		return nullptr;
	}
	Scene* s = detail::make<Scene>("Scene", *this, desc);
	// Only a scene that was really made is listed, since release calls through every entry.
	if (s)
		_scenes.push_back(s);
	return s;
}

RigidStatic* Physics::create_rigid_static(const Transform& pose)
{
	if (!pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Physics::create_rigid_static: the pose is not valid");
		return nullptr;
	}
	// The actor isn't listed here; _actors is filled through remember.
	return detail::make<RigidStatic>("RigidStatic", *this, pose);
}

RigidDynamic* Physics::create_rigid_dynamic(const Transform& pose)
{
	if (!pose.is_valid()) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "Physics::create_rigid_dynamic: the pose is not valid");
		return nullptr;
	}
	return detail::make<RigidDynamic>("RigidDynamic", *this, pose);
}

ClothFabric* Physics::create_cloth_fabric_for_test()
{
	ClothFabric* c = detail::make<ClothFabric>("ClothFabric", *this);
	if (c)
		_cloth_fabrics.push_back(c);
	return c;
}

void ClothFabric::release()
{
	// Must come before destroy, because _physics is a member of the object being destroyed.
	_physics.forget(this);
	detail::destroy(this);
}

PvdConnectionManager* Physics::get_pvd_connection_manager()
{
	// Made on first use and then shared by later callers. Physics owns it and destroys it in
	// release, so callers must not keep it beyond that.
	if (!_pvd)
		_pvd = detail::make<PvdConnectionManager>("PvdConnectionManager", *this);
	return _pvd;
}

VisualDebugger* Physics::get_visual_debugger()
{
	if (!_visual_debugger)
		_visual_debugger = detail::make<VisualDebugger>("VisualDebugger", *this);
	return _visual_debugger;
}

void Physics::forget(Scene* s) { physics_internal::drop(_scenes, s); }
void Physics::forget(Material* m) { physics_internal::drop(_materials, m); }
void Physics::forget(TriangleMesh* m) { physics_internal::drop(_triangle_meshes, m); }
void Physics::forget(ConvexMesh* m) { physics_internal::drop(_convex_meshes, m); }
void Physics::forget(HeightField* h) { physics_internal::drop(_height_fields, h); }
void Physics::forget(ClothFabric* c) { physics_internal::drop(_cloth_fabrics, c); }

// The actor stores its own position in the list, which lets forget find it without a search.
void Physics::remember(RigidActor* a)
{
	a->_physics_index = _actors.size();
	_actors.push_back(a);
}

void Physics::forget(RigidActor* a)
{
	uint32_t i = a->_physics_index;
	// The stored index is believed only if the slot still holds this actor; an actor that is not
	// listed changes nothing.
	if (i >= _actors.size() || _actors[i] != a)
		return;
	// The last actor fills the gap, so its stored index must follow. Of four actors, removing
	// index 1 moves the one at 3 to 1 and sets its index to 1. If the removed actor was the last,
	// i now equals the size and nothing has moved. List order is therefore not creation order.
	_actors.remove_unordered(i);
	if (i < _actors.size())
		_actors[i]->_physics_index = i;
}

void Physics::remember(Constraint* c) { _constraints.push_back(c); }
void Physics::forget(Constraint* c) { physics_internal::drop(_constraints, c); }

void register_height_fields(Physics&) { detail::kit_call("register_height_fields"); }

bool init_extensions(Physics&)
{
	detail::kit_call("init_extensions");
	return true;
}

void close_extensions() { detail::kit_call("close_extensions"); }

}  // namespace platform::physics
