// Live material edits as developer tools send them: the input is the text of
// an editor message's data object, parsed as the console parses it and handed
// to the material editor, which holds one loaded "material" resource with live
// clones reflected into a stream set. Edits of any shape may change values and
// send packages; none may crash or read outside what the editor holds.

#include "engine/material/material.h"
#include "engine/material/material_editor.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_resource.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/shader_records.h"

#include <cstdint>

using namespace kelvaron;

namespace {

struct Editing {
	Editing()
	    : allocator(memory_globals::default_allocator()),
	      loader(*threads::_thread_manager, nullptr), rm(loader), srs(allocator)
	{
		rm.register_type(IdString64("texture"));
		rm.register_type(IdString64("shader"));
		srs.set_object_allocator(&allocator);
		sri.srs = &srs;
		datagen::MaterialRecord stone;
		stone.name = datagen::id32("stone");
		stone.shader = datagen::id32("lit");
		datagen::add_variable(stone, datagen::SHADER_SCALAR, datagen::id32("gloss"), {0.5f});
		datagen::add_variable(stone, datagen::SHADER_VECTOR3, datagen::id32("tint"), {1, 2, 3});
		datagen::add_variable(stone, datagen::SHADER_VECTOR4_ARRAY, datagen::id32("path"), {1, 2, 3, 4}, 1);
		// The bytes live only while they are read: the editing state lives in
		// engine memory, which the leak checker does not look into.
		datagen::Bytes bytes = datagen::material_resource({stone});
		SharedPtr<InputBuffer> buffer(
		    allocator.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), allocator);
		InputArchive archive(buffer);
		manager = static_cast<MaterialManager*>(
		    material_resource::load(nullptr, IdString64("materials/level"), archive, allocator, nullptr));
		material_resource::resource_lookup(nullptr, manager, rm);
		for (unsigned i = 0; i < 3; ++i) {
			clones[i] = allocator.make_new<Material>(allocator, *manager->material(IdString32("stone")));
			clones[i]->render_handle = i;
			clones[i]->sri = &sri;
		}
	}

	Allocator& allocator;
	ResourceLoader loader;
	ResourceManager rm;
	StateReflectionStream srs;
	StateReflectionInterface sri;
	MaterialManager* manager;
	Material* clones[3];
};

Editing& editing()
{
	static Editing* e = nullptr;
	if (!e) {
		fuzz::init_once();
		fuzz::reports_return();
		fuzz::init_file_services();
		render_globals::init();
		e = memory_globals::default_allocator().make_new<Editing>();
	}
	return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	Editing& e = editing();
	if (size > 1 << 16)
		return 0;
	DynamicConfigValue message(memory_globals::default_allocator());
	if (sjson::parse(Buffer(reinterpret_cast<const char*>(data), static_cast<unsigned>(size)), message) != nullptr)
		return 0;
	const DynamicConfigValue& root = message;
	render_globals::material_editor()->command(root, e.rm);
	render_globals::material_editor()->command(root["data"], e.rm);
	e.srs.reset();
	return 0;
}
