/*
 * Builds material records and serialises them; add_variable keeps a record's variables and default
 * bytes in step, and material_resource writes both out without checking them against each other.
 */
#include "tools/datagen/material_records.h"

namespace datagen {

void add_variable(MaterialRecord& m, uint32_t klass, uint32_t name, const std::vector<float>& values, uint32_t elements)
{
	// The offset is taken before the values are appended, so it points at the first of them: after
	// a variable with three floats at offset 0, the next one gets 12.
	m.variables.push_back({klass, elements, name, static_cast<uint32_t>(m.defaults.size())});
	for (float v : values)
		put_f32(m.defaults, v);
}

Bytes material_resource(const std::vector<MaterialRecord>& materials, uint32_t version)
{
	Bytes out;
	put_u32(out, version);
	put_u32(out, static_cast<uint32_t>(materials.size()));
	for (const MaterialRecord& m : materials) {
		put_u32(out, m.name);
		put_u32(out, m.shader);
		put_u64(out, m.shader_resource);
		put_u32(out, static_cast<uint32_t>(m.textures.size()));
		for (const MaterialTextureRecord& t : m.textures) {
			put_u32(out, t.channel);
			put_u64(out, t.texture);
		}
		put_u32(out, static_cast<uint32_t>(m.contexts.size()));
		for (const MaterialContextRecord& c : m.contexts) {
			put_u32(out, c.context);
			put_u32(out, c.material);
		}
		put_u32(out, static_cast<uint32_t>(m.variables.size()));
		for (const MaterialVariableRecord& v : m.variables) {
			put_u32(out, v.klass);
			put_u32(out, v.elements);
			put_u32(out, v.name);
			put_u32(out, v.offset);
		}
		// This counts bytes, not floats or variables.
		put_u32(out, static_cast<uint32_t>(m.defaults.size()));
		put_bytes(out, m.defaults);
	}
	return out;
}

}  // namespace datagen
