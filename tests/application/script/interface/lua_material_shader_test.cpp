// The Lua modules "Material" (shader variables, pass flags and the name id of
// a material instance) and "Shader" (reloading shader resources by name or
// from script bytes).

#include "application/rendering/render_interface.h"
#include "engine/material/material.h"
#include "engine/renderer/resources/shader_manager.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/resource_manager.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"
#include "tests/application/script/script_test_objects.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

using test::LuaRenderModules;

// A material reflected into a stream of the test's own: every package a
// setter sends can be read back.
class LuaMaterialModule : public LuaRenderModules {
protected:
	// The base fixture runs first because the Lua state that `m` is stored in comes from it. The
	// material is then wired to `sri`, and `sri` to `srs`, before any script can call a setter on
	// it.
	void SetUp() override
	{
		LuaRenderModules::SetUp();
		srs.set_object_allocator(&memory_globals::default_allocator());
		sri.srs = &srs;
		reflected.sri = &sri;
		reflected.render_handle = 7;
		test::claim_for_scripts(lua->L, &reflected);
		global("m", &reflected);
	}

	// Holds a copy of one message. The payload is copied out because the stream is reset before
	// the caller looks at it.
	struct Package {
		unsigned type;
		std::string payload;
		template <class T>
		T as() const
		{
			// The bytes are copied out instead of cast in place, since a string's buffer promises
			// no alignment for `T`. The copy is capped at the smaller of the two sizes, so a
			// payload of the wrong length fails the expectation without reading past its end.
			T t;
			EXPECT_EQ(sizeof(T), payload.size());
			memcpy(static_cast<void*>(&t), payload.data(), std::min(sizeof(T), payload.size()));
			return t;
		}
	};
	// The packages sent since the last call.
	std::vector<Package> sent()
	{
		RenderPackageStream& rps = srs.render_package_stream(0);
		std::vector<Package> out;
		RenderPackageStream::MessageHeader* h;
		void* data;
		// The payload length is `size` minus `data_offset`, because a message's size also counts
		// what stands before its data. The packages come out in the order the setters sent them,
		// which lets the tests address them by index.
		while (rps.get_message(&h, &data))
			out.push_back({h->type, std::string(static_cast<const char*>(data), h->size - h->data_offset)});
		// This may only happen after the loop, as `h` and `data` point at messages of the stream.
		// Without it the next call would return the same packages again.
		srs.reset();
		return out;
	}

	// The order of these three members matters: members are destroyed in reverse, so the material
	// goes before the interface and the stream it points to.
	StateReflectionStream srs{memory_globals::default_allocator()};
	StateReflectionInterface sri{};
	Material reflected{memory_globals::default_allocator()};
};

// Whole key sets are compared, so a function added to either module fails here just as a missing
// one does. The three underscore entries are part of the module tables and have to be listed too.
TEST_F(LuaMaterialModule, the_module_holds_exactly_its_functions)
{
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "id", "set_scalar", "set_vector2", "set_vector3", "set_vector4", "set_matrix4x4",
	                                 "set_color", "set_shader_pass_flag"}),
	          test::global_table_keys(lua->L, "Material"));
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "reload"}), test::global_table_keys(lua->L, "Shader"));
}

TEST_F(LuaMaterialModule, the_id_is_the_name_hash_below_the_largest_positive_int)
{
	// The remainder keeps the id within 0 to 0x7FFFFFFE: a hash of 0x7FFFFFFF would give 0, and
	// 0xFFFFFFFF would give 1. The cases also show that a second unit's material of the same name
	// has the same id, so the id does not tell instances apart, and that `m`, constructed from an
	// allocator alone, answers 0.
	const unsigned hash = IdString32("paint").id();
	ASSERT_EQ("", run("second = World.spawn_unit(w, 'units/thing')"));
	expect_cases({
	    {"return string.format('%d', Material.id(paint))", std::to_string(hash % 0x7FFFFFFFu)},
	    {"return Material.id(Mesh.material(Unit.mesh(second, 'body'), 0)) == Material.id(paint)", "true"},
	    {"return Material.id(m)", "0"},
	});
}

// Each setter is called once or more and the raw packages are compared. `set_vector2` takes a
// Vector3 and sends its x and y, so (1, 2, 3) arrives as (1, 2).
TEST_F(LuaMaterialModule, setters_send_their_values_in_the_shader_layout)
{
	ASSERT_EQ("", run("Material.set_scalar(m, 'gloss', 0.5) "
	                  "Material.set_vector2(m, 'uv', Vector3(1, 2, 3)) "
	                  "Material.set_vector3(m, 'tint', Vector3(4, 5, 6)) "
	                  "Material.set_vector4(m, 'v4', argb(1, 2, 3, 4)) "
	                  "Material.set_color(m, 'c', argb(1, 2, 3, 4)) "
	                  "Material.set_color(m, 'red', argb(255, 255, 0, 0)) "
	                  "Material.set_color(m, 'clear', argb(0, 255, 0, 0)) "
	                  "Material.set_matrix4x4(m, 'tm', Matrix4x4.from_translation(Vector3(7, 8, 9)))"));
	const std::vector<Package> p = sent();
	// An assertion and not an expectation, because the code below indexes up to `p[7]` and must
	// not run on a shorter list.
	ASSERT_EQ(8u, p.size());
	EXPECT_EQ(unsigned(Material::SET_SCALAR_PACKAGE), p[0].type);
	EXPECT_EQ(0.5f, p[0].as<Material::SetScalarPackage>().value);
	EXPECT_EQ(IdString32("gloss"), p[0].as<Material::SetScalarPackage>().variable);
	const auto v2 = p[1].as<Material::SetVector2Package>();
	EXPECT_EQ(IdString32("uv"), v2.variable);
	EXPECT_EQ(1.0f, v2.value.x);
	EXPECT_EQ(2.0f, v2.value.y);
	const auto v3 = p[2].as<Material::SetVector3Package>();
	EXPECT_EQ(6.0f, v3.value.z);
	// `set_vector4` passes the four components through unchanged, while `set_color` divides them
	// by 255 and moves alpha from the front to the back: argb(1, 2, 3, 4) becomes (2, 3, 4, 1) /
	// 255. Opaque red, argb(255, 255, 0, 0), therefore arrives as (1, 0, 0, 1), and with alpha 0
	// as (1, 0, 0, 0).
	struct Expected {
		const char* variable;
		Vector4 value;
	} const vectors[] = {{"v4", {1, 2, 3, 4}},
	                     {"c", {2 / 255.0f, 3 / 255.0f, 4 / 255.0f, 1 / 255.0f}},
	                     {"red", {1, 0, 0, 1}},
	                     {"clear", {1, 0, 0, 0}}};
	// The vector and colour calls were the fourth to seventh, so their packages are `p[3]` to
	// `p[6]`. Colours have no package type of their own and share the one for four-component
	// vectors.
	for (unsigned i = 0; i < 4; ++i) {
		const auto v = p[3 + i].as<Material::SetVector4Package>();
		EXPECT_EQ(unsigned(Material::SET_VECTOR4_PACKAGE), p[3 + i].type);
		EXPECT_EQ(IdString32(vectors[i].variable), v.variable) << i;
		EXPECT_FLOAT_EQ(vectors[i].value.x, v.value.x) << i;
		EXPECT_FLOAT_EQ(vectors[i].value.y, v.value.y) << i;
		EXPECT_FLOAT_EQ(vectors[i].value.z, v.value.z) << i;
		EXPECT_FLOAT_EQ(vectors[i].value.w, v.value.w) << i;
	}
	const auto tm = p[7].as<Material::SetMatrix4x4Package>();
	EXPECT_EQ(IdString32("tm"), tm.variable);
	EXPECT_EQ(8.0f, translation(tm.value).y);
}

TEST_F(LuaMaterialModule, a_pass_flag_is_sent_once_per_change_and_must_be_configured)
{
	ASSERT_EQ("", run("Material.set_shader_pass_flag(m, 'glow', true) Material.set_shader_pass_flag(m, 'glow', true)"));
	std::vector<Package> p = sent();
	// The second call leaves the flag as it was and so sends nothing.
	ASSERT_EQ(1u, p.size());
	EXPECT_EQ(unsigned(Material::SET_SHADER_PASS_FLAGS_PACKAGE), p[0].type);
	// The package carries the whole flag mask, not the single flag that changed. With only 'glow'
	// set the mask is 2.
	EXPECT_EQ(2u, p[0].as<Material::SetShaderPassFlagsPackage>().flags);
	// Two real changes give two packages. The mask goes from 2 to 3 when 'outline' adds its 1,
	// then to 1 when 'glow' is cleared, which shows that setting one flag keeps the others.
	ASSERT_EQ("", run("Material.set_shader_pass_flag(m, 'outline', true) Material.set_shader_pass_flag(m, 'glow', false)"));
	EXPECT_EQ(2u, sent().size());
	EXPECT_EQ(1u, reflected.shader_pass_flags());
	expect_cases({
	    {"Material.set_shader_pass_flag(m, 'shine', true)", "error: Shader pass flag \"shine\" not found in render globals."},
	    {"Material.set_shader_pass_flag(m, 'shine', false)", "error: Shader pass flag \"shine\" not found in render globals."},
	    // The enabled value is checked before the name.
	    {"local r = Material.set_shader_pass_flag(m, 'shine', 1)",
	     "error: bad argument #3 to 'set_shader_pass_flag' (boolean expected, got number)"},
	    {"local r = Material.set_shader_pass_flag(m, 'glow', nil)",
	     "error: bad argument #3 to 'set_shader_pass_flag' (boolean expected, got nil)"},
	});
	// Both the stream and the mask are checked, since a refused call could change the material
	// without sending, or the other way round.
	EXPECT_EQ(0u, sent().size());
	EXPECT_EQ(1u, reflected.shader_pass_flags());
}

TEST_F(LuaMaterialModule, wrong_arguments_are_refused_before_anything_is_sent)
{
	// `set_vector4` and `set_color` expect the Quaternion that `argb` returns, so a Vector3 is
	// refused by type even though it is a userdata too. The bad name in the last case is a table
	// because Lua turns a number into a string where one is asked for.
	expect_cases({
	    {"local r = Material.set_scalar(body, 'gloss', 1)", "error: bad argument #1 to 'set_scalar' (Material expected, got MeshObject)"},
	    {"local r = Material.id(nil)", "error: bad argument #1 to 'id' (Material expected, got nil)"},
	    {"local r = Material.set_scalar(m, 'gloss', 'x')", "error: bad argument #3 to 'set_scalar' (number expected, got string)"},
	    // The value is read before the name where the value comes first.
	    {"local r = Material.set_vector2(m, 1, 2)", "error: bad argument #3 to 'set_vector2' (userdata expected, got number)"},
	    {"local r = Material.set_vector4(m, 1, Vector3(1, 2, 3))",
	     "error: bad argument #3 to 'set_vector4' (Quaternion expected, got Vector3)"},
	    {"local r = Material.set_color(m, 1, 2)", "error: bad argument #3 to 'set_color' (userdata expected, got number)"},
	    {"local r = Material.set_matrix4x4(m, 1, 2)", "error: bad argument #3 to 'set_matrix4x4' (userdata expected, got number)"},
	    {"local r = Material.set_vector3(m, {}, Vector3(1, 2, 3))", "error: bad argument #2 to 'set_vector3' (string expected, got table)"},
	});
	EXPECT_EQ(0u, sent().size());
}

// The boot package holds "shaders/boot"; the shader manager counts the
// templates of what was handed over.
class LuaShaderModule : public LuaRenderModules {
protected:
	ShaderManager& shaders() { return app->render_interface()->shader_manager(); }
	// Builds a complete shader resource in memory. `name` is what the tests look up as a template
	// with `shader_template_ref_count`, and `shader` is what they look up with `shader()`, so both
	// can be chosen to tell an old resource from its replacement.
	std::string shader_bytes(const char* name, const char* shader)
	{
		return test::lua_render_modules_fixture_internal::bytes_text(
		    datagen::shader_resource_file(test::lua_render_modules_fixture_internal::sample_shader(name, shader)));
	}
	// Hands `bytes` to Lua as the global string `blob`.
	void blob(const std::string& bytes)
	{
		// The length is passed explicitly because the bytes are binary: `lua_pushstring` would
		// stop at the first zero byte.
		lua_pushlstring(lua->L, bytes.data(), bytes.size());
		lua_setglobal(lua->L, "blob");
	}
	const IdString64 shader_type{"shader"};
};

TEST_F(LuaShaderModule, reloading_an_online_shader_replaces_it_and_frees_the_old_copy)
{
	ASSERT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_boot")));
	ResourceManager& rm = *app->resource_manager();
	// Kept only to compare addresses. The resource it points to is gone after the reload, so it
	// must not be read through.
	const void* before = rm.get_void_ptr(shader_type, IdString64("shaders/boot"));
	EXPECT_EQ("", shows("Shader.reload('shaders/boot')"));
	EXPECT_TRUE(rm.is_online(shader_type, IdString64("shaders/boot")));
	EXPECT_NE(before, rm.get_void_ptr(shader_type, IdString64("shaders/boot")));
	// The same template is back under the same name, so a count of 1 means that the new copy was
	// added and the old one let go. An old copy left behind would make it 2.
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_boot")));
	// Nothing loaded under the name: nothing happens.
	EXPECT_EQ("", shows("return Shader.reload('shaders/nothing')"));
	EXPECT_FALSE(rm.can_get(shader_type, IdString64("shaders/nothing")));
}

// The replacement uses other template and shader names than the boot package, so the old and the
// new resource are counted separately: 'lit_boot' has to fall to 0 while 'lit_patched' rises to 1.
TEST_F(LuaShaderModule, script_bytes_replace_the_shader_and_the_old_one_is_freed)
{
	blob(shader_bytes("lit_patched", "placed_patched"));
	EXPECT_EQ("", shows("return Shader.reload('shaders/boot', blob)"));
	EXPECT_EQ(0u, shaders().shader_template_ref_count(IdString32("lit_boot")));
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_patched")));
	EXPECT_NE(nullptr, shaders().shader(IdString32("placed_patched")));
	EXPECT_EQ(nullptr, shaders().shader(IdString32("placed_boot")));
	// A name nothing holds: the resource manager takes the bytes anyway.
	blob(shader_bytes("lit_fresh", "placed_fresh"));
	EXPECT_EQ("", shows("Shader.reload('shaders/fresh', blob)"));
	EXPECT_TRUE(app->resource_manager()->is_online(shader_type, IdString64("shaders/fresh")));
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_fresh")));
	// Patching it again frees the copy the manager held.
	blob(shader_bytes("lit_fresher", "placed_fresher"));
	EXPECT_EQ("", shows("Shader.reload('shaders/fresh', blob)"));
	EXPECT_EQ(0u, shaders().shader_template_ref_count(IdString32("lit_fresh")));
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_fresher")));
}

TEST_F(LuaShaderModule, broken_bytes_are_refused_and_the_shader_in_use_stays)
{
	ResourceManager& rm = *app->resource_manager();
	const void* before = rm.get_void_ptr(shader_type, IdString64("shaders/boot"));
	std::string good = shader_bytes("lit_patched", "placed_patched");
	std::string huge_count = good;
	const uint32_t many = 0x7FFFFFFFu;
	// A count of 0x7FFFFFFF is far more than the bytes can hold, so the loader has to compare it
	// with the size before using it. Everything else in the copy stays valid, which leaves this
	// field as the only reason for the refusal.
	memcpy(&huge_count[datagen::SR_NUM_CONTEXTS], &many, 4);
	std::string gpu_outside = good;
	// An offset equal to the size is the smallest one outside the resource, as the last byte lies
	// at size - 1.
	const uint32_t beyond = static_cast<uint32_t>(good.size());
	memcpy(&gpu_outside[datagen::SR_DEVICE_DATA_OFFSET], &beyond, 4);
	const std::string cases[] = {"", "abc", good.substr(0, good.size() / 2), huge_count, gpu_outside};
	for (const std::string& bytes : cases) {
		blob(bytes);
		const std::string got = shows("Shader.reload('shaders/boot', blob)");
		// The message has to begin with this prefix. What follows it differs with the damage and
		// is only printed when the check fails.
		EXPECT_EQ(0u, got.find("error: Broken shader resource: ")) << got;
		// An unchanged address shows that the bytes were refused before the loaded shader was
		// swapped out.
		EXPECT_EQ(before, rm.get_void_ptr(shader_type, IdString64("shaders/boot")));
	}
	EXPECT_EQ(1u, shaders().shader_template_ref_count(IdString32("lit_boot")));
	// 'abc' was refused as broken bytes above, yet here the empty name is reported, so the name is
	// checked before the bytes are parsed.
	expect_cases({
	    {"Shader.reload('', 'abc')", "error: name.nonempty()"},
	    {"local r = Shader.reload(1, {})", "error: bad argument #2 to 'reload' (string expected, got table)"},
	    {"local r = Shader.reload()", "error: bad argument #1 to 'reload' (string expected, got no value)"},
	});
}

TEST_F(LuaMaterialModule, values_that_are_not_finite_are_refused_before_anything_is_sent)
{
	// Indices count from 1, so element (2, 2) is the sixth number in the printed matrix, at (2 -
	// 1) * 4 + (2 - 1) = 5 counted from 0. It replaces a 1 of the diagonal.
	ASSERT_EQ("", run("NAN_TM = Matrix4x4.identity() Matrix4x4.set_element(NAN_TM, 2, 2, 0 / 0)"));
	// One bad component is enough to refuse the whole value, and the message prints all of them.
	// `Vector3` and `argb` accept NaN and infinity themselves, so it is the setter that has to
	// stop them.
	expect_cases({
	    {"local r = Material.set_scalar(m, 'gloss', 0 / 0)",
	     "error: bad argument #3 to 'set_scalar' (finite number expected, got nan)"},
	    {"local r = Material.set_vector2(m, 'uv', Vector3(1 / 0, 0, 0))",
	     "error: bad argument #3 to 'set_vector2' (finite Vector3 expected, got (inf, 0, 0))"},
	    {"local r = Material.set_vector3(m, 'tint', Vector3(0, 0 / 0, 0))",
	     "error: bad argument #3 to 'set_vector3' (finite Vector3 expected, got (0, nan, 0))"},
	    {"local r = Material.set_vector4(m, 'v4', argb(1, 2, 3, -1 / 0))",
	     "error: bad argument #3 to 'set_vector4' (finite Quaternion expected, got (1, 2, 3, -inf))"},
	    {"local r = Material.set_color(m, 'c', argb(0 / 0, 2, 3, 4))",
	     "error: bad argument #3 to 'set_color' (finite Quaternion expected, got (nan, 2, 3, 4))"},
	    {"local r = Material.set_matrix4x4(m, 'tm', NAN_TM)",
	     "error: bad argument #3 to 'set_matrix4x4' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, nan, 0, 0, 0, 0, "
	     "1, 0, 0, 0, 0, 1))"},
	});
	EXPECT_EQ(0u, sent().size());
}

}  // namespace
}  // namespace kelvaron
