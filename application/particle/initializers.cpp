/*
 * Fills the channels of freshly emitted particles with their starting values. The dispatcher at
 * the end reads a type id from the resource stream and looks up the matching function in a table.
 * That function takes its own record from the stream and writes only the newest d.n slots, so the
 * particle count must already include them. Kinds run in stream order and share the particle
 * block: a copy, or a velocity worked out from positions, sees what earlier ones wrote. They also
 * share one random generator, so the number and order of draws are part of how an effect looks.
 */
#include "application/particle/initializers.h"

#include "application/particle/operator_records.h"
#include "application/particle/vector_program_run.h"
#include "foundation/error/error.h"

#include <cmath>
#include <cstring>

namespace kelvaron {
namespace particle_initializers {

namespace initializers_internal {

using particle_system_resource::read;
using particle_system_resource::take;
namespace records = particle_operator_records;


// New particles sit at the end of the live ones: with 10 live and 3 of them new this gives 7, and
// slots 7, 8 and 9 are filled. The count must not be below d.n, or the unsigned difference wraps.
unsigned first_new(const InitializeData& d) { return d.particles.n - d.n; }

}  // namespace initializers_internal

using namespace initializers_internal;

// The conversion to float rounds, so the top end is reachable: 0xFFFFFFFF becomes 2^32 and the
// result is exactly 1.0.
float unit_draw(Random& random) { return static_cast<float>(random.next()) * 0x1p-32f; }

// Takes exactly one draw even when a equals b, so changing a range does not shift the draws that
// follow. With a = 2 and b = 6, a unit draw of 0.25 gives 3.
float range_draw(Random& random, float a, float b) { return a + (b - a) * unit_draw(random); }

// Both ends are included: for a = 1 and b = 3 the span is 3, and r = 0.5 gives floor(1 + 1.5) = 2.
// Worked in double, r stays below 1, so b + 1 is not reached as it could be with unit_draw.
int whole_number_draw(Random& random, int a, int b)
{
	const double r = static_cast<double>(random.next()) * 0x1p-32;
	// Subtracted as unsigned because b - a can overflow an int when the two lie far apart.
	const uint32_t span = static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u;
	// With a above b the span wraps and the sum leaves the range of an int:
	// it is taken modulo 2^32 rather than converted out of range.
	const int64_t v = static_cast<int64_t>(std::floor(static_cast<double>(a) + static_cast<double>(span) * r));
	return static_cast<int>(static_cast<uint32_t>(v));
}

namespace zero {
// A channel is named by its byte offset per particle, so multiplying it by the capacity gives the
// start of its array. The size is the bytes one particle takes in it.
struct Resource {
	unsigned channel;
	unsigned channel_size;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	// With channel 16 and capacity 100 the array starts at byte 1600; for 4-byte values and 7
	// older particles, clearing starts at byte 1628. The casts to size_t come before the products
	// so that these are not cut to 32 bits.
	char* array = d.particles.data + size_t(r.channel) * d.particles.capacity;
	memset(array + size_t(first_new(d)) * r.channel_size, 0, size_t(r.channel_size) * d.n);
}
}  // namespace zero

namespace copy {
struct Resource {
	unsigned source;
	unsigned destination;
	unsigned channel_size;
};
// Copies what the source holds at this moment, so whatever fills the source has to come earlier in
// the stream.
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	// One offset serves both channels, so they must have the same size per particle.
	const size_t at = size_t(first_new(d)) * r.channel_size;
	const char* from = d.particles.data + size_t(r.source) * d.particles.capacity + at;
	char* to = d.particles.data + size_t(r.destination) * d.particles.capacity + at;
	// memmove rather than memcpy, since nothing here rules out that the two ranges are the same or
	// overlap.
	memmove(to, from, size_t(r.channel_size) * d.n);
}
}  // namespace copy

namespace zero_velocity {
struct Resource {
	unsigned velocity_channel;
};
// Writes the velocity passed to the emission, as it stands: tm does not turn it. It is zero only
// when that velocity is.
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I v(d.particles, r.velocity_channel);
	const Vector4I value = vector4i(d.vel.x, d.vel.y, d.vel.z, 0.0f);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		v[i] = value;
}
}  // namespace zero_velocity

namespace set_float {
struct Resource {
	unsigned channel;
	float value;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesFloat f(d.particles, r.channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		f[i] = r.value;
}
}  // namespace set_float

namespace set_vector {
struct Resource {
	unsigned channel;
	Vector3 value;
};
// The value goes in unrotated, unlike the velocities drawn from a box or cone, which are turned by
// tm.
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I v(d.particles, r.channel);
	const Vector4I value = vector4i(r.value.x, r.value.y, r.value.z, 0.0f);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		v[i] = value;
}
}  // namespace set_vector

namespace random_float {
struct Resource {
	unsigned channel;
	float min;
	float max;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesFloat f(d.particles, r.channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		f[i] = range_draw(d.random, r.min, r.max);
}
}  // namespace random_float

namespace random_int {
struct Resource {
	unsigned channel;
	int min;
	int max;
};
// The whole number is stored as a float, exact up to 2^24 in size. A range of 0 to 3 gives 0, 1, 2
// and 3, each from a quarter of the draws.
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesFloat f(d.particles, r.channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		f[i] = static_cast<float>(whole_number_draw(d.random, r.min, r.max));
}
}  // namespace random_int

namespace vector_language_program {
// Takes no record itself: the stream goes to the program runner as it is. The program sees tm as
// four vectors, its three axes and its translation, under these names.
void initialize(InitializeData& d)
{
	const Matrix4x4& tm = d.tm;
	const vector_program_run::Global globals[] = {
	    {IdString32("tm_x"), vector4(tm.v[0], tm.v[1], tm.v[2], 0.0f)},
	    {IdString32("tm_y"), vector4(tm.v[4], tm.v[5], tm.v[6], 0.0f)},
	    {IdString32("tm_z"), vector4(tm.v[8], tm.v[9], tm.v[10], 0.0f)},
	    {IdString32("tm_t"), vector4(tm.v[12], tm.v[13], tm.v[14], 0.0f)},
	};
	// The last argument is the number of entries in globals and must change with the list.
	vector_program_run::run(d.resource_stream, d.particles, first_new(d), d.n, globals, 4);
}
}  // namespace vector_language_program


namespace initializers_internal {

constexpr float PI = 3.14159274f;
constexpr float TWO_PI = 6.28318548f;

// Draws below a count, uniform over 0 .. count - 1.
unsigned index_draw(Random& random, unsigned count)
{
	// Computed in double so that the greatest draw stays below count; a float would round it up to
	// count itself. With count = 5, a draw of 0x80000000 gives 2.5, hence 2. A count of 0 also
	// gives 0, which indexes nothing, so callers return before drawing.
	return static_cast<unsigned>(static_cast<double>(count) * static_cast<double>(random.next()) * 0x1p-32);
}

// Each draw has its own statement to fix the order x, y, z. As arguments of one function call,
// their order would be left to the compiler.
Vector3 box_draw(Random& random, const Vector3& lo, const Vector3& hi)
{
	const float x = range_draw(random, lo.x, hi.x);
	const float y = range_draw(random, lo.y, hi.y);
	const float z = range_draw(random, lo.z, hi.z);
	return {x, y, z};
}

Vector3 rotate(const Matrix4x4& m, const Vector3& v) { return transform_without_translation(m, v); }

// Used for positions and directions alike; w is 0 in both.
Vector4I point(const Vector3& v) { return vector4i(v.x, v.y, v.z, 0.0f); }

// theta is measured from the z axis and phi around it from x: theta = PI/2 and phi = 0 give (1, 0,
// 0). A negative theta flips x and y but keeps z.
Vector3 spherical(float theta, float phi)
{
	const float s = std::sin(theta);
	return {s * std::cos(phi), s * std::sin(phi), std::cos(theta)};
}

// Two unit vectors perpendicular to a and to each other; with a of unit
// length, (e1, e2, a) is right-handed.
void perpendicular_frame(const Vector3& a, Vector3& e1, Vector3& e2)
{
	// The choice keeps u well away from zero length for a unit a. For a = (0, 0, 1) the first form
	// would vanish, so the second is taken: u = (0, 1, 0), giving e1 = (0, 1, 0) and e2 = (-1, 0,
	// 0).
	const double az = a.z;
	const Vector3 u = (-0.5 < az && az < 0.5) ? Vector3{-a.y, a.x, 0.0f} : Vector3{0.0f, a.z, -a.y};
	// Both forms of u are perpendicular to a already; the subtraction removes only what rounding
	// may leave.
	e1 = normalize(u - a * dot(u, a));
	e2 = cross(a, e1);
}

// A point near a surface: pushed up to r along it from the spawn point and
// lifted h along its normal. The five draws come in this order.
struct SurfaceDraw {
	float r, h, theta, phi;
	unsigned i;
};
// count must be at least 1, since the index drawn is used to read a spawn point.
SurfaceDraw surface_draw(Random& random, float r_min, float r_max, float h_min, float h_max, unsigned count)
{
	SurfaceDraw s;
	s.r = range_draw(random, r_min, r_max);
	s.h = range_draw(random, h_min, h_max);
	s.theta = range_draw(random, -PI, PI);
	s.phi = range_draw(random, 0.0f, TWO_PI);
	s.i = index_draw(random, count);
	return s;
}
// The normal must be of unit length for the projection to flatten the offset. With r = 2,
// direction (0.6, 0, 0.8) and normal (0, 0, 1), the offset (1.2, 0, 1.6) becomes (1.2, 0, 0); h =
// 0.5 then gives sp + (1.2, 0, 0.5).
Vector3 near_surface(const SurfaceDraw& s, const Vector3& sp, const Vector3& sn)
{
	const Vector3 o = spherical(s.theta, s.phi) * s.r;
	const Vector3 t = o - sn * dot(o, sn);
	return sp + t + sn * s.h;
}

Matrix4x4 read_matrix(const char* at) { return read<Matrix4x4>(at); }

}  // namespace initializers_internal

namespace velocity_cone {
struct Resource {
	unsigned velocity_channel;
	float velocity_min;
	float velocity_max;
	float theta_min;
	float theta_max;
	Vector3 axis;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	Vector3 e1, e2;
	// The frame is built once, in the space before tm, and shared by all the new particles. The
	// axis must be of unit length, or the drawn speed is scaled along with it.
	perpendicular_frame(r.axis, e1, e2);
	ParticlesVector4I v(d.particles, r.velocity_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i) {
		const float s = range_draw(d.random, r.velocity_min, r.velocity_max);
		const float theta = range_draw(d.random, r.theta_min, r.theta_max);
		const float phi = range_draw(d.random, 0.0f, TWO_PI);
		// Splits the speed into a part across the axis and one along it: s = 10 at theta = 30
		// degrees gives 5 across and about 8.66 along.
		const float across = s * std::sin(theta);
		const Vector3 dir = e1 * (across * std::cos(phi)) + e2 * (across * std::sin(phi)) + r.axis * (s * std::cos(theta));
		// The emission's velocity is added after the rotation, because it is not relative to tm.
		v[i] = point(rotate(d.tm, dir) + d.vel);
	}
}
}  // namespace velocity_cone

namespace velocity_cylinder {
struct Resource {
	unsigned position_channel;
	unsigned velocity_channel;
	float radial_min;
	float radial_max;
	float z_min;
	float z_max;
	float angular_min;
	float angular_max;
};
// Reads the new particles' positions, so the initializer that places them has to run first. The
// cylinder's axis is the z axis of tm, through its translation.
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Matrix4x4& tm = d.tm;
	const Vector4I z = vector4i(tm.v[8], tm.v[9], tm.v[10], 0.0f);
	const Vector4I c = vector4i(tm.v[12], tm.v[13], tm.v[14], 0.0f);
	const Vector4I vel = point(d.vel);
	const ParticlesVector4I pos(d.particles, r.position_channel);
	ParticlesVector4I out(d.particles, r.velocity_channel);
	FpuUnsafeScope fpu;
	for (unsigned i = first_new(d); i < d.particles.n; ++i) {
		const Vector4I dp = subtract(pos[i], c);
		// Takes away the part along the axis, which needs z to be of unit length. With tm the
		// identity, position (3, 4, 7) leaves (3, 4, 0).
		const Vector4I radial = subtract(dp, multiply(z, get_x(dot(dp, z))));
		const float q = get_x(dot(radial, radial));
		// An exact reciprocal square root: the processors' estimates differ,
		// and one effect must play the same everywhere.
		const float k = q <= 1e-8f ? 0.0f : 1.0f / std::sqrt(q);
		// For (3, 4, 0), q is 25 and k is 0.2, so rn = (0.6, 0.8, 0) and the tangent is (-0.8,
		// 0.6, 0). Within 0.0001 of the axis k is 0, both directions vanish, and only the axial
		// speed and the emission's velocity remain.
		const Vector4I rn = multiply(radial, k);
		const Vector3 zn = vector3(z), rn3 = vector3(rn);
		const Vector3 t3 = cross(zn, rn3);
		const Vector4I tn = vector4i(t3.x, t3.y, t3.z, 0.0f);
		const float a_r = range_draw(d.random, r.radial_min, r.radial_max);
		const float a_z = range_draw(d.random, r.z_min, r.z_max);
		const float a_t = range_draw(d.random, r.angular_min, r.angular_max);
		// The angular range is used as a speed along the tangent, not multiplied by the radius, so
		// it does not grow with distance from the axis.
		out[i] = add(add(add(multiply(tn, a_t), multiply(z, a_z)), multiply(rn, a_r)), vel);
	}
}
}  // namespace velocity_cylinder

namespace velocity_box {
struct Resource {
	unsigned velocity_channel;
	Vector3 min;
	Vector3 max;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I v(d.particles, r.velocity_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		v[i] = point(rotate(d.tm, box_draw(d.random, r.min, r.max)) + d.vel);
}
}  // namespace velocity_box

namespace position_sphere {
struct Resource {
	unsigned position_channel;
	float radius_min;
	float radius_max;
};
// Only the translation of tm counts; its rotation and scale leave the sphere alone. The radius and
// angles are uniform rather than the volume, so points lie denser near the centre and the z poles.
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Vector3 centre = translation(d.tm);
	ParticlesVector4I v(d.particles, r.position_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i) {
		const float radius = range_draw(d.random, r.radius_min, r.radius_max);
		const float theta = range_draw(d.random, -PI, PI);
		const float phi = range_draw(d.random, 0.0f, TWO_PI);
		v[i] = point(centre + spherical(theta, phi) * radius);
	}
}
}  // namespace position_sphere

namespace position_box {
struct Resource {
	unsigned position_channel;
	Vector3 min;
	Vector3 max;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I v(d.particles, r.position_channel);
	// The box is given in the space of tm and turns with it, unlike the sphere.
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		v[i] = point(transform(d.tm, box_draw(d.random, r.min, r.max)));
}
}  // namespace position_box

namespace position_cylinder {
struct Resource {
	unsigned position_channel;
	float radius_min;
	float radius_max;
	float height_min;
	float height_max;
	float angle_min;
	float angle_max;
	unsigned radius_variable;
	unsigned height_variable;
	unsigned angle_variable;
};
// A variable other than NONE replaces both limits of the record, x as the low end and y as the
// high one; its index must lie within the variables. It still takes one draw, so the sequence is
// the same either way.
float draw(InitializeData& d, float lo, float hi, unsigned variable)
{
	if (variable != particle_system_resource::NONE) {
		lo = d.variables[variable].x;
		hi = d.variables[variable].y;
	}
	return range_draw(d.random, lo, hi);
}
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I v(d.particles, r.position_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i) {
		const float radius = draw(d, r.radius_min, r.radius_max, r.radius_variable);
		const float h = draw(d, r.height_min, r.height_max, r.height_variable);
		const float a = draw(d, r.angle_min, r.angle_max, r.angle_variable);
		// Angle 0 lies on the local x axis: radius 2 and height 1 there give (2, 0, 1) before tm
		// is applied.
		v[i] = point(transform(d.tm, {radius * std::cos(a), radius * std::sin(a), h}));
	}
}
}  // namespace position_cylinder

namespace position_mesh {
struct Resource {
	unsigned position_channel;
	float radius_min;
	float radius_max;
	float height_min;
	float height_max;
	unsigned num_spawn_points;
};
constexpr unsigned SPAWN_POINT_SIZE = 24;
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const char* points = d.resource_stream;
	// Moves past the points before any return, since the next initializer starts right behind
	// them.
	d.resource_stream += size_t(SPAWN_POINT_SIZE) * r.num_spawn_points;
	// The loader refuses a mesh without points; should one get here, its
	// particles keep what their slots held.
	if (r.num_spawn_points == 0)
		return;
	ParticlesVector4I v(d.particles, r.position_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i) {
		const SurfaceDraw s = surface_draw(d.random, r.radius_min, r.radius_max, r.height_min, r.height_max,
		                                   r.num_spawn_points);
		const char* at = points + size_t(SPAWN_POINT_SIZE) * s.i;
		// A spawn point is 24 bytes: its position, then its normal at byte 12.
		const Vector3 local = near_surface(s, read<Vector3>(at), read<Vector3>(at + 12));
		v[i] = point(transform(d.tm, local));
	}
}
}  // namespace position_mesh

namespace position_mesh_skinned {
struct Resource {
	unsigned position_channel;
	float radius_min;
	float radius_max;
	float height_min;
	float height_max;
	unsigned num_spawn_points;
	unsigned spawn_points_offset;
	unsigned num_skin_bones;
	unsigned skin_bone_inv_bind_matrices_offset;
	unsigned total_size;
};
// Two different indices: bone picks an inverse bind matrix from the record, node picks a matrix
// from the bones given at emission.
struct SpawnPoint {
	Vector3 p;
	Vector3 n;
	unsigned bone;
	unsigned node;
};
void initialize(InitializeData& d)
{
	const char* record = d.resource_stream;
	const Resource r = take<Resource>(d.resource_stream);
	// The size counts from the start of the record, points and matrices included. Setting the
	// stream here keeps it right for the early return too.
	d.resource_stream = record + r.total_size;
	if (r.num_spawn_points == 0)
		return;
	const char* points = record + r.spawn_points_offset;
	const char* inverse_binds = record + r.skin_bone_inv_bind_matrices_offset;
	ParticlesVector4I v(d.particles, r.position_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i) {
		// Drawn before the node is checked, so a skipped particle uses up the same draws and those
		// after it do not change.
		const SurfaceDraw s = surface_draw(d.random, r.radius_min, r.radius_max, r.height_min, r.height_max,
		                                   r.num_spawn_points);
		const SpawnPoint sp = read<SpawnPoint>(points + sizeof(SpawnPoint) * size_t(s.i));
		const Vector3 local = near_surface(s, sp.p, sp.n);
		// Without bones the mesh is placed rigidly by tm, as the unskinned kind does.
		if (!d.bones) {
			v[i] = point(transform(d.tm, local));
			continue;
		}
		// The loader checks the bones against the record; the nodes can be
		// told only from the linked graph, and a point of a node it lacks is
		// left as its slot held it.
		if (sp.node >= d.num_bones)
			continue;
		// The inverse bind matrix takes the point from the mesh into the bone's own space, and the
		// node's matrix takes it to its current pose. tm has no part in this, so the bones must
		// already carry the placement.
		const Vector3 q = transform(read_matrix(inverse_binds + sizeof(Matrix4x4) * size_t(sp.bone)), local);
		v[i] = point(transform(d.bones[sp.node], q));
	}
}
}  // namespace position_mesh_skinned

namespace normal_box {
struct Resource {
	unsigned tangent_channel;
	unsigned binormal_channel;
	Vector3 min;
	Vector3 max;
};
// The drawn normal is not stored; it is the cross product of tangent and binormal before tm turns
// them.
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I tangent(d.particles, r.tangent_channel);
	ParticlesVector4I binormal(d.particles, r.binormal_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i) {
		const Vector3 m = normalize(box_draw(d.random, r.min, r.max));
		Vector3 e1, e2;
		perpendicular_frame(m, e1, e2);
		tangent[i] = point(rotate(d.tm, e1));
		binormal[i] = point(rotate(d.tm, e2));
	}
}
}  // namespace normal_box

namespace tangent_box {
struct Resource {
	unsigned tangent_channel;
	Vector3 min;
	Vector3 max;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I tangent(d.particles, r.tangent_channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		tangent[i] = point(rotate(d.tm, normalize(box_draw(d.random, r.min, r.max))));
}
}  // namespace tangent_box

namespace initializers_internal {

// Records are read straight from the stream by their size, so an added field or padding would
// shift whatever follows. The ten 4-byte fields of position_cylinder, for instance, must make 40.
static_assert(sizeof(zero::Resource) == 8 && sizeof(copy::Resource) == 12 && sizeof(zero_velocity::Resource) == 4 &&
              sizeof(set_float::Resource) == 8 && sizeof(set_vector::Resource) == 16 &&
              sizeof(random_float::Resource) == 12 && sizeof(random_int::Resource) == 12 &&
              sizeof(velocity_cone::Resource) == 32 && sizeof(velocity_cylinder::Resource) == 32 &&
              sizeof(velocity_box::Resource) == 28 && sizeof(position_sphere::Resource) == 12 &&
              sizeof(position_box::Resource) == 28 && sizeof(position_cylinder::Resource) == 40 &&
              sizeof(position_mesh::Resource) == 24 && sizeof(position_mesh_skinned::Resource) == 40 &&
              sizeof(position_mesh_skinned::SpawnPoint) == 32 && sizeof(normal_box::Resource) == 32 &&
              sizeof(tangent_box::Resource) == 28);

// Indexed by the type id in the stream, so each entry must stand at the position of its id. A
// missing last entry would still compile and leave a null function there.
const InitializerType types[records::NUM_INITIALIZER_KINDS] = {
    {0, zero::initialize},
    {1, random_float::initialize},
    {2, velocity_cone::initialize},
    {3, position_sphere::initialize},
    {4, position_box::initialize},
    {5, random_int::initialize},
    {6, zero_velocity::initialize},
    {7, copy::initialize},
    {8, velocity_box::initialize},
    {9, normal_box::initialize},
    {10, tangent_box::initialize},
    {11, position_cylinder::initialize},
    {12, velocity_cylinder::initialize},
    {13, position_mesh::initialize},
    {14, position_mesh_skinned::initialize},
    {15, set_float::initialize},
    {16, set_vector::initialize},
    {17, vector_language_program::initialize},
};

}  // namespace initializers_internal

// n is how many particles were just added; particles.n must include them before the call. On false
// the stream has passed the id but not its record, whose length is unknown, so nothing after it
// can be read.
bool initialize(const char*& resource_stream, Particles& particles, unsigned n, const Matrix4x4& tm, const Vector3& vel,
                Random& random, const Matrix4x4* bones, unsigned num_bones, Array<Vector3>& variables)
{
	const unsigned type_id = read<unsigned>(resource_stream);
	resource_stream += 4;
	// Built after the id is stepped over, so that the initializer's record is the next thing in
	// the stream.
	InitializeData data(resource_stream, particles, n, tm, vel, random, bones, num_bones, variables.begin());
	if (type_id >= records::NUM_INITIALIZER_KINDS) {
		KV_ASSERT_TEXT(false, "type.id == type_id", "");
		return false;
	}
	const InitializerType& type = types[type_id];
	KV_ASSERT_TEXT(type.id == type_id, "type.id == type_id", "");
	type.initialize(data);
	return true;
}

}  // namespace particle_initializers
}  // namespace kelvaron
