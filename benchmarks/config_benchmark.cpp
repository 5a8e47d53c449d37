// The simplified-JSON parser and the JSON writer against RapidJSON (DOM) and
// nlohmann-json: a settings-like file and a small console message, parsed and
// written. RapidJSON's document takes its values from a pool by default; the
// pairs that compare like with like are our tree on temporary memory against
// that, and both on the platform heap.

#include "benchmarks/benchmark_support.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_json.h"
#include "foundation/config/sjson.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

using namespace kelvaron;

namespace {

// Strict JSON, so that every parser reads the same text.
std::string settings_text()
{
	std::string s = "{\n"
	                "\t\"boot_package\": \"resource_packages/boot\",\n"
	                "\t\"boot_script\": \"scripts/lua/boot\",\n"
	                "\t\"render_config\": \"core/rendering/renderer\",\n"
	                "\t\"physics_properties\": \"global\",\n"
	                "\t\"error_levels\": {\"warning\": 1, \"error\": 2, \"fatal\": 3},\n"
	                "\t\"ps4\": {\n"
	                "\t\t\"renderer\": {\"screen_resolution\": [1920, 1080], \"vsync\": true, \"gamma\": 2.2,"
	                " \"shadow_map_size\": [2048, 2048], \"max_lights\": 64},\n"
	                "\t\t\"input\": {\"dead_zone\": 0.24, \"invert_y\": false, \"pads\": 4}\n"
	                "\t},\n"
	                "\t\"lod_distances\": [";
	for (int i = 0; i < 32; ++i)
		s += (i ? ", " : "") + std::to_string(i * 12.5 + 0.25);
	s += "],\n\t\"layers\": [\n";
	for (int i = 0; i < 40; ++i) {
		s += "\t\t{\"name\": \"layer_" + std::to_string(i) + "\", \"enabled\": " + (i % 3 ? "true" : "false") +
		     ", \"sort\": " + std::to_string(i * 7) + ", \"depth_bias\": " + std::to_string(i * 0.001) +
		     ", \"shader\": \"core/shaders/layer_" + std::to_string(i % 5) + "\", \"flags\": [\"opaque\", \"shadow\"]}" +
		     (i < 39 ? ",\n" : "\n");
	}
	s += "\t],\n\t\"strings\": {\n";
	for (int i = 0; i < 40; ++i)
		s += "\t\t\"key_" + std::to_string(i) + "\": \"A text value with some length, number " + std::to_string(i) +
		     "\"" + (i < 39 ? ",\n" : "\n");
	s += "\t}\n}\n";
	return s;
}

const std::string& text(int which)
{
	static const std::string settings = settings_text();
	static const std::string message =
	    "{\"type\": \"script\", \"script\": \"Application.console_command('perfhud', 'memory')\", \"id\": 42}";
	return which == 0 ? settings : message;
}

// The tree on the engine's default allocator (argument 1 of the pair), or on the
// platform heap, which is what nlohmann-json allocates from (0).
Allocator& tree_allocator(int64_t which)
{
	static SystemAllocator heap("config_benchmark_heap");
	return which ? memory_globals::default_allocator() : static_cast<Allocator&>(heap);
}

void parse_into(const std::string& t, Allocator& a)
{
	DynamicConfigValue v(a);
	const char* error = sjson::parse(Buffer(t.data(), static_cast<unsigned>(t.size())), v);
	benchmark::DoNotOptimize(error);
}

// Allocator argument 2: the tree on the thread's temporary memory, given back
// as a whole after each parse, as RapidJSON's document does with its pool.
void Parse_Ours(benchmark::State& state)
{
	const std::string& t = text(static_cast<int>(state.range(0)));
	for (auto _ : state) {
		if (state.range(1) == 2) {
			TempAllocatorWithStackBuffer<1024> temp(memory_globals::thread_pool());
			parse_into(t, temp);
		} else {
			parse_into(t, tree_allocator(state.range(1)));
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void Parse_RapidJson(benchmark::State& state)
{
	const std::string& t = text(static_cast<int>(state.range(0)));
	for (auto _ : state) {
		rapidjson::Document d;
		d.Parse(t.data(), t.size());
		benchmark::DoNotOptimize(d.HasParseError());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

// RapidJSON's values on the platform heap (a block per container and per long
// string), as our tree takes its blocks from it.
void Parse_RapidJsonHeap(benchmark::State& state)
{
	using HeapDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::CrtAllocator>;
	const std::string& t = text(static_cast<int>(state.range(0)));
	for (auto _ : state) {
		HeapDocument d;
		d.Parse(t.data(), t.size());
		benchmark::DoNotOptimize(d.HasParseError());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void Parse_Nlohmann(benchmark::State& state)
{
	const std::string& t = text(static_cast<int>(state.range(0)));
	for (auto _ : state) {
		nlohmann::json j = nlohmann::json::parse(t);
		benchmark::DoNotOptimize(j.is_object());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void Write_Ours(benchmark::State& state)
{
	const std::string& t = text(static_cast<int>(state.range(0)));
	Allocator& a = tree_allocator(state.range(1));
	DynamicConfigValue v(a);
	sjson::parse(Buffer(t.data(), static_cast<unsigned>(t.size())), v);
	for (auto _ : state) {
		StringStream out(a);
		generate_json::generate_json(v, out, generate_json::SINGLE_LINE);
		benchmark::DoNotOptimize(out.size());
	}
}

void Write_RapidJson(benchmark::State& state)
{
	const std::string& t = text(static_cast<int>(state.range(0)));
	rapidjson::Document d;
	d.Parse(t.data(), t.size());
	for (auto _ : state) {
		rapidjson::StringBuffer buffer;
		rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
		d.Accept(writer);
		benchmark::DoNotOptimize(buffer.GetSize());
	}
}

void Write_Nlohmann(benchmark::State& state)
{
	const std::string& t = text(static_cast<int>(state.range(0)));
	nlohmann::json j = nlohmann::json::parse(t);
	for (auto _ : state) {
		std::string out = j.dump();
		benchmark::DoNotOptimize(out.size());
	}
}

}  // namespace

// First argument 0: the settings-like file; 1: a small console message.
// Second argument: the tree's allocator, 0 the platform heap, 1 the engine's
// default allocator, 2 temporary memory.
BENCHMARK(Parse_Ours)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Args({0, 2})->Args({1, 2});
BENCHMARK(Parse_RapidJson)->Arg(0)->Arg(1);
BENCHMARK(Parse_RapidJsonHeap)->Arg(0)->Arg(1);
BENCHMARK(Parse_Nlohmann)->Arg(0)->Arg(1);
BENCHMARK(Write_Ours)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
BENCHMARK(Write_RapidJson)->Arg(0)->Arg(1);
BENCHMARK(Write_Nlohmann)->Arg(0)->Arg(1);

int main(int argc, char** argv) { return kelvaron::bench::run_with_memory_globals(argc, argv); }
