#pragma once
// "dynamic_branch": runs one of two child lists, chosen on every run by the
// render settings, the render caps and values of the run's shading
// environment, so that a pipeline follows settings changed at run time.

#include "application/rendering/resource_generator/resource_generator.h"
#include "application/rendering/resource_generator/setting_conditions.h"
#include "foundation/config/const_config.h"

namespace kelvaron::resource_generator {

class BranchModifier : public ModifierBase {
public:
	BranchModifier(ResourceGenerator& resource_generator, Allocator& allocator);

	// At least one of "render_settings", "render_caps" and
	// "shading_environment" must be an object (an assertion otherwise).
	void load(const ConstConfigItem& cci_modifier, RenderResourceContext* rrc, const LoadServices& services);
	void unload(RenderResourceContext* rrc, ResourceManager* rm, RenderDevice* device);
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource) override;

	// Whether the conditions hold for the generator's current run. Inline into
	// the walk, as most branches test only settings answered before.
	[[gnu::always_inline]] bool passes(const ResourceGeneratorIO& io) const
	{
		SettingConditions& conditions = _resource_generator.setting_conditions();
		const bool passed =
		    (!_tests_settings || conditions.hold(SettingConditions::RENDER_SETTINGS, _render_settings_tests)) &&
		    (!_tests_caps || conditions.hold(SettingConditions::RENDER_CAPS, _render_caps_tests));
		return _tests_environment ? environment_holds(io, passed) : passed;
	}

	bool tests_environment() const { return _tests_environment; }
	const Vector<ModifierBase*>& pass_modifiers() const { return _pass_modifiers; }
	const Vector<ModifierBase*>& fail_modifiers() const { return _fail_modifiers; }

private:
	// One item of a shading-environment condition, its name hashed once at load.
	struct Item {
		IdString32 name;
		ConstConfigItem value;
	};
	static void hash_items(const ConstConfigItem& condition, Vector<Item>& items);
	// The items of a settings condition, read once at load into the
	// generator's distinct tests.
	void read_tests(const ConstConfigItem& condition, SettingConditions::Table table, Vector<uint32_t>& tests);
	// The shading-environment condition, after the tables' answer.
	bool environment_holds(const ResourceGeneratorIO& io, bool passed) const;

	ResourceGenerator& _resource_generator;
	// Which conditions the branch names. A table meets its condition when every
	// item holds; a missing table meets only an absent condition.
	bool _tests_settings = false;
	bool _tests_caps = false;
	bool _tests_environment = false;
	Vector<uint32_t> _render_settings_tests;
	Vector<uint32_t> _render_caps_tests;
	Vector<Item> _shading_environment_items;
	Vector<ModifierBase*> _pass_modifiers;
	Vector<ModifierBase*> _fail_modifiers;
};

// The list a branch chooses from: the first key when present, else the second.
ConstConfigItem child_list(const ConstConfigItem& node, const char* key, const char* fallback_key);

}  // namespace kelvaron::resource_generator
