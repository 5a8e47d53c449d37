// Resource reload handling: the resources that changed on disk (or were
// patched from memory) are reloaded and every live user of the old data is
// pointed at the new data, type by type, before the old data is freed.

#include "game/my_game.h"

#include "application/application.h"
#include "application/level/level_resource.h"
#include "application/particle/particle_world.h"
#include "application/rendering/render_interface.h"
#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "application/rendering/shading_environment_data.h"
#include "application/world/unit_resource.h"
#include "application/world/world.h"
#include "application/zozazed/zozazed.h"
#include "engine/animation/animation_resource.h"
#include "engine/animation/animation_state_machine_resource.h"
#include "engine/material/material_editor.h"
#include "engine/material/material_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/texture.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/patched_resource_package.h"

namespace kelvaron {

namespace my_game_reload_internal {

const unsigned INVALID_VERSION = 0xFFFFFFFFu;

enum Handler {
	LUA,
	TEXTURE,
	MATERIAL,
	UNIT,
	FLOW,
	PARTICLES,
	SHADING_ENVIRONMENT,
	ZOZAZED_MASTER,
	ZOZAZED_BANK,
	ANIMATION,
	STATE_MACHINE,
	LEVEL,
	SHADER_LIBRARY_GROUP,
	RENDER_CONFIG,
	NUM_HANDLERS,
	NO_HANDLING_NEEDED,
	UNHANDLED,
};

// In the order the handlers run.
const char* const HANDLED_TYPES[NUM_HANDLERS] = {
    "lua",   "texture", "material", "unit",      "flow",  "particles",           "shading_environment",
    "zozazed_master", "zozazed_bank", "animation", "state_machine", "level", "shader_library_group", "render_config",
};

const char* const RECOGNISED_TYPES[] = {"strings", "shader_library", "baked_lighting", "shader"};

Handler handler_of(IdString64 type)
{
	for (unsigned i = 0; i < NUM_HANDLERS; ++i)
		if (type == IdString64(HANDLED_TYPES[i]))
			return static_cast<Handler>(i);
	for (const char* t : RECOGNISED_TYPES)
		if (type == IdString64(t))
			return NO_HANDLING_NEEDED;
	return UNHANDLED;
}

using Items = Array<ResourcesReloadedItem>;

// What the handlers reach: the render thread is brought to rest (wait) before
// render-side objects stop seeing old data, and each world is every world in
// the application's list, in order.
struct Reloading {
	Application& app;
	ResourceManager& rm;
	RenderInterface* ri;

	void wait()
	{
		if (ri)
			ri->wait_until_idle();
	}
	// The worlds' state so far goes to their render-side worlds.
	void update_worlds()
	{
		if (!ri)
			return;
		for (World* world : app.worlds())
			ri->update_world(*world, 0.0f, 0.0f);
	}
	// The data now loaded under the item's type and name; null when nothing is.
	template <class T>
	T* now(const ResourcesReloadedItem& item)
	{
		return static_cast<T*>(rm.get_raw(item.type, item.name));
	}
	// f(old, new, item) for each item whose resource is loaded.
	template <class T, class F>
	void each(const Items& items, F f)
	{
		for (const ResourcesReloadedItem& item : items)
			if (T* replacement = now<T>(item))
				f(static_cast<T*>(item.old), replacement, item);
	}
};

void reload_textures(Reloading& r, const Items& items)
{
	r.wait();
	MaterialEditor* editor = render_globals::material_editor();
	r.each<Texture>(items, [&](Texture* old, Texture* replacement, const ResourcesReloadedItem&) {
		if (editor)
			editor->reload_texture(old, replacement);
		if (r.ri)
			r.ri->global_resource_set().reload_resource(old, replacement);
	});
	r.update_worlds();
	r.wait();
}

void reload_materials(Reloading& r, const Items& items)
{
	r.wait();
	MaterialEditor* editor = render_globals::material_editor();
	r.each<MaterialManager>(items, [&](MaterialManager* old, MaterialManager* replacement, const ResourcesReloadedItem&) {
		if (editor)
			editor->reload_material_manager(old, replacement, r.rm);
		// Units keep the manager they were spawned with for later lookups.
		for (World* world : r.app.worlds())
			world->reload_material_manager(old, replacement);
	});
	r.update_worlds();
	r.wait();
}

void reload_units(Reloading& r, const Items& items)
{
	r.wait();
	r.each<UnitResource>(items, [&](UnitResource* old, UnitResource* replacement, const ResourcesReloadedItem& item) {
		for (World* world : r.app.worlds())
			world->reload_units(old, replacement);
		if (r.ri)
			r.ri->resource_generator_manager().reload_resource(item.type, item.name, old, replacement);
	});
	// The rebuilt units' old render objects, which draw the old meshes, go
	// before the old data does.
	r.update_worlds();
	r.wait();
}

void reload_flow(Reloading& r)
{
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<IdString64> units(ta);
	const IdString64 unit_type("unit");
	r.rm.loaded_resources(unit_type, units);
	for (const IdString64& name : units)
		if (void* unit = r.rm.get_raw(unit_type, name))
			unit_resource::reload_flow(nullptr, unit, r.rm);
	for (World* world : r.app.worlds())
		world->reload_flow();
}

void reload_particles(Reloading& r, const Items& items)
{
	r.wait();
	r.each<ParticleSystemResource>(
	    items, [&](ParticleSystemResource* old, ParticleSystemResource* replacement, const ResourcesReloadedItem& item) {
		    for (World* world : r.app.worlds()) {
			    world->particle_world()->reload(item.name, old, replacement);
			    if (r.ri)
				    r.ri->update_world(*world, 0.0f, 0.0f);
			    r.wait();
			    // The render side has taken the old effects down; this update
			    // plays them again from the new resource.
			    world->update(0.0f, 0.0f);
		    }
	    });
	r.wait();
}

// The world hooks that take the old and the new data.
template <class T>
void reload_in_worlds(Reloading& r, const Items& items, void (World::*hook)(T*, T*))
{
	r.each<T>(items, [&](T* old, T* replacement, const ResourcesReloadedItem&) {
		for (World* world : r.app.worlds())
			(world->*hook)(old, replacement);
	});
}

void reload_state_machines(Reloading& r, const Items& items)
{
	r.each<AnimationStateMachineResource>(
	    items, [&](AnimationStateMachineResource* old, AnimationStateMachineResource*, const ResourcesReloadedItem& item) {
		    for (World* world : r.app.worlds())
			    world->reload_state_machine(item.name, old);
	    });
}

}  // namespace my_game_reload_internal

using namespace my_game_reload_internal;

StringList MyGame::refresh(Allocator& a)
{
	StringList none = {0, nullptr};
	IExplodedDatabase* database = _application.resource_database();
	if (!database)
		return none;
	unsigned old_version = database->refresh_version();
	database->reload();
	unsigned new_version = database->refresh_version();
	if (old_version == INVALID_VERSION || new_version == INVALID_VERSION || old_version == new_version)
		return none;

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	StringList changed = get_resources_changed_between_versions(database->root(), old_version, new_version, a);
	Array<ResourceLocator> locators(ta);
	string_list_to_resource_locators(changed, locators);

	ResourceManager* rm = _application.resource_manager();
	ResourcePackages* packages = _application.resource_packages();
	if (rm)
		rm->set_autoload_enabled(true);
	ResourcesReloaded items(ta);
	for (unsigned i = 0; i < locators.size(); ++i) {
		{
			// The changed data comes from outside: what its loaders and lookups
			// report is an error line, and the old data stays in use.
			error_internal::ReturningReportsScope returning;
			if (packages)
				packages->reload(locators[i].type, locators[i].name, items);
			if (rm)
				rm->reload(locators[i].type, locators[i].name, items);
		}
		if (rm && rm->reload_refused(locators[i].type, locators[i].name))
			logging::error("Refresh", "Cannot refresh %s: its new data does not load, the old data stays in use",
			               changed.strings[i]);
	}
	if (items.size() > 0) {
		handle_reloaded(items);
		if (rm) {
			rm->patch_locks(items);
			rm->unload(items);
		}
		if (packages)
			packages->unload(items);
	}
	return changed;
}

void MyGame::patch_reload(const IdString64& type, const IdString64& name, void* data, unsigned int size)
{
	ResourceManager* rm = _application.resource_manager();
	if (!rm)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	ResourcesReloadedItem item;
	rm->patch_reload(type, name, data, size, item);
	if (rm->reload_refused(type, name))
		logging::error("Refresh",
		               "Cannot patch resource #ID[%016llx].#ID[%016llx]: its data does not load, the old data stays in use",
		               static_cast<unsigned long long>(name.id()), static_cast<unsigned long long>(type.id()));
	ResourcesReloaded items(ta);
	if (item.old)
		items.push_back(item);
	handle_reloaded(items);
	rm->patch_locks(items);
	rm->unload(items);
}

void MyGame::handle_reloaded(Array<ResourcesReloadedItem>& items)
{
	ResourceManager* rm = _application.resource_manager();
	if (!rm)
		return;
	if (!rm->autoload_enabled())
		rm->set_autoload_enabled(true);

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Items lists[NUM_HANDLERS] = {Items(ta), Items(ta), Items(ta), Items(ta), Items(ta), Items(ta), Items(ta),
	                             Items(ta), Items(ta), Items(ta), Items(ta), Items(ta), Items(ta), Items(ta)};
	Items unhandled(ta);
	for (unsigned i = 0; i < items.size(); ++i) {
		Handler h = handler_of(items[i].type);
		if (h < NUM_HANDLERS)
			lists[h].push_back(items[i]);
		else if (h == UNHANDLED)
			unhandled.push_back(items[i]);
	}

	auto keep_for_later = [&](const ResourcesReloadedItem& item) {
		for (unsigned i = 0; i < items.size(); ++i) {
			if (items[i] == item) {
				items.erase(items.begin() + i);
				break;
			}
		}
		_unload_later.push_back(item);
	};

	Reloading r{_application, *rm, _application.render_interface()};
	if (lists[LUA].size() > 0)
		_script.reload();
	if (lists[TEXTURE].size() > 0)
		reload_textures(r, lists[TEXTURE]);
	if (lists[MATERIAL].size() > 0)
		reload_materials(r, lists[MATERIAL]);
	if (lists[UNIT].size() > 0)
		reload_units(r, lists[UNIT]);
	if (lists[FLOW].size() > 0)
		reload_flow(r);
	if (lists[PARTICLES].size() > 0)
		reload_particles(r, lists[PARTICLES]);
	if (lists[SHADING_ENVIRONMENT].size() > 0)
		reload_in_worlds<ShadingEnvironmentData>(r, lists[SHADING_ENVIRONMENT], &World::reload_shading_environments);
	if (Zozazed* zozazed = _application.zozazed()) {
		for (const ResourcesReloadedItem& item : lists[ZOZAZED_MASTER])
			zozazed->reload_master(static_cast<zozazed::MasterResource*>(item.old),
			                       r.now<zozazed::MasterResource>(item));
		if (lists[ZOZAZED_BANK].size() > 0)
			zozazed->reload_banks();
	}
	if (lists[ANIMATION].size() > 0)
		reload_in_worlds<const AnimationResource>(r, lists[ANIMATION], &World::reload_animation);
	if (lists[STATE_MACHINE].size() > 0)
		reload_state_machines(r, lists[STATE_MACHINE]);
	if (lists[LEVEL].size() > 0) {
		r.wait();
		// Spawned levels go on with the data they were spawned from.
		for (const ResourcesReloadedItem& item : lists[LEVEL])
			for (World* world : _application.worlds())
				if (world->is_level_resource_used(*static_cast<const LevelResource*>(item.old))) {
					keep_for_later(item);
					break;
				}
	}
	if (RenderInterface* ri = _application.render_interface()) {
		for (const ResourcesReloadedItem& item : lists[SHADER_LIBRARY_GROUP])
			ri->reload(IdString64("shader_library_group"), item.name);
		for (const ResourcesReloadedItem& item : lists[RENDER_CONFIG])
			ri->reload(IdString64("render_config"), item.name);
	}

	for (unsigned i = 0; i < unhandled.size(); ++i) {
		const ResourcesReloadedItem& item = unhandled[i];
		logging::warning("Refresh",
		                 "Cannot refresh resource #ID[%016llx].#ID[%016llx], don't know how to refresh type "
		                 "'#ID[%016llx]'",
		                 item.name.id(), item.type.id(), item.type.id());
		keep_for_later(item);
	}
}

}  // namespace kelvaron
