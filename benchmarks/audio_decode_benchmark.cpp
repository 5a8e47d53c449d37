// Vorbis decoding: our decoder (stb_vorbis in a buffer of its own, 16-bit
// interleaved chunks of 0.4 s) against libvorbisfile's ov_read on the same
// 60 s stereo file, in PCM megabytes a second; the main thread's cost of one
// get_next_chunk of the ping-pong decoder (the decoding itself runs in a job
// while the voice plays the chunk before), beside what the job manager alone
// takes to run and collect a job, split into its steps down to the one
// wake-up of a sleeping worker; and one frame of the zozazed bus tree (256
// buses) and parameter curves (16 parameters, 64 voices).

#include "application/sound/sound_resource.h"
#include "application/sound/vorbis_decoder.h"
#include "application/zozazed/zozazed_buses.h"
#include "application/zozazed/zozazed_selection.h"
#include "benchmarks/benchmark_support.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/ogg_vorbis_writer.h"
#include "tools/datagen/sound_resource_writer.h"
#include "tools/datagen/zozazed_writer.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace kelvaron;

constexpr uint32_t RATE = 48000;
constexpr uint32_t SECONDS = 60;

// Two tones, a slow sweep and a little noise: a signal with some content.
struct Data {
	datagen::Bytes ogg;
	std::vector<uint64_t> blob;  // the "wav" resource, aligned
	const SoundResource& resource() const { return *reinterpret_cast<const SoundResource*>(blob.data()); }

	Data()
	{
		std::vector<float> pcm(size_t(RATE) * SECONDS * 2);
		uint32_t noise = 1;
		for (size_t i = 0; i < pcm.size() / 2; ++i) {
			const double t = double(i) / RATE;
			noise = noise * 1664525u + 1013904223u;
			const float n = float(noise >> 8) / float(1 << 24) - 0.5f;
			pcm[i * 2] = float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * (200 + 20 * t) * t)) +
			             0.02f * n;
			pcm[i * 2 + 1] = float(0.3 * std::sin(2 * M_PI * 660 * t)) + 0.02f * n;
		}
		ogg = datagen::ogg_vorbis(pcm, 2, RATE, 0.4f);
		datagen::SoundRecord r;
		r.format_tag = datagen::SOUND_FORMAT_VORBIS;
		r.num_channels = 2;
		r.data = ogg;
		r.num_samples = RATE * SECONDS;
		const datagen::Bytes b = datagen::sound_blob(r);
		blob.resize(b.size() / 8 + 1);
		memcpy(blob.data(), b.data(), b.size());
	}
};

const Data& data()
{
	static Data d;
	return d;
}

struct Engine {
	bench::Threading threading;
	ThreadPool pool{1, *threading.manager, *threading.profiler};
	JobManager jobs{pool};
};

Engine& engine()
{
	static Engine e;
	return e;
}

void BM_OurVorbisDecoder(benchmark::State& state)
{
	const Data& d = data();
	JobManager& jobs = engine().jobs;
	std::vector<uint64_t> chunk_words(100000);
	auto* chunk = reinterpret_cast<SoundResource*>(chunk_words.data());
	uint64_t bytes = 0;
	for (auto _ : state) {
		VorbisDecoder decoder(jobs, d.resource(), 0.4f, false);
		while (!decoder.ready()) {
		}
		int error = 0;
		while (decoder.get_next_chunk(chunk, &error))
			bytes += chunk->header.size;
		benchmark::DoNotOptimize(chunk_words.data());
	}
	state.SetBytesProcessed(int64_t(bytes));
}

struct Memory {
	const uint8_t* data;
	size_t size;
	size_t at;
};

size_t read_memory(void* out, size_t size, size_t count, void* source)
{
	Memory& m = *static_cast<Memory*>(source);
	const size_t n = std::min(size * count, m.size - m.at);
	memcpy(out, m.data + m.at, n);
	m.at += n;
	return size ? n / size : 0;
}

void BM_LibVorbisFile(benchmark::State& state)
{
	const Data& d = data();
	std::vector<char> buffer(4096 * 4);
	uint64_t bytes = 0;
	for (auto _ : state) {
		Memory m = {d.ogg.data(), d.ogg.size(), 0};
		OggVorbis_File vf;
		const ov_callbacks callbacks = {read_memory, nullptr, nullptr, nullptr};
		if (ov_open_callbacks(&m, &vf, nullptr, 0, callbacks) != 0) {
			state.SkipWithError("libvorbisfile cannot open the file");
			return;
		}
		int section = 0;
		for (long n; (n = ov_read(&vf, buffer.data(), int(buffer.size()), 0, 2, 1, &section)) > 0;)
			bytes += uint64_t(n);
		ov_clear(&vf);
		benchmark::DoNotOptimize(buffer.data());
	}
	state.SetBytesProcessed(int64_t(bytes));
}

// Times `call` once an iteration after a pause of 40 ms (the timer stopped)
// and reports the spread of the calls, in microseconds.
template <class Call>
void time_calls_after_a_pause(benchmark::State& state, Call&& call)
{
	std::vector<double> calls;
	for (auto _ : state) {
		state.PauseTiming();
		std::this_thread::sleep_for(std::chrono::milliseconds(40));
		state.ResumeTiming();
		const auto start = std::chrono::steady_clock::now();
		call();
		calls.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
	}
	std::sort(calls.begin(), calls.end());
	state.counters["median_call_us"] = calls[calls.size() / 2];
	state.counters["p90_call_us"] = calls[calls.size() * 9 / 10];
	state.counters["worst_call_us"] = calls.back();
}

// Each call collects the chunk decoded since the last one and starts the
// next; between calls the voice plays (here: the timer pauses while the job
// has time to finish, as it does in the 0.4 s a chunk plays; a chunk takes a
// few milliseconds to decode, longer on a loaded machine).
void BM_PingPongGetNextChunkOnTheMainThread(benchmark::State& state)
{
	const Data& d = data();
	TraceAllocator chunks("decode benchmark chunks", memory_globals::default_allocator(), true);
	auto decoder = std::make_unique<VorbisPingPongDecoder>(engine().jobs, d.resource(), 0.4f, true, chunks);
	for (int i = 0; i < 3; ++i)
		decoder->get_next_chunk();
	// A call that finds its job not yet run (the pool's worker not scheduled
	// in time on a loaded machine) runs it itself: the mean shows those, the
	// median the call as it normally is.
	time_calls_after_a_pause(state, [&] { benchmark::DoNotOptimize(decoder->get_next_chunk()); });
	decoder.reset();
}

// The floor under the figure above: what the job manager alone takes to hand
// one job of no work to the pool and to collect it, with the same gaps.
void empty_kernel(KernelWorkload) {}

void BM_JobSubmitAndCollectOnTheMainThread(benchmark::State& state)
{
	JobManager& jobs = engine().jobs;
	Job job("empty");
	job.set_kernel(&empty_kernel);
	job.set_count(1);
	TaskId task = jobs.run_job(job, default_slice_settings());
	time_calls_after_a_pause(state, [&] {
		jobs.wait(task);
		task = jobs.run_job(job, default_slice_settings());
	});
	jobs.wait(task);
}

// What is left of the call when its job is one that wakes a worker, as the
// decoding job is (it takes milliseconds), split in its two steps, each timed
// after the same pauses: collecting the job the worker ran meanwhile, and
// starting the next, which queues it and wakes the sleeping worker.
void spend_two_milliseconds()
{
	const auto start = std::chrono::steady_clock::now();
	while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2)) {
	}
}

void busy_kernel(KernelWorkload) { spend_two_milliseconds(); }

double median(std::vector<double>& values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

double microseconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_WorkerJobCollectAndSubmitOnTheMainThread(benchmark::State& state)
{
	JobManager& jobs = engine().jobs;
	Job job("busy");
	job.set_kernel(&busy_kernel);
	job.set_count(1);
	TaskId task = jobs.run_job(job, default_slice_settings());
	std::vector<double> collect, submit;
	for (auto _ : state) {
		state.PauseTiming();
		std::this_thread::sleep_for(std::chrono::milliseconds(40));
		state.ResumeTiming();
		auto start = std::chrono::steady_clock::now();
		jobs.wait(task);
		collect.push_back(microseconds_since(start));
		start = std::chrono::steady_clock::now();
		task = jobs.run_job(job, default_slice_settings());
		submit.push_back(microseconds_since(start));
	}
	jobs.wait(task);
	state.counters["median_collect_us"] = median(collect);
	state.counters["median_submit_us"] = median(submit);
}

// The floor under the submit above: the pool alone queueing one task and
// waking its sleeping worker for it, after the same pauses. The wake-up is
// the one system call of the whole call.
std::atomic<bool> busy_task_done{false};

void busy_task(void*)
{
	spend_two_milliseconds();
	busy_task_done.store(true);
}

void BM_PoolQueueAndWakeASleepingWorker(benchmark::State& state)
{
	ThreadPool& pool = engine().pool;
	TaskDefinition task;
	task.callback = &busy_task;
	task.name = "busy";
	std::vector<double> queue, wake;
	for (auto _ : state) {
		state.PauseTiming();
		std::this_thread::sleep_for(std::chrono::milliseconds(40));
		busy_task_done.store(false);
		state.ResumeTiming();
		auto start = std::chrono::steady_clock::now();
		pool.queue_tasks(&task, 1);
		queue.push_back(microseconds_since(start));
		start = std::chrono::steady_clock::now();
		pool.wake_for_queued_tasks();
		wake.push_back(microseconds_since(start));
		state.PauseTiming();
		while (!busy_task_done.load()) {
		}
		state.ResumeTiming();
	}
	state.counters["median_queue_us"] = median(queue);
	state.counters["median_wake_us"] = median(wake);
}

struct BusesAndCurves {
	datagen::Bytes master_bytes;
	std::vector<uint64_t> master;
	zozazed::BusesRuntime* runtime = nullptr;
	std::vector<zozazed::Parameter> parameters;

	BusesAndCurves()
	{
		datagen::ZzMaster m;
		for (uint32_t i = 0; i < 256; ++i)
			m.buses.push_back({i + 1, -1.0f, 10.0f, -2.0f, i == 0 ? datagen::ZZ_NONE : (i - 1) / 2, 0});
		m.attenuations = {{{0, 1}, {1, 0}}};
		for (uint32_t i = 0; i < 16; ++i) {
			const uint32_t y = datagen::id32(i % 2 ? "volume" : "pitch");
			m.curves.push_back({i + 1 < 16 ? i + 1 : datagen::ZZ_NONE, 100 + i, y, 10.0f,
			                    {{0, 0}, {0.25f, 1}, {0.5f, -2}, {0.75f, 3}, {1, 0}}, false});
			parameters.push_back({IdString32(100 + i), float(i) * 0.6f});
		}
		master_bytes = datagen::zozazed_master(m);
		master.resize(master_bytes.size() / 8 + 1);
		memcpy(master.data(), master_bytes.data(), master_bytes.size());
		runtime = zozazed::make_runtime(buses(), memory_globals::default_allocator());
	}
	const zozazed::MasterResource* resource() const
	{
		return reinterpret_cast<const zozazed::MasterResource*>(master.data());
	}
	const zozazed::BusesResource* buses() const { return zozazed::buses_resource(resource()); }
};

void BM_ZozazedBusTreeAndCurvesPerFrame(benchmark::State& state)
{
	static BusesAndCurves b;
	const zozazed::CurvesResource* curves = zozazed::curves_resource(b.resource());
	float sum = 0;
	for (auto _ : state) {
		zozazed::transform(b.buses(), b.runtime);
		for (int voice = 0; voice < 64; ++voice) {
			const zozazed::CurveResult r = zozazed::evaluate(curves, 0, b.parameters.data(), 16);
			sum += zozazed::volume_to_amplitude(r.volume + zozazed::world_volume(b.runtime, uint32_t(voice * 4))) *
			       zozazed::pitch_to_frequency_multiplier(r.pitch);
		}
		benchmark::DoNotOptimize(sum);
	}
}

BENCHMARK(BM_OurVorbisDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibVorbisFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingPongGetNextChunkOnTheMainThread)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_JobSubmitAndCollectOnTheMainThread)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_WorkerJobCollectAndSubmitOnTheMainThread)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_PoolQueueAndWakeASleepingWorker)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_ZozazedBusTreeAndCurvesPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// The memory system is built in main, as in the program.
int main(int argc, char** argv)
{
	memory_globals::init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
