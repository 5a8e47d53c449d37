/*
 * Owns the connectors that stand for actors, movers, vehicles and joints in one world, and fills
 * them from resource descriptions and scene graph poses. Callers create an actor first, then the
 * joints or vehicle that refer to it, and hand each object back to the matching release method.
 * Rays are answered directly from the actors' current poses and sphere shapes. Scene-object
 * instances are counted by the world but live with the caller.
 */
#include "engine/physics/physics_world.h"

#include "engine/mover/mover_desc.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"

#include <cmath>

namespace kelvaron {

namespace physics_world_internal {

// What the connector keeps of a described shape.
ActorShape actor_shape(const ActorDesc::Shape& d)
{
	ActorShape s;
	s.local = d.local_tm;
	switch (d.type) {
	case ActorDesc::SPHERE_SHAPE:
		s.type = ActorShape::SPHERE;
		s.radius = d.sphere.radius;
		break;
	case ActorDesc::BOX_SHAPE:
		s.type = ActorShape::BOX;
		// A described box radius holds the half size along each axis and is copied as it is,
		// whereas the capsule below gives a full height that is halved: height 2 becomes
		// half_height 1.
		s.half_extents = d.box.radius;
		break;
	case ActorDesc::CAPSULE_SHAPE:
		s.type = ActorShape::CAPSULE;
		s.radius = d.capsule.radius;
		s.half_height = 0.5f * d.capsule.height;
		break;
	// Meshes, convexes and height fields keep just their type and local pose here; no geometry is
	// copied.
	case ActorDesc::MESH_SHAPE: s.type = ActorShape::TRIANGLE_MESH; break;
	case ActorDesc::CONVEX_SHAPE: s.type = ActorShape::CONVEX_MESH; break;
	case ActorDesc::HEIGHT_FIELD_SHAPE: s.type = ActorShape::HEIGHT_FIELD; break;
	// Any type not named above ends up as a plane.
	default: s.type = ActorShape::PLANE; break;
	}
	return s;
}

}  // namespace physics_world_internal

PhysicsWorld::PhysicsWorld(PhysicsSDK& sdk, LineObjectDrawer& drawer, const PhysicsWorldSettings& settings)
    : _sdk(sdk), _allocator("physics_world", memory_globals::default_allocator(), true), _actors(_allocator),
      _movers(_allocator), _vehicles(_allocator), _line_drawer(drawer), _debug_draw_camera_tm(matrix4x4_identity()), _events(_allocator),
      _settings(settings), _updates(0), _simulated_time(0.0f), _flushes(0), _query_passes(0), _num_joints(0),
      _num_collections(0), _initial_velocities_applied(0)
{
}

PhysicsWorld::~PhysicsWorld() {}

void PhysicsWorld::update(float dt)
{
	++_updates;
	_simulated_time += dt;
}

void PhysicsWorld::process_queries() { ++_query_passes; }

void PhysicsWorld::mirror_non_colliding_kinematics() {}

void PhysicsWorld::visualize() {}

void PhysicsWorld::debug_draw(StateReflectionStream&) {}

void PhysicsWorld::flush() { ++_flushes; }

ActorConnector* PhysicsWorld::create_actor(const ActorDesc& desc, const IInitialShapeState&, const Matrix4x4& pose,
                                           Level* level, Unit* unit, IdString32 name, IdString64)
{
	const ActorProperties& actor = desc.actor();
	ActorConnectorInit init(*this, level, unit, name);
	init.pose = pose;
	init.dynamic = actor.flag(ActorProperties::DYNAMIC);
	init.kinematic = actor.flag(ActorProperties::KINEMATIC);
	// The property says what is disabled, the connector what is enabled, so the flag is inverted.
	init.collision = !actor.flag(ActorProperties::DISABLE_COLLISION);
	Array<ActorShape> shapes(_allocator);
	shapes.resize(desc.num_shapes());
	for (unsigned i = 0; i < desc.num_shapes(); ++i)
		shapes[i] = physics_world_internal::actor_shape(desc.shape(i));
	// The array is local, so this pointer is good only until the function returns; init must not
	// be kept beyond the construction below.
	init.shapes = shapes.begin();
	init.num_shapes = shapes.size();
	ActorConnector* a = _actors.make_new(init);
	a->on_start_touch() = desc._on_start_touch;
	a->on_stay_touching() = desc._on_stay_touching;
	a->on_end_touch() = desc._on_end_touch;
	a->on_trigger_enter() = desc._on_trigger_enter;
	a->on_trigger_leave() = desc._on_trigger_leave;
	a->on_trigger_stay() = desc._on_trigger_stay;
	return a;
}

void PhysicsWorld::release_actor(ActorConnector* actor) { _actors.make_delete(actor); }

ActorConnector* PhysicsWorld::add_actor_from_scene_objects(physics_scene_objects::Instance& instance, unsigned k,
                                                           SceneGraph& sg, Level* level, Unit* unit)
{
	const unsigned flags = physics_scene_data::actor_flags(instance.collection, k);
	ActorConnectorInit init(*this, level, unit, physics_scene_data::actor_name(instance.collection, k));
	const int node = sg.find(instance.actor_node_name(k));
	// The pose comes from the named node, else from the root node 0, else is the identity when the
	// graph has no nodes. An unknown node name therefore places the actor at the unit's root
	// instead of failing.
	init.pose = node >= 0 ? sg.world(node) : sg.num_nodes() ? sg.world(0) : matrix4x4_identity();
	init.dynamic = (flags & physics_scene_data::DYNAMIC) != 0;
	init.kinematic = (flags & physics_scene_data::KINEMATIC) != 0;
	init.collision = (flags & physics_scene_data::NO_COLLISION) == 0;
	ActorConnector* a = _actors.make_new(init);
	a->set_handle(sg.handle(node >= 0 ? node : 0));
	return a;
}

void PhysicsWorld::remove_scene_object_actor(physics_scene_objects::Instance&, unsigned, ActorConnector* actor)
{
	_actors.make_delete(actor);
}

void PhysicsWorld::apply_initial_velocity_to_scene_object_actor(physics_scene_objects::Instance&, unsigned,
                                                                const Matrix4x4&, bool)
{
	++_initial_velocities_applied;
}

JointConnector* PhysicsWorld::create_joint(const JointDesc& desc, ActorConnector* actor_1, ActorConnector* actor_2)
{
	++_num_joints;
	return _allocator.make_new<JointConnector>(desc, actor_1, actor_2);
}

// Null is accepted and must return before the count goes down, as no joint was counted for it.
void PhysicsWorld::release_joint(JointConnector* joint)
{
	if (!joint)
		return;
	--_num_joints;
	_allocator.make_delete(joint);
}

Mover* PhysicsWorld::create_mover(const MoverDesc&, const Vector3& position, Unit* unit)
{
	return _movers.make_new(*this, unit, position);
}

void PhysicsWorld::release_mover(Mover* mover) { _movers.make_delete(mover); }

VehicleConnector* PhysicsWorld::create_vehicle(ActorConnector& actor, const ActorResource& actor_resource,
                                               const VehicleResource& vehicle_resource, const Matrix4x4& tm,
                                               Level* level, Unit* unit, SceneGraph& sg, IdString32 name,
                                               IdString64 resource_name)
{
	KV_ASSERT_TEXT(actor.is_dynamic(), "actor_connector.internal_actor().isRigidDynamic()",
	               "Vehicle \"%s\" actor \"%s\" is not rigid_dynamic in %s", name.to_string(),
	               actor.name().to_string(), resource_name.to_string());
	// The test is repeated because the assertion may return; callers have to expect null for an
	// actor that is not dynamic.
	if (!actor.is_dynamic())
		return nullptr;
	VehicleConnector* v =
	    _vehicles.make_new(VehicleConnectorInit{*this, level, unit, name, actor_resource.name()}, _allocator);
	// Most chassis shapes sit on the actor's own node: exactly its pose then.
	const Matrix4x4 chassis_local = tm == actor.pose() ? matrix4x4_identity() : tm * inverse(actor.pose());
	// chassis_local * actor.pose() gives tm back. Without rotation, an actor at x = 10 and a
	// chassis at x = 12 give a local x of 2. The equality case above avoids the rounding that a
	// multiplication by the inverse would bring in.
	v->set_chassis(&actor, chassis_local);
	v->set_chassis_node_shape_handle(sg.handle(vehicle_resource.chassis_shape_node()));
	for (unsigned i = 0; i < vehicle_resource.num_chassis_render_nodes(); ++i)
		v->add_chassis_node_render_handles(sg.handle(vehicle_resource.chassis_render_node(i)),
		                                   vehicle_resource.chassis_render_node_transform_type(i));
	// Wheels rest at their places in the description, relative to the chassis.
	const Vector3 chassis_position = vehicle_resource.get_chassis().shape_node_position;
	for (unsigned w = 0; w < vehicle_resource.num_wheels(); ++w) {
		const VehicleResource::Wheel& wheel = *vehicle_resource.get_wheel(w);
		Matrix4x4 local = matrix4x4_identity();
		// With a wheel node at x = 1.5, the chassis node at 0.5 and an offset of 0.1, the wheel
		// rests at x = 1.1 from the chassis.
		set_translation(local, wheel.shape_node_position - chassis_position + wheel.position_offset);
		// Multiplying by chassis_local takes the wheel from chassis space to the actor's space.
		// The wheel is added before its render nodes, which refer to it by the index w.
		v->add_wheel_shape_node_handle(sg.handle(wheel.shape_node), local * chassis_local);
		for (unsigned r = 0; r < wheel.num_render_nodes(); ++r)
			v->add_wheel_render_node_handle(w, sg.handle(wheel.render_node(r)), wheel.render_node_transform_type(r));
	}
	return v;
}

void PhysicsWorld::release_vehicle(VehicleConnector& vehicle) { _vehicles.make_delete(&vehicle); }

// Finds the nearest sphere hit among actors with collision enabled; other shape types are passed
// over. The result is false, with hit left untouched, when nothing is struck.
bool PhysicsWorld::raycast_closest(const Vector3& from, const Vector3& direction, float length, RaycastHit& hit)
{
	const float dl = std::sqrt(dot(direction, direction));
	// Written as a negation so that a NaN length is refused along with a zero one.
	if (!(dl > 0.0f))
		return false;
	// With a unit direction, t below is a distance in world units and can be compared with length,
	// whatever the scale of the direction passed in.
	const Vector3 d = direction * (1.0f / dl);
	bool found = false;
	_actors.for_each([&](ActorConnector* a) {
		if (!a->is_collision_enabled())
			return;
		for (unsigned s = 0; s < a->num_shapes(); ++s) {
			const ActorShape& shape = a->shape(s);
			if (shape.type != ActorShape::SPHERE)
				continue;
			const Vector3 c = transform(a->pose(), translation(shape.local));
			const Vector3 oc = from - c;
			// Solves t*t + 2*b*t + q = 0 for the distance t. From the origin along +x towards a
			// sphere of radius 2 at x = 10: b = -10, q = 100 - 4 = 96, disc = 4, so t = 10 - 2 =
			// 8. A negative disc means the line misses.
			const float b = dot(oc, d);
			const float q = dot(oc, oc) - shape.radius * shape.radius;
			const float disc = b * b - q;
			if (disc < 0.0f)
				continue;
			const float t = -b - std::sqrt(disc);
			// Only the nearer root is used, so a ray that starts inside a sphere gets a negative t
			// and does not hit it. hit.distance is read only once found is set, since the caller
			// need not have initialized it; at equal distances the earlier hit stays.
			if (t < 0.0f || t > length || (found && t >= hit.distance))
				continue;
			found = true;
			hit.distance = t;
			hit.position = from + d * t;
			const Vector3 n = hit.position - c;
			const float nl = std::sqrt(dot(n, n));
			// A sphere of radius 0 can put the hit on its centre, leaving no direction to
			// normalize; the normal then points back along the ray.
			hit.normal = nl > 0.0f ? n * (1.0f / nl) : -d;
			hit.actor = a;
		}
	});
	return found;
}

namespace physics_scene_objects {

Instance create(PhysicsWorld& world, const char* data, unsigned size, IdString64)
{
	Instance instance;
	KV_ASSERT(physics_scene_data::is_valid(data, size), "Broken physics collection of %u bytes", size);
	// Tested again as the assertion may return; the caller then gets an all-null instance, and the
	// count is not raised.
	if (!physics_scene_data::is_valid(data, size))
		return instance;
	instance.collection = data;
	instance.physics_scene_data = data;
	++world._num_collections;
	return instance;
}

void destroy(PhysicsWorld& world, Instance& instance)
{
	// An empty instance returns here, before the count is lowered.
	if (!instance.is_instantiated())
		return;
	--world._num_collections;
	instance = Instance();
}

}  // namespace physics_scene_objects

}  // namespace kelvaron
