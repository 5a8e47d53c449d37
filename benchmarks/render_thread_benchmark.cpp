// The render thread's costs: the message ring that carries records from the
// posting threads to the render thread, against moodycamel's concurrent queue
// (one consumer sleeping while its queue is empty, as the render thread does),
// with 1 and 3 producers, on their own and with one busy thread per core the
// process may use running alongside, as other programs do on a shared machine, beside the
// floor of a queue under one lock (the least work the ring's design forces,
// timed the same way), and the three again by turns; and an empty
// frame through the real render thread, the console device and the null GPU
// executor, with the frames per second and the main thread's processor time
// per frame.

#include "application/application.h"
#include "application/application_options.h"
#include "application/rendering/render_interface.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/concurrent_ring_buffer.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/event.h"
#include "tools/datagen/game_data.h"

#include <benchmark/benchmark.h>
#include <concurrentqueue/blockingconcurrentqueue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace {

constexpr uint32_t RECORDS = 100000;

// A record as the render interface posts it: the header and an 8-byte payload.
struct Record {
	RenderMessage header;
	uint64_t payload;
};

using Ring = ConcurrentRingBuffer<RenderMessage, true>;

// The render thread's loop over the ring, without the job pool: takes records
// out, sleeping on the not-empty event while there are none.
void ring_consumer(Ring& ring, uint32_t expected, std::atomic<uint64_t>& sum)
{
	alignas(8) unsigned char temp[RenderInterface::MAX_MESSAGE_SIZE];
	RenderMessage* m = reinterpret_cast<RenderMessage*>(temp);
	uint32_t got = 0;
	uint64_t s = 0;
	while (got < expected) {
		if (ring.get(m)) {
			s += reinterpret_cast<Record*>(m)->payload;
			++got;
		} else {
			ring.not_empty_event().wait();
		}
	}
	sum = s;
}

// What post_message does once the record is built.
void ring_post(Ring& ring, const Record& r)
{
	while (!ring.put(&r.header))
		ring.wait_empty();
}

// One pass: every producer posts its share of the records while the consumer
// takes them all out.
void ring_pass(Ring& ring, uint32_t producers)
{
	uint32_t per_producer = RECORDS / producers;
	std::atomic<uint64_t> sum{0};
	std::thread consumer(ring_consumer, std::ref(ring), per_producer * producers, std::ref(sum));
	std::vector<std::thread> threads;
	for (uint32_t p = 0; p < producers; ++p) {
		threads.emplace_back([&ring, per_producer] {
			for (uint32_t i = 0; i < per_producer; ++i)
				ring_post(ring, Record{{23, sizeof(Record)}, i});
		});
	}
	for (std::thread& t : threads)
		t.join();
	consumer.join();
	benchmark::DoNotOptimize(sum.load());
}

void ring(benchmark::State& state)
{
	uint32_t producers = static_cast<uint32_t>(state.range(0));
	bench::BackgroundLoad load(state.range(1) != 0);
	Ring ring(memory_globals::default_allocator(), RenderInterface::RING_SIZE, "benchmark ring");
	for (auto _ : state)
		ring_pass(ring, producers);
	state.SetItemsProcessed(state.iterations() * (RECORDS / producers) * producers);
}
BENCHMARK(ring)->ArgsProduct({{1, 3}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

void moodycamel_pass(uint32_t producers)
{
	uint32_t per_producer = RECORDS / producers;
	moodycamel::BlockingConcurrentQueue<Record> queue;
	std::atomic<uint64_t> sum{0};
	std::thread consumer([&queue, &sum, expected = per_producer * producers] {
		uint64_t s = 0;
		Record r;
		for (uint32_t got = 0; got < expected; ++got) {
			queue.wait_dequeue(r);
			s += r.payload;
		}
		sum = s;
	});
	std::vector<std::thread> threads;
	for (uint32_t p = 0; p < producers; ++p) {
		threads.emplace_back([&queue, per_producer] {
			for (uint32_t i = 0; i < per_producer; ++i)
				queue.enqueue(Record{{23, sizeof(Record)}, i});
		});
	}
	for (std::thread& t : threads)
		t.join();
	consumer.join();
	benchmark::DoNotOptimize(sum.load());
}

void moodycamel_queue(benchmark::State& state)
{
	uint32_t producers = static_cast<uint32_t>(state.range(0));
	bench::BackgroundLoad load(state.range(1) != 0);
	for (auto _ : state)
		moodycamel_pass(producers);
	state.SetItemsProcessed(state.iterations() * (RECORDS / producers) * producers);
}
BENCHMARK(moodycamel_queue)->ArgsProduct({{1, 3}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// The least a ring under one lock can cost, timed as the ring is: the same
// lock type, taken once by each put and once by each get; each record its
// 8-byte link and its 16 bytes in one byte area, the link written by the put
// and followed by the get; and the events changed as the ring changes them,
// only when a get has found the area drained, the consumer and the producers
// waiting on them as they do on the ring's. What the ring does besides (record
// sizes, the room checks, wrapping) is left out: fixed slots, as many as the
// ring holds of these records.
class alignas(64) FloorQueue {
public:
	static constexpr uint32_t SLOT_SIZE = Ring::LINK_SIZE + sizeof(Record);
	static constexpr uint32_t SLOTS = RenderInterface::RING_SIZE / SLOT_SIZE;

	explicit FloorQueue(Allocator& a)
	    : _area(static_cast<unsigned char*>(a.allocate(SLOTS * SLOT_SIZE, 4))), _allocator(a)
	{
	}
	~FloorQueue() { _allocator.deallocate(_area); }

	bool put(const Record& r)
	{
		CriticalSectionHolder hold(_cs);
		if (_count == 0 && _drained) {
			_empty_event.reset();
			_not_empty_event.set();
			_drained = false;
		}
		if (_count == SLOTS)
			return false;
		unsigned char* slot = _area + _put * SLOT_SIZE;
		unsigned char* payload = slot + Ring::LINK_SIZE;
		memcpy(payload, &r, sizeof(Record));
		memcpy(slot, &payload, Ring::LINK_SIZE);
		_put = _put + 1 == SLOTS ? 0 : _put + 1;
		++_count;
		return true;
	}

	bool get(Record& r)
	{
		CriticalSectionHolder hold(_cs);
		if (_count != 0) {
			const unsigned char* payload;
			memcpy(&payload, _area + _get * SLOT_SIZE, Ring::LINK_SIZE);
			memcpy(&r, payload, sizeof(Record));
			_get = _get + 1 == SLOTS ? 0 : _get + 1;
			--_count;
			return true;
		}
		if (!_drained) {
			_not_empty_event.reset();
			_empty_event.set();
			_drained = true;
		}
		return false;
	}

	Event& not_empty_event() { return _not_empty_event; }
	Event& empty_event() { return _empty_event; }

private:
	// Laid out as the ring is: the lock and what is read and written under it
	// in the object's first cache line, then the rest.
	CriticalSection _cs;
	uint32_t _put = 0;
	uint32_t _get = 0;
	uint32_t _count = 0;
	bool _drained = true;
	unsigned char* _area;
	Allocator& _allocator;
	Event _empty_event{true, true, "floor queue"};
	Event _not_empty_event{true, false, "floor queue"};
};

void floor_pass(FloorQueue& queue, uint32_t producers)
{
	uint32_t per_producer = RECORDS / producers;
	std::atomic<uint64_t> sum{0};
	std::thread consumer([&queue, &sum, expected = per_producer * producers] {
		Record r;
		uint32_t got = 0;
		uint64_t s = 0;
		while (got < expected) {
			if (queue.get(r)) {
				s += r.payload;
				++got;
			} else {
				queue.not_empty_event().wait();
			}
		}
		sum = s;
	});
	std::vector<std::thread> threads;
	for (uint32_t p = 0; p < producers; ++p) {
		threads.emplace_back([&queue, per_producer] {
			for (uint32_t i = 0; i < per_producer; ++i) {
				Record r{{23, sizeof(Record)}, i};
				while (!queue.put(r))
					queue.empty_event().wait();
			}
		});
	}
	for (std::thread& t : threads)
		t.join();
	consumer.join();
	benchmark::DoNotOptimize(sum.load());
}

void floor_queue(benchmark::State& state)
{
	uint32_t producers = static_cast<uint32_t>(state.range(0));
	bench::BackgroundLoad load(state.range(1) != 0);
	FloorQueue queue(memory_globals::default_allocator());
	for (auto _ : state)
		floor_pass(queue, producers);
	state.SetItemsProcessed(state.iterations() * (RECORDS / producers) * producers);
}
BENCHMARK(floor_queue)->ArgsProduct({{1, 3}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// The ring, the floor and moodycamel's queue by turns in each iteration, each
// pass timed on its own, the order turned round each time: how fast a
// contended lock hands over moves by half from second to second on a shared
// machine, and rows timed one after the other put such a moment on one side
// of their ratios only. Here it falls on all three; the counters are the
// medians of the iterations' ratios. Timed without the background load, as
// the goal for the ring is set.
constexpr int TURNS = 40;

void queues_by_turns(benchmark::State& state)
{
	uint32_t producers = static_cast<uint32_t>(state.range(0));
	bench::BackgroundLoad load(state.range(1) != 0);
	Ring ring(memory_globals::default_allocator(), RenderInterface::RING_SIZE, "benchmark ring");
	FloorQueue queue(memory_globals::default_allocator());
	std::vector<double> ring_peer, floor_peer, ring_floor;
	using Clock = std::chrono::steady_clock;
	for (auto _ : state) {
		double seconds[3];
		// Every order of the three in turn, so that each follows each.
		static constexpr size_t ORDERS[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
		const size_t* order = ORDERS[ring_peer.size() % 6];
		for (size_t turn = 0; turn < 3; ++turn) {
			const size_t which = order[turn];
			const Clock::time_point start = Clock::now();
			if (which == 0)
				ring_pass(ring, producers);
			else if (which == 1)
				floor_pass(queue, producers);
			else
				moodycamel_pass(producers);
			seconds[which] = std::chrono::duration<double>(Clock::now() - start).count();
		}
		ring_peer.push_back(seconds[0] / seconds[2]);
		floor_peer.push_back(seconds[1] / seconds[2]);
		ring_floor.push_back(seconds[0] / seconds[1]);
	}
	auto median = [](std::vector<double>& v) {
		std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
		return v.empty() ? 0.0 : v[v.size() / 2];
	};
	if (ring_peer.empty())
		return;
	state.counters["ring"] = median(ring_peer);
	state.counters["floor"] = median(floor_peer);
	state.counters["ring_over_floor"] = median(ring_floor);
}
BENCHMARK(queues_by_turns)->ArgsProduct({{1, 3}, {0}})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(TURNS);

// --- an empty frame ------------------------------------------------------------

std::string data_directory;

void build_data()
{
	char pattern[] = "/tmp/kv_render_thread_benchmark_XXXXXX";
	data_directory = mkdtemp(pattern);
	std::string error;
	bool ok = datagen::build_game_data(
	    {
	        {"settings.ini", "boot_package = \"boot\"\nboot_script = \"boot\"\nrender_config = \"default\"\n"
	                         "ps4 = { renderer = { gnm_memory = { garlic_size = 64 onion_size = 32 } } }\n"},
	        {"boot.package", "lua boot\nphysics_properties global\n"},
	        {"default.package", "render_config default\n"},
	        {"default.render_config", "ps4_caps = {}\n"},
	        {"global.physics_properties", ""},
	        {"boot.lua", "function update(dt) end\n"},
	    },
	    data_directory + "/loose", "", error);
	if (!ok) {
		fprintf(stderr, "%s\n", error.c_str());
		exit(1);
	}
}

class NoGame : public Game {};
Game& make_no_game(Allocator& a, Application&) { return *a.make_new<NoGame>(); }

double thread_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The frame as the application runs it: begin, present, end, then the wait for
// the previous frame's fence, a new fence and the profiler's frame.
void empty_frame(benchmark::State& state)
{
	Vector<DynamicString> args(memory_globals::default_allocator());
	std::string dir = data_directory + "/loose";
	for (const char* a : {"program", "-port", "0", "-data-dir", dir.c_str(), "-bundle-dir", ""})
		args.push_back(a);
	ApplicationOptions options(args);
	Application app(options, make_no_game);
	app.init();
	RenderInterface& ri = *app.render_interface();
	int fence = -1;
	double main_thread = 0.0;
	for (auto _ : state) {
		double before = thread_seconds();
		ri.begin_frame();
		ri.present_frame(0);
		ri.end_frame();
		main_thread += thread_seconds() - before;
		if (fence != -1)
			ri.wait_for_fence(fence);
		fence = ri.create_fence();
		// The frame's profiler records go as the application's frame lets them
		// go; left to gather, they fill the debug heap.
		app.profiler()->update();
	}
	ri.wait_for_fence(fence);
	state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
	state.counters["main_thread_us_per_frame"] = main_thread * 1e6 / double(state.iterations());
}
BENCHMARK(empty_frame)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void print(const bench::RatioReporter& r)
{
	fprintf(stderr,
	        "\nRing / moodycamel's queue, time per record (below 1: the ring is faster); 1 producer and the consumer:\n"
	        "%s; 3 producers and the consumer: %s; loaded: %u spinners beside them, one a core\n",
	        bench::threads_on_cores(2).c_str(), bench::threads_on_cores(4).c_str(), bench::cores().allowed);
	const char* cases[][2] = {{"1/0", "1 producer"}, {"3/0", "3 producers"}, {"1/1", "1 producer, loaded"},
	                          {"3/1", "3 producers, loaded"}};
	for (auto& c : cases) {
		double ratio = r.ratio(std::string("ring/") + c[0] + "/real_time",
		                       std::string("moodycamel_queue/") + c[0] + "/real_time");
		double floor = r.ratio(std::string("floor_queue/") + c[0] + "/real_time",
		                       std::string("moodycamel_queue/") + c[0] + "/real_time");
		if (ratio > 0 && floor > 0)
			fprintf(stderr, "  %-20s %.2f   floor: %.2f (the least a ring under one lock can cost)\n", c[1],
			        ratio, floor);
		else if (ratio > 0)
			fprintf(stderr, "  %-20s %.2f\n", c[1], ratio);
		else if (floor > 0)
			fprintf(stderr, "  %-20s floor: %.2f (the least a ring under one lock can cost)\n", c[1], floor);
		const std::string turns =
		    std::string("queues_by_turns/") + c[0] + "/iterations:" + std::to_string(TURNS) + "/real_time";
		double by_turns = r.counter(turns, "ring");
		if (by_turns > 0)
			fprintf(stderr, "  %-20s by turns (the medians of the passes' ratios): %.2f (goal <= 1), floor %.2f, "
			        "the ring over its floor %.2f\n",
			        "", by_turns, r.counter(turns, "floor"), r.counter(turns, "ring_over_floor"));
	}
}

}  // namespace

int main(int argc, char** argv)
{
	return bench::run_booting_the_application(argc, argv, build_data, data_directory, print);
}
