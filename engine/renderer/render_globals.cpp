#include "engine/renderer/render_globals.h"

namespace kelvaron::render_globals {

namespace render_globals_internal {

struct State {
	bool initialized = false;
	bool assert_on_missing_material = true;
	bool assert_on_missing_shader = true;
	IdString32 default_shader_name;
	IdString32 default_shader;
};

State state;

}  // namespace render_globals_internal

using render_globals_internal::state;

void init()
{
	state = render_globals_internal::State();
	state.initialized = true;
}

void shutdown() { state = render_globals_internal::State(); }
bool initialized() { return state.initialized; }

void set_assert_on_missing_material(bool enabled) { state.assert_on_missing_material = enabled; }
bool assert_on_missing_material() { return state.assert_on_missing_material; }
void set_assert_on_missing_shader(bool enabled) { state.assert_on_missing_shader = enabled; }
bool assert_on_missing_shader() { return state.assert_on_missing_shader; }

void set_default_shader(IdString32 name, IdString32 shader)
{
	state.default_shader_name = name;
	state.default_shader = shader;
}

IdString32 default_shader_name() { return state.default_shader_name; }
IdString32 default_shader() { return state.default_shader; }

}  // namespace kelvaron::render_globals
