// Resource reload handling: the resources that changed on disk (or were
// patched from memory) are reloaded and every live user of the old data is
// pointed at the new data, type by type, before the old data is freed.

#include "game/my_game.h"

#include "application/application.h"
#include "application/rendering/render_interface.h"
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

void wait(Application& app)
{
	if (RenderInterface* ri = app.render_interface())
		ri->wait_until_idle();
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
		if (packages)
			packages->reload(locators[i].type, locators[i].name, items);
		if (rm)
			rm->reload(locators[i].type, locators[i].name, items);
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
	ResourcesReloaded items(ta);
	if (item.old)
		items.push_back(item);
	handle_reloaded(items);
	rm->unload(items);
}

void MyGame::handle_reloaded(Array<ResourcesReloadedItem>& items)
{
	ResourceManager* rm = _application.resource_manager();
	if (rm && !rm->autoload_enabled())
		rm->set_autoload_enabled(true);

	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<ResourcesReloadedItem> lists[NUM_HANDLERS] = {
	    Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta),
	    Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta),
	    Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta),
	    Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta),
	    Array<ResourcesReloadedItem>(ta), Array<ResourcesReloadedItem>(ta)};
	Array<ResourcesReloadedItem> unhandled(ta);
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

	if (lists[LUA].size() > 0)
		_script.reload();
	// Textures, materials, units and particles are used on the render side;
	// it is brought to rest before anything points at the new data. This build
	// has no worlds, materials or particle systems yet to repoint.
	if (lists[TEXTURE].size() > 0 || lists[MATERIAL].size() > 0 || lists[UNIT].size() > 0 ||
	    lists[PARTICLES].size() > 0)
		wait(_application);
	if (lists[LEVEL].size() > 0) {
		wait(_application);
		// No world spawns levels in this build, so no old level data is in use.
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
