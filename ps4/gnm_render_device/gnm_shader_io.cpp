/*
 * Reads shader libraries and per-shader GPU records from an archive, checks them, and builds the
 * passes of a GNMShader from them. Reading only fills memory; the two check functions then answer
 * null or the text of the first problem they meet. initialize_shader comes last and relies on what
 * they established, such as header i belonging to binary i. The library's check has to run before
 * it, since it refuses headers that are already patched. Passes point into the library's blobs and
 * the record, so both must outlive the GPU shader; the fetch shader is the one allocation made per
 * pass.
 */
#include "ps4/gnm_render_device/gnm_shader_io.h"

#include "engine/renderer/resources/shader_data.h"
#include "foundation/io/archive_containers.h"
#include "foundation/io/input_archive.h"
#include "platform/gnmx/shader.h"

#include <cstring>

namespace kelvaron {

namespace gnm_shader_io_internal {

// Bytes a record of each kind takes at least on the wire.
constexpr unsigned BLOB_WIRE_SIZE = 12;
// The bytecode index, the counts of four lists, the 64 bytes of semantic_indirection and the count
// of the slot table: 88 bytes when every list is empty.
constexpr unsigned PROGRAM_WIRE_SIZE = 4 + 4 * 4 + 64 + 4;
// Three state block indices and the count of programs, 4 bytes each.
constexpr unsigned PASS_WIRE_SIZE = 16;

// Headers and binaries are parallel lists, so a binary's index also finds its header. Callers test
// the index against shader_binaries alone, which is enough once the library's check has found both
// lists equally long.
const platform::gnmx::ShaderHeader* header_of(const GNMShaderLibrary& library, uint32_t index)
{
	return reinterpret_cast<const platform::gnmx::ShaderHeader*>(library.shader_headers[index].data);
}

// The stage of our GPU that runs a program of the pass's stage; HS, LS and GS
// programs are kept but never bound.
int gpu_stage(uint32_t stage)
{
	// The -1 makes check_program skip its stage comparison, so a kept HS, LS or GS program may
	// have a header of any known stage.
	switch (stage) {
	case GNMShaderPassData::VS: return platform::gnm::SHADER_STAGE_VS;
	case GNMShaderPassData::PS: return platform::gnm::SHADER_STAGE_PS;
	case GNMShaderPassData::CS: return platform::gnm::SHADER_STAGE_CS;
	default: return -1;
	}
}

// A block carries no tag for its kind, so its size stands for it: an index meant for depth-stencil
// state must reach a block of 36 bytes, and one of 32 is refused. NONE passes, as the choice of no
// block.
bool state_block(const GNMShaderLibrary& library, uint32_t index, uint32_t size)
{
	return index == GNMShaderPassData::NONE ||
	       (index < library.state_blocks.size() && library.state_blocks[index].size == size);
}

// Accepts either of two types; a caller that allows just one passes it twice. The index is tested
// first because it comes from the data.
bool resource_of(const ShaderData& shader, uint32_t index, ShaderResource::Type a, ShaderResource::Type b)
{
	if (index >= shader.resource_reflection.resources.size())
		return false;
	ShaderResource::Type t = shader.resource_reflection.resources[index].type;
	return t == a || t == b;
}

// A stage without a program still has its binding lists checked, so their indices hold whatever
// bytecode says. The range test on bytecode must stay ahead of header_of, which indexes without a
// test of its own.
const char* check_program(const GNMShaderPassData::ShaderProgram& p, uint32_t stage, const GNMShaderLibrary& library,
                          const ShaderData& shader)
{
	if (p.bytecode != GNMShaderPassData::NONE) {
		if (p.bytecode >= library.shader_binaries.size())
			return "a program past the library's binaries";
		int gpu = gpu_stage(stage);
		if (gpu >= 0 && header_of(library, p.bytecode)->m_stage != static_cast<uint32_t>(gpu))
			return "a program of another stage";
	}
	for (const GNMShaderPassData::ConstantBufferBindInfo& cb : p.cb_bind_infos) {
		if (!resource_of(shader, cb.cb_index, ShaderResource::CONSTANT_BUFFER, ShaderResource::GLOBAL_CONSTANT_BUFFER))
			return "a constant buffer binding that names no constant buffer of the shader";
		if (cb.bind_point >= 16)
			return "a constant buffer bound past slot 15";
	}
	for (const GNMShaderPassData::ResourceBindInfo& r : p.resource_bind_infos) {
		if (!resource_of(shader, r.resource_index, ShaderResource::TEXTURE, ShaderResource::STRUCTURED_BUFFER))
			return "a resource binding that names no texture or buffer of the shader";
		if (r.bind_point >= 32)
			return "a resource bound past slot 31";
	}
	for (const GNMShaderPassData::ResourceBindInfo& r : p.uav_bind_infos) {
		if (!resource_of(shader, r.resource_index, ShaderResource::RW_STRUCTURED_BUFFER,
		                 ShaderResource::RW_STRUCTURED_BUFFER))
			return "a read-write binding that names no read-write buffer of the shader";
		if (r.bind_point >= 32)
			return "a resource bound past slot 31";
	}
	for (const GNMShaderPassData::Sampler& s : p.sampler_states) {
		if (!state_block(library, s.handle, SAMPLER_STATE_BLOCK_SIZE))
			return "a sampler that is no sampler state block";
		if (s.bind_point >= 16)
			return "a sampler bound past slot 15";
	}
	for (uint8_t slot : p.semantic_indirection)
		if (slot != 255 && slot >= 16)
			return "a vertex input past slot 15";
	return nullptr;
}

}  // namespace gnm_shader_io_internal

using namespace gnm_shader_io_internal;

// Blobs ----------------------------------------------------------------------

void serialize_blob(InputArchive& ar, GNMBlob& blob, Allocator& allocator, uint32_t alignment)
{
	uint64_t hash = 0;
	uint32_t size = 0;
	ar & hash;
	ar & size;
	// A size that fails the count check is treated as zero, so the blob ends up empty with null
	// data instead of allocating for a bad length.
	if (!ar.check_count(size, 1))
		size = 0;
	blob.hash = hash;
	// With an unchanged size the new bytes overwrite the old in place, and pointers to the data
	// stay valid. For a header this also overwrites an address patched in earlier. A new blob has
	// null data, so deallocate is called with null here.
	if (size != blob.size) {
		allocator.deallocate(blob.data);
		blob.data = size ? static_cast<char*>(allocator.allocate(size, alignment)) : nullptr;
		blob.size = size;
	}
	if (size)
		ar.read(blob.data, size);
}

void serialize_blobs(InputArchive& ar, Vector<GNMBlob>& blobs, Allocator& allocator, uint32_t alignment)
{
	unsigned count = 0;
	ar & count;
	if (!ar.check_count(count, BLOB_WIRE_SIZE))
		count = 0;
	// A GNMBlob has no destructor, so the blobs that resize is about to drop must be freed first.
	// Going from 5 blobs to 3 frees numbers 3 and 4; a refused count frees them all.
	for (unsigned i = count; i < blobs.size(); ++i)
		allocator.deallocate(blobs[i].data);
	blobs.resize(count);
	for (GNMBlob& b : blobs)
		serialize_blob(ar, b, allocator, alignment);
}

void free_blobs(Vector<GNMBlob>& blobs, Allocator& allocator)
{
	for (GNMBlob& b : blobs)
		allocator.deallocate(b.data);
	// Emptying the vector keeps a later call from freeing the same pointers again.
	blobs.clear();
}

// The library ----------------------------------------------------------------

GNMShaderLibrary::GNMShaderLibrary(Allocator& onion, Allocator& garlic)
    : onion_allocator(onion), garlic_allocator(garlic), shader_binaries(garlic), shader_headers(onion),
      state_blocks(onion)
{
}

GNMShaderLibrary::~GNMShaderLibrary()
{
	// Each list must go back to the allocator that serialize passed for it.
	free_blobs(shader_binaries, garlic_allocator);
	free_blobs(shader_headers, onion_allocator);
	free_blobs(state_blocks, onion_allocator);
}

void GNMShaderLibrary::serialize(InputArchive& a)
{
	// The order of these three calls is the order of the lists in the archive.
	serialize_blobs(a, shader_binaries, garlic_allocator, 256);
	serialize_blobs(a, shader_headers, onion_allocator, 4);
	serialize_blobs(a, state_blocks, onion_allocator, 4);
}

const char* GNMShaderLibrary::check() const
{
	if (shader_headers.size() != shader_binaries.size())
		return "headers and binaries differ in number";
	for (unsigned i = 0; i < shader_headers.size(); ++i) {
		const GNMBlob& h = shader_headers[i];
		const GNMBlob& b = shader_binaries[i];
		// The size must be tested before the memcpy, which reads a whole ShaderHeader from the
		// blob.
		if (h.size != sizeof(platform::gnmx::ShaderHeader))
			return "a shader header of the wrong size";
		platform::gnmx::ShaderHeader header;
		memcpy(&header, h.data, sizeof(header));
		// A header read from data names no memory: only patching does.
		if (header.is_patched())
			return "a shader header that names a program address";
		if (header.m_stage >= platform::gnm::SHADER_STAGE_COUNT)
			return "a shader header of an unknown stage";
		if (header.m_code_size != b.size)
			return "a shader header whose size is not its binary's";
		if (b.size == 0 || b.size % 4 != 0)
			return "a binary that is not whole words";
		if (header.m_num_input_semantics > 16)
			return "a shader header with more than 16 vertex inputs";
	}
	// State blocks are told apart by their sizes; their one-byte flags are
	// read as bools when they are bound.
	for (const GNMBlob& block : state_blocks) {
		// Blocks of other sizes pass unexamined here; a record that refers to one is held to the
		// expected size by state_block.
		if (block.size == RASTERIZER_STATE_BLOCK_SIZE) {
			RasterizerStateBlock rs;
			memcpy(&rs, block.data, sizeof(rs));
			if (rs.polygon_offset.front_enabled > 1 || rs.polygon_offset.back_enabled > 1)
				return "a rasterizer state block whose polygon offset switch is neither 0 nor 1";
		} else if (block.size == BLEND_STATE_BLOCK_SIZE) {
			BlendStateBlock bs;
			memcpy(&bs, block.data, sizeof(bs));
			if (bs.independent_blend > 1)
				return "a blend state block whose independent blend switch is neither 0 nor 1";
		}
	}
	return nullptr;
}

// Records --------------------------------------------------------------------

void GNMShaderPassData::ConstantBufferBindInfo::serialize(InputArchive& a)
{
	a & cb_index;
	a & cb_size;
	a & bind_point;
}

void GNMShaderPassData::ResourceBindInfo::serialize(InputArchive& a)
{
	a & resource_name;
	a & resource_index;
	a & bind_point;
}

void GNMShaderPassData::Sampler::serialize(InputArchive& a)
{
	a & handle;
	a & bind_point;
}

void GNMShaderPassData::ShaderProgram::serialize(InputArchive& a)
{
	a & bytecode;
	// The last argument is the wire size of one record: 8 for two 4-byte fields, 12 for three.
	// Samplers come first in the archive, although the struct declares them after the bind infos.
	read_records(a, sampler_states, 8);
	read_records(a, cb_bind_infos, 12);
	read_records(a, resource_bind_infos, 12);
	read_records(a, uav_bind_infos, 12);
	a.read(semantic_indirection, sizeof(semantic_indirection));
	unsigned count = 0;
	a & count;
	if (!a.check_count(count, 4))
		count = 0;
	resource_slot_table.resize(count);
	for (uint32_t& v : resource_slot_table)
		a & v;
}

void GNMShaderPassData::serialize(InputArchive& a)
{
	a & rasterizer_states;
	a & depth_stencil_states;
	a & blend_states;
	// Any number of programs can be read here; gnm_shader_data::check is what insists on six.
	read_records(a, shader_stages, PROGRAM_WIRE_SIZE);
}

void GNMShaderData::serialize(InputArchive& a) { read_records(a, passes, PASS_WIRE_SIZE); }

const char* gnm_shader_data::check(const GNMShaderData& data, const GNMShaderLibrary& library, const ShaderData& shader)
{
	if (data.passes.size() != shader.passes.size())
		return "a GPU record whose passes are not the shader's";
	for (const GNMShaderPassData& pass : data.passes) {
		// This must precede the loop below, which indexes all six stages without looking at the
		// size.
		if (pass.shader_stages.size() != GNMShaderPassData::NUM_STAGES)
			return "a pass without exactly six programs";
		if (!state_block(library, pass.rasterizer_states, RASTERIZER_STATE_BLOCK_SIZE) ||
		    !state_block(library, pass.depth_stencil_states, DEPTH_STENCIL_STATE_BLOCK_SIZE) ||
		    !state_block(library, pass.blend_states, BLEND_STATE_BLOCK_SIZE))
			return "a state block index past the library or of another kind";
		for (uint32_t s = 0; s < GNMShaderPassData::NUM_STAGES; ++s)
			if (const char* problem = check_program(pass.shader_stages[s], s, library, shader))
				return problem;
	}
	return nullptr;
}

// GPU shaders ----------------------------------------------------------------

GNMShaderPass::GNMShaderPass()
    : lib_data(nullptr), pass_data(nullptr), rasterizer_states(nullptr), depth_stencil_states(nullptr),
      blend_states(nullptr), shader_hash{}, shader_modifier(0), fetch_shader(nullptr)
{
	// Null is what initialize_shader leaves in a stage it skips, and its fetch shader step tests
	// for it.
	for (unsigned s = 0; s < GNMShaderPassData::NUM_STAGES; ++s) {
		shaders[s] = nullptr;
		shader_name[s] = IdString32(0u);
	}
}

void gnm_resources::initialize_shader(GNMShader* shader, const ShaderData& sd, Allocator& garlic_allocator)
{
	// Set before the early return, so a shader without a GPU record still gets its sort mode.
	shader->sort_mode = sd.passes_sort_mode;
	const GNMShaderData* gnm = static_cast<const GNMShaderData*>(sd.device_data);
	if (!gnm || !gnm->library)
		return;
	GNMShaderLibrary& library = *gnm->library;
	// NONE is larger than any index in the list, so it falls out of the range test as null.
	auto state = [&library](uint32_t index) {
		return index < library.state_blocks.size() ? &library.state_blocks[index] : nullptr;
	};
	shader->passes.resize(gnm->passes.size());
	for (unsigned p = 0; p < gnm->passes.size(); ++p) {
		const GNMShaderPassData& data = gnm->passes[p];
		GNMShaderPass& pass = shader->passes[p];
		// These pointers go straight into the record and the library's vectors; resizing either
		// afterwards would leave them dangling.
		pass.pass_data = &data;
		pass.lib_data = &library;
		pass.rasterizer_states = state(data.rasterizer_states);
		pass.depth_stencil_states = state(data.depth_stencil_states);
		pass.blend_states = state(data.blend_states);
		for (unsigned s = 0; s < GNMShaderPassData::NUM_STAGES && s < data.shader_stages.size(); ++s) {
			uint32_t b = data.shader_stages[s].bytecode;
			// Also catches NONE, leaving the stage's pointer null.
			if (b >= library.shader_binaries.size())
				continue;
			auto* header = reinterpret_cast<platform::gnmx::ShaderHeader*>(library.shader_headers[b].data);
			// Shaders and passes that share a library share its headers:
			// the first to use one patches it.
			if (!header->is_patched())
				header->patch_shader_gpu_address(library.shader_binaries[b].data);
			pass.shaders[s] = header;
			pass.shader_hash[s] = library.shader_binaries[b].hash;
			pass.shader_name[s] = sd.name;
		}
		// Runs after the stage loop because it needs the vertex header found there. The cast
		// relies on check_program having matched that header's stage to VS. A pass without a
		// vertex program keeps a null fetch shader.
		if (const auto* vs = static_cast<const platform::gnmx::VsShader*>(pass.vs_shader())) {
			uint32_t size = platform::gnmx::compute_vs_fetch_shader_size(vs);
			pass.fetch_shader = garlic_allocator.allocate(size, 4);
			const Array<uint32_t>& table = data.shader_stages[GNMShaderPassData::VS].resource_slot_table;
			platform::gnmx::generate_vs_fetch_shader(pass.fetch_shader, &pass.shader_modifier, vs, table.begin(),
			                                         table.size());
		}
	}
}

// The allocator must be the one given to initialize_shader. Headers, binaries and state blocks
// stay, as they belong to the library and other shaders may share them. Clearing the pointer makes
// a second call harmless to the freed memory.
void gnm_resources::delete_shader(GNMShader* shader, Allocator& allocator)
{
	for (GNMShaderPass& pass : shader->passes) {
		allocator.deallocate(pass.fetch_shader);
		pass.fetch_shader = nullptr;
	}
}

}  // namespace kelvaron
