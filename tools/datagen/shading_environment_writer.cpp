/*
 * Lays out variables in a flat data block, builds settings that fill such a block, and serialises
 * the whole environment. All variables are added before the first setting is made, because
 * shading_setting sizes its data and weights from the variables present at that moment. The put
 * functions then write into that data through the variables' offsets.
 */
#include "tools/datagen/shading_environment_writer.h"

#include <algorithm>
#include <cstring>

namespace datagen {

// An unknown class gives 0 and so adds nothing to the data size.
uint32_t shading_element_size(uint32_t klass)
{
	static const uint32_t sizes[] = {4, 8, 12, 16, 64, 4, 8, 12, 16, 64, 16};
	return klass < 11 ? sizes[klass] : 0;
}

void add_shading_variable(ShadingEnvironmentRecord& r, uint32_t klass, uint32_t name, uint32_t elements)
{
	// The size is taken before the push, so the new variable starts where the furthest one ends: a
	// scalar and then a vector3 get offsets 0 and 4, and the data size becomes 16.
	r.variables.push_back({klass, elements, name, shading_data_size(r)});
}

// Takes the furthest end, not a sum, so offsets set by hand may be in any order. An element count
// of 0 adds no bytes here, whereas lay_out for shader records takes 0 as 1.
uint32_t shading_data_size(const ShadingEnvironmentRecord& r)
{
	uint32_t end = 0;
	for (const ShadingVariableRecord& v : r.variables)
		end = std::max(end, v.offset + v.elements * shading_element_size(v.klass));
	return end;
}

ShadingSettingRecord shading_setting(const ShadingEnvironmentRecord& r, uint32_t name, float weight)
{
	ShadingSettingRecord s;
	s.name = name;
	s.data.assign(shading_data_size(r), 0);
	// One weight per variable, however many elements it has.
	s.weights.assign(r.variables.size(), weight);
	// Zeroed bytes do not make an unset texture, as its handle word must be 0xFFFFFFFF, so every
	// texture element is written with name 0.
	for (size_t i = 0; i < r.variables.size(); ++i)
		if (r.variables[i].klass == SE_TEXTURE)
			for (uint32_t e = 0; e < r.variables[i].elements; ++e)
				put_shading_texture(r, s, static_cast<uint32_t>(i), 0, e);
	return s;
}

// The caller passes no more floats than the variable holds, since they are written one after
// another from its offset and a surplus would reach the next variable's bytes.
void put_shading_floats(const ShadingEnvironmentRecord& r, ShadingSettingRecord& s, uint32_t variable,
                        const std::vector<float>& values)
{
	uint32_t at = r.variables[variable].offset;
	for (float f : values) {
		memcpy(s.data.data() + at, &f, 4);
		at += 4;
	}
}

void put_shading_texture(const ShadingEnvironmentRecord& r, ShadingSettingRecord& s, uint32_t variable,
                         uint64_t texture, uint32_t element)
{
	Bytes t;
	put_u64(t, texture);
	put_u32(t, 0xFFFFFFFFu);
	put_u32(t, 0);
	// Elements are 16 bytes apart: element 2 of a variable at offset 20 goes to 52.
	memcpy(s.data.data() + r.variables[variable].offset + 16 * element, t.data(), t.size());
}

Bytes shading_environment_file(const ShadingEnvironmentRecord& r, uint32_t version, bool keep_order)
{
	// Sorting works on a copy, as the record is const; the stable sort keeps settings of equal
	// name in the order given.
	std::vector<ShadingSettingRecord> settings = r.settings;
	if (!keep_order)
		std::stable_sort(settings.begin(), settings.end(),
		                 [](const ShadingSettingRecord& a, const ShadingSettingRecord& b) { return a.name < b.name; });
	Bytes out;
	put_u32(out, version);
	put_u64(out, r.material);
	put_u32(out, static_cast<uint32_t>(r.variables.size()));
	for (const ShadingVariableRecord& v : r.variables) {
		put_u32(out, v.klass);
		put_u32(out, v.elements);
		put_u32(out, v.name);
		put_u32(out, v.offset);
	}
	put_u32(out, static_cast<uint32_t>(settings.size()));
	for (const ShadingSettingRecord& s : settings) {
		put_u32(out, s.name);
		// The size and the weight count come from the setting itself, so one filled by hand must
		// match the variables.
		put_u32(out, static_cast<uint32_t>(s.data.size()));
		put_bytes(out, s.data);
		put_u32(out, static_cast<uint32_t>(s.weights.size()));
		for (float w : s.weights)
			put_f32(out, w);
	}
	put_u32(out, static_cast<uint32_t>(r.writers.size()));
	for (const ShadingWriterRecord& w : r.writers) {
		put_u32(out, w.material);
		put_u32(out, w.dest_variable);
		put_u32(out, w.src_variable);
	}
	put_u32(out, static_cast<uint32_t>(r.exposures.size()));
	for (const ShadingExposureRecord& g : r.exposures) {
		put_u32(out, g.src_variable);
		put_u32(out, g.dst_variable);
		put_u32(out, g.klass);
		put_u32(out, g.name);
	}
	return out;
}

}  // namespace datagen
