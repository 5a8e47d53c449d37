// Editor messages from outside: the input is the text of one message (any
// simplified JSON), applied to a loaded shading environment of every kind of
// variable and then blended, with the engine's assertions reporting and
// returning. A message must never write outside the setting it edits.

#include "application/rendering/shading_environment_editor.h"
#include "application/rendering/shading_environment_variables.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/sjson.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/resource/resource_loader.h"
#include "foundation/resource/resource_manager.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/shading_environment_writer.h"

#include <cstdint>

using namespace kelvaron;

namespace {

ResourceManager* resources()
{
	static ResourceManager* rm = nullptr;
	if (!rm) {
		fuzz::init_once();
		fuzz::reports_return();
		error_internal::set_console_wait_time(0.0f);
		rm = &fuzz::resource_manager_without_data();
	}
	return rm;
}

datagen::Bytes environment()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
	for (uint32_t k = 0; k < 11; ++k)
		add_shading_variable(r, k, id32(names[k]), k >= SE_SCALAR_ARRAY ? 3 : 1);
	r.settings = {shading_setting(r, id32("default")), shading_setting(r, id32("dusk"), 0.5f)};
	return shading_environment_file(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	ResourceManager& rm = *resources();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = environment();
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* d = static_cast<ShadingEnvironmentData*>(
	    shading_environment_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));

	DynamicConfigValue msg(a);
	if (!sjson::parse(Buffer(reinterpret_cast<const char*>(data), static_cast<unsigned>(size)), msg)) {
		// Twice: a repeated edit (a second add_setting of a name) must hold too.
		shading_environment_editor::edit(*d, msg, rm);
		shading_environment_editor::edit(*d, msg, rm);
		Array<char> out(a);
		shading_environment::blend(out, *d, nullptr, 0);
	}
	shading_environment_resource::destroy(nullptr, d, a, nullptr);
	return 0;
}
