// Making kit actors from actor descriptions: one kit shape per described shape
// with the world's materials and the engine's filter data, the actor's scale
// baked into the shapes (the kit knows no scale), mass and inertia, damping,
// flags, and the connector.

#include "engine/physics/physx/physx_physics_world.h"

#include "engine/physics/actor_desc.h"
#include "engine/physics/physx/headers.h"
#include "engine/physics/physx/kit_shapes.h"
#include "engine/physics/physx/physx_sdk.h"
#include "engine/physics/physx/simulation_filter.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "platform/physics/rigid_body.h"
#include "platform/physics/rigid_body_ext.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

#include <cmath>

namespace kelvaron {

namespace physx_actor_creation_internal {

constexpr float SKIN = 0.025f;
constexpr float SCALE_EPS = 1e-5f;

Matrix4x4 scale_matrix(const Vector3& s)
{
	Matrix4x4 m = matrix4x4_identity();
	m.v[0] = s.x;
	m.v[5] = s.y;
	m.v[10] = s.z;
	return m;
}

// How far the shape's own axes stretch under the actor's scale.
Vector3 local_scale(const Matrix4x4& local_tm, const Vector3& actor_scale)
{
	Matrix4x4 l = local_tm;
	// Only the rotation matters for the stretch. A translation left in would mix the shape's
	// position into the product.
	set_translation(l, {0.0f, 0.0f, 0.0f});
	// Read left to right: from shape axes to actor axes, scale there, and back. The length of each
	// resulting axis is its stretch. Under a scale of (2, 1, 1), a shape turned 90 degrees about z
	// gets (1, 2, 1). One turned 45 degrees gets about 1.58 on both x and y, and the shear is
	// dropped.
	const Matrix4x4 m = l * scale_matrix(actor_scale) * inverse(l);
	return Vector3{std::fabs(length(axis(m, 0))), std::fabs(length(axis(m, 1))), std::fabs(length(axis(m, 2)))};
}

// The first component that differs decides and the later ones are not looked at: (0, 5, 5) comes
// before (1, 0, 0). Equal vectors are not less.
bool lexicographically_less(const Vector3& a, const Vector3& b)
{
	if (a.x != b.x)
		return a.x < b.x;
	if (a.y != b.y)
		return a.y < b.y;
	return a.z < b.z;
}

px::Transform kit_pose(const Matrix4x4& m) { return pxtransform(m); }

}  // namespace physx_actor_creation_internal

using namespace physx_actor_creation_internal;

// Builds a frame around a given x axis, used to turn the kit's plane, whose normal is its x axis,
// towards a described normal. x is stored as it comes, so it must have unit length for the result
// to be a rotation.
Matrix4x4 PhysxPhysicsWorld::matrix4x4_with_x_axis(const Vector3& x)
{
	// Both seeds stand at right angles to x. The choice keeps them from vanishing: (-y, x, 0)
	// shrinks to nothing as x nears the z axis, so from a z of 0.5 on the other one is taken. For
	// x = (0, 0, 1) the seed is (0, 1, 0), and the third axis comes out as (-1, 0, 0).
	const Vector3 seed = (double(x.z) > -0.5 && double(x.z) < 0.5) ? Vector3{-x.y, x.x, 0.0f} : Vector3{0.0f, x.z, -x.y};
	Vector3 y = seed - x * dot(x, seed);
	const float l = length(y);
	// A zero x gives a zero seed. This avoids the division, but the frame then has no usable axes.
	y = l >= 0.0001f ? y * (1.0f / l) : Vector3{0.0f, 0.0f, 0.0f};
	Matrix4x4 m = matrix4x4_identity();
	axis(m, 0) = x;
	axis(m, 1) = y;
	axis(m, 2) = cross(x, y);
	return m;
}

// The order matters: shapes first, as mass and inertia are computed from them, then the scene,
// then the connector, through which the actor-wide switches are set. The world does not own the
// result until take_ownership is called. Without that, the caller releases it through
// release_actor.
ActorConnector* PhysxPhysicsWorld::create_actor(const ActorDesc& desc, IInitialShapeState* initial_shape_state,
                                                const Matrix4x4& tm, Level* level, Unit* unit,
                                                const IdString32& name, const IdString64& debug_context)
{
	ErrorContext context("While creating actor:", name);
	DisableNewDeleteAssertScope kit_allocations;
	// The pose keeps only rotation and translation. The scale taken from the same matrix below
	// goes into the shapes instead.
	const px::Transform pxtm = safe_pxtransform_without_scale(tm, name);
	const Vector3 actor_scale = scale(tm);
	const Matrix4x4 s = scale_matrix(actor_scale);
	const ActorProperties& ap = desc.actor();
	// Kinematic actors are dynamic ones with a flag set further down, so whatever is refused for
	// dynamic actors here is refused for them too.
	const bool dynamic = ap.flag(ActorProperties::DYNAMIC);
	px::Physics& physics = _physx_sdk.physics();
	px::RigidActor* a = dynamic ? static_cast<px::RigidActor*>(physics.create_rigid_dynamic(pxtm))
	                            : static_cast<px::RigidActor*>(physics.create_rigid_static(pxtm));
	KV_ASSERT_TEXT(a != nullptr, "&a != nullptr", "");
	float actor_density = 0.0f;
	unsigned shape_density_count = 0;
	bool any_simulation_shape = false;

	for (unsigned i = 0; i < desc.num_shapes(); ++i) {
		const ActorDesc::Shape& shape = desc.shape(i);
		bool is_trigger_shape_supported = false;
		bool is_simulation_shape_supported = false;
		Vector3 ls = local_scale(shape.local_tm, actor_scale);
		if (!lexicographically_less(Vector3{SCALE_EPS, SCALE_EPS, SCALE_EPS}, ls))
			ls = Vector3{SCALE_EPS, SCALE_EPS, SCALE_EPS};
		const float ax = ls.x, ay = ls.y, az = ls.z;
		Matrix4x4 ltm = shape.local_tm;
		// The offset scales along the actor's axes and the rotation stays as described: a shape at
		// (1, 0, 0) under a scale of (2, 1, 1) moves to (2, 0, 0). Its size is scaled separately,
		// by ls.
		set_translation(ltm, translation(shape.local_tm * s));

		px::Material* material = lookup_material(shape.material);
		px::Shape* pxshape = nullptr;
		switch (shape.type) {
		case ActorDesc::SPHERE_SHAPE: {
			// A sphere cannot become an ellipsoid, so it takes the mean stretch: radius 1 under
			// (1, 1, 4) becomes 2, plus the skin.
			const float r = shape.sphere.radius * (ax + ay + az) / 3.0f;
			pxshape = a->create_shape(px::SphereGeometry(r + SKIN), *material, kit_pose(ltm));
			is_trigger_shape_supported = is_simulation_shape_supported = true;
			break;
		}
		case ActorDesc::CAPSULE_SHAPE: {
			// The capsule lies along x. Its radius takes the mean of the two cross stretches, its
			// whole length with both caps takes the x stretch, and the cylinder is what remains.
			// With radius 0.5, height 1 and a scale of (1, 3, 3), r is 1.5 and l is 2, so h would
			// be -1 and is held at 0, which leaves a sphere.
			const float r = shape.capsule.radius * (ay + az) / 2.0f;
			const float l = (shape.capsule.height + 2.0f * shape.capsule.radius) * ax;
			float h = l - 2.0f * r;
			if (h < 0.0f)
				h = 0.0f;
			pxshape = a->create_shape(px::CapsuleGeometry(r + SKIN, h / 2.0f + SKIN), *material, kit_pose(ltm));
			is_trigger_shape_supported = is_simulation_shape_supported = true;
			break;
		}
		case ActorDesc::BOX_SHAPE: {
			const Vector3& e = shape.box.radius;
			pxshape = a->create_shape(px::BoxGeometry(e.x * ax + SKIN, e.y * ay + SKIN, e.z * az + SKIN), *material,
			                          kit_pose(ltm));
			is_trigger_shape_supported = is_simulation_shape_supported = true;
			break;
		}
		case ActorDesc::CONVEX_SHAPE: {
			// The mesh data is shared and stays unscaled. The geometry carries the stretch along
			// the mesh's own axes, as the identity rotation says.
			const px::ConvexMeshGeometry g(static_cast<px::ConvexMesh*>(shape.convex.mesh),
			                               px::MeshScale(px::Vec3(ax, ay, az), px::Quat()));
			pxshape = a->create_shape(g, *material, kit_pose(ltm));
			is_trigger_shape_supported = is_simulation_shape_supported = true;
			break;
		}
		case ActorDesc::MESH_SHAPE: {
			const px::TriangleMeshGeometry g(static_cast<px::TriangleMesh*>(shape.mesh.mesh),
			                                 px::MeshScale(px::Vec3(ax, ay, az), px::Quat()), 0);
			pxshape = a->create_shape(g, *material, kit_pose(ltm));
			// Triangle meshes collide only on static actors and cannot be triggers. On a dynamic
			// actor the shape is still made and can still answer scene queries.
			is_simulation_shape_supported = !dynamic;
			break;
		}
		case ActorDesc::HEIGHT_FIELD_SHAPE: {
			const ActorDesc::HeightFieldShape& hf = shape.height_field;
			// The kit takes the height scale before the row and column scales, which is why ay
			// comes first.
			const px::HeightFieldGeometry g(static_cast<px::HeightField*>(hf.height_field), 0,
			                                hf.height_scale * ay, hf.row_scale * ax, hf.column_scale * az);
			// Rows run along the actor's y, heights along z, columns along x.
			Matrix4x4 pose = shape.local_tm;
			// Starts again from the described matrix, because ltm was already scaled along the
			// actor's axes. Each component takes the scale of what runs along it: with ls = (2, 3,
			// 4), an offset of (1, 1, 1) becomes (4, 2, 3).
			Vector3& t = translation(pose);
			t = Vector3{t.x * az, t.y * ax, t.z * ay};
			// All four slots hold the same material, so multiple_materials changes only the count
			// handed to the kit.
			px::Material* materials[4] = {material, material, material, material};
			pxshape = a->create_shape(g, materials, hf.multiple_materials ? 4 : 1, kit_pose(pose));
			is_simulation_shape_supported = !dynamic;
			break;
		}
		case ActorDesc::PLANE_SHAPE:
			// The turn to the normal applies first, then the shape's own pose. A plane has no
			// size, so the scale reaches only its offset.
			pxshape = a->create_shape(px::PlaneGeometry(), *material,
			                          kit_pose(matrix4x4_with_x_axis(shape.plane.normal) * ltm));
			is_trigger_shape_supported = true;
			is_simulation_shape_supported = !dynamic;
			break;
		// The shape is left out and the rest are still made, so an actor can reach the end of the
		// loop with no shapes at all.
		default:
			KV_ERROR("Unsupported shape for actor \"%s\" in %s.", name.to_string(), debug_context.to_string());
			continue;
		}
		KV_ASSERT_TEXT(pxshape != nullptr, "pxshape != nullptr", "");
		if (!pxshape)
			continue;

		const ShapeProperties& sp = shape.shape;
		const bool enable_collision_response = !sp.flag(ShapeProperties::DISABLE_RESPONSE);
		const bool enable_swept_integration = sp.flag(ShapeProperties::SWEEP);
		pxshape->set_query_filter_data(pxfilterdata_scene_query(sp.collision_filter));
		pxshape->set_simulation_filter_data(pxfilterdata_simulation(sp.collision_filter, enable_collision_response,
		                                                            enable_swept_integration, false));
		bool is_trigger_shape = sp.flag(ShapeProperties::TRIGGER);
		// Settled before the trigger check below. A trigger refused there does not turn into a
		// colliding shape: it keeps only its scene queries, if those are on.
		bool is_simulation_shape = !sp.flag(ShapeProperties::TRIGGER) && !sp.flag(ShapeProperties::DISABLE_COLLISION);
		if (is_trigger_shape && !is_trigger_shape_supported) {
			logging::warning("Physics",
			                 "Invalid actor \"%s\" in %s: Trigger shapes cannot be triangle meshes or height fields. "
			                 "Make the shape static and disable its trigger state.",
			                 name.to_string(), debug_context.to_string());
			is_trigger_shape = false;
		}
		if (is_simulation_shape && !is_simulation_shape_supported) {
			logging::warning("Physics",
			                 "Invalid actor \"%s\" in %s: Collision is not supported for dynamic triangle meshes, "
			                 "height fields or planes. Make the shape static or disable collision for it.",
			                 name.to_string(), debug_context.to_string());
			is_simulation_shape = false;
		}
		// At once: a shape is never both a trigger and a simulation shape, so no
		// order of single flags could have been refused.
		px::ShapeFlags flags = px::ShapeFlags(pxshape->get_flags() &
		                                      ~(px::ShapeFlag::SIMULATION_SHAPE | px::ShapeFlag::TRIGGER_SHAPE |
		                                        px::ShapeFlag::SCENE_QUERY_SHAPE | px::ShapeFlag::USE_SWEPT_BOUNDS));
		if (is_simulation_shape)
			flags |= px::ShapeFlag::SIMULATION_SHAPE;
		if (is_trigger_shape)
			flags |= px::ShapeFlag::TRIGGER_SHAPE;
		if (!sp.flag(ShapeProperties::DISABLE_SCENE_QUERIES))
			flags |= px::ShapeFlag::SCENE_QUERY_SHAPE;
		if (sp.flag(ShapeProperties::SWEEP))
			flags |= px::ShapeFlag::USE_SWEPT_BOUNDS;
		pxshape->set_flags(flags);

		// Only shapes that collide count towards the mass. Their densities are gathered only when
		// the description gives no mass.
		if (dynamic && is_simulation_shape) {
			any_simulation_shape = true;
			if (ap.mass == 0.0f) {
				const float density = shape.material.density;
				if (shape_density_count == 0) {
					actor_density = density;
				} else if (density != actor_density) {
					logging::warning("PhysicsWorld", "create_actor: Shape density varies. Using average.");
					// A running mean over shapes, not weighted by volume: 1000, 2000 and 3000 give
					// 1500 after the second and 2000 after the third. A density equal to the mean
					// leaves it alone and only raises the count.
					actor_density = (actor_density * static_cast<float>(shape_density_count) + density) /
					                static_cast<float>(shape_density_count + 1);
				}
				++shape_density_count;
			}
		}
	}

	if (dynamic) {
		px::RigidDynamic* rd = a->as<px::RigidDynamic>();
		KV_ASSERT_TEXT(rd != nullptr, "&rd != nullptr", "");
		// A given inertia comes first, then a given mass, then the gathered density. With no
		// colliding shape, or none of the three above zero, the kit's defaults stay.
		if (any_simulation_shape) {
			if (length(ap.inertia) > 0.0f) {
				Vector3 inertia = ap.inertia;
				const float inertia_max = std::fmax(inertia.x, std::fmax(inertia.y, inertia.z));
				// Walks x, y and z as consecutive floats and lifts those too small beside the
				// largest. With a fraction of 0.1, (10, 4, 0.5) becomes (10, 4, 1).
				for (unsigned k = 0; k < 3; ++k) {
					float& c = (&inertia.x)[k];
					if (c / inertia_max < ap.minimum_inertia_fraction)
						c = inertia_max * ap.minimum_inertia_fraction;
				}
				rd->set_mass_space_inertia_tensor(pxvec3(inertia));
			} else if (ap.mass > 0.0f) {
				const bool res = px::rigid_body_ext::set_mass_and_update_inertia(*rd, ap.mass, nullptr);
				KV_ASSERT_TEXT(res, "res", "Could not compute inertia tensor for actor \"%s\" in %s", name.to_string(),
				               debug_context.to_string());
			} else if (actor_density > 0.0f) {
				const bool res = px::rigid_body_ext::update_mass_and_inertia(*rd, actor_density, nullptr);
				KV_ASSERT_TEXT(res, "res", "Could not compute inertia tensor for actor \"%s\" in %s.", name.to_string(),
				               debug_context.to_string());
			}
		}
		rd->set_linear_damping(ap.linear_damping);
		rd->set_angular_damping(ap.angular_damping);
		rd->set_rigid_dynamic_flag(px::RigidDynamicFlag::KINEMATIC, ap.flag(ActorProperties::KINEMATIC));
	}
	// The gravity flag is cleared first, so that the description alone decides it and not the
	// kit's default.
	px::ActorFlags actor_flags = px::ActorFlags(
	    (a->get_actor_flags() | px::ActorFlag::VISUALIZATION | px::ActorFlag::SEND_SLEEP_NOTIFIES) &
	    ~px::ActorFlag::DISABLE_GRAVITY);
	if (ap.flag(ActorProperties::DISABLE_GRAVITY))
		actor_flags |= px::ActorFlag::DISABLE_GRAVITY;
	a->set_actor_flags(actor_flags);

	KV_ASSERT_TEXT(a->get_nb_shapes() > 0, "a.getNbShapes() > 0", "");
	// The kit takes no actor without shapes: one left by a report that
	// returned stays outside the scene.
	if (a->get_nb_shapes() > 0)
		_scene->add_actor(*a);
	KV_ASSERT_TEXT(a->get_scene() == _scene || a->get_scene() == nullptr,
	               "a.getScene() == _scene || a.getScene() == nullptr", "");

	ActorConnector* connector =
	    _connectors.make_new(ActorConnectorInit(*this, *a, level, unit, name, initial_shape_state));
	// The way back from kit to engine: query hits find their connector through this pointer, and
	// remove_actor asserts that it matches.
	a->user_data = connector;
	connector->set_scale(actor_scale);
	if (ap.flag(ActorProperties::DISABLE_COLLISION))
		connector->set_collision_enabled(false);
	if (ap.flag(ActorProperties::DISABLE_RESPONSE))
		connector->set_collision_response_enabled(false);
	// A new dynamic actor counts as awake and goes into exactly one set, the rule
	// set_actor_kinematic keeps up. Static actors go into neither.
	if (dynamic) {
		if (ap.flag(ActorProperties::KINEMATIC))
			_awake_kinematic_connectors.insert(connector);
		else
			_awake_dynamic_connectors.insert(connector);
	}
	connector->on_start_touch() = desc._on_start_touch;
	connector->on_stay_touching() = desc._on_stay_touching;
	connector->on_end_touch() = desc._on_end_touch;
	connector->on_trigger_enter() = desc._on_trigger_enter;
	connector->on_trigger_leave() = desc._on_trigger_leave;
	connector->on_trigger_stay() = desc._on_trigger_stay;
	return connector;
}

// Rescales a shape from its present geometry. The skin is taken off first and put back after, so
// that it does not grow: a sphere of 0.525 with a skin of 0.025 becomes 1.025 at scale 2.
void PhysxPhysicsWorld::scale_shape(px::Shape& shape, const Vector3& actor_scale, float skin)
{
	const Vector3 ls = local_scale(matrix4x4(shape.get_local_pose()), actor_scale);
	const float sx = ls.x, sy = ls.y, sz = ls.z;
	switch (shape.get_geometry_type()) {
	case px::GeometryType::SPHERE: {
		px::SphereGeometry g;
		shape.get_sphere_geometry(g);
		g.radius = (g.radius - skin) * (sx + sy + sz) / 3.0f + skin;
		shape.set_geometry(g);
		return;
	}
	case px::GeometryType::CAPSULE: {
		px::CapsuleGeometry g;
		shape.get_capsule_geometry(g);
		// The same rule as in create_actor, worked back from the kit's half height. Radius 0.5 and
		// cylinder 1 under (2, 1, 1) give a whole length of 4, a cylinder of 3 and a half height
		// of 1.5.
		const float r = g.radius - skin;
		const float h = (g.half_height - skin) * 2.0f;
		const float sr = r * (sy + sz) / 2.0f;
		const float sl = (h + 2.0f * r) * sx;
		// A cylinder shorter than nothing is none: the kit takes no negative length.
		const float sh = std::fmax(sl - 2.0f * sr, 0.0f);
		g.radius = sr + skin;
		g.half_height = sh / 2.0f + skin;
		shape.set_geometry(g);
		return;
	}
	case px::GeometryType::BOX: {
		px::BoxGeometry g;
		shape.get_box_geometry(g);
		g.half_extents = px::Vec3((g.half_extents.x - skin) * sx + skin, (g.half_extents.y - skin) * sy + skin,
		                          (g.half_extents.z - skin) * sz + skin);
		shape.set_geometry(g);
		return;
	}
	case px::GeometryType::CONVEX_MESH: {
		px::ConvexMeshGeometry g;
		shape.get_convex_mesh_geometry(g);
		// Assigned, whatever scale the mesh had, while the sizes above are multiplied.
		g.scale.scale = px::Vec3(sx, sy, sz);
		shape.set_geometry(g);
		return;
	}
	case px::GeometryType::TRIANGLE_MESH: {
		px::TriangleMeshGeometry g;
		shape.get_triangle_mesh_geometry(g);
		g.scale.scale = px::Vec3(sx, sy, sz);
		shape.set_geometry(g);
		return;
	}
	// Planes and height fields keep their geometry.
	default: return;
	}
}

// Keeps a body's density, so that its mass follows its volume. Static actors have no body and only
// their shapes change.
void PhysxPhysicsWorld::scale_actor(px::RigidActor& actor, const Vector3& scale)
{
	if (scale.x == 1.0f && scale.y == 1.0f && scale.z == 1.0f)
		return;
	float density = 1.0f;
	px::RigidBody* body = actor.as<px::RigidBody>();
	if (body) {
		const float m = body->get_mass();
		// With density 1 the mass equals the volume, so old mass over new mass is the density. A
		// body of mass 8 and volume 2 has density 4, and stretched to volume 4 it ends with mass
		// 16. The mass is wrong between here and the last call, so neither may be dropped alone.
		px::rigid_body_ext::update_mass_and_inertia(*body, 1.0f, nullptr);
		density = m / body->get_mass();
	}
	const KitShapes shapes(actor);
	for (unsigned i = 0; i < shapes.size(); ++i)
		scale_shape(shapes[i], scale, 0.0f);
	if (body)
		px::rigid_body_ext::update_mass_and_inertia(*body, density, nullptr);
}

}  // namespace kelvaron
