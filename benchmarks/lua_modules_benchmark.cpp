// The cost of the render, GUI and sound script modules' bindings per call
// from Lua (JIT off, as the game runs it): LineObject.add_line,
// MeshBuilder.push_point with push_face, ShadingEnvironment.set_scalar,
// Gui.rect, Gui.text and World.play_sound (with the stop that frees its
// voice), each against a bare lua_CFunction a user would write for the same
// engine call, which trusts its light userdata and reads its arguments with
// the same getters; and a frame of 10k GUI rectangles made and sent to the
// render side. Both run in
// the started application's own Lua state, in batches of BATCH calls per
// top-level call as a frame's update would make them. The add_line runs also
// count how often the line object's storage grew once warm: refilled every
// frame it must not.

#include "application/application.h"
#include "application/application_options.h"
#include "application/gui/gui.h"
#include "application/sound/sound_resource.h"
#include "application/sound/sound_world.h"
#include "application/world/world.h"
#include "application/rendering/shading_environment.h"
#include "application/script/lua_environment.h"
#include "application/script/lua_stack.h"
#include "benchmarks/benchmark_support.h"
#include "benchmarks/lua_game_data.h"
#include "engine/geometry/mesh_builder.h"
#include "engine/scene/line_object.h"
#include "engine/scene/line_object_shapes.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/math/quaternion.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/script_handles.h"
#include "game/my_game.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/gui_data.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/shading_environment_writer.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvaron;

namespace {

constexpr int BATCH = 1000;

std::string data_directory;

const char* const BOOT = R"(
function init() end
function update(dt) end
function render() end
function shutdown() end
)";

// Every batch builds its values once, then calls n times; the line object is
// emptied and the builder made anew outside the loop, the same for both sides.
const char* const SCRIPT = R"(
w = Application.new_world()
lines = World.create_line_object(w)
se = World.create_shading_environment(w, 'scene')
mb = Application.create_mesh_builder(3)
function new_builder() Application.destroy_mesh_builder(mb) mb = Application.create_mesh_builder(3) end
function lines_binding(n)
	LineObject.reset(lines)
	local c, a, b = Quaternion.from_elements(255, 255, 0, 0), Vector3(0, 0, 0), Vector3(1, 2, 3)
	for i = 1, n do LineObject.add_line(lines, c, a, b) end
end
function lines_bare(n)
	LineObject.reset(lines)
	local c, a, b = Quaternion.from_elements(255, 255, 0, 0), Vector3(0, 0, 0), Vector3(1, 2, 3)
	for i = 1, n do bare_add_line(lines, c, a, b) end
end
function mesh_binding(n)
	local p = Vector3(1, 2, 3)
	for i = 1, n do
		MeshBuilder.push_point(mb, p)
		MeshBuilder.push_face(mb, 1, i, 1)
	end
end
function mesh_bare(n)
	local p = Vector3(1, 2, 3)
	for i = 1, n do
		bare_push_point(mb, p)
		bare_push_face(mb, 1, i, 1)
	end
end
function scalar_binding(n) for i = 1, n do ShadingEnvironment.set_scalar(se, 'exposure', i) end end
function scalar_bare(n) for i = 1, n do bare_set_scalar(se, 'exposure', i) end end
gui = World.create_screen_gui(w, 'material', 'gui')
function rect_binding(n)
	local p, size, c = Vector2(10, 20, 1), Vector2(50, 40), Color(255, 255, 0, 0)
	for i = 1, n do Gui.rect(gui, p, size, c) end
end
function rect_bare(n)
	local p, size, c = Vector2(10, 20, 1), Vector2(50, 40), Color(255, 255, 0, 0)
	for i = 1, n do bare_rect(gui, p, size, c) end
end
function text_binding(n)
	local p = Vector2(10, 20, 1)
	for i = 1, n do Gui.text(gui, 'Tarnvel2', 'gui_font', 14, 'font', p) end
end
function text_bare(n)
	local p = Vector2(10, 20, 1)
	for i = 1, n do bare_text(gui, 'Tarnvel2', 'gui_font', 14, 'font', p) end
end
function sound_binding(n) for i = 1, n do World.stop_sound(w, World.play_sound(w, 'beep')) end end
function sound_bare(n) for i = 1, n do World.stop_sound(w, bare_play_sound(w, 'beep')) end end
-- The world is not rendered: its update hands the GUI packages to the render
-- side once they hold half of what the world's render state may.
function next_frame() World.update(w, 1 / 60) end
)";

void build_data()
{
	datagen::ShadingEnvironmentRecord se;
	datagen::add_shading_variable(se, datagen::SE_SCALAR, datagen::id32("exposure"));
	se.settings = {datagen::shading_setting(se, datagen::id32("default"))};
	const datagen::Bytes se_bytes = datagen::shading_environment_file(se);
	datagen::SoundRecord sound;
	sound.debug_name = "beep";
	sound.data = datagen::sine_pcm16(440.0f, 0.5f, 48000, 1, 0.1f);
	const datagen::Bytes beep = datagen::sound_blob(sound);
	std::vector<datagen::SourceFile> files = {
	    {"scene.shading_environment", std::string(se_bytes.begin(), se_bytes.end())},
	    {"beep.wav", std::string(beep.begin(), beep.end())},
	};
	for (const datagen::SourceFile& f : datagen::gui_files())
		files.push_back(f);
	data_directory = bench::write_lua_game("lua_modules_benchmark",
	                                       "shading_environment scene\nwav beep\n"
	                                       "shader_library gui\nmaterial gui\nfont gui_font\ntexture gui_font\n",
	                                       BOOT, std::move(files));
}

void* object_at(lua_State* L, int i) { return script_handles::target(lua_touserdata(L, i)).object; }

// What a user writes without the engine's checks: the object taken from its
// handle as it comes (the least a value scripts hold can cost), the colour
// packed from the components as they are.
int bare_add_line(lua_State* L)
{
	LuaStack s(L);
	LineObject& lines = *static_cast<LineObject*>(object_at(L, 1));
	const Quaternion& q = *s.get_quaternion(2);
	const uint32_t color = uint32_t(q.x) << 24 | uint32_t(q.y) << 16 | uint32_t(q.z) << 8 | uint32_t(q.w);
	line_object::line(lines, color, *s.get_vector3(3), *s.get_vector3(4));
	return 0;
}

int bare_push_point(lua_State* L)
{
	LuaStack s(L);
	static_cast<geometry::MeshBuilder*>(object_at(L, 1))->push_point(*s.get_vector3(2));
	return 0;
}

int bare_push_face(lua_State* L)
{
	LuaStack s(L);
	geometry::MeshBuilder& b = *static_cast<geometry::MeshBuilder*>(object_at(L, 1));
	TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
	geometry::MeshBuilder::Face face(ta);
	for (int k = 2; k <= s.size(); ++k)
		face.push_back(static_cast<uint32_t>(s.get_int(k)) - 1u);
	b.push_face(face);
	return 0;
}

int bare_set_scalar(lua_State* L)
{
	LuaStack s(L);
	static_cast<ShadingEnvironment*>(object_at(L, 1))->set_scalar(s.get_id_string_32(2), s.get_float(3));
	return 0;
}

// The GUI reached by its handle, the record filled from the arguments as
// they come, without the type tests of the optional ones.
int bare_rect(lua_State* L)
{
	LuaStack s(L);
	Gui& gui = *static_cast<Gui*>(object_at(L, 1));
	GuiRect r;
	const Vector3& p = *s.get_vector3(2);
	const Vector3& size = *s.get_vector3(3);
	const Quaternion& q = *s.get_quaternion(4);
	r.x = p.x;
	r.y = p.y;
	r.layer = int32_t(p.z);
	r.width = size.x;
	r.height = size.y;
	r.color = uint32_t(q.x) << 24 | uint32_t(q.y) << 16 | uint32_t(q.z) << 8 | uint32_t(q.w);
	s.push_id(gui.rect(r));
	return 1;
}

int bare_text(lua_State* L)
{
	LuaStack s(L);
	Gui& gui = *static_cast<Gui*>(object_at(L, 1));
	GuiText t;
	t.text = s.get_cstring(2);
	t.font = s.get_resource_id(3);
	t.font_size = s.get_float(4);
	t.material = s.get_id_string_32(5);
	const Vector3& p = *s.get_vector3(6);
	t.x = p.x;
	t.y = p.y;
	t.layer = int32_t(p.z);
	s.push_id(gui.text(t));
	return 1;
}

World* bare_world = nullptr;

int bare_play_sound(lua_State* L)
{
	LuaStack s(L);
	const SoundResource& sound = bare_world->resource_manager().get<SoundResource>(IdString64("wav"), s.get_resource_id(2));
	s.push_id(bare_world->sound_world()->play(sound, SoundWorld::VoiceSettings()));
	return 1;
}

struct Program {
	Program() : args(memory_globals::default_allocator())
	{
		std::string dir = data_directory + "/loose";
		for (const char* a : {"program", "-data-dir", dir.c_str(), "-bundle-dir", "", "-port", "0"})
			args.push_back(a);
		options = memory_globals::default_allocator().make_new<ApplicationOptions>(args);
		app = memory_globals::default_allocator().make_new<Application>(*options, make_game);
		app->init();
		env = &static_cast<MyGame*>(app->game())->script();
		env->add_global_function("bare_add_line", &bare_add_line);
		env->add_global_function("bare_push_point", &bare_push_point);
		env->add_global_function("bare_push_face", &bare_push_face);
		env->add_global_function("bare_set_scalar", &bare_set_scalar);
		env->add_global_function("bare_rect", &bare_rect);
		env->add_global_function("bare_text", &bare_text);
		env->add_global_function("bare_play_sound", &bare_play_sound);
		LuaStack r = env->do_string(SCRIPT, IGNORE_ERROR);
		if (r.error())
			fprintf(stderr, "%s\n", r.to_cstring(1));
		env->clear_stack();
		bare_world = app->worlds().empty() ? nullptr : app->worlds()[0];
	}
	~Program()
	{
		memory_globals::default_allocator().make_delete(app);
		memory_globals::default_allocator().make_delete(options);
	}
	bool call(const char* function, int n = BATCH)
	{
		LuaStack args = env->stack();
		args.push_int(n);
		LuaStack r = env->call_global(function, IGNORE_ERROR, args);
		const bool ok = !r.error();
		if (!ok)
			fprintf(stderr, "%s: %s\n", function, r.to_cstring(1) ? r.to_cstring(1) : "?");
		env->clear_stack();
		return ok;
	}
	void* global(const char* name)
	{
		lua_getglobal(env->state(), name);
		void* p = object_at(env->state(), -1);
		lua_pop(env->state(), 1);
		return p;
	}
	Vector<DynamicString> args;
	ApplicationOptions* options;
	Application* app;
	LuaEnvironment* env;
};

void report(benchmark::State& state)
{
	const double ops = static_cast<double>(state.iterations()) * BATCH;
	state.SetItemsProcessed(static_cast<int64_t>(ops));
	state.counters["ns_per_call"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_lines(benchmark::State& state, const char* function)
{
	Program p;
	// 10k lines, once, outside the measurement: the frame size the storage grows to.
	if (!p.call(function, 10 * BATCH)) {
		state.SkipWithError(function);
		return;
	}
	const LineObject& lines = *static_cast<LineObject*>(p.global("lines"));
	const unsigned capacity = lines.line_segments().capacity();
	for (auto _ : state)
		if (!p.call(function, 10 * BATCH))
			state.SkipWithError(function);
	const double ops = static_cast<double>(state.iterations()) * 10 * BATCH;
	state.SetItemsProcessed(static_cast<int64_t>(ops));
	state.counters["ns_per_call"] = benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.counters["grew_once_warm"] = lines.line_segments().capacity() != capacity ? 1 : 0;
}

void run_mesh(benchmark::State& state, const char* function)
{
	Program p;
	for (auto _ : state) {
		if (!p.call(function))
			state.SkipWithError(function);
		state.PauseTiming();
		p.call("new_builder");
		state.ResumeTiming();
	}
	report(state);
}

void run_plain(benchmark::State& state, const char* function)
{
	Program p;
	for (auto _ : state)
		if (!p.call(function))
			state.SkipWithError(function);
	report(state);
}

// Each batch is followed, outside the measurement, by the world's update,
// which hands the packages on once they hold half of what they may.
void run_gui(benchmark::State& state, const char* function)
{
	Program p;
	for (auto _ : state) {
		if (!p.call(function))
			state.SkipWithError(function);
		state.PauseTiming();
		p.call("next_frame");
		state.ResumeTiming();
	}
	report(state);
}

// A frame of 10k rectangles: made through the binding and taken by the
// render side with the world's update.
void BM_gui_frame_of_10k_rects(benchmark::State& state)
{
	Program p;
	for (auto _ : state)
		if (!p.call("rect_binding", 10 * BATCH) || !p.call("next_frame"))
			state.SkipWithError("rect_binding");
	state.counters["objects_per_frame"] = 10 * BATCH;
}

void BM_line_object_add_line(benchmark::State& state) { run_lines(state, "lines_binding"); }
void BM_bare_add_line(benchmark::State& state) { run_lines(state, "lines_bare"); }
void BM_mesh_builder_point_and_face(benchmark::State& state) { run_mesh(state, "mesh_binding"); }
void BM_bare_point_and_face(benchmark::State& state) { run_mesh(state, "mesh_bare"); }
void BM_shading_environment_set_scalar(benchmark::State& state) { run_plain(state, "scalar_binding"); }
void BM_bare_set_scalar(benchmark::State& state) { run_plain(state, "scalar_bare"); }

void BM_gui_rect(benchmark::State& state) { run_gui(state, "rect_binding"); }
void BM_bare_rect(benchmark::State& state) { run_gui(state, "rect_bare"); }
void BM_gui_text(benchmark::State& state) { run_gui(state, "text_binding"); }
void BM_bare_text(benchmark::State& state) { run_gui(state, "text_bare"); }
void BM_world_play_sound(benchmark::State& state) { run_gui(state, "sound_binding"); }
void BM_bare_play_sound(benchmark::State& state) { run_gui(state, "sound_bare"); }

BENCHMARK(BM_line_object_add_line);
BENCHMARK(BM_bare_add_line);
BENCHMARK(BM_mesh_builder_point_and_face);
BENCHMARK(BM_bare_point_and_face);
BENCHMARK(BM_shading_environment_set_scalar);
BENCHMARK(BM_bare_set_scalar);
BENCHMARK(BM_gui_rect);
BENCHMARK(BM_bare_rect);
BENCHMARK(BM_gui_text);
BENCHMARK(BM_bare_text);
BENCHMARK(BM_world_play_sound);
BENCHMARK(BM_bare_play_sound);
BENCHMARK(BM_gui_frame_of_10k_rects)->Unit(benchmark::kMillisecond);

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nTime ratios (binding / bare lua_CFunction; the goal is 1.5 or less)\n");
	printf("  LineObject.add_line                        %6.2f\n", r.ratio("BM_line_object_add_line", "BM_bare_add_line"));
	printf("  MeshBuilder.push_point + push_face         %6.2f\n",
	       r.ratio("BM_mesh_builder_point_and_face", "BM_bare_point_and_face"));
	printf("  ShadingEnvironment.set_scalar              %6.2f\n",
	       r.ratio("BM_shading_environment_set_scalar", "BM_bare_set_scalar"));
	printf("  Gui.rect                                   %6.2f\n", r.ratio("BM_gui_rect", "BM_bare_rect"));
	printf("  Gui.text                                   %6.2f\n", r.ratio("BM_gui_text", "BM_bare_text"));
	printf("  World.play_sound (with World.stop_sound)   %6.2f\n", r.ratio("BM_world_play_sound", "BM_bare_play_sound"));
}

}  // namespace

int main(int argc, char** argv)
{
	return bench::run_booting_the_application(argc, argv, build_data, data_directory, print_ratios);
}
