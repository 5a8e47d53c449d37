/*
 * Chooses between two lists of child modifiers by conditions on the render settings, the render
 * caps and the shading environment. load() turns settings and caps into indices of tests held by
 * the generator, while environment items are kept as hashed names with their configured values. On
 * each run passes() asks the generator about the first two and calls environment_holds() only when
 * the branch has an environment condition. All conditions must hold for the branch to pass. The
 * children are created and released through the generator, and both lists stay loaded whichever
 * one runs.
 */
#include "application/rendering/resource_generator/branch_modifier.h"

#include "application/rendering/render_shading_environment.h"
#include "engine/renderer/render_globals.h"
#include "foundation/error/error.h"

#include <cstring>

namespace kelvaron::resource_generator {

namespace branch_modifier_internal {

// One item of a shading-environment condition: a bool matches a scalar of
// exactly 1 or 0, a number a scalar of exactly that value.
bool item_holds(const RenderShadingEnvironment& env, IdString32 name, const ConstConfigItem& value)
{
	// A missing variable, one that is no scalar, or an offset whose four bytes would run past the
	// data makes the item fail rather than read out of range.
	const shading_environment::Variable* v = env.lookup_variable(name);
	if (!v || v->klass != shading_environment::Variable::SCALAR || v->offset + sizeof(float) > env.data_size())
		return false;
	// Copied out bytewise, because the data is a plain char array that promises no alignment for a
	// float.
	float f;
	memcpy(&f, env.data() + v->offset, sizeof(f));
	// The comparison is exact: a scalar of 0.5 matches neither true nor false, only the number
	// 0.5.
	if (value.is_bool())
		return f == (value.to_bool() ? 1.0f : 0.0f);
	if (value.is_number())
		return f == value.to_float();
	return false;
}

// An absent list is allowed and leaves the branch with nothing to run on that side. One that is no
// array is an assertion and loads nothing.
void load_children(ResourceGenerator& generator, Vector<ModifierBase*>& into, const ConstConfigItem& list,
                   RenderResourceContext* rrc, const LoadServices& services)
{
	if (list.is_nil())
		return;
	KV_ASSERT_TEXT(list.is_array(), "is_array()", "");
	for (int i = 0, n = list.is_array() ? list.size() : 0; i < n; ++i)
		generator.load_node(into, list[i], rrc, services);
}

}  // namespace branch_modifier_internal

using namespace branch_modifier_internal;

// Only an absent first key leads to the fallback. With an empty "pass_modifiers" and a filled
// "pass", the empty list is the one taken.
ConstConfigItem child_list(const ConstConfigItem& node, const char* key, const char* fallback_key)
{
	const ConstConfigItem first = node[key];
	return first.is_nil() ? node[fallback_key] : first;
}

BranchModifier::BranchModifier(ResourceGenerator& resource_generator, Allocator& allocator)
    : ModifierBase(BRANCH_MODIFIER), _resource_generator(resource_generator), _render_settings_tests(allocator),
      _render_caps_tests(allocator), _shading_environment_items(allocator), _pass_modifiers(allocator),
      _fail_modifiers(allocator)
{
}

void BranchModifier::hash_items(const ConstConfigItem& condition, Vector<Item>& items)
{
	for (int i = 0, n = condition.is_object() ? condition.n_items() : 0; i < n; ++i) {
		const char* key = nullptr;
		const ConstConfigItem value = condition.item(i, &key);
		items.push_back(Item{IdString32(key), value});
	}
}

// The stored numbers are indices given out by the generator's SettingConditions, so they mean
// something only together with the same table and the same generator.
void BranchModifier::read_tests(const ConstConfigItem& condition, SettingConditions::Table table,
                                Vector<uint32_t>& tests)
{
	for (int i = 0, n = condition.is_object() ? condition.n_items() : 0; i < n; ++i) {
		const char* key = nullptr;
		const ConstConfigItem value = condition.item(i, &key);
		tests.push_back(
		    _resource_generator.setting_conditions().add(table, render_globals::setting_test(IdString32(key), value)));
	}
}

void BranchModifier::load(const ConstConfigItem& cci_modifier, RenderResourceContext* rrc, const LoadServices& services)
{
	const ConstConfigItem settings = cci_modifier["render_settings"];
	const ConstConfigItem caps = cci_modifier["render_caps"];
	const ConstConfigItem environment = cci_modifier["shading_environment"];
	KV_ASSERT_TEXT(settings.is_object() || caps.is_object() || environment.is_object(), "has a condition",
	               "dynamic_branch without proper condition found in resource generator");
	// Settings and caps count as tested once present, even with no items, because passes() must
	// still ask whether the table itself exists. The environment counts only when it is an object.
	_tests_settings = !settings.is_nil();
	_tests_caps = !caps.is_nil();
	_tests_environment = environment.is_object();
	read_tests(settings, SettingConditions::RENDER_SETTINGS, _render_settings_tests);
	read_tests(caps, SettingConditions::RENDER_CAPS, _render_caps_tests);
	hash_items(environment, _shading_environment_items);
	load_children(_resource_generator, _pass_modifiers, child_list(cci_modifier, "pass_modifiers", "pass"), rrc,
	              services);
	load_children(_resource_generator, _fail_modifiers, child_list(cci_modifier, "fail_modifiers", "fail"), rrc,
	              services);
}

// Takes the answer of the tables and can only turn it from true to false. The environment is
// required even when that answer is already false, but then no variable is read.
bool BranchModifier::environment_holds(const ResourceGeneratorIO& io, bool passed) const
{
	KV_ASSERT(io.shading_environment,
	          "Branch modifier uses shading environment condition but no shading environment provided");
	if (!io.shading_environment)
		return false;
	// Ends at the first item that fails. With no items, the tables' answer comes back unchanged.
	for (unsigned i = 0; i < _shading_environment_items.size() && passed; ++i)
		passed = item_holds(*io.shading_environment, _shading_environment_items[i].name,
		                    _shading_environment_items[i].value);
	return passed;
}

void BranchModifier::unload(RenderResourceContext* rrc, ResourceManager* rm, RenderDevice* device)
{
	for (ModifierBase* m : _pass_modifiers)
		_resource_generator.unload_node(m, rrc, rm, device);
	for (ModifierBase* m : _fail_modifiers)
		_resource_generator.unload_node(m, rrc, rm, device);
	// Emptied so that no pointer to an unloaded child remains for a later walk or a second unload.
	_pass_modifiers.clear();
	_fail_modifiers.clear();
}

// Both lists are told, as the next run may choose the one that did not run last.
void BranchModifier::reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource)
{
	for (ModifierBase* m : _pass_modifiers)
		m->reload_resource(type, name, old_resource, new_resource);
	for (ModifierBase* m : _fail_modifiers)
		m->reload_resource(type, name, old_resource, new_resource);
}

}  // namespace kelvaron::resource_generator
