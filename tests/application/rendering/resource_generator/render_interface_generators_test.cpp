// The render interface's generators: loaded with the render configuration,
// replaced by a new set-up, run on request outside any world.

#include "application/rendering/render_interface.h"
#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "tests/application/rendering/booted_renderer.h"

#include <gtest/gtest.h>

using namespace kelvaron;

namespace render_interface_generators_test {

// A generator that mips the back buffer, and one that needs what only a
// world's view has (a loop over the environment, a pass with a material).
const char* const CONFIG = "ps4_caps = {}\n"
                           "resource_generators = {\n"
                           "  mips = { modifiers = [ { type = \"generate_mips\" target = \"back_buffer\" } ] }\n"
                           "  post = { modifiers = [ { type = \"loop\" count_variable = \"lights\" }\n"
                           "    { type = \"fullscreen_pass\" material = \"tonemap\" output = \"back_buffer\" } ] }\n"
                           "}\n";

}  // namespace render_interface_generators_test

using namespace render_interface_generators_test;

TEST(RenderInterfaceGenerators, the_configuration_loads_them_and_runs_on_request_need_no_world)
{
	test::BootedRenderer booted(std::string(CONFIG) + "lookup_tables = [ \"mips\" \"post\" ]\n");
	RenderInterface& ri = *booted.ri;
	ASSERT_NE(nullptr, ri.resource_generator_manager().resource_generator(IdString32("mips")));
	ASSERT_NE(nullptr, ri.resource_generator_manager().resource_generator(IdString32("post")));
	testing::internal::CaptureStdout();
	ri.run_resource_generator("post");
	ri.wait_until_idle();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(std::string::npos, out.find("runs without")) << "reported once, at the set-up's run: " << out;
	ri.setup(ri.render_config(), RenderInterface::SETUP_DO_NOTHING);
	EXPECT_EQ(2u, ri.resource_generator_manager().size()) << "a new set-up replaces the set";
}

TEST(RenderInterfaceGenerators, a_configuration_without_generators_has_none)
{
	test::BootedRenderer booted;
	EXPECT_EQ(0u, booted.ri->resource_generator_manager().size());
}

TEST(RenderInterfaceGeneratorsDeathTest, a_run_of_a_missing_generator_is_reported_with_its_id)
{
	EXPECT_EXIT(
	    {
		    test::BootedRenderer booted(std::string(CONFIG) + "lookup_tables = [ \"nothing\" ]\n");
	    },
	    testing::ExitedWithCode(1), "Missing resource generator #ID\\[[0-9a-f]{8}\\]");
}
