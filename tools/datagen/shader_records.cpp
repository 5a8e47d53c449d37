/*
 * Works out where a shader's variables, resource slots and constant buffers sit in its data block,
 * and serialises shader, template and default-value records. lay_out fills in the offsets and
 * sizes in place, and shader_data_record writes those fields as it finds them, so lay_out runs
 * first unless the caller sets them by hand.
 */
#include "tools/datagen/shader_records.h"

namespace datagen {

namespace shader_records_internal {

// Returns a multiple unchanged; align must not be 0. For 13 on 8: 20 / 8 * 8 = 16.
uint32_t round_up(uint32_t v, uint32_t align) { return (v + align - 1) / align * align; }

// Classes 5 to 9 are the arrays of classes 0 to 4 and repeat their sizes. An unknown class gives
// 0, so its variable takes no room and the next one shares its offset.
uint32_t bytes_per_element(uint32_t klass)
{
	static const uint32_t BYTES[] = {4, 8, 12, 16, 64, 4, 8, 12, 16, 64};
	return klass < 10 ? BYTES[klass] : 0;
}

bool is_constant_buffer(uint32_t type) { return type == SHADER_CONSTANT_BUFFER || type == SHADER_GLOBAL_CONSTANT_BUFFER; }

}  // namespace shader_records_internal

using namespace shader_records_internal;

// Each stage needs the one before: variables give buffer sizes, slots give where buffer bytes may
// start, and those give the block size. A texture and then a local buffer of a scalar and a
// vector3: variables at 0 and 4, buffer size 16, slots at 0 and 8 ending at 32, buffer bytes at
// 32, block size 48.
void lay_out(ShaderDataRecord& shader)
{
	for (ShaderConstantBufferRecord& cb : shader.cbuffers) {
		uint32_t size = 0;
		for (ShaderVariableRecord& v : cb.variables) {
			size = round_up(size, 4);
			v.offset = size;
			size += bytes_per_element(v.klass) * (v.elements ? v.elements : 1);
		}
		cb.size = size;
	}
	uint32_t size = 0;
	for (ShaderResourceRecord& r : shader.resources) {
		const bool cb = is_constant_buffer(r.type);
		size = round_up(size, cb ? 8 : 4);
		r.offset = size;
		size += cb ? 24 : 8;
	}
	// k advances only on constant buffer resources, global ones included, which pairs the nth such
	// resource with the nth buffer record.
	size_t k = 0;
	for (const ShaderResourceRecord& r : shader.resources) {
		// Runs for textures too, so a block with one texture grows from 8 to 16 bytes. The end of
		// a last local buffer is not rounded.
		size = round_up(size, 16);
		if (!is_constant_buffer(r.type) || k >= shader.cbuffers.size())
			continue;
		ShaderConstantBufferRecord& cb = shader.cbuffers[k++];
		if (r.type == SHADER_CONSTANT_BUFFER) {
			cb.offset = size;
			size += cb.size;
		} else {
			cb.offset = 0;
		}
	}
	shader.block_size = size;
}

Bytes shader_data_record(const ShaderDataRecord& shader)
{
	Bytes out;
	put_u32(out, shader.name);
	put_u32(out, shader.block_size);
	put_u32(out, static_cast<uint32_t>(shader.resources.size()));
	for (const ShaderResourceRecord& r : shader.resources) {
		put_u32(out, r.name);
		put_u32(out, r.type);
		put_u32(out, r.offset);
	}
	put_u32(out, static_cast<uint32_t>(shader.cbuffers.size()));
	for (const ShaderConstantBufferRecord& cb : shader.cbuffers) {
		put_u32(out, static_cast<uint32_t>(cb.variables.size()));
		for (const ShaderVariableRecord& v : cb.variables) {
			put_u32(out, v.klass);
			put_u32(out, v.elements);
			put_u32(out, v.name);
			put_u32(out, v.offset);
		}
		put_u32(out, cb.size);
		put_u32(out, cb.offset);
	}
	put_u32(out, static_cast<uint32_t>(shader.passes.size()));
	for (const ShaderPassRecord& p : shader.passes) {
		put_u32(out, p.layer);
		// A pass takes 9 bytes because of this one, so later fields may fall on odd offsets.
		put_u8(out, p.instanced ? 1 : 0);
		put_u32(out, p.branch_key);
	}
	put_u32(out, shader.passes_sort_mode);
	return out;
}

Bytes shader_template_record(const ShaderTemplateRecord& t)
{
	Bytes out;
	put_u32(out, t.name);
	put_u32(out, static_cast<uint32_t>(t.contexts.size()));
	for (const ShaderTemplateContextRecord& c : t.contexts) {
		put_u32(out, c.name);
		put_u32(out, static_cast<uint32_t>(c.shaders.size()));
		for (const ShaderTemplateEntryRecord& e : c.shaders) {
			put_u32(out, e.shader);
			put_string(out, e.condition);
		}
	}
	return out;
}

Bytes default_data_block(const std::vector<DefaultConstantRecord>& constants, uint32_t num_resources)
{
	Bytes out;
	put_u32(out, num_resources);
	put_u32(out, static_cast<uint32_t>(constants.size()));
	for (uint32_t i = 0; i < num_resources; ++i)
		for (int k = 0; k < 4; ++k)
			put_u32(out, 0);
	// Values start right after the table of 12-byte entries. With one resource and two constants
	// that is 8 + 16 + 24 = 48; if the first holds four floats, the second's value is at 64.
	uint32_t value_offset = static_cast<uint32_t>(out.size() + 12 * constants.size());
	for (const DefaultConstantRecord& c : constants) {
		put_u32(out, c.name);
		put_u32(out, c.type ? c.type : static_cast<uint32_t>(c.value.size()));
		put_u32(out, value_offset);
		value_offset += static_cast<uint32_t>(4 * c.value.size());
	}
	// Must follow the order of the table above, since its offsets were summed in that order.
	for (const DefaultConstantRecord& c : constants)
		for (float f : c.value)
			put_f32(out, f);
	return out;
}

}  // namespace datagen
