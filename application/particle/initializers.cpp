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


unsigned first_new(const InitializeData& d) { return d.particles.n - d.n; }

// Kinds whose operators the engine does not have yet: their records are
// stepped over and the particles keep what their slots held.
template <unsigned ID>
void step_over(InitializeData& d)
{
	const char* record = d.resource_stream;
	unsigned size = records::initializer_kinds[ID].record_size;
	if (ID == records::INITIALIZER_POSITION_MESH)
		size += 24 * read<unsigned>(record + 20);
	if (ID == records::INITIALIZER_POSITION_MESH_SKINNED)
		size = read<unsigned>(record + 36);
	d.resource_stream += size;
}

}  // namespace initializers_internal

using namespace initializers_internal;

float unit_draw(Random& random) { return static_cast<float>(random.next()) * 0x1p-32f; }

float range_draw(Random& random, float a, float b) { return a + (b - a) * unit_draw(random); }

int whole_number_draw(Random& random, int a, int b)
{
	const double r = static_cast<double>(random.next()) * 0x1p-32;
	const uint32_t span = static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u;
	// With a above b the span wraps and the sum leaves the range of an int:
	// it is taken modulo 2^32 rather than converted out of range.
	const int64_t v = static_cast<int64_t>(std::floor(static_cast<double>(a) + static_cast<double>(span) * r));
	return static_cast<int>(static_cast<uint32_t>(v));
}

namespace zero {
struct Resource {
	unsigned channel;
	unsigned channel_size;
};
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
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
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	const size_t at = size_t(first_new(d)) * r.channel_size;
	const char* from = d.particles.data + size_t(r.source) * d.particles.capacity + at;
	char* to = d.particles.data + size_t(r.destination) * d.particles.capacity + at;
	memmove(to, from, size_t(r.channel_size) * d.n);
}
}  // namespace copy

namespace zero_velocity {
struct Resource {
	unsigned velocity_channel;
};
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
void initialize(InitializeData& d)
{
	const Resource r = take<Resource>(d.resource_stream);
	ParticlesFloat f(d.particles, r.channel);
	for (unsigned i = first_new(d); i < d.particles.n; ++i)
		f[i] = static_cast<float>(whole_number_draw(d.random, r.min, r.max));
}
}  // namespace random_int

namespace vector_language_program {
void initialize(InitializeData& d)
{
	const Matrix4x4& tm = d.tm;
	const vector_program_run::Global globals[] = {
	    {IdString32("tm_x"), vector4(tm.v[0], tm.v[1], tm.v[2], 0.0f)},
	    {IdString32("tm_y"), vector4(tm.v[4], tm.v[5], tm.v[6], 0.0f)},
	    {IdString32("tm_z"), vector4(tm.v[8], tm.v[9], tm.v[10], 0.0f)},
	    {IdString32("tm_t"), vector4(tm.v[12], tm.v[13], tm.v[14], 0.0f)},
	};
	vector_program_run::run(d.resource_stream, d.particles, first_new(d), d.n, globals, 4);
}
}  // namespace vector_language_program

namespace initializers_internal {

static_assert(sizeof(zero::Resource) == 8 && sizeof(copy::Resource) == 12 && sizeof(zero_velocity::Resource) == 4 &&
              sizeof(set_float::Resource) == 8 && sizeof(set_vector::Resource) == 16 &&
              sizeof(random_float::Resource) == 12 && sizeof(random_int::Resource) == 12);

const InitializerType types[records::NUM_INITIALIZER_KINDS] = {
    {0, zero::initialize},
    {1, random_float::initialize},
    {2, step_over<2>},  // velocity_cone
    {3, step_over<3>},  // position_sphere
    {4, step_over<4>},  // position_box
    {5, random_int::initialize},
    {6, zero_velocity::initialize},
    {7, copy::initialize},
    {8, step_over<8>},    // velocity_box
    {9, step_over<9>},    // normal_box
    {10, step_over<10>},  // tangent_box
    {11, step_over<11>},  // position_cylinder
    {12, step_over<12>},  // velocity_cylinder
    {13, step_over<13>},  // position_mesh
    {14, step_over<14>},  // position_mesh_skinned
    {15, set_float::initialize},
    {16, set_vector::initialize},
    {17, vector_language_program::initialize},
};

}  // namespace initializers_internal

bool initialize(const char*& resource_stream, Particles& particles, unsigned n, const Matrix4x4& tm, const Vector3& vel,
                Random& random, const Matrix4x4* bones, Array<Vector3>& variables)
{
	const unsigned type_id = read<unsigned>(resource_stream);
	resource_stream += 4;
	InitializeData data(resource_stream, particles, n, tm, vel, random, bones, variables.begin());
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
