// Shading environments on both threads: the values a world's environment
// holds and blends, the state packages it writes (golden bytes), and the
// render-side half that applies them.

#include "application/rendering/render_shading_environment.h"
#include "application/rendering/shading_environment.h"
#include "engine/material/material.h"
#include "engine/material/material_manager.h"
#include "tests/application/rendering/shading_environment_support.h"
#include "tests/application/world/world_test_support.h"
#include "tests/engine/renderer/shader_test_support.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/sample_scene.h"

#include <gtest/gtest.h>

using namespace kelvaron;
using shading_environment::TextureResource;

namespace shading_environment_test {

// The type number the fixture gives the render object. It opens the environment's packages as
// "0a000000" and later tells them apart from those of a material.
constexpr unsigned SHADING_ENVIRONMENT_TYPE = 10;

// No objects: the render side of these tests has no materials to find.
struct NoObjects : RenderObjectLookup {
	void* lookup_object(Handle) override { return nullptr; }
	unsigned lookup_id(Handle) override { return 0; }
};

// One message of the stream without its header. The payload is a copy, so it stays valid while the
// stream moves on.
struct Package {
	unsigned type;
	datagen::Bytes payload;
};

// An environment bound to `record` in a world whose render interface writes
// into the test's stream set (no render-side objects are built there).
class ShadingEnvironmentFixture : public testing::Test {
protected:
	// TYPE is static and is written into the packages, so it is set before any test calls bind(),
	// whose setup already writes some.
	ShadingEnvironmentFixture() : world(services), se(memory_globals::default_allocator())
	{
		RenderShadingEnvironment::TYPE = SHADING_ENVIRONMENT_TYPE;
	}
	// The environment is shut down while the world and the data it was set up with still exist.
	// TYPE then goes back to its unset value so that it does not leak into other tests.
	~ShadingEnvironmentFixture() override
	{
		se.shutdown(*world);
		RenderShadingEnvironment::TYPE = RenderObject::NOT_INITIALIZED;
	}
	// Loads the record through the resource type and sets the environment up with it. The
	// environment keeps using the data by pointer, as later edits of `data` show, so ownership
	// stays with the fixture.
	void bind(const datagen::ShadingEnvironmentRecord& record)
	{
		data = test::load_shading_environment(datagen::shading_environment_file(record));
		se.setup(data.get(), *world);
	}
	// The packages written since the last call, in order.
	std::vector<Package> packages()
	{
		// Reading consumes the messages, so a test can call this just to discard what setup wrote
		// and then look at its own packages alone.
		std::vector<Package> out;
		RenderPackageStream& rps = world.srs.render_package_stream(0);
		RenderPackageStream::MessageHeader* h;
		void* p;
		while (rps.get_message(&h, &p)) {
			// The header's size covers the header too; what lies beyond data_offset is the
			// payload.
			const unsigned size = h->size - h->data_offset;
			const uint8_t* b = static_cast<const uint8_t*>(p);
			out.push_back({h->type, datagen::Bytes(b, b + size)});
		}
		return out;
	}
	// Plays the render thread: hands the packages to the render object in the order they were
	// written, reading the start of each payload as the common header of type and handle.
	void apply_to(RenderShadingEnvironment& r, const std::vector<Package>& ps)
	{
		for (const Package& p : ps)
			r.update(p.type, reinterpret_cast<const RenderStatePackageHeader*>(p.payload.data()), lookup);
	}

	// Members are built in this order and destroyed in reverse: the world needs the services, and
	// the environment goes before the data it points to.
	test::WorldServices services;
	test::TestWorld world;
	test::LoadedShadingData data;
	ShadingEnvironment se;
	NoObjects lookup;
};

// "exposure" SCALAR = 2 exposed as constant 0, "sky" TEXTURE exposed as
// texture 0, "tint" VECTOR4 = (1, 2, 3, 4) exposed as constant 1.
datagen::ShadingEnvironmentRecord exposed()
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	add_shading_variable(r, SE_SCALAR, id32("exposure"));
	add_shading_variable(r, SE_TEXTURE, id32("sky"));
	add_shading_variable(r, SE_VECTOR4, id32("tint"));
	ShadingSettingRecord def = shading_setting(r, id32("default"));
	put_shading_floats(r, def, 0, {2});
	// The index 2 names the variable "tint", not a float position; the texture between the two
	// counts as variable 1.
	put_shading_floats(r, def, 2, {1, 2, 3, 4});
	r.settings = {def};
	// Each entry gives the variable's index, its destination, its class and the name shaders see.
	// Constants and textures are numbered separately, so "g_sky" and "g_exposure" can both have
	// destination 0.
	r.exposures = {{0, 0, SE_SCALAR, id32("g_exposure")}, {1, 0, SE_TEXTURE, id32("g_sky")},
	               {2, 1, SE_VECTOR4, id32("g_tint")}};
	return r;
}

// The package's bytes with the handle, which depends on what the world
// registered before, replaced by "hh".
std::string hex_of(const datagen::Bytes& b, unsigned handle)
{
	// Two digits per byte: the handle is bytes 4 to 7 of the payload, hence digits 8 to 15.
	std::string h = datagen::hex(b);
	char expected[9];
	// Lowest byte first, as in the payload: handle 0x0102 reads "02010000".
	snprintf(expected, sizeof(expected), "%02x%02x%02x%02x", handle & 0xFF, (handle >> 8) & 0xFF,
	         (handle >> 16) & 0xFF, handle >> 24);
	// Replaced only if it is the expected handle; a wrong one stays in the text and fails the
	// comparison with the golden bytes.
	if (h.size() >= 16 && h.compare(8, 8, expected) == 0)
		h.replace(8, 8, "hh");
	return h;
}

}  // namespace shading_environment_test

using namespace shading_environment_test;

TEST_F(ShadingEnvironmentFixture, apply_writes_the_data_then_every_exposure)
{
	bind(exposed());
	ASSERT_NE(RenderStateObject::NOT_INITIALIZED, se.render_handle);
	const unsigned h = se.render_handle;
	const std::vector<Package> ps = packages();
	// One package for the whole data block and one for each of the three exposures. Setup alone
	// writes them; the test makes no call to apply().
	ASSERT_EQ(4u, ps.size());
	// {type 10, handle 0}, data at 16, 36 bytes: 2.0, texture none, (1, 2, 3, 4).
	EXPECT_EQ(ShadingEnvironment::UPDATE_DATA, ps[0].type);
	// The block is 4 + 16 + 16 = 36 bytes, which is the 0x24 in the fourth word; the offset 0x10
	// skips the four words before it.
	EXPECT_EQ("0a000000" "hh" "10000000" "24000000"
	          "00000040" "0000000000000000" "ffffffff" "00000000" "0000803f" "00000040" "00004040" "00008040",
	          hex_of(ps[0].payload, h));
	// Constant 0 from 4 bytes at 24; the texture's 16 bytes, not a constant; constant 1.
	EXPECT_EQ(ShadingEnvironment::UPDATE_GLOBAL_VARIABLE, ps[1].type);
	// After type and handle come the value's offset, its size, the destination and a flag that is
	// 1 for a constant. These six words are the 24 bytes (0x18) that the offset skips.
	EXPECT_EQ("0a000000" "hh" "18000000" "04000000" "00000000" "01000000" "00000040", hex_of(ps[1].payload, h));
	// Destination 0 again, as for "g_exposure": only the flag tells the render side that this is a
	// resource.
	EXPECT_EQ("0a000000" "hh" "18000000" "10000000" "00000000" "00000000"
	          "0000000000000000" "ffffffff" "00000000",
	          hex_of(ps[2].payload, h));
	EXPECT_EQ("0a000000" "hh" "18000000" "10000000" "01000000" "01000000"
	          "0000803f" "00000040" "00004040" "00008040",
	          hex_of(ps[3].payload, h));
}

TEST_F(ShadingEnvironmentFixture, update_materials_names_every_clone_by_name_and_handle)
{
	bind(exposed());
	// Discards what setup wrote, so that the next check sees only update_materials().
	packages();
	se.update_materials(ShadingEnvironment::MaterialPackage::ADD);
	EXPECT_TRUE(packages().empty()) << "no materials, no package";

	Allocator& a = memory_globals::default_allocator();
	MaterialManager mm(a);
	Material stone(a), glass(a);
	MaterialManager::Materials list(a);
	MaterialManager::MaterialData d(a);
	d.material = &stone;
	// 0x30 goes in before 0x20 on purpose: the package below lists 0x20 first, so its order is
	// that of the names and not of insertion.
	list.insert(IdString32(0x30u), d);
	d.material = &glass;
	list.insert(IdString32(0x20u), d);
	mm.set_materials(list);
	// The environment makes its own clones here, so the originals must still be set; only
	// afterwards can their pointers be cleared.
	se.set_material_manager(mm);
	// The materials are this test's; the manager must not delete them.
	for (auto& e : mm.materials())
		e.second.material = nullptr;
	// The clones were not created through the render interface in this test, so handles are put in
	// by hand to give the package known values.
	se.material(IdString32(0x20u))->render_handle = 7;
	se.material(IdString32(0x30u))->render_handle = 9;
	se.update_materials(ShadingEnvironment::MaterialPackage::ADD);
	const std::vector<Package> ps = packages();
	ASSERT_EQ(1u, ps.size());
	const unsigned h = se.render_handle;
	EXPECT_EQ(ShadingEnvironment::UPDATE_MATERIALS, ps[0].type);
	// The pairs start at 0x14 = 20, behind five words, and the fifth word counts them: 2. Each
	// pair is a name and a handle, 0x20 with 7 and 0x30 with 9.
	EXPECT_EQ("0a000000" "hh" "00000000" "14000000" "02000000" "20000000" "07000000" "30000000" "09000000",
	          hex_of(ps[0].payload, h));
	// The render interface never gave out 7 and 9, so the clones go back to having no handle
	// before the fixture shuts the environment down.
	for (auto* m : {se.material(IdString32(0x20u)), se.material(IdString32(0x30u))})
		m->render_handle = RenderStateObject::NOT_INITIALIZED;
}

TEST_F(ShadingEnvironmentFixture, the_render_side_binds_exposures_and_the_frustum_lights)
{
	using namespace datagen;
	// With no variables and no exposures, what the binder holds is only what the render side adds
	// by itself.
	ShadingEnvironmentRecord none;
	none.settings = {shading_setting(none, id32("default"))};
	bind(none);
	{
		// The block ends this object's life before the fixture is bound to another record.
		RenderShadingEnvironment r(se, memory_globals::default_allocator());
		const auto& constants = r.shader_constants()->cbuffer_reflection().variables;
		ASSERT_EQ(2u, constants.size());
		EXPECT_EQ(IdString32("frustum_lights"), constants[0].name);
		EXPECT_EQ(ShaderVariable::MATRIX4X4_ARRAY, constants[0].klass);
		EXPECT_EQ(50u, constants[0].elements);
		EXPECT_EQ(IdString32("n_frustum_lights"), constants[1].name);
		EXPECT_EQ(ShaderVariable::SCALAR, constants[1].klass);
	}
	bind(exposed());
	RenderShadingEnvironment r(se, memory_globals::default_allocator());
	// Nothing has read the stream since the first bind, so anything that one wrote comes out here
	// too, ahead of the packages of the second.
	apply_to(r, packages());
	shader_helper::ExternalVariableBinder& b = *r.shader_constants();
	// Exposed constants keep the destinations their packages use, 0 and 1; the frustum lights come
	// after them and so move from index 0 to 2.
	EXPECT_EQ(0, b.lookup_constant_idx("g_exposure"));
	EXPECT_EQ(1, b.lookup_constant_idx("g_tint"));
	EXPECT_EQ(2, b.lookup_constant_idx("frustum_lights"));
	EXPECT_EQ(2.0f, test::floats_of(r.data(), 0, 1)[0]);
	EXPECT_EQ((std::vector<float>{2}), std::vector<float>(static_cast<float*>(b.raw_constant_data(0)),
	                                                      static_cast<float*>(b.raw_constant_data(0)) + 1));
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}),
	          std::vector<float>(static_cast<float*>(b.raw_constant_data(1)), static_cast<float*>(b.raw_constant_data(1)) + 4));
	unsigned handle = 0;
	// The binder's resource slot starts with the handle itself, whereas in the package the handle
	// follows the 8 bytes of the resource name.
	memcpy(&handle, b.raw_resource_data(b.lookup_resource_idx("g_sky")), 4);
	EXPECT_EQ(TextureResource::NO_HANDLE, handle);
	ASSERT_NE(nullptr, r.lookup_variable("tint"));
	// Offsets count from the start of the data block: 4 bytes of "exposure" and 16 of "sky" come
	// before "tint".
	EXPECT_EQ(20u, r.lookup_variable("tint")->offset);
	EXPECT_EQ(nullptr, r.lookup_variable("missing"));
}

// What the sample scene's lit shader reads from its environment: the ambient
// colour and the frustum lights with their count.
TEST_F(ShadingEnvironmentFixture, the_sample_scene_environment_gives_the_lit_shader_its_constants)
{
	datagen::ShadingEnvironmentRecord scene = datagen::scene_shading_environment();
	EXPECT_EQ(datagen::id64(datagen::SCENE_MATERIALS), scene.material);
	// This world has no material resources to clone.
	scene.material = 0;
	bind(scene);
	ASSERT_TRUE(data->settings.has(IdString32("default")));
	RenderShadingEnvironment r(se, memory_globals::default_allocator());
	apply_to(r, packages());
	shader_helper::ExternalVariableBinder& b = *r.shader_constants();
	const auto& constants = b.cbuffer_reflection().variables;
	const struct {
		const char* name;
		ShaderVariable::Class klass;
		unsigned elements;
	} expected[] = {{"ambient_color", ShaderVariable::VECTOR3, 1},
	                {"frustum_lights", ShaderVariable::MATRIX4X4_ARRAY, 50},
	                {"n_frustum_lights", ShaderVariable::SCALAR, 1}};
	// An assertion, since the loop below indexes `constants` by the length of `expected`.
	ASSERT_EQ(std::size(expected), constants.size());
	for (unsigned i = 0; i < std::size(expected); ++i) {
		// Compared by position: the environment's own exposure comes first and the lights follow.
		EXPECT_EQ(IdString32(expected[i].name), constants[i].name) << expected[i].name;
		EXPECT_EQ(expected[i].klass, constants[i].klass) << expected[i].name;
		EXPECT_EQ(expected[i].elements, constants[i].elements) << expected[i].name;
	}
	const float* ambient = static_cast<const float*>(b.raw_constant_data(b.lookup_constant_idx("ambient_color")));
	EXPECT_EQ((std::vector<float>(std::begin(datagen::SCENE_AMBIENT_COLOR), std::end(datagen::SCENE_AMBIENT_COLOR))),
	          std::vector<float>(ambient, ambient + 3));
}

TEST_F(ShadingEnvironmentFixture, the_render_side_keeps_what_a_package_does_not_reach)
{
	bind(exposed());
	RenderShadingEnvironment r(se, memory_globals::default_allocator());
	apply_to(r, packages());
	// A shorter UPDATE_DATA overwrites only its prefix.
	ShadingEnvironment::UpdateData u{{SHADING_ENVIRONMENT_TYPE, 0}, 16, 4};
	datagen::Bytes small(reinterpret_cast<uint8_t*>(&u), reinterpret_cast<uint8_t*>(&u) + 16);
	datagen::put_f32(small, 9);
	apply_to(r, {{ShadingEnvironment::UPDATE_DATA, small}});
	// The block keeps its full size, and "tint" at byte 20 keeps its values; only the first float
	// changes.
	EXPECT_EQ(36u, r.data_size());
	EXPECT_EQ(9.0f, test::floats_of(r.data(), 0, 1)[0]);
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), test::floats_of(r.data(), 20, 4));
	// A global variable update larger than its constant fills the constant and no more.
	shader_helper::ExternalVariableBinder& b = *r.shader_constants();
	// Announces 64 bytes, 16 floats from 5 to 20, for constant 0, which has room for one. The 24
	// is where the floats begin, behind the struct.
	ShadingEnvironment::GlobalVariableUpdate g{{SHADING_ENVIRONMENT_TYPE, 0}, 24, 64, 0, true, {}};
	datagen::Bytes big(reinterpret_cast<uint8_t*>(&g), reinterpret_cast<uint8_t*>(&g) + 24);
	for (int i = 0; i < 16; ++i)
		datagen::put_f32(big, 5.0f + i);
	apply_to(r, {{ShadingEnvironment::UPDATE_GLOBAL_VARIABLE, big}});
	EXPECT_EQ(5.0f, *static_cast<float*>(b.raw_constant_data(0)));
	// "g_tint" is constant 1, the next one, and would show a write that ran over the end of
	// constant 0.
	EXPECT_EQ((std::vector<float>{1, 2, 3, 4}),
	          std::vector<float>(static_cast<float*>(b.raw_constant_data(1)), static_cast<float*>(b.raw_constant_data(1)) + 4));
	// Out-of-range destinations and unknown types are dropped.
	g.dst_variable = 40;
	// Only the struct at the front is replaced; the 16 floats behind it stay the same.
	memcpy(big.data(), &g, sizeof(g));
	apply_to(r, {{ShadingEnvironment::UPDATE_GLOBAL_VARIABLE, big}, {7, small}});
	EXPECT_EQ(5.0f, *static_cast<float*>(b.raw_constant_data(0)));
}

TEST_F(ShadingEnvironmentFixture, values_are_blended_read_and_written_by_name)
{
	using namespace datagen;
	ShadingEnvironmentRecord r = test::every_kind_environment();
	r.material = 0;  // no materials to clone
	put_shading_floats(r, r.settings[0], 2, {1, 2, 3, 4});
	ShadingSettingRecord dusk = shading_setting(r, id32("dusk"));
	put_shading_floats(r, dusk, 0, {8});
	r.settings.push_back(dusk);
	bind(r);
	EXPECT_TRUE(se.has_setting("dusk"));
	EXPECT_FALSE(se.has_setting("noon"));
	// Reading a VECTOR4 as a vector of three gives its first three components.
	const Vector3 tint3 = se.get_vector3("tint");
	EXPECT_EQ((std::vector<float>{1, 2, 3}), (std::vector<float>{tint3.x, tint3.y, tint3.z}));
	const ShadingEnvironment::SettingWeight w{IdString32("dusk"), 0.5f};
	se.blend(&w, 1);
	// Half way from the 0 of "default" to the 8 of "dusk".
	EXPECT_EQ(4.0f, se.get_scalar("exposure"));
	// "last" is a scalar at the end of the data, so only the 6 is stored and the other three
	// components are dropped.
	se.set_vector4("last", Vector4{6, 7, 8, 9});
	EXPECT_EQ(6.0f, se.get_scalar("last"));
	EXPECT_EQ(3u, se.n_array_elements("bands"));
	EXPECT_EQ(0u, se.n_array_elements("missing"));
	EXPECT_EQ(nullptr, se.raw_shading_environment_variable_data("missing"));
	// An update starts again from "default": the blended 4 and the 6 written by name are both
	// gone, so such values have to be set anew after it.
	se.update();
	EXPECT_EQ(0.0f, se.get_scalar("exposure"));
	EXPECT_EQ(0.0f, se.get_scalar("last"));
	// Array size and raw data answer a missing name with 0 and null, but a typed read ends the
	// process; the check runs in a child process, so the test itself carries on.
	EXPECT_EXIT(se.get_scalar("missing"), testing::ExitedWithCode(1),
	            test::literal(std::string("Assertion failed: found\n\nFailed looking up variable: ") +
	                          IdString32("missing").to_string()));
}

// A writer copies the value of the variable it names by index, even where an
// earlier variable has the same name; a matrix is not written into materials.
TEST_F(ShadingEnvironmentFixture, material_writers_copy_their_own_variable_into_the_clone)
{
	using namespace datagen;
	ShadingEnvironmentRecord r;
	add_shading_variable(r, SE_SCALAR, id32("gain"));
	add_shading_variable(r, SE_SCALAR, id32("gain"));
	add_shading_variable(r, SE_VECTOR3, id32("tint"));
	add_shading_variable(r, SE_MATRIX4X4, id32("grade"));
	ShadingSettingRecord def = shading_setting(r, id32("default"));
	// The two variables called "gain" get different values, 2 at index 0 and 5 at index 1, so the
	// result shows which one was copied.
	put_shading_floats(r, def, 0, {2});
	put_shading_floats(r, def, 1, {5});
	put_shading_floats(r, def, 2, {1, 2, 3});
	put_shading_floats(r, def, 3, {7});
	r.settings = {def};
	bind(r);

	Allocator& a = memory_globals::default_allocator();
	MaterialManager mm(a);
	Material sky(a);
	MaterialManager::Materials list(a);
	MaterialManager::MaterialData d(a);
	d.material = &sky;
	list.insert(IdString32("sky"), d);
	mm.set_materials(list);
	se.set_material_manager(mm);
	for (auto& e : mm.materials())
		e.second.material = nullptr;
	// Gives the clone a real render handle, so that values set on it are written to the stream as
	// packages.
	world->render_interface().create(*se.material(IdString32("sky")));
	// The writers join once the clone they write into exists.
	const char* dests[] = {"a", "b", "c"};
	// Starts at variable 1, the second "gain": it goes to "a", "tint" to "b" and the matrix
	// "grade" to "c".
	for (unsigned v = 1; v <= 3; ++v)
		data->material_writers.push_back(
		    ShadingEnvironmentData::MaterialWriter{IdString32("sky"), IdString32(dests[v - 1]), v});
	// Drops the packages of setup and of the clone's creation, leaving only those of apply() to be
	// examined.
	packages();

	se.apply();
	std::vector<Package> written;
	for (const Package& p : packages()) {
		// The first word of a payload is the type of the object it is for; apply() also writes the
		// environment's own packages, which are left out here.
		uint32_t object_type;
		memcpy(&object_type, p.payload.data(), 4);
		if (object_type != SHADING_ENVIRONMENT_TYPE)
			written.push_back(p);
	}
	ASSERT_EQ(2u, written.size()) << "the matrix is not written";
	EXPECT_EQ(Material::SET_SCALAR_PACKAGE, written[0].type);
	Material::SetScalarPackage scalar;
	memcpy(&scalar, written[0].payload.data(), sizeof(scalar));
	EXPECT_EQ(IdString32("a"), scalar.variable);
	EXPECT_EQ(5.0f, scalar.value) << "the second \"gain\", not the first";
	EXPECT_EQ(Material::SET_VECTOR3_PACKAGE, written[1].type);
	Material::SetVector3Package vector;
	memcpy(&vector, written[1].payload.data(), sizeof(vector));
	EXPECT_EQ(IdString32("b"), vector.variable);
	EXPECT_EQ(vector3(1, 2, 3), vector.value);
	// The clone was created by this test, so it is destroyed here, while the world is still up.
	world->render_interface().destroy(*se.material(IdString32("sky")));
}

// Set up again while the editor previews a setting, the environment starts
// from the "default" values alone; the preview joins them with the next blend.
TEST_F(ShadingEnvironmentFixture, setting_up_starts_from_the_default_values_alone)
{
	using namespace datagen;
	ShadingEnvironmentRecord r = test::every_kind_environment();
	r.material = 0;
	put_shading_floats(r, r.settings[0], 0, {1});
	ShadingSettingRecord dusk = shading_setting(r, id32("dusk"));
	put_shading_floats(r, dusk, 0, {8});
	r.settings.push_back(dusk);
	bind(r);
	// Set directly in the data, as the editor's command would, before setup runs a second time.
	data->editor_setting = IdString32("dusk");
	se.setup(data.get(), *world);
	// The 1 of "default"; had the preview taken part at its full weight, this would be 8.
	EXPECT_EQ(1.0f, se.get_scalar("exposure"));
	// No settings are passed, so the change from 1 to 8 comes from the preview alone.
	se.blend(nullptr, 0);
	EXPECT_EQ(8.0f, se.get_scalar("exposure"));
}

TEST_F(ShadingEnvironmentFixture, a_clone_the_environment_lacks_is_the_sorted_map_s_assertion)
{
	datagen::ShadingEnvironmentRecord r = test::every_kind_environment();
	r.material = 0;
	bind(r);
	// Asking for a clone that is not there does not return null but ends the process. The expected
	// text is a regular expression, hence the escaped parentheses.
	EXPECT_EXIT(se.material(IdString32("missing")), testing::ExitedWithCode(1), "Assertion failed: it != end\\(\\)\n");
}
