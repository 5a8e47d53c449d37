// The render configuration's set-up on the render interface: settings and
// caps (with their run-time changes on the render thread), shader pass flags,
// global resources, layer configurations and viewport templates, and the
// renderer's console command.

#include "application/rendering/render_interface.h"

#include "application/application.h"
#include "application/rendering/resource_generator/resource_generator_manager.h"
#include "application/rendering/shader_library.h"
#include "application/world/render_world.h"
#include "engine/renderer/device/render_device.h"
#include "engine/renderer/layer_manager.h"
#include "engine/renderer/render_globals.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/render_resource_context.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/shader_pass_flags.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/error.h"
#include "foundation/error/log.h"
#include "foundation/profiler/profile.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/resource/patched_resource_package.h"
#include "foundation/resource/resource_manager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvaron {

namespace render_interface_setup_internal {

const char* const CAPS_KEY = "ps4_caps";

// Any block other than CAPS means the settings. The result is null while the table has not been
// created, so callers check it.
RenderSettings* table(uint32_t block)
{
	return block == RenderInterface::CAPS ? render_globals::render_caps() : render_globals::render_settings();
}

const char* table_name(uint32_t block) { return block == RenderInterface::CAPS ? "RenderCaps" : "RenderSettings"; }

// Text the render thread reads as a number: all of it, and a float it can hold.
bool finite_number_text(const char* text)
{
	// "0.5" and "0.5  " pass. "12px" fails because text is left over, "" because nothing was
	// parsed, and "nan" because it is not finite.
	char* end = nullptr;
	const double d = strtod(text, &end);
	while (end && *end == ' ')
		++end;
	// Tested after the cast to float, the type the variable stores: "1e39" is a finite double but
	// becomes infinite as a float, so it is refused.
	return end != text && end && *end == 0 && std::isfinite(static_cast<float>(d));
}

// A user setting that is missing (nil) gets the renderer section's value, or the default.
void default_value(DynamicConfigValue& user, const char* key, const ConstConfigItem& renderer, bool is_float,
                   float float_default, int int_default)
{
	DynamicConfigValue& v = user[key];
	if (!v.is_nil())
		return;
	// The type of the right-hand default selects the kind of number that is stored, hence the two
	// branches instead of one shared default.
	if (is_float)
		v = renderer[key] || float_default;
	else
		v = renderer[key] || int_default;
}

void default_bool(DynamicConfigValue& user, const char* key, const ConstConfigItem& renderer)
{
	DynamicConfigValue& v = user[key];
	if (v.is_nil())
		v = renderer[key] || false;
}

}  // namespace render_interface_setup_internal

using namespace render_interface_setup_internal;

// Gives an empty item before the first setup and after shutdown, so lookups on it need no check
// for a null configuration.
ConstConfigItem RenderInterface::settings() const
{
	return _settings ? ConstConfigItem(*_settings) : ConstConfigItem();
}

// Applies a render configuration in full, or, with SETUP_REFRESH_SETTINGS, just what depends on
// the settings: caps, shader pass flags and viewport templates then stay as they are. Values are
// layered, and later ones win: the configuration, the application's settings file, then the user's
// settings. It blocks on the render thread several times, so it is meant for loading and reloading
// rather than for each frame.
void RenderInterface::setup(IdString64 name, SetupShaderAction action)
{
	Profile p("RenderInterface::setup");
	// The render thread may still be reading the old configuration and its tables, so it has to
	// drain its messages before they are replaced.
	wait_until_idle();
	_settings = static_cast<const ConstConfigRoot*>(_resource_manager.get_void_ptr(IdString64("render_config"), name));
	_settings_resource = name;
	const ConstConfigItem config = settings();
	// A configuration without settings has none (and readers their defaults).
	if (config["render_settings"].is_object())
		render_globals::initialize_render_settings(config["render_settings"]);
	else if (RenderSettings* render_settings = render_globals::render_settings())
		render_settings->clear();

	const ConstConfigItem file = _application.settings();
	const ConstConfigItem file_settings = file["render_settings"];
	if (file_settings.is_object()) {
		// Each override travels as a message and is applied on the render thread. It can change an
		// existing variable but not add one: an unknown name is logged there and dropped.
		for (int i = 0, n = file_settings.n_items(); i < n; ++i) {
			const char* key = nullptr;
			ConstConfigItem item = file_settings.item(i, &key);
			set_config_variable(SETTINGS, key, item);
		}
	}

	DynamicConfigValue* user = _application.user_settings();
	if (user) {
		initialize_default_user_settings(*user);
		// The settings file's values reach the table on the render thread first;
		// the user's then win over them.
		wait_until_idle();
		DynamicConfigValue& user_render_settings = (*user)["render_settings"];
		RenderSettings* render_settings = render_globals::render_settings();
		if (user_render_settings.is_object() && render_settings) {
			// Written straight into the table, which is possible because the render thread is idle
			// after the wait above. Names the table does not know are passed over silently.
			for (auto it = user_render_settings.begin(); it != user_render_settings.end(); ++it)
				if (RenderSettings::Variable* v = render_settings->find(IdString32(it.key())))
					*v = it.value();
		}
	}

	KV_ASSERT_TEXT(!config[CAPS_KEY].is_nil(), "!settings()[caps_key].is_nil()",
	               "Render configuration does not contain the required section '%s'.", CAPS_KEY);
	if (action != SETUP_REFRESH_SETTINGS) {
		render_globals::initialize_render_caps(config[CAPS_KEY]);
		// The device's own caps: the console device adds none.
		const ConstConfigItem file_caps = file[CAPS_KEY];
		if (file_caps.is_object()) {
			for (int i = 0, n = file_caps.n_items(); i < n; ++i) {
				const char* key = nullptr;
				ConstConfigItem item = file_caps.item(i, &key);
				set_config_variable(CAPS, key, item);
			}
		}
		// The "development" cap comes after the settings file's caps. Adding
		// it re-sorts the table, which the render thread reads while it
		// applies them: they are applied first, and an override of it in the
		// file finds no such cap.
		wait_until_idle();
		if (RenderSettings* caps = render_globals::render_caps())
			caps->set("development", true);
	}
	// Without user settings this is the first wait after the settings file's overrides were
	// posted. Everything below can count on both tables being final.
	wait_until_idle();

	if (action != SETUP_REFRESH_SETTINGS && render_globals::shader_pass_flags())
		render_globals::shader_pass_flags()->load(config["shader_pass_flags"]);

	// Two contexts are filled side by side: one takes the release of old resources, the other the
	// creation of new ones. Both are sent at the end, releases first, so the old resources are
	// given up before their replacements are made.
	RenderResourceContext* releases = new_resource_context();
	RenderResourceContext* creations = new_resource_context();
	// The releases are recorded while the set still holds its resources; unload then empties it.
	_global_resource_set->dealloc_resources(releases);
	_global_resource_set->unload();
	if (config["global_resources"].is_array())
		_global_resource_set->load(config["global_resources"], &_resource_manager, creations, nullptr);

	if (config["layer_configs"].is_object())
		_layer_manager->load(config["layer_configs"]);
	else
		_layer_manager->unload();
	// Needed whichever branch ran: internal_run_resource_generator looks this layer configuration
	// up by name, and the lookup tables below already depend on it.
	setup_drovik_debug_layer_config();

	const ConstConfigItem groups = config["shader_libraries"];
	if (groups.is_array()) {
		for (int i = 0, n = groups.size(); i < n; ++i) {
			if (!groups[i].is_string())
				continue;
			const IdString64 group(groups[i].to_string());
			// The same group list serves all three actions: a first load, a reload that goes
			// through the resource packages, or a refresh that keeps the libraries and passes them
			// the new caps and settings.
			switch (action) {
			case SETUP_LOAD_SHADERS: _shader_library_loader->load_group(group, *_layer_manager); break;
			case SETUP_RELOAD_SHADERS: reload_shader_library_group(group); break;
			case SETUP_REFRESH_SETTINGS: _shader_library_loader->refresh_caps_and_settings(group); break;
			default: break;
			}
		}
	}
	if (action == SETUP_REFRESH_SETTINGS) {
		// Worlds are changed from this thread below, so the render thread must not be rendering
		// them.
		wait_until_idle();
		CriticalSectionHolder hold(_worlds_cs);
		for (WorldEntry& entry : _worlds)
			entry.render_world->refresh_shader_templates(*_shader_manager);
	}

	// A configuration without generators has none.
	const ConstConfigItem generators = config["resource_generators"];
	// The unload records into releases and the load into creations, which is why both contexts
	// have to stay open until after this step.
	if (generators.is_nil())
		_resource_generator_manager->unload(releases, &_resource_manager, device());
	else
		_resource_generator_manager->load(generators, creations, *this);

	// Templates are replaced as a whole. Unloading first keeps a reload from appending a second
	// entry with the same name.
	if (action != SETUP_REFRESH_SETTINGS) {
		unload_viewport_templates();
		load_viewport_templates(config["viewports"]);
	}

	wait_until_idle();
	dispatch(*releases);
	// Waits until the render thread has finished reading the context. Both contexts come from this
	// function, so both have to be released here.
	release_resource_context(*releases);
	dispatch(*creations);
	release_resource_context(*creations);
	wait_until_idle();

	// These generators run through the global resource set, so they come after the creations have
	// reached the device. The final wait makes sure the tables have been generated before setup
	// returns.
	const ConstConfigItem lookup_tables = config["lookup_tables"];
	if (lookup_tables.is_array()) {
		for (int i = 0, n = lookup_tables.size(); i < n; ++i)
			if (lookup_tables[i].is_string())
				run_resource_generator(lookup_tables[i].to_string());
		wait_until_idle();
	}
}

// Undoes setup: GPU resources first, through a context the render thread executes, then the
// templates and shader libraries. After it, settings() is empty and a new setup may follow.
void RenderInterface::shutdown()
{
	wait_until_idle();
	RenderResourceContext* context = new_resource_context();
	_resource_generator_manager->unload(context, &_resource_manager, device());
	_global_resource_set->dealloc_resources(context);
	_global_resource_set->unload();
	dispatch(*context);
	release_resource_context(*context);
	unload_viewport_templates();
	// The group list lives in the configuration, so it has to be read before _settings is cleared
	// below.
	const ConstConfigItem groups = settings()["shader_libraries"];
	if (groups.is_array())
		for (int i = 0, n = groups.size(); i < n; ++i)
			if (groups[i].is_string())
				_shader_library_loader->unload(IdString64(groups[i].to_string()));
	_settings = nullptr;
	_settings_resource = IdString64();
}

// --- reloads from the developer tools ----------------------------------------------

namespace render_interface_setup_internal {

const IdString64 SHADER_GROUP_RESOURCE("shader_library_group");
const IdString64 SHADER_LIBRARY_RESOURCE("shader_library");
const IdString64 RENDER_CONFIG_RESOURCE("render_config");

}  // namespace render_interface_setup_internal

// Entry point for the reload commands. It accepts shader library groups and render configurations;
// other types have no effect beyond the wait. An empty name stands for all shader groups, and is
// therefore exempt from the check that the resource is loaded.
void RenderInterface::reload(IdString64 type, IdString64 name)
{
	_resource_manager.set_autoload_enabled(true);
	wait_until_idle();
	// The name comes from the console or the tools: one that names nothing is
	// reported instead of failing the resource manager's assertion.
	const bool all_groups = type == SHADER_GROUP_RESOURCE && name == IdString64();
	if ((type == SHADER_GROUP_RESOURCE || type == RENDER_CONFIG_RESOURCE) && !all_groups && !_resource_manager.can_get(type, name)) {
		logging::error("RenderInterface", "Cannot reload %s %s: it is not loaded", type.to_string(), name.to_string());
		return;
	}
	if (type == SHADER_GROUP_RESOURCE) {
		if (name == IdString64())
			reload_all_shader_library_groups();
		else
			reload_shader_library_group(name);
	} else if (type == RENDER_CONFIG_RESOURCE) {
		ResourcePackages* packages = _application.resource_packages();
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		Array<ResourcesReloadedItem> items(ta);
		if (packages)
			packages->reload(RENDER_CONFIG_RESOURCE, name, items);
		// Until setup has fetched the configuration again, _settings still holds the pointer from
		// before the reload. That is why the collected items are unloaded after it and not before.
		setup(name, SETUP_RELOAD_SHADERS);
		if (packages)
			packages->unload(items);
	}
}

// Reloads a group and the libraries it lists, then has the loader build it again. Without resource
// packages just the last step happens, on the data already in memory.
void RenderInterface::reload_shader_library_group(IdString64 group)
{
	ResourcePackages* packages = _application.resource_packages();
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<ResourcesReloadedItem> items(ta);
	if (packages) {
		packages->reload(SHADER_GROUP_RESOURCE, group, items);
		// Looked up after the group's own reload, so that the library list comes from the new
		// group and includes libraries that were just added to it.
		if (auto* g = static_cast<ShaderLibraryGroup*>(_resource_manager.get_void_ptr(SHADER_GROUP_RESOURCE, group)))
			for (const IdString64& library : g->shader_libraries())
				packages->reload(SHADER_LIBRARY_RESOURCE, library, items);
	}
	_shader_library_loader->load_group(group, *_layer_manager);
	if (packages)
		packages->unload(items);
}

void RenderInterface::reload_all_shader_library_groups()
{
	ResourcePackages* packages = _application.resource_packages();
	if (!packages)
		return;
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	Array<ResourcesReloadedItem> items(ta);
	// The empty name asks for every loaded group, and items receives what was reloaded.
	packages->reload(SHADER_GROUP_RESOURCE, IdString64(), items);
	// Library items appended below are not groups: only the groups reloaded
	// first are visited.
	const unsigned n = items.size();
	for (unsigned i = 0; i < n; ++i) {
		// Taken by value: the reloads below append to items, which may move its storage and would
		// leave a reference dangling.
		const IdString64 group = items[i].name;
		if (auto* g = static_cast<ShaderLibraryGroup*>(_resource_manager.get_void_ptr(SHADER_GROUP_RESOURCE, group)))
			for (const IdString64& library : g->shader_libraries())
				packages->reload(SHADER_LIBRARY_RESOURCE, library, items);
		_shader_library_loader->load_group(group, *_layer_manager);
	}
	// One unload for the whole batch, after each group has been loaded again.
	packages->unload(items);
}

// Neither argument is read: setup takes the user settings from the application itself.
void RenderInterface::apply_user_settings(uint32_t, DynamicConfigValue&)
{
	wait_until_idle();
	// The configuration the application runs with: the settings may name it
	// in the platform's section, over the one of the root.
	const char* name = render_config_resource();
	// If the application names no configuration, the one from the last setup is refreshed.
	setup(name ? IdString64(name) : _settings_resource, SETUP_REFRESH_SETTINGS);
	wait_until_idle();
}

// Fills the gaps in the user settings and leaves existing values alone, so repeated calls change
// nothing more. It has to run before setup copies the user's render settings into the table.
void RenderInterface::initialize_default_user_settings(DynamicConfigValue& user)
{
	const ConstConfigItem renderer = _application.settings()["ps4"]["renderer"];
	// This is the one float here, with -1 as its default; the two after it are integers that
	// default to 0.
	default_value(user, "aspect_ratio", renderer, true, -1.0f, 0);
	default_value(user, "adapter_index", renderer, false, 0.0f, 0);
	default_value(user, "fullscreen_output", renderer, false, 0.0f, 0);
	default_bool(user, "fullscreen", renderer);
	// A value of another kind (a script may set any) is rebuilt on the user
	// settings' allocator: a scalar keeps none of its own.
	Allocator* allocator = user.allocator();
	if (!user["screen_resolution"].is_array() && allocator) {
		DynamicConfigValue& resolution = user["screen_resolution"];
		resolution.set_nil(*allocator);
		resolution.set_empty_array();
		uint32_t width = 0, height = 0;
		default_resolution(&width, &height);
		const ConstConfigItem configured = renderer["screen_resolution"];
		// Each component falls back on its own. With no resolution in the renderer section the
		// result is [1280, 720]; with [1920, 1080] there, those two are taken.
		resolution.push() = configured[0] || static_cast<int>(width);
		resolution.push() = configured[1] || static_cast<int>(height);
	}
	default_bool(user, "borderless_fullscreen", renderer);
	default_bool(user, "vsync", renderer);
	DynamicConfigValue& render_settings = user["render_settings"];
	if (!render_settings.is_object() && allocator) {
		render_settings.set_nil(*allocator);
		render_settings.set_empty_object();
	}
	// Still not an object when there was no allocator to rebuild it on. The keyed writes below
	// need one, so the render settings are then left as they were.
	if (!render_settings.is_object())
		return;
	// A missing user setting starts from the value in force: the settings
	// file's override when it has one, else the configuration's. Taking the
	// configuration's alone would put it back over the settings file's when the
	// user settings are applied.
	const ConstConfigItem defaults = settings()["render_settings"];
	const ConstConfigItem overrides = _application.settings()["render_settings"];
	if (defaults.is_object()) {
		// Walks the configuration's keys, so a name found just in the settings file is not copied.
		// For a key that is 1 in the configuration and 2 in the file, a missing user value becomes
		// 2; a user value of 3 stays 3.
		for (int i = 0, n = defaults.n_items(); i < n; ++i) {
			const char* key = nullptr;
			ConstConfigItem item = defaults.item(i, &key);
			const ConstConfigItem file_value = overrides[key];
			if (render_settings[key].is_nil())
				render_globals::copy_config(render_settings[key], file_value.is_nil() ? item : file_value);
		}
	}
}

void RenderInterface::default_resolution(uint32_t* width, uint32_t* height)
{
	*width = 1280;
	*height = 720;
}

// --- run-time changes of settings and caps ----------------------------------------

void RenderInterface::post_config_variable(ConfigBlock block, const char* name, const char* value,
                                           const ConstConfigItem* item)
{
	// Name and value are copied to the heap because the caller's strings may be gone when the
	// render thread gets to them. Ownership moves with the message: internal_set_config_variable
	// deletes the copies. The two callers each pass one form of the value, text or item, and null
	// for the other.
	SetConfigVariable msg{};
	msg.variable = _allocator.make_new<DynamicString>(_allocator, name);
	msg.v = value ? _allocator.make_new<DynamicString>(_allocator, value) : nullptr;
	msg.cci = item ? _allocator.make_new<ConstConfigItem>(*item) : nullptr;
	msg.block = block;
	post_message(UPDATE_CONFIG, &msg);
}

void RenderInterface::set_config_variable(ConfigBlock block, const char* name, const ConstConfigItem& value)
{
	post_config_variable(block, name, nullptr, &value);
}

void RenderInterface::set_config_variable(ConfigBlock block, const char* name, const char* value)
{
	post_config_variable(block, name, value, nullptr);
}

// Waits first, so the result reflects all changes posted so far. The pointer leads into the live
// table: use it right away, before another change is posted or the table is set up again. Null
// means an unknown name or no table.
render_settings::Variable* RenderInterface::config_variable(ConfigBlock block, const char* name)
{
	wait_until_idle();
	RenderSettings* t = table(block);
	return t ? t->find(IdString32(name)) : nullptr;
}

// Render thread half of set_config_variable. An unknown name is logged and changes nothing, so a
// mistyped override does no harm beyond the message.
void RenderInterface::internal_set_config_variable(const SetConfigVariable& msg)
{
	RenderSettings* t = table(msg.block);
	RenderSettings::Variable* v = t ? t->find(IdString32(msg.variable->c_str())) : nullptr;
	if (!v) {
		logging::error("RenderInterface", "Could not find variable: %s in %s", msg.variable->c_str(),
		               table_name(msg.block));
	} else if (msg.cci) {
		// For an item its own type picks the assignment, not the variable's. For text, below, it
		// is the other way round, since text alone does not tell what it should be.
		const ConstConfigItem& item = *msg.cci;
		if (item.is_bool())
			*v = item.to_bool();
		else if (item.is_number())
			*v = item || 0.0f;
		else if (item.is_string())
			*v = item.to_string();
		else
			KV_ERROR("Bad type for RenderInterface config variable: %i", static_cast<int>(item.type()));
	} else if (msg.v) {
		// For a bool just the exact word "true" switches it on: "True" and "1" both give false.
		// For a number, text that does not start with one gives 0, which is why command checks the
		// text before posting it.
		const char* text = msg.v->c_str();
		if (v->is_bool())
			*v = strcmp(text, "true") == 0;
		else if (v->is_number())
			*v = static_cast<float>(strtod(text, nullptr));
		else if (v->is_string())
			*v = text;
		else
			KV_ERROR("Bad type for RenderInterface config variable: %i", static_cast<int>(v->type()));
	}
	// Reached from every branch, the unknown name included, so the copies made by
	// post_config_variable are freed exactly once.
	_allocator.make_delete(msg.variable);
	_allocator.make_delete(msg.v);
	_allocator.make_delete(msg.cci);
}

// --- resource generators ---------------------------------------------------------

void RenderInterface::run_resource_generator(const char* name)
{
	// Just the hashed id is sent, so the name need not outlive the call.
	RunResourceGeneratorMsg msg{IdString32(name).id()};
	post_message(RUN_RESOURCE_GENERATOR, &msg);
}

// A run outside any world: no camera, world, environment or registry.
void RenderInterface::internal_run_resource_generator(const RunResourceGeneratorMsg& msg)
{
	// Runs on the render thread and therefore talks to the device directly. The generator fills
	// output with render contexts that this function then owns.
	const IdString32 name(msg.resource_generator);
	Vector<RenderContext*> output(_allocator);
	ResourceGeneratorIO io;
	io.device = device();
	io.output = &output;
	io.resource_set = _global_resource_set;
	io.layer_config = &_layer_manager->layer_config(IdString32("drovik_debug"));
	io.shader_manager = _shader_manager;
	// The 64-bit one matters: a plain int would overflow if the start bit were 31 or higher.
	_resource_generator_manager->render(name, uint64_t(1) << resource_generator::MODIFIER_START_BIT, io);
	if (output.empty())
		return;
	// Dispatched as one batch and released afterwards, as the device must have consumed a context
	// before it goes back.
	device()->dispatch(output.size(), output.begin());
	for (RenderContext* rc : output)
		device()->release_context(rc);
}

// --- layers and viewport templates ------------------------------------------------

void RenderInterface::setup_drovik_debug_layer_config()
{
	LayerConfiguration config(_allocator);
	// Value-initialised, so the layer names no depth target. capture_depth_target passes over such
	// a layer, and a view with this layer alone yields no depth.
	Layer layer{};
	layer.profiling_scope = "drovik_debug";
	layer.name = IdString32("transparent");
	layer.depth_sort = render_sorting::BACK_FRONT;
	// The cast comes before the shift, since shifting a 32-bit one by 55 is undefined.
	layer.sort_key = render_sorting::SortKey(1) << 55;
	layer.render_targets[0] = IdString32("back_buffer");
	config.layers.push_back(layer);
	_layer_manager->add_layer_config(IdString32("drovik_debug"), config);
}

void RenderInterface::load_viewport_templates(const ConstConfigItem& viewports)
{
	// A section that is missing or not an object counts as zero entries; the debug template below
	// is added all the same.
	for (int i = 0, n = viewports.is_object() ? viewports.n_items() : 0; i < n; ++i) {
		const char* key = nullptr;
		ConstConfigItem item = viewports.item(i, &key);
		ViewportTemplate* t = _allocator.make_new<ViewportTemplate>(_allocator);
		t->load(item, nullptr, nullptr);
		_viewport_templates.push_back(NamedViewportTemplate{IdString32(key), t});
	}
	// Built from data in code rather than from the configuration, so it is there whatever the
	// configuration contains.
	ViewportTemplate* t = _allocator.make_new<ViewportTemplate>(_allocator, render_interface_worlds::debug_viewport_data());
	_viewport_templates.push_back(NamedViewportTemplate{IdString32("drovik_debug"), t});
}

void RenderInterface::unload_viewport_templates()
{
	for (NamedViewportTemplate& t : _viewport_templates) {
		t.viewport_template->unload();
		// Uses the allocator that load_viewport_templates created the template with. Pointers to
		// templates held elsewhere are invalid from here on.
		_allocator.make_delete(t.viewport_template);
	}
	_viewport_templates.resize(0);
}

// --- the console command ----------------------------------------------------------

RenderInterface::DebugDraw RenderInterface::debug_draw() const
{
	// Returned as a copy, so the caller sees the switches as they are now and not later changes.
	DebugDraw d;
	d.lights = render_globals::debug_draw_lights();
	d.culling = render_globals::debug_draw_culling();
	d.occluders = render_globals::debug_draw_occluders();
	d.occludees = render_globals::debug_draw_occludees();
	return d;
}

// Handles one console command of up to three words and returns whether it recognised the first.
// True does not mean success: a bad value or an unknown variable is logged and still counts as
// handled.
bool RenderInterface::command(const char* a, const char* b, const char* c)
{
	if (strcmp(a, "set") == 0) {
		// Any word other than "true" switches the flag off. An unknown flag name changes nothing.
		const bool on = strcmp(c, "true") == 0;
		if (strcmp(b, "debug_draw_lights") == 0)
			render_globals::set_debug_draw_lights(on);
		else if (strcmp(b, "debug_draw_culling") == 0)
			render_globals::set_debug_draw_culling(on);
		else if (strcmp(b, "debug_draw_occluders") == 0)
			render_globals::set_debug_draw_occluders(on);
		else if (strcmp(b, "debug_draw_occludees") == 0)
			render_globals::set_debug_draw_occludees(on);
		return true;
	}
	const bool caps = strcmp(a, "caps") == 0;
	if (caps || strcmp(a, "settings") == 0) {
		const ConfigBlock block = caps ? CAPS : SETTINGS;
		// A number variable would take what strtod makes of any text: nothing,
		// or a value no shader constant should get.
		const RenderSettings::Variable* v = config_variable(block, b);
		// Checked here because the render thread converts without checking: "abc" would silently
		// become 0. An unknown variable passes this test and is reported on the render thread.
		if (v && v->is_number() && !finite_number_text(c)) {
			logging::error("RenderInterface", "Variable %s in %s takes a finite number, not \"%s\"", b, table_name(block),
			               c);
			return true;
		}
		set_config_variable(block, b, c);
		return true;
	}
	if (strcmp(a, "reload_shader_lib") == 0) {
		// Without a name, all loaded shader groups are reloaded. The configuration command below
		// has no such shortcut: its name has to be that of a loaded configuration.
		reload(SHADER_GROUP_RESOURCE, b && *b ? IdString64(b) : IdString64());
		return true;
	}
	if (strcmp(a, "reload_config") == 0) {
		reload(RENDER_CONFIG_RESOURCE, IdString64(b ? b : ""));
		return true;
	}
	return false;
}

}  // namespace kelvaron
