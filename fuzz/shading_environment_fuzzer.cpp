// "shading_environment" resources from outside: the input is either the
// resource itself or the makings of a well-formed one with some of its bytes
// then overwritten, so that the checks past the counts are reached too. What
// loads is then blended with every setting and written to, as scripts and the
// editor do, with the engine's assertions reporting and returning.

#include "application/rendering/shading_environment_variables.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "fuzz/fuzz_support.h"
#include "tools/datagen/shading_environment_writer.h"

#include <cstdint>

using namespace kelvaron;

namespace {

void init()
{
	static bool done = false;
	if (!done) {
		fuzz::init_once();
		fuzz::reports_return();
		error_internal::set_console_wait_time(0.0f);
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		done = true;
	}
}

datagen::Bytes made_from(fuzz::ByteChoices& in)
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	for (uint32_t i = 0, n = in.next(6); i < n; ++i)
		add_shading_variable(r, in.next(12), in.next(4), in.next(4));
	const uint32_t names[] = {id32("default"), id32("dusk"), id32("night")};
	for (uint32_t i = 0, n = 1 + in.next(3); i < n; ++i) {
		ShadingSettingRecord s = shading_setting(r, names[in.next(3)], static_cast<float>(in.next(5)) * 0.25f);
		for (uint8_t& b : s.data)
			b = static_cast<uint8_t>(in.next(256));
		r.settings.push_back(s);
	}
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		r.writers.push_back({in.next(0), in.next(0), in.next(8)});
	for (uint32_t i = 0, n = in.next(3); i < n; ++i)
		r.exposures.push_back({in.next(8), in.next(4), in.next(12), in.next(0)});
	return shading_environment_file(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	init();
	Allocator& a = memory_globals::default_allocator();
	datagen::Bytes bytes = fuzz::resource_bytes(data, size, &made_from);
	SharedPtr<InputBuffer> buffer(a.make_new<MemoryInputBuffer>(bytes.data(), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	auto* d = static_cast<ShadingEnvironmentData*>(
	    shading_environment_resource::load(nullptr, IdString64("fuzz"), archive, a, nullptr));

	Array<shading_environment::SettingWeight> weights(a);
	for (const auto& e : d->settings)
		weights.push_back({e.first, 0.75f});
	Array<char> out(a);
	shading_environment::blend(out, *d, weights.begin(), weights.size());
	for (const shading_environment::Variable& v : d->variable_reflection) {
		shading_environment::set_shading_environment_vector4(d->variable_reflection, out, v.name, Vector4{1, 2, 3, 4});
		const float many[8] = {};
		shading_environment::set_shading_environment_floats(d->variable_reflection, out, v.name, many, 8);
	}
	shading_environment_resource::destroy(nullptr, d, a, nullptr);
	return 0;
}
