// The engine's allocators against glibc malloc, jemalloc and mimalloc on the size
// mix the engine sees (16-256 bytes dominant, some 1-64 KiB), on 1 and 4 threads,
// and with blocks freed on another thread.

#include "benchmarks/benchmark_support.h"
#include "foundation/memory/arena_allocator.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/slot_allocator.h"
#include "foundation/memory/temp_allocator.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace kelvaron;

namespace {

// The allocator families compared, as plain function pairs.
struct Family {
	void* (*alloc)(size_t size);
	void (*release)(void* p);
	bool present;
};

void* (*je_mallocx)(size_t, int) = nullptr;
void (*je_dallocx)(void*, int) = nullptr;
void* (*mi_malloc_fn)(size_t) = nullptr;
void (*mi_free_fn)(void*) = nullptr;

// Once, however many benchmark threads ask first: a thread that found the
// flag set while another was still loading saw no library and skipped its run.
void load_libraries_once()
{
	if (void* je = dlopen("libjemalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
		je_mallocx = reinterpret_cast<void* (*)(size_t, int)>(dlsym(je, "mallocx"));
		je_dallocx = reinterpret_cast<void (*)(void*, int)>(dlsym(je, "dallocx"));
	}
	if (void* mi = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
		mi_malloc_fn = reinterpret_cast<void* (*)(size_t)>(dlsym(mi, "mi_malloc"));
		mi_free_fn = reinterpret_cast<void (*)(void*)>(dlsym(mi, "mi_free"));
	}
}

void load_libraries()
{
	static const bool loaded = (load_libraries_once(), true);
	(void)loaded;
}

enum Kind { GLIBC, JEMALLOC, MIMALLOC, GENERIC };

Family family(Kind k)
{
	load_libraries();
	switch (k) {
	case GLIBC:
		return {[](size_t s) { return malloc(s); }, [](void* p) { free(p); }, true};
	case JEMALLOC:
		return {[](size_t s) { return je_mallocx(s, 0); }, [](void* p) { je_dallocx(p, 0); }, je_mallocx && je_dallocx};
	case MIMALLOC:
		return {[](size_t s) { return mi_malloc_fn(s); }, [](void* p) { mi_free_fn(p); }, mi_malloc_fn && mi_free_fn};
	case GENERIC:
		return {[](size_t s) { return memory_globals::default_allocator().allocate(s, 8); },
		        [](void* p) { memory_globals::default_allocator().deallocate(p); }, true};
	}
	return {nullptr, nullptr, false};
}

// 90% of requests 16-256 bytes, 10% 1-64 KiB.
std::vector<size_t> engine_sizes(unsigned seed, size_t n)
{
	std::mt19937 rng(seed);
	std::vector<size_t> sizes(n);
	for (size_t& s : sizes)
		s = rng() % 10 ? 16 + rng() % 241 : 1024 + rng() % (63 * 1024);
	return sizes;
}

std::vector<size_t> small_sizes(unsigned seed, size_t n)
{
	std::mt19937 rng(seed);
	std::vector<size_t> sizes(n);
	for (size_t& s : sizes)
		s = 16 + rng() % 241;
	return sizes;
}

constexpr size_t LIVE = 1024;
constexpr size_t TRACE = 1 << 14;

// Keeps LIVE blocks alive; each step frees the oldest and allocates a new one.
void churn(benchmark::State& state, const Family& f, const std::vector<size_t>& sizes)
{
	// The live set is built before timing starts, so the loop measures the steady
	// state and not how each allocator first obtains its memory.
	std::vector<void*> live(LIVE, nullptr);
	for (size_t k = 0; k < LIVE; ++k)
		live[k] = f.alloc(sizes[(TRACE - 1 - k) % TRACE]);
	size_t i = 0;
	for (auto _ : state) {
		void*& slot = live[i % LIVE];
		f.release(slot);
		slot = f.alloc(sizes[i % TRACE]);
		static_cast<char*>(slot)[0] = 1;
		++i;
	}
	for (void* p : live)
		if (p)
			f.release(p);
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The size mixes the churn and scope runs draw from.
enum Mix { ENGINE_SIZES, SMALL_SIZES };

std::vector<size_t> sizes_of(Mix mix, unsigned seed, size_t n)
{
	return mix == ENGINE_SIZES ? engine_sizes(seed, n) : small_sizes(seed, n);
}

void BM_churn(benchmark::State& state, Kind k, Mix mix)
{
	Family f = family(k);
	if (!f.present) {
		state.SkipWithError("library not available");
		return;
	}
	churn(state, f, sizes_of(mix, static_cast<unsigned>(state.thread_index() + 1), TRACE));
}

SlotAllocator* bench_slot = nullptr;

void BM_churn_small_slot(benchmark::State& state)
{
	if (state.thread_index() == 0 && !bench_slot)
		bench_slot = memory_globals::default_allocator().make_new<SlotAllocator>("bench_slot", memory_globals::page_allocator(), true);
	Family f{[](size_t s) { return bench_slot->allocate(s, 8); }, [](void* p) { bench_slot->deallocate(p); }, true};
	churn(state, f, small_sizes(static_cast<unsigned>(state.thread_index() + 1), TRACE));
}

// Each thread hands its blocks in batches to the next thread, which frees them.
// Batches are kept per allocator family, so a batch left over from one run is
// only ever freed by the family that made it.
struct Exchange {
	std::mutex lock;
	std::vector<void*> batch;
};
Exchange exchanges[4][8];

void release_leftovers()
{
	for (int k = GLIBC; k <= GENERIC; ++k) {
		Family f = family(static_cast<Kind>(k));
		for (Exchange& e : exchanges[k]) {
			for (void* p : e.batch)
				f.release(p);
			e.batch.clear();
		}
	}
}

void BM_cross_thread_free(benchmark::State& state, Kind k)
{
	Family f = family(k);
	if (!f.present) {
		state.SkipWithError("library not available");
		return;
	}
	int n = state.threads();
	int me = state.thread_index();
	std::vector<size_t> sizes = engine_sizes(static_cast<unsigned>(me + 1), TRACE);
	std::vector<void*> mine;
	std::vector<void*> theirs;
	size_t i = 0;
	int64_t foreign = 0;
	for (auto _ : state) {
		void* p = f.alloc(sizes[i % TRACE]);
		static_cast<char*>(p)[0] = 1;
		mine.push_back(p);
		++i;
		if (mine.size() == 256) {
			{
				std::lock_guard<std::mutex> hold(exchanges[k][(me + 1) % n].lock);
				exchanges[k][(me + 1) % n].batch.swap(mine);
			}
			// Whatever the batch slot held before goes back to us: free it here.
			for (void* q : mine)
				f.release(q);
			mine.clear();
			{
				std::lock_guard<std::mutex> hold(exchanges[k][me].lock);
				theirs.swap(exchanges[k][me].batch);
			}
			foreign += static_cast<int64_t>(theirs.size());
			for (void* q : theirs)
				f.release(q);
			theirs.clear();
		}
	}
	for (void* q : mine)
		f.release(q);
	state.counters["foreign_frees"] = benchmark::Counter(static_cast<double>(foreign), benchmark::Counter::kIsRate);
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Blocks that live and die together: 1024 allocations, then all released at once.
void BM_bulk_malloc(benchmark::State& state)
{
	std::vector<size_t> sizes = small_sizes(7, TRACE);
	std::vector<void*> blocks(1024);
	size_t i = 0;
	for (auto _ : state) {
		for (void*& p : blocks) {
			p = malloc(sizes[i++ % TRACE]);
			static_cast<char*>(p)[0] = 1;
		}
		for (void* p : blocks)
			free(p);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void BM_bulk_arena(benchmark::State& state)
{
	std::vector<size_t> sizes = small_sizes(7, TRACE);
	ArenaAllocator arena("bench_arena", memory_globals::page_allocator(), ArenaAllocator::DEFAULT_CHUNK_SIZE, false);
	size_t i = 0;
	for (auto _ : state) {
		for (int k = 0; k < 1024; ++k) {
			void* p = arena.allocate(sizes[i++ % TRACE], 8);
			static_cast<char*>(p)[0] = 1;
		}
		arena.reset();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

// Keeps a pointer's computation without forcing everything else out to memory.
inline void keep(void* p) { asm volatile("" : : "r"(p)); }

// A function's scratch memory: a scope with a handful of blocks, drawn from a
// size mix and divided down.
struct Scope {
	Mix mix;
	unsigned seed;
	unsigned divisor;
	unsigned align;
};
// Small blocks that together often pass the 256-byte buffer, so most scopes
// also take pool memory.
constexpr Scope SPILLS{SMALL_SIZES, 9, 4, 4};
// The common case: a scope whose blocks all fit the allocator's own buffer.
constexpr Scope FITS{SMALL_SIZES, 9, 8, 4};
// Larger scratch that spills from the stack buffer into the thread's pages.
constexpr Scope LARGE{ENGINE_SIZES, 11, 1, 8};

// Divided before timing starts, so that the loops pay no division.
std::vector<size_t> scope_sizes(const Scope& scope)
{
	std::vector<size_t> sizes = sizes_of(scope.mix, scope.seed, TRACE);
	for (size_t& s : sizes)
		s /= scope.divisor;
	return sizes;
}

void BM_scope_malloc(benchmark::State& state, Scope scope)
{
	std::vector<size_t> sizes = scope_sizes(scope);
	void* blocks[8];
	size_t i = 0;
	for (auto _ : state) {
		for (void*& p : blocks) {
			p = malloc(sizes[i++ % TRACE]);
			static_cast<char*>(p)[0] = 1;
		}
		for (void* p : blocks)
			free(p);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}

void BM_scope_temp(benchmark::State& state, Scope scope)
{
	std::vector<size_t> sizes = scope_sizes(scope);
	size_t i = 0;
	for (auto _ : state) {
		// As every scope in the engine does: find the thread's pool, then allocate.
		TempAllocatorWithStackBuffer<256> ta(memory_globals::thread_pool());
		for (int k = 0; k < 8; ++k) {
			void* p = ta.allocate(sizes[i++ % TRACE], scope.align);
			static_cast<char*>(p)[0] = 1;
			keep(p);
		}
		// The blocks' contents must exist when the scope ends, as the malloc side's
		// do; one barrier per scope rather than one per block, which would pin the
		// allocator's bump pointer in memory.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 8);
}

// The root every engine allocator draws from: one 64 KiB page taken and given back.
void BM_page_roundtrip(benchmark::State& state)
{
	PageAllocator& pages = memory_globals::page_allocator();
	for (auto _ : state) {
		void* p = pages.allocate(65536, 4);
		static_cast<char*>(p)[0] = 1;
		pages.deallocate(p);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// jemalloc's thread-local state needs room in the static TLS block to be opened
// at run time; the loader only grants that at start-up, so the program restarts
// itself once with the tunable set.
void ensure_static_tls(char** argv)
{
	const char* tunable = "glibc.rtld.optional_static_tls=65536";
	const char* current = getenv("GLIBC_TUNABLES");
	if (current && strstr(current, tunable))
		return;
	setenv("GLIBC_TUNABLES", tunable, 1);
	execv("/proc/self/exe", argv);
}

}  // namespace

BENCHMARK(BM_page_roundtrip);
BENCHMARK_CAPTURE(BM_churn, glibc, GLIBC, ENGINE_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_churn, jemalloc, JEMALLOC, ENGINE_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_churn, mimalloc, MIMALLOC, ENGINE_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_churn, generic, GENERIC, ENGINE_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_churn, small_glibc, GLIBC, SMALL_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_churn, small_jemalloc, JEMALLOC, SMALL_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_churn, small_mimalloc, MIMALLOC, SMALL_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_churn, small_generic, GENERIC, SMALL_SIZES)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_churn_small_slot)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_cross_thread_free, glibc, GLIBC)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_cross_thread_free, jemalloc, JEMALLOC)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_cross_thread_free, mimalloc, MIMALLOC)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_cross_thread_free, generic, GENERIC)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(BM_bulk_malloc);
BENCHMARK(BM_bulk_arena);
BENCHMARK_CAPTURE(BM_scope_malloc, spills, SPILLS);
BENCHMARK_CAPTURE(BM_scope_temp, spills, SPILLS);
BENCHMARK_CAPTURE(BM_scope_malloc, fits, FITS);
BENCHMARK_CAPTURE(BM_scope_temp, fits, FITS);
BENCHMARK_CAPTURE(BM_scope_malloc, large, LARGE);
BENCHMARK_CAPTURE(BM_scope_temp, large, LARGE);

namespace {

// The default allocator over each library, on the same trace and thread count.
void print_ratios(const bench::RatioReporter& r)
{
	const char* const runs[][2] = {
	    {"generic", "engine size mix"}, {"small_generic", "16-256 B"}};
	const char* const peers[] = {"glibc", "jemalloc", "mimalloc"};
	printf("\nGeneric allocator time / the library's (below 1 means ours is faster), %s:\n", bench::cores_text().c_str());
	printf("  %-28s %8s %8s %8s\n", "", peers[0], peers[1], peers[2]);
	for (auto& run : runs) {
		for (int threads : {1, 4}) {
			std::string label = std::string(run[1]) + ", " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : "");
			printf("  %-28s", label.c_str());
			const bool small = std::string(run[0]).rfind("small_", 0) == 0;
			for (const char* peer : peers) {
				std::string suffix = "/real_time/threads:" + std::to_string(threads);
				std::string theirs = std::string("BM_churn/") + (small ? "small_" : "") + peer + suffix;
				printf(" %7.2fx", r.ratio(std::string("BM_churn/") + run[0] + suffix, theirs));
			}
			printf("%s\n", bench::shared_note(unsigned(threads)).c_str());
		}
	}
	for (int threads : {2, 4}) {
		std::string suffix = "/real_time/threads:" + std::to_string(threads);
		std::string label = "freed on another thread, " + std::to_string(threads);
		printf("  %-28s", label.c_str());
		for (const char* peer : peers)
			printf(" %7.2fx", r.ratio("BM_cross_thread_free/generic" + suffix, std::string("BM_cross_thread_free/") + peer + suffix));
		printf("%s\n", bench::shared_note(unsigned(threads)).c_str());
	}
	printf("  goals: engine size mix on 4 threads <= 3x mimalloc; 16-256 B on 1 and 4 threads <= 1x glibc\n");
}

}  // namespace

int main(int argc, char** argv)
{
	ensure_static_tls(argv);
	memory_globals::init();
	bench::run_with_ratios(argc, argv, &print_ratios);
	release_leftovers();
	if (bench_slot)
		memory_globals::default_allocator().make_delete(bench_slot);
	memory_globals::shutdown();
	return 0;
}
