/*
 * Builds particle effect blobs from the inside out: helpers make operator fields, curves and
 * visualizer records as separate byte strings, and particle_effect packs them into clouds behind a
 * common header. A cloud's channels are ordered by ParticleLayout, whose byte offsets stand for
 * channel names in the output. Record sizes are summed before anything of the cloud is written,
 * because its fixed part holds the offsets of what follows. Simulators are also read back, by
 * their leading kind word, to work out how much runtime state they need.
 */
#include "tools/datagen/particle_effect_writer.h"

#include <cstring>

namespace datagen {

namespace particle_effect_writer_internal {

constexpr uint32_t CLOUD_RECORD_SIZE = 196;
constexpr uint32_t VERTEX_CHANNEL_SIZE = 20;
constexpr uint32_t MAX_VERTEX_CHANNELS = 10;

// A read that would pass the end gives 0, so a truncated record counts as kind 0 or as a grid
// without cells.
uint32_t u32_at(const Bytes& b, size_t at)
{
	uint32_t v = 0;
	if (at + 4 <= b.size())
		memcpy(&v, b.data() + at, 4);
	return v;
}

// Unused slots are filled too, so the table takes the same 4 + 10 * 20 = 204 bytes however many
// channels are in use. The fixed record sizes of the visualizers rely on this.
void put_vertex_channels(Bytes& out, const std::vector<VertexChannelRecord>& channels)
{
	put_u32(out, static_cast<uint32_t>(channels.size()));
	for (uint32_t i = 0; i < MAX_VERTEX_CHANNELS; ++i) {
		const VertexChannelRecord c = i < channels.size() ? channels[i] : VertexChannelRecord{0, 0};
		put_u32(out, c.component);
		put_u32(out, c.type);
		put_u32(out, c.set);
		put_u32(out, c.stream);
		put_u8(out, c.instance);
		put_u8(out, 0);
		put_u8(out, 0);
		put_u8(out, 0);
	}
}

const uint32_t vertex_type_sizes[] = {4, 8, 12, 16, 4, 2, 4, 6, 8, 4, 8, 12, 16, 4, 2, 4, 6, 8};

// Sums the sizes looked up by type: types 2, 1 and 4 give 12 + 8 + 4 = 24. A type beyond the table
// adds nothing.
uint32_t stride(const std::vector<VertexChannelRecord>& channels)
{
	uint32_t s = 0;
	for (const VertexChannelRecord& c : channels)
		s += c.type < std::size(vertex_type_sizes) ? vertex_type_sizes[c.type] : 0;
	return s;
}

// The tail every visualizer record ends with; `record_size` is the record's
// whole size, writers follow it.
void put_tail(Bytes& out, const std::vector<VertexChannelRecord>& channels, uint32_t record_size,
              const std::vector<Bytes>& writers, uint32_t storage_stride)
{
	uint32_t writer_bytes = 0;
	for (const Bytes& w : writers)
		writer_bytes += static_cast<uint32_t>(w.size());
	// Five words, 20 bytes: vertex stride, writer count, where the writers start, where they end,
	// and storage stride. With a record size of 232 and writers of 30 and 10 bytes, the start is
	// 232 and the end 272.
	put_u32(out, stride(channels));
	put_u32(out, static_cast<uint32_t>(writers.size()));
	put_u32(out, record_size);
	put_u32(out, record_size + writer_bytes);
	put_u32(out, storage_stride);
	for (const Bytes& w : writers)
		put_bytes(out, w);
}

}  // namespace particle_effect_writer_internal

using namespace particle_effect_writer_internal;

ParticleWord::ParticleWord(float f) { memcpy(&bits, &f, 4); }

// The kind word comes first in every operator, and the simulator state functions below depend on
// finding it there.
Bytes particle_operator(uint32_t kind, const ParticleWords& fields, const Bytes& trailing)
{
	Bytes b;
	put_u32(b, kind);
	for (const ParticleWord& w : fields)
		put_u32(b, w.bits);
	put_bytes(b, trailing);
	return b;
}

// Gives 20 words: ten evenly spaced positions from 0 to 1, then ten values. A short list repeats
// its last value, so {1, 0} becomes 1 followed by nine zeros; no values at all give zeros.
ParticleWords particle_curve(std::initializer_list<float> values)
{
	ParticleWords w;
	for (int i = 0; i < 10; ++i)
		w.push_back(static_cast<float>(i) / 9.0f);
	for (float v : values)
		w.push_back(v);
	while (w.size() < 20)
		w.push_back(values.size() ? *(values.end() - 1) : 0.0f);
	// Cuts a list of more than ten values; shorter ones are already at 20.
	w.resize(20, 0.0f);
	return w;
}

ParticleWords particle_flat_curve(float value)
{
	return particle_curve({value, value, value, value, value, value, value, value, value, value});
}

// The same ten positions, then ten triples, 40 words in all. Missing triples repeat the last one
// given, an empty list gives zeros, and triples past the tenth are ignored.
ParticleWords particle_vector3_curve(const std::vector<std::array<float, 3>>& values)
{
	ParticleWords w;
	for (int i = 0; i < 10; ++i)
		w.push_back(static_cast<float>(i) / 9.0f);
	for (size_t i = 0; i < 10; ++i) {
		const std::array<float, 3> v = values.empty() ? std::array<float, 3>{0, 0, 0}
		                                              : values[i < values.size() ? i : values.size() - 1];
		for (float f : v)
			w.push_back(f);
	}
	return w;
}

ParticleWords particle_color_fields(uint32_t age_channel, uint32_t life_channel, const ParticleWords& opacity,
                                    const ParticleWords& color, uint32_t output, uint32_t luminance_channel)
{
	ParticleWords w = {age_channel, life_channel};
	w.insert(w.end(), opacity.begin(), opacity.end());
	w.insert(w.end(), color.begin(), color.end());
	w.push_back(output);
	// This flag is derived from the channel after it, so the two cannot disagree.
	w.push_back(luminance_channel != PARTICLE_NONE ? 1u : 0u);
	w.push_back(luminance_channel);
	return w;
}

Bytes particle_vector_program(uint32_t kind, const std::vector<uint32_t>& channels, const std::vector<char>& program)
{
	Bytes b;
	put_u32(b, kind);
	put_u32(b, static_cast<uint32_t>(channels.size()));
	// The channel table has 16 slots whatever the count, which puts the program at byte 76 every
	// time: 4 + 4 + 64 + 4.
	for (uint32_t i = 0; i < 16; ++i)
		put_u32(b, i < channels.size() ? channels[i] : 0u);
	put_u32(b, static_cast<uint32_t>(program.size()));
	put_bytes(b, program.data(), program.size());
	return b;
}

// Channels of 16 bytes go first, so each starts at a multiple of 16; the rest follow in the given
// order. Sizes 4, 16 and 12 are laid out as 16 at offset 0, 4 at 16 and 12 at 20, with a total of
// 32.
ParticleLayout::ParticleLayout(const std::vector<ParticleChannel>& channels)
{
	for (const ParticleChannel& c : channels)
		if (c.size == 16)
			ordered.push_back(c);
	for (const ParticleChannel& c : channels)
		if (c.size != 16)
			ordered.push_back(c);
	for (const ParticleChannel& c : ordered) {
		// The running total is the offset of the next channel, so it is stored before being
		// advanced.
		offsets.push_back(total_size);
		total_size += c.size;
	}
}

// Returns the byte offset, not the index, of the first channel with that name, or PARTICLE_NONE.
uint32_t ParticleLayout::operator[](const std::string& name) const
{
	for (size_t i = 0; i < ordered.size(); ++i)
		if (ordered[i].name == name)
			return offsets[i];
	return PARTICLE_NONE;
}

Bytes billboard_visualizer(const std::vector<VertexChannelRecord>& channels, uint32_t material_id, bool sort,
                           const std::vector<Bytes>& vertex_writers, uint32_t storage_stride)
{
	Bytes b;
	put_u32(b, 0);
	put_u32(b, material_id);
	put_u8(b, sort ? 1 : 0);
	put_u8(b, 0);
	put_u8(b, 0);
	put_u8(b, 0);
	put_vertex_channels(b, channels);
	// The size leaves out the leading type word: 8 bytes of material and sort flag, 204 of
	// channels and 20 of tail make 232. Adding a field above means changing this number.
	put_tail(b, channels, 232, vertex_writers, storage_stride);
	return b;
}

Bytes light_visualizer(const std::vector<VertexChannelRecord>& channels, const std::vector<Bytes>& vertex_writers,
                       const ParticleLightDesc& light, uint32_t storage_stride)
{
	Bytes b;
	put_u32(b, 1);
	put_vertex_channels(b, channels);
	put_u32(b, light.type);
	put_u32(b, light.flags);
	put_f32(b, light.falloff_start);
	put_f32(b, light.falloff_end);
	put_f32(b, light.falloff_exponent);
	put_f32(b, light.spot_angle_start);
	put_f32(b, light.spot_angle_end);
	// Counted after the type word as well: 204 of channels, 28 of light settings and 20 of tail.
	put_tail(b, channels, 252, vertex_writers, storage_stride);
	return b;
}

Bytes mesh_visualizer(std::string_view unit, std::string_view mesh, std::string_view material,
                      const std::vector<VertexChannelRecord>& channels, const std::vector<Bytes>& vertex_writers,
                      uint32_t storage_stride)
{
	Bytes b;
	put_u32(b, 2);
	put_u64(b, id64(unit));
	put_u32(b, id32(mesh));
	// Pads the 32-bit mesh id so that the 64-bit material id starts 16 bytes after the type word;
	// the 248 below includes it.
	put_u32(b, 0);
	put_u64(b, id64(material));
	put_vertex_channels(b, channels);
	put_tail(b, channels, 248, vertex_writers, storage_stride);
	return b;
}

// Writes the caller's bytes as they are after the type, adding neither channels nor a tail.
Bytes raw_visualizer(uint32_t type, const Bytes& record)
{
	Bytes b;
	put_u32(b, type);
	put_bytes(b, record);
	return b;
}

// Takes the offset where a simulator's state starts and returns where it ends. Only the grid's
// size depends on its start, because of the padding after its pointer.
uint32_t particle_simulator_state_end(const Bytes& record, uint32_t at)
{
	if (u32_at(record, 0) != 13)
		return at + particle_simulator_state_size(record);
	// The grid record starts at the next multiple of 8 after the pointer.
	const uint64_t cells = u32_at(record, 4 + 28);
	// Starting at 12 with 4 cells a side, the pointer ends at 20, the grid record starts at 24,
	// and 24 + 4 * 16 bytes more end at 112. The unpadded size would give 108.
	return static_cast<uint32_t>(((uint64_t(at) + 8 + 7) & ~uint64_t(7)) + 24 + 4 * cells * cells);
}

uint32_t particle_simulator_state_size(const Bytes& record)
{
	switch (u32_at(record, 0)) {
	case 9:  // wind
		return 8;
	case 11:  // rate_emitter
		return 12;
	case 12:  // burst_emitter
		return 8;
	case 13: {  // grid_collision: the pointer, the grid record and its heights
		// The cell count is the eighth field after the kind word, hence 28 bytes past it.
		const uint32_t cells = u32_at(record, 4 + 28);
		return 8 + 24 + 4 * cells * cells;
	}
	case 16:  // local_space
		return 68;
	default:
		return 0;
	}
}

Bytes particle_effect(const ParticleEffectDesc& effect)
{
	Bytes b;
	put_u32(b, effect.version);
	put_f32(b, effect.life_time);
	put_u32(b, effect.use_random_seed);
	put_u32(b, effect.casts_shadows);
	put_u32(b, effect.disable_culling);
	put_u32(b, static_cast<uint32_t>(effect.variables.size()));
	put_u32(b, static_cast<uint32_t>(effect.clouds.size()));
	for (const ParticleVariable& v : effect.variables)
		put_u32(b, id32(v.name));
	// A second pass, because all the name ids stand together ahead of all the values.
	for (const ParticleVariable& v : effect.variables)
		for (float f : v.value)
			put_f32(b, f);

	for (const ParticleCloudDesc& c : effect.clouds) {
		const ParticleLayout layout = c.layout();
		uint32_t initializer_bytes = 0, simulator_bytes = 0, visualizer_bytes = 0, state = 0;
		for (const Bytes& r : c.initializers)
			initializer_bytes += static_cast<uint32_t>(r.size());
		for (const Bytes& r : c.simulators) {
			simulator_bytes += static_cast<uint32_t>(r.size());
			// Each simulator starts where the one before ended, so the order of the list can
			// change the padding and with it the total.
			state = particle_simulator_state_end(r, state);
		}
		for (const Bytes& r : c.visualizers)
			visualizer_bytes += static_cast<uint32_t>(r.size());
		// An unnamed channel and a name missing from the layout both come out as PARTICLE_NONE.
		auto channel = [&](const std::string& name) { return name.empty() ? PARTICLE_NONE : layout[name]; };

		put_u32(b, c.capacity);
		put_u32(b, static_cast<uint32_t>(layout.ordered.size()));
		put_u32(b, layout.total_size);
		for (size_t i = 0; i < 16; ++i)
			put_u32(b, i < layout.ordered.size() ? layout.ordered[i].size : 0u);
		put_u32(b, channel(c.position_channel));
		put_u32(b, channel(c.collision_plane_normal_channel));
		put_u32(b, channel(c.collision_plane_offset_channel));
		for (float f : c.offset)
			put_f32(b, f);
		put_f32(b, c.max_radius);
		put_u32(b, c.casts_shadows);
		put_u32(b, c.disable_culling);
		put_u32(b, static_cast<uint32_t>(c.initializers.size()));
		put_u32(b, CLOUD_RECORD_SIZE);
		put_u32(b, static_cast<uint32_t>(c.simulators.size()));
		// Offsets count from the start of this cloud's own record, so earlier clouds do not
		// matter. With 40 bytes of initializers and 60 of simulators, the three lists start at
		// 196, 236 and 296.
		put_u32(b, CLOUD_RECORD_SIZE + initializer_bytes);
		// PARTICLE_NONE asks for the computed state size; any other value, 0 included, is written
		// as given.
		put_u32(b, c.simulator_runtime_data_size == PARTICLE_NONE ? state : c.simulator_runtime_data_size);
		put_u32(b, static_cast<uint32_t>(c.visualizers.size()));
		put_u32(b, CLOUD_RECORD_SIZE + initializer_bytes + simulator_bytes);
		// Summed in signed 64 bits so that a negative delta can make the written size smaller than
		// the real one.
		put_u32(b, static_cast<uint32_t>(static_cast<int64_t>(CLOUD_RECORD_SIZE) + initializer_bytes +
		                                 simulator_bytes + visualizer_bytes + c.used_bytes_delta));
		// The three lists must go out in the order the offsets above assume.
		for (const Bytes& r : c.initializers)
			put_bytes(b, r);
		for (const Bytes& r : c.simulators)
			put_bytes(b, r);
		for (const Bytes& r : c.visualizers)
			put_bytes(b, r);
	}
	return b;
}

}  // namespace datagen
