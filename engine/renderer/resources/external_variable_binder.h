#pragma once
// A caller-owned, named set of shader constants and resources with its own data
// block (the shading environment's variables, a world's frustum lights, what a
// pipeline pass sets for its draws). It is declared, built, written by name or
// by index and handed to draws, whose object binder copies its values into the
// shader's data by name.
//
// Single matrices set by name are stored as given and reach the shader
// transposed; set by index they are stored transposed and reach it as given.
// Matrix arrays are stored transposed and copied unchanged.

#include "engine/renderer/resources/shader_data.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector4.h"

namespace kelvaron::shader_helper {

class ObjectVariableBinder;

class ExternalVariableBinder {
public:
	explicit ExternalVariableBinder(Allocator& allocator);
	~ExternalVariableBinder();

	// The offset of a constant and the slot of a resource are computed by build.
	void add_constant(const ShaderVariable& v);
	void add_resource(const ShaderResource& r);
	// Every constant of `other` and every resource but its constant buffer.
	void add(const ExternalVariableBinder& other);
	// Lays the block out and makes it anew: constants zero, resource slots
	// holding no resource (0xFFFFFFFF). Earlier values are gone.
	void build();

	// Write every constant of that name; assert that build has run. A value
	// longer than the constant is cut to its size.
	void set_scalar(IdString32 name, float v);
	void set_vector2(IdString32 name, const Vector2& v);
	void set_vector3(IdString32 name, const Vector3& v);
	void set_vector4(IdString32 name, const Vector4& v);
	void set_matrix4x4(IdString32 name, const Matrix4x4& m);
	// The first min(elements, size) matrices, transposed; the count written to
	// the last constant of the name, 0 when none matched.
	unsigned set_matrix4x4_array(IdString32 name, const Vector<Matrix4x4>& matrices);
	// The handle, into the slot of the first resource of that name.
	void set_resource(IdString32 name, const RenderResource& resource);

	// By an index from lookup_constant_idx or lookup_resource_idx.
	void set_scalar(unsigned i, float v);
	void set_vector2(unsigned i, const Vector2& v);
	void set_vector3(unsigned i, const Vector3& v);
	void set_vector4(unsigned i, const Vector4& v);
	void set_matrix4x4(unsigned i, const Matrix4x4& m);
	unsigned set_matrix4x4_array(unsigned i, const Vector<Matrix4x4>& matrices);
	void set_resource(unsigned i, const RenderResource& resource);

	// -1 when absent; resources are searched from entry 1 (entry 0 is the
	// binder's own constant buffer).
	int lookup_constant_idx(IdString32 name) const;
	int lookup_resource_idx(IdString32 name) const;
	void* raw_constant_data(unsigned i);
	const void* raw_constant_data(unsigned i) const;
	void* raw_resource_data(unsigned i);

	// Copies values of `other` by name: constants of the same class (arrays as
	// many matrices as both have), and the handles of textures.
	void populate_from(const ExternalVariableBinder& other);
	// Copies this binder's values into a shader's data block through the
	// shader's object binder.
	void bind(ShaderResources& r, const ObjectVariableBinder& ob) const;

	const ShaderConstantBufferReflection& cbuffer_reflection() const { return _cbuffer_reflection; }
	const ShaderResourceReflection& resource_reflection() const { return _resource_reflection; }
	const ShaderResources& resources() const { return _resources; }

	ExternalVariableBinder(const ExternalVariableBinder&) = delete;
	ExternalVariableBinder& operator=(const ExternalVariableBinder&) = delete;

private:
	bool built() const;
	// Writes at most the constant's own bytes.
	void write_constant(unsigned i, const void* value, unsigned bytes);
	template <class T>
	void set_by_name(IdString32 name, const T& value);
	unsigned write_matrix_array(unsigned i, const Vector<Matrix4x4>& matrices);

	Allocator& _allocator;
	ShaderConstantBufferReflection _cbuffer_reflection;
	ShaderResourceReflection _resource_reflection;
	ShaderResources _resources;
};

}  // namespace kelvaron::shader_helper
