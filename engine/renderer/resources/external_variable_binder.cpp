/*
 * Keeps a set of named shader constants and resources with their values in one memory block, and
 * later copies those values into the resources of any shader that uses the same names. Constants
 * and resources are declared first, build then lays them out and allocates the block, and only
 * after that can values be set, by name or by index. Values reach a shader through bind, which
 * matches by name, or another binder through populate_from. A non-null data pointer is what marks
 * a binder as built.
 */
#include "engine/renderer/resources/external_variable_binder.h"

#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/shader_helper.h"
#include "engine/renderer/resources/shader_reflection.h"

#include <cstring>

namespace kelvaron::shader_helper {

namespace external_variable_binder_internal {

const ShaderResource& default_constant_buffer()
{
	// One shared description, which every binder copies into its resource list as the first entry.
	static const ShaderResource DEFAULT = {IdString32("default"), ShaderResource::CONSTANT_BUFFER, 0};
	return DEFAULT;
}

// The bytes populate_from copies for a class: array classes other than
// matrices are not copied.
uint64_t copied_bytes(const ShaderVariable& to, const ShaderVariable& from)
{
	switch (to.klass) {
	case ShaderVariable::SCALAR:
	case ShaderVariable::VECTOR2:
	case ShaderVariable::VECTOR3:
	case ShaderVariable::VECTOR4:
	case ShaderVariable::MATRIX4X4:
		return ShaderVariable::size_in_bytes(to.klass);
	case ShaderVariable::MATRIX4X4_ARRAY: {
		const unsigned n = to.elements < from.elements ? to.elements : from.elements;
		return uint64_t(64) * n;
	}
	default:
		return 0;
	}
}

}  // namespace external_variable_binder_internal

using namespace external_variable_binder_internal;

ExternalVariableBinder::ExternalVariableBinder(Allocator& allocator)
    : _allocator(allocator), _cbuffer_reflection(allocator), _resource_reflection(allocator)
{
	// This entry must stay at index 0: the loops over resources that start at 1 do so to pass over
	// it.
	_resource_reflection.resources.push_back(default_constant_buffer());
	// These point at members of this same binder, so a plain bytewise copy of a binder would still
	// refer to the reflections of the one it came from.
	_resources.resource_reflection = &_resource_reflection;
	_resources.cbuffer_reflection = &_cbuffer_reflection;
	_resources.n_cbuffers = 1;
}

ExternalVariableBinder::~ExternalVariableBinder() { _allocator.deallocate(_resources.data); }

void ExternalVariableBinder::add_constant(const ShaderVariable& v) { _cbuffer_reflection.variables.push_back(v); }

void ExternalVariableBinder::add_resource(const ShaderResource& r) { _resource_reflection.resources.push_back(r); }

// Takes over declarations only, not values; build has to run afterwards before the added entries
// have a place in the block.
void ExternalVariableBinder::add(const ExternalVariableBinder& other)
{
	for (const ShaderVariable& v : other._cbuffer_reflection.variables)
		add_constant(v);
	// Starts at 1 because this binder already has a default constant buffer of its own.
	for (unsigned i = 1; i < other._resource_reflection.resources.size(); ++i)
		add_resource(other._resource_reflection.resources[i]);
}

void ExternalVariableBinder::build()
{
	unsigned cb_size = 0;
	shader_reflection::calc_buffer_size_and_var_offsets(&_cbuffer_reflection, &cb_size);
	_cbuffer_reflection.size = cb_size;
	unsigned size = 0;
	shader_reflection::calc_rbuffer_size_and_offsets(&size, _resource_reflection, 1, &_cbuffer_reflection);
	_resource_reflection.size = size;
	// Building again drops the old block, so all values set before are lost and must be set anew.
	_allocator.deallocate(_resources.data);
	// At least 16 bytes are requested, so that an empty layout still gets a block and counts as
	// built.
	_resources.data = _allocator.allocate(size ? size : 16, 16);
	// Up to here a variable's offset counts from the start of the constant buffer; adding the
	// buffer's own offset makes it count from the start of the block. With the buffer at 32, a
	// variable at 16 ends up at 48. The raw data accessors rely on this and add nothing
	// themselves.
	for (ShaderVariable& v : _cbuffer_reflection.variables)
		v.offset += _cbuffer_reflection.offset;

	// A block read before every value is written gives zeros and "no
	// resource", never what the allocator left there.
	memset(_resources.data, 0, size);
	// Has to follow the memset, which would wipe whatever is written into the block before it.
	shader_data::initialize_constant_buffers(&_resources, nullptr);
	for (const ShaderResource& r : _resource_reflection.resources)
		if (!r.is_constant_buffer() && r.type != ShaderResource::UNKNOWN)
			memset(static_cast<char*>(_resources.data) + r.offset, 0xFF, 8);
}

bool ExternalVariableBinder::built() const
{
	KV_ASSERT_TEXT(_resources.data, "_resources.data", "");
	return _resources.data != nullptr;
}

// Copies no more than the variable's declared size, so a value that is too large is cut off
// instead of running into the next variable, and one that is too small leaves the remaining bytes
// as they were. The index must be a valid one in a built binder; unlike the setters by name, the
// setters by index do not check.
void ExternalVariableBinder::write_constant(unsigned i, const void* value, unsigned bytes)
{
	const ShaderVariable& v = _cbuffer_reflection.variables[i];
	const uint64_t room = v.total_bytes();
	memcpy(raw_constant_data(i), value, bytes < room ? bytes : static_cast<size_t>(room));
}

template <class T>
void ExternalVariableBinder::set_by_name(IdString32 name, const T& value)
{
	if (!built())
		return;
	// Goes on after a match, so every constant of that name receives the value. A name that is not
	// declared is ignored.
	for (unsigned i = 0; i < _cbuffer_reflection.variables.size(); ++i)
		if (_cbuffer_reflection.variables[i].name == name)
			write_constant(i, &value, sizeof(value));
}

void ExternalVariableBinder::set_scalar(IdString32 name, float v) { set_by_name(name, v); }
void ExternalVariableBinder::set_vector2(IdString32 name, const Vector2& v) { set_by_name(name, v); }
void ExternalVariableBinder::set_vector3(IdString32 name, const Vector3& v) { set_by_name(name, v); }
void ExternalVariableBinder::set_vector4(IdString32 name, const Vector4& v) { set_by_name(name, v); }
void ExternalVariableBinder::set_matrix4x4(IdString32 name, const Matrix4x4& m) { set_by_name(name, m); }

unsigned ExternalVariableBinder::write_matrix_array(unsigned i, const Vector<Matrix4x4>& matrices)
{
	const ShaderVariable& v = _cbuffer_reflection.variables[i];
	const uint64_t room = v.total_bytes() / sizeof(Matrix4x4);
	// The count is the smallest of three limits: the declared elements, the matrices given and the
	// whole matrices that fit in the variable. With 4 declared and 60 given, 4 are written; a
	// variable of under 64 bytes has room for none. Elements past the count keep their earlier
	// contents.
	unsigned n = v.elements < matrices.size() ? v.elements : matrices.size();
	if (n > room)
		n = static_cast<unsigned>(room);
	char* out = static_cast<char*>(raw_constant_data(i));
	for (unsigned k = 0; k < n; ++k)
		write_transposed(out + sizeof(Matrix4x4) * k, matrices[k]);
	return n;
}

unsigned ExternalVariableBinder::set_matrix4x4_array(IdString32 name, const Vector<Matrix4x4>& matrices)
{
	if (!built())
		return 0;
	// With several constants of that name, the answer is the count for the last one, not a sum; 0
	// also stands for a name that is not declared.
	unsigned written = 0;
	for (unsigned i = 0; i < _cbuffer_reflection.variables.size(); ++i)
		if (_cbuffer_reflection.variables[i].name == name)
			written = write_matrix_array(i, matrices);
	return written;
}

void ExternalVariableBinder::set_resource(IdString32 name, const RenderResource& resource)
{
	if (!built())
		return;
	for (unsigned i = 0; i < _resource_reflection.resources.size(); ++i) {
		if (_resource_reflection.resources[i].name == name) {
			set_resource(i, resource);
			return;
		}
	}
}

void ExternalVariableBinder::set_scalar(unsigned i, float v) { write_constant(i, &v, sizeof(v)); }
void ExternalVariableBinder::set_vector2(unsigned i, const Vector2& v) { write_constant(i, &v, sizeof(v)); }
void ExternalVariableBinder::set_vector3(unsigned i, const Vector3& v) { write_constant(i, &v, sizeof(v)); }
void ExternalVariableBinder::set_vector4(unsigned i, const Vector4& v) { write_constant(i, &v, sizeof(v)); }

void ExternalVariableBinder::set_matrix4x4(unsigned i, const Matrix4x4& m)
{
	float t[16];
	write_transposed(t, m);
	write_constant(i, t, sizeof(t));
}

unsigned ExternalVariableBinder::set_matrix4x4_array(unsigned i, const Vector<Matrix4x4>& matrices)
{
	return write_matrix_array(i, matrices);
}

// Stores the handle the resource has at this moment, not a reference to the resource, so a handle
// that changes later has to be set again.
void ExternalVariableBinder::set_resource(unsigned i, const RenderResource& resource)
{
	memcpy(raw_resource_data(i), &resource.render_resource_handle, sizeof(RenderResource::Handle));
}

// The answer is a position in the list of constants, as the setters by index expect. Callers must
// test for -1 before using it.
int ExternalVariableBinder::lookup_constant_idx(IdString32 name) const
{
	for (unsigned i = 0; i < _cbuffer_reflection.variables.size(); ++i)
		if (_cbuffer_reflection.variables[i].name == name)
			return static_cast<int>(i);
	return -1;
}

int ExternalVariableBinder::lookup_resource_idx(IdString32 name) const
{
	// Index 0 is never an answer, as it belongs to the default constant buffer.
	for (unsigned i = 1; i < _resource_reflection.resources.size(); ++i)
		if (_resource_reflection.resources[i].name == name)
			return static_cast<int>(i);
	return -1;
}

void* ExternalVariableBinder::raw_constant_data(unsigned i)
{
	return static_cast<char*>(_resources.data) + _cbuffer_reflection.variables[i].offset;
}

const void* ExternalVariableBinder::raw_constant_data(unsigned i) const
{
	return static_cast<const char*>(_resources.data) + _cbuffer_reflection.variables[i].offset;
}

void* ExternalVariableBinder::raw_resource_data(unsigned i)
{
	return static_cast<char*>(_resources.data) + _resource_reflection.resources[i].offset;
}

void ExternalVariableBinder::populate_from(const ExternalVariableBinder& other)
{
	// Does nothing, and asserts nothing, unless both binders are built.
	if (!_resources.data || !other._resources.data)
		return;
	// Driven by this binder's own declarations: names the other one lacks keep their present value
	// here. The bytes are copied as stored, with no conversion, since both sides hold the same
	// class. For matrix arrays the shorter length counts, so 4 matrices here and 60 there copy 256
	// bytes.
	for (unsigned i = 0; i < _cbuffer_reflection.variables.size(); ++i) {
		const ShaderVariable& v = _cbuffer_reflection.variables[i];
		const int j = other.lookup_constant_idx(v.name);
		// Only a constant of the same class has the layout to copy from.
		if (j < 0 || other._cbuffer_reflection.variables[j].klass != v.klass)
			continue;
		const uint64_t bytes = copied_bytes(v, other._cbuffer_reflection.variables[j]);
		if (bytes)
			memcpy(raw_constant_data(i), other.raw_constant_data(j), static_cast<size_t>(bytes));
	}
	for (unsigned i = 1; i < _resource_reflection.resources.size(); ++i) {
		const ShaderResource& r = _resource_reflection.resources[i];
		if (r.type != ShaderResource::TEXTURE)
			continue;
		const int j = other.lookup_resource_idx(r.name);
		if (j < 0)
			continue;
		memcpy(raw_resource_data(i),
		       static_cast<const char*>(other._resources.data) + other._resource_reflection.resources[j].offset,
		       sizeof(RenderResource::Handle));
	}
}

void ExternalVariableBinder::bind(ShaderResources& r, const ObjectVariableBinder& ob) const
{
	// A binder that was never built has nothing to offer, and the shader's resources stay
	// untouched.
	if (!_resources.data)
		return;
	for (unsigned i = 0; i < _cbuffer_reflection.variables.size(); ++i) {
		const ShaderVariable& v = _cbuffer_reflection.variables[i];
		const float* value = static_cast<const float*>(raw_constant_data(i));
		// The class decides how many floats are read, so a scalar at the end of the block never
		// causes a read past it.
		switch (v.klass) {
		case ShaderVariable::SCALAR: ob.set_scalar(r, v.name, value[0]); break;
		case ShaderVariable::VECTOR2: ob.set_vector2(r, v.name, Vector2{value[0], value[1]}); break;
		case ShaderVariable::VECTOR3: ob.set_vector3(r, v.name, Vector3{value[0], value[1], value[2]}); break;
		case ShaderVariable::VECTOR4: ob.set_vector4(r, v.name, Vector4{value[0], value[1], value[2], value[3]}); break;
		case ShaderVariable::MATRIX4X4: {
			Matrix4x4 m;
			memcpy(m.v, value, sizeof(m.v));
			ob.set_matrix4x4(r, v.name, m);
			break;
		}
		case ShaderVariable::MATRIX4X4_ARRAY: {
			unsigned n = 0;
			void* dst = ob.raw_data(r, v.name, &n);
			// The null test must come before custom_variable is used below, whose answer is
			// dereferenced without a test of its own.
			if (!dst)
				break;
			// Limited by both element counts, so neither this binder's values are read past their
			// end nor the shader's array written past its own. With 60 matrices here and 32 there,
			// 2048 bytes are copied.
			uint64_t bytes = uint64_t(sizeof(Matrix4x4)) * (n < v.elements ? n : v.elements);
			// The shader's variable of that name may be smaller than a matrix array.
			const uint64_t room = ob.custom_variable(v.name)->total_bytes();
			memcpy(dst, value, static_cast<size_t>(bytes < room ? bytes : room));
			break;
		}
		// Constants of the remaining classes are not handed on to the shader.
		default:
			break;
		}
	}
	// Only textures are passed on. A texture's handle goes into every matching slot of the shader,
	// so a name that appears there more than once is filled each time, and one that does not
	// appear is skipped.
	for (unsigned i = 1; i < _resource_reflection.resources.size(); ++i) {
		const ShaderResource& res = _resource_reflection.resources[i];
		if (res.type != ShaderResource::TEXTURE)
			continue;
		const void* handle = static_cast<const char*>(_resources.data) + res.offset;
		// A constant buffer's slot holds its record, not a handle.
		for (const ShaderResource& slot : r.resource_reflection->resources)
			if (slot.name == res.name && !slot.is_constant_buffer())
				memcpy(static_cast<char*>(r.data) + slot.offset, handle, sizeof(RenderResource::Handle));
	}
}

}  // namespace kelvaron::shader_helper
