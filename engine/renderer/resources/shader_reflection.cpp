/*
 * Lays out the data block of a shader and copies values between blocks whose layouts differ.
 * Variables are packed inside each constant buffer first; then resource slots go at the front of
 * the block and the bytes of local buffers after them, so buffer sizes must be set before
 * calc_rbuffer_size_and_offsets runs. populate matches resources and variables by name and copies
 * those that agree in type, leaving the rest of the destination as it was.
 */
#include "engine/renderer/resources/shader_reflection.h"

#include <cstring>

namespace kelvaron {

namespace shader_reflection_internal {

// The outer remainder turns a full step into 0: size 10 with align 4 gives 2, size 16 with align
// 16 gives 0. align must not be 0.
unsigned pad_to(unsigned size, unsigned align) { return (align - size % align) % align; }

void* at(void* block, unsigned offset) { return static_cast<char*>(block) + offset; }
const void* at(const void* block, unsigned offset) { return static_cast<const char*>(block) + offset; }

// Where a local constant buffer's bytes lie: the offset its slot records.
unsigned local_buffer_offset(const void* block, const ShaderResource& slot)
{
	ShaderConstantBuffer cb;
	memcpy(static_cast<void*>(&cb), at(block, slot.offset), sizeof(cb));
	return static_cast<unsigned>(cb.offset);
}

}  // namespace shader_reflection_internal

using namespace shader_reflection_internal;

namespace shader_reflection {

// Appends v at the next multiple of 4 and advances size past it: with size 6 and a 12-byte
// variable, the offset is 8 and the new size 20.
void calc_buffer_size_and_variable_offset(unsigned* size, unsigned* offset, const ShaderVariable& v)
{
	const unsigned pad = pad_to(*size, 4);
	*offset = *size + pad;
	*size += pad + static_cast<unsigned>(v.total_bytes());
}

void calc_buffer_size_and_var_offsets(ShaderConstantBufferReflection* cb, unsigned* size)
{
	unsigned running = 0;
	for (ShaderVariable& v : cb->variables)
		calc_buffer_size_and_variable_offset(&running, &v.offset, v);
	*size = running;
}

void calc_rbuffer_size_and_variable_offset(unsigned* size, unsigned* offset, ShaderResource::Type type)
{
	unsigned bytes = 0, align = 1;
	switch (type) {
	case ShaderResource::CONSTANT_BUFFER:
	case ShaderResource::GLOBAL_CONSTANT_BUFFER:
		bytes = sizeof(ShaderConstantBuffer);
		align = 8;
		break;
	case ShaderResource::TEXTURE:
	case ShaderResource::STRUCTURED_BUFFER:
	case ShaderResource::RW_STRUCTURED_BUFFER:
		// populate_render_resource copies these same 8 bytes, so the two must change together.
		bytes = 8;
		align = 4;
		break;
	default:
		// An unknown resource takes no room in the block.
		break;
	}
	const unsigned pad = pad_to(*size, align);
	*offset = *size + pad;
	*size += pad + bytes;
}

void calc_rbuffer_size_and_offsets(unsigned* size, ShaderResourceReflection& rr, unsigned n_cbuffers,
                                   ShaderConstantBufferReflection* cbs)
{
	unsigned running = 0;
	for (ShaderResource& r : rr.resources)
		calc_rbuffer_size_and_variable_offset(&running, &r.offset, r.type);
	unsigned k = 0;
	for (const ShaderResource& r : rr.resources) {
		// Each local buffer starts on a multiple of 16: slots ending at 40 put the first buffer at
		// 48, and if it is 20 bytes long, the next starts at 80.
		running += pad_to(running, 16);
		if (r.type == ShaderResource::CONSTANT_BUFFER) {
			cbs[k].offset = running;
			running += cbs[k].size;
			++k;
		} else if (r.type == ShaderResource::GLOBAL_CONSTANT_BUFFER) {
			// A global buffer takes an index but no room in the block.
			cbs[k].offset = 0;
			++k;
		}
	}
	*size = running;
}

}  // namespace shader_reflection

bool operator==(const ShaderVariable& a, const ShaderVariable& b)
{
	return a.klass == b.klass && a.elements == b.elements && a.name == b.name && a.offset == b.offset;
}

// Variable order matters, but the buffer's own offset is left out, so the same buffer placed
// differently in two blocks still compares equal.
bool operator==(const ShaderConstantBufferReflection& a, const ShaderConstantBufferReflection& b)
{
	if (a.size != b.size || a.variables.size() != b.variables.size())
		return false;
	for (unsigned i = 0; i < a.variables.size(); ++i)
		if (!(a.variables[i] == b.variables[i]))
			return false;
	return true;
}

// cbuffer_index receives the number of constant buffers before the match, which is an index into
// cbuffer_reflection only when the match is itself a constant buffer. It is not written when
// nothing matches.
const ShaderResource* lookup_shader_resource(const ShaderResources& r, IdString32 name, unsigned* cbuffer_index)
{
	unsigned k = 0;
	for (const ShaderResource& res : r.resource_reflection->resources) {
		if (res.name == name) {
			*cbuffer_index = k;
			return &res;
		}
		if (res.is_constant_buffer())
			++k;
	}
	return nullptr;
}

// A variable whose class or element count differs keeps the destination's value.
void populate_cbuffer(const ShaderConstantBufferReflection& dst_cb, void* dst, const ShaderConstantBufferReflection& src_cb,
                      const void* src)
{
	for (const ShaderVariable& d : dst_cb.variables)
		for (const ShaderVariable& s : src_cb.variables)
			if (d.name == s.name && d.klass == s.klass && d.elements == s.elements)
				memcpy(at(dst, d.offset), at(src, s.offset), static_cast<size_t>(d.total_bytes()));
}

void populate_render_resource(const ShaderResource& dst_r, void* dst, const ShaderResource& src_r, const void* src)
{
	memcpy(at(dst, dst_r.offset), at(src, src_r.offset), 8);
}

void populate(ShaderResources& dst, const ShaderResources& src)
{
	if (!dst.data)
		return;
	KV_ASSERT(src.data, "");
	if (!src.data)
		return;
	for (const ShaderResource& r : dst.resource_reflection->resources) {
		unsigned dk = 0, sk = 0;
		// Never null, since r comes from the same list; duplicate names resolve to the first.
		const ShaderResource* d = lookup_shader_resource(dst, r.name, &dk);
		const ShaderResource* s = lookup_shader_resource(src, r.name, &sk);
		if (!s || s->type != d->type)
			continue;
		switch (d->type) {
		case ShaderResource::CONSTANT_BUFFER:
			// Both offsets are read from the slots, so the slots of both blocks must be filled in
			// beforehand; the destination's slot is not overwritten.
			populate_cbuffer(dst.cbuffer_reflection[dk], at(dst.data, local_buffer_offset(dst.data, *d)),
			                 src.cbuffer_reflection[sk], at(src.data, local_buffer_offset(src.data, *s)));
			break;
		case ShaderResource::GLOBAL_CONSTANT_BUFFER:
			break;
		case ShaderResource::TEXTURE:
		case ShaderResource::STRUCTURED_BUFFER:
		case ShaderResource::RW_STRUCTURED_BUFFER:
			populate_render_resource(*d, dst.data, *s, src.data);
			break;
		default:
			KV_ERROR("Unknown ShaderResource");
			break;
		}
	}
}

}  // namespace kelvaron
