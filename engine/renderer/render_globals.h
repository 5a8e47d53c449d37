#pragma once
// Process-wide switches of the renderer: whether missing materials and shaders
// are assertions, and the shader that stands in for a missing one.

#include "foundation/collection/id_string.h"

namespace kelvaron::render_globals {

void init();
void shutdown();
bool initialized();

void set_assert_on_missing_material(bool enabled);
bool assert_on_missing_material();
void set_assert_on_missing_shader(bool enabled);
bool assert_on_missing_shader();
void set_default_shader(IdString32 name, IdString32 shader);
IdString32 default_shader_name();
IdString32 default_shader();

}  // namespace kelvaron::render_globals
