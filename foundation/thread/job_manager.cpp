#include "foundation/thread/job_manager.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profile.h"
#include "foundation/thread/spin_pause.h"
#include "foundation/thread/thread_platform.h"

#include <new>

namespace kelvaron {

// The header of a job's chunks, which follow it in the same allocation.
struct alignas(64) JobManager::Block {
	// In a list of blocks to reuse.
	Block* next = nullptr;
	JobManager* manager = nullptr;
	// One for every pool task queued for a chunk, one for the task in the
	// table or for the slot that keeps the block.
	std::atomic<unsigned> references{0};
	unsigned capacity = 0;
	// Of the job it holds now.
	unsigned num_chunks = 0;
	// SIZE_CLASSES for a block that is not kept.
	unsigned size_class = 0;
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

	Chunk* chunks() { return reinterpret_cast<Chunk*>(this + 1); }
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

	static void run_kernel(Block& b, const Chunk& chunk, Workload& w)
	{
		if (chunk.index == 0 && b.measure) {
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

	static void run_chunk(Chunk& chunk)
	{
		Block& b = *chunk.block;
		if (b.dependent_task != NO_TASK)
			b.manager->wait(b.dependent_task);
		if (b.num_chunks == 1) {
			// The one chunk of a job is the whole workload, which no other
			// chunk reads: no copy needs cutting from it.
			b.workload.offset = 0;
			run_kernel(b, chunk, b.workload);
		} else {
			const uint64_t start = static_cast<uint64_t>(b.chunk_size) * chunk.index;
			const unsigned offset = start < b.workload.count ? static_cast<unsigned>(start) : b.workload.count;
			const unsigned remaining = b.workload.count - offset;
			Workload w = slice_workload(b.workload, chunk.index, offset, b.chunk_size < remaining ? b.chunk_size : remaining);
			run_kernel(b, chunk, w);
		}
		chunk.signal.store(1, std::memory_order_release);
	}

	// How a chunk was claimed: by its pool task, which reads nothing of the
	// chunk once it has signalled, or by a waiting thread, which leaves the
	// chunk's pool task to find the chunk taken later.
	static constexpr uint32_t BY_TASK = 1;
	static constexpr uint32_t BY_WAITER = 2;

	static bool claim(Chunk& chunk, uint32_t by)
	{
		uint32_t unclaimed = 0;
		return chunk.claimed.load(std::memory_order_relaxed) == 0 &&
		       chunk.claimed.compare_exchange_strong(unclaimed, by, std::memory_order_acquire, std::memory_order_relaxed);
	}

	// Lets `count` references go; the last one puts the block back in its
	// list. The manager may be gone once the block is back: nothing of it is
	// read after.
	static void release(Block& b, unsigned count)
	{
		if (b.references.fetch_sub(count, std::memory_order_acq_rel) != count)
			return;
		JobManager& m = *b.manager;
		if (b.size_class == SIZE_CLASSES) {
			release_large(b);
			return;
		}
		std::atomic<Block*>& list = m._free_blocks[b.size_class];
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
		if (b.size_class == SIZE_CLASSES) {
			release_large(b);
			return;
		}
		Block*& list = b.manager->_held_free_blocks[b.size_class];
		b.next = list;
		list = &b;
	}

	static void release_large(Block& b)
	{
		JobManager& m = *b.manager;
		b.~Block();
		m._allocator.deallocate(&b);
		m._large_blocks.fetch_sub(1, std::memory_order_release);
	}

	// A chunk's pool task: false when a waiting thread had claimed the
	// chunk, or when it was a small job's, which its waiter would have run as
	// soon. The reference of a task that ran its chunk is let go by the
	// chunk's last waiter, with the others' at once, so that the threads
	// running a job's chunks do not all write the block's count.
	static bool take(Chunk& chunk)
	{
		// Read first: once the chunk has signalled, the block may be another job's.
		const bool small = chunk.block->small;
		if (claim(chunk, BY_TASK)) {
			run_chunk(chunk);
			return !small;
		}
		release(*chunk.block, 1);
		return false;
	}

	// A worker kept busy by nothing but small jobs goes to sleep after its
	// spin, and small jobs wake nobody: their waiters run them.
	static void work_callback(void* argument)
	{
		if (!take(*static_cast<Chunk*>(argument)))
			ThreadPool::task_found_nothing_to_do();
	}

	// The chunks of one block that its holder still keeps alive; a task is
	// tested by its address alone, as it may be another thread's by now.
	struct ChunkRange {
		const Chunk* first;
		const Chunk* end;
	};
	static bool names_chunk_in(const TaskDefinition& task, void* range)
	{
		const ChunkRange& r = *static_cast<const ChunkRange*>(range);
		const Chunk* c = static_cast<const Chunk*>(task.user_data);
		return task.callback == &work_callback && c >= r.first && c < r.end;
	}

	// A slot's state: the id, then the references to the kept block that
	// its task's last wait settled for the chunks their pool tasks ran, then
	// the count that says whether the task is live.
	static uint64_t slot_state(TaskId id, uint32_t settled, uint32_t count)
	{
		return static_cast<uint64_t>(id) << 32 | settled << 16 | count;
	}
	static TaskId slot_id(uint64_t state) { return static_cast<TaskId>(state >> 32); }
	static uint32_t slot_settled(uint64_t state) { return static_cast<uint32_t>(state >> 16) & 0xFFFFu; }
	static uint32_t slot_count(uint64_t state) { return static_cast<uint32_t>(state) & 0xFFFFu; }

	static unsigned size_class(unsigned num_chunks)
	{
		unsigned k = 0;
		while ((1u << k) < num_chunks && k < SIZE_CLASSES)
			++k;
		return k;
	}

	static size_t block_bytes(unsigned capacity) { return sizeof(Block) + sizeof(Chunk) * capacity; }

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
    : _allocator("job_manager", memory_globals::default_allocator(), true), _pool(pool), _next_id(0),
      _tasks(_allocator), _definitions(_allocator), _kept_blocks(0), _large_blocks(0)
{
	for (std::atomic<Block*>& list : _free_blocks)
		list.store(nullptr);
	for (Block*& list : _held_free_blocks)
		list = nullptr;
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
	// Pool tasks of chunks that their waiters ran may still be queued; they
	// read their block when they are taken.
	while (!all_blocks_back())
		if (!_pool.do_work())
			thread_platform::yield();
	for (TaskSlot& slot : _slots) {
		if (slot.kept) {
			slot.kept->~Block();
			_allocator.deallocate(slot.kept);
		}
	}
	for (unsigned k = 0; k < SIZE_CLASSES; ++k) {
		for (Block* b : {_free_blocks[k].load(std::memory_order_acquire), _held_free_blocks[k]}) {
			while (b) {
				Block* next = b->next;
				b->~Block();
				_allocator.deallocate(b);
				b = next;
			}
		}
	}
}

bool JobManager::all_blocks_back()
{
	if (_large_blocks.load(std::memory_order_acquire) != 0)
		return false;
	// Blocks are only added to the lists meanwhile, each once.
	CriticalSectionHolder hold(_cs);
	unsigned back = 0;
	for (unsigned k = 0; k < SIZE_CLASSES; ++k) {
		for (const Block* b = _free_blocks[k].load(std::memory_order_acquire); b; b = b->next)
			++back;
		for (const Block* b = _held_free_blocks[k]; b; b = b->next)
			++back;
	}
	for (const TaskSlot& slot : _slots)
		if (slot.kept && slot.kept->references.load(std::memory_order_acquire) ==
		                     1 + Internal::slot_settled(slot.state.load(std::memory_order_acquire)))
			++back;
	return back == _kept_blocks;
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

JobManager::Block* JobManager::take_block(unsigned num_chunks)
{
	const unsigned k = Internal::size_class(num_chunks);
	Block* b = nullptr;
	if (k < SIZE_CLASSES) {
		b = _held_free_blocks[k];
		if (b) {
			_held_free_blocks[k] = b->next;
			return b;
		}
		// Only holders of the lock take from a list, so the head taken cannot
		// be taken and put back by another thread meanwhile.
		std::atomic<Block*>& list = _free_blocks[k];
		b = list.load(std::memory_order_acquire);
		while (b && !list.compare_exchange_weak(b, b->next, std::memory_order_acquire, std::memory_order_acquire)) {
		}
		if (b)
			return b;
		++_kept_blocks;
	} else {
		_large_blocks.fetch_add(1, std::memory_order_relaxed);
	}
	const unsigned capacity = k < SIZE_CLASSES ? 1u << k : num_chunks;
	b = new (_allocator.allocate(Internal::block_bytes(capacity), alignof(Block))) Block();
	b->manager = this;
	b->capacity = capacity;
	b->size_class = k;
	return b;
}

JobManager::Block* JobManager::take_block(TaskSlot& slot, uint32_t settled, unsigned num_chunks)
{
	Block* kept = slot.kept;
	if (kept) {
		// Only the slot's own reference and the settled ones left: no pool
		// task names a chunk of the block any more, and those that let theirs
		// go were seen to.
		const unsigned left = 1 + settled;
		if (kept->references.load(std::memory_order_acquire) == left && kept->size_class == Internal::size_class(num_chunks))
			return kept;
		slot.kept = nullptr;
		Internal::release_held(*kept, left);
	}
	Block* b = take_block(num_chunks);
	if (b->size_class < SLOT_KEPT_CLASSES)
		slot.kept = b;
	return b;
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

	StepProfile step;
	CriticalSectionHolder hold(_cs);
	step.step("setup");
	const TaskId id = next_id();
	TaskSlot& slot = _slots[id % TASK_SLOTS];
	// Only this thread, under the lock, makes a slot live; its last waiter
	// let the slot go after it had read the block.
	const uint64_t slot_state = slot.state.load(std::memory_order_acquire);
	const bool in_slot = Internal::slot_count(slot_state) == 0;
	Block* b = in_slot ? take_block(slot, Internal::slot_settled(slot_state), n) : take_block(n);
	b->kernel = job.kernel();
	b->workload = job.workload();
	b->chunk_size = size;
	b->dependent_task = job.dependent_task();
	b->name = job.name();
	b->cost = kernel_cost(job.kernel());
	b->measure = b->cost && b->cost->jobs++ % Internal::MEASURE_EVERY == 0;
	b->num_chunks = n;
	// A small job wakes no sleeping worker, unless tasks already wait: those
	// may be pool tasks of chunks their waiters ran, which only a worker
	// takes away once their waiters have gone.
	b->small = Internal::is_small(b->cost, n);
	const bool small = b->small && _pool.queue_is_empty();
	const unsigned wake = small ? 0 : Internal::workers_to_wake(b->cost, n, _pool.num_threads());
	b->references.store(n + 1, std::memory_order_relaxed);
	_definitions.resize(n);
	Chunk* chunks = b->chunks();
	for (unsigned k = 0; k < n; ++k) {
		Chunk* c = new (chunks + k) Chunk();
		c->block = b;
		c->index = k;
		TaskDefinition& d = _definitions[k];
		d.callback = &Internal::work_callback;
		d.user_data = c;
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
	_pool.queue_tasks(_definitions.begin(), n);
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
	Chunk* chunks = b->chunks();

	// The job's own chunks before anything else, from the front of the queue
	// as long as they stand there; when other tasks stand before them, from
	// the last chunk down, as the pool hands the first ones out. With nothing
	// of the job left to take, the chunks left are running elsewhere: then
	// queued tasks of any job, else a spin on their signals with the
	// processor told so, and only after a while giving the processor away
	// between looks, in case a thread running one of them waits for it.
	Internal::ChunkRange own{chunks, chunks + n};
	// Without workers nobody would take the pool task of a chunk run out of
	// queue order: such a wait takes the queue in order.
	unsigned unclaimed_below = _pool.num_threads() > 0 ? n : 0;
	unsigned idle_polls = 0;
	// Chunks their pool tasks ran: the last wait lets their references go.
	unsigned by_task = 0;
	TaskDefinition task;
	for (unsigned done = 0; done < n;) {
		if (chunks[done].signal.load(std::memory_order_acquire) != 0) {
			if (chunks[done].claimed.load(std::memory_order_relaxed) == Internal::BY_TASK)
				++by_task;
			++done;
			continue;
		}
		if (_pool.pop_task_if(&Internal::names_chunk_in, &own, task)) {
			Profile profile(task.name);
			Internal::take(*static_cast<Chunk*>(task.user_data));
			idle_polls = 0;
			continue;
		}
		while (unclaimed_below > done && !Internal::claim(chunks[unclaimed_below - 1], Internal::BY_WAITER))
			--unclaimed_below;
		if (unclaimed_below > done) {
			Profile profile(b->name);
			Internal::run_chunk(chunks[--unclaimed_below]);
			idle_polls = 0;
		} else if (_pool.do_work()) {
			idle_polls = 0;
		} else if (++idle_polls < Internal::POLLS_BEFORE_YIELD) {
			thread_platform::spin_pause();
		} else {
			thread_platform::yield();
		}
	}

	// The pool tasks of chunks run here without them, when no worker came for
	// them, wait at the front of the queue: they go now, so that nothing is
	// left queued for work that is done.
	unsigned stale = 0;
	while (_pool.pop_task_if(&Internal::names_chunk_in, &own, task))
		++stale;
	// The task's own reference or the slot's holds the block meanwhile.
	if (stale)
		Internal::release(*b, stale);

	if (in_slot) {
		// The slot keeps a small job's block for its next task, which takes
		// it once the references left are the settled ones; the last wait
		// lets a larger one go, after the slot: a wait that starts later must
		// not find the block.
		const bool kept_by_slot = b->size_class < SLOT_KEPT_CLASSES;
		state = slot.state.load(std::memory_order_relaxed);
		uint64_t next;
		do
			next = Internal::slot_count(state) != 2 ? state - 1 : Internal::slot_state(id, kept_by_slot ? by_task : 0, 0);
		while (!slot.state.compare_exchange_weak(state, next, std::memory_order_acq_rel, std::memory_order_relaxed));
		if (Internal::slot_count(state) == 2 && !kept_by_slot)
			Internal::release(*b, by_task + 1);
		return;
	}
	CriticalSectionHolder hold(_cs);
	Task* done_task = find_task(id);
	if (--done_task->waiters == 0) {
		remove_task(id);
		Internal::release_held(*b, by_task + 1);
	}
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
