// What a refresh costs the running sample game: the frame in which the
// console command "refresh" reloads one changed texture (the cube's checker)
// and one changed unit (the cube, rebuilt where it stands), beside a frame of
// the same sample without a refresh. The data is rebuilt between the frames,
// outside the timing, as "make data" does. Frames are drawn by the null GPU.

#include "application/application.h"
#include "application/application_options.h"
#include "application/rendering/render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "game/my_game.h"
#include "tools/datagen/game_data.h"
#include "tools/datagen/sample_scene.h"
#include "tools/datagen/sample_textures.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace kelvaron;

namespace {

namespace fs = std::filesystem;

std::string data_directory;

std::string source() { return data_directory + "/sample"; }
std::string loose() { return data_directory + "/loose"; }

void write(const std::string& path, const datagen::Bytes& bytes)
{
	std::ofstream(source() + "/" + path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
	                                                                 static_cast<std::streamsize>(bytes.size()));
}

// The cube's checker and its unit, the n-th edit: the checker's second colour
// and a node of the cube's unit differ from one edit to the next.
void edit(unsigned n)
{
	using namespace datagen;
	const Rgba first = {SCENE_MESH_COLOR[0], SCENE_MESH_COLOR[1], SCENE_MESH_COLOR[2], SCENE_MESH_COLOR[3]};
	const Rgba second = {static_cast<uint8_t>(n * 37), 200, 72, 255};
	write(std::string(SCENE_CHECKER_TEXTURE) + ".texture",
	      checker_texture(SCENE_CHECKER_SIZE, SCENE_CHECKER_SQUARE, first, second, id32("diffuse")));
	for (NamedUnit& u : scene_units())
		if (u.name == SCENE_CUBE_UNIT) {
			u.unit.nodes.push_back(child_node({0, 0, 0.01f * static_cast<float>(n % 50)}, "edited"));
			write(u.name + ".unit", unit_resource(u.unit));
		}
}

bool rebuild()
{
	std::string error;
	if (datagen::build_game_data_from_directory(source(), loose(), "", error))
		return true;
	fprintf(stderr, "%s\n", error.c_str());
	return false;
}

void build_data()
{
	char pattern[] = "/tmp/kv_live_reload_benchmark_XXXXXX";
	data_directory = mkdtemp(pattern);
	fs::copy(KV_SAMPLE_SOURCE_DIR, source(), fs::copy_options::recursive);
	// The sample runs for as many frames as the benchmark asks for.
	const std::string settings_path = source() + "/settings.ini";
	std::ifstream in(settings_path);
	std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const std::string sixty = "frames = 60";
	const size_t at = settings.find(sixty);
	if (at == std::string::npos) {
		fprintf(stderr, "the sample's settings name no frames\n");
		exit(1);
	}
	settings.replace(at, sixty.size(), "frames = 100000000");
	std::ofstream(settings_path, std::ios::trunc) << settings;
	edit(0);
	if (!rebuild())
		exit(1);
}

struct Program {
	Program() : args(memory_globals::default_allocator())
	{
		const std::string dir = loose();
		for (const char* a : {"program", "-data-dir", dir.c_str(), "-bundle-dir", ""})
			args.push_back(a);
		options = memory_globals::default_allocator().make_new<ApplicationOptions>(args);
		app = memory_globals::default_allocator().make_new<Application>(*options, make_game);
		app->init();
		// Past the first frames, which bring the scene in.
		for (int i = 0; i < 10; ++i)
			app->update();
	}
	~Program()
	{
		app->quit();
		memory_globals::default_allocator().make_delete(app);
		memory_globals::default_allocator().make_delete(options);
	}
	Vector<DynamicString> args;
	ApplicationOptions* options;
	Application* app;
};

// A frame until the render thread has drawn it too: the refresh brings the
// render thread to rest, which a frame alone would leave for the next one.
void whole_frame(Application& app)
{
	app.update();
	app.render_interface()->wait_until_idle();
}

// Each frame after the same pause as a refreshing frame: the data built
// again, unchanged, outside the timing.
void sample_frame(benchmark::State& state)
{
	Program p;
	for (auto _ : state) {
		state.PauseTiming();
		if (!rebuild()) {
			state.SkipWithError("the data did not build");
			break;
		}
		state.ResumeTiming();
		whole_frame(*p.app);
	}
}

// A refresh arrives as a console command at the start of a frame.
void sample_frame_refreshing_a_texture_and_a_unit(benchmark::State& state)
{
	Program p;
	MyGame& game = static_cast<MyGame&>(*p.app->game());
	unsigned n = 0;
	for (auto _ : state) {
		state.PauseTiming();
		edit(++n);
		if (!rebuild()) {
			state.SkipWithError("the data did not build");
			break;
		}
		state.ResumeTiming();
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		const StringList changed = game.refresh(ta);
		if (changed.size != 2) {
			state.SkipWithError("the refresh did not see the two changed files");
			break;
		}
		whole_frame(*p.app);
	}
}

BENCHMARK(sample_frame)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(sample_frame_refreshing_a_texture_and_a_unit)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

void print(const bench::RatioReporter& reporter)
{
	const char* refreshing = "sample_frame_refreshing_a_texture_and_a_unit/iterations:20/repeats:3";
	const char* plain = "sample_frame/iterations:20/repeats:3";
	printf("A frame that refreshes a texture and a unit takes %.2f times a frame without refresh (%.2f ms against "
	       "%.2f ms)\n",
	       reporter.ratio(refreshing, plain), reporter.time(refreshing), reporter.time(plain));
}

}  // namespace

int main(int argc, char** argv)
{
	return bench::run_booting_the_application(argc, argv, build_data, data_directory, print);
}
