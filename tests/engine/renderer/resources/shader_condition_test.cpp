/*
 * Exercises the condition language that picks shaders: expressions such as render_setting(shadows)
 * are evaluated, folded to constants, joined as text and walked as trees. An Environment supplies
 * the registered intrinsics, the macros, a fixed stack and pointers to settings, caps and
 * profiles. The fixture builds one from a small config text, and the tests run against it or
 * against an assigned copy with more intrinsics. Misuse is checked last, through assertions that
 * end a child process.
 */
#include "engine/renderer/resources/shader_condition.h"

#include "engine/renderer/render_settings.h"
#include "foundation/memory/trace_allocator.h"
#include "tests/engine/renderer/shader_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvaron;
using namespace kelvaron::renderer;

using test::heap;

namespace {

// The runtime environment over settings and caps of its own.
class Conditions : public testing::Test {
protected:
	// Settings and caps come from separate groups of one config text. The types are mixed on
	// purpose: the bools and strings serve the ordinary lookups, while the number quality and the
	// bool and string entries also feed the type assertions at the end.
	Conditions()
	    : settings_config("s = { shadows = true, bloom = false, quality = 2, mode = \"deferred\" }\n"
	                      "c = { tessellation = true, compute = false, gpu = \"gcn\" }"),
	      settings(heap()), caps(heap()), profiles(heap()), env(heap())
	{
		render_settings::parse(settings, settings_config["s"]);
		render_settings::parse(caps, settings_config["c"]);
		// The environment keeps pointers to these three objects, so they must outlive it; a later
		// change to them is seen without another setup.
		environment::setup_runtime(env, settings, caps, profiles);
	}

	test::Config settings_config;
	RenderSettings settings;
	RenderSettings caps;
	render_globals::Profiles profiles;
	// Declared last, so it is destroyed before the objects it points at.
	Environment env;
};

// Folding rewrites the string in place, so the text is copied into a DynamicString first, and the
// result is copied out before that string goes away.
std::string folded(const char* text, const Environment& env)
{
	DynamicString s(heap(), text);
	condition::constant_fold(s, env);
	return s.c_str();
}

}  // namespace

TEST_F(Conditions, the_runtime_environment_knows_five_intrinsics_and_this_platform)
{
	const char* names[] = {"render_setting", "render_setting_equal", "render_cap", "render_cap_equal", "on_profile"};
	// ASSERT rather than EXPECT, because the loop below indexes five entries.
	ASSERT_EQ(5u, env.intrinsics.size());
	for (unsigned i = 0; i < 5; ++i) {
		EXPECT_EQ(IdString32(names[i]), env.intrinsics[i].name) << names[i];
		EXPECT_EQ(nullptr, env.intrinsics[i].user_data);
	}
	EXPECT_EQ(128u, env.stack.size());
	EXPECT_EQ(IdString32("PS4"), env.platform_hash);
	EXPECT_EQ(render_globals::RENDERER_GNM, env.renderer);
	EXPECT_EQ(IdString32("GNM"), env.renderer_hash);
	EXPECT_EQ(&settings, env.settings);
	EXPECT_EQ(&caps, env.caps);
	EXPECT_EQ(&profiles, env.profiles);
}

TEST_F(Conditions, evaluation_answers_and_says_whether_it_is_complete)
{
	// With several arguments, render_setting and render_cap need all of them to be true, so
	// (shadows, bloom) gives 0. A missing setting is simply false. An unregistered intrinsic makes
	// the answer incomplete even where it cannot change it: in the last case bloom is false, so
	// the value is 0 whatever on_renderer says, yet complete is false.
	const struct {
		const char* text;
		unsigned value;
		bool complete;
	} cases[] = {
	    {"render_setting(shadows)", 1, true},
	    {"render_setting(shadows, bloom)", 0, true},
	    {"render_setting(missing)", 0, true},
	    {"render_setting(shadows) && !render_setting(bloom)", 1, true},
	    {"render_setting_equal(mode, deferred)", 1, true},
	    {"render_setting_equal(mode, forward)", 0, true},
	    {"render_setting_equal(missing, deferred)", 0, true},
	    {"render_cap(tessellation)", 1, true},
	    {"render_cap(tessellation, compute)", 0, true},
	    {"render_cap_equal(gpu, gcn)", 1, true},
	    {"on_profile(GL_4_2)", 0, true},
	    // Intrinsics the runtime does not register are taken as true, and say so.
	    {"on_platform(PS4)", 1, false},
	    {"!on_platform(PS4)", 0, false},
	    {"defined(SKINNED)", 1, false},
	    {"on_renderer(GNM) && render_setting(bloom)", 0, false},
	};
	for (const auto& c : cases) {
		const EvalResult r = condition::evaluate(c.text, env);
		EXPECT_EQ(c.value, r.value) << c.text;
		EXPECT_EQ(c.complete, r.fully_evaluated) << c.text;
	}
}

TEST_F(Conditions, an_environment_with_every_intrinsic_answers_platform_renderer_macros_and_profiles)
{
	using condition_language::Intrinsic;
	Environment full(heap());
	// Assignment brings over the five runtime intrinsics and the pointers; the three added next
	// are the ones the runtime leaves out.
	full = env;
	full.intrinsics.push_back(Intrinsic(IdString32("on_platform"), intrinsics::on_platform));
	full.intrinsics.push_back(Intrinsic(IdString32("on_renderer"), intrinsics::on_renderer));
	full.intrinsics.push_back(Intrinsic(IdString32("defined"), intrinsics::defined));
	environment::add_macro(full.macros, "SKINNED");
	// This goes into the fixture's list after the copy was made, and full still sees it because
	// both environments point at the same list.
	profiles.push_back(render_globals::PROFILE_GL_4_2);
	// One matching argument is enough for on_profile, as (D3D_SM_5_0, GL_4_2) shows with only the
	// second present. on_platform accepts the renderer's name as well as the platform's, so GNM
	// gives 1, but on_renderer does not accept PS4.
	const struct {
		const char* text;
		unsigned value;
	} cases[] = {
	    {"on_platform(PS4)", 1},     {"on_platform(GNM)", 1},       {"on_platform(D3D11, XB1)", 0},
	    {"on_renderer(GNM)", 1},     {"on_renderer(PS4)", 0},       {"defined(SKINNED)", 1},
	    {"defined(INSTANCED)", 0},   {"on_profile(D3D_SM_5_0, GL_4_2)", 1}, {"on_profile(GL_3_0)", 0},
	};
	for (const auto& c : cases) {
		const EvalResult r = condition::evaluate(c.text, full);
		EXPECT_EQ(c.value, r.value) << c.text;
		EXPECT_TRUE(r.fully_evaluated) << c.text;
	}
}

TEST_F(Conditions, assignment_copies_all_but_the_stack_bytes_and_the_user_data)
{
	env.user_data = this;
	environment::add_macro(env.macros, "A");
	env.stack[0] = 0x5A;
	Environment copy(heap());
	copy = env;
	// The user data belongs to the source environment alone, so the copy starts with null although
	// env points at the fixture.
	EXPECT_EQ(nullptr, copy.user_data);
	EXPECT_EQ(128u, copy.stack.size());
	EXPECT_EQ(env.intrinsics.size(), copy.intrinsics.size());
	EXPECT_EQ(1u, copy.macros.size());
	EXPECT_EQ(env.renderer_hash, copy.renderer_hash);
	EXPECT_EQ(env.platform_hash, copy.platform_hash);
	// Equal pointers: the copy shares the settings and profiles and does not duplicate them.
	EXPECT_EQ(env.settings, copy.settings);
	EXPECT_EQ(env.profiles, copy.profiles);
}

TEST_F(Conditions, macros_are_added_once_per_name)
{
	Vector<Macro> macros(heap());
	environment::add_macro(macros, "A");
	environment::add_macro(macros, "A");
	Vector<Macro> more(heap());
	environment::add_macro(more, "B");
	environment::add_macro(more, "A");
	// macros holds A once, and merging {B, A} adds only B, which therefore lands at index 1.
	environment::add_macros(macros, more);
	ASSERT_EQ(2u, macros.size());
	EXPECT_STREQ("B", macros[1].name.c_str());
	EXPECT_EQ(0u, macros[1].flags);
	EXPECT_TRUE(environment::defined(macros, IdString32("B")));
	EXPECT_FALSE(environment::defined(macros, IdString32("C")));
}

TEST_F(Conditions, folding_replaces_each_known_call_at_its_own_position)
{
	// Only the calls are replaced; operators, spaces and parentheses stay as written. on_platform
	// is not registered here, so its call is left in the text for a later evaluation.
	EXPECT_EQ("true && false || on_platform(PS4)",
	          folded("render_setting(shadows) && render_setting(bloom) || on_platform(PS4)", env));
	EXPECT_EQ("!(false) || true", folded("!(render_cap_equal(gpu, other)) || render_setting_equal(mode, deferred)", env));
	EXPECT_EQ("defined(A)", folded("defined(A)", env));
	EXPECT_EQ("true", folded("true", env));
	// Folded text evaluates as the original did.
	const char* text = "render_setting(bloom) || render_cap(tessellation)";
	// The text folds to "false || true", and both forms give 1.
	EXPECT_EQ(condition::evaluate(text, env).value, condition::evaluate(folded(text, env).c_str(), env).value);
}

TEST(ConditionText, and_and_or_append_a_parenthesised_condition)
{
	DynamicString text(heap(), "a");
	// Only the appended part gets parentheses, which keeps an || inside it from regrouping with
	// what comes before. The text already there is left as it is.
	condition::append_and(text, "b");
	EXPECT_STREQ("a && (b)", text.c_str());
	condition::append_or(text, "c || d");
	EXPECT_STREQ("a && (b) || (c || d)", text.c_str());
	// Appending an empty condition changes nothing, and appending to an empty text gives the bare
	// condition without an operator or parentheses.
	condition::append_and(text, "");
	EXPECT_STREQ("a && (b) || (c || d)", text.c_str());
	DynamicString empty(heap());
	condition::append_and(empty, "b");
	EXPECT_STREQ("b", empty.c_str());
	EXPECT_TRUE(condition::is_keyword("true"));
	EXPECT_TRUE(condition::is_keyword("false"));
	// Keywords are case-sensitive.
	EXPECT_FALSE(condition::is_keyword("True"));
}

TEST_F(Conditions, a_tree_evaluates_the_branches_taken_depth_first)
{
	Vector<Condition> tree(heap());
	tree.resize(4);
	tree[0].expression = "render_setting(shadows)";
	// A branch entry with its top bit set names another condition by the remaining bits, so
	// 0x80000001 is condition 1. Without that bit the entry is a leaf value to be collected.
	tree[0].then_branch.push_back(0x80000001u);  // condition 1
	tree[0].then_branch.push_back(5);            // leaf 5
	tree[1].expression = "render_setting(bloom)";
	tree[1].then_branch.push_back(7);
	tree[1].else_branch.push_back(0x80000002u);
	tree[2].expression = "render_cap(tessellation)";
	tree[2].then_branch.push_back(8);
	tree[3].expression = "render_setting(shadows)";  // never reached
	tree[3].then_branch.push_back(9);

	ConditionTreeResult result(heap());
	result.result_indices.push_back(100);  // appended to, not cleared
	// Condition 0 is true and goes to condition 1 first. That one is false, so its else branch
	// leads to condition 2, which is true and yields leaf 8. Only then does condition 0 go on to
	// its second entry, leaf 5.
	condition::evaluate_tree(tree.begin(), tree.size(), env, result);
	EXPECT_EQ((std::vector<unsigned>{100, 8, 5}),
	          std::vector<unsigned>(result.result_indices.begin(), result.result_indices.end()));
	// Each collected leaf has the condition that named it: 8 came from condition 2, 5 from
	// condition 0. The 100 put in beforehand has no entry here, so the two lists are offset by one
	// in this test.
	EXPECT_EQ((std::vector<unsigned>{2, 0}), std::vector<unsigned>(result.leaf_parents.begin(), result.leaf_parents.end()));
	// Parents and evaluations are sized by the whole tree and indexed by condition, including
	// condition 3, which is not reached.
	ASSERT_EQ(4u, result.condition_parents.size());
	EXPECT_EQ(0u, result.condition_parents[1]);
	EXPECT_EQ(1u, result.condition_parents[2]);
	ASSERT_EQ(4u, result.evaluations.size());
	EXPECT_EQ(1u, result.evaluations[0].value);
	EXPECT_EQ(0u, result.evaluations[1].value);

	ConditionTreeResult none(heap());
	condition::evaluate_tree(tree.begin(), 0, env, none);
	EXPECT_EQ(0u, none.evaluations.size());
}

TEST_F(Conditions, evaluation_does_not_allocate)
{
	TraceAllocator counting("conditions", heap(), false);
	Environment own(counting);
	own = env;
	// Taken after the assignment, so whatever the copy itself allocated is already in the count
	// and only the evaluations could change it.
	const unsigned before = counting.allocations();
	for (int i = 0; i < 10; ++i)
		condition::evaluate("render_setting(shadows) && render_cap_equal(gpu, gcn)", own);
	EXPECT_EQ(before, counting.allocations());
}

using ConditionsDeathTest = Conditions;

TEST_F(ConditionsDeathTest, failed_runs_and_bad_calls_are_reported)
{
	EXPECT_EXIT(condition::evaluate("render_setting(shadows) &&", env), testing::ExitedWithCode(1),
	            "The conditional expression `render_setting\\(shadows\\) &&` is not a valid expression.");
	std::string deep = "render_setting(";
	// Forty names and a final z make 41 arguments, more than the environment's stack can take; it
	// is reported as an overflow and does not grow.
	for (int i = 0; i < 40; ++i)
		deep += "a" + std::to_string(i) + ", ";
	deep += "z)";
	EXPECT_EXIT(condition::evaluate(deep.c_str(), env), testing::ExitedWithCode(1), "Stack overflow near `a");
	// Evaluation continues past missing intrinsics, so an undefined one only
	// comes from a run without that policy.
	const char* text = "x && mystery(1)";
	// The failure is built by hand: "mystery(1)" starts at character 5 of the text and is 10
	// characters long, and the message quotes just that span.
	EXPECT_EXIT(condition::report_failure(condition_language::Result(condition_language::UNDEFINED_INTRINSIC, text + 5, 10),
	                                      text),
	            testing::ExitedWithCode(1), "Undefined instrinsic function near `mystery\\(1\\)`");

	// quality exists but is a number. The type is asserted only for settings that are found, since
	// a missing one just evaluates to false.
	EXPECT_EXIT(condition::evaluate("render_setting(quality)", env), testing::ExitedWithCode(1),
	            "Assertion failed: setting->is_bool\\(\\)\n\nrender_setting\\(...\\) can only be used on render "
	            "settings of type bool.");
	EXPECT_EXIT(condition::evaluate("render_setting_equal(shadows, x)", env), testing::ExitedWithCode(1),
	            "Assertion failed: setting->is_string\\(\\)\n\nrender_setting_equal\\(...\\) can only be used on "
	            "render settings of type string.");
	EXPECT_EXIT(condition::evaluate("render_setting_equal(mode)", env), testing::ExitedWithCode(1),
	            "Assertion failed: n_args == 2\n\nWrong number of arguments to function 'render_setting_equal', got 1 "
	            "expected 2.");
	EXPECT_EXIT(condition::evaluate("render_setting()", env), testing::ExitedWithCode(1),
	            "Assertion failed: n_args > 0\n\nWrong number of arguments to function 'render_setting', got 0 "
	            "expected at least 1.");
	EXPECT_EXIT(condition::evaluate("render_cap(gpu)", env), testing::ExitedWithCode(1),
	            "Assertion failed: cap->is_bool\\(\\)\n\nrender_cap\\(...\\) can only be used on render caps of type "
	            "bool.");
	EXPECT_EXIT(condition::evaluate("render_cap_equal(compute, x)", env), testing::ExitedWithCode(1),
	            "Assertion failed: cap->is_string\\(\\)\n\nrender_cap_equal\\(...\\) can only be used on render caps "
	            "of type string.");
	EXPECT_EXIT(condition::evaluate("render_cap_equal(gpu, a, b)", env), testing::ExitedWithCode(1),
	            "Wrong number of arguments to function 'render_cap_equal', got 3 expected 2.");
	EXPECT_EXIT(condition::evaluate("on_profile()", env), testing::ExitedWithCode(1),
	            "Assertion failed: n_args >= 1\n\nWrong number of arguments to function 'on_profile', got 0 expected "
	            "at least 1.");
	// The fixture's environment does not register these three intrinsics, so they are called
	// directly with an empty argument list to reach their count checks.
	const intrinsics::EvalContext context{{env}, EvalResult()};
	EXPECT_EXIT(intrinsics::defined(nullptr, 0, &context), testing::ExitedWithCode(1),
	            "Assertion failed: n_args == 1\n\nWrong number of arguments to function 'defined', got 0 expected 1");
	EXPECT_EXIT(intrinsics::on_platform(nullptr, 0, &context), testing::ExitedWithCode(1),
	            "Wrong number of arguments to function 'on_platform', got 0 expected at least 1");
	EXPECT_EXIT(intrinsics::on_renderer(nullptr, 0, &context), testing::ExitedWithCode(1),
	            "Wrong number of arguments to function 'on_renderer', got 0 expected at least 1");
	ConditionTreeResult result(heap());
	Vector<Condition> loop(heap());
	loop.resize(1);
	loop[0].expression = "true";
	// Condition 0 names itself. The index is in range for a tree of 1, so it is the visited half
	// of the assertion that fails; without it the walk would never end.
	loop[0].then_branch.push_back(0x80000000u);
	EXPECT_EXIT(condition::evaluate_tree(loop.begin(), 1, env, result), testing::ExitedWithCode(1),
	            "Assertion failed: k < n && !visited\\[k\\]\n\nCondition 0 of a condition tree of 1 names condition 0");
}
