// Wind: a vector field sampled once at every awake simulated actor, turned
// into a drag force per shape from the air speed relative to the body, limited
// so that it cannot push a body past the air's own speed within one update,
// and queued as continuous forces for the next update's steps.

#include "engine/physics/physx/physx_physics_world.h"

#include "engine/physics/physx/headers.h"
#include "engine/physics/physics_limits.h"
#include "engine/physics/physx/simulation_filter.h"
#include "engine/vector_field/vector_fields.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/profiler/profile.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/shape.h"

#include <cmath>

namespace kelvaron {

namespace physx_wind_internal {

constexpr float AIR_DENSITY = 1.225f;
constexpr float PI = 3.1415927f;
constexpr float SPHERE_DRAG = 0.47f;
constexpr float BOX_DRAG = 1.0f;
constexpr float HULL_DRAG = 0.8f;

// A box of these full extents: its mean cross-section and mean half size.
PhysxPhysicsWorld::ShapeWindProperties box_wind(float a, float b, float c, float drag)
{
	return {(a * b + a * c + b * c) / 3.0f, (a + b + c) / 6.0f, drag};
}

// The air's speed relative to a body, at most MAX_SPEED; NaN when the field
// gave a value that is not finite. Measured in double: the length of a large
// finite vector overflows a float.
MagnitudeAndDirection air_speed(const Vector3& v)
{
	if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
		return {NAN, {0.0f, 0.0f, 0.0f}};
	const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
	if (!(l > 0.0))
		return {0.0f, {0.0f, 0.0f, 0.0f}};
	const Vector3 direction{float(v.x / l), float(v.y / l), float(v.z / l)};
	return {float(std::fmin(l, double(physics_limits::MAX_SPEED))), direction};
}

}  // namespace physx_wind_internal

using namespace physx_wind_internal;

void PhysxPhysicsWorld::apply_wind(const VectorField& wind, CollisionFilter cf) { apply_wind_to_dynamic_connectors(wind, cf); }

PhysxPhysicsWorld::ShapeWindProperties PhysxPhysicsWorld::get_shape_wind_properties(const px::Shape& shape)
{
	switch (shape.get_geometry_type()) {
	case px::GeometryType::SPHERE: {
		px::SphereGeometry g;
		shape.get_sphere_geometry(g);
		return {PI * g.radius * g.radius, g.radius, SPHERE_DRAG};
	}
	case px::GeometryType::CAPSULE: {
		px::CapsuleGeometry g;
		shape.get_capsule_geometry(g);
		const float r = g.radius, h = 2.0f * g.half_height;
		return {PI * r * r + 2.0f * r * h, r + h / 2.0f, SPHERE_DRAG};
	}
	case px::GeometryType::BOX: {
		px::BoxGeometry g;
		shape.get_box_geometry(g);
		return box_wind(2.0f * g.half_extents.x, 2.0f * g.half_extents.y, 2.0f * g.half_extents.z, BOX_DRAG);
	}
	case px::GeometryType::CONVEX_MESH: {
		// The hull's own bounds: its mesh scale is not applied.
		px::ConvexMeshGeometry g;
		shape.get_convex_mesh_geometry(g);
		const px::Bounds3& b = g.convex_mesh->get_local_bounds();
		return box_wind(b.maximum.x - b.minimum.x, b.maximum.y - b.minimum.y, b.maximum.z - b.minimum.z, HULL_DRAG);
	}
	default: return {0.0f, 0.0f, 0.0f};
	}
}

void PhysxPhysicsWorld::apply_wind_to_dynamic_connectors(const VectorField& wind, CollisionFilter cf)
{
	Profile profile("apply_wind_to_dynamic_connectors");
	const unsigned n = _awake_dynamic_connectors.size();
	if (n == 0)
		return;
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	Vector<Vector4I> where(ta), result(ta);
	where.resize(n);
	result.resize(n);
	const Vector3 first = _awake_dynamic_connectors[0]->center_of_mass();
	Vector4I where_min = vector4i(first.x, first.y, first.z, 0.0f), where_max = where_min;
	for (unsigned i = 0; i < n; ++i) {
		const Vector3 c = _awake_dynamic_connectors[i]->center_of_mass();
		where[i] = vector4i(c.x, c.y, c.z, 0.0f);
		where_min = min(where_min, where[i]);
		where_max = max(where_max, where[i]);
	}
	vector_field::evaluate(wind, where_min, where_max, n, where.begin(), result.begin());

	const float max_time_step = static_cast<float>(_settings.max_substeps) * (1.0f / static_cast<float>(_settings.step_frequency));
	Vector<px::Shape*> shapes(ta);
	for (unsigned ai = 0; ai < n; ++ai) {
		ActorConnector* ac = _awake_dynamic_connectors[ai];
		const px::RigidBody* rb = ac->internal_actor().as<px::RigidBody>();
		if (!rb)
			continue;
		// A field's program may give anything: a value that is not finite
		// pushes nothing, and air faster than bodies are simulated blows as
		// fast as they go (beyond it the drag overflows a float).
		const MagnitudeAndDirection local_wind = air_speed(vector3(result[ai]) - ac->velocity());
		if (!(local_wind.magnitude >= 0.0f))
			continue;
		shapes.resize(rb->get_nb_shapes());
		rb->get_shapes(shapes.begin(), shapes.size());
		const float mass = rb->get_mass();
		float total_actor_force = 0.0f;
		const unsigned start_of_actor_forces = _continuous_forces.size();
		// Measured once, for the field's sample.
		const Vector3 center = vector3(where[ai]);
		for (px::Shape* shape : shapes) {
			const CollisionFilter shape_cf = collisionfilter(shape->get_query_filter_data());
			if (((shape_cf.is & cf.collides_with) | (shape_cf.collides_with & cf.is)) == 0)
				continue;
			const ShapeWindProperties shape_prop = get_shape_wind_properties(*shape);
			if (shape_prop.area == 0.0f)
				continue;
			const float force = 0.5f * AIR_DENSITY * shape_prop.drag_coefficient * shape_prop.area *
			                    local_wind.magnitude * local_wind.magnitude;
			total_actor_force += force;
			ContinuousForce f;
			f.actor = _connectors.reference(ac);
			f.force = local_wind.direction * force;
			// Above the centre of mass (z is up): wind tips bodies over too.
			f.at = center + Vector3{0.0f, 0.0f, 0.5f * shape_prop.radius};
			_continuous_forces.push_back(f);
		}
		const float delta_velocity = total_actor_force / mass * max_time_step;
		const float max_delta_velocity = local_wind.magnitude;
		if (delta_velocity > max_delta_velocity) {
			const float force_scale_factor = max_delta_velocity / delta_velocity;
			for (unsigned i = start_of_actor_forces; i < _continuous_forces.size(); ++i)
				_continuous_forces[i].force = _continuous_forces[i].force * force_scale_factor;
		}
	}
}

}  // namespace kelvaron
