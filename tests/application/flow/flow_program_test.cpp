// The built program on a game whose boot script sends a unit an event that
// its flow sends back to the unit, again and again: the depth limit stops the
// chain with an error and the game goes on, on the stack the program runs on;
// the frames of 4096 nested in-events of an unoptimised, sanitized build do
// not fit the process's first stack.

#include "tests/application/running_program.h"
#include "tests/support/temp_directory.h"
#include "tools/datagen/flow_writer.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/scene_records.h"
#include "tools/datagen/unit_resource_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvaron {
namespace flow_program_test_internal {

using datagen::FlowPayload;

// "loop" runs a unit flow event node that raises "loop" on the unit in the
// variable "self".
std::string looping_unit()
{
	datagen::FlowRecord f;
	datagen::FlowImage image;
	const uint32_t disabled = image.u32(0), self = image.unit();
	f.nodes.push_back({0, {}, FlowPayload().u32(disabled).out_array({{{1, 0}}})});
	f.nodes.push_back({23, {}, FlowPayload().u32(self).u32(datagen::id32("loop"))});
	f.external_events = {{datagen::id32("loop"), {0, 0}}};
	f.external_variables = {{datagen::id32("self"), self, datagen::FLOW_UNIT}};
	f.image = image.bytes;
	datagen::UnitResourceDesc d;
	d.nodes = {datagen::scene_node({0, 0, 0}, {0, 0, 0}, datagen::LINK_NONE, 0, datagen::id32("root"))};
	d.flow = datagen::flow_blob(f);
	d.flow_dynamic_data = f.image;
	const datagen::Bytes b = datagen::unit_resource(d);
	return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace flow_program_test_internal

using namespace flow_program_test_internal;

TEST(FlowProgram, slow_a_flow_that_feeds_itself_stops_at_the_depth_limit_and_the_game_goes_on)
{
	io_test::TempDirectory dir;
	std::string error;
	ASSERT_TRUE(datagen::build_game_data(
	    {
	        {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"},
	        {"boot.package", "lua boot\nphysics_properties global\nunit units/loop\n"},
	        {"default.package", "render_config default\n"},
	        {"default.render_config", "ps4_caps = {}\n"},
	        {"global.physics_properties", ""},
	        {"units/loop.unit", looping_unit()},
	        {"boot.lua", "function init()\n"
	                     "  local u = World.spawn_unit(Application.new_world(), 'units/loop')\n"
	                     "  Unit.set_flow_variable(u, 'self', u)\n"
	                     "  Unit.flow_event(u, 'loop')\n"
	                     "  print('the chain ended')\n"
	                     "end\n"
	                     "function update() print('the game updates') Application.quit() end\n"
	                     "function render() end\nfunction shutdown() end\n"},
	    },
	    dir / "loose", "", error))
	    << error;
	test::RunningProgram program({"-data-dir", dir / "loose", "-bundle-dir", "", "-port", "0"}, dir / "run.log");
	ASSERT_TRUE(program.started());
	ASSERT_TRUE(program.exited(60000)) << program.log();
	const std::string log = program.log();
	EXPECT_EQ(0, program.ending_signal()) << log;
	EXPECT_EQ(0, program.exit_code()) << log;
	const size_t reported = log.find("Max flow recursion depth exceeded, do you have a flow node that triggers itself?");
	EXPECT_NE(std::string::npos, reported) << log;
	EXPECT_LT(reported, log.find("the chain ended")) << log;
	EXPECT_NE(std::string::npos, log.find("the game updates")) << log;
}

}  // namespace kelvaron
