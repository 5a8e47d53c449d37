// The live material editor: tools' edits through its command, the lookup of
// the live materials of a resource's entry, reloads of material and texture
// resources, and registration that never leaves a destroyed object behind.

#include "engine/material/material_editor.h"

#include "engine/material/material_template.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/config/sjson.h"
#include "foundation/io/input_archive.h"
#include "foundation/resource/exploded_database.h"
#include "tests/engine/material/material_test_support.h"
#include "tests/foundation/resource/resource_world.h"
#include "tests/support/console_hooks_double.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/loose_database_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kelvaron;
using test::heap;
using test::id;

namespace material_editor_test {

constexpr const char* RESOURCE = "materials/test";

// A console message's data object from simplified-JSON text.
class Message {
public:
	explicit Message(const std::string& text) : value(heap())
	{
		EXPECT_EQ(nullptr, sjson::parse(Buffer(text.c_str(), static_cast<unsigned>(text.size())), value)) << text;
	}
	DynamicConfigValue value;
};

class MaterialEditing : public test::MaterialFixture {
protected:
	MaterialEditor& editor() { return *render_globals::material_editor(); }
	void send(const std::string& data) { editor().command(Message(data).value, rm); }
	MaterialManager* stone_and_glass()
	{
		MaterialManager* m = load(datagen::material_resource(
		    test::sorted({test::lit_material("stone"), test::lit_material("glass", "lit_too")})), RESOURCE);
		material_resource::resource_lookup(nullptr, m, rm);
		return m;
	}
	MaterialTemplate& stone_template(MaterialManager* m) { return m->materials()[IdString32("stone")].material_template; }
	float gloss(MaterialManager* m) { return test::float_at(stone_template(m).variable_data.begin(), 0); }
	std::vector<test::StreamPackage> updates() { return test::packages_of(srs.render_package_stream(0)); }
	// Clones of a manager's material, as units make them.
	std::vector<std::unique_ptr<Material>> clones(MaterialManager* m, const char* name, unsigned n)
	{
		std::vector<std::unique_ptr<Material>> out;
		for (unsigned i = 0; i < n; ++i)
			out.push_back(std::make_unique<Material>(heap(), *m->material(IdString32(name))));
		return out;
	}
};

}  // namespace material_editor_test

using namespace material_editor_test;

TEST_F(MaterialEditing, set_scalar_changes_the_default_and_every_live_material_of_the_entry)
{
	MaterialManager* m = stone_and_glass();
	std::vector<std::unique_ptr<Material>> stones = clones(m, "stone", 3);
	std::vector<std::unique_ptr<Material>> glasses = clones(m, "glass", 2);
	for (auto& c : stones)
		attach(*c);
	for (auto& c : glasses)
		attach(*c);
	apply();

	send(R"({editor_type = "material", command = "set_scalar", resource = "materials/test", material = "stone",
	        variable = "gloss", value = 0.75})");
	EXPECT_EQ(0.75f, gloss(m));
	// One package for each reflected clone of "stone"; the manager's own
	// material is not reflected and sends nothing.
	std::vector<test::StreamPackage> sent = updates();
	ASSERT_EQ(3u, sent.size());
	for (const test::StreamPackage& p : sent) {
		EXPECT_EQ(unsigned(Material::SET_SCALAR_PACKAGE), p.type);
		EXPECT_EQ(IdString32("gloss"), p.as<Material::SetScalarPackage>().variable);
		EXPECT_EQ(0.75f, p.as<Material::SetScalarPackage>().value);
	}
	apply();
	for (auto& c : stones)
		EXPECT_EQ((std::vector<float>{0.75f}), values(*twin(*c), "gloss", 1));
	for (auto& c : glasses)
		EXPECT_EQ((std::vector<float>{0.5f}), values(*twin(*c), "gloss", 1));

	// The manager's material once reflected is one of them too, and a clone
	// made afterwards starts from the new default.
	attach(*m->material(IdString32("stone")));
	apply();
	send(R"({editor_type = "material", command = "set_vector3", resource = "materials/test", material = "stone",
	        variable = "tint", value = [4, 5]})");
	EXPECT_EQ(4u, updates().size());
	EXPECT_EQ((std::vector<float>{4, 5, 0}), test::floats_at(stone_template(m).variable_data.begin(), 4, 3));
	apply();
	Material later(heap(), *m->material(IdString32("stone")));
	attach(later);
	apply();
	EXPECT_EQ((std::vector<float>{0.75f}), values(*twin(later), "gloss", 1));
	EXPECT_EQ((std::vector<float>{4, 5, 0}), values(*twin(later), "tint", 3));

	// Vectors take missing or non-numeric elements as 0.
	send(R"({command = "set_vector4", resource = "materials/test", material = "stone", variable = "color",
	        value = [1, "x", 3]})");
	EXPECT_EQ((std::vector<float>{1, 0, 3, 0}), test::floats_at(stone_template(m).variable_data.begin(), 16, 4));
	send(R"({command = "set_vector2", resource = "materials/test", material = "stone", variable = "color",
	        value = [9, 8, 7]})");
	EXPECT_EQ((std::vector<float>{9, 8, 3, 0}), test::floats_at(stone_template(m).variable_data.begin(), 16, 4));
	apply();
	// A variable the template does not list changes no default but still goes out.
	send(R"({command = "set_scalar", resource = "materials/test", material = "stone", variable = "shine", value = 2})");
	EXPECT_EQ(5u, updates().size());
	EXPECT_EQ(0.75f, gloss(m));
}

TEST_F(MaterialEditing, set_texture_without_a_texture_clears_the_channel)
{
	MaterialManager* m = stone_and_glass();
	// The template names a texture the game has (a texture that loaded earlier).
	MaterialTemplate::TextureChannel channel;
	channel.channel = IdString32("diffuse_map");
	channel.name = IdString64("textures/stone");
	stone_template(m).textures.push_back(channel);
	Material clone(heap(), *m->material(IdString32("stone")));
	Texture shown;
	shown.render_resource_handle = 0x0600000A;
	clone.set_texture(IdString32("diffuse_map"), &shown);
	attach(clone);
	apply();
	EXPECT_EQ(0x0600000Au, twin(clone)->resources()[0].resource.render_resource_handle);

	// A texture that cannot be had: only the template remembers the name.
	send(R"({command = "set_texture", resource = "materials/test", material = "stone", slot = "diffuse_map",
	        texture = "textures/missing"})");
	EXPECT_EQ(IdString64("textures/missing"), stone_template(m).textures[0].name);
	EXPECT_TRUE(updates().empty());
	EXPECT_EQ(&shown, clone.textures()[0].texture);
	// There is no loose database to autoload from: autoload stays off, so the
	// question never reaches a loader that can only assert.
	EXPECT_FALSE(rm.autoload_enabled());

	send(R"({command = "set_texture", resource = "materials/test", material = "stone", slot = "diffuse_map"})");
	EXPECT_TRUE(stone_template(m).textures[0].name.empty());
	EXPECT_EQ(nullptr, clone.textures()[0].texture);
	std::vector<test::StreamPackage> sent = updates();
	ASSERT_EQ(1u, sent.size());
	EXPECT_EQ(unsigned(Material::SET_TEXTURE_PACKAGE), sent[0].type);
	EXPECT_EQ(0xFFFFFFFFu, sent[0].as<Material::SetTexturePackage>().resource_handle);
	apply();
	EXPECT_EQ(0xFFFFFFFFu, twin(clone)->resources()[0].resource.render_resource_handle);
}

TEST_F(MaterialEditing, set_shader_changes_the_template_and_the_materials)
{
	MaterialManager* m = stone_and_glass();
	std::vector<std::unique_ptr<Material>> stones = clones(m, "stone", 2);
	attach(*stones[0]);
	apply();
	send(R"({command = "set_shader", resource = "materials/test", material = "stone", shader = "lit_too"})");
	EXPECT_EQ(IdString32("lit_too"), stone_template(m).shader);
	EXPECT_EQ(IdString32("lit_too"), stones[1]->shader());
	EXPECT_EQ(IdString32("lit_too"), m->material(IdString32("stone"))->shader());
	ASSERT_EQ(1u, updates().size());
	apply();
	EXPECT_EQ(IdString32("lit_too"), twin(*stones[0])->shader_name());

	// A shader renamed everywhere it is used.
	editor().change_shader(IdString32("lit_too"), IdString32("lit"));
	EXPECT_EQ(IdString32("lit"), stones[0]->shader());
	EXPECT_EQ(IdString32("lit"), stones[1]->shader());
	EXPECT_EQ(IdString32("lit"), m->material(IdString32("glass"))->shader());
}

// While missing shaders are assertions, a name that no loaded shader carries
// would end the game at the material's next draw: the editor refuses it. With
// the fallback shader in use it is taken as before, and the draw falls back.
TEST_F(MaterialEditing, set_shader_refuses_a_shader_that_is_not_loaded_while_missing_shaders_assert)
{
	MaterialManager* m = stone_and_glass();
	std::vector<std::unique_ptr<Material>> stones = clones(m, "stone", 1);
	attach(*stones[0]);
	apply();
	editor().set_shader_manager(manager.get());
	const bool asserting = render_globals::assert_on_missing_shader();
	render_globals::set_assert_on_missing_shader(true);
	{
		test::ScopedConsole console;
		send(R"({command = "set_shader", resource = "materials/test", material = "stone", shader = "no_such"})");
		EXPECT_EQ(IdString32("lit"), stone_template(m).shader);
		EXPECT_EQ(IdString32("lit"), stones[0]->shader());
		EXPECT_TRUE(updates().empty());
		EXPECT_EQ(std::vector<std::string>{"error|Material|Material editor command set_shader: no shader named "
		                                   "\"no_such\"; nothing changed"},
		          test::ConsoleRecorder::messages);
		send(R"({command = "set_shader", resource = "materials/test", material = "stone", shader = "lit_too"})");
		EXPECT_EQ(IdString32("lit_too"), stones[0]->shader());
	}
	render_globals::set_assert_on_missing_shader(false);
	send(R"({command = "set_shader", resource = "materials/test", material = "stone", shader = "no_such"})");
	EXPECT_EQ(IdString32("no_such"), stones[0]->shader());
	apply();
	render_globals::set_assert_on_missing_shader(asserting);
	editor().set_shader_manager(nullptr);
}

TEST_F(MaterialEditing, messages_that_do_not_name_a_material_properly_change_nothing)
{
	MaterialManager* m = stone_and_glass();
	std::vector<std::unique_ptr<Material>> stones = clones(m, "stone", 1);
	attach(*stones[0]);
	apply();
	struct Case {
		const char* data;
		const char* logged;  // the error a tool is told, or null
	};
	const Case cases[] = {
	    {R"({command = 7, resource = "materials/test", material = "stone", variable = "gloss", value = 1})", nullptr},
	    {R"({resource = "materials/test", material = "stone", variable = "gloss", value = 1})", nullptr},
	    {R"({command = "set_scalar", resource = "materials/test", material = ["stone"], variable = "gloss", value = 1})",
	     nullptr},
	    {R"({command = "set_scalar", resource = "materials/test", variable = "gloss", value = 1})", nullptr},
	    {R"({command = "set_colour", resource = "materials/test", material = "stone", variable = "gloss", value = 1})",
	     nullptr},
	    {R"({command = "set_scalar", resource = "materials/other", material = "stone", variable = "gloss", value = 1})",
	     nullptr},
	    {R"({command = "set_scalar", material = "stone", variable = "gloss", value = 1})", nullptr},
	    {R"({command = "set_scalar", resource = "materials/test", material = "wood", variable = "gloss", value = 1})",
	     nullptr},
	    {R"({command = "set_scalar", resource = "materials/test", material = "stone", variable = 3, value = 1})",
	     "Material editor command set_scalar: \"variable\" is not a string; nothing changed"},
	    {R"({command = "set_vector3", resource = "materials/test", material = "stone", value = [1, 2, 3]})",
	     "Material editor command set_vector3: \"variable\" is not a string; nothing changed"},
	    {R"({command = "set_shader", resource = "materials/test", material = "stone", shader = {name = "lit"}})",
	     "Material editor command set_shader: \"shader\" is not a string; nothing changed"},
	    {R"({command = "set_texture", resource = "materials/test", material = "stone", slot = null})",
	     "Material editor command set_texture: \"slot\" is not a string; nothing changed"},
	};
	for (const Case& c : cases) {
		test::ScopedConsole console;
		send(c.data);
		EXPECT_EQ(0.5f, gloss(m)) << c.data;
		EXPECT_EQ(IdString32("lit"), stone_template(m).shader) << c.data;
		EXPECT_TRUE(updates().empty()) << c.data;
		std::vector<std::string> expected;
		if (c.logged)
			expected.push_back(std::string("error|Material|") + c.logged);
		EXPECT_EQ(expected, test::ConsoleRecorder::messages) << c.data;
	}
	// A data object that is not an object at all.
	Message array("{data = [1, 2]}");
	const DynamicConfigValue& root = array.value;
	editor().command(root["data"], rm);
	EXPECT_EQ(0.5f, gloss(m));
}

TEST_F(MaterialEditing, the_later_manager_of_a_name_wins_and_the_earlier_one_unregisters_nothing)
{
	MaterialManager* first = stone_and_glass();
	MaterialManager* second = load(datagen::material_resource({test::lit_material("stone")}), RESOURCE);
	material_resource::resource_lookup(nullptr, second, rm);
	EXPECT_EQ(second, editor().material_manager(IdString64(RESOURCE)));
	send(R"({command = "set_scalar", resource = "materials/test", material = "stone", variable = "gloss", value = 2})");
	EXPECT_EQ(0.5f, gloss(first));
	EXPECT_EQ(2.0f, gloss(second));
	unload(first);
	EXPECT_EQ(second, editor().material_manager(IdString64(RESOURCE)));
}

TEST_F(MaterialEditing, nothing_destroyed_while_the_editor_is_disabled_stays_registered)
{
	MaterialManager* m = stone_and_glass();
	auto seen = std::make_unique<Material>(heap(), *m->material(IdString32("stone")));
	Material* address = seen.get();
	MaterialManager* hidden_manager = nullptr;
	{
		DisableMaterialEditorScope scope;
		seen.reset();
		unload(m);
		// Made and destroyed inside: never registered at all.
		hidden_manager = load(datagen::material_resource({test::lit_material("wood")}), "materials/hidden");
		EXPECT_EQ(nullptr, editor().material_manager(IdString64("materials/hidden")));
	}
	EXPECT_FALSE(editor().has_material(address));
	EXPECT_EQ(nullptr, editor().material_manager(IdString64(RESOURCE)));
	// Commands find nothing to touch.
	send(R"({command = "set_scalar", resource = "materials/test", material = "stone", variable = "gloss", value = 2})");
	EXPECT_TRUE(updates().empty());
	unload(hidden_manager);
}

TEST_F(MaterialEditing, a_reload_moves_materials_to_the_new_templates_and_drops_the_old_ones)
{
	MaterialManager* old = stone_and_glass();
	std::vector<std::unique_ptr<Material>> stones = clones(old, "stone", 2);
	std::vector<std::unique_ptr<Material>> glasses = clones(old, "glass", 1);
	attach(*stones[0]);
	apply();
	datagen::MaterialRecord new_stone = test::lit_material("stone");
	new_stone.defaults = datagen::Bytes();
	new_stone.variables.clear();
	datagen::add_variable(new_stone, datagen::SHADER_SCALAR, id("gloss"), {0.25f});
	MaterialManager* replacement = load(datagen::material_resource({new_stone}), "materials/test_v2");
	material_resource::resource_lookup(nullptr, replacement, rm);

	editor().reload_material_manager(old, replacement, rm);
	MaterialTemplate* kept = &replacement->materials()[IdString32("stone")].material_template;
	for (auto& s : stones)
		EXPECT_EQ(kept, &s->material_template());
	// "glass" is gone from the new resource: its materials let go of the old template.
	EXPECT_FALSE(glasses[0]->has_material_template());
	// The reflected stone's render side resets to the new defaults.
	EXPECT_EQ(1u, test::packages_of(srs.create_package_stream()).size());
	apply();
	EXPECT_EQ((std::vector<float>{0.25f}), values(*twin(*stones[0]), "gloss", 1));
	unload(old);

	// Edits reach the moved materials through the new manager, and never the dropped ones.
	send(R"({command = "set_shader", resource = "materials/test_v2", material = "stone", shader = "lit_too"})");
	EXPECT_EQ(IdString32("lit_too"), stones[1]->shader());
	EXPECT_EQ(1u, updates().size());
}

TEST_F(MaterialEditing, a_reloaded_texture_replaces_the_old_one_on_every_material_that_showed_it)
{
	MaterialManager* m = stone_and_glass();
	Texture old_texture, new_texture, other;
	old_texture.render_resource_handle = 1;
	new_texture.render_resource_handle = 2;
	other.render_resource_handle = 3;
	m->material(IdString32("stone"))->set_texture(IdString32("diffuse_map"), &old_texture);
	m->material(IdString32("glass"))->set_texture(IdString32("diffuse_map"), &other);
	std::vector<std::unique_ptr<Material>> stones = clones(m, "stone", 2);
	std::vector<std::unique_ptr<Material>> glasses = clones(m, "glass", 1);
	attach(*stones[0]);
	apply();
	editor().reload_texture(&old_texture, &new_texture);
	EXPECT_EQ(&new_texture, m->material(IdString32("stone"))->textures()[0].texture);
	for (auto& s : stones)
		EXPECT_EQ(&new_texture, s->textures()[0].texture);
	EXPECT_EQ(&other, glasses[0]->textures()[0].texture);
	apply();
	EXPECT_EQ(2u, twin(*stones[0])->resources()[0].resource.render_resource_handle);
}

namespace material_editor_test {

// The textures of the reload test: a render handle and nothing else.
void* load_texture(void*, const IdString64&, InputArchive& archive, Allocator& a, RenderResourceContext*)
{
	Texture* t = a.make_new<Texture>();
	uint32_t handle = 0;
	archive& handle;
	t->render_resource_handle = handle;
	return t;
}
void destroy_texture(void*, void* t, Allocator& a, RenderResourceContext*) { a.make_delete(static_cast<Texture*>(t)); }

datagen::Bytes handle_bytes(uint32_t handle)
{
	datagen::Bytes b;
	datagen::put_u32(b, handle);
	return b;
}

}  // namespace material_editor_test

// A refresh patches a material twice, then its texture: each material of the
// template keeps the one channel its template lists, showing the new
// texture, and nothing points at the old ones once they are gone.
TEST_F(MaterialEditing, reloads_leave_a_material_the_channels_of_its_template)
{
	const IdString64 TEXTURE("texture"), MATERIAL("material"), rock("textures/rock"), name("materials/reloaded");
	datagen::MaterialRecord stone = test::lit_material("stone");
	stone.textures = {{id("diffuse_map"), rock.id()}};
	const datagen::Bytes material_bytes = datagen::material_resource({stone});
	datagen::LooseDatabase db;
	db.resources.push_back({TEXTURE.id(), rock.id(), {{0, handle_bytes(7), {}}}});
	db.resources.push_back({MATERIAL.id(), name.id(), {{0, material_bytes, {}}}});
	IExplodedDatabase* database = resource_test::open_loose(resource_world.dir.c_str(), db);
	ASSERT_NE(nullptr, database);
	ResourceLoader loose(resource_world.thread_manager(), database);
	ResourceManager r(loose);
	r.register_type(TEXTURE).load(&load_texture, &destroy_texture);
	r.register_type(MATERIAL)
	    .load(&material_resource::load, &material_resource::destroy)
	    .resource_lookup(&material_resource::resource_lookup);
	r.load(IdString32(), TEXTURE, rock, nullptr);
	r.load(IdString32(), MATERIAL, name, nullptr);
	r.flush();
	r.resource_lookup(MATERIAL, name);
	auto manager = [&] { return static_cast<MaterialManager*>(r.get_void_ptr(MATERIAL, name)); };
	auto texture = [&] { return static_cast<const Texture*>(r.get_void_ptr(TEXTURE, rock)); };
	{
		std::vector<std::unique_ptr<Material>> stones = clones(manager(), "stone", 2);
		attach(*stones[0]);
		apply();
		// As the game's refresh handlers do: the users are re-pointed and the
		// frame is rendered, then the old data goes.
		auto patch = [&](IdString64 type, IdString64 resource, datagen::Bytes bytes) {
			ResourcesReloadedItem item;
			r.patch_reload(type, resource, bytes.data(), static_cast<uint32_t>(bytes.size()), item);
			ASSERT_NE(nullptr, item.old);
			if (type == MATERIAL)
				editor().reload_material_manager(static_cast<MaterialManager*>(item.old), manager(), r);
			else
				editor().reload_texture(static_cast<const Texture*>(item.old), texture());
			// The render side takes what was sent while the old data still lives.
			apply();
			ResourcesReloaded items(heap());
			items.push_back(item);
			r.patch_locks(items);
			r.unload(items);
		};
		patch(MATERIAL, name, material_bytes);
		patch(MATERIAL, name, material_bytes);
		patch(TEXTURE, rock, handle_bytes(9));
		ASSERT_EQ(9u, texture()->render_resource_handle);

		std::vector<const Material*> all = {manager()->material(IdString32("stone")), stones[0].get(), stones[1].get()};
		for (const Material* m : all) {
			EXPECT_EQ(1u, m->textures().size());
			EXPECT_EQ(IdString32("diffuse_map"), m->textures()[0].channel);
			EXPECT_EQ(texture(), m->textures()[0].texture);
		}
		// A clone made now, and its render side, read only live textures.
		Material copy(heap(), *stones[1]);
		attach(copy);
		apply();
		EXPECT_EQ(1u, twin(copy)->resources().size());
		for (const RenderMaterial::ResourceChannel& c : twin(copy)->resources())
			EXPECT_EQ(9u, c.resource.render_resource_handle);
		EXPECT_EQ(9u, twin(*stones[0])->resources()[0].resource.render_resource_handle);
	}
	r.unload(MATERIAL, name, nullptr);
	r.unload(TEXTURE, rock, nullptr);
	memory_globals::default_allocator().make_delete(database);
}
