// Scripts sample a loaded animation curves resource: each channel of a curve
// comes back as its numbers, a Quaternion or a Matrix4x4, interpolated
// between the keys around the time or held from the key before it.

#include "foundation/resource/resource_manager.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tools/datagen/animation_curves_writer.h"

#include "foundation/resource/resource_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelvaron;

namespace if_animation_curves_test_internal {

std::string text(const datagen::Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// "lamp"/"glow": a FLOAT3 and a QUATERNION channel, keys at 0 and 2; "lamp"/"pose":
// one matrix channel whose translation goes from (0, 0, 0) to (4, 8, 12) over 1 s;
// "lamp"/"dials": a FLOAT1, a FLOAT2, a QUATERNION and a FLOAT4 channel whose
// numbers each grow by 2 over 1 s.
std::vector<datagen::AnimationCurve> curves()
{
	datagen::AnimationCurve glow;
	glow.object = "lamp";
	glow.parameter = "glow";
	glow.duration = 2.0f;
	glow.channel_types = {2, 5};
	glow.keys = {{0, 0, 10, 20, 0, 0, 0, 1}, {2, 2, 30, 60, 0, 0, 1, 0}};
	datagen::AnimationCurve pose;
	pose.object = "lamp";
	pose.parameter = "pose";
	pose.duration = 1.0f;
	pose.channel_types = {4};
	std::vector<float> identity = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	std::vector<float> moved = identity;
	moved[0] = 1;
	moved[13] = 4;
	moved[14] = 8;
	moved[15] = 12;
	pose.keys = {identity, moved};
	datagen::AnimationCurve dials;
	dials.object = "lamp";
	dials.parameter = "dials";
	dials.duration = 1.0f;
	dials.channel_types = {0, 1, 5, 3};
	dials.keys = {{0, 1, 2, 3, 0, 0, 0, 1, 4, 5, 6, 7}, {1, 3, 4, 5, 0, 0, 0, 1, 6, 7, 8, 9}};
	return {glow, pose, dials};
}

// The lengths of the names of named_curves(), across the sizes by which the
// binding compares a name with one it has seen: up to 3 bytes, 4 to 7, 8 and
// more, and beyond the 32 it keeps.
const int NAME_LENGTHS[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40};

// The name of length n the script makes too: "abc..." round the alphabet.
std::string made_name(int n)
{
	std::string name;
	for (int i = 0; i < n; ++i)
		name += static_cast<char>('a' + i % 26);
	return name;
}

// The curves of curves() and one curve of "lamp" for each made name.
std::vector<datagen::AnimationCurve> named_curves()
{
	std::vector<datagen::AnimationCurve> all = curves();
	for (int n : NAME_LENGTHS) {
		datagen::AnimationCurve named = all[0];
		named.parameter = made_name(n);
		all.push_back(named);
	}
	return all;
}

class LuaAnimationCurves : public test::LuaApplication {
protected:
	void SetUp() override
	{
		start(test::lua_game({{"curves/lamp.animation_curves", text(datagen::animation_curves(named_curves()))}},
		                     test::lua_settings(), "animation_curves curves/lamp\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run("c = AnimationCurves('curves/lamp')"));
	}
};

}  // namespace if_animation_curves_test_internal

using namespace if_animation_curves_test_internal;

TEST_F(LuaAnimationCurves, a_curve_gives_each_channels_values_interpolated_or_stepped)
{
	const struct {
		const char* expression;
		const char* value;
	} cases[] = {
	    {"select('#', AnimationCurves.sample(c, 'lamp', 'glow', 1))", "4"},
	    {"table.concat({AnimationCurves.sample(c, 'lamp', 'glow', 1)}, ' ', 1, 3)", "1 20 40"},
	    {"math.abs(select(3, Quaternion.to_elements(select(4, AnimationCurves.sample(c, 'lamp', 'glow', 1)))) - "
	     "math.sqrt(0.5)) < 1e-4",
	     "true"},
	    {"math.abs(select(4, Quaternion.to_elements(select(4, AnimationCurves.sample(c, 'lamp', 'glow', 1)))) - "
	     "math.sqrt(0.5)) < 1e-4",
	     "true"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', 1, true))", "0"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', 1, false))", "1"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', 5))", "2"},
	    {"select('#', AnimationCurves.sample(c, 'lamp', 'pose', 0.5))", "1"},
	    {"Vector3.equal(Matrix4x4.translation(AnimationCurves.sample(c, 'lamp', 'pose', 0.5)), Vector3(2, 4, 6))", "true"},
	    {"Vector3.equal(Matrix4x4.translation(AnimationCurves.sample(c, 'lamp', 'pose', 0.5, true)), Vector3(0, 0, 0))",
	     "true"},
	    // Numbers of every width, before and after a quaternion, each channel's in order.
	    {"select('#', AnimationCurves.sample(c, 'lamp', 'dials', 0.5))", "8"},
	    {"table.concat({AnimationCurves.sample(c, 'lamp', 'dials', 0.5)}, ' ', 1, 3)", "2 3 4"},
	    {"table.concat({Quaternion.to_elements(select(4, AnimationCurves.sample(c, 'lamp', 'dials', 0.5)))}, ' ')",
	     "0 0 0 1"},
	    {"table.concat({select(5, AnimationCurves.sample(c, 'lamp', 'dials', 0.5))}, ' ')", "5 6 7 8"},
	    {"table.concat({select(5, AnimationCurves.sample(c, 'lamp', 'dials', 0.5, true))}, ' ')", "4 5 6 7"},
	    {"AnimationCurves('curves/lamp') == c", "true"},
	    // Times that are 0, strings of numbers or far past the last key.
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', 0))", "0"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', -0))", "0"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', '0'))", "0"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', '1'))", "1"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', ' 0.5 '))", "0.5"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', -1))", "0"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', 1e30))", "2"},
	    {"(AnimationCurves.sample(c, 'lamp', 'glow', 1e-30)) < 1e-29", "true"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(c.value, eval(c.expression)) << c.expression;
}

TEST_F(LuaAnimationCurves, missing_curves_and_resources_and_wrong_arguments_are_lua_errors)
{
	const struct {
		const char* call;
		const char* error;
	} cases[] = {
	    {"AnimationCurves.sample(c, 'lamp', 'dim', 0)", "Animation curve data not found for object lamp, parameter dim"},
	    {"AnimationCurves.sample(c, 'lantern', 'glow', 0)",
	     "Animation curve data not found for object lantern, parameter glow"},
	    {"AnimationCurves('curves/none')", "Animation curves resource not loaded curves/none"},
	    {"AnimationCurves.sample(Vector3(0, 0, 0), 'lamp', 'glow', 0)", "AnimationCurvesResource"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', 0, 1)", "bad argument #5"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', 0, nil)", "bad argument #5"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', 1 / 0)", "(finite number expected, got inf)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', -1 / 0)", "(finite number expected, got -inf)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', nil)", "bad argument #4 to 'sample' (number expected, got nil)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', 'x')", "bad argument #4 to 'sample' (number expected, got string)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', '')", "bad argument #4 to 'sample' (number expected, got string)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', {})", "bad argument #4 to 'sample' (number expected, got table)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', false)", "bad argument #4 to 'sample' (number expected, got boolean)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow')", "bad argument #4 to 'sample' (number expected, got no value)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', 1e300)", "bad argument #4 to 'sample' (finite number expected, got 1e+300)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', -1e39)", "(finite number expected, got -1e+39)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', '1e300')", "(finite number expected, got 1e+300)"},
	    {"AnimationCurves.sample(c, 'lamp', 'glow', 'inf')", "bad argument #4"},
	    {"AnimationCurves.sample(c, 'lamp', 'dim', 0)", "Animation curve data not found for object lamp, parameter dim"},
	    {"AnimationCurves.sample(c, 'lamp', 'dim', 'x')", "bad argument #4 to 'sample' (number expected, got string)"},
	    {"AnimationCurves.sample(c, 'lamp', nil, 1 / 0)", "bad argument #3 to 'sample' (string expected, got nil)"},
	    {"AnimationCurves.sample(c, nil, 'glow', 0)", "bad argument #2 to 'sample' (string expected, got nil)"},
	    {"AnimationCurves.sample(c, 'lamp', {}, 0)", "bad argument #3 to 'sample' (string expected, got table)"},
	    {"AnimationCurves.sample(nil, 'lamp', 'glow', 0)", "(AnimationCurvesResource expected, got nil)"},
	    {"AnimationCurves.sample(1, 'lamp', 'glow', 0)", "(AnimationCurvesResource expected, got number)"},
	    {"AnimationCurves.sample()", "(AnimationCurvesResource expected, got no value)"},
	};
	for (const auto& c : cases)
		EXPECT_NE(std::string::npos, run(c.call).find(c.error)) << c.call << ": " << run(c.call);
	EXPECT_NE(std::string::npos, run("AnimationCurves.sample(c, 'lamp', 'glow', 0 / 0)").find("(finite number expected, got nan)"));
}

// A curves value kept past its resource's unloading names freed memory: it is
// refused before anything is read there.
TEST_F(LuaAnimationCurves, curves_whose_resource_was_unloaded_are_refused)
{
	ResourceManager& rm = *app->resource_manager();
	const IdString64 type("animation_curves"), name("curves/lamp");
	// Sampled while loaded first: having been found loaded once vouches for nothing later.
	ASSERT_EQ("", run("AnimationCurves.sample(c, 'lamp', 'glow', 1)"));
	rm.unload(type, name, nullptr);
	ASSERT_FALSE(rm.can_get(type, name));
	const std::string refused = run("AnimationCurves.sample(c, 'lamp', 'glow', 1)");
	EXPECT_NE(std::string::npos, refused.find("AnimationCurvesResource has been released")) << refused;
	rm.load(IdString32(), type, name, nullptr);
	rm.flush();
	rm.bring_in();
	ASSERT_EQ("", run("c = AnimationCurves('curves/lamp')"));
	EXPECT_EQ("1", eval("(AnimationCurves.sample(c, 'lamp', 'glow', 1))"));
}

// Names are read by their text each call: a name made afresh, collected and
// followed by another of the same length (which may take its memory) finds its
// own curve or none, and a number names the curve of its text.
TEST_F(LuaAnimationCurves, names_are_read_by_their_text_whatever_string_carries_them)
{
	ASSERT_EQ("", run(R"(
		found = {}
		for i = 1, 64 do
			local object = string.format('l%smp', i % 2 == 0 and 'a' or 'i')
			local parameter = string.format('%slow', i % 3 == 0 and 'b' or 'g')
			found[i] = pcall(AnimationCurves.sample, c, object, parameter, 1)
			object, parameter = nil, nil
			collectgarbage('collect')
		end
	)"));
	EXPECT_EQ("ok", eval(R"((function()
		for i = 1, 64 do
			if found[i] ~= (i % 2 == 0 and i % 3 ~= 0) then return 'wrong at ' .. i end
		end
		return 'ok'
	end)())"));
	EXPECT_NE(std::string::npos, run("AnimationCurves.sample(c, 12, 'glow', 0)")
	                                 .find("Animation curve data not found for object 12, parameter glow"));
	EXPECT_NE(std::string::npos, run("AnimationCurves.sample(c, 'lamp', {}, 0)").find("bad argument #3"));
}

// Many names sampled by turns, round after round, with names of no curve and
// names made afresh between them: however the names kept for earlier calls
// give way to later ones, each call finds its own curve or none.
TEST_F(LuaAnimationCurves, names_sampled_by_turns_each_find_their_own_curve)
{
	std::string lengths;
	for (int n : NAME_LENGTHS)
		lengths += std::to_string(n) + ",";
	ASSERT_EQ("", run("lengths = {" + lengths + R"(}
		function made_name(n)
			local bytes = {}
			for i = 1, n do bytes[i] = string.char(97 + (i - 1) % 26) end
			return table.concat(bytes)
		end
		names = {'glow', 'pose'}
		for _, n in ipairs(lengths) do names[#names + 1] = made_name(n) end
		wrong = {}
		for round = 1, 4 do
			for i, name in ipairs(names) do
				local count = select('#', AnimationCurves.sample(c, 'lamp', name, 0.5))
				if count ~= (name == 'pose' and 1 or 4) then wrong[#wrong + 1] = name .. ' gave ' .. count end
				if pcall(AnimationCurves.sample, c, 'lamp', name .. 'X', 0.5) then wrong[#wrong + 1] = name .. 'X found' end
				if pcall(AnimationCurves.sample, c, 'lantern', name, 0.5) then wrong[#wrong + 1] = 'lantern ' .. name .. ' found' end
				if round % 2 == 0 then collectgarbage('collect') end
			end
		end
	)"));
	EXPECT_EQ("", eval("table.concat(wrong, '; ')"));
}

// A name made afresh and collected is followed by one of its length that
// differs from it in one byte, anywhere: the second may take the first's
// memory, and must still find no curve.
TEST_F(LuaAnimationCurves, a_name_differing_in_any_one_byte_from_the_last_finds_no_curve)
{
	std::string lengths;
	for (int n : NAME_LENGTHS)
		lengths += std::to_string(n) + ",";
	ASSERT_EQ("", run("lengths = {" + lengths + R"(}
		function made_name(n, changed)
			local bytes = {}
			for i = 1, n do bytes[i] = string.char(i == changed and 90 or 97 + (i - 1) % 26) end
			return table.concat(bytes)
		end
		wrong = {}
		for _, n in ipairs(lengths) do
			for changed = 1, n do
				local name = made_name(n)
				if not pcall(AnimationCurves.sample, c, 'lamp', name, 1) then wrong[#wrong + 1] = n .. ' not found' end
				name = nil
				collectgarbage('collect')
				name = made_name(n, changed)
				if pcall(AnimationCurves.sample, c, 'lamp', name, 1) then
					wrong[#wrong + 1] = n .. ' found with byte ' .. changed .. ' changed'
				end
				name = nil
				collectgarbage('collect')
			end
		end
	)"));
	EXPECT_EQ("", eval("table.concat(wrong, '; ')"));
}

