/*
 * Measures and wraps text, moves a GUI and reports the screen size for Lua. The text functions
 * take the GUI first and then read text, font and size; a font that cannot be loaded is a Lua
 * error before the Gui is asked. Measured points go back as three-part vectors, and resolution
 * works from the application or a viewport rather than from a GUI.
 */
#include "application/application.h"
#include "application/gui/gui.h"
#include "application/rendering/render_interface.h"
#include "application/script/interface/if_gui.h"
#include "application/script/interface/if_gui_functions.h"
#include "application/script/lua_stack.h"
#include "engine/renderer/resources/render_resource_set.h"
#include "engine/renderer/resources/texture.h"
#include "engine/renderer/viewport.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace kelvaron::script_interface_gui {

namespace if_gui_text_internal {

// The text, font and size at 1 to 3; the font must be loadable.
GuiText text_argument(LuaStack& stack, const Gui& gui)
{
	GuiText t;
	t.text = stack.get_utf8_string(1);
	t.font = stack.get_resource_id(2);
	t.font_size = stack.get_finite_float(3);
	// Must precede the consume, since the font is read again at 2.
	check_font(stack, 2, gui);
	stack.consume(3);
	return t;
}

// A metric point as scripts read it: its z repeats y.
void push_metric(LuaStack& stack, const Vector2& v) { stack.push_vector3(Vector3{v.x, v.y, v.y}); }

}  // namespace if_gui_text_internal

using namespace if_gui_text_internal;

int text_extents(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	stack.consume(1);
	GuiText t = text_argument(stack, gui);
	get_text_options(stack, t);
	const Gui::TextMetrics m = gui.text_metrics(t);
	push_metric(stack, m.min);
	push_metric(stack, m.max);
	push_metric(stack, m.caret);
	return 3;
}

int word_wrap(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	stack.consume(1);
	GuiText t = text_argument(stack, gui);
	const float width = stack.get_finite_float(1);
	const char* whitespace = stack.get_utf8_string(2);
	const char* soft_dividers = stack.get_utf8_string(3);
	const char* return_string = stack.get_utf8_string(4);
	stack.consume(4);
	get_text_options(stack, t);
	// Declared before rows, which allocates from it, so that it is destroyed after them.
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	Vector<DynamicString> rows(ta);
	// The script gives whitespace before soft dividers, the Gui takes them the other way round;
	// all three are plain strings, so a swap would compile.
	gui.word_wrap(rows, t, width, soft_dividers, whitespace, return_string);
	const int table = stack.push_new_table();
	for (unsigned i = 0; i < rows.size(); ++i) {
		stack.push_string(rows[i].c_str(), rows[i].size());
		stack.set_table_index(table, static_cast<int>(i + 1));
	}
	return 1;
}

int has_all_glyphs(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	const char* text = stack.get_utf8_string(2);
	check_font(stack, 3, gui);
	stack.push_bool(gui.has_all_glyphs(text, stack.get_resource_id(3)));
	return 1;
}

int move(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	stack.consume(1);
	Matrix4x4 tm = gui.init().tm;
	float x = gui.init().x;
	float y = gui.init().y;
	if (stack.size() >= 1 && stack.is_matrix4x4(1)) {
		tm = stack.get_finite_matrix4x4(1);
		stack.consume(1);
	}
	// The offset is taken only as a pair; a single number left over is ignored, and what is not
	// given keeps the GUI's present value.
	if (stack.size() == 2) {
		x = stack.get_finite_float(1);
		y = stack.get_finite_float(2);
		stack.consume(2);
	}
	gui.move(tm, x, y);
	return 0;
}

int resolution(lua_State* L)
{
	LuaStack stack(L);
	Application& app = application();
	RenderInterface* ri = app.render_interface();
	// The size used when no viewport is given and there is no render interface to ask.
	unsigned width = 1280;
	unsigned height = 720;
	if (stack.size() == 0) {
		if (ri)
			ri->back_buffer_size(0, width, height);
	} else {
		const Viewport& viewport = stack.get_reference<Viewport>(1);
		const IdString32 target = viewport.viewport_data().output_rt;
		// The resource set would stop the program on a name it does not hold.
		if (!ri || !ri->global_resource_set().has_resource(target))
			return luaL_error(L, "Resource set does not contain the resource named %s", target.to_id_hex());
		const RenderResource* r = ri->global_resource_set().resource(target);
		// Types up to BACK_BUFFER_WRAPPER are treated as textures, which the cast below relies on.
		if (!r || r->type > RenderResource::BACK_BUFFER_WRAPPER)
			return luaL_error(L, "Resource %s is not a render target", target.to_id_hex());
		const Texture& t = *static_cast<const Texture*>(r);
		width = t.format.width;
		height = t.format.height;
	}
	// An aspect of -1 means none is set and the true width is returned; otherwise the width is
	// worked out from the height: aspect 1.5 and height 720 give 1080.
	const float aspect = app.screen_aspect();
	const float h = static_cast<float>(height);
	stack.push_float(aspect != -1.0f ? aspect * h : static_cast<float>(width));
	stack.push_float(h);
	return 2;
}

}  // namespace kelvaron::script_interface_gui
