/*
 * Works out a body's mass, centre of mass and inertia from its simulation shapes, and relates
 * forces and velocities at a world point to those at the centre of mass. Both mass functions end
 * in compute, which takes each shape's figures at density 1 from shape_mass, scales them by the
 * density and gathers them about one common centre. The function that is given a mass first adds
 * up the volumes to find the density to pass on. The body is written only at compute's end, so
 * each failing path leaves it as it was.
 */
#include "platform/physics/rigid_body_ext.h"

#include "platform/physics/bullet_shapes.h"
#include "platform/physics/convex_mesh.h"
#include "platform/physics/kit_support.h"
#include "platform/physics/shape.h"

#include <LinearMath/btMatrix3x3.h>

#include <cmath>

namespace platform::physics::rigid_body_ext {

namespace rigid_body_ext_internal {

constexpr float PI = 3.14159265358979f;

// Volume, centre and inertia about the centre at density 1, in the shape's frame.
bool shape_mass(const Shape& shape, float& volume, Vec3& center, Mat33& inertia)
{
	const GeometryHolder& g = shape.get_geometry();
	center = Vec3();
	switch (g.get_type()) {
	case GeometryType::SPHERE: {
		float r = g.sphere().radius;
		volume = 4.0f / 3.0f * PI * r * r * r;
		// At density 1 the volume stands for the mass, so this is 2/5 m r^2; radius 1 gives volume
		// 4.19 and inertia 1.68.
		float i = 0.4f * volume * r * r;
		inertia = Mat33::diagonal({i, i, i});
		return true;
	}
	case GeometryType::BOX: {
		Vec3 h = g.box().half_extents;
		volume = 8 * h.x * h.y * h.z;
		// m/12 times the squared full sides equals m/3 times the squared half extents. Half
		// extents (1, 2, 3) give volume 48, k 16 and the diagonal (208, 160, 80).
		float k = volume / 3.0f;
		inertia = Mat33::diagonal({k * (h.y * h.y + h.z * h.z), k * (h.x * h.x + h.z * h.z), k * (h.x * h.x + h.y * h.y)});
		return true;
	}
	case GeometryType::CAPSULE: {
		// A cylinder along x with two half spheres; each half sphere's centre of
		// mass sits 3r/8 beyond the cylinder's end.
		float r = g.capsule().radius, length = 2 * g.capsule().half_height;
		float cylinder = PI * r * r * length, spheres = 4.0f / 3.0f * PI * r * r * r;
		volume = cylinder + spheres;
		float axial = cylinder * r * r / 2 + spheres * 0.4f * r * r;
		// The half spheres' term is 0.4 r^2 about the full sphere's centre, moved out by h =
		// length / 2: that adds h^2 and 2 h (3r/8), which are the last two terms.
		float across = cylinder * (length * length / 12 + r * r / 4) +
		               spheres * (0.4f * r * r + length * length / 4 + 3 * length * r / 8);
		inertia = Mat33::diagonal({axial, across, across});
		return true;
	}
	case GeometryType::CONVEX_MESH: {
		const ConvexMeshGeometry& c = g.convex_mesh();
		c.convex_mesh->compute_mass_properties(c.scale.to_mat33(), volume, center, inertia);
		return volume > 0;
	}
	// Volume and inertia stay unwritten here, so callers must test the result before reading them.
	default: return false;
	}
}

bool compute(RigidBody& body, float density, const Vec3* mass_local_pose)
{
	float total = 0;
	Vec3 first;
	// One shape's share in the actor's frame, its inertia still about its own centre. The parts
	// are kept because the common centre is known only after all of them are summed.
	struct Part {
		float mass;
		Vec3 center;
		Mat33 inertia;
	};
	detail::KitSmallArray<Part, 4> parts;
	for (uint32_t i = 0; i < body.get_nb_shapes(); ++i) {
		const Shape& s = *body.shape_at(i);
		if (!(s.get_flags() & ShapeFlag::SIMULATION_SHAPE))
			continue;
		float volume;
		Vec3 center;
		Mat33 inertia;
		if (!shape_mass(s, volume, center, inertia))
			continue;
		// R I R^T turns the inertia from the shape's axes to the actor's; without it a rotated box
		// would count as an upright one.
		Mat33 r(s.get_local_pose().q);
		Part p{volume * density, s.get_local_pose().transform(center), r * inertia * r.get_transpose() * density};
		total += p.mass;
		first += p.center * p.mass;
		parts.push_back(p);
	}
	// Written as a negated test so that a NaN total fails too.
	if (!(total > 0) || !std::isfinite(total))
		return false;
	// Mass 1 at x = 0 and mass 3 at x = 4 balance at x = 3. A given point replaces only the
	// centre: the mass still comes from the shapes, and the inertia is taken about that point.
	Vec3 com = mass_local_pose ? *mass_local_pose : first / total;
	Mat33 sum(Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0));
	for (const Part& p : parts) {
		// Moved to the common centre of mass: m (|d|^2 E - d d^T).
		Vec3 d = p.center - com;
		float dd = d.dot(d);
		// The matrix is symmetric. For d = (0, 0, 2) and mass 3 it adds 12 about x and y and
		// nothing about z.
		Mat33 shift(Vec3(dd - d.x * d.x, -d.y * d.x, -d.z * d.x), Vec3(-d.x * d.y, dd - d.y * d.y, -d.z * d.y),
		            Vec3(-d.x * d.z, -d.y * d.z, dd - d.z * d.z));
		sum = sum + p.inertia + shift * p.mass;
	}
	// The principal axes make the mass frame: inertia = R diag R^T.
	btMatrix3x3 tensor(sum[0].x, sum[1].x, sum[2].x, sum[0].y, sum[1].y, sum[2].y, sum[0].z, sum[1].z, sum[2].z);
	btMatrix3x3 rotation;
	// Works in place: afterwards the tensor's diagonal holds the principal moments, and rotation
	// turns the principal axes into the actor's.
	tensor.diagonalize(rotation, btScalar(1e-6), 32);
	Vec3 principal(tensor[0][0], tensor[1][1], tensor[2][2]);
	btQuaternion q;
	rotation.getRotation(q);
	body.set_cmass_local_pose(Transform(com, detail::kit(q).get_normalized()));
	// Rounding can leave a moment that should be 0 slightly negative, which the body does not
	// accept, so it is raised to 0.
	body.set_mass_and_inertia(total, {std::fmax(principal.x, 0.0f), std::fmax(principal.y, 0.0f),
	                                  std::fmax(principal.z, 0.0f)});
	return true;
}

}  // namespace rigid_body_ext_internal

bool update_mass_and_inertia(RigidBody& body, float density, const Vec3* mass_local_pose)
{
	if (!std::isfinite(density) || density <= 0) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "update_mass_and_inertia: %g is not a density", density);
		return false;
	}
	return rigid_body_ext_internal::compute(body, density, mass_local_pose);
}

bool set_mass_and_update_inertia(RigidBody& body, float mass, const Vec3* mass_local_pose)
{
	if (!std::isfinite(mass) || mass <= 0) {
		KV_PHYSICS_REPORT(ErrorCode::INVALID_PARAMETER, "set_mass_and_update_inertia: %g is not a mass", mass);
		return false;
	}
	// Only the volumes matter in this pass. Volume 2 and mass 10 give density 5, and compute,
	// walking the same shapes, arrives at mass 10 again, up to rounding.
	float volume = 0;
	for (uint32_t i = 0; i < body.get_nb_shapes(); ++i) {
		const Shape& s = *body.shape_at(i);
		float v;
		Vec3 c;
		Mat33 inertia;
		if ((s.get_flags() & ShapeFlag::SIMULATION_SHAPE) && rigid_body_ext_internal::shape_mass(s, v, c, inertia))
			volume += v;
	}
	if (!(volume > 0))
		return false;
	return rigid_body_ext_internal::compute(body, mass / volume, mass_local_pose);
}

Vec3 get_velocity_at_pos(const RigidBody& body, const Vec3& position)
{
	// v + w x r, with r from the centre of mass and not the actor's origin. Spin (0, 0, 2) at a
	// point 3 along x adds (0, 6, 0).
	return body.get_linear_velocity() + body.get_angular_velocity().cross(position - body.center_of_mass_world());
}

void add_force_at_pos(RigidBody& body, const Vec3& force, const Vec3& position, ForceMode::Enum mode, bool wakeup)
{
	body.add_force(force, mode, wakeup);
	// The arm comes first in the product; swapped, the torque would turn the other way. Arm (1, 0,
	// 0) and force (0, 5, 0) give (0, 0, 5), and a force in line with the centre gives none.
	body.add_torque((position - body.center_of_mass_world()).cross(force), mode, wakeup);
}

}  // namespace platform::physics::rigid_body_ext
