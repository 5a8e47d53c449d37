#include "engine/physics/actor_connector.h"

#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_world.h"
#include "engine/physics/physx/debug_draw_shapes.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/kit_shapes.h"
#include "engine/physics/physx/simulation_filter.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/utility/script_type_markers.h"
#include "platform/physics/height_field.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/shape.h"
#include "platform/physics/triangle_mesh.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvaron {

namespace actor_connector_internal {

actor_connector::UnitNameFunction unit_name_function = nullptr;
actor_connector::UnitHandleFunction unit_handle_function = nullptr;
actor_connector::UnitLiveFunction unit_live_function = nullptr;

// Each axis of m rescaled to the length in s.
Matrix4x4 with_axis_lengths(Matrix4x4 m, const Vector3& s)
{
	for (unsigned i = 0; i < 3; ++i) {
		const float l = length(axis(m, i));
		if (l > 0.0f)
			axis(m, i) = axis(m, i) * ((&s.x)[i] / l);
	}
	return m;
}

// The world-space inverse inertia of the body times v: the spin an angular
// impulse v gives it.
Vector3 inverse_inertia_times(const px::RigidBody& b, const px::Transform& actor_pose, const Vector3& v)
{
	const px::Quat frame = (actor_pose * b.get_cmass_local_pose()).q;
	const px::Vec3 local = frame.rotate_inv(pxvec3(v));
	const px::Vec3 inverse = b.get_mass_space_inv_inertia_tensor();
	return vector3(frame.rotate(px::Vec3(local.x * inverse.x, local.y * inverse.y, local.z * inverse.z)));
}

// Without an early exit: every kinematic actor's node is checked every step,
// and the matrix is almost always fine, so the compares cost less without a
// branch each.
// Of a length known when compiled, so that the compares go four at a time.
template <unsigned N>
bool finite_values(const float* v)
{
	bool finite = true;
	for (unsigned i = 0; i < N; ++i)
		finite &= std::fabs(v[i]) < FLT_MAX;
	return finite;
}

// The axes kept are compared word by word, inline: a call to memcmp for 48
// bytes costs more than the compare.
bool same_words(const float* kept, const float* m)
{
	uint32_t a[12], b[12];
	memcpy(a, kept, sizeof(a));
	memcpy(b, m, sizeof(b));
	uint32_t differ = 0;
	for (unsigned i = 0; i < 12; ++i)
		differ |= a[i] ^ b[i];
	return differ == 0;
}

}  // namespace actor_connector_internal

using namespace actor_connector_internal;

namespace actor_connector {
void set_unit_name_function(UnitNameFunction f) { unit_name_function = f; }
void set_unit_liveness(UnitHandleFunction handle, UnitLiveFunction live)
{
	unit_handle_function = handle;
	unit_live_function = live;
}
unsigned long long unit_name(const Unit* unit) { return unit_name_function ? unit_name_function(unit) : 0; }
}  // namespace actor_connector

ActorConnector::ActorConnector(const ActorConnectorInit& init)
    : _marker(MARKER), _is_collision_enabled(true), _teleport(false), _read_axes_kept(false), _actor(&init.actor),
      _handle(), _name(init.name), _scale{1.0f, 1.0f, 1.0f}, _read_rotation{}, _read_axes{}, _world(&init.world),
      _level(init.level), _unit(init.unit), _unit_borrowed(false), _unit_handle(0), _on_start_touch(NO_EVENT),
      _on_stay_touching(NO_EVENT), _on_end_touch(NO_EVENT), _on_trigger_enter(NO_EVENT), _on_trigger_leave(NO_EVENT),
      _on_trigger_stay(NO_EVENT), _level_trigger(false), _is_scene_query_enabled(true),
      _is_collision_response_enabled(true), _initial_shape_state(init.initial_shape_state)
{
	KV_ASSERT_TEXT(_initial_shape_state != nullptr, "_initial_shape_state != nullptr", "");
}

ActorConnector::~ActorConnector()
{
	KV_ASSERT_TEXT(_initial_shape_state != nullptr, "_initial_shape_state != nullptr", "");
	if (_initial_shape_state)
		_world->allocator().make_delete(_initial_shape_state);
	_initial_shape_state = nullptr;
	script_type_markers::clear(_marker);
}

Unit* ActorConnector::unit() const
{
	if (_unit && _unit_borrowed && unit_live_function && !unit_live_function(_unit, _unit_handle))
		return nullptr;
	return _unit;
}

void ActorConnector::set_unit(Unit* unit)
{
	_unit = unit;
	_unit_borrowed = unit && unit_handle_function;
	_unit_handle = _unit_borrowed ? unit_handle_function(unit) : 0;
}

bool ActorConnector::is_static() const { return _actor->is<px::RigidStatic>(); }
bool ActorConnector::is_dynamic() const { return _actor->is<px::RigidDynamic>(); }

bool ActorConnector::is_kinematic() const
{
	const px::RigidDynamic* rd = _actor->as<px::RigidDynamic>();
	return rd && (rd->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC);
}

bool ActorConnector::is_physical() const
{
	const px::RigidDynamic* rd = _actor->as<px::RigidDynamic>();
	return rd && !(rd->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC);
}

bool ActorConnector::is_gravity_enabled() const
{
	return !(_actor->get_actor_flags() & px::ActorFlag::DISABLE_GRAVITY);
}

px::RigidBody* ActorConnector::as_rigid_body() const
{
	px::RigidBody* b = _actor->as<px::RigidBody>();
	KV_ASSERT(b != nullptr, "Actor must be a rigid body.");
	return b;
}

px::RigidDynamic* ActorConnector::as_rigid_dynamic() const
{
	px::RigidDynamic* d = _actor->as<px::RigidDynamic>();
	KV_ASSERT(d != nullptr, "Actor must be a rigid dynamic.");
	return d;
}

Vector3 ActorConnector::velocity() const
{
	const px::RigidBody* b = as_rigid_body();
	return b ? vector3(b->get_linear_velocity()) : Vector3{0.0f, 0.0f, 0.0f};
}

void ActorConnector::set_velocity(const Vector3& v)
{
	if (px::RigidBody* b = as_rigid_body())
		b->set_linear_velocity(pxvec3(v), true);
}

Vector3 ActorConnector::angular_velocity() const
{
	const px::RigidBody* b = as_rigid_body();
	return b ? vector3(b->get_angular_velocity()) : Vector3{0.0f, 0.0f, 0.0f};
}

void ActorConnector::set_angular_velocity(const Vector3& w)
{
	if (px::RigidBody* b = as_rigid_body())
		b->set_angular_velocity(pxvec3(w), true);
}

Vector3 ActorConnector::point_velocity(const Vector3& p) const
{
	const px::RigidBody* b = as_rigid_body();
	return b ? vector3(px::rigid_body_ext::get_velocity_at_pos(*b, pxvec3(p))) : Vector3{0.0f, 0.0f, 0.0f};
}

void ActorConnector::add_impulse(const Vector3& i)
{
	if (px::RigidBody* b = as_rigid_body())
		b->add_force(pxvec3(i), px::ForceMode::IMPULSE, true);
}

void ActorConnector::add_impulse_at(const Vector3& i, const Vector3& p)
{
	if (px::RigidBody* b = as_rigid_body())
		px::rigid_body_ext::add_force_at_pos(*b, pxvec3(i), pxvec3(p), px::ForceMode::IMPULSE, true);
}

void ActorConnector::add_velocity(const Vector3& v)
{
	if (px::RigidBody* b = as_rigid_body())
		b->add_force(pxvec3(v), px::ForceMode::VELOCITY_CHANGE, true);
}

void ActorConnector::add_velocity_at(const Vector3& v, const Vector3& p)
{
	if (as_rigid_dynamic())
		add_impulse_at(v * mass(), p);
}

void ActorConnector::add_torque_impulse(const Vector3& t)
{
	if (px::RigidBody* b = as_rigid_body())
		b->add_torque(pxvec3(t), px::ForceMode::IMPULSE, true);
}

void ActorConnector::add_angular_velocity(const Vector3& w)
{
	if (px::RigidBody* b = as_rigid_body())
		b->add_torque(pxvec3(w), px::ForceMode::VELOCITY_CHANGE, true);
}

void ActorConnector::push(const Vector3& v, float pm)
{
	if (px::RigidBody* b = as_rigid_body())
		add_velocity(v * (pm / (pm + b->get_mass())));
}

void ActorConnector::push_at(const Vector3& v, float pm, const Vector3& p)
{
	if (px::RigidBody* b = as_rigid_body())
		add_velocity_at(v * (pm / (pm + b->get_mass())), p);
}

float ActorConnector::mass() const
{
	const px::RigidDynamic* d = as_rigid_dynamic();
	return d ? d->get_mass() : 0.0f;
}

float ActorConnector::linear_damping() const
{
	const px::RigidDynamic* d = as_rigid_dynamic();
	return d ? d->get_linear_damping() : 0.0f;
}

void ActorConnector::set_linear_damping(float damping)
{
	if (px::RigidDynamic* d = as_rigid_dynamic())
		d->set_linear_damping(damping);
}

float ActorConnector::angular_damping() const
{
	const px::RigidDynamic* d = as_rigid_dynamic();
	return d ? d->get_angular_damping() : 0.0f;
}

void ActorConnector::set_angular_damping(float damping)
{
	if (px::RigidDynamic* d = as_rigid_dynamic())
		d->set_angular_damping(damping);
}

bool ActorConnector::is_sleeping() const
{
	const px::RigidDynamic* d = as_rigid_dynamic();
	return d ? d->is_sleeping() : false;
}

void ActorConnector::wake_up()
{
	if (px::RigidDynamic* d = as_rigid_dynamic())
		d->wake_up(WAKE_COUNTER);
}

void ActorConnector::put_to_sleep()
{
	if (px::RigidDynamic* d = as_rigid_dynamic())
		d->put_to_sleep();
}

Vector3 ActorConnector::center_of_mass() const
{
	const px::RigidBody* b = as_rigid_body();
	if (!b)
		return Vector3{0.0f, 0.0f, 0.0f};
	return transform(pose(), vector3(b->get_cmass_local_pose().p));
}

ActorConnector::Velocities ActorConnector::velocities_after_impulse(const Vector3& impulse, const Vector3& at) const
{
	const px::RigidBody* b = _actor->as<px::RigidBody>();
	if (!b)
		return {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
	const px::Transform pose = _actor->get_global_pose();
	const Vector3 arm = at - vector3(pose.transform(b->get_cmass_local_pose().p));
	return {vector3(b->get_linear_velocity()) + impulse * b->get_inv_mass(),
	        vector3(b->get_angular_velocity()) + inverse_inertia_times(*b, pose, cross(arm, impulse))};
}

ActorConnector::Velocities ActorConnector::velocities_after_angular_impulse(const Vector3& angular_impulse) const
{
	const px::RigidBody* b = _actor->as<px::RigidBody>();
	if (!b)
		return {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
	return {vector3(b->get_linear_velocity()),
	        vector3(b->get_angular_velocity()) + inverse_inertia_times(*b, _actor->get_global_pose(), angular_impulse)};
}

void ActorConnector::set_gravity_enabled(bool enabled)
{
	_actor->set_actor_flag(px::ActorFlag::DISABLE_GRAVITY, !enabled);
}

void ActorConnector::set_kinematic(bool kinematic) { _world->set_actor_kinematic(*this, kinematic); }

Matrix4x4 ActorConnector::pose() const { return with_axis_lengths(matrix4x4(_actor->get_global_pose()), _scale); }

void ActorConnector::teleport_pose(const Matrix4x4& m)
{
	_scale = kelvaron::scale(m);
	_read_axes_kept = false;
	_actor->set_global_pose(safe_pxtransform_without_scale(m, _name), true);
}

void ActorConnector::read_tm()
{
	if (!_handle.valid())
		return;
	const Matrix4x4& tm = _handle.world();
	const bool same_axes = _read_axes_kept && same_words(_read_axes, tm.v);
	// Kept axes were finite when they were kept. A refused matrix leaves the
	// scale too as it was.
	if (!(same_axes ? finite_values<4>(tm.v + 12) : finite_values<16>(tm.v))) {
		logging::warning("Physics", "Bad Matrix4x4 input to physics for #ID[%016llx] #ID[%08x]",
		                 actor_connector::unit_name(unit()), _name.id());
		return;
	}
	if (!same_axes) {
		_scale = kelvaron::scale(tm);
		_read_rotation = quaternion(rotation_without_scale(tm, _scale));
		memcpy(_read_axes, tm.v, sizeof(_read_axes));
		_read_axes_kept = true;
	}
	const px::Transform p = safe_pxtransform(translation(tm), pxquat(_read_rotation), _name);
	px::RigidDynamic* rd = _actor->as<px::RigidDynamic>();
	const bool kinematic = rd && (rd->get_rigid_dynamic_flags() & px::RigidDynamicFlag::KINEMATIC);
	// A kinematic target needs the scene; outside it the actor is placed.
	if (!_teleport && kinematic && _actor->get_scene()) {
		rd->set_kinematic_target(p);
		return;
	}
	_actor->set_global_pose(p, true);
	_teleport = false;
}

void ActorConnector::set_collision_enabled(bool enabled)
{
	if (enabled == _is_collision_enabled)
		return;
	const KitShapes shapes(*_actor);
	for (unsigned i = 0; i < shapes.size(); ++i) {
		// Simulation first: a shape never holds both roles at once.
		shapes[i].set_flag(px::ShapeFlag::SIMULATION_SHAPE, enabled && _initial_shape_state->is_simulation_shape(i));
		shapes[i].set_flag(px::ShapeFlag::TRIGGER_SHAPE, enabled && _initial_shape_state->is_trigger_shape(i));
	}
	_is_collision_enabled = enabled;
}

void ActorConnector::set_scene_query_enabled(bool enabled)
{
	if (enabled == _is_scene_query_enabled)
		return;
	const KitShapes shapes(*_actor);
	for (unsigned i = 0; i < shapes.size(); ++i)
		shapes[i].set_flag(px::ShapeFlag::SCENE_QUERY_SHAPE,
		                   enabled && _initial_shape_state->is_scene_query_shape(i));
	_is_scene_query_enabled = enabled;
}

void ActorConnector::set_collision_response_enabled(bool enabled)
{
	if (enabled == _is_collision_response_enabled)
		return;
	const KitShapes shapes(*_actor);
	for (unsigned i = 0; i < shapes.size(); ++i) {
		px::FilterData fd = shapes[i].get_simulation_filter_data();
		kelvaron::set_collision_response_enabled(fd,
		                                         enabled && _initial_shape_state->is_collision_response_enabled(i));
		shapes[i].set_simulation_filter_data(fd);
	}
	_is_collision_response_enabled = enabled;
}

ActorConnector::RaycastResult ActorConnector::raycast(const Vector3& from, const Vector3& dir, float length) const
{
	RaycastResult r{false, length, {0.0f, 0.0f, 0.0f}, 0xFFFFFFFFu};
	const KitShapes shapes(*_actor);
	for (unsigned i = 0; i < shapes.size(); ++i) {
		const px::Shape& s = shapes[i];
		px::RaycastHit hit;
		const uint32_t n = px::shape_ext::raycast(s, pxvec3(from), pxvec3(dir), r.best_distance_along_ray,
		                                          px::SceneQueryFlag::NORMAL | px::SceneQueryFlag::DISTANCE, 1,
		                                          &hit, false);
		if (n == 0 || !(r.best_distance_along_ray > hit.distance))
			continue;
		r.best_distance_along_ray = hit.distance;
		r.best_triangle_normal = vector3(hit.normal);
		r.is_any_intersection_better = true;
		px::HeightFieldGeometry hf;
		px::TriangleMeshGeometry tm;
		if (s.get_height_field_geometry(hf))
			r.material_index = hf.height_field->get_triangle_material_index(hit.face_index) & 0xFFFFu;
		else if (s.get_triangle_mesh_geometry(tm))
			r.material_index = tm.triangle_mesh->get_triangle_material_index(hit.face_index) & 0xFFFFu;
		else
			r.material_index = 0xFFFFFFFFu;
	}
	return r;
}

void ActorConnector::debug_draw(unsigned colour, LineObject& lines, const Matrix4x4& camera_tm) const
{
	debug_draw_actor(*_actor, colour, lines, camera_tm);
}

bool ActorConnector::height_field_size(unsigned& rows, unsigned& columns) const
{
	const KitShapes shapes(*_actor);
	for (unsigned i = 0; i < shapes.size(); ++i) {
		px::HeightFieldGeometry g;
		if (!shapes[i].get_height_field_geometry(g))
			continue;
		rows = g.height_field->get_nb_rows();
		columns = g.height_field->get_nb_columns();
		return true;
	}
	return false;
}

void ActorConnector::terrain_update_height_field(void* samples)
{
	const KitShapes shapes(*_actor);
	for (unsigned i = 0; i < shapes.size(); ++i) {
		px::HeightFieldGeometry g;
		if (!shapes[i].get_height_field_geometry(g))
			continue;
		px::HeightField& field = *g.height_field;
		px::HeightFieldDesc desc;
		desc.nb_rows = field.get_nb_rows();
		desc.nb_columns = field.get_nb_columns();
		desc.format = field.get_format();
		desc.thickness = field.get_thickness();
		desc.convex_edge_threshold = field.get_convex_edge_threshold();
		desc.samples.data = samples;
		desc.samples.stride = field.get_sample_stride();
		desc.samples_size = size_t(desc.nb_rows) * desc.nb_columns * desc.samples.stride;
		desc.flags = 0;
		field.modify_samples(0, 0, desc);
		shapes[i].set_geometry(g);
		return;
	}
}

}  // namespace kelvaron
