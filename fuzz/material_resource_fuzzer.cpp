// "material" resources of compiled data: the manager read through the
// resource type's load function, every template's defaults changed through
// the live-edit setter and written into an empty render material, with the
// engine's assertions reporting and returning instead of ending the run.

#include "engine/material/material_manager.h"
#include "engine/material/material_resource.h"
#include "engine/material/render_material.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/bytes.h"

#include <cstdint>

using namespace kelvaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzz::init_returning_once();
	Allocator& a = memory_globals::default_allocator();
	// Most inputs get the right version in front, so that the reader goes on
	// into the entries; odd first bytes are read as they are.
	datagen::Bytes bytes;
	if (size == 0 || (data[0] & 1) == 0)
		datagen::put_u32(bytes, 10);
	bytes.insert(bytes.end(), data, data + size);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	MaterialManager* m =
	    static_cast<MaterialManager*>(material_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));

	const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	unsigned count = size ? data[size - 1] % 20 : 0;
	for (auto& e : m->materials()) {
		MaterialTemplate& t = e.second.material_template;
		if (material_template::check(t))
			__builtin_trap();  // the reader keeps no template that fails its check
		for (const ShaderVariable& v : t.variable_reflection)
			material_template::set_value(t, v.name, values, count < 16 ? count : 16);
		RenderMaterial r(a);
		r.init_shader_variables(t);
	}
	material_resource::destroy(nullptr, m, a, nullptr);
	return 0;
}
