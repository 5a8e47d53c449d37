// Resource loading against what a user would otherwise write: segment inflate
// (libdeflate) through an InputArchive against zlib's uncompress and against
// libdeflate alone, stored segments against memcpy, and the time from load to
// loaded of 5,000 x 1 KiB plus 50 x 1 MiB resources, bundled and loose, against
// a plain read-and-inflate loop with zlib.
//
// The segment rows run 5 repetitions each and the bundled loading rows 3; the
// ratios at the end are taken from the fastest and from the median repetition
// of each side, because the machines these run on are shared and single runs
// are noisy. For less drift between the two sides add
// --benchmark_enable_random_interleaving=true.

#include "benchmarks/benchmark_support.h"
#include "foundation/compression/segment_compressed_file_input_buffer.h"
#include "foundation/error/error_context.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/resource/bundle.h"
#include "foundation/resource/exploded_database.h"
#include "foundation/resource/resource_manager.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/threads.h"
#include "tools/datagen/bundle_writer.h"
#include "tools/datagen/loose_database_writer.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

const unsigned SMALL_COUNT = 5000, SMALL_SIZE = 1024, LARGE_COUNT = 50, LARGE_SIZE = 1 << 20;

// Text-like bytes: words from a small vocabulary, compressing about 3:1.
datagen::Bytes text_like(size_t size, uint32_t seed)
{
	static const char* words[] = {"unit ", "mesh ", "texture ", "the ", "a ", "material ", "0.5 ", "1 ", "{ ", "} ",
	                              "name = ", "\"level\" ", "position ", "rotation ", "scale ", "\n"};
	datagen::Bytes out;
	out.reserve(size);
	uint32_t x = seed * 2654435761u + 7;
	while (out.size() < size) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		const char* w = words[x % 16];
		if ((x >> 8) % 5 == 0) {
			out.push_back(static_cast<uint8_t>('a' + (x >> 12) % 26));
			continue;
		}
		for (const char* p = w; *p && out.size() < size; ++p)
			out.push_back(static_cast<uint8_t>(*p));
	}
	return out;
}

struct World {
	World()
	{
		memory_globals::init();
		thread_globals::init();
		manager = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
		threads::set_thread_manager(manager);
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
		file_queue::init(memory_globals::default_allocator(), *manager);
		char pattern[] = "/tmp/kv_resource_bench_XXXXXX";
		dir = mkdtemp(pattern);
		write_data();
		database = make_exploded_database(memory_globals::default_allocator(), (dir + "/loose").c_str(),
		                                  memory_globals::default_allocator());
		bundled_loader = memory_globals::default_allocator().make_new<ResourceLoader>(*manager, nullptr);
		bundled = memory_globals::default_allocator().make_new<ResourceManager>(*bundled_loader);
		bundled->register_type(IdString64("raw_test"));
		loose_loader = memory_globals::default_allocator().make_new<ResourceLoader>(*manager, database);
		loose = memory_globals::default_allocator().make_new<ResourceManager>(*loose_loader);
		loose->register_type(IdString64("raw_test"));
		std::atexit([] {
			std::error_code ec;
			std::filesystem::remove_all(world().dir, ec);
		});
	}

	void write_data()
	{
		datagen::BundleContents contents;
		datagen::LooseDatabase db;
		for (unsigned i = 0; i < SMALL_COUNT + LARGE_COUNT; ++i) {
			bool large = i >= SMALL_COUNT;
			std::string name = "resource_" + std::to_string(i);
			datagen::Bytes data = text_like(large ? LARGE_SIZE : SMALL_SIZE, i);
			contents.records.push_back({datagen::id64("raw_test"), datagen::id64(name), {{0, data, {}}}});
			db.resources.push_back({datagen::id64("raw_test"), datagen::id64(name), {{0, data, {}}}});
			locators.push_back(ResourceLocator(IdString64("raw_test"), IdString64(name.c_str())));
		}
		datagen::BundleFiles files = datagen::write_bundle(contents, datagen::SegmentMode::AUTOMATIC);
		datagen::write_file(dir + "/bundle", files.bundle);
		datagen::write_file(dir + "/bundle.stream", files.stream);
		datagen::write_loose_database(dir + "/loose", db);
		for (const datagen::LooseResource& r : db.resources)
			loose_paths.push_back(dir + "/loose/" +
			                      datagen::data_path(datagen::loose_file_number(r.type, r.name, 0, false)));
	}

	ThreadManager* manager;
	std::string dir;
	std::vector<ResourceLocator> locators;
	std::vector<std::string> loose_paths;
	IExplodedDatabase* database;
	ResourceLoader* bundled_loader;
	ResourceManager* bundled;
	ResourceLoader* loose_loader;
	ResourceManager* loose;

	static World& world()
	{
		static World* w = new World();
		return *w;
	}
};

// The segment containers of 16 MiB of text-like data, zlib and stored.
const datagen::Bytes& container(datagen::SegmentMode mode)
{
	static datagen::Bytes raw = text_like(16 << 20, 1);
	static datagen::Bytes zlib = datagen::compress_segments(raw, datagen::SegmentMode::ZLIB);
	static datagen::Bytes stored = datagen::compress_segments(raw, datagen::SegmentMode::STORED);
	return mode == datagen::SegmentMode::STORED ? stored : zlib;
}

// Ours: the 16 MiB container already in memory (a MemoryInputBuffer), read
// through a SegmentCompressedFileInputBuffer and an InputArchive into a 64 KiB
// caller buffer, 64 KiB per read. Includes making the segment buffer, copying
// each segment out of the container, the 32 KiB window and the copy to the
// caller: everything a reader of a bundle stream pays.
void read_through_archive(benchmark::State& state, datagen::SegmentMode mode)
{
	World::world();
	const datagen::Bytes& c = container(mode);
	Allocator& a = memory_globals::default_allocator();
	std::vector<char> out(65536);
	int64_t total = 0;
	for (auto _ : state) {
		InputArchive file(SharedPtr<InputBuffer>(
		    a.make_new<MemoryInputBuffer>(const_cast<uint8_t*>(c.data()), unsigned(c.size())), a));
		SegmentCompressedFileInputBuffer* stream = a.make_new<SegmentCompressedFileInputBuffer>(file, a);
		InputArchive archive{SharedPtr<InputBuffer>(stream, a)};
		int64_t left = archive.size();
		total = left;
		while (left > 0) {
			unsigned n = left > 65536 ? 65536u : static_cast<unsigned>(left);
			archive.read(out.data(), n);
			left -= n;
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * total);
}

void BM_ours_inflate(benchmark::State& state) { read_through_archive(state, datagen::SegmentMode::ZLIB); }
void BM_ours_stored(benchmark::State& state) { read_through_archive(state, datagen::SegmentMode::STORED); }

uint32_t u32_at(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Every segment of the zlib container in memory inflated in place by
// `inflate(out, in, size)`, which returns the bytes it made, into one 64 KiB
// buffer; nothing is copied.
template <class Inflate>
void inflate_each_segment(benchmark::State& state, Inflate inflate)
{
	const datagen::Bytes& c = container(datagen::SegmentMode::ZLIB);
	std::vector<uint8_t> out(65536);
	int64_t total = 0;
	for (auto _ : state) {
		total = 0;
		for (size_t at = 8; at + 4 <= c.size();) {
			uint32_t n = u32_at(c.data() + at);
			total += static_cast<int64_t>(inflate(out.data(), c.data() + at + 4, n));
			at += 4 + n;
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * total);
}

// zlib's uncompress.
void BM_zlib_uncompress(benchmark::State& state)
{
	inflate_each_segment(state, [](uint8_t* out, const uint8_t* in, uint32_t n) {
		uLongf out_size = 65536;
		uncompress(out, &out_size, in, n);
		return out_size;
	});
}

// libdeflate alone, one decompressor for all segments as the segment reader
// keeps one per reader.
void BM_libdeflate_decompress(benchmark::State& state)
{
	libdeflate_decompressor* d = libdeflate_alloc_decompressor();
	inflate_each_segment(state, [d](uint8_t* out, const uint8_t* in, uint32_t n) {
		size_t out_size = 0;
		libdeflate_zlib_decompress(d, in, n, out, 65536, &out_size);
		return out_size;
	});
	libdeflate_free_decompressor(d);
}

// The stored container in memory, every 64 KiB segment copied once into one
// 64 KiB buffer.
void BM_memcpy(benchmark::State& state)
{
	const datagen::Bytes& c = container(datagen::SegmentMode::STORED);
	std::vector<uint8_t> out(65536);
	int64_t total = 0;
	for (auto _ : state) {
		total = 0;
		for (size_t at = 8; at + 4 <= c.size(); at += 4 + 65536) {
			memcpy(out.data(), c.data() + at + 4, 65536);
			benchmark::ClobberMemory();
			total += 65536;
		}
	}
	state.SetBytesProcessed(state.iterations() * total);
}

void unload_all(ResourceManager& rm, Bundle* bundle)
{
	for (const ResourceLocator& r : World::world().locators)
		rm.unload(r.type, r.name, bundle);
}

// From the first load call to the fence: open the bundle file, read its
// resource list on the loader thread, then load all 5,050 raw resources.
void BM_ours_load_bundled(benchmark::State& state)
{
	World& w = World::world();
	ResourceManager& rm = *w.bundled;
	FileSystem fs(w.dir.c_str(), FileSystem::FORCE_LOCAL);
	for (auto _ : state) {
		Bundle bundle(fs, "bundle", "bundle.stream");
		Array<ResourceLocator> toc(memory_globals::default_allocator());
		rm.load_bundle(IdString32("bench"), bundle, toc);
		rm.flush(rm.load_sentinel());
		bundle.set_property_preference_order(PropertyArray());
		for (const ResourceLocator& r : toc)
			rm.load(IdString32("bench"), r.type, r.name, &bundle);
		rm.flush(rm.load_sentinel());
		bundle.close();
		state.PauseTiming();
		unload_all(rm, &bundle);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * (SMALL_COUNT + LARGE_COUNT));
}

// The same 5,050 resources from the loose database: one file per resource,
// opened and read on the loader thread.
void BM_ours_load_loose(benchmark::State& state)
{
	World& w = World::world();
	ResourceManager& rm = *w.loose;
	for (auto _ : state) {
		for (const ResourceLocator& r : w.locators)
			rm.load(IdString32("bench"), r.type, r.name, nullptr);
		rm.flush(rm.load_sentinel());
		state.PauseTiming();
		unload_all(rm, nullptr);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * (SMALL_COUNT + LARGE_COUNT));
}

// What one would write by hand: read the whole bundle file with one read,
// inflate its segments into one buffer, then copy each resource into a block
// of its own. Same file, same segments, same blocks as the loader's path,
// on one thread and without the 32 KiB windows.
void BM_plain_read_inflate_bundle(benchmark::State& state)
{
	World& w = World::world();
	std::string path = w.dir + "/bundle";
	std::vector<void*> blocks;
	for (auto _ : state) {
		FILE* f = fopen(path.c_str(), "rb");
		fseek(f, 0, SEEK_END);
		size_t file_size = static_cast<size_t>(ftell(f));
		fseek(f, 0, SEEK_SET);
		uint8_t* file = static_cast<uint8_t*>(malloc(file_size));
		if (fread(file, 1, file_size, f) != file_size)
			state.SkipWithError("short read");
		fclose(f);
		uint64_t size = 0;
		memcpy(&size, file + 4, 8);
		uint8_t* raw = static_cast<uint8_t*>(malloc(size));
		size_t out = 0;
		for (size_t at = 12; at + 4 <= file_size;) {
			uint32_t seg = u32_at(file + at);
			if (seg == 65536) {
				size_t take = size - out < 65536 ? size - out : 65536;
				memcpy(raw + out, file + at + 4, take);
				out += take;
			} else {
				uLongf out_size = static_cast<uLongf>(size - out);
				uncompress(raw + out, &out_size, file + at + 4, seg);
				out += out_size;
			}
			at += 4 + seg;
		}
		free(file);
		uint32_t entries = u32_at(raw);
		size_t at = 4 + 256 + 16 * size_t(entries);
		for (uint32_t i = 0; i < entries; ++i) {
			uint32_t variants = u32_at(raw + at + 16);
			uint32_t data_size = u32_at(raw + at + 24 + 4);
			at += 24 + 12 * size_t(variants);
			void* block = malloc(data_size);
			memcpy(block, raw + at, data_size);
			blocks.push_back(block);
			at += data_size;
		}
		free(raw);
		state.PauseTiming();
		for (void* b : blocks)
			free(b);
		blocks.clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * (SMALL_COUNT + LARGE_COUNT));
}

// The loose counterpart: open and read each file into a block of its own.
void BM_plain_read_loose(benchmark::State& state)
{
	World& w = World::world();
	std::vector<void*> blocks;
	for (auto _ : state) {
		for (const std::string& p : w.loose_paths) {
			FILE* f = fopen(p.c_str(), "rb");
			fseek(f, 0, SEEK_END);
			long size = ftell(f);
			fseek(f, 0, SEEK_SET);
			void* block = malloc(static_cast<size_t>(size));
			if (fread(block, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size))
				state.SkipWithError("short read");
			fclose(f);
			blocks.push_back(block);
		}
		state.PauseTiming();
		for (void* b : blocks)
			free(b);
		blocks.clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * (SMALL_COUNT + LARGE_COUNT));
}

BENCHMARK(BM_ours_inflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_zlib_uncompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_libdeflate_decompress)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ours_stored)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ours_load_bundled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_plain_read_inflate_bundle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_ours_load_loose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_plain_read_loose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run>& runs) override
	{
		for (const Run& r : runs)
			if (r.run_type == Run::RT_Iteration && !r.error_occurred)
				_times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
		ConsoleReporter::ReportRuns(runs);
	}
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		const char* pairs[][3] = {
		    {"BM_ours_inflate", "BM_zlib_uncompress", "segment inflate against zlib"},
		    {"BM_ours_inflate", "BM_libdeflate_decompress", "segment inflate against libdeflate alone"},
		    {"BM_ours_stored", "BM_memcpy", "stored segments"},
		    {"BM_ours_load_bundled", "BM_plain_read_inflate_bundle", "load to loaded, bundled"},
		    {"BM_ours_load_loose", "BM_plain_read_loose", "load to loaded, loose"},
		};
		printf("\nours / plain time, below 1: ours faster (fastest run / fastest run, median / median; runs per side):\n");
		for (auto& p : pairs) {
			if (!_times.count(p[0]) || !_times.count(p[1]))
				continue;
			std::vector<double>& ours = _times[p[0]];
			std::vector<double>& plain = _times[p[1]];
			std::sort(ours.begin(), ours.end());
			std::sort(plain.begin(), plain.end());
			if (plain.front() <= 0 || plain[plain.size() / 2] <= 0)
				continue;
			printf("  %-45s min %6.2fx  median %6.2fx  (%zu, %zu)\n", p[2], ours.front() / plain.front(),
			       ours[ours.size() / 2] / plain[plain.size() / 2], ours.size(), plain.size());
		}
	}

private:
	std::map<std::string, std::vector<double>> _times;
};

}  // namespace

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
