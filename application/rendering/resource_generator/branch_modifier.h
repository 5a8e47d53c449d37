#pragma once
// "dynamic_branch": runs one of two child lists, chosen on every run by the
// render settings, the render caps and values of the run's shading
// environment, so that a pipeline follows settings changed at run time.

#include "application/rendering/resource_generator/resource_generator.h"
#include "engine/renderer/render_globals.h"
#include "foundation/config/const_config.h"

namespace kelvaron::resource_generator {

class BranchModifier : public ModifierBase {
public:
	BranchModifier(ResourceGenerator& resource_generator, Allocator& allocator);

	// At least one of "render_settings", "render_caps" and
	// "shading_environment" must be an object (an assertion otherwise).
	void load(const ConstConfigItem& cci_modifier, RenderResourceContext* rrc, const LoadServices& services);
	void render(RenderContext* rc, uint64_t sort_key, uint32_t& modifier_index, ResourceGeneratorIO& io);
	void unload(RenderResourceContext* rrc, ResourceManager* rm, RenderDevice* device);
	void reload_resource(IdString64 type, IdString64 name, void* old_resource, void* new_resource) override;

	// Whether the conditions hold for this run.
	bool passes(const ResourceGeneratorIO& io) const;

	const Vector<ModifierBase*>& pass_modifiers() const { return _pass_modifiers; }
	const Vector<ModifierBase*>& fail_modifiers() const { return _fail_modifiers; }

private:
	// One item of a shading-environment condition, its name hashed once at load.
	struct Item {
		IdString32 name;
		ConstConfigItem value;
	};
	static void hash_items(const ConstConfigItem& condition, Vector<Item>& items);
	// The items of a settings condition, read once at load.
	static void read_tests(const ConstConfigItem& condition, Vector<render_globals::SettingTest>& tests);

	ResourceGenerator& _resource_generator;
	ConstConfigItem _render_settings_condition;
	ConstConfigItem _render_caps_condition;
	ConstConfigItem _shading_environment_condition;
	Vector<render_globals::SettingTest> _render_settings_items;
	Vector<render_globals::SettingTest> _render_caps_items;
	Vector<Item> _shading_environment_items;
	Vector<ModifierBase*> _pass_modifiers;
	Vector<ModifierBase*> _fail_modifiers;
};

// The list a branch chooses from: the first key when present, else the second.
ConstConfigItem child_list(const ConstConfigItem& node, const char* key, const char* fallback_key);

}  // namespace kelvaron::resource_generator
