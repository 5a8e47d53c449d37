// "shader" resources from outside: the input is either the resource itself or
// the makings of a well-formed one (the sample shader under a template of
// chosen contexts and conditions) with some of its bytes then overwritten, so
// that the checks past the header are reached too. What loads is unpacked,
// its template built and both handed to a shader manager and taken out again,
// as the render thread does, with the engine's assertions reporting and
// returning.

#include "application/rendering/graph/shader_resource.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/shader_data_block.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/shader_resource_writer.h"

#include <cstdint>

using namespace kelvaron;

namespace {

void init()
{
	static bool done = false;
	if (done)
		return;
	fuzz::init_once();
	fuzz::reports_return();
	error_internal::set_console_wait_time(0.0f);
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	render_globals::init();
	render_globals::render_settings()->set("shadows", true);
	render_globals::render_caps()->set("development", true);
	done = true;
}

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	using namespace datagen;
	static const ShaderLibraryRecord sample = placed_color_library();
	ShaderFileRecord r;
	r.library = sample;
	r.shader_template.name = id32("lit");
	const char* const conditions[] = {"", "shadows", "!shadows && development", "(", "missing(x)"};
	const uint32_t shaders[] = {id32("placed"), id32("absent")};
	for (uint32_t c = 0, n = in.next(4); c < n; ++c) {
		ShaderTemplateContextRecord context{in.next(3) + 1, {}};
		for (uint32_t k = 0, m = in.next(4); k < m; ++k)
			context.shaders.push_back({shaders[in.next(2)], conditions[in.next(5)]});
		r.shader_template.contexts.push_back(context);
	}
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		r.render_configs.push_back(in.next(3));
	r.default_block = default_data_block({{id32("color"), {1, 2, 3, 4}}}, in.next(2));
	return shader_resource_file(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	init();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = fuzz::resource_bytes(data, size, &made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	// Without a renderer the resource stays inert; the steps the render
	// thread would take follow here.
	auto* h = static_cast<shader_resource::Handle*>(
	    shader_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));
	if (shader_resource::check(h->header, h->resource_size) == nullptr) {
		shader_resource::is_compatible_with_render_pipe(h->header, IdString64("default"));
		if (shader_resource::unpack(*h)) {
			ShaderTemplateData t(a);
			shader_resource::build_template(*h, t);
			const char* blob = reinterpret_cast<const char*>(h->header);
			const auto* defaults = reinterpret_cast<const shader_resource::ShaderDataBlockHeader*>(
			    blob + h->header->default_data_block_offset);
			ShaderManager manager(a, 0);
			manager.add_shaders_and_templates(&t, 1, h->shader_data.begin(), h->shader_data.size(), defaults,
			                                  nullptr, nullptr, nullptr);
			manager.remove_shaders(h->shader_data.begin(), h->shader_data.size(), nullptr);
			manager.remove_shader_template(t.name);
		}
	}
	shader_resource::destroy(nullptr, h, a, nullptr);
	return 0;
}
