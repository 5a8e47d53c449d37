/*
 * Walks a compiled particle effect from its header through its variables and clouds, and refuses
 * bytes whose counts, offsets or sizes do not hold together. load reads the archive into one block
 * and hands it to check, which calls check_cloud for each cloud record; that in turn walks the
 * initializers, the simulators and the visualizers with their vertex writers. A CloudCheck carries
 * the data and the current cloud down these calls, and the kind tables say which fields of an
 * operator record to test and how. Every step returns null to go on or a message to stop, and load
 * replaces a refused effect with an empty one. Sizes are proven before the bytes they cover are
 * read, so the order of the tests matters.
 */
#include "application/particle/particle_system_resource.h"

#include "application/particle/operator_records.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/utility/vector_language_resource.h"
#include "foundation/utility/vector_language_verifier.h"

namespace kelvaron {

namespace particle_system_resource_internal {

using namespace particle_operator_records;
using particle_system_resource::NONE;
using particle_system_resource::read;

using particle_system_resource::NUM_VERTEX_CHANNEL_TYPES;
using particle_system_resource::VERTEX_CHANNEL_SIZES;
constexpr unsigned NUM_VERTEX_COMPONENTS = 8;

// header points at the copy check keeps on its stack, so a Walk must not outlive that call.
struct Walk {
	const char* data;
	uint64_t size;
	const ParticleSystemResource* header;
};

// The operator and visualizer offsets in the cloud count from record, not from the start of the
// data.
struct CloudCheck {
	const Walk& w;
	const CloudResource& cloud;
	uint64_t record;  // position of the cloud record in the resource
};

// What a visualizer's vertex writers write into: its draw records and its
// per-particle storage.
struct DrawRecords {
	// Both strides are 32-bit in the file and widened here, so that multiplying them by the
	// capacity cannot wrap.
	uint64_t stride;
	uint64_t storage_stride;
};

uint32_t u32_at(const char* p) { return read<uint32_t>(p); }

// A channel of `element` bytes a particle at `offset`, aligned to `align` at
// its start for the cloud's capacity, lies inside the particle layout.
bool channel_fits(const CloudResource& c, uint64_t offset, uint64_t element, uint64_t align)
{
	// A channel starts at offset times capacity, so alignment depends on both: offset 4 with
	// capacity 3 starts at byte 12 and fails for 16, while capacity 4 starts it at byte 16 and
	// passes. The 64-bit sum also makes an offset of NONE fail rather than wrap to a small number.
	return offset + element <= c.channels.total_size && (offset * c.capacity) % align == 0;
}

// Only the lowest bit counts, so a byte of 2 reads as false.
bool flag_at(const char* record, unsigned offset) { return (static_cast<uint8_t>(record[offset]) & 1) != 0; }

// Tests one field by its role. What f.extra means depends on the role: for a conditional channel
// it is the offset of the deciding field, for BYTES_CHANNEL the offset of the channel's size, and
// for the plain record and storage roles the number of bytes written. dr is read without a test,
// so a table that uses those roles must be checked with one.
const char* check_field(const CloudCheck& cc, const char* record, const Field& f, const DrawRecords* dr)
{
	const uint32_t v = u32_at(record + f.offset);
	const char* outside_record = "a vertex writer's field lies outside the visualizer's record";
	switch (f.role) {
	case VECTOR_CHANNEL:
		return channel_fits(cc.cloud, v, 16, 16) ? nullptr : "a vector channel lies outside the particle layout";
	case FLOAT_CHANNEL_IF_ROTATION_2D:
		// The channel is tested only when the deciding word is exactly 1; otherwise its offset may
		// hold anything.
		if (u32_at(record + f.extra) != 1)
			return nullptr;
		return channel_fits(cc.cloud, v, 4, 4) ? nullptr : "a float channel lies outside the particle layout";
	case OPTIONAL_VECTOR_CHANNEL:
		if (v == NONE)
			return nullptr;
		return channel_fits(cc.cloud, v, 16, 16) ? nullptr : "a vector channel lies outside the particle layout";
	case FLOAT_CHANNEL:
		return channel_fits(cc.cloud, v, 4, 4) ? nullptr : "a float channel lies outside the particle layout";
	case BYTES_CHANNEL:
		return channel_fits(cc.cloud, v, u32_at(record + f.extra), 1) ? nullptr
		                                                              : "a channel lies outside the particle layout";
	case VARIABLE:
		return v < cc.w.header->num_variables ? nullptr : "a variable index is past the effect's variables";
	case OPTIONAL_VARIABLE:
		return v == NONE || v < cc.w.header->num_variables ? nullptr
		                                                  : "a variable index is past the effect's variables";
	case CLOUD:
		return v < cc.w.header->num_clouds ? nullptr : "a cloud index is past the effect's clouds";
	case COMPONENT:
		return v <= 2 ? nullptr : "a vector component is not 0, 1 or 2";
	case FLOAT_CHANNEL_IF:
	case FLOAT_CHANNEL_UNLESS:
		// One comparison serves both roles: FLOAT_CHANNEL_IF goes on to the test when the flag is
		// set, FLOAT_CHANNEL_UNLESS when it is clear. In the other two cases the offset is left
		// untested.
		if (flag_at(record, f.extra) != (f.role == FLOAT_CHANNEL_IF))
			return nullptr;
		return channel_fits(cc.cloud, v, 4, 4) ? nullptr : "a float channel lies outside the particle layout";
	case RECORD_FIELD:
		return uint64_t(v) + f.extra <= dr->stride ? nullptr : outside_record;
	case OPTIONAL_RECORD_FIELD:
		return v == NONE || uint64_t(v) + f.extra <= dr->stride ? nullptr : outside_record;
	case RECORD_FLOAT_AT:
		// The word at f.extra is an index into floats that start at v. With v 8 and index 3 the
		// write ends at 8 + 12 + 4 = 24, so the stride must be at least 24.
		return uint64_t(v) + 4ull * u32_at(record + f.extra) + 4 <= dr->stride ? nullptr : outside_record;
	case STORAGE_FIELD:
		return uint64_t(v) + f.extra <= dr->storage_stride
		           ? nullptr
		           : "a vertex writer's field lies outside the visualizer's storage";
	default:
		return nullptr;
	}
}

// The caller must already have shown that kind.record_size bytes lie at record, since the fields
// are read without a bounds test.
const char* check_fields(const CloudCheck& cc, const char* record, const Kind& kind, const DrawRecords* dr = nullptr)
{
	for (const Field& f : kind.fields) {
		// A field list may be shorter than its array, and END closes it.
		if (f.role == END)
			break;
		if (const char* problem = check_field(cc, record, f, dr))
			return problem;
	}
	return nullptr;
}

// The record of a vector-language kind at `at` and its program; `at` moves
// past both.
const char* check_vector_language(const CloudCheck& cc, uint64_t& at)
{
	// The record is a channel count, 16 channel slots and the program size at byte 68, with the
	// program right behind it. The count must be tested before the loop, or slot 17 would be read
	// from the program size.
	const Walk& w = cc.w;
	if (at + VECTOR_LANGUAGE_RECORD_SIZE > w.size)
		return "an operator record runs past the data";
	const char* record = w.data + at;
	const uint32_t num_channels = u32_at(record);
	if (num_channels > VECTOR_LANGUAGE_MAX_CHANNELS)
		return "a vector program names more than 16 channels";
	for (uint32_t i = 0; i < num_channels; ++i)
		if (!channel_fits(cc.cloud, u32_at(record + 4 + 4 * i), 16, 16))
			return "a vector channel lies outside the particle layout";
	const uint32_t program_size = u32_at(record + 68);
	at += VECTOR_LANGUAGE_RECORD_SIZE;
	if (at + program_size > w.size)
		return "a vector program runs past the data";
	// The verifier wants the program 4-byte aligned, which in the stream it need not be.
	Allocator& a = memory_globals::default_allocator();
	// An empty program still gets a block of one byte, and the verifier is what judges its size of
	// 0.
	void* copy = a.allocate(program_size ? program_size : 1, 16);
	memcpy(copy, w.data + at, program_size);
	Error<unsigned> verified = vector_language::verify_resource(copy, program_size, "of a particle effect");
	uint32_t num_registers = 0;
	// The register count has to be taken before the copy is freed, and only when the program is
	// long enough to hold its header. A shorter one leaves the count at 0.
	if (program_size >= sizeof(VectorLanguageResource))
		num_registers = read<VectorLanguageResource>(copy).num_registers;
	a.deallocate(copy);
	if (verified.is_error())
		return "a vector program does not verify";
	if (num_registers < num_channels)
		return "a vector program has fewer registers than channels";
	at += program_size;
	return nullptr;
}

// The spawn points and inverse bind matrices of a skinned mesh record lie
// inside its total size, and every point's bone is one of the matrices.
const char* check_skinned_mesh(const char* record)
{
	// Widened to 64 bits so that 32 bytes a point and 64 bytes a bone cannot wrap the sums below.
	// Both offsets count from the start of the record.
	const uint64_t num_points = u32_at(record + 20), points_at = u32_at(record + 24);
	const uint64_t num_bones = u32_at(record + 28), bones_at = u32_at(record + 32), total = u32_at(record + 36);
	if (num_points == 0)
		return "a mesh record has no spawn points";
	if (points_at + 32 * num_points > total || bones_at + 64 * num_bones > total)
		return "a skinned mesh's points or bones lie outside its record";
	// The bone index is the word at byte 24 of each 32-byte point. With no bones at all, every
	// index is refused.
	for (uint64_t i = 0; i < num_points; ++i)
		if (u32_at(record + points_at + 32 * i + 24) >= num_bones)
			return "a spawn point's bone is past the skinned mesh's bones";
	return nullptr;
}

// Walks the stream of a u32 kind id followed by its record. The count needs no limit of its own:
// every turn moves at least 4 bytes on, so a count too large runs into the end of the data and is
// refused.
const char* check_initializers(const CloudCheck& cc)
{
	const Walk& w = cc.w;
	uint64_t at = cc.record + cc.cloud.initializer_offset;
	for (uint32_t i = 0; i < cc.cloud.num_initializers; ++i) {
		if (at + 4 > w.size)
			return "an operator record runs past the data";
		const uint32_t id = u32_at(w.data + at);
		at += 4;
		// The length of an unknown kind's record is not known, so nothing behind it can be found.
		// The walk ends without a problem, and check_cloud still goes on to the simulators.
		if (id >= NUM_INITIALIZER_KINDS)
			return nullptr;
		if (id == INITIALIZER_VECTOR_LANGUAGE_PROGRAM) {
			if (const char* problem = check_vector_language(cc, at))
				return problem;
			continue;
		}
		const Kind& kind = initializer_kinds[id];
		if (at + kind.record_size > w.size)
			return "an operator record runs past the data";
		const char* record = w.data + at;
		if (const char* problem = check_fields(cc, record, kind))
			return problem;
		// Bytes behind the fixed fields: a mesh has 24 for each spawn point, so 10 points add 240,
		// while a skinned mesh gives its total size, fixed fields included. The subtraction below
		// would wrap if the total were not first tested against record_size.
		uint64_t trailing = 0;
		if (id == INITIALIZER_POSITION_MESH) {
			trailing = 24ull * u32_at(record + 20);
			if (trailing == 0)
				return "a mesh record has no spawn points";
		}
		if (id == INITIALIZER_POSITION_MESH_SKINNED) {
			const uint32_t total = u32_at(record + 36);
			if (total < kind.record_size)
				return "a skinned mesh record is shorter than its fields";
			trailing = total - kind.record_size;
		}
		if (at + kind.record_size + trailing > w.size)
			return "an operator record runs past the data";
		// Must follow the bounds test above, because check_skinned_mesh reads anywhere inside the
		// total size the record claims.
		if (id == INITIALIZER_POSITION_MESH_SKINNED)
			if (const char* problem = check_skinned_mesh(record))
				return problem;
		at += kind.record_size + trailing;
	}
	return nullptr;
}

// Walks its stream as check_initializers does, and also adds up the state the simulators keep, to
// compare it with the area the cloud reserves.
const char* check_simulators(const CloudCheck& cc)
{
	const Walk& w = cc.w;
	uint64_t at = cc.record + cc.cloud.simulator_offset;
	uint64_t state = 0;
	for (uint32_t i = 0; i < cc.cloud.num_simulators; ++i) {
		if (at + 4 > w.size)
			return "an operator record runs past the data";
		const uint32_t id = u32_at(w.data + at);
		at += 4;
		// Leaves the loop instead of returning, so the state of the simulators before the unknown
		// one is still compared with the cloud's area.
		if (id >= NUM_SIMULATOR_KINDS)
			break;
		if (id == SIMULATOR_VECTOR_LANGUAGE_PROGRAM) {
			if (const char* problem = check_vector_language(cc, at))
				return problem;
			continue;
		}
		const Kind& kind = simulator_kinds[id];
		if (at + kind.record_size > w.size)
			return "an operator record runs past the data";
		const char* record = w.data + at;
		if (const char* problem = check_fields(cc, record, kind))
			return problem;
		if (id == SIMULATOR_GRID_COLLISION) {
			const uint64_t cells = u32_at(record + 28);
			if (cells < MIN_GRID_CELLS)
				return "a collision grid has fewer than 2 cells a side";
			// Above this the heights alone are more than any state area holds.
			if (cells > 0x10000)
				return "the simulators keep more state than the cloud holds";
			// A grid's state depends on its cell count, not on a fixed size from the table, and
			// its end is worked out from where the state so far ends.
			state = grid_state_end(state, cells);
		} else {
			state += kind.state_size;
		}
		at += kind.record_size;
	}
	if (state > cc.cloud.simulator_runtime_data_size)
		return "the simulators keep more state than the cloud holds";
	return nullptr;
}

// Where the fields every visualizer record has lie in each kind of record.
struct VisualizerLayout {
	uint32_t record_size;
	uint32_t num_channels_at;
	uint32_t stride_at;
	uint32_t num_writers_at;
	uint32_t writers_at;
	uint32_t used_at;
	uint32_t storage_stride_at;
};

// Gives the checks one set of offsets for three record types, so they need no code per type. A
// record type used here must have fields of these names.
template <class R>
constexpr VisualizerLayout layout_of()
{
	return {sizeof(R),
	        offsetof(R, num_vertex_channels),
	        offsetof(R, stride),
	        offsetof(R, num_vertex_writers),
	        offsetof(R, vertex_writers_offset),
	        offsetof(R, used_bytes),
	        offsetof(R, storage_stride)};
}

using namespace particle_system_resource;

// The bytes a visualizer reads back from a vertex channel of its record after
// the writers ran: 0 for a channel it does not read.
uint32_t read_back_size(uint32_t type, const char* record, const VertexChannel& c)
{
	// A light reads the colour as well as what the default case names, which is why it falls
	// through. A mesh takes the default directly.
	switch (type) {
	case BILLBOARD_VISUALIZER:
		// Only a sort reads the position.
		return c.component == VC_POSITION && read<uint8_t>(record + offsetof(BillboardVisualizerResource, sort)) == 1
		           ? 12
		           : 0;
	case LIGHT_VISUALIZER:
		if (c.component == VC_COLOR)
			return 16;
		[[fallthrough]];
	default:
		if (c.component == VC_POSITION || c.component == VC_TANGENT || c.component == VC_BINORMAL)
			return 12;
		return c.component == VC_TEXCOORD && c.set == SIZE_TEXCOORD_SET ? 8 : 0;
	}
}

// The vertex channels of a visualizer record add up to its stride, and what
// the visualizer reads back of them lies inside it.
const char* check_vertex_channels(uint32_t type, const char* record, const VisualizerLayout& l)
{
	const uint32_t num_channels = u32_at(record + l.num_channels_at);
	if (num_channels > MAX_VERTEX_CHANNELS)
		return "a visualizer has more than 10 vertex channels";
	const uint64_t stride = u32_at(record + l.stride_at);
	uint64_t offset = 0;
	for (uint32_t c = 0; c < num_channels; ++c) {
		// The channel array lies right behind its count in all three records, hence the 4.
		// Limiting the count first keeps the reads inside the record.
		const VertexChannel vc = read<VertexChannel>(record + l.num_channels_at + 4 + sizeof(VertexChannel) * c);
		if (vc.component >= NUM_VERTEX_COMPONENTS || vc.type >= NUM_VERTEX_CHANNEL_TYPES)
			return "a vertex channel has an unknown component or type";
		// What is read back may be longer than the channel itself. A position stored in 4 bytes at
		// offset 12 of a 16-byte stride would be read to byte 24, past the stride, and is refused.
		if (offset + read_back_size(type, record, vc) > stride)
			return "a visualizer reads a vertex channel past its stride";
		offset += VERTEX_CHANNEL_SIZES[vc.type];
	}
	return offset == stride ? nullptr : "a visualizer's stride is not the size of its vertex channels";
}

// at and end are positions in the whole data, and end is where the visualizer's used bytes stop,
// so a writer cannot run on into the next visualizer.
const char* check_vertex_writers(const CloudCheck& cc, const char* record, const VisualizerLayout& l, uint64_t at,
                                 uint64_t end)
{
	const DrawRecords dr{u32_at(record + l.stride_at), u32_at(record + l.storage_stride_at)};
	// Tested even for a visualizer with no writers, since the strides alone set how much is asked
	// for.
	if (dr.stride * cc.cloud.capacity > particle_system_resource::MAX_CLOUD_BYTES ||
	    dr.storage_stride * cc.cloud.capacity > particle_system_resource::MAX_CLOUD_BYTES)
		return "a visualizer asks for more than 256 MiB of records or storage";
	const uint32_t n = u32_at(record + l.num_writers_at);
	for (uint32_t i = 0; i < n; ++i) {
		if (at + 4 > end)
			return "a vertex writer runs past its visualizer";
		const uint32_t id = u32_at(cc.w.data + at);
		at += 4;
		// Ends only this writer list; check_visualizers still finds the next visualizer through
		// the used bytes.
		if (id >= NUM_VERTEX_WRITER_KINDS)
			return nullptr;
		const Kind& kind = vertex_writer_kinds[id];
		if (at + kind.record_size > end)
			return "a vertex writer runs past its visualizer";
		if (const char* problem = check_fields(cc, cc.w.data + at, kind, &dr))
			return problem;
		at += kind.record_size;
	}
	return nullptr;
}

// Walks the visualizer list, where each entry is a u32 type and then used_bytes of record and
// vertex writers. The type itself is not counted in used_bytes.
const char* check_visualizers(const CloudCheck& cc)
{
	const Walk& w = cc.w;
	uint64_t at = cc.record + cc.cloud.visualizer_offset;
	for (uint32_t i = 0; i < cc.cloud.num_visualizers; ++i) {
		if (at + 4 > w.size)
			return "a visualizer runs past the data";
		const uint32_t type = u32_at(w.data + at);
		at += 4;
		VisualizerLayout l;
		switch (type) {
		case BILLBOARD_VISUALIZER: l = layout_of<BillboardVisualizerResource>(); break;
		case LIGHT_VISUALIZER: l = layout_of<LightVisualizerResource>(); break;
		case MESH_VISUALIZER: l = layout_of<MeshVisualizerResource>(); break;
		default:
			// The instance reports it and reads no further in this list.
			return nullptr;
		}
		if (at + l.record_size > w.size)
			return "a visualizer runs past the data";
		const char* record = w.data + at;
		const uint32_t used = u32_at(record + l.used_at);
		// Besides bounding the record, this ensures that the step to the next visualizer passes
		// the whole of this one.
		if (used < l.record_size || at + used > w.size)
			return "a visualizer's used bytes do not hold its record";
		const uint32_t writers = u32_at(record + l.writers_at);
		// An offset equal to used is allowed and suits an empty list; with a writer to read,
		// check_vertex_writers refuses it.
		if (writers > used)
			return "a visualizer's vertex writers lie outside its bytes";
		if (const char* problem = check_vertex_channels(type, record, l))
			return problem;
		if (const char* problem = check_vertex_writers(cc, record, l, at + writers, at + used))
			return problem;
		at += used;
	}
	return nullptr;
}

// Tests the particle layout before the operators, because channel_fits relies on total_size and
// capacity being sound. c is a copy of the record at position record.
const char* check_cloud(const Walk& w, uint64_t record, const CloudResource& c)
{
	if (c.used_bytes < sizeof(CloudResource) || record + c.used_bytes > w.size)
		return "a cloud's used bytes do not hold its record";
	// Must come before the sum, which would otherwise read past the size array.
	if (c.channels.n > Channels::MAX_CHANNELS)
		return "a cloud has more than 16 channels";
	uint64_t total = 0;
	for (unsigned i = 0; i < c.channels.n; ++i)
		total += c.channels.size[i];
	if (total != c.channels.total_size)
		return "a cloud's channel sizes do not add up to its particle size";
	// Two 32-bit factors and a 32-bit addend cannot overflow 64 bits. A capacity of 1,000,000 at
	// 300 bytes a particle gives 300,000,000, above the limit of 268,435,456.
	const uint64_t block = uint64_t(c.capacity) * c.channels.total_size + c.simulator_runtime_data_size;
	if (block > particle_system_resource::MAX_CLOUD_BYTES)
		return "a cloud asks for more than 256 MiB of particles and state";
	if (c.position_channel != NONE && !channel_fits(c, c.position_channel, 16, 16))
		return "the position channel lies outside the particle layout";
	if (c.collision_plane_normal_channel != NONE && !channel_fits(c, c.collision_plane_normal_channel, 16, 16))
		return "the collision plane normal channel lies outside the particle layout";
	if (c.collision_plane_offset_channel != NONE && !channel_fits(c, c.collision_plane_offset_channel, 4, 4))
		return "the collision plane offset channel lies outside the particle layout";
	const CloudCheck cc{w, c, record};
	if (const char* problem = check_initializers(cc))
		return problem;
	if (const char* problem = check_simulators(cc))
		return problem;
	return check_visualizers(cc);
}

// A version-45 effect of no variables and no clouds.
void* empty_resource(Allocator& allocator)
{
	// The zeroed counts leave nothing to walk, and the version must be set because the instances
	// stop on any other. The caller owns the block.
	auto* r = static_cast<ParticleSystemResource*>(allocator.allocate(sizeof(ParticleSystemResource), 16));
	memset(r, 0, sizeof(*r));
	r->version = particle_system_resource::VERSION;
	return r;
}

}  // namespace particle_system_resource_internal

namespace particle_system_resource {

using namespace particle_system_resource_internal;

const char* check(const void* data, uint64_t size)
{
	if (size < sizeof(ParticleSystemResource))
		return "cut short before the end of its header";
	const char* p = static_cast<const char*>(data);
	const ParticleSystemResource header = read<ParticleSystemResource>(p);
	// Another version may lay its records out differently, so nothing past the header is
	// interpreted.
	if (header.version != VERSION)
		return nullptr;
	// Each variable takes 16 bytes, 4 for its name and 12 for its value. The 64-bit factor
	// matters: 0x10000000 variables would come to 0 in 32 bits.
	uint64_t at = sizeof(ParticleSystemResource) + 16ull * header.num_variables;
	if (at > size)
		return "its variables run past the data";
	const Walk w{p, size, &header};
	for (uint32_t i = 0; i < header.num_clouds; ++i) {
		if (at + sizeof(CloudResource) > size)
			return "a cloud record runs past the data";
		const CloudResource cloud = read<CloudResource>(p + at);
		if (const char* problem = check_cloud(w, at, cloud))
			return problem;
		// check_cloud has shown that used_bytes covers at least the record and ends inside the
		// data, so the walk moves forward and at stays within size.
		at += cloud.used_bytes;
	}
	return nullptr;
}

// The result belongs to the caller, who frees it through destroy with the same allocator, whether
// it is the loaded block or the empty effect.
void* load(void*, const IdString64& name, InputArchive& archive, Allocator& allocator, RenderResourceContext*)
{
	ErrorContext ec("When loading particle effect:", name);
	const int64_t size = archive.size();
	if (size < 0 || size > int64_t(UINT32_MAX)) {
		KV_ERROR("Particle effect refused: %s", "its size does not fit 32 bits");
		return empty_resource(allocator);
	}
	const unsigned n = static_cast<unsigned>(size);
	// An empty archive gets a one-byte block that is never read: check sees the size of 0 and
	// refuses it as shorter than the header.
	void* block = allocator.allocate(n ? n : 1, 16);
	if (n)
		archive.read(block, n);
	const char* problem = check(block, n);
	if (!problem)
		return block;
	KV_ERROR("Particle effect refused: %s", problem);
	allocator.deallocate(block);
	return empty_resource(allocator);
}

void destroy(void*, void* resource, Allocator& allocator, RenderResourceContext*) { allocator.deallocate(resource); }

}  // namespace particle_system_resource

}  // namespace kelvaron
