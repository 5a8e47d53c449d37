// The Lua module "ShadingEnvironment" over the fixture's "scene": blending by
// setting name and weight, overrides, getters, array elements by their packed
// layout, cloned materials, and values that name nothing or are gone.

#include "application/particle/particle_world.h"
#include "application/rendering/shading_environment.h"
#include "application/rendering/shading_environment_variables.h"
#include "application/world/world_render_interface.h"
#include "engine/material/material.h"
#include "engine/renderer/state_reflection_stream.h"
#include "tests/application/script/interface/lua_render_modules_fixture.h"
#include "tests/support/console_hooks_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// Holds one shading environment under two names: the Lua global se, which scripts change, and the
// member se, through which the tests read the resulting bytes directly. The Lua global SE is short
// for the module.
class LuaShadingEnvironmentModule : public test::LuaRenderModules {
protected:
	void SetUp() override
	{
		LuaRenderModules::SetUp();
		ASSERT_EQ("", run("se = World.create_shading_environment(w, 'scene') SE = ShadingEnvironment"));
		// The global is pushed, read at the top of the stack as a C++ pointer, and popped again so
		// that the stack is left as it was.
		lua_getglobal(lua->L, "se");
		se = test::script_object<ShadingEnvironment>(lua->L, -1);
		lua_pop(lua->L, 1);
		// A fatal failure in SetUp keeps the test body from running, so the tests can use se
		// without checking it.
		ASSERT_NE(nullptr, se);
	}

	// The floats of the variable's bytes in the environment's data.
	std::vector<float> floats(const char* variable, unsigned n)
	{
		// The offset comes from the environment's own reflection data. The name has to be one the
		// scene declares, and n may run past that variable into those stored after it, which the
		// tests use to compare several at once.
		const shading_environment::Variable* v =
		    shading_environment::lookup_variable(se->se_data()->variable_reflection, IdString32(variable));
		std::vector<float> out(n);
		memcpy(out.data(), se->data().begin() + v->offset, 4 * n);
		return out;
	}

	// Set in SetUp and not owned here.
	ShadingEnvironment* se = nullptr;
};

TEST_F(LuaShadingEnvironmentModule, the_module_holds_exactly_its_functions)
{
	// The list is exact in both directions. set_vector4 has no matching getter, so tests read its
	// effect through scalar or from the bytes.
	EXPECT_EQ((std::set<std::string>{"_name", "__index", "__metatable", "material", "update", "blend", "apply",
	                                 "set_scalar", "set_vector2", "set_vector3", "set_vector4", "set_texture_resource",
	                                 "scalar", "vector2", "vector3", "array_elements", "set_array_scalar",
	                                 "set_array_vector2", "set_array_vector3", "array_scalar", "array_vector2",
	                                 "array_vector3"}),
	          test::global_table_keys(lua->L, "ShadingEnvironment"));
}

TEST_F(LuaShadingEnvironmentModule, blending_reads_names_and_weights_in_turn_and_overrides_after_it_stay)
{
	// Night adds 4 to the exposure per unit of weight: 1 + 0.5 * 4 = 3 in the second case and 1 +
	// 0.25 * 4 = 2 in the third. Each blend starts over from the base values, so an override made
	// before it is lost (9 goes back to 1), while one made after it survives apply. Two-component
	// values come back as a Vector3 with z at 0.
	expect_cases({
	    {"SE.blend(se, {'default', 1}) return SE.scalar(se, 'exposure'), SE.vector2(se, 'tint'), SE.vector3(se, 'sun')",
	     "1, (3 4 0), (1 2 3)"},
	    {"SE.blend(se, {'default', 1, 'night', 0.5}) return SE.scalar(se, 'exposure')", "3"},
	    // A name without its weight is checked and not used.
	    {"SE.blend(se, {'night', 0.25, 'night'}) return SE.scalar(se, 'exposure')", "2"},
	    {"SE.blend(se, {}) return SE.scalar(se, 'exposure')", "1"},
	    {"SE.set_scalar(se, 'exposure', 9) SE.blend(se, {}) return SE.scalar(se, 'exposure')", "1"},
	    {"SE.blend(se, {}) SE.set_scalar(se, 'exposure', 9) SE.apply(se) return SE.scalar(se, 'exposure')", "9"},
	    {"SE.set_vector2(se, 'tint', Vector3(5, 6, 7)) return SE.vector2(se, 'tint')", "(5 6 0)"},
	    {"SE.set_vector3(se, 'sun', Vector3(5, 6, 7)) return SE.vector3(se, 'sun')", "(5 6 7)"},
	    // A scalar written as a vector keeps its x; an unknown name changes nothing.
	    {"SE.set_vector4(se, 'exposure', 4, 3, 2, 1) SE.set_scalar(se, 'nothing', 2) return SE.scalar(se, 'exposure')",
	     "4"},
	    {"SE.set_texture_resource(se, 'nothing', 'textures/none')", ""},
	});
	// The bytes agree with the getter: of 4, 3, 2, 1 just the first number went into the scalar,
	// and the unknown names after it left it alone.
	EXPECT_EQ(4.0f, floats("exposure", 1)[0]);
}

TEST_F(LuaShadingEnvironmentModule, unknown_names_and_non_tables_raise_lua_errors_and_change_nothing)
{
	// 7 differs from the base exposure of 1. Had the first blend below taken its valid default
	// pair before meeting dusk, the last case would read 1 instead of 7.
	ASSERT_EQ("", run("SE.set_scalar(se, 'exposure', 7)"));
	// The faulty weight is reported as argument #4, although blend takes two arguments: the
	// environment is 1, the table 2, and the name and weight read from the table count as 3 and 4.
	expect_cases({
	    {"SE.blend(se, {'default', 1, 'dusk', 1})", "error: Failed looking up shading environment setting: dusk"},
	    {"local r = SE.blend(se, {'default', 'heavy'})", "error: bad argument #4 to 'blend' (number expected, got string)"},
	    {"local r = SE.blend(se, 'default')", "error: bad argument #2 to 'blend' (table expected, got string)"},
	    {"local r = SE.blend(se)", "error: bad argument #2 to 'blend' (table expected, got no value)"},
	    {"return SE.scalar(se, 'brightness')", "error: Failed looking up variable: brightness"},
	    {"return SE.vector2(se, 'brightness')", "error: Failed looking up variable: brightness"},
	    {"return SE.vector3(se, 'brightness')", "error: Failed looking up variable: brightness"},
	    {"return SE.scalar(se, 'exposure')", "7"},
	});
}

TEST_F(LuaShadingEnvironmentModule, values_and_weights_that_are_not_finite_are_refused_and_change_nothing)
{
	// The counts are those of exposure, tint, sun, weights, pair and points: 1 + 2 + 3 + 4 + 4 + 9
	// = 23 floats, read in one run from the offset of exposure.
	const std::vector<float> before = floats("exposure", 1 + 2 + 3 + 4 + 4 + 9);
	// Each error names the argument at fault, so the third component given to set_vector4 is
	// argument #5, after the environment, the name, x and y. In the last case a good pair comes
	// before the infinite weight, so all weights have to be checked before the first is applied.
	expect_cases({
	    {"SE.set_scalar(se, 'exposure', 0 / 0)", "error: bad argument #3 to 'set_scalar' (finite number expected, got nan)"},
	    {"SE.set_vector2(se, 'tint', Vector3(1 / 0, 0, 0))",
	     "error: bad argument #3 to 'set_vector2' (finite Vector3 expected, got (inf, 0, 0))"},
	    {"SE.set_vector3(se, 'sun', Vector3(0, 0, 0 / 0))",
	     "error: bad argument #3 to 'set_vector3' (finite Vector3 expected, got (0, 0, nan))"},
	    {"SE.set_vector4(se, 'sun', 1, 2, -1 / 0, 4)", "error: bad argument #5 to 'set_vector4' (finite number expected, got -inf)"},
	    {"SE.set_array_scalar(se, 'weights', 0, 0 / 0)",
	     "error: bad argument #4 to 'set_array_scalar' (finite number expected, got nan)"},
	    {"SE.set_array_vector3(se, 'points', 0, Vector3(0 / 0, 0, 0))",
	     "error: bad argument #4 to 'set_array_vector3' (finite Vector3 expected, got (nan, 0, 0))"},
	    // The blend would spread the weight over every variable of the setting.
	    {"SE.blend(se, {'default', 0 / 0})",
	     "error: The weight of shading environment setting default is not a finite number"},
	    {"SE.blend(se, {'default', 1, 'night', 1 / 0})",
	     "error: The weight of shading environment setting night is not a finite number"},
	});
	// NaN is unequal even to itself, so one that slipped into the data would fail this comparison
	// as well.
	EXPECT_EQ(before, floats("exposure", 1 + 2 + 3 + 4 + 4 + 9));
}

TEST_F(LuaShadingEnvironmentModule, array_elements_lie_packed_at_their_element_size)
{
	// The 17 floats hold weights at 0-3, pair at 4-7 and points at 8-16; the indices into expected
	// further down follow from this.
	const std::vector<float> before = floats("weights", 4 + 4 + 9);
	// The points hold 1 to 9 in a row. Read as two-component elements, element 1 starts at byte 1
	// * 8, which is the third float, hence (3 4 0). Asking for the element count of an unknown
	// name gives 0 and no error.
	expect_cases({
	    {"return SE.array_elements(se, 'points'), SE.array_elements(se, 'weights'), SE.array_elements(se, 'nothing')",
	     "3, 4, 0"},
	    {"return SE.array_vector3(se, 'points', 1), SE.array_vector3(se, 'points', 2)", "(4 5 6), (7 8 9)"},
	    {"SE.set_array_vector3(se, 'points', 2, Vector3(10, 11, 12)) return SE.array_vector3(se, 'points', 2)",
	     "(10 11 12)"},
	    {"SE.set_array_scalar(se, 'weights', 3, 0.5) return SE.array_scalar(se, 'weights', 3)", "0.5"},
	    {"SE.set_array_vector2(se, 'pair', 1, Vector3(8, 9, 10)) return SE.array_vector2(se, 'pair', 1)", "(8 9 0)"},
	    // Elements are found by the getter's own size, whatever the variable's kind: bytes 8-15.
	    {"return SE.array_vector2(se, 'points', 1)", "(3 4 0)"},
	});
	// Six of the floats change and the rest must not. The z of 10 passed to set_array_vector2 must
	// be dropped: written out, it would land on index 8, the x of points[0].
	std::vector<float> expected = before;
	expected[3] = 0.5f;                        // weights[3]: bytes 12-15
	expected[4 + 2] = 8;                       // pair[1]: bytes 8-15
	expected[4 + 3] = 9;
	// points begins at index 8 and its element 2 lies 2 * 3 floats further on.
	expected[8 + 6] = 10;                      // points[2]: bytes 24-35
	expected[8 + 7] = 11;
	expected[8 + 8] = 12;
	EXPECT_EQ(expected, floats("weights", 4 + 4 + 9));
	// Outside the array, or an element of a wider kind past the variable's
	// bytes: refused, nothing written.
	const std::string write = "error: Trying to write outside array", read = "error: Trying to read outside array";
	// The limit is the variable's size in bytes, not its element count. As three-component values,
	// element 2 of weights would need bytes 24-35 of 16, and element 1 of pair bytes 12-23 of 16.
	// A single such value does not fit the 4 bytes of exposure either.
	expect_cases({
	    {"SE.set_array_vector3(se, 'points', 3, Vector3(1, 1, 1))", write},
	    {"SE.set_array_scalar(se, 'points', -1, 1)", write},
	    {"SE.set_array_scalar(se, 'nothing', 0, 1)", write},
	    {"SE.set_array_vector3(se, 'weights', 2, Vector3(1, 1, 1))", write},
	    {"SE.set_array_vector3(se, 'exposure', 0, Vector3(1, 1, 1))", write},
	    {"return SE.array_scalar(se, 'weights', 4)", read},
	    {"return SE.array_vector3(se, 'pair', 1)", read},
	    {"return SE.array_vector2(se, 'nothing', 0)", read},
	});
	// Element 2 of weights, had it been written, would have hit pair[1] and points[0], which lie
	// inside this range.
	EXPECT_EQ(expected, floats("weights", 4 + 4 + 9));
}

TEST_F(LuaShadingEnvironmentModule, materials_update_and_gone_environments)
{
	// Hands the environment's own material to the scripts as a global, so that they can compare it
	// by identity with what SE.material returns.
	global("own_paint", se->find_material(IdString32("paint")));
	ASSERT_NE(nullptr, se->find_material(IdString32("paint")));
	{
		test::ScopedConsole console;
		// The environment's paint is a different object from the fixture's paint but keeps its id.
		// The update case ends with exposure at 1, so update drops an override of 8 just as a
		// blend does.
		expect_cases({
		    {"return SE.material(se, 'paint') == own_paint, SE.material(se, 'paint') ~= paint", "true, true"},
		    {"return SE.material(se, 'nothing')", ""},
		    {"return Material.id(SE.material(se, 'paint')) == Material.id(paint)", "true"},
		    {"SE.set_scalar(se, 'exposure', 8) SE.update(se) return SE.scalar(se, 'exposure')", "1"},
		});
		const std::string warning = "warning|Lua|ShadingEnvironment.update() is deprecated, use ShadingEnvironment.blend() "
		                            "followed by ShadingEnvironment.apply() instead.";
		// One message in all: update was called once, and the other calls print nothing.
		EXPECT_EQ(std::vector<std::string>({warning}), test::ConsoleRecorder::messages);
	}
	// A second environment is destroyed while its Lua value lives on; se itself stays usable.
	ASSERT_EQ("", run("gone = World.create_shading_environment(w, 'scene') World.destroy_shading_environment(w, gone)"));
	expect_cases({
	    {"local r = SE.scalar(gone, 'exposure')", "error: ShadingEnvironment has been released"},
	    // A live object of another kind is named.
	    {"local r = SE.apply(body)", "error: bad argument #1 to 'apply' (ShadingEnvironment expected, got MeshObject)"},
	    {"local r = SE.apply(nil)", "error: bad argument #1 to 'apply' (ShadingEnvironment expected, got nil)"},
	});
}

// Applying the settings sends them to the render side, where they wait in
// the world's render state: past what it may hold, applying is a Lua error
// that writes nothing, until a world update hands the state over.
TEST_F(LuaShadingEnvironmentModule, applying_past_what_the_worlds_render_state_may_hold_is_a_lua_error)
{
	StateReflectionStream* srs = world->render_interface().srs();
	ASSERT_NE(nullptr, srs);
	// Requests to an effect that is not playing are ignored on the render side.
	while (srs->written_bytes() <= WorldRenderInterface::MAX_PENDING_BYTES)
		world->particle_world()->move(12345, matrix4x4_identity());
	// By now the stream is already past the limit, so anything applied next has to be refused.
	const uint64_t held = srs->written_bytes();
	const std::string refused = "The world's render state would pass 64 MiB before Application.render_world sends it on";
	// update is tried too, because it applies as well as blends and must meet the same limit.
	for (const char* call : {"SE.blend(se, {'default', 1}) SE.apply(se)", "SE.update(se)"})
		EXPECT_NE(std::string::npos, run(call).find(refused)) << call;
	EXPECT_EQ(held, srs->written_bytes());
	ASSERT_EQ("", run("World.update(w, 0.01)"));
	// The old pointer is compared and not followed, since its stream has been handed over. A
	// different address means that the world now fills another one.
	EXPECT_NE(srs, world->render_interface().srs()) << "the state went to the render thread";
	EXPECT_EQ("", run("SE.blend(se, {'default', 1}) SE.apply(se)"));
}

}  // namespace
}  // namespace kelvaron
