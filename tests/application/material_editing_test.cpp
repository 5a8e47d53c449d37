// Live material editing against the running application: a tool on a real
// loopback connection to the application's console sends "editor" messages,
// and the application's frame hands them to the material editor, which
// changes the "material" resource the boot package loaded and every live
// material made from it.

#include "engine/material/material.h"
#include "engine/material/material_editor.h"
#include "engine/material/material_manager.h"
#include "engine/material/material_template.h"
#include "engine/material/render_material.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/network/console_server.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/foundation/network/loopback_peer.h"
#include "tools/datagen/material_records.h"
#include "tools/datagen/shader_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;

namespace material_editing_test {

// "materials/level" holds "stone" (gloss 0.5) and "glass" (gloss 0.25).
std::string material_resource()
{
	using namespace datagen;
	MaterialRecord stone;
	stone.name = id32("stone");
	stone.shader = id32("lit");
	add_variable(stone, SHADER_SCALAR, id32("gloss"), {0.5f});
	MaterialRecord glass;
	glass.name = id32("glass");
	glass.shader = id32("lit");
	add_variable(glass, SHADER_SCALAR, id32("gloss"), {0.25f});
	std::vector<MaterialRecord> records = {stone, glass};
	std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
	const Bytes bytes = datagen::material_resource(records);
	return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string editor_message(const std::string& data) { return R"({"type": "editor", "data": )" + data + "}"; }

class MaterialEditingApplication : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({{"materials/level.material", material_resource()}}, test::lua_settings(),
		                     "material materials/level\n"));
		ASSERT_NE(nullptr, app);
		manager = render_globals::material_editor()->material_manager(IdString64("materials/level"));
		ASSERT_NE(nullptr, manager);
		ASSERT_TRUE(manager->initialized());
		tool = test::LoopbackPeer::connect_to(console_server::get()->socket_address().port());
		ASSERT_TRUE(tool.valid());
	}
	void TearDown() override { clones.clear(); }

	float gloss(const char* material)
	{
		const MaterialTemplate& t = manager->materials()[IdString32(material)].material_template;
		float f;
		memcpy(&f, t.variable_data.begin(), sizeof(f));
		return f;
	}
	void send(const std::string& data) { ASSERT_TRUE(tool.write(test::console_frame(editor_message(data)))); }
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
	// Clones of "stone" reflected into a stream of their own, as a world's
	// units have them.
	void make_reflected_clones(unsigned n)
	{
		for (unsigned i = 0; i < n; ++i) {
			clones.push_back(std::make_unique<Material>(memory_globals::default_allocator(),
			                                            *manager->material(IdString32("stone"))));
			clones.back()->render_handle = 100 + i;
			clones.back()->sri = &sri;
		}
	}
	// The packages the clones sent, by type.
	std::vector<unsigned> sent_types()
	{
		std::vector<unsigned> out;
		RenderPackageStream& rps = srs.render_package_stream(0);
		rps.reset_read_head();
		RenderPackageStream::MessageHeader* h;
		void* data;
		while (rps.get_message(&h, &data)) {
			out.push_back(h->type);
			payloads.push_back(std::string(static_cast<const char*>(data), h->size - h->data_offset));
		}
		return out;
	}

	MaterialManager* manager = nullptr;
	test::LoopbackPeer tool;
	StateReflectionStream srs{memory_globals::default_allocator()};
	StateReflectionInterface sri{&srs};
	std::vector<std::unique_ptr<Material>> clones;
	std::vector<std::string> payloads;
};

}  // namespace material_editing_test

using namespace material_editing_test;

TEST_F(MaterialEditingApplication, editor_messages_from_a_tool_edit_the_loaded_materials)
{
	make_reflected_clones(3);
	// Messages a tool may get wrong come first: the program goes on and
	// nothing changes.
	send(R"({"editor_type": "material", "command": 7, "resource": "materials/level", "material": "stone",
	         "variable": "gloss", "value": 9})");
	send(R"({"editor_type": "material", "command": "set_scalar", "resource": "materials/level", "material": 3,
	         "variable": "gloss", "value": 9})");
	send(R"({"editor_type": "material", "command": "set_scalar", "resource": "materials/level", "material": "stone",
	         "variable": ["gloss"], "value": 9})");
	send(R"({"editor_type": "shading_environment", "command": "set_scalar", "resource": "materials/level",
	         "material": "stone", "variable": "gloss", "value": 9})");
	send(R"("not an object")");
	send(R"({"editor_type": "material", "command": "set_scalar", "resource": "materials/level", "material": "stone",
	         "variable": "gloss", "value": 0.75})");
	ASSERT_TRUE(frames_until([&] { return gloss("stone") != 0.5f; }));
	// Only the last message took effect: the default, and one package per live clone.
	EXPECT_EQ(0.75f, gloss("stone"));
	EXPECT_EQ(0.25f, gloss("glass"));
	EXPECT_EQ((std::vector<unsigned>{Material::SET_SCALAR_PACKAGE, Material::SET_SCALAR_PACKAGE,
	                                  Material::SET_SCALAR_PACKAGE}),
	          sent_types());
	for (const std::string& p : payloads) {
		Material::SetScalarPackage s;
		memcpy(&s, p.data(), sizeof(s));
		EXPECT_EQ(0.75f, s.value);
		EXPECT_EQ(IdString32("gloss"), s.variable);
	}
	srs.reset();
	payloads.clear();

	// A texture channel cleared by a message without "texture".
	for (auto& c : clones)
		c->set_texture(IdString32("diffuse_map"), nullptr);
	srs.reset();
	send(R"({"editor_type": "material", "command": "set_texture", "resource": "materials/level", "material": "stone",
	         "slot": "diffuse_map"})");
	ASSERT_TRUE(frames_until([&] { return srs.render_package_stream(0).write_head() != 0; }));
	EXPECT_EQ((std::vector<unsigned>{Material::SET_TEXTURE_PACKAGE, Material::SET_TEXTURE_PACKAGE,
	                                  Material::SET_TEXTURE_PACKAGE}),
	          sent_types());
	for (const std::string& p : payloads) {
		Material::SetTexturePackage t;
		memcpy(&t, p.data(), sizeof(t));
		EXPECT_EQ(0xFFFFFFFFu, t.resource_handle);
	}
}
