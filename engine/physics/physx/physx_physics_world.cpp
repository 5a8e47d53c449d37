#include "engine/physics/physx/physx_physics_world.h"

#include "engine/mover/mover_desc.h"
#include "engine/mover/mover_events.h"
#include "engine/mover/vehicle.h"
#include "engine/physics/physics_events.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/physics_sdk.h"
#include "engine/physics/physx/physx_resource_manager.h"
#include "engine/physics/physx/physx_sdk.h"
#include "engine/physics/physx/simulation_filter.h"
#include "engine/scene/line_object_drawer.h"
#include "engine/scene/scene_graph.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "platform/physics/joint.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>

namespace kelvaron {

namespace physx_physics_world_internal {

// Names of the contact and trigger kinds in the event log.
const char* contact_word(unsigned e)
{
	switch (e) {
	case ContactEvent::START_TOUCH: return "found";
	case ContactEvent::STAY_TOUCHING: return "keeps";
	case ContactEvent::END_TOUCH: return "lost";
	default: return nullptr;
	}
}

const char* trigger_word(unsigned e)
{
	switch (e) {
	case TriggerEvent::ENTER: return "entered";
	case TriggerEvent::LEAVE: return "left";
	default: return "stayed inside";
	}
}

// The names of the actors and movers a posted record names, on one line.
void log_event(unsigned type, const void* data, PhysicsWorld& world)
{
	ActorConnectorCollection& actors = world.actors();
	MoverCollection& movers = world.movers();
	switch (type) {
	case ActorWakeEvent::type: {
		const ActorWakeEvent& e = *static_cast<const ActorWakeEvent*>(data);
		ActorConnector* ac = actors.dereference(e.actor);
		KV_ASSERT_TEXT(ac != nullptr, "&ac != nullptr", "");
		if (ac)
			logging::info("", "Wake: %s", ac->name().to_id_hex());
		return;
	}
	case ContactEvent::type: {
		const ContactEvent& e = *static_cast<const ContactEvent*>(data);
		ActorConnector* ac0 = actors.dereference(e.actors[0]);
		ActorConnector* ac1 = actors.dereference(e.actors[1]);
		KV_ASSERT_TEXT(ac0 != nullptr, "&ac0 != nullptr", "");
		KV_ASSERT_TEXT(ac1 != nullptr, "&ac1 != nullptr", "");
		const char* word = contact_word(e.event);
		KV_ASSERT_TEXT(word != nullptr, "type != nullptr", "Unsupported contact event.");
		if (ac0 && ac1 && word) {
			// to_id_hex's buffers are per call: both names fit.
			logging::info("", "Contact: %s %s %s", ac0->name().to_id_hex(), word, ac1->name().to_id_hex());
		}
		return;
	}
	case TriggerEvent::type: {
		const TriggerEvent& e = *static_cast<const TriggerEvent*>(data);
		ActorConnector* ac_actor = actors.dereference(e.trigger_actor);
		ActorConnector* ac_other = actors.dereference(e.other_actor);
		KV_ASSERT_TEXT(ac_actor != nullptr, "&ac_actor != nullptr", "");
		KV_ASSERT_TEXT(ac_other != nullptr, "&ac_other != nullptr", "");
		if (ac_actor && ac_other)
			logging::info("", "Trigger: %s %s %s", ac_actor->name().to_id_hex(), trigger_word(e.event),
			              ac_other->name().to_id_hex());
		return;
	}
	case MoverActorCollisionEvent::type: {
		const MoverActorCollisionEvent& e = *static_cast<const MoverActorCollisionEvent*>(data);
		Mover* mc = movers.dereference(e.mover);
		ActorConnector* ac = actors.dereference(e.actor);
		KV_ASSERT_TEXT(mc != nullptr, "&mc != nullptr", "");
		KV_ASSERT_TEXT(ac != nullptr, "&ac != nullptr", "");
		if (mc && ac)
			logging::info("", "MoverActorCollision: %d, %s", static_cast<int>(e.mover.id), ac->name().to_id_hex());
		return;
	}
	case MoverMoverCollisionEvent::type: {
		const MoverMoverCollisionEvent& e = *static_cast<const MoverMoverCollisionEvent*>(data);
		Mover* mc0 = movers.dereference(e.mover);
		Mover* mc1 = movers.dereference(e.other);
		KV_ASSERT_TEXT(mc0 != nullptr, "&mc0 != nullptr", "");
		KV_ASSERT_TEXT(mc1 != nullptr, "&mc1 != nullptr", "");
		if (mc0 && mc1)
			logging::info("", "MoverMoverCollision: %d, %d", static_cast<int>(e.mover.id),
			              static_cast<int>(e.other.id));
		return;
	}
	default: return;
	}
}

// A joint side's frame: x axis the normal, y axis the axis, z their cross
// product, at the anchor.
// The kit takes only rotations for a joint's frames, and a global axis a
// script gives need not stand square to the normal, nor have unit length:
// the frame's y axis is the part of `axis` at right angles to the normal (any
// such direction when there is none), both axes made of unit length. Frames
// of unit axes at right angles come out as they went in.
Matrix4x4 joint_frame(const Vector3& normal, const Vector3& axis, const Vector3& anchor)
{
	const float nx = length(normal);
	const Vector3 x = nx > 1e-6f ? normal / nx : Vector3{1.0f, 0.0f, 0.0f};
	Vector3 y = axis - x * dot(x, axis);
	const float ny = length(y);
	if (ny > 1e-6f)
		y = y / ny;
	else
		y = normalize(cross(fabsf(x.z) < 0.9f ? Vector3{0.0f, 0.0f, 1.0f} : Vector3{1.0f, 0.0f, 0.0f}, x));
	Matrix4x4 tm = matrix4x4_identity();
	x_axis(tm) = x;
	y_axis(tm) = y;
	z_axis(tm) = cross(x, y);
	translation(tm) = anchor;
	return tm;
}

}  // namespace physx_physics_world_internal

using namespace physx_physics_world_internal;

PhysicsWorld* make_physx_physics_world(Allocator& a, PhysicsSDK& sdk, PhysxSdk& physx_sdk, LineObjectDrawer& drawer,
                                       JobManager& jobs, const PhysicsWorldSettings& settings)
{
	return a.make_new<PhysxPhysicsWorld>(sdk, drawer, jobs, physx_sdk, settings);
}

void destroy_physx_physics_world(Allocator& a, PhysicsWorld& world) { a.make_delete(&world); }

PhysxPhysicsWorld::PhysxPhysicsWorld(PhysicsSDK& sdk, LineObjectDrawer& drawer, JobManager&, PhysxSdk& physx_sdk,
                                     const PhysicsWorldSettings& settings)
    : _sdk(sdk), _physx_sdk(physx_sdk), _allocator("physics_world", memory_globals::default_allocator(), true, true),
      _connectors(_allocator), _world_vehicles(_allocator), _vehicle_connectors(_allocator), _mover_connectors(_allocator),
      _awake_dynamic_connectors(_allocator), _awake_kinematic_connectors(_allocator), _line_drawer(drawer),
      _lines(drawer.new_line_object()), _raycast_lines(drawer.new_line_object()),
      _overlap_lines(drawer.new_line_object()), _debug_draw(false), _debug_draw_camera_tm(matrix4x4_identity()),
      _events(_allocator), _static_world_version(0),
      _cache_version(0), _continuous_forces(_allocator), _simulated_step_duration(0.0f),
      _simulating(false), _accumulated_dt(0.0f), _scene(nullptr), _material_map(_allocator),
      _owned_actors(_allocator), _joint_connectors(_allocator), _filter_callback(nullptr), _event_callback(nullptr), _query_results(_allocator),
      _settings(settings),
      _resource_manager(nullptr)
{
	// A negative cap read as unsigned would remove it, and a frequency below 1
	// never steps or steps the whole frame at once.
	KV_ASSERT_TEXT(settings.step_frequency >= 1, "settings.step_frequency >= 1",
	               "Physics step_frequency %d must be at least 1", settings.step_frequency);
	KV_ASSERT_TEXT(settings.max_substeps >= 1, "settings.max_substeps >= 1",
	               "Physics max_substeps %d must be at least 1", settings.max_substeps);
	if (_settings.step_frequency < 1)
		_settings.step_frequency = 60;
	if (_settings.max_substeps < 1)
		_settings.max_substeps = 1;

	DisableNewDeleteAssertScope kit_allocations;
	_filter_callback = _allocator.make_new<SimulationFilterCallback>();
	_event_callback = _allocator.make_new<SimulationEventCallback>(*this);

	px::Physics& physics = _physx_sdk.physics();
	px::SceneDesc scene_desc(physics.get_tolerances_scale());
	scene_desc.filter_shader = SimulationFilterShader;
	scene_desc.filter_callback = _filter_callback;
	scene_desc.simulation_event_callback = _event_callback;
	if (_settings.swept_integration)
		scene_desc.flags |= px::SceneFlag::ENABLE_SWEPT_INTEGRATION;
	scene_desc.gravity = px::Vec3(0.0f, 0.0f, -9.82f);
	scene_desc.cpu_dispatcher = _physx_sdk.cpu_dispatcher();
	KV_ASSERT_TEXT(scene_desc.is_valid(), "scene_desc.isValid()", "");
	_scene = physics.create_scene(scene_desc);
	KV_ASSERT_TEXT(_scene != nullptr, "_scene != nullptr", "");
	if (_scene)
		_resource_manager = _allocator.make_new<PhysxResourceManager>(_allocator, physics, *_scene);
}

PhysxPhysicsWorld::~PhysxPhysicsWorld()
{
	DisableNewDeleteAssertScope kit_allocations;
	fetch_results();
	// Each release takes the connector out of the list: walk a copy.
	while (!_owned_actors.empty()) {
		ActorConnector* a = _owned_actors[0];
		_owned_actors.erase(_owned_actors.begin());
		release_actor(*a);
	}
	// Joints first, so that the kit is left no joint when it shuts down.
	for (JointConnector* j : _joint_connectors) {
		j->internal_joint().release();
		_allocator.make_delete(j);
	}
	_joint_connectors.clear();
	// Every scene-object instance must be gone by now: the manager checks.
	if (_resource_manager) {
		_allocator.make_delete(_resource_manager);
		_resource_manager = nullptr;
	}
	// Actors left by their users go with the scene; their connectors with the
	// collection.
	if (_scene) {
		_world_vehicles.release();
		_scene->release();
		_scene = nullptr;
	}
	_line_drawer.release_line_object(*_lines);
	_line_drawer.release_line_object(*_raycast_lines);
	_line_drawer.release_line_object(*_overlap_lines);
	for (auto it = _material_map.begin(); it != _material_map.end(); ++it)
		if (it->second)
			it->second->release();
	// Their callbacks are not called.
	for (QueryResult* q : _query_results)
		_allocator.make_delete(q);
	_query_results.clear();
	_allocator.make_delete(_filter_callback);
	_filter_callback = nullptr;
	_allocator.make_delete(_event_callback);
	_event_callback = nullptr;
}

PhysxResourceManager& PhysxPhysicsWorld::resource_manager()
{
	KV_ASSERT_TEXT(_resource_manager != nullptr, "_resource_manager != nullptr", "");
	return *_resource_manager;
}

void PhysxPhysicsWorld::set_gravity(const Vector3& g) { _scene->set_gravity(pxvec3(g)); }

void PhysxPhysicsWorld::flush()
{
	if (_call_observer)
		_call_observer->flushed();
	_scene->flush(false);
}

px::Material* PhysxPhysicsWorld::lookup_material(const MaterialProperties& m)
{
	auto it = _material_map.find(m);
	if (it != _material_map.end() && it->second)
		return it->second;
	DisableNewDeleteAssertScope kit_allocations;
	px::Material* material =
	    _physx_sdk.physics().create_material(m.static_friction, m.dynamic_friction, m.restitution);
	KV_ASSERT(material != nullptr, "");
	if (material) {
		material->set_friction_combine_mode(pxcombinemode(m.friction_combine_mode));
		material->set_restitution_combine_mode(pxcombinemode(m.restitution_combine_mode));
	}
	_material_map.insert(m, material);
	return material;
}

// The surface-to-tire table is this world's: built from its own materials and
// dropped with them, so that a later world never reads released materials.
void PhysxPhysicsWorld::load_drivable_surface_materials()
{
	if (_world_vehicles.has_surface_tire_pairs())
		return;
	const PhysicsProperties& properties = physics_properties::global();
	for (unsigned i = 0; i < properties.num_drivable_surfaces(); ++i)
		lookup_material(properties.material_properties(properties.get_drivable_surface_name(i)));
	_world_vehicles.setup_surface_tire_pairs(_material_map);
}

bool PhysxPhysicsWorld::log_posted_events() const { return _sdk.log_posted_events(); }

void PhysxPhysicsWorld::push_event(const void* data, unsigned type, unsigned size)
{
	if (log_posted_events())
		log_event(type, data, *this);
	event::push(_events, data, type, size, 0);
}

// --- joints ------------------------------------------------------------------

JointConnector* PhysxPhysicsWorld::create_joint(const JointDesc& desc, ActorConnector* actor_1,
                                                ActorConnector* actor_2)
{
	DisableNewDeleteAssertScope kit_allocations;
	px::RigidActor* actors[2] = {actor_1 ? &actor_1->internal_actor() : nullptr,
	                             actor_2 ? &actor_2->internal_actor() : nullptr};
	// The frames alone place the joint: a description's global anchor and
	// axis, flagged or not, stay with the description.
	const px::Transform local_1 = pxtransform(joint_frame(desc._normal_1, desc._axis_1, desc._anchor_1));
	const px::Transform local_2 = pxtransform(joint_frame(desc._normal_2, desc._axis_2, desc._anchor_2));
	px::Physics& physics = _physx_sdk.physics();
	px::Joint* joint = nullptr;
	switch (desc._type) {
	case JointDesc::SPHERICAL_JOINT: {
		px::SphericalJoint* spherical = px::spherical_joint_create(physics, actors[0], local_1, actors[1], local_2);
		if (spherical && desc._spherical.swing_limit > -FLT_MAX)
			spherical->set_limit_cone(
			    px::JointLimitCone(desc._spherical.swing_limit, desc._spherical.swing_limit, 0.01f));
		joint = spherical;
		break;
	}
	default:
		KV_ASSERT_TEXT(false, "joint", "create_joint() not implemented for joint type");
		return nullptr;
	}
	// The kit refuses frames or actors it cannot join (and has said why).
	KV_ASSERT_TEXT(joint != nullptr, "joint", "Joint %s could not be made", desc._name.to_string());
	if (!joint)
		return nullptr;
	JointConnector* connector = _allocator.make_new<JointConnector>(*joint);
	joint->user_data = connector;
	_joint_connectors.push_back(connector);
	return connector;
}

void PhysxPhysicsWorld::release_joint(JointConnector& connector)
{
	DisableNewDeleteAssertScope kit_allocations;
	auto it = std::find(_joint_connectors.begin(), _joint_connectors.end(), &connector);
	KV_ASSERT(it != _joint_connectors.end(), "Joint not made by this world");
	if (it == _joint_connectors.end())
		return;
	*it = _joint_connectors.back();
	_joint_connectors.pop_back();
	connector.internal_joint().release();
	_allocator.make_delete(&connector);
}

void PhysxPhysicsWorld::break_joints(ActorConnector& a, ActorConnector& b)
{
	px::RigidBody* body_a = a.internal_actor().as<px::RigidBody>();
	px::RigidBody* body_b = b.internal_actor().as<px::RigidBody>();
	KV_ASSERT(body_a != nullptr && body_b != nullptr, "Actor must be a rigid body.");
	if (body_a && body_b)
		do_break_joints(*body_a, *body_b);
}

void PhysxPhysicsWorld::do_break_joints(px::RigidActor& a, px::RigidActor& b)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<px::Constraint*> constraints(ta);
	constraints.resize(a.get_nb_constraints());
	a.get_constraints(constraints.begin(), constraints.size());
	for (px::Constraint* c : constraints) {
		px::RigidActor* first;
		px::RigidActor* second;
		c->get_actors(first, second);
		if ((first == &a && second == &b) || (first == &b && second == &a))
			c->set_break_force(0.0f, 0.0f);
	}
}

// --- movers and vehicles ------------------------------------------------------

Mover* PhysxPhysicsWorld::create_mover(const MoverDesc& desc, const Vector3& position, Unit* unit)
{
	return _mover_connectors.make_new(MoverInit{*this, _scene, desc, position, unit});
}

void PhysxPhysicsWorld::release_mover(Mover& mover) { _mover_connectors.make_delete(&mover); }

VehicleConnector* PhysxPhysicsWorld::create_vehicle(ActorConnector& actor, const ActorResource& actor_resource,
                                                    const VehicleResource& vehicle_resource, const Matrix4x4& tm,
                                                    Level* level, Unit* unit, SceneGraph& sg, const IdString32& name,
                                                    const IdString64& resource_name)
{
	KV_ASSERT_TEXT(actor.is_dynamic(), "actor_connector.internal_actor().isRigidDynamic()",
	               "Vehicle \"%s\" actor \"%s\" is not rigid_dynamic in %s", name.to_string(),
	               actor.name().to_string(), resource_name.to_string());
	px::RigidDynamic* chassis_actor = actor.internal_actor().as<px::RigidDynamic>();
	if (!chassis_actor)
		return nullptr;
	load_drivable_surface_materials();
	VehicleConnector* v =
	    _vehicle_connectors.make_new(VehicleConnectorInit{*this, level, unit, name, actor_resource.name()}, _allocator);

	// Every entry starts zeroed: a wheel that no shape matches is refused below,
	// never handed on with what the stack held.
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<WheelInfo> wheel_infos(ta);
	wheel_infos.resize(vehicle_resource.num_wheels());
	for (WheelInfo& w : wheel_infos)
		w = WheelInfo();
	Array<char> matched(ta);
	matched.resize(vehicle_resource.num_wheels());
	for (char& m : matched)
		m = 0;
	unsigned chassis_shape_index = UINT_MAX;

	const SceneGraphHandle chassis_handle = sg.handle(vehicle_resource.chassis_shape_node());
	v->set_chassis_node_shape_handle(chassis_handle);
	for (unsigned i = 0; i < vehicle_resource.num_chassis_render_nodes(); ++i)
		v->add_chassis_node_render_handles(sg.handle(vehicle_resource.chassis_render_node(i)),
		                                   vehicle_resource.chassis_render_node_transform_type(i));
	const Vector3 chassis_position = vehicle_resource.get_chassis().shape_node_position;

	for (unsigned s = 0; s < actor_resource.num_shapes(); ++s) {
		// A shape without a node of its own sits on its actor's.
		const IdString32& node_name =
		    actor_resource.shape_node(s).empty() ? actor_resource.node() : actor_resource.shape_node(s);
		const SceneGraphHandle shape_handle = sg.handle(node_name);
		for (unsigned w = 0; w < vehicle_resource.num_wheels(); ++w) {
			const VehicleResource::Wheel& wheel = *vehicle_resource.get_wheel(w);
			if (sg.handle(wheel.shape_node).index() != shape_handle.index())
				continue;
			wheel_infos[w].pxshape_index = s;
			wheel_infos[w].center_offset = wheel.shape_node_position - chassis_position;
			matched[w] = 1;
			break;
		}
		if (shape_handle == chassis_handle)
			chassis_shape_index = s;
	}
	KV_ASSERT_TEXT(chassis_shape_index != UINT_MAX, "chassis_shape_index != UINT_MAX",
	               "Chassis scene_graph_node does not exist in unit actor shape list");
	bool wheels_matched = true;
	for (unsigned w = 0; w < matched.size(); ++w) {
		KV_ASSERT_TEXT(matched[w] != 0, "wheel_has_shape",
		               "Vehicle \"%s\" wheel %u on node %s has no shape in actor \"%s\" in %s", name.to_string(), w,
		               vehicle_resource.get_wheel(w)->shape_node.to_string(), actor.name().to_string(),
		               resource_name.to_string());
		wheels_matched = wheels_matched && matched[w] != 0;
	}
	// Where a report returns, the unit goes on without the vehicle.
	if (chassis_shape_index == UINT_MAX || !wheels_matched) {
		_vehicle_connectors.make_delete(v);
		return nullptr;
	}
	// The connector's wheel k is the vehicle's wheel k, which is the resource's:
	// its nodes go in that order, one entry a wheel, however the actor orders
	// its shapes and however many of them sit on a wheel's node.
	for (unsigned w = 0; w < vehicle_resource.num_wheels(); ++w) {
		const VehicleResource::Wheel& wheel = *vehicle_resource.get_wheel(w);
		v->add_wheel_shape_node_handle(sg.handle(wheel.shape_node));
		for (unsigned r = 0; r < wheel.num_render_nodes(); ++r)
			v->add_wheel_render_node_handle(w, sg.handle(wheel.render_node(r)), wheel.render_node_transform_type(r));
	}
	// A vehicle the kit cannot build is not kept half made.
	if (!v->vehicle().create(vehicle_resource, pxtransform(tm), chassis_actor, chassis_shape_index, wheel_infos,
	                         _world_vehicles, *_scene, _physx_sdk.physics())) {
		_vehicle_connectors.make_delete(v);
		return nullptr;
	}
	return v;
}

void PhysxPhysicsWorld::release_vehicle(VehicleConnector& vehicle) { _vehicle_connectors.make_delete(&vehicle); }

}  // namespace kelvaron
