/*
 * Reads shader and template records from an archive and checks that a shader's reflection
 * describes a layout that fits its data block. Enum values and offsets are first taken as read;
 * ShaderData::serialize then runs check_reflection over the whole record and empties the
 * reflection if it fails. initialize_constant_buffers does no bounds checks of its own and relies
 * on this. Constant buffers are matched to their reflections by counting them in resource order.
 */
#include "engine/renderer/resources/shader_data.h"

#include "foundation/io/archive_containers.h"
#include "foundation/io/input_archive.h"

namespace kelvaron {

namespace shader_data_internal {

// The wire sizes add up what each serialize reads when lists and strings are empty: a variable is
// four 4-byte fields, a pass 4 + 1 + 4. A field added to a serialize must be counted here too.
constexpr unsigned VARIABLE_WIRE_SIZE = 16;
constexpr unsigned RESOURCE_WIRE_SIZE = 12;
constexpr unsigned CBUFFER_WIRE_SIZE = 12;  // an empty variable list, size, offset
constexpr unsigned PASS_WIRE_SIZE = 9;
constexpr unsigned TEMPLATE_SHADER_WIRE_SIZE = 8;
constexpr unsigned TEMPLATE_CONTEXT_WIRE_SIZE = 8;

// The most a GPU binds as one constant buffer (4096 four-float registers).
constexpr unsigned MAX_CONSTANT_BUFFER_SIZE = 65536;

// The slot a resource takes in a data block: bytes and alignment.
bool slot_extent(ShaderResource::Type type, unsigned* bytes, unsigned* align)
{
	switch (type) {
	case ShaderResource::CONSTANT_BUFFER:
	case ShaderResource::GLOBAL_CONSTANT_BUFFER:
		*bytes = sizeof(ShaderConstantBuffer);
		*align = 8;
		return true;
	case ShaderResource::TEXTURE:
	case ShaderResource::STRUCTURED_BUFFER:
	case ShaderResource::RW_STRUCTURED_BUFFER:
		*bytes = 8;
		*align = 4;
		return true;
	default:
		return false;
	}
}

// The class is checked first, since an unknown one has size 0 and could pass the extent test. The
// sum is 64-bit: two VECTOR3_ARRAY elements at offset 8 end at 32, and an offset near 4 GiB cannot
// wrap to a small number.
const char* check_variables(const ShaderConstantBufferReflection& cb)
{
	for (const ShaderVariable& v : cb.variables) {
		if (v.klass >= ShaderVariable::UNKNOWN_CLASS)
			return "a variable of unknown class";
		if (v.offset % 4 != 0)
			return "a variable off its 4-byte alignment";
		if (uint64_t(v.offset) + v.total_bytes() > cb.size)
			return "a variable past the end of its constant buffer";
	}
	return nullptr;
}

}  // namespace shader_data_internal

using namespace shader_data_internal;

unsigned ShaderVariable::size_in_bytes(Class klass)
{
	// Indexed by Class; the array classes repeat the size of one element.
	static const unsigned BYTES[NUM_CLASSES] = {4, 8, 12, 16, 64, 4, 8, 12, 16, 64};
	return klass < NUM_CLASSES ? BYTES[klass] : 0;
}

void ShaderVariable::serialize(InputArchive& a)
{
	unsigned k = 0;
	a & k;
	klass = static_cast<Class>(k);
	a & elements;
	a & name;
	a & offset;
}

void ShaderConstantBufferReflection::serialize(InputArchive& a)
{
	read_records(a, variables, VARIABLE_WIRE_SIZE);
	a & size;
	a & offset;
}

void ShaderResource::serialize(InputArchive& a)
{
	a & name;
	unsigned t = 0;
	a & t;
	type = static_cast<Type>(t);
	a & offset;
}

void ShaderResourceReflection::serialize(InputArchive& a)
{
	a & size;
	read_records(a, resources, RESOURCE_WIRE_SIZE);
}

void ShaderData::Pass::serialize(InputArchive& a)
{
	a & layer;
	a & instanced;
	a & branch_key;
}

void ShaderData::serialize(InputArchive& a)
{
	a & name;
	resource_reflection.serialize(a);
	read_records(a, cbuffer_reflections, CBUFFER_WIRE_SIZE);
	read_records(a, passes, PASS_WIRE_SIZE);
	a & passes_sort_mode;

	const char* problem = shader_data::check_reflection(*this);
	KV_ASSERT_TEXT(problem == nullptr, "shader_data::check_reflection(*this) == nullptr",
	               "Shader %s has broken reflection data: %s", name.to_id_hex(), problem ? problem : "");
	// The name and passes are kept. With size 0 and no resources, blocks built from this record
	// have no slots to fill.
	if (problem) {
		resource_reflection.resources.clear();
		resource_reflection.size = 0;
		cbuffer_reflections.clear();
	}
}

void ShaderTemplateData::Shader::serialize(InputArchive& a)
{
	a & name;
	a & condition_expression;
}

void ShaderTemplateData::Context::serialize(InputArchive& a)
{
	a & name;
	read_records(a, shaders, TEMPLATE_SHADER_WIRE_SIZE);
}

void ShaderTemplateData::serialize(InputArchive& a)
{
	a & name;
	read_records(a, contexts, TEMPLATE_CONTEXT_WIRE_SIZE);
}

namespace shader_data {

const char* check_reflection(const ShaderData& data)
{
	const ShaderResourceReflection& rr = data.resource_reflection;
	unsigned n_cbuffers = 0;
	// No layout needs more than every slot at its worst padding, then every
	// local buffer on its 16-byte boundary.
	uint64_t largest_layout = 16;
	for (const ShaderResource& r : rr.resources) {
		// UNKNOWN itself is let through here and skipped below, as it takes no slot.
		if (r.type > ShaderResource::UNKNOWN)
			return "a resource of unknown type";
		unsigned bytes = 0, align = 1;
		if (!slot_extent(r.type, &bytes, &align))
			continue;
		largest_layout += bytes + align;
		if (r.offset % align != 0)
			return "a resource slot off its alignment";
		if (uint64_t(r.offset) + bytes > rr.size)
			return "a resource slot past the end of the data block";
		if (!r.is_constant_buffer())
			continue;
		if (n_cbuffers >= data.cbuffer_reflections.size())
			return "more constant buffers than constant buffer reflections";
		const ShaderConstantBufferReflection& cb = data.cbuffer_reflections[n_cbuffers++];
		if (cb.size > MAX_CONSTANT_BUFFER_SIZE)
			return "a constant buffer larger than 64 KiB";
		if (const char* problem = check_variables(cb))
			return problem;
		// The bytes of a global buffer lie outside the block, so its offset is not checked; its
		// size and variables already were.
		if (r.type == ShaderResource::GLOBAL_CONSTANT_BUFFER)
			continue;
		largest_layout += uint64_t(cb.size) + 16;
		if (cb.offset % 16 != 0)
			return "a constant buffer off its 16-byte alignment";
		if (uint64_t(cb.offset) + cb.size > rr.size)
			return "a constant buffer past the end of the data block";
	}
	if (n_cbuffers != data.cbuffer_reflections.size())
		return "fewer constant buffers than constant buffer reflections";
	// A texture adds 8 + 4 to the bound, and a local buffer of 20 bytes adds 24 + 8 for its slot
	// and 20 + 16 for its bytes; with the initial 16, such a block may have at most 96 bytes.
	if (rr.size > largest_layout)
		return "a data block larger than its slots and buffers can need";
	return nullptr;
}

void initialize_constant_buffers(ShaderResources* r, const ShaderConstantBuffer* globals)
{
	unsigned k = 0;
	for (const ShaderResource& res : r->resource_reflection->resources) {
		if (!res.is_constant_buffer())
			continue;
		ShaderConstantBuffer* slot =
		    reinterpret_cast<ShaderConstantBuffer*>(static_cast<char*>(r->data) + res.offset);
		if (res.type == ShaderResource::CONSTANT_BUFFER) {
			const ShaderConstantBufferReflection& cb = r->cbuffer_reflection[k];
			ShaderConstantBuffer local;
			local.offset = cb.offset;
			local.size = cb.size;
			*slot = local;
		} else if (globals) {
			*slot = globals[k];
		}
		// Counts global buffers even when globals is null, so that the next local one still meets
		// its own reflection.
		++k;
	}
}

}  // namespace shader_data

}  // namespace kelvaron
