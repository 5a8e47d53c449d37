/*
 * Collects programs and state blocks in a ShaderLibraryRecord and flattens them, depth first, into
 * a byte stream. The add functions append a blob and hand back its index, and the pass and program
 * records carry such indices, so blobs are added before the records that refer to them. Each list
 * is written as a u32 count and then its items, so a reader walks the stream in order.
 * shader_library puts the shader and template records in front of what gnm_device_data returns.
 */
#include "tools/datagen/shader_library_writer.h"

namespace datagen {

namespace shader_library_writer_internal {

void put_blobs(Bytes& out, const std::vector<BlobRecord>& blobs)
{
	put_u32(out, static_cast<uint32_t>(blobs.size()));
	for (const BlobRecord& b : blobs) {
		put_u64(out, b.hash);
		put_u32(out, static_cast<uint32_t>(b.bytes.size()));
		put_bytes(out, b.bytes);
	}
}

// The width N is not written, so the reader must know it: two words for samplers, three for the
// other lists. Two samplers take 4 + 2 * 8 = 20 bytes.
template <size_t N>
void put_tuples(Bytes& out, const std::vector<std::array<uint32_t, N>>& items)
{
	put_u32(out, static_cast<uint32_t>(items.size()));
	for (const auto& item : items)
		for (uint32_t v : item)
			put_u32(out, v);
}

void put_program(Bytes& out, const GnmProgramRecord& p)
{
	put_u32(out, p.bytecode);
	put_tuples(out, p.samplers);
	put_tuples(out, p.cbuffers);
	put_tuples(out, p.resources);
	put_tuples(out, p.uavs);
	// A fixed 64 entries, so no count goes before them, unlike the lists around them.
	put_bytes(out, p.semantic_indirection.data(), p.semantic_indirection.size());
	put_u32(out, static_cast<uint32_t>(p.slot_table.size()));
	for (uint32_t v : p.slot_table)
		put_u32(out, v);
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

// Overwrites four bytes, lowest first on any host, and does not grow the buffer: at + 4 must be
// within b.size().
void set_u32(Bytes& b, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace shader_library_writer_internal

using namespace shader_library_writer_internal;

uint64_t fnv1a_64(const Bytes& bytes)
{
	uint64_t h = 1469598103934665603ull;
	for (uint8_t c : bytes) {
		h ^= c;
		h *= 1099511628211ull;
	}
	return h;
}

Bytes shader_header(uint32_t gpu_stage, uint32_t code_size, uint32_t vertex_inputs)
{
	Bytes out;
	put_u32(out, gpu_stage);
	put_u32(out, code_size);
	put_u32(out, vertex_inputs);
	put_u32(out, 0xFFFFFFFFu);
	put_u32(out, 0xFFFFFFFFu);
	put_u32(out, 0);
	return out;
}

// Pushes one binary and one header per call, which keeps the two lists parallel and lets the one
// returned index serve both. The size is in bytes, not words: a program of 10 words passes 40.
uint32_t add_program(ShaderLibraryRecord& library, uint32_t gpu_stage, const uint32_t* words, size_t bytes,
                     uint32_t vertex_inputs)
{
	BlobRecord binary;
	put_bytes(binary.bytes, words, bytes);
	binary.hash = fnv1a_64(binary.bytes);
	BlobRecord header;
	header.bytes = shader_header(gpu_stage, static_cast<uint32_t>(bytes), vertex_inputs);
	header.hash = fnv1a_64(header.bytes);
	library.binaries.push_back(binary);
	library.headers.push_back(header);
	return static_cast<uint32_t>(library.binaries.size() - 1);
}

// Equal blocks are not merged: adding one twice gives two indices. All kinds of state block share
// this one list, so an index counts across kinds.
uint32_t add_state_block(ShaderLibraryRecord& library, const Bytes& block)
{
	library.state_blocks.push_back(BlobRecord{fnv1a_64(block), block});
	return static_cast<uint32_t>(library.state_blocks.size() - 1);
}

Bytes rasterizer_state_block(uint32_t primitive_setup)
{
	Bytes b = zeros(32);
	set_u32(b, 0, primitive_setup);
	return b;
}

Bytes depth_stencil_state_block(uint32_t depth_stencil_control)
{
	Bytes b = zeros(36);
	set_u32(b, 0, depth_stencil_control);
	return b;
}

Bytes blend_state_block(uint32_t blend_control0, uint32_t write_mask)
{
	// The three words set are words 6, 7 and 8 of 22; the rest stay zero.
	Bytes b = zeros(88);
	set_u32(b, 24, write_mask);
	set_u32(b, 28, 1);
	set_u32(b, 32, blend_control0);
	return b;
}

Bytes sampler_state_block(uint32_t filter, uint32_t wrap, uint32_t mip_filter)
{
	Bytes b = zeros(16);
	// One filter value fills both the magnification and the minification word, upper bits
	// included.
	set_u32(b, 0, filter);
	set_u32(b, 4, filter);
	set_u32(b, 8, mip_filter);
	set_u32(b, 12, wrap);
	return b;
}

Bytes gnm_shader_record(const GnmShaderRecord& record)
{
	Bytes out;
	put_u32(out, static_cast<uint32_t>(record.passes.size()));
	for (const GnmPassRecord& pass : record.passes) {
		put_u32(out, pass.rasterizer);
		put_u32(out, pass.depth_stencil);
		put_u32(out, pass.blend);
		put_u32(out, static_cast<uint32_t>(pass.programs.size()));
		// Slots are told apart by position alone, so an unused one stays in the list with bytecode
		// GNM_NONE; dropping it would move PROGRAM_PS off index 4. A default program takes 4 + 16
		// + 64 + 4 = 88 bytes.
		for (const GnmProgramRecord& p : pass.programs)
			put_program(out, p);
	}
	return out;
}

Bytes gnm_device_data(const ShaderLibraryRecord& library)
{
	Bytes out;
	put_blobs(out, library.binaries);
	put_blobs(out, library.headers);
	put_blobs(out, library.state_blocks);
	// The count comes from gnm itself, and records pair with shaders by position, so both lists
	// need the same length and order.
	put_u32(out, static_cast<uint32_t>(library.gnm.size()));
	for (const GnmShaderRecord& g : library.gnm)
		put_bytes(out, gnm_shader_record(g));
	return out;
}

Bytes shader_library(const ShaderLibraryRecord& library)
{
	Bytes out;
	put_u32(out, library.version);
	put_u32(out, static_cast<uint32_t>(library.shaders.size()));
	for (const ShaderDataRecord& s : library.shaders)
		put_bytes(out, shader_data_record(s));
	put_u32(out, static_cast<uint32_t>(library.templates.size()));
	for (const ShaderTemplateRecord& t : library.templates)
		put_bytes(out, shader_template_record(t));
	put_bytes(out, gnm_device_data(library));
	return out;
}

Bytes shader_library_group(const std::vector<uint64_t>& libraries, uint32_t version)
{
	Bytes out;
	put_u32(out, version);
	put_u32(out, static_cast<uint32_t>(libraries.size()));
	for (uint64_t name : libraries)
		put_u64(out, name);
	return out;
}

}  // namespace datagen
