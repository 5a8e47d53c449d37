#pragma once
// What the shading environment tests share: "shading_environment" resources
// written by the data writer and loaded through the resource type, and a small
// environment of every kind of variable.

#include "application/rendering/shading_environment_data.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "tools/datagen/shading_environment_writer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace kelvaron::test {

struct ShadingDataDeleter {
	void operator()(ShadingEnvironmentData* d) const
	{
		shading_environment_resource::destroy(nullptr, d, memory_globals::default_allocator(), nullptr);
	}
};
using LoadedShadingData = std::unique_ptr<ShadingEnvironmentData, ShadingDataDeleter>;

inline LoadedShadingData load_shading_environment(const datagen::Bytes& bytes)
{
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes copy = bytes;
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(copy.data(), static_cast<unsigned>(copy.size())), a);
	InputArchive archive(buffer);
	return LoadedShadingData(static_cast<ShadingEnvironmentData*>(
	    shading_environment_resource::load(nullptr, IdString64("environments/test"), archive, a, nullptr)));
}

// Variables 0 "exposure" SCALAR, 1 "fog" VECTOR3, 2 "tint" VECTOR4, 3 "sky"
// TEXTURE, 4 "bands" VECTOR2_ARRAY of 3, 5 "grade" MATRIX4X4, 6 "last"
// SCALAR; a "default" setting of zeros weighted 1.
inline datagen::ShadingEnvironmentRecord every_kind_environment()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	r.material = id64("materials/environment");
	add_shading_variable(r, SE_SCALAR, id32("exposure"));
	add_shading_variable(r, SE_VECTOR3, id32("fog"));
	add_shading_variable(r, SE_VECTOR4, id32("tint"));
	add_shading_variable(r, SE_TEXTURE, id32("sky"));
	add_shading_variable(r, SE_VECTOR2_ARRAY, id32("bands"), 3);
	add_shading_variable(r, SE_MATRIX4X4, id32("grade"));
	add_shading_variable(r, SE_SCALAR, id32("last"));
	r.settings.push_back(shading_setting(r, id32("default")));
	return r;
}

inline std::vector<float> floats_of(const char* data, unsigned offset, unsigned n)
{
	std::vector<float> v(n);
	memcpy(v.data(), data + offset, 4 * n);
	return v;
}
inline std::vector<float> floats_of(const Array<char>& data, unsigned offset, unsigned n)
{
	return floats_of(data.begin(), offset, n);
}

}  // namespace kelvaron::test
