#include "foundation/thread/job_manager.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"

#include <new>

namespace kelvaron {

// A job's chunks are claimed in runs, by a few pool tasks (one for each worker
// at most) and by the threads waiting for the job: a job of a thousand chunks is
// a few queue entries and a few tens of claims, not a queue entry, a claim and a
// signal for each chunk. The chunks are cut into one range for each thread that
// may take them: each thread claims from the front of its own range, so that a
// job cut the same way frame after frame has the same thread run the same
// chunks, whose data its caches still hold from the frame before (a frame's
// particle systems take some 40% longer on a thread that did not update them
// last), and once its own range is done it takes from the back of the range
// with the most left, the chunks its owner would come to last.
struct alignas(64) JobManager::Range {
	// The next chunk to claim from the front in the low half, the end in the
	// high half: the owner and the other takers claim with one exchange.
	std::atomic<uint64_t> bounds{0};
};

struct alignas(64) JobManager::Block {
	// In a list of blocks to reuse.
	Block* next = nullptr;
	JobManager* manager = nullptr;
	// One for every pool task queued for the job, one for the task in the
	// table or for the slot that keeps the block.
	std::atomic<unsigned> references{0};
	unsigned num_chunks = 0;
	// The pool tasks queued for the job.
	unsigned runners = 0;
	// The threads that may claim chunks: the workers and a waiter.
	unsigned takers = 0;
	// Ranges the chunks are cut into: one for each taker, or one for each
	// chunk when there are fewer. The first is the waiters', then the
	// workers' in their order; the manager's takers of them follow the block.
	unsigned num_ranges = 1;
	Range* ranges = nullptr;
	// Chunks claimed at once, at most.
	unsigned max_run = 1;
	Kernel kernel = nullptr;
	// The whole job's; each chunk cuts its own slice from it when it runs.
	Workload workload;
	unsigned chunk_size = 0;
	TaskId dependent_task = NO_TASK;
	const char* name = nullptr;
	KernelCost* cost = nullptr;
	// The first chunk measures its kernel.
	bool measure = false;
	// Known to take less than a worker's wake-up.
	bool small = false;
	// Every thread taking chunks writes the ranges, the waits poll this
	// count: on a line of its own.
	alignas(64) std::atomic<unsigned> chunks_done{0};
};

struct JobManager::Internal {
	// Some tens of microseconds of spinning.
	static constexpr unsigned POLLS_BEFORE_YIELD = 2000;
	// A kernel's cost is measured once every this many jobs.
	static constexpr uint32_t MEASURE_EVERY = 8;
	// Below this, in seconds, a job is done sooner by the thread that waits
	// for it than by a worker woken for it: a wake-up takes microseconds of
	// the adder's time, and the woken worker starts later still on a busy
	// machine.
	static constexpr double SMALL_JOB = 0.00001;
	// From this, in seconds, a chunk takes about as long as a sleeping
	// worker needs to start once woken on a busy machine: a job of such
	// chunks wakes its workers all at once, a call each from the adder,
	// rather than through the chain of hand-overs, where each worker starts
	// a whole wake-up after the one that woke it, by when the thread that
	// waits has run its chunk.
	static constexpr double LONG_CHUNK = 0.00003;
	// The most work, in seconds, that one claim takes: a thread that stops
	// running (on a busy machine) holds back no more of its job than this,
	// and other threads find chunks left to claim until near the end. Until
	// a kernel has been measured its chunks are claimed one at a time.
	static constexpr double RUN_SPAN = 0.000002;

	static void run_kernel(Block& b, unsigned index, Workload& w)
	{
		if (index == 0 && b.measure) {
			const int64_t start = thread_platform::read_counter();
			b.kernel(KernelWorkload(w));
			const int64_t taken = thread_platform::read_counter() - start;
			const uint32_t ticks = taken < 0 ? 0 : taken >= KernelCost::UNMEASURED ? KernelCost::UNMEASURED - 1 : static_cast<uint32_t>(taken);
			const uint32_t seen = b.cost->chunk_ticks.load(std::memory_order_relaxed);
			b.cost->chunk_ticks.store(seen == KernelCost::UNMEASURED ? ticks : static_cast<uint32_t>((3ull * seen + ticks) / 4),
			                          std::memory_order_relaxed);
		} else {
			b.kernel(KernelWorkload(w));
		}
	}

	static void run_chunk(Block& b, unsigned index)
	{
		if (b.num_chunks == 1) {
			// The one chunk of a job is the whole workload, which no other
			// chunk reads: no copy needs cutting from it.
			b.workload.offset = 0;
			run_kernel(b, index, b.workload);
		} else {
			const uint64_t start = static_cast<uint64_t>(b.chunk_size) * index;
			const unsigned offset = start < b.workload.count ? static_cast<unsigned>(start) : b.workload.count;
			const unsigned remaining = b.workload.count - offset;
			Workload w = slice_workload(b.workload, index, offset, b.chunk_size < remaining ? b.chunk_size : remaining);
			run_kernel(b, index, w);
		}
	}

	static uint32_t range_front(uint64_t bounds) { return static_cast<uint32_t>(bounds); }
	static uint32_t range_end(uint64_t bounds) { return static_cast<uint32_t>(bounds >> 32); }
	static uint64_t range_bounds(uint32_t front, uint32_t end) { return static_cast<uint64_t>(end) << 32 | front; }

	// Half of what is left of a range, so that the runs shrink towards the
	// end and the takers finish together; one at least, max_run at most.
	static uint32_t run_of(const Block& b, uint32_t left)
	{
		const uint32_t half = left / 2;
		return half < 1 ? 1 : half > b.max_run ? b.max_run : half;
	}

	// The taker whose range the calling thread claims from first: a worker
	// of the pool its own, any other thread the waiters' first one. Not
	// looked up for a job of one range, most jobs, which every thread claims
	// from alike.
	static unsigned taker_of(const Block& b, const ThreadPool& pool)
	{
		if (b.num_ranges == 1)
			return 0;
		const unsigned worker = pool.calling_worker();
		return worker + 1 < b.takers ? worker + 1 : 0;
	}

	// Splits the job's chunks into its ranges, the first ones a chunk longer
	// when they do not divide evenly.
	static void cut_ranges(Block& b)
	{
		const unsigned n = b.num_chunks;
		if (b.num_ranges == 1) {
			b.ranges[0].bounds.store(range_bounds(0, n), std::memory_order_relaxed);
			return;
		}
		const unsigned each = n / b.num_ranges, longer = n % b.num_ranges;
		unsigned front = 0;
		for (unsigned i = 0; i < b.num_ranges; ++i) {
			const unsigned end = front + each + (i < longer ? 1 : 0);
			b.ranges[i].bounds.store(range_bounds(front, end), std::memory_order_relaxed);
			front = end;
		}
	}

	// Claims the next run of chunks for `taker`: from the front of its own
	// range, else from the back of the range with the most left. False when
	// every chunk was claimed already: ranges only shrink, so one look at
	// each that finds it empty says so.
	static bool claim(Block& b, unsigned taker, unsigned& first, unsigned& count)
	{
		if (taker < b.num_ranges) {
			Range& own = b.ranges[taker];
			uint64_t bounds = own.bounds.load(std::memory_order_relaxed);
			while (range_front(bounds) < range_end(bounds)) {
				const uint32_t wanted = run_of(b, range_end(bounds) - range_front(bounds));
				if (own.bounds.compare_exchange_weak(bounds, bounds + wanted, std::memory_order_relaxed,
				                                     std::memory_order_relaxed)) {
					first = range_front(bounds);
					count = wanted;
					return true;
				}
			}
		}
		for (;;) {
			Range* most = nullptr;
			uint64_t bounds = 0;
			uint32_t most_left = 0;
			for (unsigned i = 0; i < b.num_ranges; ++i) {
				const uint64_t seen = b.ranges[i].bounds.load(std::memory_order_relaxed);
				const uint32_t left = range_end(seen) - range_front(seen);
				if (range_front(seen) < range_end(seen) && left > most_left) {
					most = &b.ranges[i];
					bounds = seen;
					most_left = left;
				}
			}
			if (!most)
				return false;
			const uint32_t wanted = run_of(b, most_left);
			const uint32_t end = range_end(bounds) - wanted;
			if (most->bounds.compare_exchange_weak(bounds, range_bounds(range_front(bounds), end),
			                                       std::memory_order_relaxed, std::memory_order_relaxed)) {
				first = end;
				count = wanted;
				return true;
			}
		}
	}

	static void run_chunks(Block& b, unsigned first, unsigned count)
	{
		if (b.dependent_task != NO_TASK)
			b.manager->wait(b.dependent_task);
		for (unsigned i = 0; i < count; ++i)
			run_chunk(b, first + i);
		// A claim of every chunk, as a one-chunk job's is, is the only one.
		if (count == b.num_chunks)
			b.chunks_done.store(count, std::memory_order_release);
		else
			b.chunks_done.fetch_add(count, std::memory_order_release);
	}

	// Lets `count` references go; the last one puts the block back in the
	// list. The manager may be gone once the block is back: nothing of it is
	// read after.
	static void release(Block& b, unsigned count)
	{
		if (b.references.fetch_sub(count, std::memory_order_acq_rel) != count)
			return;
		std::atomic<Block*>& list = b.manager->_free_blocks;
		Block* head = list.load(std::memory_order_relaxed);
		do
			b.next = head;
		while (!list.compare_exchange_weak(head, &b, std::memory_order_release, std::memory_order_relaxed));
	}

	// The same for a holder of the manager's lock: the last reference puts
	// the block in the list only holders of the lock use.
	static void release_held(Block& b, unsigned count)
	{
		if (b.references.fetch_sub(count, std::memory_order_acq_rel) != count)
			return;
		Block*& list = b.manager->_held_free_blocks;
		b.next = list;
		list = &b;
	}

	// A job's pool task: runs chunks while any are left to claim, and
	// counts as nothing done when it found none, or when it was a small
	// job's, which its waiter would have run as soon.
	static void work_callback(void* argument)
	{
		Block& b = *static_cast<Block*>(argument);
		const unsigned taker = taker_of(b, b.manager->_pool);
		bool ran = false;
		unsigned first, count;
		while (claim(b, taker, first, count)) {
			run_chunks(b, first, count);
			ran = true;
		}
		const bool small = b.small;
		release(b, 1);
		if (!ran || small)
			ThreadPool::task_found_nothing_to_do();
	}

	// A task is tested by its address alone: it may be another thread's by now.
	static bool names_block(const TaskDefinition& task, void* block)
	{
		return task.callback == &work_callback && task.user_data == block;
	}

	// A slot's state: the id, then the references to the kept block that
	// its task's waits settled for the pool tasks they took from the queue,
	// then the count that says whether the task is live.
	static uint64_t slot_state(TaskId id, uint32_t settled, uint32_t count)
	{
		return static_cast<uint64_t>(id) << 32 | settled << 16 | count;
	}
	static TaskId slot_id(uint64_t state) { return static_cast<TaskId>(state >> 32); }
	static uint32_t slot_settled(uint64_t state) { return static_cast<uint32_t>(state >> 16) & 0xFFFFu; }
	static uint32_t slot_count(uint64_t state) { return static_cast<uint32_t>(state) & 0xFFFFu; }

	// Whether a job of n chunks of this kernel is known to take less than a
	// worker's wake-up would.
	static bool is_small(const KernelCost* cost, unsigned n)
	{
		static const uint64_t small_ticks =
		    static_cast<uint64_t>(SMALL_JOB * static_cast<double>(thread_platform::counter_frequency()));
		if (!cost)
			return false;
		const uint32_t ticks = cost->chunk_ticks.load(std::memory_order_relaxed);
		return ticks != KernelCost::UNMEASURED && static_cast<uint64_t>(ticks) * n < small_ticks;
	}

	// Chunks of this kernel one claim takes at most.
	static unsigned max_run(const KernelCost* cost)
	{
		static const uint64_t run_ticks =
		    static_cast<uint64_t>(RUN_SPAN * static_cast<double>(thread_platform::counter_frequency()));
		if (!cost)
			return 1;
		const uint32_t ticks = cost->chunk_ticks.load(std::memory_order_relaxed);
		if (ticks == KernelCost::UNMEASURED)
			return 1;
		const uint64_t chunks = run_ticks / (ticks < 1 ? 1 : ticks);
		return chunks < 1 ? 1 : chunks > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(chunks);
	}

	// Workers to wake at once for a job of n chunks: one for each chunk
	// but the one the waiting thread runs when the chunks are known to be
	// long, else one, which passes the wake-up on.
	static unsigned workers_to_wake(const KernelCost* cost, unsigned n, unsigned workers)
	{
		// Before anything else: most jobs have a chunk or two.
		if (n < 3 || !cost)
			return 1;
		static const uint64_t long_ticks =
		    static_cast<uint64_t>(LONG_CHUNK * static_cast<double>(thread_platform::counter_frequency()));
		const uint32_t ticks = cost->chunk_ticks.load(std::memory_order_relaxed);
		if (ticks == KernelCost::UNMEASURED || ticks < long_ticks)
			return 1;
		return n - 1 < workers ? n - 1 : workers;
	}
};

JobManager::JobManager(ThreadPool& pool)
    : _allocator("job_manager", memory_globals::default_allocator(), true), _pool(pool),
      _takers(pool.num_threads() + 1), _next_id(0),
      _tasks(_allocator), _definitions(_allocator), _free_blocks(nullptr), _held_free_blocks(nullptr), _made_blocks(0)
{
}

JobManager::~JobManager()
{
	for (;;) {
		TaskId id = NO_TASK;
		for (const TaskSlot& slot : _slots) {
			const uint64_t state = slot.state.load(std::memory_order_acquire);
			if (Internal::slot_count(state) != 0) {
				id = Internal::slot_id(state);
				break;
			}
		}
		if (id == NO_TASK) {
			CriticalSectionHolder hold(_cs);
			if (_tasks.empty())
				break;
			id = _tasks[0].id;
		}
		wait(id);
	}
	// Pool tasks of jobs that their waiters finished may still be queued;
	// they read their block when they are taken.
	while (!all_blocks_back())
		if (!_pool.do_work())
			thread_platform::yield();
	for (TaskSlot& slot : _slots) {
		if (slot.kept) {
			slot.kept->~Block();
			_allocator.deallocate(slot.kept);
		}
	}
	for (Block* b : {_free_blocks.load(std::memory_order_acquire), _held_free_blocks}) {
		while (b) {
			Block* next = b->next;
			b->~Block();
			_allocator.deallocate(b);
			b = next;
		}
	}
}

bool JobManager::all_blocks_back()
{
	// Blocks are only added to the lists meanwhile, each once.
	CriticalSectionHolder hold(_cs);
	unsigned back = 0;
	for (const Block* b = _free_blocks.load(std::memory_order_acquire); b; b = b->next)
		++back;
	for (const Block* b = _held_free_blocks; b; b = b->next)
		++back;
	for (const TaskSlot& slot : _slots)
		if (slot.kept && slot.kept->references.load(std::memory_order_acquire) ==
		                     1 + Internal::slot_settled(slot.state.load(std::memory_order_acquire)))
			++back;
	return back == _made_blocks;
}

TaskId next_task_id(TaskId id)
{
	// The counter must never reach the value that means no task.
	++id;
	return id == NO_TASK ? 0 : id;
}

TaskId JobManager::next_id()
{
	TaskId id = _next_id;
	_next_id = next_task_id(_next_id);
	return id;
}

JobManager::KernelCost* JobManager::kernel_cost(Kernel kernel)
{
	const uintptr_t h = reinterpret_cast<uintptr_t>(kernel);
	unsigned i = static_cast<unsigned>((h >> 4) ^ (h >> 12)) % KERNEL_COSTS;
	for (unsigned probes = 0; probes < KERNEL_COSTS; ++probes, i = (i + 1) % KERNEL_COSTS) {
		KernelCost& c = _kernel_costs[i];
		Kernel k = c.kernel.load(std::memory_order_relaxed);
		if (k == kernel)
			return &c;
		if (!k) {
			c.kernel.store(kernel, std::memory_order_relaxed);
			return &c;
		}
	}
	return nullptr;
}

JobManager::Block* JobManager::take_block()
{
	Block* b = _held_free_blocks;
	if (b) {
		_held_free_blocks = b->next;
		return b;
	}
	// Only holders of the lock take from the list, so the head taken cannot
	// be taken and put back by another thread meanwhile.
	b = _free_blocks.load(std::memory_order_acquire);
	while (b && !_free_blocks.compare_exchange_weak(b, b->next, std::memory_order_acquire, std::memory_order_acquire)) {
	}
	if (b)
		return b;
	++_made_blocks;
	void* memory = _allocator.allocate(sizeof(Block) + sizeof(Range) * _takers, alignof(Block));
	b = new (memory) Block();
	b->manager = this;
	b->ranges = reinterpret_cast<Range*>(b + 1);
	for (unsigned i = 0; i < _takers; ++i)
		new (&b->ranges[i]) Range();
	return b;
}

JobManager::Block* JobManager::take_block(TaskSlot& slot, uint32_t settled)
{
	Block* kept = slot.kept;
	if (kept) {
		// Only the slot's own reference and the settled ones left: no pool
		// task names the block any more, and those that let theirs go were
		// seen to.
		const unsigned left = 1 + settled;
		if (kept->references.load(std::memory_order_acquire) == left)
			return kept;
		slot.kept = nullptr;
		Internal::release_held(*kept, left);
	}
	slot.kept = take_block();
	return slot.kept;
}

TaskId JobManager::run_job(Job& job, const SliceSettings& slice_settings)
{
	Profile profile("run_job");
	const unsigned count = job.workload().count;
	if (count == 0)
		return NO_TASK;
	// Worked out once for the job; each chunk cuts its slice when it runs.
	const unsigned size = chunk_size(count, slice_settings);
	// One chunk, or one an item, are the common cases: no division for them.
	const unsigned n = size >= count ? 1 : size == 1 ? count : count / size + (count % size != 0 ? 1 : 0);
	const unsigned workers = _pool.num_threads();
	// A pool task for each worker that can have a chunk; one without
	// workers, for the queue's order.
	const unsigned runners = workers == 0 ? 1 : n < workers ? n : workers;

	StepProfile step;
	CriticalSectionHolder hold(_cs);
	step.step("setup");
	const TaskId id = next_id();
	TaskSlot& slot = _slots[id % TASK_SLOTS];
	// Only this thread, under the lock, makes a slot live; its last waiter
	// let the slot go after it had read the block.
	const uint64_t slot_state = slot.state.load(std::memory_order_acquire);
	const bool in_slot = Internal::slot_count(slot_state) == 0;
	Block* b = in_slot ? take_block(slot, Internal::slot_settled(slot_state)) : take_block();
	b->kernel = job.kernel();
	b->workload = job.workload();
	b->chunk_size = size;
	b->dependent_task = job.dependent_task();
	b->name = job.name();
	b->cost = kernel_cost(job.kernel());
	b->measure = b->cost && b->cost->jobs++ % Internal::MEASURE_EVERY == 0;
	b->num_chunks = n;
	b->runners = runners;
	b->takers = _takers;
	b->num_ranges = n < _takers ? n : _takers;
	b->max_run = Internal::max_run(b->cost);
	Internal::cut_ranges(*b);
	b->chunks_done.store(0, std::memory_order_relaxed);
	// A small job wakes no sleeping worker, unless tasks already wait: those
	// may be pool tasks of jobs their waiters finished, which only a worker
	// takes away once their waiters have gone.
	b->small = Internal::is_small(b->cost, n);
	const bool small = b->small && _pool.queue_is_empty();
	const unsigned wake = small ? 0 : Internal::workers_to_wake(b->cost, n, workers);
	b->references.store(runners + 1, std::memory_order_relaxed);
	_definitions.resize(runners);
	for (TaskDefinition& d : _definitions) {
		d.callback = &Internal::work_callback;
		d.user_data = b;
		d.name = job.name();
	}
	if (in_slot) {
		slot.block.store(b, std::memory_order_relaxed);
		slot.state.store(Internal::slot_state(id, 0, 1), std::memory_order_release);
	} else {
		Task& task = _tasks.extend();
		task.block = b;
		task.id = id;
		task.waiters = 0;
	}
	step.step("child_tasks");
	_pool.queue_tasks(_definitions.begin(), runners);
	hold.leave();
	// A small job waits for a thread that looks at the queue anyway, the one
	// that waits for it at the latest. Not under the lock: waits that start or
	// end meanwhile need it.
	if (!small)
		_pool.wake_for_queued_tasks(wake);
	return id;
}

void JobManager::wait(TaskId id)
{
	if (id == NO_TASK)
		return;
	// Every wait that finds the task polls its chunks; the last one to finish
	// lets them go. A wait that returned while another thread still waited would
	// let the other chunks of a dependent job run before their dependency, and a
	// wait that polled the first waiter's bookkeeping instead of the chunks could
	// never end when it is nested inside that first wait on the same thread.
	TaskSlot& slot = _slots[id % TASK_SLOTS];
	Block* b = nullptr;
	uint64_t state = slot.state.load(std::memory_order_acquire);
	while (Internal::slot_id(state) == id) {
		// Let go by its last waiter: done.
		if (Internal::slot_count(state) == 0)
			return;
		// Counted in, the slot keeps the task and its block until this wait
		// lets them go.
		if (slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_acquire)) {
			b = slot.block.load(std::memory_order_relaxed);
			break;
		}
	}
	const bool in_slot = b != nullptr;
	if (!in_slot) {
		CriticalSectionHolder hold(_cs);
		Task* task = find_task(id);
		if (!task)
			return;
		++task->waiters;
		b = task->block;
	}
	const unsigned n = b->num_chunks;

	// Chunks left to claim before anything else; with none left, the chunks
	// not yet done are running elsewhere: then queued tasks of any job, else
	// a spin on the count of those done with the processor told so, and only
	// after a while giving the processor away between looks, in case a thread
	// running one of them waits for it. The job's pool tasks stay queued for
	// the workers, which claim beside this wait, all but the one a job with no
	// more chunks than workers has for the share this wait takes: that one it
	// takes from the front of the queue first, if it stands there, so that no
	// worker comes for a chunk already taken. Without workers the wait takes
	// the queue in order, and claims only once it has taken its own.
	const unsigned workers = _pool.num_threads();
	const bool in_order = workers == 0;
	const unsigned runners = b->runners;
	const unsigned taker = Internal::taker_of(*b, _pool);
	unsigned own = in_order ? runners : runners - (n - 1 < workers ? n - 1 : workers);
	unsigned idle_polls = 0;
	// Pool tasks of the job this wait took from the queue without running
	// them: it lets their references go.
	unsigned popped = 0;
	TaskDefinition task;
	unsigned first, count;
	while (b->chunks_done.load(std::memory_order_acquire) != n) {
		if (popped < own) {
			if (_pool.pop_task_if(&Internal::names_block, b, task)) {
				++popped;
				continue;
			}
			// Behind other tasks, or taken by a worker already.
			if (!in_order)
				own = popped;
		}
		if ((!in_order || popped == runners) && Internal::claim(*b, taker, first, count)) {
			Profile profile(b->name);
			Internal::run_chunks(*b, first, count);
			idle_polls = 0;
			continue;
		}
		if (_pool.do_work())
			idle_polls = 0;
		else if (++idle_polls < Internal::POLLS_BEFORE_YIELD)
			thread_platform::spin_pause();
		else
			thread_platform::yield();
	}

	// The job's pool tasks that no worker came for wait at the front of the
	// queue: they go now, so that nothing is left queued for work that is done.
	while (popped < runners && _pool.pop_task_if(&Internal::names_block, b, task))
		++popped;

	if (in_slot) {
		// The slot keeps the block for its next task, which takes it once
		// the references left are the settled ones: each wait settles the
		// pool tasks it took, the last one in the same step as it lets the
		// task go.
		state = slot.state.load(std::memory_order_relaxed);
		uint64_t next;
		do
			next = Internal::slot_count(state) != 2
			           ? state - 1 + (static_cast<uint64_t>(popped) << 16)
			           : Internal::slot_state(id, Internal::slot_settled(state) + popped, 0);
		while (!slot.state.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_relaxed));
		return;
	}
	CriticalSectionHolder hold(_cs);
	Task* done_task = find_task(id);
	const bool last = --done_task->waiters == 0;
	if (last)
		remove_task(id);
	if (popped + last)
		Internal::release_held(*b, popped + last);
}

JobManager::Task* JobManager::find_task(TaskId id)
{
	for (Task& t : _tasks)
		if (t.id == id)
			return &t;
	return nullptr;
}

void JobManager::remove_task(TaskId id)
{
	for (unsigned i = 0; i < _tasks.size(); ++i) {
		if (_tasks[i].id != id)
			continue;
		_tasks[i] = _tasks[_tasks.size() - 1];
		_tasks.pop_back();
		return;
	}
}

}  // namespace kelvaron
