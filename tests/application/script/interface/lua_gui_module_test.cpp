// The Lua module "Gui", the value makers Vector2, Color and Rotation2D and the
// World rows that make and destroy GUIs: optional arguments told apart by
// type, records rebuilt from the defaults, materials, text measures, moves,
// the resolution, and the script faults that must not reach the GUI's
// assertions.

#include "application/gui/gui.h"
#include "application/gui/gui_packages.h"
#include "application/gui/gui_world.h"
#include "application/gui/render_gui.h"
#include "application/gui/video_player.h"
#include "engine/renderer/resources/texture.h"
#include "engine/renderer/viewport.h"
#include "application/world/world.h"
#include "application/world/world_render_interface.h"
#include "engine/renderer/state_reflection_stream.h"
#include "engine/scene/line_object.h"
#include "tests/application/script/interface/lua_application_fixture.h"
#include "tests/application/script/interface/lua_unit_fixture.h"
#include "tests/application/script/script_test_objects.h"
#include "tests/engine/material/material_test_support.h"
#include "tools/datagen/gui_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelvaron {
namespace {

// One object as the GUI sent it.
struct SentObject {
	// Both parts are copies taken out of the stream, so a test can keep an object after more
	// packages are written or the stream is handed over.
	gui_packages::UpdateGuiObjectPackage head;
	std::vector<GuiVertex> vertices;
};

// `extra` lands inside the renderer block, right after the resolution. Passing "aspect_ratio =
// 1.5" therefore makes it a setting of the renderer, beside the 1920 x 1080 that the resolution
// and screen GUI tests count on.
std::string gui_settings(const std::string& extra = "")
{
	return test::lua_settings("ps4 = { renderer = { screen_resolution = [1920 1080] " + extra + " } }\n");
}

// A player of a made-up video: counters to read, settings to look at, and
// the texture components a GUI asked for.
class FakeVideoPlayer : public VideoPlayer {
public:
	// Playback never advances. The counters below are constants, so the module test can expect
	// 300, 151 and 2 whatever updates the world has run.
	void update(float, RenderInterface&) override {}
	void set_playback_speed(float s) override { speed = s; }
	void set_loop(bool l) override { loop = l; }
	unsigned number_of_frames() const override { return 300; }
	unsigned current_frame() const override { return 151; }
	unsigned times_looped() const override { return 2; }
	bool has_audio() const override { return false; }
	// Each request is noted in order, and the list is not emptied between calls, so a test sees
	// the planes of several draws one after another. The modulo keeps any index inside the three
	// textures.
	Texture* texture_component(unsigned index) override
	{
		asked.push_back(index);
		return &planes[index % 3];
	}
	VideoType type() const override { return kind; }
	// The 42 shows that the player itself was asked: a script result of -1 can't have come from
	// here. The source is kept so that a test can check what was passed on.
	unsigned trigger_zozazed_event(ZozazedWorldInterface&, IdString32, unsigned source) override
	{
		triggered_on = source;
		return 42;
	}

	// Tests change this between calls to see the same player treated as another type, even as a
	// value the enum does not name.
	VideoType kind = MP4_VIDEO;
	Texture planes[3];
	std::vector<unsigned> asked;
	float speed = 1.0f;
	bool loop = false;
	unsigned triggered_on = 0;
};

class LuaGuiModule : public test::LuaSnippetCases {
protected:
	// The settings must be known before the application starts, so a fixture that needs others
	// overrides SetUp and calls boot with them instead of changing them later.
	void SetUp() override { boot(gui_settings()); }

	// Starts the application, then makes one world with two GUIs and publishes the fake player to
	// Lua. The asserts leave only this function, but a fatal failure during SetUp also makes gtest
	// skip the test body, so tests may use `world` and `gui` without checking them.
	void boot(const std::string& settings)
	{
		start(test::lua_game(datagen::gui_files(), settings,
		                     "shader_library gui\nmaterial gui\nfont gui_font\ntexture gui_font\n"));
		ASSERT_NE(nullptr, app);
		ASSERT_EQ("", run(test::lua_unit_fixture_internal::LUA_SHOW));
		// The order matters: `gui` is made first and is found at index 0 below, `bare` second at
		// index 1. `bare` gets no material, which gives the tests a GUI in which a lookup of
		// 'font' must fail.
		ASSERT_EQ("", run("w = Application.new_world()\n"
		                  "gui = World.create_screen_gui(w, 'material', 'gui')\n"
		                  "bare = World.create_screen_gui(w)"));
		world = app->worlds()[0];
		ASSERT_EQ(2u, world->gui_world()->guis().size());
		gui = world->gui_world()->guis()[0];
		// Scripts reach only the players a GUI world holds.
		world->gui_world()->video_players().push_back(&video);
		LuaStack s(lua->L);
		// Lua gets the address of a fixture member, so the global is good only as long as the
		// fixture. Every test reaches the player through this one global.
		s.push_heavy_object<VideoPlayer>(&video, "VideoPlayer");
		s.set_global("video");
	}
	void TearDown() override
	{
		// The made-up player is not the GUI world's to destroy.
		if (app)
			for (World* w : app->worlds())
				if (w == world)
					world->gui_world()->video_players().clear();
	}

	// The objects the GUI sent in this frame's stream after the last mark.
	std::vector<SentObject> sent(const Gui& g)
	{
		// The mark is clamped because the world can swap its stream: the new one may hold fewer
		// objects than were counted in the old, and an unclamped begin would lie past the end. The
		// result is then simply empty. The mark counts objects of `gui`, so it fits that GUI.
		std::vector<SentObject> all = all_sent(g);
		return std::vector<SentObject>(all.begin() + std::min(all.size(), _marked), all.end());
	}
	std::vector<SentObject> all_sent(const Gui& g)
	{
		std::vector<SentObject> out;
		// Reads only what the world's current stream holds. Objects sent before a hand-over are no
		// longer found here.
		RenderPackageStream& rps = world->render_interface().srs()->render_package_stream(0);
		for (const test::StreamPackage& p : test::packages_of(rps)) {
			// Packages of other kinds of objects (the materials') share type numbers.
			if (p.type != gui_packages::UPDATE_GUI_OBJECT || p.payload.size() < sizeof(gui_packages::UpdateGuiObjectPackage))
				continue;
			// The head is copied before it is read, as the payload is plain bytes. Only then can
			// the handle pick out the GUI asked for, and the vertex count be checked against the
			// payload size. The count is widened to size_t so that the product is not worked out
			// in 32 bits.
			SentObject o;
			memcpy(&o.head, p.payload.data(), sizeof(o.head));
			if (o.head.handle != g.render_handle ||
			    p.payload.size() < o.head.vertices_offset + size_t(o.head.n_vertices) * sizeof(GuiVertex))
				continue;
			o.vertices.resize(o.head.n_vertices);
			// An object with no vertices is still kept, since that is how a destroyed object shows
			// up. Just the copy is skipped, as the vector's data may be null then.
			if (o.head.n_vertices)
				memcpy(static_cast<void*>(o.vertices.data()), p.payload.data() + o.head.vertices_offset,
				       sizeof(GuiVertex) * o.head.n_vertices);
			out.push_back(o);
		}
		return out;
	}
	std::vector<SentObject> sent() { return sent(*gui); }
	// The stream itself stays: the render side still needs what it holds.
	void clear_stream() { _marked = all_sent(*gui).size(); }
	// Needs at least one object sent since the last mark, because back() on an empty vector is
	// undefined. Tests that expect nothing to be drawn check that sent() is empty instead.
	SentObject last() { return sent().back(); }

	// The GUI point (x, y) a vertex stands for, and its colour.
	static std::string corners(const SentObject& o)
	{
		// The box starts inside out so that the first vertex sets all four sides. The GUI's second
		// axis is the vertex's z, so y0 and y1 are taken from there. Without vertices the start
		// values and colour 0 are printed.
		float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
		for (const GuiVertex& v : o.vertices) {
			x0 = std::min(x0, v.p.x), x1 = std::max(x1, v.p.x);
			y0 = std::min(y0, v.p.z), y1 = std::max(y1, v.p.z);
		}
		char text[96];
		// Only the first vertex gives the colour, which is enough for objects of one colour. It
		// prints as alpha, red, green, blue: opaque red is FFFF0000.
		snprintf(text, sizeof(text), "(%g %g)-(%g %g) %08X layer %d", x0, y0, x1, y1,
		         o.vertices.empty() ? 0u : o.vertices[0].c, o.head.layer);
		return text;
	}

	// `world` and `gui` belong to the application and are only borrowed here. TearDown looks for
	// `world` among the live worlds before it uses the pointer, so a failed start, which leaves it
	// null, does no harm.
	World* world = nullptr;
	Gui* gui = nullptr;
	FakeVideoPlayer video;
	// How many objects of `gui` the stream held at the last mark. Zero means everything from the
	// start counts as new.
	size_t _marked = 0;
};

TEST_F(LuaGuiModule, the_module_holds_exactly_its_functions_and_the_value_makers_are_global_and_engine_fields)
{
	// The sets are compared whole, so a function added to the module or taken from it fails here
	// until the list follows. The three underscore names are the table's own entries and not
	// drawing calls.
	EXPECT_EQ((std::set<std::string>{"_name",
	                                 "__index",
	                                 "__metatable",
	                                 "triangle",
	                                 "update_triangle",
	                                 "destroy_triangle",
	                                 "rect",
	                                 "update_rect",
	                                 "destroy_rect",
	                                 "rect_3d",
	                                 "update_rect_3d",
	                                 "destroy_rect_3d",
	                                 "bitmap",
	                                 "update_bitmap",
	                                 "destroy_bitmap",
	                                 "bitmap_uv",
	                                 "update_bitmap_uv",
	                                 "bitmap_3d",
	                                 "update_bitmap_3d",
	                                 "destroy_bitmap_3d",
	                                 "bitmap_3d_uv",
	                                 "update_bitmap_3d_uv",
	                                 "video",
	                                 "update_video",
	                                 "destroy_video",
	                                 "video_3d",
	                                 "update_video_3d",
	                                 "destroy_video_3d",
	                                 "text_extents",
	                                 "word_wrap",
	                                 "text",
	                                 "update_text",
	                                 "destroy_text",
	                                 "has_all_glyphs",
	                                 "text_3d",
	                                 "update_text_3d",
	                                 "destroy_text_3d",
	                                 "move",
	                                 "resolution",
	                                 "material",
	                                 "has_video_player",
	                                 "set_visible",
	                                 "is_visible"}),
	          test::global_table_keys(lua->L, "Gui"));
	// The printed forms recur in later tests: a Vector2 is a vector whose third number is 0, a
	// colour puts alpha first, and a rotation lists three axes and then the position.
	expect_cases({{"return Kelvaron.Vector2(1, 2), Kelvaron.Color(1, 2, 3), Kelvaron.Rotation2D(Vector2(0, 0), 0)",
	               "(1 2 0), (255 1 2 3), (1 0 0 0 1 0 0 0 1 0 0 0)"}});
}

TEST_F(LuaGuiModule, a_rect_with_a_position_alone_is_a_white_hundred_square_on_its_layer_with_the_next_id)
{
	clear_stream();
	// Rectangles and triangles draw from one counter per GUI, so the triangle takes id 1 and the
	// next rectangle 2.
	EXPECT_EQ("0, 1", shows("return Gui.rect(gui, Vector2(10, 20, 3)), Gui.triangle(gui, Vector3(0, 0, 0), "
	                        "Vector3(1, 0, 0), Vector3(0, 0, 1), 0)"));
	EXPECT_EQ("2", shows("return Gui.rect(gui, Vector2(0, 0))"));
	const std::vector<SentObject> objects = sent();
	ASSERT_EQ(3u, objects.size());
	// The first object is the rectangle: two triangles make its six vertices. It runs from (10,
	// 20) to 10 + 100 and 20 + 100, and the third number of the position becomes layer 3.
	EXPECT_EQ(0u, objects[0].head.id);
	EXPECT_EQ(6u, objects[0].head.n_vertices);
	EXPECT_EQ("(10 20)-(110 120) FFFFFFFF layer 3", corners(objects[0]));
}

TEST_F(LuaGuiModule, sizes_and_colours_are_optional_and_told_apart_by_type_in_that_order_once_each)
{
	// Arguments after the position are matched one at a time: a size if a vector comes next, then
	// a colour if a colour comes next. Something that fits neither, such as 'stray', stops the
	// match, so the size behind it is not read.
	struct {
		const char* arguments;
		// A colour channel keeps the low byte of its whole part: in Color(256, -1, 300.7, 0) the
		// alpha 256 gives 00, red -1 gives FF, green 300 = 0x12C gives 2C and blue 0 gives 00, so
		// 00FF2C00. The layer is cut toward zero, 2.9 to 2 and -0.5 to 0.
		const char* drawn;
	} const cases[] = {
	    {"Vector2(10, 20), Color(255, 0, 0, 255)", "(10 20)-(110 120) FF0000FF layer 0"},
	    {"Vector2(10, 20), Vector2(50, 30), Color(0, 255, 0)", "(10 20)-(60 50) FF00FF00 layer 0"},
	    // A colour before the size: the size is left over and ignored.
	    {"Vector2(10, 20), Color(255, 0, 0), Vector2(50, 30)", "(10 20)-(110 120) FFFF0000 layer 0"},
	    {"Vector2(10, 20), 'stray', Vector2(50, 30)", "(10 20)-(110 120) FFFFFFFF layer 0"},
	    {"Vector2(0, 0, 2.9)", "(0 0)-(100 100) FFFFFFFF layer 2"},
	    {"Vector2(0, 0, -0.5)", "(0 0)-(100 100) FFFFFFFF layer 0"},
	    {"Vector2(0, 0), Color(256, -1, 300.7, 0)", "(0 0)-(100 100) 00FF2C00 layer 0"},
	};
	for (const auto& c : cases) {
		// Marking anew for each case means last() can only find the object of this case. A call
		// that drew nothing would not pass by showing the previous one.
		clear_stream();
		ASSERT_EQ("", run(std::string("Gui.rect(gui, ") + c.arguments + ")")) << c.arguments;
		EXPECT_EQ(c.drawn, corners(last())) << c.arguments;
	}
}

TEST_F(LuaGuiModule, an_update_rebuilds_the_object_from_the_defaults_and_destroy_empties_it)
{
	ASSERT_EQ("", run("id = Gui.rect(gui, Vector2(5, 5), Vector2(50, 50), Color(255, 0, 0))"));
	clear_stream();
	// Only a position is given, so the earlier 50 x 50 size and the red are gone: the square is
	// 100 wide again, from 1 to 101, and white. A script that wants to keep a size or colour must
	// pass it in each update.
	ASSERT_EQ("", run("Gui.update_rect(gui, id, Vector2(1, 2, 4))"));
	EXPECT_EQ("(1 2)-(101 102) FFFFFFFF layer 4", corners(last()));
	// Destroying is sent as one more package for the object, with zero vertices.
	ASSERT_EQ("", run("Gui.destroy_rect(gui, id)"));
	EXPECT_EQ(0u, last().head.n_vertices);
	EXPECT_EQ("1", eval("Gui.rect(gui, Vector2(0, 0))")) << "ids are never reused";
}

TEST_F(LuaGuiModule, materials_must_be_the_guis_own_and_a_missing_one_draws_nothing)
{
	clear_stream();
	// A drawing call with an unknown material is an error, while Gui.material answers nil for the
	// same name, so scripts can use it to ask first. `bare` shows that a material of another GUI
	// does not count.
	expect_cases({
	    {"local id = Gui.bitmap(gui, 'nope', Vector2(0, 0))", "error: Material \"nope\" not found in Gui."},
	    {"local id = Gui.bitmap(bare, 'font', Vector2(0, 0))", "error: Material \"font\" not found in Gui."},
	    {"local id = Gui.text(gui, 'x', 'gui_font', 7, 'nope', Vector2(0, 0))",
	     "error: Material \"nope\" not found in Gui."},
	    {"local id = Gui.triangle(gui, Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), 0, 'nope')",
	     "error: Material \"nope\" not found in Gui."},
	    {"return Gui.material(gui, 'nope'), Gui.material(bare, 'font')", "nil, nil"},
	    {"return Gui.material(gui, 'font')", "Material"},
	});
	EXPECT_TRUE(sent().empty());
	ASSERT_EQ("", run("Gui.bitmap_uv(gui, 'font', Vector2(0, 0), Vector2(0.5, 1), Vector2(0, 0))"));
	const SentObject bitmap = last();
	ASSERT_EQ(6u, bitmap.vertices.size());
	// The largest u must be the 0.5 from the call; if the given UVs were dropped for the full
	// texture, it would be 1.
	float u_max = 0.0f;
	for (const GuiVertex& v : bitmap.vertices)
		u_max = std::max(u_max, v.uv.x);
	EXPECT_EQ(0.5f, u_max);
	EXPECT_NE(0xFFFFFFFFu, bitmap.head.material);
}

TEST_F(LuaGuiModule, triangles_read_colour_material_and_three_uvs_only_when_all_three_are_there)
{
	clear_stream();
	// A triangle takes its layer as a number of its own after the three corners, not from a
	// position. The UVs here stop after two.
	ASSERT_EQ("", run("Gui.triangle(gui, Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(0, 0, 4), 7, Color(1, 2, 3, 4), "
	                  "'font', Vector2(1, 0), Vector2(0, 1))"));
	SentObject t = last();
	EXPECT_EQ(7, t.head.layer);
	EXPECT_EQ(0x01020304u, t.vertices[0].c);
	EXPECT_NE(0xFFFFFFFFu, t.head.material);
	// Had the two UVs been used, the u values 1 and 0 would add up to 1. Zero shows that neither
	// was applied.
	EXPECT_EQ(0.0f, t.vertices[0].uv.x + t.vertices[1].uv.x + t.vertices[2].uv.x) << "two UVs are no UVs";
	// Colour and material are left out, so the UVs follow the layer directly. With all three
	// present they go to the corners in order: the first gets u = 1, the third v = 1.
	ASSERT_EQ("", run("Gui.triangle(gui, Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(0, 0, 4), 0, "
	                  "Vector2(1, 0), Vector2(0, 1), Vector2(1, 1))"));
	t = last();
	EXPECT_EQ(1.0f, t.vertices[0].uv.x);
	EXPECT_EQ(1.0f, t.vertices[2].uv.y);
}

TEST_F(LuaGuiModule, the_value_makers_build_positions_colours_and_rotations_about_a_pivot)
{
	// Alpha is read only when there are exactly four numbers; with three or five the first three
	// are red, green and blue and alpha is 255. Values are not limited here, so 300 stays 300
	// until something is drawn. With the pivot (0, 0) the position turns too: 10 times the first
	// axis (0 0 -1) plus 20 times the third axis (1 0 0) is (20 0 -10).
	expect_cases({
	    {"return Vector2(3, 4)", "(3 4 0)"},
	    {"return Vector2(3, 4, 7)", "(3 4 7)"},
	    {"return Vector2(3, 4, 7, 9)", "(3 4 7)"},
	    {"local v = Vector2(3)", "error: bad argument #2 to 'Vector2' (number expected, got no value)"},
	    {"return Color(255, 0, 128)", "(255 255 0 128)"},
	    {"return Color(0, 255, 0, 0)", "(0 255 0 0)"},
	    {"return Color(300, 0, 0, 0)", "(300 0 0 0)"},
	    {"return Color(1, 2, 3, 4, 5)", "(255 1 2 3)"},
	    {"local c = Color(1, 2)", "error: bad argument #3 to 'Color' (number expected, got no value)"},
	    {"return Rotation2D(Vector2(10, 20), 0)", "(1 0 0 0 1 0 0 0 1 10 0 20)"},
	    {"return Rotation2D(Vector2(10, 20), math.pi / 2, Vector2(0, 0))", "(0 0 -1 0 1 0 1 0 0 20 0 -10)"},
	    // Four arguments: the third is no pivot.
	    {"return Rotation2D(Vector2(10, 20), math.pi / 2, Vector2(0, 0), 1)", "(0 0 -1 0 1 0 1 0 0 10 0 20)"},
	    {"local r = Rotation2D(1, 0)", "error: bad argument #1 to 'Rotation2D' (userdata expected, got number)"},
	});
}

TEST_F(LuaGuiModule, text_measures_wraps_and_glyph_tests_read_the_font)
{
	// With a letter spacing of 2, 'B' starts at 6 + 2 = 8 and ends at 8 + 5 = 13, and the pen
	// stops at 8 + 6 + 2 = 16. When wrapping, an empty line keeps its row, a glyph wider than the
	// limit still gets a row of its own, so 'abc' at width 3 gives three, and empty text gives no
	// rows.
	expect_cases({
	    {"return Gui.text_extents(gui, '', 'gui_font', 7)", "(0 0 0), (0 0 0), (0 0 0)"},
	    // One 5 x 7 glyph on the base line, the pen 6 on.
	    {"return Gui.text_extents(gui, 'A', 'gui_font', 7)", "(0 0 0), (5 7 7), (6 0 0)"},
	    {"return Gui.text_extents(gui, 'AB', 'gui_font', 7, 'letter_spacing', 2)", "(0 0 0), (13 7 7), (16 0 0)"},
	    {"local rows = Gui.word_wrap(gui, 'a\\n\\nb', 'gui_font', 7, 100, ' ', '-', '\\n') "
	     "return #rows, rows[1], rows[2], rows[3]",
	     "3, a, , b"},
	    {"return #Gui.word_wrap(gui, 'abc', 'gui_font', 7, 3, ' ', '', '\\n')", "3"},
	    {"return #Gui.word_wrap(gui, '', 'gui_font', 7, 100, ' ', '', '\\n')", "0"},
	    {"return Gui.has_all_glyphs(gui, 'Tarnvel2', 'gui_font'), Gui.has_all_glyphs(gui, '\\xC3\\xA9', 'gui_font'), "
	     "Gui.has_all_glyphs(gui, '', 'gui_font')",
	     "true, false, true"},
	    {"return Gui.has_video_player(), Gui.has_video_player(1, 2)", "MP4, MP4"},
	    // The option pair belongs after the position.
	    {"local id = Gui.text(gui, 'x', 'gui_font', 7, 'font', 'letter_spacing', 1, Vector2(0, 0))",
	     "error: bad argument #6 to 'text' (userdata expected, got string)"},
	});
	clear_stream();
	// The second glyph starts at 10 + 6 + 4 = 20 and is 5 wide, so the box ends at 25. Two glyphs
	// of six vertices make the twelve expected below.
	ASSERT_EQ("", run("Gui.text(gui, 'AB', 'gui_font', 7, 'font', Vector2(10, 20), Color(255, 0, 0), 'letter_spacing', 4)"));
	const SentObject text = last();
	ASSERT_EQ(12u, text.vertices.size());
	EXPECT_EQ(0xFFFF0000u, text.vertices[0].c);
	EXPECT_EQ("(10 20)-(25 27) FFFF0000 layer 0", corners(text)) << "the second glyph 6 + 4 to the right";
}

TEST_F(LuaGuiModule, move_decides_by_what_follows_and_visibility_takes_booleans_only)
{
	// Two numbers set x and y, a matrix alone sets only the transform, and a matrix followed by
	// two numbers sets both. The checks after each call look at the part that must have stayed as
	// it was as well as the part that changed.
	ASSERT_EQ("", run("Gui.move(gui, 5, 6)"));
	EXPECT_EQ(5.0f, gui->init().x);
	EXPECT_EQ(6.0f, gui->init().y);
	ASSERT_EQ("", run("Gui.move(gui, 7)"));
	EXPECT_EQ(5.0f, gui->init().x) << "a single number changes nothing";
	ASSERT_EQ("", run("Gui.move(gui, Matrix4x4.from_translation(Vector3(1, 2, 3)))"));
	EXPECT_EQ(3.0f, translation(gui->init().tm).z);
	EXPECT_EQ(5.0f, gui->init().x);
	ASSERT_EQ("", run("Gui.move(gui, Matrix4x4.identity(), 8, 9)"));
	EXPECT_EQ(0.0f, translation(gui->init().tm).z);
	EXPECT_EQ(9.0f, gui->init().y);
	// nil is refused and not taken as false, so a misspelled variable in a script does not
	// silently hide a GUI.
	expect_cases({
	    {"Gui.set_visible(gui, false) return Gui.is_visible(gui)", "false"},
	    {"Gui.set_visible(gui, true) return Gui.is_visible(gui)", "true"},
	    {"Gui.set_visible(gui, nil)", "error: bad argument #2 to 'set_visible' (boolean expected, got nil)"},
	});
}

TEST_F(LuaGuiModule, without_an_aspect_ratio_the_resolution_is_the_back_buffers)
{
	EXPECT_EQ("1920, 1080", shows("return Gui.resolution()"));
	// A viewport whose output the global resources do not hold.
	Allocator& a = memory_globals::default_allocator();
	// The viewport is built by hand around a target name that was not registered, so the lookup
	// must fail as a Lua error. The message can show only the hashed id, hence the hex in the
	// expected text.
	ViewportData data;
	data.output_rt = IdString32("missing");
	ViewportTemplate t(a, data);
	Viewport v(t, a);
	LuaStack s(lua->L);
	test::claim_for_scripts(lua->L, &v);
	s.push_object(&v);
	s.set_global("vp");
	EXPECT_EQ(std::string("error: Resource set does not contain the resource named ") + IdString32("missing").to_id_hex(),
	          shows("local w, h = Gui.resolution(vp)"));
	// The viewport lives on this function's stack, so the Lua global must be dropped before the
	// function returns; otherwise a script value would point at a dead object.
	ASSERT_EQ("", run("vp = nil"));
}

class LuaGuiModuleAspect : public LuaGuiModule {
protected:
	void SetUp() override { boot(gui_settings("aspect_ratio = 1.5")); }
};

TEST_F(LuaGuiModuleAspect, a_configured_aspect_ratio_sets_the_width_from_the_height)
{
	// The configured ratio is the application's once the user settings are applied.
	ASSERT_EQ("", run("Application.apply_user_settings()"));
	// The height stays that of the back buffer and the width follows from it: 1080 * 1.5 = 1620.
	EXPECT_EQ("1620, 1080", shows("return Gui.resolution()"));
}

TEST_F(LuaGuiModule, script_faults_become_lua_errors_before_anything_is_drawn)
{
	// Everything after this mark should be refused. The empty check after the cases proves that
	// none of the calls had already written an object when it failed.
	clear_stream();
	expect_cases({
	    {"local id = Gui.rect(gui, Vector2(0, 0, 1001))", "error: GUI: Number of layers may not exceed 1000"},
	    {"local id = Gui.rect(gui, Vector2(0, 0, 0 / 0))",
	     "error: bad argument #2 to 'rect' (finite Vector3 expected, got (0, 0, nan))"},
	    {"local id = Gui.rect_3d(gui, Matrix4x4.identity(), Vector3(0, 0, 0), 1001)",
	     "error: GUI: Number of layers may not exceed 1000"},
	    {"local id = Gui.text(gui, 'x', 'no_font', 7, 'font', Vector2(0, 0))",
	     "error: Resource not loaded, type: `font`, name: `no_font`"},
	    {"local e = Gui.text_extents(gui, 'x', 'no_font', 7)", "error: Resource not loaded, type: `font`, name: `no_font`"},
	    {"local id = Gui.rect(1, Vector2(0, 0))", "error: bad argument #1 to 'rect' (Gui expected, got number)"},
	    {"local id = Gui.rect(w, Vector2(0, 0))", "error: bad argument #1 to 'rect' (Gui expected, got World)"},
	    {"local id = Gui.video(gui, 'video_yuv2', 1, Vector2(0, 0))",
	     "error: bad argument #3 to 'video' (VideoPlayer expected, got number)"},
	    {"local r = Gui.resolution(nil)", "error: bad argument #1 to 'resolution' (Viewport expected, got nil)"},
	});
	EXPECT_TRUE(sent().empty());
	// The Lua variable `bare` still holds its value after the GUI is destroyed. Using it must end
	// in a Lua error and not reach the freed object.
	ASSERT_EQ("", run("World.destroy_gui(w, bare)"));
	EXPECT_EQ("error: Gui has been released", shows("local id = Gui.rect(bare, Vector2(0, 0))"));
}

// A frame's drawing waits in the world's stream for the render thread, and a
// stream cannot pass 4 GiB: past what it may hold, GUI drawing and line
// dispatches are Lua errors that change nothing, and a world update hands
// over a stream that the engine's own packages took past it.
TEST_F(LuaGuiModule, drawing_past_what_the_worlds_render_state_may_hold_is_a_lua_error)
{
	// 65536 characters is the longest text a call accepts, so each call adds as much to the stream
	// as one text can.
	ASSERT_EQ("", run("long = string.rep('a', 65536) lines = World.create_line_object(w)"));
	lua_getglobal(lua->L, "lines");
	LineObject* lines = test::script_object<LineObject>(lua->L, -1);
	lua_pop(lua->L, 1);
	ASSERT_NE(nullptr, lines);
	// What the stream holds besides: a package of the GUI's that its render
	// side does not read.
	auto hold = [&](uint64_t bytes) {
		// Fills the world's current stream to about `bytes` in total. The stream is fetched on
		// every call because a hand-over replaces it. The early return keeps the unsigned
		// subtraction from wrapping when the stream already holds that much; the 64 leaves a
		// little room for what the message adds around its payload.
		StateReflectionStream& srs = *world->render_interface().srs();
		const uint64_t written = srs.written_bytes();
		if (bytes <= written + 64)
			return;
		void* p;
		// The package is written straight into the stream, past the check that script calls go
		// through. That is how the loop below can get over the limit.
		srs.render_package_stream(0).alloc_message(99, &p, static_cast<unsigned>(bytes - written - 64), 0, 4);
		const RenderStatePackageHeader header{RenderGui::TYPE, gui->render_handle};
		memcpy(p, &header, sizeof(header));
	};
	StateReflectionStream* srs = world->render_interface().srs();
	const uint64_t most = WorldRenderInterface::MAX_PENDING_BYTES;
	const std::string text = "Gui.text(gui, long, 'gui_font', 14, 'font', Vector2(0, 0, 3))";
	const std::string refused = "The world's render state would pass 64 MiB before Application.render_world sends it on";
	// A text of 65536 characters takes 14 MiB, 1000 lines 28 kB.
	for (int i = 0; i < 1000; ++i)
		lines->add(Vector3{0, 0, 0}, Vector3{1, 1, 1}, 0xFFFFFFFFu);
	// Leaves room for one long text: the first call fits, the second would pass the limit.
	hold(most - (14u << 20));
	ASSERT_EQ("", run(text));
	// Taken after the text that fitted, so the comparison below measures only what the refused
	// call wrote.
	const uint64_t held = srs->written_bytes();
	EXPECT_NE(std::string::npos, run(text).find(refused));
	EXPECT_EQ(held, srs->written_bytes()) << "a refused call writes nothing";
	// What still fits is drawn.
	hold(most - 20000);
	// About 20000 bytes are left. The lines need 28 kB and are refused, but a single rectangle
	// still fits: the check looks at the size of each call, and one refusal does not close the
	// stream.
	EXPECT_NE(std::string::npos, run("LineObject.dispatch(w, lines)").find(refused));
	EXPECT_EQ("", run("Gui.rect(gui, Vector2(0, 0))"));
	// Refusing a call must not swap the stream: only an update does that.
	EXPECT_EQ(srs, world->render_interface().srs());

	// A world update, and else the end of the frame, hands a stream past it over.
	for (bool frame : {false, true}) {
		// Fetched anew in each round, as the round before has replaced the stream. The pointer is
		// only compared afterwards, not read through.
		StateReflectionStream* full = world->render_interface().srs();
		hold(most + 1000);
		if (frame)
			app->update();
		else
			ASSERT_EQ("", run("World.update(w, 0.01)"));
		EXPECT_NE(full, world->render_interface().srs()) << "the stream went to the render thread, " << frame;
		EXPECT_EQ("", run(text));
		EXPECT_EQ("", run("LineObject.dispatch(w, lines)"));
	}
}

// A world that is updated but not rendered still takes a script's drawing
// frame after frame: its update hands the state on once it holds half of
// what it may, so the scripts' own drawing never meets the limit.
TEST_F(LuaGuiModule, a_world_that_is_updated_but_not_rendered_keeps_taking_drawing_frame_after_frame)
{
	// One text of this length per frame passes half the limit within three frames, 3 * 14 = 42 MiB
	// against 32, so ten frames need several hand-overs.
	ASSERT_EQ("", run("long = string.rep('a', 65536)"));
	StateReflectionStream* first = world->render_interface().srs();
	// 14 MiB a frame: 140 MiB over ten frames, twice what a stream may hold.
	for (int frame = 0; frame < 10; ++frame) {
		ASSERT_EQ("", run("Gui.text(gui, long, 'gui_font', 14, 'font', Vector2(0, 0, 3))")) << "frame " << frame;
		ASSERT_EQ("", run("World.update(w, 0.01)")) << "frame " << frame;
		// Checked after each update, not only at the end, so a single frame that leaves too much
		// behind is reported by its number.
		EXPECT_LE(world->render_interface().pending_bytes(), WorldRenderInterface::HAND_OVER_BYTES) << frame;
	}
	EXPECT_NE(first, world->render_interface().srs()) << "the state went to the render thread";
}

// Text whose UTF-8 the GUI could not decode, numbers that are not finite and
// texts too long for one package are refused with the argument at fault,
// before anything is drawn or measured.
TEST_F(LuaGuiModule, broken_text_and_numbers_that_are_not_finite_are_refused_before_anything_is_drawn)
{
	// A text to update, drawn before the stream is watched.
	ASSERT_EQ("", run("T = Gui.text(gui, 'ok', 'gui_font', 7, 'font', Vector2(1, 1))"));
	clear_stream();
	// Byte positions count from 1 and name the start of the bad sequence: the 0xFF in 'a\xff' is
	// byte 2, and a three-byte character cut after two bytes is reported at its first.
	const std::string broken = "UTF-8 text expected, got a broken sequence at byte ";
	const std::string nan2 = "finite Vector3 expected, got (nan, 0, 0)";
	// Shared by the cases below, each of which puts one bad value among good ones so that the
	// argument number in the message can be checked. Element (4, 1) is the x of the matrix's
	// translation, the thirteenth number when it is printed.
	ASSERT_EQ("", run("NAN = 0 / 0 P = Vector2(1, 1) BAD = Vector2(NAN, 0) TM = Matrix4x4.identity() "
	                  "NAN_TM = Matrix4x4.identity() Matrix4x4.set_element(NAN_TM, 4, 1, NAN)"));
	// Argument numbers count the GUI or world as the first, and the name of an option counts too,
	// so the value of 'letter_spacing' is number 8. The zero width for a world GUI is finite but
	// still refused, as sizes there must be positive.
	expect_cases({
	    {"local id = Gui.text(gui, 'a\\xff', 'gui_font', 7, 'font', P)",
	     "error: bad argument #2 to 'text' (" + broken + "2)"},
	    {"local id = Gui.text_3d(gui, '\\xc3', 'gui_font', 7, 'font', TM, Vector3(0, 0, 0), 1)",
	     "error: bad argument #2 to 'text_3d' (" + broken + "1)"},
	    {"local id = Gui.update_text(gui, T, '\\xe2\\x82', 'gui_font', 7, 'font', P)",
	     "error: bad argument #3 to 'update_text' (" + broken + "1)"},
	    {"local e = Gui.text_extents(gui, 'ab\\xf7\\xbf\\xbf\\xbf', 'gui_font', 7)",
	     "error: bad argument #2 to 'text_extents' (" + broken + "3)"},
	    {"local rows = Gui.word_wrap(gui, 'ab\\xf7\\xbf\\xbf\\xbfcd', 'gui_font', 7, 100, ' ', '-', '\\n')",
	     "error: bad argument #2 to 'word_wrap' (" + broken + "3)"},
	    {"local rows = Gui.word_wrap(gui, 'abc', 'gui_font', 7, 100, '\\xff', '-', '\\n')",
	     "error: bad argument #6 to 'word_wrap' (" + broken + "1)"},
	    {"local rows = Gui.word_wrap(gui, 'abc', 'gui_font', 7, 100, ' ', '-', '\\x80')",
	     "error: bad argument #8 to 'word_wrap' (" + broken + "1)"},
	    {"local b = Gui.has_all_glyphs(gui, '\\xe2\\x82', 'gui_font')",
	     "error: bad argument #2 to 'has_all_glyphs' (" + broken + "1)"},
	    {"local id = Gui.text(gui, string.rep('x', 65537), 'gui_font', 7, 'font', P)",
	     "error: Gui text of 65537 characters is longer than the 65536 a text can hold"},
	    {"local id = Gui.rect(gui, BAD)", "error: bad argument #2 to 'rect' (" + nan2 + ")"},
	    {"local id = Gui.rect(gui, P, Vector2(1 / 0, 1))",
	     "error: bad argument #3 to 'rect' (finite Vector3 expected, got (inf, 1, 0))"},
	    {"local id = Gui.rect_3d(gui, NAN_TM, Vector3(0, 0, 0), 1)",
	     "error: bad argument #2 to 'rect_3d' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, "
	     "nan, 0, 0, 1))"},
	    {"local id = Gui.triangle(gui, P, P, BAD, 1)", "error: bad argument #4 to 'triangle' (" + nan2 + ")"},
	    {"local id = Gui.bitmap_uv(gui, 'font', BAD, P, P)", "error: bad argument #3 to 'bitmap_uv' (" + nan2 + ")"},
	    {"local id = Gui.text(gui, 'x', 'gui_font', NAN, 'font', P)",
	     "error: bad argument #4 to 'text' (finite number expected, got nan)"},
	    {"local id = Gui.text(gui, 'x', 'gui_font', 7, 'font', P, 'letter_spacing', 1 / 0)",
	     "error: bad argument #8 to 'text' (finite number expected, got inf)"},
	    {"local rows = Gui.word_wrap(gui, 'abc', 'gui_font', 7, NAN, ' ', '-', '\\n')",
	     "error: bad argument #5 to 'word_wrap' (finite number expected, got nan)"},
	    {"Gui.move(gui, NAN_TM)",
	     "error: bad argument #2 to 'move' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, nan, "
	     "0, 0, 1))"},
	    {"Gui.move(gui, 1, NAN)", "error: bad argument #3 to 'move' (finite number expected, got nan)"},
	    {"local g = World.create_screen_gui(w, NAN, 0)",
	     "error: bad argument #2 to 'create_screen_gui' (finite number expected, got nan)"},
	    {"local g = World.create_screen_gui(w, 'scale', 1, 1 / 0)",
	     "error: bad argument #4 to 'create_screen_gui' (finite number expected, got inf)"},
	    {"local g = World.create_world_gui(w, NAN_TM, 1, 1)",
	     "error: bad argument #2 to 'create_world_gui' (finite Matrix4x4 expected, got (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, "
	     "1, 0, nan, 0, 0, 1))"},
	    {"local g = World.create_world_gui(w, TM, 0, 1)",
	     "error: bad argument #3 to 'create_world_gui' (positive finite number expected, got 0)"},
	});
	EXPECT_TRUE(sent().empty());
	// Index 12 is the very element that holds the NaN in NAN_TM. The y below covers Gui.move(gui,
	// 1, NAN), where only the second number was bad.
	EXPECT_EQ(0.0f, gui->init().tm.v[12]) << "a refused move keeps the GUI where it was";
	EXPECT_EQ(0.0f, gui->init().y);
	EXPECT_EQ(2u, world->gui_world()->guis().size()) << "a refused call makes no GUI";
	// Well-formed text of any script, and a text of the longest length, are drawn.
	EXPECT_EQ("", run("Gui.text(gui, '\\xe2\\x82\\xac\\xf4\\x8f\\xbf\\xbf', 'gui_font', 7, 'font', P) "
	                  "Gui.text(gui, string.rep('x', 65536), 'gui_font', 7, 'font', P)"));
	// The first text mixes a three-byte character with U+10FFFF, the highest code point UTF-8 may
	// encode. The second is exactly at the length limit, one below the refused 65537.
	ASSERT_EQ(2u, sent().size());
	// Six vertices for each character, 393216 in all, shows that the text was not cut short.
	EXPECT_EQ(6u * 65536u, sent()[1].head.n_vertices);
}

TEST_F(LuaGuiModule, world_rows_make_screen_and_world_guis_from_their_options)
{
	// Together with the two from boot this makes four GUIs, these at index 2 and 3. Numbers and
	// options are mixed on purpose: 'scale' takes two numbers, 'material' a name, and
	// 'dock_right', 'immediate' and 'shadow_caster' stand alone.
	ASSERT_EQ("", run("docked = World.create_screen_gui(w, 10, 20, 'dock_right', 'scale', 2, 3, 'immediate')\n"
	                  "placed = World.create_world_gui(w, Matrix4x4.identity(), 4, 5, 'shadow_caster', "
	                  "'material', 'gui')"));
	// A reference to the world's own list, so the later size checks see GUIs come and go without
	// fetching it again.
	const Vector<Gui*>& guis = world->gui_world()->guis();
	ASSERT_EQ(4u, guis.size());
	// Index 1 is `bare`, made with no options, so this block pins down the defaults: the screen
	// size from the settings, no offset and no materials.
	const Gui::Init& plain = guis[1]->init();
	EXPECT_TRUE(plain.screen);
	EXPECT_EQ(1920.0f, plain.screen_width);
	EXPECT_EQ(1080.0f, plain.screen_height);
	EXPECT_EQ(0.0f, plain.x);
	EXPECT_EQ(nullptr, plain.cloned_materials);
	const Gui::Init& docked = guis[2]->init();
	EXPECT_EQ(10.0f, docked.x);
	EXPECT_EQ(20.0f, docked.y);
	EXPECT_TRUE(docked.dock_right);
	EXPECT_FALSE(docked.dock_top);
	EXPECT_EQ(2.0f, docked.w_scale);
	EXPECT_EQ(3.0f, docked.h_scale);
	EXPECT_TRUE(docked.immediate);
	const Gui::Init& placed = guis[3]->init();
	EXPECT_FALSE(placed.screen);
	EXPECT_TRUE(placed.shadow_caster);
	EXPECT_EQ(4.0f, placed.width);
	EXPECT_EQ(5.0f, placed.height);
	ASSERT_NE(nullptr, placed.cloned_materials);
	EXPECT_TRUE(find_material(placed.cloned_materials, IdString32("font")));
	// The options are not shared by both kinds: 'dock_top' is refused for a world GUI. Names are
	// matched with their case, so 'Dock_top' is unknown as well.
	expect_cases({
	    {"local g = World.create_world_gui(w, Matrix4x4.identity(), 1, 1, 'dock_top')", "error: Bad argument to create_gui"},
	    {"local g = World.create_screen_gui(w, 'Dock_top')", "error: Bad argument to create_gui"},
	    {"local g = World.create_screen_gui(w, 'material', 'missing')", "error: Gui material not found missing"},
	});
	EXPECT_EQ(4u, guis.size()) << "a refused call makes no GUI";
	// From here on the `docked` reference above is dead and must not be read. The GUI behind it in
	// the list, `placed`, moves from index 3 to 2.
	ASSERT_EQ("", run("World.destroy_gui(w, docked)"));
	EXPECT_EQ(3u, guis.size());
	ASSERT_EQ("", run("other = Application.new_world()"));
	char address[32];
	// The message contains the GUI's address, so the expected text is built at run time from the
	// same pointer, now at index 2.
	snprintf(address, sizeof(address), "%p", static_cast<void*>(guis[2]));
	EXPECT_EQ(std::string("error: Gui ") + address + " was not made by this world",
	          shows("World.destroy_gui(other, placed)"));
}

TEST_F(LuaGuiModule, a_video_object_takes_the_planes_its_players_type_lays_out)
{
	clear_stream();
	ASSERT_EQ("", run("Gui.video(gui, 'video_yuv2', video, Vector2(10, 20), Vector2(64, 36))"));
	// The given size replaces the default 100: 10 + 64 = 74 and 20 + 36 = 56.
	EXPECT_EQ("(10 20)-(74 56) FFFFFFFF layer 0", corners(last()));
	EXPECT_NE(0xFFFFFFFFu, last().head.material);
	// An MP4 player is asked for planes 0 and 1. The Bink type below asks for 0, 1 and 2, which
	// are added to the same list and so come after these two.
	EXPECT_EQ((std::vector<unsigned>{0, 1}), video.asked);
	video.kind = BINK_VIDEO;
	ASSERT_EQ("", run("Gui.video_3d(gui, 'video_yuv2', video, Matrix4x4.identity(), Vector3(0, 0, 0), 1)"));
	EXPECT_EQ((std::vector<unsigned>{0, 1, 0, 1, 2}), video.asked);
	// A value outside the known types has no plane layout. The mark that follows makes the last
	// check count only this call, which must fail before it sends an object.
	video.kind = VideoType(7);
	clear_stream();
	EXPECT_EQ("error: Unsupported texture layout!", shows("local id = Gui.video(gui, 'video_yuv2', video, Vector2(0, 0))"));
	EXPECT_TRUE(sent().empty());
}

TEST_F(LuaGuiModule, the_video_player_module_reads_and_sets_its_player)
{
	// An MP4 player counts no loops: the question is refused before the
	// player is asked; a player of another kind answers it.
	expect_cases({{"return VideoPlayer.times_looped(video)", "error: NOT IMPLEMENTED"}});
	// Only the type changes; the fake answers 2 either way. The different result thus comes from
	// the module's own check of the type.
	video.kind = BINK_VIDEO;
	expect_cases({{"return VideoPlayer.times_looped(video)", "2"}});
	video.kind = MP4_VIDEO;
	// With source -1 the result is -1 and not the fake's 42, so the player was not asked. With
	// source 5 the answer is 42 and the source comes back as the second result.
	expect_cases({
	    {"return VideoPlayer.number_of_frames(video), VideoPlayer.current_frame(video), VideoPlayer.has_audio(video)",
	     "300, 151, false"},
	    {"VideoPlayer.set_loop(video, true) VideoPlayer.set_playback_speed(video, 0)", ""},
	    {"VideoPlayer.set_loop(video, 1)", "error: bad argument #2 to 'set_loop' (boolean expected, got number)"},
	    {"local n = VideoPlayer.number_of_frames(gui)",
	     "error: bad argument #1 to 'number_of_frames' (VideoPlayer expected, got userdata)"},
	    // The world's zozazed is off here: the event passes, only a given source is used.
	    {"return VideoPlayer.trigger_zozazed_event(video, World.zozazed_world(w), 'hit', -1)", "-1, -1"},
	    {"return VideoPlayer.trigger_zozazed_event(video, World.zozazed_world(w), 'hit', 5)", "42, 5"},
	    {"local a, b = VideoPlayer.trigger_zozazed_event(video, World.zozazed_world(w), 'hit', 'x')",
	     "error: Bad trigger_event() parameter"},
	});
	// These read the fake after all the cases: the refused set_loop(video, 1) left the earlier
	// true in place, and the speed of 0 was passed through unchanged.
	EXPECT_TRUE(video.loop);
	EXPECT_EQ(0.0f, video.speed);
	EXPECT_EQ(5u, video.triggered_on);
	// A player of another type takes any speed, but none that is not finite.
	video.kind = BINK_VIDEO;
	expect_cases({
	    {"VideoPlayer.set_playback_speed(video, 2)", ""},
	    {"VideoPlayer.set_playback_speed(video, 0 / 0)",
	     "error: bad argument #2 to 'set_playback_speed' (finite number expected, got nan)"},
	});
	// The speed is still that of the first call, so the NaN was stopped before it reached the
	// player.
	EXPECT_EQ(2.0f, video.speed);
}

}  // namespace
}  // namespace kelvaron
