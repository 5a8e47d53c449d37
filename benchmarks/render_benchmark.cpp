// The render core against what a user would otherwise write:
// - the frame's command list (prepare_command_list: gather the contexts'
//   32-byte commands, radix-sort by key) against gathering into a vector and
//   std::stable_sort, and boost's spreadsort (not stable), at 10k, 100k and 1M
//   commands with realistic (layer | depth | pass) and random keys;
// - recording a draw whose shader has 2 passes (2 commands naming one RENDER
//   package of 176 bytes) against appending the same bytes, package and
//   command records, to a std::vector<std::byte>;
// - recording on pooled contexts from 1, 2 and 4 workers at once.
// Ratios are ours over the other's time.

#include "benchmarks/benchmark_support.h"
#include "engine/renderer/device/null_render_device.h"
#include "engine/renderer/device/render_job.h"
#include "engine/renderer/layer_configuration.h"
#include "engine/renderer/resources/shader.h"
#include "engine/renderer/resources/shader_data.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>
#include <boost/sort/spreadsort/integer_sort.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

using Command = RenderContext::Command;
constexpr unsigned CONTEXTS = 4;
constexpr unsigned DRAWS = 1000;

// Four contexts holding n commands between them, as recording jobs leave them.
struct Frame {
	Frame(unsigned n, bool realistic)
	{
		std::mt19937_64 random(n);
		for (unsigned c = 0; c < CONTEXTS; ++c) {
			contexts.push_back(memory_globals::default_allocator().make_new<RenderContext>(memory_globals::default_allocator()));
			for (unsigned i = c; i < n; i += CONTEXTS) {
				uint64_t r = random();
				uint64_t key = realistic ? ((r % 6 + 1) << 55) | ((r >> 8 & 0xFFFF) << 3) | ((r >> 30 & 1) + 1) : r;
				contexts.back()->commands().push_back(
				    Command{key, &contexts.back()->render_package_stream(), i * 64, 64, 0});
			}
		}
	}
	~Frame()
	{
		for (RenderContext* rc : contexts)
			memory_globals::default_allocator().make_delete(rc);
	}
	std::vector<RenderContext*> contexts;
};

void gather(std::vector<Command>& out, const Frame& f)
{
	out.clear();
	for (RenderContext* rc : f.contexts)
		out.insert(out.end(), rc->commands().begin(), rc->commands().end());
}

void BM_sort_ours(benchmark::State& state)
{
	Frame f(static_cast<unsigned>(state.range(0)), state.range(1) != 0);
	RenderDevice::Commands commands(memory_globals::default_allocator()), scratch(memory_globals::default_allocator());
	for (auto _ : state) {
		RenderDevice::prepare_command_list(commands, scratch, CONTEXTS, f.contexts.data());
		benchmark::DoNotOptimize(commands.begin());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Gathers the frame's commands into a vector and sorts them with `sort`.
template <class Sort>
void sort_gathered(benchmark::State& state, Sort sort)
{
	Frame f(static_cast<unsigned>(state.range(0)), state.range(1) != 0);
	std::vector<Command> commands;
	for (auto _ : state) {
		gather(commands, f);
		sort(commands);
		benchmark::DoNotOptimize(commands.data());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_sort_std_stable(benchmark::State& state)
{
	sort_gathered(state, [](std::vector<Command>& c) {
		std::stable_sort(c.begin(), c.end(), [](const Command& a, const Command& b) { return a.sort_key < b.sort_key; });
	});
}

void BM_sort_spreadsort(benchmark::State& state)
{
	sort_gathered(state, [](std::vector<Command>& c) {
		boost::sort::spreadsort::integer_sort(
		    c.begin(), c.end(), [](const Command& x, unsigned offset) { return x.sort_key >> offset; },
		    [](const Command& a, const Command& b) { return a.sort_key < b.sort_key; });
	});
}

// A shader with two passes in layer configuration 0, and a job of 2 resources
// with 48 bytes of shader resource data: the RENDER payload is the 104-byte
// package, 16 bytes of resources, 48 bytes of data at 128: 176 bytes.
struct Draw {
	Draw()
	    : data(memory_globals::default_allocator()), shader(memory_globals::default_allocator(), data),
	      lc(memory_globals::default_allocator()), reflection(memory_globals::default_allocator())
	{
		for (uint64_t pass = 1; pass <= 2; ++pass) {
			ShaderData::Pass& p = data.passes.extend();
			p.sort_keys[0] = (3ull << 55) | pass;
		}
		reflection.size = sizeof(constants);
		resources.resource_reflection = &reflection;
		resources.data = constants;
		context.shader = &shader;
		context.resources = &resources;
		RenderResource bound[2] = {RenderResource(RenderResource::VERTEX_STREAM, 0x05000001),
		                           RenderResource(RenderResource::INDEX_STREAM, 0x06000002)};
		package = render_job::create(memory_globals::default_allocator(), BatchInfo(BatchInfo::TRIANGLE_LIST, 0, 12, 0, 36),
		                             bound, 2);
		memset(constants, 7, sizeof(constants));
	}
	~Draw() { render_job::destroy(memory_globals::default_allocator(), package); }

	static constexpr unsigned PAYLOAD = 176;

	ShaderData data;
	Shader shader;
	LayerConfiguration lc;
	ShaderResourceReflection reflection;
	ShaderResources resources;
	ShaderTemplate::Context context;
	RenderJobPackage* package;
	char constants[48];
};

RenderResourceSet& no_resource_set()
{
	static char nothing;
	return *reinterpret_cast<RenderResourceSet*>(&nothing);
}

inline void record_draw(RenderContext& rc, const Draw& d, unsigned i)
{
	float depth = static_cast<float>(i & 1023) * (1.0f / 1024.0f);
	rc.render(d.package, d.context, uint64_t(i) << 20, 0, depth);
}

void BM_record_ours(benchmark::State& state)
{
	Draw d;
	RenderContext rc(memory_globals::default_allocator());
	rc.setup(d.lc, no_resource_set());
	for (auto _ : state) {
		rc.reset();
		for (unsigned i = 0; i < DRAWS; ++i)
			record_draw(rc, d, i);
		benchmark::DoNotOptimize(rc.commands().begin());
	}
	state.SetItemsProcessed(state.iterations() * DRAWS);
}

// The same bytes appended piece by piece: a 16-byte header, the payload (the
// package, the fill before the constants, the constants), the two command records.
void BM_record_vector(benchmark::State& state)
{
	Draw d;
	std::vector<std::byte> bytes;
	const std::byte zeros[8] = {};
	auto append = [&bytes](const void* p, size_t n) {
		const std::byte* b = static_cast<const std::byte*>(p);
		bytes.insert(bytes.end(), b, b + n);
	};
	for (auto _ : state) {
		bytes.clear();
		for (unsigned i = 0; i < DRAWS; ++i) {
			unsigned at = static_cast<unsigned>(bytes.size());
			RenderPackageStream::MessageHeader h{RenderContext::RENDER, 16 + Draw::PAYLOAD, 16, 0};
			append(&h, sizeof(h));
			append(d.package, render_job::size(d.package));
			append(zeros, sizeof(zeros));
			append(d.constants, sizeof(d.constants));
			Command c[2] = {{(3ull << 55) | 1 | uint64_t(i) << 20, nullptr, at, Draw::PAYLOAD, 0},
			                {(3ull << 55) | 2 | uint64_t(i) << 20, nullptr, at, Draw::PAYLOAD, 0}};
			append(c, sizeof(c));
		}
		benchmark::DoNotOptimize(bytes.data());
	}
	state.SetItemsProcessed(state.iterations() * DRAWS);
}

uint64_t thread_cpu_ns()
{
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// n workers at once each take a pooled context from one device, record a
// batch of draws and return it, BATCHES times per iteration.
void BM_record_workers(benchmark::State& state)
{
	constexpr unsigned BATCHES = 32;
	static NullRenderDevice* device = memory_globals::default_allocator().make_new<NullRenderDevice>();
	static Draw* d = memory_globals::default_allocator().make_new<Draw>();
	unsigned n = static_cast<unsigned>(state.range(0));
	std::barrier start(n + 1), done(n + 1);
	std::atomic<bool> stop{false};
	std::atomic<uint64_t> cpu_ns{0};
	std::vector<std::thread> workers;
	for (unsigned w = 0; w < n; ++w)
		workers.emplace_back([&] {
			for (;;) {
				start.arrive_and_wait();
				if (stop)
					return;
				uint64_t cpu = thread_cpu_ns();
				for (unsigned b = 0; b < BATCHES; ++b) {
					RenderContext* rc = device->new_context();
					rc->setup(d->lc, no_resource_set());
					for (unsigned i = 0; i < DRAWS; ++i)
						record_draw(*rc, *d, i);
					benchmark::DoNotOptimize(rc->commands().begin());
					device->release_context(rc);
				}
				cpu_ns += thread_cpu_ns() - cpu;
				done.arrive_and_wait();
			}
		});
	for (auto _ : state) {
		start.arrive_and_wait();
		done.arrive_and_wait();
	}
	stop = true;
	start.arrive_and_wait();
	for (std::thread& t : workers)
		t.join();
	state.SetItemsProcessed(state.iterations() * n * BATCHES * DRAWS);
	// Processor time of one batch on its worker: flat when the workers do not
	// wait for each other, whatever else the machine runs.
	state.counters["cpu_us_per_batch"] = double(cpu_ns) / 1000.0 / double(state.iterations() * n * BATCHES);
}

void sort_args(benchmark::internal::Benchmark* b)
{
	for (int64_t n : {10000, 100000, 1000000})
		for (int64_t realistic : {1, 0})
			b->Args({n, realistic});
}

BENCHMARK(BM_sort_ours)->Apply(sort_args);
BENCHMARK(BM_sort_std_stable)->Apply(sort_args);
BENCHMARK(BM_sort_spreadsort)->Apply(sort_args);
BENCHMARK(BM_record_ours);
BENCHMARK(BM_record_vector);
BENCHMARK(BM_record_workers)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void print_ratios(const bench::RatioReporter& r)
{
	printf("\nours / theirs, time (below 1: ours faster):\n");
	for (const char* n : {"10000", "100000", "1000000"}) {
		for (const char* mix : {"1", "0"}) {
			std::string args = std::string("/") + n + "/" + mix;
			std::string what = std::string(n) + (mix[0] == '1' ? " realistic" : " random");
			printf("  sort %-18s / std::stable_sort  %6.3f\n", what.c_str(),
			       r.ratio("BM_sort_ours" + args, "BM_sort_std_stable" + args));
			printf("  sort %-18s / spreadsort        %6.3f\n", what.c_str(),
			       r.ratio("BM_sort_ours" + args, "BM_sort_spreadsort" + args));
		}
	}
	printf("  2-pass draw / vector<std::byte> append   %6.3f\n", r.ratio("BM_record_ours", "BM_record_vector"));
	// An iteration of n workers is n times the work of one worker's.
	printf("\nrecording on pooled contexts, throughput over one worker (above 1: faster), %s:\n",
	       bench::cores_text().c_str());
	for (int t : {1, 2, 4}) {
		double per = r.ratio("BM_record_workers/" + std::to_string(t) + "/real_time", "BM_record_workers/1/real_time");
		printf("  %d worker(s) %6.2fx%s\n", t, per > 0 ? t / per : 0.0, bench::shared_note(unsigned(t)).c_str());
	}
}

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	memory_globals::init();
	return bench::run_with_ratios(argc, argv, print_ratios);
}
