#pragma once
// Stable ordering of render commands by sort key: a least-significant-byte
// radix sort that skips the key bytes all commands share, and a merge of runs
// already in key order that the job system's threads share out by key range.
// Every form gives the order of a stable sort of the runs laid end to end.

#include "engine/renderer/device/render_context.h"

namespace kelvaron {

class JobManager;

namespace command_sort {

using Command = RenderContext::Command;

// Commands in the order they were recorded.
struct Run {
	const Command* commands;
	unsigned count;
};

bool is_sorted(const Command* commands, unsigned count);

// Into `commands` or `tmp` (room for `count` commands), whichever the
// number of passes leaves it in: the one returned.
Command* sort(Command* commands, unsigned count, Command* tmp);

// The runs, `count` commands in all, into `out`; `tmp` holds room for as many.
// Neither may overlap a run.
void sort_runs(const Run* runs, unsigned n_runs, unsigned count, Command* out, Command* tmp);
// The same into `out` or `tmp`, whichever the number of passes leaves it in
// (`tmp` after an odd number): the one returned. A caller that owns both
// lists swaps them instead of having the first pass aimed by the count.
Command* sort_runs_into_either(const Run* runs, unsigned n_runs, unsigned count, Command* out, Command* tmp);

// How many pieces merge_sorted_runs cuts `count` commands into for the
// manager's threads; below 2 it is not worth a job.
unsigned merge_pieces(unsigned count, JobManager& jobs);

// The same result as sort_runs for runs that are each in key order, cut into
// `pieces` key ranges that are merged at the same time; returns when all are.
void merge_sorted_runs(const Run* runs, unsigned n_runs, unsigned count, Command* out, Command* tmp, unsigned pieces,
                       JobManager& jobs);

}  // namespace command_sort
}  // namespace kelvaron
