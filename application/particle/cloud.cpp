#include "application/particle/cloud.h"

#include "application/particle/initializers.h"
#include "application/particle/operator_records.h"
#include "application/particle/simulators.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/math/vector3.h"
#include "foundation/memory/allocator.h"

#include <cfloat>
#include <cstddef>
#include <cstring>
#include <new>
#include <xmmintrin.h>

namespace kelvaron {

namespace cloud_internal {

constexpr unsigned DEBUG_CROSS_COLOR = 0xFFFFFF00u;

unsigned round_up_16(size_t v) { return static_cast<unsigned>((v + 15) & ~size_t(15)); }

// The cloud's frame: its offset times the system transform.
Matrix4x4 cloud_transform(const Cloud& c, const Matrix4x4& system) { return c.resource.offset * system; }

using particle_system_resource::read;

// Where a visualizer record's vertex writers lie, and the record's bytes;
// false for a type the system does not make a visualizer of.
bool writers_of(unsigned type, const char* record, unsigned& at, unsigned& count, unsigned& used)
{
	switch (type) {
	case BILLBOARD_VISUALIZER:
		at = read<unsigned>(record + offsetof(BillboardVisualizerResource, vertex_writers_offset));
		count = read<unsigned>(record + offsetof(BillboardVisualizerResource, num_vertex_writers));
		used = read<unsigned>(record + offsetof(BillboardVisualizerResource, used_bytes));
		return true;
	case LIGHT_VISUALIZER:
		at = read<unsigned>(record + offsetof(LightVisualizerResource, vertex_writers_offset));
		count = read<unsigned>(record + offsetof(LightVisualizerResource, num_vertex_writers));
		used = read<unsigned>(record + offsetof(LightVisualizerResource, used_bytes));
		return true;
	case MESH_VISUALIZER:
		at = read<unsigned>(record + offsetof(MeshVisualizerResource, vertex_writers_offset));
		count = read<unsigned>(record + offsetof(MeshVisualizerResource, num_vertex_writers));
		used = read<unsigned>(record + offsetof(MeshVisualizerResource, used_bytes));
		return true;
	default:
		return false;
	}
}

void check_channel(Cloud& c, unsigned channel)
{
	if (channel == particle_system_resource::NONE || channel == c.resource.position_channel)
		return;
	for (unsigned i = 0; i < c.num_checked_channels; ++i)
		if (c.checked_channels[i] == channel)
			return;
	if (c.num_checked_channels < Channels::MAX_CHANNELS)
		c.checked_channels[c.num_checked_channels++] = channel;
}

// The vectors besides the position whose squared lengths an engine check
// meets once the writers have drawn them: the velocity a frame is turned to
// face, and whatever a mesh visualizer's writers read (its instances are
// sorted by the depth of what they put in their position). Walked as the
// system walks the visualizers when it makes them; the loader has checked
// that each channel lies in the layout.
void find_checked_channels(Cloud& c)
{
	namespace records = particle_operator_records;
	const char* v = c.record + c.resource.visualizer_offset;
	for (unsigned k = 0; k < c.resource.num_visualizers; ++k) {
		const unsigned type = read<unsigned>(v);
		const char* record = v + 4;
		unsigned at = 0, count = 0, used = 0;
		if (!writers_of(type, record, at, count, used))
			return;
		const char* w = record + at;
		for (unsigned i = 0; i < count; ++i) {
			const unsigned id = read<unsigned>(w);
			if (id >= records::NUM_VERTEX_WRITER_KINDS)
				break;
			const records::Kind& kind = records::vertex_writer_kinds[id];
			const bool checked = type == MESH_VISUALIZER || id == records::VERTEX_WRITER_ROTATION_FACE_VELOCITY;
			for (const records::Field& f : kind.fields) {
				if (f.role == records::END)
					break;
				if (checked && (f.role == records::VECTOR_CHANNEL || f.role == records::OPTIONAL_VECTOR_CHANNEL))
					check_channel(c, read<unsigned>(w + 4 + f.offset));
			}
			w += 4 + kind.record_size;
		}
		v += 4 + used;
	}
}

// Whether the writers can take the vector: they take lengths and directions
// of positions and velocities in single precision, and past sqrt(FLT_MAX)
// (or for a component that is not finite) the squared length is infinite or
// NaN, and a direction comes out as zeros or NaN: the frame a writer builds
// from it is no frame, and the engine stops on it.
bool drawable(const Vector4I& v)
{
	const Vector3 xyz = vector3(v);
	return length_squared(xyz) <= FLT_MAX;
}

// Whether every vector whose components are at most these sizes is one the
// writers can take, none of them having been NaN: the squared length of
// the largest sizes bounds each vector's, as the writers add it up.
bool all_within(__m128 largest, __m128 nan)
{
	return _mm_movemask_ps(nan) == 0 && drawable(Vector4I{largest});
}

// Whether the writers can take each of the n vectors: one pass that only
// keeps the largest size of each component.
bool all_drawable(const Vector4I* v, unsigned n)
{
	const __m128 sign = _mm_set1_ps(-0.0f);
	__m128 largest = _mm_setzero_ps(), nan = _mm_setzero_ps();
	for (unsigned i = 0; i < n; ++i) {
		largest = _mm_max_ps(largest, _mm_andnot_ps(sign, v[i].v));
		nan = _mm_or_ps(nan, _mm_cmpunord_ps(v[i].v, v[i].v));
	}
	return all_within(largest, nan);
}

// Kills, by moving the last particle into its place, every particle whose
// vector in the channel the writers cannot take; the walk goes on at the
// place of a killed one, which the last one took.
void kill_undrawable(Particles& p, unsigned channel)
{
	const Vector4I* v = ParticlesVector4I(p, channel).begin();
	for (unsigned i = 0; i < p.n;) {
		if (drawable(v[i]))
			++i;
		else
			particles::kill(p, i);
	}
}

// The same for each checked channel: a later channel's kills move only
// particles that passed the channels before it.
void kill_undrawable(Cloud& c, Particles& p)
{
	for (unsigned k = 0; k < c.num_checked_channels; ++k)
		if (!all_drawable(ParticlesVector4I(p, c.checked_channels[k]).begin(), p.n))
			kill_undrawable(p, c.checked_channels[k]);
}

}  // namespace cloud_internal

using namespace cloud_internal;

namespace cloud {

Cloud* make(Allocator& a, const char* record)
{
	const CloudResource r = particle_system_resource::read<CloudResource>(record);
	const unsigned particle_offset = round_up_16(sizeof(Cloud));
	const size_t block = size_t(r.capacity) * r.channels.total_size;
	// The state area starts 16-byte aligned, so that state laid out by offset
	// (a collision grid's) is aligned at the same offsets in every cloud.
	const unsigned state_offset = round_up_16(particle_offset + block);
	const size_t total = state_offset + size_t(r.simulator_runtime_data_size);
	void* p = a.allocate(total, 16);
	memset(p, 0, total);
	Cloud* c = new (p) Cloud();
	c->resource = r;
	c->record = record;
	c->n = 0;
	c->draw_n = 0;
	c->particle_data_offset = particle_offset;
	c->simulator_data_offset = state_offset;
	c->min = vector4i(0.0f, 0.0f, 0.0f, 1.0f);
	c->max = vector4i(0.0f, 0.0f, 0.0f, 1.0f);
	find_checked_channels(*c);
	return c;
}

void destroy(Allocator& a, Cloud* c)
{
	if (!c)
		return;
	c->~Cloud();
	a.deallocate(c);
}

void emit(Cloud& c, const Matrix4x4& tm_in, const Vector3& pos, const Vector3& vel, unsigned n, Random& random,
          const Matrix4x4* bones, unsigned num_bones, Array<Vector3>& variables)
{
	Matrix4x4 tm = cloud_transform(c, tm_in);
	set_translation(tm, pos);
	const unsigned max_emit = c.resource.capacity - c.n;
	const unsigned count = n < max_emit ? n : max_emit;
	c.n += count;
	Particles p(c, c.n);
	const char* cursor = c.record + c.resource.initializer_offset;
	for (unsigned i = 0; i < c.resource.num_initializers; ++i)
		if (!particle_initializers::initialize(cursor, p, count, tm, vel, random, bones, num_bones, variables))
			break;
}

void simulate(Cloud& c, unsigned cloud_index, float dt, float system_relative_t, float t, const Matrix4x4& tm_in,
              const Vector3& velocity, Array<char>& events, Array<Vector3>& variables, Random& random,
              const CollisionCache& collision_cache)
{
	Particles p(c, c.n);
	// Only simulators read the cloud's frame: a cloud without any skips the product.
	if (c.resource.num_simulators != 0) {
		const Matrix4x4 tm = cloud_transform(c, tm_in);
		const char* cursor = c.record + c.resource.simulator_offset;
		char* state = simulator_data(c);
		for (unsigned i = 0; i < c.resource.num_simulators; ++i)
			if (!particle_simulators::simulate(cloud_index, cursor, state, p, dt, system_relative_t, t, tm, velocity,
			                                   events, variables, random, collision_cache))
				break;
	}
	// Values a script gives (variables, an effect's scale) are finite, yet the
	// simulators multiply them with the effect's own and add them up frame by
	// frame: what comes out is checked here, before anything draws it.
	kill_undrawable(c, p);
	if (!compute_aabb(c, p)) {
		kill_undrawable(p, c.resource.position_channel);
		compute_aabb(c, p);
	}
	c.n = p.n;
	c.draw_n = p.n;
}

bool compute_aabb(Cloud& c, Particles& p)
{
	Vector4I lo = vector4i(FLT_MAX, FLT_MAX, FLT_MAX, 1.0f);
	Vector4I hi = vector4i(-FLT_MAX, -FLT_MAX, -FLT_MAX, 1.0f);
	if (c.resource.position_channel == particle_system_resource::NONE || p.n == 0) {
		c.min = lo;
		c.max = hi;
		return true;
	}
	const Vector4I w_one = vector4i(0.0f, 0.0f, 0.0f, 1.0f);
	const Vector4I xyz = {_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))};
	// The box's corners bound every component's size, but a NaN may slip
	// past the minimum and maximum: whether one came is kept beside.
	__m128 nan = _mm_setzero_ps();
	for (Vector4I& pos : ParticlesVector4I(p, c.resource.position_channel)) {
		pos = {_mm_or_ps(_mm_and_ps(pos.v, xyz.v), w_one.v)};
		lo = min(lo, pos);
		hi = max(hi, pos);
		nan = _mm_or_ps(nan, _mm_cmpunord_ps(pos.v, pos.v));
	}
	const float r = c.resource.max_radius;
	const Vector4I radius = vector4i(r, r, r, 0.0f);
	c.min = subtract(lo, radius);
	c.max = add(hi, radius);
	const __m128 sign = _mm_set1_ps(-0.0f);
	return all_within(_mm_max_ps(_mm_andnot_ps(sign, lo.v), _mm_andnot_ps(sign, hi.v)), nan);
}

void set_collision_plane(Cloud& c, unsigned i, unsigned, const Vector3& normal, float offset)
{
	const CloudResource& r = c.resource;
	if (i >= c.n || r.collision_plane_normal_channel == particle_system_resource::NONE ||
	    r.collision_plane_offset_channel == particle_system_resource::NONE)
		return;
	Particles p(c, c.n);
	ParticlesVector4I(p, r.collision_plane_normal_channel)[i] = vector4i(normal.x, normal.y, normal.z, 0.0f);
	ParticlesFloat(p, r.collision_plane_offset_channel)[i] = offset;
}

void set_channel(Cloud& c, unsigned channel, unsigned n, const Vector4I* values)
{
	if (uint64_t(channel) + 16 > c.resource.channels.total_size)
		return;
	Particles p(c, c.n);
	const unsigned to_copy = c.n < n ? c.n : n;
	if (to_copy)
		memcpy(static_cast<void*>(ParticlesVector4I(p, channel).begin()), values, sizeof(Vector4I) * to_copy);
}

void debug_draw(Cloud& c, LineObject& lines)
{
	// The first channel holds positions only when it is a vector channel.
	if (c.resource.channels.n == 0 || c.resource.channels.size[0] != 16)
		return;
	Particles p(c, c.draw_n);
	for (const Vector4I& pos : ParticlesVector4I(p, 0))
		line_object::xyz_cross(lines, DEBUG_CROSS_COLOR, vector3(pos), 0.1f);
}

}  // namespace cloud

}  // namespace kelvaron
