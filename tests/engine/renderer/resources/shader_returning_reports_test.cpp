// Under an error strategy that returns from reports, refused data and misuse
// leave the shader system in a state that is safe to go on with.

#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/object_variable_binder.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_template.h"
#include "engine/renderer/shader_pass_flags.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kelvaron;
using namespace datagen;
using test::id;
using test::res;
using test::var;

using test::heap;

namespace {

void go_on_after_reports()
{
	test::ScopedConsole console;
	error_internal::set_error_strategy(error_internal::REPORT);

	ShaderPassFlags flags(heap());
	const bool bit_63 = flags.branch_key(IdString32("unknown")) == uint64_t(1) << 63;

	// A variable past its buffer: the record keeps no reflection at all.
	ShaderDataRecord record;
	record.name = id("broken");
	record.resources = {res(SHADER_CONSTANT_BUFFER, "c"), res(SHADER_TEXTURE, "t")};
	record.cbuffers = {ShaderConstantBufferRecord{{var(SHADER_MATRIX4X4, "world"), var(SHADER_SCALAR, "x")}, 0, 0}};
	lay_out(record);
	record.cbuffers[0].variables[1].offset = 4096;
	ShaderData data(heap());
	test::read_record(shader_data_record(record), data);
	Shader shader(heap(), data);
	shader.setup_binders();
	ShaderResources* block = shader.new_resource_data(nullptr);
	shader.object_variable_binder().set_scalar(*block, IdString32("x"), 1.0f);
	const unsigned left = data.resource_reflection.resources.size() + data.cbuffer_reflections.size() +
	                      data.resource_reflection.size + shader.object_variable_binder().n_binders();
	shader.release_resource_data(block);

	// Reports after which the calls return without touching anything.
	ShaderTemplate t(heap());
	ShaderTemplate::Context& none = t.context(3);
	const bool empty_context = none.shader == nullptr && none.resources == nullptr;
	RenderSettings settings(heap());
	settings.set("flag", true);
	settings.set("flag", false);
	const bool kept = settings.size() == 1 && settings["flag"].to_bool();
	const float number = settings["flag"].to_number();

	fprintf(stderr, "bit 63 %d, reflection left %u, empty context %d, kept %d, number %.1f\n", bit_63 ? 1 : 0, left,
	        empty_context ? 1 : 0, kept ? 1 : 0, number);
	fflush(stderr);
	_exit(0);
}

}  // namespace

TEST(ShaderSystemDeathTest, slow_refused_data_and_misuse_leave_safe_state)
{
	EXPECT_EXIT(go_on_after_reports(), testing::ExitedWithCode(0),
	            "bit 63 1, reflection left 0, empty context 1, kept 1, number 0.0\n");
}
