#pragma once
// The "particles" resource (version 45): a 28-byte header, the variables'
// names then their initial values, then one 196-byte cloud record per cloud
// followed by its initializer and simulator streams and its visualizer list.
// Operator records are a u32 kind id and the kind's fields; the writer knows
// which kinds keep simulator state so that it sizes each cloud's state area.

#include "tools/datagen/bytes.h"

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace datagen {

constexpr uint32_t PARTICLE_NONE = 0xFFFFFFFFu;

// One 32-bit field of an operator record: an unsigned, a signed or a float.
struct ParticleWord {
	ParticleWord(uint32_t u) : bits(u) {}
	ParticleWord(int i) : bits(static_cast<uint32_t>(i)) {}
	ParticleWord(float f);
	uint32_t bits;
};

using ParticleWords = std::vector<ParticleWord>;

// A kind id followed by its fields, and any trailing bytes.
Bytes particle_operator(uint32_t kind, const ParticleWords& fields, const Bytes& trailing = {});
// A ten-key curve: key times 0, 1/9 .. 1 and these ten values.
ParticleWords particle_curve(std::initializer_list<float> values);
ParticleWords particle_flat_curve(float value);
// A ten-key curve of vectors (as the colour writers read): key times 0, 1/9
// .. 1 and these values, the last one repeated to fill the ten.
ParticleWords particle_vector3_curve(const std::vector<std::array<float, 3>>& values);
// The fields of a colour writer, packed (kind 4) or HDR (kind 14): the age and
// life channels it reads, its opacity and colour curves, the record offset it
// writes at and the channel whose value scales the colour, which it reads
// unless that is PARTICLE_NONE.
ParticleWords particle_color_fields(uint32_t age_channel, uint32_t life_channel, const ParticleWords& opacity,
                                    const ParticleWords& color, uint32_t output, uint32_t luminance_channel);
// A vector-language kind (initializer 17, simulator 26): its channel offsets
// and the program resource's bytes.
Bytes particle_vector_program(uint32_t kind, const std::vector<uint32_t>& channels, const std::vector<char>& program);

struct ParticleChannel {
	std::string name;
	uint32_t size;
};

// Channels are stored with every 16-byte channel first, so that each vector
// channel's offset times any capacity is a multiple of 16; the rest keep
// their order.
struct ParticleLayout {
	explicit ParticleLayout(const std::vector<ParticleChannel>& channels);
	// The channel offset of the named channel; PARTICLE_NONE for an unknown name.
	uint32_t operator[](const std::string& name) const;
	std::vector<ParticleChannel> ordered;
	std::vector<uint32_t> offsets;
	uint32_t total_size = 0;
};

struct VertexChannelRecord {
	uint32_t component;
	uint32_t type;
	uint32_t set = 0;
	uint32_t stream = 0;
	uint8_t instance = 0;
};

// The light a light visualizer's records start from.
struct ParticleLightDesc {
	uint32_t type = 0;  // omni
	uint32_t flags = 0;
	float falloff_start = 0.0f;
	float falloff_end = 1.0f;
	float falloff_exponent = 1.0f;
	float spot_angle_start = 0.0f;
	float spot_angle_end = 0.0f;
};

// A visualizer entry: the type word, the record and its vertex writer
// records; `storage_stride` bytes of writer state per particle.
Bytes billboard_visualizer(const std::vector<VertexChannelRecord>& channels, uint32_t material_id = 0,
                           bool sort = false, const std::vector<Bytes>& vertex_writers = {},
                           uint32_t storage_stride = 0);
Bytes light_visualizer(const std::vector<VertexChannelRecord>& channels, const std::vector<Bytes>& vertex_writers = {},
                       const ParticleLightDesc& light = {}, uint32_t storage_stride = 0);
Bytes mesh_visualizer(std::string_view unit, std::string_view mesh, std::string_view material,
                      const std::vector<VertexChannelRecord>& channels, const std::vector<Bytes>& vertex_writers = {},
                      uint32_t storage_stride = 0);
// A visualizer entry of any type word followed by `record` as it is.
Bytes raw_visualizer(uint32_t type, const Bytes& record);

struct ParticleCloudDesc {
	uint32_t capacity = 16;
	std::vector<ParticleChannel> channels;
	// Channel names; empty for none.
	std::string position_channel;
	std::string collision_plane_normal_channel;
	std::string collision_plane_offset_channel;
	float offset[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	float max_radius = 0.0f;
	uint32_t casts_shadows = 0;
	uint32_t disable_culling = 0;
	std::vector<Bytes> initializers;
	std::vector<Bytes> simulators;
	std::vector<Bytes> visualizers;
	// PARTICLE_NONE: the sum of the state the simulators take.
	uint32_t simulator_runtime_data_size = PARTICLE_NONE;
	// Added to the record's used bytes (fault injection).
	int32_t used_bytes_delta = 0;

	ParticleLayout layout() const { return ParticleLayout(channels); }
};

struct ParticleVariable {
	std::string name;
	float value[3];
};

struct ParticleEffectDesc {
	uint32_t version = 45;
	float life_time = 1.0f;
	uint32_t use_random_seed = 0;
	uint32_t casts_shadows = 0;
	uint32_t disable_culling = 0;
	std::vector<ParticleVariable> variables;
	std::vector<ParticleCloudDesc> clouds;
};

// The state bytes a simulator record takes, read from its kind id (and, for a
// grid collision, its cell count).
uint32_t particle_simulator_state_size(const Bytes& record);
// Where the state of the records after it starts, for a record whose state
// starts `at` bytes into the state area: a grid collision's grid record is
// aligned to 8 after its 8-byte pointer, then come its cells² heights.
uint32_t particle_simulator_state_end(const Bytes& record, uint32_t at);

Bytes particle_effect(const ParticleEffectDesc& effect);

}  // namespace datagen
