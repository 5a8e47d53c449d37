/*
 * Reads a material template from an archive, then checks or changes its default values. The
 * defaults share one byte block, and each variable finds its own through its offset.
 */
#include "engine/material/material_template.h"

#include "foundation/io/archive_containers.h"

#include <cstdint>
#include <cstring>

namespace kelvaron {

void MaterialTemplate::TextureChannel::serialize(InputArchive& a) { a & channel & name; }

void MaterialTemplate::MaterialContext::serialize(InputArchive& a) { a & context & material; }

MaterialTemplate::MaterialTemplate(Allocator& a)
    : textures(a), material_contexts(a), variable_reflection(a), variable_data(a)
{
}

void MaterialTemplate::serialize(InputArchive& a)
{
	a & shader & shader_resource;
	a & textures;
	a & material_contexts;
	a & variable_reflection;
	a & variable_data;
}

namespace material_template {

void set_value(MaterialTemplate& t, IdString32 variable, const float* values, unsigned count)
{
	for (const ShaderVariable& v : t.variable_reflection) {
		if (v.name != variable)
			continue;
		// For a class of 12 bytes n is 3: a count of 4 copies three floats, a count of 2 leaves
		// the third as it was.
		unsigned n = ShaderVariable::size_in_bytes(v.klass) / 4;
		if (count < n)
			n = count;
		// Broken offsets are refused when the template is read; this guards
		// templates built at run time as well.
		if (uint64_t(v.offset) + uint64_t(n) * 4 > t.variable_data.size())
			return;
		if (n)
			memcpy(t.variable_data.begin() + v.offset, values, size_t(n) * 4);
		return;
	}
}

const char* check(const MaterialTemplate& t)
{
	for (const ShaderVariable& v : t.variable_reflection) {
		// Tested first, so size_in_bytes below is asked only about known classes.
		if (v.klass >= ShaderVariable::NUM_CLASSES)
			return "a variable has an unknown class";
		// Added in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
		if (uint64_t(v.offset) + ShaderVariable::size_in_bytes(v.klass) > t.variable_data.size())
			return "a variable's default value lies outside the default bytes";
	}
	return nullptr;
}

}  // namespace material_template

}  // namespace kelvaron
