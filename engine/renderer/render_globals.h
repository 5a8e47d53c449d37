#pragma once
// The renderer's process-wide state: render settings and caps, shader pass
// flags, debug switches, fallback shaders and the supported shader profiles,
// with the fixed vocabulary of render back ends, profiles and platforms.

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"

namespace kelvaron {

class ConstConfigItem;
class MaterialEditor;
class DynamicConfigValue;
class RenderSettings;
class ResourceManager;
class ShaderPassFlags;
struct Texture;

namespace render_globals {

enum Renderer : int {
	RENDERER_D3D11 = 0,
	RENDERER_GL = 1,
	RENDERER_XB1 = 2,
	RENDERER_GNM = 3,
	NUM_RENDERERS = 4,
	INVALID_RENDERER = -1,
};

enum Profile : int {
	PROFILE_D3D_SM_3_0 = 0,
	PROFILE_D3D_SM_4_0 = 1,
	PROFILE_D3D_SM_5_0 = 2,
	PROFILE_GL_2_0 = 3,
	PROFILE_GL_3_0 = 4,
	PROFILE_GL_4_2 = 5,
	PROFILE_GLES_3_0 = 6,
	PROFILE_GLES_2_0 = 7,
	NUM_PROFILES = 8,
	INVALID_PROFILE = -1,
};

using Profiles = Array<Profile>;

struct DebugSettings {
	DebugSettings();

	bool debug_draw_lights;
	bool debug_draw_culling;
	bool debug_draw_occluders;
	bool debug_draw_occludees;
	bool debug_draw_shadow_cascades;
	bool assert_on_missing_shader;
	bool assert_on_missing_material;
};

// Made on the application's static allocator by init, gone after shutdown.
void init();
void shutdown();

// Fill the global settings or caps from a render configuration section.
void initialize_render_settings(const ConstConfigItem& settings);
void initialize_render_caps(const ConstConfigItem& caps);

// Null before init and after shutdown.
ShaderPassFlags* shader_pass_flags();
RenderSettings* render_settings();
RenderSettings* render_caps();
Profiles* supported_profiles();
MaterialEditor* material_editor();
// The platform name of render conditions.
const char* platform();

void set_debug_draw_lights(bool on);
void set_debug_draw_culling(bool on);
void set_debug_draw_occluders(bool on);
void set_debug_draw_occludees(bool on);
void set_assert_on_missing_shader(bool on);
void set_assert_on_missing_material(bool on);
bool debug_draw_lights();
bool debug_draw_culling();
bool debug_draw_occluders();
bool debug_draw_occludees();
bool assert_on_missing_shader();
bool assert_on_missing_material();

// Maps a name (such as "missing_shader") to the shader that stands in for it.
void set_default_shader(IdString32 name, IdString32 shader);
// The empty id when the name has no mapping.
IdString32 default_shader(IdString32 name);

// The loaded "texture" resource of that name, as the resource manager gives it.
Texture* texture(IdString64 name, ResourceManager& rm);

const char* to_string(Renderer r);
const char* to_string(Profile p);
const char* macro_identifier(Renderer r);
const char* macro_identifier(Profile p);
// Null (after an error) for a platform name not in the table.
const char* macro_identifier(const char* platform);
IdString32 string_hash(Renderer r);
IdString32 string_hash(Profile p);
Renderer parse_renderer(const char* s);
Profile parse_profile(const char* s);
Renderer default_renderer(const char* platform);
bool contains_platform(Renderer r, const Renderer* list, unsigned n);
// Whether one of the first n profiles of the list hashes to `hash`.
bool contains(IdString32 hash, const Profile* list, unsigned n);

// A deep copy of configuration data into a mutable value.
void copy_config(DynamicConfigValue& to, const ConstConfigItem& from);
// Whether the settings meet one item of a condition: the setting exists and
// holds the value (bool to bool, number exactly, string by text).
bool setting_matches(const RenderSettings& settings, IdString32 name, const ConstConfigItem& value);

// One item of a condition read ahead, for conditions tested again and again:
// the setting's name and the value it must hold (an integer as its float).
// Any other kind of value is met by every setting of that name.
struct SettingTest {
	enum Kind { BOOL, NUMBER, STRING, ANY };
	IdString32 name;
	Kind kind = ANY;
	bool boolean = false;
	float number = 0.0f;
	// Into the condition's data, which must outlive the test.
	const char* text = nullptr;
};
SettingTest setting_test(IdString32 name, const ConstConfigItem& value);
// The same answer as setting_matches of the item the test was read from.
bool setting_matches(const RenderSettings& settings, const SettingTest& test);
// Whether the settings meet every item of a condition object (nil: met).
bool evaluate_settings(const RenderSettings& settings, const ConstConfigItem& condition);

}  // namespace render_globals

}  // namespace kelvaron
