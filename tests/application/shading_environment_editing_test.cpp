// Shading environments in the running application: a tool on a real loopback
// connection to the application's console sends "editor" messages, the frame
// hands them to the shading-environment editor, and an environment bound to
// the edited resource sends the new values to its render-side half at its next
// apply; that half finds the render materials of the environment's clones.

#include "application/rendering/render_interface.h"
#include "application/rendering/render_shading_environment.h"
#include "application/rendering/shading_environment.h"
#include "application/rendering/shading_environment_data.h"
#include "application/world/render_world.h"
#include "application/world/world.h"
#include "engine/material/material.h"
#include "engine/material/render_material.h"
#include "foundation/network/console_server.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/shader_library_samples.h"
#include "tools/datagen/shader_resource_writer.h"
#include "tools/datagen/shading_environment_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kelvaron;

namespace shading_environment_editing_test {

std::string text_of(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// "lighting/outdoor": "exposure" SCALAR (offset 0), "bands" VECTOR4_ARRAY of 2
// (offset 4); settings "default" (zeros) and "dusk"; its materials are those of
// "materials/environment".
std::string environment_resource()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	r.material = id64("materials/environment");
	add_shading_variable(r, SE_SCALAR, id32("exposure"));
	add_shading_variable(r, SE_VECTOR4_ARRAY, id32("bands"), 2);
	r.settings = {shading_setting(r, id32("default")), shading_setting(r, id32("dusk"))};
	return text_of(shading_environment_file(r));
}

// "sky_dome" and "sun_disc", drawn with the template "lit" of the shader
// resource "shaders/lit" (compiled for the configuration in use).
std::vector<datagen::SourceFile> material_files()
{
	using namespace datagen;
	std::vector<MaterialRecord> materials(2);
	materials[0].name = id32("sky_dome");
	materials[1].name = id32("sun_disc");
	for (MaterialRecord& m : materials) {
		m.shader = id32("lit");
		add_variable(m, SHADER_VECTOR4, id32("color"), {1, 1, 1, 1});
	}
	std::sort(materials.begin(), materials.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
	ShaderFileRecord lit;
	lit.library = placed_color_library();
	lit.shader_template.name = id32("lit");
	lit.shader_template.contexts = {{id32("default"), {{id32("placed"), ""}}}};
	lit.render_configs = {id64("default")};
	return {{"materials/environment.material", text_of(material_resource(materials))},
	        {"shaders/lit.shader", text_of(shader_resource_file(lit))}};
}

constexpr unsigned BANDS_OFFSET = 4;

class ShadingEnvironmentEditingApplication : public test::LuaApplication {
protected:
	void SetUp() override
	{
		std::vector<datagen::SourceFile> files = material_files();
		files.push_back({"lighting/outdoor.shading_environment", environment_resource()});
		start(test::lua_game(files, test::lua_settings(),
		                     "shader shaders/lit\nmaterial materials/environment\nshading_environment lighting/outdoor\n"));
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
	// The render-side half, once the render thread ran the frames so far.
	RenderShadingEnvironment* render_side()
	{
		app->render_interface()->wait_until_idle();
		return static_cast<RenderShadingEnvironment*>(render_world()->lookup_object(se->render_handle));
	}
	RenderWorld* render_world() { return app->render_interface()->lookup_render_world(world); }
	std::vector<float> render_bands()
	{
		RenderShadingEnvironment* rse = render_side();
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

TEST_F(ShadingEnvironmentEditingApplication, material_lookups_on_the_render_side_give_the_clones_render_materials)
{
	se->update();
	app->update();
	RenderShadingEnvironment* rse = render_side();
	ASSERT_NE(nullptr, rse);
	for (const char* name : {"sky_dome", "sun_disc"}) {
		ASSERT_TRUE(rse->has_material(IdString32(name))) << name;
		RenderMaterial* m = rse->material(IdString32(name));
		ASSERT_NE(nullptr, m) << name;
		// The render half of the environment's own clone, not of the resource's material.
		Material* clone = se->material(IdString32(name));
		ASSERT_NE(nullptr, clone);
		EXPECT_EQ(static_cast<void*>(m), render_world()->lookup_object(clone->render_handle)) << name;
		EXPECT_EQ(RenderMaterial::TYPE, m->type) << name;
	}
}
