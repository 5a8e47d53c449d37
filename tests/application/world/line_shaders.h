#pragma once
// The "line_object" shader handed to a booted renderer's shader manager, its
// pass in the layer "transparent" of the debug viewport's layers, as a shader
// library loaded with the render configuration would be. Made before the
// render worlds whose line drawers bind it, gone after them.

#include "application/rendering/render_interface.h"
#include "application/rendering/shader_library.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/memory/memory_globals.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tools/datagen/shader_library_samples.h"

namespace kelvaron::test {

class LineShaders {
public:
	explicit LineShaders(RenderInterface& ri)
	    : _manager(ri.shader_manager()),
	      _library(memory_globals::default_allocator(), memory_globals::default_allocator())
	{
		_record = datagen::line_object_library("transparent");
		read_record(datagen::shader_library(_record), _library);
		_library.patch_device_data();
		_library.calc_sort_keys(ri.layer_manager());
		_manager.add_shaders_and_templates(_library.templates().begin(), _library.templates().size(),
		                                   _library.shaders().begin(), _library.shaders().size(), nullptr);
	}
	~LineShaders()
	{
		_manager.remove_shaders(_library.shaders().begin(), _library.shaders().size());
		_manager.remove_shader_templates(_library.templates().begin(), _library.templates().size());
	}

	// The written record: where the shader keeps its variables.
	const datagen::ShaderDataRecord& shader_record() const { return _record.shaders[0]; }

	LineShaders(const LineShaders&) = delete;
	LineShaders& operator=(const LineShaders&) = delete;

private:
	ShaderManager& _manager;
	ShaderLibrary _library;
	datagen::ShaderLibraryRecord _record;
};

}  // namespace kelvaron::test
