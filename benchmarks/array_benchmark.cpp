// Array and Vector against std::vector: appending, inserting and erasing in the
// middle, and iteration.

#include "benchmarks/benchmark_support.h"
#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/memory_globals.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace kelvaron;

namespace {

// Lets the benchmarks below construct each container the same way, from an allocator.
template <class C>
C make(Allocator& a)
{
	return C(a);
}
// std::vector<int> cannot be constructed from this Allocator, so the specialization ignores the
// argument.
template <>
std::vector<int> make<std::vector<int>>(Allocator&)
{
	return std::vector<int>();
}

template <class C>
void push_back(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	for (auto _ : state) {
		// The container starts empty each pass with nothing reserved, so the cost of growing is
		// part of the result.
		C c = make<C>(memory_globals::default_allocator());
		for (int i = 0; i < n; ++i)
			c.push_back(i);
		benchmark::DoNotOptimize(c.begin());
	}
	state.SetItemsProcessed(state.iterations() * n);
}

template <class C>
void insert_erase_middle(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	C c = make<C>(memory_globals::default_allocator());
	for (int i = 0; i < n; ++i)
		c.push_back(i);
	for (auto _ : state) {
		// With n = 10000 the insert at index 5000 moves 5000 elements, and the erase at 3333 then
		// moves 6667. The size returns to 10000, so each pass does equal work. begin() is taken
		// again for the erase because an insert may reallocate.
		c.insert(c.begin() + n / 2, 7);
		c.erase(c.begin() + n / 3);
		benchmark::ClobberMemory();
	}
	// Two items a pass: one insert and one erase.
	state.SetItemsProcessed(state.iterations() * 2);
}

template <class C>
void iterate(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	C c = make<C>(memory_globals::default_allocator());
	for (int i = 0; i < n; ++i)
		c.push_back(i);
	for (auto _ : state) {
		// Needs 64 bits: for n = 100000 the sum is 4999950000, more than a 32-bit int holds.
		long long sum = 0;
		for (int x : c)
			sum += x;
		// Without a use of the sum the compiler could drop the whole loop.
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(push_back<Array<int>>)->Arg(1000)->Arg(100000);
BENCHMARK(push_back<Vector<int>>)->Arg(1000)->Arg(100000);
BENCHMARK(push_back<std::vector<int>>)->Arg(1000)->Arg(100000);
BENCHMARK(insert_erase_middle<Array<int>>)->Arg(10000);
BENCHMARK(insert_erase_middle<Vector<int>>)->Arg(10000);
BENCHMARK(insert_erase_middle<std::vector<int>>)->Arg(10000);
BENCHMARK(iterate<Array<int>>)->Arg(100000);
BENCHMARK(iterate<Vector<int>>)->Arg(100000);
BENCHMARK(iterate<std::vector<int>>)->Arg(100000);

int main(int argc, char** argv) { return kelvaron::bench::run_with_memory_globals(argc, argv); }
