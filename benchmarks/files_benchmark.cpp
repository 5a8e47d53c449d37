// The file queue against a plain pread loop on a warm cache: per-request
// overhead at 4 KiB and throughput at 32 KiB and 256 KiB, for single
// round trips, for reads kept in flight and for an asynchronous file buffer.

#include "benchmarks/benchmark_support.h"
#include "foundation/io/file_queue.h"
#include "foundation/io/file_system.h"
#include "foundation/io/system_file.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/semaphore.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/thread/threads.h"
#include "platform/fs/fs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace {

constexpr int64_t FILE_SIZE = 64 << 20;

struct Fixture {
	Fixture()
	{
		memory_globals::init();
		init_global_waiting_queue_resource_pool(memory_globals::default_allocator());
		thread_globals::init();
		manager = memory_globals::application_static_allocator().make_new<ThreadManager>("main");
		threads::set_thread_manager(manager);
		file_queue::init(memory_globals::default_allocator(), *manager);

		char pattern[] = "/tmp/kv_files_bench_XXXXXX";
		dir = mkdtemp(pattern);
		path = dir + "/data";
		std::vector<char> bytes(1 << 20);
		for (size_t i = 0; i < bytes.size(); ++i)
			bytes[i] = static_cast<char>(i * 31);
		std::ofstream out(path, std::ios::binary);
		for (int64_t i = 0; i < FILE_SIZE; i += bytes.size())
			out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
		out.close();
		fd = platform::fs::open(path.c_str(), platform::fs::OPEN_READ_ONLY, 0);
		file = SystemFile(fd, FILE_SIZE);
		// Warm the page cache.
		std::vector<char> sink(1 << 20);
		for (int64_t at = 0; at < FILE_SIZE; at += sink.size())
			(void)pread(fd, sink.data(), sink.size(), at);
	}
	~Fixture()
	{
		platform::fs::close(fd);
		std::filesystem::remove_all(dir);
	}
	ThreadManager* manager;
	std::string dir;
	std::string path;
	int fd;
	SystemFile file;
};

Fixture& fixture()
{
	static Fixture f;
	return f;
}

int64_t next_position(int64_t& at, int64_t size)
{
	int64_t p = at;
	at += size;
	if (at + size > FILE_SIZE)
		at = 0;
	return p;
}

// Reads into a rotation of buffers (the second argument): with four, the
// baseline of the pipelined queue, as both sides then touch the same memory.
void BM_pread(benchmark::State& state)
{
	Fixture& f = fixture();
	unsigned size = static_cast<unsigned>(state.range(0));
	unsigned depth = static_cast<unsigned>(state.range(1));
	std::vector<char> buffer(size * depth);
	int64_t at = 0;
	unsigned slot = 0;
	for (auto _ : state) {
		ssize_t n = pread(f.fd, buffer.data() + slot * size, size, next_position(at, size));
		benchmark::DoNotOptimize(n);
		slot = (slot + 1) % depth;
	}
	state.SetBytesProcessed(state.iterations() * size);
}

// One request at a time: submit, wait, free.
void BM_file_queue_round_trip(benchmark::State& state)
{
	Fixture& f = fixture();
	unsigned size = static_cast<unsigned>(state.range(0));
	std::vector<char> buffer(size);
	int64_t at = 0;
	for (auto _ : state) {
		unsigned id = file_queue::read(f.file, next_position(at, size), buffer.data(), size);
		file_queue::wait(id);
		file_queue::free(id);
	}
	state.SetBytesProcessed(state.iterations() * size);
}

// The worker writes the caller's memory directly while the caller waits.
void BM_file_queue_read_wait_and_free(benchmark::State& state)
{
	Fixture& f = fixture();
	unsigned size = static_cast<unsigned>(state.range(0));
	std::vector<char> buffer(size);
	int64_t at = 0;
	for (auto _ : state)
		file_queue::read_wait_and_free(f.file, next_position(at, size), buffer.data(), size);
	state.SetBytesProcessed(state.iterations() * size);
}

// Reads kept in flight (the second argument), as a streaming reader keeps four.
void BM_file_queue_pipelined(benchmark::State& state)
{
	Fixture& f = fixture();
	unsigned size = static_cast<unsigned>(state.range(0));
	unsigned depth = static_cast<unsigned>(state.range(1));
	std::vector<char> buffer(size * depth);
	std::vector<unsigned> ids(depth);
	int64_t at = 0;
	for (unsigned i = 0; i < depth; ++i)
		ids[i] = file_queue::read(f.file, next_position(at, size), buffer.data() + i * size, size);
	unsigned slot = 0;
	for (auto _ : state) {
		file_queue::wait(ids[slot]);
		file_queue::free(ids[slot]);
		ids[slot] = file_queue::read(f.file, next_position(at, size), buffer.data() + slot * size, size);
		slot = (slot + 1) % depth;
	}
	for (unsigned i = 0; i < depth; ++i) {
		file_queue::wait(ids[i]);
		file_queue::free(ids[i]);
	}
	state.SetBytesProcessed(state.iterations() * size);
}

// A reader streaming a whole file through an asynchronous file buffer.
void BM_async_file_input_buffer(benchmark::State& state)
{
	Fixture& f = fixture();
	unsigned chunk = static_cast<unsigned>(state.range(0));
	FileSystem fs(f.dir.c_str(), FileSystem::FORCE_LOCAL);
	int64_t bytes = 0;
	for (auto _ : state) {
		SharedPtr<InputBuffer> in = fs.open_input("data", memory_globals::default_allocator(), true).value();
		in->set_read_chunk(chunk);
		while (in->position() < in->size()) {
			in->ensure(1);
			benchmark::DoNotOptimize(*in->ptr());
			in->consume(in->available());
		}
		bytes += in->size();
	}
	state.SetBytesProcessed(bytes);
}

void BM_pread_whole_file(benchmark::State& state)
{
	Fixture& f = fixture();
	unsigned chunk = static_cast<unsigned>(state.range(0));
	std::vector<char> buffer(chunk);
	int64_t bytes = 0;
	for (auto _ : state) {
		for (int64_t at = 0; at < FILE_SIZE; at += chunk) {
			ssize_t n = pread(f.fd, buffer.data(), chunk, at);
			benchmark::DoNotOptimize(n);
		}
		bytes += FILE_SIZE;
	}
	state.SetBytesProcessed(bytes);
}

}  // namespace

// The machine is shared: with repetitions, the fastest run is the one least
// disturbed by other work.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Request sizes, each with one buffer or with four in turn.
void sizes_and_depths(benchmark::internal::Benchmark* b)
{
	b->ArgNames({"size", "depth"});
	for (int depth : {1, 4})
		for (int size : {4096, 32768, 262144})
			b->Args({size, depth});
}

BENCHMARK(BM_pread)->Apply(sizes_and_depths)->UseRealTime()->ComputeStatistics("min", min_of);
BENCHMARK(BM_file_queue_round_trip)->Arg(4096)->Arg(32768)->Arg(262144)->UseRealTime()->ComputeStatistics("min", min_of);
BENCHMARK(BM_file_queue_read_wait_and_free)
    ->Arg(4096)
    ->Arg(32768)
    ->Arg(262144)
    ->UseRealTime()
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_file_queue_pipelined)
    ->ArgNames({"size", "depth"})
    ->Args({4096, 4})
    ->Args({32768, 4})
    ->Args({262144, 4})
    ->UseRealTime()
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_pread_whole_file)
    ->Arg(32768)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_async_file_input_buffer)
    ->Arg(32768)
    ->Arg(262144)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", min_of);

BENCHMARK_MAIN();
