#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_platform.h"
#include "tests/foundation/thread/threading_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

using namespace kelvaron;

namespace {

struct SliceCase {
	unsigned count;
	SliceSettings settings;
	std::vector<unsigned> chunk_counts;
};

std::vector<unsigned> chunk_counts(unsigned count, const SliceSettings& s)
{
	Workload w;
	w.count = count;
	std::vector<unsigned> counts;
	unsigned offset = 0;
	for (unsigned k = 0; k < num_chunks(count, s); ++k) {
		Workload c = slice(w, s, k);
		EXPECT_EQ(offset, c.offset);
		offset += c.count;
		counts.push_back(c.count);
	}
	EXPECT_EQ(count, offset);
	return counts;
}

std::vector<unsigned> repeat(unsigned value, unsigned times, std::vector<unsigned> tail = {})
{
	std::vector<unsigned> v(times, value);
	v.insert(v.end(), tail.begin(), tail.end());
	return v;
}

const SliceCase slice_cases[] = {
    {100, default_slice_settings(), repeat(10, 10)},
    {1000, default_slice_settings(), repeat(50, 20)},
    {5, default_slice_settings(), {5}},
    {205, default_slice_settings(), repeat(11, 18, {7})},
    {0, default_slice_settings(), {}},
    {50, slice_settings(4, 1, 16), {16, 16, 16, 2}},
    {10, slice_settings(4, 1, 16), {10}},
    {7, slice_settings(0, 1, 1), repeat(1, 7)},
    {10, slice_settings(3, 4, 4), {4, 4, 2}},
    {10, slice_settings(2, 1, 3), {6, 4}},
    {33, slice_settings(33, 33, 33), {33}},
    // No minimum and no limit would mean empty chunks; one item each instead.
    {3, slice_settings(0, 0, 1), repeat(1, 3)},
};

// Aligning the largest counts up would pass 2^32: one chunk covers them. Too
// many items to run, they are only sliced.
const SliceCase huge_slice_cases[] = {
    {0xFFFFFFFFu, slice_settings(1, 1, 2), {0xFFFFFFFFu}},
    {0xFFFFFFFFu, slice_settings(0, 0xFFFFFFFFu, 16), {0xFFFFFFFFu}},
    {0xFFFFFFF1u, slice_settings(1, 1, 0x80000000u), {0xFFFFFFF1u}},
    {0xFFFFFFFFu, slice_settings(2, 1, 2), {0x80000000u, 0x7FFFFFFFu}},
};

struct JobSetup {
	explicit JobSetup(unsigned workers)
	    : profiler(memory_globals::debug_allocator(), *threading.manager),
	      pool(workers, *threading.manager, profiler), jobs(pool)
	{
	}
	test::ThreadingSetup threading;
	Profiler profiler;
	ThreadPool pool;
	JobManager jobs;
};

// out[i] = in[i] * multiplier, and each chunk records its own index.
void scale_kernel(KernelWorkload w)
{
	const int64_t* in = w.data<int64_t>(0);
	int64_t* out = w.data<int64_t>(1);
	int64_t multiplier = w.constant<int64_t>(2);
	for (unsigned i = 0; i < w.count(); ++i)
		out[i] = in[i] * multiplier;
}

}  // namespace

TEST(JobSlicing, chunks_follow_the_slice_settings)
{
	std::vector<SliceCase> cases(std::begin(slice_cases), std::end(slice_cases));
	cases.insert(cases.end(), std::begin(huge_slice_cases), std::end(huge_slice_cases));
	for (const SliceCase& c : cases) {
		SCOPED_TRACE(testing::Message() << c.count << " items, {" << c.settings.max_number_of_chunks << ", "
		                                << c.settings.min_chunk_size << ", " << c.settings.chunk_size_alignment << "}");
		EXPECT_EQ(c.chunk_counts.size(), num_chunks(c.count, c.settings));
		EXPECT_EQ(c.chunk_counts, chunk_counts(c.count, c.settings));
	}
	EXPECT_EQ(11u, chunk_size(205, default_slice_settings()));
	EXPECT_EQ(16u, chunk_size(50, slice_settings(4, 1, 16)));
	EXPECT_EQ(0xFFFFFFFFu, chunk_size(0xFFFFFFFFu, slice_settings(1, 1, 2)));
}

TEST(JobSlicing, streams_advance_by_offset_or_by_chunk)
{
	int input[100];
	double per_chunk[10];
	Job job("streams");
	job.set_count(100);
	job.set_input(3, input, 100);
	EXPECT_EQ(4u, job.workload().num_streams);
	job.set_per_chunk_data(1, per_chunk, 10);
	EXPECT_EQ(4u, job.workload().num_streams);
	job.set_inline_constant(0, 2.5f);

	Workload c = slice(job.workload(), default_slice_settings(), 3);
	EXPECT_EQ(30u, c.offset);
	EXPECT_EQ(10u, c.count);
	KernelWorkload k(c);
	EXPECT_EQ(input + 30, k.data<int>(3));
	EXPECT_EQ(per_chunk + 3, k.data<double>(1));
	EXPECT_EQ(2.5f, k.constant<float>(0));
	EXPECT_EQ(Workload::INLINE_CONSTANT, c.streams[0].type);
	EXPECT_EQ(Workload::PER_CHUNK_CONSTANTS, c.streams[1].type);
	EXPECT_EQ(Workload::INPUT_STREAM, c.streams[3].type);
}

TEST(JobSlicing, checked_accessors_hand_out_streams_of_their_declared_kind)
{
	int input[8] = {};
	int output[8] = {};
	Job job("kinds");
	job.set_count(8);
	job.set_input(0, input, 8);
	job.set_output(1, output, 8);
	job.set_inline_constant(2, 7u);
	Workload c = slice(job.workload(), slice_settings(0, 4, 1), 1);
	KernelWorkload k(c);
	EXPECT_EQ(input + 4, k.input<int>(0));
	EXPECT_EQ(output + 4, k.output<int>(1));
	EXPECT_EQ(7u, k.inline_constant<unsigned>(2));
}

TEST(JobSlicingDeathTest, checked_accessors_report_a_missing_stream_or_a_wrong_kind)
{
	int data[4] = {};
	Job job("kinds");
	job.set_count(4);
	job.set_input(0, data, 4);
	job.set_inline_constant(1, 3u);
	Workload c = slice(job.workload(), default_slice_settings(), 0);
	KernelWorkload k(c);
	EXPECT_EXIT(k.input<int>(2), testing::ExitedWithCode(1), "Assertion failed: uid < wl.num_streams\n\n");
	EXPECT_EXIT(k.output<int>(0), testing::ExitedWithCode(1),
	            "Assertion failed: s.type == Workload::OUTPUT_STREAM\n\n");
	EXPECT_EXIT(k.inline_constant<unsigned>(0), testing::ExitedWithCode(1),
	            "Assertion failed: s.type == Workload::INLINE_CONSTANT\n\n");
	EXPECT_EXIT(k.input<int>(1), testing::ExitedWithCode(1), "Assertion failed: s.type == Workload::INPUT_STREAM\n\n");
}

TEST(JobSlicingDeathTest, a_ninth_stream_is_refused)
{
	Workload w;
	EXPECT_EXIT(set_stream(w, 8, StreamRaw(), Workload::INPUT_STREAM), testing::ExitedWithCode(1),
	            "Assertion failed: workload.num_streams <= Workload::MAX_STREAMS");
}

TEST(JobManager, ids_count_up_and_never_wrap_onto_no_task)
{
	EXPECT_EQ(1u, next_task_id(0));
	EXPECT_EQ(0xFFFFFFFEu, next_task_id(0xFFFFFFFDu));
	EXPECT_EQ(0u, next_task_id(0xFFFFFFFEu));

	JobSetup setup(0);
	int64_t in[4] = {1, 2, 3, 4}, out[4] = {};
	Job job("ids");
	job.set_kernel(&scale_kernel);
	job.set_count(4);
	job.set_input(0, in, 4);
	job.set_output(1, out, 4);
	job.set_inline_constant(2, int64_t(2));
	EXPECT_EQ(0u, setup.jobs.run_job(job, default_slice_settings()));
	EXPECT_EQ(1u, setup.jobs.run_job(job, default_slice_settings()));
	setup.jobs.wait(1);
	setup.jobs.wait(1);
	setup.jobs.wait(0);
	EXPECT_EQ(8, out[3]);

	Job empty("empty");
	empty.set_kernel(&scale_kernel);
	EXPECT_EQ(NO_TASK, setup.jobs.run_job(empty, default_slice_settings()));
	EXPECT_TRUE(setup.pool.queue_is_empty());
	setup.jobs.wait(NO_TASK);
	setup.jobs.wait(12345);
}

TEST(JobManager, wait_runs_queued_tasks_itself)
{
	// No workers at all: the job finishes only because the waiting thread runs it.
	JobSetup setup(0);
	static std::atomic<int> on_caller, elsewhere;
	on_caller = 0;
	elsewhere = 0;
	static ThreadID caller;
	caller = ThreadManager::current_thread_id();
	Job job("on caller");
	job.set_count(100);
	job.set_kernel([](KernelWorkload) {
		(ThreadManager::current_thread_id() == caller ? on_caller : elsewhere).fetch_add(1);
	});
	TaskId id = setup.jobs.run_job(job, default_slice_settings());
	EXPECT_FALSE(setup.pool.queue_is_empty());
	setup.jobs.wait(id);
	EXPECT_EQ(10, on_caller.load());
	EXPECT_EQ(0, elsewhere.load());
	EXPECT_TRUE(setup.pool.queue_is_empty());
}

TEST(JobManagerThreaded, parallel_map_matches_the_serial_result_for_every_slicing)
{
	JobSetup setup(4);
	for (const SliceCase& c : slice_cases) {
		SCOPED_TRACE(c.count);
		std::vector<int64_t> in(c.count), out(c.count, -1);
		std::iota(in.begin(), in.end(), 1);
		Job job("map");
		job.set_kernel(&scale_kernel);
		job.set_count(c.count);
		job.set_input(0, in.data(), c.count);
		job.set_output(1, out.data(), c.count);
		job.set_inline_constant(2, int64_t(3));
		setup.jobs.wait(setup.jobs.run_job(job, c.settings));
		int64_t serial = 3 * std::accumulate(in.begin(), in.end(), int64_t(0));
		EXPECT_EQ(serial, std::accumulate(out.begin(), out.end(), int64_t(0)));
		for (unsigned i = 0; i < c.count; ++i)
			ASSERT_EQ(3 * in[i], out[i]);
	}
}

TEST(JobManagerThreaded, per_chunk_sums_add_up_to_the_serial_sum)
{
	JobSetup setup(4);
	std::vector<int64_t> in(100000);
	std::iota(in.begin(), in.end(), -500);
	const SliceSettings s = default_slice_settings();
	std::vector<int64_t> sums(num_chunks(100000, s), 0);
	Job job("sum");
	job.set_count(100000);
	job.set_input(0, in.data(), 100000);
	job.set_per_chunk_data(1, sums.data(), sums.size());
	job.set_kernel([](KernelWorkload w) {
		int64_t sum = 0;
		for (unsigned i = 0; i < w.count(); ++i)
			sum += w.data<int64_t>(0)[i];
		*w.data<int64_t>(1) = sum;
	});
	setup.jobs.wait(setup.jobs.run_job(job, s));
	EXPECT_EQ(std::accumulate(in.begin(), in.end(), int64_t(0)), std::accumulate(sums.begin(), sums.end(), int64_t(0)));
}

TEST(JobManagerThreaded, every_chunk_of_a_dependent_job_runs_after_the_job_it_depends_on)
{
	JobSetup setup(4);
	static std::atomic<int> first_done;
	static std::atomic<int> early;
	first_done = 0;
	early = 0;
	Job first("first");
	first.set_count(40);
	first.set_kernel([](KernelWorkload w) {
		std::this_thread::sleep_for(std::chrono::microseconds(200));
		first_done.fetch_add(static_cast<int>(w.count()));
	});
	Job second("second");
	second.set_count(200);
	second.set_kernel([](KernelWorkload) {
		if (first_done.load() != 40)
			early.fetch_add(1);
	});
	TaskId a = setup.jobs.run_job(first, slice_settings(0, 1, 1));
	second.set_dependent_task(a);
	TaskId b = setup.jobs.run_job(second, default_slice_settings());
	setup.jobs.wait(b);
	EXPECT_EQ(40, first_done.load());
	EXPECT_EQ(0, early.load());
	setup.jobs.wait(a);
}

TEST(JobManagerThreaded, destroying_the_manager_waits_for_tasks_nobody_waited_for)
{
	static std::atomic<int> ran;
	ran = 0;
	{
		JobSetup setup(2);
		Job job("unwaited");
		job.set_count(50);
		job.set_kernel([](KernelWorkload w) { ran.fetch_add(static_cast<int>(w.count())); });
		setup.jobs.run_job(job, default_slice_settings());
		setup.jobs.run_job(job, default_slice_settings());
		// One chunk an item, too many chunks for a block that is kept: its
		// block is freed, not listed, and the destructor waits for that too.
		Job large("unwaited, large");
		large.set_count(3000);
		large.set_kernel([](KernelWorkload w) { ran.fetch_add(static_cast<int>(w.count())); });
		setup.jobs.wait(setup.jobs.run_job(large, slice_settings(0, 1, 1)));
		setup.jobs.run_job(large, slice_settings(0, 1, 1));
		setup.jobs.~JobManager();
		EXPECT_EQ(6100, ran.load());
		new (&setup.jobs) JobManager(setup.pool);
	}
}

// Waits taken out of order run chunks whose pool tasks stay queued behind
// other jobs' tasks: each chunk still runs once, and nothing stays queued for
// work that is done, with workers or without.
TEST(JobManagerThreaded, jobs_waited_out_of_order_run_each_chunk_once_and_leave_the_queue_empty)
{
	for (unsigned workers : {0u, 2u}) {
		SCOPED_TRACE(workers);
		JobSetup setup(workers);
		constexpr unsigned JOBS = 16;
		std::vector<int64_t> in(64), out[JOBS];
		std::iota(in.begin(), in.end(), 1);
		for (unsigned round = 0; round < 20; ++round) {
			TaskId ids[JOBS];
			for (unsigned j = 0; j < JOBS; ++j) {
				// Jobs of 1 to 64 chunks: their blocks are kept and reused.
				const unsigned count = 1 + (j * 7 + round) % 64;
				out[j].assign(count, 0);
				Job job("out of order");
				job.set_kernel(&scale_kernel);
				job.set_count(count);
				job.set_input(0, in.data(), count);
				job.set_output(1, out[j].data(), count);
				job.set_inline_constant(2, int64_t(j + 1));
				ids[j] = setup.jobs.run_job(job, slice_settings(0, 1, 1));
			}
			for (unsigned j = JOBS; j-- > 0;)
				setup.jobs.wait(ids[j]);
			for (unsigned j = 0; j < JOBS; ++j)
				for (unsigned i = 0; i < out[j].size(); ++i)
					ASSERT_EQ(in[i] * (j + 1), out[j][i]);
		}
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!setup.pool.queue_is_empty() && std::chrono::steady_clock::now() < give_up)
			std::this_thread::yield();
		EXPECT_TRUE(setup.pool.queue_is_empty());
	}
}

// More tasks live at once than the manager finds without its lock: the later
// ones are kept aside, found by their waits all the same, and each runs its
// chunks once, also when jobs of every size reuse the blocks of earlier ones
// whose pool tasks are still queued. The manager's end waits for all of them.
TEST(JobManagerThreaded, many_more_live_tasks_than_slots_are_each_run_and_waited_once)
{
	constexpr unsigned JOBS = 700;
	static std::atomic<unsigned> items[JOBS];
	for (unsigned workers : {0u, 3u}) {
		SCOPED_TRACE(workers);
		JobSetup setup(workers);
		for (unsigned round = 0; round < 3; ++round) {
			TaskId ids[JOBS];
			for (unsigned j = 0; j < JOBS; ++j) {
				items[j] = 0;
				Job job("many");
				job.set_count(1 + (j * 5 + round) % 40);
				job.set_inline_constant(0, j);
				job.set_kernel([](KernelWorkload w) { items[w.constant<unsigned>(0)].fetch_add(w.count()); });
				ids[j] = setup.jobs.run_job(job, slice_settings(0, 1, 1));
			}
			// Every third job first, from the last down, then the rest in
			// order; each twice, the second wait returning at once.
			for (unsigned j = JOBS; j-- > 0;)
				if (j % 3 == round % 3)
					setup.jobs.wait(ids[j]);
			for (unsigned j = 0; j < JOBS; ++j) {
				setup.jobs.wait(ids[j]);
				setup.jobs.wait(ids[j]);
				ASSERT_EQ(1 + (j * 5 + round) % 40, items[j].load()) << j;
			}
		}
		// Tasks nobody waited for, some of them with their slot taken.
		for (unsigned j = 0; j < 300; ++j) {
			Job job("unwaited");
			job.set_count(1 + j % 20);
			job.set_inline_constant(0, j);
			job.set_kernel([](KernelWorkload w) { items[w.constant<unsigned>(0)].fetch_add(w.count()); });
			items[j] = 0;
			setup.jobs.run_job(job, slice_settings(0, 1, 1));
		}
		setup.jobs.~JobManager();
		for (unsigned j = 0; j < 300; ++j)
			ASSERT_EQ(1 + j % 20, items[j].load()) << j;
		new (&setup.jobs) JobManager(setup.pool);
	}
}

// Jobs of many short chunks, run until their kernel is known to be short, so
// that a claim takes several chunks at once, each waited for by the adder and
// by two more threads together: every chunk runs once with its own slice, no
// wait returns before the last chunk has run, and the blocks the waits let go
// are reused by the next jobs with nothing left queued.
TEST(JobManagerThreaded, many_short_chunks_waited_by_several_threads_each_run_once)
{
	for (unsigned workers : {0u, 3u}) {
		SCOPED_TRACE(workers);
		JobSetup setup(workers);
		constexpr unsigned CHUNKS = 1000;
		static std::atomic<unsigned> runs[CHUNKS];
		for (unsigned round = 0; round < 40; ++round) {
			for (std::atomic<unsigned>& r : runs)
				r = 0;
			Job job("short chunks");
			job.set_count(CHUNKS);
			job.set_kernel([](KernelWorkload w) {
				for (unsigned i = 0; i < w.count(); ++i)
					runs[w.offset() + i].fetch_add(1);
			});
			const TaskId id = setup.jobs.run_job(job, slice_settings(0, 1, 1));
			std::atomic<unsigned> early{0};
			auto wait_and_check = [&] {
				setup.jobs.wait(id);
				for (const std::atomic<unsigned>& r : runs)
					if (r.load() != 1)
						early.fetch_add(1);
			};
			std::thread a(wait_and_check), b(wait_and_check);
			wait_and_check();
			a.join();
			b.join();
			ASSERT_EQ(0u, early.load()) << round;
		}
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!setup.pool.queue_is_empty() && std::chrono::steady_clock::now() < give_up)
			std::this_thread::yield();
		EXPECT_TRUE(setup.pool.queue_is_empty());
	}
}

namespace {

// Which thread ran each chunk of a job of one chunk per taker, each chunk
// held until every taker has one: no thread can finish and come for another
// thread's chunk first.
struct ChunkThreads {
	static constexpr unsigned TAKERS = 4;
	static std::atomic<unsigned> arrived;
	static std::atomic<bool> met;
	static ThreadID threads[TAKERS];

	static void kernel(KernelWorkload w)
	{
		threads[w.offset()] = ThreadManager::current_thread_id();
		arrived.fetch_add(1);
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (arrived.load() < TAKERS && std::chrono::steady_clock::now() < until)
			std::this_thread::yield();
		if (arrived.load() < TAKERS)
			met = false;
	}
};
std::atomic<unsigned> ChunkThreads::arrived;
std::atomic<bool> ChunkThreads::met;
ThreadID ChunkThreads::threads[ChunkThreads::TAKERS];

}  // namespace

// The waiting thread runs a job's first share of chunks and each worker the
// share after it in the workers' order, job after job: a frame's job cut the
// same way finds the data of its chunks in the caches of the threads that ran
// them the frame before.
TEST(JobManagerThreaded, each_thread_runs_its_own_share_of_a_job_job_after_job)
{
	JobSetup setup(ChunkThreads::TAKERS - 1);
	for (unsigned round = 0; round < 3; ++round) {
		SCOPED_TRACE(round);
		ChunkThreads::arrived = 0;
		ChunkThreads::met = true;
		Job job("shares");
		job.set_count(ChunkThreads::TAKERS);
		job.set_kernel(&ChunkThreads::kernel);
		setup.jobs.wait(setup.jobs.run_job(job, slice_settings(0, 1, 1)));
		ASSERT_TRUE(ChunkThreads::met.load());
		EXPECT_EQ(ThreadManager::current_thread_id(), ChunkThreads::threads[0]);
		for (unsigned i = 1; i < ChunkThreads::TAKERS; ++i)
			EXPECT_EQ(setup.pool.thread_id(i - 1), ChunkThreads::threads[i]) << "chunk " << i;
	}
}

// Workers held by other tasks leave their shares of a job to the thread that
// waits for it, which runs every chunk once.
TEST(JobManagerThreaded, a_waiter_runs_the_shares_of_workers_busy_elsewhere)
{
	constexpr unsigned WORKERS = 3, CHUNKS = 40;
	JobSetup setup(WORKERS);
	static std::atomic<unsigned> held;
	static std::atomic<bool> release;
	held = 0;
	release = false;
	auto hold = [](void*) {
		held.fetch_add(1);
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!release.load() && std::chrono::steady_clock::now() < until)
			std::this_thread::yield();
	};
	std::vector<TaskDefinition> holds(WORKERS, TaskDefinition{hold, nullptr, "hold"});
	setup.pool.add_tasks(holds.data(), WORKERS);
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (held.load() < WORKERS && std::chrono::steady_clock::now() < until)
		std::this_thread::yield();
	ASSERT_EQ(WORKERS, held.load());

	static std::atomic<unsigned> runs[CHUNKS];
	static std::atomic<unsigned> elsewhere;
	static ThreadID waiter;
	for (std::atomic<unsigned>& r : runs)
		r = 0;
	elsewhere = 0;
	waiter = ThreadManager::current_thread_id();
	Job job("shares of busy workers");
	job.set_count(CHUNKS);
	job.set_kernel([](KernelWorkload w) {
		runs[w.offset()].fetch_add(1);
		if (ThreadManager::current_thread_id() != waiter)
			elsewhere.fetch_add(1);
	});
	setup.jobs.wait(setup.jobs.run_job(job, slice_settings(0, 1, 1)));
	release = true;
	for (unsigned i = 0; i < CHUNKS; ++i)
		EXPECT_EQ(1u, runs[i].load()) << "chunk " << i;
	EXPECT_EQ(0u, elsewhere.load());
}
