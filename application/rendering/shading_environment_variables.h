#pragma once
// Reading, writing and blending the variables of a shading environment in a
// block laid out like a setting's data: shared by the environment's own
// values and the live editor's changes to a setting.

#include "application/rendering/shading_environment_data.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"

namespace kelvaron {

class ResourceManager;

namespace shading_environment {

static constexpr unsigned NO_OFFSET = 0xFFFFFFFFu;

struct SettingWeight {
	IdString32 setting;
	float weight;
};

// The offset of the first variable of that name, NO_OFFSET when there is none.
unsigned lookup_offset(const VariableReflection& reflection, IdString32 name);
// The first variable of that name, or null.
const Variable* lookup_variable(const VariableReflection& reflection, IdString32 name);
// The first variable's bytes in `data`, or null when the name is unknown.
char* lookup_shading_environment_variable_data(const VariableReflection& reflection, Array<char>& data,
                                                IdString32 name);

// Each writes at the variable's offset and never more bytes than the variable
// holds, whatever its class: a vector written to a scalar keeps its x. An
// unknown name is ignored.
void set_shading_environment_scalar(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                    float v);
void set_shading_environment_vector2(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     const Vector2& v);
void set_shading_environment_vector3(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     const Vector3& v);
void set_shading_environment_vector4(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     const Vector4& v);
// Names the texture resource and its render handle (none for the empty id or
// a texture that is not loaded).
void set_shading_environment_texture(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     IdString64 texture, ResourceManager& rm);
// Writes n floats from the variable's first byte, at most as many as it holds.
void set_shading_environment_floats(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                    const float* values, unsigned n);

// Moves every variable of `dst` towards `src` by w times its weight: numbers
// mix (no clamping: weights past 1 extrapolate), textures switch above one half.
void blend_setting(Array<char>& dst, const Array<float>& variable_weights, const Array<char>& src,
                   const VariableReflection& reflection, float w);
// dst becomes the "default" setting, then each named setting is blended over
// it in order, then the editor's preview setting at full weight. A name the
// resource lacks is skipped.
void blend(Array<char>& dst, const ShadingEnvironmentData& data, const SettingWeight* weights, unsigned n);

}  // namespace shading_environment

}  // namespace kelvaron
