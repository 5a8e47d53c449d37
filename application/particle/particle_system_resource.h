#pragma once
// The compiled particle effect ("particles"): a header, the effect's named
// variables, then one record per cloud with its operator streams and
// visualizer list. The loaded bytes are used in place by every playing
// instance; the loader checks every offset and count once so that the
// instances can trust them.

#include "foundation/collection/id_string.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector3.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelvaron {

class Allocator;
class InputArchive;
class RenderResourceContext;

struct ParticleSystemResource {
	unsigned version;
	float life_time;
	unsigned use_random_seed;
	unsigned casts_shadows;
	unsigned disable_culling;
	unsigned num_variables;
	unsigned num_clouds;
};

// The layout of one particle: channel c takes size[c] bytes.
struct Channels {
	static constexpr unsigned MAX_CHANNELS = 16;
	unsigned n;
	unsigned total_size;
	unsigned size[MAX_CHANNELS];
};

struct CloudResource {
	unsigned capacity;
	Channels channels;
	unsigned position_channel;
	unsigned collision_plane_normal_channel;
	unsigned collision_plane_offset_channel;
	Matrix4x4 offset;
	float max_radius;
	unsigned casts_shadows;
	unsigned disable_culling;
	unsigned num_initializers;
	unsigned initializer_offset;
	unsigned num_simulators;
	unsigned simulator_offset;
	unsigned simulator_runtime_data_size;
	unsigned num_visualizers;
	unsigned visualizer_offset;
	unsigned used_bytes;
};

// One channel of the vertex record a visualizer's vertex writers produce.
struct VertexChannel {
	unsigned component;
	unsigned type;
	unsigned set;
	unsigned stream;
	uint8_t instance;
	uint8_t filler[3];
};

constexpr unsigned MAX_VERTEX_CHANNELS = 10;

struct BillboardVisualizerResource {
	unsigned material_id;
	uint8_t sort;
	uint8_t filler[3];
	unsigned num_vertex_channels;
	VertexChannel channels[MAX_VERTEX_CHANNELS];
	unsigned stride;
	unsigned num_vertex_writers;
	unsigned vertex_writers_offset;
	unsigned used_bytes;
	unsigned storage_stride;
};

struct LightVisualizerResource {
	unsigned num_vertex_channels;
	VertexChannel channels[MAX_VERTEX_CHANNELS];
	unsigned type;
	unsigned flags;
	float falloff_start;
	float falloff_end;
	float falloff_exponent;
	float spot_angle_start;
	float spot_angle_end;
	unsigned stride;
	unsigned num_vertex_writers;
	unsigned vertex_writers_offset;
	unsigned used_bytes;
	unsigned storage_stride;
};

// The ids are stored as two 32-bit halves so that the record keeps the 4-byte
// alignment of the rest of the format.
struct MeshVisualizerResource {
	unsigned unit_name[2];
	unsigned mesh_name;
	unsigned filler;
	unsigned material_name[2];
	unsigned num_vertex_channels;
	VertexChannel channels[MAX_VERTEX_CHANNELS];
	unsigned stride;
	unsigned num_vertex_writers;
	unsigned vertex_writers_offset;
	unsigned used_bytes;
	unsigned storage_stride;
};

enum VisualizerType : unsigned { BILLBOARD_VISUALIZER = 0, LIGHT_VISUALIZER = 1, MESH_VISUALIZER = 2 };

static_assert(sizeof(ParticleSystemResource) == 28);
static_assert(sizeof(Channels) == 72);
static_assert(sizeof(CloudResource) == 196 && offsetof(CloudResource, offset) == 88 &&
              offsetof(CloudResource, used_bytes) == 192);
static_assert(sizeof(VertexChannel) == 20);
static_assert(sizeof(BillboardVisualizerResource) == 232);
static_assert(sizeof(LightVisualizerResource) == 252);
static_assert(sizeof(MeshVisualizerResource) == 248);

namespace particle_system_resource {

constexpr unsigned VERSION = 45;
// Marks an optional channel or variable field that names nothing.
constexpr unsigned NONE = 0xFFFFFFFFu;
// The largest block of particles and simulator state one cloud may ask for.
constexpr uint64_t MAX_CLOUD_BYTES = 256ull << 20;

// Records lie wherever the previous one ended, so they are read by copy.
template <class T>
T read(const void* p)
{
	T v;
	memcpy(static_cast<void*>(&v), p, sizeof(T));
	return v;
}

// Bytes of a vertex channel of each type code; the check refuses codes past the table.
constexpr unsigned NUM_VERTEX_CHANNEL_TYPES = 18;
constexpr unsigned VERTEX_CHANNEL_SIZES[NUM_VERTEX_CHANNEL_TYPES] = {4, 8, 12, 16, 4, 2, 4, 6, 8,
                                                                     4, 8, 12, 16, 4, 2, 4, 6, 8};
// The vertex components visualizers read back, and the texture coordinate
// set that carries a size.
enum VertexComponentCode : unsigned { VC_POSITION = 0, VC_TANGENT = 2, VC_BINORMAL = 3, VC_TEXCOORD = 4, VC_COLOR = 5 };
constexpr unsigned SIZE_TEXCOORD_SET = 7;

// The record at a stream's cursor, which moves past it.
template <class R>
R take(const char*& cursor)
{
	const R r = read<R>(cursor);
	cursor += sizeof(R);
	return r;
}

inline const char* variable_names(const ParticleSystemResource& r) { return reinterpret_cast<const char*>(&r) + 28; }
inline const char* variable_values(const ParticleSystemResource& r) { return variable_names(r) + 4 * r.num_variables; }
inline const char* first_cloud(const ParticleSystemResource& r) { return variable_names(r) + 16 * r.num_variables; }

// Null when `size` bytes at `data` are an effect the instances can play
// safely, otherwise what is wrong. A version other than VERSION, and a kind
// id past its family's table, pass: the instances stop on those with the
// engine's assertions. So does a visualizer type that is not known, which
// ends its cloud's list.
const char* check(const void* data, uint64_t size);

// The bytes as one 16-byte aligned block, checked; a refused effect is an
// error and loads as an effect of no variables and no clouds.
void* load(void* user_data, const IdString64& name, InputArchive& archive, Allocator& allocator,
           RenderResourceContext* rrc);
void destroy(void* user_data, void* resource, Allocator& allocator, RenderResourceContext* rrc);

}  // namespace particle_system_resource

}  // namespace kelvaron
