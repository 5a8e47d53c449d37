// The physics templates and actor records as compiled data holds them,
// against what a user would otherwise write: std::unordered_map built from the
// same bytes with the same names.
//
// - Loading a "physics_properties" resource of 1000 material, 1000 shape and
//   1000 actor templates and 256 collision filters (sorted maps read in one
//   pass), beside the four tables parsed into unordered maps (reserved).
// - Looking every one of those names up: bisection of the sorted maps beside
//   the unordered maps' hashing.
// - Reading 1000 actor records of primitive shapes (a sphere and a box each)
//   and creating their kit resources (nothing for primitive shapes: the loop
//   over the shapes), beside the same records parsed into an unordered map by
//   actor name of plain structs with a std::vector of shapes.

#include "benchmarks/benchmark_support.h"
#include "engine/physics/actor_resource.h"
#include "engine/physics/physics_properties.h"
#include "engine/physics/physx/physics_sdk.h"
#include "foundation/error/error_context.h"
#include "foundation/io/input_archive.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/thread/job_manager.h"
#include "foundation/thread/thread_pool.h"
#include "tools/datagen/physics_properties_writer.h"
#include "tools/datagen/unit_resource_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using namespace kelvaron;

namespace {

// Both sides of each pair start from the same bytes, which the datagen writers produce once and
// the benchmarks then share. One side goes through the engine's own loaders; the other walks the
// bytes with Cursor and fills unordered maps keyed by the 32-bit name. The load and record
// benchmarks time building and tearing down together, while the lookup benchmarks build their
// tables and names before the loop. Cursor follows the written layout field by field, so a change
// to the format has to be made in the parsers here too.
constexpr int TEMPLATES = 1000;
constexpr int FILTERS = 256;
// 3 * 1000 + 256 = 3256 records, the number the property benchmarks divide their time by.
constexpr int RECORDS = 3 * TEMPLATES + FILTERS;
constexpr int ACTORS = 1000;

// The tables and the lookup names both come from here, so a prefix has to be the same in both
// places for a lookup to find its record.
std::string numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

const datagen::Bytes& properties_bytes()
{
	// Built on the first call and kept for the whole run, so callers may hold the reference and
	// only the first pays for the writing.
	static const datagen::Bytes bytes = [] {
		datagen::PhysicsPropertiesRecord r;
		for (int i = 0; i < TEMPLATES; ++i) {
			r.materials.push_back({numbered("material_", i), 0.1f + i * 1e-4f});
			// The values vary with the index so that records differ. Shape 5 gets 5, 5 and ~5 =
			// -6; shape 70 gets 70 & 63 = 6 as its first value.
			r.shapes.push_back({numbered("shape_", i), static_cast<uint32_t>(i & 63), i, ~static_cast<int64_t>(i)});
			r.actors.push_back({numbered("actor_", i), static_cast<uint32_t>(i & 31), static_cast<float>(i)});
		}
		// The shift stays within 0 to 61, so the bit always lies inside the 62-bit mask beside it.
		// Filter 63 gets bit 1, the same as filter 1.
		for (int i = 0; i < FILTERS; ++i)
			r.filters.push_back({numbered("filter_", i), 1ll << (i % 62), 0x3FFFFFFFFFFFFFFFll});
		return datagen::physics_properties(r);
	}();
	return bytes;
}

// Reads the resource through a new buffer and archive, so every call starts at the first byte. The
// caller owns the result and gives it back through destroy, which uses the same allocator.
PhysicsProperties* load(const datagen::Bytes& bytes)
{
	Allocator& a = memory_globals::default_allocator();
	// The const_cast only satisfies the buffer's constructor. The bytes are shared by all the
	// benchmarks and must not change.
	SharedPtr<InputBuffer> buffer(
	    a.make_new<MemoryInputBuffer>(const_cast<uint8_t*>(bytes.data()), static_cast<unsigned>(bytes.size())), a);
	InputArchive archive(buffer);
	return static_cast<PhysicsProperties*>(physics_properties::load(nullptr, IdString64("bench"), archive, a, nullptr));
}

void destroy(PhysicsProperties* p) { physics_properties::destroy(nullptr, p, memory_globals::default_allocator(), nullptr); }

// The peer: the same tables as a user would keep them.
struct PlainShapeTemplate {
	uint32_t flags;
	int64_t is, collides_with;
};
struct PlainActorTemplate {
	uint32_t flags;
	float mass, minimum_inertia_fraction, inertia[3], linear_damping, angular_damping;
};
struct PlainFilter {
	int64_t is, collides_with;
};
struct PlainTables {
	std::unordered_map<uint32_t, MaterialProperties> materials;
	std::unordered_map<uint32_t, PlainShapeTemplate> shapes;
	std::unordered_map<uint32_t, PlainActorTemplate> actors;
	std::unordered_map<uint32_t, PlainFilter> filters;
};

// Reads values one after the other from packed bytes. It knows neither the end nor the types, so
// the caller has to ask for exactly what was written, in that order.
struct Cursor {
	const uint8_t* p;
	template <class T>
	T take()
	{
		// Copied rather than read through a cast pointer, because the packed data does not keep
		// values aligned for their type.
		T v;
		memcpy(&v, p, sizeof(T));
		p += sizeof(T);
		return v;
	}
};

// A table is a count followed by that many pairs of a name and a record, and read takes one record
// off the cursor.
template <class T, class Read>
void read_table(Cursor& c, std::unordered_map<uint32_t, T>& out, Read read)
{
	const uint32_t n = c.take<uint32_t>();
	// Room for all entries at once, so the map does not rehash while it grows.
	out.reserve(n);
	for (uint32_t i = 0; i < n; ++i) {
		// The name is taken in its own statement because it comes before the record in the data;
		// two reads among one call's arguments would have no fixed order. Should a name come
		// twice, emplace keeps the first record, and the cursor still moves past the second.
		const uint32_t name = c.take<uint32_t>();
		out.emplace(name, read(c));
	}
}

void parse_plain(const datagen::Bytes& bytes, PlainTables& t)
{
	// The first table's count comes after the first four bytes. The tables then follow without
	// gaps, so they must be read in this order: materials, shapes, actors, filters.
	Cursor c{bytes.data() + 4};
	read_table(c, t.materials, [](Cursor& c) {
		MaterialProperties m;
		m.dynamic_friction = c.take<float>();
		m.static_friction = c.take<float>();
		m.restitution = c.take<float>();
		m.density = c.take<float>();
		m.friction_combine_mode = c.take<int32_t>();
		m.restitution_combine_mode = c.take<int32_t>();
		return m;
	});
	// With its name a shape entry takes 4 + 4 + 8 + 8 = 24 bytes, against 28 for a material, 36
	// for an actor and 20 for a filter.
	read_table(c, t.shapes, [](Cursor& c) {
		PlainShapeTemplate s;
		s.flags = c.take<uint32_t>();
		s.is = c.take<int64_t>();
		s.collides_with = c.take<int64_t>();
		return s;
	});
	read_table(c, t.actors, [](Cursor& c) {
		PlainActorTemplate a;
		a.flags = c.take<uint32_t>();
		a.mass = c.take<float>();
		a.minimum_inertia_fraction = c.take<float>();
		for (float& f : a.inertia)
			f = c.take<float>();
		a.linear_damping = c.take<float>();
		a.angular_damping = c.take<float>();
		return a;
	});
	read_table(c, t.filters, [](Cursor& c) {
		PlainFilter f;
		f.is = c.take<int64_t>();
		f.collides_with = c.take<int64_t>();
		return f;
	});
}

// Destroying the properties is timed too, as the unordered maps' destructors are in the benchmark
// below.
void properties_load(benchmark::State& state)
{
	const datagen::Bytes& bytes = properties_bytes();
	for (auto _ : state) {
		PhysicsProperties* p = load(bytes);
		benchmark::DoNotOptimize(p);
		destroy(p);
	}
	// The flags multiply the count by the iterations, divide by the time and invert the result,
	// which leaves seconds per record. An iteration of 325.6 microseconds over 3256 records shows
	// as 100 ns.
	state.counters["time_per_record"] =
	    benchmark::Counter(RECORDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void properties_unordered_map(benchmark::State& state)
{
	const datagen::Bytes& bytes = properties_bytes();
	for (auto _ : state) {
		// Declared inside the loop, so each iteration starts with empty maps and pays for freeing
		// them.
		PlainTables t;
		parse_plain(bytes, t);
		benchmark::DoNotOptimize(t);
	}
	state.counters["time_per_record"] =
	    benchmark::Counter(RECORDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The names are hashed ahead of the timed loops, so those measure the search and not the hashing
// of strings. They stand in index order, and both lookup benchmarks go through them alike.
struct Names {
	std::vector<IdString32> materials, shapes, actors, filters;
	Names()
	{
		for (int i = 0; i < TEMPLATES; ++i) {
			materials.push_back(IdString32(numbered("material_", i).c_str()));
			shapes.push_back(IdString32(numbered("shape_", i).c_str()));
			actors.push_back(IdString32(numbered("actor_", i).c_str()));
		}
		for (int i = 0; i < FILTERS; ++i)
			filters.push_back(IdString32(numbered("filter_", i).c_str()));
	}
};

void properties_lookup(benchmark::State& state)
{
	PhysicsProperties* p = load(properties_bytes());
	const Names names;
	for (auto _ : state) {
		// One field of every record found goes into the sum, and the sum is kept alive below, so
		// the compiler cannot drop the lookups.
		float sum = 0.0f;
		for (IdString32 n : names.materials)
			sum += p->material_properties(n).dynamic_friction;
		for (IdString32 n : names.shapes)
			sum += static_cast<float>(p->shape_properties(n).flags);
		for (IdString32 n : names.actors)
			sum += p->actor_properties(n).mass;
		for (IdString32 n : names.filters)
			sum += static_cast<float>(p->collision_filter(n).is & 1);
		benchmark::DoNotOptimize(sum);
	}
	state.counters["time_per_record"] =
	    benchmark::Counter(RECORDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	destroy(p);
}

void unordered_map_lookup(benchmark::State& state)
{
	PlainTables t;
	// Parsed once before the loop, so only the finds are timed.
	parse_plain(properties_bytes(), t);
	const Names names;
	for (auto _ : state) {
		float sum = 0.0f;
		// The iterator is used without a test against end(), which holds because Names makes the
		// same names that were written into the tables.
		for (IdString32 n : names.materials)
			sum += t.materials.find(n.id())->second.dynamic_friction;
		for (IdString32 n : names.shapes)
			sum += static_cast<float>(t.shapes.find(n.id())->second.flags);
		for (IdString32 n : names.actors)
			sum += t.actors.find(n.id())->second.mass;
		for (IdString32 n : names.filters)
			sum += static_cast<float>(t.filters.find(n.id())->second.is & 1);
		benchmark::DoNotOptimize(sum);
	}
	state.counters["time_per_record"] =
	    benchmark::Counter(RECORDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 1000 actor records one after the other, a sphere and a box each.
const datagen::Bytes& actor_bytes()
{
	// No count is written ahead of the records, so both readers have to know that there are ACTORS
	// of them.
	static const datagen::Bytes bytes = [] {
		datagen::Bytes out;
		for (int i = 0; i < ACTORS; ++i) {
			datagen::ActorRecord r = datagen::actor_record_on(
			    numbered("actor_", i).c_str(), "root", "static", true,
			    {datagen::sphere_shape(0.5f, {0, 0, 1}), datagen::box_shape({1, 2, 3})});
			const datagen::Bytes b = datagen::actor_record(r);
			out.insert(out.end(), b.begin(), b.end());
		}
		return out;
	}();
	return bytes;
}

// The SDK needs the job manager and that needs the pool, so the members must stay declared in this
// order; they are destroyed in reverse.
struct KitServices {
	KitServices()
	    : pool(1, *threading().manager, *threading().profiler), jobs(pool), sdk(jobs, PhysicsSDKSettings())
	{
	}
	static bench::Threading& threading()
	{
		// One instance serves every KitServices, and being static it outlives those made inside
		// the benchmarks.
		static bench::Threading t;
		return t;
	}
	ThreadPool pool;
	JobManager jobs;
	PhysicsSDK sdk;
};

void actor_records_create_resources(benchmark::State& state)
{
	KitServices kit;
	const datagen::Bytes& bytes = actor_bytes();
	Allocator& a = memory_globals::default_allocator();
	std::vector<ActorResource*> actors(ACTORS);
	for (auto _ : state) {
		// Reading uses the archive up, so each iteration wraps the same bytes in a new buffer.
		SharedPtr<InputBuffer> buffer(
		    a.make_new<MemoryInputBuffer>(const_cast<uint8_t*>(bytes.data()), static_cast<unsigned>(bytes.size())), a);
		InputArchive archive(buffer);
		for (ActorResource*& r : actors) {
			// Each resource reads its own record and leaves the archive at the start of the next,
			// so the loop has to serialize them in order.
			r = a.make_new<ActorResource>(a);
			r->serialize(archive);
			r->create_resources(kit.sdk);
		}
		// The kit resources are released while the actor still exists, and only then is the actor
		// deleted. Both are part of the timed work.
		for (ActorResource* r : actors) {
			r->release_resources(kit.sdk);
			a.make_delete(r);
		}
	}
	state.counters["time_per_record"] =
	    benchmark::Counter(ACTORS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Dimensions has room for the largest case, a box; for other types only the leading values are
// filled in.
struct PlainShape {
	int32_t type;
	uint32_t material, shape_template;
	float local_tm[16];
	std::vector<char> shape_data;
	uint32_t shape_node;
	float dimensions[3];
};
struct PlainActor {
	uint32_t actor_template, node;
	float mass;
	std::vector<PlainShape> shapes;
	uint32_t events[6];
	bool enabled;
};

void actor_records_unordered_map(benchmark::State& state)
{
	const datagen::Bytes& bytes = actor_bytes();
	for (auto _ : state) {
		std::unordered_map<uint32_t, PlainActor> actors;
		actors.reserve(ACTORS);
		// Starts at the first byte, unlike the properties, as the first actor's name stands right
		// there.
		Cursor c{bytes.data()};
		for (int i = 0; i < ACTORS; ++i) {
			const uint32_t name = c.take<uint32_t>();
			PlainActor a;
			a.actor_template = c.take<uint32_t>();
			a.node = c.take<uint32_t>();
			a.mass = c.take<float>();
			a.shapes.resize(c.take<uint32_t>());
			for (PlainShape& s : a.shapes) {
				s.type = c.take<int32_t>();
				s.material = c.take<uint32_t>();
				s.shape_template = c.take<uint32_t>();
				// The 16 floats are copied in one block, and the cursor is moved by hand to match.
				memcpy(s.local_tm, c.p, sizeof(s.local_tm));
				c.p += sizeof(s.local_tm);
				// The shape data has a length of its own, and what follows starts right behind it.
				// A length of zero gives an empty vector.
				const uint32_t size = c.take<uint32_t>();
				s.shape_data.assign(c.p, c.p + size);
				c.p += size;
				s.shape_node = c.take<uint32_t>();
				// The number of dimensions depends on the type: one for a sphere, three for a box
				// and two for anything else. The sphere written above gives 0.5, the box 1, 2 and
				// 3. A wrong number would shift every field after it.
				const int n = s.type == datagen::SHAPE_SPHERE ? 1 : s.type == datagen::SHAPE_BOX ? 3 : 2;
				for (int k = 0; k < n; ++k)
					s.dimensions[k] = c.take<float>();
			}
			for (uint32_t& e : a.events)
				e = c.take<uint32_t>();
			// The flag is a single byte, so the next record may start at an odd address; Cursor's
			// copying allows for that.
			a.enabled = c.take<uint8_t>() != 0;
			// Moved, so that the map takes over the shapes vector instead of copying it with its
			// nested data.
			actors.emplace(name, std::move(a));
		}
		benchmark::DoNotOptimize(actors);
	}
	state.counters["time_per_record"] =
	    benchmark::Counter(ACTORS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void print_ratios(const bench::RatioReporter& reporter)
{
	// Repetitions(3) adds "/repeats:3" to the name of a benchmark, so the lookups need the same
	// suffix. Changing the repetitions below means changing it here too.
	const auto r = [&](const char* a, const char* b) {
		return reporter.ratio(std::string(a) + "/repeats:3", std::string(b) + "/repeats:3");
	};
	printf("\nTime, ours / the peer (below 1: ours faster); the kit's pool: %s\n", bench::threads_on_cores(2).c_str());
	printf("properties load / unordered_map build: %.2f\n", r("properties_load", "properties_unordered_map"));
	printf("properties lookups / unordered_map lookups: %.2f  (goal <= 2)\n", r("properties_lookup", "unordered_map_lookup"));
	printf("actor records read + create_resources / unordered_map build: %.2f\n",
	       r("actor_records_create_resources", "actor_records_unordered_map"));
}

}  // namespace

// Each benchmark runs three times.
BENCHMARK(properties_load)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(properties_unordered_map)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(properties_lookup)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(unordered_map_lookup)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(actor_records_create_resources)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(actor_records_unordered_map)->Repetitions(3)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
	// Has to come before anything that uses an allocator, the error context stack included.
	memory_globals::init();
	error_context::make_thread_error_context_stack(memory_globals::debug_allocator());
	const int result = bench::run_with_ratios(argc, argv, print_ratios);
	// The stack goes back to the allocator it was made from, once the benchmarks are done.
	error_context::delete_thread_error_context_stack(memory_globals::debug_allocator());
	return result;
}
