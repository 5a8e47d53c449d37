/*
 * Owns the renderer's process-wide objects and translates between renderers, profiles, platforms
 * and their names. init creates the objects and shutdown deletes them; in between, the accessors
 * hand out the plain pointers. The translation functions work on constant tables and need no init.
 * The last part copies configuration values and tests conditions against a RenderSettings:
 * evaluate_settings turns each entry into a SettingTest and compares it with the setting of that
 * name.
 */
#include "engine/renderer/render_globals.h"

#include "engine/material/material_editor.h"
#include "engine/renderer/render_settings.h"
#include "engine/renderer/resources/texture.h"
#include "engine/renderer/shader_pass_flags.h"
#include "foundation/collection/sort_map.h"
#include "foundation/config/const_config.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/os/command_line.h"
#include "foundation/resource/resource_manager.h"

#include <cmath>
#include <cstring>

namespace kelvaron::render_globals {

using DefaultShaderLookup = SortMap<IdString32, IdString32>;

namespace render_globals_internal {

// All of these are null before init and after shutdown, and the plain accessors return them
// unchecked, so code that may run outside that span has to test for null.
ShaderPassFlags* _shader_pass_flags = nullptr;
DebugSettings* _debug_settings = nullptr;
RenderSettings* _render_caps = nullptr;
RenderSettings* _render_settings = nullptr;
DefaultShaderLookup* _default_shaders = nullptr;
Profiles* _supported_profiles = nullptr;
MaterialEditor* _material_editor = nullptr;

// This table and the renderer and profile tables after it are indexed by enumerator value, so
// their order must follow the enums. A new enumerator needs an entry at the same position in each
// table of its kind.
const char* const RENDERER_NAMES[NUM_RENDERERS] = {"D3D11", "GL", "XONE", "GNM"};
const char* const RENDERER_MACROS[NUM_RENDERERS] = {"RENDERER_D3D11", "RENDERER_GL", "RENDERER_XONE",
                                                    "RENDERER_GNM"};
// What parse_renderer accepts: the Xbox One back end is named "XONE" but parsed as "XB1".
const char* const RENDERER_PARSE_NAMES[NUM_RENDERERS] = {"D3D11", "GL", "XB1", "GNM"};
const char* const PROFILE_NAMES[NUM_PROFILES] = {"D3D_SM_3_0", "D3D_SM_4_0", "D3D_SM_5_0", "GL_2_0",
                                                 "GL_3_0",     "GL_4_2",     "GLES_3_0",   "GLES_2_0"};
const char* const PROFILE_MACROS[NUM_PROFILES] = {
    "PROFILE_D3D_SM_3_0", "PROFILE_D3D_SM_4_0", "PROFILE_D3D_SM_5_0", "PROFILE_GL_2_0",
    "PROFILE_GL_3_0",     "PROFILE_GL_4_2",     "PROFILE_GLES_3_0",   "PROFILE_GLES_2_0"};

// Ties a platform name to the renderer it uses by default and to its macro.
struct PlatformEntry {
	const char* name;
	Renderer renderer;
	const char* macro;
};
const PlatformEntry PLATFORMS[] = {
    {"win32", RENDERER_D3D11, "PLATFORM_WIN32"}, {"android", RENDERER_GL, "PLATFORM_ANDROID"},
    {"ios", RENDERER_GL, "PLATFORM_IOS"},         {"macosx", RENDERER_GL, "PLATFORM_MACOSX"},
    {"ps4", RENDERER_GNM, "PLATFORM_PS4"},        {"xb1", RENDERER_D3D11, "PLATFORM_XB1"},
};

const PlatformEntry* find_platform(const char* name)
{
	for (const PlatformEntry& p : PLATFORMS)
		if (strcmp(p.name, name) == 0)
			return &p;
	return nullptr;
}

// The cast to unsigned lets one comparison catch negative values as well: -1 becomes a huge number
// and fails. Callers must not index a table when this returns false.
bool valid_renderer(Renderer r, const char* message)
{
	const bool ok = static_cast<unsigned>(r) < NUM_RENDERERS;
	KV_ASSERT_TEXT(ok, "renderer < NUM_RENDERERS", "%s %d.", message, static_cast<int>(r));
	return ok;
}

bool valid_profile(Profile p)
{
	const bool ok = static_cast<unsigned>(p) < NUM_PROFILES;
	KV_ASSERT_TEXT(ok, "profile < NUM_PROFILES", "Unknown render profile %d.", static_cast<int>(p));
	return ok;
}

// Without init, reads and writes go to a single static fallback after the report, so callers
// always get a usable reference. A switch set there is not carried over into the object that init
// creates.
DebugSettings& debug_settings()
{
	KV_ASSERT(_debug_settings, "The render globals are used before render_globals::init.");
	static DebugSettings before_init;
	return _debug_settings ? *_debug_settings : before_init;
}

}  // namespace render_globals_internal

using namespace render_globals_internal;

// The drawing aids start switched off and the two asserts on missing resources start switched on.
DebugSettings::DebugSettings()
    : debug_draw_lights(false), debug_draw_culling(false), debug_draw_occluders(false), debug_draw_occludees(false),
      debug_draw_shadow_cascades(false), assert_on_missing_shader(true), assert_on_missing_material(true)
{
}

// Must run before the settings are parsed or a default shader is set, since both dereference these
// pointers. A second call without a shutdown between would overwrite the pointers and lose the
// first objects.
void init()
{
	Allocator& a = memory_globals::application_static_allocator();
	_shader_pass_flags = a.make_new<ShaderPassFlags>(a);
	_debug_settings = a.make_new<DebugSettings>();
	_render_caps = a.make_new<RenderSettings>(a);
	_render_settings = a.make_new<RenderSettings>(a);
	_default_shaders = a.make_new<DefaultShaderLookup>(a);
	_supported_profiles = a.make_new<Profiles>(a);
	// The editor is given the debug allocator to work with, but the object itself comes from the
	// application allocator, which is why shutdown can return everything to that one.
	_material_editor = a.make_new<MaterialEditor>(memory_globals::debug_allocator());
}

void shutdown()
{
	Allocator& a = memory_globals::application_static_allocator();
	a.make_delete(_shader_pass_flags);
	a.make_delete(_debug_settings);
	a.make_delete(_render_settings);
	a.make_delete(_render_caps);
	a.make_delete(_default_shaders);
	a.make_delete(_material_editor);
	a.make_delete(_supported_profiles);
	// With the pointers cleared, the accessors return null instead of dangling pointers, and
	// default_shader goes back to answering with the empty id.
	_material_editor = nullptr;
	_shader_pass_flags = nullptr;
	_debug_settings = nullptr;
	_render_settings = nullptr;
	_render_caps = nullptr;
	_default_shaders = nullptr;
	_supported_profiles = nullptr;
}

// Both parse functions write into objects made by init, so init has to come first.
void initialize_render_settings(const ConstConfigItem& settings) { render_settings::parse(*_render_settings, settings); }
void initialize_render_caps(const ConstConfigItem& caps) { render_settings::parse(*_render_caps, caps); }

ShaderPassFlags* shader_pass_flags() { return _shader_pass_flags; }
RenderSettings* render_settings() { return _render_settings; }
RenderSettings* render_caps() { return _render_caps; }
Profiles* supported_profiles() { return _supported_profiles; }
MaterialEditor* material_editor() { return _material_editor; }
const char* platform() { return platform_name(); }

void set_debug_draw_lights(bool on) { debug_settings().debug_draw_lights = on; }
void set_debug_draw_culling(bool on) { debug_settings().debug_draw_culling = on; }
void set_debug_draw_occluders(bool on) { debug_settings().debug_draw_occluders = on; }
void set_debug_draw_occludees(bool on) { debug_settings().debug_draw_occludees = on; }
void set_assert_on_missing_shader(bool on) { debug_settings().assert_on_missing_shader = on; }
void set_assert_on_missing_material(bool on) { debug_settings().assert_on_missing_material = on; }
bool debug_draw_lights() { return debug_settings().debug_draw_lights; }
bool debug_draw_culling() { return debug_settings().debug_draw_culling; }
bool debug_draw_occluders() { return debug_settings().debug_draw_occluders; }
bool debug_draw_occludees() { return debug_settings().debug_draw_occludees; }
bool assert_on_missing_shader() { return debug_settings().assert_on_missing_shader; }
bool assert_on_missing_material() { return debug_settings().assert_on_missing_material; }

// Needs init to have run. Setting a name again replaces its shader.
void set_default_shader(IdString32 name, IdString32 shader)
{
	DefaultShaderLookup& lookup = *_default_shaders;
	DefaultShaderLookup::value_type* it = lookup.find(name);
	if (it != lookup.end()) {
		it->second = shader;
		return;
	}
	lookup.insert(name, shader);
	// Only an insertion can disturb the key order; the replacement above leaves the keys alone and
	// needs no sort.
	lookup.sort();
}

// The empty id stands both for an unknown name and for a lookup that does not exist yet, so
// callers cannot tell the two apart.
IdString32 default_shader(IdString32 name)
{
	if (!_default_shaders)
		return IdString32();
	return _default_shaders->get(name, IdString32());
}

Texture* texture(IdString64 name, ResourceManager& rm)
{
	// The type id is built once, on the first call. The cast below relies on resources of the type
	// "texture" being Texture objects.
	static const IdString64 TEXTURE_TYPE("texture");
	return static_cast<Texture*>(rm.get_void_ptr(TEXTURE_TYPE, name));
}

const char* to_string(Renderer r)
{
	const bool ok = static_cast<unsigned>(r) < NUM_RENDERERS;
	KV_ASSERT_TEXT(ok, "renderer < NUM_RENDERERS", "Unknown renderer %d.", static_cast<int>(r));
	return ok ? RENDERER_NAMES[r] : "";
}

const char* to_string(Profile p) { return valid_profile(p) ? PROFILE_NAMES[p] : ""; }

const char* macro_identifier(Renderer r)
{
	return valid_renderer(r, "Unknown render platform") ? RENDERER_MACROS[r] : "";
}

const char* macro_identifier(Profile p) { return valid_profile(p) ? PROFILE_MACROS[p] : ""; }

// Unlike the renderer and profile overloads, which return an empty text for a bad value, this one
// returns null for an unknown platform, and callers have to test for it.
const char* macro_identifier(const char* platform)
{
	const PlatformEntry* p = find_platform(platform);
	if (!p) {
		KV_ERROR("Unknown platform %s.", platform);
		return nullptr;
	}
	return p->macro;
}

IdString32 string_hash(Renderer r)
{
	// Filled once, on the first call; the language makes the initialization of a local static
	// thread-safe. The hashes come from RENDERER_NAMES, so the Xbox One entry is the hash of
	// "XONE", not of "XB1".
	static const struct Table {
		Table()
		{
			for (unsigned i = 0; i < NUM_RENDERERS; ++i)
				hashes[i] = IdString32(RENDERER_NAMES[i]);
		}
		IdString32 hashes[NUM_RENDERERS];
	} table;
	return valid_renderer(r, "Unknown render platform") ? table.hashes[r] : IdString32();
}

IdString32 string_hash(Profile p)
{
	static const struct Table {
		Table()
		{
			for (unsigned i = 0; i < NUM_PROFILES; ++i)
				hashes[i] = IdString32(PROFILE_NAMES[i]);
		}
		IdString32 hashes[NUM_PROFILES];
	} table;
	return valid_profile(p) ? table.hashes[p] : IdString32();
}

// Matches exactly, case included, and gives INVALID_RENDERER without a report. "XB1" yields index
// 2, whose to_string is "XONE", while "XONE" itself is not accepted, so this does not reverse
// to_string for that entry.
Renderer parse_renderer(const char* s)
{
	for (unsigned i = 0; i < NUM_RENDERERS; ++i)
		if (strcmp(s, RENDERER_PARSE_NAMES[i]) == 0)
			return static_cast<Renderer>(i);
	return INVALID_RENDERER;
}

// Reads the same table as to_string, so each valid profile survives a round trip through its name.
Profile parse_profile(const char* s)
{
	for (unsigned i = 0; i < NUM_PROFILES; ++i)
		if (strcmp(s, PROFILE_NAMES[i]) == 0)
			return static_cast<Profile>(i);
	return INVALID_PROFILE;
}

// An unknown platform is not reported here. Note that "xb1" gives RENDERER_D3D11, not the "XONE"
// renderer.
Renderer default_renderer(const char* platform)
{
	const PlatformEntry* p = find_platform(platform);
	return p ? p->renderer : INVALID_RENDERER;
}

bool contains_platform(Renderer r, const Renderer* list, unsigned n)
{
	for (unsigned i = 0; i < n; ++i)
		if (list[i] == r)
			return true;
	return false;
}

bool contains(IdString32 hash, const Profile* list, unsigned n)
{
	// The range test comes before string_hash, so that an invalid entry in the list is passed over
	// without raising its assert.
	for (unsigned i = 0; i < n; ++i)
		if (static_cast<unsigned>(list[i]) < NUM_PROFILES && string_hash(list[i]) == hash)
			return true;
	return false;
}

// Copies recursively, replacing what an array or object target held before. A value of no listed
// type, nil for instance, is reported and leaves the target as it was.
void copy_config(DynamicConfigValue& to, const ConstConfigItem& from)
{
	if (from.is_bool()) {
		to = from.to_bool();
	} else if (from.is_float()) {
		to = from.to_float();
	} else if (from.is_string()) {
		to = from.to_string();
	} else if (from.is_integer()) {
		to = from.to_integer();
	} else if (from.is_array()) {
		to.set_empty_array();
		const int n = from.size();
		for (int i = 0; i < n; ++i)
			copy_config(to.push(), from[i]);
	} else if (from.is_object()) {
		to.set_empty_object();
		const int n = from.n_items();
		for (int i = 0; i < n; ++i) {
			const char* name = nullptr;
			ConstConfigItem value = from.item(i, &name);
			// The target was emptied above, so a name already present is a repeat within the same
			// source object. The first value stays unless the later one is an object: "a" given as
			// 1 and then 2 stays 1, but given as 1 and then as an object it becomes the object.
			if (to.has(name) && !value.is_object())
				continue;
			copy_config(to[name], value);
		}
	} else {
		KV_ERROR("Unknown type");
	}
}

bool setting_matches(const RenderSettings& settings, IdString32 name, const ConstConfigItem& value)
{
	return setting_matches(settings, setting_test(name, value));
}

// Reduces a configuration value to a typed test, so that the comparison itself no longer needs the
// configuration. Integers become floats, so 3 and 3.0 give the same test; beyond 2^24 neighbouring
// integers can fall together. For nil, arrays and objects the kind keeps its initial value.
SettingTest setting_test(IdString32 name, const ConstConfigItem& value)
{
	SettingTest t;
	t.name = name;
	if (value.is_bool()) {
		t.kind = SettingTest::BOOL;
		t.boolean = value.to_bool();
	} else if (value.is_float()) {
		t.kind = SettingTest::NUMBER;
		t.number = value.to_float();
	} else if (value.is_string()) {
		t.kind = SettingTest::STRING;
		t.text = value.to_string();
	} else if (value.is_integer()) {
		t.kind = SettingTest::NUMBER;
		t.number = static_cast<float>(value.to_integer());
	}
	return t;
}

// A setting that does not exist fails every test, even of kind ANY, which asks for nothing more
// than existence. Numbers are compared for exact equality, with no tolerance.
bool setting_matches(const RenderSettings& settings, const SettingTest& test)
{
	const render_settings::Variable* setting = settings.find(test.name);
	if (!setting)
		return false;
	// A setting of another type takes the typed read, which reports it.
	switch (test.kind) {
	case SettingTest::BOOL: return (setting->is_bool() ? (*setting || false) : setting->to_bool()) == test.boolean;
	// NaN on either side compares unequal, and so fails.
	case SettingTest::NUMBER: return (setting->is_number() ? (*setting || 0.0f) : setting->to_number()) == test.number;
	case SettingTest::STRING: return strcmp(setting->to_string(), test.text) == 0;
	case SettingTest::ANY: break;
	}
	return true;
}

// All entries must match, and the first mismatch ends the loop. A condition without entries holds:
// nil, an empty object and a value that is not an object all return true.
bool evaluate_settings(const RenderSettings& settings, const ConstConfigItem& condition)
{
	if (condition.is_nil())
		return true;
	const int n = condition.is_object() ? condition.n_items() : 0;
	for (int i = 0; i < n; ++i) {
		const char* name = nullptr;
		ConstConfigItem value = condition.item(i, &name);
		if (!setting_matches(settings, IdString32(name), value))
			return false;
	}
	return true;
}

}  // namespace kelvaron::render_globals
