// Live shading-environment editing against the running application: a tool on
// a real loopback connection to the application's console sends "editor"
// messages, the frame hands them to the shading-environment editor, and an
// environment bound to the edited resource sends the new values to its
// render-side half at its next apply.

#include "application/rendering/render_interface.h"
#include "application/rendering/render_shading_environment.h"
#include "application/rendering/shading_environment.h"
#include "application/rendering/shading_environment_data.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "foundation/network/console_server.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tools/datagen/shading_environment_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kelvaron;

namespace shading_environment_editing_test {

// "lighting/outdoor": "exposure" SCALAR (offset 0), "bands" VECTOR4_ARRAY of 2
// (offset 4); settings "default" (zeros) and "dusk".
std::string environment_resource()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	add_shading_variable(r, SE_SCALAR, id32("exposure"));
	add_shading_variable(r, SE_VECTOR4_ARRAY, id32("bands"), 2);
	r.settings = {shading_setting(r, id32("default")), shading_setting(r, id32("dusk"))};
	const Bytes bytes = shading_environment_file(r);
	return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

constexpr unsigned BANDS_OFFSET = 4;

class ShadingEnvironmentEditingApplication : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({{"lighting/outdoor.shading_environment", environment_resource()}}, test::lua_settings(),
		                     "shading_environment lighting/outdoor\n"));
		ASSERT_NE(nullptr, app);
		data = static_cast<ShadingEnvironmentData*>(app->resource_manager()->get_void_ptr(
		    IdString64("shading_environment"), IdString64("lighting/outdoor")));
		ASSERT_NE(nullptr, data);
		world = app->debug_world();
		se = world->create_shading_environment(IdString64("lighting/outdoor"));
		ASSERT_NE(nullptr, se);
		tool = test::LoopbackPeer::connect_to(console_server::get()->socket_address().port());
		ASSERT_TRUE(tool.valid());
	}
	void TearDown() override
	{
		if (se)
			world->destroy_shading_environment(*se);
	}

	void send(const std::string& edit)
	{
		ASSERT_TRUE(tool.write(test::console_frame(R"({"type": "editor", "data": )" + edit + "}")));
	}
	// Runs frames until `done` holds or ten seconds pass; the frame dispatches
	// what the tool sent.
	bool frames_until(const std::function<bool()>& done)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (std::chrono::steady_clock::now() < end) {
			app->update();
			if (done())
				return true;
		}
		return false;
	}
	std::vector<float> setting_bands(const char* setting)
	{
		std::vector<float> v(8);
		memcpy(v.data(), data->settings[IdString32(setting)].variable_data.begin() + BANDS_OFFSET, sizeof(float) * 8);
		return v;
	}
	// What the render-side half holds once the render thread ran the frames so far.
	std::vector<float> render_bands()
	{
		app->render_interface()->wait_until_idle();
		RenderWorld* rw = app->render_interface()->lookup_render_world(world);
		auto* rse = static_cast<RenderShadingEnvironment*>(rw->lookup_object(se->render_handle));
		if (!rse || rse->data_size() < BANDS_OFFSET + sizeof(float) * 8)
			return {};
		std::vector<float> v(8);
		memcpy(v.data(), rse->data() + BANDS_OFFSET, sizeof(float) * 8);
		return v;
	}

	ShadingEnvironmentData* data = nullptr;
	World* world = nullptr;
	ShadingEnvironment* se = nullptr;
	test::LoopbackPeer tool;
};

}  // namespace shading_environment_editing_test

using namespace shading_environment_editing_test;

TEST_F(ShadingEnvironmentEditingApplication, an_array_edit_from_a_tool_arrives_at_the_next_apply)
{
	const std::vector<float> zeros(8, 0.0f);
	se->update();
	app->update();
	ASSERT_EQ(zeros, render_bands());

	// Edits a tool may get wrong come first: an unloaded resource, a setting
	// that does not exist, a material editor message. The program goes on and
	// nothing changes.
	send(R"({"editor_type": "shading_environment", "resource": "lighting/indoor", "message": "update_variables",
	         "setting": "default", "name": "bands", "type": "vector4_array", "elements": 2,
	         "value": [9, 9, 9, 9, 9, 9, 9, 9]})");
	send(R"({"editor_type": "shading_environment", "resource": "lighting/outdoor", "message": "update_variables",
	         "setting": "noon", "name": "bands", "type": "vector4_array", "elements": 2,
	         "value": [9, 9, 9, 9, 9, 9, 9, 9]})");
	send(R"({"editor_type": "material", "command": "set_scalar", "resource": "lighting/outdoor",
	         "material": "bands", "variable": "bands", "value": 9})");
	send(R"({"editor_type": "shading_environment", "resource": "lighting/outdoor", "message": "update_variables",
	         "setting": "default", "name": "bands", "type": "vector4_array", "elements": 2,
	         "value": [1, 2, 3, 4, 5, 6, 7, 8]})");
	ASSERT_TRUE(frames_until([&] { return setting_bands("default") != zeros; }));
	const std::vector<float> edited = {1, 2, 3, 4, 5, 6, 7, 8};
	EXPECT_EQ(edited, setting_bands("default"));
	EXPECT_EQ(zeros, setting_bands("dusk"));

	// The resource changed, the environment's values not yet: they follow at
	// its next blend and apply.
	EXPECT_EQ(zeros, render_bands());
	se->update();
	app->update();
	EXPECT_EQ(edited, render_bands());
}
