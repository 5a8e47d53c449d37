/*
 * Finds variables by name in the reflection, writes values into byte blocks at their offsets, and
 * blends whole settings into one block. The setters all go through write, which limits the copy to
 * what both the variable and the block hold; blend_setting applies the same limit to its source
 * and destination. blend copies the "default" block first, which gives the destination its size
 * and layout, and then lays the other settings over it one after another.
 */
#include "application/rendering/shading_environment_variables.h"

#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/error/error.h"
#include "foundation/math/vector2.h"
#include "foundation/math/vector3.h"
#include "foundation/math/vector4.h"

#include <algorithm>
#include <cstring>

namespace kelvaron::shading_environment {

namespace shading_environment_variables_internal {

// The bytes of the variable that lie inside `data`: a block that is not laid
// out like the resource's settings loses the write, never memory past it.
unsigned writable_bytes(const Variable& v, const Array<char>& data)
{
	// Without this test the subtraction below would wrap round to a huge size when the offset lies
	// past the end. For a 16-byte variable at offset 12 in a 20-byte block, the result is 8.
	if (v.offset >= data.size())
		return 0;
	return std::min(variable_size(v), data.size() - v.offset);
}

void write(const VariableReflection& reflection, Array<char>& data, IdString32 name, const void* value,
           unsigned size)
{
	const Variable* v = lookup_variable(reflection, name);
	if (!v)
		return;
	// The smaller size decides: a 16-byte vector written to a scalar copies 4 bytes, and a 4-byte
	// scalar written to an array changes the first element and leaves the rest as they were.
	size = std::min(size, writable_bytes(*v, data));
	if (size)
		memcpy(data.begin() + v->offset, value, size);
}

// Each float is copied out and back because a char block promises no float alignment. With 2 in
// dst, 6 in src and t = 0.25, the result is 2 * 0.75 + 6 * 0.25 = 3.
void mix_floats(char* dst, const char* src, unsigned n, float t)
{
	for (unsigned i = 0; i < n; ++i) {
		float a, b;
		memcpy(&a, dst + 4 * i, 4);
		memcpy(&b, src + 4 * i, 4);
		a = a * (1.0f - t) + b * t;
		memcpy(dst + 4 * i, &a, 4);
	}
}

}  // namespace shading_environment_variables_internal

unsigned lookup_offset(const VariableReflection& reflection, IdString32 name)
{
	const Variable* v = lookup_variable(reflection, name);
	return v ? v->offset : NO_OFFSET;
}

// A linear search in which the first of several equal names wins. The pointer leads into the
// reflection and lasts only as long as that vector is unchanged.
const Variable* lookup_variable(const VariableReflection& reflection, IdString32 name)
{
	for (const Variable& v : reflection)
		if (v.name == name)
			return &v;
	return nullptr;
}

char* lookup_shading_environment_variable_data(const VariableReflection& reflection, Array<char>& data,
                                                IdString32 name)
{
	const Variable* v = lookup_variable(reflection, name);
	// Only the first byte is known to lie inside the block; a caller must limit its own reads and
	// writes. Resizing the array can invalidate the pointer.
	if (!v || v->offset >= data.size())
		return nullptr;
	return data.begin() + v->offset;
}

void set_shading_environment_scalar(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                    float v)
{
	shading_environment_variables_internal::write(reflection, data, name, &v, 4);
}

void set_shading_environment_vector2(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     const Vector2& v)
{
	const float f[2] = {v.x, v.y};
	shading_environment_variables_internal::write(reflection, data, name, f, sizeof(f));
}

void set_shading_environment_vector3(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     const Vector3& v)
{
	const float f[3] = {v.x, v.y, v.z};
	shading_environment_variables_internal::write(reflection, data, name, f, sizeof(f));
}

void set_shading_environment_vector4(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     const Vector4& v)
{
	const float f[4] = {v.x, v.y, v.z, v.w};
	shading_environment_variables_internal::write(reflection, data, name, f, sizeof(f));
}

void set_shading_environment_texture(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                     IdString64 texture, ResourceManager& rm)
{
	const Variable* v = lookup_variable(reflection, name);
	if (!v)
		return;
	// The id is stored even when no handle is found, so the block still names the texture. Id and
	// handle are written together as one 16-byte element, which keeps an old handle from staying
	// beside a new id.
	TextureResource t{texture, TextureResource::NO_HANDLE, 0};
	if (!texture.empty())
		if (const Texture* tex = render_globals::texture(texture, rm))
			t.handle = tex->render_resource_handle;
	shading_environment_variables_internal::write(reflection, data, name, &t, sizeof(t));
}

void set_shading_environment_floats(const VariableReflection& reflection, Array<char>& data, IdString32 name,
                                    const float* values, unsigned n)
{
	// The byte count is capped where n * 4 would wrap: 0x40000000 floats would give 0 bytes. The
	// cap is the largest multiple of 4 that fits, and write then cuts it to the variable's size.
	shading_environment_variables_internal::write(reflection, data, name, values,
	                                              n > 0x3FFFFFFFu ? 0xFFFFFFFCu : n * 4);
}

void blend_setting(Array<char>& dst, const Array<float>& variable_weights, const Array<char>& src,
                   const VariableReflection& reflection, float w)
{
	using namespace shading_environment_variables_internal;
	const unsigned n = std::min(reflection.size(), variable_weights.size());
	for (unsigned k = 0; k < n; ++k) {
		const Variable& v = reflection[k];
		// The two weights multiply: a setting at 0.5 with a variable weight of 0.5 moves the
		// variable a quarter of the way. A product of 0 leaves the destination bytes untouched.
		const float t = w * variable_weights[k];
		if (t == 0.0f)
			continue;
		if (v.klass >= Variable::NUM_CLASSES) {
			KV_ASSERT(v.klass < Variable::NUM_CLASSES, "not supported");
			continue;
		}
		const unsigned size = std::min(writable_bytes(v, dst), writable_bytes(v, src));
		if (size == 0)
			continue;
		char* d = dst.begin() + v.offset;
		const char* s = src.begin() + v.offset;
		if (v.klass == Variable::TEXTURE) {
			// A texture cannot be mixed, so it switches, and at exactly 0.5 the destination keeps
			// its own. Only whole 16-byte elements are copied (40 bytes become 32), so an id never
			// arrives without its handle.
			if (t > 0.5f)
				memcpy(d, s, size - size % sizeof(TextureResource));
		} else {
			mix_floats(d, s, size / 4, t);
		}
	}
}

void blend(Array<char>& dst, const ShadingEnvironmentData& data, const SettingWeight* weights, unsigned n)
{
	const auto* def = data.settings.find(shading_environment_data::default_setting());
	if (def == data.settings.end()) {
		dst.clear();
		return;
	}
	// The copy takes every variable at full strength, whatever the default's own weights say.
	dst = def->second.variable_data;
	// Order matters, because each setting mixes with the result so far. From a default of 0,
	// settings of 10 and then 20, both at 0.5, give 5 and then 12.5; in reverse they give 10 and
	// then 10.
	for (unsigned i = 0; i < n; ++i) {
		const auto* s = data.settings.find(weights[i].setting);
		if (s != data.settings.end())
			blend_setting(dst, s->second.variable_weights, s->second.variable_data, data.variable_reflection,
			              weights[i].weight);
	}
	// The preview comes last so that no other setting can cover it. Its variable weights still
	// apply, so a variable with weight 0 keeps the value blended above.
	if (data.editor_setting.nonempty()) {
		const auto* s = data.settings.find(data.editor_setting);
		if (s != data.settings.end())
			blend_setting(dst, s->second.variable_weights, s->second.variable_data, data.variable_reflection, 1.0f);
	}
}

}  // namespace kelvaron::shading_environment
