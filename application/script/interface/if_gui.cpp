/*
 * Turns Lua calls on the Gui module into calls on a Gui object. The create and update templates
 * pair a reader, such as script_rect, with a Gui member: the reader fills a default record from
 * the Lua arguments, the layer and stream room are checked, and then the member runs. Readers take
 * arguments from the front and consume them, so whatever is next sits at index 1 again. GUIs and
 * video players are looked up by address in the worlds of the application, whose pointer load
 * stores; load must therefore run before anything else here.
 */
#include "application/script/interface/if_gui.h"

#include "application/application.h"
#include "application/gui/gui.h"
#include "application/gui/gui_packages.h"
#include "application/gui/gui_world.h"
#include "application/gui/video_player.h"
#include "application/script/interface/if_gui_functions.h"
#include "application/script/interface/if_video_player.h"
#include "application/script/interface/script_ids.h"
#include "application/script/interface/script_render_objects.h"
#include "application/script/interface/script_render_state.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "application/script/lua_type_checks.h"
#include "application/world/world.h"
#include "engine/material/material.h"
#include "engine/renderer/state_reflection_stream.h"
#include "foundation/math/matrix4x4.h"
#include "foundation/math/quaternion.h"
#include "foundation/resource/resource_manager.h"

#include <cmath>
#include <cstring>

namespace kelvaron::script_interface_gui {

namespace if_gui_internal {

// Null until load stores the application, and dereferenced without a test by the lookups below and
// by application().
Application* _application = nullptr;

const char* const GUI = "Gui";
const char* const VIDEO_PLAYER = "VideoPlayer";
const IdString64 FONT_TYPE("font");

// The GUI world of any world, the debug world's included, whose `list`
// holds p.
template <class List>
GuiWorld* gui_world_listing(const void* p, List list)
{
	Application& app = *_application;
	// Only addresses are compared and p is never read through, so a pointer to an object already
	// gone can be looked up. A null world, or one without a GUI world, holds nothing.
	auto holds = [p, list](World* w) {
		GuiWorld* gw = w ? w->gui_world() : nullptr;
		if (gw)
			for (const auto* g : (gw->*list)())
				if (g == p)
					return gw;
		// The cast gives both returns of the lambda the same type; a plain nullptr would make the
		// deduced return types differ and fail to compile.
		return static_cast<GuiWorld*>(nullptr);
	};
	for (World* w : app.worlds())
		if (GuiWorld* gw = holds(w))
			return gw;
	return holds(app.debug_world());
}

GuiWorld* gui_world_holding(const void* p) { return gui_world_listing(p, &GuiWorld::guis); }

// The GUI checks its layers by assertion: a script's layer is refused first.
void check_layer(LuaStack& stack, int32_t layer)
{
	if (layer > gui_packages::MAX_LAYER)
		luaL_error(stack.state(), "GUI: Number of layers may not exceed 1000");
}

// Truncated toward zero; values past any layer (NaN included) read as past
// the largest one, so they meet the layer check rather than a conversion
// out of range.
int32_t layer_of(float z)
{
	// A comparison with NaN is false, so the negated test sends NaN into this branch. 2147483520
	// is the largest float below 2147483648, the first value an int32_t cannot hold; it is mapped
	// to INT32_MAX as well.
	if (!(z < 2147483520.0f))
		return INT32_MAX;
	if (z <= -2147483648.0f)
		return INT32_MIN;
	return static_cast<int32_t>(z);
}

// The GUI would stop the program on a material it does not have.
IdString32 get_material_name(LuaStack& stack, int i, const Gui& gui)
{
	const IdString32 name = stack.get_id_string_32(i);
	if (!find_material(gui.init().cloned_materials, name))
		luaL_error(stack.state(), "Material \"%s\" not found in Gui.", stack.get_cstring(i));
	return name;
}

// Optional size, then optional colour, each tested once by type.
void size_and_color(LuaStack& stack, GuiObject& o)
{
	// Because the type decides, a script may give a colour without a size. A skipped value leaves
	// the record's default, and consuming the size puts the colour at 1. The z of the size is
	// ignored.
	if (stack.size() >= 1 && stack.is_vector3(1)) {
		const Vector3 size = stack.get_finite_vector3(1);
		o.width = size.x;
		o.height = size.y;
		stack.consume(1);
	}
	if (stack.size() >= 1 && stack.is_quaternion(1)) {
		o.color = script_render_objects::color_argument(stack, 1);
		stack.consume(1);
	}
}

void script_object(LuaStack& stack, GuiObject& o)
{
	// A 2D position carries its layer in z: the vector 10, 20, 5.7 gives x 10, y 20 and layer 5.
	const Vector3 p = stack.get_finite_vector3(1);
	o.x = p.x;
	o.y = p.y;
	o.layer = layer_of(p.z);
	stack.consume(1);
	size_and_color(stack, o);
}

void script_object_3d(LuaStack& stack, GuiObject& o, Matrix4x4& tm)
{
	// In 3D the z is a true coordinate, so the layer is an integer argument of its own at 3. The
	// matrix goes to tm, which each caller passes from its own record, since GuiObject is the part
	// they share.
	tm = stack.get_finite_matrix4x4(1);
	const Vector3 p = stack.get_finite_vector3(2);
	o.x = p.x;
	o.y = p.y;
	o.z = p.z;
	o.layer = stack.get_int(3);
	stack.consume(3);
	size_and_color(stack, o);
}

void script_triangle(LuaStack& stack, GuiTriangle& t, const Gui& gui)
{
	t.p0 = stack.get_finite_vector3(1);
	t.p1 = stack.get_finite_vector3(2);
	t.p2 = stack.get_finite_vector3(3);
	t.layer = stack.get_int(4);
	stack.consume(4);
	// Colour, material and texture coordinates are each optional and told apart by type, but must
	// come in this order: a colour after the material would be left unread.
	if (stack.size() >= 1 && stack.is_quaternion(1)) {
		t.color = script_render_objects::color_argument(stack, 1);
		stack.consume(1);
	}
	if (stack.size() >= 1 && stack.is_string(1)) {
		t.material = get_material_name(stack, 1, gui);
		stack.consume(1);
	}
	// All three coordinates or none: with fewer, the defaults of uv0 to uv2 stay. The size is
	// tested first so that the type tests look only at arguments that are there.
	if (stack.size() >= 3 && stack.is_vector3(1) && stack.is_vector3(2) && stack.is_vector3(3)) {
		const Vector3 uv0 = stack.get_finite_vector3(1);
		const Vector3 uv1 = stack.get_finite_vector3(2);
		const Vector3 uv2 = stack.get_finite_vector3(3);
		t.uv0 = Vector2{uv0.x, uv0.y};
		t.uv1 = Vector2{uv1.x, uv1.y};
		t.uv2 = Vector2{uv2.x, uv2.y};
	}
}

void script_rect(LuaStack& stack, GuiRect& r, const Gui&) { script_object(stack, r); }
void script_rect_3d(LuaStack& stack, GuiRect3D& r, const Gui&) { script_object_3d(stack, r, r.tm); }

// Reads indexes 2 and 3, so it must run while the material is still unconsumed at 1.
void read_uvs(LuaStack& stack, GuiBitmap& b)
{
	const Vector3 uv00 = stack.get_finite_vector3(2);
	const Vector3 uv11 = stack.get_finite_vector3(3);
	b.uv00 = Vector2{uv00.x, uv00.y};
	b.uv11 = Vector2{uv11.x, uv11.y};
}

void script_bitmap(LuaStack& stack, GuiBitmap& b, const Gui& gui)
{
	b.material = get_material_name(stack, 1, gui);
	stack.consume(1);
	script_object(stack, b);
}

void script_bitmap_uv(LuaStack& stack, GuiBitmap& b, const Gui& gui)
{
	b.material = get_material_name(stack, 1, gui);
	read_uvs(stack, b);
	stack.consume(3);
	script_object(stack, b);
}

void script_bitmap_3d(LuaStack& stack, GuiBitmap3D& b, const Gui& gui)
{
	b.material = get_material_name(stack, 1, gui);
	stack.consume(1);
	script_object_3d(stack, b, b.tm);
}

void script_bitmap_3d_uv(LuaStack& stack, GuiBitmap3D& b, const Gui& gui)
{
	b.material = get_material_name(stack, 1, gui);
	read_uvs(stack, b);
	stack.consume(3);
	script_object_3d(stack, b, b.tm);
}

void video_textures(LuaStack& stack, GuiVideo& v, const Gui& gui)
{
	v.material = get_material_name(stack, 1, gui);
	VideoPlayer& player = video_player_argument(stack, 2);
	// The type of the player decides which textures are filled: two for the YUV2 layout, with u
	// and v in one texture, three for YCBCR3, where component 1 is b and component 2 is r.
	const VideoType type = player.type();
	if (type == IVF_VIDEO || type == MP4_VIDEO) {
		v.texture_layout = GuiVideo::YUV2;
		v.y_texture = player.texture_component(0);
		v.uv_texture = player.texture_component(1);
	} else if (type == BINK_VIDEO) {
		v.texture_layout = GuiVideo::YCBCR3;
		v.y_texture = player.texture_component(0);
		v.b_texture = player.texture_component(1);
		v.r_texture = player.texture_component(2);
	} else {
		luaL_error(stack.state(), "Unsupported texture layout!");
	}
	stack.consume(2);
}

void script_video(LuaStack& stack, GuiVideo& v, const Gui& gui)
{
	video_textures(stack, v, gui);
	script_object(stack, v);
}

void script_video_3d(LuaStack& stack, GuiVideo3D& v, const Gui& gui)
{
	video_textures(stack, v, gui);
	script_object_3d(stack, v, v.tm);
}

// Six vertices a character go to the render side in one package: a text
// longer than this would take hundreds of megabytes, and a long enough one
// more than a package can hold.
constexpr unsigned MAX_TEXT_CHARACTERS = 65536;

void check_text_length(LuaStack& stack, const char* text)
{
	// UTF-8 continuation bytes have the top bits 10 and are skipped, so the bytes C3 A9 count as
	// one character.
	unsigned characters = 0;
	for (const unsigned char* u = reinterpret_cast<const unsigned char*>(text); *u; ++u)
		characters += (*u & 0xC0) != 0x80 ? 1u : 0u;
	if (characters > MAX_TEXT_CHARACTERS)
		luaL_error(stack.state(), "Gui text of %d characters is longer than the %d a text can hold",
		           static_cast<int>(characters), static_cast<int>(MAX_TEXT_CHARACTERS));
}

void text_head(LuaStack& stack, GuiText& t, const Gui& gui)
{
	t.text = stack.get_utf8_string(1);
	check_text_length(stack, t.text);
	t.font = stack.get_resource_id(2);
	t.font_size = stack.get_finite_float(3);
	t.material = get_material_name(stack, 4, gui);
	// Reads the font's string at 2 again for its message, so it must come before the consume.
	check_font(stack, 2, gui);
	stack.consume(4);
}

void script_text(LuaStack& stack, GuiText& t, const Gui& gui)
{
	text_head(stack, t, gui);
	script_object(stack, t);
	// The option pair can only be read last: get_text_options looks at the front of the arguments,
	// so position, size and colour must be consumed by then.
	get_text_options(stack, t);
}

void script_text_3d(LuaStack& stack, GuiText3D& t, const Gui& gui)
{
	text_head(stack, t, gui);
	script_object_3d(stack, t, t.tm);
	get_text_options(stack, t);
}

// What an object's package takes in its world's stream, at most: a text has
// no more characters than bytes.
template <class Record>
uint64_t package_bytes(const Record&)
{
	return sizeof(gui_packages::UpdateGuiObjectPackage) + 32 + 6 * sizeof(GuiVertex);
}

uint64_t package_bytes(const GuiText& t)
{
	return sizeof(gui_packages::UpdateGuiObjectPackage) + 32 + 6 * sizeof(GuiVertex) * uint64_t(strlen(t.text));
}

// The object id at i: one the GUI never handed out (an update would draw an
// object that a later create's id then replaces), or whose object a destroy
// ended, is a Lua error.
unsigned item_id(LuaStack& stack, int i, const Gui& gui)
{
	return script_ids::checked(stack, i, gui, {"Gui object", "Gui object", "destroyed"});
}

// A family's create and update: a fresh record from the defaults each time,
// so an update leaves nothing of the object's earlier state.
template <class Record, void (*Read)(LuaStack&, Record&, const Gui&), unsigned (Gui::*Create)(const Record&)>
int create(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	stack.consume(1);
	Record record;
	Read(stack, record, gui);
	// Both checks come after the read, as they need the record, and before the Gui member, so a
	// refused call adds no object. A GUI without sri has no stream to give, and a null is passed
	// for it.
	check_layer(stack, record.layer);
	script_render_state::check_room(L, gui.sri ? gui.sri->srs : nullptr, package_bytes(record));
	stack.push_id((gui.*Create)(record));
	return 1;
}

template <class Record, void (*Read)(LuaStack&, Record&, const Gui&), void (Gui::*Update)(unsigned, const Record&)>
int update(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	const unsigned id = item_id(stack, 2, gui);
	stack.consume(2);
	// Arguments left out of an update fall back to the defaults: an update_rect without a colour
	// does not keep the colour the rectangle had.
	Record record;
	Read(stack, record, gui);
	check_layer(stack, record.layer);
	script_render_state::check_room(L, gui.sri ? gui.sri->srs : nullptr, package_bytes(record));
	(gui.*Update)(id, record);
	return 0;
}

template <void (Gui::*Destroy)(unsigned)>
int destroy(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	(gui.*Destroy)(item_id(stack, 2, gui));
	return 0;
}

int material(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	// A name the GUI lacks gives nil here, unlike in get_material_name, so a script can test for a
	// material.
	Material* m = find_material(gui.init().cloned_materials, stack.get_id_string_32(2));
	if (m)
		stack.push_object(m);
	else
		stack.push_nil();
	return 1;
}

int has_video_player(lua_State* L)
{
	lua_pushstring(L, "MP4");
	return 1;
}

int set_visible(lua_State* L)
{
	LuaStack stack(L);
	Gui& gui = gui_argument(stack, 1);
	gui.set_visibility(stack.get_bool(2) ? Gui::VISIBLE : Gui::HIDDEN);
	return 0;
}

int is_visible(lua_State* L)
{
	LuaStack stack(L);
	stack.push_bool(gui_argument(stack, 1).visibility() == Gui::VISIBLE);
	return 1;
}

}  // namespace if_gui_internal

using namespace if_gui_internal;

Application& application() { return *_application; }

Gui& gui_argument(LuaStack& stack, int i)
{
	// The kind's test, made here directly: the GUI is among the GUI worlds' own.
	void* p = lua_type_checks::handle_argument(stack.state(), stack.index(i), script_type_markers::GUI_MARKER, GUI);
	// The address must be found in a GUI world before the cast below is used; until then p may
	// point to a GUI that is gone.
	if (!gui_world_holding(p))
		lua_type_checks::released_error(stack.state(), GUI);
	return *static_cast<Gui*>(p);
}

VideoPlayer& video_player_argument(LuaStack& stack, int i)
{
	VideoPlayer* vp = stack.get_heavy_object<VideoPlayer>(i, VIDEO_PLAYER);
	// luaL_argerror counts from the first argument of the call, while i counts from what consume
	// has left, hence stack.index.
	if (!gui_world_listing(vp, &GuiWorld::video_players))
		luaL_argerror(stack.state(), stack.index(i), "VideoPlayer was destroyed");
	return *vp;
}

void get_text_options(LuaStack& stack, GuiText& text)
{
	// The size test ensures the name has a value after it. Another string, or a lone name, is
	// neither consumed nor reported, and the text keeps its default spacing.
	if (stack.size() >= 2 && stack.is_string(1) && strcmp(stack.get_cstring(1), "letter_spacing") == 0) {
		text.letter_spacing = stack.get_finite_float(2);
		stack.consume(2);
	}
}

void check_font(LuaStack& stack, int i, const Gui& gui)
{
	GuiWorld* gw = gui_world_holding(&gui);
	const IdString64 font = stack.get_resource_id(i);
	// A GUI that no world holds ends in the same error, and testing gw first keeps the null from
	// being dereferenced.
	if (!gw || !gw->resource_manager().can_get(FONT_TYPE, font))
		luaL_error(stack.state(), "Resource not loaded, type: `font`, name: `%s`", stack.get_cstring(i));
}

void load(LuaEnvironment& env, Application& app)
{
	_application = &app;
	// Create and update of one kind share a reader, so both take the same arguments. The uv forms
	// of bitmap use the same Gui members as the plain ones: an object made by bitmap_uv is removed
	// with destroy_bitmap and may be changed by update_bitmap.
	const struct {
		const char* name;
		lua_CFunction f;
	} functions[] = {
	    {"triangle", &create<GuiTriangle, script_triangle, &Gui::triangle>},
	    {"update_triangle", &update<GuiTriangle, script_triangle, &Gui::update_triangle>},
	    {"destroy_triangle", &destroy<&Gui::destroy_triangle>},
	    {"rect", &create<GuiRect, script_rect, &Gui::rect>},
	    {"update_rect", &update<GuiRect, script_rect, &Gui::update_rect>},
	    {"destroy_rect", &destroy<&Gui::destroy_rect>},
	    {"rect_3d", &create<GuiRect3D, script_rect_3d, &Gui::rect_3d>},
	    {"update_rect_3d", &update<GuiRect3D, script_rect_3d, &Gui::update_rect_3d>},
	    {"destroy_rect_3d", &destroy<&Gui::destroy_rect_3d>},
	    {"bitmap", &create<GuiBitmap, script_bitmap, &Gui::bitmap>},
	    {"update_bitmap", &update<GuiBitmap, script_bitmap, &Gui::update_bitmap>},
	    {"destroy_bitmap", &destroy<&Gui::destroy_bitmap>},
	    {"bitmap_uv", &create<GuiBitmap, script_bitmap_uv, &Gui::bitmap>},
	    {"update_bitmap_uv", &update<GuiBitmap, script_bitmap_uv, &Gui::update_bitmap>},
	    {"bitmap_3d", &create<GuiBitmap3D, script_bitmap_3d, &Gui::bitmap_3d>},
	    {"update_bitmap_3d", &update<GuiBitmap3D, script_bitmap_3d, &Gui::update_bitmap_3d>},
	    {"destroy_bitmap_3d", &destroy<&Gui::destroy_bitmap_3d>},
	    {"bitmap_3d_uv", &create<GuiBitmap3D, script_bitmap_3d_uv, &Gui::bitmap_3d>},
	    {"update_bitmap_3d_uv", &update<GuiBitmap3D, script_bitmap_3d_uv, &Gui::update_bitmap_3d>},
	    {"video", &create<GuiVideo, script_video, &Gui::video>},
	    {"update_video", &update<GuiVideo, script_video, &Gui::update_video>},
	    {"destroy_video", &destroy<&Gui::destroy_video>},
	    {"video_3d", &create<GuiVideo3D, script_video_3d, &Gui::video_3d>},
	    {"update_video_3d", &update<GuiVideo3D, script_video_3d, &Gui::update_video_3d>},
	    {"destroy_video_3d", &destroy<&Gui::destroy_video_3d>},
	    {"text_extents", &text_extents},
	    {"word_wrap", &word_wrap},
	    {"text", &create<GuiText, script_text, &Gui::text>},
	    {"update_text", &update<GuiText, script_text, &Gui::update_text>},
	    {"destroy_text", &destroy<&Gui::destroy_text>},
	    {"has_all_glyphs", &has_all_glyphs},
	    {"text_3d", &create<GuiText3D, script_text_3d, &Gui::text_3d>},
	    {"update_text_3d", &update<GuiText3D, script_text_3d, &Gui::update_text_3d>},
	    {"destroy_text_3d", &destroy<&Gui::destroy_text_3d>},
	    {"move", &move},
	    {"resolution", &resolution},
	    {"material", &material},
	    {"has_video_player", &has_video_player},
	    {"set_visible", &set_visible},
	    {"is_visible", &is_visible},
	};
	for (const auto& f : functions)
		env.add_module_function(GUI, f.name, f.f);
	const struct {
		const char* name;
		lua_CFunction f;
	} values[] = {{"Vector2", &vector2}, {"Color", &color}, {"Rotation2D", &rotation_2d}};
	for (const auto& v : values)
		env.add_engine_function(v.name, v.f);
	for (const auto& v : values)
		env.add_global_function(v.name, v.f);
	script_interface_video_player::load(env);
}

}  // namespace kelvaron::script_interface_gui
