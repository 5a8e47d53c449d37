// Materials end to end: "material" resources written by the data writer and
// loaded through the resource type, their managers and templates, materials
// and their state packages, and the render-side twins that apply them.

#include "engine/material/material_editor.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/texture.h"
#include "tests/engine/material/material_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kelvaron;
using datagen::MaterialRecord;
using test::heap;
using test::id;

namespace {

using Materials = test::MaterialFixture;

}  // namespace

// Follows one resource through its life. Loading fills the templates and registers the manager
// with the editor under the resource name, resource_lookup then builds the Material objects, and
// destroying the manager takes both it and its materials out of the editor. Between load and
// lookup the names are already known while initialized() is still false.
TEST_F(Materials, a_resource_is_read_registered_initialised_once_and_unregistered)
{
	MaterialRecord stone = test::lit_material("stone");
	stone.textures = {{id("diffuse_map"), datagen::id64("textures/stone")}};
	stone.contexts = {{id("decal"), id("stone_decal")}};
	stone.shader_resource = 0;
	MaterialRecord glass = test::lit_material("glass", "lit_too");
	glass.shader_resource = 0;
	MaterialManager* m = load(datagen::material_resource(test::sorted({stone, glass})), "materials/level");
	ASSERT_TRUE(m->has_material(IdString32("stone")));
	ASSERT_TRUE(m->has_material(IdString32("glass")));
	EXPECT_FALSE(m->has_material(IdString32("wood")));
	EXPECT_FALSE(m->initialized());
	EXPECT_EQ(m, render_globals::material_editor()->material_manager(IdString64("materials/level")));

	// A reference into the manager's own storage, so the checks read what the loader stored.
	const MaterialTemplate& t = m->materials()[IdString32("stone")].material_template;
	EXPECT_EQ(IdString32("lit"), t.shader);
	EXPECT_FALSE(t.has_shader_resource());
	ASSERT_EQ(1u, t.textures.size());
	EXPECT_EQ(IdString32("diffuse_map"), t.textures[0].channel);
	EXPECT_EQ(IdString64("textures/stone"), t.textures[0].name);
	ASSERT_EQ(1u, t.material_contexts.size());
	EXPECT_EQ(IdString32("stone_decal"), t.material_contexts[0].material);
	ASSERT_EQ(3u, t.variable_reflection.size());
	EXPECT_EQ(ShaderVariable::VECTOR3, t.variable_reflection[1].klass);
	// The variables are packed in the order they were added: gloss takes bytes 0 to 4, tint 4 to
	// 16 and color 16 to 32. That gives the offset 4 here, the total of 32 below, and tint.y (2.0)
	// at byte 8.
	EXPECT_EQ(4u, t.variable_reflection[1].offset);
	EXPECT_EQ(32u, t.variable_data.size());
	EXPECT_EQ(2.0f, test::float_at(t.variable_data.begin(), 8));

	// Without textures to resolve the manager is initialised without touching them.
	m->materials()[IdString32("stone")].material_template.textures.clear();
	material_resource::resource_lookup(nullptr, m, rm);
	EXPECT_TRUE(m->initialized());
	Material* made = m->material(IdString32("stone"));
	ASSERT_NE(nullptr, made);
	EXPECT_EQ(IdString32("stone"), made->name());
	EXPECT_EQ(IdString32("lit"), made->shader());
	// The material points at the manager's template and holds no copy, so the template has to stay
	// in place as long as the material uses it.
	EXPECT_EQ(&m->materials()[IdString32("stone")].material_template, &made->material_template());
	EXPECT_EQ(Material::MATERIAL_MARKER, made->_marker);
	EXPECT_FALSE(made->reflected());
	EXPECT_TRUE(render_globals::material_editor()->has_material(made));
	// A second lookup must keep the existing object. Building a new one would leave holders of the
	// first pointer with a stale material.
	material_resource::resource_lookup(nullptr, m, rm);
	EXPECT_EQ(made, m->material(IdString32("stone")));

	// Unloading through the fixture also drops the manager from its list, otherwise the fixture's
	// destructor would destroy it a second time.
	unload(m);
	EXPECT_EQ(nullptr, render_globals::material_editor()->material_manager(IdString64("materials/level")));
	EXPECT_FALSE(render_globals::material_editor()->has_material(made));
}

TEST_F(Materials, empty_and_unsorted_resources_load_and_unsorted_names_are_not_found)
{
	// With no records the lookup has nothing to build, yet it still has to mark the manager
	// initialised and leave it registered.
	MaterialManager* empty = load(datagen::material_resource({}), "materials/empty");
	EXPECT_EQ(0u, empty->materials().size());
	material_resource::resource_lookup(nullptr, empty, rm);
	EXPECT_TRUE(empty->initialized());
	EXPECT_EQ(empty, render_globals::material_editor()->material_manager(IdString64("materials/empty")));

	std::vector<MaterialRecord> backwards = test::sorted({test::lit_material("a"), test::lit_material("b"),
	                                                       test::lit_material("c")});
	// Sorting first makes the reversed order certain, whatever ids the names hash to. In falling
	// order a search for the smallest id meets a larger one in the middle and turns left, away
	// from the last slot where it lies.
	std::reverse(backwards.begin(), backwards.end());
	MaterialManager* m = load(datagen::material_resource(backwards), "materials/backwards");
	EXPECT_EQ(3u, m->materials().size());
	// The reader keeps the order it was given; bisection misses at least one name.
	unsigned found = m->has_material(IdString32("a")) + m->has_material(IdString32("b")) +
	                 m->has_material(IdString32("c"));
	// Which names are still hit depends on the slots the search probes, so the test asks only that
	// not all three are found.
	EXPECT_LT(found, 3u);
}

TEST_F(Materials, template_values_are_set_within_the_class_of_the_variable)
{
	MaterialRecord r = test::lit_material("stone");
	// The added variables follow the 32 bytes of lit defaults: offset lies at 32 and path at 40,
	// the latter with two elements of two floats each. Being neighbours, they show a write that
	// runs past its variable.
	datagen::add_variable(r, datagen::SHADER_VECTOR2, id("offset"), {7, 8});
	datagen::add_variable(r, datagen::SHADER_VECTOR2_ARRAY, id("path"), {1, 1, 2, 2}, 2);
	MaterialManager* m = load(datagen::material_resource({r}));
	MaterialTemplate& t = m->materials()[IdString32("stone")].material_template;
	const float four[4] = {10, 20, 30, 40};
	struct Case {
		const char* variable;
		unsigned count;
		unsigned offset;
		std::vector<float> after;  // the floats from offset on
	};
	// The rows run in order on one template and are not independent. The gloss row expects 10, 20
	// behind its own float because the tint row wrote them there, and the missing row expects
	// exactly what the gloss row left.
	const Case cases[] = {
	    {"offset", 4, 32, {10, 20, 1, 1}},      // a VECTOR2 takes 2 of the 4
	    {"tint", 2, 4, {10, 20, 3}},            // fewer than the class: only those
	    {"path", 4, 40, {10, 20, 2, 2}},        // an array: its first element only
	    {"gloss", 4, 0, {10, 10, 20}},          // a SCALAR: one float
	    {"missing", 4, 0, {10, 10, 20}},        // unknown name: unchanged
	};
	for (const Case& c : cases) {
		material_template::set_value(t, IdString32(c.variable), four, c.count);
		EXPECT_EQ(c.after, test::floats_at(t.variable_data.begin(), c.offset, unsigned(c.after.size()))) << c.variable;
	}
}

TEST_F(Materials, setters_send_packages_only_once_reflected)
{
	MaterialManager* m = load_initialized({test::lit_material("stone")});
	// A material of the test's own, built from the manager's, so the changes below do not touch
	// the manager's object.
	Material a(heap(), *m->material(IdString32("stone")), Material::INIT_IMMEDIATE);
	Texture tex;
	tex.render_resource_handle = 0x00000042;
	// Before reflection: shader and textures are kept, constants leave no trace.
	a.set_scalar(IdString32("gloss"), 9.0f);
	a.set_texture(IdString32("diffuse_map"), &tex);
	a.set_shader_pass_flags(4);
	// Pass flags behave like constants here: set before reflection, they are dropped and not
	// remembered for the twin.
	EXPECT_EQ(0u, a.shader_pass_flags());
	EXPECT_EQ(0u, test::packages_of(srs.render_package_stream(0)).size());
	ASSERT_EQ(1u, a.textures().size());

	// The twin is constructed from the material's state at this moment, and the create package
	// hands it to the applier, so it can be looked up by handle only after apply().
	RenderMaterial* r = attach(a);
	apply();
	ASSERT_EQ(r, twin(a));
	// The twin was built with the kept state: the texture channel and the template's defaults.
	ASSERT_EQ(1u, r->resources().size());
	EXPECT_EQ(0x42u, r->resources()[0].resource.render_resource_handle);
	EXPECT_EQ(RenderResource::TEXTURE, r->resources()[0].resource.type);
	// The default 0.5 and not 9: the scalar set before reflection was lost.
	EXPECT_EQ((std::vector<float>{0.5f}), values(*r, "gloss", 1));
	EXPECT_EQ((std::vector<float>{1, 2, 3}), values(*r, "tint", 3));

	a.set_scalar(IdString32("gloss"), 0.75f);
	// Packages are applied in the order they were written, so this component is overwritten by the
	// whole color set three calls later.
	a.set_component(IdString32("color"), 2, 9.0f);
	// The main side does not check the name against the template: a variable that does not exist
	// still costs a package.
	a.set_vector2(IdString32("nothing"), vector2(1, 2));
	a.set_vector3(IdString32("tint"), Vector3{4, 5, 6});
	a.set_vector4(IdString32("color"), Vector4{5, 6, 7, 8});
	a.set_matrix4x4(IdString32("uv"), test::numbered(1));
	a.set_shader_pass_flags(4);
	// Repeating the current flags writes nothing, so these ten calls make nine packages.
	a.set_shader_pass_flags(4);
	// A null texture is sent as the handle 0xFFFFFFFF. The channel is new to the material, so the
	// twin gains a second resource for it.
	a.set_texture(IdString32("normal_map"), nullptr);
	a.set_shader(IdString32("lit_too"));
	std::vector<test::StreamPackage> p = test::packages_of(srs.render_package_stream(0));
	struct Expected {
		unsigned type;
		unsigned size;
	};
	// Payload sizes, without the message header. Each further float adds 4 bytes, as in 20, 24 and
	// 28 for the vectors, and a matrix has twelve floats more than a VECTOR4: 28 + 48 = 76.
	const Expected expected[] = {{Material::SET_SCALAR_PACKAGE, 16},    {Material::SET_COMPONENT_PACKAGE, 20},
	                             {Material::SET_VECTOR2_PACKAGE, 20},   {Material::SET_VECTOR3_PACKAGE, 24},
	                             {Material::SET_VECTOR4_PACKAGE, 28},   {Material::SET_MATRIX4X4_PACKAGE, 76},
	                             {Material::SET_SHADER_PASS_FLAGS_PACKAGE, 16}, {Material::SET_TEXTURE_PACKAGE, 16},
	                             {Material::SET_SHADER_PACKAGE, 12}};
	// The loop below indexes expected by package, so a differing count has to end the test here.
	ASSERT_EQ(std::size(expected), p.size());
	for (size_t i = 0; i < p.size(); ++i) {
		EXPECT_EQ(expected[i].type, p[i].type) << i;
		EXPECT_EQ(expected[i].size, p[i].payload.size()) << i;
		// Every payload starts with this header, which tells the applier which twin the package is
		// for.
		RenderStatePackageHeader h = p[i].as<RenderStatePackageHeader>();
		EXPECT_EQ(test::RENDER_MATERIAL_TYPE, h.object_type);
		EXPECT_EQ(a.render_handle, h.handle);
	}
	EXPECT_EQ(0xFFFFFFFFu, p[7].as<Material::SetTexturePackage>().resource_handle);
	EXPECT_EQ(4u, p[6].as<Material::SetShaderPassFlagsPackage>().flags);
	apply();
	EXPECT_EQ((std::vector<float>{0.75f}), values(*r, "gloss", 1));
	EXPECT_EQ((std::vector<float>{4, 5, 6}), values(*r, "tint", 3));
	EXPECT_EQ((std::vector<float>{5, 6, 7, 8}), values(*r, "color", 4));
	EXPECT_EQ(IdString32("lit_too"), r->shader_name());
	EXPECT_EQ(4u, r->shader_pass_flags());
	ASSERT_EQ(2u, r->resources().size());
	EXPECT_EQ(IdString32("normal_map"), r->resources()[1].channel);
	EXPECT_EQ(0xFFFFFFFFu, r->resources()[1].resource.render_resource_handle);
	// The matrix arrives as the shader stores matrices (transposed), through the shader's setter.
	const ShaderTemplate::Context& c = r->shader().context(0);
	const ShaderVariable* uv = c.shader->object_variable_binder().custom_variable(IdString32("uv"));
	ASSERT_NE(nullptr, uv);
	// Four bytes in is the second stored float. In a matrix numbered from 1 the fifth number
	// stands there once rows and columns are swapped.
	EXPECT_EQ(5.0f, test::float_at(c.resources->data, uv->offset + 4));
}

TEST_F(Materials, textures_of_one_channel_name_change_the_first_on_both_sides)
{
	MaterialManager* m = load_initialized({test::lit_material("stone")});
	Material a(heap(), *m->material(IdString32("stone")));
	Texture one, two, three;
	one.render_resource_handle = 1;
	two.render_resource_handle = 2;
	three.render_resource_handle = 3;
	// Pushed straight into the list, because set_texture would replace the first entry of that
	// channel and never make a duplicate.
	a.textures().push_back({IdString32("diffuse_map"), &one});
	a.textures().push_back({IdString32("diffuse_map"), &two});
	RenderMaterial* r = attach(a);
	apply();
	// Both sides have to pick the same entry for the channel, here the first. If they chose
	// differently, the material and its twin would disagree about which texture is bound.
	a.set_texture(IdString32("diffuse_map"), &three);
	apply();
	ASSERT_EQ(2u, a.textures().size());
	EXPECT_EQ(&three, a.textures()[0].texture);
	EXPECT_EQ(&two, a.textures()[1].texture);
	ASSERT_EQ(2u, r->resources().size());
	EXPECT_EQ(3u, r->resources()[0].resource.render_resource_handle);
	EXPECT_EQ(2u, r->resources()[1].resource.render_resource_handle);
}

TEST_F(Materials, clones_copy_the_template_and_register_and_assignment_copies_reflection)
{
	MaterialManager* m = load_initialized({test::lit_material("stone")});
	Material* original = m->material(IdString32("stone"));
	Material clone(heap(), *original, Material::INIT_DEFER);
	// The clone shares the template by address, so it depends on the manager that holds it just as
	// the original does.
	EXPECT_EQ(&original->material_template(), &clone.material_template());
	EXPECT_EQ(Material::INIT_DEFER, clone.shader_init_mode());
	EXPECT_EQ(Material::INIT_IMMEDIATE, Material(heap(), *original).shader_init_mode());
	EXPECT_EQ(RenderStateObject::NOT_INITIALIZED, clone.render_handle);
	EXPECT_TRUE(render_globals::material_editor()->has_material(&clone));
	attach(clone);
	Material copy(heap());
	EXPECT_FALSE(copy.has_material_template());
	// Assignment takes over the handle and the stream interface, so both materials now address the
	// same twin. No second twin is created.
	copy = clone;
	EXPECT_EQ(clone.render_handle, copy.render_handle);
	EXPECT_EQ(&sri, copy.sri);
	EXPECT_TRUE(copy.reflected());
	{
		// Materials constructed while this scope lives are not registered with the editor.
		// Registration resumes when it ends, as the material after the block shows.
		DisableMaterialEditorScope hidden;
		Material unseen(heap());
		EXPECT_FALSE(render_globals::material_editor()->has_material(&unseen));
	}
	Material seen(heap());
	EXPECT_TRUE(render_globals::material_editor()->has_material(&seen));
}

TEST_F(Materials, deferred_shaders_bind_on_request_and_write_defaults_once)
{
	MaterialManager* m = load_initialized({test::lit_material("stone")});
	Material a(heap(), *m->material(IdString32("stone")), Material::INIT_DEFER);
	RenderMaterial* r = attach(a);
	apply();
	// Applying the create package alone does not bind a deferred shader. Until initialize_shader
	// runs, values() must not be used, since it reads the shader's context.
	EXPECT_FALSE(r->shader().initialized());
	r->initialize_shader(*manager, &a.material_template(), manager->environment());
	ASSERT_TRUE(r->shader().initialized());
	EXPECT_EQ((std::vector<float>{0.5f}), values(*r, "gloss", 1));
	r->set_scalar(IdString32("gloss"), 2.0f);
	// A repeated request must not write the defaults again, or the 2.0 set in between would fall
	// back to 0.5.
	r->initialize_shader(*manager, &a.material_template(), manager->environment());
	EXPECT_EQ((std::vector<float>{2.0f}), values(*r, "gloss", 1));
	Vector3 tint;
	ASSERT_TRUE(r->get_vector3(IdString32("tint"), &tint));
	EXPECT_EQ(2.0f, tint.y);
	EXPECT_FALSE(r->get_vector3(IdString32("nothing"), &tint));
}

TEST_F(Materials, a_reload_resets_values_to_the_new_templates_defaults)
{
	MaterialManager* old_manager = load_initialized({test::lit_material("stone")});
	Material a(heap(), *old_manager->material(IdString32("stone")));
	RenderMaterial* r = attach(a);
	apply();
	a.set_scalar(IdString32("gloss"), 0.9f);
	a.set_vector4(IdString32("color"), Vector4{9, 9, 9, 9});
	apply();
	EXPECT_EQ((std::vector<float>{0.9f}), values(*r, "gloss", 1));

	MaterialRecord changed = test::lit_material("stone", "lit_too");
	// The default bytes of gloss are the little-endian float 0.5, 00 00 00 3F. Changing the last
	// byte to 40 makes it 0x40000000, which is 2.0.
	changed.defaults[0] = 0;  // gloss 0.5 -> another value
	changed.defaults[3] = 0x40;
	MaterialManager* new_manager = load_initialized({changed});
	MaterialTemplate& t = new_manager->materials()[IdString32("stone")].material_template;
	// The material switches to the new template at once, while the twin follows only when the
	// package is applied.
	a.reload(t, rm);
	EXPECT_EQ(&t, &a.material_template());
	// The reload travels in the create stream, not in the render stream that carries the setters'
	// packages.
	std::vector<test::StreamPackage> created = test::packages_of(srs.create_package_stream());
	ASSERT_EQ(1u, created.size());
	EXPECT_EQ(Material::RELOAD_PACKAGE, created[0].type);
	// The package carries the template's address, not its contents, so the template must still
	// exist when the package is applied.
	EXPECT_EQ(&t, created[0].as<Material::ReloadPackage>().material_template);
	apply();
	EXPECT_EQ(IdString32("lit_too"), r->shader_name());
	EXPECT_EQ((std::vector<float>{2.0f}), values(*r, "gloss", 1));
	// The color set to nines before the reload is gone too: a reload carries over no values, not
	// even for variables whose default did not change.
	EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), values(*r, "color", 4));
}

TEST_F(Materials, a_missing_shader_resource_is_a_warning_or_an_error)
{
	MaterialRecord r = test::lit_material("stone");
	r.shader_resource = datagen::id64("shaders/missing");
	// This switch is global to the process and decides between the two outcomes: a console warning
	// with the material still built, or an exit with code 1.
	render_globals::set_assert_on_missing_shader(false);
	{
		test::ScopedConsole console;
		MaterialManager* m = load_initialized({r});
		ASSERT_TRUE(m->initialized());
		EXPECT_NE(nullptr, m->material(IdString32("stone")));
		ASSERT_EQ(1u, test::ConsoleRecorder::messages.size());
		EXPECT_EQ(std::string("warning|Material|Failed loading shader: ") +
		              IdString64("shaders/missing").to_string() + " file not found.",
		          test::ConsoleRecorder::messages[0]);
	}
	render_globals::set_assert_on_missing_shader(true);
	// EXPECT_EXIT runs its statement in a child process, so the exit ends only that child and the
	// test goes on.
	EXPECT_EXIT(load_initialized({r}), testing::ExitedWithCode(1),
	            test::literal(std::string("Failed loading shader: ") + IdString64("shaders/missing").to_string() +
	                          " file not found."));
}

TEST_F(Materials, broken_resources_are_reported_and_refused)
{
	// One resource version too old. The case of one too new, 11, comes in the lambda below.
	EXPECT_EXIT(load(datagen::material_resource({test::lit_material("stone")}, 9)), testing::ExitedWithCode(1),
	            "Assertion failed: _wanted_version == _actual_version\n\nThis resource was compiled with an "
	            "older/newer version of the data compiler:  expected resource version 10, but found 9\\.");
	MaterialRecord past = test::lit_material("stone");
	past.variables[2].offset = 20;  // a VECTOR4 at 20 ends at 36 of 32 bytes
	EXPECT_EXIT(load(datagen::material_resource({past})), testing::ExitedWithCode(1),
	            test::literal(std::string("Assertion failed: problem == nullptr\n\nBroken material '") +
	                          IdString32("stone").to_string() +
	                          "': a variable's default value lies outside the default bytes"));
	// Here reports return instead of ending the process, so loading goes on after each complaint.
	// What counts is that a refused resource leaves an empty manager and not a half-read one.
	auto check = [this] {
		test::ScopedReturningReports reports;
		MaterialRecord unknown = test::lit_material("stone");
		unknown.variables[0].klass = 10;
		MaterialRecord huge = test::lit_material("stone");
		// As a VECTOR3 it would end at 0xFFFFFFFC, far beyond the 32 default bytes.
		huge.variables[1].offset = 0xFFFFFFF0u;
		unsigned left = 0;
		for (const MaterialRecord* r : {&unknown, &huge})
			left += load(datagen::material_resource({*r}))->materials().size();
		left += load(datagen::material_resource({test::lit_material("stone")}, 11))->materials().size();
		fprintf(stderr, "left=%u\n", left);
		// _exit skips the flushing of stdio and all destructors, so the output is flushed by hand
		// before it.
		fflush(stderr);
		_exit(0);
	};
	// The sum covers all three refused loads. A single material kept from any of them would make
	// it differ from 0.
	EXPECT_EXIT(check(), testing::ExitedWithCode(0), "left=0\n");
}

TEST_F(Materials, a_render_material_must_name_a_shader)
{
	// Built without a template, this material has no shader name to pass on, which the constructor
	// of the render material refuses.
	Material empty(heap());
	EXPECT_EXIT(RenderMaterial(heap(), empty, *manager), testing::ExitedWithCode(1),
	            "Assertion failed: _shader_name.id\\(\\) != 0\n\n");
}
