/*
 * Fills draw records from particle data by running a stream of operators, each picked from a table
 * by its kind id. write_all calls write once a record; write reads the id, bundles the cursor and
 * buffers in a WriteData and calls the kind's function, which takes its Resource off the stream
 * and so leaves the cursor at the next id. The kinds share the vertex buffer, so stream order
 * matters: distance_fade scales alphas already written, and stretch_by_velocity, uv_tile and
 * rotation_3d_from_2d read fields that earlier kinds must have filled. opacity_kill compacts the
 * records and lowers the particle count that later kinds loop over.
 */
#include "application/particle/vertex_writers.h"

#include "application/particle/particle_system_resource.h"
#include "application/story/story_curves.h"
#include "foundation/error/error.h"
#include "foundation/math/color_bytes.h"
#include "foundation/math/math.h"
#include "foundation/math/vector4i.h"

#include <cmath>
#include <cstring>

namespace kelvaron {
namespace vertex_writers {

namespace vertex_writers_internal {

using particle_system_resource::read;
using particle_system_resource::take;


// Record fields need not be aligned: channels of 2 and 6 bytes are allowed.
char* field(WriteData& d, unsigned i, unsigned offset) { return d.vertex_data + size_t(i) * d.stride + offset; }
// Storage uses the same index as the draw records but has its own stride; rotation_face_velocity
// is the kind that keeps data here.
char* stored(WriteData& d, unsigned i, unsigned offset)
{
	return d.storage_data + size_t(i) * d.storage_stride + offset;
}
// Goes through memcpy because a store through a cast float pointer would need an aligned address.
void put_float(char* p, float f) { memcpy(p, &f, 4); }
float get_float(const char* p) { return read<float>(p); }
// Writes 12 bytes and no fourth component, so the field that follows in the record is left alone.
void put_vector3(char* p, const Vector3& v) { memcpy(p, &v, 12); }
Vector3 get_vector3(const char* p) { return read<Vector3>(p); }

Vector3 xyz(const Vector4I& v) { return vector3(v); }
// Takes the first three of a row's four floats; row 2 starts at v[8].
Vector3 row(const Matrix4x4& m, unsigned r) { return {m.v[4 * r], m.v[4 * r + 1], m.v[4 * r + 2]}; }

constexpr float ONE_OVER_255 = 0.003921569f;
// The top byte of a little-endian ARGB word: 0x80FFFFFF holds its 0x80 there.
constexpr unsigned ALPHA_BYTE = 3;

// Bit 0 of a stored bool.
bool flag(uint8_t b) { return (b & 1) != 0; }

// 255 above 255, 0 below 0, otherwise the value (NaN passes through).
float clamp_byte_range(float v) { return v > 255.0f ? 255.0f : (v < 0.0f ? 0.0f : v); }

// What a particle's age over its life is at drawing time. A life of 0 gives
// infinity or NaN, which the curves and the byte packing take safely.
float relative_age(const ParticlesFloat& age, const ParticlesFloat& life, unsigned i) { return age[i] / life[i]; }

}  // namespace vertex_writers_internal

using namespace vertex_writers_internal;

namespace copy_vector3 {
struct Resource {
	unsigned source_channel;
	unsigned destination_channel;
};
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I source(d.particles, r.source_channel);
	for (unsigned i = 0; i < d.particles.n; ++i)
		put_vector3(field(d, i, r.destination_channel), xyz(source[i]));
}
}  // namespace copy_vector3

namespace write_float {
struct Resource {
	float value;
	unsigned destination_channel;
	// Counted in floats, not bytes: offset 2 on destination channel 12 writes at byte 20.
	unsigned offset;
};
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const unsigned at = r.destination_channel + 4 * r.offset;
	for (unsigned i = 0; i < d.particles.n; ++i)
		put_float(field(d, i, at), r.value);
}
}  // namespace write_float

namespace write_int {
struct Resource {
	int value;
	unsigned destination_channel;
};
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	// Stores the integer's own bits, with no conversion to float.
	for (unsigned i = 0; i < d.particles.n; ++i)
		memcpy(field(d, i, r.destination_channel), &r.value, 4);
}
}  // namespace write_int

namespace size {
struct Resource {
	unsigned size_input_channel;
	unsigned age_channel;
	unsigned life_channel;
	unsigned size_output_channel;
	Curve scale;
	uint8_t over_system_lifetime;
	// Spells out the padding that puts component on a 4-byte boundary, as the stream has it.
	uint8_t filler[3];
	// 0 or 1 picks one of the two output floats; a larger value writes both.
	unsigned component;
};
// Component 1 writes bytes 4 to 7 and leaves the first float as an earlier kind set it, so two
// size records can scale the two directions by different curves.
void put(const Resource& r, char* out, float v)
{
	if (r.component <= 1) {
		put_float(out + 4 * r.component, v);
	} else {
		put_float(out, v);
		put_float(out + 4, v);
	}
}

void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesFloat input(d.particles, r.size_input_channel);
	// The age and life channels are read only for a scale over the particle's life.
	if (flag(r.over_system_lifetime)) {
		// The system's time is the same for all the particles, so one curve value outside the loop
		// serves them.
		const float s = evaluate(r.scale, d.system_t);
		for (unsigned i = 0; i < d.particles.n; ++i)
			put(r, field(d, i, r.size_output_channel), input[i] * s);
		return;
	}
	ParticlesFloat age(d.particles, r.age_channel);
	ParticlesFloat life(d.particles, r.life_channel);
	// The curve is read at age over life: age 1 of life 4 reads it at 0.25.
	for (unsigned i = 0; i < d.particles.n; ++i)
		put(r, field(d, i, r.size_output_channel), input[i] * evaluate(r.scale, relative_age(age, life, i)));
}
}  // namespace size

namespace color {
struct Resource {
	unsigned age_channel;
	unsigned life_channel;
	Curve opacity;
	Vector3Curve color;
	unsigned output_channel;
	uint8_t luminance;
	uint8_t filler[3];
	unsigned luminance_channel;
};

// The opacity (through its square root, so curve values act as squared
// opacities) and the colour of every record, with the luminance channel
// when the record reads it.
template <class Put>
void write_each(WriteData& d, const Resource& r, Put put)
{
	ParticlesFloat age(d.particles, r.age_channel);
	ParticlesFloat life(d.particles, r.life_channel);
	// Null tells the put functions that the record has no luminance; luminance_channel is looked
	// at only when the flag is set.
	const float* luminance = nullptr;
	if (flag(r.luminance))
		luminance = ParticlesFloat(d.particles, r.luminance_channel).begin();
	for (unsigned i = 0; i < d.particles.n; ++i) {
		const float t = relative_age(age, life, i);
		// A curve value of 0.25 gives opacity 0.5. A negative one gives NaN, since the root is
		// taken without a clamp.
		put(field(d, i, r.output_channel), std::sqrt(evaluate(r.opacity, t)), evaluate(r.color, t),
		    luminance ? luminance + i : nullptr);
	}
}

void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	write_each(d, r, [](char* out, float opacity, Vector3 c, const float* luminance) {
		if (luminance) {
			const float l = *luminance;
			// The colour curve runs in byte units, so 200 at luminance 2 would be 400 and is held
			// at 255. Without luminance the curve's colour goes to the packing unclamped.
			c = {clamp_byte_range(c.x * l), clamp_byte_range(c.y * l), clamp_byte_range(c.z * l)};
		}
		// Opacity runs from 0 to 1 while the colour is in byte units already, so only opacity is
		// scaled here.
		const uint32_t packed = math::pack_argb(opacity * 255.0f, c.x, c.y, c.z);
		memcpy(out, &packed, 4);
	});
}
}  // namespace color

namespace hdr_color {
using Resource = color::Resource;
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	// Shares the record layout and the loop with the packed kind, but does not clamp: luminance
	// may carry a part above 1, and 255 at luminance 4 comes out as about 4.
	color::write_each(d, r, [](char* out, float opacity, Vector3 c, const float* luminance) {
		if (luminance)
			c *= *luminance;
		// Alpha comes first here, so distance_fade and opacity_kill find it at the very start of
		// the field, not at ALPHA_BYTE.
		const float argb[4] = {opacity, c.x * ONE_OVER_255, c.y * ONE_OVER_255, c.z * ONE_OVER_255};
		memcpy(out, argb, 16);
	});
}
}  // namespace hdr_color

namespace copy_float {
struct Resource {
	unsigned source_channel;
	unsigned destination_channel;
	unsigned offset;
};
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesFloat source(d.particles, r.source_channel);
	const unsigned at = r.destination_channel + 4 * r.offset;
	for (unsigned i = 0; i < d.particles.n; ++i)
		put_float(field(d, i, at), source[i]);
}
}  // namespace copy_float

namespace copy_float_and_floor {
struct Resource {
	unsigned source_channel;
	unsigned destination_channel;
};
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesFloat source(d.particles, r.source_channel);
	// Floor rounds toward minus infinity: 2.9 becomes 2 and -0.5 becomes -1.
	for (unsigned i = 0; i < d.particles.n; ++i)
		put_float(field(d, i, r.destination_channel), std::floor(source[i]));
}
}  // namespace copy_float_and_floor

namespace distance_fade {
struct Resource {
	unsigned position_channel;
	// Either output may be NONE, which skips its loop; with both set, the packed and the float
	// colour are faded alike.
	unsigned color_output_channel;
	unsigned hdr_color_output_channel;
	float near_range;
	// A length measured inward from near_range, not a depth; far_fade is likewise measured back
	// from far_range.
	float near_fade;
	float far_range;
	float far_fade;
};

// What the opacity at depth d is multiplied by: 0 outside the ranges, a ramp
// over each fade, 1 between them.
float fade(const Resource& r, float d)
{
	if (d < r.near_range || d > r.far_range)
		return 0.0f;
	// With near_range 10 and near_fade 5, depth 12 gives 2 / 5 = 0.4. A fade of 0 does not reach
	// its division, because the test above has already turned away the depths that would. Where
	// the two ramps overlap, the near one is used.
	if (d < r.near_range + r.near_fade)
		return (d - r.near_range) / r.near_fade;
	// With far_range 100 and far_fade 20, depth 95 gives 5 / 20 = 0.25.
	if (d > r.far_range - r.far_fade)
		return (r.far_range - d) / r.far_fade;
	// A NaN depth fails all the comparisons above and ends here too, which leaves the alpha as it
	// was.
	return 1.0f;
}

void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const Vector4I e = vector4i(d.camera_tm.v[12], d.camera_tm.v[13], d.camera_tm.v[14], 0.0f);
	// The fourth component is 0, so a finite w in the particle's position adds nothing to the dot
	// product below.
	const Vector4I f = vector4i(d.camera_tm.v[4], d.camera_tm.v[5], d.camera_tm.v[6], 0.0f);
	ParticlesVector4I position(d.particles, r.position_channel);
	// Depth is measured along the viewing direction, not as straight distance, so particles on one
	// plane facing the camera fade alike. Behind the camera it is negative.
	const auto depth = [&](unsigned i) {
		const Vector4I p = subtract(position[i], e);
		return get_x(p) * get_x(f) + get_y(p) * get_y(f) + get_z(p) * get_z(f) + get_w(p) * get_w(f);
	};
	if (r.color_output_channel != particle_system_resource::NONE) {
		for (unsigned i = 0; i < d.particles.n; ++i) {
			const float k = fade(r, depth(i));
			if (k == 1.0f)
				continue;
			// Scales the alpha already in the record, so the colour must be written earlier in the
			// stream: 200 at factor 0.5 becomes 100.
			uint8_t* alpha = reinterpret_cast<uint8_t*>(field(d, i, r.color_output_channel) + ALPHA_BYTE);
			*alpha = math::truncated_byte(k * float(*alpha));
		}
	}
	if (r.hdr_color_output_channel != particle_system_resource::NONE) {
		for (unsigned i = 0; i < d.particles.n; ++i) {
			const float k = fade(r, depth(i));
			if (k == 1.0f)
				continue;
			char* alpha = field(d, i, r.hdr_color_output_channel);
			// Zero is written outright because 0 times an infinite or NaN alpha is NaN, which
			// opacity_kill would not count as invisible.
			put_float(alpha, k == 0.0f ? 0.0f : k * get_float(alpha));
		}
	}
}
}  // namespace distance_fade

namespace opacity_kill {
struct Resource {
	unsigned color_output_channel;
	unsigned hdr_color_output_channel;
};

// Removes the records `dead` says are invisible, each by moving the last
// record into its place.
template <class Dead>
void remove(WriteData& d, Dead dead)
{
	// A reference to the cloud's own count, so later kinds and the caller see the lowered number.
	unsigned& n = d.particles.n;
	// The index stays put after a removal, because the record moved in has not been tested yet.
	// Alphas 5, 0, 0, 7: index 1 takes the 7 and n falls to 3, index 1 now passes, index 2 is
	// dropped without a copy, and 5, 7 remain.
	for (unsigned i = 0; i < n;) {
		if (!dead(i)) {
			++i;
			continue;
		}
		--n;
		// The last record needs no move, and memcpy must not be given overlapping ranges.
		if (i != n)
			memcpy(field(d, i, 0), field(d, n, 0), d.stride);
	}
}

// Only draw records move; particle channels and storage stay where they are. After a removal,
// index i may no longer name the same particle in both, so kinds that read channels or storage by
// index belong before this one in the stream.
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	if (r.color_output_channel != particle_system_resource::NONE)
		remove(d, [&](unsigned i) { return *field(d, i, r.color_output_channel + ALPHA_BYTE) == '\0'; });
	// A NaN alpha is not 0: the record stays.
	if (r.hdr_color_output_channel != particle_system_resource::NONE)
		remove(d, [&](unsigned i) { return get_float(field(d, i, r.hdr_color_output_channel)) == 0.0f; });
}
}  // namespace opacity_kill

namespace stretch_by_velocity {
struct Resource {
	unsigned velocity_channel;
	unsigned size_output_channel;
	float min_velocity;
	float max_velocity;
	float min_stretch;
	float max_stretch;
};
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const double span = double(r.max_velocity) - double(r.min_velocity);
	// Equal velocity bounds would divide by zero; a slope of 0 leaves the stretch at min_stretch
	// before the clamp.
	const float k = span != 0.0 ? (r.max_stretch - r.min_stretch) / (r.max_velocity - r.min_velocity) : 0.0f;
	ParticlesVector4I velocity(d.particles, r.velocity_channel);
	for (unsigned i = 0; i < d.particles.n; ++i) {
		const Vector4I& v = velocity[i];
		// All four components of the channel count toward this length.
		const float speed = std::sqrt(get_x(v) * get_x(v) + get_y(v) * get_y(v) + get_z(v) * get_z(v) +
		                              get_w(v) * get_w(v));
		// With velocities 0 to 10 and stretches 1 to 3 the slope is 0.2: speed 5 gives 2, and
		// speed 20 gives 5, which the next line cuts to 3.
		float s = (speed - r.min_velocity) * k + r.min_stretch;
		s = s > r.max_stretch ? r.max_stretch : (s < r.min_stretch ? r.min_stretch : s);
		// The second size float is scaled in place, so the size must be in the record before this
		// runs, and a second such record would stretch it again.
		char* y = field(d, i, r.size_output_channel) + 4;
		put_float(y, get_float(y) * s);
	}
}
}  // namespace stretch_by_velocity

namespace uv_tile {
struct Resource {
	unsigned size_vertex_channel;
	unsigned frame_vertex_channel;
	unsigned tile_direction;
};
constexpr unsigned TILE_X = 0;
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	for (unsigned i = 0; i < d.particles.n; ++i) {
		// Read from the draw record rather than a particle channel, so scaling and stretching done
		// earlier in the stream are taken into account.
		const char* size = field(d, i, r.size_vertex_channel);
		const float w = get_float(size), h = get_float(size + 4);
		char* frame = field(d, i, r.frame_vertex_channel);
		// A size of 4 by 2 writes 2, 1 when tiling along x and 1, 0.5 otherwise. A zero divisor
		// leaves that one value as the record had it.
		if (r.tile_direction == TILE_X) {
			if (h != 0.0f)
				put_float(frame, w / h);
			put_float(frame + 4, 1.0f);
		} else {
			put_float(frame, 1.0f);
			if (w != 0.0f)
				put_float(frame + 4, h / w);
		}
	}
}
}  // namespace uv_tile

namespace rotate_by_velocity {
struct Resource {
	unsigned velocity_channel;
	unsigned rotation_channel;
};
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	// The viewing direction in row 1 is left out, so only motion across the screen turns the
	// particle.
	const Vector3 right = row(d.camera_tm, 0);
	const Vector3 up = row(d.camera_tm, 2);
	ParticlesVector4I velocity(d.particles, r.velocity_channel);
	for (unsigned i = 0; i < d.particles.n; ++i) {
		const Vector3 v = xyz(velocity[i]);
		// The angle is 0 for motion straight up the screen, minus half pi for motion to the right
		// and plus half pi for motion to the left.
		put_float(field(d, i, r.rotation_channel), std::atan2(-dot(v, right), dot(v, up)));
	}
}
}  // namespace rotate_by_velocity

namespace rotation_align_to_velocity {
struct Resource {
	unsigned velocity_channel;
	unsigned tangent_channel;
};
// Writes the direction of motion with the speed taken out, and keeps nothing between frames.
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I velocity(d.particles, r.velocity_channel);
	for (unsigned i = 0; i < d.particles.n; ++i)
		put_vector3(field(d, i, r.tangent_channel), normalize(xyz(velocity[i])));
}
}  // namespace rotation_align_to_velocity

namespace rotation_face_velocity {
struct Resource {
	unsigned velocity_channel;
	unsigned tangent_channel;
	unsigned binormal_channel;
	float velocity_threshold_squared;
	// The two storage fields are byte offsets within a particle's storage slot, while the channels
	// above them are offsets within the draw record.
	unsigned tangent_storage;
	unsigned binormal_storage;
};

// `axis` with its part along the unit vector d taken out, normalised.
Vector3 perpendicular(const Vector3& axis, const Vector3& d) { return normalize(axis - d * dot(axis, d)); }

// Builds a frame across the velocity and starts from the tangent kept from the previous run, so a
// particle that turns a little keeps its roll instead of jumping to a new one. The frame goes to
// the record for drawing and to storage as the next run's starting point.
void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesVector4I velocity(d.particles, r.velocity_channel);
	const Vector3 x_axis = {1.0f, 0.0f, 0.0f}, y_axis = {0.0f, 1.0f, 0.0f};
	for (unsigned i = 0; i < d.particles.n; ++i) {
		char* tangent_store = stored(d, i, r.tangent_storage);
		char* binormal_store = stored(d, i, r.binormal_storage);
		const Vector3 old_tangent = get_vector3(tangent_store);
		const Vector3 v = xyz(velocity[i]);
		// A slow particle keeps its frame; so does one whose velocity passes a
		// threshold below 1e-8 but is too short to give a direction, where the
		// frame would come out without a binormal.
		if (!(length_squared(v) > r.velocity_threshold_squared) || static_cast<double>(length(v)) < 0.0001) {
			put_vector3(field(d, i, r.tangent_channel), old_tangent);
			put_vector3(field(d, i, r.binormal_channel), get_vector3(binormal_store));
			continue;
		}
		const Vector3 dir = normalize(v);
		Vector3 tangent;
		// For unit vectors this is the squared sine of the angle between them, so 0.1 means about
		// 18 degrees. A tangent closer to the direction than that leaves too little to project, as
		// does a zero one from cleared storage, and the x axis takes over. If the direction lies
		// near x as well, the y axis is sure to be far from it.
		if (length_squared(cross(dir, old_tangent)) > 0.1f)
			tangent = perpendicular(old_tangent, dir);
		else if (length_squared(cross(dir, x_axis)) > 0.1f)
			tangent = perpendicular(x_axis, dir);
		else
			tangent = perpendicular(y_axis, dir);
		// Tangent and direction are perpendicular unit vectors, so the product has unit length
		// without normalising. Direction y with tangent x gives z.
		const Vector3 binormal = cross(tangent, dir);
		// Called for its assertions; the frame is written whatever it returns.
		verify_frame(tangent, binormal);
		put_vector3(field(d, i, r.tangent_channel), tangent);
		put_vector3(tangent_store, tangent);
		put_vector3(field(d, i, r.binormal_channel), binormal);
		put_vector3(binormal_store, binormal);
	}
}
}  // namespace rotation_face_velocity

namespace rotation_3d_from_2d {
struct Resource {
	unsigned rotation_channel;
	unsigned tangent_channel;
	unsigned binormal_channel;
	// Used as given: only a unit axis makes q a unit quaternion and keeps the rotated vectors at
	// length 1.
	Vector3 rotation_axis;
};

// A quaternion with its scalar part last.
struct Q {
	float x, y, z, w;
};
// The Hamilton product, where order matters: as rotate uses it, product(a, b) turns by b first and
// then by a.
Q product(const Q& a, const Q& b)
{
	return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
	        a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// q v q*, for a pure quaternion v.
Vector3 rotate(const Q& q, const Vector3& v)
{
	// The conjugate stands in for the inverse, which holds for a unit q only. The scalar part of
	// the result is 0 apart from rounding and is dropped.
	const Q r = product(product(q, {v.x, v.y, v.z, 0.0f}), {-q.x, -q.y, -q.z, q.w});
	return {r.x, r.y, r.z};
}

void write(WriteData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	for (unsigned i = 0; i < d.particles.n; ++i) {
		// Half the angle, because q acts on both sides of the vector. An angle of pi about z gives
		// c = 0 and s = 1, and turns the tangent from +y to -y.
		const float h = get_float(field(d, i, r.rotation_channel)) * 0.5f;
		const float c = std::cos(h), s = std::sin(h);
		const Q q = {r.rotation_axis.x * s, r.rotation_axis.y * s, r.rotation_axis.z * s, c};
		put_vector3(field(d, i, r.tangent_channel), rotate(q, {0.0f, 1.0f, 0.0f}));
		put_vector3(field(d, i, r.binormal_channel), rotate(q, {1.0f, 0.0f, 0.0f}));
	}
}
}  // namespace rotation_3d_from_2d

namespace vertex_writers_internal {

// The structs are read straight from the stream's bytes, so a changed size would shift the records
// that follow. Offsets are pinned for the same reason: two 4-byte channels and an 80-byte Curve
// put color at 88.
static_assert(sizeof(copy_vector3::Resource) == 8 && sizeof(write_float::Resource) == 12 &&
              sizeof(write_int::Resource) == 8 && sizeof(size::Resource) == 104 && sizeof(color::Resource) == 260 &&
              sizeof(copy_float::Resource) == 12 && sizeof(rotate_by_velocity::Resource) == 8 &&
              sizeof(copy_float_and_floor::Resource) == 8 && sizeof(distance_fade::Resource) == 28 &&
              sizeof(opacity_kill::Resource) == 8 && sizeof(stretch_by_velocity::Resource) == 24 &&
              sizeof(rotation_face_velocity::Resource) == 24 && sizeof(rotation_align_to_velocity::Resource) == 8 &&
              sizeof(uv_tile::Resource) == 12 && sizeof(rotation_3d_from_2d::Resource) == 24);
static_assert(offsetof(size::Resource, over_system_lifetime) == 96 && offsetof(color::Resource, color) == 88 &&
              offsetof(color::Resource, output_channel) == 248 && offsetof(color::Resource, luminance) == 252);

// Indexed directly by kind id, so the entries must stay in id order; write asserts that the id
// stored in the entry matches.
const VertexWriterType types[NUM_KINDS] = {
    {0, copy_vector3::write},
    {1, write_float::write},
    {2, write_int::write},
    {3, size::write},
    {4, color::write},
    {5, copy_float::write},
    {6, rotate_by_velocity::write},
    {7, copy_float_and_floor::write},
    {8, distance_fade::write},
    {9, opacity_kill::write},
    {10, stretch_by_velocity::write},
    {11, rotation_face_velocity::write},
    {12, rotation_align_to_velocity::write},
    {13, uv_tile::write},
    {14, hdr_color::write},
    {15, rotation_3d_from_2d::write},
};

}  // namespace vertex_writers_internal

bool write(const char*& resource_stream, Particles& particles, char* vertex_data, unsigned stride, char* storage_data,
           unsigned storage_stride, float system_t, const Matrix4x4& camera_tm)
{
	const unsigned type_id = read<unsigned>(resource_stream);
	resource_stream += 4;
	// Holds the cursor by reference, so what the kind takes from the stream moves the caller's
	// cursor too.
	WriteData data(resource_stream, particles, vertex_data, stride, storage_data, storage_stride, system_t, camera_tm);
	// Checked before the table is indexed; id 16 is the first one refused. The cursor then stands
	// just after the id, since the length of an unknown record cannot be told.
	if (type_id >= NUM_KINDS) {
		KV_ASSERT_TEXT(false, "type.id == type_id", "");
		return false;
	}
	const VertexWriterType& type = types[type_id];
	KV_ASSERT_TEXT(type.id == type_id, "type.id == type_id", "");
	type.write(data);
	return true;
}

// The stream pointer is this function's own copy, which write moves from record to record; the
// caller's pointer stays at the start. The particle count may fall on the way.
void write_all(const char* stream, unsigned n, Particles& particles, char* vertex_data, unsigned stride,
               char* storage_data, unsigned storage_stride, float system_t, const Matrix4x4& camera_tm)
{
	for (unsigned i = 0; i < n; ++i)
		if (!write(stream, particles, vertex_data, stride, storage_data, storage_stride, system_t, camera_tm))
			return;
}

bool verify_frame(const Vector3& tangent, const Vector3& binormal)
{
	// All six are worked out before any is reported, so one bad frame names each check it fails. A
	// NaN component also fails the length checks, as comparisons with NaN are false.
	const bool checks[] = {
	    math::valid(tangent.x) && math::valid(tangent.y) && math::valid(tangent.z),
	    math::valid(binormal.x) && math::valid(binormal.y) && math::valid(binormal.z),
	    length(tangent) < 1.5f,
	    length(binormal) < 1.5f,
	    length(tangent) > 0.5f,
	    length(binormal) > 0.5f,
	};
	KV_ASSERT_TEXT(checks[0], "math::valid(&tangent.x, 3)", "");
	KV_ASSERT_TEXT(checks[1], "math::valid(&binormal.x, 3)", "");
	KV_ASSERT_TEXT(checks[2], "length(tangent) < 1.5f", "");
	KV_ASSERT_TEXT(checks[3], "length(binormal) < 1.5f", "");
	KV_ASSERT_TEXT(checks[4], "length(tangent) > 0.5f", "");
	KV_ASSERT_TEXT(checks[5], "length(binormal) > 0.5f", "");
	for (bool ok : checks)
		if (!ok)
			return false;
	return true;
}

}  // namespace vertex_writers
}  // namespace kelvaron
