#pragma once
// Reaching shader variables without a binder: locations of variables and
// resources in a shader's data block, and setters that write a variable into
// every context of a shader template.

#include "engine/renderer/resources/shader_data.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector4.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

class ShaderTemplate;

namespace shader_helper {

constexpr unsigned MAX_CONSTANT_BUFFERS = 4;

// Where one variable lies in a data block, in each local constant buffer that
// has it (entries past the last ~0).
struct ConstantHandle {
	unsigned offsets[MAX_CONSTANT_BUFFERS] = {~0u, ~0u, ~0u, ~0u};
	uint16_t klass = ShaderVariable::UNKNOWN_CLASS;
	uint16_t elements = 1;
	void* data = nullptr;
};

inline bool is_valid(const ConstantHandle& h) { return h.offsets[0] != ~0u; }

// Stores m with rows and columns exchanged, as shader data holds matrices;
// dst need not be aligned.
inline void write_transposed(void* dst, const Matrix4x4& m)
{
	float t[16];
	for (unsigned i = 0; i < 4; ++i)
		for (unsigned j = 0; j < 4; ++j)
			t[4 * j + i] = m.v[4 * i + j];
	memcpy(dst, t, sizeof(t));
}

// The variable in every local constant buffer of the block, at most four. A
// global constant buffer's bytes lie outside the block, so its variables get
// no offset here.
ConstantHandle lookup(IdString32 name, ShaderResources* r);
// The variable of the named local constant buffer; invalid (with the data set)
// when the block has no such buffer or variable.
ConstantHandle lookup(const char* buffer, const char* variable, ShaderResources* r);
// The slot of the first resource of that name, or null.
void* lookup(const char* name, ShaderResources* r);
const ShaderVariable* lookup_variable(IdString32 name, const ShaderConstantBufferReflection& cb);

// Each writes the variable through the object binder of the shader of every
// resolved context; contexts without a shader and shaders without the
// variable are skipped.
void set_scalar(ShaderTemplate& t, IdString32 name, float v);
void set_component(ShaderTemplate& t, IdString32 name, unsigned i, float v);
void set_vector2(ShaderTemplate& t, IdString32 name, const Vector2& v);
void set_vector3(ShaderTemplate& t, IdString32 name, const Vector3& v);
void set_vector4(ShaderTemplate& t, IdString32 name, const Vector4& v);
void set_matrix4x4(ShaderTemplate& t, IdString32 name, const Matrix4x4& m);
void set_matrix4x4_array(ShaderTemplate& t, IdString32 name, const Vector<Matrix4x4>& matrices);
// From the first context whose shader has the variable; false when none has.
bool get_vector3(const ShaderTemplate& t, IdString32 name, Vector3* out);

}  // namespace shader_helper

}  // namespace kelvaron
