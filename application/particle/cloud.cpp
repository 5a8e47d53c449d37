#include "application/particle/cloud.h"

#include "application/particle/initializers.h"
#include "application/particle/simulators.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/memory/allocator.h"

#include <cfloat>
#include <cstring>
#include <new>

namespace kelvaron {

namespace cloud_internal {

constexpr unsigned DEBUG_CROSS_COLOR = 0xFFFFFF00u;

unsigned round_up_16(size_t v) { return static_cast<unsigned>((v + 15) & ~size_t(15)); }

// The cloud's frame: its offset times the system transform.
Matrix4x4 cloud_transform(const Cloud& c, const Matrix4x4& system) { return c.resource.offset * system; }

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
	compute_aabb(c, p);
	c.n = p.n;
	c.draw_n = p.n;
}

void compute_aabb(Cloud& c, Particles& p)
{
	Vector4I lo = vector4i(FLT_MAX, FLT_MAX, FLT_MAX, 1.0f);
	Vector4I hi = vector4i(-FLT_MAX, -FLT_MAX, -FLT_MAX, 1.0f);
	if (c.resource.position_channel == particle_system_resource::NONE || p.n == 0) {
		c.min = lo;
		c.max = hi;
		return;
	}
	const Vector4I w_one = vector4i(0.0f, 0.0f, 0.0f, 1.0f);
	const Vector4I xyz = {_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))};
	for (Vector4I& pos : ParticlesVector4I(p, c.resource.position_channel)) {
		pos = {_mm_or_ps(_mm_and_ps(pos.v, xyz.v), w_one.v)};
		lo = min(lo, pos);
		hi = max(hi, pos);
	}
	const float r = c.resource.max_radius;
	const Vector4I radius = vector4i(r, r, r, 0.0f);
	c.min = subtract(lo, radius);
	c.max = add(hi, radius);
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
