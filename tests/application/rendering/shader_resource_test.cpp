// The "shader" resource: its blob checked before anything is read, its
// template built in blob order, and its hand-over to the shader manager on the
// render thread, decided once at load by the render configuration then.

#include "application/rendering/graph/shader_resource.h"
#include "application/rendering/render_interface.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/shader_manager.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/support/console_hooks_double.h"
#include "tests/support/error_context_stack.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/shader_resource_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace kelvaron;
using namespace datagen;
using shader_resource::Handle;

namespace shader_resource_test {

// Template `name` with one context "default" drawing the sample shader,
// renamed `shader`, compiled for `configs`.
ShaderFileRecord lit(const char* name, const char* shader, std::vector<uint64_t> configs)
{
	ShaderFileRecord r;
	r.library = placed_color_library();
	r.library.shaders[0].name = id32(shader);
	r.shader_template.name = id32(name);
	r.shader_template.contexts = {{id32("default"), {{id32(shader), ""}}}};
	r.render_configs = std::move(configs);
	return r;
}

std::string text_of(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Loads through the resource callback; `user_data` as the application registers it.
Handle* load_shader(const Bytes& bytes, void* user_data, Allocator& a, RenderResourceContext* rrc = nullptr)
{
	Bytes copy = bytes;
	Allocator& da = memory_globals::default_allocator();
	SharedPtr<InputBuffer> buffer(da.make_new<MemoryInputBuffer>(copy.data(), static_cast<unsigned>(copy.size())),
	                              da);
	InputArchive archive(buffer);
	return static_cast<Handle*>(shader_resource::load(user_data, IdString64("shaders/test"), archive, a, rrc));
}

// Keeps the render thread busy for a while, so that anything that does not
// wait for it would be seen early.
void slow_render_thread(void*, uint32_t, const void*) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
void probe_a(void*, uint32_t, const void*) {}
void probe_b(void*, uint32_t, const void*) {}

// A running application whose boot package holds "shaders/boot" (template
// "lit_boot", compiled for "default", the configuration in use) and
// "shaders/elsewhere" (compiled for no configuration), and the render
// configuration "other".
class ShaderResourceApplication : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({{"shaders/boot.shader", text_of(shader_resource_file(lit("lit_boot", "placed_boot",
		                                                                                     {id64("default")})))},
		                      {"shaders/elsewhere.shader",
		                       text_of(shader_resource_file(lit("lit_elsewhere", "placed_elsewhere", {})))},
		                      {"other.render_config", "ps4_caps = {}\n"}},
		                     test::lua_settings(), "shader shaders/boot\nshader shaders/elsewhere\nrender_config other\n"));
		ASSERT_NE(nullptr, app);
		ri = app->render_interface();
		ASSERT_NE(nullptr, ri);
		ASSERT_TRUE(ri->rendering());
	}
	Handle* load(const ShaderFileRecord& r)
	{
		RenderResourceContext* rrc = ri->new_resource_context();
		Handle* h = load_shader(shader_resource_file(r), &ri, resources, rrc);
		ri->release_resource_context(*rrc);
		return h;
	}
	void destroy(Handle* h) { shader_resource::destroy(&ri, h, resources, nullptr); }
	ShaderManager& shaders() { return ri->shader_manager(); }

	RenderInterface* ri = nullptr;
	TraceAllocator resources{"shader resources", memory_globals::default_allocator(), true};
};

}  // namespace shader_resource_test

using namespace shader_resource_test;

TEST_F(ShaderResourceApplication, the_boot_package_hands_over_only_what_the_configuration_uses)
{
	EXPECT_NE(nullptr, shaders().shader(IdString32("placed_boot")));
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_boot")));
	// An empty configuration list never reaches the manager.
	EXPECT_EQ(nullptr, shaders().shader(IdString32("placed_elsewhere")));
	EXPECT_EQ(0u, shaders().shader_template_ref_count(IdString32("lit_elsewhere")));
}

TEST_F(ShaderResourceApplication, destroying_waits_until_the_render_thread_has_taken_the_shaders_out)
{
	Handle* h = load(lit("lit_direct", "placed_direct", {id64("other"), id64("default")}));
	ASSERT_TRUE(h->handed_over);
	EXPECT_NE(nullptr, shaders().shader(IdString32("placed_direct")));
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_direct")));

	// A second load registers no further message types.
	const uint32_t probe = ri->register_user_callback(&probe_a, nullptr);
	Handle* again = load(lit("lit_again", "placed_again", {id64("default")}));
	EXPECT_EQ(probe + 1, ri->register_user_callback(&probe_b, nullptr));
	destroy(again);

	int nothing = 0;
	ri->post_message(ri->register_user_callback(&slow_render_thread, nullptr), &nothing);
	destroy(h);
	EXPECT_EQ(nullptr, shaders().shader(IdString32("placed_direct")));
	EXPECT_EQ(0u, shaders().shader_template_ref_count(IdString32("lit_direct")));
	// The blob and the handle went with it.
	EXPECT_EQ(0u, resources.total_allocated());
}

TEST_F(ShaderResourceApplication, a_resource_for_no_configuration_only_frees_its_memory)
{
	Handle* h = load(lit("lit_none", "placed_none", {}));
	EXPECT_FALSE(h->handed_over);
	EXPECT_EQ(nullptr, shaders().shader(IdString32("placed_none")));
	EXPECT_EQ(0u, shaders().shader_template_ref_count(IdString32("lit_none")));
	destroy(h);
	EXPECT_EQ(0u, resources.total_allocated());
}

// Compatibility is decided at load: a configuration change in between neither
// leaves a handed-over resource's shaders behind (pointing into freed memory)
// nor makes an inert resource take out what another one handed over.
TEST_F(ShaderResourceApplication, destroying_takes_out_what_was_handed_over_whatever_the_configuration_became)
{
	Handle* used = load(lit("lit_shared", "placed_shared", {id64("default")}));
	Handle* inert = load(lit("lit_shared", "placed_shared", {id64("other")}));
	EXPECT_TRUE(used->handed_over);
	EXPECT_FALSE(inert->handed_over);
	EXPECT_EQ(1u, shaders().shader_ref_count(IdString32("placed_shared")));

	ri->setup(IdString64("other"), RenderInterface::SETUP_DO_NOTHING);
	destroy(inert);
	EXPECT_EQ(1u, shaders().shader_ref_count(IdString32("placed_shared")));
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_shared")));
	destroy(used);
	EXPECT_EQ(0u, shaders().shader_ref_count(IdString32("placed_shared")));
	EXPECT_EQ(0u, shaders().shader_template_ref_count(IdString32("lit_shared")));
	ri->setup(IdString64("default"), RenderInterface::SETUP_DO_NOTHING);
	EXPECT_EQ(0u, resources.total_allocated());
}

// The list is read against the render configuration the application runs
// with, the one its settings name, whichever was set up last.
TEST_F(ShaderResourceApplication, a_resource_is_compatible_with_the_configuration_the_settings_name)
{
	ri->setup(IdString64("other"), RenderInterface::SETUP_DO_NOTHING);
	Handle* for_settings = load(lit("lit_settings", "placed_settings", {id64("default")}));
	Handle* for_set_up = load(lit("lit_set_up", "placed_set_up", {id64("other")}));
	EXPECT_TRUE(for_settings->handed_over);
	EXPECT_NE(nullptr, shaders().shader(IdString32("placed_settings")));
	EXPECT_FALSE(for_set_up->handed_over);
	EXPECT_EQ(nullptr, shaders().shader(IdString32("placed_set_up")));
	destroy(for_set_up);
	destroy(for_settings);
	EXPECT_EQ(nullptr, shaders().shader(IdString32("placed_settings")));
	ri->setup(IdString64("default"), RenderInterface::SETUP_DO_NOTHING);
	EXPECT_EQ(0u, resources.total_allocated());
}

TEST(ShaderResource, the_template_follows_the_blob_and_the_shaders_their_gpu_records)
{
	test::ScopedErrorContextStack contexts;
	ShaderFileRecord r = lit("lit", "placed", {id64("default")});
	r.shader_template.contexts.push_back({id32("shadow"), {{id32("placed"), "shadows && !bloom"}, {id32("other"), ""}}});
	TraceAllocator a("shader resource", memory_globals::default_allocator(), true);
	Handle* h = load_shader(shader_resource_file(r), nullptr, a);
	// Without a renderer nothing is handed over; the blob is read all the same.
	EXPECT_FALSE(h->handed_over);
	EXPECT_EQ(IdString32("lit"), h->header->name);
	EXPECT_TRUE(shader_resource::is_compatible_with_render_pipe(h->header, IdString64("default")));
	EXPECT_FALSE(shader_resource::is_compatible_with_render_pipe(h->header, IdString64("other")));

	ASSERT_TRUE(shader_resource::unpack(*h));
	ASSERT_EQ(1u, h->shader_data.size());
	EXPECT_EQ(IdString32("placed"), h->shader_data[0].name);
	ASSERT_EQ(1u, h->device_data.shaders.size());
	EXPECT_EQ(&h->device_data.shaders[0], h->shader_data[0].device_data);

	{
		ShaderTemplateData t(a);
		shader_resource::build_template(*h, t);
		EXPECT_EQ(IdString32("lit"), t.name);
		ASSERT_EQ(2u, t.contexts.size());
		EXPECT_EQ(IdString32("default"), t.contexts[0].name);
		ASSERT_EQ(1u, t.contexts[0].shaders.size());
		EXPECT_EQ(IdString32("placed"), t.contexts[0].shaders[0].name);
		EXPECT_STREQ("", t.contexts[0].shaders[0].condition_expression.c_str());
		EXPECT_EQ(IdString32("shadow"), t.contexts[1].name);
		ASSERT_EQ(2u, t.contexts[1].shaders.size());
		EXPECT_STREQ("shadows && !bloom", t.contexts[1].shaders[0].condition_expression.c_str());
		EXPECT_EQ(IdString32("other"), t.contexts[1].shaders[1].name);
		EXPECT_STREQ("", t.contexts[1].shaders[1].condition_expression.c_str());
	}
	shader_resource::destroy(nullptr, h, a, nullptr);
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(ShaderResource, every_offset_and_count_is_checked_against_the_blob)
{
	ShaderFileRecord r = lit("lit", "placed", {id64("default")});
	r.shader_template.contexts[0].shaders.push_back({id32("placed"), "shadows"});
	const Bytes good = shader_resource_file(r);
	ASSERT_EQ(nullptr, shader_resource::check(good.data(), good.size()));
	const uint32_t size = static_cast<uint32_t>(good.size());
	const uint32_t context = SHADER_RESOURCE_HEADER_SIZE;  // the first context's record
	const uint32_t second_permutation = context + 8 + 8;
	uint32_t block = 0;
	memcpy(&block, good.data() + SR_DEFAULT_BLOCK_OFFSET, 4);
	using Patches = std::vector<std::pair<uint32_t, uint32_t>>;  // {offset, u32}
	const std::tuple<const char*, Patches, const char*> cases[] = {
	    {"contexts past the end", {{SR_CONTEXTS_OFFSET, size}}, "a shader context lies outside the data"},
	    {"contexts near 4 GiB", {{SR_CONTEXTS_OFFSET, 0xFFFFFFFCu}}, "a shader context lies outside the data"},
	    {"contexts off 4 bytes", {{SR_CONTEXTS_OFFSET, 50}}, "a shader context lies outside the data"},
	    // The second context is read from the condition strings.
	    {"more contexts than fit", {{SR_NUM_CONTEXTS, 0x10000000u}}, "a context's permutations lie outside the data"},
	    {"more permutations than fit", {{context + 4, 0x20000000u}}, "a context's permutations lie outside the data"},
	    {"condition past the end", {{second_permutation + 4, size}},
	     "a condition is not a string ending inside the data"},
	    {"conditions wrapping 4 GiB", {{SR_CONDITIONS_OFFSET, 0xFFFFFFF0u}, {second_permutation + 4, 0x20}},
	     "a condition is not a string ending inside the data"},
	    // The blob's last word is made non-zero: the string would run off its end.
	    {"condition without its end", {{SR_CONDITIONS_OFFSET, size - 4}, {second_permutation + 4, 0}, {size - 4, 0x61616161u}},
	     "a condition is not a string ending inside the data"},
	    {"render configurations past the end", {{SR_NUM_RENDER_CONFIGS, 0x40000000u}},
	     "the render configuration list lies outside the data"},
	    {"render configurations off 8 bytes", {{SR_RENDER_CONFIGS_OFFSET, 84}},
	     "the render configuration list lies outside the data"},
	    {"default block past the end", {{SR_DEFAULT_BLOCK_OFFSET, size + 4}},
	     "the default data block lies outside the data"},
	    {"default block off 4 bytes", {{SR_DEFAULT_BLOCK_OFFSET, 2}}, "the default data block lies outside the data"},
	    {"default constants past the block", {{block + 4, 0x10000000u}}, "entries past the end of the block"},
	    {"shader stream past the end", {{SR_SHADER_DATA_SIZE, 0xFFFFFFFFu}}, "the shader stream lies outside the data"},
	    {"GPU stream wrapping 4 GiB", {{SR_DEVICE_DATA_OFFSET, 0xFFFFFFFFu}, {SR_DEVICE_DATA_SIZE, 2}},
	     "the GPU stream lies outside the data"},
	};
	for (const auto& [what, patches, expected] : cases) {
		Bytes b = good;
		for (const auto& [at, value] : patches)
			patch_u32(b, at, value);
		EXPECT_STREQ(expected, shader_resource::check(b.data(), b.size())) << what;
	}
	for (uint32_t cut : {0u, 1u, 47u})
		EXPECT_STREQ("the data is shorter than its header", shader_resource::check(good.data(), cut)) << cut;
	// Cut short anywhere past the header: something is found outside.
	for (uint32_t cut = SHADER_RESOURCE_HEADER_SIZE; cut < size; ++cut)
		EXPECT_NE(nullptr, shader_resource::check(good.data(), cut)) << cut;
}

namespace shader_resource_test {

// Under reports that return, blobs whose streams do not hold against each
// other are refused: nothing unpacked, so nothing could be handed over.
void unpack_refused_resources()
{
	test::ScopedErrorContextStack contexts;
	test::ScopedReturningReports reports;
	error_internal::set_console_wait_time(0.0f);
	std::pair<const char*, ShaderFileRecord> cases[] = {
	    {"no GPU records", lit("lit", "placed", {})},
	    {"a program of the wrong stage", lit("lit", "placed", {})},
	    {"a GPU record of another pass count", lit("lit", "placed", {})},
	};
	cases[0].second.library.gnm.clear();
	std::swap(cases[1].second.library.gnm[0].passes[0].programs[PROGRAM_VS].bytecode,
	          cases[1].second.library.gnm[0].passes[0].programs[PROGRAM_PS].bytecode);
	cases[2].second.library.gnm[0].passes.push_back(cases[2].second.library.gnm[0].passes[0]);
	unsigned refused = 0;
	TraceAllocator a("shader resource", memory_globals::default_allocator(), true);
	for (const auto& [what, record] : cases) {
		Handle* h = load_shader(shader_resource_file(record), nullptr, a);
		if (!shader_resource::unpack(*h) && h->shader_data.empty() && h->device_data.shaders.empty())
			++refused;
		else
			fprintf(stderr, "kept: %s\n", what);
		shader_resource::destroy(nullptr, h, a, nullptr);
	}
	// A shader stream cut short is reported as it is read, then refused too.
	Bytes cut = shader_resource_file(lit("lit", "placed", {}));
	patch_u32(cut, SR_SHADER_DATA_SIZE, 12);
	Handle* h = load_shader(cut, nullptr, a);
	const bool cut_refused = !shader_resource::unpack(*h) && h->shader_data.empty();
	shader_resource::destroy(nullptr, h, a, nullptr);
	fprintf(stderr, "refused=%u of %zu, cut=%s, left=%zu\n", refused, std::size(cases), cut_refused ? "yes" : "no",
	        a.total_allocated());
	fflush(stderr);
	_exit(0);
}

}  // namespace shader_resource_test

TEST(ShaderResourceDeathTest, broken_resources_are_reported_and_stay_inert)
{
	ShaderFileRecord r = lit("lit", "placed", {id64("default")});
	Bytes b = shader_resource_file(r);
	patch_u32(b, SR_NUM_RENDER_CONFIGS, 0x40000000u);
	TraceAllocator a("shader resource", memory_globals::default_allocator(), true);
	test::ScopedErrorContextStack contexts;
	EXPECT_EXIT(load_shader(b, nullptr, a), testing::ExitedWithCode(1),
	            test::literal("Assertion failed: problem == nullptr\n\nBroken shader resource: the render configuration "
	                          "list lies outside the data"));
	EXPECT_EXIT(unpack_refused_resources(), testing::ExitedWithCode(0), "refused=3 of 3, cut=yes, left=0\n");
}
