// HashMap against std::unordered_map and absl::flat_hash_map, Map against
// std::map and absl::btree_map, and the hash functions against each other.
// After the run, a table gives each of ours as a ratio of the others' times.

#include "benchmarks/benchmark_support.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_table.h"
#include "foundation/collection/map.h"
#include "foundation/collection/murmur_hash.h"
#include "foundation/memory/memory_globals.h"

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace kelvaron;

namespace {

std::vector<unsigned> distinct_keys(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<unsigned> keys;
	keys.reserve(n);
	std::unordered_map<unsigned, bool> seen;
	while (keys.size() < n) {
		unsigned k = rng();
		if (seen.emplace(k, true).second)
			keys.push_back(k);
	}
	return keys;
}

// Uniform access to the six containers.
struct Ours {
	using Hash = HashMap<unsigned, unsigned>;
	using Ordered = Map<unsigned, unsigned>;
	template <class C>
	static C make()
	{
		return C(memory_globals::default_allocator());
	}
	template <class C>
	static void emplace(std::optional<C>& opt)
	{
		opt.emplace(memory_globals::default_allocator());
	}
	static unsigned get(const Hash& m, unsigned k) { return m.get(k, 0u); }
	static unsigned get(const Ordered& m, unsigned k)
	{
		auto it = m.find(k);
		return it == m.end() ? 0 : it->second;
	}
};

// A library whose containers default-construct and answer find().
template <class HASH, class ORDERED>
struct Library {
	using Hash = HASH;
	using Ordered = ORDERED;
	template <class C>
	static C make()
	{
		return C();
	}
	template <class C>
	static void emplace(std::optional<C>& opt)
	{
		opt.emplace();
	}
	template <class C>
	static unsigned get(const C& m, unsigned k)
	{
		auto it = m.find(k);
		return it == m.end() ? 0 : it->second;
	}
};
using Std = Library<std::unordered_map<unsigned, unsigned>, std::map<unsigned, unsigned>>;
using Absl = Library<absl::flat_hash_map<unsigned, unsigned>, absl::btree_map<unsigned, unsigned>>;

// Our hash of integer keys, for a flat_hash_map that hashes as HashMap does.
struct SameHash {
	size_t operator()(unsigned k) const { return default_hash()(k); }
};
using AbslSameHash = Library<absl::flat_hash_map<unsigned, unsigned, SameHash>, absl::btree_map<unsigned, unsigned>>;

template <class L, class C>
void fill(C& m, const std::vector<unsigned>& keys)
{
	for (unsigned k : keys)
		m[k] = k;
}

template <class L, class C>
void insert(benchmark::State& state)
{
	std::vector<unsigned> keys = distinct_keys(state.range(0), 1);
	for (auto _ : state) {
		C m = L::template make<C>();
		fill<L>(m, keys);
		benchmark::DoNotOptimize(&m);
	}
	state.SetItemsProcessed(state.iterations() * keys.size());
}

template <class L, class C>
void lookup(benchmark::State& state, bool hit)
{
	std::vector<unsigned> keys = distinct_keys(state.range(0), 1);
	C m = L::template make<C>();
	fill<L>(m, keys);
	std::vector<unsigned> probes = keys;
	if (!hit) {
		// Keys from another sequence, minus any that happen to be present.
		std::vector<unsigned> other = distinct_keys(keys.size() * 2, 2);
		probes.clear();
		for (unsigned k : other)
			if (L::get(m, k) == 0 && probes.size() < keys.size())
				probes.push_back(k);
	}
	std::shuffle(probes.begin(), probes.end(), std::mt19937(3));
	for (auto _ : state) {
		unsigned sum = 0;
		for (unsigned k : probes)
			sum += L::get(m, k);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * probes.size());
}

template <class L, class C>
void hit(benchmark::State& state)
{
	lookup<L, C>(state, true);
}
template <class L, class C>
void miss(benchmark::State& state)
{
	lookup<L, C>(state, false);
}

// As many keys the map does not hold as it holds, in a random order: the
// probes of the miss floors.
std::vector<unsigned> miss_probes(const Ours::Hash& m, size_t count)
{
	std::vector<unsigned> probes;
	for (unsigned k : distinct_keys(count * 2, 2))
		if (Ours::get(m, k) == 0 && probes.size() < count)
			probes.push_back(k);
	std::shuffle(probes.begin(), probes.end(), std::mt19937(3));
	return probes;
}

// The least a miss costs in our layout, timed alone: one read of the key in
// the probe's home slot, among slots that hold keys and values side by side
// (a chain in the spill area adds reads to it). A flat_hash_map's miss reads
// only its one byte per slot of control bytes, about a twelfth of that.
void miss_home_slot_floor(benchmark::State& state)
{
	std::vector<unsigned> keys = distinct_keys(state.range(0), 1);
	Ours::Hash m = Ours::make<Ours::Hash>();
	fill<Ours>(m, keys);
	const std::vector<unsigned> probes = miss_probes(m, keys.size());
	for (auto _ : state) {
		unsigned sum = 0;
		for (unsigned k : probes)
			sum += m.bucket_value(m.hash(k)).first == k;
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * probes.size());
}

// The least our layout lets an insertion, a hit or a miss do, written out
// plainly on the same nodes (key, value, marker: 12 bytes) and the same rules:
// the home slot is the hash modulo the bucket count, a key whose home is taken
// goes to the next fresh spill slot at the end of its chain, a table whose
// spill area is used up is rebuilt with max(19, 2 * used + 1) buckets and a
// spill area of 37 % of them, the keys moved in slot order. Only what an
// insertion of new keys, a hit of present ones and a miss need: no released
// slots, no key compared on the way to a chain's end, a hit walks its chain
// without looking for the end, which a stored key never reaches, and a miss
// walks its home slot's chain to the end. Timed alone, these are the floors
// the layout sets under the map's insert, hit and miss.
struct LayoutFloor {
	static constexpr unsigned UNUSED = 0xfffffffeu, END_OF_LIST = 0x7fffffffu;
	struct Node {
		unsigned key, value, marker;
	};
	std::vector<Node> nodes;
	unsigned buckets = 0, fresh = 0, used = 0;
	uint64_t reciprocal = 0;

	unsigned home(unsigned key) const { return hash_table::bucket(default_hash()(key), buckets, reciprocal); }
	// A key that is not yet stored.
	void insert(unsigned key, unsigned value)
	{
		if (fresh == nodes.size())
			rebuild(std::max(19u, 2 * used + 1));
		unsigned i = home(key);
		++used;
		if (nodes[i].marker == UNUSED) {
			nodes[i] = {key, value, END_OF_LIST};
			return;
		}
		while (nodes[i].marker != END_OF_LIST)
			i = nodes[i].marker;
		nodes[i].marker = fresh;
		nodes[fresh++] = {key, value, END_OF_LIST};
	}
	void rebuild(unsigned new_buckets)
	{
		LayoutFloor t;
		t.buckets = new_buckets;
		t.reciprocal = hash_table::reciprocal(new_buckets);
		const unsigned spill = static_cast<unsigned>(static_cast<int>(static_cast<float>(new_buckets) * 0.37f + 1.0f));
		t.nodes.assign(new_buckets + spill, Node{0, 0, UNUSED});
		t.fresh = new_buckets;
		// The new home slots are fetched a little ahead, as the map does: the
		// reads are the layout's, their waiting is not.
		constexpr unsigned AHEAD = 32;
		for (unsigned i = 0; i < nodes.size(); ++i) {
			if (i + AHEAD < nodes.size() && nodes[i + AHEAD].marker != UNUSED)
				__builtin_prefetch(&t.nodes[t.home(nodes[i + AHEAD].key)], 1);
			if (nodes[i].marker != UNUSED)
				t.insert(nodes[i].key, nodes[i].value);
		}
		*this = std::move(t);
	}
	// A key that is stored.
	unsigned value_of(unsigned key) const
	{
		unsigned i = home(key);
		while (nodes[i].key != key)
			i = nodes[i].marker;
		return nodes[i].value;
	}
	// Whether the key is stored: its home slot, then its chain to the end, the
	// key and the marker read at each slot. UNUSED and END_OF_LIST both end the
	// walk, so each slot costs one test of its marker; an unused home slot holds
	// key 0, which is found there only when the slot is used.
	bool has(unsigned key) const
	{
		unsigned i = home(key);
		for (;;) {
			const Node& slot = nodes[i];
			if (slot.key == key)
				return slot.marker != UNUSED;
			if (slot.marker >= END_OF_LIST)
				return false;
			i = slot.marker;
		}
	}
	// Whether the nodes hold what the map's slots hold: the floor then did the
	// map's work and no less.
	bool same_slots(const Ours::Hash& m) const
	{
		if (m.num_buckets() != nodes.size())
			return false;
		for (unsigned i = 0; i < nodes.size(); ++i)
			if (m.bucket_valid(i) != (nodes[i].marker != UNUSED) ||
			    (m.bucket_valid(i) && m.bucket_value(i).first != nodes[i].key))
				return false;
		return true;
	}
};

void insert_layout_floor(benchmark::State& state)
{
	std::vector<unsigned> keys = distinct_keys(state.range(0), 1);
	for (auto _ : state) {
		LayoutFloor t;
		for (unsigned k : keys)
			t.insert(k, k);
		benchmark::DoNotOptimize(&t);
	}
	state.SetItemsProcessed(state.iterations() * keys.size());
	LayoutFloor t;
	for (unsigned k : keys)
		t.insert(k, k);
	Ours::Hash m = Ours::make<Ours::Hash>();
	fill<Ours>(m, keys);
	if (!t.same_slots(m))
		state.SkipWithError("the floor's slots differ from the map's");
}

void hit_layout_floor(benchmark::State& state)
{
	std::vector<unsigned> keys = distinct_keys(state.range(0), 1);
	LayoutFloor t;
	for (unsigned k : keys)
		t.insert(k, k);
	std::vector<unsigned> probes = keys;
	std::shuffle(probes.begin(), probes.end(), std::mt19937(3));
	for (auto _ : state) {
		unsigned sum = 0;
		for (unsigned k : probes)
			sum += t.value_of(k);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * probes.size());
}

// The walk every miss makes to the end of its home slot's chain, of which the
// home slot floor is only the start; the probes are the map's miss probes.
void miss_layout_floor(benchmark::State& state)
{
	std::vector<unsigned> keys = distinct_keys(state.range(0), 1);
	LayoutFloor t;
	for (unsigned k : keys)
		t.insert(k, k);
	Ours::Hash m = Ours::make<Ours::Hash>();
	fill<Ours>(m, keys);
	const std::vector<unsigned> probes = miss_probes(m, keys.size());
	unsigned found = 0;
	for (auto _ : state) {
		unsigned sum = 0;
		for (unsigned k : probes)
			sum += t.has(k);
		benchmark::DoNotOptimize(sum);
		found += sum;
	}
	state.SetItemsProcessed(state.iterations() * probes.size());
	if (found != 0 || !t.same_slots(m))
		state.SkipWithError("the floor's walk is not the map's miss");
}

template <class L, class C>
void erase(benchmark::State& state)
{
	std::vector<unsigned> keys = distinct_keys(state.range(0), 1);
	std::vector<unsigned> order = keys;
	std::shuffle(order.begin(), order.end(), std::mt19937(4));
	std::optional<C> m;
	for (auto _ : state) {
		state.PauseTiming();
		L::emplace(m);
		fill<L>(*m, keys);
		state.ResumeTiming();
		for (unsigned k : order)
			m->erase(k);
		benchmark::DoNotOptimize(&*m);
		state.PauseTiming();
		m.reset();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * keys.size());
}

// One operation on ours and on the two libraries, in that order.
struct Op {
	const char* name;
	void (*run[3])(benchmark::State&);
};

void register_family(const char* family, std::initializer_list<Op> ops, const char* const (&who)[3], int64_t largest)
{
	for (const Op& op : ops)
		for (int i = 0; i < 3; ++i)
			benchmark::RegisterBenchmark((std::string(family) + "/" + op.name + "/" + who[i]).c_str(), op.run[i])
			    ->RangeMultiplier(10)
			    ->Range(100, largest)
			    ->Unit(benchmark::kMicrosecond);
}

void register_hash_maps()
{
	register_family("hash",
	                {
	                    {"insert", {insert<Ours, Ours::Hash>, insert<Std, Std::Hash>, insert<Absl, Absl::Hash>}},
	                    {"hit", {hit<Ours, Ours::Hash>, hit<Std, Std::Hash>, hit<Absl, Absl::Hash>}},
	                    {"miss", {miss<Ours, Ours::Hash>, miss<Std, Std::Hash>, miss<Absl, Absl::Hash>}},
	                    {"erase", {erase<Ours, Ours::Hash>, erase<Std, Std::Hash>, erase<Absl, Absl::Hash>}},
	                },
	                {"HashMap", "std::unordered_map", "absl::flat_hash_map"}, 1000000);
	// The same operations on a flat_hash_map with our hash, so that neither
	// side's hash function is what sets the ratio.
	for (const Op& op : {Op{"insert", {insert<AbslSameHash, AbslSameHash::Hash>}},
	                     Op{"hit", {hit<AbslSameHash, AbslSameHash::Hash>}},
	                     Op{"miss", {miss<AbslSameHash, AbslSameHash::Hash>}}})
		benchmark::RegisterBenchmark((std::string("hash/") + op.name + "/absl::flat_hash_map_same_hash").c_str(), op.run[0])
		    ->Arg(1000000)
		    ->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("hash/miss/HashMap_home_slot_floor", miss_home_slot_floor)
	    ->Arg(1000000)
	    ->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("hash/miss/HashMap_layout_floor", miss_layout_floor)
	    ->Arg(1000000)
	    ->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("hash/hit/HashMap_layout_floor", hit_layout_floor)
	    ->Arg(1000000)
	    ->Unit(benchmark::kMicrosecond);
	benchmark::RegisterBenchmark("hash/insert/HashMap_layout_floor", insert_layout_floor)
	    ->Arg(1000000)
	    ->Unit(benchmark::kMicrosecond);
}

void register_maps()
{
	register_family(
	    "ordered",
	    {
	        {"insert", {insert<Ours, Ours::Ordered>, insert<Std, Std::Ordered>, insert<Absl, Absl::Ordered>}},
	        {"hit", {hit<Ours, Ours::Ordered>, hit<Std, Std::Ordered>, hit<Absl, Absl::Ordered>}},
	        {"erase", {erase<Ours, Ours::Ordered>, erase<Std, Std::Ordered>, erase<Absl, Absl::Ordered>}},
	    },
	    {"Map", "std::map", "absl::btree_map"}, 100000);
}

template <class F>
void hash_bytes(benchmark::State& state, F f)
{
	std::string data(static_cast<size_t>(state.range(0)), 'x');
	std::mt19937 rng(5);
	for (char& c : data)
		c = static_cast<char>(rng());
	for (auto _ : state)
		benchmark::DoNotOptimize(f(data));
	state.SetBytesProcessed(state.iterations() * data.size());
}

void register_hashes()
{
	auto add = [](const char* name, auto f) {
		benchmark::RegisterBenchmark(name, [f](benchmark::State& s) { hash_bytes(s, f); })->Arg(16)->Arg(4096);
	};
	add("bytes/murmur_hash", [](const std::string& d) { return murmur_hash(d.data(), static_cast<int>(d.size()), 0); });
	add("bytes/murmur_hash_64",
	    [](const std::string& d) { return murmur_hash_64(d.data(), static_cast<int>(d.size()), 0); });
	add("bytes/std::hash", [](const std::string& d) { return std::hash<std::string_view>()(d); });
	add("bytes/absl::Hash", [](const std::string& d) { return absl::Hash<std::string_view>()(d); });
}

void print_ratios(const bench::RatioReporter& reporter)
{
	auto ratio = [&](const std::string& a, const std::string& b) { return reporter.ratio(a, b); };
	printf("\nTime ratios (ours / theirs; below 1 means ours is faster)\n");
	printf("%-22s %10s %22s %22s\n", "hash op", "n", "HashMap/unordered_map", "HashMap/flat_hash_map");
	for (const char* op : {"insert", "hit", "miss", "erase"})
		for (int n = 100; n <= 1000000; n *= 10) {
			std::string s = "/" + std::to_string(n);
			std::string o = std::string("hash/") + op + "/";
			printf("%-22s %10d %22.2f %22.2f\n", op, n, ratio(o + "HashMap" + s, o + "std::unordered_map" + s),
			       ratio(o + "HashMap" + s, o + "absl::flat_hash_map" + s));
		}
	for (const char* op : {"insert", "hit", "miss"})
		printf("%-22s %10d %22s %22.2f\n", (std::string(op) + ", same hash").c_str(), 1000000, "",
		       ratio(std::string("hash/") + op + "/HashMap/1000000",
		             std::string("hash/") + op + "/absl::flat_hash_map_same_hash/1000000"));
	printf("%-22s %10d %22s %22.2f\n", "miss, home slot alone", 1000000, "",
	       ratio("hash/miss/HashMap_home_slot_floor/1000000", "hash/miss/absl::flat_hash_map/1000000"));
	printf("%-22s %10d %22s %22.2f\n", "hit, layout floor", 1000000, "",
	       ratio("hash/hit/HashMap_layout_floor/1000000", "hash/hit/absl::flat_hash_map/1000000"));
	printf("%-22s %10d %22s %22.2f\n", "insert, layout floor", 1000000, "",
	       ratio("hash/insert/HashMap_layout_floor/1000000", "hash/insert/absl::flat_hash_map/1000000"));
	printf("%-22s %10d %22s %22.2f\n", "miss, layout floor", 1000000, "",
	       ratio("hash/miss/HashMap_layout_floor/1000000", "hash/miss/absl::flat_hash_map/1000000"));
	printf("%-22s %10d %22s %22.2f\n", "hit / its floor", 1000000, "",
	       ratio("hash/hit/HashMap/1000000", "hash/hit/HashMap_layout_floor/1000000"));
	printf("%-22s %10d %22s %22.2f\n", "insert / its floor", 1000000, "",
	       ratio("hash/insert/HashMap/1000000", "hash/insert/HashMap_layout_floor/1000000"));
	printf("%-22s %10d %22s %22.2f\n", "miss / its floor", 1000000, "",
	       ratio("hash/miss/HashMap/1000000", "hash/miss/HashMap_layout_floor/1000000"));
	printf("goals at 1e6: hit, miss and insert <= 1x flat_hash_map; the floors: the least our layout lets each do\n");
	printf("%-22s %10s %22s %22s\n", "ordered op", "n", "Map/std::map", "Map/btree_map");
	for (const char* op : {"insert", "hit", "erase"})
		for (int n = 100; n <= 100000; n *= 10) {
			std::string s = "/" + std::to_string(n);
			std::string o = std::string("ordered/") + op + "/";
			printf("%-22s %10d %22.2f %22.2f\n", op, n, ratio(o + "Map" + s, o + "std::map" + s),
			       ratio(o + "Map" + s, o + "absl::btree_map" + s));
		}
	printf("%-22s %10s %22s\n", "hash of 4096 bytes", "", "time / murmur_hash_64");
	for (const char* h : {"murmur_hash", "murmur_hash_64", "std::hash", "absl::Hash"})
		printf("%-22s %10s %22.2f\n", h, "",
		       ratio(std::string("bytes/") + h + "/4096", "bytes/murmur_hash_64/4096"));
}

}  // namespace

// The memory system is built in main, as in the program: static initialisers
// run before the heap it rests on is ready.
int main(int argc, char** argv)
{
	memory_globals::init();
	register_hash_maps();
	register_maps();
	register_hashes();
	benchmark::Initialize(&argc, argv);
	bench::RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	print_ratios(reporter);
	benchmark::Shutdown();
	memory_globals::shutdown();
	return 0;
}
