#include "engine/renderer/device/command_sort.h"

#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/thread/job_manager.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvaron::command_sort {

namespace command_sort_internal {

// The key bytes on which the commands do not all agree, lowest first (a
// byte every key shares costs no pass), and the histogram of every byte.
struct Passes {
	unsigned n = 0;
	unsigned byte[8];
	unsigned counts[8][256];
};

// 64 KiB of commands: a second read of them costs little.
constexpr unsigned IN_CACHE_COMMANDS = 2048;
// Below this many commands the job's hand-overs to woken workers cost about
// what the sort they would share costs on one thread (a view of 8k plugs
// took longer with the merge on 8 threads than with the sort on one).
constexpr unsigned MIN_SHARED_COMMANDS = 8192;
// A piece smaller than this costs more in its histograms and its share of the
// job than it saves.
constexpr unsigned MIN_PIECE_COMMANDS = 1024;
constexpr unsigned MAX_PIECES = 64;
// Twice as many pieces as threads: a thread that finishes early takes another
// piece instead of waiting for the slowest.
constexpr unsigned PIECES_PER_THREAD = 2;
// Keys sampled per piece to place the cuts between pieces.
constexpr unsigned SAMPLES_PER_PIECE = 8;

// A byte is sorted on only when its histogram does not hold every key at one
// value, and no byte at all when the runs laid end to end are in key order
// already, as a frame recorded in its drawing order is: a stable sort leaves
// such a list as it is, and the passes would only move it there. Lists beyond
// the cache are read once, counting all eight histograms; a list in the cache
// costs less with a first look for the bytes in which keys differ and only
// those counted (most frames differ in three). The first look, or the
// counting, also sees whether the keys ever fall.
void plan_passes(Passes& passes, const Run* runs, unsigned n_runs)
{
	uint64_t first = 0;
	unsigned count = 0;
	for (unsigned r = 0; r < n_runs; ++r) {
		if (runs[r].count && count == 0)
			first = runs[r].commands[0].sort_key;
		count += runs[r].count;
	}
	passes.n = 0;
	// Whether a key fell below the one before it, across the ends of the runs.
	bool falls = false;
	uint64_t last = first;
	if (count <= IN_CACHE_COMMANDS) {
		uint64_t differ = 0;
		for (unsigned r = 0; r < n_runs; ++r)
			for (const Command *c = runs[r].commands, *end = c + runs[r].count; c != end; ++c) {
				const uint64_t k = c->sort_key;
				differ |= k ^ first;
				falls |= k < last;
				last = k;
			}
		if (!falls)
			return;
		for (unsigned b = 0; b < 8; ++b)
			if ((differ >> (8 * b)) & 0xFF) {
				passes.byte[passes.n++] = b;
				memset(passes.counts[b], 0, sizeof(passes.counts[b]));
			}
		for (unsigned r = 0; r < n_runs; ++r)
			for (const Command *c = runs[r].commands, *end = c + runs[r].count; c != end; ++c) {
				const uint64_t k = c->sort_key;
				for (unsigned p = 0; p < passes.n; ++p)
					++passes.counts[passes.byte[p]][(k >> (8 * passes.byte[p])) & 0xFF];
			}
		return;
	}
	memset(passes.counts, 0, sizeof(passes.counts));
	for (unsigned r = 0; r < n_runs; ++r)
		for (const Command *c = runs[r].commands, *end = c + runs[r].count; c != end; ++c) {
			const uint64_t k = c->sort_key;
			for (unsigned b = 0; b < 8; ++b)
				++passes.counts[b][(k >> (8 * b)) & 0xFF];
			falls |= k < last;
			last = k;
		}
	if (!falls)
		return;
	for (unsigned b = 0; b < 8; ++b)
		if (passes.counts[b][(first >> (8 * b)) & 0xFF] != count)
			passes.byte[passes.n++] = b;
}

// The first place of each value of one key byte in `out`.
void bucket_starts(Command* (&bucket)[256], const unsigned* counter, Command* out)
{
	Command* next = out;
	for (unsigned v = 0; v < 256; ++v) {
		bucket[v] = next;
		next += counter[v];
	}
}

void scatter(const Command* from, unsigned count, Command* (&bucket)[256], unsigned shift)
{
	for (const Command *c = from, *end = from + count; c != end; ++c)
		*bucket[(c->sort_key >> shift) & 0xFF]++ = *c;
}

// Every pass: the first reads the runs where they are and writes `first`,
// the others go from there to `second` and back; where the result ends up.
Command* run_passes(const Passes& passes, const Run* runs, unsigned n_runs, unsigned count, Command* first,
                    Command* second)
{
	Command* bucket[256];
	bucket_starts(bucket, passes.counts[passes.byte[0]], first);
	for (unsigned r = 0; r < n_runs; ++r)
		scatter(runs[r].commands, runs[r].count, bucket, 8 * passes.byte[0]);
	Command* src = first;
	Command* dst = second;
	for (unsigned p = 1; p < passes.n; ++p) {
		bucket_starts(bucket, passes.counts[passes.byte[p]], dst);
		scatter(src, count, bucket, 8 * passes.byte[p]);
		std::swap(src, dst);
	}
	return src;
}

void copy_runs(const Run* runs, unsigned n_runs, Command* out)
{
	for (unsigned r = 0; r < n_runs; ++r) {
		if (runs[r].count)
			memcpy(static_cast<void*>(out), runs[r].commands, runs[r].count * sizeof(Command));
		out += runs[r].count;
	}
}

// Where splitters fall: a command goes before one when its key is lower, or
// equal and its run comes before the splitter's. Equal keys are cut only
// between runs, so a run's own ties stay together.
struct Splitter {
	uint64_t key;
	unsigned run;
	bool operator<(const Splitter& o) const { return key != o.key ? key < o.key : run < o.run; }
};

// How many commands of run `r` go before the splitter.
unsigned commands_before(const Run& run, unsigned r, const Splitter& s)
{
	const bool ties_before = r < s.run;
	unsigned lo = 0, hi = run.count;
	while (lo < hi) {
		const unsigned mid = lo + (hi - lo) / 2;
		const uint64_t k = run.commands[mid].sort_key;
		if (k < s.key || (ties_before && k == s.key))
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

struct Plan {
	const Run* runs;
	unsigned n_runs;
	// pieces - 1 of them, in order.
	const Splitter* splitters;
	unsigned pieces;
	Command* out;
	Command* tmp;
};

// The piece's share of every run sorted into its place in the output: the
// pieces before it hold exactly the commands that sort before its first.
void merge_piece(const Plan& plan, unsigned piece)
{
	TempAllocatorWithStackBuffer<2048> ta(memory_globals::thread_pool());
	Run* share = static_cast<Run*>(ta.allocate(sizeof(Run) * plan.n_runs, alignof(Run)));
	unsigned start = 0, count = 0;
	for (unsigned r = 0; r < plan.n_runs; ++r) {
		const Run& run = plan.runs[r];
		const unsigned from = piece == 0 ? 0 : commands_before(run, r, plan.splitters[piece - 1]);
		const unsigned to = piece + 1 == plan.pieces ? run.count : commands_before(run, r, plan.splitters[piece]);
		share[r] = Run{run.commands + from, to - from};
		start += from;
		count += to - from;
	}
	if (count)
		sort_runs(share, plan.n_runs, count, plan.out + start, plan.tmp + start);
}

void merge_kernel(KernelWorkload workload)
{
	const Plan* plan = workload.inline_constant<const Plan*>(0);
	if (!plan)
		return;
	for (unsigned p = workload.offset(), end = p + workload.count(); p != end; ++p)
		merge_piece(*plan, p);
}

}  // namespace command_sort_internal

using namespace command_sort_internal;

bool is_sorted(const Command* commands, unsigned count)
{
	for (unsigned i = 1; i < count; ++i)
		if (commands[i].sort_key < commands[i - 1].sort_key)
			return false;
	return true;
}

Command* sort(Command* commands, unsigned count, Command* tmp)
{
	const Run run{commands, count};
	Passes passes;
	plan_passes(passes, &run, 1);
	if (passes.n == 0)
		return commands;
	return run_passes(passes, &run, 1, count, tmp, commands);
}

void sort_runs(const Run* runs, unsigned n_runs, unsigned count, Command* out, Command* tmp)
{
	Passes passes;
	plan_passes(passes, runs, n_runs);
	if (passes.n == 0) {
		copy_runs(runs, n_runs, out);
		return;
	}
	// The first pass writes where an even number of passes later leaves the
	// result in `out`.
	const bool odd = passes.n & 1;
	run_passes(passes, runs, n_runs, count, odd ? out : tmp, odd ? tmp : out);
}

Command* sort_runs_into_either(const Run* runs, unsigned n_runs, unsigned count, Command* out, Command* tmp)
{
	Passes passes;
	plan_passes(passes, runs, n_runs);
	if (passes.n == 0) {
		copy_runs(runs, n_runs, out);
		return out;
	}
	return run_passes(passes, runs, n_runs, count, tmp, out);
}

unsigned merge_pieces(unsigned count, JobManager& jobs)
{
	const unsigned threads = jobs.thread_pool().num_threads() + 1;
	if (threads < 2 || count < MIN_SHARED_COMMANDS)
		return 1;
	return std::min({threads * PIECES_PER_THREAD, count / MIN_PIECE_COMMANDS, MAX_PIECES});
}

void merge_sorted_runs(const Run* runs, unsigned n_runs, unsigned count, Command* out, Command* tmp, unsigned pieces,
                       JobManager& jobs)
{
	if (count == 0)
		return;
	pieces = std::clamp(pieces, 1u, MAX_PIECES);
	// Evenly spaced commands of the runs laid end to end: as a run is in key
	// order, they sample the keys of the whole frame.
	Splitter samples[MAX_PIECES * SAMPLES_PER_PIECE];
	const unsigned n_samples = pieces * SAMPLES_PER_PIECE;
	{
		unsigned r = 0, run_start = 0;
		for (unsigned s = 0; s < n_samples; ++s) {
			const unsigned at = static_cast<unsigned>((uint64_t(2 * s + 1) * count) / (2 * uint64_t(n_samples)));
			while (at >= run_start + runs[r].count) {
				run_start += runs[r].count;
				++r;
			}
			samples[s] = Splitter{runs[r].commands[at - run_start].sort_key, r};
		}
	}
	std::sort(samples, samples + n_samples);
	Splitter splitters[MAX_PIECES];
	for (unsigned p = 1; p < pieces; ++p)
		splitters[p - 1] = samples[p * SAMPLES_PER_PIECE];

	Plan plan{runs, n_runs, splitters, pieces, out, tmp};
	Job job("command_merge");
	job.set_kernel(&merge_kernel);
	job.set_inline_constant(0, &plan);
	job.set_count(pieces);
	jobs.wait(jobs.run_job(job, slice_settings(0, 1, 1)));
}

}  // namespace kelvaron::command_sort
