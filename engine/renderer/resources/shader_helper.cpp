/*
 * Finds where shader variables and resources lie in a ShaderResources data block, and writes or
 * reads a variable across the contexts of a ShaderTemplate. The lookups walk the resource
 * reflection, counting constant buffers as they go to pair each with its entry in
 * cbuffer_reflection, and turn a match into byte offsets from the start of the block. The setters
 * compute no offsets: they go through for_each_resolved, which hands each context's object binder
 * and resources to a lambda.
 */
#include "engine/renderer/resources/shader_helper.h"

#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_template.h"

#include <cstring>

namespace kelvaron::shader_helper {

namespace shader_helper_internal {

// Where a local constant buffer's bytes start: the offset its slot records.
unsigned buffer_base(const ShaderResources& r, const ShaderResource& slot)
{
	ShaderConstantBuffer cb;
	// Copied out with memcpy, so the slot's address needs no particular alignment.
	memcpy(static_cast<void*>(&cb), static_cast<const char*>(r.data) + slot.offset, sizeof(cb));
	return static_cast<unsigned>(cb.offset);
}

// Calls f with the object binder and resources of each context that has both; a context with a
// shader but no resources is passed over silently.
template <class F>
void for_each_resolved(ShaderTemplate& t, F&& f)
{
	for (unsigned i = 0; i < t.n_contexts(); ++i) {
		const ShaderTemplate::Context& c = t.context_entry(i);
		if (c.shader && c.resources)
			f(c.shader->object_variable_binder(), *c.resources);
	}
}

}  // namespace shader_helper_internal

using namespace shader_helper_internal;

ConstantHandle lookup(IdString32 name, ShaderResources* r)
{
	ConstantHandle h;
	h.data = r->data;
	unsigned b = 0;
	unsigned found = 0;
	for (const ShaderResource& res : r->resource_reflection->resources) {
		if (!res.is_constant_buffer())
			continue;
		// The index advances for global buffers too, since cbuffer_reflection has entries for both
		// kinds. With a texture, a global buffer and a local buffer in that order, the local one
		// gets index 1.
		const unsigned index = b++;
		if (res.type != ShaderResource::CONSTANT_BUFFER || index >= r->n_cbuffers)
			continue;
		const unsigned base = buffer_base(*r, res);
		for (const ShaderVariable& v : r->cbuffer_reflection[index].variables) {
			if (v.name != name)
				continue;
			// Variable offsets count from their buffer's start, so the base is added: a buffer at
			// 64 with the variable at 16 gives 80. The class and element count come from the
			// latest match.
			h.offsets[found++] = base + v.offset;
			h.klass = static_cast<uint16_t>(v.klass);
			h.elements = static_cast<uint16_t>(v.elements);
			if (found == MAX_CONSTANT_BUFFERS)
				return h;
		}
	}
	return h;
}

ConstantHandle lookup(const char* buffer, const char* variable, ShaderResources* r)
{
	ConstantHandle h;
	h.data = r->data;
	const IdString32 buffer_name(buffer);
	unsigned b = 0;
	for (const ShaderResource& res : r->resource_reflection->resources) {
		if (!res.is_constant_buffer())
			continue;
		const unsigned index = b++;
		if (res.name != buffer_name)
			continue;
		// The first constant buffer of that name settles the search; if it is global, the handle
		// goes back with only its data set.
		if (res.type != ShaderResource::CONSTANT_BUFFER || index >= r->n_cbuffers)
			return h;
		const ShaderVariable* v = lookup_variable(IdString32(variable), r->cbuffer_reflection[index]);
		if (v) {
			h.offsets[0] = buffer_base(*r, res) + v->offset;
			h.klass = static_cast<uint16_t>(v->klass);
			h.elements = static_cast<uint16_t>(v->elements);
		}
		return h;
	}
	return h;
}

// For a local constant buffer the result points at its ShaderConstantBuffer record, not at the
// variable bytes, which start at the offset held in that record.
void* lookup(const char* name, ShaderResources* r)
{
	const IdString32 id(name);
	for (const ShaderResource& res : r->resource_reflection->resources)
		if (res.name == id)
			return static_cast<char*>(r->data) + res.offset;
	return nullptr;
}

const ShaderVariable* lookup_variable(IdString32 name, const ShaderConstantBufferReflection& cb)
{
	for (const ShaderVariable& v : cb.variables)
		if (v.name == name)
			return &v;
	return nullptr;
}

void set_scalar(ShaderTemplate& t, IdString32 name, float v)
{
	for_each_resolved(t, [&](const ObjectVariableBinder& b, ShaderResources& r) { b.set_scalar(r, name, v); });
}

void set_component(ShaderTemplate& t, IdString32 name, unsigned i, float v)
{
	for_each_resolved(t, [&](const ObjectVariableBinder& b, ShaderResources& r) { b.set_component(r, name, i, v); });
}

void set_vector2(ShaderTemplate& t, IdString32 name, const Vector2& v)
{
	for_each_resolved(t, [&](const ObjectVariableBinder& b, ShaderResources& r) { b.set_vector2(r, name, v); });
}

void set_vector3(ShaderTemplate& t, IdString32 name, const Vector3& v)
{
	for_each_resolved(t, [&](const ObjectVariableBinder& b, ShaderResources& r) { b.set_vector3(r, name, v); });
}

void set_vector4(ShaderTemplate& t, IdString32 name, const Vector4& v)
{
	for_each_resolved(t, [&](const ObjectVariableBinder& b, ShaderResources& r) { b.set_vector4(r, name, v); });
}

void set_matrix4x4(ShaderTemplate& t, IdString32 name, const Matrix4x4& m)
{
	for_each_resolved(t, [&](const ObjectVariableBinder& b, ShaderResources& r) { b.set_matrix4x4(r, name, m); });
}

void set_matrix4x4_array(ShaderTemplate& t, IdString32 name, const Vector<Matrix4x4>& matrices)
{
	for_each_resolved(t,
	                  [&](const ObjectVariableBinder& b, ShaderResources& r) { b.set_matrix4x4_array(r, name, matrices); });
}

bool get_vector3(const ShaderTemplate& t, IdString32 name, Vector3* out)
{
	for (unsigned i = 0; i < t.n_contexts(); ++i) {
		const ShaderTemplate::Context& c = t.context_entry(i);
		// The null tests come first because the call dereferences both pointers.
		if (c.shader && c.resources && c.shader->object_variable_binder().get_vector3(*c.resources, name, out))
			return true;
	}
	return false;
}

}  // namespace kelvaron::shader_helper
